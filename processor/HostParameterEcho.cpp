#include "ControlKinds.h"
#include "KovoProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// The host's copy and the loop's value differ by more than float rounding of the same value.
constexpr float kShownDifference = 1.0e-5f;
// How often the message thread looks for values to show the host: often enough to read as at once.
constexpr int kEchoIntervalMs = 50;
// While no value waits, the message thread looks only now and then: an idle instance's timer wakes the host's
// threads a few times a second, not twenty.
constexpr int kIdleEchoIntervalMs = 250;
} // namespace

HostParameterEcho::~HostParameterEcho()
{
    for (auto* parameter : watched)
        if (parameter != nullptr)
            parameter->removeListener(this);
}

void HostParameterEcho::watch(juce::AudioProcessorParameter& parameter, std::size_t index)
{
    watched[index] = &parameter;
    parameter.addListener(this);
}

void HostParameterEcho::parameterValueChanged(int parameterIndex, float newValue)
{
    // Called on the thread that set the value, the audio thread among them: only atomics here.
    if (parameterIndex < 0 || parameterIndex >= kNumHostParameters)
        return;
    const auto index = static_cast<std::size_t>(parameterIndex);
    if (auto* parameter = watched[index])
        if (const float held = parameter->getValue(); std::abs(held - newValue) > kShownDifference)
            note(index, held, held);
}

class KovoProcessor::HostEchoTimer final : public juce::Timer
{
public:
    explicit HostEchoTimer(KovoProcessor& owner) : processor(owner) { startTimer(kEchoIntervalMs); }
    ~HostEchoTimer() override { stopTimer(); }

private:
    // Quick again once a value waited: a host moving a parameter sends more.
    void timerCallback() override
    {
        const bool waited = processor.hostParameterEcho.hasPending();
        processor.echoHostParameterValues();
        const int interval = waited ? kEchoIntervalMs : kIdleEchoIntervalMs;
        if (getTimerInterval() != interval)
            startTimer(interval);
    }
    KovoProcessor& processor;
};

std::optional<float> KovoProcessor::shownParameterValue(int index, const LoopControlValues& values,
                                                        kovo::VoiceHandle loop) const
{
    auto* parameter = parameterAt(index);
    const auto kind = parameterKindForIndex(index);
    if (parameter == nullptr || !kind)
        return std::nullopt;
    const double value = loopParameterValue(values, *kind, inputSourceForKind(loop, *kind));
    if (!std::isfinite(value))
        return std::nullopt;
    const auto& range = parameter->getNormalisableRange();
    return parameter->convertTo0to1(std::clamp(static_cast<float>(value), range.start, range.end));
}

void KovoProcessor::noteHostValuesKeptDifferently(std::uint64_t movedParameters, const LoopControlValues& values,
                                                  kovo::VoiceHandle loop) noexcept
{
    while (movedParameters != 0)
    {
        const int index = __builtin_ctzll(movedParameters);
        movedParameters &= movedParameters - 1;
        const float held = static_cast<juce::AudioProcessorParameter*>(parameterAt(index))->getValue();
        if (const auto shown = shownParameterValue(index, values, loop);
            shown && std::abs(*shown - held) > kShownDifference)
            hostParameterEcho.note(static_cast<std::size_t>(index), held, *shown);
    }
}

void KovoProcessor::echoHostParameterValues()
{
    hostParameterEcho.take(
        [this](std::size_t index, HostParameterEcho::Note note)
        {
            auto* parameter = static_cast<juce::AudioProcessorParameter*>(parameterAt(static_cast<int>(index)));
            // A value the host set since is judged in its turn.
            if (parameter != nullptr && parameter->getValue() == note.held)
                parameter->setValueNotifyingHost(note.shown);
        });
}

int KovoProcessor::getHostEchoIntervalMs() const
{
    return hostEchoTimer != nullptr && hostEchoTimer->isTimerRunning() ? hostEchoTimer->getTimerInterval() : 0;
}

void KovoProcessor::startHostEcho()
{
    const auto wrapper = resolvedWrapperType();
    if (wrapper == wrapperType_VST3 || wrapper == wrapperType_LV2)
        hostEchoTimer = std::make_unique<HostEchoTimer>(*this);
}

void KovoProcessor::announceHostParameterValues()
{
    // The framework's LV2 wrapper tells the host a parameter's value only when the parameter reports a change, and
    // does not answer a host that asks; hosts that keep no copy of their own would otherwise show nothing.
    if (resolvedWrapperType() != wrapperType_LV2)
        return;
    for (int index = 0; index < kNumHostParameters; ++index)
        if (auto* parameter = static_cast<juce::AudioProcessorParameter*>(parameterAt(index)))
            parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

#include "FVerbDSP.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
constexpr float kTwoPi = 6.283185307179586f;
constexpr int kMaxDelay = 65536;
constexpr float kOutputGain = 0.6f;

struct ParameterInfo
{
    const char* number;
    const char* label;
    const char* symbol;
    const char* unit;
    bool logScale;
    float initial, minimum, maximum, step;
    float FVerbDSP::*field;
};

const ParameterInfo kParameters[] = {
    {"01", "Predelay", "predelay", "ms", false, 0.0f, 0.0f, 300.0f, 1.0f, &FVerbDSP::predelayMs},
    {"02", "Input amount", "input", "%", false, 100.0f, 0.0f, 100.0f, 0.01f, &FVerbDSP::inputAmountPercent},
    {"03", "Input low-pass cutoff", "input_lowpass", "Hz", true, 10000.0f, 1.0f, 20000.0f, 1.0f,
     &FVerbDSP::inputLowpassHz},
    {"04", "Input high-pass cutoff", "input_highpass", "Hz", true, 100.0f, 1.0f, 1000.0f, 1.0f,
     &FVerbDSP::inputHighpassHz},
    {"05", "Input diffusion 1", "input_diffusion_1", "%", false, 75.0f, 0.0f, 100.0f, 0.01f,
     &FVerbDSP::inputDiffusion1Percent},
    {"06", "Input diffusion 2", "input_diffusion_2", "%", false, 62.5f, 0.0f, 100.0f, 0.01f,
     &FVerbDSP::inputDiffusion2Percent},
    {"07", "Tail density", "tail_density", "%", false, 70.0f, 0.0f, 100.0f, 0.01f, &FVerbDSP::tailDensityPercent},
    {"08", "Decay", "decay", "%", false, 50.0f, 0.0f, 100.0f, 0.01f, &FVerbDSP::decayPercent},
    {"09", "Damping", "damping", "Hz", true, 5500.0f, 10.0f, 20000.0f, 1.0f, &FVerbDSP::dampingHz},
    {"10", "Modulator frequency", "mod_frequency", "Hz", false, 1.0f, 0.01f, 4.0f, 0.01f,
     &FVerbDSP::modulatorFrequencyHz},
    {"11", "Modulator depth", "mod_depth", "ms", false, 0.5f, 0.0f, 10.0f, 0.1f, &FVerbDSP::modulatorDepthMs},
};

const char* const kMetadata[][2] = {
    {"name", "fverb"},
    {"filename", "fverb.dsp"},
    {"version", "0.5"},
    {"license", "BSD-2-Clause"},
    {"basics.lib/name", "Faust Basic Element Library"},
    {"delays.lib/name", "Faust Delay Library"},
    {"filters.lib/name", "Faust Filters Library"},
    {"maths.lib/name", "Faust Math Library"},
    {"oscillators.lib/name", "Faust Oscillator Library"},
    {"signals.lib/name", "Faust Signal Routing Library"},
};

// Built once on first use, before any instance computes; init only makes sure it exists.
const std::array<float, FVerbDSP::kSineTableSize>& sineTable()
{
    static const auto table = []
    {
        std::array<float, FVerbDSP::kSineTableSize> values{};
        for (int i = 0; i < FVerbDSP::kSineTableSize; ++i)
            values[static_cast<std::size_t>(i)] =
                static_cast<float>(std::sin(2.0 * 3.141592653589793 * i / FVerbDSP::kSineTableSize));
        return values;
    }();
    return table;
}

float tableAt(float phase) noexcept
{
    const int index = std::clamp(static_cast<int>(phase * FVerbDSP::kSineTableSize), 0, FVerbDSP::kSineTableSize - 1);
    return sineTable()[static_cast<std::size_t>(index)];
}

int delayLength(float fs, float seconds) noexcept
{
    return std::clamp(static_cast<int>(fs * seconds), 0, kMaxDelay);
}

int loopLength(float fs, float seconds) noexcept
{
    return std::max(1, static_cast<int>(fs * seconds));
}

float smooth(float& state, float target, float a) noexcept
{
    state = (1.0f - a) * state + a * target;
    return state;
}

float allpass(float x, float g, float z, float& v) noexcept
{
    v = x - g * z;
    return g * v + z;
}
} // namespace

float FVerbDSP::secondAllpassCoefficient(float decay) noexcept
{
    return std::min(0.5f, std::max(0.25f, decay + 0.15f));
}

int FVerbDSP::predelaySamples(float seconds, float rate) noexcept
{
    return std::clamp(static_cast<int>(seconds * rate), 0, kMaxDelay);
}

template <std::size_t Size>
float FVerbDSP::SmoothDelay::read(const Ring<Size>& ring, std::uint32_t now, float delay, float increment) noexcept
{
    const int wanted = static_cast<int>(delay) - 1;
    const float previous = fade;
    if (step != 0.0f)
    {
        if (!(previous > 0.0f && previous < 1.0f))
            step = 0.0f;
    }
    else if (previous >= 1.0f)
        step = wanted != tapB ? -increment : 0.0f;
    else
        step = wanted != tapA ? increment : 0.0f;
    if (previous >= 1.0f && wanted != tapB)
        tapA = wanted;
    if (previous <= 0.0f && wanted != tapA)
        tapB = wanted;
    fade = std::clamp(previous + step, 0.0f, 1.0f);
    const float a = ring.read(now, std::clamp(tapA, 0, kMaxDelay));
    const float b = ring.read(now, std::clamp(tapB, 0, kMaxDelay));
    return a + (b - a) * fade;
}

float FVerbDSP::InputBranch::process(float x, int predelayLength, const std::array<int, 4>& diffuserLengths,
                                     std::uint32_t now, float pLp, float pHp, float g1, float g2) noexcept
{
    predelay.write(now, x);
    const float delayed = predelay.read(now, predelayLength);

    lowpass = delayed + pLp * lowpass;
    const float lowpassOut = (1.0f - pLp) * lowpass;
    const float previousHighpass = highpass;
    highpass = lowpassOut + pHp * highpass;
    float signal = (1.0f + pHp) * 0.5f * (highpass - previousHighpass);

    float v = 0.0f;
    signal = allpass(signal, g1, diffuser1.read(now, diffuserLengths[0]), v);
    diffuser1.write(now, v);
    signal = allpass(signal, g1, diffuser2.read(now, diffuserLengths[1]), v);
    diffuser2.write(now, v);
    signal = allpass(signal, g2, diffuser3.read(now, diffuserLengths[2]), v);
    diffuser3.write(now, v);
    signal = allpass(signal, g2, diffuser4.read(now, diffuserLengths[3]), v);
    diffuser4.write(now, v);
    return signal;
}

void FVerbDSP::InputBranch::clear() noexcept
{
    predelay.clear();
    diffuser1.clear();
    diffuser2.clear();
    diffuser3.clear();
    diffuser4.clear();
    lowpass = 0.0f;
    highpass = 0.0f;
}

template <std::size_t SecondAllpassSize, std::size_t DampedSize>
void FVerbDSP::TankBranch<SecondAllpassSize, DampedSize>::clear() noexcept
{
    modulated.clear();
    allpassOut.clear();
    secondAllpass.clear();
    secondAllpassOut.clear();
    damped.clear();
    smoothDelay = SmoothDelay{};
    modulatedPrevious = 0.0f;
    damping = 0.0f;
}

// One sample of a tank branch; answers the second allpass output, which the other branch hears later.
template <std::size_t SecondAllpassSize, std::size_t DampedSize>
float FVerbDSP::runTank(TankBranch<SecondAllpassSize, DampedSize>& tank, float diffused, float cross, float lfo,
                        float baseDelaySeconds, int tankDelay, int secondAllpassDelay, const Smoothed& v) noexcept
{
    const float tankIn = diffused + v.decay * cross + v.density * tank.modulatedPrevious;
    tank.modulated.write(counter, tankIn);
    const float allpassOut = tank.modulatedPrevious - v.density * tankIn;
    // The read is used one sample later, which supplies the last sample of its delay.
    tank.modulatedPrevious =
        tank.smoothDelay.read(tank.modulated, counter, (v.depth * lfo + baseDelaySeconds) * fs, lengths.fadeIncrement);

    tank.allpassOut.write(counter, allpassOut);
    tank.damping = tank.allpassOut.read(counter, tankDelay) + v.pDamp * tank.damping;
    const float damped = (1.0f - v.pDamp) * tank.damping;
    tank.damped.write(counter, damped);

    const float gd = secondAllpassCoefficient(v.decay);
    const float z = tank.secondAllpass.read(counter, secondAllpassDelay);
    const float stored = v.decay * damped + gd * z;
    tank.secondAllpass.write(counter, stored);
    const float out = z - gd * stored;
    tank.secondAllpassOut.write(counter, out);
    return out;
}

void FVerbDSP::buildUserInterface(UserInterfaceBuilder* builder)
{
    if (builder == nullptr)
        return;
    builder->openVerticalBox("fverb");
    for (const auto& p : kParameters)
    {
        float* zone = &(this->*p.field);
        builder->declare(zone, p.number, "");
        builder->declare(zone, "symbol", p.symbol);
        builder->declare(zone, "unit", p.unit);
        if (p.logScale)
            builder->declare(zone, "scale", "log");
        builder->addHorizontalSlider(p.label, zone, p.initial, p.minimum, p.maximum, p.step);
    }
    builder->closeBox();
}

void FVerbDSP::init(int rate)
{
    sineTable();
    instanceInit(rate);
}

void FVerbDSP::instanceInit(int rate)
{
    instanceConstants(rate);
    instanceResetUserInterface();
    instanceClear();
}

void FVerbDSP::instanceConstants(int rate)
{
    sampleRate = rate;
    fs = static_cast<float>(std::clamp(rate, 1, 192000));
    smoothing = 44.1f / fs;

    lengths.diffusersA = {loopLength(fs, 0.0046282047f), loopLength(fs, 0.0037031686f), loopLength(fs, 0.013116831f),
                          loopLength(fs, 0.009028259f)};
    lengths.diffusersB = {loopLength(fs, 0.0049144854f), loopLength(fs, 0.00348745f), loopLength(fs, 0.012352743f),
                          loopLength(fs, 0.009586708f)};
    lengths.tankDelayA = delayLength(fs, 0.14169551f);
    lengths.tankDelayB = delayLength(fs, 0.14962535f);
    lengths.secondAllpassA = loopLength(fs, 0.08924431f);
    lengths.secondAllpassB = loopLength(fs, 0.06048184f);
    lengths.crossBIntoA = static_cast<int>(fs * 0.10628003f) + 1;
    lengths.crossAIntoB = static_cast<int>(fs * 0.1249958f) + 1;
    lengths.fadeIncrement = 1.0f / static_cast<float>(std::max(1, static_cast<int>(0.01f * fs)));

    tapsLeft = {delayLength(fs, 0.008937872f), delayLength(fs, 0.09992944f), delayLength(fs, 0.06706764f),
                delayLength(fs, 0.06427875f),  delayLength(fs, 0.06686603f), delayLength(fs, 0.006283391f),
                delayLength(fs, 0.03581869f)};
    tapsRight = {delayLength(fs, 0.01186116f),  delayLength(fs, 0.121870905f), delayLength(fs, 0.08981553f),
                 delayLength(fs, 0.070931755f), delayLength(fs, 0.041262053f), delayLength(fs, 0.011256342f),
                 delayLength(fs, 0.0040657236f)};
}

void FVerbDSP::instanceResetUserInterface()
{
    for (const auto& p : kParameters)
        this->*p.field = p.initial;
}

void FVerbDSP::instanceClear()
{
    inputA.clear();
    inputB.clear();
    tankA.clear();
    tankB.clear();
    smoothed = Smoothed{};
    phase = 0.0f;
    lfoA = 0.0f;
    lfoB = 0.0f;
    counter = 0;
}

std::unique_ptr<dsp> FVerbDSP::clone()
{
    return std::make_unique<FVerbDSP>();
}

void FVerbDSP::metadata(MetadataSink* sink)
{
    if (sink == nullptr)
        return;
    for (const auto& entry : kMetadata)
        sink->declare(entry[0], entry[1]);
}

void FVerbDSP::compute(double, int count, const float* const* inputs, float* const* outputs)
{
    compute(count, inputs, outputs);
}

FVerbDSP::Smoothed FVerbDSP::targets() const noexcept
{
    Smoothed t;
    t.amount = inputAmountPercent / 100.0f;
    t.pLp = std::exp(-kTwoPi * inputLowpassHz / fs);
    t.pHp = std::exp(-kTwoPi * inputHighpassHz / fs);
    t.g1 = inputDiffusion1Percent / 100.0f;
    t.g2 = inputDiffusion2Percent / 100.0f;
    t.density = tailDensityPercent / 100.0f;
    t.decay = decayPercent / 100.0f;
    t.pDamp = std::exp(-kTwoPi * dampingHz / fs);
    t.predelay = predelayMs / 1000.0f;
    t.modFrequency = modulatorFrequencyHz;
    t.depth = modulatorDepthMs / 1000.0f;
    return t;
}

void FVerbDSP::compute(int count, const float* const* inputs, float* const* outputs)
{
    if (count <= 0 || inputs == nullptr || outputs == nullptr)
        return;
    const float* in0 = inputs[0];
    const float* in1 = inputs[1];
    float* out0 = outputs[0];
    float* out1 = outputs[1];
    // The parameter fields do not change during a call, so their derived targets are computed once.
    const Smoothed t = targets();
    const float a = smoothing;
    auto& s = smoothed;

    for (int i = 0; i < count; ++i)
    {
        smooth(s.amount, t.amount, a);
        smooth(s.pLp, t.pLp, a);
        smooth(s.pHp, t.pHp, a);
        smooth(s.g1, t.g1, a);
        smooth(s.g2, t.g2, a);
        smooth(s.density, t.density, a);
        smooth(s.decay, t.decay, a);
        smooth(s.pDamp, t.pDamp, a);
        smooth(s.predelay, t.predelay, a);
        smooth(s.modFrequency, t.modFrequency, a);
        smooth(s.depth, t.depth, a);

        const int predelay = predelaySamples(s.predelay, fs);
        const float diffusedA =
            inputA.process(in1[i] * s.amount, predelay, lengths.diffusersA, counter, s.pLp, s.pHp, s.g1, s.g2);
        const float diffusedB =
            inputB.process(in0[i] * s.amount, predelay, lengths.diffusersB, counter, s.pLp, s.pHp, s.g1, s.g2);

        const float crossB = tankB.secondAllpassOut.read(counter, lengths.crossBIntoA);
        runTank(tankA, diffusedA, crossB, lfoA, 0.030509727f, lengths.tankDelayA, lengths.secondAllpassA, s);
        const float crossA = tankA.secondAllpassOut.read(counter, lengths.crossAIntoB);
        runTank(tankB, diffusedB, crossA, lfoB, 0.025603978f, lengths.tankDelayB, lengths.secondAllpassB, s);

        phase += s.modFrequency / fs;
        phase -= std::floor(phase);
        lfoB = tableAt(phase);
        const float ahead = phase + 0.25f;
        lfoA = tableAt(ahead - std::floor(ahead));

        const auto& l = tapsLeft;
        const auto& r = tapsRight;
        out0[i] = kOutputGain * (tankA.allpassOut.read(counter, l[0]) + tankA.allpassOut.read(counter, l[1]) +
                                 tankA.secondAllpassOut.read(counter, l[2]) - tankA.damped.read(counter, l[3]) -
                                 tankB.allpassOut.read(counter, l[4]) - tankB.damped.read(counter, l[5]) -
                                 tankB.secondAllpassOut.read(counter, l[6]));
        out1[i] = kOutputGain * (tankB.allpassOut.read(counter, r[0]) + tankB.allpassOut.read(counter, r[1]) +
                                 tankB.secondAllpassOut.read(counter, r[2]) - tankA.allpassOut.read(counter, r[3]) -
                                 tankB.damped.read(counter, r[4]) - tankA.damped.read(counter, r[5]) -
                                 tankA.secondAllpassOut.read(counter, r[6]));
        ++counter;
    }
}
} // namespace kovo

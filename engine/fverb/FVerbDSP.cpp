/*
 * Turns two input channels into a stereo reverb tail. Each input is predelayed, band-limited and
 * diffused, then fed to one of two tanks that feed each other through long delays; the outputs are
 * signed sums of taps along both tanks. compute splits a call into chunks, fills per-sample
 * coefficient arrays from the smoothed parameters and runs the stages one after another over the
 * chunk. The stages share one running counter as their ring position, so it moves on only after
 * the last of them. Call init before compute: it sets the lengths, the chunk limit and the sine
 * table.
 */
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

// One row per parameter. The member pointer lets the same static table serve all instances:
// buildUserInterface uses it to find the slider's zone and instanceResetUserInterface to write the
// initial value.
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
    // The fill sits in the initialiser of a function-local static, so C++ runs it once even if
    // several threads arrive together.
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

// Takes the table entry at or just below the phase, without interpolation. The phase is a fraction
// of a turn, and the clamp keeps a phase of exactly 1 on the last entry.
float tableAt(float phase) noexcept
{
    const int index = std::clamp(static_cast<int>(phase * FVerbDSP::kSineTableSize), 0, FVerbDSP::kSineTableSize - 1);
    return sineTable()[static_cast<std::size_t>(index)];
}

int delayLength(float fs, float seconds) noexcept
{
    return std::clamp(static_cast<int>(fs * seconds), 0, kMaxDelay);
}

// At least 1, because the allpass stages read their ring before they write the current sample into
// it. At 48000 Hz, 0.0046282047 s gives 222.15, so 222 samples.
int loopLength(float fs, float seconds) noexcept
{
    return std::max(1, static_cast<int>(fs * seconds));
}

// The modulated delays' base lengths in seconds, tank A and tank B.
constexpr float kTankBaseDelayA = 0.030509727f;
constexpr float kTankBaseDelayB = 0.025603978f;

float smooth(float& state, float target, float a) noexcept
{
    state = (1.0f - a) * state + a * target;
    return state;
}

// z is the v this stage stored one loop length ago, and the caller must write the new v back to
// the ring. With g = 0.75 an impulse of 1 comes out as 0.75 at once, then as 0.4375 when its v
// returns.
float allpass(float x, float g, float z, float& v) noexcept
{
    v = x - g * z;
    return g * v + z;
}
} // namespace

// Follows the decay within 0.25 to 0.5: a decay of 0.2 gives 0.35, while 0.5 would give 0.65 and
// is held at 0.5.
float FVerbDSP::secondAllpassCoefficient(float decay) noexcept
{
    return std::min(0.5f, std::max(0.25f, decay + 0.15f));
}

int FVerbDSP::predelaySamples(float seconds, float rate) noexcept
{
    return std::clamp(static_cast<int>(seconds * rate), 0, kMaxDelay);
}

// Follows a moving delay by crossfading between two whole-sample taps. At fade 0 only tapA is
// heard, at fade 1 only tapB. When the wanted tap differs from the heard one, the silent tap takes
// the new place and the fade runs towards it.
void FVerbDSP::SmoothDelay::advance(float delay, float increment) noexcept
{
    // One sample less than the delay, because runTank uses the value it reads one sample later.
    const int wanted = static_cast<int>(delay) - 1;
    const float previous = fade;
    // A fade under way ignores new targets until it has reached 0 or 1; the call after that clears
    // the step.
    if (step != 0.0f)
    {
        if (!(previous > 0.0f && previous < 1.0f))
            step = 0.0f;
    }
    else if (previous >= 1.0f)
        step = wanted != tapB ? -increment : 0.0f;
    else
        step = wanted != tapA ? increment : 0.0f;
    // Only the tap that is silent at this end of the fade may move; moving the heard one would
    // make the output jump.
    if (previous >= 1.0f && wanted != tapB)
        tapA = wanted;
    if (previous <= 0.0f && wanted != tapA)
        tapB = wanted;
    // The clamp lands the fade on exactly 0 or 1 however the increments round, and the tests above
    // rely on reaching those ends.
    fade = std::clamp(previous + step, 0.0f, 1.0f);
}

template <std::size_t Size>
float FVerbDSP::SmoothDelay::read(const Ring<Size>& ring, std::uint32_t now, float delay, float increment) noexcept
{
    advance(delay, increment);
    // The taps are clamped only for the read, so advance can still compare the values it stored
    // with the wanted one. At very low rates a tap can be -1.
    const float a = ring.read(now, std::clamp(tapA, 0, kMaxDelay));
    const float b = ring.read(now, std::clamp(tapB, 0, kMaxDelay));
    return a + (b - a) * fade;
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

void FVerbDSP::buildUserInterface(UserInterfaceBuilder* builder)
{
    if (builder == nullptr)
        return;
    builder->openVerticalBox("fverb");
    for (const auto& p : kParameters)
    {
        // The zone points into this instance, so a builder that keeps it must not use it after the
        // instance is gone.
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
    // Pays for the table's fill here, off the audio thread, instead of in the first compute.
    sineTable();
    instanceInit(rate);
}

// Also puts the parameters back to their initial values, so settings must be written after it.
void FVerbDSP::instanceInit(int rate)
{
    instanceConstants(rate);
    instanceResetUserInterface();
    instanceClear();
}

void FVerbDSP::instanceConstants(int rate)
{
    sampleRate = rate;
    // All lengths and coefficients come from this clamped rate, while sampleRate keeps the number
    // as given. The lower bound keeps the divisions by fs finite.
    fs = static_cast<float>(std::clamp(rate, 1, 192000));
    // Scaled by the rate so that parameters glide equally fast at all usual rates: the time
    // constant is about fs / 44.1 samples, roughly 23 ms.
    smoothing = 44.1f / fs;

    lengths.diffusersA = {loopLength(fs, 0.0046282047f), loopLength(fs, 0.0037031686f), loopLength(fs, 0.013116831f),
                          loopLength(fs, 0.009028259f)};
    lengths.diffusersB = {loopLength(fs, 0.0049144854f), loopLength(fs, 0.00348745f), loopLength(fs, 0.012352743f),
                          loopLength(fs, 0.009586708f)};
    lengths.tankDelayA = delayLength(fs, 0.14169551f);
    lengths.tankDelayB = delayLength(fs, 0.14962535f);
    lengths.secondAllpassA = loopLength(fs, 0.08924431f);
    lengths.secondAllpassB = loopLength(fs, 0.06048184f);
    // The added sample keeps the cross-feed in the past even where the product truncates to 0, as
    // tank A reads tank B's output before B has written the current sample. At 48000 Hz this is
    // 5101 + 1.
    lengths.crossBIntoA = static_cast<int>(fs * 0.10628003f) + 1;
    lengths.crossAIntoB = static_cast<int>(fs * 0.1249958f) + 1;
    // A crossfade between delay taps lasts about 10 ms; the lower bound of one sample avoids a
    // division by zero.
    lengths.fadeIncrement = 1.0f / static_cast<float>(std::max(1, static_cast<int>(0.01f * fs)));

    tapsLeft = {delayLength(fs, 0.008937872f), delayLength(fs, 0.09992944f), delayLength(fs, 0.06706764f),
                delayLength(fs, 0.06427875f),  delayLength(fs, 0.06686603f), delayLength(fs, 0.006283391f),
                delayLength(fs, 0.03581869f)};
    tapsRight = {delayLength(fs, 0.01186116f),  delayLength(fs, 0.121870905f), delayLength(fs, 0.08981553f),
                 delayLength(fs, 0.070931755f), delayLength(fs, 0.041262053f), delayLength(fs, 0.011256342f),
                 delayLength(fs, 0.0040657236f)};

    // A chunk must not need what the other tank writes later in it (the cross-feed into A is read before B runs),
    // and a stage that reads a ring after another stage wrote the whole chunk into it must not find a later sample's
    // value where an earlier one should be (a delay within a chunk of the ring's whole length).
    int limit = std::min(kChunkFrames, lengths.crossBIntoA);
    // A ring of 1024 read 1000 samples back allows chunks of 24: a 25th write would replace the
    // entry that the chunk's first sample still has to read.
    const auto within = [&limit](std::size_t ringSize, int delay)
    { limit = std::min(limit, static_cast<int>(ringSize) - std::max(0, delay)); };
    // The rings listed are those read in a later pass than the one that writes them. The predelay,
    // the diffusers, modulated and secondAllpass are written and read within one loop, sample by
    // sample, so they set no limit. A new output tap or a longer delay on a listed ring needs its
    // line here.
    within(decltype(tankA.allpassOut)::kSize, lengths.tankDelayA);
    within(decltype(tankB.allpassOut)::kSize, lengths.tankDelayB);
    within(decltype(tankA.secondAllpassOut)::kSize, lengths.crossAIntoB);
    within(decltype(tankA.allpassOut)::kSize, std::max(std::max(tapsLeft[0], tapsLeft[1]), tapsRight[3]));
    within(decltype(tankB.allpassOut)::kSize, std::max(std::max(tapsRight[0], tapsRight[1]), tapsLeft[4]));
    within(decltype(tankA.secondAllpassOut)::kSize, std::max(tapsLeft[2], tapsRight[6]));
    within(decltype(tankB.secondAllpassOut)::kSize, std::max(tapsRight[2], tapsLeft[6]));
    within(decltype(tankA.damped)::kSize, std::max(tapsLeft[3], tapsRight[5]));
    within(decltype(tankB.damped)::kSize, std::max(tapsLeft[5], tapsRight[4]));
    // compute and idle advance by this many frames, so a limit of 0 would keep their loops from
    // ending.
    chunkLimit = std::max(1, limit);
}

void FVerbDSP::instanceResetUserInterface()
{
    // Writes only the targets; the smoothers glide to them from where they stand unless
    // instanceClear follows.
    for (const auto& p : kParameters)
        this->*p.field = p.initial;
}

// Empties the delays and filters and restarts the smoothers and the modulator, but leaves the
// parameter fields alone.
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
    // The new instance takes over neither parameters, sample rate nor sound from this one, and
    // needs its own init.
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
    // The pole of a one-pole filter for a cutoff in Hz; a higher cutoff gives a smaller pole. A
    // damping of 5500 Hz at 48000 Hz gives about 0.487. The smoothers run on the pole rather than
    // on the cutoff, so the exponentials are not needed per sample.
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
    // With nothing to do, the outputs keep what they held.
    if (count <= 0 || inputs == nullptr || outputs == nullptr)
        return;
    // The parameter fields do not change during a call, so their derived targets are computed once.
    const Smoothed t = targets();
    for (int done = 0; done < count;)
    {
        const int n = std::min(count - done, chunkLimit);
        computeChunk(n, inputs[0] + done, inputs[1] + done, outputs[0] + done, outputs[1] + done, t, smoothing);
        done += n;
    }
}

// Moves the smoothers, the modulator, the tap crossfades and the counter on as compute would,
// without reading or writing the rings. It stands in for compute on silent input only when the
// rings and the filter states already hold zeros.
void FVerbDSP::idle(int count) noexcept
{
    if (count <= 0)
        return;
    const Smoothed t = targets();
    for (int done = 0; done < count;)
    {
        const int n = std::min(count - done, chunkLimit);
        smoothOrHoldChunk(n, t, smoothing);
        advanceModulator(n);
        const auto& v = chunk;
        for (int i = 0; i < n; ++i)
        {
            const auto k = static_cast<std::size_t>(i);
            // Must stay the same delay expression as in runTank, or the taps would stand elsewhere
            // when compute resumes.
            tankA.smoothDelay.advance((v.depth[k] * lfoInA[k] + kTankBaseDelayA) * fs, lengths.fadeIncrement);
            tankB.smoothDelay.advance((v.depth[k] * lfoInB[k] + kTankBaseDelayB) * fs, lengths.fadeIncrement);
        }
        counter += static_cast<std::uint32_t>(n);
        done += n;
    }
}

void FVerbDSP::computeChunk(int count, const float* in0, const float* in1, float* out0, float* out1, const Smoothed& t,
                            float a) noexcept
{
    // Has to come first, because the stages take their coefficients from chunk.
    smoothOrHoldChunk(count, t, a);
    computeStages(count, in0, in1, out0, out1);
}

void FVerbDSP::smoothOrHoldChunk(int count, const Smoothed& t, float a) noexcept
{
    auto& s = smoothed;
    auto& v = chunk;
    // Once every smoother has reached the value its step no longer moves, it holds that value for good.
    const auto settled = [a](float state, float target) { return (1.0f - a) * state + a * target == state; };
    // The test repeats smooth's own arithmetic, so equality means another step would change
    // nothing. Rounding can stop a smoother just short of its target, which is why the state is
    // not compared with the target itself.
    if (settled(s.amount, t.amount) && settled(s.pLp, t.pLp) && settled(s.pHp, t.pHp) && settled(s.g1, t.g1) &&
        settled(s.g2, t.g2) && settled(s.density, t.density) && settled(s.decay, t.decay) &&
        settled(s.pDamp, t.pDamp) && settled(s.predelay, t.predelay) && settled(s.modFrequency, t.modFrequency) &&
        settled(s.depth, t.depth))
    {
        const auto hold = [count](ChunkValues& values, float value)
        { std::fill(values.begin(), values.begin() + count, value); };
        // Filled from the state, not the target, to give the values smoothChunk would have given.
        hold(v.amount, s.amount);
        hold(v.pLp, s.pLp);
        hold(v.pHp, s.pHp);
        hold(v.g1, s.g1);
        hold(v.g2, s.g2);
        hold(v.density, s.density);
        hold(v.decay, s.decay);
        hold(v.pDamp, s.pDamp);
        hold(v.modFrequency, s.modFrequency);
        hold(v.depth, s.depth);
        std::fill(v.predelay.begin(), v.predelay.begin() + count, predelaySamples(s.predelay, fs));
    }
    else
        smoothChunk(count, t, a);
}

void FVerbDSP::smoothChunk(int count, const Smoothed& t, float a) noexcept
{
    auto& s = smoothed;
    auto& v = chunk;
    for (int i = 0; i < count; ++i)
    {
        v.amount[i] = smooth(s.amount, t.amount, a);
        v.pLp[i] = smooth(s.pLp, t.pLp, a);
        v.pHp[i] = smooth(s.pHp, t.pHp, a);
        v.g1[i] = smooth(s.g1, t.g1, a);
        v.g2[i] = smooth(s.g2, t.g2, a);
        v.density[i] = smooth(s.density, t.density, a);
        v.decay[i] = smooth(s.decay, t.decay, a);
        v.pDamp[i] = smooth(s.pDamp, t.pDamp, a);
        // Smoothed in seconds and cut to whole samples only for the read, so steps smaller than a
        // sample still add up.
        v.predelay[i] = predelaySamples(smooth(s.predelay, t.predelay, a), fs);
        v.modFrequency[i] = smooth(s.modFrequency, t.modFrequency, a);
        v.depth[i] = smooth(s.depth, t.depth, a);
    }
}

// The tanks hear the modulator as it stood before the sample moved it on.
void FVerbDSP::advanceModulator(int count) noexcept
{
    const auto& v = chunk;
    for (int i = 0; i < count; ++i)
    {
        lfoInA[static_cast<std::size_t>(i)] = lfoA;
        lfoInB[static_cast<std::size_t>(i)] = lfoB;
        // The phase counts turns, so a frequency in Hz divided by the rate is the step per sample.
        // Dropping the whole turns keeps it in the table's range and stops it from losing
        // precision as it grows.
        phase += v.modFrequency[i] / fs;
        phase -= std::floor(phase);
        lfoB = tableAt(phase);
        // Tank A's modulator runs a quarter turn ahead of tank B's, so the two delays do not swing
        // together: at phase 0.25 lfoB is at its peak while lfoA is near 0.
        const float ahead = phase + 0.25f;
        lfoA = tableAt(ahead - std::floor(ahead));
    }
}

void FVerbDSP::computeStages(int count, const float* in0, const float* in1, float* out0, float* out1) noexcept
{
    advanceModulator(count);
    // The inputs cross over here: the second one feeds branch A and the first feeds branch B.
    diffuseInput(inputA, in1, lengths.diffusersA, count, diffusedA.data());
    diffuseInput(inputB, in0, lengths.diffusersB, count, diffusedB.data());
    // Tank A runs first and reads what tank B wrote in earlier chunks; the chunk limit keeps that
    // read from reaching into this chunk. Running B first would need the same limit on
    // crossAIntoB.
    runTank(tankA, tankB.secondAllpassOut, lengths.crossBIntoA, diffusedA.data(), lfoInA.data(), kTankBaseDelayA,
            lengths.tankDelayA, lengths.secondAllpassA, count);
    runTank(tankB, tankA.secondAllpassOut, lengths.crossAIntoB, diffusedB.data(), lfoInB.data(), kTankBaseDelayB,
            lengths.tankDelayB, lengths.secondAllpassB, count);

    const auto& l = tapsLeft;
    const auto& r = tapsRight;
    // Both inputs have been used up by now, so the outputs may share their buffers. Both tanks
    // have written the whole chunk too, so a tap of 0 reads the current sample.
    for (int i = 0; i < count; ++i)
    {
        const std::uint32_t now = counter + static_cast<std::uint32_t>(i);
        out0[i] = kOutputGain * (tankA.allpassOut.read(now, l[0]) + tankA.allpassOut.read(now, l[1]) +
                                 tankA.secondAllpassOut.read(now, l[2]) - tankA.damped.read(now, l[3]) -
                                 tankB.allpassOut.read(now, l[4]) - tankB.damped.read(now, l[5]) -
                                 tankB.secondAllpassOut.read(now, l[6]));
        out1[i] = kOutputGain * (tankB.allpassOut.read(now, r[0]) + tankB.allpassOut.read(now, r[1]) +
                                 tankB.secondAllpassOut.read(now, r[2]) - tankA.allpassOut.read(now, r[3]) -
                                 tankB.damped.read(now, r[4]) - tankA.damped.read(now, r[5]) -
                                 tankA.secondAllpassOut.read(now, r[6]));
    }
    counter += static_cast<std::uint32_t>(count);
}

// The predelay, the band-limiting and the four diffusers of one input over a chunk, stage after stage.
void FVerbDSP::diffuseInput(InputBranch& branch, const float* in, const std::array<int, 4>& diffuserLengths, int count,
                            float* diffused) noexcept
{
    const auto& v = chunk;
    float lowpass = branch.lowpass;
    float highpass = branch.highpass;
    for (int i = 0; i < count; ++i)
    {
        const std::uint32_t now = counter + static_cast<std::uint32_t>(i);
        // Written before the read, so that a predelay of 0 gives the current sample.
        branch.predelay.write(now, in[i] * v.amount[i]);
        const float delayed = branch.predelay.read(now, v.predelay[i]);
        lowpass = delayed + v.pLp[i] * lowpass;
        // The state settles at the input divided by 1 - p, and this factor brings a steady signal
        // back to its own level: with p = 0.5 an input of 1 settles at 2 and leaves as 1.
        const float lowpassOut = (1.0f - v.pLp[i]) * lowpass;
        const float previousHighpass = highpass;
        highpass = lowpassOut + v.pHp[i] * highpass;
        // The difference of successive states removes a constant input, and the factor gives a
        // gain of 1 at half the sample rate.
        diffused[i] = (1.0f + v.pHp[i]) * 0.5f * (highpass - previousHighpass);
    }
    branch.lowpass = lowpass;
    branch.highpass = highpass;

    // Runs one allpass in place over the whole chunk. No diffuser feeds an earlier one, so
    // finishing them one by one gives the same result as running all four per sample.
    const auto diffuse = [&](auto& ring, int length, const ChunkValues& g)
    {
        for (int i = 0; i < count; ++i)
        {
            const std::uint32_t now = counter + static_cast<std::uint32_t>(i);
            float state = 0.0f;
            diffused[i] = allpass(diffused[i], g[i], ring.read(now, length), state);
            ring.write(now, state);
        }
    };
    diffuse(branch.diffuser1, diffuserLengths[0], v.g1);
    diffuse(branch.diffuser2, diffuserLengths[1], v.g1);
    diffuse(branch.diffuser3, diffuserLengths[2], v.g2);
    diffuse(branch.diffuser4, diffuserLengths[3], v.g2);
}

// A tank branch over a chunk: the modulated allpass (sample by sample: it reads its own recent past), then the
// damping, then the second allpass whose output the other branch hears later.
template <std::size_t SecondAllpassSize, std::size_t DampedSize, std::size_t CrossSize>
void FVerbDSP::runTank(TankBranch<SecondAllpassSize, DampedSize>& tank, const Ring<CrossSize>& cross, int crossLength,
                       const float* diffused, const float* lfo, float baseDelaySeconds, int tankDelay,
                       int secondAllpassDelay, int count) noexcept
{
    const auto& v = chunk;
    float previous = tank.modulatedPrevious;
    for (int i = 0; i < count; ++i)
    {
        const std::uint32_t now = counter + static_cast<std::uint32_t>(i);
        // previous is the delayed output of this allpass, whose signs are the reverse of those in
        // allpass: density times the delayed value is added here and density times tankIn is
        // subtracted below.
        const float tankIn = diffused[i] + v.decay[i] * cross.read(now, crossLength) + v.density[i] * previous;
        // Must precede the read at the end of the loop, which may use a tap of 0.
        tank.modulated.write(now, tankIn);
        tank.allpassOut.write(now, previous - v.density[i] * tankIn);
        // The read is used one sample later, which supplies the last sample of its delay.
        previous = tank.smoothDelay.read(tank.modulated, now, (v.depth[i] * lfo[i] + baseDelaySeconds) * fs,
                                         lengths.fadeIncrement);
    }
    tank.modulatedPrevious = previous;

    float damping = tank.damping;
    for (int i = 0; i < count; ++i)
    {
        const std::uint32_t now = counter + static_cast<std::uint32_t>(i);
        damping = tank.allpassOut.read(now, tankDelay) + v.pDamp[i] * damping;
        const float damped = (1.0f - v.pDamp[i]) * damping;
        tank.damped.write(now, damped);
        // Keeps the undelayed damped signal for the next loop, while the ring serves the output
        // taps.
        work[static_cast<std::size_t>(i)] = damped;
    }
    tank.damping = damping;

    for (int i = 0; i < count; ++i)
    {
        const std::uint32_t now = counter + static_cast<std::uint32_t>(i);
        const float gd = secondAllpassCoefficient(v.decay[i]);
        const float z = tank.secondAllpass.read(now, secondAllpassDelay);
        // The decay is applied here and again where the other tank takes in this output, so a trip
        // round both tanks meets it four times: 0.5 leaves 0.0625, apart from what the filters
        // take.
        const float stored = v.decay[i] * work[static_cast<std::size_t>(i)] + gd * z;
        tank.secondAllpass.write(now, stored);
        tank.secondAllpassOut.write(now, z - gd * stored);
    }
}
} // namespace kovo

/*
 * Saturates a stereo signal: gain, a peak follower whose level shifts the signal off centre, a
 * tanh, a DC blocker, a second tanh and a low shelf. prepare and the setters keep the coefficients
 * up to date; the process calls read them and carry the state from one call to the next. The chain
 * exists per sample, per block and for two or four stages at once, and these forms must keep the
 * same arithmetic in the same order, or a voice would change with the path it takes.
 */
#include "TapeStage.h"

#include "RationalTanh.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
constexpr double kFallbackSampleRate = 48000.0;
constexpr double kAttackSeconds = 0.001;
constexpr double kReleaseSeconds = 0.02;
constexpr double kMaxBassBoostDb = 24.0;
constexpr double kMinBassQ = 0.25;
constexpr double kMaxBassQ = 4.0;
constexpr double kMaxBias = 2.0;
constexpr double kMaxPregain = 16.0;
constexpr double kPi = 3.141592653589793;
} // namespace

void TapeStage::prepare(double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : kFallbackSampleRate;
    // The share of the old envelope kept per sample. At 48 kHz the attack keeps exp(-1/48), about
    // 0.979, and the release exp(-1/960), about 0.999.
    attackCoefficient = std::exp(-1.0 / (sampleRate * kAttackSeconds));
    releaseCoefficient = std::exp(-1.0 / (sampleRate * kReleaseSeconds));
    // The shelf depends on the sample rate, so it is worked out again even when its settings are
    // unchanged.
    updateShelf();
    clearState();
}

void TapeStage::clearState() noexcept
{
    state = State{};
}

bool TapeStage::isAtRest() const noexcept
{
    // The envelope reaches the output only through the bias, so with a bias of 0 it may still be
    // high while the stage counts as at rest.
    return (bias == 0.0 || isSilent(state.envelope)) && isSilent(state.dcInput) && isSilent(state.dcOutput) &&
           state.shelf.isSilent();
}

void TapeStage::restFor(std::uint32_t frames) noexcept
{
    // The release step of process with a peak of zero, in its own order of operations.
    constexpr double peak = 0.0;
    // Clearing these histories stands in for process only where isAtRest holds: they are then too
    // small to survive the rounding of a sounding sample.
    state.dcInput = state.dcOutput = stereo(0.0);
    state.shelf = StereoBiquadState{};
    double envelope = state.envelope;
    // With a bias of 0 the envelope may start well above zero, so it decays step by step and a
    // bias set later meets the level process would have left. Zero stays zero, so the loop can end
    // early.
    for (std::uint32_t i = 0; i < frames && envelope != 0.0; ++i)
        envelope = (1.0 - releaseCoefficient) * peak + releaseCoefficient * envelope;
    state.envelope = envelope;
}

Status TapeStage::setBassBoostDb(double db) noexcept
{
    // std::clamp would let NaN through, so it is refused first and the old setting stays.
    if (!std::isfinite(db))
        return Status::invalid_argument;
    setShelfSetting(bassBoostDb, std::clamp(db, 0.0, kMaxBassBoostDb));
    return Status::ok;
}

Status TapeStage::setBassFrequencyHz(double hz) noexcept
{
    if (!std::isfinite(hz))
        return Status::invalid_argument;
    setShelfSetting(bassFrequencyHz, std::clamp(hz, kMinBassFrequencyHz, kMaxBassFrequencyHz));
    return Status::ok;
}

Status TapeStage::setBassQ(double q) noexcept
{
    if (!std::isfinite(q))
        return Status::invalid_argument;
    setShelfSetting(bassQ, std::clamp(q, kMinBassQ, kMaxBassQ));
    return Status::ok;
}

Status TapeStage::setBias(double value) noexcept
{
    if (!std::isfinite(value))
        return Status::invalid_argument;
    // No coefficient depends on the bias or the pregain: the next process call simply reads the
    // new value. A negative bias shifts the signal downwards.
    bias = std::clamp(value, -kMaxBias, kMaxBias);
    return Status::ok;
}

Status TapeStage::setPregain(double value) noexcept
{
    if (!std::isfinite(value))
        return Status::invalid_argument;
    pregain = std::clamp(value, 0.0, kMaxPregain);
    return Status::ok;
}

void TapeStage::setShelfSetting(double& field, double value) noexcept
{
    // The shelf follows its three settings alone: an unchanged setting needs no new coefficients.
    if (value == field)
        return;
    field = value;
    updateShelf();
}

void TapeStage::updateShelf() noexcept
{
    // The bilinear low-shelf boost with the Butterworth sqrt(2) replaced by 1/q; only boosts exist.
    BiquadCoefficients next;
    const double fs = sampleRate > 0.0 ? sampleRate : kFallbackSampleRate;
    // tan runs to infinity at half the sample rate; the cap at 0.98 of that, 23520 Hz at 48 kHz,
    // keeps k at or below about 31.8.
    const double f = std::min(std::max(bassFrequencyHz, 1.0), 0.98 * fs / 2.0);
    if (bassBoostDb > 0.0)
    {
        const double v = std::pow(10.0, bassBoostDb / 20.0);
        const double k = std::tan(kPi * f / fs);
        const double q = bassQ;
        const double n = 1.0 + k / q + k * k;
        if (n > 0.0)
        {
            // The gain (b0 + b1 + b2) / (1 + a1 + a2) comes to v at 0 Hz, and (b0 - b1 + b2) / (1
            // - a1 + a2) to 1 at half the sample rate, so the lows rise and the top stays. A boost
            // of 6 dB gives a v of about 2.
            const double rootV = std::sqrt(v);
            next.b0 = (1.0 + rootV * k / q + v * k * k) / n;
            next.b1 = 2.0 * (v * k * k - 1.0) / n;
            next.b2 = (1.0 - rootV * k / q + v * k * k) / n;
            next.a1 = 2.0 * (k * k - 1.0) / n;
            next.a2 = (1.0 - k / q + k * k) / n;
        }
    }
    // Only the coefficients are replaced: the shelf's histories run on when a setting changes
    // during play. Without a boost, next keeps its defaults.
    shelf = next;
}

namespace
{
// What one sample of the stage reads; copied into locals for a block.
struct StageSettings
{
    double pregain, bias, attack, release, dcPole;
    BiquadCoefficients shelf;
};

template <typename State> inline StereoPair stageStep(const StageSettings& p, State& s, StereoPair x) noexcept
{
    x = x * p.pregain;
    const double absLeft = std::abs(leftOf(x));
    const double absRight = std::abs(rightOf(x));
    // One peak and one envelope serve both channels, so both get the same shift: -0.5 and 0.3 give
    // a peak of 0.5.
    const double peak = absLeft > absRight ? absLeft : absRight;
    const double c = selectIfGreater(peak, s.envelope, p.attack, p.release);
    // At 48 kHz a jump from 0 to a steady peak of 1 brings the envelope to about 0.021 in the
    // first sample and 0.63 after 48.
    s.envelope = (1.0 - c) * peak + c * s.envelope;
    // With a bias set, the shift grows with the level: loud passages sit off the centre of the
    // curve and bend unevenly, while silence stays centred.
    const StereoPair saturated = rationalTanh(x + p.bias * s.envelope);

    // A steady input cancels in saturated - dcInput, which takes out the standing offset the bias
    // brings; the pole term sets how slowly the remainder fades.
    const StereoPair blocked = saturated - s.dcInput + p.dcPole * s.dcOutput;
    s.dcInput = saturated;
    s.dcOutput = blocked;
    // The shelf comes after the second tanh, so neither tanh squashes the bass boost.
    return s.shelf.process(p.shelf, rationalTanh(blocked));
}
} // namespace

StereoPair TapeStage::process(StereoPair x) noexcept
{
    const StageSettings settings{pregain, bias, attackCoefficient, releaseCoefficient, dcPole, shelf};
    return stageStep(settings, state, x);
}

void TapeStage::processBlock(double* left, double* right, std::uint32_t frames) noexcept
{
    if (simdLevel() >= SimdLevel::Avx2)
        processBlockAvx2(left, right, frames);
    else
        processBlockBody(left, right, frames);
}

KOVO_TARGET_AVX2 void TapeStage::processBlockAvx2(double* left, double* right, std::uint32_t frames) noexcept
{
    processBlockBody(left, right, frames);
}

KOVO_LANES_INLINE void TapeStage::processBlockBody(double* left, double* right, std::uint32_t frames) noexcept
{
    // stageStep one step at a time over the whole block, as processPairBody runs it.
    auto local = state;
    // Each pass leaves its result in the buffers for the next. A pass needs only the earlier
    // pass's output and its own history, so splitting the chain this way gives the same results as
    // stageStep.
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const StereoPair x = loadStereo(left + i, right + i) * pregain;
        const double absLeft = std::abs(leftOf(x));
        const double absRight = std::abs(rightOf(x));
        const double peak = absLeft > absRight ? absLeft : absRight;
        const double attacked = (1.0 - attackCoefficient) * peak + attackCoefficient * local.envelope;
        const double released = (1.0 - releaseCoefficient) * peak + releaseCoefficient * local.envelope;
        local.envelope = selectIfGreater(peak, local.envelope, attacked, released);
        storeStereo(left + i, right + i, x + bias * local.envelope);
    }
    for (std::uint32_t i = 0; i < frames; ++i)
        storeStereo(left + i, right + i, rationalTanh(loadStereo(left + i, right + i)));
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const StereoPair saturated = loadStereo(left + i, right + i);
        const StereoPair blocked = saturated - local.dcInput + dcPole * local.dcOutput;
        local.dcInput = saturated;
        local.dcOutput = blocked;
        storeStereo(left + i, right + i, blocked);
    }
    for (std::uint32_t i = 0; i < frames; ++i)
        storeStereo(left + i, right + i, rationalTanh(loadStereo(left + i, right + i)));
    for (std::uint32_t i = 0; i < frames; ++i)
        storeStereo(left + i, right + i, local.shelf.process(shelf, loadStereo(left + i, right + i)));
    state = local;
}

KOVO_LANES_BEGIN
void TapeStage::processPair(TapeStage& first, TapeStage& second, PairLanes* block, std::uint32_t frames) noexcept
{
    // The two must be different stages: each slot loads its state and writes it back at the end,
    // so a stage given twice would keep just one of the two results.
    TapeStage* const stages[] = {&first, &second};
    if (simdLevel() >= SimdLevel::Avx2)
        processPairAvx2(stages, block, frames);
    else
        processLanes<PairLanes, 1>(stages, block, frames);
}

KOVO_TARGET_AVX2 void TapeStage::processPairAvx2(TapeStage* const* stages, PairLanes* block,
                                                 std::uint32_t frames) noexcept
{
    processLanes<PairLanes, 1>(stages, block, frames);
}

#if defined(KOVO_HAS_QUAD_LANES)
void TapeStage::processQuad(TapeStage* const* stages, QuadLanesSlot* block, std::uint32_t frames) noexcept
{
    // A level below Avx512 takes the AVX2 build, Baseline too, so on x86-64 the caller must
    // already know that the processor has AVX2.
    if (simdLevel() == SimdLevel::Avx512)
        processQuadAvx512(stages, block, frames);
    else
        processQuadAvx2(stages, block, frames);
}

KOVO_TARGET_AVX512 void TapeStage::processQuadAvx512(TapeStage* const* stages, QuadLanesSlot* block,
                                                     std::uint32_t frames) noexcept
{
    processLanes<QuadLanes, 1>(stages, &block->lanes, frames);
}
#else
void TapeStage::processQuad(TapeStage* const* stages, QuadLanesSlot* block, std::uint32_t frames) noexcept
{
    processQuadAvx2(stages, block, frames);
}
#endif

// Each sample's four voices as two sets of 256-bit lanes, the first two voices and the last two.
KOVO_TARGET_AVX2 void TapeStage::processQuadAvx2(TapeStage* const* stages, QuadLanesSlot* block,
                                                 std::uint32_t frames) noexcept
{
    // Sample i of the quad becomes pair 2 * i (voices 0 and 1) and pair 2 * i + 1 (voices 2 and
    // 3), which holds only while the sizes match.
    static_assert(sizeof(QuadLanesSlot) == 2 * sizeof(PairLanes), "a quad's sample is two pairs' samples");
    processLanes<PairLanes, 2>(stages, reinterpret_cast<PairLanes*>(block), frames);
}

template <typename Lanes, std::size_t kGroups>
KOVO_LANES_INLINE void TapeStage::processLanes(TapeStage* const* stages, Lanes* block, std::uint32_t frames) noexcept
{
    // Each group holds the voices of one set of lanes; sample i of group g is block[i * kGroups + g].
    constexpr std::size_t kMaxVoices = 4;
    const std::size_t voices = voicesIn(*block);
    // The settings and histories of a group's stages turned sideways: each member holds one
    // quantity for all the group's voices.
    struct Group
    {
        Lanes pregain, bias, attack, release, dcPole, envelope, dcInput, dcOutput;
        struct
        {
            Lanes b0, b1, b2, a1, a2;
        } shelf;
        struct
        {
            Lanes x1, x2, y1, y2;
        } shelfState;
    } groups[kGroups];
    for (std::size_t g = 0; g < kGroups; ++g)
    {
        double pregains[kMaxVoices], biases[kMaxVoices], attacks[kMaxVoices], releases[kMaxVoices], poles[kMaxVoices],
            envelopes[kMaxVoices];
        StereoPair dcInputs[kMaxVoices], dcOutputs[kMaxVoices];
        const BiquadCoefficients* shelves[kMaxVoices];
        const StereoBiquadState* shelfStates[kMaxVoices];
        for (std::size_t v = 0; v < voices; ++v)
        {
            const auto& stage = *stages[g * voices + v];
            pregains[v] = stage.pregain;
            biases[v] = stage.bias;
            attacks[v] = stage.attackCoefficient;
            releases[v] = stage.releaseCoefficient;
            poles[v] = stage.dcPole;
            envelopes[v] = stage.state.envelope;
            dcInputs[v] = stage.state.dcInput;
            dcOutputs[v] = stage.state.dcOutput;
            shelves[v] = &stage.shelf;
            shelfStates[v] = &stage.state.shelf;
        }
        auto& group = groups[g];
        setPerVoice(group.pregain, pregains);
        setPerVoice(group.bias, biases);
        setPerVoice(group.attack, attacks);
        setPerVoice(group.release, releases);
        setPerVoice(group.dcPole, poles);
        setPerVoice(group.envelope, envelopes);
        setStereoPairs(group.dcInput, dcInputs);
        setStereoPairs(group.dcOutput, dcOutputs);
        joinBiquadCoefficients(group.shelf, shelves);
        joinBiquadHistories(group.shelfState, shelfStates);
    }

    // stageStep, lane by lane, one step at a time over the whole block: each step's chain from sample to sample is
    // short, while a whole sample's is long (two tanh in series), so the processor overlaps many samples of a step,
    // and the groups' chains beside each other. Each voice's envelope is held in both of its lanes.
    const std::uint32_t count = frames * kGroups;
    for (std::uint32_t i = 0; i < frames; ++i)
#pragma GCC unroll 2
        for (std::size_t g = 0; g < kGroups; ++g)
        {
            auto& group = groups[g];
            // With two groups, group 1 of frame 3 is block[7].
            Lanes& sample = block[i * kGroups + g];
            const Lanes x = sample * group.pregain;
            const Lanes magnitude = absLanes(x);
            const Lanes left = leftLanes(magnitude);
            const Lanes right = rightLanes(magnitude);
            // The larger of a voice's two magnitudes goes into both of its lanes, which keeps its
            // two envelope lanes equal.
            const Lanes peak = select(left > right, left, right);
            // The follower's step worked out for both coefficients and the right one picked: the same sum as picking
            // the coefficient first, with the pick off the chain from one sample's envelope to the next.
            const Lanes attacked = (1.0 - group.attack) * peak + group.attack * group.envelope;
            const Lanes released = (1.0 - group.release) * peak + group.release * group.envelope;
            group.envelope = select(peak > group.envelope, attacked, released);
            sample = x + group.bias * group.envelope;
        }
    // The tanh has no history, so frames and groups can be run through as one flat row.
    for (std::uint32_t i = 0; i < count; ++i)
        block[i] = rationalTanh(block[i]);
    for (std::uint32_t i = 0; i < frames; ++i)
#pragma GCC unroll 2
        for (std::size_t g = 0; g < kGroups; ++g)
        {
            auto& group = groups[g];
            Lanes& sample = block[i * kGroups + g];
            const Lanes saturated = sample;
            const Lanes blocked = saturated - group.dcInput + group.dcPole * group.dcOutput;
            group.dcInput = saturated;
            group.dcOutput = blocked;
            sample = blocked;
        }
    for (std::uint32_t i = 0; i < count; ++i)
        block[i] = rationalTanh(block[i]);
    for (std::uint32_t i = 0; i < frames; ++i)
#pragma GCC unroll 2
        for (std::size_t g = 0; g < kGroups; ++g)
        {
            Lanes& sample = block[i * kGroups + g];
            sample = stepBiquad(groups[g].shelfState, groups[g].shelf, sample);
        }

    for (std::size_t g = 0; g < kGroups; ++g)
        for (std::size_t v = 0; v < voices; ++v)
        {
            const auto& group = groups[g];
            auto& state = stages[g * voices + v]->state;
            // Both lanes of a voice hold the same envelope, so the left one is enough: lane 0 for
            // voice 0, lane 2 for voice 1.
            state.envelope = group.envelope[2 * v];
            state.dcInput = stereoPairOf(group.dcInput, v);
            state.dcOutput = stereoPairOf(group.dcOutput, v);
            state.shelf = biquadHistoryOf(group.shelfState, v);
        }
}
KOVO_LANES_END

void TapeStage::process(double& left, double& right) noexcept
{
    // Goes through the pair overload, so a caller with two doubles gets the same results and
    // advances the same state.
    const auto out = process(stereo(left, right));
    left = leftOf(out);
    right = rightOf(out);
}
} // namespace kovo

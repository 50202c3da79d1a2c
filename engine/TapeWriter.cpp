#include "TapeWriter.h"

#include "PairLanes.h"
#include "SettingClamps.h"
#include "SimdLevel.h"
#include "WindowFold.h"
#include "realtime/SharedSamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kovo
{
namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrtTwo = 1.4142135623730951;
constexpr double kCutoffTolerance = 0.5;
constexpr double kMinAntiAliasHz = 20.0;
constexpr double kAntiAliasNyquistShare = 0.48;
constexpr double kMinRate = 1e-6;
constexpr double kMaxDriftFrames = 2.0;

// The signed distance from the writer to its lock point the short way round a window of the given length.
inline double gapAroundWindow(double target, double at, double length) noexcept
{
    double gap = target - at;
    if (!(std::abs(gap) < length))
        gap = remainderOfWindow(gap, length);
    if (gap > length / 2.0)
        gap -= length;
    else if (gap < -length / 2.0)
        gap += length;
    return gap;
}

inline std::uint64_t bitsOf(double x) noexcept
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// A frame written into the tape: an export on another thread may copy the buffer meanwhile.
inline void storeTapeFrame(double* left, double* right, StereoPair pair) noexcept
{
    realtime::storeSharedSample(left, leftOf(pair));
    realtime::storeSharedSample(right, rightOf(pair));
}
} // namespace

void KeepFilter::setCutoff(double hz) noexcept
{
    const double f = clampFrequencyOrOff(hz);
    if (f == 0.0)
    {
        cutoffHz = 0.0;
        coefficient = 1.0;
        return;
    }
    if (cutoffHz > 0.0 && std::abs(f - cutoffHz) < kCutoffTolerance)
        return;
    cutoffHz = f;
    coefficient = std::clamp(1.0 - std::exp(-kTwoPi * f / sampleRate), 0.0, 1.0);
}

void TapeWriter::init(double* left, double* right, std::uint32_t capacity, double rate) noexcept
{
    bufferLeft = left;
    bufferRight = right;
    capacityFrames = capacity;
    sampleRate = rate;
    writeRate = 1.0;
    active = false;
    position = 0.0;
    direction = 1.0;
    positionValid = false;
    antiAliasState = AntiAliasState{};
    owed = {};
    // Tuned at the top of the band from the start, so the filter's state follows the input at every rate.
    lastCutoff = 0.0;
    setAntiAliasCutoff(kAntiAliasNyquistShare * sampleRate);
    keep = KeepFilter{};
    keep.sampleRate = sampleRate;
    resampler.reset();
    clearWritten();
}

void TapeWriter::setWindow(std::uint32_t start, std::uint32_t end) noexcept
{
    writeStartFrame = start;
    writeEndFrame = end;
}

void TapeWriter::clearWritten() noexcept
{
    writtenSize = 0;
    writtenOverflow = false;
}

void TapeWriter::setAntiAliasCutoff(double hz) noexcept
{
    const double c = std::min(kAntiAliasNyquistShare * sampleRate, std::max(kMinAntiAliasHz, hz));
    if (std::abs(c - lastCutoff) < kCutoffTolerance)
        return;
    lastCutoff = c;
    const double g = std::tan(kPi * c / sampleRate);
    coefficientA = g / (1.0 + g * (g + kSqrtTwo));
    coefficientB = 2.0 * (g + kSqrtTwo) * coefficientA;
    coefficientD = coefficientA * g;
    coefficientE = 2.0 * coefficientA;
}

StereoPair TapeWriter::filterAntiAlias(AntiAliasState& state, StereoPair x) const noexcept
{
    return filterAntiAlias(state, {coefficientA, coefficientB, coefficientD, coefficientE}, x);
}

KOVO_LANES_INLINE StereoPair TapeWriter::filterAntiAlias(AntiAliasState& state, const AntiAliasCoefficients& k,
                                                         StereoPair x) noexcept
{
    const StereoPair v = x + state.previous - 2.0 * state.s2;
    const StereoPair s1 = state.s1 + k.a * v - k.b * state.s1;
    state.s2 = state.s2 + k.e * state.s1 + k.d * v;
    state.s1 = s1;
    state.previous = x;
    return state.s2;
}

bool TapeWriter::owedStepsKeepRest() const noexcept
{
    // Positive zeros in and a state of positive zeros leave the state exactly as it is: every coefficient is
    // positive, so each product and sum is a positive zero again.
    const auto& s = antiAliasState;
    if ((bitsOf(leftOf(s.previous)) | bitsOf(rightOf(s.previous)) | bitsOf(leftOf(s.s1)) | bitsOf(rightOf(s.s1)) |
         bitsOf(leftOf(s.s2)) | bitsOf(rightOf(s.s2))) != 0)
        return false;
    std::uint64_t input = 0;
    for (std::uint32_t i = 0; i < owed.frames; ++i)
        input |= bitsOf(owed.left[i]) | bitsOf(owed.right[i]);
    return input == 0;
}

void TapeWriter::settleAntiAlias() noexcept
{
    const auto steps = owed;
    if (steps.frames == 0 || owedStepsKeepRest())
    {
        owed = {};
        return;
    }
    owed = {};
    const AntiAliasCoefficients k{coefficientA, coefficientB, coefficientD, coefficientE};
    auto state = antiAliasState;
    for (std::uint32_t i = 0; i < steps.frames; ++i)
        filterAntiAlias(state, k, loadStereo(steps.left + i, steps.right + i));
    antiAliasState = state;
}

void TapeWriter::settleAntiAlias(TapeWriter* const* writers, std::size_t count) noexcept
{
    if (simdLevel() == SimdLevel::Baseline)
    {
        for (std::size_t i = 0; i < count; ++i)
            writers[i]->settleAntiAlias();
        return;
    }
    // Up to kSettledTogether at a time where they owe as many steps (every writer of a block does); a writer alone
    // goes by itself, and one whose steps keep its filter at rest is only told so.
    for (std::size_t i = 0; i < count;)
    {
        TapeWriter* group[kSettledTogether];
        std::size_t size = 0;
        std::uint32_t frames = 0;
        for (; i < count && size < kSettledTogether; ++i)
        {
            auto* writer = writers[i];
            if (writer->owedStepsKeepRest())
            {
                writer->owed = {};
                continue;
            }
            if (size > 0 && writer->owed.frames != frames)
                break;
            frames = writer->owed.frames;
            group[size++] = writer;
        }
        if (size == 1)
            group[0]->settleAntiAlias();
        else if (size > 1)
            settleAntiAliasTogetherAvx2(group, size);
    }
}

// Sets of 256-bit lanes, each two writers' stereo pairs, whose chains from one step to the next run side by side:
// filterAntiAlias lane by lane. Where fewer writers are given, the first one's input fills the lanes left, and their
// results are dropped.
KOVO_TARGET_AVX2 void TapeWriter::settleAntiAliasTogetherAvx2(TapeWriter* const* group, std::size_t count) noexcept
{
    constexpr std::size_t kSets = kSettledTogether / 2;
    TapeWriter* writers[kSettledTogether];
    for (std::size_t v = 0; v < kSettledTogether; ++v)
        writers[v] = group[v < count ? v : 0];
    struct Lanes
    {
        PairLanes a, b, d, e, previous, s1, s2;
        const double* left[2];
        const double* right[2];
    } lanes[kSets];
    for (std::size_t g = 0; g < kSets; ++g)
    {
        const TapeWriter& first = *writers[2 * g];
        const TapeWriter& second = *writers[2 * g + 1];
        const double a[] = {first.coefficientA, second.coefficientA};
        const double b[] = {first.coefficientB, second.coefficientB};
        const double d[] = {first.coefficientD, second.coefficientD};
        const double e[] = {first.coefficientE, second.coefficientE};
        const StereoPair previous[] = {first.antiAliasState.previous, second.antiAliasState.previous};
        const StereoPair s1[] = {first.antiAliasState.s1, second.antiAliasState.s1};
        const StereoPair s2[] = {first.antiAliasState.s2, second.antiAliasState.s2};
        auto& set = lanes[g];
        setPerVoice(set.a, a);
        setPerVoice(set.b, b);
        setPerVoice(set.d, d);
        setPerVoice(set.e, e);
        setStereoPairs(set.previous, previous);
        setStereoPairs(set.s1, s1);
        setStereoPairs(set.s2, s2);
        set.left[0] = first.owed.left;
        set.left[1] = second.owed.left;
        set.right[0] = first.owed.right;
        set.right[1] = second.owed.right;
    }
    const auto frames = writers[0]->owed.frames;
    for (std::uint32_t i = 0; i < frames; ++i)
#pragma GCC unroll 4
        for (auto& set : lanes)
        {
            const PairLanes x{set.left[0][i], set.right[0][i], set.left[1][i], set.right[1][i]};
            const PairLanes v = x + set.previous - 2.0 * set.s2;
            const PairLanes s1 = set.s1 + set.a * v - set.b * set.s1;
            set.s2 = set.s2 + set.e * set.s1 + set.d * v;
            set.s1 = s1;
            set.previous = x;
        }
    for (std::size_t v = 0; v < count; ++v)
    {
        const auto& set = lanes[v / 2];
        auto& state = writers[v]->antiAliasState;
        state.previous = stereoPairOf(set.previous, v % 2);
        state.s1 = stereoPairOf(set.s1, v % 2);
        state.s2 = stereoPairOf(set.s2, v % 2);
        writers[v]->owed = {};
    }
}

StereoPair TapeWriter::mix(StereoPair old, StereoPair input, double keepGain, double writeGain,
                           double keepCutoffHz) noexcept
{
    keepGain = std::clamp(keepGain, 0.0, 1.0);
    writeGain = std::clamp(writeGain, 0.0, 1.0);
    if (keepGain <= 0.0)
        return writeGain * input;
    const bool filtered = !isFrequencyOff(keepCutoffHz);
    keep.setCutoff(filtered ? keepCutoffHz : 0.0);
    return keepGain * keep.keepOld(old, filtered) + writeGain * input;
}

StereoFrame TapeWriter::mix(double oldLeft, double oldRight, double inputLeft, double inputRight, double keepGain,
                            double writeGain, double keepCutoffHz) noexcept
{
    const auto frame = mix(stereo(oldLeft, oldRight), stereo(inputLeft, inputRight), keepGain, writeGain, keepCutoffHz);
    return {leftOf(frame), rightOf(frame)};
}

double TapeWriter::foldIntoWindow(double value) const noexcept
{
    return kovo::foldIntoWindow(value, writeStartFrame, writeEndFrame);
}

void TapeWriter::write(double headPosition, double headRate, StereoPair input, double keepGain, double writeGain,
                       double keepCutoffHz, RecordedRange& recorded) noexcept
{
    const double inputLeft = leftOf(input);
    const double inputRight = rightOf(input);
    writeSamples(headPosition, 0.0, headRate, &inputLeft, &inputRight, 1, keepGain, writeGain, keepCutoffHz, recorded);
}

bool TapeWriter::canWriteRun(std::uint32_t frames) const noexcept
{
    // Beyond this, what the run writes (eight frames behind the head, or mirrored past the window's edge) stays
    // clear of what the head reads during it, even where the window wraps.
    constexpr std::uint32_t kClearance = 64;
    const std::uint64_t window = writeEndFrame > writeStartFrame ? writeEndFrame - writeStartFrame : 0;
    return std::abs(writeRate) <= 1.0 && frames <= kMaxWrittenFrames - writtenSize &&
           window > 4 * std::uint64_t{frames} + kClearance;
}

void TapeWriter::writeRun(double headPosition, double headStep, double headRate, const double* inputLeft,
                          const double* inputRight, std::uint32_t frames, double keepGain, double writeGain,
                          double keepCutoffHz, RecordedRange& recorded, bool leaveFilterOwed) noexcept
{
    settleAntiAlias();
    resampler.setRatio(std::abs(writeRate));
    if (!active || bufferLeft == nullptr || bufferRight == nullptr || capacityFrames == 0 || !resampler.isSlowRatio())
    {
        writeSamples(headPosition, headStep, headRate, inputLeft, inputRight, frames, keepGain, writeGain, keepCutoffHz,
                     recorded);
        return;
    }
    const bool keepFiltered = !isFrequencyOff(keepCutoffHz);
    // The keep filter as its first frame would set it, taken over only once a frame was kept.
    KeepFilter tuned = keep;
    tuned.setCutoff(keepFiltered ? keepCutoffHz : 0.0);
    SlowRun run{};
    run.input = {inputLeft, inputRight, frames, headPosition, headStep, headRate >= 0.0 ? 1.0 : -1.0};
    run.settings = {headRate,
                    std::clamp(keepGain, 0.0, 1.0),
                    std::clamp(writeGain, 0.0, 1.0),
                    keepFiltered,
                    tuned.coefficient,
                    bufferLeft,
                    bufferRight,
                    capacityFrames,
                    writeStartFrame,
                    writeEndFrame,
                    written};
    run.state = {resampler.beginRun(), keep.last, keep.hasLast, false,          position, direction,
                 positionValid,        recorded,  writtenSize,  writtenOverflow};
    if (simdLevel() == SimdLevel::Avx512)
        writeSlowRunAvx512(run);
    else if (simdLevel() == SimdLevel::Avx2)
        writeSlowRunAvx2(run);
    else
        writeSlowRunBody(run);
    const auto& state = run.state;
    resampler.endRun(state.resampler);
    if (state.kept)
    {
        keep = tuned;
        keep.last = state.keptLast;
        keep.hasLast = true;
    }
    position = state.at;
    direction = state.atDirection;
    positionValid = state.atValid;
    recorded = state.range;
    writtenSize = state.listed;
    writtenOverflow = state.overflow;
    // The run's filter steps, which nothing in it read.
    owed = {inputLeft, inputRight, frames};
    if (!leaveFilterOwed)
        settleAntiAlias();
}

KOVO_TARGET_AVX2 void TapeWriter::writeSlowRunAvx2(SlowRun& run) noexcept
{
    writeSlowRunBody(run);
}

// The writer carries more state from sample to sample than sixteen vector registers hold; this build has thirty-two.
KOVO_TARGET_AVX512 void TapeWriter::writeSlowRunAvx512(SlowRun& run) noexcept
{
    writeSlowRunBody(run);
}

KOVO_LANES_INLINE void TapeWriter::writeSlowRunBody(SlowRun& run) noexcept
{
    // writeSamples with at most one frame per sample, its state and settings in locals: the stores into the tape and
    // the written list could otherwise alias the run's fields, and every sample would load them again.
    auto s = run.state;
    const auto in = run.input;
    const auto c = run.settings;
    const double length = static_cast<double>(c.end - c.start);
    // While the head moves at the writer's rate, the writer's frames keep within a frame of the head's motion: once
    // one frame has come within kSettledGap of the head's lock point, none of the run's later frames can drift past
    // kMaxDriftFrames, so the lock need not be checked again.
    constexpr double kSettledGap = kMaxDriftFrames / 2.0 - 0.01;
    const bool headKeepsPace = in.headStep == c.headRate;
    bool checkLock = true;
    const std::uint32_t firstListed = s.listed;
    double headPosition = in.headPosition;
    // Until the lock has settled (and, with the keep filter on, a first frame was kept), every sample goes here.
    const auto settled = [&] { return !checkLock && (c.keepGain <= 0.0 || !c.keepFiltered || s.hasKeptLast); };
    std::uint32_t i = 0;
    for (; i < in.frames && !settled(); ++i, headPosition += in.headStep)
    {
        const StereoPair input = loadStereo(in.left + i, in.right + i);
        StereoPair out;
        if (!StereoWriteResampler::pushSlow(s.resampler, input, out))
            continue;
        if (checkLock)
        {
            const double target = kovo::foldIntoWindow(headPosition - kFramesBehindHead * in.direction, c.start, c.end);
            double gap = gapAroundWindow(target, kovo::foldIntoWindow(s.at, c.start, c.end), length);
            if (!s.atValid || in.direction != s.atDirection || std::abs(gap) > kMaxDriftFrames)
            {
                s.at = target;
                s.atDirection = in.direction;
                s.atValid = true;
                gap = 0.0;
            }
            checkLock = !(headKeepsPace && std::abs(gap) < kSettledGap);
        }
        const auto frame = std::min(static_cast<std::uint32_t>(kovo::foldIntoWindow(s.at, c.start, c.end)), c.end - 1);
        if (s.listed < kMaxWrittenFrames)
            c.written[s.listed++] = frame;
        else
        {
            s.overflow = true;
            s.range.widen(frame, c.capacity);
        }
        StereoPair mixed = c.writeGain * out;
        if (c.keepGain > 0.0)
        {
            StereoPair old = loadStereo(c.left + frame, c.right + frame);
            if (c.keepFiltered && s.hasKeptLast)
                old = s.keptLast + c.keepCoefficient * (old - s.keptLast);
            s.keptLast = old;
            s.hasKeptLast = true;
            s.kept = true;
            mixed = c.keepGain * old + c.writeGain * out;
        }
        storeTapeFrame(c.left + frame, c.right + frame, mixed);
        s.at = kovo::foldIntoWindow(s.at + in.direction, c.start, c.end);
    }
    if (i < in.frames)
    {
        if (c.keepGain <= 0.0)
            writeSettledSamples<KeepMode::None>(run, s, i);
        else if (!c.keepFiltered)
            writeSettledSamples<KeepMode::Plain>(run, s, i);
        else
            writeSettledSamples<KeepMode::Filtered>(run, s, i);
    }
    // The listed frames widen the range here rather than one by one: a minimum and a maximum do not mind the order.
    for (std::uint32_t i = firstListed; i < s.listed; ++i)
        s.range.widen(c.written[i], c.capacity);
    run.state = s;
}

template <TapeWriter::KeepMode kKeep>
KOVO_LANES_INLINE void TapeWriter::writeSettledSamples(const SlowRun& run, SlowRunState& state,
                                                       std::uint32_t first) noexcept
{
    // The rest of a slow run once the writer's lock has settled: the same steps as writeSlowRunBody's, with what no
    // longer changes taken out of the loop. A position inside the window is its own fold (the difference from the
    // window's whole-numbered start is exact, and so is adding it back), so the folds shrink to a test.
    auto s = state;
    const auto in = run.input;
    const auto c = run.settings;
    const double low = c.start;
    const double high = c.end;
    const double direction = in.direction;
    double at = s.at;
    StereoPair last = s.keptLast;
    bool wrote = false;
    for (std::uint32_t i = first; i < in.frames; ++i)
    {
        const StereoPair input = loadStereo(in.left + i, in.right + i);
        StereoPair out;
        if (!StereoWriteResampler::pushSlow(s.resampler, input, out))
            continue;
        const auto frame =
            at >= low && at < high
                ? static_cast<std::uint32_t>(at)
                : std::min(static_cast<std::uint32_t>(kovo::foldIntoWindow(at, c.start, c.end)), c.end - 1);
        if (s.listed < kMaxWrittenFrames)
            c.written[s.listed++] = frame;
        else
        {
            s.overflow = true;
            s.range.widen(frame, c.capacity);
        }
        wrote = true;
        if constexpr (kKeep == KeepMode::None)
            storeTapeFrame(c.left + frame, c.right + frame, c.writeGain * out);
        else
        {
            const StereoPair old = loadStereo(c.left + frame, c.right + frame);
            if constexpr (kKeep == KeepMode::Filtered)
                last = last + c.keepCoefficient * (old - last);
            else
                last = old;
            storeTapeFrame(c.left + frame, c.right + frame, c.keepGain * last + c.writeGain * out);
        }
        const double next = at + direction;
        at = next >= low && next < high ? next : kovo::foldIntoWindow(next, c.start, c.end);
    }
    s.at = at;
    if constexpr (kKeep != KeepMode::None)
        if (wrote)
        {
            s.keptLast = last;
            s.hasKeptLast = true;
            s.kept = true;
        }
    state = s;
}

void TapeWriter::writeSamples(double headPosition, double headStep, double headRate, const double* inputLeft,
                              const double* inputRight, std::uint32_t frames, double keepGain, double writeGain,
                              double keepCutoffHz, RecordedRange& recorded) noexcept
{
    settleAntiAlias();
    if (!active || bufferLeft == nullptr || bufferRight == nullptr || capacityFrames == 0)
        return;
    const double speed = std::abs(writeRate);
    if (speed > 1.0)
        setAntiAliasCutoff(0.5 * sampleRate / std::max(kMinRate, speed));
    resampler.setRatio(speed);
    keepGain = std::clamp(keepGain, 0.0, 1.0);
    writeGain = std::clamp(writeGain, 0.0, 1.0);
    const bool keepFiltered = !isFrequencyOff(keepCutoffHz);
    bool keepCutoffSet = false;

    // Everything the samples carry forward, in locals: the tape's stores cannot alias them.
    double* const left = bufferLeft;
    double* const right = bufferRight;
    const std::uint32_t capacity = capacityFrames;
    const std::uint32_t start = writeStartFrame;
    const std::uint32_t end = writeEndFrame;
    const double length = static_cast<double>(end - start);
    const double dir = headRate >= 0.0 ? 1.0 : -1.0;
    AntiAliasState filterState = antiAliasState;
    StereoWriteResampler localResampler = resampler;
    KeepFilter keepFilter = keep;
    double at = position;
    double atDirection = direction;
    bool atValid = positionValid;
    RecordedRange range = recorded;
    std::uint32_t listed = writtenSize;
    bool overflow = writtenOverflow;

    for (std::uint32_t i = 0; i < frames; ++i, headPosition += headStep)
    {
        StereoPair input = loadStereo(inputLeft + i, inputRight + i);
        // The filter always runs, so its state follows the input whatever the rate.
        const StereoPair filtered = filterAntiAlias(filterState, input);
        if (speed > 1.0)
            input = filtered;
        StereoPair out[StereoWriteResampler::kMaxOutputs];
        const auto n = localResampler.push(input, out);
        if (n == 0)
            continue;

        // Locked eight frames behind the head, but only moved when it drifted by more than two frames.
        const double target = kovo::foldIntoWindow(headPosition - kFramesBehindHead * dir, start, end);
        const double gap = gapAroundWindow(target, kovo::foldIntoWindow(at, start, end), length);
        if (!atValid || dir != atDirection || std::abs(gap) > kMaxDriftFrames)
        {
            at = target;
            atDirection = dir;
            atValid = true;
        }

        for (std::uint32_t j = 0; j < n; ++j)
        {
            auto frame = static_cast<std::uint32_t>(kovo::foldIntoWindow(at, start, end));
            frame = std::min(frame, end - 1);
            if (listed < kMaxWrittenFrames)
                written[listed++] = frame;
            else
                overflow = true;
            StereoPair mixed = writeGain * out[j];
            if (keepGain > 0.0)
            {
                if (!keepCutoffSet)
                {
                    keepFilter.setCutoff(keepFiltered ? keepCutoffHz : 0.0);
                    keepCutoffSet = true;
                }
                const StereoPair old = keepFilter.keepOld(loadStereo(left + frame, right + frame), keepFiltered);
                mixed = keepGain * old + writeGain * out[j];
            }
            storeTapeFrame(left + frame, right + frame, mixed);
            range.widen(frame, capacity);
            at = kovo::foldIntoWindow(at + dir, start, end);
        }
    }

    antiAliasState = filterState;
    resampler = localResampler;
    keep = keepFilter;
    position = at;
    direction = atDirection;
    positionValid = atValid;
    recorded = range;
    writtenSize = listed;
    writtenOverflow = overflow;
}
} // namespace kovo

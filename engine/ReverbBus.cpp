/*
 * Mixes the voices' sends into one stereo row, runs the reverb and shimmer on it and adds their
 * faded return to the output. A block opens with beginBlock, or with the first send or process
 * call when none is open; process closes it by setting blockLength back to zero. Setters only
 * store a value and raise a bit in pendingRequests, and process turns those into ramp changes
 * before it computes. Two separate savings exist: the bus sleeps once the wet fade has ended, and
 * while awake it may rest the reverb on silence.
 */
#include "ReverbBus.h"

#include "fverb/FVerbDSP.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kovo
{
namespace
{
// Gains and amounts at or below this count as zero, so rounding left over from a ramp cannot keep
// work going.
constexpr double kSilence = 1e-12;
constexpr std::uint32_t kBitsPerWord = 64;
// pendingRequests holds value changes in bits 0 to 7 and ramp length changes from bit 8 up. For
// InputLowpass, index 2, these are bits 2 and 10. More than eight parameters would make the two
// groups overlap.
constexpr std::uint32_t kSlewRequestShift = 8;

// The default serves the constructor and prepare; the limits serve setParameter.
struct ParameterRange
{
    double defaultValue, minimum, maximum;
};

// Indexed by ReverbParameter.
constexpr std::array<ParameterRange, ReverbBus::kParameterCount> kRanges = {{
    {150.0, 0.0, 300.0},     // predelay ms
    {100.0, 0.0, 100.0},     // input amount %
    {10000.0, 1.0, 20000.0}, // input low-pass Hz
    {100.0, 1.0, 1000.0},    // input high-pass Hz
    {5500.0, 10.0, 20000.0}, // damping Hz
    {1.0, 0.01, 4.0},        // modulator frequency Hz
    {0.5, 0.0, 10.0},        // modulator depth ms
    {0.0, 0.0, 200.0},       // shimmer %
}};

// Does no range check, so callers that take a parameter from outside compare the result with
// kParameterCount.
std::size_t indexOf(ReverbParameter parameter) noexcept
{
    return static_cast<std::size_t>(parameter);
}

// Moves a ramp n samples on at once; the reverb smooths per sample itself.
void advanceRamp(LinearRamp& ramp, std::uint32_t n) noexcept
{
    // A ramp with fewer than n samples left lands on its target: at position 4700 of 4800, a block
    // of 256 finishes it. The position test comes before the subtraction, which would otherwise
    // wrap.
    if (ramp.length <= 1 || ramp.position >= ramp.length || ramp.length - ramp.position < n)
    {
        ramp.current = ramp.target;
        ramp.position = ramp.length;
        return;
    }
    ramp.current += static_cast<double>(n) * ramp.step;
    ramp.position += n;
    // Replaces the sum with the exact target at the end, so rounding from the multiplied step does
    // not remain.
    if (ramp.position >= ramp.length || std::abs(ramp.target - ramp.current) <= ramp.threshold)
        ramp.current = ramp.target;
}

template <typename T> void zeroFirst(std::vector<T>& values, std::uint32_t n) noexcept
{
    // Limited to the vector's size because beginBlock clears before the block length has been
    // checked against the capacity.
    std::fill(values.begin(), values.begin() + std::min<std::size_t>(n, values.size()), T{});
}

bool belowFloor(const std::vector<double>& values, std::uint32_t n, double floor) noexcept
{
    // The negated comparison makes NaN count as above the floor, so it never passes for silence.
    // The caller keeps n within the rows.
    for (std::uint32_t j = 0; j < n; ++j)
        if (!(std::abs(values[j]) < floor))
            return false;
    return true;
}
} // namespace

ReverbBus::ReverbBus()
{
    wet.length = static_cast<std::uint32_t>(kWetFadeSeconds * sampleRate);
    wet.position = 1;
    for (std::size_t p = 0; p < kParameterCount; ++p)
    {
        parameters[p].reset(kRanges[p].defaultValue);
        requests[p].value.store(kRanges[p].defaultValue);
        requests[p].slewSeconds.store(kParameterRampSeconds);
    }
}

ReverbBus::~ReverbBus() = default;

void ReverbBus::prepare(double rate, std::uint32_t blockSize, std::uint32_t voices)
{
    voiceCount = voices;
    sampleRate = rate > 0.0 ? rate : 48000.0;
    // Built anew because atomics cannot be moved, as a resize would require. Send levels set
    // before prepare are lost.
    sendLevels = std::vector<std::atomic<double>>(voices);
    // Rounds up to whole words: 64 voices need one, 65 need two.
    sentThisBlock.assign((voices + kBitsPerWord - 1) / kBitsPerWord, 0);

    if (!fverb)
        fverb = std::make_unique<FVerbDSP>();
    // Capped first, since converting a double beyond the int range is undefined.
    fverb->init(static_cast<int>(std::min(sampleRate, static_cast<double>(std::numeric_limits<int>::max()))));
    fverb->predelayMs = static_cast<float>(kRanges[indexOf(ReverbParameter::Predelay)].defaultValue);
    // The decay, density and diffusion values are set only here; writeParametersToReverb leaves
    // them alone.
    fverb->decayPercent = static_cast<float>(kFixedDecayPercent);
    fverb->tailDensityPercent = static_cast<float>(kFixedTailDensityPercent);
    fverb->inputDiffusion1Percent = static_cast<float>(kFixedInputDiffusion1Percent);
    fverb->inputDiffusion2Percent = static_cast<float>(kFixedInputDiffusion2Percent);
    capacity = blockSize;
    // The reverb computes in float while the bus mixes in double, so it needs rows of its own.
    // Allocating them here keeps process free of allocation.
    for (auto* work : {&floatSendLeft, &floatSendRight, &floatReturnLeft, &floatReturnRight})
        work->assign(blockSize, 0.0f);
    fverb->instanceClear();

    shimmer.prepare(sampleRate);

    blockLength = 0;
    anySend = false;
    active = false;
    silentSamples = 0;
    tailSamples = static_cast<std::uint64_t>(std::max(sampleRate, 1.0));
    restHoldSamples = static_cast<std::uint64_t>(std::max(kRestHoldSeconds * sampleRate, 1.0));
    resting = false;
    quietSamples = 0;

    wet.current = wet.target = wet.step = 0.0;
    // At 48000 Hz this is 2400 samples. At least one, so a very low rate cannot give a fade of
    // zero length.
    wet.length = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kWetFadeSeconds * sampleRate));
    wet.position = wet.length;

    // Requests made before prepare are dropped, and their stored values return to the defaults
    // below.
    pendingRequests.store(0);
    for (std::size_t p = 0; p < kParameterCount; ++p)
    {
        parameters[p].threshold = LinearRamp::kArrivalThreshold;
        parameters[p].setRampSeconds(kParameterRampSeconds, sampleRate);
        parameters[p].reset(kRanges[p].defaultValue);
        requests[p].value.store(kRanges[p].defaultValue);
        requests[p].slewSeconds.store(kParameterRampSeconds);
    }
    writeParametersToReverb();

    for (auto* work : {&sendLeft, &sendRight, &reverbLeft, &reverbRight, &shimmerLeft, &shimmerRight})
        work->assign(blockSize, 0.0);
    zeroedSendFrames = blockSize;
}

// Clears sound and activity but keeps send levels, parameter ramps and waiting requests. It
// allocates nothing.
void ReverbBus::reset() noexcept
{
    if (fverb)
        fverb->instanceClear();
    shimmer.reset();
    wet.current = wet.target = wet.step = 0.0;
    wet.position = wet.length;
    blockLength = 0;
    anySend = false;
    active = false;
    silentSamples = 0;
    resting = false;
    quietSamples = 0;
    for (auto* work : {&sendLeft, &sendRight, &reverbLeft, &reverbRight, &shimmerLeft, &shimmerRight})
        std::fill(work->begin(), work->end(), 0.0);
    zeroedSendFrames = static_cast<std::uint32_t>(sendLeft.size());
}

void ReverbBus::beginBlock(std::uint32_t n) noexcept
{
    blockLength = n;
    std::fill(sentThisBlock.begin(), sentThisBlock.end(), 0);
    anySend = false;
    // After a block with sends the count is zero and the rows are cleared. After a silent block of
    // 512, a block of 256 finds enough zeros and skips the work.
    if (zeroedSendFrames < n)
    {
        zeroFirst(sendLeft, n);
        zeroFirst(sendRight, n);
        zeroedSendFrames = n;
    }
}

Status ReverbBus::addVoiceSend(std::uint32_t voiceIndex, const double* left, const double* right, std::uint32_t n,
                               bool playing) noexcept
{
    if (!isVoice(voiceIndex))
        return Status::invalid_voice_id;
    if (left == nullptr || right == nullptr)
        return Status::null_pointer;
    if (blockLength == 0)
        beginBlock(n);
    // Every send of a block must have the length that opened it, as they are summed frame by
    // frame.
    if (n != blockLength || n > capacity)
        return Status::invalid_argument;

    // Marked before the level is looked at, so a voice with level zero still counts as sent. Voice
    // 70 is bit 6 of word 1.
    sentThisBlock[voiceIndex / kBitsPerWord] |= std::uint64_t{1} << (voiceIndex % kBitsPerWord);
    const double level = sendLevels[voiceIndex].load(std::memory_order_relaxed);
    if (level == 0.0)
        return Status::ok;
    anySend = anySend || playing;
    // The rows are about to hold sound, so the next beginBlock has to clear them.
    zeroedSendFrames = 0;
    for (std::uint32_t j = 0; j < n; ++j)
    {
        sendLeft[j] += level * left[j];
        sendRight[j] += level * right[j];
    }
    return Status::ok;
}

Status ReverbBus::process(double* outLeft, double* outRight, std::uint32_t n) noexcept
{
    if (outLeft == nullptr || outRight == nullptr)
        return Status::null_pointer;
    if (blockLength == 0)
        beginBlock(n);
    if (n != blockLength || n > capacity)
        return Status::invalid_argument;

    // In this order a new request already moves its parameter in this block. The reverb then gets
    // one value per parameter for the whole block, the one the ramp reaches at its end.
    applyRequests();
    advanceParameters(n);
    writeParametersToReverb();
    shimmerAmount = parameters[indexOf(ReverbParameter::Shimmer)].current;

    if (anySend)
    {
        silentSamples = 0;
        active = true;
        setWetTarget(1.0);
    }
    else
    {
        // Counted in whole blocks: at 48000 Hz with blocks of 512, the fade-out starts in the 94th
        // silent block, at 48128 samples.
        silentSamples += n;
        if (silentSamples >= tailSamples)
            setWetTarget(0.0);
    }

    // Stays true through the tail and the fade-out, so the return keeps being computed until it
    // can no longer be heard.
    if (active || wet.current > kSilence || wet.target > 0.0)
    {
        runReverb(n);
        for (std::uint32_t j = 0; j < n; ++j)
        {
            // Taken once per frame and used for both channels; a second call would run the fade at
            // double speed.
            const double gain = wet.next();
            outLeft[j] += (shimmerLeft[j] + reverbLeft[j]) * gain;
            outRight[j] += (shimmerRight[j] + reverbRight[j]) * gain;
        }
        // Sleep begins only when the fade has arrived at zero. The return rows are cleared so that
        // no old block remains in them.
        if (!(wet.target > 0.0) && wet.current <= kSilence && silentSamples >= tailSamples)
        {
            active = false;
            for (auto* work : {&reverbLeft, &reverbRight, &shimmerLeft, &shimmerRight})
                zeroFirst(*work, n);
        }
    }
    // The block is over; a send without a new beginBlock starts the next one.
    blockLength = 0;
    return Status::ok;
}

bool ReverbBus::restsWithoutSend() const noexcept
{
    // An open block or a ramp still gliding needs process, because rest only counts silent samples
    // and would leave both where they are.
    return !active && !(wet.current > kSilence) && !(wet.target > 0.0) && blockLength == 0 &&
           pendingRequests.load(std::memory_order_relaxed) == 0 &&
           std::all_of(parameters.begin(), parameters.end(), [](const LinearRamp& ramp) { return ramp.isAtRest(); });
}

void ReverbBus::runReverb(std::uint32_t n) noexcept
{
    // The target counts as well, so the stage already runs while the amount is still zero at the
    // start of a glide, and it keeps running on the way down until the amount is gone.
    const bool shimmerRuns =
        shimmerAmount > kSilence || parameters[indexOf(ReverbParameter::Shimmer)].target > kSilence;
    if (resting)
    {
        // One sample at or above the floor ends the rest, and this same block is then computed in
        // full.
        if (inputBelowRestFloor(n))
        {
            // The return arrays hold zeros since the rest began.
            fverb->idle(static_cast<int>(n));
            if (shimmerRuns)
                shimmer.idle(n);
            ++restingBlocks;
            return;
        }
        resting = false;
        quietSamples = 0;
    }

    for (std::uint32_t j = 0; j < n; ++j)
    {
        floatSendLeft[j] = static_cast<float>(sendLeft[j]);
        floatSendRight[j] = static_cast<float>(sendRight[j]);
    }
    const float* inputs[] = {floatSendLeft.data(), floatSendRight.data()};
    float* outputs[] = {floatReturnLeft.data(), floatReturnRight.data()};
    fverb->compute(static_cast<int>(n), inputs, outputs);
    for (std::uint32_t j = 0; j < n; ++j)
    {
        reverbLeft[j] = floatReturnLeft[j];
        reverbRight[j] = floatReturnRight[j];
    }
    ++reverbBlocksRun;

    if (shimmerRuns)
    {
        // The amount is a percentage, so 200 becomes a factor of 2.0.
        shimmer.process(sendLeft.data(), sendRight.data(), shimmerLeft.data(), shimmerRight.data(), n,
                        shimmerAmount / 100.0);
        ++shimmerBlocksRun;
    }
    else
    {
        // process adds these rows in any case, so without clearing them the last shimmer block
        // would sound again.
        zeroFirst(shimmerLeft, n);
        zeroFirst(shimmerRight, n);
    }

    // Both sides must be quiet: the input can be silent while the tail still rings. A single
    // louder block starts the count over.
    if (!restingAllowed || !inputBelowRestFloor(n) || !returnBelowRestFloor(n))
    {
        quietSamples = 0;
        return;
    }
    quietSamples += n;
    if (quietSamples >= restHoldSamples)
    {
        resting = true;
        // Whole rows are cleared, not just n frames, because a later resting block may be longer
        // and process still adds them.
        for (auto* work : {&reverbLeft, &reverbRight, &shimmerLeft, &shimmerRight})
            std::fill(work->begin(), work->end(), 0.0);
    }
}

bool ReverbBus::inputBelowRestFloor(std::uint32_t n) const noexcept
{
    return belowFloor(sendLeft, n, kRestFloor) && belowFloor(sendRight, n, kRestFloor);
}

bool ReverbBus::returnBelowRestFloor(std::uint32_t n) const noexcept
{
    // Measured before the wet gain, so a fade-out does not make a sounding reverb look quiet.
    return belowFloor(reverbLeft, n, kRestFloor) && belowFloor(reverbRight, n, kRestFloor) &&
           belowFloor(shimmerLeft, n, kRestFloor) && belowFloor(shimmerRight, n, kRestFloor);
}

// Repeating the target that is already set keeps a fade in progress going; only a new target restarts it.
void ReverbBus::setWetTarget(double value) noexcept
{
    value = std::clamp(value, 0.0, 1.0);
    if (std::abs(value - wet.target) <= kSilence)
        return;
    wet.setTarget(value);
}

void ReverbBus::applyRequests() noexcept
{
    // Takes all waiting bits at once. Acquire pairs with the setters' release, so the values
    // behind the bits are visible; a request arriving later waits for the next block. Of several
    // changes to one parameter between blocks, the latest stored value counts.
    const auto pending = pendingRequests.exchange(0, std::memory_order_acquire);
    if (pending == 0)
        return;
    // Slews first: a length change restarts the ramp, and a target then ramps over the new length.
    for (std::size_t p = 0; p < kParameterCount; ++p)
        if ((pending >> (kSlewRequestShift + p)) & 1u)
            parameters[p].setRampSeconds(requests[p].slewSeconds.load(std::memory_order_relaxed), sampleRate);
    for (std::size_t p = 0; p < kParameterCount; ++p)
        if ((pending >> p) & 1u)
            parameters[p].setTarget(requests[p].value.load(std::memory_order_relaxed));
}

void ReverbBus::advanceParameters(std::uint32_t n) noexcept
{
    // Also runs while the bus sleeps, so parameters reach their targets without any sound.
    for (auto& ramp : parameters)
        advanceRamp(ramp, n);
}

void ReverbBus::writeParametersToReverb() noexcept
{
    if (!fverb)
        return;
    const auto value = [this](ReverbParameter p) { return static_cast<float>(parameters[indexOf(p)].current); };
    fverb->predelayMs = value(ReverbParameter::Predelay);
    // Shimmer is absent from this list because it reaches its own stage through shimmerAmount.
    fverb->inputAmountPercent = std::clamp(value(ReverbParameter::InputAmount), 0.0f, 100.0f);
    fverb->inputLowpassHz = value(ReverbParameter::InputLowpass);
    fverb->inputHighpassHz = value(ReverbParameter::InputHighpass);
    fverb->dampingHz = value(ReverbParameter::Damping);
    fverb->modulatorFrequencyHz = value(ReverbParameter::ModFrequency);
    fverb->modulatorDepthMs = value(ReverbParameter::ModDepth);
}

Status ReverbBus::setVoiceSend(std::uint32_t voiceIndex, double level) noexcept
{
    if (!isVoice(voiceIndex))
        return Status::invalid_voice_id;
    // Tested before the clamp, which would let NaN through because its comparisons are all false.
    if (std::isnan(level))
        return Status::invalid_argument;
    sendLevels[voiceIndex].store(std::clamp(level, 0.0, 1.0), std::memory_order_relaxed);
    return Status::ok;
}

Status ReverbBus::setParameter(ReverbParameter parameter, double value) noexcept
{
    const auto p = indexOf(parameter);
    if (p >= kParameterCount || std::isnan(value))
        return Status::invalid_argument;
    requests[p].value.store(std::clamp(value, kRanges[p].minimum, kRanges[p].maximum), std::memory_order_relaxed);
    // The bit is raised after the value is stored, so process cannot see the request without its
    // value.
    pendingRequests.fetch_or(1u << p, std::memory_order_release);
    return Status::ok;
}

Status ReverbBus::setParameterSlewSeconds(ReverbParameter parameter, double seconds) noexcept
{
    const auto p = indexOf(parameter);
    if (p >= kParameterCount || std::isnan(seconds) || seconds < 0.0)
        return Status::invalid_argument;
    requests[p].slewSeconds.store(seconds, std::memory_order_relaxed);
    pendingRequests.fetch_or(1u << (kSlewRequestShift + p), std::memory_order_release);
    return Status::ok;
}

double ReverbBus::getVoiceSend(std::uint32_t voiceIndex) const noexcept
{
    return isVoice(voiceIndex) ? sendLevels[voiceIndex].load(std::memory_order_relaxed) : 0.0;
}

// Answers the latest requested value even before a block has picked it up, whereas
// getParameterValue gives where the ramp stands.
double ReverbBus::getParameterTarget(ReverbParameter parameter) const noexcept
{
    const auto p = indexOf(parameter);
    return p < kParameterCount ? requests[p].value.load(std::memory_order_relaxed) : 0.0;
}

double ReverbBus::getParameterValue(ReverbParameter parameter) const noexcept
{
    const auto p = indexOf(parameter);
    return p < kParameterCount ? parameters[p].current : 0.0;
}

bool ReverbBus::wasSentThisBlock(std::uint32_t voiceIndex) const noexcept
{
    return isVoice(voiceIndex) && ((sentThisBlock[voiceIndex / kBitsPerWord] >> (voiceIndex % kBitsPerWord)) & 1u);
}
} // namespace kovo

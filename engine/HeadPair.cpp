/*
 * Plays a loop from tape with two heads, so that a jump while sounding becomes a crossfade: the
 * active head fades out, the other starts at the target and the two swap roles. renderAndAdvance
 * handles fades and window edges sample by sample; renderRun does a whole run without those checks
 * and needs isSteadyFor to hold for it. playRequested is what was asked for and audible whether
 * the pair still sounds, so a stop's fade lies between the two. During that fade heldPosition
 * keeps the place to resume from, and both heads are parked there once silent.
 */
#include "HeadPair.h"

#include "CubicRead.h"
#include "HeadDebug.h"
#include "SimdLevel.h"
#include "WindowFold.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kovo
{
namespace
{
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kMaxRate = 4.0;
constexpr double kMaxFadeSeconds = 10.0;
constexpr double kFallbackSampleRate = 48000.0;
constexpr double kMinRateForFadeStep = 1e-6;
// Below this the tape counts as stalled for crossfades (the slowest tape-stop speed).
constexpr double kStalledRate = 1.0 / 128.0;
} // namespace

const char* headStateName(HeadState state) noexcept
{
    switch (state)
    {
    case HeadState::Stopped:
        return "Stopped";
    case HeadState::FadeIn:
        return "FadeIn";
    case HeadState::Playing:
        return "Playing";
    case HeadState::FadeOut:
        return "FadeOut";
    }
    return "Unknown";
}

double fadeLengthSamples(double sampleRate, double fadeSeconds) noexcept
{
    // Written so that a NaN rate also takes the fallback. The floor of 1 keeps divisions by this
    // length finite for a fade of 0 seconds; 0.01 s at 48000 gives 480 samples.
    const double rate = sampleRate > 1.0 ? sampleRate : kFallbackSampleRate;
    return std::max(1.0, rate * fadeSeconds);
}

// The step grows with speed, so a cut fade spans the same stretch of tape: for 480 samples, rate 1
// steps by 1/480, and rate 2 by 2/480, done in 240 samples but still over 480 frames.
double cutFadeStep(double rate, double fadeSamples) noexcept
{
    const double speed = std::abs(rate);
    // Near standstill a step tied to speed would hardly move the fade, so it runs in real time.
    // The negated test sends a NaN rate here too.
    if (!(speed >= kStalledRate))
        return 1.0 / fadeSamples;
    return std::max(speed, kMinRateForFadeStep) / fadeSamples;
}

double fadeGain(double level) noexcept
{
    // Heads at full level or silent are the common case; sin(pi/2) is exactly 1 and sin(0) exactly 0.
    if (level == 1.0)
        return 1.0;
    if (level == 0.0)
        return 0.0;
    // The smoothed level drives a quarter sine, so levels x and 1 - x give gains whose squares add
    // up to 1: a crossfade keeps its power. Level 0.5 gives about 0.707.
    return std::sin(kHalfPi * (3.0 - 2.0 * level) * level * level);
}

void PlayHead::tickFade() noexcept
{
    if (state == HeadState::FadeIn)
    {
        fadeLevel = std::clamp(fadeLevel + fadeStep, 0.0, 1.0);
        if (fadeLevel >= 1.0)
        {
            // isSteadyFor asks for this state and a level of exactly 1.0 before it allows a plain
            // run.
            state = HeadState::Playing;
            fadeLevel = 1.0;
        }
    }
    else if (state == HeadState::FadeOut)
    {
        fadeLevel = std::clamp(fadeLevel - fadeStep, 0.0, 1.0);
        if (fadeLevel <= 0.0)
        {
            state = HeadState::Stopped;
            fadeLevel = 0.0;
        }
    }
}

bool PlayHead::advance(std::uint32_t windowStart, std::uint32_t windowEnd) noexcept
{
    position += rate;
    // The window is [start, end): forwards, reaching the end counts as crossed; backwards, the
    // start frame itself is still played.
    return rate >= 0.0 ? position >= windowEnd : position < windowStart;
}

void HeadPair::init(std::uint32_t capacity, std::uint32_t windowStart, std::uint32_t windowEnd, double rate,
                    double fade) noexcept
{
    capacityFrames = capacity;
    windowStartFrame = windowStart;
    windowEndFrame = std::min(capacity, windowEnd);
    // An empty or inverted window becomes one frame long where the capacity allows: start 100 and
    // end 100 give end 101.
    if (windowStartFrame >= windowEndFrame)
        windowEndFrame = std::min(std::max(capacity, 1u), windowStart + 1);
    sampleRate = rate > 1.0 ? rate : kFallbackSampleRate;
    fadeSeconds = std::clamp(fade, 0.0, kMaxFadeSeconds);
    heads[0] = PlayHead{};
    heads[1] = PlayHead{};
    activeIndex = 0;
    inactiveIndex = 1;
    heads[0].state = HeadState::Playing;
    heads[0].position = windowStartFrame;
    heads[0].fadeLevel = 1.0;
    heads[1].position = windowStartFrame;
    updateFadeStep(heads[0]);
    updateFadeStep(heads[1]);
    audible = true;
    playRequested = true;
    holdPosition = false;
    heldPosition = 0.0;
}

void HeadPair::setFadeSeconds(double seconds) noexcept
{
    fadeSeconds = std::clamp(seconds, 0.0, kMaxFadeSeconds);
    updateFadeStep(heads[0]);
    updateFadeStep(heads[1]);
}

void HeadPair::changeActiveRate(double rate) noexcept
{
    // Only the active head changes speed; a tail fading out after a cut runs on at the rate it
    // had.
    heads[activeIndex].rate = rate;
    updateFadeStep(heads[activeIndex]);
    updateFadeStep(heads[inactiveIndex]);
}

// Moves no head. While playing, an active head running forwards beyond the new end is caught after
// its next advance, which makes a wrap cut.
void HeadPair::setWindow(std::uint32_t windowStart, std::uint32_t windowEnd) noexcept
{
    windowStartFrame = windowStart;
    windowEndFrame = windowEnd;
}

// Reads playRequested and the head's state and rate, so a change to any of these must come before
// the call.
void HeadPair::updateFadeStep(PlayHead& head) noexcept
{
    const double n = fadeLengthSamples(sampleRate, fadeSeconds);
    // A stop fade lasts the fade time in real time; a cut fade covers the fade time's worth of tape.
    if (!playRequested && head.state == HeadState::FadeOut)
        head.fadeStep = 1.0 / n;
    else
        head.fadeStep = cutFadeStep(head.rate, n);
}

StereoPair HeadPair::renderAndAdvance(const double* bufferLeft, const double* bufferRight,
                                      std::uint32_t capacity) noexcept
{
    StereoPair out = stereo(0.0);
    if (!audible || bufferLeft == nullptr || bufferRight == nullptr || capacity == 0)
        return out;
    // Both heads are read before either moves or ticks, so a head that starts at level 0 gives
    // silence for its first sample.
    for (const auto& head : heads)
    {
        if (head.isStopped())
            continue;
        out += head.gain() * readCubicWrapped(bufferLeft, bufferRight, capacity, head.position);
    }
    bool activeCrossed = false;
    for (std::uint32_t i = 0; i < 2; ++i)
    {
        auto& head = heads[i];
        if (head.isStopped())
            continue;
        const bool crossed = head.advance(windowStartFrame, windowEndFrame);
        // Only the active head's crossing counts: an outgoing head runs on past the window's edge
        // while it fades.
        if (i == activeIndex)
            activeCrossed = crossed;
        head.tickFade();
    }
    // The cut waits until both heads have moved, because it swaps the indices the loop compares
    // with. During a stop there is no wrap.
    if (activeCrossed && playRequested)
        wrapCut();
    // A stop in mid-crossfade lowers both heads by the same step, so an active head at 0.25 ends
    // before the other at 0.75, which then becomes the active one.
    if (heads[activeIndex].isStopped() && !heads[inactiveIndex].isStopped())
        swapHeads();
    if (heads[inactiveIndex].isStopped())
        heads[inactiveIndex].fadeLevel = 0.0;
    if (!playRequested && heads[0].isStopped() && heads[1].isStopped())
    {
        audible = false;
        applyHeldPosition();
    }
    return out;
}

namespace
{
KOVO_LANES_BEGIN
// The sum renderAndAdvance forms, from silence plus the head at gain 1 (the same sign on a zero). Where the lanes are
// wide (AVX2) two samples go at a time in one register; the baseline build does better one at a time.
template <bool kTwoAtOnce> KOVO_LANES_INLINE double playRunBody(const TapeRun& run) noexcept
{
    const TapeRun r = run;
    double position = r.position;
    std::uint32_t i = 0;
    // Four at a time where every tap lies inside the tape (the positions summed one rate at a time, as below).
    for (; kTwoAtOnce && i + 3 < r.frames; i += 4)
    {
        // Repeated addition rounds as PlayHead::advance does; position + 3 * rate could differ in
        // the last bits.
        const double second = position + r.rate;
        const double third = second + r.rate;
        const double positions[4] = {position, second, third, third + r.rate};
        prefetchTapeLineAhead(r.left, r.right, r.capacity, position, r.rate);
        PairLanes left, right;
        // On a refusal nothing has been stored and position is unchanged, so the loops below go on
        // from the same sample with reads that wrap.
        if (!r.left || !r.right || !readCubicFour(r.left, r.right, r.capacity, positions, left, right))
            break;
        left = PairLanes{} + left;
        right = PairLanes{} + right;
        std::memcpy(r.outLeft + i, &left, sizeof left);
        std::memcpy(r.outRight + i, &right, sizeof right);
        position = positions[3] + r.rate;
    }
    for (; kTwoAtOnce && i + 1 < r.frames; i += 2)
    {
        const double next = position + r.rate;
        storeHalves(r.outLeft + i, r.outRight + i,
                    PairLanes{} + readCubicTwice(r.left, r.right, r.capacity, position, next));
        position = next + r.rate;
    }
    for (; i < r.frames; ++i, position += r.rate)
        storeStereo(r.outLeft + i, r.outRight + i,
                    stereo(0.0) + readCubicWrapped(r.left, r.right, r.capacity, position));
    return position;
}
KOVO_LANES_END

KOVO_TARGET_AVX2 double playRunAvx2(const TapeRun& run) noexcept
{
    return playRunBody<true>(run);
}
} // namespace

bool HeadPair::isSteadyFor(std::uint32_t frames, const double* bufferLeft, const double* bufferRight,
                           std::uint32_t capacity) const noexcept
{
    // A silent pair is steady too: renderRun makes the same test and writes zeros.
    if (!audible || bufferLeft == nullptr || bufferRight == nullptr || capacity == 0)
        return true;
    const auto& lead = heads[activeIndex];
    if (!playRequested || lead.state != HeadState::Playing || lead.fadeLevel != 1.0 ||
        heads[inactiveIndex].state != HeadState::Stopped)
        return false;
    // A frame to spare covers the rounding of the position's sums.
    const double travel = std::abs(lead.rate) * frames + 1.0;
    // Rate 1 over 256 frames gives a travel of 257, so with the window's end at 48000 the head
    // must stand below 47743.
    return lead.rate >= 0.0 ? lead.position + travel < windowEndFrame : lead.position - travel >= windowStartFrame;
}

// Fills the run from the active head alone and returns its rate, or 0 when silent. No fade or
// window edge is looked at here, so isSteadyFor must have answered true for the same frames and
// tape.
double HeadPair::renderRun(const double* bufferLeft, const double* bufferRight, std::uint32_t capacity, double* left,
                           double* right, std::uint32_t frames) noexcept
{
    if (!audible || bufferLeft == nullptr || bufferRight == nullptr || capacity == 0)
    {
        std::fill(left, left + frames, 0.0);
        std::fill(right, right + frames, 0.0);
        return 0.0;
    }
    auto& lead = heads[activeIndex];
    const TapeRun run{bufferLeft, bufferRight, capacity, lead.position, lead.rate, left, right, frames};
    lead.position = simdLevel() >= SimdLevel::Avx2 ? playRunAvx2(run) : playRunBody<false>(run);
    // renderAndAdvance also leaves a stopped inactive head at level 0, so both paths end in the
    // same state.
    heads[inactiveIndex].fadeLevel = 0.0;
    return lead.rate;
}

void HeadPair::startFadeOut(PlayHead& head) noexcept
{
    // A head still fading in fades out from the level it has reached: jumping it to full level would click.
    head.state = HeadState::FadeOut;
    updateFadeStep(head);
}

void HeadPair::wrapCut() noexcept
{
    auto& outgoing = heads[activeIndex];
    auto& incoming = heads[inactiveIndex];
    // Copied for the debug line, as the steps below overwrite both heads' states.
    const PlayHead oldActive = outgoing;
    const HeadState oldInactiveState = incoming.state;
    const double target = outgoing.rate >= 0.0 ? windowStartFrame : windowEndFrame;
    if (!outgoing.isStopped())
        startFadeOut(outgoing);
    incoming.state = HeadState::FadeIn;
    incoming.position = target;
    incoming.rate = outgoing.rate;
    incoming.fadeLevel = 0.0;
    updateFadeStep(incoming);
    swapHeads();
    if (headDebugEnabled())
        printCut("wrap", audible, target, oldActive, oldInactiveState);
}

void HeadPair::cut(double target, double rate) noexcept
{
    rate = std::clamp(rate, -kMaxRate, kMaxRate);
    const PlayHead oldActive = heads[activeIndex];
    const HeadState oldInactiveState = heads[inactiveIndex].state;
    const bool wasAudible = audible;
    if (audible && !playRequested)
    {
        // Stopping: the fading heads run out as they are, and the cut moves the place the next start resumes from.
        holdPosition = true;
        heldPosition = foldIntoCapacity(target);
    }
    else if (audible)
    {
        auto& outgoing = heads[activeIndex];
        auto& incoming = heads[inactiveIndex];
        if (!outgoing.isStopped())
            startFadeOut(outgoing);
        incoming.state = HeadState::FadeIn;
        // Folded over the whole tape, not the loop window: a cut may land outside the window, and
        // one beyond its end in the direction of play wraps after the next advance.
        incoming.position = foldIntoCapacity(target);
        incoming.rate = rate;
        incoming.fadeLevel = 0.0;
        updateFadeStep(incoming);
        swapHeads();
    }
    else
    {
        park(heads[activeIndex], target, rate);
        // Takes the first head's folded position, so both rest at the same place.
        park(heads[inactiveIndex], heads[activeIndex].position, rate);
    }
    if (!headDebugEnabled())
        return;
    if (wasAudible)
    {
        printCut("explicit", wasAudible, target, oldActive, oldInactiveState);
        return;
    }
    const auto& now = heads[activeIndex];
    std::fprintf(stderr,
                 "[HEADDBG_CUT kind=explicit audible=%d target=%.2f oldActive{phase=%.2f rate=%.4f state=%s} "
                 "newActive{phase=%.2f rate=%.4f state=%s} inactiveState=%s]\n",
                 0, target, oldActive.position, oldActive.rate, headStateName(oldActive.state), now.position, now.rate,
                 headStateName(now.state), headStateName(heads[inactiveIndex].state));
}

void HeadPair::printCut(const char* kind, bool wasAudible, double target, const PlayHead& oldActive,
                        HeadState oldInactiveState) const noexcept
{
    const auto& newActive = heads[activeIndex];
    const auto& newInactive = heads[inactiveIndex];
    std::fprintf(stderr,
                 "[HEADDBG_CUT kind=%s audible=%d target=%.2f oldActive{phase=%.2f rate=%.4f state=%s} "
                 "oldInactiveState=%s newActive{phase=%.2f rate=%.4f state=%s} newInactive{phase=%.2f rate=%.4f "
                 "state=%s}]\n",
                 kind, wasAudible ? 1 : 0, target, oldActive.position, oldActive.rate, headStateName(oldActive.state),
                 headStateName(oldInactiveState), newActive.position, newActive.rate, headStateName(newActive.state),
                 newInactive.position, newInactive.rate, headStateName(newInactive.state));
}

void HeadPair::setPlaybackEnabled(bool on) noexcept
{
    if (on)
    {
        playRequested = true;
        // With the held place dropped, heads still sounding play on from where they are now.
        holdPosition = false;
        if (audible)
        {
            heldPosition = 0.0;
            for (auto& head : heads)
            {
                if (head.state != HeadState::FadeOut)
                    continue;
                // The level is kept, so the gain rises again from where the fade had brought it.
                head.state = HeadState::FadeIn;
                updateFadeStep(head);
            }
            return;
        }
        auto& lead = heads[activeIndex];
        lead.state = HeadState::FadeIn;
        lead.fadeLevel = std::max(lead.fadeLevel, 0.0);
        updateFadeStep(lead);
        park(heads[inactiveIndex], lead.position, lead.rate);
        audible = true;
        return;
    }
    // Only the first switch-off notes the place; a repeated one would record how far the fading
    // head has run on.
    if (playRequested)
    {
        holdPosition = true;
        heldPosition = heads[activeIndex].position;
    }
    // Must come before the loop, since updateFadeStep reads it: at rate 0.5 with 480 samples the
    // step becomes 1/480 instead of 0.5/480.
    playRequested = false;
    for (auto& head : heads)
    {
        if (head.state == HeadState::Playing || head.state == HeadState::FadeIn)
            startFadeOut(head);
        else
            updateFadeStep(head); // a head already fading out after a cut now fades in the stop's time
    }
    if (heads[0].isStopped() && heads[1].isStopped())
    {
        audible = false;
        applyHeldPosition();
    }
}

// Stops without a fade: both heads fall silent where the active one stands, and the next start
// resumes there.
void HeadPair::holdAndPark() noexcept
{
    audible = false;
    playRequested = false;
    holdPosition = true;
    heldPosition = heads[activeIndex].position;
    applyHeldPosition();
}

HeadPublishedState HeadPair::publishedState() const noexcept
{
    HeadPublishedState state;
    state.playRequested = playRequested;
    state.audible = audible;
    state.fullStop = !playRequested && heads[0].isStopped() && heads[1].isStopped();
    // While a stop fades, this reports the place the next start resumes from, not the running
    // head.
    state.publishedPosition = holdPosition ? heldPosition : heads[activeIndex].position;
    return state;
}

void HeadPair::applyHeldPosition() noexcept
{
    if (!holdPosition)
        return;
    // The next start resumes where playback was switched off, not where the fading head ran to.
    auto& lead = heads[activeIndex];
    park(lead, heldPosition, lead.rate);
    park(heads[inactiveIndex], lead.position, lead.rate);
    holdPosition = false;
}

double HeadPair::foldIntoCapacity(double position) const noexcept
{
    return capacityFrames == 0 ? 0.0 : foldIntoWindow(position, 0, capacityFrames);
}

void HeadPair::park(PlayHead& head, double position, double rate) noexcept
{
    // State and rate are set before updateFadeStep reads them; a stopped head gets a cut fade's
    // step even with playback off.
    head.state = HeadState::Stopped;
    head.position = foldIntoCapacity(position);
    head.rate = rate;
    head.fadeLevel = 0.0;
    updateFadeStep(head);
}

void HeadPair::swapHeads() noexcept
{
    // Only the roles change; the heads stay where they are, so references taken before a swap
    // still name the same head.
    std::swap(activeIndex, inactiveIndex);
}
} // namespace kovo

/*
 * Mixes pitched note heads, each reading the same loop tape at its own speed, into stereo sums.
 * start places a head and lists its slot, release begins its fade, and rendering walks the list:
 * tick the envelope, read the tape, advance, and crossfade where the head jumps at a window edge.
 * render does this for one sample and frees notes that have ended. renderRun does a whole block
 * note by note and refuses when a note may end in it, which leaves that block to render. Both add
 * notes in list order, because floating-point sums depend on the order.
 */
#include "NoteHeads.h"

#include "CubicRead.h"
#include "HeadPair.h"
#include "SimdLevel.h"
#include "WindowFold.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kovo
{
namespace
{
// The largest step in tape samples per output sample, in either direction. At loop rate 2, note 84
// (ratio 4) would step by 8 and is held to 4.
constexpr double kMaxRate = 4.0;
constexpr double kPercent = 100.0;
constexpr std::uint32_t kRandomMultiplier = 1664525u;
constexpr std::uint32_t kRandomIncrement = 1013904223u;
// The largest 32-bit value, so a draw divided by it covers 0 to 1 with both ends included.
constexpr double kRandomScale = 4294967295.0;

KOVO_LANES_BEGIN
// Four consecutive sums of a channel with the lanes added to them.
KOVO_LANES_INLINE void addLanes(double* sums, PairLanes lanes) noexcept
{
    // memcpy loads and stores the lanes without needing the sums to be aligned for them.
    PairLanes row;
    std::memcpy(&row, sums, sizeof row);
    row = row + lanes;
    std::memcpy(sums, &row, sizeof row);
}
KOVO_LANES_END

// The share x of a stage of the given length after dt more seconds in it.
KOVO_LANES_INLINE double stageProgress(NoteSlot& slot, double dt, double seconds) noexcept
{
    // The length must be above zero, which the callers test before they divide by it here. At
    // 48000 Hz each sample of a 0.005 second stage adds 1/240, so the stage takes about 240
    // samples.
    slot.stageSeconds += dt;
    return std::clamp(slot.stageSeconds / seconds, 0.0, 1.0);
}

// The note's envelope level of this sample; see NoteSlot::tickEnvelope.
KOVO_LANES_INLINE double tickNoteEnvelope(NoteSlot& slot, double dt, const NoteEnvelope& envelope,
                                          bool& finished) noexcept
{
    finished = false;
    switch (slot.stage)
    {
    case NoteStage::Attack:
        if (envelope.noteAttackSeconds > 0.0)
        {
            const double x = stageProgress(slot, dt, envelope.noteAttackSeconds);
            // The rise starts from startLevel rather than from zero, so a note struck again at
            // level 0.4 is at 0.7 halfway through its attack and doesn't click.
            slot.level = slot.startLevel + (1.0 - slot.startLevel) * x;
            if (x >= 1.0)
            {
                slot.startLevel = slot.level;
                slot.stage = NoteStage::Decay;
                slot.stageSeconds = 0.0;
            }
        }
        else
        {
            // Without an attack time this sample already sounds at full level, and the decay
            // begins with the next one.
            slot.level = slot.startLevel = 1.0;
            slot.stage = NoteStage::Decay;
            slot.stageSeconds = 0.0;
        }
        return slot.level;
    case NoteStage::Decay:
        if (envelope.noteDecaySeconds > 0.0)
        {
            const double x = stageProgress(slot, dt, envelope.noteDecaySeconds);
            // Moves in a straight line towards the sustain level: from 1.0 to 0.5 it passes 0.75
            // at x = 0.5. The target is read afresh on each tick, so a changed setting takes
            // effect during the decay.
            slot.level = slot.startLevel + (envelope.noteSustainLevel - slot.startLevel) * x;
            if (x >= 1.0)
            {
                slot.stage = NoteStage::Sustain;
                slot.startLevel = slot.level = envelope.noteSustainLevel;
                slot.stageSeconds = 0.0;
            }
            return slot.level;
        }
        slot.stage = NoteStage::Sustain;
        slot.startLevel = envelope.noteSustainLevel;
        slot.stageSeconds = 0.0;
        slot.level = envelope.noteSustainLevel;
        return slot.level;
    case NoteStage::Sustain:
        // A held note follows the sustain setting directly, with no ramp of its own.
        slot.level = envelope.noteSustainLevel;
        return slot.level;
    case NoteStage::Release:
        if (envelope.noteReleaseSeconds > 0.0)
        {
            const double x = stageProgress(slot, dt, envelope.noteReleaseSeconds);
            // Scales the level captured by release, so a fade from 0.8 is at 0.6 after a quarter
            // of its time. When x reaches 1 the case leaves the switch and the note counts as
            // finished.
            slot.level = slot.startLevel * (1.0 - x);
            if (x < 1.0)
                return slot.level;
        }
        break;
    case NoteStage::Idle:
        break;
    }
    // Reached by a completed release, a release without length and an idle slot. The stage and the
    // list stay as they are, so the caller has to free the note.
    finished = true;
    slot.level = 0.0;
    return 0.0;
}
} // namespace

// Runs the same inlined code as the block renderer, which keeps the levels of both render paths
// equal.
double NoteSlot::tickEnvelope(double dt, const NoteEnvelope& envelope, bool& finished) noexcept
{
    return tickNoteEnvelope(*this, dt, envelope, finished);
}

PlayHeadSnapshot describeNoteHead(const NoteSlot& slot, double activeRate) noexcept
{
    PlayHeadSnapshot snapshot;
    snapshot.kind = PlayHeadSnapshot::kNoteHead;
    switch (slot.stage)
    {
    case NoteStage::Attack:
        snapshot.state = HeadState::FadeIn;
        break;
    case NoteStage::Decay:
    case NoteStage::Sustain:
        snapshot.state = HeadState::Playing;
        break;
    case NoteStage::Release:
        snapshot.state = HeadState::FadeOut;
        break;
    case NoteStage::Idle:
        snapshot.state = HeadState::Stopped;
        break;
    }
    // The same clamp as in the renderers, so the reported rate is the speed the head really moves
    // at.
    snapshot.rate = std::clamp(activeRate * slot.pitchRatio, -kMaxRate, kMaxRate);
    snapshot.gain = slot.level;
    snapshot.note = slot.note;
    snapshot.fadingOut = slot.stage == NoteStage::Release;
    return snapshot;
}

NoteHeads::NoteHeads() noexcept
{
    // Zero is a valid place in the list, so an unlisted note needs a negative mark.
    listIndex.fill(-1);
}

// The note indexes the slots directly and must be below 128. The envelope pointer is read only for
// a note that isn't active, and then it must not be null.
void NoteHeads::start(std::uint8_t note, const NoteStart& where, std::uint32_t& rng) noexcept
{
    auto& s = slots[note];
    if (!s.active)
    {
        // Freeing first takes a leftover entry out of the list and clears the old level and
        // crossfade, so the attack starts from zero and the note can't be listed twice.
        free(note);
        list(note);
        // Note 60 plays the tape at its own pitch, and each twelve notes double the ratio: 72
        // gives 2, 48 gives 0.5.
        s.pitchRatio = std::exp2((static_cast<double>(note) - 60.0) / 12.0);
        const auto& envelope = *where.envelope;
        const auto fold = [&](double position) { return foldIntoWindow(position, where.windowStart, where.windowEnd); };
        double base = where.headRate < 0.0 ? where.windowEnd : where.windowStart;
        // The remembered position may come from an earlier window and the active head may lie
        // outside this one, so either is folded in. The head's position serves until a note has
        // been rendered.
        if (envelope.noteMode == NoteEnvelope::kStartAtLastNote)
            base = fold(lastPositionValid ? lastPosition : where.headPosition);
        double offset = 0.0;
        // The generator only moves when a random start is asked for.
        if (envelope.noteStartPercent > 0.0)
        {
            // Unsigned arithmetic wraps modulo 2^32, which is part of the generator. The state
            // belongs to the caller and is advanced in place.
            rng = rng * kRandomMultiplier + kRandomIncrement;
            offset = rng / kRandomScale * envelope.noteStartPercent;
        }
        // With a start percent of 50 and a window from 1000 to 5000, the offset is at most 2000
        // samples. It is added forwards whatever the direction, so the sum can pass the window's
        // end and is folded again.
        s.position = fold(base + offset / kPercent * (where.windowEnd - where.windowStart));
    }
    // Both cases meet here. A sounding note keeps its position, pitch and place in the list, and
    // its attack rises from its present level.
    s.active = true;
    s.stage = NoteStage::Attack;
    s.startLevel = s.level;
    s.stageSeconds = 0.0;
}

void NoteHeads::release(std::uint8_t note) noexcept
{
    auto& s = slots[note];
    // A second release must not restart a fade that is already running, or the note would ring
    // longer.
    if (!s.active || s.stage == NoteStage::Idle || s.stage == NoteStage::Release)
        return;
    // A note let go during its attack at level 0.3 fades from 0.3, not from the sustain level.
    s.startLevel = s.level;
    s.stage = NoteStage::Release;
    s.stageSeconds = 0.0;
}

void NoteHeads::list(std::uint8_t note) noexcept
{
    // A note listed twice would be mixed and advanced twice per sample, and further entries could
    // run past the array. The stage is left to the caller: a slot still idle here is freed by the
    // next render.
    auto& s = slots[note];
    s.active = true;
    s.note = note;
    listIndex[note] = static_cast<std::int16_t>(soundingSize);
    sounding[soundingSize++] = note;
}

void NoteHeads::free(std::uint8_t note) noexcept
{
    // The slot is found by its own index: a free slot's note field says nothing about the list.
    const auto index = listIndex[note];
    if (index >= 0 && static_cast<std::uint32_t>(index) < soundingSize && sounding[index] == note)
    {
        // Filling the gap with the last entry avoids shifting the list but changes its order:
        // freeing 60 from 60, 64, 67 leaves 67, 64.
        const auto last = sounding[soundingSize - 1];
        sounding[index] = last;
        listIndex[last] = index;
        --soundingSize;
        // This has to follow the move. When the freed note is itself the last one, the line that
        // updates listIndex for the moved note has just written this same entry.
        listIndex[note] = -1;
    }
    // The slot is reset even if it wasn't listed. Level zero is what lets the next start rise from
    // silence.
    auto& s = slots[note];
    s.active = false;
    s.stage = NoteStage::Idle;
    s.level = s.startLevel = s.stageSeconds = 0.0;
    s.crossfading = false;
    s.crossfadePosition = 0.0;
    s.crossfadeLevel = 1.0;
    s.crossfadeStep = 1.0;
}

void NoteHeads::releaseAll() noexcept
{
    // Cuts the notes at once with no release stage. The last position survives, so a later note
    // can still start from it.
    for (std::uint32_t note = 0; note < kNoteCount; ++note)
        slots[note] = NoteSlot{};
    soundingSize = 0;
    listIndex.fill(-1);
}

void NoteHeads::forgetLastPosition(double position) noexcept
{
    // The given position is what getLastPosition returns, but start ignores it and uses the active
    // head until a note is rendered again.
    lastPositionValid = false;
    lastPosition = position;
}

void NoteHeads::foldInto(std::uint32_t windowStart, std::uint32_t windowEnd) noexcept
{
    // The renderers only test for crossing the edge ahead. A head left before the window's start
    // while moving forwards would play tape outside the window until it reached the end.
    for (std::uint32_t i = 0; i < soundingSize; ++i)
    {
        auto& s = slots[sounding[i]];
        s.position = foldIntoWindow(s.position, windowStart, windowEnd);
        if (s.crossfading)
            s.crossfadePosition = foldIntoWindow(s.crossfadePosition, windowStart, windowEnd);
    }
    if (lastPositionValid)
        lastPosition = foldIntoWindow(lastPosition, windowStart, windowEnd);
}

void NoteHeads::prefetch(const TapeView& tape, double rate, std::uint32_t frames) const noexcept
{
    for (std::uint32_t i = 0; i < soundingSize; ++i)
    {
        const auto& s = slots[sounding[i]];
        prefetchTapeSpan(tape.left, tape.right, tape.capacity, s.position, s.pitchRatio * rate, frames);
    }
}

void NoteHeads::render(const NoteRenderContext& context, const NoteEnvelope& envelope, StereoPair& sum) noexcept
{
    const auto& tape = context.tape;
    // Without tape the notes are frozen rather than ended: no envelope advances and no slot is
    // freed.
    if (soundingSize == 0 || tape.left == nullptr || tape.right == nullptr || tape.capacity == 0)
        return;
    // An unusable sample rate gives a time step of zero, so stages with a length stand still
    // instead of dividing by zero.
    const double dt = context.sampleRate > 0.0 ? 1.0 / context.sampleRate : 0.0;
    const double fadeSamples = fadeLengthSamples(context.sampleRate, context.fadeSeconds);
    std::uint32_t i = 0;
    // The index advances only past a note that stays. After a free, place i holds a different note
    // that still needs its sample.
    while (i < soundingSize)
    {
        const auto note = sounding[i];
        auto& s = slots[note];
        bool finished = false;
        const double e = s.tickEnvelope(dt, envelope, finished);
        if (finished)
        {
            free(note); // the last listed note moves into place i
            continue;
        }
        const double c = std::clamp(s.pitchRatio * context.rate, -kMaxRate, kMaxRate);
        // A silent note skips the tape reads but still moves below, so its position is right when
        // it becomes audible.
        if (e > 0.0)
        {
            const StereoPair incoming = readCubicWrapped(tape.left, tape.right, tape.capacity, s.position);
            if (s.crossfading)
            {
                const StereoPair outgoing = readCubicWrapped(tape.left, tape.right, tape.capacity, s.crossfadePosition);
                // Both gains come from one level: the old head's falls as crossfadeLevel goes from
                // 1 to 0, and the new head's uses the complement.
                const double gainOld = fadeGain(std::clamp(s.crossfadeLevel, 0.0, 1.0));
                const double gainNew = fadeGain(std::clamp(1.0 - s.crossfadeLevel, 0.0, 1.0));
                sum += e * (gainNew * incoming + gainOld * outgoing);
            }
            else
                sum += e * incoming;
        }
        if (s.crossfading)
        {
            // The old head keeps running past the edge at the same speed while it fades. With a
            // step of 0.25 it is heard for four samples, at levels 1, 0.75, 0.5 and 0.25.
            s.crossfadePosition += c;
            s.crossfadeLevel = std::clamp(s.crossfadeLevel - s.crossfadeStep, 0.0, 1.0);
            if (s.crossfadeLevel <= 0.0)
            {
                s.crossfading = false;
                s.crossfadePosition = 0.0;
                s.crossfadeLevel = 1.0;
                s.crossfadeStep = 1.0;
            }
        }
        // The running crossfade was advanced first, so one begun here keeps its full level for the
        // next sample. A crossing during a crossfade replaces the older outgoing head.
        const double next = s.position + c;
        const bool crossedForward = c >= 0.0 && next >= tape.windowEnd;
        const bool crossedBackward = c < 0.0 && next < tape.windowStart;
        if (crossedForward || crossedBackward)
        {
            s.crossfading = true;
            // The outgoing head takes over the unbroken path and the incoming one starts exactly
            // on the opposite edge. In a window from 1000 to 5000, a step of 1 from 4999.5 puts
            // them at 5000.5 and 1000.
            s.crossfadePosition = next;
            s.crossfadeLevel = 1.0;
            s.crossfadeStep = cutFadeStep(c, fadeSamples);
            s.position = crossedForward ? tape.windowStart : tape.windowEnd;
        }
        else
            s.position = next;
        // Each note overwrites this, so after the sample it holds the position of the last note in
        // the list.
        lastPositionValid = true;
        lastPosition = s.position;
        ++i;
    }
}

bool NoteHeads::mayEndWithin(const NoteSlot& slot, const NoteEnvelope& envelope, double dt,
                             std::uint32_t frames) noexcept
{
    // An idle slot that is still listed finishes on its very first tick.
    if (slot.stage == NoteStage::Idle)
        return true;
    // The envelope never enters the release stage by itself, only through release, so a note in
    // another stage can't end inside the block.
    if (slot.stage != NoteStage::Release)
        return false;
    // Two samples and a relative hair to spare cover the rounding of the summed time.
    constexpr double kSpare = 1e-9;
    // Both tests are negated so that a NaN answers true, the cautious result. For a 0.1 second
    // release at 48000 Hz and 256 frames, a note up to about 0.0946 seconds into its fade may
    // still run as a block.
    return !(envelope.noteReleaseSeconds > 0.0) ||
           !(slot.stageSeconds + (frames + 2) * dt < envelope.noteReleaseSeconds * (1.0 - kSpare));
}

bool NoteHeads::renderRun(const NoteRenderContext& context, const NoteEnvelope& envelope, double* left, double* right,
                          std::uint32_t frames) noexcept
{
    const auto& tape = context.tape;
    // Nothing to mix counts as done, so the caller needn't fall back to render.
    if (soundingSize == 0 || tape.left == nullptr || tape.right == nullptr || tape.capacity == 0)
        return true;
    const double dt = context.sampleRate > 0.0 ? 1.0 / context.sampleRate : 0.0;
    // Every note is checked before the first one is rendered, because a refusal must leave sums
    // and slots untouched.
    for (std::uint32_t i = 0; i < soundingSize; ++i)
        if (mayEndWithin(slots[sounding[i]], envelope, dt, frames))
            return false;
    NoteRun run{nullptr, &context, &envelope, dt, fadeLengthSamples(context.sampleRate, context.fadeSeconds),
                left,    right,    frames,    0};
    const bool avx2 = simdLevel() >= SimdLevel::Avx2;
    const bool avx512 = simdLevel() == SimdLevel::Avx512;
    const double sustain = envelope.noteSustainLevel;
    // Grouped notes share one simple loop, which needs a constant gain and a single tape read per
    // sample. That rules out moving envelopes and crossfades, and silent notes have nothing to
    // add.
    const auto groupable = [&](std::uint32_t i)
    {
        const auto& s = slots[sounding[i]];
        return i < soundingSize && s.stage == NoteStage::Sustain && !s.crossfading && sustain > 0.0;
    };
    // In list order, as render adds them into each sample's sum; where the lanes are wide, sustained notes go four or
    // two at a time over the stretch where all of them run freely, and each goes on alone from there.
    for (std::uint32_t i = 0; i < soundingSize;)
    {
        // Seven sustained notes in a row go as four, two and one. A note in another stage between
        // them splits the groups, since skipping over it would change the order of the sums.
        std::uint32_t notes = 1;
        if (avx2 && groupable(i) && groupable(i + 1))
            notes = groupable(i + 2) && groupable(i + 3) ? 4 : 2;
        NoteSlot* group[4] = {};
        for (std::uint32_t n = 0; n < notes; ++n)
            group[n] = &slots[sounding[i + n]];
        // The group returns the first sample it didn't render, and a single note starts at 0.
        run.first = notes == 1 ? 0
                    : avx512   ? renderSustainedGroupAvx512(run, group, notes)
                               : renderSustainedGroupAvx2(run, group, notes);
        // The rest of the block also follows the group's order, so each sample still receives its
        // notes in list order.
        for (std::uint32_t n = 0; n < notes; ++n)
        {
            run.slot = group[n];
            if (avx512)
                renderNoteRunAvx512(run);
            else if (avx2)
                renderNoteRunAvx2(run);
            else
                renderNoteRunBody<false>(run);
        }
        i += notes;
    }
    // The same value render leaves behind, as the last listed note is the last to write it there.
    lastPositionValid = true;
    lastPosition = slots[sounding[soundingSize - 1]].position;
    return true;
}

std::uint32_t NoteHeads::tightRunLength(double position, double c, double windowStart, double windowEnd,
                                        std::uint32_t frames) noexcept
{
    // The number of steps to the edge ahead. A head that stands still never gets there, so it
    // receives a number far beyond a usual block.
    const double room = c > 0.0 ? (windowEnd - position) / c : c < 0.0 ? (position - windowStart) / -c : 1e9;
    constexpr double kSpare = 2.0;
    // The spare steps leave the crossing itself to the per-sample code and absorb rounding. With
    // 10 steps of room the run is 8, and with 3 or fewer it is 0. The negated test also sends a
    // NaN to 0.
    if (!(room > kSpare + 1.0))
        return 0;
    return static_cast<std::uint32_t>(std::min<double>(frames, room - kSpare));
}

KOVO_TARGET_AVX2 std::uint32_t NoteHeads::renderSustainedGroupAvx2(const NoteRun& run, NoteSlot* const* group,
                                                                   std::uint32_t notes) noexcept
{
    // Any count other than 4 is handled as 2, so the caller may pass only these two.
    return notes == 4 ? renderSustainedGroupBody<4>(run, group) : renderSustainedGroupBody<2>(run, group);
}

KOVO_TARGET_AVX512 std::uint32_t NoteHeads::renderSustainedGroupAvx512(const NoteRun& run, NoteSlot* const* group,
                                                                       std::uint32_t notes) noexcept
{
    return notes == 4 ? renderSustainedGroupBody<4>(run, group) : renderSustainedGroupBody<2>(run, group);
}

template <std::size_t kNotes>
KOVO_LANES_INLINE std::uint32_t NoteHeads::renderSustainedGroupBody(const NoteRun& run, NoteSlot* const* group) noexcept
{
    const TapeView tape = run.context->tape;
    double* const outLeft = run.left;
    double* const outRight = run.right;
    const double sustain = run.envelope->noteSustainLevel;
    double position[kNotes], c[kNotes];
    std::uint32_t end = run.frames;
    for (std::size_t n = 0; n < kNotes; ++n)
    {
        position[n] = group[n]->position;
        c[n] = std::clamp(group[n]->pitchRatio * run.context->rate, -kMaxRate, kMaxRate);
        // The note closest to its edge limits the whole group.
        end = std::min(end, tightRunLength(position[n], c[n], tape.windowStart, tape.windowEnd, run.frames));
    }
    std::uint32_t j = 0;
    // Only whole fours are rendered: with end at 10 the loop stops at 8, and the notes' own runs
    // do the rest.
    for (; j + 3 < end; j += 4)
    {
        double positions[kNotes][4];
        PairLanes incomingLeft[kNotes], incomingRight[kNotes];
        bool read = true;
#pragma GCC unroll 4
        for (std::size_t n = 0; n < kNotes; ++n)
        {
            // Positions are summed one step at a time, as render does. Multiplying the step by 2
            // or 3 could round differently and break the equality of the two paths.
            const double second = position[n] + c[n];
            const double third = second + c[n];
            positions[n][0] = position[n];
            positions[n][1] = second;
            positions[n][2] = third;
            positions[n][3] = third + c[n];
            prefetchTapeLineAhead(tape.left, tape.right, tape.capacity, position[n], c[n]);
            read = read &&
                   readCubicFour(tape.left, tape.right, tape.capacity, positions[n], incomingLeft[n], incomingRight[n]);
        }
        // If one note can't be read this way, the group stops before any sum or position of these
        // four samples changes, so all its notes stay in step.
        if (!read)
            break;
        PairLanes sumLeft, sumRight;
        std::memcpy(&sumLeft, outLeft + j, sizeof sumLeft);
        std::memcpy(&sumRight, outRight + j, sizeof sumRight);
#pragma GCC unroll 4
        for (std::size_t n = 0; n < kNotes; ++n)
        {
            // The notes are added one after another onto the existing sums. Adding them to each
            // other first could round differently.
            sumLeft = sumLeft + sustain * incomingLeft[n];
            sumRight = sumRight + sustain * incomingRight[n];
            position[n] = positions[n][3] + c[n];
        }
        std::memcpy(outLeft + j, &sumLeft, sizeof sumLeft);
        std::memcpy(outRight + j, &sumRight, sizeof sumRight);
    }
    // Only the positions have moved. The level is set when each note's own run finishes.
    for (std::size_t n = 0; n < kNotes; ++n)
        group[n]->position = position[n];
    return j;
}

KOVO_TARGET_AVX2 void NoteHeads::renderNoteRunAvx2(const NoteRun& run) noexcept
{
    renderNoteRunBody<true>(run);
}

// The same lanes with thirty-two registers, which hold the run's positions and coefficients without spilling them.
KOVO_TARGET_AVX512 void NoteHeads::renderNoteRunAvx512(const NoteRun& run) noexcept
{
    renderNoteRunBody<true>(run);
}

template <bool kTwoAtOnce> KOVO_LANES_INLINE void NoteHeads::renderNoteRunBody(const NoteRun& run) noexcept
{
    // One note of render over the block. Its motion is held in locals, which the sums' stores cannot alias.
    NoteSlot& s = *run.slot;
    const TapeView tape = run.context->tape;
    double* const outLeft = run.left;
    double* const outRight = run.right;
    const std::uint32_t frames = run.frames;
    const double windowStart = tape.windowStart;
    const double windowEnd = tape.windowEnd;
    const double c = std::clamp(s.pitchRatio * run.context->rate, -kMaxRate, kMaxRate);
    // Fixed for the block. A note that reaches its sustain stage on the way goes on through the
    // envelope tick, which returns the same level.
    const bool sustained = s.stage == NoteStage::Sustain;
    const double sustain = run.envelope->noteSustainLevel;
    double position = s.position;
    bool crossfading = s.crossfading;
    double crossfadePosition = s.crossfadePosition;
    double crossfadeLevel = s.crossfadeLevel;
    double crossfadeStep = s.crossfadeStep;
    for (std::uint32_t j = run.first; j < frames; ++j)
    {
        // Tested again on each pass, so a note returns to the fast run once its crossfade is over.
        if (sustained && !crossfading && sustain > 0.0)
        {
            // Until the head nears the window's edge every sample is the same read, add and step: a tight run.
            const std::uint32_t count = tightRunLength(position, c, windowStart, windowEnd, frames - j);
            if (count > 0)
            {
                const std::uint32_t end = j + count;
                // Four samples at a time where the lanes are wide (AVX2), each channel's sums read and written
                // whole, while every tap lies inside the tape (the positions summed one step at a time, as below).
                for (; kTwoAtOnce && j + 3 < end; j += 4)
                {
                    const double second = position + c;
                    const double third = second + c;
                    const double positions[4] = {position, second, third, third + c};
                    prefetchTapeLineAhead(tape.left, tape.right, tape.capacity, position, c);
                    PairLanes incomingLeft, incomingRight;
                    // Nothing has been added for these four samples yet, so the narrower loops
                    // below take over from the same j and position.
                    if (!readCubicFour(tape.left, tape.right, tape.capacity, positions, incomingLeft, incomingRight))
                        break;
                    addLanes(outLeft + j, sustain * incomingLeft);
                    addLanes(outRight + j, sustain * incomingRight);
                    position = positions[3] + c;
                }
                // Two samples at a time in one register where the lanes are wide (AVX2).
                for (; kTwoAtOnce && j + 1 < end; j += 2)
                {
                    const double next = position + c;
                    const PairLanes incoming = readCubicTwice(tape.left, tape.right, tape.capacity, position, next);
                    storeHalves(outLeft + j, outRight + j, loadHalves(outLeft + j, outRight + j) + sustain * incoming);
                    position = next + c;
                }
                // Finishes what the wider loops left, such as the last of 7 samples after a four
                // and a two, or does the whole run where the lanes are narrow.
                for (; j < end; ++j, position += c)
                {
                    const StereoPair incoming = readCubicWrapped(tape.left, tape.right, tape.capacity, position);
                    storeStereo(outLeft + j, outRight + j, loadStereo(outLeft + j, outRight + j) + sustain * incoming);
                }
                // The code below renders sample j, which would lie past the block here. Otherwise
                // it carries on with the sample right after the run.
                if (j == frames)
                    break;
            }
        }
        double e = sustain;
        if (!sustained)
        {
            // The flag can go unread, as renderRun has already turned down blocks in which a note
            // may end.
            bool finished = false;
            e = tickNoteEnvelope(s, run.dt, *run.envelope, finished);
        }
        if (e > 0.0)
        {
            const StereoPair incoming = readCubicWrapped(tape.left, tape.right, tape.capacity, position);
            StereoPair sum = loadStereo(outLeft + j, outRight + j);
            if (crossfading)
            {
                const StereoPair outgoing = readCubicWrapped(tape.left, tape.right, tape.capacity, crossfadePosition);
                const double gainOld = fadeGain(std::clamp(crossfadeLevel, 0.0, 1.0));
                const double gainNew = fadeGain(std::clamp(1.0 - crossfadeLevel, 0.0, 1.0));
                sum += e * (gainNew * incoming + gainOld * outgoing);
            }
            else
                sum += e * incoming;
            storeStereo(outLeft + j, outRight + j, sum);
        }
        // The same order as in render: mix, advance the crossfade, then test the edge. Changing it
        // in one place only would make the two paths differ.
        if (crossfading)
        {
            crossfadePosition += c;
            crossfadeLevel = std::clamp(crossfadeLevel - crossfadeStep, 0.0, 1.0);
            if (crossfadeLevel <= 0.0)
            {
                crossfading = false;
                crossfadePosition = 0.0;
                crossfadeLevel = 1.0;
                crossfadeStep = 1.0;
            }
        }
        const double next = position + c;
        const bool crossedForward = c >= 0.0 && next >= windowEnd;
        const bool crossedBackward = c < 0.0 && next < windowStart;
        if (crossedForward || crossedBackward)
        {
            crossfading = true;
            crossfadePosition = next;
            crossfadeLevel = 1.0;
            crossfadeStep = cutFadeStep(c, run.fadeSamples);
            position = crossedForward ? windowStart : windowEnd;
        }
        else
            position = next;
    }
    // A sustained note skips the envelope tick, which would have stored this level. release takes
    // its starting level from here.
    if (sustained && frames > 0)
        s.level = sustain;
    // Puts the motion back into the slot for the next block. The envelope's fields were already
    // updated in place by the tick.
    s.position = position;
    s.crossfading = crossfading;
    s.crossfadePosition = crossfadePosition;
    s.crossfadeLevel = crossfadeLevel;
    s.crossfadeStep = crossfadeStep;
}
} // namespace kovo

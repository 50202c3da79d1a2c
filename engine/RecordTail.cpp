/*
 * Carries a take on after its stop and copies recorded frames to just outside the window.
 * mirrorWrittenFrames notes the last written frame; start sets the cursor eight frames past it and
 * lists the frames skipped. In the post-roll, extendAndFillGap writes one listed frame per call
 * and writeCursor writes at the cursor and moves it, so the gap closes while the cursor runs
 * ahead. beginTake has to come before the take's first written frames, because it clears the note
 * that start relies on.
 */
#include "RecordTail.h"

#include "WindowFold.h"
#include "realtime/SharedSamples.h"

#include <algorithm>
#include <cmath>

namespace kovo
{
namespace
{
// One more than kMaxGapFrames, so the list exactly fills the gap: after frame 100 going forward,
// the cursor is 108 and the list holds 101 to 107.
constexpr std::int64_t kFramesBehindHead = 8;

bool windowIsEmpty(const TapeView& tape) noexcept
{
    // An inverted window counts as empty too, which keeps unsigned length subtractions from
    // wrapping and foldFrame from dividing by zero.
    return tape.windowEnd <= tape.windowStart;
}
} // namespace

void RecordTail::reset(std::uint32_t windowEnd) noexcept
{
    *this = RecordTail{};
    tailCursor = windowEnd;
}

void RecordTail::resetTakeState() noexcept
{
    mirrorOn = false;
    mirrorReverse = false;
    mirrorLength = 0;
    extendAtEdge = false;
    extendCount = 0;
    hasLastWritten = false;
    lastWrittenFrame = 0;
}

void RecordTail::beginTake(bool reverse, std::uint32_t length) noexcept
{
    // Must come first, since it also zeroes the direction and length set below.
    resetTakeState();
    mirrorReverse = reverse;
    mirrorLength = length;
}

std::uint32_t RecordTail::foldFrame(const TapeView& tape, std::int64_t frame) noexcept
{
    if (windowIsEmpty(tape))
        return tape.windowStart;
    const std::int64_t length = tape.windowEnd - tape.windowStart;
    // The remainder is negative for a frame before the window: in a window from 100 to 200, frame
    // 95 gives -5, then 95, and lands on 195.
    std::int64_t offset = (frame - tape.windowStart) % length;
    if (offset < 0)
        offset += length;
    return static_cast<std::uint32_t>(tape.windowStart + offset);
}

std::uint32_t RecordTail::cursorFromPosition(const TapeView& tape, double headPosition) const noexcept
{
    if (tape.capacity == 0)
        return 0;
    const double x =
        foldIntoWindow(tailReverse ? headPosition + 1.0 : headPosition - 1.0, tape.windowStart, tape.windowEnd);
    return static_cast<std::uint32_t>(std::fmod(x, static_cast<double>(tape.capacity)));
}

void RecordTail::buildGapList(const TapeView& tape) noexcept
{
    tailGapRead = 0;
    tailGapCount = 0;
    if (windowIsEmpty(tape) || tape.capacity == 0)
        return;
    // Counting the distance down puts the frame next to the last written one first, so the gap is
    // filled in the direction of travel.
    for (std::int64_t distance = kMaxGapFrames; distance >= 1; --distance)
    {
        const auto frame = foldFrame(tape, tailReverse ? tailCursor + distance : tailCursor - distance);
        if (frame < tape.capacity)
            tailGap[tailGapCount++] = frame;
    }
}

void RecordTail::start(const TapeView& tape, bool reverse, double headPosition, std::uint32_t length) noexcept
{
    tailActive = true;
    // Set before the cursor and the gap list are worked out, as both read the direction.
    tailReverse = reverse;
    tailCursor = tape.windowEnd;
    tailGapRead = tailGapCount = 0;
    mirrorReverse = reverse;
    mirrorLength = length;
    if (hasLastWritten && !windowIsEmpty(tape))
        tailCursor = foldFrame(tape, static_cast<std::int64_t>(lastWrittenFrame) +
                                         (reverse ? -kFramesBehindHead : kFramesBehindHead));
    else
        tailCursor = cursorFromPosition(tape, headPosition);
    buildGapList(tape);
    // True when the cursor sits on the window's outermost frame in its direction, such as 199 for
    // a window from 100 to 200 going forward.
    extendAtEdge = reverse ? tailCursor == tape.windowStart : tape.windowEnd > 0 && tailCursor + 1 == tape.windowEnd;
}

void RecordTail::restartFrom(const TapeView& tape, double headPosition, bool reverse) noexcept
{
    tailActive = true;
    tailReverse = reverse;
    // Gap frames still waiting belong to the old cursor position and are dropped.
    tailGapRead = tailGapCount = 0;
    tailCursor = cursorFromPosition(tape, headPosition);
}

void RecordTail::writeFrame(const TapeView& tape, TapeWriter& writer, std::uint32_t frame, double inputLeft,
                            double inputRight, double keep, double write, double keepCutoffHz,
                            RecordedRange& recorded) noexcept
{
    if (frame >= tape.capacity)
        return;
    const auto mixed =
        writer.mix(tape.left[frame], tape.right[frame], inputLeft, inputRight, keep, write, keepCutoffHz);
    realtime::storeSharedSample(tape.left + frame, mixed.left);
    realtime::storeSharedSample(tape.right + frame, mixed.right);
    recorded.widen(frame, tape.capacity);
}

bool RecordTail::extendAndFillGap(const TapeView& tape, TapeWriter& writer, double inputLeft, double inputRight,
                                  double keep, double write, double keepCutoffHz, RecordedRange& recorded) noexcept
{
    if (extendAtEdge)
    {
        ++extendCount;
        // Both sides stop at the tape's ends: a window start of 3 with a count of 5 gives 0
        // instead of wrapping below zero.
        if (tailReverse)
            recorded.startFrame =
                std::min(recorded.startFrame, tape.windowStart - std::min(tape.windowStart, extendCount));
        else if (tape.windowEnd < tape.capacity)
            recorded.endFrame =
                std::max(recorded.endFrame, static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                tape.capacity, std::uint64_t{tape.windowEnd} + extendCount)));
    }
    if (tailGapRead >= tailGapCount || tape.left == nullptr || tape.right == nullptr)
        return false;
    writeFrame(tape, writer, tailGap[tailGapRead++], inputLeft, inputRight, keep, write, keepCutoffHz, recorded);
    return true;
}

void RecordTail::writeCursor(const TapeView& tape, TapeWriter& writer, double inputLeft, double inputRight, double keep,
                             double write, double keepCutoffHz, RecordedRange& recorded) noexcept
{
    if (!tailActive || tape.left == nullptr || tape.right == nullptr)
        return;
    writeFrame(tape, writer, tailCursor, inputLeft, inputRight, keep, write, keepCutoffHz, recorded);
    // The cursor is not folded back into the window. The tape's first or last frame is still
    // written, then the tail switches off instead of stepping outside.
    if (tailReverse)
    {
        if (tailCursor == 0)
            tailActive = false;
        else
            --tailCursor;
    }
    else if (std::uint64_t{tailCursor} + 1 < tape.capacity)
        ++tailCursor;
    else
        tailActive = false;
}

void RecordTail::mirrorWrittenFrames(const TapeView& tape, const std::uint32_t* frames, std::uint32_t count,
                                     std::uint32_t fallbackMirrorLength, RecordedRange& recorded) noexcept
{
    if (count == 0)
        return;
    // Noted before the mirror checks, because start needs it even when the mirror is off.
    hasLastWritten = true;
    lastWrittenFrame = frames[count - 1];
    if (tape.left == nullptr || tape.right == nullptr || tape.capacity == 0 || !mirrorOn || windowIsEmpty(tape))
        return;
    std::uint32_t m = mirrorLength != 0 ? mirrorLength : fallbackMirrorLength;
    m = std::min(m, tape.windowEnd - tape.windowStart);
    std::uint32_t sourceStart = 0;
    std::uint32_t destination = 0;
    // For a window from 100 to 200 and m = 10, reverse copies 190..199 to 90..99 and forward
    // copies 100..109 to 200..209. Either way m shrinks to the room the tape has there.
    if (mirrorReverse)
    {
        m = std::min(m, tape.windowStart);
        sourceStart = tape.windowEnd - m;
        destination = tape.windowStart - m;
    }
    else
    {
        if (tape.windowEnd >= tape.capacity)
            return;
        m = std::min(m, tape.capacity - tape.windowEnd);
        sourceStart = tape.windowStart;
        destination = tape.windowEnd;
    }
    if (m == 0)
        return;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto frame = frames[i];
        if (frame < sourceStart || frame - sourceStart >= m)
            continue;
        const auto copy = destination + (frame - sourceStart);
        if (copy >= tape.capacity)
            continue;
        // Reads the sample back from the tape, so the take's own write has to be done before this
        // call.
        realtime::storeSharedSample(tape.left + copy, tape.left[frame]);
        realtime::storeSharedSample(tape.right + copy, tape.right[frame]);
        recorded.widen(copy, tape.capacity);
    }
}
} // namespace kovo

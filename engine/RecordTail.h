#pragma once

#include "TapeWriter.h"

#include <cstdint>

namespace kovo
{
// The tape and window a voice records on, as the tail and the mirror see it for one sample.
struct TapeView
{
    double* left = nullptr;
    double* right = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t windowStart = 0;
    std::uint32_t windowEnd = 0;
};

// What a voice keeps around a take besides the writer: the tail cursor that carries the take frame by
// frame through the post-roll after the stop (past the window edge, up to the tape's ends), and the mirror
// that repeats the window's first frames after its end while recording crosses the loop start, so that the
// fade of a wrap plays the same material. Audio thread only, inside render (and setLoopBounds).
class RecordTail
{
public:
    static constexpr std::uint32_t kMaxGapFrames = 7;

    // Everything off; the cursor sits at the window end.
    void reset(std::uint32_t windowEnd) noexcept;
    // Forgets the mirror, the edge extension and the last written frame.
    void resetTakeState() noexcept;
    // A take starts: mirror, extension and last written frame cleared for it.
    void beginTake(bool reverse, std::uint32_t mirrorLength) noexcept;

    // At the stop: the cursor continues where the writer stopped (or one frame behind the head), the gap
    // list covers the frames between the last written one and the cursor.
    void start(const TapeView& tape, bool reverse, double headPosition, std::uint32_t mirrorLength) noexcept;
    // The window moved the head during the post-roll: the tail goes on from the new head position.
    void restartFrom(const TapeView& tape, double headPosition, bool reverse) noexcept;

    // Post-roll work before the heads: the recorded range grows past the window edge, then one gap frame.
    // Answers whether a gap frame was written.
    bool extendAndFillGap(const TapeView& tape, TapeWriter& writer, double inputLeft, double inputRight, double keep,
                          double write, double keepCutoffHz, RecordedRange& recorded) noexcept;
    // Post-roll work after the heads: one frame at the cursor, then the cursor moves on.
    void writeCursor(const TapeView& tape, TapeWriter& writer, double inputLeft, double inputRight, double keep,
                     double write, double keepCutoffHz, RecordedRange& recorded) noexcept;

    void setMirrorOn() noexcept { mirrorOn = true; }
    // After a recording sample: remember the last written frame and mirror the frames written.
    void mirrorWrittenFrames(const TapeView& tape, const std::uint32_t* frames, std::uint32_t count,
                             std::uint32_t fallbackMirrorLength, RecordedRange& recorded) noexcept;

    bool isTailActive() const noexcept { return tailActive; }
    std::uint32_t getTailCursor() const noexcept { return tailCursor; }
    bool isMirrorOn() const noexcept { return mirrorOn; }
    // Whether mirrorWrittenFrames would read its fallback length (worked out only then: it costs a rounding).
    bool needsFallbackMirrorLength() const noexcept { return mirrorOn && mirrorLength == 0; }

private:
    static std::uint32_t foldFrame(const TapeView& tape, std::int64_t frame) noexcept;
    std::uint32_t cursorFromPosition(const TapeView& tape, double headPosition) const noexcept;
    void buildGapList(const TapeView& tape) noexcept;
    void writeFrame(const TapeView& tape, TapeWriter& writer, std::uint32_t frame, double inputLeft, double inputRight,
                    double keep, double write, double keepCutoffHz, RecordedRange& recorded) noexcept;

    bool tailActive = false;
    bool tailReverse = false;
    std::uint32_t tailCursor = 0;
    std::uint32_t tailGap[kMaxGapFrames + 1] = {};
    std::uint32_t tailGapRead = 0;
    std::uint32_t tailGapCount = 0;
    bool extendAtEdge = false;
    std::uint32_t extendCount = 0;
    bool mirrorOn = false;
    bool mirrorReverse = false;
    std::uint32_t mirrorLength = 0;
    bool hasLastWritten = false;
    std::uint32_t lastWrittenFrame = 0;
};
} // namespace kovo

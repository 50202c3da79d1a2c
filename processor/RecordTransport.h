#pragma once

#include "LoopKeyedTable.h"
#include "VoiceHandle.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// The records behind the processor's record transport: threshold arms, the takes auto truncation looks back
// at, and the record chain. The operations are KovoProcessor's (see KovoProcessor.h for their threads).

enum class RecordArmKind : std::uint8_t
{
    Single = 0,
    // The armed start of a record chain: the chain becomes active on this loop when the arm fires.
    ChainStart = 1,
};

// A recording that starts at the first input sample at or over the record threshold.
struct RecordArm
{
    kovo::VoiceHandle loop = kovo::VoiceHandle::none();
    RecordArmKind kind = RecordArmKind::Single;
};

// What was known when a free-length recording started; stopping it may cut the window down to the take.
struct RecordTake
{
    bool valid = false;
    double startPositionSeconds = 0.0;
    std::uint64_t startWrapCount = 0;
    bool forward = true;
};

// While active, recording passes from the current loop to the next loop in list order at each wrap.
struct RecordChainState
{
    bool active = false;
    std::optional<kovo::VoiceHandle> currentLoop;

    void reset() noexcept
    {
        active = false;
        currentLoop.reset();
    }
};

// Loop numbers run from 1 to 16, so no table keyed by loop holds more.
constexpr std::size_t kMaxRecordLoops = 16;
using RecordArmTable = LoopKeyedTable<RecordArm, kMaxRecordLoops>;
using RecordTakeTable = LoopKeyedTable<RecordTake, kMaxRecordLoops>;

// The threshold -120 dB means off; anything within a hair of it counts as off too.
bool isRecordThresholdOn(double thresholdDb) noexcept;

// The linear level an input sample must reach: 0 below -100 dB, so such a threshold is met by silence.
double recordThresholdGain(double thresholdDb) noexcept;

// Engine frames to record for a window of lengthSeconds played at rate; at least one frame.
std::uint64_t fixedRecordLengthFrames(double sampleRate, double lengthSeconds, double rate) noexcept;

struct TruncatedWindow
{
    double startSeconds = 0.0;
    double endSeconds = 0.0;
};

// The window a free recording that ran from the take's start to stopSeconds cuts windowStart..windowEnd down to;
// nothing when the values are not finite or the window is not longer than one sample.
std::optional<TruncatedWindow> truncatedRecordWindow(double takeStartSeconds, double stopSeconds, double windowStart,
                                                     double windowEnd, double oneSampleSeconds) noexcept;

#pragma once

#include "HeadPair.h"
#include "NoteEnvelope.h"
#include "Status.h"

#include <cstdint>
#include <vector>

namespace kovo
{
// What a new loop is made from; the buffers stay the caller's for the loop's whole life.
struct LoopCreateSpec
{
    double* bufferLeft = nullptr;
    double* bufferRight = nullptr;
    std::uint32_t capacityFrames = 0;
    double lengthSeconds = 0.0;
    double fadeSeconds = 0.0;
    double liveInputGainLeft = 0.0;
    double liveInputGainRight = 0.0;
    double inputWriteGain = 1.0;
    double bufferKeepGain = 0.0;
    double startSeconds = 0.0;
    NoteEnvelope noteEnvelope;
    int tapeStopMode = 0;
    double bufferKeepFilterCutoffHz = 0.0;
};

// Audio to load into an existing loop; a source rate not above 0 means the engine's rate.
struct LoopAudioBuffer
{
    const double* bufferLeft = nullptr;
    const double* bufferRight = nullptr;
    std::uint32_t frames = 0;
    double sourceSampleRate = 0.0;
};

// What the editor, grid, script host and processor read about one loop. Neutral on error:
// false, zeros, rate ratio 1 and rate 1.
struct LoopInfo
{
    Status status = Status::ok;
    bool isPlaying = false;
    bool isRecording = false;
    double positionSeconds = 0.0;
    double loopLengthSeconds = 0.0;
    double bufferSeconds = 0.0;
    double phase = 0.0;
    double rangeStartSeconds = 0.0;
    double rangeEndSeconds = 0.0;
    double rangePhase = 0.0;
    double rateRatio = 1.0;
    double rate = 1.0;
    double panCurrent = 0.0;
    double pan = 0.0;
    double volumeCurrentDb = 0.0;
    double volumeDb = 0.0;
};

struct LoopBoundsResult
{
    Status status = Status::ok;
    double start = 0.0;
    double end = 0.0;
};

// A loop's window and its reference range (the recorded window, or the window itself), in seconds.
struct LoopRangeResult
{
    Status status = Status::ok;
    double windowStartSeconds = 0.0;
    double windowEndSeconds = 0.0;
    double rangeStartSeconds = 0.0;
    double rangeEndSeconds = 0.0;
};

struct SecondsResult
{
    Status status = Status::ok;
    double seconds = 0.0;
};

struct CountResult
{
    Status status = Status::ok;
    std::uint64_t count = 0;
};

struct FlagResult
{
    Status status = Status::ok;
    bool value = false;
};

struct PlayHeadsResult
{
    Status status = Status::ok;
    std::vector<PlayHeadSnapshot> heads;
};

// Optional per-loop settings: only groups whose present flag is set are applied, in field order.
struct LoopSettingsPatch
{
    double liveInputGainLeft = 0.0;
    bool hasLiveInputGainLeft = false;
    double liveInputGainRight = 0.0;
    bool hasLiveInputGainRight = false;
    double inputWriteGain = 0.0;
    bool hasInputWriteGain = false;
    double bufferKeepGain = 0.0;
    bool hasBufferKeepGain = false;
    double keepFilterCutoffHz = 0.0;
    bool hasKeepFilterCutoff = false;
    double pan = 0.0;
    double panSlewSeconds = 0.0;
    bool hasPan = false;
    double volumeDb = 0.0;
    double volumeSlewSeconds = 0.0;
    bool hasVolume = false;
    NoteEnvelope noteEnvelope;
    bool hasNoteEnvelope = false;
    std::uint8_t tapeStopMode = 0;
    bool hasTapeStopMode = false;
};

// A loop put back from saved frames: its audio, window and recorded range, and the rates they were counted at.
struct LoopDump
{
    const double* left = nullptr;
    const double* right = nullptr;
    std::uint32_t frames = 0;
    std::uint32_t loopStartFrame = 0;
    std::uint32_t loopEndFrame = 0;
    std::uint32_t recordedStartFrame = 0;
    std::uint32_t recordedEndFrame = 0;
    std::uint32_t sampleRateHz = 0;
    std::uint32_t sourceSampleRateHz = 0;
};

// The window and recorded range a dump loads, as frames of its audio, and the rate of its material.
struct LoopDumpFrames
{
    std::uint32_t loopStartFrame = 0;
    std::uint32_t loopEndFrame = 0;
    std::uint32_t recordedStartFrame = 0;
    std::uint32_t recordedEndFrame = 0;
    std::uint32_t sourceSampleRateHz = 0;
};

// The checks LooperEngine::loadLoopDump makes of a dump's numbers before it changes anything (its audio pointers
// aside): 1 when a count or rate is 0 or the window and recorded range do not fit the audio, else 0 and the frames
// it would load, rebased when they count from before the audio. Any thread.
Status checkLoopDumpFrames(const LoopDump& dump, LoopDumpFrames& frames) noexcept;
} // namespace kovo

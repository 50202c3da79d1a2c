#pragma once

#include "VoiceHandle.h"

#include <cstdint>

namespace kovo
{
enum class EngineCommandKind : std::uint8_t
{
    None = 0,
    SetRecordEnabled = 1,
    SetPlaybackEnabled = 2,
    Seek = 3,
    SetLoopBounds = 6,
};

// A sample-timed command for one voice, drained by the audio thread at the start of each block.
struct EngineCommand
{
    EngineCommandKind kind = EngineCommandKind::None;
    std::uint32_t voiceIndex = VoiceHandle::kNoSlot;
    std::uint64_t sampleTime = 0;
    std::uint64_t sequence = 0; // stamped by CommandQueue::push
    double value = 0.0;         // on/off for kinds 1 and 2: on when >= 0.5
    double seekSeconds = 0.0;
    double seekRate = 1.0;
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    // The slot's generation when the command was queued: a command never reaches a later loop in the same slot.
    std::uint32_t generation = 0;

    static EngineCommand forVoice(EngineCommandKind kind, VoiceHandle handle, std::uint64_t sampleTime)
    {
        EngineCommand command;
        command.kind = kind;
        command.voiceIndex = handle.slotIndex();
        command.generation = handle.generation();
        command.sampleTime = sampleTime;
        return command;
    }
};

enum class EngineEventKind : std::uint8_t
{
    LoopWrapped = 0,
    LoopBoundsApplied = 1,
    RecordStopped = 2,
    RecordFinished = 3,
    TransportChanged = 4,
    CommandsDropped = 5,
};

// An event the audio thread reports back; the processor polls them after each block.
struct EngineEvent
{
    EngineEventKind kind = EngineEventKind::LoopWrapped;
    std::uint32_t voiceIndex = VoiceHandle::kNoSlot;
    std::uint32_t sampleOffset = 0;
    std::uint64_t sampleTime = 0;
    std::uint64_t sequence = 0; // stamped by CommandQueue::pushEvent
};

// What LooperEngine::pollEvents hands out: an event without its sequence number.
struct EngineEventRecord
{
    EngineEventKind kind = EngineEventKind::LoopWrapped;
    std::uint32_t voiceIndex = VoiceHandle::kNoSlot;
    std::uint32_t sampleOffset = 0;
    std::uint64_t sampleTime = 0;
};
} // namespace kovo

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One play head as a loop view draws it, copied from the engine's head report (its position in seconds left out).
struct LoopViewHead
{
    static constexpr std::uint8_t kActiveHead = 0;
    static constexpr std::uint8_t kInactiveHead = 1;
    static constexpr std::uint8_t kNoteHead = 2;

    std::uint8_t kind = kInactiveHead;
    std::uint8_t state = 0; // HeadState: 0 Stopped, 1 FadeIn, 2 Playing, 3 FadeOut
    double phase = 0.0;
    double rate = 1.0;
    double gain = 0.0;
    std::uint8_t note = 0;
    bool fadingOut = false;
};

// What the loop manager hands each loop view per tick: the loop's transport, position and heads (the active head,
// the inactive head, then one per sounding note; at most kMaxHeads).
struct LoopViewState
{
    static constexpr std::size_t kMaxHeads = 130;

    bool isPlaying = false;
    bool isRecording = false;
    bool isArmed = false;
    double positionSeconds = 0.0;
    double lengthSeconds = 0.0;
    double phase = 0.0;
    double rate = 1.0;
    std::array<LoopViewHead, kMaxHeads> heads{};
    std::size_t headCount = 0;
};

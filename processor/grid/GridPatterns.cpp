#include "GridController.h"

#include "KovoProcessor.h"

// Key patterns: recording a tile's actions and playing them back.

namespace
{
using kovo::realtime::SpinLockGuard;
} // namespace

void GridController::recordPatternEvent(int, const GridPatternEvent&, double) {}

void GridController::togglePatternRecording(int, double) {}

void GridController::togglePatternPlayback(int, double) {}

void GridController::advancePatterns(double) {}

void GridController::updatePatternsPlayingFlag()
{
    SpinLockGuard guard(stateLock);
    updatePatternsPlayingFlagLocked();
}

void GridController::updatePatternsPlayingFlagLocked() noexcept
{
    bool playing = false;
    for (const auto& pattern : patterns)
        playing = playing || pattern.playing;
    patternsPlaying.store(playing, std::memory_order_release);
}

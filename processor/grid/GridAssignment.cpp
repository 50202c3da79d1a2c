#include "GridController.h"

#include "GridLayout.h"
#include "KovoProcessor.h"

#include <algorithm>
#include <cmath>

// The hold of a tile's top-left key: a short press sets the tile to iso, a long one opens loop assignment mode.

namespace
{
using kovo::realtime::SpinLockGuard;
} // namespace

void GridController::updateAssignHold(double nowSeconds)
{
    if (!std::isfinite(nowSeconds))
        return;
    SpinLockGuard guard(stateLock);
    if (assignHold.active && !assignHold.longHold && nowSeconds - assignHold.pressSeconds >= kGridAssignHoldSeconds)
    {
        assignHold.longHold = true;
        assignHold.pickCounters.clear();
    }
}

bool GridController::trackAssignHold(const GridInputEvent& event, int lx, int ly)
{
    if (lx != 0 || ly != 0)
        return false;
    // A top-left key of a tile beyond the tracked ones is consumed and does nothing.
    if (event.tile < 0 || event.tile >= kMaxGridTiles)
        return true;
    SpinLockGuard guard(stateLock);
    if (event.pressed)
    {
        if (assignHold.active)
            return true;
        assignHold.reset();
        assignHold.active = true;
        assignHold.tile = event.tile;
        assignHold.x = event.x;
        assignHold.y = event.y;
        assignHold.pressSeconds = event.timeSeconds;
        ++assignHold.serial;
        return true;
    }
    if (!assignHold.active || assignHold.tile != event.tile || assignHold.x != event.x || assignHold.y != event.y)
        return true;
    if (!assignHold.longHold && std::max(event.timeSeconds - assignHold.pressSeconds, 0.0) < kGridAssignHoldSeconds)
    {
        auto& state = touchGridTile(tileStates, event.tile);
        state.mode = GridTileMode::iso;
        state.clearHeldKeys();
    }
    assignHold.reset();
    return true;
}

void GridController::tickAssignHold(double nowSeconds)
{
    updateAssignHold(nowSeconds);
}

bool GridController::handleAssignLoopKey(const GridInputEvent&, int)
{
    return true;
}

void GridController::handleAssignPickKey(const GridInputEvent&, const kovo::MonomeRuntimeState&) {}

void GridController::pruneAssignments(std::uint32_t existingNumbers)
{
    SpinLockGuard guard(stateLock);
    pruneAssignmentsLocked(existingNumbers);
}

void GridController::pruneAssignmentsLocked(std::uint32_t existingNumbers) noexcept
{
    for (auto& number : assignments)
        if (number > 0 && (number > kGridAssignLoopNumbers || (existingNumbers & (1u << number)) == 0))
            number = 0;
}

int GridController::runLoopRequests()
{
    return 0;
}

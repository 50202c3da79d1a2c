#include "GridController.h"

#include "GridJson.h"
#include "GridLayout.h"
#include "KovoProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Loop assignment mode: the hold of a tile's top-left key, the loop-number keys of the bottom row (creating
// missing loops, deleting the tile's own loop after a 2 s press), picks by the pan x volume map, and the tile to
// loop-number assignments with their JSON form "monomeLoopAssignmentsByTile".
//
// The audio thread times the gestures; loops are created and deleted on the message thread, which the audio thread
// hands the request to through a bounded queue: a minute of audio is never allocated and zeroed in the audio
// callback, and the loop list changes only inside a suspension of audio processing as every other structural
// change does.

namespace
{
using kovo::realtime::SpinLockGuard;

constexpr double kFallbackSampleRate = 48000.0;
constexpr double kGridLoopWindowSeconds = 60.0;
constexpr double kGridLoopStartSeconds = 10.0;

std::uint64_t deviceKey(int x, int y) noexcept
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
}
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
    if (!std::isfinite(nowSeconds))
        return;
    int number = 0;
    {
        SpinLockGuard guard(stateLock);
        if (assignHold.isAssignmentMode() && assignHold.deleteArmed && !assignHold.deleteFired &&
            nowSeconds - assignHold.armedAtSeconds >= kGridDeleteDelaySeconds)
        {
            number = assignHold.armedLoopNumber;
            assignHold.deleteFired = true;
        }
    }
    if (number <= 0)
        return;
    if (const auto loop = processor.findLoopByNumber(static_cast<unsigned>(number)))
    {
        GridLoopRequest request;
        request.kind = GridLoopRequest::Kind::remove;
        request.loopNumber = number;
        request.loop = *loop;
        loopRequests.push(request);
    }
    SpinLockGuard guard(stateLock);
    assignHold.disarmDeletion();
}

bool GridController::handleAssignLoopKey(const GridInputEvent& event, int rows)
{
    if (rows < 1 || event.y + 1 != rows)
        return false;
    GridLoopRequest request;
    {
        SpinLockGuard guard(stateLock);
        if (!assignHold.isAssignmentMode())
            return true;
        request.tile = assignHold.tile;
        request.holdSerial = assignHold.serial;
    }
    if (event.x >= kGridAssignLoopNumbers)
        return true;
    const int number = event.x + 1;
    if (!event.pressed)
    {
        SpinLockGuard guard(stateLock);
        if (assignHold.deleteArmed && assignHold.armedLoopNumber == number)
            assignHold.disarmDeletion();
        return true;
    }

    request.loopNumber = number;
    request.eventSeconds = event.timeSeconds;
    std::optional<int> currentNumber;
    if (const auto current = resolveTileLoop(request.tile))
        currentNumber = processor.getLoopNumber(*current);
    if (const auto target = processor.findLoopByNumber(static_cast<unsigned>(number)))
    {
        assignLoopToHeldTile(request, *target, true, currentNumber);
        return true;
    }
    // A missing loop is made on the message thread, which then assigns it if the hold is still the same.
    if (processor.isEngineReady())
    {
        request.kind = GridLoopRequest::Kind::create;
        loopRequests.push(request);
    }
    return true;
}

void GridController::assignLoopToHeldTile(const GridLoopRequest& request, kovo::VoiceHandle target, bool existed,
                                          std::optional<int> currentNumber)
{
    const auto existing = existingLoopNumbers();
    {
        SpinLockGuard guard(stateLock);
        // A decision taken for a hold that has ended or moved on is dropped; a created loop stays.
        if (!assignHold.isAssignmentMode() || assignHold.tile != request.tile ||
            assignHold.serial != request.holdSerial)
            return;
        assignments[static_cast<std::size_t>(request.tile)] = request.loopNumber;
        pruneAssignmentsLocked(existing);
        assignHold.pickCounters.clear();
        assignHold.disarmDeletion();
        // Pressing the number of the loop the tile already plays arms its deletion.
        if (existed && currentNumber && *currentNumber == request.loopNumber)
        {
            assignHold.deleteArmed = true;
            assignHold.armedLoopNumber = request.loopNumber;
            assignHold.armedAtSeconds = request.eventSeconds;
        }
    }
    processor.setActiveLoop(target);
    processor.setFooterWaveformLoop(target);
}

void GridController::handleAssignPickKey(const GridInputEvent& event, const kovo::MonomeRuntimeState& device)
{
    int tile = 0;
    std::uint64_t serial = 0;
    {
        SpinLockGuard guard(stateLock);
        if (!assignHold.isAssignmentMode())
            return;
        tile = assignHold.tile;
        serial = assignHold.serial;
    }
    if (!device.connected || device.cols < 1 || device.rows < 1)
        return;

    // The loops whose 2 x 2 block covers the key, in loop-number order (the list's own order).
    std::array<int, kLastLoopNumber> hits{};
    std::size_t hitCount = 0;
    for (const auto& entry : processor.getLoopEntries())
    {
        const auto info = processor.getEngine().getLoopInfo(entry.handle);
        if (info.status != kovo::Status::ok)
            continue;
        const int column = gridColumnForPan(device.cols, info.pan);
        const int row = gridRowForVolumeDb(device.rows, info.volumeDb);
        if (column <= event.x && event.x <= column + 1 && row <= event.y && event.y <= row + 1 &&
            hitCount < hits.size())
            hits[hitCount++] = entry.loopNumber;
    }
    if (hitCount == 0)
        return;

    const auto existing = existingLoopNumbers();
    int chosen = 0;
    {
        SpinLockGuard guard(stateLock);
        if (!assignHold.isAssignmentMode() || assignHold.tile != tile || assignHold.serial != serial)
            return;
        const auto picks = assignHold.pickCounters.takeAndCount(deviceKey(event.x, event.y));
        chosen = hits[static_cast<std::size_t>(picks % hitCount)];
        assignments[static_cast<std::size_t>(tile)] = chosen;
        pruneAssignmentsLocked(existing);
        assignHold.disarmDeletion();
    }
    if (const auto target = processor.findLoopByNumber(static_cast<unsigned>(chosen)))
    {
        processor.setActiveLoop(target);
        processor.setFooterWaveformLoop(target);
    }
}

int GridController::runLoopRequests()
{
    std::array<GridLoopRequest, kGridLoopRequestCapacity> requests{};
    std::size_t count = 0;
    loopRequests.takeAll([&](const GridLoopRequest& request) { requests[count++] = request; });
    for (std::size_t i = 0; i < count; ++i)
        runLoopRequest(requests[i]);
    return static_cast<int>(count);
}

void GridController::runLoopRequest(const GridLoopRequest& request)
{
    if (request.kind == GridLoopRequest::Kind::remove)
    {
        deleteLoopFromGrid(request.loop);
        return;
    }
    auto target = processor.findLoopByNumber(static_cast<unsigned>(request.loopNumber));
    if (!target)
    {
        if (!processor.isEngineReady())
            return;
        const double rate =
            processor.getEngineSampleRate() > 0.0 ? processor.getEngineSampleRate() : kFallbackSampleRate;
        const double frames = std::max(1.0, std::floor(addAllocationHeadroomSeconds(kGridLoopWindowSeconds) * rate));
        target = processor.createLoop(static_cast<std::uint32_t>(std::min(frames, 4294967295.0)), nullptr,
                                      kGridLoopWindowSeconds, kGridLoopStartSeconds,
                                      static_cast<std::uint32_t>(request.loopNumber));
        processor.publishControlState();
        if (!target)
            return;
    }
    // A loop the tile did not play before: never armed for deletion.
    assignLoopToHeldTile(request, *target, false, std::nullopt);
}

bool GridController::deleteLoopFromGrid(kovo::VoiceHandle loop)
{
    // The processor's own deletion releases the loop's grid notes, republishes the list (pruning the assignments)
    // and the control state, all with audio processing suspended.
    return processor.isEngineReady() && processor.deleteLoop(loop);
}

std::uint32_t GridController::existingLoopNumbers() const
{
    std::uint32_t numbers = 0;
    for (unsigned number = kFirstLoopNumber; number <= kLastLoopNumber; ++number)
        if (processor.isLoopNumberInUse(number))
            numbers |= 1u << number;
    return numbers;
}

void GridController::pruneAssignments(std::uint32_t existingNumbers)
{
    SpinLockGuard guard(stateLock);
    pruneAssignmentsLocked(existingNumbers);
}

void GridController::pruneAssignmentsLocked(std::uint32_t existingNumbers) noexcept
{
    for (auto& number : assignments)
        if (number > 0 && (number > static_cast<int>(kLastLoopNumber) || (existingNumbers & (1u << number)) == 0))
            number = 0;
}

juce::var GridController::assignmentsToVar() const
{
    std::array<int, kMaxGridTiles> copy{};
    {
        SpinLockGuard guard(stateLock);
        copy = assignments;
    }
    auto* object = new juce::DynamicObject();
    for (std::size_t tile = 0; tile < copy.size(); ++tile)
        if (copy[tile] > 0)
            object->setProperty(juce::String(static_cast<int>(tile)), copy[tile]);
    return juce::var(object);
}

void GridController::restoreAssignments(const juce::var& value)
{
    std::array<int, kMaxGridTiles> restored{};
    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
        {
            const auto tile = readGridTileNumber(property.name.toString());
            if (tile < 0 || tile >= kMaxGridTiles || !isGridJsonNumber(property.value))
                continue;
            const double number = static_cast<double>(property.value);
            // Converted without overflow: anything past the last loop number is pruned below.
            if (!(number >= 1.0))
                continue;
            restored[static_cast<std::size_t>(tile)] =
                static_cast<int>(std::min(std::trunc(number), static_cast<double>(std::numeric_limits<int>::max())));
        }
    const auto existing = existingLoopNumbers();
    SpinLockGuard guard(stateLock);
    assignments = restored;
    pruneAssignmentsLocked(existing);
}

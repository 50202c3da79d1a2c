#include "GridController.h"

#include "GridLayout.h"
#include "KovoProcessor.h"

#include <algorithm>
#include <cmath>

// The LED frame the grid runtime asks for every 16 ms, rebuilt from scratch: per tile the menu column and the live
// area of its mode, or the loop-assignment view while a top-left key is held long. Grid worker thread: it reads the
// loop list the processor publishes (handles and loop numbers from one snapshot), the envelope bindings, a copy of
// the tile state and the engine's thread-safe queries.

namespace
{
using kovo::realtime::SpinLockGuard;

constexpr float kOn = 1.0f;
constexpr float kExistingLoopNumber = 7.0f / 15.0f;
constexpr float kMark = 4.0f / 15.0f;
constexpr float kSoundingNote = 2.0f / 15.0f;
constexpr float kLoopBlockStep = 0.2f;
constexpr double kBlinkPerSecond = 6.0;

// Cells outside the device are skipped everywhere.
class FrameCells
{
public:
    FrameCells(std::vector<float>& levels, int columns, int rowCount) : frame(levels), cols(columns), rows(rowCount) {}

    bool contains(int x, int y) const noexcept { return x >= 0 && y >= 0 && x < cols && y < rows; }
    void raise(int x, int y, float value) noexcept
    {
        if (contains(x, y))
            at(x, y) = std::max(at(x, y), value);
    }
    void set(int x, int y, float value) noexcept
    {
        if (contains(x, y))
            at(x, y) = value;
    }
    void add(int x, int y, float value) noexcept
    {
        if (contains(x, y))
            at(x, y) = std::min(at(x, y) + value, kOn);
    }

private:
    float& at(int x, int y) noexcept
    {
        return frame[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * static_cast<std::size_t>(cols)];
    }

    std::vector<float>& frame;
    int cols;
    int rows;
};

// What the frame needs of the tile state, copied under the lock once per frame.
struct TileView
{
    GridTileMode mode = GridTileMode::iso;
    bool patternRecording = false;
    bool patternPlaying = false;
    int assignedNumber = 0;
};

// A tile's loop from the published list: its assigned loop when that exists, else its position in the list.
std::optional<kovo::VoiceHandle> publishedTileLoop(const PublishedLoopList& loops, int assignedNumber, int tile)
{
    if (assignedNumber > 0)
        if (const auto loop = loops.findLoopByNumber(static_cast<unsigned>(assignedNumber)))
            return loop;
    if (tile >= 0 && static_cast<std::size_t>(tile) < loops.listed().size())
        return loops.listed()[static_cast<std::size_t>(tile)].handle;
    return std::nullopt;
}

// The loop's set rate, without the ratio of a loop recorded at another sample rate.
double playbackRateOf(const kovo::LoopInfo& info) noexcept
{
    return info.rateRatio > 0.0 && std::isfinite(info.rateRatio) ? info.rate / info.rateRatio : info.rate;
}
} // namespace

void GridController::renderLeds(int cols, int rows, std::vector<float>& frame)
{
    frame.assign(static_cast<std::size_t>(std::max(cols, 0)) * static_cast<std::size_t>(std::max(rows, 0)), 0.0f);
    if (cols < 1 || rows < 1)
        return;
    const double now = processor.controlNowSeconds();
    // A long hold turns into assignment mode within one frame, even while no key arrives.
    updateAssignHold(now);
    const auto handles = processor.loadLoopHandleSnapshot();
    const auto loops = processor.loadPublishedLoopList();
    if (handles == nullptr || loops == nullptr)
        return;
    bool assignmentMode = false;
    {
        SpinLockGuard guard(stateLock);
        assignmentMode = assignHold.isAssignmentMode();
    }
    if (assignmentMode)
        renderAssignmentView(cols, rows, now, *loops, frame);
    else
        renderNormalView(cols, rows, *loops, frame);
}

void GridController::renderAssignmentView(int cols, int rows, double nowSeconds, const PublishedLoopList& loops,
                                          std::vector<float>& frame)
{
    int tile = 0;
    bool deleteArmed = false;
    int armedNumber = 0;
    double armedAt = 0.0;
    int assignedNumber = 0;
    {
        SpinLockGuard guard(stateLock);
        tile = assignHold.tile;
        deleteArmed = assignHold.deleteArmed;
        armedNumber = assignHold.armedLoopNumber;
        armedAt = assignHold.armedAtSeconds;
        assignedNumber = assignments[static_cast<std::size_t>(tile)];
    }
    const auto& engine = processor.getEngine();
    FrameCells cells(frame, cols, rows);
    const auto blockOf = [cols, rows](const kovo::LoopInfo& info)
    { return std::make_pair(gridColumnForPan(cols, info.pan), gridRowForVolumeDb(rows, info.volumeDb)); };

    // Every loop lights its 2 x 2 block; loops sharing a block make it brighter.
    for (const auto& loop : loops.listed())
    {
        const auto info = engine.getLoopInfo(loop.handle);
        if (info.status != kovo::Status::ok)
            continue;
        const auto [c, r] = blockOf(info);
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                cells.add(c + dx, r + dy, kLoopBlockStep);
    }

    std::optional<int> ownNumber;
    if (const auto own = publishedTileLoop(loops, assignedNumber, tile))
    {
        ownNumber = loops.getLoopNumber(*own);
        const auto info = engine.getLoopInfo(*own);
        if (info.status == kovo::Status::ok)
        {
            const auto [c, r] = blockOf(info);
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    cells.set(c + dx, r + dy, kOn);
        }
    }

    // The bottom row lists the loop numbers, over whatever the blocks drew there.
    const int y = rows - 1;
    for (int x = 0; x < cols; ++x)
    {
        const int number = x + 1;
        float value = 0.0f;
        const bool exists = number <= kGridAssignLoopNumbers && loops.isLoopNumberInUse(static_cast<unsigned>(number));
        if (ownNumber && number == *ownNumber)
        {
            value = exists ? kOn : 0.0f;
            // An armed deletion blinks the number six times a second until it fires.
            if (deleteArmed && armedNumber == number && nowSeconds - armedAt < kGridDeleteDelaySeconds &&
                std::fmod(nowSeconds * kBlinkPerSecond, 1.0) >= 0.5)
                value = 0.0f;
        }
        else if (exists)
            value = kExistingLoopNumber;
        cells.set(x, y, value);
    }
}

void GridController::renderNormalView(int cols, int rows, const PublishedLoopList& loops, std::vector<float>& frame)
{
    std::array<TileView, kMaxGridTiles> tiles{};
    {
        SpinLockGuard guard(stateLock);
        for (std::size_t t = 0; t < tiles.size(); ++t)
        {
            if (tileStates[t].present)
                tiles[t].mode = tileStates[t].mode;
            tiles[t].patternRecording = patterns[t].recording;
            tiles[t].patternPlaying = patterns[t].playing;
            tiles[t].assignedNumber = assignments[t];
        }
    }
    const auto& engine = processor.getEngine();
    const auto& bindings = getEnvelopeBindings();
    const auto& noteCells = isoNoteCellTable();
    const auto& defaultCells = isoNoteDefaultCellTable();
    FrameCells cells(frame, cols, rows);
    const int tilesPerRow = gridTilesPerRow(cols);
    const int tileCount = tilesPerRow * ((rows + kGridTileSize - 1) / kGridTileSize);

    for (int t = 0; t < tileCount; ++t)
    {
        // Tiles beyond the tracked ones play iso, unassigned and without a pattern.
        const auto view = t < kMaxGridTiles ? tiles[static_cast<std::size_t>(t)] : TileView{};
        const int ox = kGridTileSize * (t % tilesPerRow);
        const int oy = kGridTileSize * (t / tilesPerRow);
        cells.raise(ox, oy + static_cast<int>(view.mode), kOn);

        const auto loop = publishedTileLoop(loops, view.assignedNumber, t);
        if (!loop)
            continue;
        const auto info = engine.getLoopInfo(*loop);
        const bool infoOk = info.status == kovo::Status::ok;
        if (infoOk && info.isPlaying)
            cells.raise(ox, oy + 7, kOn);
        if (infoOk && info.isRecording)
            cells.raise(ox, oy + 6, kOn);
        if (view.patternPlaying)
            cells.raise(ox, oy + 5, kOn);
        if (view.patternRecording)
            cells.raise(ox, oy + 4, kOn);

        switch (view.mode)
        {
        case GridTileMode::pan_volume:
            if (infoOk)
                cells.raise(ox + gridLedColumnForPan(info.pan), oy + gridLedRowForVolumeDb(info.volumeDb), kOn);
            break;
        case GridTileMode::rate:
            if (infoOk)
            {
                const auto cell = gridLedCellForRate(playbackRateOf(info));
                cells.raise(ox + cell.lx, oy + cell.ly, kOn);
            }
            break;
        case GridTileMode::slice:
        {
            const auto bounds = engine.getLoopBoundsNormalised(*loop);
            if (bounds.status == kovo::Status::ok)
            {
                const auto s = std::llround(std::clamp(bounds.start, 0.0, 1.0) * kGridLastLiveCell);
                const auto e = std::llround(std::clamp(bounds.end, 0.0, 1.0) * kGridLastLiveCell);
                for (auto k = std::min(s, e); k <= std::max(s, e); ++k)
                    cells.raise(ox + gridLiveCellColumn(static_cast<int>(k)), oy + gridLiveCellRow(static_cast<int>(k)),
                                kMark);
            }
            if (infoOk && !std::isnan(info.rangePhase))
            {
                const auto k =
                    static_cast<int>(std::llround(std::clamp(info.rangePhase, 0.0, 1.0) * kGridLastLiveCell));
                cells.raise(ox + gridLiveCellColumn(k), oy + gridLiveCellRow(k), kOn);
            }
            break;
        }
        case GridTileMode::iso:
        {
            for (int ly = 0; ly < kGridTileSize; ++ly)
                for (int lx = 1; lx < kGridTileSize; ++lx)
                    if (isoGridNote(lx, ly) % 12 == 0)
                        cells.raise(ox + lx, oy + ly, kMark);
            const auto heads = engine.getPlayHeads(*loop);
            if (heads.status != kovo::Status::ok)
                break;
            std::array<bool, 128> sounding{};
            for (const auto& head : heads.heads)
            {
                if (head.kind != kovo::PlayHeadSnapshot::kNoteHead || head.note >= sounding.size())
                    continue;
                sounding[head.note] = true;
                const float gain = std::isnan(head.gain) ? 0.0f : static_cast<float>(std::clamp(head.gain, 0.0, 1.0));
                // The key that started the note, possibly on another tile showing the same loop; else its default.
                if (const auto key = bindings.find(*loop, head.note))
                    cells.raise(key->x, key->y, gain);
                else if (defaultCells[head.note].present)
                    cells.raise(ox + defaultCells[head.note].cell.lx, oy + defaultCells[head.note].cell.ly, gain);
            }
            for (std::size_t note = 0; note < sounding.size(); ++note)
            {
                if (!sounding[note])
                    continue;
                const auto& entry = noteCells[note];
                for (int i = 0; i < entry.count; ++i)
                    cells.raise(ox + entry.cells[static_cast<std::size_t>(i)].lx,
                                oy + entry.cells[static_cast<std::size_t>(i)].ly, kSoundingNote);
            }
            break;
        }
        }
    }
}

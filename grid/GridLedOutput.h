#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace kovo
{
// A ring of light spreading from a pressed key.
struct GridPressRipple
{
    float x = 0.0f;
    float y = 0.0f;
    float ageSeconds = 0.0f;
};

// The processor's brightness for the next frame: it leaves cols x rows values 0..1, row-major, in `frame`
// (which still holds the previous frame's values).
using GridLedFrameCallback = std::function<void(std::int32_t cols, std::int32_t rows, std::vector<float>& frame)>;

constexpr int kGridQuadrantSize = 8;
constexpr int kGridQuadrantCells = kGridQuadrantSize * kGridQuadrantSize;

// 64 levels 0..15 of one 8 x 8 quadrant, row-major.
using GridQuadrantLevels = std::array<std::int32_t, kGridQuadrantCells>;

// Sends one quadrant through the active backend; answers whether the backend accepted it.
using GridLevelMapSender = std::function<bool(std::int32_t xOffset, std::int32_t yOffset, const GridQuadrantLevels&)>;

// Builds the grid's LED frames: the processor's brightness mixed with press ripples, quantised to the 16
// levels of a grid, and sent as the 8 x 8 quadrants that changed since their last accepted send.
// Worker thread only (and the thread that stops the worker, after joining it).
class GridLedOutput
{
public:
    static constexpr float kRippleLifetimeSeconds = 1.6f;
    static constexpr float kRingSpeedCellsPerSecond = 5.0f;
    static constexpr float kRingWidthCells = 0.65f;
    static constexpr float kRipplePeak = 5.0f;
    static constexpr float kGlowCap = 6.0f;
    static constexpr float kFrameScale = 15.0f;
    static constexpr std::int32_t kMaxLevel = 15;
    static constexpr std::int32_t kNeverSent = 999;

    // At connect: sizes every buffer for the grid (at most 16 x 16 cells, a larger size is clamped) and marks
    // every cell as never sent, so the first frame sends every quadrant. Allocates; nothing later does.
    void resize(std::int32_t cols, std::int32_t rows);

    // On disconnect and stop.
    void resetFrameBuffers();

    void addPressRipple(float x, float y);

    // Builds one frame `intervalSeconds` after the previous one and sends its changed quadrants.
    void renderFrame(float intervalSeconds, const GridLedFrameCallback& frameCallback, const GridLevelMapSender& send);

    // Sends every quadrant whose levels differ from those last accepted.
    void sendChangedQuadrants(const GridLevelMapSender& send);

    std::int32_t getCols() const noexcept { return cols; }
    std::int32_t getRows() const noexcept { return rows; }
    const std::vector<std::int32_t>& getTargetLevels() const noexcept { return targetLevels; }
    const std::vector<float>& getGlow() const noexcept { return glow; }
    const std::vector<GridPressRipple>& getRipples() const noexcept { return ripples; }

private:
    void ageRipples(float intervalSeconds);
    void computeGlow();
    void fetchFrame(const GridLedFrameCallback& frameCallback);
    void computeTargetLevels();
    bool quadrantChanged(std::int32_t x0, std::int32_t y0) const noexcept;
    void markQuadrantSent(std::int32_t x0, std::int32_t y0) noexcept;

    std::int32_t cols = 0;
    std::int32_t rows = 0;
    std::vector<GridPressRipple> ripples;
    std::vector<std::int32_t> lastSentLevels;
    std::vector<std::int32_t> targetLevels;
    std::vector<float> glow;
    std::vector<float> frame;
};
} // namespace kovo

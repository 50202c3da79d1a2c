#pragma once

#include "Theme.h"
#include "loops/LoopViewState.h"
#include "loops/RepaintGrid.h"
#include "particles/ParticleTrail.h"

#include "LooperEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>

// The smile theme's loop colours, chosen by a loop's voice slot modulo 10.
extern const std::array<juce::Colour, 10> kLoopPalette;

// One loop of the instrument drawn as a circular tape: a slowly wobbling ring sized by the loop's length, a marker
// running round it at the play position, markers for the fading head and the note heads, and particle trails
// behind every moving marker. The loop manager creates, places and sizes the view, feeds it the loop's state each
// tick and asks it about mouse positions. Its animation runs in steps of 1/120 s, which the loop manager's clock takes
// two at a time for each 60 Hz frame; the view talks to the engine only to seek.
//
// Message thread only.
class Loop : public juce::Component
{
public:
    static constexpr int kStepsPerSecond = 120;
    static constexpr std::size_t kNoteTrails = 128;

    Loop(kovo::LooperEngine& engine, kovo::VoiceHandle handle);
    ~Loop() override;

    kovo::VoiceHandle getHandle() const noexcept { return handle; }

    // Takes the loop's state; the view repaints on its own tick.
    void setState(const LoopViewState& state);
    void setSelected(bool shouldBeSelected);
    void setSelectionEmpty(bool nothingSelected);
    void setTheme(UiTheme newTheme);
    void setRecordToggleCallback(std::function<void()> callback) { onToggleRecord = std::move(callback); }

    // Whether a point (view coordinates) is near enough to the ring to pick this loop: within 1.25 R + 10 px of
    // the centre.
    bool hitTestRing(juce::Point<float> point) const;
    // Cuts the selected loop to the angle of a point that lies within 12 px of its ring (clockwise from twelve
    // o'clock); true when the cut was handed to the engine.
    bool seekFromPoint(juce::Point<float> point);

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;

    // The ring's plain radius in bounds: 7 px for a loop of 0.01 s or less, filling the view at 600 s or more.
    float ringRadius(juce::Rectangle<float> bounds) const;
    // The ring's radius at an angle, displaced by the view's noise.
    float wobbleRadius(float radius, float angle, float scale, float seedOffset, float timeScale,
                       float timeOffset) const;
    // The drawn ring is a closed line through kRingPoints + 1 points, the ith at i / kRingPoints of a turn from three
    // o'clock: their radii, and in the smile theme the blob's (round the centre moved by its drift).
    static constexpr int kRingPoints = 120;
    using RingRadii = std::array<float, kRingPoints + 1>;
    const RingRadii& getDrawnRing() const { return drawnShape().ring; }
    const RingRadii& getDrawnBlob() const { return drawnShape().blob; }
    // Where a play position (0..1, clockwise from twelve o'clock) lies on the drawn ring, in view coordinates,
    // and its angle.
    juce::Point<float> pointOnRing(double phase, float* angle = nullptr) const;
    // One-dimensional value noise in -1..1.
    float noise(float x) const;
    // The handle's hash, 0 <= u < 1: every loop's own shape and drift.
    static float handleHash(kovo::VoiceHandle handle);

    bool isSelected() const noexcept { return selected; }
    bool isSelectionEmpty() const noexcept { return selectionEmpty; }
    UiTheme getTheme() const noexcept { return theme; }
    double getDisplayPhase() const noexcept { return displayPhase; }
    double getDisplayLength() const noexcept { return displayLength; }
    double getRate() const noexcept { return rate; }
    std::size_t getHeadCount() const noexcept { return headCount; }
    const ParticleTrail& getMainTrail() const noexcept { return mainTrail; }
    const ParticleTrail& getNoteTrail(std::uint8_t note) const noexcept { return noteTrails[note % kNoteTrails]; }
    // One 1/120 s step of the view's animation; nothing is repainted.
    void advanceAnimation();
    // Repaints what changed since the last call: the area the ring, its markers and its trails cover now and covered
    // then, not the whole view (most of a view is empty space another loop may show through). With a grid, the areas
    // are marked there (in the parent's coordinates) for the owner to repaint with every other view's.
    void repaintMovedArea(RepaintGrid* grid = nullptr);
    // The parts of the view (its own coordinates) that painting can touch now: the ring with its markers, the
    // markers alone, the main trail, the inactive head's trail and the note trails.
    using DrawnAreas = std::array<juce::Rectangle<int>, 5>;
    DrawnAreas getDrawnAreas() const;
    // The square round a marker at a point (view coordinates) that its drawing, the fade halo's included, stays in.
    static juce::Rectangle<float> markerSquare(juce::Point<float> point);

private:
    // The two values of the noise cell last used, so that points in the same cell take no sine.
    struct NoiseMemo
    {
        float cell = std::numeric_limits<float>::quiet_NaN();
        float a = 0.0f;
        float b = 0.0f;
    };
    // The sines and cosines of an angle and of its multiples that the wobble takes.
    struct RingAngle
    {
        float sin1, cos1, sin2, cos2, sin3, cos3, sin5, cos5, sin7, cos7;
        static RingAngle of(float angle);
    };
    // What the wobble of one ring at one moment shares between all its angles.
    struct WobbleTerms
    {
        float radius;
        float offsetA, offsetB, offsetC, offsetD;
        // Sine and cosine of each sine term's phase, in the order of the terms.
        std::array<float, 8> phases;
    };
    float noiseCell(float cell) const;
    // The values of the cells last worked out, by cell: a ring's noise passes back and forth over a few cells, and
    // each value costs a sine of a large argument.
    struct CellValue
    {
        float cell = std::numeric_limits<float>::quiet_NaN();
        float value = 0.0f;
    };
    mutable std::array<CellValue, 64> cellValues{};
    float noise(float x, NoiseMemo& memo) const;
    // The drawn ring of a moment: its radius at each of its angles, and in the smile theme the blob's radii and
    // the drift of its centre.
    struct Shape
    {
        float radius = -1.0f;
        UiTheme theme = kDarkTheme;
        float time = 0.0f;
        RingRadii ring{};
        RingRadii blob{};
        juce::Point<float> drift;
    };
    static const std::array<RingAngle, kRingPoints + 1>& ringAngles();
    WobbleTerms wobbleTerms(float radius, float scale, float seedOffset, float timeScale, float timeOffset,
                            float atTime) const;
    float wobbleAt(const WobbleTerms& terms, const RingAngle& angle, std::array<NoiseMemo, 4>& memo) const;
    void wobbleRadii(RingRadii& radii, float radius, float scale, float seedOffset, float timeScale, float timeOffset,
                     float atTime) const;
    void computeShape(Shape& out, float radius, float atTime) const;
    // How far any point of the ring, or of the smile theme's blob, lies between two shapes of one look, in pixels.
    static float shapeShift(const Shape& from, const Shape& to);
    // The shape painting draws: the ring at shapeTime, for the view's present size and length.
    const Shape& drawnShape() const;
    std::uint64_t markerSignature() const;
    // Square tiles of kTileSide pixels over the view, one bit each, a row of bits for each row of tiles.
    static constexpr int kTileSide = 16;
    static constexpr int kTileRows = 32;
    static constexpr int kTileGridSide = kTileSide * kTileRows;
    using TileRows = std::array<std::uint64_t, kTileRows>;
    // Whether the whole view lies on the tile grid; a larger view repaints and copies whole areas instead.
    bool fitsTileGrid() const noexcept { return getWidth() <= kTileGridSide && getHeight() <= kTileGridSide; }
    // Marks the tiles a square (view coordinates) touches.
    static void markSquareTiles(TileRows& rows, juce::Rectangle<float> square);
    // Marks the tiles within reach of the stroke of a curve round middle.
    static void markCurveTiles(TileRows& rows, juce::Point<float> middle, const RingRadii& radii);
    // Marks the tiles within reach of the stroke of a filled disc round middle.
    static void markDiscTiles(TileRows& rows, juce::Point<float> middle, float radius);
    // Calls use with each run of marked tiles along a row, in view coordinates.
    template <typename Use> static void forEachTileRun(const TileRows& rows, Use&& use);
    void repaintCurveTiles(const Shape& before, const Shape& after, RepaintGrid* grid);
    void repaintPart(juce::Rectangle<int> area, RepaintGrid* grid);
    juce::Colour strokeColour() const;
    // The ring and its fill, within area (view coordinates), from the kept image where the pixel scale allows it.
    void paintRing(juce::Graphics& g, juce::Rectangle<int> area);
    // How far from the view's centre every curve of a shape lies at least.
    static float insideReach(const Shape& s);
    // The kept paths of the ring and its fill, filled.
    void fillRing(juce::Graphics& g) const;
    // The markers over the ring; the trails are drawn over them.
    void paintMarkers(juce::Graphics& g);
    // Calls use with the centre and angle of every marker painting draws, in drawing order: the inactive heads, the
    // note heads (with the head), the main marker last (without).
    template <typename Use> void forEachMarker(Use&& use) const;
    // The areas painting and the frame's repaint ask of the same state, worked out once while it lasts.
    const DrawnAreas& drawnAreas() const;
    // Marks that what the view draws may have changed since drawnAreas was last worked out.
    void drawingChanged() noexcept { ++drawingVersion; }
    static void buildRingPath(juce::Path& path, juce::Point<float> centre, const RingRadii& radii);
    const LoopViewHead* firstActiveHead() const noexcept;

    kovo::LooperEngine& engine;
    kovo::VoiceHandle handle;
    bool selected = false;
    bool selectionEmpty = false;
    UiTheme theme = kDarkTheme;
    bool isPlaying = false;
    bool isRecording = false;
    bool isArmed = false;
    double positionSeconds = 0.0;
    double lengthSeconds = 1.0;
    double displayLength = 1.0;
    double targetPhase = 0.0;
    double displayPhase = 0.0;
    double rate = 1.0;
    std::array<LoopViewHead, LoopViewState::kMaxHeads> heads{};
    std::size_t headCount = 0;
    bool lengthSmootherStarted = false;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> lengthSmoother;
    bool phaseSmootherStarted = false;
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> phaseSmoother;
    float time = 0.0f;
    // The moment whose ring is drawn. It follows time in steps, as soon as the ring at time has moved a visible
    // fraction of a pixel from the drawn one: a ring's wobble moves only a few pixels a second, so a frame in which
    // it moved less than that need not repaint it.
    float shapeTime = 0.0f;
    mutable Shape shape;
    const float noiseSeed = 11.0f;
    ParticleTrail mainTrail;
    ParticleTrail inactiveTrail;
    std::array<ParticleTrail, kNoteTrails> noteTrails;
    std::function<void()> onToggleRecord;

    // Kept between frames so painting does not allocate.
    float hash = 0.0f;
    DrawnAreas lastDrawnAreas{};
    // The tiles the curves of two shapes cross, as last marked (a shape known by its moment, radius and theme).
    struct CurveTiles
    {
        Shape before, after;
        juce::Point<float> centre;
        TileRows rows{};
    };
    const TileRows& curveTiles(const Shape& before, const Shape& after);
    CurveTiles lastCurveTiles;
    // The tiles the trails' particles covered at the last frame, and the markers' when they last moved.
    TileRows lastTrailTiles{};
    TileRows lastMarkerTiles{};
    std::uint64_t drawingVersion = 0;
    mutable std::uint64_t areasVersion = ~std::uint64_t{0};
    mutable juce::Rectangle<int> areasBounds;
    mutable DrawnAreas areas{};
    // The wobble of the drawn ring, shared by every point a frame asks of it, and the noise cells last used.
    struct RingTerms
    {
        float radius = -1.0f;
        float time = 0.0f;
        juce::Rectangle<float> bounds;
        WobbleTerms terms{};
    };
    mutable RingTerms ringTerms;
    mutable std::array<NoiseMemo, 4> ringMemo{};
    // The points last asked of the drawn ring: a frame asks for each marker's point several times (its trail, its
    // areas, its tiles, its drawing), and each costs the wobble at its angle.
    struct RingPoint
    {
        double phase = std::numeric_limits<double>::quiet_NaN();
        juce::Point<float> point;
    };
    mutable std::array<RingPoint, 8> ringPoints{};
    mutable std::size_t nextRingPoint = 0;
    std::uint64_t lastMarkerSignature = 0;
    juce::Path ringPath;
    juce::Path blobPath;
    juce::Path ringStroke;
    // What the kept paths were built for.
    struct PathKey
    {
        float time = -1.0f;
        float radius = -1.0f;
        UiTheme theme = kDarkTheme;
        float thickness = 0.0f;
        juce::Point<float> centre;
        float pixelScale = 0.0f;
        bool operator==(const PathKey& other) const
        {
            return time == other.time && radius == other.radius && theme == other.theme &&
                   thickness == other.thickness && centre == other.centre && pixelScale == other.pixelScale;
        }
    };
    PathKey pathKey;
    // The ring and its fill as last drawn, over ringImageArea at ringImageScale pixels per unit.
    juce::Image ringImage;
    juce::Rectangle<int> ringImageArea;
    int ringImageScale = 0;
    juce::Colour ringImageStroke;
    // The shape the image was drawn for, and with which paths and look.
    Shape ringImageShape;
    PathKey ringImageKey;
    // The tiles of the image the ring reaches, or the whole image.
    TileRows ringImageTiles{};
    bool ringImageWhole = true;
    juce::Path arrowPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Loop)
};

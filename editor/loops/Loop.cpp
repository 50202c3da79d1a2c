#include "loops/Loop.h"

#include "DirectPixels.h"
#include "loops/LoopCommands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const std::array<juce::Colour, 10> kLoopPalette = {
    juce::Colour(0xffffcfd2), juce::Colour(0xfff1c0e8), juce::Colour(0xffcfbaf0), juce::Colour(0xffa3c4f3),
    juce::Colour(0xff90dbf4), juce::Colour(0xff8eecf5), juce::Colour(0xffffd6a5), juce::Colour(0xfffdffb6),
    juce::Colour(0xffcaffbf), juce::Colour(0xfffffffc),
};

namespace
{
constexpr float kTwoPi = juce::MathConstants<float>::twoPi;
constexpr float kHalfPi = juce::MathConstants<float>::halfPi;
constexpr float kTickSeconds = 1.0f / static_cast<float>(Loop::kStepsPerSecond);
constexpr float kArrowSize = 8.1f;
constexpr float kMarkerDiameter = 12.0f;
constexpr float kFadeHaloDiameter = 19.116f;
constexpr float kInactiveDotDiameter = 4.4f;
constexpr float kSeekBand = 12.0f;
// How far painting reaches from the centre, in ring radii and pixels (see Loop::getDrawnArea).
constexpr float kRingReach = 1.109f;
constexpr float kBlobReach = 1.262f;
constexpr float kMarkerReach = kFadeHaloDiameter / 2.0f + 3.0f;
// How far the ring must have moved from the drawn one, in pixels, before it is drawn again.
constexpr float kVisibleShift = 0.2f;
// The fastest a point of the ring moves, in ring radii a second: the wobble's terms with their rates in time, the
// noise's slope at most 3. The smile blob's points move faster, with the drift of its centre.
constexpr float kRingSpeed = 0.064f;
constexpr float kBlobSpeed = 0.136f;
// A ring that moved at most this far is repainted along its curves only, in the view's tiles that reach kCurveReach
// either side of its curves. A pixel changes only where it overlaps the stroke (at most half its 3.5 px width from a
// curve) or lies between a fill's old and new edges (at most half the creep from one of them): the reach holds both
// with room to spare.
constexpr float kLargestCreep = 2.0f;
constexpr float kCurveReach = 4.0f;
// The largest pixel scale at which the ring is kept as an image (beyond it the image would be large).
constexpr float kLargestImageScale = 4.0f;
// The single-precision 2 pi that turns a press angle into a fraction.
constexpr double kSeekTurn = 6.2831854820251465;

float fract(float v)
{
    return v - std::floor(v);
}

std::uint32_t lowBias32(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

juce::Colour backgroundOf(UiTheme theme)
{
    return theme == kLightTheme   ? juce::Colour(0xffffffff)
           : theme == kSmileTheme ? juce::Colour(0xfffbf8cc)
                                  : juce::Colour(0xff000000);
}

juce::Colour inkOf(UiTheme theme)
{
    return theme == kLightTheme || theme == kSmileTheme ? juce::Colour(0xff000000) : juce::Colour(0xffffffff);
}

juce::Colour mutedOf(UiTheme theme)
{
    return theme == kLightTheme || theme == kSmileTheme ? juce::Colour(0xff5f5f5f) : juce::Colour(0xff8f8f8f);
}

// The filled triangle of the main marker and the note heads, pointing along the ring in the direction of play.
void drawHeadArrow(DirectPixels& pixels, juce::Rectangle<int> within, juce::Path& path, juce::Point<float> p,
                   float angle, float size, float direction, juce::Colour colour)
{
    const juce::Point<float> t(-std::sin(angle) * direction, std::cos(angle) * direction);
    const juce::Point<float> m(-t.y, t.x);
    const auto tip = p + t * size;
    const auto back = p - t * (0.75f * size);
    path.clear();
    path.addTriangle(tip, back + m * (0.65f * size), back - m * (0.65f * size));
    pixels.fillPath(path, colour, within);
}
} // namespace

Loop::Loop(kovo::LooperEngine& loopEngine, kovo::VoiceHandle loopHandle)
    : engine(loopEngine), handle(loopHandle), hash(handleHash(loopHandle))
{
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    lengthSmoother.reset(static_cast<double>(kStepsPerSecond), 0.85);
    lengthSmoother.setCurrentAndTargetValue(1.0);
    phaseSmoother.reset(static_cast<double>(kStepsPerSecond), 0.08);
    phaseSmoother.setCurrentAndTargetValue(0.0);
}

Loop::~Loop()
{
    onToggleRecord = nullptr;
}

float Loop::handleHash(kovo::VoiceHandle loopHandle)
{
    const std::uint32_t slot = loopHandle.slotIndex();
    const std::uint32_t generation = loopHandle.generation();
    std::uint32_t h = (slot + 0x3B581719u) ^ 0x9E3779B9u;
    h = h ^ ((h << 6) + (h >> 2) + generation + 0xC2B2AE35u);
    h = lowBias32(h);
    h = lowBias32(h ^ 0x63D83595u);
    return static_cast<float>(static_cast<double>(h) * (1.0 / 4294967296.0));
}

void Loop::setState(const LoopViewState& state)
{
    drawingChanged();
    positionSeconds = state.positionSeconds;
    if (state.lengthSeconds > 0.0)
    {
        lengthSeconds = state.lengthSeconds;
        if (!lengthSmootherStarted)
        {
            lengthSmoother.setCurrentAndTargetValue(lengthSeconds);
            displayLength = lengthSeconds;
            lengthSmootherStarted = true;
        }
        else
        {
            lengthSmoother.setTargetValue(lengthSeconds);
        }
    }
    isPlaying = state.isPlaying;
    isRecording = state.isRecording;
    isArmed = state.isArmed;
    headCount = std::min(state.headCount, LoopViewState::kMaxHeads);
    std::copy_n(state.heads.begin(), headCount, heads.begin());

    rate = state.rate;
    targetPhase = std::clamp(state.phase, 0.0, 1.0);
    if (const auto* active = firstActiveHead())
    {
        targetPhase = std::clamp(active->phase, 0.0, 1.0);
        rate = active->rate;
    }

    if (!phaseSmootherStarted)
    {
        phaseSmoother.setCurrentAndTargetValue(targetPhase);
        displayPhase = targetPhase;
        phaseSmootherStarted = true;
        return;
    }
    // The target is taken on the unwrapped circle nearest the current value, so a wrap moves forward.
    const double current = phaseSmoother.getCurrentValue();
    double target = std::round(current - targetPhase) + targetPhase;
    if (target - current > 0.5)
        target -= 1.0;
    else if (target - current < -0.5)
        target += 1.0;
    phaseSmoother.setTargetValue(target);
}

const LoopViewHead* Loop::firstActiveHead() const noexcept
{
    for (std::size_t i = 0; i < headCount; ++i)
        if (heads[i].kind == LoopViewHead::kActiveHead)
            return &heads[i];
    return nullptr;
}

void Loop::setSelected(bool shouldBeSelected)
{
    if (selected == shouldBeSelected)
        return;
    selected = shouldBeSelected;
    repaint();
}

void Loop::setSelectionEmpty(bool nothingSelected)
{
    if (selectionEmpty == nothingSelected)
        return;
    selectionEmpty = nothingSelected;
    repaint();
}

void Loop::setTheme(UiTheme newTheme)
{
    if (theme == newTheme)
        return;
    theme = newTheme;
    drawingChanged();
    repaint();
}

float Loop::ringRadius(juce::Rectangle<float> bounds) const
{
    const float maxR =
        std::max(std::clamp(std::min(bounds.getWidth(), bounds.getHeight()) * 0.5f - 6.0f, 1.0f, 250.0f), 7.0f);
    const double span = std::log10(600.0) - std::log10(0.01);
    double t = std::clamp((std::log10(std::max(displayLength, 0.01)) - std::log10(0.01)) / span, 0.0, 1.0);
    t *= t;
    const float r = 7.0f + (maxR - 7.0f) * static_cast<float>(t);
    return r < 7.0f ? 7.0f : std::min(maxR, r);
}

float Loop::noiseCell(float cell) const
{
    auto& known = cellValues[static_cast<std::size_t>(static_cast<long long>(cell)) % cellValues.size()];
    if (!(known.cell == cell))
        known = {cell, fract(std::sin((noiseSeed * 31.37f + cell) * 127.1f) * 43758.547f) * 2.0f - 1.0f};
    return known.value;
}

float Loop::noise(float x) const
{
    NoiseMemo memo;
    return noise(x, memo);
}

float Loop::noise(float x, NoiseMemo& memo) const
{
    const float i = std::floor(x);
    // Neighbouring points of a ring mostly fall in the same cell: its two values are kept.
    if (!(i == memo.cell))
    {
        memo.cell = i;
        memo.a = noiseCell(i);
        memo.b = noiseCell(i + 1.0f);
    }
    const float f = x - i;
    return memo.a + (memo.b - memo.a) * f * f * (3.0f - 2.0f * f);
}

Loop::RingAngle Loop::RingAngle::of(float angle)
{
    return {std::sin(angle),        std::cos(angle),        std::sin(2.0f * angle), std::cos(2.0f * angle),
            std::sin(3.0f * angle), std::cos(3.0f * angle), std::sin(5.0f * angle), std::cos(5.0f * angle),
            std::sin(7.0f * angle), std::cos(7.0f * angle)};
}

Loop::WobbleTerms Loop::wobbleTerms(float radius, float scale, float seedOffset, float timeScale, float timeOffset,
                                    float atTime) const
{
    const float s = 29.0f * hash + seedOffset;
    const float t = timeScale * atTime + timeOffset;
    // The phase of each sine term, taken apart from its angle so a ring's points need no sine of their own.
    const float p2 = 0.31f * s + 0.42f * t;
    const float p3 = -0.17f * s - 0.27f * t;
    const float p5 = -1.3f * t + 0.41f * s;
    const float p7 = 0.95f * t - 0.29f * s;
    return {radius * scale,
            1.43f * s - 0.17f * t,
            0.67f * s + 0.11f * t,
            s + 0.2f * t,
            0.91f * s + 0.48f * t,
            {std::sin(p2), std::cos(p2), std::sin(p3), std::cos(p3), std::sin(p5), std::cos(p5), std::sin(p7),
             std::cos(p7)}};
}

float Loop::wobbleAt(const WobbleTerms& w, const RingAngle& a, std::array<NoiseMemo, 4>& memo) const
{
    const float nA = noise(1.1f * a.sin1 + w.offsetA, memo[0]);
    const float nB = noise(1.45f * a.sin1 * a.cos1 + w.offsetB, memo[1]);
    const float nC = noise(1.2f * a.cos1 + w.offsetC, memo[2]);
    const float nD = noise(2.4f * a.cos1 + 2.4f * a.sin1 + w.offsetD, memo[3]);
    const auto& p = w.phases;
    const float sA = a.sin2 * p[1] + a.cos2 * p[0];
    const float sB = a.sin3 * p[3] + a.cos3 * p[2];
    const float sC = a.sin5 * p[5] + a.cos5 * p[4];
    const float sD = a.sin7 * p[7] + a.cos7 * p[6];
    const float r = w.radius;
    const float wobble = r + 0.075f * r * (0.3f * nA + 0.15f * nB + 0.45f * nC + 0.26f * sA + 0.1f * sB) +
                         0.022f * r * (0.2f * nD + 0.3f * sC + 0.12f * sD);
    return std::max(wobble, 1.0f);
}

float Loop::wobbleRadius(float radius, float angle, float scale, float seedOffset, float timeScale,
                         float timeOffset) const
{
    std::array<NoiseMemo, 4> memo;
    return wobbleAt(wobbleTerms(radius, scale, seedOffset, timeScale, timeOffset, shapeTime), RingAngle::of(angle),
                    memo);
}

const std::array<Loop::RingAngle, Loop::kRingPoints + 1>& Loop::ringAngles()
{
    // The ring's angles never change: their sines are worked out once for every view.
    static const auto angles = []
    {
        std::array<RingAngle, kRingPoints + 1> table{};
        for (int i = 0; i <= kRingPoints; ++i)
            table[static_cast<std::size_t>(i)] =
                RingAngle::of(static_cast<float>(i) / static_cast<float>(kRingPoints) * kTwoPi);
        return table;
    }();
    return angles;
}

#if defined(__SSE2__)
namespace
{
// The ring's angles again, each sine or cosine in a row of its own padded to whole groups of four points.
struct RingAngleRows
{
    static constexpr std::size_t kPadded = (Loop::kRingPoints + 1 + 3) / 4 * 4;
    alignas(16) std::array<float, kPadded> sin1{}, cos1{}, sin2{}, cos2{}, sin3{}, cos3{}, sin5{}, cos5{}, sin7{},
        cos7{};
};

__m128 floorFour(__m128 x) noexcept
{
    // Truncated toward zero, then one less where that rounded a negative value up. The noise's arguments stay far
    // below 2^23, where every float is whole.
    const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
    return _mm_sub_ps(truncated, _mm_and_ps(_mm_cmpgt_ps(truncated, x), _mm_set1_ps(1.0f)));
}
} // namespace
#endif

void Loop::wobbleRadii(RingRadii& radii, float radius, float scale, float seedOffset, float timeScale, float timeOffset,
                       float atTime) const
{
    const auto terms = wobbleTerms(radius, scale, seedOffset, timeScale, timeOffset, atTime);
#if defined(__SSE2__)
    // Four points at a time, each step the one wobbleAt takes, in its order, so every radius is the same float.
    static const RingAngleRows rows = []
    {
        RingAngleRows r;
        const auto& angles = ringAngles();
        for (std::size_t i = 0; i < angles.size(); ++i)
        {
            const auto& a = angles[i];
            r.sin1[i] = a.sin1, r.cos1[i] = a.cos1, r.sin2[i] = a.sin2, r.cos2[i] = a.cos2, r.sin3[i] = a.sin3;
            r.cos3[i] = a.cos3, r.sin5[i] = a.sin5, r.cos5[i] = a.cos5, r.sin7[i] = a.sin7, r.cos7[i] = a.cos7;
        }
        return r;
    }();
    // Each noise's argument sweeps a range round its offset (its factor times sines in -1..1): the values of the
    // cells that range meets are looked up once.
    struct CellRow
    {
        float first = 0.0f;
        int last = 0;
        std::array<float, 12> values{};
    };
    const auto cellRow = [this](float offset, float reach)
    {
        CellRow row;
        row.first = std::floor(offset - reach);
        row.last = std::min(static_cast<int>(std::floor(offset + reach) - row.first) + 1,
                            static_cast<int>(row.values.size()) - 1);
        for (int i = 0; i <= row.last; ++i)
            row.values[static_cast<std::size_t>(i)] = noiseCell(row.first + static_cast<float>(i));
        return row;
    };
    const std::array<CellRow, 4> cells{cellRow(terms.offsetA, 1.2f), cellRow(terms.offsetB, 0.8f),
                                       cellRow(terms.offsetC, 1.3f), cellRow(terms.offsetD, 3.5f)};
    const auto noiseFour = [](__m128 x, const CellRow& row)
    {
        const __m128 cell = floorFour(x);
        alignas(16) std::array<std::int32_t, 4> index;
        _mm_store_si128(reinterpret_cast<__m128i*>(index.data()),
                        _mm_cvttps_epi32(_mm_sub_ps(cell, _mm_set1_ps(row.first))));
        alignas(16) std::array<float, 4> a, b;
        for (std::size_t lane = 0; lane < 4; ++lane)
        {
            const auto at = static_cast<std::size_t>(std::clamp(index[lane], 0, row.last - 1));
            a[lane] = row.values[at];
            b[lane] = row.values[at + 1];
        }
        const __m128 va = _mm_load_ps(a.data());
        const __m128 f = _mm_sub_ps(x, cell);
        const __m128 eased = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(b.data()), va), f), f),
                                        _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), f)));
        return _mm_add_ps(va, eased);
    };
    const auto k = [](float v) { return _mm_set1_ps(v); };
    const auto& p = terms.phases;
    const __m128 r = k(terms.radius);
    alignas(16) std::array<float, RingAngleRows::kPadded> out;
    for (std::size_t i = 0; i < RingAngleRows::kPadded; i += 4)
    {
        const __m128 sin1 = _mm_load_ps(&rows.sin1[i]);
        const __m128 cos1 = _mm_load_ps(&rows.cos1[i]);
        const __m128 nA = noiseFour(_mm_add_ps(_mm_mul_ps(k(1.1f), sin1), k(terms.offsetA)), cells[0]);
        const __m128 nB =
            noiseFour(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(k(1.45f), sin1), cos1), k(terms.offsetB)), cells[1]);
        const __m128 nC = noiseFour(_mm_add_ps(_mm_mul_ps(k(1.2f), cos1), k(terms.offsetC)), cells[2]);
        const __m128 nD = noiseFour(
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(k(2.4f), cos1), _mm_mul_ps(k(2.4f), sin1)), k(terms.offsetD)), cells[3]);
        const auto sineTerm = [&](const auto& sines, const auto& cosines, std::size_t phase)
        {
            return _mm_add_ps(_mm_mul_ps(_mm_load_ps(&sines[i]), k(p[phase + 1])),
                              _mm_mul_ps(_mm_load_ps(&cosines[i]), k(p[phase])));
        };
        const __m128 sA = sineTerm(rows.sin2, rows.cos2, 0);
        const __m128 sB = sineTerm(rows.sin3, rows.cos3, 2);
        const __m128 sC = sineTerm(rows.sin5, rows.cos5, 4);
        const __m128 sD = sineTerm(rows.sin7, rows.cos7, 6);
        const __m128 broad =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(k(0.3f), nA), _mm_mul_ps(k(0.15f), nB)),
                                             _mm_mul_ps(k(0.45f), nC)),
                                  _mm_mul_ps(k(0.26f), sA)),
                       _mm_mul_ps(k(0.1f), sB));
        const __m128 fine =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(k(0.2f), nD), _mm_mul_ps(k(0.3f), sC)), _mm_mul_ps(k(0.12f), sD));
        const __m128 wobble = _mm_add_ps(_mm_add_ps(r, _mm_mul_ps(_mm_mul_ps(k(0.075f), r), broad)),
                                         _mm_mul_ps(_mm_mul_ps(k(0.022f), r), fine));
        _mm_store_ps(&out[i], _mm_max_ps(wobble, k(1.0f)));
    }
    std::copy_n(out.begin(), radii.size(), radii.begin());
#else
    std::array<NoiseMemo, 4> memo;
    const auto& angles = ringAngles();
    for (std::size_t i = 0; i < angles.size(); ++i)
        radii[i] = wobbleAt(terms, angles[i], memo);
#endif
}

void Loop::computeShape(Shape& out, float radius, float atTime) const
{
    out.radius = radius;
    out.theme = theme;
    out.time = atTime;
    wobbleRadii(out.ring, radius, 1.0f, 0.0f, 1.0f, 0.0f, atTime);
    if (theme != kSmileTheme)
        return;
    const float a = 17.0f * hash;
    out.drift =
        juce::Point<float>(noise(0.24f * atTime + a), noise(1.37f * a + 0.19f * atTime + 23.0f)) * (0.085f * radius);
    wobbleRadii(out.blob, radius, 1.03f, 0.41f * a, 0.88f, 4.0f, atTime);
}

const Loop::Shape& Loop::drawnShape() const
{
    const float radius = ringRadius(getLocalBounds().toFloat());
    if (!(shape.radius == radius && shape.theme == theme && shape.time == shapeTime))
        computeShape(shape, radius, shapeTime);
    return shape;
}

void Loop::buildRingPath(juce::Path& path, juce::Point<float> centre, const RingRadii& radii)
{
    const auto& angles = ringAngles();
    path.clear();
    path.preallocateSpace(3 * (kRingPoints + 2));
    for (std::size_t i = 0; i < angles.size(); ++i)
    {
        const juce::Point<float> p(centre.x + radii[i] * angles[i].cos1, centre.y + radii[i] * angles[i].sin1);
        if (i == 0)
            path.startNewSubPath(p);
        else
            path.lineTo(p);
    }
    path.closeSubPath();
}

juce::Point<float> Loop::pointOnRing(double phase, float* angleOut) const
{
    const auto bounds = getLocalBounds().toFloat();
    const float radius = ringRadius(bounds);
    const float angle = static_cast<float>(std::clamp(phase, 0.0, 1.0)) * kTwoPi - kHalfPi;
    // A frame asks for many points of the same ring: what they share is worked out once, and the noise cells last
    // used are kept.
    if (!(ringTerms.radius == radius && ringTerms.time == shapeTime && ringTerms.bounds == bounds))
    {
        ringTerms = {radius, shapeTime, bounds, wobbleTerms(radius, 1.0f, 0.0f, 1.0f, 0.0f, shapeTime)};
        ringPoints.fill({});
    }
    if (angleOut != nullptr)
        *angleOut = angle;
    for (const auto& known : ringPoints)
        if (known.phase == phase)
            return known.point;
    const float r = wobbleAt(ringTerms.terms, RingAngle::of(angle), ringMemo);
    const juce::Point<float> point{bounds.getX() + bounds.getWidth() / 2.0f + r * std::cos(angle),
                                   bounds.getY() + bounds.getHeight() / 2.0f + r * std::sin(angle)};
    ringPoints[nextRingPoint] = {phase, point};
    nextRingPoint = (nextRingPoint + 1) % ringPoints.size();
    return point;
}

bool Loop::hitTestRing(juce::Point<float> point) const
{
    const auto bounds = getLocalBounds().toFloat();
    return point.getDistanceFrom(bounds.getCentre()) <= 1.25f * ringRadius(bounds) + 10.0f;
}

bool Loop::seekFromPoint(juce::Point<float> point)
{
    if (!selected)
        return false;
    const auto bounds = getLocalBounds().toFloat();
    const auto d = point - bounds.getCentre();
    const float distance = std::hypot(d.x, d.y);
    const float angle = std::atan2(d.y, d.x);
    if (std::abs(distance - wobbleRadius(ringRadius(bounds), angle, 1.0f, 0.0f, 1.0f, 0.0f)) > kSeekBand)
        return false;
    double clockwise = std::atan2(static_cast<double>(d.x), -static_cast<double>(d.y));
    if (clockwise < 0.0)
        clockwise += 2.0 * juce::MathConstants<double>::pi;
    const double fraction = std::min(clockwise / kSeekTurn, 1.0);
    if (queueSeekNormalised(engine, handle, fraction) != kovo::Status::ok)
        return false;
    repaint();
    return true;
}

void Loop::advanceAnimation()
{
    drawingChanged();
    time += kTickSeconds;
    displayLength = lengthSmoother.getNextValue();
    const double p = phaseSmoother.getNextValue();
    displayPhase = p - std::floor(p);

    const auto origin = getPosition().toFloat();
    bool inactiveSeen = false;
    std::array<bool, kNoteTrails> noteSeen{};
    for (std::size_t i = 0; i < headCount; ++i)
    {
        const auto& head = heads[i];
        if (head.kind == LoopViewHead::kInactiveHead)
        {
            inactiveTrail.update(pointOnRing(head.phase) + origin, kTickSeconds);
            inactiveSeen = true;
        }
        else if (head.kind == LoopViewHead::kNoteHead && head.note < kNoteTrails)
        {
            noteTrails[head.note].update(pointOnRing(head.phase) + origin, kTickSeconds);
            noteSeen[head.note] = true;
        }
    }
    if (!inactiveSeen)
        inactiveTrail.reset();
    for (std::size_t note = 0; note < kNoteTrails; ++note)
        if (!noteSeen[note])
            noteTrails[note].reset();
    mainTrail.update(pointOnRing(displayPhase) + origin, kTickSeconds);
}

Loop::DrawnAreas Loop::getDrawnAreas() const
{
    const auto bounds = getLocalBounds().toFloat();
    const float radius = ringRadius(bounds);
    // The wobble reaches at most 1.109 R; the smile blob (1.03 of that, its centre drifting up to 0.085 R on each
    // axis) 1.262 R. Markers reach past the ring by the fade halo's radius; the stroke and its edge by 3 px.
    const float reach = radius * (theme == kSmileTheme ? kBlobReach : kRingReach) + kMarkerReach;
    const auto ring = juce::Rectangle<float>(2.0f * reach, 2.0f * reach).withCentre(bounds.getCentre());
    const auto origin = getPosition().toFloat();
    const auto within = [this](juce::Rectangle<float> area)
    {
        if (area.isEmpty())
            return juce::Rectangle<int>();
        return area.getSmallestIntegerContainer().expanded(1).getIntersection(getLocalBounds());
    };
    const auto addSquare = [](juce::Rectangle<float> area, juce::Rectangle<float> square)
    { return area.isEmpty() ? square : area.getUnion(square); };
    // Each trail apart: particles drift out of the ring's square, and one square round all of them would take in
    // much of the view.
    const auto trailArea = [&](const ParticleTrail& trail, juce::Rectangle<float> area)
    {
        for (const auto& p : trail.getSystem().getParticles())
            area = addSquare(
                area, {p.x - origin.x, p.y - origin.y, ParticleSystem::kParticleSize, ParticleSystem::kParticleSize});
        return area;
    };
    juce::Rectangle<float> markers;
    forEachMarker([&markers, &addSquare](juce::Point<float> p, float, const LoopViewHead*)
                  { markers = addSquare(markers, markerSquare(p)); });
    juce::Rectangle<float> notes;
    for (std::size_t i = 0; i < headCount; ++i)
        if (heads[i].kind == LoopViewHead::kNoteHead && heads[i].note < kNoteTrails)
            notes = trailArea(noteTrails[heads[i].note], notes);
    return {within(ring), within(markers), within(trailArea(mainTrail, {})), within(trailArea(inactiveTrail, {})),
            within(notes)};
}

juce::Rectangle<float> Loop::markerSquare(juce::Point<float> point)
{
    return juce::Rectangle<float>(2.0f * kMarkerReach, 2.0f * kMarkerReach).withCentre(point);
}

const Loop::DrawnAreas& Loop::drawnAreas() const
{
    if (areasVersion != drawingVersion || areasBounds != getBounds())
    {
        areas = getDrawnAreas();
        areasVersion = drawingVersion;
        areasBounds = getBounds();
    }
    return areas;
}

std::uint64_t Loop::markerSignature() const
{
    // FNV-1a over everything the markers' drawing takes besides the ring.
    std::uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](const auto& value)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof value; ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
    };
    mix(displayPhase);
    mix(rate >= 0.0);
    mix(isRecording);
    mix(isArmed);
    mix(headCount);
    for (std::size_t i = 0; i < headCount; ++i)
    {
        mix(heads[i].kind);
        mix(heads[i].state);
        mix(heads[i].phase);
        mix(heads[i].rate >= 0.0);
        mix(heads[i].gain);
        mix(heads[i].fadingOut);
    }
    return h;
}

float Loop::shapeShift(const Shape& from, const Shape& to)
{
    float shift = 0.0f;
    for (std::size_t i = 0; i < to.ring.size(); ++i)
        shift = std::max(shift, std::abs(to.ring[i] - from.ring[i]));
    if (to.theme != kSmileTheme)
        return shift;
    // Each point of the blob moves with its centre's drift and along its own angle.
    const auto drift = to.drift - from.drift;
    const auto& angles = ringAngles();
    float blobShift = 0.0f;
    for (std::size_t i = 0; i < to.blob.size(); ++i)
    {
        const float grown = to.blob[i] - from.blob[i];
        blobShift = std::max(
            blobShift,
            (drift + juce::Point<float>(angles[i].cos1, angles[i].sin1) * grown).getDistanceSquaredFromOrigin());
    }
    return std::max(shift, std::sqrt(blobShift));
}

void Loop::repaintMovedArea(RepaintGrid* grid)
{
    const float radius = ringRadius(getLocalBounds().toFloat());
    // The shape last asked for, not one worked out again for today's radius: a ring whose length changes shrinks or
    // grows by less than the visible step in a frame, and those steps add up.
    const Shape drawn = shape;
    Shape now;
    float shift = 0.0f;
    // Until the wobble could have moved a point a visible fraction of a pixel since the drawn moment, the ring of
    // this moment need not be worked out.
    // A new radius or theme is a new ring whatever the wobble did.
    const bool lookChanged = drawn.radius != radius || drawn.theme != theme;
    const float speed = radius * (theme == kSmileTheme ? kBlobSpeed : kRingSpeed);
    const bool mayHaveMoved = lookChanged || (time - shapeTime) * speed >= kVisibleShift;
    if (mayHaveMoved)
    {
        computeShape(now, radius, time);
        shift = shapeShift(drawn, now);
    }
    const bool ringMoved = shift >= kVisibleShift || lookChanged;
    const Shape& previous = drawn;
    if (ringMoved)
    {
        shapeTime = time;
        shape = now;
        drawingChanged();
    }
    const auto signature = markerSignature();
    const bool markersMoved = signature != lastMarkerSignature;
    lastMarkerSignature = signature;

    const auto& areas = drawnAreas();
    // A ring that crept by a fraction of a pixel changed only the pixels along its curves: the tiles those cross
    // before and after are repainted, not its square. A ring that grew, or jumped further, repaints its square.
    const bool crept =
        ringMoved && shift <= kLargestCreep && drawn.radius == now.radius && drawn.theme == theme && fitsTileGrid();
    if (crept)
        repaintCurveTiles(previous, now, grid);
    // Markers spread round the ring and particles along arcs of it, drifting off: the tiles they lie in, now and a
    // frame ago, are far less than the squares round all the markers and round each trail.
    const bool tiled = fitsTileGrid();
    const bool markersRepaint = markersMoved || ringMoved;
    for (std::size_t i = 0; i < areas.size(); ++i)
    {
        if (i >= 1 && tiled)
            break;
        // A trail repaints while it has particles or just lost them.
        const bool moved = i == 0 ? ringMoved && !crept : i == 1 ? markersRepaint : true;
        const auto area = areas[i].getUnion(lastDrawnAreas[i]);
        if (moved && !area.isEmpty())
            repaintPart(area, grid);
    }
    lastDrawnAreas = areas;
    if (tiled)
    {
        TileRows tiles{};
        const auto origin = getPosition().toFloat();
        const auto markTrail = [&tiles, origin](const ParticleTrail& trail)
        {
            for (const auto& p : trail.getSystem().getParticles())
                markSquareTiles(tiles, {p.x - origin.x - 1.0f, p.y - origin.y - 1.0f,
                                        ParticleSystem::kParticleSize + 2.0f, ParticleSystem::kParticleSize + 2.0f});
        };
        markTrail(mainTrail);
        markTrail(inactiveTrail);
        for (const auto& trail : noteTrails)
            markTrail(trail);
        auto both = tiles;
        for (std::size_t row = 0; row < both.size(); ++row)
            both[row] |= lastTrailTiles[row];
        lastTrailTiles = tiles;
        // Markers that did not move keep their tiles; ones that moved repaint where they are and where they were.
        if (markersRepaint)
        {
            TileRows markerTiles{};
            forEachMarker([&markerTiles](juce::Point<float> centre, float, const LoopViewHead*)
                          { markSquareTiles(markerTiles, markerSquare(centre)); });
            for (std::size_t row = 0; row < both.size(); ++row)
                both[row] |= markerTiles[row] | lastMarkerTiles[row];
            lastMarkerTiles = markerTiles;
        }
        forEachTileRun(both, [this, grid](juce::Rectangle<int> run)
                       { repaintPart(run.getIntersection(getLocalBounds()), grid); });
    }
}

void Loop::markSquareTiles(TileRows& rows, juce::Rectangle<float> square)
{
    // A tile's index, -1 left of or above the view and at most one past the grid: truncation, not a floor, within.
    const auto tile = [](float v)
    { return v < 0.0f ? -1 : static_cast<int>(std::min(v, float(kTileGridSide)) * (1.0f / kTileSide)); };
    const int x0 = std::max(0, tile(square.getX()));
    const int x1 = std::min(kTileRows - 1, tile(square.getRight()));
    const int y0 = std::max(0, tile(square.getY()));
    const int y1 = std::min(kTileRows - 1, tile(square.getBottom()));
    if (x1 < x0)
        return;
    const std::uint64_t columns = ((std::uint64_t{2} << x1) - 1) & ~((std::uint64_t{1} << x0) - 1);
    for (int row = y0; row <= y1; ++row)
        rows[static_cast<std::size_t>(row)] |= columns;
}

void Loop::markCurveTiles(TileRows& rows, juce::Point<float> middle, const RingRadii& radii)
{
    const auto& angles = ringAngles();
    // Every segment of the curve marks the square round both its ends, widened by the reach: that holds the squares
    // round every point along it.
    juce::Point<float> last(middle.x + radii[0] * angles[0].cos1, middle.y + radii[0] * angles[0].sin1);
    for (std::size_t i = 1; i < angles.size(); ++i)
    {
        const juce::Point<float> next(middle.x + radii[i] * angles[i].cos1, middle.y + radii[i] * angles[i].sin1);
        markSquareTiles(rows, juce::Rectangle<float>(last, next).expanded(kCurveReach));
        last = next;
    }
}

void Loop::markDiscTiles(TileRows& rows, juce::Point<float> middle, float radius)
{
    // Every pixel the fills and the stroke along their edge can touch.
    const float reach = radius + kCurveReach;
    for (int row = 0; row < kTileRows; ++row)
    {
        // The disc's widest extent over the row of tiles.
        const float top = static_cast<float>(row * kTileSide);
        const float bottom = top + static_cast<float>(kTileSide);
        const float dy = std::max({top - middle.y, middle.y - bottom, 0.0f});
        if (dy > reach)
            continue;
        const float half = std::sqrt(reach * reach - dy * dy);
        markSquareTiles(rows, {middle.x - half, top, 2.0f * half, static_cast<float>(kTileSide) - 1.0f});
    }
}

template <typename Use> void Loop::forEachTileRun(const TileRows& rows, Use&& use)
{
    for (int row = 0; row < kTileRows; ++row)
    {
        auto bits = rows[static_cast<std::size_t>(row)];
        while (bits != 0)
        {
            int first = 0;
            while ((bits & (std::uint64_t{1} << first)) == 0)
                ++first;
            int last = first;
            while (last + 1 < kTileRows && (bits & (std::uint64_t{1} << (last + 1))) != 0)
                ++last;
            for (int column = first; column <= last; ++column)
                bits &= ~(std::uint64_t{1} << column);
            use(juce::Rectangle<int>(first * kTileSide, row * kTileSide, (last - first + 1) * kTileSide, kTileSide));
        }
    }
}

void Loop::repaintPart(juce::Rectangle<int> area, RepaintGrid* grid)
{
    if (grid != nullptr)
        grid->add(area + getPosition());
    else
        repaint(area);
}

const Loop::TileRows& Loop::curveTiles(const Shape& before, const Shape& after)
{
    // A frame's repaint and the kept ring's redraw ask for the tiles of the same step: they are marked once.
    const auto centre = getLocalBounds().toFloat().getCentre();
    const auto same = [](const Shape& a, const Shape& b)
    { return a.time == b.time && a.radius == b.radius && a.theme == b.theme; };
    if (same(lastCurveTiles.before, before) && same(lastCurveTiles.after, after) && lastCurveTiles.centre == centre)
        return lastCurveTiles.rows;
    auto& rows = lastCurveTiles.rows;
    rows.fill(0u);
    for (const Shape* s : {&before, &after})
    {
        markCurveTiles(rows, centre, s->ring);
        if (s->theme == kSmileTheme)
            markCurveTiles(rows, centre + s->drift, s->blob);
    }
    lastCurveTiles.before = before;
    lastCurveTiles.after = after;
    lastCurveTiles.centre = centre;
    return rows;
}

void Loop::repaintCurveTiles(const Shape& before, const Shape& after, RepaintGrid* grid)
{
    forEachTileRun(curveTiles(before, after), [this, grid](juce::Rectangle<int> run)
                   { repaintPart(run.getIntersection(getLocalBounds()), grid); });
}

void Loop::paint(juce::Graphics& g)
{
    // A frame repaints small squares of the window; a view whose ring none of them reaches builds no path.
    const auto& areas = drawnAreas();
    if (g.clipRegionIntersects(areas[0]))
    {
        // Narrowed to the ring's square, the paths' edge tables take in only the part of the ring that is repainted.
        juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(areas[0]);
        paintRing(g, areas[0]);
        paintMarkers(g);
    }
    const bool inactiveShown = g.clipRegionIntersects(areas[3]);
    const bool notesShown = g.clipRegionIntersects(areas[4]);
    const bool mainShown = g.clipRegionIntersects(areas[2]);
    if (!inactiveShown && !notesShown && !mainShown)
        return;
    const auto stroke = strokeColour();
    const auto origin = getPosition().toFloat();
    DirectPixels pixels(g);
    if (inactiveShown)
        inactiveTrail.draw(pixels, stroke, origin);
    if (notesShown)
        for (std::size_t i = 0; i < headCount; ++i)
            if (heads[i].kind == LoopViewHead::kNoteHead && heads[i].note < kNoteTrails)
                noteTrails[heads[i].note].draw(pixels, stroke, origin);
    if (mainShown)
        mainTrail.draw(pixels, stroke, origin);
}

juce::Colour Loop::strokeColour() const
{
    const bool emphasised = selected || selectionEmpty;
    if (theme == kSmileTheme)
        return emphasised ? juce::Colour(0xff000000) : juce::Colour(0xff000000).withAlpha(0.62f);
    return emphasised ? inkOf(theme) : mutedOf(theme);
}

void Loop::paintRing(juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto centre = bounds.getCentre();
    const bool emphasised = selected || selectionEmpty;
    const float thickness = emphasised ? 3.5f : 3.0f;
    const auto& drawn = drawnShape();
    // Most frames repaint markers and trails over a ring that has not moved: its paths are kept until it does.
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const PathKey key{drawn.time, drawn.radius, theme, thickness, centre, pixelScale};
    const bool pathsChanged = !(key == pathKey);
    if (pathsChanged)
    {
        buildRingPath(ringPath, centre, drawn.ring);
        if (theme == kSmileTheme)
            buildRingPath(blobPath, centre + drawn.drift, drawn.blob);
        juce::PathStrokeType(thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
            .createStrokedPath(ringStroke, ringPath, {}, pixelScale);
        pathKey = key;
    }

    // At a whole-number pixel scale the ring is kept as an image on the same pixel grid, drawn again only when its
    // paths or colours change: filling the paths under a frame's many small repaint squares costs far more than
    // copying the image's pixels there.
    const float wholeScale = std::round(pixelScale);
    if (wholeScale < 1.0f || wholeScale > kLargestImageScale || std::abs(pixelScale - wholeScale) > 1.0e-4f)
    {
        fillRing(g);
        return;
    }
    const int scale = static_cast<int>(wholeScale);
    const auto stroke = strokeColour();
    if (pathsChanged || area != ringImageArea || scale != ringImageScale || stroke != ringImageStroke)
    {
        const int width = area.getWidth() * scale;
        const int height = area.getHeight() * scale;
        // When only the shape moved, part of the image is as it was. A ring that crept changed it only in the tiles
        // its curves cross, before and after (as the window's pixels are repainted then); one that moved further
        // keeps a square round the centre that lies well inside the curves of both shapes (filled whole, or empty).
        juce::Rectangle<int> kept;
        juce::RectangleList<int> alongCurves;
        bool onlyAlongCurves = false;
        auto lookKey = key;
        lookKey.time = ringImageKey.time;
        if (lookKey == ringImageKey && area == ringImageArea && scale == ringImageScale && stroke == ringImageStroke &&
            ringImage.getWidth() == width && ringImage.getHeight() == height)
        {
            if (shapeShift(ringImageShape, drawn) <= kLargestCreep && fitsTileGrid())
            {
                onlyAlongCurves = true;
                forEachTileRun(
                    curveTiles(ringImageShape, drawn),
                    [&](juce::Rectangle<int> run)
                    {
                        const auto part =
                            ((run.getIntersection(area) - area.getPosition()) * scale).getIntersection({width, height});
                        if (!part.isEmpty())
                            alongCurves.addWithoutMerging(part);
                    });
            }
            else
            {
                const float inside = std::min(insideReach(drawn), insideReach(ringImageShape)) - kCurveReach;
                const float half = inside * juce::MathConstants<float>::sqrt2 * 0.5f;
                if (half > static_cast<float>(kTileSide))
                {
                    const auto square = (juce::Rectangle<float>(2.0f * half, 2.0f * half).withCentre(centre) -
                                         area.getPosition().toFloat()) *
                                        wholeScale;
                    kept = juce::Rectangle<int>::leftTopRightBottom(static_cast<int>(std::ceil(square.getX())),
                                                                    static_cast<int>(std::ceil(square.getY())),
                                                                    static_cast<int>(std::floor(square.getRight())),
                                                                    static_cast<int>(std::floor(square.getBottom())))
                               .getIntersection({width, height});
                }
            }
        }
        if (ringImage.getWidth() != width || ringImage.getHeight() != height)
            ringImage = juce::Image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        else
        {
            // Cleared to transparent row by row where it is drawn again: the framework's clear fills pixel by pixel.
            const juce::Image::BitmapData pixels(ringImage, juce::Image::BitmapData::writeOnly);
            const auto clearRows = [&pixels](juce::Rectangle<int> part)
            {
                for (int y = part.getY(); y < part.getBottom(); ++y)
                    std::memset(pixels.getPixelPointer(part.getX(), y), 0,
                                static_cast<std::size_t>(part.getWidth() * pixels.pixelStride));
            };
            if (onlyAlongCurves)
                for (const auto& part : alongCurves)
                    clearRows(part);
            else
            {
                juce::RectangleList<int> cleared({width, height});
                cleared.subtract(kept);
                for (const auto& part : cleared)
                    clearRows(part);
            }
        }
        juce::Graphics imageGraphics(ringImage);
        if (onlyAlongCurves)
            imageGraphics.reduceClipRegion(alongCurves);
        else if (!kept.isEmpty())
            imageGraphics.excludeClipRegion(kept);
        imageGraphics.addTransform(
            juce::AffineTransform::translation(static_cast<float>(-area.getX()), static_cast<float>(-area.getY()))
                .scaled(wholeScale));
        if (!onlyAlongCurves || !alongCurves.isEmpty())
            fillRing(imageGraphics);
        ringImageShape = drawn;
        ringImageKey = key;
        // The other themes draw nothing away from the curve; the smile theme fills the ring's inside and the blob's,
        // which leaves the corners of the image empty.
        ringImageTiles.fill(0u);
        ringImageWhole = !fitsTileGrid();
        if (!ringImageWhole && theme == kSmileTheme)
        {
            markDiscTiles(ringImageTiles, centre, *std::max_element(drawn.ring.begin(), drawn.ring.end()));
            markDiscTiles(ringImageTiles, centre + drawn.drift,
                          *std::max_element(drawn.blob.begin(), drawn.blob.end()));
        }
        else if (!ringImageWhole)
            markCurveTiles(ringImageTiles, centre, drawn.ring);
        ringImageArea = area;
        ringImageScale = scale;
        ringImageStroke = stroke;
    }
    // Only the tiles the ring reaches are copied, not the empty pixels around and inside it. Each run of tiles is
    // copied from its own part of the image: the renderer clips an image to the repaint squares over the image's
    // whole height, which for the ring's whole image would cost more than the copy.
    // Copied straight into the window's pixels where the renderer allows it: the framework blends one pixel at a
    // time and turns its clip into an edge table for every part.
    DirectPixels pixels(g);
    std::optional<juce::Image::BitmapData> ringPixels;
    if (pixels.isAttached() && scale == 1)
        ringPixels.emplace(ringImage, juce::Image::BitmapData::readOnly);
    const auto copy = [&](juce::Rectangle<int> part)
    {
        if (part.isEmpty() || !g.clipRegionIntersects(part))
            return;
        const auto source = (part - area.getPosition()) * scale;
        if (ringPixels)
            pixels.drawImage(*ringPixels, source, part.getPosition());
        else
            g.drawImageTransformed(ringImage.getClippedImage(source),
                                   juce::AffineTransform::scale(1.0f / wholeScale)
                                       .translated(static_cast<float>(part.getX()), static_cast<float>(part.getY())));
    };
    if (ringImageWhole)
        copy(area);
    else
        forEachTileRun(ringImageTiles, [&](juce::Rectangle<int> run) { copy(run.getIntersection(area)); });
}

float Loop::insideReach(const Shape& s)
{
    float reach = *std::min_element(s.ring.begin(), s.ring.end());
    if (s.theme == kSmileTheme)
        reach = std::min(reach, *std::min_element(s.blob.begin(), s.blob.end()) - s.drift.getDistanceFromOrigin());
    return reach;
}

void Loop::fillRing(juce::Graphics& g) const
{
    // Straight into the pixels where the renderer allows it: the framework blends a fill's long stretches one pixel
    // at a time.
    DirectPixels pixels(g);
    if (theme == kSmileTheme)
    {
        const bool emphasised = selected || selectionEmpty;
        const auto fill = kLoopPalette[handle.slotIndex() % kLoopPalette.size()];
        pixels.fillPath(blobPath, fill.withAlpha(0.95f));
        pixels.fillPath(ringPath, fill.withAlpha(emphasised ? 0.32f : 0.22f));
    }
    pixels.fillPath(ringStroke, strokeColour());
}

template <typename Use> void Loop::forEachMarker(Use&& use) const
{
    float angle = 0.0f;
    for (std::size_t i = 0; i < headCount; ++i)
        if (heads[i].kind == LoopViewHead::kInactiveHead)
        {
            const auto p = pointOnRing(heads[i].phase, &angle);
            use(p, angle, &heads[i]);
        }
    for (std::size_t i = 0; i < headCount; ++i)
        if (heads[i].kind == LoopViewHead::kNoteHead)
        {
            const auto p = pointOnRing(heads[i].phase, &angle);
            use(p, angle, &heads[i]);
        }
    const auto p = pointOnRing(displayPhase, &angle);
    use(p, angle, static_cast<const LoopViewHead*>(nullptr));
}

void Loop::paintMarkers(juce::Graphics& g)
{
    const auto background = backgroundOf(theme);
    const auto stroke = strokeColour();
    const auto* active = firstActiveHead();
    const bool fading = active != nullptr && active->state == static_cast<std::uint8_t>(kovo::HeadState::FadeOut);
    // Straight into the window's pixels where the renderer allows it: the framework turns the clip into an edge table
    // and saves its state for every marker.
    DirectPixels pixels(g);
    forEachMarker(
        [&](juce::Point<float> p, float angle, const LoopViewHead* head)
        {
            // Each marker is filled within its own square: a path's fill works over every row of the clip's bounds,
            // and the clip of a frame spans far more than one marker.
            const auto square = markerSquare(p).getSmallestIntegerContainer();
            if (!g.clipRegionIntersects(square))
                return;
            if (head != nullptr && head->kind == LoopViewHead::kInactiveHead)
            {
                pixels.fillEllipse({p.x - kInactiveDotDiameter / 2.0f, p.y - kInactiveDotDiameter / 2.0f,
                                    kInactiveDotDiameter, kInactiveDotDiameter},
                                   stroke.withAlpha(0.45f), square);
                return;
            }
            if (head != nullptr)
            {
                float alpha = std::clamp(static_cast<float>(head->gain), 0.1f, 1.0f);
                if (head->fadingOut)
                    alpha *= 0.6f;
                drawHeadArrow(pixels, square, arrowPath, p, angle, kArrowSize, head->rate >= 0.0 ? 1.0f : -1.0f,
                              stroke.withAlpha(alpha));
                return;
            }
            const auto markerBox = juce::Rectangle<float>(kMarkerDiameter, kMarkerDiameter).withCentre(p);
            if (isRecording)
                pixels.fillEllipse(markerBox, stroke, square);
            else if (isArmed)
            {
                pixels.fillEllipse(markerBox, background, square);
                pixels.drawEllipse(markerBox, 2.0f, stroke, square);
            }
            else
            {
                if (fading)
                    pixels.fillEllipse(juce::Rectangle<float>(kFadeHaloDiameter, kFadeHaloDiameter).withCentre(p),
                                       stroke.withAlpha(0.32f), square);
                drawHeadArrow(pixels, square, arrowPath, p, angle, kArrowSize, rate >= 0.0 ? 1.0f : -1.0f, stroke);
            }
        });
}

void Loop::mouseDown(const juce::MouseEvent&)
{
    if (!selected)
    {
        selected = true;
        repaint();
    }
    grabKeyboardFocus();
}

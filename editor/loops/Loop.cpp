#include "loops/Loop.h"

#include "loops/LoopCommands.h"

#include <algorithm>
#include <cmath>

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
constexpr int kRingPoints = 120;
constexpr float kArrowSize = 8.1f;
constexpr float kMarkerDiameter = 12.0f;
constexpr float kFadeHaloDiameter = 19.116f;
constexpr float kInactiveDotDiameter = 4.4f;
constexpr float kSeekBand = 12.0f;
// How far painting reaches from the centre, in ring radii and pixels (see Loop::getDrawnArea).
constexpr float kRingReach = 1.109f;
constexpr float kBlobReach = 1.262f;
constexpr float kMarkerReach = kFadeHaloDiameter / 2.0f + 3.0f;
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
void drawHeadArrow(juce::Graphics& g, juce::Path& path, juce::Point<float> p, float angle, float size, float direction,
                   juce::Colour colour)
{
    const juce::Point<float> t(-std::sin(angle) * direction, std::cos(angle) * direction);
    const juce::Point<float> m(-t.y, t.x);
    const auto tip = p + t * size;
    const auto back = p - t * (0.75f * size);
    path.clear();
    path.addTriangle(tip, back + m * (0.65f * size), back - m * (0.65f * size));
    g.setColour(colour);
    g.fillPath(path);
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
    return fract(std::sin((noiseSeed * 31.37f + cell) * 127.1f) * 43758.547f) * 2.0f - 1.0f;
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

Loop::WobbleTerms Loop::wobbleTerms(float radius, float scale, float seedOffset, float timeScale,
                                    float timeOffset) const
{
    const float s = 29.0f * hash + seedOffset;
    const float t = timeScale * time + timeOffset;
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
    return wobbleAt(wobbleTerms(radius, scale, seedOffset, timeScale, timeOffset), RingAngle::of(angle), memo);
}

void Loop::buildRingPath(juce::Path& path, juce::Point<float> centre, float radius, float scale, float seedOffset,
                         float timeScale, float timeOffset) const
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
    const auto terms = wobbleTerms(radius, scale, seedOffset, timeScale, timeOffset);
    std::array<NoiseMemo, 4> memo;
    path.clear();
    path.preallocateSpace(3 * (kRingPoints + 2));
    for (std::size_t i = 0; i < angles.size(); ++i)
    {
        const auto& a = angles[i];
        const float r = wobbleAt(terms, a, memo);
        const juce::Point<float> p(centre.x + r * a.cos1, centre.y + r * a.sin1);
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
    const float r = wobbleRadius(radius, angle, 1.0f, 0.0f, 1.0f, 0.0f);
    if (angleOut != nullptr)
        *angleOut = angle;
    return {bounds.getX() + bounds.getWidth() / 2.0f + r * std::cos(angle),
            bounds.getY() + bounds.getHeight() / 2.0f + r * std::sin(angle)};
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
    // Each trail apart: particles drift out of the ring's square, and one square round all of them would take in
    // much of the view.
    const auto trailArea = [&](const ParticleTrail& trail, juce::Rectangle<float> area)
    {
        for (const auto& p : trail.getSystem().getParticles())
        {
            const juce::Rectangle<float> square(p.x - origin.x, p.y - origin.y, ParticleSystem::kParticleSize,
                                                ParticleSystem::kParticleSize);
            area = area.isEmpty() ? square : area.getUnion(square);
        }
        return area;
    };
    juce::Rectangle<float> notes;
    for (std::size_t i = 0; i < headCount; ++i)
        if (heads[i].kind == LoopViewHead::kNoteHead && heads[i].note < kNoteTrails)
            notes = trailArea(noteTrails[heads[i].note], notes);
    return {within(ring), within(trailArea(mainTrail, {})), within(trailArea(inactiveTrail, {})), within(notes)};
}

void Loop::repaintMovedArea()
{
    const auto areas = getDrawnAreas();
    for (std::size_t i = 0; i < areas.size(); ++i)
    {
        const auto area = areas[i].getUnion(lastDrawnAreas[i]);
        if (!area.isEmpty())
            repaint(area);
    }
    lastDrawnAreas = areas;
}

void Loop::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto centre = bounds.getCentre();
    const float radius = ringRadius(bounds);
    const bool emphasised = selected || selectionEmpty;
    const float thickness = emphasised ? 3.5f : 3.0f;
    buildRingPath(ringPath, centre, radius, 1.0f, 0.0f, 1.0f, 0.0f);

    const auto background = backgroundOf(theme);
    auto stroke = emphasised ? inkOf(theme) : mutedOf(theme);
    if (theme == kSmileTheme)
    {
        const auto fill = kLoopPalette[handle.slotIndex() % kLoopPalette.size()];
        const float a = 17.0f * hash;
        const juce::Point<float> drift(noise(0.24f * time + a), noise(1.37f * a + 0.19f * time + 23.0f));
        buildRingPath(blobPath, centre + drift * (0.085f * radius), radius, 1.03f, 0.41f * a, 0.88f, 4.0f);
        g.setColour(fill.withAlpha(0.95f));
        g.fillPath(blobPath);
        stroke = emphasised ? juce::Colour(0xff000000) : juce::Colour(0xff000000).withAlpha(0.62f);
        g.setColour(fill.withAlpha(emphasised ? 0.32f : 0.22f));
        g.fillPath(ringPath);
    }
    g.setColour(stroke);
    g.strokePath(ringPath, juce::PathStrokeType(thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    for (std::size_t i = 0; i < headCount; ++i)
        if (heads[i].kind == LoopViewHead::kInactiveHead)
        {
            const auto p = pointOnRing(heads[i].phase);
            g.setColour(stroke.withAlpha(0.45f));
            g.fillEllipse(p.x - kInactiveDotDiameter / 2.0f, p.y - kInactiveDotDiameter / 2.0f, kInactiveDotDiameter,
                          kInactiveDotDiameter);
        }
    for (std::size_t i = 0; i < headCount; ++i)
        if (heads[i].kind == LoopViewHead::kNoteHead)
        {
            float angle = 0.0f;
            const auto p = pointOnRing(heads[i].phase, &angle);
            float alpha = std::clamp(static_cast<float>(heads[i].gain), 0.1f, 1.0f);
            if (heads[i].fadingOut)
                alpha *= 0.6f;
            drawHeadArrow(g, arrowPath, p, angle, kArrowSize, heads[i].rate >= 0.0 ? 1.0f : -1.0f,
                          stroke.withAlpha(alpha));
        }

    float angle = 0.0f;
    const auto marker = pointOnRing(displayPhase, &angle);
    const auto markerBox = juce::Rectangle<float>(kMarkerDiameter, kMarkerDiameter).withCentre(marker);
    if (isRecording)
    {
        g.setColour(stroke);
        g.fillEllipse(markerBox);
    }
    else if (isArmed)
    {
        g.setColour(background);
        g.fillEllipse(markerBox);
        g.setColour(stroke);
        g.drawEllipse(markerBox, 2.0f);
    }
    else
    {
        const auto* active = firstActiveHead();
        if (active != nullptr && active->state == static_cast<std::uint8_t>(kovo::HeadState::FadeOut))
        {
            g.setColour(stroke.withAlpha(0.32f));
            g.fillEllipse(juce::Rectangle<float>(kFadeHaloDiameter, kFadeHaloDiameter).withCentre(marker));
        }
        drawHeadArrow(g, arrowPath, marker, angle, kArrowSize, rate >= 0.0 ? 1.0f : -1.0f, stroke);
    }

    const auto origin = getPosition().toFloat();
    inactiveTrail.draw(g, stroke, origin);
    for (std::size_t i = 0; i < headCount; ++i)
        if (heads[i].kind == LoopViewHead::kNoteHead && heads[i].note < kNoteTrails)
            noteTrails[heads[i].note].draw(g, stroke, origin);
    mainTrail.draw(g, stroke, origin);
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

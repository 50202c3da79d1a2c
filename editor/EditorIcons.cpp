/*
 * Turns icon sources into paths that fill the unit square, and embedded font bytes into fonts.
 * Line figures, built by hand or parsed from path data, go through makeIconFromPathData, which
 * gives them their stroke; embedded SVG files bring their own strokes, so loadSvgIcon takes the
 * drawable's outline instead. Both routes end in normaliseIconPath. A source that is missing or
 * does not parse is logged and comes back as an empty path, so a caller tests isEmpty rather than
 * catching anything.
 */
#include "EditorIcons.h"

#include "EmbeddedResources.h"

namespace
{
void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}

const char* const kMoonPathData = "M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z";
const char* const kMaximizePathData =
    "M8 3H5a2 2 0 0 0-2 2v3M16 3h3a2 2 0 0 1 2 2v3M8 21H5a2 2 0 0 1-2-2v-3M16 21h3a2 2 0 0 "
    "0 2-2v-3";
const char* const kMinimizePathData =
    "M8 3v3a2 2 0 0 1-2 2H3M21 8h-3a2 2 0 0 1-2-2V3M3 16h3a2 2 0 0 1 2 2v3M16 21v-3a2 2 0 "
    "0 1 2-2h3";
const char* const kTerminalPathData = "M4 17L10 11L4 5M12 19L20 19";
} // namespace

juce::Path normaliseIconPath(juce::Path path)
{
    if (path.isEmpty())
        return {};
    const auto bounds = path.getBounds();
    // The comparisons are negated so that a NaN extent is refused too. A zero extent would make
    // the division below infinite.
    if (!(bounds.getWidth() > 0.0f) || !(bounds.getHeight() > 0.0f))
        return {};
    // The move to the origin has to come before the scaling. For bounds from 3 to 21, x = 21
    // becomes 18 and then 18 / 18 = 1.
    path.applyTransform(juce::AffineTransform::translation(-bounds.getX(), -bounds.getY())
                            .scaled(1.0f / bounds.getWidth(), 1.0f / bounds.getHeight()));
    return path;
}

juce::Path makeIconFromPathData(const juce::Path& path)
{
    juce::Path stroked;
    // The stroke is applied in the figure's own units, before normalising: on a unit square a
    // width of 2 would swamp the shape. The sun's rays end at 1 and 23, so with round ends it
    // spans about 0 to 24 and its lines come out about 1/12 of the side wide.
    juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(stroked, path, {}, 1.0f);
    return normaliseIconPath(stroked);
}

juce::Path makeIconFromSvgPathData(const juce::String& name, const juce::String& pathData)
{
    if (pathData.isEmpty())
    {
        log("[theme] missing icon path data for " + name);
        return {};
    }
    const auto parsed = juce::Drawable::parseSVGPath(pathData);
    if (parsed.isEmpty())
    {
        log("[theme] failed to parse icon " + name);
        return {};
    }
    return makeIconFromPathData(parsed);
}

juce::Path loadSvgIcon(const juce::String& fileName)
{
    int size = 0;
    const char* data = findEmbeddedResource(fileName.toRawUTF8(), size);
    if (data == nullptr || size <= 0)
    {
        log("[theme] missing svg resource " + fileName);
        return {};
    }
    // The icons stroke in "currentColor", which the framework's SVG reader does not know (it would drop the
    // strokes and leave the filled shapes): any solid colour gives the same outline.
    auto xml = juce::XmlDocument::parse(juce::String::fromUTF8(data, size).replace("currentColor", "#000000"));
    if (xml == nullptr)
    {
        log("[theme] failed to parse svg xml for " + fileName);
        return {};
    }
    auto drawable = juce::Drawable::createFromSVG(*xml);
    if (drawable == nullptr)
    {
        log("[theme] failed to create svg drawable for " + fileName);
        return {};
    }
    auto outline = drawable->getOutlineAsPath();
    if (outline.isEmpty())
    {
        log("[theme] empty svg outline for " + fileName);
        return {};
    }
    return normaliseIconPath(outline);
}

juce::Path makeSunIcon()
{
    juce::Path sun;
    sun.addEllipse(7.0f, 7.0f, 10.0f, 10.0f);
    // Each ray runs between 11 and 9 units from the centre (12, 12). On the diagonals that is 12 -
    // 4.22 = 7.78 per axis, and 7.78 * 1.414 is about 11.
    const float rays[8][4] = {
        {12, 1, 12, 3}, {12, 21, 12, 23}, {4.22f, 4.22f, 5.64f, 5.64f},   {18.36f, 18.36f, 19.78f, 19.78f},
        {1, 12, 3, 12}, {21, 12, 23, 12}, {4.22f, 19.78f, 5.64f, 18.36f}, {18.36f, 5.64f, 19.78f, 4.22f}};
    for (const auto& ray : rays)
    {
        sun.startNewSubPath(ray[0], ray[1]);
        sun.lineTo(ray[2], ray[3]);
    }
    return makeIconFromPathData(sun);
}

juce::Path makeMoonIcon()
{
    return makeIconFromSvgPathData("moon", kMoonPathData);
}

juce::Path makeMaximizeIcon()
{
    return makeIconFromSvgPathData("maximize", kMaximizePathData);
}

juce::Path makeMinimizeIcon()
{
    return makeIconFromSvgPathData("minimize", kMinimizePathData);
}

juce::Path makeTerminalPromptIcon()
{
    return makeIconFromSvgPathData("terminal", kTerminalPathData);
}

juce::Path makeGridIcon()
{
    juce::Path grid;
    // The squares cover 3..10 and 14..21 on each axis. The stroke takes one unit from each side of
    // the 4-unit gap, so 2 units stay open.
    for (const auto& corner : {juce::Point<float>(3, 3), {14, 3}, {3, 14}, {14, 14}})
        grid.addRectangle(corner.x, corner.y, 7.0f, 7.0f);
    return makeIconFromPathData(grid);
}

juce::Typeface::Ptr loadEmbeddedTypeface(const juce::String& fileName)
{
    int size = 0;
    const char* data = findEmbeddedResource(fileName.toRawUTF8(), size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::Typeface::createSystemTypefaceFor(data, static_cast<std::size_t>(size));
}

juce::Font makeUiFont(juce::Typeface::Ptr typeface, float height)
{
    if (typeface == nullptr)
        return juce::Font(height);
    return juce::Font(typeface).withHeight(height);
}

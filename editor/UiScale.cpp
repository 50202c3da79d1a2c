/*
 * Turns texts and display measurements passed in by the caller into window scales and sizes. The
 * parsers accept a text only as a whole and otherwise answer nothing, so a refused override stays
 * distinct from a value. scaleFittingRoom tests its candidates through designWindowSize, so the
 * fit is judged on the same rounded size the caller gets.
 */
#include "UiScale.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// The largest side a window system accepts; a larger request would only fail further down.
constexpr long kLargestWindowSide = 32767;

bool onlyWhiteSpaceFrom(const char* end)
{
    for (; *end != '\0'; ++end)
        if (!std::isspace(static_cast<unsigned char>(*end)))
            return false;
    return true;
}
} // namespace

std::optional<float> parseUiScaleText(const char* text)
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    if (end == text || !onlyWhiteSpaceFrom(end))
        return std::nullopt;
    // strtof also reads "inf" and "nan" and overflows to infinity. Without this test the clamp
    // would turn infinity into 2.
    if (!std::isfinite(value) || !(value > 0.0f))
        return std::nullopt;
    return std::clamp(value, 0.25f, 2.0f);
}

float areaFitScaleForUserArea(std::optional<juce::Rectangle<int>> userArea)
{
    if (!userArea)
        return 1.0f;
    const float w = static_cast<float>(userArea->getWidth());
    const float h = static_cast<float>(userArea->getHeight());
    if (userArea->getHeight() <= 740)
        return 0.68f;
    // For 1920 x 1080 the four ratios are about 1.28, 2.06, 0.90 and 1, so the scale is about
    // 0.90.
    const float fit = std::min({h * 0.9f / 760.0f, w * 0.9f / 840.0f, std::min(h / 1205.0f, w / 1920.0f)});
    return std::clamp(fit, 0.5f, 1.0f);
}

float textScaleForUiScale(float uiScale)
{
    return std::clamp(uiScale * 0.5f + 0.5f, 0.7f, 1.0f);
}

float effectiveScaleForDisplay(float displayScale, double dpi)
{
    // A dpi of 0 or less cannot contradict the claimed scale, which then stands.
    return displayScale >= 1.9f && dpi > 0.0 && dpi < 170.0 ? 1.0f : displayScale;
}

float derivedScaleForDisplay(float scale)
{
    return std::clamp(scale * 0.5f, 0.5f, 1.0f);
}

juce::Point<int> designWindowSize(float uiScale)
{
    // nearbyint rounds halves to even in the default rounding mode.
    return {static_cast<int>(std::nearbyint(static_cast<float>(kDesignWidth) * uiScale)),
            static_cast<int>(std::nearbyint(static_cast<float>(kDesignHeight) * uiScale))};
}

float scaleFittingRoom(float requested, juce::Point<int> room)
{
    constexpr float kSmallestScale = 0.25f;
    const auto fits = [room](float scale)
    {
        const auto size = designWindowSize(scale);
        return size.x <= room.x && size.y <= room.y;
    };
    if (fits(requested))
        return requested;
    // Room of 800 x 600 gives 0.952 by width and 0.789 by height, and the smaller one is taken.
    float scale = std::max(std::min({requested, static_cast<float>(room.x) / static_cast<float>(kDesignWidth),
                                     static_cast<float>(room.y) / static_cast<float>(kDesignHeight)}),
                           kSmallestScale);
    // The rounding of the design size can still be one pixel over.
    while (scale > kSmallestScale && !fits(scale))
        scale = std::max(std::nextafter(scale, 0.0f) - 1.0e-4f, kSmallestScale);
    // Either the size fits or the floor was reached. Each pass takes off about 0.08 pixel of
    // width, so little room is wasted.
    return scale;
}

std::optional<int> parseWindowDimensionText(const char* text)
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success; a stale ERANGE would refuse
    // a good number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || !onlyWhiteSpaceFrom(end) || errno == ERANGE || value <= 0 || value > kLargestWindowSide)
        return std::nullopt;
    return static_cast<int>(value);
}

WindowOverrides windowOverridesFrom(bool standalone, const char* width, const char* height, const char* hideControls)
{
    WindowOverrides overrides;
    if (!standalone)
        return overrides;
    overrides.width = parseWindowDimensionText(width);
    overrides.height = parseWindowDimensionText(height);
    overrides.hideControls = hideControls != nullptr && std::strcmp(hideControls, "1") == 0;
    return overrides;
}

float scaledTextSize(float size, float textScale)
{
    // Size 12 at 0.7 would be 8.4 and becomes 10.
    return std::max(size * textScale, 10.0f);
}

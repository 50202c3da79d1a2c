#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// The window's scale and size rules. The editor is designed for 840 x 760 logical pixels and scales itself to the
// screen it opens on ("classfit-v3"); these pure functions take their inputs as arguments so tests reach them
// without a display or an environment.

constexpr int kDesignWidth = 840;
constexpr int kDesignHeight = 760;
constexpr const char* kUiScaleAlgorithm = "classfit-v3";

// What the standalone application's environment asks of the window; each dimension only when valid.
struct WindowOverrides
{
    std::optional<int> width;
    std::optional<int> height;
    bool hideControls = false;
};

// KOVO_UI_SCALE's rule: a number (strtof) followed by nothing but white space, finite and above 0, clamped to
// 0.25..2.0; anything else, a null or an empty text, gives no override.
std::optional<float> parseUiScaleText(const char* text);

// The fit of the design size into a display's user area W x H: 0.68 for areas 740 px high or less, else
// min(H 0.9 / 760, W 0.9 / 840, H / 1205, W / 1920) clamped to 0.5..1; 1 without a display.
float areaFitScaleForUserArea(std::optional<juce::Rectangle<int>> userArea);

// clamp(uiScale x 0.5 + 0.5, 0.7, 1).
float textScaleForUiScale(float uiScale);

// 1 when a display claims a scale of 1.9 or more at under 170 dpi (a mis-reported high-density screen), else the
// scale; and clamp(scale x 0.5, 0.5, 1). Both only feed the diagnostic line.
float effectiveScaleForDisplay(float displayScale, double dpi);
float derivedScaleForDisplay(float scale);

// The design size at a scale, each side rounded to the nearest integer with halves to even.
juce::Point<int> designWindowSize(float uiScale);

// What the standalone application's window adds around the editor: the framework's title bar (26 px), its borders
// (4 px on each side) and the input-mute strip (30 px) that shows above the editor while the input is muted.
constexpr int kStandaloneFrameWidth = 8;
constexpr int kStandaloneFrameHeight = 64;

// The largest scale, no larger than requested, whose design size fits into room (width and height); the request
// itself when it fits. Room too small for any scale gives the smallest scale KOVO_UI_SCALE allows.
float scaleFittingRoom(float requested, juce::Point<int> room);

// WINDOW_WIDTH / WINDOW_HEIGHT's rule: a base-10 integer (strtol, leading blanks and a sign allowed) followed by
// nothing but white space, above 0 and no larger than a window system allows (32767).
std::optional<int> parseWindowDimensionText(const char* text);

// The standalone application's overrides from the three texts (each may be null); plug-in wrappers get none.
// HIDE_CONTROLS counts only as exactly "1".
WindowOverrides windowOverridesFrom(bool standalone, const char* width, const char* height, const char* hideControls);

// clamp(size x textScale, 10, ...): every text size the editor draws.
float scaledTextSize(float size, float textScale);

/*
 * Ties the editor to its settings file, the environment and the display. Each load or save builds
 * the file path anew and passes it to a free function of the same name, so the editor holds no
 * copy of the path here. The leading :: in those calls is needed, since plain name lookup would
 * stop at the member, whose parameters differ.
 */
#include "KovoEditor.h"

#include "EditorDiagnostics.h"
#include "EditorIcons.h"
#include "SettingsDirectory.h"
#include "StartupPolicy.h"
#include "UiSettings.h"

#include <cstdlib>

namespace
{
juce::File settingsFile()
{
    return uiSettingsFileIn(getSettingsDirectory());
}
} // namespace

std::optional<float> KovoEditor::parseUiScaleOverride()
{
    return parseUiScaleText(std::getenv("KOVO_UI_SCALE"));
}

std::optional<float> KovoEditor::uiScaleOverride()
{
    // The environment is read on the first call and the result kept for the life of the process,
    // an absent override included. A later change of KOVO_UI_SCALE shows up through
    // parseUiScaleOverride but not here.
    static const std::optional<float> cached = parseUiScaleOverride();
    return cached;
}

float KovoEditor::areaFitScale(const juce::Displays::Display* display)
{
    if (display == nullptr)
        return areaFitScaleForUserArea(std::nullopt);
    return areaFitScaleForUserArea(display->userArea);
}

float KovoEditor::primaryDisplayScale()
{
    // The message manager is looked up without creating one, so asking for the scale early has no
    // such side effect. With no manager or no primary display, the global scale factor answers
    // instead.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            return static_cast<float>(display->scale);
    return juce::Desktop::getInstance().getGlobalScaleFactor();
}

WindowOverrides KovoEditor::defaultWindowSize(bool standalone)
{
    // Inside a plugin wrapper the window variables are not even read, and default overrides are
    // returned.
    if (!standalone)
        return {};
    return windowOverridesFrom(true, std::getenv("WINDOW_WIDTH"), std::getenv("WINDOW_HEIGHT"),
                               std::getenv("HIDE_CONTROLS"));
}

juce::String KovoEditor::wrapperTypeName(int wrapperType)
{
    // The editor names only the wrappers 1..6; Unity and LV2 (7, 8) read as "undefined" in its lines.
    return wrapperType >= 1 && wrapperType <= 6 ? juce::String(::wrapperTypeName(wrapperType))
                                                : juce::String("undefined");
}

bool KovoEditor::isUiScaleDebugEnabled()
{
    return isUiScaleDebugOn();
}

juce::Typeface::Ptr KovoEditor::loadTypeface(const juce::String& fileName)
{
    return loadEmbeddedTypeface(fileName);
}

juce::Font KovoEditor::uiFont(juce::Typeface::Ptr typeface, float height)
{
    return makeUiFont(typeface, height);
}

juce::DynamicObject::Ptr KovoEditor::loadUiSettingsObject()
{
    return ::loadUiSettingsObject(settingsFile());
}

bool KovoEditor::writeUiSettings(juce::DynamicObject& object)
{
    return ::writeUiSettings(settingsFile(), object);
}

int KovoEditor::loadLastPresetIndex()
{
    return ::loadLastPresetIndex(settingsFile());
}

void KovoEditor::saveLastPresetIndex(int index)
{
    ::saveLastPresetIndex(settingsFile(), index);
}

bool KovoEditor::loadShowHelpOnStartup()
{
    return ::loadShowHelpOnStartup(settingsFile());
}

void KovoEditor::saveShowHelpOnStartup(bool show)
{
    ::saveShowHelpOnStartup(settingsFile(), show);
}

UiTheme KovoEditor::loadTheme()
{
    return ::loadTheme(settingsFile());
}

/*
 * Keeps the editor's settings as one JSON object in one file. Reads go through
 * loadUiSettingsObject, which answers an empty object when the file is missing or unusable, so the
 * readers only deal with absent or odd values under their own key. The savers load that object,
 * set their keys and hand it to writeUiSettings. Nothing locks the file between the load and the
 * write, so the calls must not overlap.
 */
#include "UiSettings.h"

#include "EditorJson.h"

#include <cmath>

namespace
{
// Far above any settings file the editor writes (a few hundred bytes).
constexpr std::int64_t kMaxUiSettingsBytes = std::int64_t{1} << 20;

void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}

// Bools and texts are not numbers here: neither true nor "3" is read as an index.
bool isNumber(const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

// A file that could not be parsed loads as empty, so the save replaces it with an object holding
// this key alone.
bool saveKey(const juce::File& file, const juce::Identifier& key, const juce::var& value)
{
    auto object = loadUiSettingsObject(file);
    if (object == nullptr)
        object = new juce::DynamicObject();
    object->setProperty(key, value);
    return writeUiSettings(file, *object);
}
} // namespace

juce::File uiSettingsFileIn(const juce::File& settingsFolder)
{
    return settingsFolder.getChildFile("ui-settings.json");
}

juce::DynamicObject::Ptr loadUiSettingsObject(const juce::File& file)
{
    if (!file.exists())
        return new juce::DynamicObject();
    // The file may have been edited by hand or damaged: it is read bounded in size, as UTF-8 and with bounded nesting.
    const auto text = readTextFile(file, kMaxUiSettingsBytes, "[ui-settings]");
    // A failed read gives a void var, which is no object, so it shares the path of a failed parse.
    const auto parsed = text ? parseJsonText(*text) : juce::var();
    if (!parsed.isObject())
    {
        log("[ui-settings] invalid JSON, using defaults.");
        return new juce::DynamicObject();
    }
    // isObject does not promise a DynamicObject, so the pointer is tested too. Returning it as a
    // Ptr takes a reference before parsed lets go of its own.
    if (auto* object = parsed.getDynamicObject())
        return object;
    log("[ui-settings] parsed object missing, using defaults.");
    return new juce::DynamicObject();
}

bool writeUiSettings(const juce::File& file, juce::DynamicObject& object)
{
    // The result is not looked at: if the folder cannot be created, the write below fails and is
    // reported there.
    file.getParentDirectory().createDirectory();
    juce::DynamicObject::Ptr fresh = new juce::DynamicObject();
    if (fresh == nullptr)
    {
        log("[ui-settings] failed creating settings object for write.");
        return false;
    }
    // The var below takes a counted reference and deletes its object when the count reaches zero.
    // Giving it a copy keeps the caller's object, received by plain reference, out of that
    // counting.
    for (const auto& property : object.getProperties())
        fresh->setProperty(property.name, property.value);
    const auto text = juce::JSON::toString(juce::var(fresh.get()), false, 15);
    if (!file.replaceWithText(text, false, false, "\r\n"))
    {
        log("[ui-settings] failed writing " + file.getFullPathName());
        return false;
    }
    return true;
}

int loadLastPresetIndex(const juce::File& file)
{
    // A missing key gives a void var, which isNumber refuses. The value is copied because the
    // loaded object is released at the end of this statement.
    const auto value = loadUiSettingsObject(file)->getProperty("last_preset_index");
    if (!isNumber(value))
        return -1;
    const double number = static_cast<double>(value);
    // Converting a double outside int's range is undefined, so the range is checked before the
    // cast. In range, 2.5 gives 3 and -2.5 gives -3.
    if (!std::isfinite(number) || std::abs(number) > 2147483647.0)
        return -1;
    return static_cast<int>(std::round(number));
}

bool saveLastPresetIndex(const juce::File& file, int index)
{
    return saveKey(file, "last_preset_index", index);
}

bool loadShowHelpOnStartup(const juce::File& file)
{
    const auto object = loadUiSettingsObject(file);
    if (!object->hasProperty("show_help_on_startup"))
        return true;
    const auto value = object->getProperty("show_help_on_startup");
    if (value.isBool())
        return static_cast<bool>(value);
    log("[ui-settings] invalid show_help_on_startup value, defaulting to true.");
    return true;
}

bool saveShowHelpOnStartup(const juce::File& file, bool show)
{
    return saveKey(file, "show_help_on_startup", show);
}

UiTheme loadTheme(const juce::File& file)
{
    const auto object = loadUiSettingsObject(file);
    if (!object->hasProperty("theme"))
        return kSmileTheme;
    // A value that is not text is compared by its text form, so a stored number 1 becomes "1" and
    // counts as unknown.
    const auto stored = object->getProperty("theme").toString();
    if (const auto theme = themeFromName(stored))
        return *theme;
    log("[theme] unknown theme '" + stored + "', defaulting to smile mode.");
    return kSmileTheme;
}

bool saveTheme(const juce::File& file, UiTheme theme)
{
    return saveKey(file, "theme", themeName(theme));
}

namespace
{
// Accepts 0 to count - 1 without rounding: with a count of 4, 3.0 gives 3, while 3.5, -1 and 4
// give nothing. A count of 0 refuses every value.
std::optional<int> wholeNumberBelow(const juce::var& value, int count)
{
    if (!isNumber(value))
        return std::nullopt;
    const double number = static_cast<double>(value);
    if (!std::isfinite(number) || number != std::floor(number) || number < 0.0 || number >= count)
        return std::nullopt;
    return static_cast<int>(number);
}
} // namespace

FooterSelection loadFooterSelection(const juce::File& file, int loopCount, int globalCount)
{
    const auto object = loadUiSettingsObject(file);
    return {wholeNumberBelow(object->getProperty("footer_loop_parameter"), loopCount),
            wholeNumberBelow(object->getProperty("footer_global_parameter"), globalCount)};
}

bool saveFooterSelection(const juce::File& file, int loopParameter, int globalParameter)
{
    // Both keys are set before one write, so the file does not pass through a state with only one
    // of them updated. The values are stored unchecked; loadFooterSelection applies the ranges.
    auto object = loadUiSettingsObject(file);
    object->setProperty("footer_loop_parameter", loopParameter);
    object->setProperty("footer_global_parameter", globalParameter);
    return writeUiSettings(file, *object);
}

/*
 * Persists one boolean as a small JSON file in the settings folder. Reading narrows step by step,
 * from file to bytes to decoded text to parsed object to a real boolean, and answers false at the
 * first step that fails. Writing builds the same object under the same key, so the two sides agree
 * through the shared name and key constants.
 */
#include "FirstRunMarker.h"
#include "SettingsDirectory.h"
#include "StateText.h"

#include <juce_core/juce_core.h>

#include <new>

namespace
{
constexpr const char* kMarkerFileName = "first_run_bootstrap.json";
constexpr const char* kLoadedKey = "default_flute_loaded";

juce::File markerFile()
{
    return getSettingsDirectory().getChildFile(kMarkerFileName);
}
} // namespace

bool readFirstRunMarker()
{
    const auto file = markerFile();
    if (!file.existsAsFile())
        return false;

    juce::MemoryBlock bytes;
    juce::var parsed;
    // A failed load and undecodable bytes both leave text empty, so they end in the same log line
    // as malformed JSON.
    const auto text = file.loadFileAsData(bytes)
                          ? decodeStateText(static_cast<const std::uint8_t*>(bytes.getData()), bytes.getSize())
                          : std::nullopt;
    if (!text || parseBoundedJson(*text, parsed).failed())
    {
        juce::Logger::writeToLog("[KOVO] First-run bootstrap marker invalid JSON; will retry import.");
        return false;
    }
    const auto* object = parsed.getDynamicObject();
    if (object == nullptr)
    {
        juce::Logger::writeToLog("[KOVO] First-run bootstrap marker missing object; will retry import.");
        return false;
    }
    // A missing key yields a void var, which is no boolean, so absent and mistyped values (1 or
    // "true") are refused alike.
    const auto& loaded = object->getProperty(kLoadedKey);
    if (!loaded.isBool())
    {
        juce::Logger::writeToLog(
            "[KOVO] First-run bootstrap marker missing/invalid default_flute_loaded; will retry import.");
        return false;
    }
    return static_cast<bool>(loaded);
}

bool writeFirstRunMarker()
{
    const auto file = markerFile();
    juce::var root;
    try
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty(kLoadedKey, true);
        // The var takes over the reference-counted object, hence the release from the unique_ptr.
        root = juce::var(object.release());
    }
    catch (const std::bad_alloc&)
    {
        juce::Logger::writeToLog("[KOVO] First-run bootstrap marker write failed: root object allocation.");
        return false;
    }
    // The folder may not exist yet; a failure here surfaces as the failed write below.
    file.getParentDirectory().createDirectory();
    const auto text = juce::JSON::toString(root, false, 15);
    if (!file.replaceWithText(text, false, false, "\r\n"))
    {
        juce::Logger::writeToLog("[KOVO] First-run bootstrap marker write failed: " + file.getFullPathName());
        return false;
    }
    return true;
}

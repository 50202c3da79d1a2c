#include "SettingsDirectory.h"

#include <cstdlib>

juce::File getSettingsDirectory()
{
    if (const char* configured = std::getenv("KOVO_SETTINGS_DIR"); configured != nullptr && *configured != 0)
    {
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(configured));
        if (!folder.isDirectory())
            folder.createDirectory();
        return folder;
    }

    const auto folder = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Kovo");
    if (!folder.isDirectory() && folder.createDirectory().failed())
    {
        const auto fallback = juce::File::getCurrentWorkingDirectory().getChildFile("Kovo");
        fallback.createDirectory();
        return fallback;
    }
    return folder;
}

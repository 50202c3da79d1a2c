/*
 * Resolves the settings folder from the environment or the platform default, and answers the same
 * path whether or not it could be created.
 */
#include "SettingsDirectory.h"

#include <atomic>
#include <cstdlib>

namespace
{
juce::File configuredFolder()
{
    // A relative value is resolved against the working directory, an absolute one replaces it:
    // "kovo" under /tmp gives /tmp/kovo.
    if (const char* configured = std::getenv("KOVO_SETTINGS_DIR"); configured != nullptr && *configured != 0)
        return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(configured));
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Kovo");
}
} // namespace

juce::File getSettingsDirectory()
{
    const auto folder = configuredFolder();
    if (folder.isDirectory())
        return folder;
    if (const auto created = folder.createDirectory(); created.failed())
    {
        // Said once: every file written later names the same folder.
        static std::atomic<bool> reported{false};
        // exchange returns the earlier value, so a single caller sees false and logs.
        if (!reported.exchange(true))
            juce::Logger::writeToLog("[lifecycle] settings folder " + folder.getFullPathName() +
                                     " cannot be created (" + created.getErrorMessage() +
                                     "); nothing is saved this session");
    }
    return folder;
}

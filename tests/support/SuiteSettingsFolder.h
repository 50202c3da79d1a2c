#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>

namespace kovo::test
{
// Every test process that builds a processor keeps its settings (the first-run marker among them) in a folder of
// its own, never in the user's; tests that need another folder set KOVO_SETTINGS_DIR for their scope. One source
// file of each suite registers it with registerSuiteSettingsFolder.
class SuiteSettingsFolder : public testing::Environment
{
public:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("kovo-suite-" + juce::Uuid().toDashedString());
        folder.createDirectory();
        ::setenv("KOVO_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override { folder.deleteRecursively(); }

private:
    juce::File folder;
};

inline testing::Environment* registerSuiteSettingsFolder()
{
    return testing::AddGlobalTestEnvironment(new SuiteSettingsFolder);
}
} // namespace kovo::test

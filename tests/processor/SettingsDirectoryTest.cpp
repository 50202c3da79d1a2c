/*
 * Checks which folder getSettingsDirectory answers and whether it creates it. KOVO_SETTINGS_DIR
 * wins when it holds a path; when it is unset or empty, the folder is .config/Kovo under HOME. The
 * tests set the variables through ScopedEnvironment before the call, and the wanted path has to
 * come back even when it cannot be created.
 */
#include "SettingsDirectory.h"

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using kovo::test::LogCapture;
using kovo::test::ScopedEnvironment;
using kovo::test::TemporaryFolder;

namespace
{
// Every case runs with a temporary home and working folder, so nothing outside the test's folder is touched.
struct Sandbox
{
    TemporaryFolder root;
    juce::File home = root.get().getChildFile("home");
    juce::File work = root.get().getChildFile("work");
    // Read while the members are initialised, before the constructor body changes the working
    // folder. The root member has to stay first, since home and work are derived from it.
    juce::File previousWorkingFolder = juce::File::getCurrentWorkingDirectory();

    Sandbox()
    {
        home.createDirectory();
        work.createDirectory();
        work.setAsCurrentWorkingDirectory();
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time root goes.
    ~Sandbox() { previousWorkingFolder.setAsCurrentWorkingDirectory(); }
};
} // namespace

TEST(SettingsDirectoryTest, UsesTheConfiguredFolderOrTheUserConfigurationFolder)
{
    struct Case
    {
        const char* label;
        const char* configured; // relative to the sandbox root; null: unset
        const char* expected;   // relative to the sandbox root
    };
    const Case cases[] = {
        {"configured, absent and nested", "settings/deep/kovo", "settings/deep/kovo"},
        {"configured, already there", "work", "work"},
        {"configured but empty", "", "home/.config/Kovo"},
        {"unset", nullptr, "home/.config/Kovo"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Sandbox sandbox;
        ScopedEnvironment home("HOME", sandbox.home.getFullPathName().toRawUTF8());
        // Keeps three states apart: no value unsets the variable, an empty string sets it to
        // nothing, and a relative path such as "work" becomes that folder's full path under root.
        std::optional<juce::String> configured;
        if (c.configured != nullptr)
            configured =
                *c.configured == 0 ? juce::String() : sandbox.root.get().getChildFile(c.configured).getFullPathName();
        ScopedEnvironment settings("KOVO_SETTINGS_DIR", configured ? configured->toRawUTF8() : nullptr);

        const auto folder = getSettingsDirectory();
        EXPECT_EQ(folder, sandbox.root.get().getChildFile(c.expected));
        // Missing parents have to be created too: for settings/deep/kovo none of the three levels
        // exists beforehand.
        EXPECT_TRUE(folder.isDirectory());
    }
}

TEST(SettingsDirectoryTest, NeverPutsTheFilesInTheWorkingFolderAndSaysOnceThatTheFolderCannotBeMade)
{
    Sandbox sandbox;
    // A home that is a plain file leaves no way to create its configuration folder.
    const auto fileHome = sandbox.root.get().getChildFile("not-a-folder");
    ASSERT_TRUE(fileHome.replaceWithText("x"));
    ScopedEnvironment home("HOME", fileHome.getFullPathName().toRawUTF8());
    ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);
    ScopedEnvironment settings("KOVO_SETTINGS_DIR", nullptr);

    LogCapture log;
    const auto folder = getSettingsDirectory();
    // The repeated call is there for the log check below: it must not add a second line.
    getSettingsDirectory();
    EXPECT_EQ(folder, fileHome.getChildFile(".config/Kovo"));
    EXPECT_FALSE(folder.isDirectory());
    // The working folder is sandbox.work, so falling back to a relative path would leave an entry
    // here.
    EXPECT_EQ(sandbox.work.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);

    // Said once for the process (this is its first folder that cannot be made), naming the folder.
    int lines = 0;
    for (const auto& line : log.lines)
        lines += line.startsWith("[lifecycle] settings folder ") ? 1 : 0;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(log.containsPrefix("[lifecycle] settings folder " + folder.getFullPathName() + " cannot be created"));
}

TEST(SettingsDirectoryTest, AnswersAConfiguredFolderEvenWhenItCannotBeCreated)
{
    Sandbox sandbox;
    const auto blocker = sandbox.root.get().getChildFile("blocker");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    // A path below a plain file cannot be created, yet it must come back unchanged and not be
    // swapped for the home folder.
    const auto wanted = blocker.getChildFile("settings");
    ScopedEnvironment settings("KOVO_SETTINGS_DIR", wanted.getFullPathName().toRawUTF8());

    EXPECT_EQ(getSettingsDirectory(), wanted);
    EXPECT_FALSE(wanted.isDirectory());
}

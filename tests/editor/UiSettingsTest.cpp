#include "UiSettings.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace kovo::test;

namespace
{
// Writes the bytes as they are, so a case can hold bytes that are not UTF-8.
void writeText(const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}
} // namespace

TEST(UiSettingsTest, ReadersTakeDefaultsForMissingAndMistypedValues)
{
    TemporaryFolder folder;
    const auto file = uiSettingsFileIn(folder.get());
    struct Case
    {
        const char* text; // null: no file
        int lastPreset;
        bool showHelp;
        UiTheme theme;
        const char* logLine; // expected among the log lines, or null for none at all
    };
    // A file edited by hand or damaged: nested far beyond what the recursive parser survives, or not UTF-8.
    const auto deeplyNested = R"({"theme": )" + std::string(50000, '[') + std::string(50000, ']') + "}";
    const std::string notUtf8 = "{\"theme\": \"dark\xff\xfe\"}";
    const Case cases[] = {
        {nullptr, -1, true, kSmileTheme, nullptr},
        {deeplyNested.c_str(), -1, true, kSmileTheme, "[ui-settings] invalid JSON, using defaults."},
        {notUtf8.c_str(), -1, true, kSmileTheme, "[ui-settings] invalid JSON, using defaults."},
        {"{}", -1, true, kSmileTheme, nullptr},
        {R"({"last_preset_index": 2.5, "show_help_on_startup": false, "theme": "  DARK "})", 3, false, kDarkTheme,
         nullptr},
        {R"({"last_preset_index": -0.5, "theme": "light"})", -1, true, kLightTheme, nullptr},
        {R"({"last_preset_index": "3", "theme": 1})", -1, true, kSmileTheme,
         "[theme] unknown theme '1', defaulting to smile mode."},
        {R"({"show_help_on_startup": "no", "theme": "purple"})", -1, true, kSmileTheme,
         "[ui-settings] invalid show_help_on_startup value, defaulting to true."},
        {"not json at all", -1, true, kSmileTheme, "[ui-settings] invalid JSON, using defaults."},
        // The framework counts an array as an object that holds no dynamic object.
        {"[1, 2, 3]", -1, true, kSmileTheme, "[ui-settings] parsed object missing, using defaults."},
        {R"({"last_preset_index": 7, "theme": "smile"})", 7, true, kSmileTheme, nullptr},
    };
    for (const auto& c : cases)
    {
        file.deleteFile();
        if (c.text != nullptr)
            writeText(file, c.text);
        LogCapture log;
        EXPECT_EQ(loadLastPresetIndex(file), c.lastPreset) << (c.text ? c.text : "no file");
        EXPECT_EQ(loadShowHelpOnStartup(file), c.showHelp) << (c.text ? c.text : "no file");
        EXPECT_EQ(loadTheme(file), c.theme) << (c.text ? c.text : "no file");
        if (c.logLine == nullptr)
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.joinIntoString("\n");
        else
            EXPECT_TRUE(log.contains(c.logLine)) << log.lines.joinIntoString("\n");
    }
}

TEST(UiSettingsTest, WritersKeepUnknownKeysAndWriteCrLfThroughATemporaryFile)
{
    TemporaryFolder folder;
    const auto file = uiSettingsFileIn(folder.get().getChildFile("not-yet-there"));
    writeText(file, R"({"my_own_key": {"nested": [1, 2]}, "last_preset_index": 4, "window": "big"})");

    ASSERT_TRUE(saveTheme(file, kLightTheme));
    ASSERT_TRUE(saveShowHelpOnStartup(file, false));
    const auto text = file.loadFileAsString();
    EXPECT_TRUE(text.contains("\r\n"));
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n'));
    const auto parsed = juce::JSON::parse(text);
    EXPECT_EQ(parsed["my_own_key"]["nested"][1], juce::var(2));
    EXPECT_EQ(parsed["window"], juce::var("big"));
    EXPECT_EQ(loadLastPresetIndex(file), 4);
    EXPECT_EQ(loadTheme(file), kLightTheme);
    EXPECT_FALSE(loadShowHelpOnStartup(file));
    // Keys stay in their order; the new ones come last.
    auto* object = parsed.getDynamicObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->getProperties().getName(0).toString(), "my_own_key");
    EXPECT_EQ(object->getProperties().getName(3).toString(), "theme");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // A damaged file is replaced by one that holds only the key being written.
    writeText(file, "{broken");
    ASSERT_TRUE(saveLastPresetIndex(file, 9));
    EXPECT_EQ(juce::JSON::parse(file.loadFileAsString()).getDynamicObject()->getProperties().size(), 1);
    EXPECT_EQ(loadLastPresetIndex(file), 9);
}

TEST(UiSettingsTest, AWriteThatCannotReachItsFolderReportsIt)
{
    TemporaryFolder folder;
    const auto blocker = folder.get().getChildFile("a-file");
    ASSERT_TRUE(blocker.replaceWithText("in the way"));
    const auto file = uiSettingsFileIn(blocker);
    LogCapture log;
    EXPECT_FALSE(saveTheme(file, kDarkTheme));
    EXPECT_TRUE(log.contains("[ui-settings] failed writing " + file.getFullPathName()))
        << log.lines.joinIntoString("\n");
}

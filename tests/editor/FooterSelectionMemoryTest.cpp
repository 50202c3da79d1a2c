/*
 * These tests cover how the footer remembers which loop parameter and which global parameter were
 * selected. The first works on the settings file alone: what is accepted on reading, and that
 * writing leaves other settings in place. The second goes through the editor: one editor changes
 * both selections and is destroyed, then a new one on the same processor has to show them again.
 */
#include "EditorTestSupport.h"
#include "UiSettings.h"
#include "footer/FooterParameterKinds.h"

#include <gtest/gtest.h>

using namespace kovo::test;

namespace
{
namespace k = control_kind;

TEST(FooterSelectionMemoryTest, OnlyWholeNumbersInRangeAreRead)
{
    const TemporaryFolder folder;
    const auto file = uiSettingsFileIn(folder.get());
    struct Case
    {
        const char* json;
        std::optional<int> loop, global;
    };
    // The counts passed to the loader are exclusive limits, so 46 and 18 are the last numbers
    // accepted. Fractions, strings and booleans are refused rather than converted, and a missing
    // key reads the same as a bad one.
    const Case cases[] = {
        {R"({"footer_loop_parameter": 2, "footer_global_parameter": 7})", 2, 7},
        {R"({"footer_loop_parameter": 46, "footer_global_parameter": 18})", 46, 18},
        {R"({"footer_loop_parameter": 47, "footer_global_parameter": 19})", std::nullopt, std::nullopt},
        {R"({"footer_loop_parameter": -1, "footer_global_parameter": 2.5})", std::nullopt, std::nullopt},
        {R"({"footer_loop_parameter": "2", "footer_global_parameter": true})", std::nullopt, std::nullopt},
        {R"({"theme": "dark"})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.json);
        // Each row replaces the whole file. A failed write has to stop the test, since the next
        // read would see the row before.
        ASSERT_TRUE(file.replaceWithText(c.json));
        const auto read = loadFooterSelection(file, kLoopParameterCount, kGlobalParameterCount);
        EXPECT_EQ(read.loopParameter, c.loop);
        EXPECT_EQ(read.globalParameter, c.global);
    }
    // Writing keeps the other keys.
    ASSERT_TRUE(saveFooterSelection(file, 5, 9));
    // The theme comes from the last row above, so that row has to stay last.
    EXPECT_EQ(loadTheme(file), kDarkTheme);
    const auto read = loadFooterSelection(file, kLoopParameterCount, kGlobalParameterCount);
    EXPECT_EQ(read.loopParameter, 5);
    EXPECT_EQ(read.globalParameter, 9);
}

class FooterSelectionRestartTest : public ProcessorBlocksTest
{
protected:
    FooterSelectionRestartTest()
    {
        loop = makeLoopOfSeconds(*processor, 1, 1.0);
        block();
    }

    // Selects the loop and then runs the timer callback by hand, so the editor is updated without
    // waiting for a real tick.
    std::unique_ptr<KovoEditor> openEditor()
    {
        auto editor = std::make_unique<KovoEditor>(*processor);
        editor->getLoopManager().setSelection(loop);
        editor->timerCallback();
        return editor;
    }

    kovo::VoiceHandle loop;
};

TEST_F(FooterSelectionRestartTest, TheSelectedParametersComeBackAfterARestart)
{
    {
        // The inner scope destroys the first editor before the file is read and the second one
        // opens.
        auto editor = openEditor();
        // The two key presses below reach Rate only from Volume, so a different start ends the
        // test here.
        ASSERT_EQ(editor->selectedParameterKind(), k::kVolume);
        editor->setFocusAssumedForTesting(true);
        editor->keyPressed(juce::KeyPress(juce::KeyPress::rightKey)); // Pan
        editor->keyPressed(juce::KeyPress(juce::KeyPress::rightKey)); // Rate
        ASSERT_EQ(editor->selectedParameterKind(), k::kRate);
        editor->getFooter().setSelectedGlobalParameter(7);
    }
    const auto stored =
        loadFooterSelection(uiSettingsFileIn(settings.get()), kLoopParameterCount, kGlobalParameterCount);
    // The file holds a loop parameter number and the editor reports a kind, so the value itself is
    // checked through the reopened editor below.
    EXPECT_TRUE(stored.loopParameter.has_value());
    EXPECT_EQ(stored.globalParameter, 7);

    auto editor = openEditor();
    EXPECT_EQ(editor->selectedParameterKind(), k::kRate);
    EXPECT_EQ(editor->getSelectedGlobalParameter(), 7);
}
} // namespace

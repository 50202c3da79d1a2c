/*
 * Opens the footer's value field over the value strip, types into it as a user would, and checks
 * what is committed, cancelled or refused. Text goes from the field through the editor to the
 * footer model, and from there to the engine or global settings when a block runs. The hooks read
 * the fixture's strip and controlsHidden at each call, so a test changes the surroundings by
 * assigning to those members. Return, Escape and focus loss take effect only after the message
 * loop has run, which the helpers see to.
 */
#include "FooterTestSupport.h"

#include "footer/FooterParameterKinds.h"
#include "footer/FooterValueEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
namespace k = control_kind;

class FooterValueEditorTest : public kovo::test::FooterFixture
{
protected:
    // The base class has already built the footer, and the hooks must be in place before
    // configure. An 8 s loop is then selected, so tests of global parameters have to clear the
    // selection first.
    FooterValueEditorTest()
    {
        FooterValueEditor::Hooks hooks;
        hooks.controlsHidden = [this] { return controlsHidden; };
        hooks.valueStripBounds = [this] { return strip; };
        hooks.backgroundColour = [] { return juce::Colour(0xfffbf8cc); };
        hooks.primaryColour = [] { return juce::Colours::black; };
        hooks.font = [] { return juce::Font(20.0f); };
        hooks.repaint = [this] { ++repaints; };
        editor.setHooks(hooks);
        editor.configure();
        loop = addLoop(1, 8.0);
        select(loop);
    }

    // Types into the field through its own key handling.
    void type(const juce::String& text)
    {
        // Each character is sent as a key press without modifiers, so it replaces highlighted text
        // just as real typing does.
        for (const auto character : text)
            field.keyPressed(juce::KeyPress(static_cast<int>(character), 0, character));
    }
    // The field answers Return, Escape and focus loss with messages of its own: they are handled once the
    // message loop runs.
    void press(int keyCode)
    {
        field.keyPressed(juce::KeyPress(keyCode));
        pumpMessages();
    }
    void loseFocus()
    {
        // Calls the handler directly, so the test does not depend on a real window gaining or
        // losing keyboard focus.
        field.focusLost(juce::Component::focusChangedDirectly);
        pumpMessages();
    }
    // Runs the message loop for 20 ms, long enough for the field's posted messages to be
    // delivered.
    static void pumpMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil(20); }

    juce::TextEditor field;
    // Declared after field because it keeps working on it: members are destroyed in reverse order,
    // so the editor goes first.
    FooterValueEditor editor{*footer, field};
    std::optional<juce::Rectangle<int>> strip = juce::Rectangle<int>(400, 700, 200, 30);
    bool controlsHidden = false;
    int repaints = 0;
    kovo::VoiceHandle loop;
};
} // namespace

TEST_F(FooterValueEditorTest, ReturnCommitsTheTypedValueInTheKindsUnit)
{
    selectLoopParameterOfKind(k::kVolume);
    ASSERT_TRUE(editor.beginValueEdit());
    EXPECT_TRUE(editor.isValueEditorActive());
    EXPECT_TRUE(field.isVisible());
    EXPECT_EQ(field.getText(), "0");
    // The field sits one pixel inside the strip on every side: 400, 700, 200 by 30 becomes 401,
    // 701, 198 by 28.
    EXPECT_EQ(field.getBounds(), juce::Rectangle<int>(401, 701, 198, 28));
    EXPECT_EQ(field.getHighlightedRegion().getLength(), 1); // the whole text, so typing replaces it

    // The unit may be typed along with the number.
    type("-12 dB");
    press(juce::KeyPress::returnKey);
    EXPECT_FALSE(editor.isValueEditorActive());
    EXPECT_FALSE(field.isVisible());
    // With no edit open, the edited parameter reads as kPreset, which serves as the idle value.
    EXPECT_EQ(editor.getEditedParameter(), k::kPreset);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kVolume), -12.0);
    runBlocks(1);
    EXPECT_DOUBLE_EQ(infoOf(loop).volumeDb, -12.0);
    EXPECT_GE(repaints, 1);

    // A short loop length is typed in milliseconds, as it was shown.
    selectLoopParameterOfKind(k::kLoopLength);
    // 2.0 s is still shown in milliseconds, so the field opens with 2000, and a typed 1500 is read
    // in the same unit and stored as 1.5 s.
    footer->applyTypedValue(k::kLoopLength, 2.0);
    ASSERT_TRUE(editor.beginValueEdit());
    EXPECT_EQ(field.getText(), "2000");
    type("1500");
    press(juce::KeyPress::returnKey);
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kLoopLength), 1.5);
}

TEST_F(FooterValueEditorTest, EscapeCancelsAndMalformedTextKeepsTheOldValue)
{
    selectLoopParameterOfKind(k::kReverbSend);
    footer->applyTypedValue(k::kReverbSend, 0.25);
    ASSERT_TRUE(editor.beginValueEdit());
    // The send is stored as a fraction and edited as a percentage: 0.25 opens as 25.
    EXPECT_EQ(field.getText(), "25");
    type("80");
    press(juce::KeyPress::escapeKey);
    EXPECT_FALSE(editor.isValueEditorActive());
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kReverbSend), 0.25);

    for (const auto* malformed : {"1 2", "5#", "", "abc"})
    {
        ASSERT_TRUE(editor.beginValueEdit());
        // Clears the text the field opened with. Without this the empty case would type nothing,
        // leave 25 in place and commit a valid value.
        field.setText({}, juce::dontSendNotification);
        type(malformed);
        press(juce::KeyPress::returnKey);
        // Malformed text still closes the field; only the value is left alone. The next pass
        // depends on that, since an open field cannot be opened again.
        EXPECT_FALSE(editor.isValueEditorActive()) << malformed;
        EXPECT_DOUBLE_EQ(footer->parameterValue(k::kReverbSend), 0.25) << malformed;
    }
}

TEST_F(FooterValueEditorTest, LosingTheFocusOrAPressElsewhereCommits)
{
    selectLoopParameterOfKind(k::kPan);
    ASSERT_TRUE(editor.beginValueEdit());
    type("0.5");
    loseFocus();
    EXPECT_FALSE(editor.isValueEditorActive());
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kPan), 0.5);
    ASSERT_TRUE(placed.has_value());
    EXPECT_DOUBLE_EQ(placed->first, 0.5);

    ASSERT_TRUE(editor.beginValueEdit());
    type("-0.25");
    // The result tells the caller whether the press was used up. True keeps it from reaching
    // whatever lies under the field.
    EXPECT_TRUE(editor.handleValueEditorClick({450, 710})); // inside the field: it stays open
    EXPECT_TRUE(editor.isValueEditorActive());
    EXPECT_FALSE(editor.handleValueEditorClick({10, 10})); // elsewhere: committed, the press goes on
    EXPECT_FALSE(editor.isValueEditorActive());
    EXPECT_DOUBLE_EQ(footer->parameterValue(k::kPan), -0.25);
    // With no field open there is nothing to commit, and the press passes through.
    EXPECT_FALSE(editor.handleValueEditorClick({10, 10}));
}

TEST_F(FooterValueEditorTest, TheFieldOpensOnlyForTypableParametersAtRest)
{
    select(std::nullopt);
    footer->setSelectedGlobalParameter(*globalIndexOfKind(k::kRateScale));
    EXPECT_FALSE(editor.beginValueEdit());
    footer->setSelectedGlobalParameter(*globalIndexOfKind(k::kWet));
    footer->toggleLfoOnSelectedParameter();
    ASSERT_TRUE(footer->isLfoEnabled(k::kWet));
    EXPECT_FALSE(editor.beginValueEdit()); // its LFO is on
    // Switched off again, so that the refusals below come from the hidden controls and the missing
    // strip and not from the LFO.
    footer->toggleLfoOnSelectedParameter();

    controlsHidden = true;
    EXPECT_FALSE(editor.beginValueEdit());
    controlsHidden = false;
    strip.reset();
    EXPECT_FALSE(editor.beginValueEdit()); // no value strip to put it on
    // Taking one pixel off each side of a 1 by 1 strip would give a width of -1; the size stops at
    // zero, and the field still opens.
    strip = juce::Rectangle<int>(0, 0, 1, 1);
    ASSERT_TRUE(editor.beginValueEdit());
    EXPECT_EQ(field.getBounds(), juce::Rectangle<int>(1, 1, 0, 0));
    EXPECT_FALSE(editor.beginValueEdit()); // already open

    strip = juce::Rectangle<int>(10, 20, 100, 40);
    // Moves the open field to the changed strip without ending the edit, so the typing that
    // follows still reaches the wet level.
    editor.layoutValueEditor();
    EXPECT_EQ(field.getBounds(), juce::Rectangle<int>(11, 21, 98, 38));
    type("-3");
    press(juce::KeyPress::returnKey);
    runBlocks(1);
    EXPECT_DOUBLE_EQ(processor->getGlobalSettings().wetDb, -3.0);
}

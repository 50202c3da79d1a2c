/*
 * Runs one typed edit of the selected parameter in a text field it only borrows. beginValueEdit
 * records the kind and its starting value, and commitValueEdit parses and applies against that
 * pair, not against whatever is selected by then. Return, a lost focus and a press elsewhere all
 * lead to commitValueEdit, which ends in cancelValueEdit, where the state is cleared and the field
 * hidden. Geometry, colours and repaints come through hooks, and an empty hook is skipped, so
 * setHooks has to run before configure for the font to be taken there.
 */
#include "FooterValueEditor.h"

#include "FooterModel.h"
#include "FooterParameterKinds.h"

namespace
{
constexpr int kIdleParameter = control_kind::kPreset;
}

FooterValueEditor::FooterValueEditor(FooterModel& model, juce::TextEditor& field) : footer(model), valueEditor(field) {}

void FooterValueEditor::configure()
{
    valueEditor.setMultiLine(false, true);
    valueEditor.setReturnKeyStartsNewLine(false);
    valueEditor.setJustification(juce::Justification::centredRight);
    valueEditor.setBorder({0, 0, 0, 0});
    valueEditor.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    valueEditor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    if (hooks.font)
        valueEditor.setFont(hooks.font());
    valueEditor.onReturnKey = [this] { commitValueEdit(); };
    valueEditor.onEscapeKey = [this]
    {
        if (isValueEditorActive())
            cancelValueEdit();
    };
    valueEditor.onFocusLost = [this]
    {
        // Hiding the field can itself cost it the focus, so this may arrive after an edit has
        // ended; the flag then stops a second commit.
        if (isValueEditorActive())
            commitValueEdit();
    };
    valueEditor.setVisible(false);
}

juce::Rectangle<int> FooterValueEditor::fieldBounds(juce::Rectangle<int> strip) const
{
    const auto inset = strip.reduced(1);
    // A strip too small for the inset gives a width or height of 0, not a negative one.
    return inset.withSize(std::max(inset.getWidth(), 0), std::max(inset.getHeight(), 0));
}

bool FooterValueEditor::beginValueEdit()
{
    // A second call during an open edit is refused, so the recorded start value survives. Every
    // refusal comes before the first change of state.
    if (valueEditorActive || (hooks.controlsHidden && hooks.controlsHidden()))
        return false;
    const int kind = footer.selectedParameterKind();
    if (!acceptsTypedValue(kind) || footer.isLfoEnabled(kind))
        return false;
    const auto strip = hooks.valueStripBounds ? hooks.valueStripBounds() : std::nullopt;
    if (!strip)
        return false;

    valueEditorActive = true;
    editedParameter = kind;
    editStartValue = footer.parameterValue(kind);
    if (hooks.backgroundColour)
        valueEditor.setColour(juce::TextEditor::backgroundColourId,
                              hooks.backgroundColour().withMultipliedAlpha(0.96f));
    if (hooks.primaryColour)
    {
        const auto primary = hooks.primaryColour();
        valueEditor.setColour(juce::TextEditor::textColourId, primary.withMultipliedAlpha(0.98f));
        // The whole text opens selected: its selection is drawn in the theme's ink, so it reads in every theme
        // (the framework's own highlight is pale blue behind white).
        valueEditor.setColour(juce::TextEditor::highlightColourId, primary.withAlpha(0.18f));
        valueEditor.setColour(juce::TextEditor::highlightedTextColourId, primary);
        valueEditor.setColour(juce::CaretComponent::caretColourId, primary);
    }
    if (hooks.font)
        valueEditor.applyFontToAllText(hooks.font());
    // The text goes in after the colours and font are set, because the field gives text its colour
    // on insertion. No notification is sent, as this is not user input.
    valueEditor.setText(footer.editableValueText(kind, editStartValue), juce::dontSendNotification);
    valueEditor.setVisible(true);
    valueEditor.setBounds(fieldBounds(*strip));
    valueEditor.toFront(false);
    valueEditor.grabKeyboardFocus();
    valueEditor.selectAll();
    if (hooks.repaintArea)
        hooks.repaintArea(strip->expanded(2));
    return true;
}

void FooterValueEditor::commitValueEdit()
{
    if (!valueEditorActive)
        return;
    // Text that does not parse applies nothing, yet the edit still closes. The value must be
    // applied before cancelValueEdit, which resets editedParameter.
    if (const auto value = footer.parseEditedValue(editedParameter, valueEditor.getText(), editStartValue))
        footer.applyTypedValue(editedParameter, *value);
    cancelValueEdit();
}

void FooterValueEditor::cancelValueEdit()
{
    // Cleared before the field is hidden, so that a focus loss caused by hiding finds no active
    // edit.
    valueEditorActive = false;
    editedParameter = kIdleParameter;
    editStartValue = 0.0;
    valueEditor.setVisible(false);
    valueEditor.setText({}, juce::dontSendNotification);
    if (hooks.repaint)
        hooks.repaint();
}

void FooterValueEditor::layoutValueEditor()
{
    if (!valueEditorActive)
        return;
    // Without a strip the open field keeps its last bounds.
    if (const auto strip = hooks.valueStripBounds ? hooks.valueStripBounds() : std::nullopt)
        valueEditor.setBounds(fieldBounds(*strip));
}

bool FooterValueEditor::handleValueEditorClick(juce::Point<int> position)
{
    if (!valueEditorActive)
        return false;
    if (valueEditor.isVisible() && valueEditor.getBounds().contains(position))
        return true;
    commitValueEdit();
    return false;
}

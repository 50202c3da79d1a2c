#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class FooterModel;

// The text field that opens over the footer's value strip when it is double-clicked, for typing the selected
// parameter's value. Return or a lost focus commits, Escape cancels, and any press outside the field commits too;
// text that does not read as a value closes the field and keeps the old value. Only parameters that take typed
// values and whose LFO is off open it.
//
// Threads: message thread only.
class FooterValueEditor
{
public:
    struct Hooks
    {
        std::function<bool()> controlsHidden;
        // The footer's value strip in the editor, when the footer shows one.
        std::function<std::optional<juce::Rectangle<int>>()> valueStripBounds;
        std::function<juce::Colour()> backgroundColour;
        std::function<juce::Colour()> primaryColour;
        std::function<juce::Font()> font;
        std::function<void(juce::Rectangle<int>)> repaintArea;
        std::function<void()> repaint;
    };

    // field is the editor's own text field, a hidden child of the editor.
    FooterValueEditor(FooterModel& footer, juce::TextEditor& field);

    void setHooks(Hooks newHooks) { hooks = std::move(newHooks); }
    // Sets the field up once: one line, right-aligned, no border or outline, and the keys that commit or cancel.
    void configure();

    // Opens the field for the selected parameter; true when it opened.
    bool beginValueEdit();
    void commitValueEdit();
    void cancelValueEdit();
    // Keeps the open field on the value strip after the editor is laid out.
    void layoutValueEditor();
    // A press on the editor (editor coordinates) while the field is open: true when it lands in the field and
    // stays there; any other press commits the value and goes on to its normal handling.
    bool handleValueEditorClick(juce::Point<int> position);

    bool isValueEditorActive() const { return valueEditorActive; }
    int getEditedParameter() const { return editedParameter; }
    double getEditStartValue() const { return editStartValue; }

private:
    juce::Rectangle<int> fieldBounds(juce::Rectangle<int> strip) const;

    FooterModel& footer;
    juce::TextEditor& valueEditor;
    Hooks hooks;
    bool valueEditorActive = false;
    int editedParameter = 47;
    double editStartValue = 0.0;
};

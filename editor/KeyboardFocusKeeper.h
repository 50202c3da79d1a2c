#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Keeps the keyboard focus on a component for as long as its window is the active one: when the focus lands
// elsewhere in that same window (its frame, a title-bar button) or nowhere, which is where a window manager's
// activation and a closed dialog leave it, the component takes it back, so keys work without a click first.
// Focus inside the component (a text field it holds) and other windows (menus, dialogs) are left alone.
//
// Message thread only.
class KeyboardFocusKeeper final : private juce::FocusChangeListener
{
public:
    explicit KeyboardFocusKeeper(juce::Component& owner);
    ~KeyboardFocusKeeper() override;

    // The rule: whether owner takes the focus that focused holds (null: nothing has it), given whether owner's
    // window is the active one and whether a modal component blocks it.
    static bool shouldTakeFocus(const juce::Component& owner, const juce::Component* focused, bool windowActive,
                                bool blocked);

private:
    void globalFocusChanged(juce::Component* focused) override;

    juce::Component& owner;
};

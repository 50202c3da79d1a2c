/*
 * Listens to the desktop's focus changes for as long as it lives and grabs the focus back for its
 * owner when shouldTakeFocus says so. The grab raises a further change, which ends there because
 * the focus is then on the owner or inside it. The owner must outlive this object.
 */
#include "KeyboardFocusKeeper.h"

KeyboardFocusKeeper::KeyboardFocusKeeper(juce::Component& component) : owner(component)
{
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

KeyboardFocusKeeper::~KeyboardFocusKeeper()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
}

bool KeyboardFocusKeeper::shouldTakeFocus(const juce::Component& owner, const juce::Component* focused,
                                          bool windowActive, bool blocked)
{
    if (blocked || !windowActive || !owner.isShowing())
        return false;
    if (focused == nullptr)
        return true;
    if (focused == &owner || owner.isParentOf(focused))
        return false;
    return focused->getTopLevelComponent() == owner.getTopLevelComponent();
}

void KeyboardFocusKeeper::globalFocusChanged(juce::Component* focused)
{
    const auto* peer = owner.getPeer();
    const bool active = peer != nullptr && peer->isFocused();
    if (shouldTakeFocus(owner, focused, active, owner.isCurrentlyBlockedByAnotherModalComponent()))
        owner.grabKeyboardFocus();
}

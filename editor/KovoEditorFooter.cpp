/*
 * Hands callbacks that capture the window to the footer model, the tape transport, the audio
 * import and the value editor, so that these parts ask for the current loop, preset and colours at
 * the moment of each call. A change of selection passes through handleSelectionChanged, which
 * records it as pending and notes how an emptied selection came about. The value strip and the
 * parameter picker take their places from the window's local bounds, and both give way while the
 * controls are hidden.
 */
#include "KovoEditor.h"

#include "FooterLayout.h"

#include <algorithm>

// The window's side of the footer: the model (footer/FooterModel.h) keeps the values and commits them; here it is
// connected to the loop area, the presets, the busy notice and the window's repaints.

void KovoEditor::connectFooter()
{
    FooterModel::Hooks footerHooks;
    footerHooks.selectedLoopView = [this]() -> std::optional<kovo::VoiceHandle>
    {
        // Asks for the loop's view, not its handle as the queries further down do: while no view
        // is selected, the footer sees no loop.
        if (const auto* view = loopManager.getSelectedLoopView())
            return view->getHandle();
        return std::nullopt;
    };
    footerHooks.placeSelectedLoop = [this](double pan, double volumeDb)
    { loopManager.placeSelectedLoop(pan, volumeDb); };
    footerHooks.selectedPresetIndex = [this] { return selectedPresetIndex; };
    footerHooks.setSelectedPresetIndex = [this](int index) { selectedPresetIndex = index; };
    footerHooks.selectPresetRelative = [this](int direction) { selectPresetRelative(direction); };
    footerHooks.selectedPresetName = [this] { return selectedPresetName(); };
    footerHooks.isValueEditorActive = [this] { return isValueEditorActive(); };
    footerHooks.repaint = [this] { repaint(); };
    footer.setHooks(footerHooks);

    tapeTransport.setSelectedLoopQuery([this] { return loopManager.getSelectedLoop(); });
    tapeTransport.setOnTransportChanged(
        [this]
        {
            updateTransportButtons();
            // The same 42 as kTopBarHeight in the layout; a change of one needs a change of the
            // other.
            repaintTopStrip(42);
        });

    DroppedAudioImport::Hooks dropHooks;
    dropHooks.selectedLoop = [this] { return loopManager.getSelectedLoop(); };
    dropHooks.loopsChanged = [this](kovo::VoiceHandle imported)
    {
        loopManager.refresh(true);
        // An import that is selected already after the refresh is not selected a second time. An
        // empty selection counts as a different loop.
        if (const auto selected = loopManager.getSelectedLoop(); !selected || !sameVoiceHandle(*selected, imported))
            loopManager.selectLoop(imported);
    };
    // The third argument counts failures: 1 for a failed import, 0 for one that worked.
    dropHooks.showBurst = [this](bool failed) { showBusyCompletion("loading", "audio", failed ? 1 : 0, true); };
    dropHooks.repaintBanner = [this] { repaint(getMessageBannerBounds()); };
    drops.setHooks(dropHooks);

    FooterValueEditor::Hooks valueHooks;
    valueHooks.controlsHidden = [this] { return controlsHidden; };
    valueHooks.valueStripBounds = [this] { return getFooterValueBounds(); };
    valueHooks.backgroundColour = [this] { return themeColour().background; };
    valueHooks.primaryColour = [this] { return themeColour().primary; };
    valueHooks.font = [this] { return uiFont(uiTypeface, scaled(20.0f)); };
    valueHooks.repaintArea = [this](juce::Rectangle<int> area) { repaint(area); };
    valueHooks.repaint = [this] { repaint(); };
    valueEditorControl.setHooks(valueHooks);
}

void KovoEditor::handleSelectionChanged()
{
    // Read before the footer updates itself, since afterwards it can no longer name the loop that
    // was left.
    const auto previous = footer.getSelectedLoop();
    // On false nothing below runs, so an earlier pending selection and the flag stay as they were.
    if (!footer.handleSelectionChanged())
        return;
    // Emptied while the loop it held still exists: the musician chose no loop, not a deletion.
    if (footer.getSelectedLoop())
        selectionEmptiedInWindow = false;
    else if (previous)
        selectionEmptiedInWindow = processor.getLoopNumber(*previous).has_value();
    // A suppressed push still updates the flag above and the buttons below.
    if (!selectionPushSuppressed)
    {
        // An emptied selection is pending too, with pendingSelection empty, hence the separate
        // flag.
        selectionPending = true;
        pendingSelection = footer.getSelectedLoop();
    }
    updateThemeButtons();
}

void KovoEditor::pruneRemovedLoops()
{
    // The copied loop stays remembered when it goes: V then duplicates nothing and changes nothing.
    footer.pruneRemovedLoops();
}

std::optional<juce::Rectangle<int>> KovoEditor::getFooterValueBounds() const
{
    if (controlsHidden)
        return std::nullopt;
    const auto geometry = computeFooterGeometry(getLocalBounds());
    if (!geometry.valueBoundsValid)
        return std::nullopt;
    return geometry.valueBounds;
}

bool KovoEditor::handleValueEditorClick(const juce::MouseEvent& event)
{
    // The press can come from the loop area through interceptLoopAreaPress, so its position is
    // turned into the window's coordinates, which getFooterValueBounds uses.
    return valueEditorControl.handleValueEditorClick(event.getEventRelativeTo(this).getPosition());
}

void KovoEditor::updateParameterPickerVisibility()
{
    const bool overlay = isHelpOverlayVisible();
    const bool ctrlDown = juce::ModifierKeys::getCurrentModifiersRealtime().isCtrlDown();
    // The window's focus costs a round trip to the display: it matters only while Ctrl is held.
    auto* peer = getPeer();
    // The order of the tests matters: isFocused is reached with Ctrl down and a peer present. A
    // window that is not on the desktop has no peer.
    const bool windowFocused = ctrlDown && peer != nullptr && peer->isFocused();
    const bool mayShow = !controlsHidden && !isValueEditorActive() && !overlay && windowFocused;
    const bool changed = parameterPicker.updateVisibility(mayShow, ctrlDown, getLocalBounds());
    if (parameterPicker.isVisible())
    {
        // Done on each call while the picker shows, so a picker that has just opened marks the
        // cell under a resting mouse.
        parameterPicker.layout(getLocalBounds());
        updateParameterPickerHover();
    }
    // Outside the branch above, so that a picker that has just closed is painted away as well.
    if (changed)
        repaint();
}

void KovoEditor::updateParameterPickerHover()
{
    if (parameterPicker.updateHover(getMouseXYRelative().toFloat(), footer))
        repaint();
}

void KovoEditor::drawParameterPicker(juce::Graphics& g)
{
    parameterPicker.draw(g, footer, themeColour(), uiFont(uiTypeface, scaled(20.0f)));
}

// The free function of the same name does the drawing. Without the leading :: the name would find
// this member, which takes one argument, and the call would not compile.
void KovoEditor::drawMessageBanner(juce::Graphics& g)
{
    ::drawMessageBanner(g, drops.getBanner(), getMessageBannerBounds(), themeColour(),
                        uiFont(uiTypeface, scaled(14.0f)));
}

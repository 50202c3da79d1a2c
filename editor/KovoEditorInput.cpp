/*
 * Turns mouse presses, keys and drops into calls on the loop area, the footer, the engine and the
 * holds. Presses on the loop area pass through interceptLoopAreaPress, where the value editor, the
 * picker, the help overlay and the footer get their turn in that order. keyPressed tests its keys
 * from top to bottom and the first match wins, after the parameter selection has been put right.
 * keyStateChanged follows keys going up as well as down, which the holds and the picker depend on.
 */
#include "KovoEditor.h"

#include "footer/FooterParameterKinds.h"
#include "loops/LoopCommands.h"

#include <algorithm>

namespace
{
// The LFO keys' targets (FooterModel::adjustLfoBounds).
constexpr int kLfoMinimum = 0;
// W and S move this bound, Q and A the minimum.
constexpr int kLfoMaximum = 1;
// Up and Down change the period while the selected parameter has its LFO on.
constexpr int kLfoPeriod = 2;
// The preset's place among the global parameters: there Up and Down step through presets and
// Return applies the shown one.
constexpr int kPresetIndex = 0;
constexpr double kDefaultPlayRate = 1.0;

bool hasModifiers(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
}

// A key without Shift, Ctrl or Alt, matched by its key code.
bool plainKey(const juce::KeyPress& key, int keyCode)
{
    return key.getKeyCode() == keyCode && !hasModifiers(key);
}
} // namespace

void KovoEditor::handleLoopAreaHover(const juce::MouseEvent& event)
{
    const auto position = event.getEventRelativeTo(this).position;
    if (isHelpOverlayVisible())
    {
        // Cursor and tooltip are set on the loop area, since it fills the whole window and is what
        // the mouse is over.
        loopManager.setMouseCursor(getHelpCloseButtonBounds().contains(position) ? juce::MouseCursor::PointingHandCursor
                                                                                 : juce::MouseCursor::NormalCursor);
        if (hoverText.isNotEmpty())
        {
            hoverText.clear();
            loopManager.setTooltip({});
        }
        return;
    }
    loopManager.setMouseCursor(juce::MouseCursor::NormalCursor);
    juce::String text;
    if (const auto title = getFooterTitleBounds(); title && title->toFloat().contains(position))
        text = versionText();
    // hoverText holds the tooltip last set, so moving the mouse within the title does not set it
    // again.
    if (text != hoverText)
    {
        hoverText = text;
        loopManager.setTooltip(text);
    }
}

bool KovoEditor::interceptLoopAreaPress(const juce::MouseEvent& event)
{
    // While a value is being typed the editor's answer is final; on false the loop area gets the
    // press.
    if (isValueEditorActive())
        return handleValueEditorClick(event);
    // An open picker swallows each press, as its cells are chosen by hovering.
    if (parameterPicker.isVisible())
        return true;
    if (handleHelpOverlayClick(event))
        return true;
    if (handleFooterWaveformClick(event))
        return true;
    return handleFooterValueDoubleClick(event);
}

void KovoEditor::mouseDown(const juce::MouseEvent& event)
{
    if (handleHelpOverlayClick(event))
        return;
    // A press on the window itself ends typing and commits the value before the focus moves.
    if (isValueEditorActive())
        commitValueEdit();
    grabKeyboardFocus();
}

bool KovoEditor::handleHelpOverlayClick(const juce::MouseEvent& event)
{
    if (!isHelpOverlayVisible())
        return false;
    const auto position = event.getEventRelativeTo(this).position;
    // Both the close button and the area outside the panel close the overlay.
    if (getHelpCloseButtonBounds().contains(position) || !getHelpOverlayBounds().toFloat().contains(position))
        closeHelpOverlay();
    // True also for a press inside the panel that closes nothing, so the loops underneath do not
    // get it.
    return true;
}

bool KovoEditor::handleFooterWaveformClick(const juce::MouseEvent& event)
{
    // A double-click toggles the strip once: its second press arrives with a count of 2 and is
    // turned away here.
    if (event.getNumberOfClicks() != 1)
        return false;
    // Empty while the controls are hidden, no loop is selected or there is no valid waveform; the
    // press then goes on to the next handler.
    const auto strip = getVisibleFooterWaveformBounds();
    if (!strip || !strip->contains(event.getEventRelativeTo(this).getPosition()))
        return false;
    footerWaveformExpanded = !footerWaveformExpanded;
    repaint();
    return true;
}

bool KovoEditor::handleFooterValueDoubleClick(const juce::MouseEvent& event)
{
    if (event.getNumberOfClicks() <= 1)
        return false;
    const int kind = selectedParameterKind();
    // A value that an LFO is moving cannot be typed over.
    if (!acceptsTypedValue(kind) || isLfoEnabled(kind))
        return false;
    const auto strip = getFooterValueBounds();
    if (!strip || !strip->contains(event.getEventRelativeTo(this).getPosition()))
        return false;
    return beginValueEdit();
}

bool KovoEditor::keyPressed(const juce::KeyPress& key)
{
    if (isValueEditorActive())
        return false;
    const bool windowFocused = focusAssumedForTesting || (getPeer() != nullptr && getPeer()->isFocused());
    // Focus on a child component counts too, as the true asks. focusAssumedForTesting stands in
    // for both the window's and the component's focus.
    if (!windowFocused || !(focusAssumedForTesting || hasKeyboardFocus(true)))
        return false;
    // While the saved instrument restores, whatever a key did would be replaced by it (or race with it).
    if (processor.getStateRestoreProgress() >= 0.0f)
        return true;

    // Has to come before lfo is worked out below, since it may change which parameter is selected.
    if (isLoopPanelActive())
        validateSelectedLoopParameter();
    else
        footer.normaliseGlobalSelection();
    const bool lfo = isLfoEnabled(selectedParameterKind());

    const int code = key.getKeyCode();
    // Lower-cased, so R with Shift acts like r. Modifiers are refused just by the keys tested with
    // plainKey.
    const auto letter = juce::CharacterFunctions::toLowerCase(key.getTextCharacter());
    const auto selected = loopManager.getSelectedLoop();

    if (code >= juce::KeyPress::F1Key && code <= juce::KeyPress::F12Key)
    {
        const auto handles = processor.getLoopHandles();
        // F3 gives n = 2, the third handle. A number beyond the existing loops is swallowed
        // without effect.
        const auto n = static_cast<std::size_t>(code - juce::KeyPress::F1Key);
        if (handles.size() > n)
        {
            loopManager.selectLoop(handles[n]);
            refreshSelection();
        }
        return true;
    }
    if (letter == 'r')
    {
        if (selected)
            processor.toggleRecord(*selected);
        return true;
    }
    if (plainKey(key, juce::KeyPress::spaceKey) || letter == 'p')
    {
        if (processor.getEngine().isPrepared())
            playOrStop();
        return true;
    }
    // 8 and 9 are not cuts and fall through.
    if (letter >= '0' && letter <= '7')
    {
        cutLoops(static_cast<int>(letter - '0'));
        return true;
    }
    if (letter == 'z')
    {
        // freshHoldPress stands first because it has to see each press, also while the hold runs;
        // behind the other test it would be skipped. A hold that is already running is not
        // restarted.
        if (freshHoldPress(kHoldSavePreset) && !(busyNotice.isActive() && holdAction == kHoldSavePreset))
            startHoldSavePreset();
        return true;
    }
    if (letter == 'c')
    {
        if (selected)
            copiedLoop = selected;
        return true;
    }
    // With nothing copied, V matches no later key and is returned as unused.
    if (letter == 'v' && copiedLoop)
    {
        if (const auto copy = processor.duplicateLoop(*copiedLoop))
        {
            // The loop area has to know the new loop before it can select it.
            loopManager.refresh(false);
            loopManager.selectLoop(*copy);
            // The copy becomes the copied loop, so a further V duplicates the newest one.
            copiedLoop = copy;
            refreshSelection();
        }
        else
            reportLoopNotMade();
        return true;
    }
    if (letter == 'n')
    {
        if (const auto added = processor.addLoop())
        {
            loopManager.refresh(false);
            loopManager.selectLoop(*added);
            refreshSelection();
        }
        else
            reportLoopNotMade();
        return true;
    }
    if (letter == 'o')
    {
        if (freshHoldPress(kHoldSaveSession) && !(busyNotice.isActive() && holdAction == kHoldSaveSession))
            startHoldSaveSession();
        return true;
    }
    if (letter == 'i')
    {
        if (freshHoldPress(kHoldLoadSession) && !(busyNotice.isActive() && holdAction == kHoldLoadSession))
            startHoldLoadSession();
        return true;
    }
    if ((plainKey(key, juce::KeyPress::deleteKey) || plainKey(key, juce::KeyPress::backspaceKey)) && selected)
    {
        // A running hold counts for its own loop alone: with another loop selected since, a fresh
        // press starts a new hold for that one.
        const bool running = busyNotice.isActive() && holdAction == kHoldDeleteLoop && holdDeleteTarget &&
                             sameVoiceHandle(*holdDeleteTarget, *selected);
        if (freshHoldPress(kHoldDeleteLoop) && !running)
            startHoldDeleteLoop(*selected);
        return true;
    }
    if (letter == 'x' && selected)
    {
        const bool running = busyNotice.isActive() && holdAction == kHoldClearLoop && holdClearTarget &&
                             sameVoiceHandle(*holdClearTarget, *selected);
        if (freshHoldPress(kHoldClearLoop) && !running)
            startHoldClearLoop(*selected);
        return true;
    }
    if (letter == 'h')
    {
        // With the controls hidden the key is swallowed and the overlay stays as it is.
        if (!controlsHidden)
        {
            if (!isHelpOverlayVisible())
                helpOverlayTarget = 1.0f;
            else
                closeHelpOverlay();
        }
        return true;
    }
    if (letter == 't')
    {
        cycleTheme();
        return true;
    }
    // Without an LFO on the selected parameter these four letters fall through and are returned as
    // unused.
    if ((letter == 'w' || letter == 's') && lfo)
    {
        const int direction = letter == 'w' ? 1 : -1;
        adjustLfoBounds(accelerateKeyStep(direction, direction), kLfoMaximum);
        return true;
    }
    if ((letter == 'q' || letter == 'a') && lfo)
    {
        const int direction = letter == 'q' ? 1 : -1;
        adjustLfoBounds(accelerateKeyStep(direction, direction), kLfoMinimum);
        return true;
    }
    if (letter == 'l')
    {
        toggleLfoOnSelectedParameter();
        repaint();
        return true;
    }
    if (plainKey(key, juce::KeyPress::leftKey) || plainKey(key, juce::KeyPress::rightKey))
    {
        const int direction = code == juce::KeyPress::leftKey ? -1 : 1;
        if (isLoopPanelActive())
            selectAdjacentLoopParameter(direction);
        else
            stepGlobalParameter(direction);
        repaint();
        return true;
    }
    if (plainKey(key, juce::KeyPress::upKey) || plainKey(key, juce::KeyPress::downKey))
    {
        const int direction = code == juce::KeyPress::upKey ? 1 : -1;
        // Presets are stepped one at a time, without the key acceleration that values get.
        if (!isLoopPanelActive() && footer.getSelectedGlobalParameter() == kPresetIndex)
        {
            selectPresetRelative(direction);
            return true;
        }
        const double step = accelerateKeyStep(direction, direction);
        if (lfo)
            adjustLfoBounds(step, kLfoPeriod);
        else
            adjustSelectedParameter(step);
        return true;
    }
    if (plainKey(key, juce::KeyPress::returnKey) && !isLoopPanelActive() &&
        footer.getSelectedGlobalParameter() == kPresetIndex)
        return applyShownPreset();
    return false;
}

bool KovoEditor::keyStateChanged(bool)
{
    // Noted before the update so that the return value can tell whether this key event changed the
    // picker.
    const bool pickerWasVisible = parameterPicker.isVisible();
    const int hoveredBefore = parameterPicker.getHoveredCell();
    updateParameterPickerVisibility();
    const bool pickerChanged =
        pickerWasVisible != parameterPicker.isVisible() || hoveredBefore != parameterPicker.getHoveredCell();
    // Read before updateHoldAction, which may end the notice: the release that ends a hold still
    // counts as used.
    const bool holding = busyNotice.isActive();
    updateHoldAction();
    return holding || pickerChanged;
}

void KovoEditor::refreshSelection()
{
    // Removed loops leave the footer before its values are committed for the new selection.
    pruneRemovedLoops();
    commitSelectedLoopControls();
    repaint();
}

void KovoEditor::playOrStop()
{
    auto& engine = processor.getEngine();
    // A loop that starts plays at the rate it last had, carried in its control state ahead of the play command.
    const auto start = [&](kovo::VoiceHandle handle)
    {
        setLoopRate(handle, effectiveLoopRate(processor, handle, kDefaultPlayRate));
        queueTransport(engine, handle, kovo::TransportCommand::Play);
    };
    if (const auto selected = loopManager.getSelectedLoop())
    {
        const auto info = getLoopInfoFor(*selected);
        // A loop whose state is unknown gets the toggle too, which leaves the decision to the
        // engine.
        if (!info || info->isPlaying)
            queueTransport(engine, *selected, kovo::TransportCommand::TogglePlay);
        else
            start(*selected);
        return;
    }
    const auto handles = processor.getLoopHandles();
    const bool allPlaying = !handles.empty() && std::all_of(handles.begin(), handles.end(),
                                                            [&](kovo::VoiceHandle handle)
                                                            {
                                                                const auto info = getLoopInfoFor(handle);
                                                                return info && info->isPlaying;
                                                            });
    // With no loop selected, loops stop together only if all of them play; otherwise the silent
    // ones start. With two of three playing, this press starts the third and the next one stops
    // all three.
    for (const auto handle : handles)
    {
        if (allPlaying)
        {
            queueTransport(engine, handle, kovo::TransportCommand::Stop);
            continue;
        }
        const auto info = getLoopInfoFor(handle);
        // A loop whose state is unknown counts as silent here and is started.
        if (!info || !info->isPlaying)
            start(handle);
    }
}

void KovoEditor::cutLoops(int eighth)
{
    auto& engine = processor.getEngine();
    if (!engine.isPrepared())
        return;
    // Key 3 gives 0.375 and key 7 gives 0.875, so a cut from the keys stays short of the loop's
    // end.
    const double fraction = static_cast<double>(eighth) / 8.0;
    if (const auto selected = loopManager.getSelectedLoop())
    {
        queueSeekNormalised(engine, *selected, fraction);
        return;
    }
    for (const auto handle : processor.getLoopHandles())
        queueSeekNormalised(engine, handle, fraction);
}

bool KovoEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    return DroppedAudioImport::isInterestedInFileDrag(files);
}

void KovoEditor::filesDropped(const juce::StringArray& files, int, int)
{
    handleFileDrop(files, "files");
}

bool KovoEditor::isInterestedInTextDrag(const juce::String& text)
{
    return DroppedAudioImport::isInterestedInTextDrag(text);
}

void KovoEditor::textDropped(const juce::String& text, int, int)
{
    handleTextDrop(text);
}

#include "KovoEditor.h"

void KovoEditor::handleLoopAreaHover(const juce::MouseEvent& event)
{
    const auto position = event.getEventRelativeTo(this).position;
    if (isHelpOverlayVisible())
    {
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
    if (text != hoverText)
    {
        hoverText = text;
        loopManager.setTooltip(text);
    }
}

bool KovoEditor::interceptLoopAreaPress(const juce::MouseEvent& event)
{
    if (isValueEditorActive())
        return handleValueEditorClick(event);
    if (parameterPickerVisible)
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
    if (isValueEditorActive())
        commitValueEdit();
    grabKeyboardFocus();
}

bool KovoEditor::keyPressed(const juce::KeyPress&)
{
    return false;
}

bool KovoEditor::keyStateChanged(bool)
{
    if (!busyNotice.isActive())
        return false;
    updateHoldAction();
    return true;
}

void KovoEditor::updateHoldAction() {}

bool KovoEditor::handleHelpOverlayClick(const juce::MouseEvent&)
{
    if (!isHelpOverlayVisible())
        return false;
    closeHelpOverlay();
    return true;
}

bool KovoEditor::handleFooterWaveformClick(const juce::MouseEvent&)
{
    return false;
}

bool KovoEditor::handleFooterValueDoubleClick(const juce::MouseEvent&)
{
    return false;
}

bool KovoEditor::isInterestedInFileDrag(const juce::StringArray&)
{
    return false;
}

void KovoEditor::filesDropped(const juce::StringArray&, int, int) {}

bool KovoEditor::isInterestedInTextDrag(const juce::String&)
{
    return false;
}

void KovoEditor::textDropped(const juce::String&, int, int) {}

void KovoEditor::onTapePlay() {}

void KovoEditor::onTapeStop() {}

void KovoEditor::onTapeFastForward() {}

void KovoEditor::onTapeRewind() {}

void KovoEditor::onTapeRecord()
{
    if (const auto selected = loopManager.getSelectedLoop())
        processor.toggleRecord(*selected);
    updateTransportButtons();
}

bool KovoEditor::handleValueEditorClick(const juce::MouseEvent& event)
{
    if (!isValueEditorActive())
        return false;
    if (valueEditor.isVisible() && valueEditor.getBounds().contains(event.getEventRelativeTo(this).getPosition()))
        return true;
    commitValueEdit();
    return false;
}

void KovoEditor::commitValueEdit()
{
    if (isValueEditorActive())
        cancelValueEdit();
}

void KovoEditor::cancelValueEdit()
{
    valueEditorActive = false;
    editedParameter = 47;
    valueEditor.setVisible(false);
    valueEditor.clear();
    repaint();
}

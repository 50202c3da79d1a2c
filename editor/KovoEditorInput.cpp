#include "KovoEditor.h"

#include "footer/FooterParameterKinds.h"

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
    const bool pickerWasVisible = parameterPicker.isVisible();
    const int hoveredBefore = parameterPicker.getHoveredCell();
    updateParameterPickerVisibility();
    const bool pickerChanged =
        pickerWasVisible != parameterPicker.isVisible() || hoveredBefore != parameterPicker.getHoveredCell();
    if (!busyNotice.isActive())
        return pickerChanged;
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

bool KovoEditor::handleFooterValueDoubleClick(const juce::MouseEvent& event)
{
    if (event.getNumberOfClicks() <= 1)
        return false;
    const int kind = selectedParameterKind();
    if (!acceptsTypedValue(kind) || isLfoEnabled(kind))
        return false;
    const auto strip = getFooterValueBounds();
    if (!strip || !strip->contains(event.getEventRelativeTo(this).getPosition()))
        return false;
    return beginValueEdit();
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

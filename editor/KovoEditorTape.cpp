#include "KovoEditor.h"

// The tape buttons, the typed value editor and drops as far as the window needs them before their own code:
// record toggles through the processor; the others do nothing yet.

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

void KovoEditor::beginValueEdit() {}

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

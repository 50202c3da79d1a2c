#include "KovoEditor.h"

#include "SettingsDirectory.h"
#include "UiSettings.h"
#include "footer/FooterParameterKinds.h"

namespace
{
// Hovering the picker changes the selection many times a second; the file is written at most this often.
constexpr double kFooterSelectionWriteSeconds = 0.5;

juce::File settingsFile()
{
    return uiSettingsFileIn(getSettingsDirectory());
}

std::pair<int, int> selectionOf(const FooterModel& footer)
{
    return {footer.getSelectedLoopParameter(), footer.getSelectedGlobalParameter()};
}
} // namespace

void KovoEditor::restoreFooterSelection()
{
    const auto stored = loadFooterSelection(settingsFile(), kLoopParameterCount, kGlobalParameterCount);
    if (stored.loopParameter)
        footer.setSelectedLoopParameter(*stored.loopParameter);
    if (stored.globalParameter)
        footer.setSelectedGlobalParameter(*stored.globalParameter);
    // An Input Loop slot without its source loop gives way as it does for the keys.
    if (isLoopPanelActive())
        validateSelectedLoopParameter();
    savedFooterSelection = selectionOf(footer);
}

void KovoEditor::keepFooterSelection(double now, bool atOnce)
{
    const auto current = selectionOf(footer);
    if (current == savedFooterSelection || (!atOnce && now < nextFooterSelectionWrite))
        return;
    if (saveFooterSelection(settingsFile(), current.first, current.second))
        savedFooterSelection = current;
    nextFooterSelectionWrite = now + kFooterSelectionWriteSeconds;
}

/*
 * Shows short messages in the editor window and logs them. Muted record starts and the progress of
 * a state restore are followed by comparing what the processor reports now with what the window
 * last showed, so both follow methods can be called again and again and act on a change. The
 * remembered values, shownMutedRecordStarts and restoreShown, keep the same event from being
 * announced twice.
 */
#include "KovoEditor.h"

namespace
{
// Long enough to read two lines and act on them.
constexpr double kNoticeSeconds = 8.0;
} // namespace

void KovoEditor::showNotice(const juce::String& text)
{
    showDropMessage(text, MessageBanner::error, kNoticeSeconds, false);
    juce::Logger::writeToLog("[notice] " + text);
}

void KovoEditor::followMutedRecordStarts()
{
    const auto count = processor.getMutedRecordStartCount();
    // Several starts between two calls give one notice: going from 2 to 5 shows the text once and
    // stores 5.
    if (count == shownMutedRecordStarts)
        return;
    shownMutedRecordStarts = count;
    showNotice(KovoProcessor::inputMutedRecordText());
}

juce::String KovoEditor::loopLimitText(std::size_t maximum)
{
    return juce::String(static_cast<int>(maximum)) +
           " loops is the most the instrument holds: delete one (hold DELETE) to make room.";
}

void KovoEditor::reportLoopNotMade()
{
    const auto maximum = static_cast<std::size_t>(processor.getEngine().getMaxVoices());
    // A maximum of 0 is not taken as a limit; without that check even an empty instrument would
    // count as full.
    if (maximum > 0 && processor.getLoopHandles().size() >= maximum)
        showNotice(loopLimitText(maximum));
    else
        showNotice("The new loop could not be made.");
}

void KovoEditor::followStateRestore()
{
    const float progress = processor.getStateRestoreProgress();
    // Zero already counts as a running restore; a negative value means none is.
    if (progress >= 0.0f)
    {
        // A hold the musician started meanwhile keeps the notice.
        if (!restoreShown)
            juce::Logger::writeToLog("[restore] the window shows the restore of the saved instrument");
        if (holdAction == kNoHold && (!restoreShown || busyNotice.getProgress() != progress))
        {
            busyNotice.showProgress("restoring", "session", progress);
            repaint();
        }
        restoreShown = true;
        return;
    }
    if (!restoreShown)
        return;
    restoreShown = false;
    const bool complete = processor.lastStateRestoreWasComplete();
    juce::Logger::writeToLog(complete ? "[restore] the saved instrument is restored"
                                      : "[restore] the saved instrument could not be restored whole");
    if (holdAction == kNoHold)
    {
        busyNotice.stopProgress();
        showBusyCompletion("restored", "session", complete ? 0 : 1, true);
    }
}

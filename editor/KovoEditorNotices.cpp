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
    if (maximum > 0 && processor.getLoopHandles().size() >= maximum)
        showNotice(loopLimitText(maximum));
    else
        showNotice("The new loop could not be made.");
}

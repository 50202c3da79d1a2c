/*
 * Takes a drop from its payload to audio in the selected loop and reports the outcome. The file
 * and text handlers each reduce their payload to one path for importDroppedAudio, which checks the
 * loop and the file, calls the processor and then brings the footer and the loop views in line
 * with the result. Messages go through showDropMessage, which fills the banner and asks for either
 * the burst or a repaint. Each hook is tested before it is called, so an unset one only drops its
 * effect; without selectedLoop every import is refused.
 */
#include "DroppedAudioImport.h"

#include "DroppedText.h"
#include "EditorClock.h"
#include "footer/FooterModel.h"

#include "KovoProcessor.h"

#include <algorithm>
#include <array>

namespace
{
constexpr double kShortMessageSeconds = 2.8;
constexpr double kMessageSeconds = 3.2;
constexpr double kLongMessageSeconds = 4.2;
constexpr double kImportedMessageSeconds = 2.0;
constexpr double kLongestWindowSeconds = 600.0;
constexpr double kShortestWindowSeconds = 0.005;

// The entries carry the dot because getFileExtension returns it, and they are lower case because
// the comparison is exact. The array's size is written out: a number above the count of entries
// would leave null pointers to compare with.
const std::array<const char*, 12> kAcceptedExtensions = {".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg",
                                                         ".m4a", ".caf", ".au",   ".snd",  ".w64", ".rf64"};

juce::String quoted(const juce::String& text)
{
    return "\"" + text + "\"";
}

void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}
} // namespace

DroppedAudioImport::DroppedAudioImport(KovoProcessor& owner, FooterModel& model)
    : processor(owner), footer(model), clock(nowSeconds)
{
}

void DroppedAudioImport::setClock(std::function<double()> newClock)
{
    // An empty function falls back to nowSeconds, since calling an empty std::function throws.
    clock = newClock ? std::move(newClock) : std::function<double()>(nowSeconds);
}

bool DroppedAudioImport::isAcceptedAudioExtension(const juce::String& lowerCaseExtension)
{
    return std::any_of(kAcceptedExtensions.begin(), kAcceptedExtensions.end(),
                       [&lowerCaseExtension](const char* accepted) { return lowerCaseExtension == accepted; });
}

void DroppedAudioImport::handleFileDrop(const juce::StringArray& files, const juce::String& kind)
{
    const auto first = files.isEmpty() ? juce::String("<none>") : files[0];
    log("[drop] attempt kind=" + kind + " count=" + juce::String(files.size()) +
        " first=" + quoted(singleLinePreview(first)));
    // Several files are refused as a whole rather than importing the first, and an empty list is
    // refused the same way.
    if (files.size() == 1)
    {
        importDroppedAudio(juce::File(files[0]), kind);
        return;
    }
    showDropMessage("Drop exactly one audio file.", MessageBanner::error, kShortMessageSeconds, true);
    log("[drop] rejected: expected exactly one file.");
}

void DroppedAudioImport::handleTextDrop(const juce::String& text)
{
    log("[drop] attempt kind=text chars=" + juce::String(text.length()) +
        " preview=" + quoted(singleLinePreview(text)));
    juce::String errorText, firstCandidate;
    if (const auto path = resolveDroppedText(text, errorText, firstCandidate))
    {
        importDroppedAudio(juce::File(*path), "text");
        return;
    }
    showDropMessage(errorText.isNotEmpty() ? errorText
                                           : juce::String("Unsupported drop payload. Drop a local audio file path."),
                    MessageBanner::error, kMessageSeconds, true);
    log("[drop] rejected text payload: " + errorText + " firstCandidate=" + quoted(singleLinePreview(firstCandidate)));
}

// A missing path does not end the search. If the first line names a missing file and the second an
// existing one, the second is returned; if both are missing, the error names the first. Lines that
// are neither a file URL nor an absolute path are passed over and do not count as candidates.
std::optional<juce::String> DroppedAudioImport::resolveDroppedText(const juce::String& text, juce::String& errorText,
                                                                   juce::String& firstCandidate)
{
    errorText.clear();
    firstCandidate.clear();
    bool sawCandidate = false;
    // Empty text may give no lines at all; adding it back lets the loop treat it as one blank
    // line, which ends in the unsupported payload error.
    auto lines = juce::StringArray::fromLines(text);
    if (lines.isEmpty())
        lines.add(text);
    for (const auto& line : lines)
    {
        const auto candidate = stripMatchingQuotes(line);
        if (candidate.isEmpty())
            continue;
        // The URL form is tried first. A plain path must be absolute, because juce::File expects
        // one and a relative path has no known folder to start from.
        std::optional<juce::String> path = fileUrlToPath(candidate);
        if (!path && juce::File::isAbsolutePath(candidate))
            path = candidate;
        if (!path)
            continue;
        if (!sawCandidate)
        {
            sawCandidate = true;
            firstCandidate = candidate;
        }
        if (juce::File(*path).existsAsFile())
            return path;
    }
    errorText = sawCandidate ? "Dropped path does not exist: " + firstCandidate
                             : juce::String("Unsupported drop payload. Drop a local audio file path or file:// URL.");
    return std::nullopt;
}

bool DroppedAudioImport::importDroppedAudio(const juce::File& file, const juce::String& kind)
{
    const auto path = file.getFullPathName();
    const auto extension = file.getFileExtension().toLowerCase();
    // The selection is read once, so the checks, the import and the recovery all concern the same
    // loop.
    const auto target = hooks.selectedLoop ? hooks.selectedLoop() : std::nullopt;
    if (!target)
    {
        showDropMessage("No loop selected. Select a loop, then drop audio.", MessageBanner::error, kShortMessageSeconds,
                        true);
        log("[drop] rejected kind=" + kind + " reason=no-selected-loop");
        return false;
    }
    // Tested ahead of existence and the extension list, so that this type gets its own advice
    // instead of the general unsupported message.
    if (extension == ".alc")
    {
        showDropMessage("Live Clip (.alc) is not raw audio. Drag source audio or consolidate/export first.",
                        MessageBanner::error, kLongMessageSeconds, true);
        log("[drop] rejected kind=" + kind + " reason=alc-container path=" + quoted(path));
        return false;
    }
    // A file drop arrives here unchecked, while a text drop has already passed this test. A folder
    // fails it too.
    if (!file.existsAsFile())
    {
        showDropMessage("Dropped file does not exist: " + path, MessageBanner::error, kMessageSeconds, true);
        log("[drop] rejected kind=" + kind + " reason=missing-file path=" + quoted(path));
        return false;
    }
    if (!isAcceptedAudioExtension(extension))
    {
        showDropMessage("Unsupported file type (" + extension + "). Use WAV/AIFF/FLAC/MP3/OGG/M4A/CAF.",
                        MessageBanner::error, kMessageSeconds, true);
        log("[drop] rejected kind=" + kind + " reason=unsupported-extension path=" + quoted(path));
        return false;
    }

    const auto controls = toLoopControlState(footer.footerToLoopState());
    // Read before the import, because the handle may no longer be valid afterwards and the number
    // is then the only way to find the loop again.
    const auto number = processor.getLoopNumber(*target);
    // Starts as the target and is passed by address, so the processor can put the handle of a
    // rebuilt loop in it. The steps after a success use this handle, not the target.
    kovo::VoiceHandle imported = *target;
    juce::String error;
    const bool success = processor.importAudioFile(file, *target, &imported, &controls, &error);
    log("[drop] import kind=" + kind + " file=" + quoted(path) + " success=" + (success ? "1" : "0") +
        (error.isNotEmpty() ? " error=" + quoted(error) : juce::String()));
    if (!success)
    {
        // The processor's import leaves the loop as it was; a rebuild that failed brings it back under its number
        // with a new handle, which the views follow.
        if (number && !processor.getLoopNumber(*target) && hooks.loopsChanged)
            if (const auto back = processor.findLoopByNumber(static_cast<unsigned>(*number)))
                hooks.loopsChanged(*back);
        showDropMessage(error.isNotEmpty() ? error : juce::String("Failed to import dropped audio."),
                        MessageBanner::error, kMessageSeconds, true);
        return false;
    }

    // Start and length are clamped separately: a loop from 2 s to 2.001 s gives a start of 2 and a
    // length of 0.005. If the bounds cannot be read, the footer keeps its window and the import
    // still counts as a success.
    const auto window = processor.getEngine().getLoopBoundsSeconds(imported);
    if (window.status == kovo::Status::ok)
        footer.setFooterWindow(std::clamp(window.start, 0.0, kLongestWindowSeconds),
                               std::clamp(window.end - window.start, kShortestWindowSeconds, kLongestWindowSeconds));
    // The views move the selection to the imported handle before the footer prunes and commits; in
    // the other order those calls could run while the old handle was still selected.
    if (hooks.loopsChanged)
        hooks.loopsChanged(imported);
    footer.pruneRemovedLoops();
    footer.commitSelectedLoopControls();
    showDropMessage("Imported audio: " + file.getFileName(), MessageBanner::information, kImportedMessageSeconds,
                    false);
    return true;
}

void DroppedAudioImport::showDropMessage(const juce::String& text, int kind, double durationSeconds, bool burst)
{
    // The banner is shown at the time of this object's clock but expires by the time given to
    // expireBanner, so both must count from the same origin.
    banner.show(text, kind, durationSeconds, clock());
    // The burst takes the place of the banner repaint. If it is wanted but its hook is unset, the
    // repaint is asked for instead.
    if (burst && hooks.showBurst)
        hooks.showBurst(kind == MessageBanner::error);
    else if (hooks.repaintBanner)
        hooks.repaintBanner();
}

void DroppedAudioImport::expireBanner(double now)
{
    // expire comes first in the condition so that the banner's time runs out even without a
    // repaint hook. Ticks on which it answers false ask for no repaint.
    if (banner.expire(now) && hooks.repaintBanner)
        hooks.repaintBanner();
}

void DroppedAudioImport::hideMessageBanner()
{
    banner.hide();
    if (hooks.repaintBanner)
        hooks.repaintBanner();
}

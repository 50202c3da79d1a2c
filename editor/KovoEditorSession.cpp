/*
 * Carries the editor's state into a session archive and back. Saving builds a global document and
 * a loop document, adds the key of the selected loop and hands all three to the archive code;
 * loading gets the documents back and applies them to the footer and the processor. Both start
 * from a file dialog that finishes later, so the work continues in finishSessionArchiveSave or
 * finishSessionArchiveLoad. The loop document is keyed by voice handle, and writing and reading
 * build that key with the same helper.
 */
#include "KovoEditor.h"

#include "EditorJson.h"
#include "session/SessionArchiveFormat.h"
#include "session/SessionStateDocuments.h"

// Session archives in the window: the two settings documents from and into the editor's own state, the save and
// open dialogs, and what their completion does. The archive itself is session/'s business.

namespace
{
void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}

const juce::Identifier kGridPatternsByTile("gridPatternsByTile");
const juce::Identifier kMonomeLoopAssignmentsByTile("monomeLoopAssignmentsByTile");

// The handle's key as decimal text, so a key of 12 becomes the property name "12". A different
// format on one side would make loading skip every loop.
juce::String loopKeyText(kovo::VoiceHandle handle)
{
    return juce::String(static_cast<juce::uint64>(voiceHandleKey(handle)));
}

// Gives a void var when the value is not a JSON object, so callers need no check of their own
// before reading a property.
juce::var propertyOf(const juce::var& object, const juce::Identifier& key)
{
    return isJsonObject(object) ? object.getDynamicObject()->getProperty(key) : juce::var();
}
} // namespace

juce::var KovoEditor::writeGlobalState() const
{
    return writeSessionGlobalState(footer.getCachedGlobals(),
                                   {footer.getSelectedGlobalParameter(), footer.getSelectedLoopParameter()},
                                   hasSelectedLoopView(), processor.gridPatternsToVar(),
                                   processor.monomeLoopAssignmentsToVar());
}

juce::var KovoEditor::writeLoopState(kovo::VoiceHandle handle, const LoopControlValues& record) const
{
    const auto info = getLoopInfoFor(handle);
    // A loop the processor has no number for is written as 0, and one without loop info as neither
    // playing nor recording.
    return writeSessionLoopState(record, processor.getLoopNumber(handle).value_or(0), info && info->isPlaying,
                                 info && info->isRecording);
}

juce::var KovoEditor::writeLoopStates() const
{
    auto* states = new juce::DynamicObject();
    // The var takes a counted reference to the new object at once, so it is freed even if building
    // an entry below throws.
    const juce::var holder(states);
    for (const auto handle : processor.getLoopHandles())
    {
        // The footer's copy where it keeps one (its edits may not have reached the processor yet); a loop the
        // footer never touched is written with the values the processor holds for it, not with defaults.
        LoopControlValues record;
        const auto& copies = footer.getFooterLoopStates();
        // First match wins: footer copy, published state, then values built on demand. If none
        // exists, the default record is written, so each handle still gets an entry.
        if (const auto copy = copies.find(voiceHandleKey(handle)); copy != copies.end())
            record = copy->second;
        else if (const auto published = processor.getPublishedLoopControlState(handle))
            record = *published;
        else if (const auto values = processor.buildLoopControlState(handle))
            record = *values;
        states->setProperty(loopKeyText(handle), writeLoopState(handle, record));
    }
    return holder;
}

void KovoEditor::applyGlobalState(const juce::var& state)
{
    // Anything but an object leaves the current globals, patterns and selection untouched.
    if (!isJsonObject(state))
        return;
    // Starts from the footer's current choices, is handed to the reader, and is then written back
    // to the footer.
    FooterSelection selection{footer.getSelectedGlobalParameter(), footer.getSelectedLoopParameter()};
    readSessionGlobalState(state, footer.getCachedGlobals(), selection);
    // The two per-tile entries go straight to the processor; the other globals wait in the
    // footer's cache until commitGlobalControls at the end.
    processor.restoreGridPatterns(propertyOf(state, kGridPatternsByTile));
    processor.restoreMonomeLoopAssignments(propertyOf(state, kMonomeLoopAssignmentsByTile));
    footer.setSelectedGlobalParameter(selection.globalParameter);
    footer.setSelectedLoopParameter(selection.loopParameter);
    validateSelectedLoopParameter();
    commitGlobalControls();
}

LoopControlValues KovoEditor::applyLoopState(const LoopControlValues& record, const juce::var& state)
{
    return readSessionLoopState(record, state);
}

void KovoEditor::applyLoopStates(const juce::var& states)
{
    if (!isJsonObject(states))
        return;
    // Works from the parameter selected at this moment, so after a load it builds on what
    // applyGlobalState has just set.
    footer.setSelectedLoopParameter(loopParameterAfterLoopStates(states, footer.getSelectedLoopParameter()));
    validateSelectedLoopParameter();
    auto* object = states.getDynamicObject();
    for (const auto handle : processor.getLoopHandles())
    {
        const auto& state = object->getProperty(loopKeyText(handle));
        // A loop with no object under its key keeps its values, and no footer copy is created for
        // it.
        if (!isJsonObject(state))
            continue;
        if (auto* copy = footer.getOrCreateFooterLoopState(handle))
        {
            // The cast limits the assignment to the LoopControlValues part, so whatever else the
            // footer keeps in its copy survives.
            static_cast<LoopControlValues&>(*copy) = applyLoopState(*copy, state);
            // Values that came from the archive must not stay marked as a changed length or start.
            copy->lengthChanged = false;
            copy->startChanged = false;
        }
    }
}

bool KovoEditor::saveSessionArchive(KovoProcessor& owner, const juce::File& target, const SessionSaveInput& input,
                                    juce::String* error)
{
    // As with the preset wrappers, dropping :: here or in loadSessionArchive would make the member
    // call itself.
    return ::saveSessionArchive(owner, target, input, error);
}

bool KovoEditor::loadSessionArchive(KovoProcessor& owner, const juce::File& archive, SessionLoadResult& result)
{
    return ::loadSessionArchive(owner, archive, result);
}

void KovoEditor::chooseSessionArchiveToSave()
{
    openSessionDialog(true, juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
                                .getChildFile(defaultSessionArchiveName(isStandalone(), juce::Time::getCurrentTime())));
}

void KovoEditor::chooseSessionArchiveToLoad()
{
    openSessionDialog(false, juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
}

void KovoEditor::openSessionDialog(bool saving, const juce::File& initial)
{
    // The dialog can outlast the editor window, so the callbacks hold a pointer that turns null
    // when the editor is deleted and then do nothing.
    juce::Component::SafePointer<KovoEditor> safeThis(this);
    const auto finish = [safeThis, saving](const juce::File& chosen)
    {
        if (safeThis == nullptr)
            return;
        if (saving)
            safeThis->finishSessionArchiveSave(chosen);
        else
            safeThis->finishSessionArchiveLoad(chosen);
    };
    // When this function is set it replaces the file chooser altogether and receives the same
    // finish callback.
    if (sessionFileDialog)
    {
        sessionFileDialog(saving, initial, finish);
        return;
    }
    // One pending dialog of each kind: a new one replaces the old, and the completion lets it go.
    auto& chooser = saving ? sessionSaveChooser : sessionLoadChooser;
    // Held in a member because launchAsync returns at once and the chooser has to live until its
    // callback runs.
    chooser = std::make_unique<juce::FileChooser>(saving ? "Save Session Archive" : "Load Session Archive", initial,
                                                  "*.zip", true, false);
    const int flags = saving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                   juce::FileBrowserComponent::warnAboutOverwriting
                             : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    chooser->launchAsync(flags,
                         [safeThis, saving, finish](const juce::FileChooser& done)
                         {
                             if (safeThis == nullptr)
                                 return;
                             // Copied out before the reset, which destroys the chooser that done
                             // refers to.
                             const auto chosen = done.getResult();
                             (saving ? safeThis->sessionSaveChooser : safeThis->sessionLoadChooser).reset();
                             finish(chosen);
                         });
}

void KovoEditor::finishSessionArchiveSave(const juce::File& chosen)
{
    // An empty file means the dialog was cancelled, so nothing is saved or shown.
    if (chosen == juce::File())
        return;
    // A name typed as "take" becomes "take.zip", while one that already ends in .zip is kept.
    const auto target = chosen.hasFileExtension(".zip") ? chosen : chosen.withFileExtension(".zip");
    juce::String error;
    bool saved = false;
    try
    {
        SessionSaveInput input;
        input.globalState = writeGlobalState();
        input.loopStates = writeLoopStates();
        // Without a selected loop the key keeps the default value from SessionSaveInput.
        if (const auto selected = loopManager.getSelectedLoop())
            input.selectedLoopKey = voiceHandleKey(*selected);
        saved = saveSessionArchive(processor, target, input, &error);
    }
    catch (const std::exception&)
    {
        // Memory ran out while the documents were built; the save is reported as failed.
        error.clear();
    }
    if (!saved)
        log("[session_archive] save failed: " +
            (error.isEmpty() ? juce::String("Failed to save session archive.") : error));
    showCompletionBurst("saving", "session", !saved, true);
}

void KovoEditor::finishSessionArchiveLoad(const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    SessionLoadResult result;
    bool loaded = false;
    try
    {
        loaded = loadSessionArchive(processor, chosen, result);
    }
    catch (const std::exception&)
    {
        loaded = false;
    }
    if (!loaded)
    {
        // A load that threw may have left no error text, so the general sentence stands in for it.
        log("[session_archive] load failed: " +
            (result.error.isEmpty() ? juce::String("Failed to load session archive.") : result.error));
        showCompletionBurst("loading", "session", true, true);
        return;
    }

    // The order matters: the loop list is refreshed before the documents are applied, the globals
    // come before the loop states because both set the selected loop parameter, and the selected
    // loop's controls are committed last, once its values and the selection are in place.
    loopManager.refresh(false);
    applyGlobalState(result.globalState);
    applyLoopStates(result.loopStates);
    if (result.hasSelectedLoop)
        loopManager.selectLoop(result.selectedLoop);
    pruneRemovedLoops();
    commitSelectedLoopControls();
    repaint();
    // A partial load keeps what did arrive: with 5 of 8 loaded the window has already been updated
    // as after a full load, the log says loaded=5/8, and the completion is shown as failed.
    if (!result.errors.isEmpty())
    {
        log("[session_archive] load partial: loaded=" + juce::String(result.loaded) + "/" + juce::String(result.total) +
            " errors=" + result.errors.joinIntoString(" | "));
        showCompletionBurst("loading", "session", true, true);
        return;
    }
    showCompletionBurst("loading", "session", false, true);
}

/*
 * Saves the processor's loops as a zip in one pass over a single list of handles. For each loop
 * the engine exports a wav and a json into a scratch folder, and the json is then rewritten to
 * hold both the engine's document and the window's ui block. The manifest records each pair under
 * the loop's position in that list, which also gives the file names and the selected index. Any
 * failing step returns through fail(), and the target is touched only by the last step, the zip.
 * The scratch folder has to live until then, because the zip builder reads the files while it
 * writes.
 */
#include "SessionArchiveSave.h"

#include "EditorDocumentKeys.h"
#include "EditorJson.h"
#include "KovoProcessor.h"
#include "session/SessionArchiveFormat.h"

#include <memory>

namespace
{
const juce::Identifier kSchemaVersion("schemaVersion");
const juce::Identifier kCreatedLocalDate("createdLocalDate");
const juce::Identifier kLoopCount("loopCount");
const juce::Identifier kGlobalStatePath("globalStatePath");
const juce::Identifier kSelectedLoopIndex("selectedLoopIndex");
const juce::Identifier kLoops("loops");
const juce::Identifier kIndex("index");
const juce::Identifier kLoopNumber("loopNumber");
const juce::Identifier kWavPath("wavPath");
const juce::Identifier kJsonPath("jsonPath");
const juce::Identifier kEngine("engine");
const juce::Identifier kUi("ui");

constexpr int kZipCompressionLevel = 9;
constexpr int kZipStreamBufferBytes = 16384;

// The temporary folder an archive is put together in, deleted with everything in it on every way out.
class ScratchFolder
{
public:
    // createTempFile only picks an unused name in the system's temporary folder; nothing exists on
    // disk until create() is called.
    ScratchFolder() : folder(juce::File::createTempFile(".kovo_session_archive_tmp")) {}
    ~ScratchFolder() { folder.deleteRecursively(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Clears whatever may stand at the chosen path, so the archive starts from an empty folder,
    // and checks the result on disk as well as the returned status.
    bool create()
    {
        folder.deleteRecursively();
        return folder.createDirectory().wasOk() && folder.isDirectory();
    }
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

// Gives false back so that a failing step can report and leave in one return statement; a caller
// that wants no message passes null.
bool fail(juce::String* error, const juce::String& message)
{
    if (error != nullptr)
        *error = message;
    return false;
}

// The window's block for a loop, copied so the save does not change the caller's object, or the default one.
juce::var uiBlockFor(KovoProcessor& processor, const SessionSaveInput& input, kovo::VoiceHandle handle, int position,
                     int loopNumber)
{
    // Stays void when the window has no block under this key or the stored value is not an object;
    // both cases end in the default block below.
    juce::var ui;
    const auto key = juce::String(static_cast<juce::uint64>(voiceHandleKey(handle)));
    if (auto* states = input.loopStates.getDynamicObject(); states != nullptr)
        if (const auto& stored = states->getProperty(key); isJsonObject(stored))
            ui = juce::var(stored.getDynamicObject()->clone().get());
    if (!isJsonObject(ui))
        ui = makeDefaultLoopUiState(processor.getEngine().getLoopInfo(handle), position == 0, loopNumber);

    // A stored block is completed in the same way as a default one, so either comes out with the
    // loop's current number and settings. A loop without settings is completed from default
    // control values.
    const auto settings = processor.getLoopSettings(handle);
    completeLoopUiBlock(*ui.getDynamicObject(), loopNumber,
                        settings ? static_cast<LoopControlValues>(*settings) : LoopControlValues{});
    return ui;
}

// Zips the builder's files into a temporary file beside the target and moves it over the target.
bool writeZipOver(const juce::ZipFile::Builder& builder, const juce::File& target)
{
    // The temporary file is deleted by its destructor if it was not moved, so a failed write
    // leaves nothing beside the target.
    juce::TemporaryFile temporary(target);
    bool written = false;
    {
        // The inner scope closes the stream before the move; an open file could not be replaced or
        // renamed on Windows.
        juce::FileOutputStream out(temporary.getFile(), kZipStreamBufferBytes);
        if (out.openedOk())
        {
            written = builder.writeToStream(out, nullptr);
            // Buffered bytes reach the disk only here, so the status is read after the flush;
            // otherwise a full disk could go unnoticed and a cut-off zip would replace the target.
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }
    return written && temporary.overwriteTargetFileWithTemporary();
}
} // namespace

bool saveSessionArchive(KovoProcessor& processor, const juce::File& target, const SessionSaveInput& input,
                        juce::String* error)
{
    if (!processor.isEngineReady())
        return fail(error, "Engine loop is not ready");
    const auto parent = target.getParentDirectory();
    // A missing parent folder is created first, and the second isDirectory test confirms that it
    // is there afterwards.
    if ((!parent.isDirectory() && !parent.createDirectory().wasOk()) || !parent.isDirectory() ||
        !target.hasFileExtension(".zip"))
        return fail(error, "Invalid archive path");

    juce::ZipFile::Builder builder;
    // Taken once, so that the loop count, the positions and the file names all come from the same
    // list.
    const auto handles = processor.getLoopHandles();
    const auto date = juce::Time::getCurrentTime().formatted("%Y-%m-%d");

    ScratchFolder scratch;
    if (!scratch.create())
        return fail(error, "Failed to create temporary archive directory");
    const auto loopsFolder = scratch.get().getChildFile("loops");
    if (!loopsFolder.createDirectory().wasOk() || !loopsFolder.isDirectory())
        return fail(error, "Failed to create temporary loop directory");

    // The var holds the counted reference that keeps the object alive and frees it on an early
    // return; the raw pointer is just for setting properties and must not outlive the var.
    auto* manifest = new juce::DynamicObject();
    const juce::var manifestHolder(manifest);
    manifest->setProperty(kSchemaVersion, static_cast<int>(kSessionSchemaVersion));
    manifest->setProperty(kCreatedLocalDate, date);
    // Matches the number of entries written below, since a loop that cannot be exported ends the
    // whole save instead of being skipped.
    manifest->setProperty(kLoopCount, static_cast<int>(handles.size()));
    manifest->setProperty(kGlobalStatePath, kSessionGlobalStateEntry);
    juce::Array<juce::var> entries;
    int selectedPosition = -1;

    auto& engine = processor.getEngine();
    for (int position = 0; position < static_cast<int>(handles.size()); ++position)
    {
        const auto handle = handles[static_cast<std::size_t>(position)];
        // A loop without a number of its own gets its place counted from 1, so position 2 becomes
        // loop number 3.
        const int loopNumber = processor.getLoopNumber(handle).value_or(position + 1);
        const auto stem = sessionLoopStem(position);
        const auto wavFile = loopsFolder.getChildFile(stem + ".wav");
        const auto jsonFile = loopsFolder.getChildFile(stem + ".json");

        const auto status = engine.exportLoopSnapshot(handle, wavFile.getFullPathName().toStdString(),
                                                      jsonFile.getFullPathName().toStdString());
        if (status != kovo::Status::ok)
            return fail(error,
                        "Failed to export loop snapshot (status code " + juce::String(static_cast<int>(status)) + ")");
        // The engine's json has to be parsed before writeJsonFile below replaces the same file
        // with the combined document.
        const auto exported = parseJsonText(jsonFile.loadFileAsString());
        if (exported.isVoid())
            return fail(error, "Failed to parse exported loop metadata JSON");

        auto* document = new juce::DynamicObject();
        const juce::var documentHolder(document);
        document->setProperty(kEngine, exported);
        document->setProperty(kUi, uiBlockFor(processor, input, handle, position, loopNumber));
        if (!writeJsonFile(jsonFile, documentHolder))
            return fail(error, "Failed to write loop archive JSON");

        // The builder keeps the path and reads the file's contents in writeToStream, so neither
        // file may be moved or deleted before the zip is written.
        builder.addFile(wavFile, kZipCompressionLevel, sessionLoopWavPath(position));
        builder.addFile(jsonFile, kZipCompressionLevel, sessionLoopJsonPath(position));

        auto* entry = new juce::DynamicObject();
        entry->setProperty(kIndex, position);
        entry->setProperty(kLoopNumber, loopNumber);
        entry->setProperty(kWavPath, sessionLoopWavPath(position));
        entry->setProperty(kJsonPath, sessionLoopJsonPath(position));
        entries.add(juce::var(entry));
        // The selection is saved as a position, not as a handle key, because a load builds new
        // loops with new keys. It stays -1 when no handle matches.
        if (voiceHandleKey(handle) == input.selectedLoopKey)
            selectedPosition = position;
    }
    manifest->setProperty(kSelectedLoopIndex, selectedPosition);
    // The array is copied into the manifest, so it is set only once the loop has filled it.
    manifest->setProperty(kLoops, entries);

    const auto globalFile = scratch.get().getChildFile(kSessionGlobalStateEntry);
    const auto manifestFile = scratch.get().getChildFile(kSessionManifestEntry);
    // Anything but an object is replaced by an empty object, so the entry named in the manifest is
    // always present and always an object.
    const juce::var global = isJsonObject(input.globalState) ? input.globalState : juce::var(new juce::DynamicObject());
    if (!writeJsonFile(globalFile, global) || !writeJsonFile(manifestFile, manifestHolder))
        return fail(error, "Failed to write archive manifest");
    builder.addFile(globalFile, kZipCompressionLevel, kSessionGlobalStateEntry);
    builder.addFile(manifestFile, kZipCompressionLevel, kSessionManifestEntry);

    if (!writeZipOver(builder, target))
        return fail(error, "Failed to write zip archive");
    return true;
}

/*
 * Saves instruments as session zips, loads them again and checks what comes back, what is refused
 * and what stays untouched. Most damaged archives begin as the entries of a small valid two-loop
 * archive, have entries changed in memory and are zipped again by writeZip. A test goes through
 * the editor, where the log and the busy notice tell the result, or calls the static save and load
 * functions, which report through an error string or a SessionLoadResult. Sample comparisons use
 * audioOf, which puts the left side of loop i at 2i and the right at 2i + 1.
 */
#include "EditorTestSupport.h"
#include "support/ScopedUnwritableFolder.h"

#include "EditorJson.h"
#include "GridJson.h"
#include "ProcessingSuspension.h"
#include "UiSettings.h"
#include "session/SessionArchiveFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <sys/resource.h>

using namespace kovo::test;

namespace
{
// Compared as exact text after a save and after a load, so the spacing, the key order and number
// forms such as 2.0 have to be just what writeGridJsonText produces.
constexpr const char* kPatterns =
    R"({"0": {"durationSeconds": 2.0, "events": [{"timeSeconds": 0.0, "type": 0, "midiNote": 60, "normalizedA": 0.0, "normalizedB": 0.0}, {"timeSeconds": 0.5, "type": 3, "midiNote": 0, "normalizedA": 0.25, "normalizedB": 0.75}]}})";
constexpr const char* kAssignments = R"({"0": 2, "3": 1})";
// The length of buildInstrument's loops: half a second at 48000 Hz.
constexpr std::uint32_t kFrames = 24000;

// One entry with its content uncompressed, so a test can change it and hand the list back to
// writeZip.
struct ZipEntryBytes
{
    juce::String name;
    juce::MemoryBlock bytes;
};

// Keeps the order of the archive, which the tests rely on when they reach entries by position.
std::vector<ZipEntryBytes> readEntries(const juce::File& archive)
{
    juce::ZipFile zip(archive);
    std::vector<ZipEntryBytes> entries;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        // The zip hands over ownership of the stream. An entry that cannot be opened gives null
        // and is kept with empty bytes, so the list still shows its name.
        std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(i));
        ZipEntryBytes entry{zip.getEntry(i)->filename, {}};
        if (stream != nullptr)
            stream->readIntoMemoryBlock(entry.bytes);
        entries.push_back(std::move(entry));
    }
    return entries;
}

juce::MemoryBlock textBytes(const juce::String& text)
{
    // The byte count leaves out the terminating zero, so the entry ends with the text's last
    // character.
    return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// A missing entry gives a void value. Looking up members in it gives void again, so the caller's
// comparison fails instead of the test crashing.
juce::var jsonOf(const std::vector<ZipEntryBytes>& entries, const juce::String& name)
{
    for (const auto& entry : entries)
        if (entry.name == name)
            return parseJsonText(entry.bytes.toString());
    return {};
}

// The pointer leads into the caller's vector, so writing through it changes the archive to be, and
// it holds only until entries are added or removed. Null means no such name; callers that use the
// result at once ask for names they know to be there.
ZipEntryBytes* find(std::vector<ZipEntryBytes>& entries, const juce::String& name)
{
    for (auto& entry : entries)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

// A zip of the given entries, as another program could have written it.
void writeZip(const juce::File& archive, const std::vector<ZipEntryBytes>& entries)
{
    // The builder reads its files only when the zip is written, so this folder has to live until
    // writeToStream has returned.
    TemporaryFolder scratch;
    juce::ZipFile::Builder builder;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        // Numbered names, because entry names such as loops/000.wav contain a slash; the name in
        // the zip is given separately to addFile.
        const auto file = scratch.get().getChildFile("entry" + juce::String(static_cast<int>(i)));
        file.replaceWithData(entries[i].bytes.getData(), entries[i].bytes.getSize());
        builder.addFile(file, 9, entries[i].name);
    }
    // A FileOutputStream on an existing file writes on from its end, so the archive of an earlier
    // case has to go first.
    archive.deleteFile();
    juce::FileOutputStream out(archive);
    ASSERT_TRUE(builder.writeToStream(out, nullptr));
}

// The compression method of each entry, in the order of the zip's central directory.
std::vector<int> compressionMethods(const juce::File& archive)
{
    juce::MemoryBlock bytes;
    archive.loadFileAsData(bytes);
    const auto* data = static_cast<const std::uint8_t*>(bytes.getData());
    std::vector<int> methods;
    // Looks for the signature of a central directory record, the bytes P K 1 2. Its fixed part is
    // 46 bytes long, which bounds the scan, and the two bytes at offset 10 hold the method, low
    // byte first.
    for (std::size_t i = 0; i + 46 <= bytes.getSize(); ++i)
        if (data[i] == 'P' && data[i + 1] == 'K' && data[i + 2] == 1 && data[i + 3] == 2)
            methods.push_back(data[i + 10] | (data[i + 11] << 8));
    return methods;
}

// Puts the number together from its bytes, lowest first as WAV stores them, so the offset need not
// be aligned. The bytes 80 BB 00 00 in hex give 0xBB80 = 48000.
std::uint32_t u32At(const juce::MemoryBlock& bytes, std::size_t offset)
{
    const auto* data = static_cast<const std::uint8_t*>(bytes.getData()) + offset;
    return static_cast<std::uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24));
}

// The same for two bytes; also used for the name length in a zip's directory.
int u16At(const juce::MemoryBlock& bytes, std::size_t offset)
{
    const auto* data = static_cast<const std::uint8_t*>(bytes.getData()) + offset;
    return data[0] | (data[1] << 8);
}

float floatAt(const juce::MemoryBlock& bytes, std::size_t offset)
{
    // Copying the bytes avoids reading a float through a pointer that may not be aligned. It takes
    // the file's byte order as the machine's own.
    float value;
    std::memcpy(&value, static_cast<const char*>(bytes.getData()) + offset, sizeof value);
    return value;
}

// A 32-bit float WAV of one or two channels.
juce::MemoryBlock makeWav(int channels, const std::vector<float>& interleaved, std::uint32_t claimedDataBytes = 0)
{
    // Writes the plain 44-byte header followed by the samples. A nonzero claimedDataBytes changes
    // only the length in the data chunk, so the header can promise more than follows; zero means
    // the true length.
    juce::MemoryOutputStream out;
    const auto dataBytes = static_cast<std::uint32_t>(interleaved.size() * sizeof(float));
    out.write("RIFF", 4);
    // The RIFF size counts what comes after it: 44 header bytes less the first 8, plus the
    // samples.
    out.writeInt(static_cast<int>(36 + dataBytes));
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    // Format 3 is IEEE float, which goes with the 32 bits per sample written below.
    out.writeShort(3);
    out.writeShort(static_cast<short>(channels));
    // Deliberately not the 48000 Hz of the tests' engine blocks, so a load that took its rate from
    // this header would give other times.
    out.writeInt(44100);
    out.writeInt(44100 * 4 * channels);
    out.writeShort(static_cast<short>(4 * channels));
    out.writeShort(32);
    out.write("data", 4);
    out.writeInt(static_cast<int>(claimedDataBytes != 0 ? claimedDataBytes : dataBytes));
    for (const float sample : interleaved)
        out.writeFloat(sample);
    return out.getMemoryBlock();
}

class SessionArchiveTest : public ProcessorBlocksTest
{
protected:
    // Stored in the constructor, so the setting is there before any test opens a window.
    SessionArchiveTest() { saveShowHelpOnStartup(settings.uiSettings(), false); }

    // Three half-second loops holding known signals: loop 1 records, loop 2 plays, loop 3 is stopped; each with
    // settings of its own. The grid has patterns and tile assignments.
    void buildInstrument()
    {
        // Loops are pushed in the order of their numbers, so loops[i] is the loop numbered i + 1
        // and gets valuesFor(i).
        for (std::uint32_t n = 1; n <= 3; ++n)
        {
            loops.push_back(makeLoopOfSeconds(*processor, n, 0.5));
            fillWithSignal(loops.back(), static_cast<int>(n));
        }
        for (int i = 0; i < 3; ++i)
            pushLoopValues(loops[static_cast<std::size_t>(i)], valuesFor(i));
        processor->restoreGridPatterns(parseGridJsonText(kPatterns));
        processor->restoreMonomeLoopAssignments(parseGridJsonText(kAssignments));
        processor->getEngine().transport(loops[1], kovo::TransportCommand::Play);
        // Loop 1 starts recording last, after the signals and settings are in place. The third
        // loop gets no command and so stays stopped.
        ASSERT_TRUE(processor->startRecording(loops[0]));
        // Lets the pushed settings and the transport commands take effect. Loop 1 records
        // meanwhile, so its buffer no longer holds just the signal it was filled with; tests copy
        // the audio after this point.
        for (int i = 0; i < 8; ++i)
            block();
        ASSERT_TRUE(isRecording(*processor, loops[0]));
    }

    // The loop must exist, as its entry is used without a check. Both sides differ in shape and
    // frequency, so exchanged sides or loops are noticed.
    void fillWithSignal(kovo::VoiceHandle loop, int which)
    {
        ProcessingSuspension suspension(*processor);
        auto* entry = processor->findLoopEntry(loop);
        for (std::size_t i = 0; i < entry->left.size(); ++i)
        {
            // The small offset differs per loop, so even sample 0, where the sine is zero for all
            // of them, tells the loops apart.
            entry->left[i] = 0.5 * std::sin(0.001 * which * static_cast<double>(i)) + 1e-9 * which;
            entry->right[i] = -0.25 * std::cos(0.002 * which * static_cast<double>(i));
        }
    }

    // Meant for 0 to 2. The windows start at 0, 0.05 and 0.1 s and last 0.3, 0.35 and 0.4 s, so
    // the last one ends at 0.5 s, exactly at the end of a half-second loop.
    static LoopControlValues valuesFor(int which)
    {
        LoopControlValues values;
        values.pan = -0.5 + 0.5 * which;
        values.volumeDb = -2.0 * which;
        values.playbackRate = which == 2 ? -0.5 : 1.0;
        values.sendBus1 = 0.2 * which;
        values.tapeStopMode = which;
        // The equal-tempered pitch of MIDI notes 38, 39 and 40, where note 69 is 440 Hz; note 38
        // gives about 73.4 Hz. Such values have no exact decimal form, so they are compared with a
        // tolerance.
        values.tapeBassFrequency = 440.0 * std::pow(2.0, (38 + which - 69) / 12.0);
        values.postHighpassFrequencyHz = 40.0 + which;
        values.midiChannelMode = which + 2;
        values.inputLivePercent = 80.0 - which;
        // One entry per loop, at a different place in each, so a shifted table is noticed.
        values.loopInputPercentByLoopNumber[static_cast<std::size_t>(which)] = 12.5;
        values.loopStartSeconds = 0.05 * which;
        values.loopLengthSeconds = 0.3 + 0.05 * which;
        return values;
    }

    std::unique_ptr<KovoEditor> openEditor(KovoProcessor& owner)
    {
        auto editor = std::make_unique<KovoEditor>(owner);
        // One timer tick is run by hand, so a test need not wait for the timer before it uses the
        // window.
        editor->timerCallback();
        return editor;
    }

    // The loops of a processor as copies of their buffers.
    static std::vector<std::vector<double>> audioOf(KovoProcessor& owner)
    {
        std::vector<std::vector<double>> audio;
        // Held for the whole copy, so all buffers come from one moment. Two entries are added per
        // loop, left before right.
        ProcessingSuspension suspension(owner);
        for (const auto loop : owner.getLoopHandles())
        {
            audio.push_back(owner.findLoopEntry(loop)->left);
            audio.push_back(owner.findLoopEntry(loop)->right);
        }
        return audio;
    }

    juce::File archiveFile() const { return folder.get().getChildFile("session.zip"); }

    // A valid archive of two short loops of a second processor, for the damaged variants.
    std::vector<ZipEntryBytes> twoLoopArchive()
    {
        // A processor of its own, so the fixture's instrument stays as it is. The loops it starts
        // with are removed, which leaves exactly two, of 4800 and 9600 frames.
        auto other = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
        removeAllLoops(*other);
        makeLoopOfSeconds(*other, 1, 0.1);
        makeLoopOfSeconds(*other, 2, 0.2);
        const auto file = folder.get().getChildFile("two.zip");
        juce::String error;
        // A fatal assertion cannot be used in a function that returns a value, so a failed save is
        // recorded here and the entries are read all the same.
        EXPECT_TRUE(saveSessionArchiveOf(*other, file, &error)) << error;
        return readEntries(file);
    }

    static bool saveSessionArchiveOf(KovoProcessor& owner, const juce::File& file, juce::String* error)
    {
        return KovoEditor::saveSessionArchive(owner, file, {}, error);
    }

    TemporaryFolder folder;
    std::vector<kovo::VoiceHandle> loops;
};
} // namespace

TEST_F(SessionArchiveTest, ASavedSessionHoldsEveryLoopAsAWavAndADocumentThenTheGlobalStateAndTheManifest)
{
    buildInstrument();
    auto editor = openEditor(*processor);
    // The middle loop, so the selected index of 1 in the manifest cannot be mistaken for a
    // default.
    editor->getLoopManager().selectLoop(loops[1]);
    // No block runs between this copy and the save, so both see the same samples although loop 1
    // is still recording.
    const auto sourceAudio = audioOf(*processor);
    LogCapture log;
    editor->finishSessionArchiveSave(archiveFile());
    // A successful save writes no line of its own to the log; the busy notice tells of it instead.
    EXPECT_FALSE(log.containsPrefix("[session_archive]"));
    EXPECT_EQ(editor->getBusyNotice().getCompletionVerb(), "saving");
    EXPECT_EQ(editor->getBusyNotice().getCompletionTarget(), "session");
    EXPECT_EQ(editor->getBusyNotice().getFailed(), 0);

    const auto entries = readEntries(archiveFile());
    juce::StringArray names;
    for (const auto& entry : entries)
        names.add(entry.name);
    // The order counts as well: the audio and the document of each loop, then the global state,
    // and the manifest last.
    EXPECT_EQ(names, juce::StringArray({"loops/000.wav", "loops/000.json", "loops/001.wav", "loops/001.json",
                                        "loops/002.wav", "loops/002.json", "session_global.json", "manifest.json"}));
    // Eight entries, each with method 8, which is deflate; none is merely stored.
    EXPECT_EQ(compressionMethods(archiveFile()), std::vector<int>(8, 8));

    const auto manifest = jsonOf(entries, "manifest.json");
    EXPECT_EQ(manifest["schemaVersion"], juce::var(2));
    EXPECT_EQ(manifest["createdLocalDate"].toString(), juce::Time::getCurrentTime().formatted("%Y-%m-%d"));
    EXPECT_EQ(manifest["loopCount"], juce::var(3));
    EXPECT_EQ(manifest["globalStatePath"].toString(), "session_global.json");
    EXPECT_EQ(manifest["selectedLoopIndex"], juce::var(1));
    ASSERT_EQ(manifest["loops"].size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        const auto entry = manifest["loops"][i];
        EXPECT_EQ(entry["index"], juce::var(i));
        EXPECT_EQ(entry["loopNumber"], juce::var(i + 1));
        EXPECT_EQ(entry["wavPath"].toString(), sessionLoopWavPath(i));
        EXPECT_EQ(entry["jsonPath"].toString(), sessionLoopJsonPath(i));

        const auto& wav = entries[static_cast<std::size_t>(2 * i)].bytes;
        // Two channels of 4 bytes make 8 bytes a frame: 44 + 24000 * 8 = 192044 bytes, and the
        // rate of 384000 bytes a second below is 48000 * 8.
        ASSERT_EQ(wav.getSize(), 44u + kFrames * 8u);
        EXPECT_EQ(juce::String(static_cast<const char*>(wav.getData()), 4), "RIFF");
        EXPECT_EQ(u32At(wav, 4), 36u + kFrames * 8u);
        EXPECT_EQ(u16At(wav, 20), 3);
        EXPECT_EQ(u16At(wav, 22), 2);
        EXPECT_EQ(u32At(wav, 24), 48000u);
        EXPECT_EQ(u32At(wav, 28), 384000u);
        EXPECT_EQ(u16At(wav, 32), 8);
        EXPECT_EQ(u16At(wav, 34), 32);
        EXPECT_EQ(u32At(wav, 40), kFrames * 8u);
        const auto& left = sourceAudio[static_cast<std::size_t>(2 * i)];
        const auto& right = sourceAudio[static_cast<std::size_t>(2 * i + 1)];
        int mismatches = 0;
        // Left and right samples alternate, so a frame's right sample lies 4 bytes after its left.
        // The engine's doubles are rounded to float for the comparison, as the file holds 32-bit
        // samples. Counting the differences gives one result per loop rather than one per frame.
        for (std::uint32_t frame = 0; frame < kFrames; ++frame)
            mismatches += floatAt(wav, 44 + frame * 8) != static_cast<float>(left[frame]) ||
                          floatAt(wav, 48 + frame * 8) != static_cast<float>(right[frame]);
        EXPECT_EQ(mismatches, 0) << i;

        const auto document = jsonOf(entries, sessionLoopJsonPath(i));
        ASSERT_TRUE(isJsonObject(document["engine"]));
        EXPECT_EQ(document["engine"]["sampleRateHz"], juce::var(48000));
        // The document has exactly two members, engine and ui.
        EXPECT_EQ(document.getDynamicObject()->getProperties().size(), 2);
        const auto ui = document["ui"];
        EXPECT_EQ(ui["loopNumber"], juce::var(i + 1));
        EXPECT_EQ(ui["tapeStopMode"], juce::var(i));
        EXPECT_EQ(ui["isRecording"], juce::var(i == 0));
        // The recording loop counts as playing too, so the first two loops play and the third does
        // not.
        EXPECT_EQ(ui["isPlaying"], juce::var(i <= 1));
        EXPECT_NEAR(static_cast<double>(ui["pan"]), valuesFor(i).pan, 1e-12);
    }
    const auto global = jsonOf(entries, "session_global.json");
    EXPECT_EQ(writeGridJsonText(global["gridPatternsByTile"]), kPatterns);
    EXPECT_EQ(writeGridJsonText(global["monomeLoopAssignmentsByTile"]), kAssignments);
    EXPECT_EQ(global["loopMode"], juce::var(true));
}

TEST_F(SessionArchiveTest, ALoadedSessionRebuildsTheLoopsTheirAudioSettingsTransportAndTheGrid)
{
    buildInstrument();
    {
        // The block closes the first window before the second processor is made, so what the new
        // window shows can only come from the archive.
        auto editor = openEditor(*processor);
        editor->getLoopManager().selectLoop(loops[1]);
        // Footer selections are part of the session too; 5 and 12 are checked again after the
        // load.
        editor->getFooter().setSelectedGlobalParameter(5);
        editor->getFooter().setSelectedLoopParameter(12);
        editor->finishSessionArchiveSave(archiveFile());
    }
    const auto sourceAudio = audioOf(*processor);
    // The windows are taken from the engine and not from valuesFor, so the loaded ones are
    // compared with what was really in use.
    std::vector<kovo::LoopBoundsResult> sourceWindows;
    for (const auto loop : loops)
        sourceWindows.push_back(processor->getEngine().getLoopBoundsSeconds(loop));

    auto target = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    removeAllLoops(*target);
    // A loop with another number and length, which the load has to remove: exactly three handles
    // are expected afterwards.
    makeLoopOfSeconds(*target, 5, 2.0);
    target->prepareToPlay(48000.0, 256);
    BlockRunner targetRunner(*target);
    auto editor = openEditor(*target);
    LogCapture log;
    editor->finishSessionArchiveLoad(archiveFile());
    // The processor must be running again once the load has returned.
    EXPECT_FALSE(target->isSuspended());
    EXPECT_FALSE(log.containsPrefix("[session_archive]"));
    EXPECT_EQ(editor->getBusyNotice().getCompletionVerb(), "loading");
    EXPECT_EQ(editor->getBusyNotice().getFailed(), 0);
    // One block lets the loaded settings and transport commands reach the engine before it is
    // asked for them.
    targetRunner.run(256, nullptr);

    const auto handles = target->getLoopHandles();
    ASSERT_EQ(handles.size(), 3u);
    const auto audio = audioOf(*target);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const auto loop = handles[static_cast<std::size_t>(i)];
        EXPECT_EQ(target->getLoopNumber(loop), i + 1);
        for (int side = 0; side < 2; ++side)
        {
            const auto& loaded = audio[static_cast<std::size_t>(2 * i + side)];
            const auto& saved = sourceAudio[static_cast<std::size_t>(2 * i + side)];
            ASSERT_EQ(loaded.size(), saved.size());
            int mismatches = 0;
            // The archive keeps 32-bit samples; the first block has recorded over loop 1 since.
            for (std::size_t f = i == 0 ? 4096 : 0; f < saved.size(); ++f)
                mismatches += loaded[f] != static_cast<double>(static_cast<float>(saved[f]));
            EXPECT_EQ(mismatches, 0);
        }
        const auto window = target->getEngine().getLoopBoundsSeconds(loop);
        EXPECT_NEAR(window.start, sourceWindows[static_cast<std::size_t>(i)].start, 1e-9);
        EXPECT_NEAR(window.end, sourceWindows[static_cast<std::size_t>(i)].end, 1e-9);
        const auto settings = target->getLoopSettings(loop);
        ASSERT_TRUE(settings.has_value());
        const auto expected = valuesFor(i);
        EXPECT_DOUBLE_EQ(settings->pan, expected.pan);
        EXPECT_DOUBLE_EQ(settings->volumeDb, expected.volumeDb);
        EXPECT_DOUBLE_EQ(settings->playbackRate, expected.playbackRate);
        EXPECT_EQ(settings->tapeStopMode, expected.tapeStopMode);
        EXPECT_NEAR(settings->tapeBassFrequency, expected.tapeBassFrequency, 1e-9);
        EXPECT_EQ(settings->midiChannelMode, expected.midiChannelMode);
        EXPECT_DOUBLE_EQ(settings->inputLivePercent, expected.inputLivePercent);
        EXPECT_EQ(settings->loopInputPercentByLoopNumber, expected.loopInputPercentByLoopNumber);
        const auto info = target->getEngine().getLoopInfo(loop);
        EXPECT_EQ(info.isRecording, i == 0);
        EXPECT_EQ(info.isPlaying, i <= 1);
    }
    ASSERT_TRUE(editor->getLoopManager().getSelectedLoop().has_value());
    // The archive stores the selection as a position, so it is the second of the new handles, not
    // the handle from the saving processor.
    EXPECT_TRUE(sameVoiceHandle(*editor->getLoopManager().getSelectedLoop(), handles[1]));
    EXPECT_EQ(editor->getFooter().getSelectedGlobalParameter(), 5);
    EXPECT_EQ(editor->getFooter().getSelectedLoopParameter(), 12);
    // The footer's own copies hold the loaded values, its selected loop's included.
    for (int i = 0; i < 3; ++i)
    {
        const auto& copies = editor->getFooter().getFooterLoopStates();
        // The footer's copies are found by the key of the new handle, so every loaded loop must
        // have one before it is ever selected.
        const auto copy = copies.find(voiceHandleKey(handles[static_cast<std::size_t>(i)]));
        ASSERT_NE(copy, copies.end()) << i;
        EXPECT_DOUBLE_EQ(copy->second.pan, valuesFor(i).pan) << i;
        EXPECT_EQ(copy->second.tapeStopMode, valuesFor(i).tapeStopMode) << i;
        EXPECT_NEAR(copy->second.tapeBassFrequency, valuesFor(i).tapeBassFrequency, 1e-9) << i;
        // A loaded window is not an edit: neither change mark may be set on the copy.
        EXPECT_FALSE(copy->second.lengthChanged || copy->second.startChanged) << i;
    }
    EXPECT_DOUBLE_EQ(editor->getFooter().getFooterLoop().pan, valuesFor(1).pan);
    EXPECT_EQ(writeGridJsonText(target->gridPatternsToVar()), kPatterns);
    EXPECT_EQ(writeGridJsonText(target->monomeLoopAssignmentsToVar()), kAssignments);
    target->releaseResources();
}

TEST_F(SessionArchiveTest, TheSaveWritesTheFootersCopyOfALoopBeforeTheProcessorHasIt)
{
    buildInstrument();
    auto editor = openEditor(*processor);
    editor->getLoopManager().selectLoop(loops[2]);
    // Parameter 0 of the selected loop is its pan.
    editor->setParameterValue(0, 0.875);
    editor->commitSelectedLoopControls();
    // No block has run: only the footer knows the new pan.
    ASSERT_DOUBLE_EQ(processor->getLoopSettings(loops[2])->pan, valuesFor(2).pan);
    editor->finishSessionArchiveSave(archiveFile());
    const auto entries = readEntries(archiveFile());
    EXPECT_DOUBLE_EQ(static_cast<double>(jsonOf(entries, "loops/002.json")["ui"]["pan"]), 0.875);
    // A loop the footer never showed is written with what the processor holds for it, not with defaults.
    EXPECT_DOUBLE_EQ(static_cast<double>(jsonOf(entries, "loops/000.json")["ui"]["pan"]), valuesFor(0).pan);
    EXPECT_EQ(jsonOf(entries, "loops/000.json")["ui"]["midiChannelMode"], juce::var(valuesFor(0).midiChannelMode));
}

TEST_F(SessionArchiveTest, AnArchiveThatIsRefusedChangesNothingAndOnePartlyLoadedSaysWhatFailed)
{
    const auto valid = twoLoopArchive();
    // Each call starts from a fresh copy of the valid entries, so the changes of one case never
    // reach another.
    const auto withManifest = [&](const juce::String& manifest)
    {
        auto entries = valid;
        find(entries, "manifest.json")->bytes = textBytes(manifest);
        return entries;
    };
    auto withoutManifest = valid;
    // The manifest is the last entry of a saved archive.
    withoutManifest.pop_back();
    auto withoutSecondWav = valid;
    // Position 2 is loops/001.wav, after the audio and the document of the first loop.
    withoutSecondWav.erase(withoutSecondWav.begin() + 2);
    auto billionFrames = valid;
    // One channel of 4 bytes a frame: the header claims 4000000000 / 4 = 1000000000 frames, while
    // 4800 are there.
    find(billionFrames, "loops/000.wav")->bytes = makeWav(1, std::vector<float>(4800, 0.1f), 4000000000u);
    auto onlyBillionFrames = billionFrames;
    // With this manifest the bad loop is the only one named, so the same fault refuses the whole
    // archive instead of giving a partial load.
    find(onlyBillionFrames, "manifest.json")->bytes =
        textBytes(R"({"schemaVersion": 2, "loops": [{"wavPath": "loops/000.wav", "jsonPath": "loops/000.json"}]})");
    auto documentNotObject = valid;
    find(documentNotObject, "loops/001.json")->bytes = textBytes("[1, 2, 3]");
    auto notAudio = valid;
    find(notAudio, "loops/000.wav")->bytes = textBytes("this is not audio at all");
    auto badEngine = valid;
    // The end frame is text. A string that looks like the right number still does not count as
    // one.
    find(badEngine, "loops/001.json")->bytes =
        textBytes(R"({"engine": {"loopStartFrame": 0, "loopEndFrame": "9600", "recordedStartFrame": 0,
                                 "recordedEndFrame": 9600, "sampleRateHz": 48000}})");
    auto badSourceRate = valid;
    find(badSourceRate, "loops/001.json")->bytes =
        textBytes(R"({"engine": {"loopStartFrame": 0, "loopEndFrame": 9600, "recordedStartFrame": 0,
                                 "recordedEndFrame": 9600, "sampleRateHz": 48000, "sourceSampleRateHz": -3}})");
    auto windowOutside = valid;
    // The frames have valid types but end at 99600, far past the 9600 frames of the audio, so it
    // is the engine that turns the loop down.
    find(windowOutside, "loops/001.json")->bytes =
        textBytes(R"({"engine": {"loopStartFrame": 0, "loopEndFrame": 99600, "recordedStartFrame": 0,
                                 "recordedEndFrame": 99600, "sampleRateHz": 48000}})");
    // Naming both valid loops without a schema version lets the schema cases differ in nothing but
    // that value.
    const juce::String loopsPart =
        R"("loops": [{"wavPath": "loops/000.wav", "jsonPath": "loops/000.json"}, {"wavPath": "loops/001.wav", "jsonPath": "loops/001.json"}])";

    // The two texts pick the expected outcome: with refusal nothing may change, with partial one
    // of two loops is loaded, and with neither the whole archive loads without a message.
    struct Case
    {
        const char* what;
        std::vector<ZipEntryBytes> entries;
        const char* refusal;
        const char* partial;
    };
    // Schema versions 1 and 2 load, and 2.0 counts as 2. Whole numbers outside that, such as 0 and
    // 3, are unsupported, while text, fractions, negative numbers and a missing value are invalid.
    // Faults in the manifest refuse everything; a fault in one loop costs just that loop, unless
    // no other is left.
    const Case cases[] = {
        {"no manifest", withoutManifest, "Missing manifest.json", nullptr},
        {"manifest not an object", withManifest("[2]"), "Invalid manifest.json", nullptr},
        {"schema as text", withManifest("{\"schemaVersion\": \"2\", " + loopsPart + "}"),
         "Manifest schemaVersion is missing or invalid", nullptr},
        {"schema 2.5", withManifest("{\"schemaVersion\": 2.5, " + loopsPart + "}"),
         "Manifest schemaVersion is missing or invalid", nullptr},
        {"schema -1", withManifest("{\"schemaVersion\": -1, " + loopsPart + "}"),
         "Manifest schemaVersion is missing or invalid", nullptr},
        {"no schema", withManifest("{" + loopsPart + "}"), "Manifest schemaVersion is missing or invalid", nullptr},
        {"schema 0", withManifest("{\"schemaVersion\": 0, " + loopsPart + "}"), "Unsupported manifest schema version",
         nullptr},
        {"schema 3", withManifest("{\"schemaVersion\": 3, " + loopsPart + "}"), "Unsupported manifest schema version",
         nullptr},
        {"loops not an array", withManifest(R"({"schemaVersion": 2, "loops": {"0": 1}})"),
         "Manifest loops array is missing", nullptr},
        {"one entry that cannot load", onlyBillionFrames,
         "No loop in the archive can be loaded: loop[0]: wav header claims more frames than the entry holds", nullptr},
        {"schema 2.0", withManifest("{\"schemaVersion\": 2.0, " + loopsPart + "}"), nullptr, nullptr},
        {"schema 1", withManifest("{\"schemaVersion\": 1, " + loopsPart + "}"), nullptr, nullptr},
        {"one missing wav", withoutSecondWav, nullptr, "loaded=1/2 errors=loop[1]: missing wav entry"},
        {"a header claiming a billion frames", billionFrames, nullptr,
         "loaded=1/2 errors=loop[0]: wav header claims more frames than the entry holds"},
        {"a loop document that is not an object", documentNotObject, nullptr,
         "loaded=1/2 errors=loop[1]: invalid loop json"},
        {"bytes no format reads", notAudio, nullptr, "loaded=1/2 errors=loop[0]: unreadable wav data"},
        {"a frame count as text", badEngine, nullptr, "loaded=1/2 errors=loop[1]: invalid engine metadata fields"},
        {"a negative source rate", badSourceRate, nullptr, "loaded=1/2 errors=loop[1]: invalid sourceSampleRateHz"},
        {"a window beyond the audio", windowOutside, nullptr, "loaded=1/2 errors=loop[1]: engine rejected dump"},
        {"two entries, both bad",
         withManifest(R"({"schemaVersion": 2, "loops": [5, {"wavPath": "", "jsonPath": "x"}]})"),
         "No loop in the archive can be loaded: loop[0]: invalid manifest entry | loop[1]: missing wavPath/jsonPath",
         nullptr},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case begins with a single loop, number 7, holding a known signal, so a refused load
        // can be compared by handle and by sample.
        removeAllLoops(*processor);
        const auto kept = makeLoopOfSeconds(*processor, 7, 0.25);
        fillWithSignal(kept, 3);
        const auto audioBefore = audioOf(*processor);
        writeZip(archiveFile(), c.entries);
        auto editor = openEditor(*processor);
        LogCapture log;
        editor->finishSessionArchiveLoad(archiveFile());
        EXPECT_FALSE(processor->isSuspended());
        EXPECT_EQ(editor->getBusyNotice().getCompletionVerb(), "loading");
        if (c.refusal != nullptr)
        {
            EXPECT_TRUE(log.contains(juce::String("[session_archive] load failed: ") + c.refusal))
                << log.lines.joinIntoString("\n");
            // The notice counts one failure for a refusal and for a partial load alike; the log
            // tells them apart.
            EXPECT_EQ(editor->getBusyNotice().getFailed(), 1);
            // The same handle and not just a loop of the same size: the instrument must not have
            // been emptied and rebuilt.
            EXPECT_EQ(processor->getLoopHandles(), std::vector<kovo::VoiceHandle>{kept});
            EXPECT_EQ(audioOf(*processor), audioBefore);
        }
        else if (c.partial != nullptr)
        {
            EXPECT_TRUE(log.contains(juce::String("[session_archive] load partial: ") + c.partial))
                << log.lines.joinIntoString("\n");
            EXPECT_EQ(editor->getBusyNotice().getFailed(), 1);
            EXPECT_EQ(processor->getLoopHandles().size(), 1u);
        }
        else
        {
            EXPECT_FALSE(log.containsPrefix("[session_archive]")) << log.lines.joinIntoString("\n");
            EXPECT_EQ(editor->getBusyNotice().getFailed(), 0);
            // A full load replaces loop 7 with the two loops of the archive.
            EXPECT_EQ(processor->getLoopHandles().size(), 2u);
        }
    }
}

TEST_F(SessionArchiveTest, LoopNumbersComeFromTheUiBlockThenTheManifestThenTheLowestFree)
{
    const auto valid = twoLoopArchive();
    // The first number of each pair goes into the loop's ui block, the second into its manifest
    // entry. They are passed as var values, so a case can also give text, fractions or nothing.
    const auto withNumbers = [&](std::vector<std::pair<juce::var, juce::var>> numbers, int selected)
    {
        auto entries = valid;
        juce::String loops;
        for (std::size_t i = 0; i < numbers.size(); ++i)
        {
            auto& document = find(entries, sessionLoopJsonPath(static_cast<int>(i)))->bytes;
            auto parsed = parseJsonText(document.toString());
            // JSON objects are shared by reference, so setting a member through parsed["ui"]
            // changes parsed itself, which is then written out.
            parsed["ui"].getDynamicObject()->setProperty("loopNumber", numbers[i].first);
            parsed["ui"].getDynamicObject()->setProperty("isRecording", i == 1);
            document = textBytes(writeJsonText(parsed));
            loops << (i > 0 ? ", " : "") << "{\"wavPath\": \"" << sessionLoopWavPath(static_cast<int>(i))
                  << "\", \"jsonPath\": \"" << sessionLoopJsonPath(static_cast<int>(i))
                  << "\", \"loopNumber\": " << writeJsonText(numbers[i].second) << "}";
        }
        find(entries, "manifest.json")->bytes =
            textBytes("{\"schemaVersion\": 2, \"selectedLoopIndex\": " + juce::String(selected) + ", \"loops\": [" +
                      loops + "]}");
        return entries;
    };
    struct Case
    {
        const char* what;
        std::vector<ZipEntryBytes> entries;
        std::vector<int> numbers;
        int selectedNumber;
    };
    // With 5 and 5 in the ui blocks the second loop does not fall back on its manifest number 2
    // but gets 1, the lowest free one. Numbers out of range, 0 and 17, give way to the manifest's
    // 9 and 12. With nothing usable the loops get 1 and 2. Fractions lose their decimals: 4.7
    // becomes 4 and 3.2 becomes 3.
    const Case cases[] = {
        {"two equal numbers", withNumbers({{5, 1}, {5, 2}}, 1), {5, 1}, 1},
        {"out of range in the ui block", withNumbers({{0, 9}, {17, 12}}, 0), {9, 12}, 9},
        {"out of range everywhere", withNumbers({{0, 0}, {"3", 99}}, -1), {1, 2}, 1},
        {"a fraction", withNumbers({{4.7, 1}, {juce::var(), 3.2}}, 7), {4, 3}, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        writeZip(archiveFile(), c.entries);
        SessionLoadResult result;
        ASSERT_TRUE(KovoEditor::loadSessionArchive(*processor, archiveFile(), result)) << result.error;
        EXPECT_TRUE(result.errors.isEmpty()) << result.errors.joinIntoString(" | ");
        std::vector<int> numbers;
        for (const auto loop : processor->getLoopHandles())
            numbers.push_back(processor->getLoopNumber(loop).value_or(0));
        std::vector<int> expected = c.numbers;
        // The processor lists loops by rising number and not in archive order, so the expected
        // numbers are sorted before the comparison.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(numbers, expected);
        // An index of -1 or 7 names no entry of the archive; the first loop is selected then.
        ASSERT_TRUE(result.hasSelectedLoop);
        EXPECT_EQ(processor->getLoopNumber(result.selectedLoop), c.selectedNumber);
        // The second entry asked to record: it records as soon as the load returns; the first is stopped.
        const auto second = processor->findLoopByNumber(static_cast<unsigned>(c.numbers[1]));
        ASSERT_TRUE(second.has_value());
        EXPECT_TRUE(isRecording(*processor, *second));
        EXPECT_FALSE(isRecording(*processor, *processor->findLoopByNumber(static_cast<unsigned>(c.numbers[0]))));
        // The completed ui blocks carry the numbers the loops got.
        const auto block =
            result.loopStates[juce::Identifier(juce::String(static_cast<juce::uint64>(voiceHandleKey(*second))))];
        EXPECT_EQ(block["loopNumber"], juce::var(c.numbers[1]));
    }
}

TEST_F(SessionArchiveTest, NotAZipAndNoFileAreRefused)
{
    const auto kept = makeLoopOfSeconds(*processor, 1, 0.25);
    const auto noise = folder.get().getChildFile("noise.zip");
    // Begins with the two letters of a zip but has no directory, so it reads as an archive without
    // entries and the manifest is what is missed.
    noise.replaceWithText("PK but not a zip at all");
    SessionLoadResult result;
    EXPECT_FALSE(KovoEditor::loadSessionArchive(*processor, noise, result));
    EXPECT_EQ(result.error, "Missing manifest.json");
    // The same result object is used again, so the error of the first load has to be replaced.
    EXPECT_FALSE(KovoEditor::loadSessionArchive(*processor, folder.get().getChildFile("absent.zip"), result));
    EXPECT_EQ(result.error, "Archive file does not exist");
    EXPECT_EQ(processor->getLoopHandles(), std::vector<kovo::VoiceHandle>{kept});
}

TEST_F(SessionArchiveTest, AMonoEntryGivesBothSidesTheSameSignalAndNullSourceRateMeansTheEngineRate)
{
    auto entries = twoLoopArchive();
    // 4800 frames, the same 0.1 s as the audio it stands in for, so the frames named in the
    // document below fit the buffer.
    std::vector<float> mono(4800);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.001f * static_cast<float>(i % 500);
    find(entries, "loops/000.wav")->bytes = makeWav(1, mono);
    find(entries, "loops/000.json")->bytes =
        textBytes(R"({"engine": {"loopStartFrame": 100, "loopEndFrame": 4000, "recordedStartFrame": 0,
                                 "recordedEndFrame": 4800, "sampleRateHz": 48000, "sourceSampleRateHz": null}})");
    writeZip(archiveFile(), entries);
    SessionLoadResult result;
    ASSERT_TRUE(KovoEditor::loadSessionArchive(*processor, archiveFile(), result)) << result.error;
    EXPECT_TRUE(result.errors.isEmpty()) << result.errors.joinIntoString("|");
    const auto handles = processor->getLoopHandles();
    ASSERT_EQ(handles.size(), 2u);
    const auto audio = audioOf(*processor);
    ASSERT_EQ(audio[0].size(), mono.size());
    // Every float fits into a double without loss, so both sides are compared for equality without
    // a tolerance.
    for (std::size_t i = 0; i < mono.size(); ++i)
    {
        ASSERT_EQ(audio[0][i], static_cast<double>(mono[i])) << i;
        ASSERT_EQ(audio[1][i], static_cast<double>(mono[i])) << i;
    }
    // The window is read from the engine after one block, so that what the load handed over has
    // been taken in.
    block();
    const auto window = processor->getEngine().getLoopBoundsSeconds(handles[0]);
    EXPECT_NEAR(window.start, 100.0 / 48000.0, 1e-12);
    EXPECT_NEAR(window.end, 4000.0 / 48000.0, 1e-12);
    // The header's 44100 Hz is not used: the frames count at the engine block's rate, and the material plays at it.
    EXPECT_DOUBLE_EQ(processor->getEngine().getLoopInfo(handles[0]).rateRatio, 1.0);
    // No ui block: the loop keeps what it was made with and gets no transport command.
    EXPECT_FALSE(processor->getEngine().getLoopInfo(handles[0]).isPlaying);
    EXPECT_FALSE(isJsonObject(
        result.loopStates[juce::Identifier(juce::String(static_cast<juce::uint64>(voiceHandleKey(handles[0]))))]));
}

TEST_F(SessionArchiveTest, AnEmptyInstrumentSavesAManifestWithoutLoopsAndLoadingItRemovesEveryLoop)
{
    juce::String error;
    // Saved before any loop is made, so only the global state and the manifest are left to write.
    ASSERT_TRUE(KovoEditor::saveSessionArchive(*processor, archiveFile(), {}, &error)) << error;
    const auto entries = readEntries(archiveFile());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "session_global.json");
    const auto manifest = jsonOf(entries, "manifest.json");
    EXPECT_EQ(manifest["loopCount"], juce::var(0));
    // No loop can be selected, which is stored as -1.
    EXPECT_EQ(manifest["selectedLoopIndex"], juce::var(-1));
    EXPECT_EQ(manifest["loops"].size(), 0);
    // A missing value would also have size 0, so this tells an empty array from none. The
    // difference counts when loading: a manifest without a loops array is refused.
    EXPECT_TRUE(manifest["loops"].isArray());

    makeLoopOfSeconds(*processor, 3, 0.25);
    auto editor = openEditor(*processor);
    LogCapture log;
    editor->finishSessionArchiveLoad(archiveFile());
    // An archive that names no loops is a valid empty instrument and loads as one, unlike one that
    // names loops of which none can be loaded.
    EXPECT_TRUE(processor->getLoopHandles().empty());
    EXPECT_FALSE(log.containsPrefix("[session_archive]"));
    EXPECT_EQ(editor->getBusyNotice().getFailed(), 0);
    EXPECT_FALSE(editor->getLoopManager().getSelectedLoop().has_value());
}

TEST_F(SessionArchiveTest, TheChosenNameBecomesAZipAndACancelledDialogDoesNothing)
{
    makeLoopOfSeconds(*processor, 1, 0.25);
    auto editor = openEditor(*processor);
    juce::File offered;
    bool offeredSaving = false;
    juce::File answer;
    // Stands in for the file chooser and answers at once, so the save has finished when
    // chooseSessionArchiveToSave returns. The answer is captured by reference and can be changed
    // between calls.
    editor->setSessionFileDialog(
        [&](bool saving, const juce::File& initial, std::function<void(const juce::File&)> done)
        {
            offeredSaving = saving;
            offered = initial;
            done(answer);
        });
    answer = folder.get().getChildFile("take one");
    editor->chooseSessionArchiveToSave();
    EXPECT_TRUE(offeredSaving);
    EXPECT_EQ(offered.getParentDirectory(), juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
    // The suggested name has eight characters, an underscore and six more before the ending.
    EXPECT_TRUE(offered.getFileName().matchesWildcard("kovo_????????_??????.zip", false)) << offered.getFileName();
    EXPECT_TRUE(folder.get().getChildFile("take one.zip").existsAsFile());

    // Another ending is replaced by .zip, not added to; the name chosen above had none and got it.
    answer = folder.get().getChildFile("take two.txt");
    editor->chooseSessionArchiveToSave();
    EXPECT_TRUE(folder.get().getChildFile("take two.zip").existsAsFile());
    EXPECT_FALSE(folder.get().getChildFile("take two.txt").exists());

    // A fresh window, which shows no burst yet: a cancelled dialog shows none and logs nothing.
    editor = openEditor(*processor);
    editor->setSessionFileDialog(
        [&](bool saving, const juce::File&, std::function<void(const juce::File&)> done)
        {
            offeredSaving = saving;
            // An empty file is how the dialog tells that it was cancelled.
            done(juce::File());
        });
    LogCapture log;
    editor->chooseSessionArchiveToSave();
    editor->chooseSessionArchiveToLoad();
    // The load dialog was opened last, so the flag shows that it was asked for with saving set to
    // false.
    EXPECT_FALSE(offeredSaving);
    EXPECT_FALSE(editor->getBusyNotice().isCompletionShowing());
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(processor->getLoopHandles().size(), 1u);
}

TEST_F(SessionArchiveTest, AFailedSaveLeavesTheFileAtTheTargetAsItWas)
{
    makeLoopOfSeconds(*processor, 1, 0.25);
    // A folder of its own, so it can be made unwritable while the rest stays usable and its files
    // can be counted afterwards.
    const auto target = folder.get().getChildFile("kept").getChildFile("session.zip");
    target.getParentDirectory().createDirectory();
    ASSERT_TRUE(target.replaceWithText("an archive saved earlier"));
    juce::MemoryBlock before;
    ASSERT_TRUE(target.loadFileAsData(before));

    auto editor = openEditor(*processor);
    LogCapture log;
    {
        // The block ends before the checks, so the target is read with its permissions restored.
        ScopedUnwritableFolder unwritable(target.getParentDirectory().getFullPathName().toStdString());
        if (!unwritable.available())
            GTEST_SKIP() << "the folder cannot be made unwritable here";
        editor->finishSessionArchiveSave(target);
    }
    EXPECT_TRUE(log.contains("[session_archive] save failed: Failed to write zip archive"));
    EXPECT_EQ(editor->getBusyNotice().getFailed(), 1);
    juce::MemoryBlock after;
    ASSERT_TRUE(target.loadFileAsData(after));
    EXPECT_TRUE(before == after);
    // The kept archive is the only file there, so no temporary file is left from the failed save.
    EXPECT_EQ(target.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    juce::String error;
    // Refused for its .wav ending; the folder itself can be written to here.
    EXPECT_FALSE(KovoEditor::saveSessionArchive(*processor, folder.get().getChildFile("session.wav"), {}, &error));
    EXPECT_EQ(error, "Invalid archive path");
}

TEST_F(SessionArchiveTest, LoadedLoopsKeepTheirSavedWindowsThroughTheBlocksThatFollow)
{
    // Two loops recorded over their whole buffers, each playing a window inside them.
    auto entries = twoLoopArchive();
    // Each pair is a start and a length in seconds: the first window runs from 10 to 70 s, the
    // second from 0.5 to 3.5 s, both inside buffers of 80 s.
    const double windows[2][2] = {{10.0, 60.0}, {0.5, 3.0}};
    for (int i = 0; i < 2; ++i)
    {
        const std::uint32_t frames = 80 * 48000;
        find(entries, sessionLoopWavPath(i))->bytes = makeWav(1, std::vector<float>(frames, 0.25f));
        // Seconds become frames at 48000 Hz: the first window runs from frame 480000 to frame
        // 3360000 of 3840000.
        const auto start = static_cast<int>(windows[i][0] * 48000);
        const auto end = static_cast<int>((windows[i][0] + windows[i][1]) * 48000);
        auto document = parseJsonText(find(entries, sessionLoopJsonPath(i))->bytes.toString());
        // The pointer leads into document, so the members set through it are in the text written
        // at the end of the pass.
        auto* engine = document["engine"].getDynamicObject();
        // The second loop's engine block names its whole buffer: the ui block's window counts.
        engine->setProperty("loopStartFrame", i == 0 ? start : 0);
        engine->setProperty("loopEndFrame", i == 0 ? end : static_cast<int>(frames));
        engine->setProperty("recordedStartFrame", 0);
        engine->setProperty("recordedEndFrame", static_cast<int>(frames));
        document["ui"].getDynamicObject()->setProperty("loopStartSeconds", windows[i][0]);
        document["ui"].getDynamicObject()->setProperty("loopLengthSeconds", windows[i][1]);
        // Both loops play, so the playhead moves while the windows are watched.
        document["ui"].getDynamicObject()->setProperty("isPlaying", true);
        find(entries, sessionLoopJsonPath(i))->bytes = textBytes(writeJsonText(document));
    }
    writeZip(archiveFile(), entries);

    // At the clock's own pace, as a device runs it.
    auto target = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    target->prepareToPlay(48000.0, 256);
    BlockRunner targetRunner(*target);
    auto editor = openEditor(*target);
    editor->finishSessionArchiveLoad(archiveFile());
    const auto handles = target->getLoopHandles();
    ASSERT_EQ(handles.size(), 2u);
    // 50 blocks of 256 frames are 12800 frames, a little over a quarter of a second. The window's
    // timer runs at every tenth block, five times in all, so a refresh that sent back other bounds
    // would be caught.
    for (int b = 0; b < 50; ++b)
    {
        targetRunner.run(256, nullptr);
        if (b % 10 == 0)
            editor->timerCallback();
    }
    for (std::size_t i = 0; i < handles.size(); ++i)
    {
        SCOPED_TRACE(i);
        const auto window = target->getEngine().getLoopBoundsSeconds(handles[i]);
        EXPECT_NEAR(window.start, windows[i][0], 1e-6);
        EXPECT_NEAR(window.end, windows[i][0] + windows[i][1], 1e-6);
        // The processor's settings must agree with the engine's bounds; a difference would move
        // the window once the settings were applied again.
        const auto settings = target->getLoopSettings(handles[i]);
        ASSERT_TRUE(settings.has_value());
        EXPECT_NEAR(settings->loopStartSeconds, windows[i][0], 1e-6);
        EXPECT_NEAR(settings->loopLengthSeconds, windows[i][1], 1e-6);
    }
    target->releaseResources();
}

TEST_F(SessionArchiveTest, HostileArchivesAreRefusedOrLoadOnlyWhatTheyCanHold)
{
    const auto valid = twoLoopArchive();
    // The same small audio named 100 000 times.
    auto manyEntries = valid;
    {
        std::string loops;
        for (int i = 0; i < 100000; ++i)
            loops += std::string(i > 0 ? "," : "") + R"({"wavPath": "loops/000.wav", "jsonPath": "loops/000.json"})";
        find(manyEntries, "manifest.json")->bytes =
            textBytes(R"({"schemaVersion": 2, "loops": [)" + juce::String(loops) + "]}");
    }
    // Zeros compress about a thousand times: far more audio than archive, but a loop the instrument can hold.
    auto expanding = valid;
    // Two minutes, 5760000 frames, which as float samples are about 23 MB before compression.
    const std::uint32_t longFrames = 48000 * 120;
    find(expanding, "loops/001.wav")->bytes = makeWav(1, std::vector<float>(longFrames, 0.0f));
    find(expanding, "loops/001.json")->bytes =
        textBytes("{\"engine\": {\"loopStartFrame\": 0, \"loopEndFrame\": " + juce::String(longFrames) +
                  ", \"recordedStartFrame\": 0, \"recordedEndFrame\": " + juce::String(longFrames) +
                  ", \"sampleRateHz\": 48000}}");
    // Both windows end far beyond their 4800 and 9600 frames. The archive and its manifest are
    // well formed, so it only turns out while building that nothing can be used.
    auto noneBuildable = valid;
    for (const auto* name : {"loops/000.json", "loops/001.json"})
        find(noneBuildable, name)->bytes =
            textBytes(R"({"engine": {"loopStartFrame": 0, "loopEndFrame": 99600, "recordedStartFrame": 0,
                                     "recordedEndFrame": 99600, "sampleRateHz": 48000}})");

    // The central directory's claim of an entry's size, changed after the zip was written.
    const auto lyingDirectory = [](const juce::File& archive, const juce::String& name, std::uint32_t claimed)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(archive.loadFileAsData(bytes));
        auto* data = static_cast<std::uint8_t*>(bytes.getData());
        for (std::size_t i = 0; i + 46 <= bytes.getSize(); ++i)
            if (data[i] == 'P' && data[i + 1] == 'K' && data[i + 2] == 1 && data[i + 3] == 2 &&
                juce::String::fromUTF8(reinterpret_cast<const char*>(data + i + 46), u16At(bytes, i + 28)) == name)
                for (int b = 0; b < 4; ++b)
                    data[i + 24 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(claimed >> (8 * b));
        ASSERT_TRUE(archive.replaceWithData(bytes.getData(), bytes.getSize()));
    };

    struct Case
    {
        const char* what;
        std::vector<ZipEntryBytes> entries;
        // Runs on the finished file, because the zip builder writes true sizes into the directory.
        std::function<void(const juce::File&)> damage;
        const char* refusal;
        const char* partial;
        // The number of loops expected afterwards; where the load is refused that is the one loop
        // made beforehand.
        std::size_t loops;
    };
    // Of the 100000 entries the first 16 are loaded and the rest are reported as one range. A
    // claimed size of 0xF0000000 is 15/16 of 4 GiB, far beyond what a small archive can hold. A
    // claim that is too small is noticed as well, as the entry gives more than 100 bytes.
    const Case cases[] = {
        {"a manifest of 100 000 entries", manyEntries, nullptr, nullptr,
         "loaded=16/100000 errors=loop[16..99999]: not read, the instrument holds at most 16 loops", 16},
        {"a directory claiming 3.75 GiB for an entry", valid,
         [&](const juce::File& file) { lyingDirectory(file, "loops/000.wav", 0xF0000000u); }, nullptr,
         "loaded=1/2 errors=loop[0]: wav entry larger than the archive can hold", 1},
        {"a directory claiming less than an entry holds", valid,
         [&](const juce::File& file) { lyingDirectory(file, "loops/001.wav", 100u); }, nullptr,
         "loaded=1/2 errors=loop[1]: wav entry size differs from the directory", 1},
        {"audio far larger than its compressed bytes", expanding, nullptr, nullptr, nullptr, 2},
        {"no entry can become a loop", noneBuildable, nullptr,
         "No loop in the archive can be loaded: loop[0]: engine rejected dump | loop[1]: engine rejected dump", nullptr,
         1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        removeAllLoops(*processor);
        // A loop to compare with: after a refusal its samples must be just as they were.
        const auto kept = makeLoopOfSeconds(*processor, 7, 0.25);
        fillWithSignal(kept, 3);
        const auto audioBefore = audioOf(*processor);
        writeZip(archiveFile(), c.entries);
        if (c.damage)
            c.damage(archiveFile());
        auto editor = openEditor(*processor);
        LogCapture log;
        editor->finishSessionArchiveLoad(archiveFile());
        EXPECT_FALSE(processor->isSuspended());
        EXPECT_EQ(processor->getLoopHandles().size(), c.loops);
        if (c.refusal != nullptr)
        {
            EXPECT_TRUE(log.contains(juce::String("[session_archive] load failed: ") + c.refusal))
                << log.lines.joinIntoString("\n");
            EXPECT_EQ(audioOf(*processor), audioBefore);
        }
        else if (c.partial != nullptr)
            EXPECT_TRUE(log.contains(juce::String("[session_archive] load partial: ") + c.partial))
                << log.lines.joinIntoString("\n");
        else
            EXPECT_FALSE(log.containsPrefix("[session_archive]")) << log.lines.joinIntoString("\n");
    }
}

// Run by ctest under an address-space limit (prlimit --as), where an allocation the load did not bound ends the
// process or fails: the load refuses what it cannot hold, whole, and holds what it can.
TEST_F(SessionArchiveTest, UnderAMemoryLimitTheLoadRefusesWhatItCannotHoldAndLoadsWhatItCan)
{
    rlimit limit{};
    // Without a limit the large load might succeed and the test would say nothing, so it is
    // skipped.
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        GTEST_SKIP() << "runs under an address-space limit (ctest: SessionArchiveUnderMemoryLimit)";

    const auto valid = twoLoopArchive();
    // Twenty minutes of 8-bit silence: about sixty kilobytes of archive, two gigabytes of loop.
    auto huge = valid;
    {
        // 48000 * 1200 = 57600000 frames of one byte each.
        const std::uint32_t frames = 48000u * 1200u;
        juce::MemoryOutputStream out;
        out.write("RIFF", 4);
        out.writeInt(static_cast<int>(36 + frames));
        out.write("WAVEfmt ", 8);
        out.writeInt(16);
        // Format 1 is plain PCM; with one channel of 8 bits a frame is one byte, so the byte rate
        // equals the sample rate.
        out.writeShort(1);
        out.writeShort(1);
        out.writeInt(48000);
        out.writeInt(48000);
        out.writeShort(1);
        out.writeShort(8);
        out.write("data", 4);
        out.writeInt(static_cast<int>(frames));
        // WAV samples of 8 bits are unsigned, so silence is the middle value 128 and not 0. A
        // single repeated byte compresses to very little.
        out.writeRepeatedByte(static_cast<char>(128), frames);
        find(huge, "loops/000.wav")->bytes = out.getMemoryBlock();
        find(huge, "loops/000.json")->bytes =
            textBytes("{\"engine\": {\"loopStartFrame\": 0, \"loopEndFrame\": " + juce::String(frames) +
                      ", \"recordedStartFrame\": 0, \"recordedEndFrame\": " + juce::String(frames) +
                      ", \"sampleRateHz\": 48000}}");
    }
    auto manyEntries = valid;
    {
        std::string loops;
        for (int i = 0; i < 100000; ++i)
            loops += std::string(i > 0 ? "," : "") + R"({"wavPath": "loops/001.wav", "jsonPath": "loops/001.json"})";
        find(manyEntries, "manifest.json")->bytes =
            textBytes(R"({"schemaVersion": 2, "loops": [)" + juce::String(loops) + "]}");
    }

    const auto kept = makeLoopOfSeconds(*processor, 7, 0.25);
    fillWithSignal(kept, 3);
    const auto audioBefore = audioOf(*processor);
    writeZip(archiveFile(), huge);
    // Frees the test's own uncompressed copy, more than 57 MB, so that it does not use up address
    // space the load is measured against.
    huge.clear();
    SessionLoadResult result;
    EXPECT_FALSE(KovoEditor::loadSessionArchive(*processor, archiveFile(), result));
    // The second loop is small and intact, yet nothing is loaded: running out of memory refuses
    // the whole archive, where a fault in one entry would cost just that loop.
    EXPECT_EQ(result.error, "Not enough memory to load the archive: loop[0]: failed to allocate loop");
    EXPECT_EQ(processor->getLoopHandles(), std::vector<kovo::VoiceHandle>{kept});
    EXPECT_EQ(audioOf(*processor), audioBefore);

    writeZip(archiveFile(), manyEntries);
    // The same result object serves again after the failure, and the load stops at the sixteen
    // loops the instrument holds.
    ASSERT_TRUE(KovoEditor::loadSessionArchive(*processor, archiveFile(), result)) << result.error;
    EXPECT_EQ(result.loaded, 16);
    EXPECT_EQ(processor->getLoopHandles().size(), 16u);
}

TEST_F(SessionArchiveTest, SamplesThatAreNoNumbersOrBeyondAnyAudioBecomeSilenceOrTheBound)
{
    auto entries = twoLoopArchive();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Sample 0 keeps the ordinary value 0.5, to show that samples within range pass unchanged.
    std::vector<float> samples(4800, 0.5f);
    samples[1] = nan;
    samples[2] = -inf;
    // Finite but far too large. It is held at 10000, whereas the NaN and the infinity before it
    // become 0.0.
    samples[3] = 1e30f;
    find(entries, "loops/000.wav")->bytes = makeWav(1, samples);
    find(entries, "loops/000.json")->bytes =
        textBytes(R"({"engine": {"loopStartFrame": 0, "loopEndFrame": 4800, "recordedStartFrame": 0,
                                 "recordedEndFrame": 4800, "sampleRateHz": 48000}})");
    writeZip(archiveFile(), entries);
    SessionLoadResult result;
    ASSERT_TRUE(KovoEditor::loadSessionArchive(*processor, archiveFile(), result)) << result.error;
    const auto audio = audioOf(*processor);
    ASSERT_EQ(audio[0].size(), samples.size());
    EXPECT_EQ(audio[0][0], 0.5);
    EXPECT_EQ(audio[0][1], 0.0);
    EXPECT_EQ(audio[0][2], 0.0);
    EXPECT_EQ(audio[0][3], 10000.0);
    // The entry has one channel, so the right side gets the bounded value too.
    EXPECT_EQ(audio[1][3], 10000.0);
}

/*
 * Writes presets files into a temporary folder, loads them back and checks the sixteen slots that
 * result along with the lines logged on the way. Whatever the file holds, loading is expected to
 * give a full set of slots: bad values fall back or are limited one by one, a malformed element
 * costs its own slot, and a bad root costs them all. Slots are compared through the text the
 * writer makes of them, so most checks rest on the writer as well as the reader. The last tests
 * save, covering the round trip and a write that fails.
 */
#include "EditorTestSupport.h"
#include "support/ScopedUnwritableFolder.h"

#include "EditorJson.h"
#include "presets/PresetFile.h"

#include <gtest/gtest.h>

#include <random>

using namespace kovo::test;

namespace
{
// Every value of a slot as the writer stores it: equal texts mean equal slots.
juce::String slotText(const Preset& preset)
{
    // The comparison sees just what writePreset stores, so a field missing from the writer would
    // differ unnoticed.
    return writeJsonText(writePreset(preset));
}

class PresetFileTest : public testing::Test
{
protected:
    juce::File file() const { return presetsFileIn(folder.get()); }

    // The two false flags give UTF-8 without a byte-order mark, and line feeds in the text reach
    // the file as CR LF.
    std::vector<Preset> load(const juce::String& text)
    {
        file().replaceWithText(text, false, false, "\r\n");
        return loadPresetsFile(file());
    }

    // For content that is not valid text, which a juce::String could not carry to the file
    // unchanged.
    std::vector<Preset> loadBytes(const juce::MemoryBlock& bytes)
    {
        // The framework's replace-with-data deletes the file for no bytes; an empty file is made instead.
        file().deleteFile();
        file().create();
        if (bytes.getSize() > 0)
            file().replaceWithData(bytes.getData(), bytes.getSize());
        return loadPresetsFile(file());
    }

    // The first slot of a file holding one element with these global and loop members.
    Preset loadOne(const juce::String& globalMembers, const juce::String& loopMembers)
    {
        // Members are passed without their braces. An empty string gives an empty object, so a
        // caller can set one side and leave the other at its defaults.
        const auto presets =
            load("[{\"name\":\"x\",\"global\":{" + globalMembers + "},\"loops\":[{" + loopMembers + "}]}]");
        return presets.front();
    }

    void expectAllDefaults(const std::vector<Preset>& presets)
    {
        // An ASSERT leaves this helper but not the calling test. It also keeps the indexing below
        // within range.
        ASSERT_EQ(presets.size(), 16u);
        for (int slot = 0; slot < 16; ++slot)
            EXPECT_EQ(slotText(presets[static_cast<std::size_t>(slot)]), slotText(makeDefaultPreset(slot))) << slot;
    }

    TemporaryFolder folder;
    // Lines gather for the whole test, so loops that check the log once per case clear it first;
    // otherwise a line from an earlier case could satisfy or spoil a later check.
    LogCapture log;
};

// The element of a hand-written file with every key set away from its default.
const char* const kFullElement = R"({"name": "Bass",
 "global": {"length_quantize_mode": 4, "rate_scale_mode": 2, "record_chain_enabled": true,
            "auto_truncation_enabled": true, "record_threshold_db": -42.5, "quantize_bpm": 97.25,
            "input_db": -3.5, "dry_db": -12, "wet_db": 1.5, "reverb_predelay_ms": 25,
            "reverb_input_amount_percent": 80, "reverb_input_lowpass_hz": 9000, "reverb_input_highpass_hz": 120,
            "reverb_damping_hz": 4500, "reverb_mod_frequency_hz": 1.25, "reverb_mod_depth_ms": 3.5,
            "reverb_shimmer_percent": 40},
 "loops": [{"allocation_seconds": 12.5, "pan": -0.25, "volume_db": -6, "input_write_gain": 0.8,
            "buffer_keep_gain": 0.6, "buffer_keep_filter_cutoff_hz": 800, "loop_start_seconds": 1.5,
            "loop_length_seconds": 8, "playback_rate": -0.5, "fade_time_seconds": 0.3, "send_bus1": 0.4,
            "tape_bias": 0.2, "tape_pregain": 0.1, "tape_bass_frequency_hz": 110, "tape_bass_boost_db": 4,
            "tape_bass_q": 1.1, "tape_stop_mode": 2, "post_lowpass_hz": 9000, "post_lowpass_q": 0.9,
            "post_highpass_hz": 60, "post_highpass_q": 0.8, "note_attack_seconds": 0.01,
            "note_decay_seconds": 0.2, "note_sustain_level": 0.7, "note_release_seconds": 0.5,
            "note_start_percent": 25, "reset_every_seconds": 4, "reset_to_percent": 50,
            "midi_channel_mode": 3, "note_mode": 1, "record_mode": 1, "input_live_percent": 75,
            "daw_sync_enabled": true,
            "loop_input_percent_by_loop_number": [10, 20, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16]},
           {"allocation_seconds": 30}]})";

// The counterpart of kFullElement: a value changed in one must be changed in the other. It starts
// from slot 0's default, so its name is the slot's and not the "Bass" of the text.
Preset expectedFullElement()
{
    Preset p = makeDefaultPreset(0);
    auto& g = p.globals;
    g.lengthQuantizeMode = 4;
    g.rateScaleMode = 2;
    g.recordChainEnabled = true;
    g.autoTruncationEnabled = true;
    g.recordThresholdDb = -42.5;
    g.lengthQuantizeBpm = 97.25;
    g.inputDb = -3.5;
    g.dryDb = -12.0;
    g.wetDb = 1.5;
    g.reverbPredelayMs = 25.0;
    g.reverbInputAmountPercent = 80.0;
    g.reverbInputLowpassHz = 9000.0;
    g.reverbInputHighpassHz = 120.0;
    g.reverbDampingHz = 4500.0;
    g.reverbModFrequencyHz = 1.25;
    g.reverbModDepthMs = 3.5;
    g.reverbShimmerPercent = 40.0;
    auto& loop = p.loops.front();
    loop.allocationSeconds = 12.5;
    auto& v = loop.settings;
    v.pan = -0.25;
    v.volumeDb = -6.0;
    v.inputWriteGain = 0.8;
    v.bufferKeepGain = 0.6;
    v.bufferKeepFilterCutoffHz = 800.0;
    v.loopStartSeconds = 1.5;
    v.loopLengthSeconds = 8.0;
    v.playbackRate = -0.5;
    v.fadeTimeSeconds = 0.3;
    v.sendBus1 = 0.4;
    v.tapeBias = 0.2;
    v.tapePregain = 0.1;
    v.tapeBassFrequency = 110.0;
    v.tapeBassBoost = 4.0;
    v.tapeBassQ = 1.1;
    v.tapeStopMode = 2;
    v.postLowpassFrequencyHz = 9000.0;
    v.postLowpassQ = 0.9;
    v.postHighpassFrequencyHz = 60.0;
    v.postHighpassQ = 0.8;
    v.noteAttackSeconds = 0.01;
    v.noteDecaySeconds = 0.2;
    v.noteSustainLevel = 0.7;
    v.noteReleaseSeconds = 0.5;
    v.noteStartPercent = 25.0;
    v.resetEverySeconds = 4.0;
    v.resetToPercent = 50.0;
    v.midiChannelMode = 3;
    v.noteMode = 1;
    v.recordMode = 1;
    v.inputLivePercent = 75.0;
    v.dawSyncEnabled = true;
    // The list in the text has sixteen entries. The twelve zeros between the third and the last
    // equal the default and are not set here.
    v.loopInputPercentByLoopNumber[0] = 10.0;
    v.loopInputPercentByLoopNumber[1] = 20.0;
    v.loopInputPercentByLoopNumber[2] = 30.0;
    v.loopInputPercentByLoopNumber[15] = 16.0;
    // Just the allocation differs from the defaults: a loop allocated 30 seconds keeps the default
    // loop length and is not shortened to match.
    PresetLoopSettings second;
    second.allocationSeconds = 30.0;
    // Added last because growing the vector may move its elements, which would leave the
    // references loop and v dangling.
    p.loops.push_back(second);
    return p;
}
} // namespace

TEST_F(PresetFileTest, ReadsEveryKeyOfAnElementAndRenamesItAfterItsSlot)
{
    const auto presets = load(juce::String("[") + kFullElement + "]");
    ASSERT_EQ(presets.size(), 16u);
    EXPECT_EQ(presets[0].name, "Preset 01");
    EXPECT_EQ(slotText(presets[0]), slotText(expectedFullElement()));
    // The count in the log is the number of elements in the file, not of slots returned.
    EXPECT_TRUE(log.contains("[presets][debug] loaded presets file: " + file().getFullPathName() + " entries=1"));
    for (int slot = 1; slot < 16; ++slot)
        EXPECT_EQ(slotText(presets[static_cast<std::size_t>(slot)]), slotText(makeDefaultPreset(slot)));

    // The name stored in the file is the parser's; the loader renames it.
    const auto parsed = parsePreset(parseJsonText(kFullElement), 0);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->name, "Bass");
}

TEST_F(PresetFileTest, SkipsMalformedElementsAndKeepsTheirSlotsAtTheirDefaults)
{
    struct Case
    {
        const char* what;
        const char* element;
    };
    // The last case has a sound first loop, yet the number after it makes the whole element
    // malformed.
    const Case cases[] = {
        {"not an object", "7"},
        {"no global", R"({"name": "a", "loops": []})"},
        {"global not an object", R"({"global": [1], "loops": []})"},
        {"no loops", R"({"global": {}})"},
        {"loops not an array", R"({"global": {}, "loops": {"0": {}}})"},
        {"a loop that is a number", R"({"global": {}, "loops": [{}, 3]})"},
    };
    for (const auto& c : cases)
    {
        log.lines.clear();
        // The bad element sits between two good ones with values of their own. Finding -20 in slot
        // 2 shows that skipping leaves a gap and does not move later elements up.
        const auto presets = load(juce::String("[{\"global\": {\"quantize_bpm\": 90}, \"loops\": []}, ") + c.element +
                                  ", {\"global\": {\"dry_db\": -20}, \"loops\": []}]");
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(log.contains("[presets] skipped malformed preset[1]"));
        EXPECT_FALSE(log.contains("[presets] skipped malformed preset[0]"));
        EXPECT_DOUBLE_EQ(presets[0].globals.lengthQuantizeBpm, 90.0);
        // The slot is wholly at its defaults; nothing read before the fault was found is kept.
        EXPECT_EQ(slotText(presets[1]), slotText(makeDefaultPreset(1)));
        EXPECT_DOUBLE_EQ(presets[2].globals.dryDb, -20.0);
    }
}

TEST_F(PresetFileTest, UsesTheFirstSixteenEntriesWithoutParsingTheRest)
{
    juce::String text = "[";
    // Each entry's input level is minus its slot number, so slot 15 must read -15, which shows
    // that the sixteenth entry is still used.
    for (int slot = 0; slot < 16; ++slot)
        text << "{\"global\": {\"input_db\": " << -slot << "}, \"loops\": []}, ";
    // Parsing this entry would log a skipped line, so the absence of that line shows it was left
    // alone. It still counts towards entries=17.
    text << "\"a seventeenth that is malformed\"]";
    const auto presets = load(text);
    ASSERT_EQ(presets.size(), 16u);
    EXPECT_DOUBLE_EQ(presets[15].globals.inputDb, -15.0);
    EXPECT_TRUE(log.contains("[presets] ignoring extra entries beyond 16"));
    EXPECT_FALSE(log.containsPrefix("[presets] skipped malformed"));
    EXPECT_TRUE(log.containsPrefix("[presets][debug] loaded presets file: "));
    EXPECT_TRUE(log.lines.joinIntoString("\n").contains("entries=17"));
}

TEST_F(PresetFileTest, AnEmptyArrayOrAMissingFileGivesSixteenDefaultSlots)
{
    expectAllDefaults(load("[]"));
    EXPECT_TRUE(log.contains("[presets][debug] loaded presets file: " + file().getFullPathName() + " entries=0"));
    EXPECT_FALSE(log.containsPrefix("[presets] skipped"));

    // Without this, lines from the empty array's load would still be there when the missing file
    // is checked.
    log.lines.clear();
    file().deleteFile();
    expectAllDefaults(loadPresetsFile(file()));
    EXPECT_TRUE(log.contains("[presets][debug] presets file not found, using defaults: " + file().getFullPathName()));
}

TEST_F(PresetFileTest, AnElementWithoutLoopsGetsOneDefaultLoop)
{
    const auto presets = load(R"([{"name": "Bass", "global": {}, "loops": []}])");
    // An empty loops array is accepted, unlike a missing one, and is filled up to one loop, so
    // code that takes loops.front() has something to read.
    ASSERT_EQ(presets[0].loops.size(), 1u);
    EXPECT_DOUBLE_EQ(presets[0].loops[0].allocationSeconds, 60.0);
    EXPECT_DOUBLE_EQ(presets[0].loops[0].settings.loopLengthSeconds, 60.0);
    EXPECT_EQ(presets[0].name, "Preset 01");
}

TEST_F(PresetFileTest, ValuesOfTheWrongTypeKeepTheirDefaults)
{
    // Nothing is converted: a number in quotes is no number, 1 is no flag and true is no mode. A
    // converting reader would give 140, true and 1 for the first three.
    const auto preset =
        loadOne(R"("quantize_bpm": "140", "record_chain_enabled": 1, "length_quantize_mode": true, "dry_db": null)",
                R"("pan": "0.5", "midi_channel_mode": "3", "daw_sync_enabled": "true", "allocation_seconds": [5],
                   "loop_input_percent_by_loop_number": [5, "50", true, 7])");
    EXPECT_DOUBLE_EQ(preset.globals.lengthQuantizeBpm, 120.0);
    EXPECT_FALSE(preset.globals.recordChainEnabled);
    EXPECT_EQ(preset.globals.lengthQuantizeMode, 0);
    EXPECT_DOUBLE_EQ(preset.globals.dryDb, -6.0);
    const auto& loop = preset.loops.front();
    EXPECT_DOUBLE_EQ(loop.settings.pan, 0.0);
    EXPECT_EQ(loop.settings.midiChannelMode, 0);
    EXPECT_FALSE(loop.settings.dawSyncEnabled);
    EXPECT_DOUBLE_EQ(loop.allocationSeconds, 60.0);
    // A bad entry keeps its place in the list: [5, "50", true, 7] gives 5, 0, 0, 7, so the 7 stays
    // with the fourth loop.
    EXPECT_DOUBLE_EQ(loop.settings.loopInputPercentByLoopNumber[0], 5.0);
    EXPECT_DOUBLE_EQ(loop.settings.loopInputPercentByLoopNumber[1], 0.0);
    EXPECT_DOUBLE_EQ(loop.settings.loopInputPercentByLoopNumber[2], 0.0);
    EXPECT_DOUBLE_EQ(loop.settings.loopInputPercentByLoopNumber[3], 7.0);
}

TEST_F(PresetFileTest, ClampsWhatTheReaderClamps)
{
    struct Case
    {
        const char* global;
        const char* loop;
        std::function<double(const Preset&)> read;
        double expected;
    };
    const auto threshold = [](const Preset& p) { return p.globals.recordThresholdDb; };
    // Whole-number modes are widened to double so that a single reader type serves every case.
    const auto quantize = [](const Preset& p) { return static_cast<double>(p.globals.lengthQuantizeMode); };
    const auto rateScale = [](const Preset& p) { return static_cast<double>(p.globals.rateScaleMode); };
    const auto midi = [](const Preset& p) { return static_cast<double>(p.loops[0].settings.midiChannelMode); };
    const auto stop = [](const Preset& p) { return static_cast<double>(p.loops[0].settings.tapeStopMode); };
    const auto noteMode = [](const Preset& p) { return static_cast<double>(p.loops[0].settings.noteMode); };
    const auto allocation = [](const Preset& p) { return p.loops[0].allocationSeconds; };
    const auto cutoff = [](const Preset& p) { return p.loops[0].settings.bufferKeepFilterCutoffHz; };
    const auto live = [](const Preset& p) { return p.loops[0].settings.inputLivePercent; };
    // Reads the last of the sixteen entries. A list of twenty must stop there at 16 and drop 17 to
    // 20.
    const auto input16 = [](const Preset& p) { return p.loops[0].settings.loopInputPercentByLoopNumber[15]; };
    const auto input0 = [](const Preset& p) { return p.loops[0].settings.loopInputPercentByLoopNumber[0]; };
    const auto bpm = [](const Preset& p) { return p.globals.lengthQuantizeBpm; };
    // Modes lose their fraction and are held in range: 2.9 gives 2, 9.7 gives 6, and 1e12, too
    // large for an int, still gives the top mode 3. An allocation of zero or less is not limited
    // but replaced by the default of 60, and 7200 passes unchanged. The cutoff has a special case:
    // 5 rises to 20, while a negative value becomes 0.
    const Case cases[] = {
        {R"("record_threshold_db": -200)", "", threshold, -120.0},
        {R"("record_threshold_db": 3)", "", threshold, 0.0},
        {R"("length_quantize_mode": 9.7)", "", quantize, 6.0},
        {R"("length_quantize_mode": -1)", "", quantize, 0.0},
        {R"("rate_scale_mode": 2.9)", "", rateScale, 2.0},
        {R"("rate_scale_mode": 1e12)", "", rateScale, 3.0},
        {"", R"("midi_channel_mode": 25)", midi, 17.0},
        {"", R"("midi_channel_mode": -2)", midi, 0.0},
        {"", R"("midi_channel_mode": 3.9)", midi, 3.0},
        {"", R"("tape_stop_mode": 7)", stop, 3.0},
        {"", R"("note_mode": -0.5)", noteMode, 0.0},
        {"", R"("allocation_seconds": 0)", allocation, 60.0},
        {"", R"("allocation_seconds": -5)", allocation, 60.0},
        {"", R"("allocation_seconds": 7200)", allocation, 7200.0},
        {"", R"("buffer_keep_filter_cutoff_hz": 5)", cutoff, 20.0},
        {"", R"("buffer_keep_filter_cutoff_hz": 30000)", cutoff, 20000.0},
        {"", R"("buffer_keep_filter_cutoff_hz": -1)", cutoff, 0.0},
        {"", R"("input_live_percent": 140)", live, 100.0},
        {"", R"("loop_input_percent_by_loop_number": [150])", input0, 100.0},
        {"", R"("loop_input_percent_by_loop_number": [1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,16,17,18,19,20])", input16, 16.0},
        // Numbers beyond what a double holds are not numbers.
        {R"("quantize_bpm": 1e999)", "", bpm, 120.0},
        {"", R"("allocation_seconds": 1e999)", allocation, 60.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.global) + c.loop);
        log.lines.clear();
        EXPECT_DOUBLE_EQ(c.read(loadOne(c.global, c.loop)), c.expected);
        // The rest of the file must survive a refused value. For 1e999 this shows that the single
        // number is dropped and the document still parses.
        EXPECT_FALSE(log.containsPrefix("[presets] invalid JSON root"));
        EXPECT_FALSE(log.containsPrefix("[presets] skipped"));
    }
}

TEST_F(PresetFileTest, ADamagedFileGivesTheDefaultsAndTheInvalidRootLine)
{
    const auto whole = juce::String("[") + kFullElement + "]";
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    juce::MemoryBlock noise(4096);
    for (std::size_t i = 0; i < noise.getSize(); ++i)
        static_cast<std::uint8_t*>(noise.getData())[i] = static_cast<std::uint8_t>(random());
    juce::MemoryBlock notUtf8;
    // 0xC3 opens a two-byte UTF-8 sequence, but a closing quote follows where the continuation
    // byte belongs.
    notUtf8.append("[\"\xC3", 3);
    notUtf8.append("\"]", 2);
    juce::String deep;
    // The brackets are never closed. A parser that recursed once per level without a limit could
    // exhaust the stack here before it found the error.
    for (int i = 0; i < 100000; ++i)
        deep << "[";

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };
    // The byte count leaves out the terminating null, so no stray zero ends up in the file.
    const auto bytesOf = [](const juce::String& text)
    { return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    // Different faults share one outcome, even an object at the root, which is valid JSON. A file
    // of no bytes is reported as a bad root too, whereas a missing file is logged as not found.
    const Case cases[] = {
        {"cut short", bytesOf(whole.substring(0, whole.length() / 2))},
        {"random bytes", noise},
        {"not UTF-8", notUtf8},
        {"an object at the root", bytesOf(R"({"global": {}, "loops": []})")},
        {"nested a hundred thousand deep", bytesOf(deep)},
        {"empty", juce::MemoryBlock()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        log.lines.clear();
        expectAllDefaults(loadBytes(c.bytes));
        EXPECT_TRUE(log.contains("[presets] invalid JSON root, expected array: " + file().getFullPathName()));
    }
}

TEST_F(PresetFileTest, AFileLargerThanAnyPresetsFileIsNotRead)
{
    juce::String text = "[";
    // With the two brackets the file is two bytes over the limit. Its content is a valid empty
    // array, which would also load as sixteen defaults, so the log line below is what shows that
    // the size stopped it.
    text << juce::String::repeatedString(" ", static_cast<int>(kMaxPresetsFileBytes));
    text << "]";
    expectAllDefaults(load(text));
    EXPECT_TRUE(log.contains("[presets] invalid JSON root, expected array: " + file().getFullPathName()));
}

TEST_F(PresetFileTest, WritesWhatItReadsBackAndTheSameBytesTwice)
{
    auto presets = load(juce::String("[") + kFullElement + "]");
    presets[3] = expectedFullElement();
    // The copied element is named after slot 0. The loader names slots by position, so without
    // this the comparison after rereading would fail on the name.
    presets[3].name = "Preset 04";
    ASSERT_TRUE(savePresetsFile(file(), presets));
    juce::MemoryBlock first;
    ASSERT_TRUE(file().loadFileAsData(first));

    const auto text = file().loadFileAsString();
    // Pins the layout: keys in a fixed order, a space after each colon and comma, and everything
    // on one line.
    EXPECT_TRUE(
        text.startsWith(R"([{"name": "Preset 01", "global": {"length_quantize_mode": 4, "rate_scale_mode": 2,)"));
    EXPECT_FALSE(text.containsChar('\n'));
    // 0xEF is the first byte of a UTF-8 byte-order mark.
    EXPECT_NE(static_cast<const std::uint8_t*>(first.getData())[0], 0xEF);

    const auto reread = loadPresetsFile(file());
    for (std::size_t slot = 0; slot < 16; ++slot)
        EXPECT_EQ(slotText(reread[slot]), slotText(presets[slot])) << slot;

    // Saving what was just reread must change nothing, so numbers cannot drift in their last
    // digits from one save to the next.
    ASSERT_TRUE(savePresetsFile(file(), reread));
    juce::MemoryBlock second;
    ASSERT_TRUE(file().loadFileAsData(second));
    EXPECT_TRUE(first == second);
}

TEST_F(PresetFileTest, AFailedWriteLeavesTheOldFileWhole)
{
    const auto presets = load(juce::String("[") + kFullElement + "]");
    juce::MemoryBlock before;
    ASSERT_TRUE(file().loadFileAsData(before));

    auto changed = presets;
    // The new content has to differ from the file, or a write that went through would leave the
    // same bytes and pass unseen.
    changed[0].globals.dryDb = -30.0;
    // Starts as true so that the false expected below can come from nowhere but savePresetsFile.
    bool written = true;
    {
        // The inner scope ends the restriction before the file is read again and the folder is
        // cleaned up.
        ScopedUnwritableFolder unwritable(folder.get().getFullPathName().toStdString());
        // Where the folder stays writable the save could succeed, so the test is skipped and not
        // failed.
        if (!unwritable.available())
            GTEST_SKIP() << "the folder cannot be made unwritable here";
        written = savePresetsFile(file(), changed);
    }
    EXPECT_FALSE(written);
    EXPECT_TRUE(log.contains("[presets] failed writing " + file().getFullPathName()));
    juce::MemoryBlock after;
    ASSERT_TRUE(file().loadFileAsData(after));
    EXPECT_TRUE(before == after);
    // The presets file must be alone in the folder: a failed save may leave no partial or
    // temporary file beside it.
    EXPECT_EQ(folder.get().getNumberOfChildFiles(juce::File::findFiles), 1);
}

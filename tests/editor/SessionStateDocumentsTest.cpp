/*
 * Checks how global and loop settings turn into JSON documents and back, and the number rule and
 * names a session archive uses. The writers are held to an exact key order. The readers work on
 * values that are already there: a usable key replaces its value, cut to the allowed range, while
 * a key of the wrong type leaves it alone. So the tables begin from known values and run one small
 * document per row. A missing key can also carry meaning, because older documents are recognised
 * by it.
 */
#include "session/SessionStateDocuments.h"
#include "EditorJson.h"
#include "processor/ProcessorTestSupport.h"
#include "session/SessionArchiveFormat.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
juce::var parse(const char* text)
{
    return parseJsonText(text);
}

using kovo::test::keysOf;

// An editor whose global values are all away from the defaults, so "unchanged" shows.
CachedGlobals editedGlobals()
{
    CachedGlobals g;
    g.lengthQuantizeMode = 5;
    g.rateScaleMode = 2;
    g.lengthQuantizeBpm = 133.0;
    g.recordChainEnabled = true;
    g.autoTruncationEnabled = true;
    g.recordThresholdDb = -40.0;
    g.inputDb = -1.0;
    g.dryDb = -2.0;
    g.wetDb = -3.0;
    g.reverbPredelayMs = 40.0;
    g.reverbShimmerPercent = 150.0;
    return g;
}
} // namespace

TEST(SessionStateDocumentsTest, TheGlobalDocumentHoldsItsKeysInOrder)
{
    auto globals = editedGlobals();
    globals.lengthQuantizeMode = 9;
    const auto patterns = parse(R"({"0": {"durationSeconds": 1.0, "events": []}})");
    const auto state = writeSessionGlobalState(globals, {7, 12}, true, patterns, parse(R"({"1": 3})"));
    const juce::StringArray expected{"quantizeLoopLength",
                                     "lengthQuantizeMode",
                                     "rateScaleMode",
                                     "quantizeBpm",
                                     "gridPatternsByTile",
                                     "monomeLoopAssignmentsByTile",
                                     "recordChainEnabled",
                                     "autoTruncationEnabled",
                                     "recordThresholdDb",
                                     "inputDb",
                                     "dryDb",
                                     "wetDb",
                                     "reverbPredelayMs",
                                     "reverbInputAmountPercent",
                                     "reverbInputLowpassHz",
                                     "reverbInputHighpassHz",
                                     "reverbDampingHz",
                                     "reverbModFrequencyHz",
                                     "reverbModDepthMs",
                                     "reverbShimmerPercent",
                                     "selectedGlobalParameter",
                                     "selectedLoopParameter",
                                     "loopMode"};
    EXPECT_EQ(keysOf(state), expected);
    EXPECT_EQ(state["lengthQuantizeMode"], juce::var(6));
    // juce::var compares across number types, so 6 would also equal 6.0. This check makes sure the
    // mode is stored as an integer.
    EXPECT_TRUE(state["lengthQuantizeMode"].isInt());
    EXPECT_EQ(state["quantizeLoopLength"], juce::var(true));
    EXPECT_EQ(state["selectedLoopParameter"], juce::var(12));
    // Both sides are turned into text because juce::var compares objects by identity, not by
    // content.
    EXPECT_EQ(writeJsonText(state["gridPatternsByTile"]), writeJsonText(patterns));
}

TEST(SessionStateDocumentsTest, ReadsTheGlobalDocumentKeyByKey)
{
    struct Case
    {
        const char* document;
        std::function<double(const CachedGlobals&, const FooterSelection&)> read;
        double expected;
    };
    using G = const CachedGlobals&;
    using S = const FooterSelection&;
    const auto quantize = [](G g, S) { return static_cast<double>(g.lengthQuantizeMode); };
    const auto rateScale = [](G g, S) { return static_cast<double>(g.rateScaleMode); };
    const auto global = [](G, S s) { return static_cast<double>(s.globalParameter); };
    const auto loop = [](G, S s) { return static_cast<double>(s.loopParameter); };
    const auto threshold = [](G g, S) { return g.recordThresholdDb; };
    const auto chain = [](G g, S) { return g.recordChainEnabled ? 1.0 : 0.0; };
    const auto bpm = [](G g, S) { return g.lengthQuantizeBpm; };
    const auto dry = [](G g, S) { return g.dryDb; };
    // Without lengthQuantizeMode the switch decides: quantizeLoopLength true gives 3, and false or
    // nothing gives 0, even over the 5 that was there. With both keys the mode wins, and 4.8 is
    // cut to 4, not rounded. A global selection of 5 becomes 6 when recordThresholdDb is missing
    // but stays 5 beside it; 2 and 18 come out the same without it. A switch takes a real boolean,
    // so 0 leaves it on, and 1e999, too large for a double, leaves dryDb at -2.
    const Case cases[] = {
        {R"({"quantizeLoopLength": true})", quantize, 3.0},
        {R"({"quantizeLoopLength": false})", quantize, 0.0},
        {R"({})", quantize, 0.0},
        {R"({"lengthQuantizeMode": 4.8, "quantizeLoopLength": false})", quantize, 4.0},
        {R"({"lengthQuantizeMode": 40})", quantize, 6.0},
        {R"({"lengthQuantizeMode": "2"})", quantize, 5.0},
        {R"({})", rateScale, 0.0},
        {R"({"rateScaleMode": 1})", rateScale, 1.0},
        {R"({"rateScaleMode": -3})", rateScale, 0.0},
        {R"({"selectedGlobalParameter": 5})", global, 6.0},
        {R"({"selectedGlobalParameter": 5, "recordThresholdDb": -50})", global, 5.0},
        {R"({"selectedGlobalParameter": 2})", global, 2.0},
        {R"({"selectedGlobalParameter": 18})", global, 18.0},
        {R"({"selectedGlobalParameter": 3.9, "recordThresholdDb": 0})", global, 3.0},
        {R"({"selectedGlobalParameter": -4, "recordThresholdDb": 0})", global, 0.0},
        {R"({"selectedLoopParameter": 99})", loop, 46.0},
        {R"({"selectedLoopParameter": "3"})", loop, 12.0},
        {R"({"recordThresholdDb": -200})", threshold, -120.0},
        {R"({"recordThresholdDb": 4})", threshold, 0.0},
        {R"({"recordThresholdDb": true})", threshold, -40.0},
        {R"({"recordChainEnabled": false})", chain, 0.0},
        {R"({"recordChainEnabled": 0})", chain, 1.0},
        {R"({"quantizeBpm": 480})", bpm, 480.0},
        {R"({"quantizeBpm": null})", bpm, 133.0},
        {R"({"dryDb": -50.5})", dry, -50.5},
        {R"({"dryDb": 1e999})", dry, -2.0},
    };
    for (const auto& c : cases)
    {
        // Each row gets its own globals and selection. With shared ones, a kept value such as 133
        // could come from an earlier row.
        auto globals = editedGlobals();
        FooterSelection selection{7, 12};
        readSessionGlobalState(parse(c.document), globals, selection);
        EXPECT_DOUBLE_EQ(c.read(globals, selection), c.expected) << c.document;
    }

    // Not an object: nothing changes, the modes included.
    auto globals = editedGlobals();
    FooterSelection selection{7, 12};
    // An empty object would set both modes to 0, whereas an array leaves them at 5 and 2.
    readSessionGlobalState(parse("[1, 2]"), globals, selection);
    EXPECT_EQ(globals.lengthQuantizeMode, 5);
    EXPECT_EQ(globals.rateScaleMode, 2);
    EXPECT_EQ(selection.globalParameter, 7);
}

TEST(SessionStateDocumentsTest, TheGlobalDocumentReadsBackWhatWasWritten)
{
    const auto written = editedGlobals();
    // The trip goes through JSON text, so a number that loses digits when printed fails here. The
    // document carries recordThresholdDb, so the selection is taken as it stands and 9 comes back
    // as 9.
    const auto state = parseJsonText(writeJsonText(writeSessionGlobalState(written, {9, 30}, false, {}, {})));
    // The target starts from the defaults, not from a copy of what was written. Otherwise a key
    // the reader skips would still compare equal.
    CachedGlobals read;
    FooterSelection selection;
    readSessionGlobalState(state, read, selection);
    EXPECT_EQ(selection.globalParameter, 9);
    EXPECT_EQ(selection.loopParameter, 30);
    EXPECT_EQ(read.lengthQuantizeMode, written.lengthQuantizeMode);
    EXPECT_EQ(read.rateScaleMode, written.rateScaleMode);
    EXPECT_EQ(read.recordChainEnabled, written.recordChainEnabled);
    // The members are listed by hand, so a new double setting is checked only once it is added
    // here. Pointers into GlobalSettings work on CachedGlobals because it derives from it.
    for (const auto field : {&GlobalSettings::lengthQuantizeBpm, &GlobalSettings::recordThresholdDb,
                             &GlobalSettings::inputDb, &GlobalSettings::dryDb, &GlobalSettings::wetDb,
                             &GlobalSettings::reverbPredelayMs, &GlobalSettings::reverbInputAmountPercent,
                             &GlobalSettings::reverbInputLowpassHz, &GlobalSettings::reverbShimmerPercent})
        EXPECT_DOUBLE_EQ(read.*field, written.*field);
}

TEST(SessionStateDocumentsTest, TheBassFrequencyIsKeptAsTheNearestNote)
{
    struct Case
    {
        const char* state;
        int note;
    };
    // In MIDI note numbers a frequency f lies at 69 + 12 * log2(f / 440). For 113 Hz that is
    // 45.47, so note 45 is nearest; 30000 Hz would be about 142 and ends at 127, and 1 Hz would be
    // far below 0 and ends at 0. Zero and negative frequencies have no note and give 36, whereas a
    // missing key keeps the record's 40.
    const Case cases[] = {
        {R"({"tapeBassFrequencyHz": 65.40639132514966})", 36},
        {R"({"tapeBassFrequencyHz": 440})", 69},
        {R"({"tapeBassFrequencyHz": 0})", 36},
        {R"({"tapeBassFrequencyHz": -20})", 36},
        {R"({"tapeBassFrequencyHz": 30000})", 127},
        {R"({"tapeBassFrequencyHz": 1})", 0},
        {R"({"tapeBassFrequencyHz": 113})", 45},
        {R"({})", 40},
    };
    LoopControlValues record;
    record.tapeBassFrequency = frequencyOfBassNote(40);
    for (const auto& c : cases)
    {
        const auto read = readSessionLoopState(record, parse(c.state));
        EXPECT_EQ(bassNoteOfFrequency(read.tapeBassFrequency), c.note) << c.state;
        EXPECT_DOUBLE_EQ(read.tapeBassFrequency, frequencyOfBassNote(c.note)) << c.state;
    }
}

TEST(SessionStateDocumentsTest, ALoopStateReadsOverTheRecordKeyByKey)
{
    LoopControlValues record;
    record.pan = 0.5;
    record.midiChannelMode = 4;
    // The slots start at 7 so that a skipped array entry is visible: "20" is text, so slot 1 keeps
    // 7 instead of becoming 20 or 0.
    record.loopInputPercentByLoopNumber.fill(7.0);
    // The array has 20 entries for 16 slots: 16 lands in the last slot and the four after it have
    // nowhere to go. Entries are clamped like single keys, so 150 is cut to 100.
    const auto read = readSessionLoopState(record, parse(R"({
        "volumeDb": -9, "bufferKeepFilterCutoffHz": 5, "tapeStopMode": 8.5, "midiChannelMode": "1",
        "noteMode": 1, "inputLivePercent": 300, "dawSyncEnabled": true, "loopNumber": 9, "isPlaying": true,
        "loopInputPercentByLoopNumber": [10, "20", 150, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 16, 17, 18, 19, 20]})"));
    EXPECT_DOUBLE_EQ(read.pan, 0.5);
    EXPECT_DOUBLE_EQ(read.volumeDb, -9.0);
    EXPECT_DOUBLE_EQ(read.bufferKeepFilterCutoffHz, 20.0);
    EXPECT_EQ(read.tapeStopMode, 3);
    EXPECT_EQ(read.midiChannelMode, 4);
    EXPECT_EQ(read.noteMode, 1);
    EXPECT_DOUBLE_EQ(read.inputLivePercent, 100.0);
    EXPECT_TRUE(read.dawSyncEnabled);
    EXPECT_DOUBLE_EQ(read.loopInputPercentByLoopNumber[0], 10.0);
    EXPECT_DOUBLE_EQ(read.loopInputPercentByLoopNumber[1], 7.0);
    EXPECT_DOUBLE_EQ(read.loopInputPercentByLoopNumber[2], 100.0);
    EXPECT_DOUBLE_EQ(read.loopInputPercentByLoopNumber[15], 16.0);

    EXPECT_DOUBLE_EQ(readSessionLoopState(record, parse("7")).pan, 0.5);
}

TEST(SessionStateDocumentsTest, OldArchivesWithoutTapeStopShiftTheLoopParameter)
{
    struct Case
    {
        const char* states;
        int selected;
        int expected;
    };
    // If no state has tapeStopMode the set counts as old, and a selection of 9 moves to 10 while 8
    // stays. One state with the key is enough to prevent the shift, as in the second row; an empty
    // set counts as old. The result is capped at 46, so 60 comes down to it and 46 cannot move to
    // 47.
    const Case cases[] = {
        {R"({"1": {"pan": 0}, "2": {"volumeDb": 0}})", 9, 10},
        {R"({"1": {"pan": 0}, "2": {"tapeStopMode": 0}})", 9, 9},
        {R"({})", 9, 10},
        {R"({})", 8, 8},
        {R"({"1": 5})", 46, 46},
        {R"({"1": {"tapeStopMode": 1}})", 60, 46},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loopParameterAfterLoopStates(parse(c.states), c.selected), c.expected) << c.states;
}

TEST(SessionStateDocumentsTest, ALoopUiStateHoldsItsThirtySixKeysInOrder)
{
    LoopControlValues values;
    values.tapeStopMode = 2;
    values.dawSyncEnabled = true;
    const auto ui = writeLoopUiState(values, 4, true, false);
    const juce::StringArray expected{"pan",
                                     "volumeDb",
                                     "inputWriteGain",
                                     "bufferKeepGain",
                                     "bufferKeepFilterCutoffHz",
                                     "loopStartSeconds",
                                     "loopLengthSeconds",
                                     "playbackRate",
                                     "fadeTimeSeconds",
                                     "sendBus1",
                                     "tapeBias",
                                     "tapePregain",
                                     "tapeBassFrequencyHz",
                                     "tapeBassBoostDb",
                                     "tapeBassQ",
                                     "tapeStopMode",
                                     "postLowpassHz",
                                     "postLowpassQ",
                                     "postHighpassHz",
                                     "postHighpassQ",
                                     "noteAttackSeconds",
                                     "noteDecaySeconds",
                                     "noteSustainLevel",
                                     "noteReleaseSeconds",
                                     "noteStartPercent",
                                     "resetEverySeconds",
                                     "resetToPercent",
                                     "midiChannelMode",
                                     "noteMode",
                                     "recordMode",
                                     "inputLivePercent",
                                     "dawSyncEnabled",
                                     "loopNumber",
                                     "loopInputPercentByLoopNumber",
                                     "isPlaying",
                                     "isRecording"};
    EXPECT_EQ(keysOf(ui), expected);
    EXPECT_TRUE(ui["tapeStopMode"].isInt());
    EXPECT_TRUE(ui["pan"].isDouble());
    EXPECT_TRUE(ui["dawSyncEnabled"].isBool());
    EXPECT_EQ(ui["loopInputPercentByLoopNumber"].size(), 16);

    kovo::LoopInfo gone;
    // A loop info with an error status still yields a usable state: length 0, rate 1 rather than
    // 0, and not playing.
    gone.status = kovo::Status::invalid_voice_id;
    const auto fallback = makeDefaultLoopUiState(gone, true, 3);
    EXPECT_EQ(fallback["midiChannelMode"], juce::var(1));
    EXPECT_EQ(static_cast<double>(fallback["loopLengthSeconds"]), 0.0);
    EXPECT_EQ(static_cast<double>(fallback["playbackRate"]), 1.0);
    EXPECT_EQ(fallback["isPlaying"], juce::var(false));
    EXPECT_EQ(fallback["loopNumber"], juce::var(3));
}

TEST(SessionArchiveFormatTest, TheUnsignedRuleAndTheDefaultNames)
{
    struct Case
    {
        const char* json;
        bool passes;
        std::uint32_t value;
    };
    // A value passes if it is a JSON number, whole, and within 0 to 4294967295, the top of 32
    // bits. 2.0 passes because its value is whole, however it is written; 4294967296 is one too
    // many, and text, booleans and null are refused without conversion.
    const Case cases[] = {
        {"[0]", true, 0},           {"[4294967295]", true, 4294967295u},
        {"[2.0]", true, 2},         {"[4294967296]", false, 0},
        {"[-1]", false, 0},         {"[2.5]", false, 0},
        {"[\"2\"]", false, 0},      {"[true]", false, 0},
        {"[null]", false, 0},       {"[1e999]", false, 0},
        {"[48000.0]", true, 48000},
    };
    for (const auto& c : cases)
    {
        // 77 is a marker that must still be there after a refusal: a failed read leaves the
        // caller's variable alone.
        std::uint32_t out = 77;
        EXPECT_EQ(readUInt32(parseJsonText(c.json)[0], out), c.passes) << c.json;
        EXPECT_EQ(out, c.passes ? c.value : 77u) << c.json;
    }

    // juce::Time counts months from 0, so month 2 is March and shows as 03 in the names. The last
    // argument makes it local time, so the expected hour holds in any time zone.
    const juce::Time time(2024, 2, 9, 7, 5, 3, 0, true);
    EXPECT_EQ(defaultSessionArchiveName(true, time), "kovo_20240309_070503.zip");
    // The flag picks between two layouts: a four-digit year with an underscore before the time, or
    // a two-digit year with no separator.
    EXPECT_EQ(defaultSessionArchiveName(false, time), "kovo-240309070503.zip");
    EXPECT_EQ(sessionLoopWavPath(7), "loops/007.wav");
    EXPECT_EQ(sessionLoopJsonPath(15), "loops/015.json");
}

/*
 * Checks the JSON form of the control state: what the writer emits for a published snapshot, and
 * how the reader turns text into a replacement state. Writer tests parse the output again and
 * compare keys in order. Reader tests go through ReaderContext, which supplies the listed loops,
 * live settings and current loop values that the reader falls back on, each set apart from the
 * defaults so the source of a result can be told. The last test joins both directions and expects
 * identical text after a full round trip.
 */
#include "StateJson.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using kovo::VoiceHandle;

namespace
{
const VoiceHandle kLoopA = VoiceHandle::make(0, 1);
const VoiceHandle kLoopB = VoiceHandle::make(3, 2);
const VoiceHandle kLoopC = VoiceHandle::make(7, 5);

// List order matters: the writer and reader use an entry's place in this list as the loop's
// position, next to its number.
std::vector<LoopListing> listed(std::initializer_list<std::pair<VoiceHandle, int>> loops)
{
    std::vector<LoopListing> out;
    for (const auto& [handle, number] : loops)
        out.push_back({handle, static_cast<std::uint8_t>(number), 4800});
    return out;
}

// Uses a non-fatal check because a fatal one needs a void function. If parsing fails, the caller
// goes on with whatever the parser left in root.
juce::var parse(const juce::String& text)
{
    juce::var root;
    EXPECT_TRUE(juce::JSON::parse(text, root).wasOk()) << text;
    return root;
}

using kovo::test::keysOf;

// Array equality depends on order, so comparing with this list checks the order of keys as well as
// their presence.
juce::StringArray keys(std::initializer_list<const char*> names)
{
    juce::StringArray out;
    for (const auto* name : names)
        out.add(name);
    return out;
}

// A reader context over three loops numbered 1, 2 and 4 whose current values differ from the defaults.
struct ReaderContext
{
    ReaderContext()
    {
        // Number 4 sits at position 2 and number 3 is unused, so a lookup by number and one by
        // position give different answers.
        context.loops = listed({{kLoopA, 1}, {kLoopB, 2}, {kLoopC, 4}});
        context.liveSettings.inputDb = -3.0;
        context.liveSettings.recordChainEnabled = true;
        context.liveSettings.lengthQuantizeBpm = 98.0;
        // The modes come from the published global block, not from the live settings, hence this
        // separate value.
        context.publishedGlobal.lengthQuantizeMode = 4;
        current[kLoopA.value].pan = -0.25;
        current[kLoopB.value].pan = 0.5;
        current[kLoopB.value].dawSyncEnabled = true;
        current[kLoopC.value].tapeStopMode = 1;
        // The lambda holds this, so a copy of the fixture would still look up values in the
        // original's map. Entries added to current later are seen, since the lookup runs on each
        // call.
        context.currentValues = [this](VoiceHandle loop) -> std::optional<LoopControlValues>
        {
            const auto found = current.find(loop.value);
            if (found == current.end())
                return std::nullopt;
            return found->second;
        };
    }

    // Records a failure if the text is refused, then returns a default state so the test can
    // continue without dereferencing an empty optional.
    ControlStateReplacement read(const juce::String& text) const
    {
        const auto result = readStateJsonText(text, context);
        EXPECT_TRUE(result.has_value()) << text;
        return result.value_or(ControlStateReplacement{});
    }

    // The result refers into state, so state must outlive it. The static fallback gives a missing
    // loop something valid to refer to after the failure is recorded.
    const LoopControlState& loop(const ControlStateReplacement& state, VoiceHandle handle) const
    {
        static const LoopControlState missing;
        const auto found = state.loops.find(voiceHandleKey(handle));
        EXPECT_NE(found, state.loops.end());
        return found != state.loops.end() ? found->second : missing;
    }

    StateJsonReadContext context;
    std::map<std::uint64_t, LoopControlValues> current;
};
} // namespace

// Settings are assigned in a different order from the expected keys, which shows that the order
// comes from the writer. Optional global values that were not set are left out, whereas a loop is
// written with its full set of keys.
TEST(StateJsonTest, WritesKeysInDocumentOrderWithTheirValues)
{
    PublishedControlState snapshot;
    snapshot.activeLoop = kLoopB;
    snapshot.global.wetDb = -12.5;
    snapshot.global.rateScaleMode = 7;
    snapshot.global.lengthQuantizeMode = 2;
    snapshot.global.autoTruncationEnabled = true;
    snapshot.global.recordThresholdDb = -40.0;
    // One oscillator is enabled and the other merely initialized; both must be written, while
    // untouched ones are skipped.
    snapshot.global.lfos[50] = {true, true, 0.25, 0.75, 4.0, 1.5};
    snapshot.global.lfos[60].initialized = true;
    LoopControlState loop;
    loop.pan = 0.5;
    loop.tapeStopMode = 3;
    loop.midiChannelMode = 9;
    loop.dawSyncEnabled = true;
    loop.loopInputPercentByLoopNumber[15] = 42.0;
    loop.lfos[6] = {true, false, -1.0, 2.0, 8.0, 0.5};
    snapshot.loops.emplace(voiceHandleKey(kLoopB), loop);

    // kLoopB is second in this list with number 3, so its index is 1 and its number 3. The number
    // comes from the listing and not from the control state.
    const auto root = parse(writeStateJsonText(snapshot, listed({{kLoopA, 1}, {kLoopB, 3}})));
    EXPECT_EQ(keysOf(root), keys({"schemaVersion", "activeLoopIndex", "activeLoopNumber", "global", "loops"}));
    EXPECT_EQ(root["schemaVersion"], juce::var(5));
    EXPECT_EQ(root["activeLoopIndex"], juce::var(1));
    EXPECT_EQ(root["activeLoopNumber"], juce::var(3));

    const auto global = root["global"];
    EXPECT_EQ(keysOf(global), keys({"wetDb", "lengthQuantizeMode", "rateScaleMode", "autoTruncationEnabled",
                                    "recordThresholdDb", "lfos"}));
    EXPECT_DOUBLE_EQ(static_cast<double>(global["wetDb"]), -12.5);
    // The stored 7 is outside the range of this mode and is written as 3.
    EXPECT_EQ(global["rateScaleMode"], juce::var(3));
    EXPECT_EQ(global["lengthQuantizeMode"], juce::var(2));
    ASSERT_EQ(global["lfos"].size(), 2);
    const auto lfo = global["lfos"][0];
    EXPECT_EQ(keysOf(lfo), keys({"index", "enabled", "initialized", "min", "max", "period", "phase"}));
    EXPECT_EQ(lfo["index"], juce::var(50));
    EXPECT_DOUBLE_EQ(static_cast<double>(lfo["period"]), 4.0);
    EXPECT_EQ(global["lfos"][1]["index"], juce::var(60));

    const auto* loops = root["loops"].getArray();
    ASSERT_NE(loops, nullptr);
    ASSERT_EQ(loops->size(), 2);
    // kLoopA is listed but has no control state. A null holds its place, so that positions in the
    // array still match the listing.
    EXPECT_TRUE(loops->getReference(0).isVoid());
    const auto written = loops->getReference(1);
    EXPECT_EQ(keysOf(written), keys({"loopNumber",
                                     "pan",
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
                                     "tapeBassFrequency",
                                     "tapeBassBoost",
                                     "tapeBassQ",
                                     "tapeStopMode",
                                     "postLowpassFrequencyHz",
                                     "postLowpassQ",
                                     "postHighpassFrequencyHz",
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
                                     "loopInputPercentByLoopNumber",
                                     "lfos"}));
    EXPECT_EQ(written["loopNumber"], juce::var(3));
    // The type matters as well as the value: modes are written as integers and continuous values
    // as doubles.
    EXPECT_TRUE(written["tapeStopMode"].isInt());
    EXPECT_EQ(written["midiChannelMode"], juce::var(9));
    EXPECT_TRUE(written["pan"].isDouble());
    EXPECT_EQ(written["dawSyncEnabled"], juce::var(true));
    // All 16 percentages are written, unlike oscillators, so an entry's position gives the loop
    // number minus one.
    ASSERT_EQ(written["loopInputPercentByLoopNumber"].size(), 16);
    EXPECT_DOUBLE_EQ(static_cast<double>(written["loopInputPercentByLoopNumber"][15]), 42.0);
    ASSERT_EQ(written["lfos"].size(), 1);
    EXPECT_EQ(written["lfos"][0]["index"], juce::var(6));
}

// The snapshot names an active loop that is not listed, so both active fields become -1. The
// global object still appears with an empty oscillator array, and loops is an empty array, not
// null.
TEST(StateJsonTest, WritesAnEmptyInstrumentWithNoActiveLoop)
{
    PublishedControlState snapshot;
    snapshot.activeLoop = kLoopA;
    const auto text = writeStateJsonText(snapshot, {});
    EXPECT_TRUE(text.contains("\n"));
    const auto root = parse(text);
    EXPECT_EQ(root["activeLoopIndex"], juce::var(-1));
    EXPECT_EQ(root["activeLoopNumber"], juce::var(-1));
    EXPECT_EQ(keysOf(root["global"]), keys({"lfos"}));
    EXPECT_EQ(root["global"]["lfos"].size(), 0);
    ASSERT_TRUE(root["loops"].isArray());
    EXPECT_EQ(root["loops"].size(), 0);
}

// Older versions numbered the later kinds lower. Version 1 indices from 28 move up by 19, version
// 2 from 43 by 4, version 3 index 45 by 2 and version 4 index 46 by 1; the indices just below, 27
// and 42, stay put.
TEST(StateJsonTest, MovesGlobalOscillatorsOfOlderVersionsToTheCurrentKinds)
{
    struct Case
    {
        const char* version;
        int stored;
        int expected;
    };
    // Odd versions are covered too: 0, -3 and the string "5" are treated like version 1, 4.9
    // counts as 4, and 9 is read like the current version.
    const Case cases[] = {
        {"1", 30, 49}, {"1", 27, 27}, {"2", 43, 47},     {"2", 42, 42},   {"3", 45, 47}, {"4", 46, 47},  {"5", 50, 50},
        {"9", 50, 50}, {"0", 28, 47}, {"\"5\"", 30, 49}, {"4.9", 46, 47}, {"1", 47, 66}, {"-3", 46, 65},
    };
    ReaderContext reader;
    for (const auto& c : cases)
    {
        const auto text = juce::String("{\"schemaVersion\": ") + c.version +
                          ", \"global\": {\"lfos\": [{\"index\": " + juce::String(c.stored) +
                          ", \"enabled\": true, \"period\": 3}]}}";
        const auto state = reader.read(text);
        // Checks every kind, so an oscillator left at its old index as well as moved is caught. A
        // period of 2 marks an untouched one.
        for (int kind = 0; kind < static_cast<int>(kGlobalLfoCount); ++kind)
        {
            const auto& lfo = state.global.lfos[static_cast<std::size_t>(kind)];
            const bool expected = kind == c.expected;
            EXPECT_EQ(lfo.enabled, expected) << text << " kind " << kind;
            EXPECT_DOUBLE_EQ(lfo.period, expected ? 3.0 : 2.0) << text;
        }
    }
}

// Index 30 would become 49 in the global block of a version 1 document, but here it stays 30.
// Index 47 must enable nothing, and the string given for max leaves the default of 1.
TEST(StateJsonTest, NeverMovesLoopOscillators)
{
    ReaderContext reader;
    const auto state = reader.read(R"({"schemaVersion": 1, "loops": [{"loopNumber": 2, "lfos": [
        {"index": 30, "enabled": true, "min": -1, "max": "3"}, {"index": 47, "enabled": true}, {"index": "4"}]}]})");
    const auto& loop = reader.loop(state, kLoopB);
    EXPECT_TRUE(loop.lfos[30].enabled);
    EXPECT_DOUBLE_EQ(loop.lfos[30].min, -1.0);
    EXPECT_DOUBLE_EQ(loop.lfos[30].max, 1.0);
    for (std::size_t kind = 0; kind < kLoopLfoCount; ++kind)
        EXPECT_EQ(loop.lfos[kind].enabled, kind == 30) << kind;
}

// Mixes wrong types, out-of-range numbers and several ways of naming a loop in one document. A key
// of the wrong type gives the default, a number outside the limits is clamped, and a fraction is
// cut off for integer fields.
TEST(StateJsonTest, KeepsDefaultsForMissingAndMistypedLoopKeys)
{
    ReaderContext reader;
    juce::String percents = "[-5";
    // Builds 20 entries: -5, 1, 2, the string "50", 150, then 5 to 19. The last four exceed the 16
    // slots and have no effect.
    for (int i = 1; i < 20; ++i)
        percents << ", " << (i == 3 ? "\"50\"" : i == 4 ? "150" : juce::String(i));
    percents << "]";
    const auto state = reader.read(R"({"loops": [
        {"loopNumber": 4, "pan": "0.9", "volumeDb": -6, "tapeStopMode": 2.9, "inputLivePercent": 150,
         "bufferKeepFilterCutoffHz": 5, "dawSyncEnabled": 1, "midiChannelMode": 1e300},
        {"pan": 0.125, "dawSyncEnabled": false, "loopInputPercentByLoopNumber": )" +
                                   percents + R"(},
        {"loopNumber": 1, "postLowpassQ": 2},
        null,
        {"loopNumber": 1.5, "postHighpassQ": 3}]})");

    // The pan string is ignored, 2.9 becomes 2, 150 is held at 100 and a cutoff of 5 is raised to
    // 20. The number 1 does not count as true for a loop flag, and 1e300 saturates instead of
    // overflowing the int.
    const auto& four = reader.loop(state, kLoopC);
    EXPECT_DOUBLE_EQ(four.pan, 0.0);
    EXPECT_DOUBLE_EQ(four.volumeDb, -6.0);
    EXPECT_EQ(four.tapeStopMode, 2);
    EXPECT_DOUBLE_EQ(four.inputLivePercent, 100.0);
    EXPECT_DOUBLE_EQ(four.bufferKeepFilterCutoffHz, 20.0);
    EXPECT_FALSE(four.dawSyncEnabled);
    EXPECT_EQ(four.midiChannelMode, std::numeric_limits<int>::max());
    EXPECT_TRUE(four.dirty);

    // Without a loop number the element at position 1 is the second listed loop.
    const auto& two = reader.loop(state, kLoopB);
    EXPECT_DOUBLE_EQ(two.pan, 0.125);
    EXPECT_FALSE(two.dawSyncEnabled);
    // The negative entry is clamped to 0 and 150 to 100. The string at position 3 leaves 0 and
    // does not shift later entries, so position 15 still holds 15.
    const auto& inputs = two.loopInputPercentByLoopNumber;
    EXPECT_DOUBLE_EQ(inputs[0], 0.0);
    EXPECT_DOUBLE_EQ(inputs[1], 1.0);
    EXPECT_DOUBLE_EQ(inputs[3], 0.0);
    EXPECT_DOUBLE_EQ(inputs[4], 100.0);
    EXPECT_DOUBLE_EQ(inputs[15], 15.0);

    // A later element for the same loop replaces the earlier one whole; the rest starts from the current values.
    const auto& one = reader.loop(state, kLoopA);
    EXPECT_DOUBLE_EQ(one.postHighpassQ, 3.0);
    EXPECT_DOUBLE_EQ(one.postLowpassQ, kButterworthQ);
    EXPECT_DOUBLE_EQ(one.pan, -0.25);
    // Loop number 1.5 counts as 1, so the last element belongs to kLoopA, and the null element
    // adds nothing. Five elements therefore end up as three loops.
    EXPECT_EQ(state.loops.size(), 3u);
}

// Once a global object is present, each setting gets a value: from the document if usable,
// otherwise from the live settings, or from the published block in the case of the modes. Thus
// inputDb takes the live -3, and lengthQuantizeMode the published 4.
TEST(StateJsonTest, FillsMissingGlobalSettingsFromTheLiveOnes)
{
    ReaderContext reader;
    const auto state = reader.read(R"({"global": {"dryDb": -9, "recordChainEnabled": 1, "lengthQuantizeBpm": 120.5,
        "reverbDampingHz": "4000", "autoTruncationEnabled": true}})");
    const auto& global = state.global;
    EXPECT_EQ(global.inputDb, -3.0);
    EXPECT_EQ(global.dryDb, -9.0);
    EXPECT_EQ(global.reverbDampingHz, GlobalSettings{}.reverbDampingHz);
    EXPECT_EQ(global.recordChainEnabled, true);
    EXPECT_EQ(global.autoTruncationEnabled, true);
    // The tempo is rounded to a whole number, with the half going up: 120.5 becomes 121.
    EXPECT_EQ(global.lengthQuantizeBpm, 121.0);
    EXPECT_EQ(global.rateScaleMode, std::uint8_t{0});
    EXPECT_EQ(global.lengthQuantizeMode, std::uint8_t{4});
    EXPECT_EQ(global.recordThresholdDb, -120.0);
    EXPECT_TRUE(global.dirty);

    struct Case
    {
        const char* mode;
        std::uint8_t expected;
    };
    // A present but mistyped mode gives 0, not the published 4 that a missing key would give.
    // Numbers are cut to whole ones and held between 0 and 6.
    for (const auto& c : {Case{"9", 6}, Case{"-2", 0}, Case{"\"3\"", 0}, Case{"3.7", 3}})
    {
        const auto read = reader.read(juce::String(R"({"global": {"lengthQuantizeMode": )") + c.mode + "}}");
        EXPECT_EQ(read.global.lengthQuantizeMode, c.expected) << c.mode;
    }
}

// An array in place of the global object counts as absent: the published oscillator stays on and
// the live settings are not filled in, so inputDb has no value. Likewise an object in place of the
// loops array yields no loops.
TEST(StateJsonTest, LeavesTheGlobalBlockAloneWithoutAGlobalObject)
{
    ReaderContext reader;
    reader.context.publishedGlobal.lfos[55].enabled = true;
    const auto state = reader.read(R"({"global": [1, 2], "loops": {}})");
    EXPECT_TRUE(state.global.lfos[55].enabled);
    EXPECT_FALSE(state.global.inputDb.has_value());
    EXPECT_TRUE(state.loops.empty());
}

// Number 4 wins over index 0. Number 3 is not listed, so index 1 decides and gives kLoopB.
// Fractions are cut, 2.5 to position 2 and 2.9 to number 2. Index 3 is past the three listed
// loops, and strings count for neither key.
TEST(StateJsonTest, FindsTheActiveLoopByNumberThenByPosition)
{
    struct Case
    {
        const char* keys;
        std::optional<VoiceHandle> expected;
    };
    const Case cases[] = {
        {R"("activeLoopNumber": 4, "activeLoopIndex": 0)", kLoopC},
        {R"("activeLoopNumber": 3, "activeLoopIndex": 1)", kLoopB},
        {R"("activeLoopNumber": -1, "activeLoopIndex": 2.5)", kLoopC},
        {R"("activeLoopNumber": 2.9)", kLoopB},
        {R"("activeLoopIndex": 3)", std::nullopt},
        {R"("activeLoopNumber": "1", "activeLoopIndex": "0")", std::nullopt},
    };
    ReaderContext reader;
    for (const auto& c : cases)
    {
        const auto state = reader.read(juce::String("{") + c.keys + "}");
        EXPECT_EQ(state.activeLoop.has_value(), c.expected.has_value()) << c.keys;
        // The none handle stands in on both sides, so a case without an active loop can be
        // compared without reading an empty optional.
        EXPECT_EQ(state.activeLoop.value_or(VoiceHandle::none()), c.expected.value_or(VoiceHandle::none())) << c.keys;
    }
}

// Valid JSON is not enough: arrays, numbers and null are refused as well, because the top level
// must be an object.
TEST(StateJsonTest, RefusesTextThatIsNotAnObject)
{
    ReaderContext reader;
    for (const auto* text : {"", "not json", "[1, 2]", "42", "{\"loops\": [", "null"})
        EXPECT_FALSE(readStateJsonText(text, reader.context).has_value()) << text;

    // A document whose values nest far deeper than the writer's is refused before the recursive reader sees it.
    juce::String deep("{\"schemaVersion\": 5, \"global\": ");
    // Fifty thousand levels could exhaust the stack in a reader that recurses per level, so the
    // call has to come back with a refusal instead of crashing.
    for (int i = 0; i < 50000; ++i)
        deep << "{\"a\": ";
    EXPECT_FALSE(readStateJsonText(deep, reader.context).has_value());
}

// The values lie within the limits the reader applies, such as a whole tempo and modes inside
// their ranges, since clamping or rounding would change the text.
TEST(StateJsonTest, ReadsBackWhatItWrote)
{
    PublishedControlState snapshot;
    snapshot.activeLoop = kLoopC;
    GlobalSettingsPatch& settings = snapshot.global;
    settings.inputDb = -1.5;
    settings.dryDb = -7.25;
    settings.wetDb = -0.1;
    settings.lengthQuantizeMode = 5;
    settings.rateScaleMode = 2;
    settings.lengthQuantizeBpm = 133.0;
    settings.reverbPredelayMs = 12.3456789012345;
    settings.reverbInputAmountPercent = 70.0;
    settings.reverbInputLowpassHz = 12000.0;
    settings.reverbInputHighpassHz = 35.0;
    settings.reverbDampingHz = 5000.0;
    settings.reverbModFrequencyHz = 0.1 + 0.2;
    settings.reverbModDepthMs = 3.0;
    settings.reverbShimmerPercent = 25.0;
    settings.recordChainEnabled = true;
    settings.autoTruncationEnabled = false;
    settings.recordThresholdDb = -33.3;
    snapshot.global.lfos[65] = {true, true, 1.0 / 3.0, 0.9, 16.0, -2.0};
    LoopControlState a;
    a.pan = 1.0 / 7.0;
    a.loopStartSeconds = 0.123456789;
    a.noteMode = 1;
    a.loopInputPercentByLoopNumber[2] = 12.5;
    a.lfos[0] = {true, true, -0.5, 0.5, 1.0, 3.0};
    LoopControlState c = a;
    c.pan = -0.75;
    c.recordMode = 1;
    snapshot.loops.emplace(voiceHandleKey(kLoopA), a);
    snapshot.loops.emplace(voiceHandleKey(kLoopC), c);

    ReaderContext reader;
    const auto text = writeStateJsonText(snapshot, reader.context.loops);
    const auto state = reader.read(text);
    // Fatal because the next statement dereferences the optional.
    ASSERT_TRUE(state.activeLoop.has_value());
    EXPECT_EQ(*state.activeLoop, kLoopC);
    // The framework's writer keeps up to 16 significant digits, so values come back within an ulp or two.
    EXPECT_DOUBLE_EQ(*state.global.reverbPredelayMs, *settings.reverbPredelayMs);
    EXPECT_DOUBLE_EQ(*state.global.reverbModFrequencyHz, *settings.reverbModFrequencyHz);
    EXPECT_DOUBLE_EQ(*state.global.recordThresholdDb, *settings.recordThresholdDb);
    EXPECT_EQ(state.global.lengthQuantizeMode, settings.lengthQuantizeMode);
    EXPECT_EQ(state.global.rateScaleMode, settings.rateScaleMode);
    // Index 65 comes back unmoved because the writer stores the current version.
    EXPECT_DOUBLE_EQ(state.global.lfos[65].min, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(reader.loop(state, kLoopA).pan, 1.0 / 7.0);
    EXPECT_DOUBLE_EQ(reader.loop(state, kLoopA).loopStartSeconds, 0.123456789);
    EXPECT_EQ(reader.loop(state, kLoopC).recordMode, 1);
    EXPECT_EQ(reader.loop(state, kLoopC).lfos[0].phase, 3.0);
    // kLoopB was listed without a state and written as null, which must not create an entry on
    // reading.
    EXPECT_EQ(state.loops.count(voiceHandleKey(kLoopB)), 0u);

    PublishedControlState again;
    again.activeLoop = state.activeLoop;
    again.global = state.global;
    again.loops = state.loops;
    // Comparing the whole text covers the fields not checked one by one. It also shows that the
    // dirty flags set by reading do not reach the document.
    EXPECT_EQ(writeStateJsonText(again, reader.context.loops), text);
}

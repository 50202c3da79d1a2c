/*
 * Translates between the editor's plain records and the two JSON documents of a session archive,
 * in both directions and with the same keys. Writing stores current values, while reading lays a
 * document over the caller's record and limits what it finds to valid ranges. Parameter indices
 * from older archives are recognised by a missing key and moved up by one: the global index within
 * readSessionGlobalState, the per-loop index in loopParameterAfterLoopStates, which needs the loop
 * blocks to decide. Bass frequencies pass through a MIDI note in both directions, so a saved loop
 * reads back at the same pitch.
 */
#include "SessionStateDocuments.h"

#include "EditorDocumentKeys.h"
#include "EditorJson.h"
#include "footer/FooterParameterKinds.h"
#include "session/SessionArchiveFormat.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Identifier kQuantizeLoopLength("quantizeLoopLength");
const juce::Identifier kLengthQuantizeMode("lengthQuantizeMode");
const juce::Identifier kRateScaleMode("rateScaleMode");
const juce::Identifier kQuantizeBpm("quantizeBpm");
const juce::Identifier kGridPatternsByTile("gridPatternsByTile");
const juce::Identifier kMonomeLoopAssignmentsByTile("monomeLoopAssignmentsByTile");
const juce::Identifier kRecordChainEnabled("recordChainEnabled");
const juce::Identifier kAutoTruncationEnabled("autoTruncationEnabled");
const juce::Identifier kRecordThresholdDb("recordThresholdDb");
const juce::Identifier kSelectedGlobalParameter("selectedGlobalParameter");
const juce::Identifier kSelectedLoopParameter("selectedLoopParameter");
const juce::Identifier kLoopMode("loopMode");
const juce::Identifier kTapeStopMode("tapeStopMode");

constexpr int kMaxLengthQuantizeMode = 6;
constexpr int kMaxRateScaleMode = 3;
constexpr int kQuantizeLoopLengthMode = 3;
// The first global parameter whose index an archive without a record threshold wrote one lower.
constexpr int kFirstShiftedGlobalParameter = 3;
// The first per-loop parameter after Tape Stop, which older archives did not have.
constexpr int kFirstShiftedLoopParameter = 9;
constexpr int kDefaultBassNote = 36;

bool hasProperty(const juce::var& object, const juce::Identifier& key)
{
    return isJsonObject(object) && object.getDynamicObject()->hasProperty(key);
}

// Clamps while the value is still a double, since casting a number too large for an int would be
// undefined. A count of 19 gives 0..18.
int clampedIndex(double index, int count)
{
    return static_cast<int>(std::clamp(index, 0.0, static_cast<double>(count - 1)));
}
} // namespace

int bassNoteOfFrequency(double hz) noexcept
{
    // Written as a negated comparison so that a NaN, which fails every comparison, also takes the
    // default note instead of reaching the logarithm.
    if (!(hz > 0.0))
        return kDefaultBassNote;
    // Twelve notes to the octave around A4, note 69 at 440 Hz: 110 Hz is two octaves lower, so 12
    // * -2 + 69 gives 45.
    const double note = std::nearbyint(12.0 * std::log2(hz / 440.0) + 69.0);
    return static_cast<int>(std::clamp(note, 0.0, 127.0));
}

// The inverse of bassNoteOfFrequency for notes 0..127: note 57 is 12 below 69 and gives 220 Hz.
double frequencyOfBassNote(int note) noexcept
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

juce::var writeSessionGlobalState(const CachedGlobals& globals, const FooterSelection& selection, bool loopMode,
                                  const juce::var& gridPatternsByTile, const juce::var& monomeLoopAssignmentsByTile)
{
    auto* state = new juce::DynamicObject();
    // The flag repeats what the mode already says; readSessionGlobalState looks at it only in a
    // document that has no lengthQuantizeMode.
    state->setProperty(kQuantizeLoopLength, globals.lengthQuantizeMode != 0);
    state->setProperty(kLengthQuantizeMode, clampLengthQuantizeMode(globals.lengthQuantizeMode));
    state->setProperty(kRateScaleMode, clampRateScaleMode(globals.rateScaleMode));
    state->setProperty(kQuantizeBpm, globals.lengthQuantizeBpm);
    state->setProperty(kGridPatternsByTile, gridPatternsByTile);
    state->setProperty(kMonomeLoopAssignmentsByTile, monomeLoopAssignmentsByTile);
    state->setProperty(kRecordChainEnabled, globals.recordChainEnabled);
    state->setProperty(kAutoTruncationEnabled, globals.autoTruncationEnabled);
    // The presence of this key also tells the reader that global parameters use the current
    // numbering, so it must be written even when the threshold is at its default.
    state->setProperty(kRecordThresholdDb, globals.recordThresholdDb);
    writeLevelAndReverbValues(*state, globals, KeyStyle::session);
    state->setProperty(kSelectedGlobalParameter, selection.globalParameter);
    state->setProperty(kSelectedLoopParameter, selection.loopParameter);
    state->setProperty(kLoopMode, loopMode);
    return state;
}

void readSessionGlobalState(const juce::var& state, CachedGlobals& globals, FooterSelection& selection)
{
    if (!isJsonObject(state))
        return;
    if (hasProperty(state, kLengthQuantizeMode))
        globals.lengthQuantizeMode = static_cast<std::uint8_t>(
            readClampedInteger(state, kLengthQuantizeMode, globals.lengthQuantizeMode, 0, kMaxLengthQuantizeMode));
    else
        globals.lengthQuantizeMode = readBoolProperty(state, kQuantizeLoopLength, false) ? kQuantizeLoopLengthMode : 0;
    globals.rateScaleMode =
        static_cast<std::uint8_t>(readClampedInteger(state, kRateScaleMode, 0, 0, kMaxRateScaleMode));
    globals.lengthQuantizeBpm = readJsonNumber(state, kQuantizeBpm, globals.lengthQuantizeBpm);
    globals.recordChainEnabled = readBoolProperty(state, kRecordChainEnabled, globals.recordChainEnabled);
    globals.autoTruncationEnabled = readBoolProperty(state, kAutoTruncationEnabled, globals.autoTruncationEnabled);
    globals.recordThresholdDb =
        clampRecordThresholdDb(readJsonNumber(state, kRecordThresholdDb, globals.recordThresholdDb));
    readLevelAndReverbValues(state, globals, KeyStyle::session);

    // Truncated before the comparison, so 2.9 counts as 2 and is not moved. Without a threshold
    // key, 5 becomes 6, and 18 becomes 19 and is clamped back to 18.
    double global = std::trunc(readJsonNumber(state, kSelectedGlobalParameter, selection.globalParameter));
    if (!hasProperty(state, kRecordThresholdDb) && global >= kFirstShiftedGlobalParameter)
        global += 1.0;
    selection.globalParameter = clampedIndex(global, kGlobalParameterCount);
    // Only clamped here; whether this index needs moving depends on the loop blocks, which this
    // document does not contain.
    selection.loopParameter = clampedIndex(
        std::trunc(readJsonNumber(state, kSelectedLoopParameter, selection.loopParameter)), kLoopParameterCount);
}

juce::var writeSessionLoopState(const LoopControlValues& record, int loopNumber, bool playing, bool recording)
{
    auto values = record;
    // Snaps the frequency to its nearest note in the copy, not in the caller's record: 100 Hz is
    // nearest to note 43 and is written as about 98 Hz.
    values.tapeBassFrequency = frequencyOfBassNote(bassNoteOfFrequency(record.tapeBassFrequency));
    return writeLoopUiState(values, loopNumber, playing, recording);
}

LoopControlValues readSessionLoopState(LoopControlValues record, const juce::var& state)
{
    if (!isJsonObject(state))
        return record;
    readLoopValues(state, record, KeyStyle::session);
    // Runs whether or not the block had a bass frequency, so a value kept from the record is
    // snapped too. Snapping a second time changes nothing.
    record.tapeBassFrequency = frequencyOfBassNote(bassNoteOfFrequency(record.tapeBassFrequency));
    return record;
}

int loopParameterAfterLoopStates(const juce::var& loopStates, int loopParameter)
{
    // One block with the key is enough to mark the archive as current. With no blocks at all, or
    // no object, the index is treated as an older one.
    bool anyTapeStop = false;
    if (auto* object = loopStates.getDynamicObject(); object != nullptr)
        for (const auto& property : object->getProperties())
            anyTapeStop = anyTapeStop || hasProperty(property.value, kTapeStopMode);
    if (!anyTapeStop && loopParameter >= kFirstShiftedLoopParameter)
        ++loopParameter;
    // Without the key, 8 stays 8 and 9 becomes 10; the clamp catches 46, which would otherwise
    // become 47.
    return std::clamp(loopParameter, 0, kLoopParameterCount - 1);
}

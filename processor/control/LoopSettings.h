#pragma once

#include "ControlRecords.h"
#include "FixedLoopMap.h"
#include "LoopKey.h"

#include "NoteEnvelope.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The settings the processor last pushed to the engine for one loop: the loop's control values and the slew times
// that travel with every pan and volume change.
struct LoopSettings : LoopControlValues
{
    double panSlewSeconds = 0.05;
    double volumeSlewSeconds = 0.05;
};

// Fixed storage, so the audio thread's pushes and publications of the table never allocate.
using LoopSettingsTable = FixedLoopMap<LoopSettings>;

// A partial change of a loop's settings, as the grid and the script runtime make them; the loop input
// percentages are not part of it.
struct LoopSettingsUpdate
{
    std::optional<double> pan;
    std::optional<double> panSlewSeconds;
    std::optional<double> volumeDb;
    std::optional<double> volumeSlewSeconds;
    std::optional<double> inputWriteGain;
    std::optional<double> bufferKeepGain;
    std::optional<double> bufferKeepFilterCutoffHz;
    std::optional<double> loopStartSeconds;
    std::optional<double> loopLengthSeconds;
    std::optional<double> playbackRate;
    std::optional<double> fadeTimeSeconds;
    std::optional<double> sendBus1;
    std::optional<double> tapeBias;
    std::optional<double> tapePregain;
    std::optional<double> tapeBassFrequency;
    std::optional<double> tapeBassBoost;
    std::optional<double> tapeBassQ;
    std::optional<std::int32_t> tapeStopMode;
    std::optional<double> postLowpassFrequencyHz;
    std::optional<double> postLowpassQ;
    std::optional<double> postHighpassFrequencyHz;
    std::optional<double> postHighpassQ;
    std::optional<double> noteAttackSeconds;
    std::optional<double> noteDecaySeconds;
    std::optional<double> noteSustainLevel;
    std::optional<double> noteReleaseSeconds;
    std::optional<double> noteStartPercent;
    std::optional<double> resetEverySeconds;
    std::optional<double> resetToPercent;
    std::optional<std::int32_t> midiChannelMode;
    std::optional<std::int32_t> noteMode;
    std::optional<std::int32_t> recordMode;
    std::optional<double> inputLivePercent;
    std::optional<bool> dawSyncEnabled;
};

// The engine arguments of a loop's last successful push: the next push calls only the setters whose argument
// changed, so a loop that an oscillator moves costs the engine little more than the moving value. What other code
// sets on the engine directly is not tracked; the processor forgets a loop's record whenever it changes the loop's
// engine state itself (the input routing is rebuilt for every loop when the list changes).
struct EnginePushRecord
{
    static constexpr std::size_t kPatchArguments = 16;
    static constexpr std::size_t kSetterArguments = 13;

    std::array<double, kPatchArguments> patch{};
    std::array<double, kSetterArguments> setters{};
    // The routing's inputs. The loops feeding this one change only with the list, and every change of the list
    // rebuilds the routing and forgets every record.
    bool routed = false;
    double inputLivePercent = 0.0;
    std::array<double, kMaxLoops> loopInputPercentByLoopNumber{};
    // The last push came from the loop's live control record and stored its values whole, and nothing has written
    // the loop's stored settings since: the next push of that record stores only the values it says moved.
    bool mirrorsLiveRecord = false;
};

using EnginePushTable = FixedLoopMap<EnginePushRecord>;

// A push of a loop's live control record: marked dirty, every value may have changed; otherwise only the values of
// the oscillators whose kinds are set (bit n: kind n) moved since the record's last push.
struct LiveRecordPush
{
    bool dirty = true;
    std::uint64_t oscillatorKinds = 0;
    // Where the loop's records most likely are in the loop tables (its place in the list).
    std::size_t tableIndex = 0;
};

// Which part of the loop window a push sends to the engine.
enum class WindowUpdate : std::uint8_t
{
    None = 0,
    Start = 1,
    Length = 2,
    StartAndLength = 3,
};

// One push of a loop's values: the window part, and whether the settings other than the window go too.
struct LoopApplyRequest
{
    LoopControlValues values;
    WindowUpdate windowUpdate = WindowUpdate::None;
    bool applySettings = false;
};

constexpr double kMinLoopLengthSeconds = 0.005;
constexpr double kMaxVolumeDb = 12.0;
constexpr double kMinVolumeDb = -160.0;

// NaN gives 0; minus infinity -160; anything else clamped to -160..12.
double clampVolumeDb(double db) noexcept;
// The value when it is finite and above 0.005 s, else 0.005 s.
double clampLoopLengthSeconds(double seconds) noexcept;
// The volume the engine receives: NaN gives 0, -160 dB and below silence (minus infinity), above 12 gives 12.
double sanitizeVolumeDb(double db) noexcept;

// Tape-stop mode 0..3, channel mode 0..17, note and record mode 0..1, live input 0..100 %.
void clampStoredModes(LoopControlValues& values) noexcept;

// The settings made from control values: default slews, modes clamped.
LoopSettings loopSettingsFromControlState(const LoopControlValues& values) noexcept;

// Stores the present fields of an update, the keep filter cutoff through its on/off clamp and the modes clamped.
void applyLoopSettingsUpdate(LoopSettings& settings, const LoopSettingsUpdate& update) noexcept;

// The time an engine push may fade: the fade time given (0 when not finite) limited to 0..10 s and to a quarter of
// the loop's length.
double boundedFadeSeconds(double fadeTimeSeconds, double loopLengthSeconds) noexcept;

// The engine's note envelope of a loop's values; note mode 0 (start where the last note head is) is the engine's 1.
kovo::NoteEnvelope loopNoteEnvelope(const LoopControlValues& values) noexcept;

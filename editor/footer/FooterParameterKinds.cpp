/*
 * Supplies the names, ranges, steps and orderings of the footer's parameters from constant tables.
 * Lookups try the loop table, indexed directly by kind, then search the global table, then use a
 * fallback row, so an unknown kind still gets an answer. Kinds, LoopParameter numbers and global
 * indices are separate numberings that overlap in value, so callers have to convert between them
 * with the functions here. Loop Length and Loop Start alone have moving maxima, each worked out
 * from the loop's duration and the other value.
 */
#include "FooterParameterKinds.h"

#include <algorithm>

namespace
{
namespace k = control_kind;

// A row stores no kind because its position is the kind; inserting or moving a row shifts the
// meaning of those after it.
struct LoopParameterInfo
{
    const char* name;
    double minimum;
    double maximum;
    double step;
};

// Indexed by kind. The input slots' names are completed with their number.
constexpr std::array<LoopParameterInfo, kLoopParameterCount> kLoopKinds = {{
    {"Pan", -1.0, 1.0, 0.05},           {"Volume", -160.0, 12.0, 1.0},
    {"Record Keep", 0.0, 1.0, 0.05},    {"Record New", 0.0, 1.0, 0.05},
    {"Loop Length", 0.005, 60.0, 0.1},  {"Loop Start", 0.0, 60.0, 0.1},
    {"Rate", -4.0, 4.0, 0.05},          {"Fade Time", 0.0, 10.0, 0.01},
    {"Reverb", 0.0, 1.0, 0.05},         {"Tape Stop", 0.0, 3.0, 1.0},
    {"Tape Bias", -2.0, 2.0, 0.05},     {"Tape Gain", 0.0, 16.0, 0.05},
    {"Bass Freq", 24.0, 60.0, 1.0},     {"Bass Boost", 0.0, 24.0, 1.0},
    {"Bass Q", 0.25, 4.0, 0.05},        {"Post LPF", 20.0, 18000.0, 100.0},
    {"Post LPF Q", 0.0, 1.0, 0.05},     {"Post HPF", 20.0, 18000.0, 100.0},
    {"Post HPF Q", 0.0, 1.0, 0.05},     {"Note Attack", 0.0, 20.0, 0.05},
    {"Note Decay", 0.0, 20.0, 0.05},    {"Note Sustain", 0.0, 1.0, 0.05},
    {"Note Release", 0.0, 20.0, 0.05},  {"Note Start %", 0.0, 100.0, 1.0},
    {"DAW Sync", 0.0, 1.0, 1.0},        {"MIDI CH", 0.0, 17.0, 1.0},
    {"Note Mode", 0.0, 1.0, 1.0},       {"Record Mode", 0.0, 1.0, 1.0},
    {"Input Loop 1", 0.0, 100.0, 1.0},  {"Input Loop 2", 0.0, 100.0, 1.0},
    {"Input Loop 3", 0.0, 100.0, 1.0},  {"Input Loop 4", 0.0, 100.0, 1.0},
    {"Input Loop 5", 0.0, 100.0, 1.0},  {"Input Loop 6", 0.0, 100.0, 1.0},
    {"Input Loop 7", 0.0, 100.0, 1.0},  {"Input Loop 8", 0.0, 100.0, 1.0},
    {"Input Loop 9", 0.0, 100.0, 1.0},  {"Input Loop 10", 0.0, 100.0, 1.0},
    {"Input Loop 11", 0.0, 100.0, 1.0}, {"Input Loop 12", 0.0, 100.0, 1.0},
    {"Input Loop 13", 0.0, 100.0, 1.0}, {"Input Loop 14", 0.0, 100.0, 1.0},
    {"Input Loop 15", 0.0, 100.0, 1.0}, {"Reset Every", 0.0, 60.0, 0.01},
    {"Reset To", 0.0, 100.0, 1.0},      {"Record Keep Freq", 0.0, 20000.0, 100.0},
    {"Input Live", 0.0, 100.0, 1.0},
}};

// In global index order.
constexpr std::array<GlobalParameterInfo, kGlobalParameterCount> kGlobalKinds = {{
    {k::kPreset, 0.0, 15.0, 1.0, "Preset (hold z to save)"},
    {k::kQuantizeResolution, 0.0, 6.0, 1.0, "Quantize Resolution"},
    {k::kGlobalLfo, 0.0, 1.0, 1.0, "Global LFO"},
    {k::kRecordChain, 0.0, 1.0, 1.0, "Record Chain"},
    {k::kRecordThreshold, -120.0, 0.0, 1.0, "Record Threshold"},
    {k::kQuantizeBpm, 1.0, 300.0, 1.0, "Quantize BPM"},
    {k::kInput, -60.0, 24.0, 1.0, "Input"},
    {k::kDry, -60.0, 24.0, 1.0, "Dry"},
    {k::kWet, -60.0, 24.0, 1.0, "Wet"},
    {k::kReverbPredelay, 0.0, 300.0, 1.0, "Reverb Predelay"},
    {k::kReverbInput, 0.0, 100.0, 1.0, "Reverb Input"},
    {k::kReverbInputLowpass, 1.0, 20000.0, 100.0, "Reverb In LPF"},
    {k::kReverbInputHighpass, 1.0, 1000.0, 100.0, "Reverb In HPF"},
    {k::kReverbDamping, 10.0, 20000.0, 100.0, "Reverb Damping"},
    {k::kReverbModFrequency, 0.01, 4.0, 0.1, "Reverb Mod Freq"},
    {k::kReverbModDepth, 0.0, 10.0, 0.25, "Reverb Mod Depth"},
    {k::kRateScale, 0.0, 3.0, 1.0, "Rate Scale"},
    {k::kRecordTruncation, 0.0, 1.0, 1.0, "Record Truncation"},
    {k::kReverbShimmer, 0.0, 200.0, 1.0, "Reverb Shimmer"},
}};

// Holds LoopParameter numbers, not kinds. The first eight are translated through
// kFirstLoopParameterKinds, so 0 here means Volume although row 0 of kLoopKinds is Pan. From the
// ninth entry on the two numberings agree, and 28 to 42 are the input slots.
constexpr std::array<int, kLoopParameterCount> kLoopParameterOrder = {
    // Volume, Pan, Rate, Loop Start, Loop Length, Fade Time, Record New, Record Keep
    0,
    1,
    2,
    3,
    4,
    5,
    6,
    7,
    k::kRecordKeepFrequency,
    k::kResetEvery,
    k::kResetTo,
    k::kReverbSend,
    k::kTapeStop,
    k::kTapeBias,
    k::kTapeGain,
    k::kBassFrequency,
    k::kBassBoost,
    k::kBassQ,
    k::kPostLowpass,
    k::kPostLowpassQ,
    k::kPostHighpass,
    k::kPostHighpassQ,
    k::kNoteMode,
    k::kNoteAttack,
    k::kNoteDecay,
    k::kNoteSustain,
    k::kNoteRelease,
    k::kNoteStartPercent,
    k::kDawSync,
    k::kMidiChannel,
    k::kRecordMode,
    k::kInputLive,
    28,
    29,
    30,
    31,
    32,
    33,
    34,
    35,
    36,
    37,
    38,
    39,
    40,
    41,
    42};

// Holds indices into kGlobalKinds in stepping order, which differs from table order: 5 (Quantize
// BPM) follows 1 (Quantize Resolution), and 18 (Reverb Shimmer) comes before 16 (Rate Scale). Each
// index must appear once, or stepping cannot reach its row.
constexpr std::array<int, kGlobalParameterCount> kGlobalCycle = {0, 1,  5,  2,  3,  17, 4,  6,  7, 8,
                                                                 9, 10, 11, 12, 13, 14, 15, 18, 16};

// The kinds of LoopParameter 0..7; from 8 on a LoopParameter is its kind.
constexpr std::array<int, 8> kFirstLoopParameterKinds = {k::kVolume,     k::kPan,      k::kRate,      k::kLoopStart,
                                                         k::kLoopLength, k::kFadeTime, k::kRecordNew, k::kRecordKeep};

// Equals Loop Length's table minimum. If the two drifted apart, the computed maximum could fall
// below the minimum.
constexpr double kMinWindowSeconds = 0.005;
// Must match the position of the kQuantizeBpm row in kGlobalKinds, because adjacentGlobalParameter
// compares it with table indices, not kinds.
constexpr int kGlobalQuantizeBpmIndex = 5;

// Whole-number modes and switches: no LFO sweeps them and the value editor does not take them.
bool isDiscreteKind(int kind) noexcept
{
    switch (kind)
    {
    case k::kTapeStop:
    case k::kDawSync:
    case k::kMidiChannel:
    case k::kNoteMode:
    case k::kRecordMode:
    case k::kPreset:
    case k::kQuantizeResolution:
    case k::kRecordChain:
    case k::kGlobalLfo:
    case k::kRateScale:
    case k::kRecordTruncation:
        return true;
    default:
        return false;
    }
}

// The check has to come before the cast: a negative kind turned into an unsigned index would read
// far outside the table.
const LoopParameterInfo* findLoopParameter(int kind) noexcept
{
    return isLoopKind(kind) ? &kLoopKinds[static_cast<std::size_t>(kind)] : nullptr;
}

// Lets the lookups below answer for a kind in neither table, with a range of 0 to 1 and a step of
// 0.1, so callers need no null check.
constexpr LoopParameterInfo kUnknownKind{"PARAM", 0.0, 1.0, 0.1};
} // namespace

// Slots count from zero while the names count from one: Input Loop 1 is slot 0 and Input Loop 15
// is slot 14.
std::optional<int> inputSlotOf(int kind) noexcept
{
    if (kind < k::kFirstInputSlot || kind > k::kLastInputSlot)
        return std::nullopt;
    return kind - k::kFirstInputSlot;
}

// Inverts parameterKindForIndex by trying each index and taking the first match, so no second
// table has to be kept in step with it.
std::optional<int> hostParameterIndexOf(int kind) noexcept
{
    if (!isLoopKind(kind))
        return std::nullopt;
    for (int index = 0; index <= k::kLastLoopKind; ++index)
        if (parameterKindForIndex(index) == kind)
            return index;
    return std::nullopt;
}

// A search is needed because a row's position is its global index, not its kind. The returned
// pointer refers to a constant table and stays valid for the whole run.
const GlobalParameterInfo* findGlobalParameter(int kind) noexcept
{
    for (const auto& row : kGlobalKinds)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

const char* parameterBaseName(int kind) noexcept
{
    if (const auto* loop = findLoopParameter(kind))
        return loop->name;
    if (const auto* global = findGlobalParameter(kind))
        return global->name;
    return kUnknownKind.name;
}

double parameterMinimum(int kind) noexcept
{
    if (const auto* loop = findLoopParameter(kind))
        return loop->minimum;
    if (const auto* global = findGlobalParameter(kind))
        return global->minimum;
    return kUnknownKind.minimum;
}

// Ignores the loop's window. For Loop Length and Loop Start use boundedMaximum, since the 60 s
// held here can exceed a shorter loop.
double tableMaximum(int kind) noexcept
{
    if (const auto* loop = findLoopParameter(kind))
        return loop->maximum;
    if (const auto* global = findGlobalParameter(kind))
        return global->maximum;
    return kUnknownKind.maximum;
}

double parameterStep(int kind) noexcept
{
    if (const auto* loop = findLoopParameter(kind))
        return loop->step;
    if (const auto* global = findGlobalParameter(kind))
        return global->step;
    return kUnknownKind.step;
}

// A 10 s loop starting at 4 s allows a length of 6 s. With the start at the very end nothing
// remains, and the outer max still gives 0.005.
double loopLengthMaximum(double durationSeconds, double startSeconds) noexcept
{
    // Raised before the clamp below, because std::clamp requires an upper bound that is not under
    // its lower bound of 0.
    const double duration = std::max(durationSeconds, kMinWindowSeconds);
    return std::max(kMinWindowSeconds, duration - std::clamp(startSeconds, 0.0, duration));
}

// A 10 s loop with a 4 s length can start as late as 6 s. A length of 0 counts as 0.005 and gives
// 9.995; a length of 12 counts as 10 and gives 0.
double loopStartMaximum(double durationSeconds, double lengthSeconds) noexcept
{
    const double duration = std::max(durationSeconds, kMinWindowSeconds);
    const double length = lengthSeconds < kMinWindowSeconds ? kMinWindowSeconds : std::min(duration, lengthSeconds);
    return std::max(0.0, duration - length);
}

double boundedMinimum(int kind, double) noexcept
{
    return parameterMinimum(kind);
}

// Length is limited by the start and start by the length, so editing one changes the other's
// maximum and a cached result goes stale.
double boundedMaximum(int kind, double durationSeconds, double startSeconds, double lengthSeconds) noexcept
{
    if (kind == k::kLoopLength)
        return loopLengthMaximum(durationSeconds, startSeconds);
    if (kind == k::kLoopStart)
        return loopStartMaximum(durationSeconds, lengthSeconds);
    return tableMaximum(kind);
}

// Bass Freq is the one kind that can be typed but not swept; otherwise this matches
// acceptsTypedValue.
bool isLfoCapable(int kind) noexcept
{
    return kind >= 0 && kind <= k::kLastKind && kind != k::kBassFrequency && !isDiscreteKind(kind);
}

bool acceptsTypedValue(int kind) noexcept
{
    return kind >= 0 && kind <= k::kLastKind && !isDiscreteKind(kind);
}

// Clamps instead of failing: a negative kind shares slot 0 and one past the end shares the last
// slot, so a result does not prove that the kind was valid.
int lfoIndexOf(int kind) noexcept
{
    return std::clamp(kind, 0, k::kLastKind);
}

// Volume is both the answer for 0 and the fallback for numbers out of range. 6 becomes Record New
// through the table, while 12 stays 12.
int kindOfLoopParameter(int loopParameter) noexcept
{
    if (loopParameter < 1 || loopParameter > k::kLastLoopKind)
        return k::kVolume;
    if (loopParameter < static_cast<int>(kFirstLoopParameterKinds.size()))
        return kFirstLoopParameterKinds[static_cast<std::size_t>(loopParameter)];
    return loopParameter;
}

// The inverse of kindOfLoopParameter: Pan gives 1, and a kind outside the small table is returned
// unchanged. That works because the table holds exactly the first eight kinds; otherwise two kinds
// could share a number.
std::optional<int> footerParameterToLoopParameter(int kind) noexcept
{
    if (!isLoopKind(kind))
        return std::nullopt;
    for (int i = 0; i < static_cast<int>(kFirstLoopParameterKinds.size()); ++i)
        if (kFirstLoopParameterKinds[static_cast<std::size_t>(i)] == kind)
            return i;
    return kind;
}

// An index out of range takes the nearest end: -1 gives Preset and 99 gives Reverb Shimmer.
int globalKindAt(int index) noexcept
{
    return kGlobalKinds[static_cast<std::size_t>(std::clamp(index, 0, kGlobalParameterCount - 1))].kind;
}

std::optional<int> globalIndexOfKind(int kind) noexcept
{
    for (int i = 0; i < kGlobalParameterCount; ++i)
        if (kGlobalKinds[static_cast<std::size_t>(i)].kind == kind)
            return i;
    return std::nullopt;
}

const std::array<int, kLoopParameterCount>& loopParameterOrder() noexcept
{
    return kLoopParameterOrder;
}

const std::array<int, kGlobalParameterCount>& globalParameterCycle() noexcept
{
    return kGlobalCycle;
}

// With quantisation off, a step forward from 1 meets 5, skips it and returns 2. A current index
// not found in the cycle counts as position 0, and a direction of 0 steps forward.
int adjacentGlobalParameter(int current, int direction, bool quantizeOn) noexcept
{
    int position = 0;
    for (int i = 0; i < kGlobalParameterCount; ++i)
        if (kGlobalCycle[static_cast<std::size_t>(i)] == current)
            position = i;
    const int step = direction < 0 ? -1 : 1;
    for (int tries = 1; tries <= kGlobalParameterCount; ++tries)
    {
        // Adding the count before the second remainder handles stepping back from position 0: -1 %
        // 19 is -1 in C++, and (-1 + 19) % 19 is 18, the end of the cycle.
        position = ((position + step) % kGlobalParameterCount + kGlobalParameterCount) % kGlobalParameterCount;
        const int candidate = kGlobalCycle[static_cast<std::size_t>(position)];
        if (quantizeOn || candidate != kGlobalQuantizeBpmIndex)
            return candidate;
    }
    return current;
}

#include "ControlKinds.h"
#include "ControlRecords.h"
#include "LoopPushArguments.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
std::uint64_t countedByHand(const LoopOscillators& oscillators)
{
    std::uint64_t on = 0;
    for (std::size_t kind = 0; kind < oscillators.size(); ++kind)
        if (oscillators[kind].enabled)
            on |= std::uint64_t{1} << kind;
    return on;
}

LfoState running()
{
    return LfoState{true, true, 0.0, 1.0, 2.0, 0.0};
}
} // namespace

// The set is asked for before and after each change, as the audio callback asks for it in every block.
TEST(LoopOscillatorsTest, EveryWayToChangeAnOscillatorIsCounted)
{
    LoopOscillators::Table table{};
    table[3] = running();
    table[46] = running();
    LoopOscillators other;
    other[12] = running();

    struct Case
    {
        const char* change;
        std::function<void(LoopOscillators&)> apply;
    };
    const std::vector<Case> cases = {
        {"switch one on", [](LoopOscillators& o) { o[5].enabled = true; }},
        {"switch one off", [](LoopOscillators& o) { o[0].enabled = false; }},
        {"replace one", [](LoopOscillators& o) { o[40] = running(); }},
        {"through the iterators", [](LoopOscillators& o) { o.begin()[7].enabled = true; }},
        {"every one off through a loop",
         [](LoopOscillators& o)
         {
             for (auto& lfo : o)
                 lfo.enabled = false;
         }},
        {"a whole table", [&](LoopOscillators& o) { o = table; }},
        {"a copy of another", [&](LoopOscillators& o) { o = other; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.change);
        LoopOscillators oscillators;
        oscillators[0] = running();
        ASSERT_EQ(oscillators.switchedOn(), 1u);
        c.apply(oscillators);
        EXPECT_EQ(oscillators.switchedOn(), countedByHand(oscillators));
        const LoopOscillators copy(oscillators);
        LoopOscillators counted = copy;
        EXPECT_EQ(counted.switchedOn(), countedByHand(oscillators));
    }

    LoopOscillators fromTable(table);
    EXPECT_EQ(fromTable.switchedOn(), (std::uint64_t{1} << 3) | (std::uint64_t{1} << 46));
    EXPECT_EQ(LoopOscillators{}.switchedOn(), 0u);
}

namespace
{
// Every argument a push can send for these values, each with the part of the push that sends it.
struct Argument
{
    double value;
    PushParts part;
};

std::vector<Argument> pushArguments(const LoopControlValues& v)
{
    constexpr double kSlewSeconds = 0.05;
    // Patch argument index to its group: input write, buffer keep, keep filter, pan (2), volume (2), envelope (8),
    // tape stop.
    constexpr std::size_t kGroupOfArgument[EnginePushRecord::kPatchArguments] = {0, 1, 2, 3, 3, 4, 4, 5,
                                                                                 5, 5, 5, 5, 5, 5, 5, 6};
    std::vector<Argument> arguments;
    const auto patch = loopPatchArguments(v, kSlewSeconds, kSlewSeconds);
    for (std::size_t i = 0; i < patch.size(); ++i)
        arguments.push_back({patch[i], patchGroupPart(kGroupOfArgument[i])});
    // The fade's bound by the window's length is worked out on every push whatever moved; a fixed length here.
    constexpr double kWindowSeconds = 60.0;
    const auto setters = loopSetterArguments(v, boundedFadeSeconds(v.fadeTimeSeconds, kWindowSeconds));
    for (std::size_t i = 0; i < setters.size(); ++i)
        arguments.push_back({setters[i], setterPart(i)});
    arguments.push_back({v.inputLivePercent, kRoutingPart});
    for (const double percent : v.loopInputPercentByLoopNumber)
        arguments.push_back({percent, kRoutingPart});
    return arguments;
}
} // namespace

// A push that knows only some oscillators moved works out only the parts their kinds name: every argument an
// oscillator's output can change must lie in one of them.
TEST(LoopPushArgumentsTest, EveryOscillatorKindNamesThePartsItsValueFeeds)
{
    constexpr int kSourceLoop = 3;
    for (int kind = 0; kind <= control_kind::kLastLoopKind; ++kind)
    {
        if (!isLfoDrivenLoopKind(kind))
            continue;
        SCOPED_TRACE(kind);
        const LoopControlState before;
        const auto parts = pushPartsOfLoopKind(kind);
        EXPECT_NE(parts, kEveryPushPart);
        bool moved = false;
        auto window = WindowWrite::none;
        for (const double output : {-3.5, 0.37, 7.25, 50.0})
        {
            LoopControlState after = before;
            window = setLoopControlFromLfo(after, kind, output, kSourceLoop);
            const auto was = pushArguments(before);
            const auto is = pushArguments(after);
            for (std::size_t i = 0; i < was.size(); ++i)
            {
                if (was[i].value == is[i].value)
                    continue;
                moved = true;
                EXPECT_NE(parts & is[i].part, 0u) << "argument " << i << " output " << output;
            }
        }
        // Only the window's kinds move nothing among the arguments: the window is pushed apart.
        EXPECT_NE(moved, window != WindowWrite::none);
        if (window != WindowWrite::none)
        {
            EXPECT_EQ(parts, 0u);
        }
    }
}

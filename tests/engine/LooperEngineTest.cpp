/*
 * Tests the engine block by block: preparation, levels, queued commands, events, loop allocation
 * and the equality of its SIMD builds. A test prepares an engine, lends it sample memory through
 * addLoop, changes settings or queues commands, and calls process() on a StereoBlock; queued
 * commands take effect inside that call. What happened is then read from the output samples, the
 * sample clock, the polled events, the status of the last block's commands or the voice itself.
 * The loop memory stays with the test, which can therefore fill it beforehand and inspect what was
 * recorded afterwards. The last test plays one long scenario on several engines in step and
 * compares them bit for bit.
 */
#include "LooperEngine.h"
#include "SimdLevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace kovo
{
namespace
{
constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 256;
constexpr std::uint32_t kVoices = 16;
const double kInf = std::numeric_limits<double>::infinity();

// Uses EXPECT because gtest's ASSERT macros can only be used in functions that return void. After
// a failed preparation the caller still gets the engine, just unprepared.
std::unique_ptr<LooperEngine> makePreparedEngine(std::uint32_t block = kBlock)
{
    auto engine = std::make_unique<LooperEngine>();
    EXPECT_EQ(engine->prepare({kRate, kVoices, block}), Status::ok);
    return engine;
}

// A stereo block with a known input signal and room for the output.
struct StereoBlock
{
    // The outputs start at 99.0, a value no test here produces, so an untouched output can be told
    // from one filled with silence.
    std::vector<double> inLeft, inRight, outLeft, outRight;

    explicit StereoBlock(std::uint32_t n, double leftValue = 0.0, double rightValue = 0.0)
        : inLeft(n, leftValue), inRight(n, rightValue), outLeft(n, 99.0), outRight(n, 99.0)
    {
    }

    // The view holds raw pointers into the vectors and does not compare n with their size. The
    // block must outlive the view, and n may not exceed the length it was built with.
    ProcessBlock view(std::uint32_t n) { return {inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), n}; }
    ProcessBlock view() { return view(static_cast<std::uint32_t>(inLeft.size())); }
};

// Loop memory owned by the test, as the processor owns it in the instrument.
struct LoopMemory
{
    // The engine receives the addresses of these samples, so the vectors must not be resized while
    // a loop uses them.
    std::vector<double> left, right;
    explicit LoopMemory(std::uint32_t frames) : left(frames, 0.0), right(frames, 0.0) {}
    std::uint32_t frames() const { return static_cast<std::uint32_t>(left.size()); }
};

// Opens the window over the whole memory, from frame 0 up to its end. As the function returns a
// value it can only EXPECT success; after a failure the test goes on with whatever handle came
// back.
VoiceHandle addLoop(LooperEngine& engine, LoopMemory& memory)
{
    const auto result =
        engine.allocateVoice(memory.left.data(), memory.right.data(), memory.frames(), 0, memory.frames(), 0.01);
    EXPECT_EQ(result.status, Status::ok);
    return result.handle;
}

TEST(LooperEngineTest, UnpreparedEngineAnswersInvalidStateEverywhere)
{
    auto engine = std::make_unique<LooperEngine>();
    StereoBlock block(kBlock);
    EXPECT_EQ(engine->process(block.view()), Status::invalid_state);
    EXPECT_EQ(block.outLeft[0], 99.0) << "outputs untouched";
    EXPECT_EQ(engine->setInputDb(0), Status::invalid_state);
    EXPECT_EQ(engine->setWetSlewSeconds(0.1), Status::invalid_state);
    // A getter has no value to give before preparation, so it answers 0 dB together with the
    // status. Callers have to look at the status, since 0 dB is also a valid level.
    const auto dry = engine->getDryDb();
    EXPECT_EQ(dry.status, Status::invalid_state);
    EXPECT_EQ(dry.db, 0.0);
    EngineEventRecord events[4];
    EXPECT_EQ(engine->pollEvents(events, 4).status, Status::invalid_state);
    LoopMemory memory(480);
    EXPECT_EQ(engine->allocateVoice(memory.left.data(), memory.right.data(), 480, 0, 480, 0).status,
              Status::invalid_state);
    // No loop can exist yet, so the handle is made by hand. The answer is invalid_state and not
    // invalid_voice_id: the missing preparation is reported ahead of the unknown handle.
    EXPECT_EQ(engine->setLoopBoundsSeconds(VoiceHandle::make(0, 1), 0, 1), Status::invalid_state);
}

TEST(LooperEngineTest, RefusesBadPreparationAndStaysUnprepared)
{
    struct Case
    {
        const char* name;
        EngineConfig config;
    };
    const Case cases[] = {
        {"NaN rate", {std::nan(""), kVoices, kBlock}}, {"zero rate", {0.0, kVoices, kBlock}},
        {"negative rate", {-1.0, kVoices, kBlock}},    {"no voices", {kRate, 0, kBlock}},
        {"empty block", {kRate, kVoices, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new engine per case, so a refusal cannot be hidden by the state an earlier case left
        // behind.
        auto engine = std::make_unique<LooperEngine>();
        EXPECT_EQ(engine->prepare(c.config), Status::invalid_argument);
        EXPECT_FALSE(engine->isPrepared());
        StereoBlock block(kBlock);
        // A refused configuration must leave nothing half set up, so processing answers just as it
        // does on an engine that was never prepared.
        EXPECT_EQ(engine->process(block.view()), Status::invalid_state);
    }
}

TEST(LooperEngineTest, SilenceInGivesSilenceOutAndTheClockAdvances)
{
    auto engine = makePreparedEngine();
    StereoBlock block(kBlock, 0.5, -0.25); // dry starts at -inf: the input is not heard
    ASSERT_EQ(engine->process(block.view()), Status::ok);
    for (std::uint32_t i = 0; i < kBlock; ++i)
    {
        ASSERT_EQ(block.outLeft[i], 0.0);
        ASSERT_EQ(block.outRight[i], 0.0);
    }
    // The clock counts frames, so one block of 256 moves it from 0 to 256 even if nothing sounds.
    EXPECT_EQ(engine->getSampleClock(), kBlock);
}

TEST(LooperEngineTest, DryLevelPassesTheInputThroughAfterTheInputLevel)
{
    auto engine = makePreparedEngine();
    ASSERT_EQ(engine->setDryDb(0.0), Status::ok);
    StereoBlock block(kBlock, 0.5, -0.25);
    ASSERT_EQ(engine->process(block.view()), Status::ok);
    // Already the very first sample has the full level, because without a slew time the dry level
    // jumps.
    EXPECT_DOUBLE_EQ(block.outLeft[0], 0.5);
    EXPECT_DOUBLE_EQ(block.outRight[kBlock - 1], -0.25);

    ASSERT_EQ(engine->setInputDb(-6.0), Status::ok);
    ASSERT_EQ(engine->process(block.view()), Status::ok);
    // -6 dB is a factor of about 0.5012, so the left input of 0.5 leaves as about 0.2506. The dry
    // level is still 0 dB, which shows that the input level acts on the dry path too.
    const double g = std::pow(10.0, -6.0 / 20.0);
    EXPECT_NEAR(block.outLeft[10], 0.5 * g, 1e-12);
    EXPECT_NEAR(block.outRight[10], -0.25 * g, 1e-12);
}

TEST(LooperEngineTest, InputAndOutputMayShareMemory)
{
    auto engine = makePreparedEngine();
    engine->setDryDb(0.0);
    std::vector<double> left(kBlock, 0.75), right(kBlock, 0.125);
    // The output pointers equal the input pointers. Different values on the two sides would reveal
    // an engine that overwrites one channel before it has read it, or swaps them.
    ASSERT_EQ(engine->process({left.data(), right.data(), left.data(), right.data(), kBlock}), Status::ok);
    EXPECT_DOUBLE_EQ(left[5], 0.75);
    EXPECT_DOUBLE_EQ(right[5], 0.125);
}

TEST(LooperEngineTest, MasterLevelsAreClampedAndNaNIsRefused)
{
    auto engine = makePreparedEngine();
    struct Case
    {
        double requested;
        Status status;
        // The level the getter must report afterwards. The NaN row depends on the row before it:
        // the refusal has to leave the -200 dB stored there, so the order of the rows matters.
        double stored;
    };
    // Only the top is limited, at 24 dB. There is no floor: -200 dB is kept as it is, and minus
    // infinity is a legal level that means silence.
    const Case cases[] = {
        {30.0, Status::ok, 24.0},
        {kInf, Status::ok, 24.0},
        {-kInf, Status::ok, -kInf},
        {-200.0, Status::ok, -200.0},
        {std::nan(""), Status::invalid_argument, -200.0},
    };
    using Setter = Status (LooperEngine::*)(double) noexcept;
    using Getter = LevelResult (LooperEngine::*)() const noexcept;
    // Pairs each setter with the getter of the same level, so the one table of cases runs over
    // input, dry and wet.
    const std::pair<Setter, Getter> levels[] = {{&LooperEngine::setInputDb, &LooperEngine::getInputDb},
                                                {&LooperEngine::setDryDb, &LooperEngine::getDryDb},
                                                {&LooperEngine::setWetDb, &LooperEngine::getWetDb}};
    for (const auto& [set, get] : levels)
    {
        for (const auto& c : cases)
        {
            // A unique_ptr has no ->* operator, so the engine is dereferenced first and the member
            // pointer applied to the object.
            EXPECT_EQ(((*engine).*set)(c.requested), c.status) << c.requested;
            const auto read = ((*engine).*get)();
            EXPECT_EQ(read.status, Status::ok);
            // Exact comparison also works for the infinite level, since two infinities of the same
            // sign are equal.
            EXPECT_EQ(read.db, c.stored) << c.requested;
        }
    }
}

// The ramp is linear in gain and not in decibels. It starts from the silent default of the dry
// level and must run on across block borders without a step.
TEST(LooperEngineTest, DrySlewRampsLinearlyOverItsLength)
{
    auto engine = makePreparedEngine(1024);
    ASSERT_EQ(engine->setDrySlewSeconds(0.5), Status::ok);
    ASSERT_EQ(engine->setDryDb(0.0), Status::ok);
    // 0.5 s at 48000 frames per second.
    constexpr std::uint32_t kRampSamples = 24000;
    // With a constant input of 1.0 the output is the gain itself, so the samples can be compared
    // with the ramp directly.
    StereoBlock block(1024, 1.0, 1.0);
    std::vector<double> gains;
    // Stops at the first whole block past 26048 samples, which is 26 blocks or 26624 samples,
    // enough for the last index read below, 25000.
    while (gains.size() < kRampSamples + 2048)
    {
        ASSERT_EQ(engine->process(block.view()), Status::ok);
        gains.insert(gains.end(), block.outLeft.begin(), block.outLeft.end());
    }
    // Sample i carries the gain (i + 1) / 24000: the first is already one step up, number 11999 is
    // exactly half way, and number 23999 is the first at full level.
    EXPECT_NEAR(gains[0], 1.0 / kRampSamples, 1e-12);
    EXPECT_NEAR(gains[11999], 0.5, 1e-9);
    EXPECT_NEAR(gains[kRampSamples - 2], (kRampSamples - 1.0) / kRampSamples, 1e-9);
    // Compared exactly, because the ramp has to end on its target and not merely close to it, as a
    // sum of 24000 rounded steps might.
    EXPECT_EQ(gains[kRampSamples - 1], 1.0);
    EXPECT_EQ(gains[kRampSamples + 1000], 1.0);
}

TEST(LooperEngineTest, SlewSettersRefuseNaNAndNegativeAndZeroMakesAJump)
{
    auto engine = makePreparedEngine();
    EXPECT_EQ(engine->setWetSlewSeconds(-1.0), Status::invalid_argument);
    EXPECT_EQ(engine->setWetSlewSeconds(std::nan("")), Status::invalid_argument);
    ASSERT_EQ(engine->setDrySlewSeconds(1.0), Status::ok);
    // Zero replaces the one-second ramp set just before. Had the old time stayed in force, the
    // first output sample would be 1/48000 instead of 1.0.
    ASSERT_EQ(engine->setDrySlewSeconds(0.0), Status::ok);
    ASSERT_EQ(engine->setDryDb(0.0), Status::ok);
    StereoBlock block(kBlock, 1.0, 1.0);
    ASSERT_EQ(engine->process(block.view()), Status::ok);
    EXPECT_EQ(block.outLeft[0], 1.0);
}

TEST(LooperEngineTest, WetMinusInfinityMutesLoops)
{
    auto engine = makePreparedEngine();
    ASSERT_EQ(engine->setWetDb(-kInf), Status::ok);
    EXPECT_EQ(engine->getWetDb().db, -kInf);
    ASSERT_EQ(engine->setDryDb(0.0), Status::ok);
    StereoBlock block(kBlock, 0.25, 0.25);
    ASSERT_EQ(engine->process(block.view()), Status::ok);
    EXPECT_DOUBLE_EQ(block.outLeft[3], 0.25) << "the dry path is not under the wet level";
}

TEST(LooperEngineTest, RefusesMalformedBlocksWithoutTouchingClockOrOutputs)
{
    auto engine = makePreparedEngine();
    // One frame longer than the engine was prepared for, so the oversized view still points at
    // real memory.
    StereoBlock block(kBlock + 1);
    EXPECT_EQ(engine->process(block.view(kBlock + 1)), Status::invalid_argument);
    // An empty block is no error. It simply does nothing, as the clock at the end still reads 0.
    EXPECT_EQ(engine->process(block.view(0)), Status::ok);
    auto withNull = block.view(kBlock);
    // Only the right output is missing. The left one must stay at 99.0 all the same, so the
    // pointers have to be checked before the first sample is written.
    withNull.outputRight = nullptr;
    EXPECT_EQ(engine->process(withNull), Status::null_pointer);
    EXPECT_EQ(block.outLeft[0], 99.0);
    EXPECT_EQ(engine->getSampleClock(), 0u);
}

TEST(LooperEngineTest, PollEventsChecksItsArray)
{
    auto engine = makePreparedEngine();
    // A null array is fine as long as its capacity is 0; with room for even one event it is
    // refused, whether or not an event is waiting.
    const auto none = engine->pollEvents(nullptr, 0);
    EXPECT_EQ(none.status, Status::ok);
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(engine->pollEvents(nullptr, 1).status, Status::null_pointer);
}

TEST(LooperEngineTest, SecondPrepareInvalidatesEveryEarlierHandle)
{
    auto engine = makePreparedEngine();
    LoopMemory memory(4800);
    const auto handle = addLoop(*engine, memory);
    ASSERT_TRUE(engine->isLoopHandleValid(handle));
    // The configuration is the same as before, yet the handle must die: preparing again drops the
    // loops regardless of what changed.
    ASSERT_EQ(engine->prepare({kRate, kVoices, kBlock}), Status::ok);
    EXPECT_FALSE(engine->isLoopHandleValid(handle));
    EXPECT_EQ(engine->releaseVoice(handle), Status::invalid_voice_id);
    EXPECT_EQ(engine->setLoopBoundsSeconds(handle, 0.0, 0.05), Status::invalid_voice_id);
}

TEST(LooperEngineTest, PublishesEachActiveVoicePositionAtTheEndOfTheBlock)
{
    auto engine = makePreparedEngine();
    LoopMemory memory(4800);
    const auto handle = addLoop(*engine, memory);
    StereoBlock block(kBlock);
    ASSERT_EQ(engine->process(block.view()), Status::ok);
    const auto position = engine->readPublishedPosition(handle);
    EXPECT_EQ(position.status, Status::ok);
    // The published time is the clock after the block, 256, and not the time at which the block
    // began.
    EXPECT_EQ(position.sampleTime, kBlock);
}

TEST(LooperEngineTest, PlayingLoopIsMixedIntoTheOutputAndItsWrapIsReported)
{
    auto engine = makePreparedEngine();
    LoopMemory memory(480);
    for (std::uint32_t i = 0; i < memory.frames(); ++i)
    {
        memory.left[i] = 0.5 * std::sin(0.1 * i);
        // The right side is the left one inverted, so the output shows whether the channels stay
        // separate: if they were mixed, the two would cancel.
        memory.right[i] = -memory.left[i];
    }
    const auto handle = addLoop(*engine, memory);
    // Built and queued by hand, without the transport call, to follow a single command from the
    // queue to its event.
    auto play = EngineCommand::forVoice(EngineCommandKind::SetPlaybackEnabled, handle, 0);
    play.value = 1.0;
    ASSERT_EQ(engine->queueCommand(handle, play), Status::ok);

    // Two blocks are 512 frames against a loop of 480, so the loop wraps exactly once, in the
    // second block.
    StereoBlock first(kBlock), second(kBlock);
    ASSERT_EQ(engine->process(first.view()), Status::ok);
    ASSERT_EQ(engine->process(second.view()), Status::ok);
    const auto loudest = *std::max_element(second.outLeft.begin(), second.outLeft.end());
    EXPECT_GT(loudest, 0.2) << "the loop sounds once its fade-in is over";
    EXPECT_NEAR(second.outRight[100], -second.outLeft[100], 1e-12);
    EXPECT_EQ(engine->voiceForTesting(handle)->getWrapCount(), 1u);

    EngineEventRecord events[8];
    const auto polled = engine->pollEvents(events, 8);
    ASSERT_EQ(polled.count, 2u);
    EXPECT_EQ(events[0].kind, EngineEventKind::TransportChanged);
    // The command was taken up at the start of the first block, hence time 0.
    EXPECT_EQ(events[0].sampleTime, 0u);
    EXPECT_EQ(events[1].kind, EngineEventKind::LoopWrapped);
    // The wrap is reported on the loop's last frame, 479. The offset counts from the start of the
    // second block, 479 - 256 = 223, while sampleTime counts from the start of the clock.
    EXPECT_EQ(events[1].sampleOffset, 479u - kBlock);
    EXPECT_EQ(events[1].sampleTime, 479u);
    const auto position = engine->readPublishedPosition(handle);
    // 512 frames played less one loop of 480 leaves the position at frame 32, about 0.67 ms into
    // the loop.
    EXPECT_NEAR(position.positionSeconds, (2.0 * kBlock - 480.0) / kRate, 1e-12);
}

TEST(LooperEngineTest, QueuedWindowChangeAppliesAtTheNextBlockAndIsReported)
{
    auto engine = makePreparedEngine();
    LoopMemory memory(48000);
    const auto handle = addLoop(*engine, memory);
    ASSERT_EQ(engine->setLoopBoundsSeconds(handle, 0.25, 0.5), Status::ok);
    // The pointer is read again after the block, so the same voice is seen before and after the
    // change. At 48000 frames per second the new window is frames 12000 to 24000.
    const auto* voice = engine->voiceForTesting(handle);
    EXPECT_EQ(voice->getWindowEndFrame(), 48000u) << "nothing changes before the block";

    StereoBlock block(kBlock);
    ASSERT_EQ(engine->process(block.view()), Status::ok);
    EXPECT_EQ(voice->getWindowStartFrame(), 12000u);
    EXPECT_EQ(voice->getWindowEndFrame(), 24000u);
    EngineEventRecord events[4];
    const auto polled = engine->pollEvents(events, 4);
    ASSERT_EQ(polled.count, 1u);
    EXPECT_EQ(events[0].kind, EngineEventKind::LoopBoundsApplied);
    EXPECT_EQ(events[0].voiceIndex, handle.slotIndex());
    EXPECT_EQ(events[0].sampleTime, 0u);
}

TEST(LooperEngineTest, CommandQueuedForADeletedLoopNeverReachesTheNextLoopInItsSlot)
{
    auto engine = makePreparedEngine();
    LoopMemory first(48000), second(48000);
    const auto oldLoop = addLoop(*engine, first);
    ASSERT_EQ(engine->setLoopBoundsSeconds(oldLoop, 0.25, 0.5), Status::ok);
    // The loop is deleted while its command still waits in the queue, and the next loop gets the
    // same slot. Only the handle tells the two apart, so it must be checked again when the command
    // is applied, not just when it is queued.
    ASSERT_EQ(engine->releaseVoice(oldLoop), Status::ok);
    const auto newLoop = addLoop(*engine, second);
    ASSERT_EQ(newLoop.slotIndex(), oldLoop.slotIndex());

    StereoBlock block(kBlock);
    ASSERT_EQ(engine->process(block.view()), Status::ok);
    // process() itself answers ok; a command that could not be applied shows up only in this
    // status.
    EXPECT_EQ(engine->getLastBlockCommandStatus(), Status::invalid_voice_id);
    const auto* voice = engine->voiceForTesting(newLoop);
    // Had the old command got through, the window would be 12000 to 24000 instead of the whole
    // memory.
    EXPECT_EQ(voice->getWindowStartFrame(), 0u);
    EXPECT_EQ(voice->getWindowEndFrame(), 48000u);
}

TEST(LooperEngineTest, AFailingCommandIsSkippedAndTheBlockStillRenders)
{
    auto engine = makePreparedEngine();
    engine->setDryDb(0.0);
    LoopMemory small(4800), other(48000);
    const auto tooShort = addLoop(*engine, small);
    const auto fine = addLoop(*engine, other);
    // Queueing answers ok because this setter does not compare the end with the length of the
    // loop's memory. That happens when the block applies the command.
    ASSERT_EQ(engine->setLoopBoundsSeconds(tooShort, 0.0, 1.0), Status::ok); // past its 0.1 s of memory
    // Queued after the failing command on purpose, to show that one failure does not stop the
    // commands behind it.
    ASSERT_EQ(engine->setLoopBoundsSeconds(fine, 0.5, 0.75), Status::ok);

    StereoBlock block(kBlock, 0.5, 0.5);
    ASSERT_EQ(engine->process(block.view()), Status::ok);
    EXPECT_EQ(engine->getLastBlockCommandStatus(), Status::invalid_argument);
    EXPECT_DOUBLE_EQ(block.outLeft[0], 0.5) << "the block was rendered";
    EXPECT_EQ(engine->getSampleClock(), kBlock);
    EXPECT_EQ(engine->voiceForTesting(fine)->getWindowStartFrame(), 24000u) << "later commands still apply";

    ASSERT_EQ(engine->process(block.view()), Status::ok);
    // The status belongs to one block, so a block without a failing command sets it back to ok.
    EXPECT_EQ(engine->getLastBlockCommandStatus(), Status::ok);
}

TEST(LooperEngineTest, NaNWindowPassesQueueingAndFailsWhenApplied)
{
    auto engine = makePreparedEngine();
    LoopMemory memory(48000);
    const auto handle = addLoop(*engine, memory);
    // Comparisons with NaN are false, so tests such as "end not after start" do not catch it. The
    // two calls below are refused at once and queue nothing, which leaves the NaN window as the
    // only command the block can fail on.
    EXPECT_EQ(engine->setLoopBoundsSeconds(handle, 0.0, std::nan("")), Status::ok);
    EXPECT_EQ(engine->setLoopBoundsSeconds(handle, -0.1, 0.5), Status::invalid_argument);
    EXPECT_EQ(engine->setLoopBoundsSeconds(handle, 0.5, 0.5), Status::invalid_argument);
    StereoBlock block(kBlock);
    ASSERT_EQ(engine->process(block.view()), Status::ok);
    EXPECT_EQ(engine->getLastBlockCommandStatus(), Status::invalid_argument);
}

TEST(LooperEngineTest, FullCommandRingAnswersQueueOverflow)
{
    auto engine = makePreparedEngine();
    LoopMemory memory(48000);
    const auto handle = addLoop(*engine, memory);
    // No block runs in between, so nothing leaves the ring. The full capacity can be used, and
    // equal commands are not merged, otherwise the next call would still find room.
    for (std::size_t i = 0; i < CommandQueue::kCommandRingCapacity; ++i)
        ASSERT_EQ(engine->setLoopBoundsSeconds(handle, 0.0, 0.5), Status::ok);
    EXPECT_EQ(engine->setLoopBoundsSeconds(handle, 0.0, 0.5), Status::queue_overflow);
}

TEST(LooperEngineTest, AllocationRefusesBadBuffersAndReleasesTheSlot)
{
    auto engine = makePreparedEngine();
    LoopMemory memory(480);
    struct Case
    {
        const char* name;
        double* left;
        // The end is exclusive: 481 is one past what 480 frames allow, while an end of 480 is what
        // addLoop passes below.
        std::uint32_t capacity, start, end;
    };
    const Case cases[] = {
        {"null buffer", nullptr, 480, 0, 480},
        {"no capacity", memory.left.data(), 0, 0, 0},
        {"empty window", memory.left.data(), 480, 10, 10},
        {"window past capacity", memory.left.data(), 480, 0, 481},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto result = engine->allocateVoice(c.left, memory.right.data(), c.capacity, c.start, c.end, 0.0);
        EXPECT_EQ(result.status, Status::invalid_argument);
        EXPECT_EQ(result.handle, VoiceHandle::none());
    }
    // Slot 0 is still free after four refusals. If a failed allocation kept its slot, this loop
    // would land in a later one.
    const auto good = addLoop(*engine, memory);
    EXPECT_EQ(good.slotIndex(), 0u) << "failed allocations left no slot taken";
}

// Every loop of the engine runs through one of the builds of its hot loops (AVX-512, AVX2 or the baseline) that the
// processor offers, whole blocks stage by stage where nothing changes and sample by sample where something does. They
// must all give the same bits, so a loop sounds and records alike on every machine. Sixteen loops, four full groups of
// the four-voice build, play through every stage into the reverb with its shimmer, while some overdub, some take new
// recordings, some play note heads, some have parameters moved every block as an oscillator would, and others are
// seeked, stopped and started; the block length changes now and then, so the two-at-a-time loops meet odd counts.
// The reference run renders every voice sample by sample in the baseline build.
TEST(LooperEngineTest, EveryInstructionSetBuildSoundsAndRecordsTheSameBits)
{
    constexpr std::uint32_t kLoops = 16;
    constexpr std::uint32_t kFrames = 24000;
    constexpr int kBlocks = 420;
    struct Run
    {
        SimdLevel level = SimdLevel::Baseline;
        bool blockRuns = true;
        std::unique_ptr<LooperEngine> engine = makePreparedEngine(64);
        std::vector<std::unique_ptr<LoopMemory>> memories;
        std::vector<VoiceHandle> handles;
        std::vector<double> output;
    };
    // The first run is the reference: baseline build, sample by sample.
    std::vector<Run> runs(1);
    runs[0].blockRuns = false;
    // Adds the builds this processor supports, each with block runs on. The baseline appears a
    // second time, so even a processor without AVX2 compares the two ways of rendering.
    for (auto level : {SimdLevel::Baseline, SimdLevel::Avx2, SimdLevel::Avx512})
        if (level <= supportedSimdLevel())
            runs.emplace_back().level = level;

    for (auto& run : runs)
    {
        auto& engine = *run.engine;
        engine.setDryDb(0.0);
        engine.setReverbShimmerSlew(0.0);
        engine.setReverbShimmerPercent(60.0);
        for (std::uint32_t loop = 0; loop < kLoops; ++loop)
        {
            auto& memory = *run.memories.emplace_back(std::make_unique<LoopMemory>(kFrames));
            // Loops 12 to 15 start empty and take a recording; the others hold two tones.
            if (loop < 12)
                for (std::uint32_t i = 0; i < memory.frames(); ++i)
                {
                    memory.left[i] = 0.7 * std::sin(0.0117 * i * (1 + loop));
                    memory.right[i] = 0.4 * std::sin(0.23 * i + loop);
                }
            const auto handle = run.handles.emplace_back(addLoop(engine, memory));
            // Set per voice and before the first block, so the reference never renders stage by
            // stage.
            run.engine->voiceForTesting(handle)->setBlockRunsForTesting(run.blockRuns);
            // Rates go from 0.55 to 1.6, with loop 3 running backwards.
            EXPECT_EQ(engine.setRate(handle, loop == 3 ? -0.8 : 0.55 + 0.07 * loop), Status::ok);
            engine.setLiveInputGain(handle, 1.0, 0.8);
            engine.setInputWriteGain(handle, 0.9);
            engine.setBufferKeepGain(handle, 0.6);
            engine.setBufferKeepFilterCutoffHz(handle, loop % 2 == 0 ? 3000.0 : 0.0);
            // Loops 2, 5, 8, 11 and 14 skip both post filters, so neighbouring loops differ in the
            // stages they need.
            if (loop % 3 != 2)
            {
                engine.setPostHighpassHz(handle, 60.0 + loop);
                engine.setPostLowpassHz(handle, 8000.0 + 300.0 * loop);
            }
            engine.setTapeBassBoostDb(handle, 0.5 * loop);
            engine.setTapeBias(handle, 0.06 * loop - 0.5);
            engine.setTapePregain(handle, 1.0 + 0.05 * loop);
            engine.setReverbSend(handle, 0.25);
            engine.setPan(handle, -0.75 + 0.1 * loop, 0.05);
            EXPECT_EQ(engine.transport(handle, loop < 6 ? TransportCommand::PlayAndRecord : TransportCommand::Play),
                      Status::ok);
        }
        // Loop 10 stops and starts with tape speed ramps.
        LoopSettingsPatch tapeStops;
        tapeStops.tapeStopMode = 3;
        tapeStops.hasTapeStopMode = true;
        EXPECT_EQ(engine.applyLoopSettings(run.handles[10], tapeStops), Status::ok);
    }

    // What happens before block b, the same in every run.
    const auto drive = [](LooperEngine& engine, const std::vector<VoiceHandle>& loops, int b)
    {
        const double phase = 0.05 * b;
        // Oscillators: loop 6 on the rate, 7 on the pan, 8 on volume and send, 9 on the filters and the tape stage.
        engine.setRate(loops[6], 0.9 + 0.2 * std::sin(phase));
        engine.setPan(loops[7], 0.8 * std::sin(1.3 * phase), 0.01);
        engine.setVolumeDb(loops[8], -6.0 + 5.0 * std::sin(phase), 0.01);
        engine.setReverbSend(loops[8], 0.3 + 0.2 * std::cos(phase));
        engine.setPostLowpassHz(loops[9], 3000.0 + 2500.0 * std::sin(phase));
        engine.setPostHighpassHz(loops[9], 200.0 + 150.0 * std::cos(phase));
        engine.setTapeBassBoostDb(loops[9], 6.0 + 6.0 * std::sin(0.7 * phase));
        engine.setTapeBias(loops[9], 0.4 * std::sin(phase));
        // Note heads on loops 7 and 11 (11 also overdubs from block 200), sounding and releasing in turn.
        for (std::uint8_t n = 0; n < 8; ++n)
        {
            const auto note = static_cast<std::uint8_t>(48 + 3 * n);
            // Head n starts at block 10 + 15n and, on loop 7, is released at block 160 + 20n. From
            // block 115 to 159 all eight notes, 48 to 69, are held together.
            if (b == 10 + 15 * n)
            {
                engine.noteOn(loops[7], note, 100);
                engine.noteOn(loops[11], note, static_cast<std::uint8_t>(60 + 8 * n));
            }
            if (b == 160 + 20 * n)
                engine.noteOff(loops[7], note);
        }
        if (b == 200)
            engine.transport(loops[11], TransportCommand::ToggleRecord);
        // Fresh takes on the empty loops, and an overdub ended.
        if (b == 20)
            for (std::uint32_t loop = 12; loop < 16; ++loop)
                engine.transport(loops[loop], TransportCommand::PlayAndRecord);
        if (b == 150)
            for (std::uint32_t loop = 12; loop < 16; ++loop)
                engine.transport(loops[loop], TransportCommand::RecordOff);
        if (b == 300)
            engine.transport(loops[1], TransportCommand::RecordOff);
        // Seeks, a moved keep gain and a tape stop.
        if (b % 45 == 30)
            engine.seekNormalised(loops[static_cast<std::size_t>(b / 45) % 6], 0.1 * (b % 7));
        if (b == 90)
            engine.setBufferKeepGain(loops[2], 0.3);
        if (b == 120)
            engine.transport(loops[10], TransportCommand::Stop);
        if (b == 250)
            engine.transport(loops[10], TransportCommand::Play);
    };

    StereoBlock block(64);
    // Counts on across the blocks, so the input tones have no jump where the block length changes.
    std::uint64_t frame = 0;
    for (int b = 0; b < kBlocks; ++b)
    {
        // The test for 37 comes first, so a block such as 85, which fits both patterns, gets 37
        // frames and not 1.
        const std::uint32_t n = b % 9 == 4 ? 37 : (b % 13 == 7 ? 1 : 64);
        for (std::uint32_t i = 0; i < n; ++i, ++frame)
        {
            block.inLeft[i] = 0.3 * std::sin(0.01 * static_cast<double>(frame));
            block.inRight[i] = 0.3 * std::cos(0.013 * static_cast<double>(frame));
        }
        // The runs take turns within each block and read the same input, which stays intact
        // because the outputs have buffers of their own.
        for (auto& run : runs)
        {
            // The level is not tied to an engine, so it must be switched before each run's turn;
            // otherwise this engine would render with the build of the run before.
            setSimdLevelForTesting(run.level);
            drive(*run.engine, run.handles, b);
            ASSERT_EQ(run.engine->process(block.view(n)), Status::ok);
            // Only the first n samples are kept, since behind them the buffer still holds samples
            // of an earlier, longer block.
            run.output.insert(run.output.end(), block.outLeft.begin(), block.outLeft.begin() + n);
            run.output.insert(run.output.end(), block.outRight.begin(), block.outRight.begin() + n);
        }
    }
    // Puts the best level back for tests that run later in the same process.
    setSimdLevelForTesting(supportedSimdLevel());

    const auto& reference = runs[0];
    const auto peak = std::accumulate(reference.output.begin(), reference.output.end(), 0.0,
                                      [](double m, double x) { return std::max(m, std::abs(x)); });
    // Silent outputs would be equal too, so the comparison means something only if the reference
    // is audible.
    EXPECT_GT(peak, 0.05) << "the scenario sounds";
    for (std::uint32_t loop = 12; loop < kLoops; ++loop)
        EXPECT_GT(std::abs(reference.memories[loop]->left[kFrames / 4]), 0.0) << "loop " << loop << " took a take";
    std::uint64_t wholeBlocks = 0;
    for (std::size_t r = 1; r < runs.size(); ++r)
    {
        const auto& run = runs[r];
        const auto name = std::string("build ") + std::to_string(static_cast<int>(run.level));
        for (const auto handle : run.handles)
            wholeBlocks += run.engine->voiceForTesting(handle)->getBlockRunCountForTesting();
        // An ASSERT, because memcmp below reads as many bytes from the reference as this run has.
        ASSERT_EQ(run.output.size(), reference.output.size());
        // Comparing bytes is stricter than comparing numbers: 0.0 and -0.0 count as different
        // here.
        EXPECT_EQ(0, std::memcmp(reference.output.data(), run.output.data(), run.output.size() * sizeof(double)))
            << name << " sounds different";
        for (std::uint32_t loop = 0; loop < kLoops; ++loop)
        {
            const auto& a = *reference.memories[loop];
            const auto& m = *run.memories[loop];
            EXPECT_EQ(0, std::memcmp(a.left.data(), m.left.data(), a.left.size() * sizeof(double)))
                << name << ", loop " << loop << " recorded different left samples";
            EXPECT_EQ(0, std::memcmp(a.right.data(), m.right.data(), a.right.size() * sizeof(double)))
                << name << ", loop " << loop << " recorded different right samples";
        }
    }
    // Without this the test could pass with no voice ever having taken the stage-by-stage path.
    EXPECT_GT(wholeBlocks, 0u) << "some blocks ran stage by stage";
}
} // namespace
} // namespace kovo

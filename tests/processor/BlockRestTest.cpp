/*
 * Compares two processors fed the same blocks, one allowed to rest through idle blocks and one
 * that is not, and demands the same output bytes from both. Each pair idles for 200 blocks, is
 * woken in one of several ways, and then has its transport flipped before the run ends. A second
 * test follows a single instance from playing to rest and checks when rest begins and which
 * readouts survive it. Instance holds the processor, its transport and its loop, and is set up the
 * same way in both tests.
 */
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using kovo::VoiceHandle;

namespace
{
// The seven sizes repeat, so block b has kBlockSizes[b % 7] frames. The wake block 200 gives 200 %
// 7 = 4, a block of 33 frames, and the play block 215 gives 5, a block of a single frame.
constexpr int kBlockSizes[] = {256, 64, 128, 512, 33, 1, 256};
constexpr int kBlocks = 260;
constexpr int kWakeBlock = 200;
constexpr int kPlayBlock = 215;
// The input and take cases cover blocks 200 to 205; the take is ended just before block 206 is
// processed.
constexpr int kRecordBlocks = 6;

class HostTransport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing);
        return info;
    }
    bool playing = false;
};

// One instance of a pair: a loop holding a tone, stopped, following the host's transport and answering notes on
// every channel, with the monitor open so the input reaches the output.
struct Instance
{
    KovoProcessor processor;
    HostTransport transport;
    VoiceHandle loop;

    // The rest switch is set before anything else, so the two instances of a pair differ in
    // nothing but this flag. The play head is attached before prepareToPlay.
    explicit Instance(bool restAllowed)
    {
        processor.setBlockRestAllowedForTesting(restAllowed);
        kovo::test::removeAllLoops(processor);
        loop = kovo::test::makeSmallLoop(processor, 48000);
        std::vector<double> tone(48000);
        // A step of 0.0577 radians per frame is about 441 Hz at 48 kHz, at half of full scale.
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5 * std::sin(0.0577 * static_cast<double>(i));
        {
            // The braces end the suspension as soon as the audio is loaded, before the control
            // state is set. Both channels point at the same tone.
            ProcessingSuspension suspension(processor);
            const kovo::LoopAudioBuffer audio{tone.data(), tone.data(), 48000, 0.0};
            EXPECT_EQ(processor.getEngine().loadLoopAudio(loop, audio), kovo::Status::ok);
        }
        // Starting from the loop's current state keeps the fields that are not named here as they
        // were. Attack and fade are set to zero.
        auto values = *processor.buildLoopControlState(loop);
        values.dawSyncEnabled = true;
        values.midiChannelMode = 1;
        values.noteAttackSeconds = 0.0;
        values.fadeTimeSeconds = 0.0;
        processor.setLoopControlState(loop, makeDefaultLoopSettings(values));
        processor.setActiveLoop(loop);
        EXPECT_EQ(processor.getEngine().setDryDb(0.0), kovo::Status::ok);
        processor.setPlayHead(&transport);
        processor.prepareToPlay(48000.0, 512);
    }
    // Members are destroyed in reverse order, so the transport dies before the processor.
    // Detaching it first keeps the processor from holding a pointer to a dead play head.
    ~Instance() { processor.setPlayHead(nullptr); }
};

struct WakeCase
{
    std::string name;
    // What arrives before the wake block: on the instance, or as MIDI and input in that block.
    std::function<void(Instance&)> wake;
    bool note = false;
    bool input = false;
    // Blocks after the wake before the input sounds.
    int inputDelay = 0;
};

// The phase starts from block * 512, the largest block size, so it depends only on the block index
// and frame and no two blocks share a position. The wave therefore jumps after a shorter block,
// equally for both instances.
float inputSample(int block, int i)
{
    return 0.2f * std::sin(0.01f * static_cast<float>(block * 512 + i));
}
} // namespace

// An instance that rests through blocks with nothing to do sounds exactly as one that runs the whole callback in
// every block, whatever wakes it: a note, the input, a queued change, a host parameter, the host's transport or a
// take recorded with the callback held out.
TEST(BlockRestTest, WakesInTheSameBlockAndSoundsAsIfItNeverRested)
{
    // The fields after the name are wake, note, input and inputDelay. A null wake means that the
    // note or the input arriving in the wake block is itself what wakes the instance.
    const std::vector<WakeCase> cases = {
        {"note", nullptr, true},
        {"input", nullptr, false, true},
        {"queued change",
         [](Instance& i)
         {
             auto values = *i.processor.buildLoopControlState(i.loop);
             values.pan = 0.6;
             values.volumeDb = -4.0;
             i.processor.setLoopControlState(i.loop, makeDefaultLoopSettings(values));
         }},
        {"host parameter", [](Instance& i) { i.processor.setParameterFromUi(0, 0.5f); }},
        {"host transport", [](Instance& i) { i.transport.playing = true; }},
        {"grid key", [](Instance& i) { i.processor.queueGridInput(0, 0, true); }},
        {"take with the callback held out",
         [](Instance& i)
         {
             // The record toggle comes after releaseResources, and the blocks then go on without
             // another prepareToPlay. The input stays silent for two more blocks, so the take
             // begins with silence and sounds from block 202 to 205.
             i.processor.releaseResources();
             EXPECT_TRUE(i.processor.toggleRecord(i.loop));
         },
         false, true, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto resting = std::make_unique<Instance>(true);
        auto full = std::make_unique<Instance>(false);
        std::uint64_t restedBeforeWake = 0;
        for (int b = 0; b < kBlocks; ++b)
        {
            if (b == kWakeBlock)
            {
                // The count is read before the wake is applied, so it covers blocks 0 to 199 only.
                restedBeforeWake = resting->processor.getRestedBlockCountForTesting();
                if (c.wake)
                    for (auto* instance : {resting.get(), full.get()})
                        c.wake(*instance);
            }
            // This is a prefix match on the case name: only the case whose name starts with "take"
            // began a recording, so only that one is toggled again to end it.
            if (b == kWakeBlock + kRecordBlocks && c.name.rfind("take", 0) == 0)
            {
                for (auto* instance : {resting.get(), full.get()})
                    EXPECT_TRUE(instance->processor.toggleRecord(instance->loop));
            }
            // The transport is flipped rather than started: the host transport case, playing since
            // block 200, stops here, while the others start.
            if (b == kPlayBlock)
                for (auto* instance : {resting.get(), full.get()})
                    instance->transport.playing = !instance->transport.playing;

            const int n = kBlockSizes[b % static_cast<int>(std::size(kBlockSizes))];
            juce::AudioBuffer<float> out[2];
            int side = 0;
            // The order of this list fixes the sides: out[0] comes from the resting instance and
            // out[1] from the full one. Buffer and MIDI are made afresh for each, as processBlock
            // works on them in place.
            for (auto* instance : {resting.get(), full.get()})
            {
                auto& buffer = out[side++];
                buffer.setSize(2, n);
                buffer.clear();
                if (c.input && b >= kWakeBlock + c.inputDelay && b < kWakeBlock + kRecordBlocks)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample(0, i, inputSample(b, i)), buffer.setSample(1, i, -inputSample(b, i));
                juce::MidiBuffer midi;
                if (c.note && b == kWakeBlock)
                {
                    // A note-on for key 60 on the first channel, placed at frame 16 of the 33, so
                    // the wake has to be right to the frame and not just to the block.
                    const juce::uint8 bytes[] = {0x90, 60, 100};
                    midi.addEvent(bytes, 3, n / 2);
                }
                instance->processor.processBlock(buffer, midi);
            }
            for (int channel = 0; channel < 2; ++channel)
                ASSERT_EQ(0, std::memcmp(out[0].getReadPointer(channel), out[1].getReadPointer(channel),
                                         sizeof(float) * static_cast<std::size_t>(n)))
                    << "block " << b << " channel " << channel;
        }
        // Without this check the comparison could pass with an instance that hardly ever rested.
        EXPECT_GT(restedBeforeWake, 100u) << "the instance rested before the wake";
        EXPECT_EQ(full->processor.getRestedBlockCountForTesting(), 0u);
        const auto restingInfo = resting->processor.getEngine().getLoopInfo(resting->loop);
        const auto fullInfo = full->processor.getEngine().getLoopInfo(full->loop);
        EXPECT_EQ(restingInfo.isPlaying, fullInfo.isPlaying);
        EXPECT_EQ(restingInfo.positionSeconds, fullInfo.positionSeconds);
        EXPECT_EQ(resting->processor.getEngine().getSampleClock(), full->processor.getEngine().getSampleClock());
    }
}

// Rest comes only once a loop that stopped has faded and the reverb has died away, and the readouts the editor and
// the script read then show the loop where it stopped.
TEST(BlockRestTest, RestsOnlyOnceEverythingHasSettledAndKeepsTheReadouts)
{
    Instance instance(true);
    auto& processor = instance.processor;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer(2, 256);
    const auto block = [&]
    {
        // The buffer carries input in and output out. Left uncleared, the last block's output
        // would come back as input, and the monitor is open.
        buffer.clear();
        processor.processBlock(buffer, midi);
    };
    // One block playing, one stopped, then 40 playing. The counter must still be zero after these
    // 42 blocks, so the single stopped block may not rest either.
    instance.transport.playing = true;
    block();
    instance.transport.playing = false;
    block();
    instance.transport.playing = true;
    for (int b = 0; b < 40; ++b)
        block();
    ASSERT_TRUE(processor.getEngine().getLoopInfo(instance.loop).isPlaying);
    EXPECT_EQ(processor.getRestedBlockCountForTesting(), 0u) << "a playing loop never rests";

    instance.transport.playing = false;
    block();
    EXPECT_EQ(processor.getRestedBlockCountForTesting(), 0u) << "the fade-out and the reverb's tail still sound";
    int blocks = 0;
    // Runs until the first rested block, or gives up after 2000 blocks of 256 frames, about 10.7 s
    // at 48 kHz. The buffer then still holds that block's output, which the loop below checks for
    // exact silence.
    while (processor.getRestedBlockCountForTesting() == 0 && blocks < 2000)
    {
        block();
        ++blocks;
    }
    ASSERT_GT(processor.getRestedBlockCountForTesting(), 0u) << "the instance never rested";
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ(buffer.getSample(channel, i), 0.0f);

    const auto info = processor.getEngine().getLoopInfo(instance.loop);
    EXPECT_FALSE(info.isPlaying);
    const auto published = processor.getPublishedLoopControlState(instance.loop);
    ASSERT_TRUE(published.has_value());
    EXPECT_TRUE(published->dawSyncEnabled);
    const auto clock = processor.getEngine().getSampleClock();
    // One more block without input or transport: the clock must move by its 256 frames while the
    // loop's position stays put.
    block();
    EXPECT_EQ(processor.getEngine().getSampleClock(), clock + 256) << "the clock runs on through the rest";
    EXPECT_EQ(processor.getEngine().getLoopInfo(instance.loop).positionSeconds, info.positionSeconds);
}

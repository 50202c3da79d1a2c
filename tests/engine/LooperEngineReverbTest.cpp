/*
 * Checks the reverb controls of a real LooperEngine at two levels: what the setters accept, clamp
 * or reject, and when the reverb bus runs or sleeps. A fixture prepares the engine with one
 * stopped loop, and the tests drive it block by block and read the results back from the bus. Tape
 * and input hold only zeros, so the sleep test turns on play state and send level, not on audible
 * sound. Play and stop are queued commands, so a run of blocks has to follow before their effect
 * can be checked.
 */
#include "LooperEngine.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace kovo
{
namespace
{
constexpr double kRate = 48000.0;
// At 48000 Hz a block of 240 frames lasts 5 ms, so 200 blocks make one second; the block counts in
// the sleep test depend on this.
constexpr std::uint32_t kBlock = 240;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct EngineWithLoop
{
    std::unique_ptr<LooperEngine> engine = std::make_unique<LooperEngine>();
    // The engine is handed raw pointers into these vectors, so they must not be resized while the
    // loop exists. Copying left into right works because members initialise in declaration order.
    std::vector<double> left = std::vector<double>(48000, 0.0), right = left;
    std::vector<double> inLeft = std::vector<double>(kBlock, 0.0), inRight = inLeft, outLeft = inLeft,
                        outRight = inLeft;
    VoiceHandle loop;

    // Uses EXPECT because the ASSERT macros return from the enclosing function, which a
    // constructor does not allow.
    EngineWithLoop()
    {
        EXPECT_EQ(engine->prepare({kRate, 4, kBlock}), Status::ok);
        const auto created = engine->allocateVoice(left.data(), right.data(), 48000, 0, 48000, 0.01);
        EXPECT_EQ(created.status, Status::ok);
        loop = created.handle;
    }

    void setPlaying(bool playing)
    {
        auto command = EngineCommand::forVoice(EngineCommandKind::SetPlaybackEnabled, loop, engine->getSampleClock());
        command.value = playing ? 1.0 : 0.0;
        ASSERT_EQ(engine->queueCommand(loop, command), Status::ok);
    }

    // A failed ASSERT leaves only this helper; the calling test carries on.
    void run(int blocks)
    {
        for (int k = 0; k < blocks; ++k)
            ASSERT_EQ(engine->process({inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), kBlock}),
                      Status::ok);
    }

    const ReverbBus& bus() const { return engine->reverbBusForTesting(); }
};

TEST(LooperEngineReverbTest, SettersNeedAPreparedEngineAndPassTheBusRules)
{
    LooperEngine unprepared;
    EXPECT_EQ(unprepared.setReverbShimmerPercent(50.0), Status::invalid_state);
    EXPECT_EQ(unprepared.setReverbDampingSlew(0.1), Status::invalid_state);
    EXPECT_EQ(unprepared.setReverbSend(VoiceHandle::make(0, 1), 0.5), Status::invalid_state);

    EngineWithLoop e;
    auto& engine = *e.engine;
    // Out-of-range values are clamped and still report ok: 250 becomes 200 here, and a frequency
    // of 0 becomes 0.01 below. NaN and negative slews are refused instead.
    EXPECT_EQ(engine.setReverbShimmerPercent(250.0), Status::ok);
    EXPECT_EQ(e.bus().getParameterTarget(ReverbParameter::Shimmer), 200.0);
    EXPECT_EQ(engine.setReverbShimmerPercent(kNaN), Status::invalid_argument);
    EXPECT_EQ(engine.setReverbModFrequencyHz(0.0), Status::ok);
    EXPECT_EQ(e.bus().getParameterTarget(ReverbParameter::ModFrequency), 0.01);
    EXPECT_EQ(engine.setReverbPredelaySlew(-1.0), Status::invalid_argument);

    struct Setter
    {
        Status (LooperEngine::*set)(double) noexcept;
        ReverbParameter parameter;
        double value;
    };
    // Every value lies within its parameter's range, so it must come back exactly, and no two are
    // equal, which helps expose a setter wired to the wrong parameter.
    const Setter setters[] = {
        {&LooperEngine::setReverbPredelayMs, ReverbParameter::Predelay, 20.0},
        {&LooperEngine::setReverbInputAmountPercent, ReverbParameter::InputAmount, 40.0},
        {&LooperEngine::setReverbInputLowpassHz, ReverbParameter::InputLowpass, 8000.0},
        {&LooperEngine::setReverbInputHighpassHz, ReverbParameter::InputHighpass, 200.0},
        {&LooperEngine::setReverbDampingHz, ReverbParameter::Damping, 3000.0},
        {&LooperEngine::setReverbModFrequencyHz, ReverbParameter::ModFrequency, 2.0},
        {&LooperEngine::setReverbModDepthMs, ReverbParameter::ModDepth, 4.0},
        {&LooperEngine::setReverbShimmerPercent, ReverbParameter::Shimmer, 120.0},
    };
    for (const auto& s : setters)
    {
        ASSERT_EQ((engine.*s.set)(s.value), Status::ok);
        EXPECT_EQ(e.bus().getParameterTarget(s.parameter), s.value);
    }
    for (const auto slew : {&LooperEngine::setReverbPredelaySlew, &LooperEngine::setReverbInputAmountSlew,
                            &LooperEngine::setReverbInputLowpassSlew, &LooperEngine::setReverbInputHighpassSlew,
                            &LooperEngine::setReverbDampingSlew, &LooperEngine::setReverbModFrequencySlew,
                            &LooperEngine::setReverbModDepthSlew, &LooperEngine::setReverbShimmerSlew})
    {
        // Zero is a valid slew, unlike NaN.
        EXPECT_EQ((engine.*slew)(0.0), Status::ok);
        EXPECT_EQ((engine.*slew)(kNaN), Status::invalid_argument);
    }

    EXPECT_EQ(engine.setReverbSend(VoiceHandle::make(3, 1), 0.5), Status::invalid_voice_id);
    EXPECT_EQ(engine.setReverbSend(e.loop, kNaN), Status::invalid_argument);
    ASSERT_EQ(engine.setReverbSend(e.loop, 2.0), Status::ok);
    EXPECT_EQ(e.bus().getVoiceSend(e.loop.slotIndex()), 1.0);
    // The handle is a plain value held by the fixture, so its slot index can still be read after
    // the release.
    ASSERT_EQ(engine.releaseVoice(e.loop), Status::ok);
    EXPECT_EQ(e.bus().getVoiceSend(e.loop.slotIndex()), 0.0) << "a released loop sends nothing";
}

TEST(LooperEngineReverbTest, OnlyAPlayingLoopKeepsTheReverbAwake)
{
    EngineWithLoop e;
    ASSERT_EQ(e.engine->setReverbSend(e.loop, 0.5), Status::ok);
    e.run(50);
    EXPECT_FALSE(e.bus().isActive()) << "a stopped loop's send does not wake the bus";
    EXPECT_EQ(e.bus().getReverbBlocksRun(), 0u);

    e.setPlaying(true);
    e.run(50);
    EXPECT_TRUE(e.bus().isActive());
    EXPECT_EQ(e.bus().getWetGain(), 1.0);

    // The stopping block starts the count: 200 blocks make the one-second tail, whose last block
    // begins the 10-block fade.
    e.setPlaying(false);
    // The fade starts in block 200 and covers blocks 200 to 209, so the bus is still active after
    // 208 and asleep after one more.
    e.run(208);
    EXPECT_TRUE(e.bus().isActive());
    e.run(1);
    EXPECT_FALSE(e.bus().isActive());
    // An unchanged count over 100 further blocks shows that the sleeping bus skips the reverb
    // work, not just its output.
    const auto ran = e.bus().getReverbBlocksRun();
    e.run(100);
    EXPECT_EQ(e.bus().getReverbBlocksRun(), ran);
}
} // namespace
} // namespace kovo

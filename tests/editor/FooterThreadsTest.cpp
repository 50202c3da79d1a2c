#include "FooterTestSupport.h"

#include "footer/FooterParameterKinds.h"

#include <atomic>
#include <thread>

namespace
{
namespace k = control_kind;

class FooterThreadsTest : public kovo::test::FooterFixture
{
};
} // namespace

// The footer works on the message thread while blocks run on an audio thread: drags, steps and selection changes
// only queue, and the last of them is what the engine plays once the blocks catch up.
TEST_F(FooterThreadsTest, DragsAndStepsWhileTheAudioRunsReachTheEngine)
{
    const auto first = addLoop(1, 4.0);
    const auto second = addLoop(2, 4.0);
    processor->prepareToPlay(48000.0, 256);

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            kovo::test::BlockRunner audioRunner(*processor);
            while (running.load())
            {
                audioRunner.run(256, nullptr);
                blocks.fetch_add(1);
            }
        });

    for (int round = 0; round < 40; ++round)
    {
        select(round % 2 == 0 ? first : second);
        selectLoopParameterOfKind(k::kVolume);
        for (int move = 0; move < 10; ++move)
        {
            clockSeconds += 0.01;
            footer->dragSelectedLoopPanVolume(-0.9 + 0.02 * move, -30.0 + move);
            footer->finishIdlePanVolumeDrags(clockSeconds);
        }
        footer->finishIdlePanVolumeDrags(clockSeconds + 1.0);
        selectLoopParameterOfKind(k::kRate);
        footer->adjustSelectedParameter(footer->accelerateKeyStep(1.0, 1));
        selectLoopParameterOfKind(k::kLoopLength);
        footer->setSelectedParameterFromPosition(0.1 + 0.01 * round);
        footer->finishParameterDrag();
    }
    select(first);
    footer->applyTypedValue(k::kVolume, -7.0);
    footer->applyTypedValue(k::kPan, 0.25);

    const int seen = blocks.load();
    while (blocks.load() < seen + 8)
        std::this_thread::yield();
    running = false;
    audio.join();

    // The host parameters act too, carrying the values as floats; whichever path came last, the value is there.
    EXPECT_NEAR(infoOf(first).volumeDb, -7.0, 1e-6);
    EXPECT_NEAR(infoOf(first).pan, 0.25, 1e-7);
    EXPECT_NEAR(infoOf(second).volumeDb, -21.0, 1e-6);
    EXPECT_NEAR(infoOf(second).pan, -0.72, 1e-7);
    // One gesture per drag, and one for the typed pan.
    EXPECT_EQ(gestures.begunCount(0), 41);
    EXPECT_EQ(gestures.endedCount(0), 41);
}

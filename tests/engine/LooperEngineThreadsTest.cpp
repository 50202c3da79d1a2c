#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace kovo
{
namespace
{
using testing::EngineFixture;

// The audio thread renders playing loops while another thread uses only the operations the engine
// declares safe from any thread. Under ThreadSanitizer (the test command's second build) any data race
// between the two fails this test.
TEST(LooperEngineThreadsTest, QueriesAndQueuedWindowsRunBesideTheAudioThread)
{
    EngineFixture f(128);
    VoiceHandle loops[3];
    for (auto& loop : loops)
    {
        loop = f.createLoop(48000, 1.0);
        ASSERT_EQ(f.engine->transport(loop, TransportCommand::Play), Status::ok);
    }
    ASSERT_EQ(f.engine->setRate(loops[1], -1.0), Status::ok);
    ASSERT_EQ(f.engine->setRate(loops[2], 0.5), Status::ok);
    for (std::uint8_t note : {48, 55, 60})
        ASSERT_EQ(f.engine->noteOn(loops[0], note, 100), Status::ok);

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> readerRounds{0};
    std::uint64_t badReadings = 0;
    std::thread reader(
        [&]
        {
            std::uint64_t round = 0;
            while (!done.load())
            {
                for (const auto loop : loops)
                {
                    const auto info = f.engine->getLoopInfo(loop);
                    badReadings += info.status != Status::ok || !(info.phase >= 0.0 && info.phase < 1.0) ||
                                   !std::isfinite(info.positionSeconds);
                    badReadings += f.engine->getPlayHeads(loop).heads.size() != (loop == loops[0] ? 5u : 2u);
                    badReadings += f.engine->getLoopBoundsSeconds(loop).status != Status::ok;
                    badReadings += f.engine->getLoopBoundsNormalised(loop).status != Status::ok;
                    badReadings += f.engine->getLoopLengthSeconds(loop).status != Status::ok;
                    badReadings += f.engine->getLoopWrapCount(loop).status != Status::ok;
                    badReadings += f.engine->isRecordEnabled(loop).status != Status::ok;
                    badReadings += f.engine->readPublishedPosition(loop).status != Status::ok;
                }
                if (++round % 64 == 0)
                {
                    const double start = (round % 4) * 0.1;
                    f.engine->setLoopBoundsSeconds(loops[round % 3], start, start + 0.5);
                }
                f.engine->getSampleClock();
                readerRounds.store(round);
            }
        });

    std::uint64_t failedBlocks = 0;
    for (int block = 0; block < 3000 || readerRounds.load() < 200; ++block)
        failedBlocks += f.process(0.1, -0.1) != Status::ok;
    done = true;
    reader.join();

    EXPECT_EQ(failedBlocks, 0u);
    EXPECT_EQ(badReadings, 0u);
    EXPECT_GT(f.engine->getLoopWrapCount(loops[0]).count, 0u);
}
} // namespace
} // namespace kovo

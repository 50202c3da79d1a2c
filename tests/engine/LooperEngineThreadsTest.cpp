#include "EngineFixture.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <fstream>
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
// A session save exports loops while the audio thread records into them and grows their windows. The export's
// copy must not race with those writes (ThreadSanitizer checks it in the second build), and every exported
// snapshot must be whole: a window inside the buffer, and the samples those blocks wrote or the silence before.
TEST(LooperEngineThreadsTest, ALoopIsExportedWhileTheAudioThreadRecordsIntoIt)
{
    EngineFixture f(128);
    const auto loop = f.createLoop(24000, 0.1);
    ASSERT_EQ(f.engine->transport(loop, TransportCommand::PlayAndRecord), Status::ok);
    testing::TemporaryDirectory folder;

    std::atomic<bool> done{false};
    std::atomic<int> exports{0};
    int badExports = 0;
    std::thread saver(
        [&]
        {
            while (!done.load())
            {
                const auto wav = folder.file("loop.wav");
                const auto json = folder.file("loop.json");
                if (f.engine->exportLoopSnapshot(loop, wav, json) != Status::ok)
                {
                    ++badExports;
                    continue;
                }
                std::ifstream in(wav, std::ios::binary);
                in.seekg(0, std::ios::end);
                badExports += in.tellg() != std::streampos(44 + 24000 * 8);
                const auto metadata = nlohmann::json::parse(std::ifstream(json), nullptr, false);
                const auto start = metadata.value("loopStartFrame", 1u), end = metadata.value("loopEndFrame", 0u);
                badExports += !(start < end && end <= 24000u);
                exports.fetch_add(1);
            }
        });

    std::uint64_t failedBlocks = 0;
    for (int block = 0; block < 4000 || exports.load() < 20; ++block)
    {
        failedBlocks += f.process(0.25, -0.25) != Status::ok;
        if (block % 200 == 100)
            f.engine->setLoopBoundsSeconds(loop, 0.0, 0.1 + 0.05 * ((block / 200) % 8));
    }
    done = true;
    saver.join();

    EXPECT_EQ(failedBlocks, 0u);
    EXPECT_EQ(badExports, 0);
    EXPECT_GE(exports.load(), 20);
}

} // namespace
} // namespace kovo

#pragma once

#include "ControlKinds.h"
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "ProcessorTestSupport.h"

#include "grid/FakeSerialOsc.h"
#include "grid/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <vector>

namespace kovo::test
{
// The grid's and the control steps' clock, fixed by the test.
inline std::atomic<double> gridTestNow{1000.0};
inline double gridTestClock()
{
    return gridTestNow.load();
}

// A processor that sees a connected grid of the given size (no hardware), a clock the test moves, and loops of
// two seconds holding a tone, numbered 1, 2, ... in list order.
class GridProcessorFixture
{
public:
    static constexpr int kBlockFrames = 480;

    explicit GridProcessorFixture(int loops = 1, int cols = 16, int rows = 8)
    {
        connect(cols, rows);
        setUp(loops);
        // The first block sees the grid connect.
        block();
    }

    // The processor's own grid runtime, connected through the given backends.
    GridProcessorFixture(int loops, const kovo::GridBackendSettings& backends)
    {
        setUp(loops);
        processor.restartMonomeRuntimeForTesting(backends);
        runtimeConnected = kovo::testing::eventually(
            [this]
            {
                const auto* runtime = processor.getMonomeRuntime();
                return runtime != nullptr && runtime->loadState().connected;
            });
        block();
    }

    ~GridProcessorFixture() { processor.setControlClockForTesting(nullptr); }

    kovo::VoiceHandle addLoop(std::uint32_t frames = 2 * 48000)
    {
        const auto loop = makeSmallLoop(processor, frames);
        std::vector<double> tone(frames);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.25 * std::sin(0.05 * static_cast<double>(i));
        {
            ProcessingSuspension suspension(processor);
            processor.getEngine().loadLoopAudio(loop, {tone.data(), tone.data(), frames, 0.0});
        }
        loops.push_back(loop);
        return loop;
    }

    void connect(int cols, int rows, bool connected = true)
    {
        kovo::MonomeRuntimeState state;
        state.ownsRuntime = true;
        state.connected = connected;
        state.cols = cols;
        state.rows = rows;
        processor.getGridController().useDeviceStateForTesting(state);
    }

    // One audio block, with the clock moved on by its length first.
    void block(int frames = kBlockFrames)
    {
        gridTestNow.store(gridTestNow.load() + frames / kTestRate);
        runner.run(frames, nullptr);
    }

    void advanceClock(double seconds) { gridTestNow.store(gridTestNow.load() + seconds); }
    double now() const { return gridTestNow.load(); }
    void setNow(double seconds) { gridTestNow.store(seconds); }
    // One audio block at the given time, the clock left there.
    void blockAt(double seconds, int frames = kBlockFrames)
    {
        gridTestNow.store(seconds);
        runner.run(frames, nullptr);
    }
    // Holds the tile's top-left key long enough to open loop assignment mode; answers the time of the press.
    double openAssignment(int x = 0, int y = 0)
    {
        const double pressed = now();
        press(x, y);
        blockAt(pressed);
        blockAt(pressed + 0.4);
        return pressed;
    }

    std::vector<float> frame(int cols, int rows)
    {
        std::vector<float> levels;
        processor.renderGridLeds(cols, rows, levels);
        return levels;
    }

    void press(int x, int y) { processor.queueGridInput(x, y, true); }
    void release(int x, int y) { processor.queueGridInput(x, y, false); }
    // A press and its release in the same block.
    void tap(int x, int y)
    {
        press(x, y);
        release(x, y);
        block();
    }
    void pressAndRun(int x, int y)
    {
        press(x, y);
        block();
    }
    void releaseAndRun(int x, int y)
    {
        release(x, y);
        block();
    }

    // Notes whose heads sound on the loop, and those releasing.
    std::set<int> soundingNotes(kovo::VoiceHandle loop, bool releasing = false)
    {
        std::set<int> notes;
        const auto heads = processor.getEngine().getPlayHeads(loop);
        for (const auto& head : heads.heads)
            if (head.kind == kovo::PlayHeadSnapshot::kNoteHead && head.fadingOut == releasing &&
                head.state != kovo::HeadState::Stopped)
                notes.insert(head.note);
        return notes;
    }

    // Note heads of the loop start at full level, so frames show their envelope at once.
    void instantNotes(kovo::VoiceHandle loop)
    {
        auto state = publishedControl(loop);
        state.noteAttackSeconds = 0.0;
        state.noteDecaySeconds = 0.0;
        state.noteSustainLevel = 1.0;
        processor.setLoopControlState(loop, state);
        block();
    }

    LoopControlState publishedControl(kovo::VoiceHandle loop)
    {
        processor.publishControlState();
        return processor.getPublishedLoopControlState(loop).value_or(LoopControlState{});
    }

    KovoProcessor processor;
    BlockRunner runner{processor};
    std::vector<kovo::VoiceHandle> loops;
    bool runtimeConnected = false;

private:
    void setUp(int loopCount)
    {
        gridTestNow.store(1000.0);
        processor.setControlClockForTesting(&gridTestClock);
        removeAllLoops(processor);
        for (int i = 0; i < loopCount; ++i)
            addLoop();
        processor.prepareToPlay(kTestRate, kBlockFrames);
    }
};

// The fake serialosc service with one 16 x 8 grid, made before the processor that connects to it.
struct SerialOscPeer
{
    kovo::testing::FakeSerialOsc service;
    kovo::testing::FakeSerialOscGrid& device = service.addGrid({"m0000042", "monome 128", 16, 8});
};

// A processor played from the fake peer's grid over UDP, on the clock the test moves.
class SerialOscGridFixture : public SerialOscPeer, public GridProcessorFixture
{
public:
    explicit SerialOscGridFixture(int loops = 1)
        : GridProcessorFixture(loops, {service.getServicePort(), [] { return std::vector<std::string>{}; }})
    {
    }

    // A key sent from the grid, and the audio block that plays it once it is queued.
    bool sendKey(int x, int y, bool pressed)
    {
        return device.sendKey(x, y, pressed ? 1 : 0) &&
               kovo::testing::eventually([this] { return processor.getGridController().isInputPending(); }) &&
               (block(), true);
    }
    bool tapKey(int x, int y) { return sendKey(x, y, true) && sendKey(x, y, false); }
};
} // namespace kovo::test

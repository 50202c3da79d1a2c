// The editor in a real top-level window on the display DISPLAY names, for a fixed number of seconds, while a
// thread of its own runs the processor's blocks at the pace of a 48 kHz device. Reports the CPU time of the window's
// (message) thread and of the block thread as shares of one core. bench/window-cpu.sh runs it on a virtual display.
//
// Usage: kovo_window_cpu LOOPS playing|stopped SECONDS

#include "EditorLoops.h"
#include "KovoEditor.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <pthread.h>
#include <thread>

namespace
{
constexpr int kBlockFrames = 512;
constexpr double kSampleRate = 48000.0;
// The first reading is taken this long after start-up, so creating the window and its first paints
// stay out of the shares.
constexpr int kWarmUpMs = 2000;
// A note starts on every loop this often while the loops play, so note heads and their trails run too.
constexpr int kNoteEveryBlocks = 94;
// One block lasts 512 / 48000 s, about 10.67 ms, so a note is held for about 0.5 s and the next
// one starts about 1 s after it did.
constexpr int kNoteLengthBlocks = 47;

double threadCpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs blocks on time, with a short note on every MIDI channel now and then while the loops play.
class BlockThread
{
public:
    BlockThread(KovoProcessor& owner, bool withNotes) : processor(owner), notes(withNotes)
    {
        // Started in the body, once every member is initialised, because run() uses the flags and
        // the clock id straight away.
        worker = std::thread([this] { run(); });
    }
    // The flag must be set before the join, or the join would wait forever. The worker sees it
    // after its current block and sleep.
    ~BlockThread()
    {
        stop = true;
        worker.join();
    }
    clockid_t cpuClock() const
    {
        // The id is written before clockReady is set, so a caller that sees the flag reads a
        // finished id.
        while (!clockReady)
            std::this_thread::yield();
        return clock;
    }

private:
    void run()
    {
        pthread_getcpuclockid(pthread_self(), &clock);
        clockReady = true;
        juce::AudioBuffer<float> buffer(2, kBlockFrames);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double>(kBlockFrames / kSampleRate);
        auto next = std::chrono::steady_clock::now();
        for (long block = 0; !stop; ++block)
        {
            buffer.clear();
            midi.clear();
            if (notes && block % kNoteEveryBlocks == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60 + static_cast<int>(block / kNoteEveryBlocks % 12), 0.8f),
                              0);
            // Ends the note begun 47 blocks earlier by working out its pitch from that block:
            // block 94 starts note 61, and at block 141 (141 - 47) / 94 = 1 gives 61 again.
            // Pitches run from 60 to 71 and then repeat.
            if (notes && block >= kNoteLengthBlocks && (block - kNoteLengthBlocks) % kNoteEveryBlocks == 0)
                midi.addEvent(juce::MidiMessage::noteOff(
                                  1, 60 + static_cast<int>((block - kNoteLengthBlocks) / kNoteEveryBlocks % 12)),
                              0);
            processor.processBlock(buffer, midi);
            // Counts from the previous deadline, not from the present time, so a late wake-up adds
            // no drift. After an overrun sleep_until returns at once until the blocks have caught
            // up.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    }

    KovoProcessor& processor;
    const bool notes;
    std::atomic<bool> stop{false};
    std::atomic<bool> clockReady{false};
    clockid_t clock{};
    std::thread worker;
};

class BenchWindow : public juce::DocumentWindow
{
public:
    explicit BenchWindow(KovoEditor& editor)
        : juce::DocumentWindow("Kovo", juce::Colours::black, juce::DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar(true);
        // The window does not own the editor, the application's pointer does; true sizes the
        // window to fit it.
        setContentNonOwned(&editor, true);
        setTopLeftPosition(40, 40);
        setVisible(true);
    }
    void closeButtonPressed() override {}
};

struct Measure
{
    double cpu = 0.0;
    double blockCpu = 0.0;
    double wall = 0.0;
};

// An application, as the standalone is: the framework then handles the display's errors itself.
class WindowBenchApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "kovo_window_cpu"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        const auto words = juce::StringArray::fromTokens(commandLine, false);
        // A wrong word count leaves zeros here, as does text that is not a number, so the check
        // below turns it away.
        loops = words.size() == 3 ? words[0].getIntValue() : 0;
        playing = words.size() == 3 && words[1] == "playing";
        seconds = words.size() == 3 ? words[2].getDoubleValue() : 0.0;
        if (loops < 1 || loops > 16 || !(seconds > 0.0) || (words[1] != "playing" && words[1] != "stopped"))
        {
            std::fprintf(stderr, "usage: kovo_window_cpu LOOPS(1..16) playing|stopped SECONDS\n");
            setApplicationReturnValue(2);
            quit();
            return;
        }

        folder.createDirectory();
        ::setenv("KOVO_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);
        folder.getChildFile("ui-settings.json").replaceWithText("{\"show_help_on_startup\": false}");

        processor = makeProcessorWithSpreadLoops(loops, playing);
        editor = std::make_unique<KovoEditor>(*processor);
        editor->getLoopManager().setSelection(processor->getLoopHandles().front());
        window = std::make_unique<BenchWindow>(*editor);
        // Started last, so no block runs while the editor and window are being set up.
        blocks = std::make_unique<BlockThread>(*processor, playing);

        // initialise() runs on the message thread, so pthread_self() names the thread whose share
        // is reported.
        pthread_getcpuclockid(pthread_self(), &messageClock);
        juce::Timer::callAfterDelay(
            kWarmUpMs,
            [this] {
                start = {threadCpuSeconds(messageClock), threadCpuSeconds(blocks->cpuClock()), wallSeconds()};
            });
        // Both delays count from here: 10 seconds asked for gives 2000 + 10000 = 12000 ms. Timers
        // can fire late, so the shares divide by the measured wall time, not the requested one.
        juce::Timer::callAfterDelay(kWarmUpMs + static_cast<int>(seconds * 1000.0),
                                    [this]
                                    {
                                        result = {threadCpuSeconds(messageClock) - start.cpu,
                                                  threadCpuSeconds(blocks->cpuClock()) - start.blockCpu,
                                                  wallSeconds() - start.wall};
                                        measured = true;
                                        quit();
                                    });
    }

    void shutdown() override
    {
        // The block thread is joined first, while the processor still exists. The window then lets
        // go of the editor, and the editor goes before the processor it was built on. After a
        // usage error the pointers are still null, which these steps allow.
        blocks.reset();
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        editor.reset();
        processor.reset();
        folder.deleteRecursively();
        // A quit before the second reading leaves measured false and prints no result. CPU time of
        // 0.5 s over 10 s of wall time prints as 5.00.
        if (measured)
            std::printf("loops=%d state=%s seconds=%.1f window_thread_percent=%.2f block_thread_percent=%.2f\n", loops,
                        playing ? "playing" : "stopped", result.wall, 100.0 * result.cpu / result.wall,
                        100.0 * result.blockCpu / result.wall);
        std::fflush(stdout);
    }

    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted(const juce::String&) override {}

private:
    int loops = 0;
    bool playing = false;
    double seconds = 0.0;
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("kovo-window-bench-" + juce::Uuid().toDashedString());
    std::unique_ptr<KovoProcessor> processor;
    std::unique_ptr<KovoEditor> editor;
    std::unique_ptr<BenchWindow> window;
    std::unique_ptr<BlockThread> blocks;
    clockid_t messageClock{};
    Measure start;
    Measure result;
    bool measured = false;
};
} // namespace

START_JUCE_APPLICATION(WindowBenchApplication)

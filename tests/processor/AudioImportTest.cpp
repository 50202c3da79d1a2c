/*
 * Imports audio files into a loop and checks the resulting buffers, window and handle, and that a
 * refused import leaves the loop as it was. The tests write real files into a temporary folder, or
 * use a reader that fails on purpose, and compare the loop's content with a known ramp or with a
 * picture taken beforehand. Commands to the engine wait in a queue until a block runs, so tests
 * render a silent block before reading the engine's state, and fill that queue to make the engine
 * refuse an import.
 */
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using kovo::VoiceHandle;
using kovo::test::makeSmallLoop;
using kovo::test::removeAllLoops;
using kovo::test::TemporaryFolder;

namespace
{
// The fixture never calls prepareToPlay, so this is the rate the engine has from its construction.
constexpr double kEngineRate = 48000.0;
// Ten seconds at the engine's rate. The import puts this many frames before and after the audio
// whatever the file's own rate is.
constexpr std::uint32_t kPadding = 480000;

// The value of channel c at frame i of every test file: a different ramp per channel.
float sampleOf(int channel, int frame)
{
    // The ramp runs from -1 to 0.96 and repeats every 50 frames, scaled by a tenth per channel:
    // channel 1 at frame 60 gives 0.2 * (10 - 25) / 25 = -0.12. Even the sixth channel stays
    // within 0.6, so no format clips it.
    return 0.1f * static_cast<float>(channel + 1) * static_cast<float>((frame % 50) - 25) / 25.0f;
}

juce::File writeFile(const juce::File& folder, const juce::String& name, juce::AudioFormat& format, double rate,
                     int channels, int bits, int frames)
{
    const auto file = folder.getChildFile(name);
    // The buffer has at least one frame even when none are to be written. With zero frames the
    // file gets its header but no audio.
    juce::AudioBuffer<float> audio(channels, std::max(frames, 1));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample(c, i, sampleOf(c, i));
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), bits, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error("no writer for " + name.toStdString());
    // The writer owns the stream once it has been created, so the pointer lets go of it here. If
    // no writer was made, the stream still belongs to the pointer, which frees it when the
    // exception leaves. The writer's destructor completes the file before the caller goes on to
    // use it.
    stream.release();
    if (frames > 0 && !writer->writeFromAudioSampleBuffer(audio, 0, frames))
        throw std::runtime_error("cannot write " + name.toStdString());
    return file;
}

// A reader whose samples cannot be read, or whose length is out of reach.
class BrokenReader : public juce::AudioFormatReader
{
public:
    // Rate, channels and bit depth are ordinary values, so an import can only fail over the given
    // length or over reading.
    explicit BrokenReader(juce::int64 length) : juce::AudioFormatReader(nullptr, "broken")
    {
        sampleRate = 48000.0;
        numChannels = 2;
        bitsPerSample = 32;
        lengthInSamples = length;
    }
    bool readSamples(int* const*, int, int, juce::int64, int) override
    {
        // The count lets a test tell whether an import was refused before it tried to read.
        ++reads;
        return false;
    }
    int reads = 0;
};

// What a loop holds, to tell that a failed import changed nothing.
struct LoopPicture
{
    VoiceHandle handle;
    std::vector<double> left;
    double windowStart = 0.0, windowEnd = 0.0;
    // Compares the samples for exact equality, since a loop that wasn't touched gives back the
    // same values.
    bool operator==(const LoopPicture& other) const
    {
        return handle == other.handle && left == other.left && windowStart == other.windowStart &&
               windowEnd == other.windowEnd;
    }
};

struct AudioImportTest : testing::Test
{
    // Fills the target with a sine instead of leaving it empty, so that lost or overwritten audio
    // would show in a picture.
    AudioImportTest()
    {
        removeAllLoops(processor);
        target = makeSmallLoop(processor, 48000);
        std::vector<double> tone(48000);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = std::sin(0.01 * static_cast<double>(i));
        ProcessingSuspension suspension(processor);
        processor.getEngine().loadLoopAudio(target, {tone.data(), tone.data(), 48000, 0.0});
        formats.registerBasicFormats();
    }

    // Copies the samples while processing is suspended. A handle without an entry gives an empty
    // picture of the audio.
    LoopPicture picture(VoiceHandle handle)
    {
        LoopPicture p;
        p.handle = handle;
        const auto bounds = processor.getEngine().getLoopBoundsSeconds(handle);
        p.windowStart = bounds.start;
        p.windowEnd = bounds.end;
        ProcessingSuspension suspension(processor);
        if (const auto* entry = processor.findLoopEntry(handle))
            p.left = entry->left;
        return p;
    }

    // The extension must belong to a registered format, since the answer is dereferenced without a
    // check.
    juce::AudioFormat& format(const juce::String& extension) { return *formats.findFormatForFileExtension(extension); }

    // Declared first and therefore destroyed last, so the files outlive the processor that reads
    // them.
    TemporaryFolder folder;
    juce::AudioFormatManager formats;
    KovoProcessor processor;
    VoiceHandle target;
};

// Fills the engine's command queue with the loop's own window, leaving the given number of free places.
void fillCommandQueue(kovo::LooperEngine& engine, VoiceHandle loop, int leaveFree)
{
    // Empties the queue so that the count below starts from nothing. Commands are then added until
    // the engine refuses one, which tells the capacity without knowing it; a second block clears
    // them before the real filling. Since they set the window the loop already has, carrying them
    // out changes nothing.
    kovo::test::renderSilentBlock(engine);
    const auto window = engine.getLoopBoundsSeconds(loop);
    int capacity = 0;
    while (engine.setLoopBoundsSeconds(loop, window.start, window.end) == kovo::Status::ok)
        ++capacity;
    kovo::test::renderSilentBlock(engine);
    for (int i = 0; i < capacity - leaveFree; ++i)
        engine.setLoopBoundsSeconds(loop, window.start, window.end);
}
} // namespace

TEST_F(AudioImportTest, ImportsEveryBasicFormatBetweenTenSecondsOfSilence)
{
    struct Case
    {
        const char* name;
        const char* extension;
        double rate;
        int channels, bits, frames;
        float tolerance;
    };
    // The tolerance follows the bit depth: 1/16384 is two steps of 16-bit audio, the 24-bit one is
    // just over two steps, and 32-bit float must come back exactly.
    const Case cases[] = {
        {"wav16.wav", ".wav", 44100.0, 2, 16, 2000, 1.0f / 16384.0f},
        {"wavfloat.wav", ".wav", 48000.0, 2, 32, 2000, 0.0f},
        {"mono.wav", ".wav", 96000.0, 1, 24, 3000, 1.0f / 4000000.0f},
        {"six.wav", ".wav", 48000.0, 6, 16, 1500, 1.0f / 16384.0f},
        {"aiff.aiff", ".aiff", 44100.0, 2, 16, 1200, 1.0f / 16384.0f},
        {"flac.flac", ".flac", 96000.0, 2, 16, 2500, 1.0f / 16384.0f},
        {"one.wav", ".wav", 48000.0, 1, 16, 1, 1.0f / 16384.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = writeFile(folder.get(), c.name, format(c.extension), c.rate, c.channels, c.bits, c.frames);
        const auto number = processor.getLoopNumber(target);
        VoiceHandle loaded;
        juce::String error;
        ASSERT_TRUE(processor.importAudioFile(file, target, &loaded, nullptr, &error)) << error;
        EXPECT_EQ(processor.getLoopNumber(loaded), number);

        auto& engine = processor.getEngine();
        kovo::test::renderSilentBlock(engine);
        const auto info = engine.getLoopInfo(loaded);
        // Frames are stored one for one without conversion to the engine's rate: 2000 frames make
        // a buffer of 962000, also for a file at 44100 Hz.
        const auto total = static_cast<std::size_t>(c.frames) + 2 * kPadding;
        EXPECT_NEAR(info.bufferSeconds * kEngineRate, static_cast<double>(total), 1e-6);
        // The file's rate is kept as a ratio instead, for example 44100 / 48000 = 0.91875.
        EXPECT_DOUBLE_EQ(info.rateRatio, c.rate / kEngineRate);
        const auto bounds = engine.getLoopBoundsSeconds(loaded);
        EXPECT_NEAR(bounds.start, 10.0, 1e-9);
        // Windows are never shorter than 5 ms.
        EXPECT_NEAR(bounds.end - bounds.start, std::max(c.frames / kEngineRate, 0.005), 1e-9);

        ProcessingSuspension suspension(processor);
        const auto* entry = processor.findLoopEntry(loaded);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->left.size(), total);
        EXPECT_EQ(entry->left[kPadding - 1], 0.0);
        EXPECT_EQ(entry->right[kPadding + c.frames], 0.0);
        for (int i = 0; i < c.frames; ++i)
        {
            ASSERT_NEAR(entry->left[kPadding + i], sampleOf(0, i), c.tolerance) << i;
            // A mono file feeds both sides, and of six channels only the first two are used.
            ASSERT_NEAR(entry->right[kPadding + i], sampleOf(c.channels > 1 ? 1 : 0, i), c.tolerance) << i;
        }
        // The next case imports into the loop just made, because the import may have replaced the
        // one the old handle named.
        target = loaded;
    }
}

TEST_F(AudioImportTest, ALoopOfTheRightSizeKeepsItsHandle)
{
    // 700 frames need a buffer of 960700 and the target has 48000, so the first import must
    // rebuild the loop under a new handle. The second finds the size already right.
    const auto file = writeFile(folder.get(), "a.wav", format(".wav"), 48000.0, 2, 16, 700);
    VoiceHandle first, second;
    ASSERT_TRUE(processor.importAudioFile(file, target, &first));
    EXPECT_NE(first, target);
    ASSERT_TRUE(processor.importAudioFile(file, first, &second));
    EXPECT_EQ(second, first);
}

TEST_F(AudioImportTest, FailuresAnswerTheirTextAndLeaveTheTargetAsItWas)
{
    const auto good = writeFile(folder.get(), "good.wav", format(".wav"), 48000.0, 2, 16, 500);
    const auto empty = folder.get().getChildFile("empty.wav");
    empty.create();
    const auto corrupt = folder.get().getChildFile("corrupt.wav");
    corrupt.replaceWithText("RIFF this is not audio at all, only words pretending");
    // The content is a good WAV file, so only the extension can be the cause of its refusal.
    const auto foreign = folder.get().getChildFile("sound.xyz");
    good.copyFileTo(foreign);
    // This file can be opened, so it gets past the format check and fails on its length instead.
    const auto silent = writeFile(folder.get(), "silent.wav", format(".wav"), 48000.0, 2, 16, 0);
    // The same slot with a later generation, so the handle names no existing loop although the
    // slot is in use.
    const auto stale = VoiceHandle::make(target.slotIndex(), target.generation() + 5);

    struct Case
    {
        const char* label;
        juce::File file;
        VoiceHandle loop;
        const char* text;
    };
    const Case cases[] = {
        {"empty file", empty, target, "Unsupported or unreadable audio file"},
        {"corrupt file", corrupt, target, "Unsupported or unreadable audio file"},
        {"unknown extension", foreign, target, "Unsupported or unreadable audio file"},
        {"missing file", folder.get().getChildFile("none.wav"), target, "Unsupported or unreadable audio file"},
        {"no frames", silent, target, "Audio file length is out of supported range"},
        {"stale loop", good, stale, "Selected loop is no longer active"},
    };
    const auto before = picture(target);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A recognisable value, to show that a failed import doesn't write to the caller's handle.
        VoiceHandle result = VoiceHandle::make(3, 3);
        juce::String error;
        EXPECT_FALSE(processor.importAudioFile(c.file, c.loop, &result, nullptr, &error));
        EXPECT_EQ(error, c.text);
        EXPECT_EQ(result, VoiceHandle::make(3, 3));
        EXPECT_TRUE(picture(target) == before);
    }

    // A length of 100 frames is acceptable, so the import goes on to read and fails there.
    BrokenReader unreadable(100);
    juce::String error;
    EXPECT_FALSE(processor.importAudioFromReader(unreadable, target, nullptr, nullptr, &error));
    EXPECT_EQ(error, "Failed to decode audio file");
    // 2^31 frames, one more than a signed 32-bit number can hold.
    BrokenReader endless(2147483648ll);
    EXPECT_FALSE(processor.importAudioFromReader(endless, target, nullptr, nullptr, &error));
    EXPECT_EQ(error, "Audio file length is out of supported range");
    EXPECT_EQ(endless.reads, 0);
    // Longer than the hour a preset's loop may take: refused before anything is allocated or read.
    BrokenReader overAnHour(48000ll * 3600 + 1);
    // At 172800001 frames this is far below 2^31, so it passes the range check and is stopped by
    // the limit of one hour.
    EXPECT_FALSE(processor.importAudioFromReader(overAnHour, target, nullptr, nullptr, &error));
    EXPECT_EQ(error, "Audio file is longer than one hour");
    EXPECT_EQ(overAnHour.reads, 0);
    EXPECT_TRUE(picture(target) == before);
}

TEST_F(AudioImportTest, AnEngineRefusalKeepsTheTargetLoopAndItsAudio)
{
    const auto file = writeFile(folder.get(), "r.wav", format(".wav"), 48000.0, 2, 16, 400);
    auto& engine = processor.getEngine();
    const auto before = picture(target);
    struct Case
    {
        int leaveFree;
        const char* text;
    };
    // With no room the rebuilt loop cannot be made; with room for the loop alone its audio is refused.
    const Case cases[] = {{0, "Failed to recreate loop buffer for imported audio"},
                          {1, "Engine rejected imported audio (status code 5)"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        fillCommandQueue(engine, target, c.leaveFree);
        juce::String error;
        EXPECT_FALSE(processor.importAudioFile(file, target, nullptr, nullptr, &error));
        EXPECT_EQ(error, c.text);
        EXPECT_TRUE(picture(target) == before);
        // The half-finished replacement must not stay in the list beside the target.
        EXPECT_EQ(processor.getLoopHandles(), std::vector<VoiceHandle>{target});
        // Empties the queue so that the next case, and the import after the loop, can start with
        // free places.
        kovo::test::renderSilentBlock(engine);
    }

    // A loop that keeps its buffers gets its old audio back when the engine refuses the new.
    VoiceHandle sized;
    ASSERT_TRUE(processor.importAudioFile(file, target, &sized));
    const auto loaded = picture(sized);
    // Also 400 frames long, so the loop's buffers already fit and no new loop has to be made. With
    // a full queue it is then the audio that is refused, not the creation of a loop.
    const auto other = writeFile(folder.get(), "s.wav", format(".wav"), 48000.0, 1, 16, 400);
    fillCommandQueue(engine, sized, 0);
    juce::String error;
    EXPECT_FALSE(processor.importAudioFile(other, sized, nullptr, nullptr, &error));
    EXPECT_EQ(error, "Engine rejected imported audio (status code 5)");
    EXPECT_EQ(picture(sized).left, loaded.left);
}

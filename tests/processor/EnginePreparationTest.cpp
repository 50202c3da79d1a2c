/*
 * Tests what a new processor's engine holds before any device is opened. Depending on the wrapper
 * type and on a marker file in the settings folder, the first loop is either the embedded flute or
 * an 80 second loop. The fixture points the settings folder at a temporary one, so each test
 * starts without a marker. The log lines are checked along with the loop, since they tell apart
 * the reasons for loading or skipping.
 */
#include "FirstRunMarker.h"
#include "KovoProcessor.h"
#include "ProcessingSuspension.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

using kovo::test::LogCapture;
using kovo::test::makeProcessor;
using kovo::test::ScopedEnvironment;
using kovo::test::TemporaryFolder;

namespace
{
// 80 s at 48 kHz: 80 * 48000 = 3840000 frames. This is the length of the first loop when the flute
// is not loaded.
constexpr std::uint32_t kEightySeconds = 3840000;

struct FirstLoop
{
    std::uint32_t frames = 0;
    double windowStart = 0.0, windowEnd = 0.0;
};

FirstLoop firstLoopOf(KovoProcessor& processor)
{
    const auto handle = processor.findLoopByNumber(1);
    // Without a loop number 1 the result stays all zeros.
    if (!handle)
        return {};
    const auto bounds = processor.getEngine().getLoopBoundsSeconds(*handle);
    return {processor.loadPublishedLoopList()->find(*handle)->frames, bounds.start, bounds.end};
}

struct EnginePreparationTest : testing::Test
{
    juce::File marker() const { return settings.get().getChildFile("first_run_bootstrap.json"); }

    // The folder must be declared before the environment variable: members are initialised in
    // order, and the variable's value is this folder's path.
    TemporaryFolder settings;
    ScopedEnvironment folder{"KOVO_SETTINGS_DIR", settings.get().getFullPathName().toRawUTF8()};
};
} // namespace

TEST_F(EnginePreparationTest, TheFirstStandaloneRunLoadsTheFluteAndWritesTheMarker)
{
    LogCapture log;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_TRUE(log.contains("[KOVO] First-run embedded flute import loaded."));

    // The flute's 29.7 s between 10 s of silence on each side, its window at 15..25 s.
    const auto first = firstLoopOf(*processor);
    // 29.7 s are 1425600 frames and the two silences of 10 s are 960000, so 2385600 frames in all.
    EXPECT_EQ(first.frames, static_cast<std::uint32_t>(29.7 * 48000) + 960000u);
    kovo::test::renderSilentBlock(processor->getEngine());
    const auto again = firstLoopOf(*processor);
    EXPECT_NEAR(again.windowStart, 15.0, 1e-9);
    EXPECT_NEAR(again.windowEnd, 25.0, 1e-9);
    EXPECT_EQ(processor->getLoopHandles().size(), 1u);

    ASSERT_TRUE(marker().existsAsFile());
    const auto text = marker().loadFileAsString();
    // The marker is written with Windows line endings on whichever platform the test runs.
    EXPECT_TRUE(text.contains("\r\n"));
    EXPECT_TRUE(readFirstRunMarker());
}

TEST_F(EnginePreparationTest, TheMarkerDecidesWhetherTheFluteLoadsAgain)
{
    struct Case
    {
        const char* text;
        bool loads;
        const char* logged;
    };
    // Only a boolean true skips the import. A boolean false is a valid marker and loads the flute
    // with no special message expected; the number 1, an array and broken JSON each load it too,
    // with a message of their own.
    const Case cases[] = {
        {"{\"default_flute_loaded\": true}", false,
         "[KOVO] First-run embedded flute import skipped (already completed)."},
        {"{\"default_flute_loaded\": false}", true, nullptr},
        {"{\"default_flute_loaded\": 1}", true,
         "[KOVO] First-run bootstrap marker missing/invalid default_flute_loaded; will retry import."},
        {"[true]", true, "[KOVO] First-run bootstrap marker missing object; will retry import."},
        {"{ not json", true, "[KOVO] First-run bootstrap marker invalid JSON; will retry import."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The cases share one settings folder, and a run that loads the flute writes the marker,
        // so the text is replaced before each processor is made.
        ASSERT_TRUE(marker().replaceWithText(c.text));
        LogCapture log;
        auto processor = makeProcessor(juce::AudioProcessor::wrapperType_Standalone);
        EXPECT_EQ(firstLoopOf(*processor).frames != kEightySeconds, c.loads);
        EXPECT_EQ(log.contains("[KOVO] First-run embedded flute import loaded."), c.loads);
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
}

TEST_F(EnginePreparationTest, PluginsNeverLoadTheFlute)
{
    LogCapture log;
    auto processor = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    EXPECT_TRUE(log.contains(
        "[KOVO] First-run embedded flute import skipped by startup policy. wrapper=vst3 resolved_wrapper=vst3"));
    // A plugin leaves no marker behind, so a later standalone run still counts as the first one.
    EXPECT_FALSE(marker().exists());
    const auto first = firstLoopOf(*processor);
    EXPECT_EQ(first.frames, kEightySeconds);
    // The window leaves 10 s free at each end of the 80 s buffer.
    EXPECT_NEAR(first.windowStart, 10.0, 1e-9);
    EXPECT_NEAR(first.windowEnd, 70.0, 1e-9);
}

TEST_F(EnginePreparationTest, PreparesOnceWithTheMasterSectionAtItsDefaults)
{
    KovoProcessor processor;
    auto& engine = processor.getEngine();
    // The engine is ready straight after construction, with no prepareToPlay call.
    EXPECT_TRUE(processor.isEngineReady());
    EXPECT_EQ(engine.getMaxVoices(), 16u);
    EXPECT_EQ(engine.getBlockSize(), 1024u);
    EXPECT_NEAR(engine.getInputDb().db, -6.0, 1e-9);
    EXPECT_NEAR(engine.getDryDb().db, -6.0, 1e-9);
    EXPECT_NEAR(engine.getWetDb().db, -6.0, 1e-9);
    EXPECT_EQ(processor.getGlobalSettings().recordThresholdDb, -120.0);
    EXPECT_EQ(processor.getLoopNumber(*processor.findLoopByNumber(1)), 1);

    // A second preparation changes nothing; a device at another rate goes through the rate move instead.
    const auto loops = processor.getLoopHandles();
    // The call reports success although it asks for 44100 Hz, and the engine stays at 48000 Hz
    // with the same loop handles.
    EXPECT_TRUE(processor.prepareEngine(44100.0, 256));
    EXPECT_EQ(engine.getSampleRate(), 48000.0);
    EXPECT_EQ(processor.getLoopHandles(), loops);
}

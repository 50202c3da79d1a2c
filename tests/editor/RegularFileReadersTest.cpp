/*
 * Puts a named pipe where each of three files should be and runs the functions that load it. Each
 * table row ties a file name and log tag to a function that checks what a loader returns when it
 * has no file: sixteen presets, index -1 with the help shown, or a failed session load. After each
 * read the watchdog and the log are checked.
 */
#include "EditorTestSupport.h"
#include "support/FifoWatchdog.h"

#include "UiSettings.h"
#include "presets/PresetFile.h"
#include "session/SessionArchiveLoad.h"

#include <gtest/gtest.h>

using namespace kovo::test;

// A FIFO under the name of a file the window reads would hold it in open() for ever: every reader refuses it at
// once, logs why and goes on as without the file.
TEST_F(ProcessorBlocksTest, FifosInPlaceOfTheFilesTheWindowReadsAreRefusedWithoutBlocking)
{
    TemporaryFolder folder;
    // A loop that has to survive: a refused session must not touch the instrument.
    const auto kept = makeLoopOfSeconds(*processor, 3, 0.25);
    struct Case
    {
        const char* what;
        const char* name;
        const char* tag;
        std::function<void(const juce::File&)> read;
    };
    const Case cases[] = {
        {"presets", "presets.json", "[presets]",
         [](const juce::File& file) { EXPECT_EQ(loadPresetsFile(file).size(), 16u); }},
        {"ui settings", "ui-settings.json", "[ui-settings]",
         [](const juce::File& file)
         {
             EXPECT_EQ(loadLastPresetIndex(file), -1);
             EXPECT_TRUE(loadShowHelpOnStartup(file));
         }},
        {"session archive", "session.zip", "[session_archive]",
         [this](const juce::File& file)
         {
             SessionLoadResult result;
             EXPECT_FALSE(KovoEditor::loadSessionArchive(*processor, file, result));
             // To the caller a pipe looks like a missing archive; only the log names the real
             // cause.
             EXPECT_EQ(result.error, "Archive file does not exist");
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto file = folder.get().getChildFile(c.name);
        // The watchdog makes the pipe, so it has to exist before the read. That it has not fired
        // shows the reader did not wait on the pipe.
        FifoWatchdog watchdog(file.getFullPathName().toStdString());
        ASSERT_TRUE(watchdog.wasMade());
        LogCapture log;
        c.read(file);
        EXPECT_FALSE(watchdog.hasFired());
        EXPECT_TRUE(
            log.contains(juce::String(c.tag) + " refused " + file.getFullPathName() + ": not a regular file (fifo)"))
            << log.lines.joinIntoString("\n");
    }
    EXPECT_EQ(processor->getLoopHandles(), std::vector<kovo::VoiceHandle>{kept});
}

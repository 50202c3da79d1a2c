/*
 * Checks how SessionFile stores its properties as XML and what it does when the file is damaged,
 * absent or not a regular file. The tests put chosen bytes at the session path in a temporary
 * folder, call load or save, and compare the result, the folder's contents and the captured log.
 * Damaged bytes have to survive under a "damaged-" name, while a save's own "saving-" file has to
 * be gone once the save is done.
 */
#include "SessionFile.h"

#include "ProcessorTestSupport.h"
#include "support/FifoWatchdog.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using kovo::test::LogCapture;
using kovo::test::TemporaryFolder;

namespace
{
juce::Array<juce::File> filesMatching(const juce::File& folder, const juce::String& pattern)
{
    // Looks in the folder itself and not below it, and returns directories too, so a stray folder
    // also shows up in the size checks.
    return folder.findChildFiles(juce::File::findFilesAndDirectories, false, pattern);
}

juce::MemoryBlock bytesOf(const std::string& text)
{
    // Passing the size keeps zero bytes, at which a conversion from a C string would stop.
    return juce::MemoryBlock(text.data(), text.size());
}
} // namespace

// Reads one saved file through both classes, so the format has to stay one that
// juce::PropertiesFile understands, then loads a file that class wrote.
TEST(SessionFileTest, SavesEveryPropertyAndReadsItBackAsTheFrameworksPropertiesFileDoes)
{
    TemporaryFolder folder;
    const auto path = folder.get().getChildFile(SessionFile::kFileName);
    const juce::String deviceSetup = "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"hw:0\"/>";
    const auto longValue = juce::String::repeatedString("0123456789+.", 100000);
    {
        SessionFile session(path, true);
        session.setValue("audioSetup", deviceSetup);
        session.setValue("filterState", longValue);
        session.setValue("windowX", 120);
        // Puts two-byte UTF-8 characters next to &, <, > and quotes, which XML has to escape, so
        // both encoding and escaping must survive the round trip.
        session.setValue("name", juce::String::fromUTF8("K\xc3\xa4se & <Br\xc3\xb6t> \"quoted\""));
        ASSERT_TRUE(session.save());
    }
    // A value that is itself XML has to be stored as a nested element; as an escaped attribute it
    // would not contain this raw text.
    EXPECT_TRUE(path.loadFileAsString().contains("<DEVICESETUP"));
    EXPECT_EQ(filesMatching(folder.get(), "*").size(), 1);

    SessionFile again(path, true);
    ASSERT_EQ(again.load(), SessionFile::LoadResult::loaded);
    juce::PropertiesFile framework(path, {});
    for (auto* reader : {static_cast<juce::PropertySet*>(&again), static_cast<juce::PropertySet*>(&framework)})
    {
        EXPECT_EQ(reader->getValue("audioSetup"), deviceSetup);
        EXPECT_EQ(reader->getValue("filterState"), longValue);
        EXPECT_EQ(reader->getIntValue("windowX"), 120);
        EXPECT_EQ(reader->getValue("name"), juce::String::fromUTF8("K\xc3\xa4se & <Br\xc3\xb6t> \"quoted\""));
    }

    // A file the framework's own properties file wrote reads the same.
    const auto earlier = folder.get().getChildFile("earlier.settings");
    {
        juce::PropertiesFile::Options options;
        // A negative delay turns the timed save off, so the file is written by the explicit save
        // below.
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile written(earlier, options);
        written.setValue("audioSetup", deviceSetup);
        written.setValue("filterState", "12.abc");
        ASSERT_TRUE(written.save());
    }
    SessionFile fromEarlier(earlier, true);
    ASSERT_EQ(fromEarlier.load(), SessionFile::LoadResult::loaded);
    EXPECT_EQ(fromEarlier.getValue("audioSetup"), deviceSetup);
    EXPECT_EQ(fromEarlier.getValue("filterState"), "12.abc");
}

TEST(SessionFileTest, MovesAFileThatCannotBeReadAsideUnchangedAndStartsEmpty)
{
    // These elements are also never closed, so the bytes are wrong in two ways; the expected
    // reason shows that the depth limit is what gets reported.
    std::string deep = "<PROPERTIES>";
    for (int i = 0; i < 50000; ++i)
        deep += "<VALUE>";
    // The bytes are a std::string so that they can hold a zero byte and the long text built above.
    // The reason is just the start of the message, so findDamage may add detail after it.
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // The zero-byte case gives its length by hand: 12 characters for the opening tag, 1 for the
    // zero and 13 for the closing tag make 26. Without it the string would end at the zero and the
    // case would test an unclosed element.
    const Case cases[] = {
        {"empty", "", "it is empty"},
        {"not UTF-8", "<PROPERTIES><VALUE name=\"a\" val=\"\xff\"/></PROPERTIES>", "it is not UTF-8 text"},
        {"a zero byte", std::string("<PROPERTIES>\0</PROPERTIES>", 26), "it is not UTF-8 text"},
        {"elements fifty thousand deep", deep, "its elements nest deeper than 64 levels"},
        {"entity declarations", "<!DOCTYPE PROPERTIES [<!ENTITY a \"b\">]><PROPERTIES/>",
         "it holds a document type declaration"},
        {"markup inside a tag", "<PROPERTIES <?x ?>><VALUE name=\"a\" val=\"1\"/></PROPERTIES>",
         "it holds markup inside a tag"},
        {"cut inside a tag", "<PROPERTIES><VALUE name=\"filterState\" val=\"12.ab", "it ends inside a tag"},
        {"cut inside a comment", "<PROPERTIES><!-- a", "it ends inside markup"},
        {"unclosed elements", "<PROPERTIES><VALUE name=\"a\" val=\"1\">", "it is not a properties document"},
        {"another document", "<DOCUMENT><VALUE name=\"a\" val=\"1\"/></DOCUMENT>", "it is not a properties document"},
        {"not XML", "windowX=120", "it is not a properties document"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const auto path = folder.get().getChildFile(SessionFile::kFileName);
        // The framework deletes a file it is asked to fill with nothing.
        ASSERT_TRUE(c.bytes.empty() ? path.create().wasOk() : path.replaceWithData(c.bytes.data(), c.bytes.size()));
        const auto damage = SessionFile::findDamage(bytesOf(c.bytes));
        EXPECT_TRUE(damage.startsWith(c.reason)) << damage;

        LogCapture log;
        SessionFile session(path, true);
        // Set before load to show that a damaged file also clears what the session already held in
        // memory.
        session.setValue("stale", "value");
        EXPECT_EQ(session.load(), SessionFile::LoadResult::damaged);
        EXPECT_TRUE(session.getAllProperties().size() == 0);
        EXPECT_FALSE(path.exists());
        const auto kept = filesMatching(folder.get(), "Kovo.settings.damaged-*");
        ASSERT_EQ(kept.size(), 1);
        juce::MemoryBlock keptBytes;
        ASSERT_TRUE(kept[0].loadFileAsData(keptBytes));
        EXPECT_EQ(keptBytes, bytesOf(c.bytes));
        EXPECT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.contains("[lifecycle] settings file " + path.getFullPathName() + " cannot be read (" + damage +
                                 "); kept it as " + kept[0].getFullPathName() + " and starting with defaults"));

        // The name is free again for a good save, which leaves the kept file alone.
        session.setValue("windowX", 3);
        ASSERT_TRUE(session.save());
        EXPECT_TRUE(path.existsAsFile());
        juce::MemoryBlock keptAfterSave;
        ASSERT_TRUE(kept[0].loadFileAsData(keptAfterSave));
        EXPECT_EQ(keptAfterSave, bytesOf(c.bytes));
    }

    // Nesting up to the bound reads.
    std::string nested = "<PROPERTIES><VALUE name=\"a\">";
    // PROPERTIES and VALUE are levels 1 and 2, so starting at 2 adds kMaxXmlDepth - 2 elements.
    // With a limit of 64 that is 62, and the innermost X sits exactly at level 64.
    for (int i = 2; i < SessionFile::kMaxXmlDepth; ++i)
        nested += "<X>";
    for (int i = 2; i < SessionFile::kMaxXmlDepth; ++i)
        nested += "</X>";
    nested += "</VALUE></PROPERTIES>";
    EXPECT_EQ(SessionFile::findDamage(bytesOf(nested)), "");
}

// Loads damaged files from one path three times in a row, which would lose content if two kept
// files were given the same name.
TEST(SessionFileTest, NeverOverwritesAKeptFile)
{
    TemporaryFolder folder;
    const auto path = folder.get().getChildFile(SessionFile::kFileName);
    SessionFile session(path, true);
    juce::StringArray contents;
    for (int i = 0; i < 3; ++i)
    {
        const auto text = "damaged " + juce::String(i);
        ASSERT_TRUE(path.replaceWithText(text));
        contents.add(text);
        EXPECT_EQ(session.load(), SessionFile::LoadResult::damaged);
    }
    // Copies of a file that reads but whose state did not restore, beside the moved ones.
    session.setValue("filterState", "x");
    ASSERT_TRUE(session.save());
    // Unlike load, this copies: the session file stays in place, and its text is the fourth entry
    // expected among the kept files.
    const auto copy = session.keepDamagedCopy("its saved instrument cannot be restored whole");
    EXPECT_TRUE(copy.existsAsFile());
    EXPECT_TRUE(path.existsAsFile());
    contents.add(path.loadFileAsString());

    juce::StringArray found;
    for (const auto& file : filesMatching(folder.get(), "Kovo.settings.damaged-*"))
        found.add(file.loadFileAsString());
    // Both lists are sorted because the folder need not list its files in the order in which they
    // were kept.
    found.sort(false);
    contents.sort(false);
    EXPECT_EQ(found, contents);
}

TEST(SessionFileTest, RemovesOnlyTemporaryFilesThatNoRunningSaveHolds)
{
    TemporaryFolder folder;
    const auto path = folder.get().getChildFile(SessionFile::kFileName);
    const auto left = folder.get().getChildFile("Kovo.settings.saving-0badf00d");
    const auto held = folder.get().getChildFile("Kovo.settings.saving-12345678");
    const auto other = folder.get().getChildFile("Kovo.settings.other");
    for (const auto& file : {left, held, other})
        ASSERT_TRUE(file.replaceWithText("partial"));
    // A save in progress holds its file locked.
    const int fd = ::open(held.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    LogCapture log;
    SessionFile session(path, true);
    EXPECT_EQ(session.removeStaleTemporaryFiles(), 1);
    ::close(fd);
    EXPECT_FALSE(left.exists());
    EXPECT_TRUE(held.exists());
    EXPECT_TRUE(other.exists());
    EXPECT_TRUE(log.contains("[lifecycle] removed " + left.getFullPathName() + ", left by a save that did not finish"));

    // A save leaves nothing of its own behind; the file whose save has gone goes at the next start.
    ASSERT_TRUE(session.save());
    // The one match is the file that was locked earlier; the save's own temporary file must not
    // add a second. Closing fd released that lock, so the next call may remove it.
    EXPECT_EQ(filesMatching(folder.get(), "Kovo.settings.saving-*").size(), 1);
    EXPECT_EQ(session.removeStaleTemporaryFiles(), 1);
    EXPECT_EQ(filesMatching(folder.get(), "Kovo.settings.saving-*").size(), 0);
}

// The two blocks fail for different reasons: in the first, saving is allowed but the parent folder
// is missing; in the second, the constructor's false turns saving off.
TEST(SessionFileTest, WritesNothingWhenSavingIsOffOrCannotHappen)
{
    TemporaryFolder folder;
    {
        const auto path = folder.get().getChildFile("absent-folder").getChildFile(SessionFile::kFileName);
        SessionFile session(path, true);
        session.setValue("windowX", 1);
        juce::String error;
        EXPECT_FALSE(session.save(&error));
        EXPECT_TRUE(error.startsWith("cannot create ")) << error;
    }
    {
        const auto path = folder.get().getChildFile(SessionFile::kFileName);
        ASSERT_TRUE(path.replaceWithText("damaged"));
        LogCapture log;
        SessionFile session(path, false);
        EXPECT_EQ(session.load(), SessionFile::LoadResult::damaged);
        // What cannot be moved aside stays where it is, and nothing replaces it.
        EXPECT_EQ(path.loadFileAsString(), "damaged");
        EXPECT_TRUE(log.containsPrefix("[lifecycle] settings file " + path.getFullPathName() + " cannot be read ("));
        session.setValue("windowX", 1);
        EXPECT_FALSE(session.save());
        EXPECT_FALSE(session.keepDamagedCopy("reason").exists());
        EXPECT_EQ(path.loadFileAsString(), "damaged");
    }
    // The damaged file alone: neither a folder for the first save nor a copy of the second.
    EXPECT_EQ(filesMatching(folder.get(), "*").size(), 1);
}

// Opening a fifo for reading normally waits until something opens it for writing, so a plain read
// of this path could hang. The watchdog not having fired shows that load came back by itself.
TEST(SessionFileTest, AFifoInPlaceOfTheFileIsRefusedWithoutBlocking)
{
    TemporaryFolder folder;
    const auto file = folder.get().getChildFile(SessionFile::kFileName);
    kovo::test::FifoWatchdog watchdog(file.getFullPathName().toStdString());
    ASSERT_TRUE(watchdog.wasMade());
    LogCapture log;
    SessionFile session(file, false);
    EXPECT_EQ(session.load(), SessionFile::LoadResult::damaged);
    EXPECT_TRUE(session.getAllProperties().getAllKeys().isEmpty());
    EXPECT_FALSE(watchdog.hasFired());
    EXPECT_TRUE(log.containsPrefix("[lifecycle] settings file " + file.getFullPathName() +
                                   " cannot be read (it is not a regular file but a fifo)"))
        << log.lines.joinIntoString("\n");
}

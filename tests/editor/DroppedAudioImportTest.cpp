/*
 * Drops files and text on a DroppedAudioImport and checks what it leaves behind: banner, bursts,
 * log lines and loop samples. The fixture plays the editor: the import reads the selected loop
 * from viewSelection through one hook and reports the loop it made through another, which moves
 * the selection there. Time comes from clockSeconds, so banner times can be checked exactly. Tests
 * write real or crafted files into a temporary folder and drop them, then expect the tone after a
 * success and the untouched silent loop after a refusal. The list of bursts only grows, so tests
 * that drop repeatedly clear it in between.
 */
#include "EditorTestSupport.h"
#include "FooterTestSupport.h"

#include "drop/DroppedAudioImport.h"
#include "support/FifoWatchdog.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <memory>

using kovo::VoiceHandle;

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr int kToneFrames = 4800;
constexpr std::size_t kImportPaddingFrames = 480000; // 10 s of silence before the file's samples

// The sample a tone file holds at frame i of channel ch.
float toneSample(int i, int channel)
{
    // The channels differ in both size and sign, so swapped, mixed or doubled channels would show
    // in the comparison.
    return static_cast<float>((channel == 0 ? 0.5 : -0.25) * std::sin(kTwoPi * 441.0 * i / 48000.0));
}

enum class Format
{
    wav,
    aiff,
    flac,
};

// A real audio file written by the framework's writer for the format.
juce::File writeTone(const juce::File& file, Format format)
{
    std::unique_ptr<juce::AudioFormat> writerFormat;
    // A further Format needs a case here; without one writerFormat would still be null when it is
    // asked for a writer.
    switch (format)
    {
    case Format::wav:
        writerFormat = std::make_unique<juce::WavAudioFormat>();
        break;
    case Format::aiff:
        writerFormat = std::make_unique<juce::AiffAudioFormat>();
        break;
    case Format::flac:
        writerFormat = std::make_unique<juce::FlacAudioFormat>();
        break;
    }
    // A FileOutputStream on an existing file goes on at its end, so an old file has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    // Throws because the fatal gtest assertions can only be used in functions that return void.
    if (!stream->openedOk())
        throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
    // The writer takes the raw stream over only if it is created. Releasing the pointer before the
    // null check would leak the stream on failure, and never releasing it would delete it twice.
    // At 24 bits a sample is off by about 1.2e-7 at most, well inside the 1e-5 that holdsTone
    // allows.
    std::unique_ptr<juce::AudioFormatWriter> writer(writerFormat->createWriterFor(stream.get(), 48000.0, 2, 24, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error("no writer for " + file.getFullPathName().toStdString());
    stream.release(); // the writer owns it now
    juce::AudioBuffer<float> tone(2, kToneFrames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kToneFrames; ++i)
            tone.setSample(ch, i, toneSample(i, ch));
    // The file is complete only when the writer is destroyed on return, so callers must not read
    // it through anything opened earlier.
    writer->writeFromAudioSampleBuffer(tone, 0, kToneFrames);
    return file;
}

// A 16-bit stereo WAV of the given data bytes whose data chunk claims claimedBytes.
juce::MemoryBlock lyingWav(std::uint32_t claimedBytes, int dataBytes)
{
    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    // This size is true: 4 bytes for WAVE, 24 for the format chunk and 8 for the data chunk's
    // header make 36, plus the data. Only the data chunk's own size lies.
    out.writeInt(static_cast<int>(36 + static_cast<std::uint32_t>(dataBytes)));
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(1);
    out.writeShort(2);
    out.writeInt(48000);
    out.writeInt(48000 * 4);
    out.writeShort(4);
    out.writeShort(16);
    out.write("data", 4);
    // The cast keeps the bits, so a claim above the range of int still goes out as the same four
    // bytes, lowest first.
    out.writeInt(static_cast<int>(claimedBytes));
    for (int i = 0; i < dataBytes; ++i)
        out.writeByte(static_cast<char>(i % 7));
    return out.getMemoryBlock();
}

// A 16-bit stereo AIFF at 48000 Hz whose COMM chunk claims claimedFrames, and whose SSND chunk claims 4 GiB,
// over the given data bytes.
juce::MemoryBlock lyingAiff(std::uint32_t claimedFrames, int dataBytes)
{
    juce::MemoryOutputStream out;
    out.write("FORM", 4);
    // True as well: 4 for AIFF, 26 for the COMM chunk with its header, 16 for the SSND header with
    // its two zero fields, and the data. For 5000 data bytes that makes 5046.
    out.writeIntBigEndian(4 + 26 + 16 + dataBytes);
    out.write("AIFF", 4);
    out.write("COMM", 4);
    out.writeIntBigEndian(18);
    out.writeShortBigEndian(2);
    out.writeIntBigEndian(static_cast<int>(claimedFrames));
    out.writeShortBigEndian(16);
    const unsigned char rate[10] = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};
    out.write(rate, sizeof rate);
    out.write("SSND", 4);
    out.writeIntBigEndian(static_cast<int>(0xFFFFFFF0u));
    out.writeIntBigEndian(0);
    out.writeIntBigEndian(0);
    for (int i = 0; i < dataBytes; ++i)
        out.writeByte(static_cast<char>(i % 5));
    return out.getMemoryBlock();
}

// The loop made at the start is number 1, two seconds long and silent. The member loop keeps its
// first handle, while current() follows the selection to whatever loop an import puts in its
// place.
class DroppedAudioImportTest : public kovo::test::FooterFixture
{
protected:
    DroppedAudioImportTest()
    {
        DroppedAudioImport::Hooks hooks;
        hooks.selectedLoop = [this] { return viewSelection; };
        // The selection moves first, so that the footer finds the imported loop when it is told of
        // the change.
        hooks.loopsChanged = [this](VoiceHandle imported)
        {
            viewSelection = imported;
            footer->handleSelectionChanged();
        };
        hooks.showBurst = [this](bool failed) { bursts.push_back(failed); };
        hooks.repaintBanner = [this] { ++bannerRepaints; };
        drops.setHooks(hooks);
        // The clock stands still unless a test changes clockSeconds, so a banner's hide time is
        // exactly that value plus its duration.
        drops.setClock([this] { return clockSeconds; });
        loop = addLoop(1, 2.0);
        select(loop);
    }

    // The loop that holds the audio now, and whether its samples are the tone's (after the import's padding).
    VoiceHandle current() const { return *viewSelection; }
    bool holdsTone() const
    {
        const auto* entry = processor->findLoopEntry(current());
        // Also guards the indexes below: the last sample read lies just under 480000 + 4800.
        if (entry == nullptr || entry->left.size() < kImportPaddingFrames + kToneFrames)
            return false;
        // Steps of 97 check 50 of the 4800 frames. The tone's period is about 108.8 frames, so the
        // samples fall on different parts of the wave.
        for (int i = 0; i < kToneFrames; i += 97)
            if (std::abs(entry->left[kImportPaddingFrames + static_cast<std::size_t>(i)] - toneSample(i, 0)) > 1e-5 ||
                std::abs(entry->right[kImportPaddingFrames + static_cast<std::size_t>(i)] - toneSample(i, 1)) > 1e-5)
                return false;
        return true;
    }
    // The old handle must still name a loop of 96000 zeros and still be selected. The length
    // matters too: an import of pure silence would change it.
    bool isUntouched() const
    {
        const auto* entry = processor->findLoopEntry(loop);
        return entry != nullptr && entry->left.size() == 2 * 48000 && sameVoiceHandle(current(), loop) &&
               std::all_of(entry->left.begin(), entry->left.end(), [](double s) { return s == 0.0; });
    }

    // An empty burst means that none may have been shown; a value means exactly one with that
    // failure flag. Bursts left from an earlier drop would therefore fail the check.
    void expectBanner(const juce::String& text, int kind, double seconds, std::optional<bool> burst)
    {
        const auto& banner = drops.getBanner();
        EXPECT_TRUE(banner.active);
        EXPECT_EQ(banner.text, text);
        EXPECT_EQ(banner.kind, kind);
        EXPECT_DOUBLE_EQ(banner.hideTime, clockSeconds + seconds);
        if (burst)
        {
            // Stops this helper before it reads bursts[0] from an empty list. The calling test
            // goes on.
            ASSERT_EQ(bursts.size(), 1u);
            EXPECT_EQ(bursts[0], *burst);
        }
        else
            EXPECT_TRUE(bursts.empty());
    }

    kovo::test::TemporaryFolder folder;
    kovo::test::LogCapture logs;
    // Dereferences the base fixture's processor and footer while the members are built, so those
    // must be created in the base's constructor and not in SetUp.
    DroppedAudioImport drops{*processor, *footer};
    VoiceHandle loop;
    std::vector<bool> bursts;
    int bannerRepaints = 0;
};

constexpr int kError = MessageBanner::error;
constexpr int kInformation = MessageBanner::information;
// Starts at the closing bracket because the file's extension goes before it. A file without one
// gives "Unsupported file type (). Use WAV" and so on.
const juce::String kUnsupportedType = "). Use WAV/AIFF/FLAC/MP3/OGG/M4A/CAF.";
} // namespace

TEST_F(DroppedAudioImportTest, AWavFileDroppedAsAFileReplacesTheSelectedLoopsAudio)
{
    const auto file = writeTone(folder.get().getChildFile("tone.wav"), Format::wav);
    drops.handleFileDrop({file.getFullPathName()});
    expectBanner("Imported audio: tone.wav", kInformation, 2.0, std::nullopt);
    EXPECT_TRUE(holdsTone());
    EXPECT_GE(bannerRepaints, 1);
    EXPECT_TRUE(logs.contains("[drop] attempt kind=files count=1 first=\"" + file.getFullPathName() + "\""));
    EXPECT_TRUE(logs.contains("[drop] import kind=files file=\"" + file.getFullPathName() + "\" success=1"));

    // The footer shows the imported window: the tone between 10 s of silence on each side.
    EXPECT_NEAR(footer->parameterValue(4), 0.1, 1e-9);
    // The two values match the imported window: a length of 4800 / 48000 = 0.1 s and a start of
    // 480000 / 48000 = 10 s.
    EXPECT_NEAR(footer->parameterValue(5), 10.0, 1e-9);
    runBlocks(1);
    const auto window = processor->getEngine().getLoopBoundsSeconds(current());
    EXPECT_NEAR(window.start, 10.0, 1e-6);
    EXPECT_NEAR(window.end, 10.1, 1e-6);

    drops.expireBanner(clockSeconds + 1.9);
    EXPECT_TRUE(drops.getBanner().active);
    // The banner goes at its hide time exactly and not only after it; 0.1 s earlier it must still
    // be there.
    drops.expireBanner(clockSeconds + 2.0);
    EXPECT_FALSE(drops.getBanner().active);
    EXPECT_TRUE(drops.getBanner().text.isEmpty());
}

TEST_F(DroppedAudioImportTest, DroppedTextNamesTheFileAsAQuotedPathOrAnEscapedFileUrl)
{
    struct Case
    {
        Format format;
        const char* name;
        bool asUrl;
    };
    // The FLAC name has spaces and a '#', which a URL must escape, since a bare '#' would begin a
    // fragment. The last name checks that the extension is accepted in capitals.
    const Case cases[] = {
        {Format::aiff, "tone.aiff", false},
        {Format::flac, "my tone #1.flac", true},
        {Format::wav, "LOUD TONE.WAV", false},
    };
    for (const auto& c : cases)
    {
        bursts.clear();
        const auto file = writeTone(folder.get().getChildFile(c.name), c.format);
        const auto text = c.asUrl ? juce::URL(file).toString(false) : "\"" + file.getFullPathName() + "\"";
        if (c.asUrl)
        {
            // Makes sure that the case really tests unescaping: the URL must arrive with its
            // spaces encoded.
            ASSERT_TRUE(text.contains("%20")) << text;
        }
        drops.handleTextDrop(text);
        // The tone is the same in each file, so it is the name in the banner and in the log line
        // that ties the success to this pass's drop.
        expectBanner("Imported audio: " + file.getFileName(), kInformation, 2.0, std::nullopt);
        EXPECT_TRUE(holdsTone()) << c.name;
        EXPECT_TRUE(logs.contains("[drop] import kind=text file=\"" + file.getFullPathName() + "\" success=1"));
    }
}

TEST_F(DroppedAudioImportTest, ATwoLineTextImportsTheLineThatNamesAFile)
{
    const auto file = writeTone(folder.get().getChildFile("second.wav"), Format::wav);
    // The first line is a well-formed path to nothing, so the import must pass over it instead of
    // refusing the whole text.
    drops.handleTextDrop(folder.get().getChildFile("missing.wav").getFullPathName() + "\n" + file.getFullPathName());
    expectBanner("Imported audio: second.wav", kInformation, 2.0, std::nullopt);
    EXPECT_TRUE(holdsTone());
}

TEST_F(DroppedAudioImportTest, RefusedDropsSayWhyAndLeaveTheLoopAsItWas)
{
    const auto tone = writeTone(folder.get().getChildFile("tone.wav"), Format::wav);
    // A copy of real audio, so the missing extension is the only ground for refusing it.
    const auto noExtension = folder.get().getChildFile("tone");
    ASSERT_TRUE(tone.copyFileTo(noExtension));
    const auto clip = folder.get().getChildFile("Set.ALC");
    ASSERT_TRUE(clip.replaceWithText("not audio"));
    // Has an accepted extension and starts like a wave file, so it gets past the checks of the
    // name and fails only when it is read.
    const auto broken = folder.get().getChildFile("broken.wav");
    ASSERT_TRUE(broken.replaceWithText("RIFF but not really a wave file"));
    const auto missing = folder.get().getChildFile("missing.wav");
    const auto missingUrl = juce::URL(missing).toString(false);

    struct Case
    {
        const char* what;
        std::function<void()> drop;
        juce::String text;
        double seconds;
        // Left empty where the log is not checked.
        juce::String logLine;
    };
    const std::vector<Case> cases = {
        {"no extension", [&] { drops.handleFileDrop({noExtension.getFullPathName()}); },
         "Unsupported file type (" + kUnsupportedType, 3.2,
         "[drop] rejected kind=files reason=unsupported-extension path=\"" + noExtension.getFullPathName() + "\""},
        {"a text that is not a path", [&] { drops.handleTextDrop("hello world"); },
         "Unsupported drop payload. Drop a local audio file path or file:// URL.", 3.2,
         "[drop] rejected text payload: Unsupported drop payload. Drop a local audio file path or file:// URL. "
         "firstCandidate=\"\""},
        {"a relative path",
         [&] { drops.handleTextDrop("tone.wav"); },
         "Unsupported drop payload. Drop a local audio file path or file:// URL.",
         3.2,
         {}},
        {"a url to a missing file", [&] { drops.handleTextDrop(missingUrl); },
         "Dropped path does not exist: " + missingUrl, 3.2,
         "[drop] rejected text payload: Dropped path does not exist: " + missingUrl + " firstCandidate=\"" +
             missingUrl + "\""},
        {"a missing file", [&] { drops.handleFileDrop({missing.getFullPathName()}); },
         "Dropped file does not exist: " + missing.getFullPathName(), 3.2,
         "[drop] rejected kind=files reason=missing-file path=\"" + missing.getFullPathName() + "\""},
        {"a live clip", [&] { drops.handleFileDrop({clip.getFullPathName()}); },
         "Live Clip (.alc) is not raw audio. Drag source audio or consolidate/export first.", 4.2,
         "[drop] rejected kind=files reason=alc-container path=\"" + clip.getFullPathName() + "\""},
        {"an unreadable wave file", [&] { drops.handleFileDrop({broken.getFullPathName()}); },
         "Unsupported or unreadable audio file", 3.2,
         "[drop] import kind=files file=\"" + broken.getFullPathName() +
             "\" success=0 error=\"Unsupported or unreadable audio file\""},
        {"two files",
         [&] {
             // The same good file twice, so the count alone is the reason for the refusal.
             drops.handleFileDrop({tone.getFullPathName(), tone.getFullPathName()});
         },
         "Drop exactly one audio file.", 2.8, "[drop] rejected: expected exactly one file."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        bursts.clear();
        // Without this, a line logged by an earlier case could satisfy a later one.
        logs.lines.clear();
        c.drop();
        expectBanner(c.text, kError, c.seconds, true);
        // The cases share one loop, so a drop wrongly accepted in one of them also fails those
        // after it.
        EXPECT_TRUE(isUntouched());
        if (c.logLine.isNotEmpty())
        {
            EXPECT_TRUE(logs.contains(c.logLine)) << logs.lines.joinIntoString("\n");
        }
    }
}

TEST_F(DroppedAudioImportTest, WithoutASelectedLoopNothingIsImportedWhateverTheFile)
{
    select(std::nullopt);
    const auto tone = writeTone(folder.get().getChildFile("tone.wav"), Format::wav);
    // The missing and the good file must give the same message, which shows that the selection is
    // looked at before the file is.
    for (const auto& path : {folder.get().getChildFile("missing.wav").getFullPathName(), tone.getFullPathName()})
    {
        bursts.clear();
        drops.handleFileDrop({path});
        expectBanner("No loop selected. Select a loop, then drop audio.", kError, 2.8, true);
        EXPECT_TRUE(logs.contains("[drop] rejected kind=files reason=no-selected-loop"));
    }
    // Asks for the loop by its own handle. isUntouched would call current(), which dereferences
    // the selection, and that is empty here.
    EXPECT_EQ(processor->findLoopEntry(loop)->left.size(), 2u * 48000u);
}

TEST_F(DroppedAudioImportTest, OnlyNonEmptyDropsAreOfInterestAndLongTextIsLoggedOnOneShortLine)
{
    EXPECT_FALSE(DroppedAudioImport::isInterestedInFileDrag({}));
    EXPECT_TRUE(DroppedAudioImport::isInterestedInFileDrag({"/x"}));
    EXPECT_FALSE(DroppedAudioImport::isInterestedInTextDrag(" \n\t"));
    EXPECT_TRUE(DroppedAudioImport::isInterestedInTextDrag(" x "));

    // The text is 300 + 1 + 11 = 312 characters long, and the log gives that full length. The
    // preview stops after 180, still among the first line's letters, so the line break does not
    // reach the log.
    const auto text = juce::String::repeatedString("a", 300) + "\nsecond line";
    drops.handleTextDrop(text);
    EXPECT_TRUE(logs.contains("[drop] attempt kind=text chars=" + juce::String(text.length()) + " preview=\"" +
                              juce::String::repeatedString("a", 180) + "...\""));

    for (const auto* extension :
         {".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg", ".m4a", ".caf", ".au", ".snd", ".w64", ".rf64"})
        EXPECT_TRUE(DroppedAudioImport::isAcceptedAudioExtension(extension)) << extension;
    EXPECT_FALSE(DroppedAudioImport::isAcceptedAudioExtension(".txt"));
    EXPECT_FALSE(DroppedAudioImport::isAcceptedAudioExtension(""));
}

TEST(MessageBannerTest, TheStripIsCentredAndDrawnInTheThemesColours)
{
    // The strip is the width less 32, held between 120 and 640, and centred. For 100 the 68 left
    // is raised to 120, which starts at -10; for 840 the 808 left is cut to 640, starting at 100;
    // for 300 it stays 268, starting at 16.
    EXPECT_EQ(messageBannerBounds(100), juce::Rectangle<int>(-10, 50, 120, 32));
    EXPECT_EQ(messageBannerBounds(840), juce::Rectangle<int>(100, 50, 640, 32));
    EXPECT_EQ(messageBannerBounds(300), juce::Rectangle<int>(16, 50, 268, 32));

    const auto colours = themeColoursFor(kSmileTheme);
    juce::Image image(juce::Image::ARGB, 840, 120, true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xfffbf8cc));
        MessageBanner banner;
        banner.show("Dropped file does not exist: /tmp/x.wav", MessageBanner::error, 3.2, 0.0);
        drawMessageBanner(g, banner, messageBannerBounds(840), colours, juce::Font(14.0f));
        // Never shown, so drawing it over the top strip must leave the background there as it was.
        // The pixel at (10, 10) checks this.
        MessageBanner hidden;
        drawMessageBanner(g, hidden, {0, 0, 840, 40}, colours, juce::Font(14.0f));
    }
    // The strip covers x from 100 to 740 and y from 50 to 82, so this point lies 10 pixels in from
    // its left end at half height.
    const auto inside = image.getPixelAt(110, 66);
    // The accent at 16 percent over the opaque background. The tolerance of 2 leaves room for
    // rounding in the blend.
    const auto expected = juce::Colour(0xfffbf8cc).overlaidWith(colours.accent.withAlpha(0.16f));
    EXPECT_NEAR(inside.getRed(), expected.getRed(), 2);
    EXPECT_NEAR(inside.getGreen(), expected.getGreen(), 2);
    EXPECT_EQ(image.getPixelAt(10, 10), juce::Colour(0xfffbf8cc)); // nothing drawn outside, nor by a hidden banner
    kovo::test::keepImage(image, "message-banner-error");
}

TEST_F(DroppedAudioImportTest, FilesWhoseHeadersLieOrThatAreNotFilesAreRefusedBeforeAnythingIsRead)
{
    const auto wav = folder.get().getChildFile("claims-4GiB.wav");
    // Claims 4294967280 bytes of samples over 1024 real ones.
    const auto wavBytes = lyingWav(0xFFFFFFF0u, 1024);
    ASSERT_TRUE(wav.replaceWithData(wavBytes.getData(), wavBytes.getSize()));
    const auto aiff = folder.get().getChildFile("claims-8GB.aiff");
    // Claims 1056964608 frames, while 5000 bytes at 4 bytes a frame hold 1250.
    const auto aiffBytes = lyingAiff(0x3F000000u, 5000);
    ASSERT_TRUE(aiff.replaceWithData(aiffBytes.getData(), aiffBytes.getSize()));
    // Opening a fifo to read blocks until something opens it to write, so the import has to tell
    // by the file's kind, before opening it. The .wav name gets it past the extension check.
    const auto fifo = folder.get().getChildFile("pipe.wav");
    kovo::test::FifoWatchdog watchdog(fifo.getFullPathName().toStdString());
    ASSERT_TRUE(watchdog.wasMade());

    struct Case
    {
        const char* what;
        juce::File file;
        juce::String text;
        juce::String logLine;
    };
    const Case cases[] = {
        {"a 1 KB wav claiming 4 GiB", wav, "Audio file header claims more audio than the file holds", {}},
        {"a 5 KB aiff claiming 8 GB", aiff, "Audio file header claims more audio than the file holds", {}},
        {"a fifo", fifo, "Unsupported or unreadable audio file",
         "[drop] refused " + fifo.getFullPathName() + ": not a regular file (fifo)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        bursts.clear();
        logs.lines.clear();
        drops.handleFileDrop({c.file.getFullPathName()});
        expectBanner(c.text, kError, 3.2, true);
        EXPECT_TRUE(isUntouched());
        if (c.logLine.isNotEmpty())
        {
            EXPECT_TRUE(logs.contains(c.logLine)) << logs.lines.joinIntoString("\n");
        }
    }
    // The import must have refused the fifo by itself, without the watchdog having to step in.
    EXPECT_FALSE(watchdog.hasFired());
}

TEST_F(DroppedAudioImportTest, AFullInstrumentTakesADropAndARebuildThatFailsBringsTheOldAudioBack)
{
    // Adds numbers 2 to 16 beside the fixture's loop 1, so that the import has to do with the
    // place of the loop it replaces.
    for (std::uint32_t n = 2; n <= 16; ++n)
        addLoop(n, 0.1);
    ASSERT_EQ(processor->getLoopHandles().size(), 16u);
    const auto tone = writeTone(folder.get().getChildFile("tone.wav"), Format::wav);

    // The old audio: a known signal in the selected loop, playing.
    {
        // Processing is held for the length of this block while the samples are written, and
        // resumes at its end.
        ProcessingSuspension suspension(*processor);
        auto& left = kovo::test::leftSamplesOf(*processor, loop);
        for (std::size_t i = 0; i < left.size(); ++i)
            left[i] = 0.001 * static_cast<double>(i % 1000);
    }
    processor->getEngine().transport(loop, kovo::TransportCommand::Play);
    // A copy, since the entry it is taken from may not outlive the import. It serves to compare
    // the samples exactly afterwards.
    const auto oldLeft = processor->findLoopEntry(loop)->left;

    // One refusal only: the imported audio's loop is refused, and the one that brings the old
    // audio back is then granted.
    processor->refuseLoopVoicesForTesting(1);
    EXPECT_FALSE(drops.importDroppedAudio(tone, "files"));
    EXPECT_EQ(drops.getBanner().text, "Failed to recreate loop buffer for imported audio");
    ASSERT_EQ(processor->getLoopHandles().size(), 16u);
    // Looked up by number because the loop brought back may carry a new handle. It must be
    // selected and playing again, with its window of 0 to 2 s.
    const auto back = processor->findLoopByNumber(1);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(sameVoiceHandle(current(), *back));
    EXPECT_EQ(processor->findLoopEntry(*back)->left, oldLeft);
    EXPECT_TRUE(processor->getEngine().getLoopInfo(*back).isPlaying);
    const auto window = processor->getEngine().getLoopBoundsSeconds(*back);
    EXPECT_NEAR(window.start, 0.0, 1e-9);
    EXPECT_NEAR(window.end, 2.0, 1e-9);

    // With the refusal used up, the same import succeeds. The count stays at 16 and the new loop
    // takes over number 1.
    EXPECT_TRUE(drops.importDroppedAudio(tone, "files"));
    EXPECT_EQ(drops.getBanner().text, "Imported audio: tone.wav");
    EXPECT_EQ(processor->getLoopHandles().size(), 16u);
    EXPECT_EQ(processor->getLoopNumber(current()), 1);
    EXPECT_TRUE(holdsTone());
}

TEST_F(DroppedAudioImportTest, SamplesThatAreNoNumbersOrBeyondAnyAudioBecomeSilenceOrTheBound)
{
    // The block closes the writer and its stream before the import opens the file.
    const auto file = folder.get().getChildFile("odd.wav");
    {
        auto stream = std::make_unique<juce::FileOutputStream>(file);
        ASSERT_TRUE(stream->openedOk());
        // At 32 bits the WAV writer stores floats, so the NaN and the infinity reach the file as
        // they are. An integer format could not hold them.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(stream.get(), 48000.0, 1, 32, {}, 0));
        ASSERT_NE(writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> samples(1, 4);
        samples.setSample(0, 0, 0.5f);
        samples.setSample(0, 1, std::numeric_limits<float>::quiet_NaN());
        samples.setSample(0, 2, -std::numeric_limits<float>::infinity());
        samples.setSample(0, 3, -1e30f);
        writer->writeFromAudioSampleBuffer(samples, 0, 4);
    }
    ASSERT_TRUE(drops.importDroppedAudio(file, "files"));
    const auto* entry = processor->findLoopEntry(current());
    ASSERT_NE(entry, nullptr);
    // NaN and infinity become 0, while a finite value too large is cut to the bound with its sign
    // kept: -1e30 gives -10000. An ordinary sample comes through unchanged.
    const double expected[] = {0.5, 0.0, 0.0, -10000.0};
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(entry->left[kImportPaddingFrames + i], expected[i]) << i;
        // The file has one channel, which must appear on both sides of the loop.
        EXPECT_EQ(entry->right[kImportPaddingFrames + i], expected[i]) << i;
    }
}

/*
 * Checks the two writers that save a loop snapshot: one puts the samples into a 32-bit float WAV,
 * the other puts the window, recorded range and rates into a JSON text. The WAV is decoded by a
 * small Python script started through a shell, so the test needs python3 on the path and a POSIX
 * popen. The JSON is compared as text, which fixes the order of its members and how numbers are
 * printed.
 */
#include "LoopSnapshotFiles.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace kovo
{
namespace
{
// Runs a command and gives back what it printed, so a file can be checked by a reader that is not ours.
std::string runAndCapture(const std::string& command)
{
    std::string output;
    // If the command cannot be started the result is an empty string, which then fails the
    // caller's comparison.
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        std::array<char, 256> chunk{};
        // fgets stops after 255 characters or at a newline, so longer lines arrive in pieces and
        // are joined here.
        while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe) != nullptr)
            output += chunk.data();
        ::pclose(pipe);
    }
    return output;
}

// Gives an empty string when the file cannot be opened, so a missing file shows up as a failed
// comparison.
std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LoopSnapshotFilesTest, WritesTheExact76ByteWavOfAFourFrameLoop)
{
    testing::TemporaryDirectory folder;
    const auto path = folder.file("loop.wav");
    // The samples are exact as 32-bit floats, so they print unchanged. 1.5 lies above full scale
    // and must come back unclipped.
    ASSERT_EQ(writeLoopSnapshotWav(path, {0.5, -0.5, 1.5, 0.0}, {0.0, 0.0, 0.0, 0.25}, 48000.0), Status::ok);

    // Python's struct module reads the header and samples independently of the writer.
    const auto script = "import struct,sys\n"
                        "b=open(sys.argv[1],'rb').read()\n"
                        "h=struct.unpack('<4sI4s4sIHHIIHH4sI',b[:44])\n"
                        "s=struct.unpack('<8f',b[44:])\n"
                        "print(len(b),h[0].decode(),h[1],h[2].decode(),h[3].decode(),*h[4:11],h[11].decode(),h[12])\n"
                        "print(*s)\n";
    const auto scriptPath = folder.file("read_wav.py");
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the script before python3 opens it.
    std::ofstream(scriptPath) << script;
    const auto output = runAndCapture("python3 " + scriptPath + " " + path);
    // 44 header bytes plus 4 frames of 2 channels at 4 bytes make 76, and the RIFF size leaves out
    // the first 8, giving 68. The byte rate is 48000 * 8 = 384000, and format 3 means float
    // samples. Left and right alternate in the data.
    EXPECT_EQ(output, "76 RIFF 68 WAVE fmt  16 3 2 48000 384000 8 32 data 32\n"
                      "0.5 0.0 -0.5 0.0 1.5 0.0 0.0 0.25\n");
}

TEST(LoopSnapshotFilesTest, RefusesBadWavArguments)
{
    testing::TemporaryDirectory folder;
    struct Case
    {
        const char* name;
        std::string path;
        std::vector<double> left, right;
        double rate;
        Status expected;
    };
    // Each case has one fault and is otherwise valid, so the refusal can be traced to it. The last
    // one shows that the writer does not create a missing folder.
    const Case cases[] = {
        {"empty path", "", {0.0}, {0.0}, 48000.0, Status::invalid_argument},
        {"channels differ", folder.file("a.wav"), {0.0, 0.0}, {0.0}, 48000.0, Status::invalid_argument},
        {"no rate", folder.file("b.wav"), {0.0}, {0.0}, 0.0, Status::invalid_argument},
        {"folder missing", folder.file("missing/c.wav"), {0.0}, {0.0}, 48000.0, Status::invalid_argument},
    };
    for (const auto& c : cases)
        EXPECT_EQ(writeLoopSnapshotWav(c.path, c.left, c.right, c.rate), c.expected) << c.name;
}

// Sets the frame numbers and leaves the samples alone; the JSON writer accepts such a snapshot.
LoopSnapshot snapshotWith(std::uint32_t windowStart, std::uint32_t windowEnd, std::uint32_t recordedStart,
                          std::uint32_t recordedEnd)
{
    LoopSnapshot snapshot;
    snapshot.frames = 48000;
    snapshot.windowStart = windowStart;
    snapshot.windowEnd = windowEnd;
    snapshot.recordedStart = recordedStart;
    snapshot.recordedEnd = recordedEnd;
    return snapshot;
}

TEST(LoopSnapshotFilesTest, WritesTheTenMembersSortedWithIndentAndNewline)
{
    testing::TemporaryDirectory folder;
    const auto path = folder.file("loop.json");
    // Seconds come from the first rate: 3000 / 48000 = 0.0625, where 44100 would give about 0.068.
    // The pre-roll is 1000 - 500 = 500 frames and the post-roll 4000 - 3000 = 1000.
    ASSERT_EQ(writeLoopSnapshotJson(path, snapshotWith(1000, 3000, 500, 4000), 48000.0, 44100.0), Status::ok);
    EXPECT_EQ(readText(path), "{\n"
                              "  \"loopEndFrame\": 3000,\n"
                              "  \"loopEndSeconds\": 0.0625,\n"
                              "  \"loopStartFrame\": 1000,\n"
                              "  \"loopStartSeconds\": 0.020833333333333332,\n"
                              "  \"postRollFrames\": 1000,\n"
                              "  \"preRollFrames\": 500,\n"
                              "  \"recordedEndFrame\": 4000,\n"
                              "  \"recordedStartFrame\": 500,\n"
                              "  \"sampleRateHz\": 48000,\n"
                              "  \"sourceSampleRateHz\": 44100\n"
                              "}\n");
}

TEST(LoopSnapshotFilesTest, RollsAreZeroWhenTheRecordedRangeIsTheWindow)
{
    testing::TemporaryDirectory folder;
    const auto path = folder.file("loop.json");
    ASSERT_EQ(writeLoopSnapshotJson(path, snapshotWith(200, 900, 200, 900), 48000.0, 48000.0), Status::ok);
    const auto text = readText(path);
    // The comma in the searched text keeps a longer number that starts with 0 from matching.
    EXPECT_NE(text.find("\"postRollFrames\": 0,"), std::string::npos);
    EXPECT_NE(text.find("\"preRollFrames\": 0,"), std::string::npos);
}

TEST(LoopSnapshotFilesTest, RefusesBadJsonArguments)
{
    testing::TemporaryDirectory folder;
    const auto snapshot = snapshotWith(0, 10, 0, 10);
    // Both rates have to be positive: zero is tried for the first and a negative value for the
    // second.
    EXPECT_EQ(writeLoopSnapshotJson("", snapshot, 48000.0, 48000.0), Status::invalid_argument);
    EXPECT_EQ(writeLoopSnapshotJson(folder.file("a.json"), snapshot, 0.0, 48000.0), Status::invalid_argument);
    EXPECT_EQ(writeLoopSnapshotJson(folder.file("b.json"), snapshot, 48000.0, -1.0), Status::invalid_argument);
    EXPECT_EQ(writeLoopSnapshotJson(folder.file("none/c.json"), snapshot, 48000.0, 48000.0), Status::invalid_argument);
}
} // namespace
} // namespace kovo

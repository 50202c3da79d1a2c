/*
 * Checks the Lua util library by evaluating expressions in the runtime and comparing the printed
 * text, so the difference between an integer 3 and a float 3.0 counts. Numbers and text need no
 * preparation. The file functions work on a temporary directory that C++ fills and inspects, so
 * their effect on the disk is judged independently of the library.
 */
#include "LuaExpressionCase.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zuli
{
namespace
{
using testing::ExpressionCase;
using LuaUtilTest = testing::LuaLibraryFixture;

TEST_F(LuaUtilTest, NumberFunctions)
{
    // Results that are not exact go through string.format. Halves round upward, so 2.5 gives 3 and
    // -2.5 gives -2, and a quantum of 0 leaves the number alone. Out of range, linlin returns the
    // bound as it was passed, 0 and not 0.0. wrap accepts swapped bounds, clamp does not reorder
    // them: clamp(2, 4, 1) gives 1. Below the range wrap comes back at the top, 8, but wrap_max at
    // 1.
    const ExpressionCase cases[] = {
        {"util.dbamp(0)", "1.0"},
        {"string.format('%.4f', util.dbamp(-6))", "0.5012"},
        {"util.dbamp(-81)", "0.0"},
        {"util.clamp(5, 0, 3), util.clamp(-1, 0, 3), util.clamp(2, 4, 1)", "3\t0\t1"},
        {"util.linlin(0, 10, 0, 100, 5), util.linlin(0, 10, 0, 100, -1), util.linlin(0, 10, 0, 100, 11)",
         "50.0\t0\t100"},
        {"util.linexp(0, 1, 1, 100, 0.5)", "10.0"},
        {"util.explin(1, 100, 0, 1, 10)", "0.5"},
        {"string.format('%.6f', util.expexp(1, 100, 1, 10000, 10))", "100.000000"},
        {"util.round(2.5), util.round(7, 5), util.round(3.3, 0), util.round(-2.5)", "3\t5\t3.3\t-2"},
        {"util.round_up(2.1), util.round_up(6, 5), util.round_up(3.3, 0)", "3\t10\t3.3"},
        {"util.s_to_hms(3725), util.s_to_hms(59.9), util.s_to_hms(36000)", "1:02:05\t0:00:59\t10:00:00"},
        {"string.format('%.6f %.6f', util.degs_to_rads(180), util.rads_to_degs(math.pi / 2))", "3.141593 90.000000"},
        {"util.wrap(9, 1, 8), util.wrap(0, 1, 8), util.wrap(5, 8, 1), util.wrap(17, 1, 8)", "1\t8\t5\t1"},
        {"util.wrap_max(0, 1, 8), util.wrap_max(9, 1, 8), util.wrap_max(3, 1, 8)", "1\t1\t3"},
    };
    expectPrinted(cases);
}

TEST_F(LuaUtilTest, TextFunctions)
{
    // The width counts bytes and includes the three dots: of 'héllo wörld' at 8, five bytes
    // remain, and é takes two of them. acronym keeps capitals inside a word. os_capture trims its
    // output and turns line breaks into blanks unless its second argument is true. The fourfold
    // backslashes are halved by C++ and again by Lua, so printf receives \n.
    const ExpressionCase cases[] = {
        {"util.string_starts('looper', 'loop'), util.string_starts('loop', 'looper'), util.string_starts(nil, 'x')",
         "true\tfalse\tfalse"},
        {"util.acronym('Live Looping Instrument')", "LLI"},
        {"util.acronym('my MIDI grid 2')", "mMIDIg2"},
        {"util.acronym(\"don't stop\")", "ds"},
        {"util.trim_string_to_width('short', 10)", "short"},
        {"util.trim_string_to_width('a longer name', 8)", "a lon..."},
        {"util.trim_string_to_width('héllo wörld', 8)", "héll..."},
        {"util.os_capture('printf \"  one\\\\n\\\\ntwo  \\\\n\"')", "one two"},
        {"util.os_capture('printf \"x\\\\n\"', true) == 'x\\n'", "true"},
    };
    expectPrinted(cases);
}

TEST_F(LuaUtilTest, FileFunctionsTakePathsAsOneWord)
{
    const kovo::testing::TemporaryDirectory folder;
    const auto& root = folder.path();
    // A hostile name: a quote, a command separator and a substitution that would create a marker if run.
    const std::string hostile = "it's here; touch pwned $(touch pwned2)";
    const auto made = root / hostile / "deeper";
    // The name contains an apostrophe, which would end a quoted Lua string, so it is passed in
    // long brackets. Creating "deeper" also requires the hostile parent directory to be made under
    // exactly that name.
    const std::string setup = "root = '" + root.string() + "' hostile = [[" + hostile + "]]";
    expectRuns(setup + " util.make_dir(root .. '/' .. hostile .. '/deeper')");
    EXPECT_TRUE(std::filesystem::is_directory(made));
    EXPECT_FALSE(std::filesystem::exists(root / "pwned"));
    // A command started by the runtime works in the process's current directory, so that is where
    // a marker from the injected touch would turn up.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned2"));

    std::ofstream(root / hostile / "take.wav") << "12345678";
    std::filesystem::create_directories(root / "-flags");
    // Directories are listed with a trailing slash. The size is that of the eight bytes written
    // above.
    const ExpressionCase cases[] = {
        {"table.concat(util.scandir(root .. '/' .. hostile), ',')", "deeper/,take.wav"},
        {"#util.scandir(root .. '/-flags')", "0"},
        {"util.file_size(root .. '/' .. hostile .. '/take.wav')", "8"},
        {"util.file_exists(root .. '/' .. hostile .. '/take.wav'), util.file_exists(root .. '/missing')",
         "true\tfalse"},
    };
    expectPrinted(cases, setup);

    // file_size raises an error both without a path and for a missing file, with different texts,
    // where file_exists simply answers false.
    const RunResult noPath = runtime.run("util.file_size(nil)", "u");
    EXPECT_NE(noPath.error.find("util.file_size requires a path"), std::string::npos) << noPath.error;
    const RunResult missing = runtime.run(setup + " util.file_size(root .. '/missing')", "u");
    EXPECT_NE(missing.error.find("no file found at " + root.string() + "/missing"), std::string::npos) << missing.error;
}
} // namespace
} // namespace zuli

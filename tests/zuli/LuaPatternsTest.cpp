/*
 * Holds Lua's pattern functions in the runtime to the answers of a stock Lua state. An expression
 * is wrapped in a chunk that turns its results, or its error, into one text; the chunk runs once
 * in a fresh stock state and once in the fixture's runtime, and the two texts must be equal. The
 * two chunks differ in their last statement alone, which returns the text to the reference and
 * prints it in the runtime. A second test starts matches that would backtrack practically without
 * end and expects each to be ended from outside, with the runtime still usable afterwards.
 */
#include "LuaRuntime.h"

#include "LuaReference.h"
#include "RuntimeFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace zuli
{
namespace
{
using LuaPatternsTest = testing::RuntimeFixture;

// Drains an iterator into one text so that a whole gmatch loop can be compared as a single value.
// The varargs pass everything gmatch returned on to the generic for. Up to three captures are kept
// per step, absent ones as nil: for "k1=v1, k2=v2" with "(%w+)=(%w+)" the text is
// k1|v1|nil;k2|v2|nil. An iterator that yields nothing gives an empty text.
constexpr const char* kCollect = R"lua(
local function collect(...)
    local parts = {}
    for a, b, c in ... do parts[#parts + 1] = tostring(a) .. '|' .. tostring(b) .. '|' .. tostring(c) end
    return table.concat(parts, ';')
end
)lua";

// Builds the chunk for one expression; finish is the word put before the parenthesised
// description. The expression runs in a function under pcall, so an error it raises becomes text
// from describe instead of ending the chunk. That is what lets malformed patterns sit in the same
// list as successful calls.
std::string chunkFor(const std::string& expression, const char* finish)
{
    // Both helpers are Lua locals, visible only within their own chunk, so they have to be joined
    // in front of the expression. Each ends with a newline, which separates it from what follows.
    // The first operand must be a std::string, since two character pointers cannot be added.
    return std::string(testing::kDescribeResults) + kCollect + finish + "(describe(pcall(function() return " +
           expression + " end)))";
}

// The expected text is computed and not written down, so a new case needs just its expression, and
// the linked Lua library decides what is right. Error messages are compared word for word as well,
// positions included.
TEST_F(LuaPatternsTest, AnswersExactlyAsLuasOwnStringLibrary)
{
    // Raw strings delimited by ~ leave quotes, parentheses and backslashes to Lua, so an escape
    // such as \0 is read by Lua and not by C++. Many cases come in pairs around a boundary: in
    // "hello" an empty pattern still matches at start 6, one past the end, and gives 6 and 5,
    // while start 7 gives nil.
    const char* const cases[] = {
        // find: plain and pattern searches, start positions, anchors
        R"~(string.find("hello world", "o w"))~",
        R"~(string.find("hello world", "o", 6))~",
        R"~(string.find("hello world", "o", -3))~",
        R"~(string.find("hello world", "o", -30))~",
        R"~(string.find("hello", "l", 0))~",
        R"~(string.find("hello", "", 10))~",
        R"~(string.find("hello", "", 6))~",
        R"~(string.find("hello", "", 7))~",
        R"~(string.find("a.b", ".", 1, true))~",
        R"~(string.find("a.b", "%."))~",
        R"~(string.find("a+b", "+", 1, true))~",
        R"~(string.find("x\0y\0z", "y\0z"))~",
        R"~(string.find("x\0y\0z", "%z"))~",
        R"~(string.find("abc", "^b"))~",
        R"~(string.find("abc", "^a"))~",
        R"~(string.find("aaab", "a-b"))~",
        R"~(string.find("  key = value", "(%w+)%s*=%s*(%w+)"))~",
        R"~(string.find("abc", "()b()"))~",
        R"~(string.find(12345, 34))~",
        // match: classes, sets, repetitions, captures
        R"~(string.match("hello 123 world", "%d+"))~",
        R"~(string.match("key=val", "(%w+)=(%w+)"))~",
        R"~(string.match("THE (quick) fox", "%((%a+)%)"))~",
        R"~(string.match("abc", "()"))~",
        R"~(string.match("abc", "a(b?)c"))~",
        R"~(string.match("ac", "a(b?)c"))~",
        R"~(string.match("[[x]]", "%[(.-)%]"))~",
        R"~(string.match("a-b-c", "[%a-]+"))~",
        R"~(string.match("a-z", "[a%-z]+"))~",
        R"~(string.match("xyz]", "[]]"))~",
        R"~(string.match("x^y", "[x^]+"))~",
        R"~(string.match("hello", "[^aeiou]+"))~",
        R"~(string.match("Hello World", "%u%l+$"))~",
        R"~(string.match("a$b", "a$b"))~",
        R"~(string.match("tab\there", "%s(%S+)"))~",
        R"~(string.match("0x1F!", "%x+"))~",
        R"~(string.match("a,b;c", "%p"))~",
        R"~(string.match("\1\2abc", "%c+"))~",
        R"~(string.match("caf\195\169", "%a+"))~",
        R"~(string.match("f(a(b)c)d", "%b()"))~",
        R"~(string.match("\"quoted\" rest", "%b\"\""))~",
        R"~(string.match("THE (quick) fox", "%f[%a]%a+", 5))~",
        R"~(string.match("hello world", "%f[%w]%w+$"))~",
        R"~(string.match("abab", "(ab)%1"))~",
        R"~(string.match("abcabd", "(a)(b)c%1%2"))~",
        R"~(string.match("aaa", "a*"), string.match("aaa", "a-"), string.match("aaa", "a+"), string.match("aaa", "a?"))~",
        R"~(string.match("date 2024-05-06", "(%d+)-(%d+)-(%d+)"))~",
        R"~(string.match("  trim  ", "^%s*(.-)%s*$"))~",
        R"~(string.match("abc", "((a)(b))"))~",
        R"~(string.match("abc", ".", -1))~",
        R"~(string.match("abc", "b", 10))~",
        // malformed patterns and limits
        R"~(string.match("abc", "%"))~",
        R"~(string.match("abc", "[a"))~",
        R"~(string.match("abc", "[a%"))~",
        R"~(string.match("abc", "%b"))~",
        R"~(string.match("abc", "%ba"))~",
        R"~(string.match("abc", "%fa"))~",
        R"~(string.match("abc", "(a"))~",
        R"~(string.match("abc", "a)"))~",
        R"~(string.match("abc", "%1"))~",
        R"~(string.match("abc", "(a)%2"))~",
        R"~(string.match("abc", "(a%1)"))~",
        R"~(string.match("abc", "%0"))~",
        R"~(string.match(string.rep("a", 40), string.rep("(a)", 33)))~",
        R"~(string.match(string.rep("a", 300), string.rep("a?", 250)))~",
        R"~(string.match())~",
        R"~(string.match("x", {}))~",
        R"~(("x"):match(nil))~",
        // gmatch: iteration, empty matches, start positions
        R"~(collect(string.gmatch("one two  three", "%a+")))~",
        R"~(collect(string.gmatch("k1=v1, k2=v2", "(%w+)=(%w+)")))~",
        R"~(collect(string.gmatch("abc", "")))~",
        R"~(collect(string.gmatch("abc", "x*")))~",
        R"~(collect(string.gmatch("hello world", "%a+", 3)))~",
        R"~(collect(string.gmatch("hello", ".", -2)))~",
        R"~(collect(string.gmatch("hello", ".", 10)))~",
        R"~(collect(string.gmatch("^a^a", "^a")))~",
        R"~(collect(string.gmatch("abc", "()(.)")))~",
        // gsub: every kind of replacement and count
        R"~(string.gsub("hello world", "o", "0"))~",
        R"~(string.gsub("hello world", "(o)", "[%1]"))~",
        R"~(string.gsub("hello world", "%w+", "%0 %0"))~",
        R"~(string.gsub("hello", "", "-"))~",
        R"~(string.gsub("abc", "x*", "-"))~",
        R"~(string.gsub("abc", "%w", "%%"))~",
        R"~(string.gsub("abc", "%w", "%2"))~",
        R"~(string.gsub("abc", "(%w)", "%2"))~",
        R"~(string.gsub("abc", "%w", "%x"))~",
        R"~(string.gsub("abc", "%w", "x%"))~",
        R"~(string.gsub("abc", "()b", "%1"))~",
        R"~(string.gsub("hello world", "o", "0", 1))~",
        R"~(string.gsub("hello world", "o", "0", 0))~",
        R"~(string.gsub("hello world", "o", "0", -1))~",
        R"~(string.gsub("hello hello", "^hello", "bye"))~",
        R"~(string.gsub("abc", "%w", {a = "1", b = true, c = false}))~",
        R"~(string.gsub("abc", "%w", {a = 1, b = {}}))~",
        R"~(string.gsub("abc", "(%w)", function(c) if c == "b" then return nil end return c:upper() end))~",
        R"~(string.gsub("abc", "%w", function() return 7 end))~",
        R"~(string.gsub("abc", "%w", function() return {} end))~",
        R"~(string.gsub("$name is $age", "%$(%w+)", {name = "kovo", age = 3}))~",
        R"~(string.gsub("abc", "b", true))~",
        R"~(string.gsub("abc", "b"))~",
        R"~(string.gsub(123, 2, 9))~",
        R"~(string.gsub("a.b.c", "%.", "%%"))~",
        R"~(string.gsub("a b", "(%w) (%w)", "%2 %1"))~",
        R"~(string.gsub("x", "x", "%1"))~",
        R"~(("hello"):gsub("l+", function(run) return #run end))~",
    };
    for (const char* expression : cases)
    {
        const std::string expected = testing::stockLuaAnswer(chunkFor(expression, "return "));
        // A stock state that cannot compile or finish the chunk answers with this prefix, and then
        // there is no reference to compare with. An error raised by the expression itself does not
        // trip this, because describe turns it into "error: ...".
        ASSERT_EQ(expected.rfind("stock Lua failed", 0), std::string::npos) << expected;
        EXPECT_EQ(printed(chunkFor(expression, "print")), expected) << expression;
    }
}

// A pattern that backtracks over a long subject runs in C for far longer than anyone waits.
TEST_F(LuaPatternsTest, AnInterruptEndsALongMatch)
{
    struct Case
    {
        const char* code;
    };
    // The subject holds no b, so a match fails only after the ways of sharing the letters among
    // the repetitions have been tried; 150 optional items alone allow up to 2^150 of them. The
    // last case puts the search under pcall in an endless loop: an interruption that pcall could
    // swallow would merely start the next search.
    const Case cases[] = {
        {"print('started') string.find(string.rep('a', 100000), string.rep('a-', 40) .. 'b')"},
        {"print('started') string.match(string.rep('a', 100000), string.rep('a*', 40) .. 'b')"},
        {"print('started') for _ in string.gmatch(string.rep('a', 100000), string.rep('.-', 40) .. 'b') do end"},
        {"print('started') string.gsub(string.rep('a', 100000), string.rep('a?', 150) .. 'b', '')"},
        {"print('started') while true do pcall(string.find, string.rep('a', 100000), string.rep('a-', 40) .. 'b') "
         "end"},
    };
    for (const auto& c : cases)
    {
        const RunResult result = runUntilEnded(c.code);
        EXPECT_FALSE(result.ok) << c.code;
        // The message is searched for, not compared, which leaves open what position or other text
        // stands around it.
        EXPECT_NE(result.error.find(LuaRuntime::kInterruptedMessage), std::string::npos) << result.error;
    }
    // An ended match must leave neither a broken state nor a pending interruption behind. find
    // returns 2 and 2 here, and the comparison uses the first.
    EXPECT_TRUE(runtime.run("assert(('abc'):find('b') == 2)", "after").ok);
}
} // namespace
} // namespace zuli

/*
 * Checks code completion from the raw text to the finished list: taking the word before the
 * cursor, reading local aliases out of the text, and listing matching names from the live Lua
 * state. The first two steps are free functions, tested without a runtime; the rest goes through a
 * request to the fixture's runtime. A word with a separator is looked up as a member of a global
 * table, then through an alias, and last as a plain global. Code that defines globals must run
 * before the completion that should see them.
 */
#include "CodeCompletion.h"

#include "RuntimeFixture.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuli
{
namespace
{
class CodeCompletionTest : public testing::RuntimeFixture
{
protected:
    // Line and column count from 1, and the column is the one after the last byte typed: column 4
    // in "print" leaves "pri".
    std::vector<CompletionItem> completeAt(const std::string& code, std::int32_t line, std::int32_t column,
                                           std::int32_t maxItems = 64)
    {
        CompletionRequest request;
        request.code = code;
        request.line = line;
        request.column = column;
        request.maxItems = maxItems;
        return runtime.complete(request);
    }

    // Completion at the end of the last line of code.
    std::vector<CompletionItem> completeAtEnd(const std::string& code, std::int32_t maxItems = 64)
    {
        const auto lastFeed = code.rfind('\n');
        const std::size_t lineStart = lastFeed == std::string::npos ? 0 : lastFeed + 1;
        std::int32_t line = 1;
        for (char c : code)
            line += c == '\n' ? 1 : 0;
        return completeAt(code, line, static_cast<std::int32_t>(code.size() - lineStart) + 1, maxItems);
    }

    // Keeps the order of the items, so comparing labels also checks the sorting.
    static std::vector<std::string> labelsOf(const std::vector<CompletionItem>& items)
    {
        std::vector<std::string> labels;
        for (const auto& item : items)
            labels.push_back(item.label);
        return labels;
    }
};

using Labels = std::vector<std::string>;

TEST(PrefixAtCursorTest, TakesTheWordBeforeTheCursorOnItsLine)
{
    struct Case
    {
        const char* code;
        std::int32_t line;
        std::int32_t column;
        const char* prefix;
    };
    // Columns count bytes, not characters: the accented letter takes two, so column 8 is the end
    // of that seven-byte line. Positions past the end are pulled back to the text, but a line or
    // column of 0 gives an empty prefix.
    const Case cases[] = {
        {"print", 1, 4, "pri"},
        {"x = k.loop:pl", 1, 14, "k.loop:pl"},
        {"a\n  k.j", 2, 6, "k.j"},
        {"k.j", 1, 99, "k.j"},            // past the line's end: at the end
        {"a\nk.j", 7, 3, "k."},           // past the last line: on the last line
        {"ab\ncd", 2, 1, ""},             // never reaches back past the line's start
        {"\xC3\xA9tat.x", 1, 8, "tat.x"}, // a byte of 128 or more ends the word
        {"f(k.cr", 1, 7, "k.cr"},
        {"k.j", 0, 3, ""},
        {"k.j", 1, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prefixAtCursor(c.code, c.line, c.column), c.prefix) << c.code << " @" << c.line << ":" << c.column;
}

TEST(FindLocalAliasesTest, MemberLinesWinOverPlainOnesAndTheLastMemberLineCounts)
{
    struct Case
    {
        const char* text;
        AliasMap aliases;
    };
    // Only the first name on the right-hand side is kept, so clock.transport becomes "clock".
    // Without a member line the first plain one counts, which is why x beats y in the third case.
    // The text is not parsed as Lua: a local inside a long comment counts, while one that follows
    // other code on its line does not.
    const Case cases[] = {
        {"local t = clock.transport", {{"t", "clock"}}},
        {"local m = metro", {{"m", "metro"}}},
        {"local a = x\nlocal a = y", {{"a", "x"}}},
        {"local a = x.f\nlocal a = y:g", {{"a", "y"}}},
        {"local a = x.f\nlocal a = y", {{"a", "x"}}},
        {"local a, b = x\nlocal function f() end", {}},
        {"\n\n   local  s\t=  sequins", {{"s", "sequins"}}},
        {"--[[\nlocal c = clock\n]]\nprint(1) local d = k", {{"c", "clock"}}},
        {"xlocal a = b", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findLocalAliases(c.text), c.aliases) << c.text;
}

TEST(FindLocalAliasesTest, HugeRunsOfSpaceOrNameBytesDoNotExhaustTheStack)
{
    // Two million bytes per run would exhaust the stack of a matcher that recurses once per byte,
    // as backtracking regex engines can.
    const std::string longName(2'000'000, 'q');
    const std::string spaces(2'000'000, ' ');
    const std::string feeds(2'000'000, '\n');
    const AliasMap expected{{"tr", "k"}};
    // Names are cut to 255 bytes on both sides of the alias, and the scan still goes on to find
    // the short one after the run of line feeds.
    EXPECT_EQ(findLocalAliases("local " + longName + " = " + longName + "\n" + feeds + "local tr = k"),
              (AliasMap{{longName.substr(0, 255), longName.substr(0, 255)}, {"tr", "k"}}));
    EXPECT_EQ(findLocalAliases(feeds + "local" + spaces + "tr" + spaces + "=" + feeds + "k"), expected);
}

TEST_F(CodeCompletionTest, CompletesMembersOfANamedGlobalTable)
{
    struct Case
    {
        std::string code;
        Labels labels;
    };
    // The last separator splits table from member. "k:" leaves nothing to filter by, so names with
    // different first letters come back, in alphabetical order. Text before the word, such as "x =
    // ", plays no part.
    const Case cases[] = {
        {"k.cr", {"create"}},
        {"k.j", {"jump", "jumpn"}},
        {"k:",
         {"bpm", "clear", "create", "delete", "duplicate", "get", "jump", "jumpn", "list", "play", "record", "set"}},
        {"x = clock.s", {"set_source", "sleep", "sync"}},
        {"k.zz", {}},
    };
    for (const auto& c : cases)
    {
        const auto items = completeAtEnd(c.code);
        EXPECT_EQ(labelsOf(items), c.labels) << c.code;
        for (const auto& item : items)
        {
            EXPECT_EQ(item.kind, "function") << item.label;
            EXPECT_TRUE(item.detail.empty() && item.insertText.empty());
        }
    }
}

TEST_F(CodeCompletionTest, FallsBackToALocalAliasAndThenToGlobals)
{
    struct Case
    {
        std::string code;
        Labels labels;
    };
    // The alias for clock.transport leads to clock itself, so "t.sl" offers clock's sleep and not
    // a member of transport. An alias that resolves but has no matching member gives an empty
    // list.
    const Case cases[] = {
        {"local tr = k\ntr.pl", {"play"}},
        {"local t = clock.transport\nt.sl", {"sleep"}},
        {"local tr = k\ntr.nothing", {}},
        // Only text before the cursor counts: the alias comes after it.
        {"tr.pl", {}},
        // No global is named with the dot, and no alias can be: globals with the whole prefix, normally none.
        {"clock.transport.st", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(labelsOf(completeAtEnd(c.code)), c.labels) << c.code;
    EXPECT_EQ(labelsOf(completeAt("tr.pl\nlocal tr = k", 1, 6)), Labels{});
}

TEST_F(CodeCompletionTest, CompletesGlobalsWithTheirKinds)
{
    expectRuns("probe_number = 1; probe_table = {}; probe_fn = function() end");
    const auto items = completeAtEnd("pro");
    // A table is reported as a module, and a value that is neither function nor table, here a
    // number, as a variable.
    ASSERT_EQ(labelsOf(items), (Labels{"probe_fn", "probe_number", "probe_table"}));
    EXPECT_EQ(items[0].kind, "function");
    EXPECT_EQ(items[1].kind, "variable");
    EXPECT_EQ(items[2].kind, "module");

    const auto modules = completeAtEnd("cl");
    ASSERT_FALSE(modules.empty());
    EXPECT_EQ(modules[0].label, "clock");
    EXPECT_EQ(modules[0].kind, "module");
    // Only the text before the cursor counts.
    EXPECT_EQ(labelsOf(completeAt("print", 1, 4)), labelsOf(completeAtEnd("pri")));
    EXPECT_EQ(completeAtEnd("pri")[0].label, "print");
}

TEST_F(CodeCompletionTest, CutsTheWalkAtTheLimitBeforeSorting)
{
    // Makes zz001 to zz200, more than the small limits below, and a table with a number, a boolean
    // and a string as keys.
    expectRuns("for i = 1, 200 do _G[string.format('zz%03d', i)] = i end; t = {[1] = 1, [true] = 2, ab = 3}");
    const int height = lua_gettop(runtime.luaState());
    // Lua walks a table in no defined order, so which ten names survive the cut is open. The test
    // checks only their number and that they are sorted.
    const auto ten = completeAtEnd("zz", 10);
    EXPECT_EQ(ten.size(), 10u);
    EXPECT_TRUE(std::is_sorted(ten.begin(), ten.end(),
                               [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; }));
    // A limit below 1 is raised to 1, so even 0 and -3 return one item.
    EXPECT_EQ(completeAtEnd("zz", 0).size(), 1u);
    EXPECT_EQ(completeAtEnd("zz", -3).size(), 1u);
    EXPECT_EQ(completeAtEnd("zz", 500).size(), 200u);
    // A cursor before line or column 1 offers every global string key up to the limit.
    EXPECT_EQ(completeAt("zz", 0, 1, 1000).size(), completeAt("", 1, 1, 1000).size());
    // The empty prefix also matches the built-in globals, which takes the count above the 200
    // names made here.
    EXPECT_GT(completeAt("zz", 1, 0, 1000).size(), 200u);
    // Keys that are not strings are skipped.
    EXPECT_EQ(labelsOf(completeAtEnd("t.")), Labels{"ab"});
    // Every lookup must leave the Lua stack as it found it, since leftover slots would pile up
    // from one completion to the next.
    EXPECT_EQ(lua_gettop(runtime.luaState()), height);
}

TEST_F(CodeCompletionTest, ALookupThatFailsInLuaThrowsAndLeavesTheStateUsable)
{
    // From here on, reading a missing global raises an error. Level 0 keeps Lua from putting a
    // position in front of the message, so it can be compared whole.
    expectRuns("setmetatable(_G, {__index = function(_, name) error('strict: ' .. name, 0) end})");
    const int height = lua_gettop(runtime.luaState());
    try
    {
        // The failure must arrive as a C++ exception. A Lua error raised outside a protected call
        // would end in Lua's panic handler and abort the process.
        completeAtEnd("missing.x");
        ADD_FAILURE() << "expected the lookup to fail";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "strict: missing");
    }
    EXPECT_EQ(lua_gettop(runtime.luaState()), height);
    // The global k exists, so __index is not called, and the same state still answers after the
    // failure.
    EXPECT_EQ(labelsOf(completeAtEnd("k.cr")), Labels{"create"});
}

TEST_F(CodeCompletionTest, AnswersNothingWithoutAState)
{
    // After the stop request even "k.", which otherwise has members, gives an empty list instead
    // of an exception.
    runtime.requestStop();
    EXPECT_TRUE(completeAtEnd("k.").empty());
}
} // namespace
} // namespace zuli

/*
 * Lua's loaders (load, loadfile, dofile and require) are checked to treat source text as stock Lua
 * does and to refuse precompiled chunks by whatever route they come. A temporary folder holds
 * files of both kinds, and a Lua prelude gives scripts its path and points package.path at it.
 * Text cases are run by both interpreters and compared, while binary cases are searched for the
 * refusal message.
 */
#include "LuaReference.h"
#include "RuntimeFixture.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace zuli
{
namespace
{
// Searched for as a part of the answer, because loaders put their own text around it.
constexpr const char* kBinaryRefusal = "attempt to load a binary chunk";

void writeFile(const std::string& path, const std::string& bytes)
{
    // Binary mode keeps line ends and chunk bytes as given. The stream is a temporary, so the file
    // is flushed and closed by the end of the statement and can be loaded right away.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A folder of files to load: source text, a precompiled chunk, and a module of each kind on a package path.
class TextOnlyLoadersTest : public testing::RuntimeFixture
{
protected:
    TextOnlyLoadersTest()
    {
        writeFile(folder.file("text.lua"), "return 'text file', ...");
        writeFile(folder.file("shebang.lua"), "#!/usr/bin/env lua\nreturn 'after the first line'");
        writeFile(folder.file("binary.luac"), testing::precompiledChunk("return 42"));
        // Lua skips a first line that starts with #, so the binary chunk begins on the second line
        // and has to be recognised there too.
        writeFile(folder.file("shebang.luac"), "#!/usr/bin/env lua\n" + testing::precompiledChunk("return 42"));
        writeFile(folder.file("textmod.lua"), "return { name = ... }");
        // Named .lua although it is precompiled: package.path looks for that suffix, and the
        // contents have to decide.
        writeFile(folder.file("binmod.lua"), testing::precompiledChunk("return {}"));
    }

    // Lua code that names the folder as the local dir, with package.path inside it.
    std::string prelude() const
    {
        // Replacing package.path, not extending it, keeps Lua modules installed on the machine out
        // of the results.
        return std::string(testing::kDescribeResults) + "local dir = '" + folder.path().string() +
               "/'\npackage.path = dir .. '?.lua'\n";
    }

    kovo::testing::TemporaryDirectory folder;
};

TEST_F(TextOnlyLoadersTest, TextChunksLoadAsWithLuasOwnLoaders)
{
    // A reader function is called until it returns nil or an empty piece, so 'return ' and '7'
    // join into "return 7". Readers that return true or a table are errors, and their messages
    // must match as well.
    const char* const cases[] = {
        "load('return 1 + 1')()",
        "load('return x', '=named', 't', { x = 5 })()",
        "load('return ...', nil, 'bt')(3, 4)",
        "load(coroutine.wrap(function() coroutine.yield('return ') coroutine.yield('7') end))()",
        "load(function() return nil end)",
        "load(function() return true end)",
        "load(function() return {} end)",
        "load('local = 1', 'broken')",
        "load(5)",
        "load()",
        "load('return 1', nil, 'x')",
        "loadfile(dir .. 'text.lua')(9)",
        "loadfile(dir .. 'text.lua', 't', {})()",
        "loadfile(dir .. 'text.lua', 'bt')()",
        "loadfile(dir .. 'shebang.lua')()",
        "loadfile(dir .. 'missing.lua')",
        "dofile(dir .. 'text.lua')",
        "dofile(dir .. 'shebang.lua')",
        "dofile(dir .. 'missing.lua')",
        "require('textmod').name",
        "require('textmod') == require('textmod')",
        "require('no_such_module_anywhere')",
    };
    for (const char* expression : cases)
    {
        const std::string chunk = prelude() + "return describe(pcall(function() return " + expression + " end))";
        // Both chunks share the prelude and the expression, and differ in returning the
        // description or printing it.
        const std::string expected = testing::stockLuaAnswer(chunk);
        ASSERT_EQ(expected.rfind("stock Lua failed", 0), std::string::npos) << expected;
        runtime.reset(); // require caches modules
        EXPECT_EQ(printed(prelude() + "print(describe(pcall(function() return " + expression + " end)))"), expected)
            << expression;
    }
}

TEST_F(TextOnlyLoadersTest, EveryLoaderRefusesAPrecompiledChunk)
{
    // load and loadfile return nil and a message, and pcall returns false and the error, so
    // select(2, ...) picks the message in both forms. The split reader hands over 3 bytes first,
    // fewer than the 4 of Lua's binary signature, so a refusal cannot rely on seeing it whole.
    const char* const cases[] = {
        "select(2, load(string.dump(function() return 1 end)))",
        "select(2, load(string.dump(function() return 1 end), 'dumped', 'b'))",
        "select(2, load(string.dump(function() return 1 end), 'dumped', 'bt'))",
        "select(2, load(string.dump(function() return 1 end), 'dumped', 'tb', {}))",
        "select(2, load(coroutine.wrap(function() local d = string.dump(function() end) "
        "coroutine.yield(d:sub(1, 3)) coroutine.yield(d:sub(4)) end)))",
        "select(2, loadfile(dir .. 'binary.luac'))",
        "select(2, loadfile(dir .. 'binary.luac', 'b'))",
        "select(2, loadfile(dir .. 'shebang.luac'))",
        "select(2, pcall(dofile, dir .. 'binary.luac'))",
        "select(2, pcall(require, 'binmod'))",
    };
    for (const char* expression : cases)
    {
        // An accepted chunk would leave load with a single result, so nothing but an empty line
        // would be printed and the search below would fail.
        const std::string answer = printed(prelude() + "print(" + expression + ")");
        EXPECT_NE(answer.find(kBinaryRefusal), std::string::npos) << expression << "\n" << answer;
    }
    // Asking for binary chunks only refuses text as Lua does.
    EXPECT_NE(printed("print(select(2, load('return 1', 'x', 'b')))").find("attempt to load a text chunk"),
              std::string::npos);
}
} // namespace
} // namespace zuli

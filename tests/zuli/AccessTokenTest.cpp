/*
 * Checks the access token from its making to its storage. makeAccessToken produces it,
 * webEditorAddress puts it into the page's address, and carriesAccessToken looks for it in the
 * resource of a request. keepAccessToken carries it from one start to the next in a file: it takes
 * over a usable token from a file that only the owner can read, writes a new one otherwise, and
 * still returns a token when writing fails.
 */
#include "AccessToken.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <regex>
#include <set>
#include <string>

namespace zuli
{
namespace
{
TEST(AccessTokenTest, IsNewRandomHexEveryTime)
{
    // A set drops duplicates, so 64 entries at the end mean that all tokens differed. With 64 hex
    // digits, or 256 bits, a repeat by chance is practically impossible.
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i)
    {
        const std::string token = makeAccessToken();
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
        EXPECT_TRUE(isUsableAccessToken(token));
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(AccessTokenTest, TheAddressCarriesTheTokenAsItsQuery)
{
    EXPECT_EQ(webEditorAddress("127.0.0.1", 17321, "0123456789abcdef"),
              "http://127.0.0.1:17321/?token=0123456789abcdef");
    EXPECT_EQ(webEditorAddress("localhost", 9, "abc"), "http://localhost:9/?token=abc");
}

TEST(AccessTokenTest, AcceptsOnlyTheFirstTokenParameterWhenItIsExactlyTheToken)
{
    const std::string token = "0123456789abcdef0123456789abcdef";
    struct Case
    {
        std::string resource;
        bool carries;
    };
    // The token has 32 characters, so one case is a single character too long and another one too
    // short; comparing only a common beginning would accept them. A '#' ends the query: "#top" is
    // cut off before comparing, and a '?' after the '#' starts no query.
    const Case cases[] = {
        {"/?token=" + token, true},
        {"/?a=1&token=" + token + "&b=2", true},
        {"/page/?token=" + token + "#top", true},
        {"/", false},
        {"/?", false},
        {"/?token=", false},
        {"/?token", false},
        {"/?token=" + token + "0", false},
        {"/?token=" + token.substr(0, 31), false},
        {"/?Token=" + token, false},
        {"/?xtoken=" + token, false},
        {"/?token=other&token=" + token, false},
        {"/?token=" + token + "&token=other", true},
        {"/token=" + token, false},
        {"/#?token=" + token, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(carriesAccessToken(c.resource, token), c.carries) << c.resource;
    EXPECT_FALSE(carriesAccessToken("/?token=", ""));
}

TEST(AccessTokenTest, ATokenChosenByTheCallerMustStandInAnAddressAsItIs)
{
    // The first token has 16 characters, and 256 is the longest accepted length. '&' and '#' are
    // refused because they would end the parameter early, and a space cannot stand in an address
    // unescaped.
    EXPECT_TRUE(isUsableAccessToken("0123456789abcdef"));
    EXPECT_TRUE(isUsableAccessToken("A-b_c.d~0123456789"));
    EXPECT_TRUE(isUsableAccessToken(std::string(256, 'a')));
    EXPECT_FALSE(isUsableAccessToken("short"));
    EXPECT_FALSE(isUsableAccessToken(std::string(257, 'a')));
    EXPECT_FALSE(isUsableAccessToken("0123456789abcdef&x=1"));
    EXPECT_FALSE(isUsableAccessToken("0123456789abcdef#"));
    EXPECT_FALSE(isUsableAccessToken("0123456789 abcdef"));
}
std::string contentsOf(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, which then fails the comparison in
    // the calling test.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const std::string& path)
{
    struct stat info = {};
    // The mask drops the file type and keeps the permission bits. A failed stat gives 0, which
    // differs from the 0600 the tests expect.
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(AccessTokenTest, IsKeptInAFileOnlyItsOwnerCanReadAndTakenFromThereOnTheNextStart)
{
    kovo::testing::TemporaryDirectory folder;
    const auto path = folder.file("runtime-token");
    const auto first = keepAccessToken(path);
    EXPECT_TRUE(first.madeAnew);
    EXPECT_EQ(first.problem, "");
    EXPECT_TRUE(isUsableAccessToken(first.token));
    // The file ends in a newline that is not part of the token, so reading has to take it off
    // again; otherwise the second call would return a different token.
    EXPECT_EQ(contentsOf(path), first.token + "\n");
    EXPECT_EQ(modeOf(path), 0600u);

    const auto second = keepAccessToken(path);
    EXPECT_FALSE(second.madeAnew);
    EXPECT_EQ(second.token, first.token);
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(AccessTokenTest, AKeptFileWithoutAUsableTokenOrReadableByOthersIsMadeAnew)
{
    struct Case
    {
        const char* name;
        std::string contents;
        mode_t mode;
    };
    // This token is acceptable in itself, so in the last two cases the file's mode alone causes
    // the refusal: 0640 lets the group read it, 0644 everyone.
    const std::string usable(64, 'a');
    const Case cases[] = {
        {"empty", "", 0600},
        {"not a token", "token with spaces\n", 0600},
        {"too short", "abc\n", 0600},
        {"readable by the group", usable + "\n", 0640},
        {"readable by anyone", usable + "\n", 0644},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        kovo::testing::TemporaryDirectory folder;
        const auto path = folder.file("runtime-token");
        // The temporary stream closes at the end of this statement, so the contents are on file
        // before keepAccessToken reads them.
        std::ofstream(path, std::ios::binary) << c.contents;
        // Set explicitly because the mode of a newly created file depends on the process's umask.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const auto kept = keepAccessToken(path);
        EXPECT_TRUE(kept.madeAnew);
        EXPECT_NE(kept.token, usable);
        EXPECT_EQ(contentsOf(path), kept.token + "\n");
        EXPECT_EQ(modeOf(path), 0600u);
        // The replacement must itself be accepted on the next start, or each start would change
        // the page's address.
        EXPECT_EQ(keepAccessToken(path).token, kept.token);
    }
}

TEST(AccessTokenTest, AFileThatCannotBeWrittenLeavesATokenForThisRunOnly)
{
    kovo::testing::TemporaryDirectory folder;
    // A folder where the file should be: it can be neither read as a token nor replaced.
    const auto path = folder.file("runtime-token");
    // The inner folder matters: an empty folder could be deleted by a plain remove, one with
    // contents cannot.
    std::filesystem::create_directories(std::filesystem::path(path) / "inside");
    const auto first = keepAccessToken(path);
    EXPECT_TRUE(first.madeAnew);
    EXPECT_TRUE(isUsableAccessToken(first.token));
    EXPECT_NE(first.problem, "");
    // Nothing was saved, so the second call has no token to take over and makes another.
    EXPECT_NE(keepAccessToken(path).token, first.token);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // A failed replacement must not leave a side file behind, as it could hold a token.
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}
} // namespace
} // namespace zuli

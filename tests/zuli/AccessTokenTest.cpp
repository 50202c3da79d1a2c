#include "AccessToken.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace zuli
{
namespace
{
TEST(AccessTokenTest, IsNewRandomHexEveryTime)
{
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
    EXPECT_TRUE(isUsableAccessToken("0123456789abcdef"));
    EXPECT_TRUE(isUsableAccessToken("A-b_c.d~0123456789"));
    EXPECT_TRUE(isUsableAccessToken(std::string(256, 'a')));
    EXPECT_FALSE(isUsableAccessToken("short"));
    EXPECT_FALSE(isUsableAccessToken(std::string(257, 'a')));
    EXPECT_FALSE(isUsableAccessToken("0123456789abcdef&x=1"));
    EXPECT_FALSE(isUsableAccessToken("0123456789abcdef#"));
    EXPECT_FALSE(isUsableAccessToken("0123456789 abcdef"));
}
} // namespace
} // namespace zuli

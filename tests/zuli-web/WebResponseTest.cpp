/*
 * Checks how a requested resource turns into status, content type, caching rule and body. The
 * expected bodies are taken from the asset table through findWebAsset, so respondToWebRequest is
 * compared with the very entries it has to serve.
 */
#include "WebResponse.h"

#include "WebAssets.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zuli
{
namespace
{
// Finds the script by folder and content type, because its file name changes from build to build.
std::string_view builtScriptKey()
{
    for (const auto& asset : webAssets)
    {
        if (asset.key.substr(0, 8) == "/assets/" && asset.mimeType == "text/javascript; charset=utf-8")
        {
            return asset.key;
        }
    }
    return {};
}

TEST(WebResponseTest, ServesThePageFilesAndNotFoundWithTheirCaching)
{
    const auto page = findWebAsset("/index.html");
    const auto script = findWebAsset(builtScriptKey());
    const auto manifest = findWebAsset("/manifest.json");
    ASSERT_NE(page, nullptr);
    ASSERT_NE(script, nullptr);
    ASSERT_NE(manifest, nullptr);

    // 604800 seconds are 7 days, during which a browser need not ask again. The page gets no-cache
    // instead, so that a new build's script name is noticed on the next load.
    constexpr std::string_view immutable = "public, max-age=604800, immutable";
    struct Case
    {
        std::string_view resource;
        int status;
        std::string_view contentType;
        std::string_view cacheControl;
        std::string_view body;
    };
    // Caching follows the entry that was found, not the path asked for: "/loops/3" yields the page
    // and therefore no-cache.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8", "no-cache", page->body},
        {"", 200, "text/html; charset=utf-8", "no-cache", page->body},
        {"/loops/3", 200, "text/html; charset=utf-8", "no-cache", page->body},
        {"/fonts/", 200, "text/html; charset=utf-8", "no-cache", page->body},
        {"/a.b/c", 200, "text/html; charset=utf-8", "no-cache", page->body},
        {"/?x=1", 200, "text/html; charset=utf-8", "no-cache", page->body},
        {script->key, 200, "text/javascript; charset=utf-8", immutable, script->body},
        {"/manifest.json", 200, "application/json; charset=utf-8", immutable, manifest->body},
        {"/missing.png", 404, "text/plain; charset=utf-8", "", "not found"},
        {"/index.html?v=2", 404, "text/plain; charset=utf-8", "", "not found"},
    };
    for (const auto& c : cases)
    {
        const auto response = respondToWebRequest(c.resource);
        EXPECT_EQ(response.status, c.status) << '"' << c.resource << '"';
        EXPECT_EQ(response.contentType, c.contentType) << '"' << c.resource << '"';
        EXPECT_EQ(response.cacheControl, c.cacheControl) << '"' << c.resource << '"';
        // Compared as a plain condition, so a mismatch prints the resource and not two whole
        // files.
        EXPECT_TRUE(response.body == c.body) << '"' << c.resource << '"';
    }
}
} // namespace
} // namespace zuli

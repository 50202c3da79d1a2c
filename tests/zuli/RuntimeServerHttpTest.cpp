/*
 * Requests to the runtime's single port are compared in full with the web assets linked into the
 * test: status, content type, caching header and body. The expected bodies are read from the same
 * asset table by key, so a rebuilt editor needs no new test data. A second test keeps a WebSocket
 * client open across an HTTP request to show that both kinds of traffic share the listener.
 */
#include "RuntimeServer.h"

#include "HttpTestClient.h"
#include "RuntimeServerFixture.h"
#include "WebAssets.h"

#include <gtest/gtest.h>

#include <string>

namespace zuli
{
namespace
{
using testing::httpRequest;
using RuntimeServerHttpTest = testing::RuntimeServerFixture;

constexpr const char* kPageType = "text/html; charset=utf-8";
constexpr const char* kImmutable = "public, max-age=604800, immutable";

// Finds the script by prefix and type, so its file name need not be known here. Answers an empty
// string when no asset matches, which the caller has to check.
std::string builtScriptPath()
{
    // The prefix is 8 characters long, and substr clamps on shorter keys, so a key such as "/" is
    // compared without throwing.
    for (const auto& asset : webAssets)
        if (asset.key.substr(0, 8) == "/assets/" && asset.mimeType == "text/javascript; charset=utf-8")
            return std::string(asset.key);
    return {};
}

std::string bodyOf(const char* path)
{
    const WebAsset* asset = findWebAsset(path);
    return asset == nullptr ? std::string() : std::string(asset->body);
}

TEST_F(RuntimeServerHttpTest, ServesTheEditorsFilesOnTheWebsocketPort)
{
    const std::string script = builtScriptPath();
    ASSERT_FALSE(script.empty());
    const std::string page = bodyOf("/index.html");
    struct Case
    {
        std::string method;
        std::string target;
        int status;
        std::string contentType;
        std::string cacheControl; // empty: no such header
        std::string body;
    };
    // A dot counts in the last segment: "/a.b/c" gets the page, while "/missing.png" is a 404. A
    // query is not cut off before the lookup, so "/index.html?v=2" finds no asset.
    const Case cases[] = {
        {"GET", "/", 200, kPageType, "no-cache", page},
        {"GET", "", 200, kPageType, "no-cache", page},
        {"GET", "/loops/3", 200, kPageType, "no-cache", page},
        {"GET", "/fonts/", 200, kPageType, "no-cache", page},
        {"GET", "/a.b/c", 200, kPageType, "no-cache", page},
        {"GET", "/?x=1", 200, kPageType, "no-cache", page},
        {"GET", script, 200, "text/javascript; charset=utf-8", kImmutable, bodyOf(script.c_str())},
        {"GET", "/fonts/JetBrainsMono-Bold.woff2", 200, "font/woff2", kImmutable,
         bodyOf("/fonts/JetBrainsMono-Bold.woff2")},
        {"GET", "/missing.png", 404, "text/plain; charset=utf-8", "", "not found"},
        {"GET", "/index.html?v=2", 404, "text/plain; charset=utf-8", "", "not found"},
        // The method is not looked at.
        {"POST", "/manifest.json", 200, "application/json; charset=utf-8", kImmutable, bodyOf("/manifest.json")},
        {"DELETE", "/missing.png", 404, "text/plain; charset=utf-8", "", "not found"},
    };
    for (const auto& c : cases)
    {
        const auto response = httpRequest(server->port(), c.method, c.target);
        const std::string context = c.method + " " + c.target;
        EXPECT_EQ(response.status, c.status) << context;
        // at() would throw on an absent header, so absence is mapped to an empty string first.
        EXPECT_EQ(response.headers.count("content-type") ? response.headers.at("content-type") : "", c.contentType)
            << context;
        EXPECT_EQ(response.headers.count("cache-control") ? response.headers.at("cache-control") : "", c.cacheControl)
            << context;
        // EXPECT_TRUE keeps a mismatch from printing a whole font or script; the size is enough to
        // start from.
        EXPECT_TRUE(response.body == c.body) << context << ": " << response.body.size() << " bytes";
    }
}

TEST_F(RuntimeServerHttpTest, HttpAndWebsocketClientsShareThePort)
{
    auto client = connect("http://127.0.0.1:" + std::to_string(server->port()));
    EXPECT_EQ(httpRequest(server->port(), "GET", "/").status, 200);
    // The client connected before the HTTP request, so this pong shows that its connection
    // survived it.
    EXPECT_EQ(exchange(*client, R"({"type":"ping","requestId":"w"})"),
              testing::Replies{R"({"requestId":"w","ts":0,"type":"pong"})"});
}
} // namespace
} // namespace zuli

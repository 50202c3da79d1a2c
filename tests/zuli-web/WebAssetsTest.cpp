/*
 * Checks the table of built-in web files and the lookup over it. The first tests walk webAssets to
 * pin its keys, order, content types and leading bytes, and use builtAsset to find the two files
 * with hashed names that the page must refer to. The last two give findWebAsset paths, once over
 * the real table and once over a small one, to fix the order of its fallbacks: the exact key, then
 * the folder's own index.html, then the root page if the last segment has no dot, otherwise
 * nothing.
 */
#include "WebAssets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zuli
{
namespace
{
bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size check must come first: for a shorter text the subtraction would wrap around and
    // substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal, and an empty prefix matches any text.
    return text.substr(0, prefix.size()) == prefix;
}

// The hashed build outputs: exactly one entry under /assets/ with the given extension.
const WebAsset& builtAsset(std::string_view extension)
{
    // Holds pointers into the table, so the reference returned at the end stays valid after this
    // vector is gone.
    std::vector<const WebAsset*> found;
    for (const auto& asset : webAssets)
    {
        if (startsWith(asset.key, "/assets/index-") && endsWith(asset.key, extension))
        {
            found.push_back(&asset);
        }
    }
    // Both none and several count as an error, since picking one of several could hide a file left
    // over from another build. The exception fails a test that does not catch it.
    if (found.size() != 1)
    {
        throw std::runtime_error("expected one built " + std::string(extension) + " file, found " +
                                 std::to_string(found.size()));
    }
    return *found.front();
}

TEST(WebAssetsTest, HoldsEveryFileOfTheEditorSortedByKey)
{
    // The files whose names do not depend on their contents. The built script and style sheet
    // carry a changing part in their names and are therefore found by pattern.
    const std::vector<std::string_view> fixedKeys = {
        "/android-icon-144x144.png",
        "/android-icon-192x192.png",
        "/android-icon-36x36.png",
        "/android-icon-48x48.png",
        "/android-icon-72x72.png",
        "/android-icon-96x96.png",
        "/apple-icon-114x114.png",
        "/apple-icon-120x120.png",
        "/apple-icon-144x144.png",
        "/apple-icon-152x152.png",
        "/apple-icon-180x180.png",
        "/apple-icon-57x57.png",
        "/apple-icon-60x60.png",
        "/apple-icon-72x72.png",
        "/apple-icon-76x76.png",
        "/apple-icon-precomposed.png",
        "/apple-icon.png",
        "/browserconfig.xml",
        "/favicon-16x16.png",
        "/favicon-32x32.png",
        "/favicon-96x96.png",
        "/favicon.ico",
        "/fonts/JetBrainsMono-Bold.woff2",
        "/fonts/JetBrainsMono-Medium.woff2",
        "/fonts/JetBrainsMono-Regular.woff2",
        "/index.html",
        "/manifest.json",
        "/ms-icon-144x144.png",
        "/ms-icon-150x150.png",
        "/ms-icon-310x310.png",
        "/ms-icon-70x70.png",
    };
    std::vector<std::string_view> keys;
    for (const auto& asset : webAssets)
    {
        keys.push_back(asset.key);
        EXPECT_EQ(asset.path, asset.key);
        EXPECT_FALSE(asset.body.empty()) << asset.key;
    }
    // The exact count rules out unlisted files: 31 fixed keys and 2 built files make 33. It proves
    // this only together with the presence checks and the uniqueness check below.
    EXPECT_EQ(webAssets.size(), fixedKeys.size() + 2); // and the built script and style sheet
    for (auto key : fixedKeys)
    {
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    }
    EXPECT_NO_THROW(builtAsset(".js"));
    EXPECT_NO_THROW(builtAsset(".css"));
    // The order is by byte, not by natural reading: "/apple-icon-precomposed.png" comes before
    // "/apple-icon.png" because '-' is less than '.'.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // adjacent_find compares neighbours only, so it finds every duplicate just because the keys
    // are sorted.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "keys must be unique";
}

TEST(WebAssetsTest, GivesEachFileTheContentTypeAndBytesOfItsKind)
{
    struct Kind
    {
        std::string_view extension;
        std::string_view mimeType;
        std::string_view leadingBytes;
    };
    // The byte strings with an explicit length need it when they contain zeros: without it, the
    // .ico entry would end at its first byte and match any file.
    const Kind kinds[] = {
        {".png", "image/png", std::string_view("\x89PNG\r\n\x1a\n", 8)},
        {".ico", "image/x-icon", std::string_view("\0\0\1\0", 4)},
        {".woff2", "font/woff2", "wOF2"},
        {".html", "text/html; charset=utf-8", "<!doctype html>"},
        {".js", "text/javascript; charset=utf-8", ""},
        {".css", "text/css; charset=utf-8", ""},
        {".json", "application/json; charset=utf-8", "{"},
        {".xml", "text/xml; charset=utf-8", "<?xml"},
    };
    for (const auto& asset : webAssets)
    {
        // The order of the kinds does not matter, as no extension is the ending of another.
        // "/manifest.json" does not match ".js", because its last three characters are "son".
        const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                       [&](const Kind& k) { return endsWith(asset.key, k.extension); });
        // Must stop the test here, since the next line dereferences kind and the end iterator
        // points at nothing.
        ASSERT_NE(kind, std::end(kinds)) << "unexpected file " << asset.key;
        EXPECT_EQ(asset.mimeType, kind->mimeType) << asset.key;
        EXPECT_TRUE(startsWith(asset.body, kind->leadingBytes)) << asset.key;
    }
}

TEST(WebAssetsTest, PageNamesTheBuiltScriptAndStyleSheet)
{
    const auto* page = findWebAsset("/index.html");
    ASSERT_NE(page, nullptr);
    const std::string html(page->body);
    const auto& script = builtAsset(".js");
    const auto& style = builtAsset(".css");
    // The text runs through the closing quote, so the whole key has to match. A page from one
    // build with a script from another fails here, and so does a change in the order of the
    // attributes.
    EXPECT_NE(html.find("<script type=\"module\" crossorigin src=\"" + std::string(script.key) + "\""),
              std::string::npos);
    EXPECT_NE(html.find("<link rel=\"stylesheet\" crossorigin href=\"" + std::string(style.key) + "\""),
              std::string::npos);
    for (std::string_view part : {"<html lang=\"en\">", "<title>kovo live coding</title>", "<div id=\"root\"></div>",
                                  "content=\"/browserconfig.xml\"", "content=\"/ms-icon-144x144.png\""})
    {
        EXPECT_NE(html.find(part), std::string::npos) << part;
    }

    const std::string css(style.body);
    // The font addresses are spelled exactly like their keys in the table, so the style sheet's
    // requests find the built-in files.
    for (std::string_view part : {"JetBrains Mono Local", "/fonts/JetBrainsMono-Regular.woff2",
                                  "/fonts/JetBrainsMono-Medium.woff2", "/fonts/JetBrainsMono-Bold.woff2", "#272822"})
    {
        EXPECT_NE(css.find(part), std::string::npos) << part;
    }
}

TEST(WebAssetsTest, FindsTheEntryForEachKindOfPath)
{
    struct Case
    {
        std::string_view path;
        std::string_view expectedKey; // empty: no entry
    };
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/manifest.json", "/manifest.json"},
        {"/fonts/JetBrainsMono-Bold.woff2", "/fonts/JetBrainsMono-Bold.woff2"},
        {"/loops/3", "/index.html"},      // a route inside the page
        {"/fonts/", "/index.html"},       // no /fonts/index.html, and no dot in the last segment
        {"/a.b/c", "/index.html"},        // the dot is not in the last segment
        {"/?x=1", "/index.html"},         // the query string stays part of the path
        {"/favicon.ico/", "/index.html"}, // the last segment is empty
        {"/missing.png", ""},             // looks like a file
        {"/index.html?v=2", ""},          // compared byte for byte, query included
        {"/FAVICON.ICO", ""},             // case matters
        {"/manifest.json%20", ""},        // not percent-decoded
        {"favicon.ico", ""},              // a dot and no slash at all
        {"loops", "/index.html"},
    };
    for (const auto& c : cases)
    {
        const auto* asset = findWebAsset(c.path);
        if (c.expectedKey.empty())
        {
            EXPECT_EQ(asset, nullptr) << '"' << c.path << '"';
        }
        else
        {
            // Ends the test on a missing entry, because the key is read through the pointer next.
            ASSERT_NE(asset, nullptr) << '"' << c.path << '"';
            EXPECT_EQ(asset->key, c.expectedKey) << '"' << c.path << '"';
        }
    }
}

TEST(WebAssetsTest, ServesTheIndexOfAFolderThatHasOne)
{
    // The second key begins with the whole of the first, so a lookup that compared only the
    // beginning could confuse them. The entries are in key order, like the built table.
    const WebAsset entries[] = {
        {"/docs/index.html", "/docs/index.html", "text/html; charset=utf-8", "docs"},
        {"/docs/index.htmlx", "/docs/index.htmlx", "text/plain; charset=utf-8", "not an index"},
        {"/index.html", "/index.html", "text/html; charset=utf-8", "page"},
    };
    const WebAssetTable table{entries, std::size(entries)};
    // Comparing addresses shows that the lookup returns the caller's own entries, not copies.
    // "/docs/" becomes "/docs/index.html" and finds the first one.
    EXPECT_EQ(findWebAsset(table, "/docs/"), &entries[0]);
    // There is no "/doc/index.html", and the empty last segment has no dot, so the root page
    // answers.
    EXPECT_EQ(findWebAsset(table, "/doc/"), &entries[2]);
    // Without the slash at the end the folder's index is not tried, and the root page answers
    // although "/docs/index.html" exists.
    EXPECT_EQ(findWebAsset(table, "/docs"), &entries[2]);
    // The dot in the last segment marks a file, so a missing one gives null even inside a folder
    // that has an index.
    EXPECT_EQ(findWebAsset(table, "/docs/x.html"), nullptr);
}
} // namespace
} // namespace zuli

#pragma once

#include <cstddef>
#include <string_view>

namespace zuli
{
// One file of the browser editor, compiled into the program. key and path hold the same request path;
// body holds the file's bytes (binary for images and fonts).
struct WebAsset
{
    std::string_view key;
    std::string_view path;
    std::string_view mimeType;
    std::string_view body;
};

// A view of the constant asset entries; constant-initialised, so it is usable before main and from any thread.
class WebAssetTable
{
public:
    constexpr WebAssetTable(const WebAsset* entries, std::size_t count) noexcept : entries(entries), count(count) {}

    constexpr const WebAsset* begin() const noexcept { return entries; }
    constexpr const WebAsset* end() const noexcept { return entries + count; }
    constexpr std::size_t size() const noexcept { return count; }
    constexpr const WebAsset& operator[](std::size_t index) const noexcept { return entries[index]; }

private:
    const WebAsset* entries;
    std::size_t count;
};

// Every built file of the editor, sorted by key in ascending byte order. Generated at build time.
extern const WebAssetTable webAssets;

// Any thread (reads constant data only). The entry served for a request path exactly as received (query
// string included, not percent-decoded): "" and "/" give the page, a path ending in "/" gives its index.html
// when the table has one, a missing path whose last segment has a dot gives nullptr, and every other path
// (a route inside the page) gives the page.
const WebAsset* findWebAsset(std::string_view path) noexcept;

// The same lookup in another table (sorted by key, holding "/index.html").
const WebAsset* findWebAsset(const WebAssetTable& table, std::string_view path) noexcept;
} // namespace zuli

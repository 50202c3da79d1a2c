/*
 * Maps a request path to one entry of a table of embedded files, or to nullptr when a file is
 * missing. The lookup tries an exact key first, then a directory's index, and last tells a missing
 * file from a route inside the page. Results point into the table's own entries, so nothing is
 * copied.
 */
#include "WebAssets.h"

#include <algorithm>

namespace zuli
{
namespace
{
constexpr std::string_view kPageKey = "/index.html";
constexpr std::string_view kIndexName = "index.html";

const WebAsset* entryWithKey(const WebAssetTable& table, std::string_view key) noexcept
{
    const auto found =
        std::find_if(table.begin(), table.end(), [key](const WebAsset& asset) { return asset.key == key; });
    return found == table.end() ? nullptr : found;
}

// The entry whose key is path + "index.html", compared in place so the lookup never allocates.
const WebAsset* directoryIndex(const WebAssetTable& table, std::string_view path) noexcept
{
    const auto found = std::find_if(table.begin(), table.end(),
                                    [path](const WebAsset& asset)
                                    {
                                        // The size test must come first: it keeps path.size()
                                        // within the key, as substr past the end would throw
                                        // inside a noexcept function. For "/docs/" only keys of 6
                                        // + 10 = 16 characters are compared further.
                                        return asset.key.size() == path.size() + kIndexName.size() &&
                                               asset.key.substr(0, path.size()) == path &&
                                               asset.key.substr(path.size()) == kIndexName;
                                    });
    return found == table.end() ? nullptr : found;
}

bool lastSegmentHasDot(std::string_view path) noexcept
{
    // Dots in earlier segments don't count: "/v1.2/edit" leaves "edit" and gets the page, while a
    // missing "/app.js" gets nullptr.
    const auto slash = path.rfind('/');
    const auto lastSegment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return lastSegment.find('.') != std::string_view::npos;
}
} // namespace

const WebAsset* findWebAsset(std::string_view path) noexcept
{
    return findWebAsset(webAssets, path);
}

const WebAsset* findWebAsset(const WebAssetTable& table, std::string_view path) noexcept
{
    if (path.empty() || path == "/")
    {
        return entryWithKey(table, kPageKey);
    }
    if (const auto* exact = entryWithKey(table, path))
    {
        return exact;
    }
    if (path.back() == '/')
    {
        if (const auto* index = directoryIndex(table, path))
        {
            return index;
        }
    }
    if (lastSegmentHasDot(path))
    {
        return nullptr;
    }
    return entryWithKey(table, kPageKey);
}
} // namespace zuli

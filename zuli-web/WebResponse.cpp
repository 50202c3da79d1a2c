#include "WebResponse.h"

#include "WebAssets.h"

namespace zuli
{
namespace
{
constexpr std::string_view kPageCacheControl = "no-cache";
// Built script and style names carry a content hash, so a new build is a new name.
constexpr std::string_view kAssetCacheControl = "public, max-age=604800, immutable";
constexpr std::string_view kNotFoundType = "text/plain; charset=utf-8";
constexpr std::string_view kNotFoundBody = "not found";
} // namespace

WebResponse respondToWebRequest(std::string_view resource) noexcept
{
    const auto* asset = findWebAsset(resource.empty() ? std::string_view("/") : resource);
    if (asset == nullptr)
    {
        return {404, kNotFoundType, {}, kNotFoundBody};
    }
    const bool isPage = asset->mimeType.find("text/html") != std::string_view::npos;
    return {200, asset->mimeType, isPage ? kPageCacheControl : kAssetCacheControl, asset->body};
}
} // namespace zuli

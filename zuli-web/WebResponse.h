#pragma once

#include <string_view>

namespace zuli
{
// What the runtime's HTTP handler answers for one request. Every view points into constant data.
struct WebResponse
{
    int status;
    std::string_view contentType;
    std::string_view cacheControl; // empty: send no "Cache-Control" header
    std::string_view body;
};

// Any thread (reads constant data only). The answer for a request resource exactly as received (path and
// query string, not percent-decoded); the method and headers of a request never change it. The page is
// revalidated on every load, every other file may be cached for seven days, and a missing file gets 404.
WebResponse respondToWebRequest(std::string_view resource) noexcept;
} // namespace zuli

#pragma once
#include "base/prelude.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include "net/handler.hpp"
#include "share/share.hpp"

// The WebDAV endpoint under "/webdav": the guard (Basic authentication, access masks,
// hidden entries) in front of our RFC 4918 class 1 and 2 handler over the share.
namespace nimb::webdav {

// The methods the endpoint serves; the route table sends each of them here.
inline constexpr std::array<std::string_view, 13> webdavMethods = {
    "OPTIONS", "GET",  "HEAD", "POST",   "PUT",      "DELETE",   "MKCOL",
    "COPY",    "MOVE", "LOCK", "UNLOCK", "PROPFIND", "PROPPATCH"};

// The route parameter holding the path below "/webdav" (absent for "/webdav" itself).
inline constexpr std::string_view webdavPathParam = "path";

// The endpoint's handler over the share, which must outlive it: whether PROPFIND may walk
// a whole tree (Depth infinity on a collection) and how many locks it holds at most.
net::Handler makeWebdavHandler(const share::Share& share, bool depthInfinity, std::size_t maxLocks);
struct Endpoint;  // what the endpoint keeps between requests (webdav/context.hpp)
// One request.
net::Task<void> webdavHandler(Endpoint& endpoint, net::ResponseWriter& writer,
                              net::Request& request, const net::Params& params);

}  // namespace nimb::webdav

#pragma once
#include "base/prelude.hpp"

#include <string_view>

#include "net/task.hpp"
#include "webdav/context.hpp"

// The WebDAV methods, each answering one request on its own.
namespace nimb::webdav {

// The Allow header of the endpoint.
inline constexpr std::string_view allowedMethods =
    "OPTIONS, GET, HEAD, PUT, DELETE, MKCOL, COPY, MOVE, PROPFIND, PROPPATCH, LOCK, UNLOCK";

net::Task<void> davOptions(Dav& dav);
net::Task<void> davGet(Dav& dav);  // GET and HEAD
net::Task<void> davPut(Dav& dav);
net::Task<void> davDelete(Dav& dav);
net::Task<void> davMkcol(Dav& dav);
net::Task<void> davCopyMove(Dav& dav, bool move);
net::Task<void> davPropfind(Dav& dav);
net::Task<void> davProppatch(Dav& dav);
net::Task<void> davLock(Dav& dav);
net::Task<void> davUnlock(Dav& dav);

}  // namespace nimb::webdav

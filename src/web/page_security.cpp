#include "base/prelude.hpp"

#include "web/page_security.hpp"

#include <memory>

#include "files/staticfiles.hpp"
#include "web/asset_filesystem.hpp"

namespace nimb::web {

void addPageHeaders(net::ResponseWriter& writer) {
    writer.setHeader("Content-Security-Policy", pagePolicy);
    writer.setHeader("X-Frame-Options", "DENY");
    writer.setHeader("Referrer-Policy", "same-origin");
}

net::Handler assetServer() {
    // Not a coroutine itself, like the file server it wraps.
    return [serve = files::fileServer(newAssetFileSystem())](
               net::ResponseWriter& writer, net::Request& request,
               const net::Params& params) -> net::Task<void> {
        addPageHeaders(writer);
        // Asked again on every use, answered 304 while the ETag holds: the pages name
        // assets by fixed names, so a changed asset must never be taken from a cache.
        writer.setHeader("Cache-Control", "no-cache");
        return serve(writer, request, params);
    };
}

}  // namespace nimb::web

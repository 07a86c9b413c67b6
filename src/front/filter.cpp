#include "front/filter.hpp"

#include "access/account.hpp"
#include "access/allowip.hpp"
#include "access/clientpath.hpp"
#include "base/log.hpp"

namespace nimb::front {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix);
}

// Paths that pass without a session or a mask test.
bool isPublicPath(std::string_view path) {
    return startsWith(path, "/session") || path == "/" || startsWith(path, "/asset") ||
           path.ends_with("/contact") || path.ends_with("/donate") || path.ends_with("/preview");
}

bool methodAllowed(std::string_view method, std::string_view mask) {
    // HEAD reads what GET reads, so it needs what GET needs.
    if (method == "GET" || method == "HEAD") return !access::hasNonePermission(mask);
    if (method == "POST") return access::hasWritePermission(mask);
    if (method == "DELETE") return access::hasDeletePermission(mask);
    return true;
}

}  // namespace

std::string requestTopDirectory(const net::Request& request) {
    std::string_view path = request.path();
    std::string_view source = "/";
    if (startsWith(path, "/shared")) {
        source = path.substr(7);  // the first "shared" is the one right after the slash
    } else if (startsWith(path, "/downloaddir")) {
        source = path.substr(12);
        if (source.ends_with(".zip")) source.remove_suffix(4);
    }
    // The endpoints that name their folder in a form field join this table with their routes.
    return access::topDirectoryOf(source);
}

net::Task<void> FilterRouter::ServeHTTP(net::ResponseWriter& writer, net::Request& request) const {
    if (!access::isClientAdmitted(request.remoteIP())) {
        co_await writer.sendError(403, "Forbidden");
        co_return;
    }
    const std::string& path = request.path();
    // "/webdav" goes to the WebDAV endpoint once it exists; until then the route table answers.
    if (startsWith(path, "/webdav") || isPublicPath(path)) {
        co_await router.serve(writer, request);
        co_return;
    }

    // Without a login route every caller is the guest.
    const std::string user;
    if (!startsWith(path, "/files")) {
        std::string mask = access::authority().getAccessMask(user, requestTopDirectory(request));
        if (!methodAllowed(request.method(), mask)) {
            co_await access::responseError(writer, request, 403, "has no privilege");
            co_return;
        }
    }

    co_await router.serve(writer, request);

    if (request.method() == "GET" && startsWith(path, "/shared")) {
        std::string_view file = std::string_view(path).substr(7);
        while (file.starts_with('/')) file.remove_prefix(1);
        NIMB_LOG_INFO("{} - user({}) download '/{}'", request.remoteIP(), user, file);
    }
}

}  // namespace nimb::front

#include "front/filter.hpp"

#include "access/method_rights.hpp"
#include "access/allowip.hpp"
#include "access/clientpath.hpp"
#include "access/session.hpp"
#include "base/operation_log.hpp"
#include "base/defs.hpp"
#include "base/log.hpp"
#include "front/same_origin.hpp"
#include "webdav/root_probe.hpp"

namespace nimb::front {

namespace {

// A path no route serves passes without a session when it is spelled like the public
// pages; the route table then answers it (a redirect or a 404).
bool hasPublicSpelling(std::string_view path) {
    return path.starts_with("/session") || path == "/" || path.starts_with("/asset") ||
           path.ends_with("/contact") || path.ends_with("/donate") || path.ends_with("/preview");
}

std::string shareRoot(const net::Request&, const net::Params&) {
    return "/";
}

// Nothing runs behind a path no route serves, so the root's mask guards it.
const AccessRule& unroutedRule(std::string_view path) {
    static constexpr AccessRule open = AccessRule::open();
    static constexpr AccessRule root = AccessRule::folderInPath(shareRoot);
    return hasPublicSpelling(path) ? open : root;
}

net::Task<void> refuseInvalidToken(net::ResponseWriter& writer, net::Request& request) {
    access::clearSessionCookies(writer, request);
    const std::string address = access::clientIP(request);
    const std::string user = access::userFromCookie(request);
    log::operation({.address = address, .user = user, .action = "logout", .status = 401},
                   "{} - user({}) logout", address, user);
    co_await access::responseError(writer, request, 401, "invalid token");
}

}  // namespace

net::Task<void> FilterRouter::ServeHTTP(net::ResponseWriter& writer, net::Request& request) const {
    if (!access::isClientAdmitted(request.remoteIP(), *access::addressListsInForce())) {
        co_await writer.sendError(403, "Forbidden");
        co_return;
    }
    const std::string& path = request.path();
    const RouteTable::Found found = router.find(request.method(), path);
    const AccessRule& rule = found.access != nullptr ? *found.access : unroutedRule(path);
    // WebDAV clients ask the server's root what it speaks before they use "/webdav".
    if (request.method() == "OPTIONS" && path == "/") webdav::announceDav(writer);
    // WebDAV reads no cookie, and browsers cannot send its methods to another origin
    // without a preflight that is never granted.
    if (rule.kind != AccessRule::Kind::basicAuth && mayChangeState(request.method()) &&
        comesFromAnotherOrigin(request)) {
        co_await access::responseError(writer, request, 403, "cross-origin request refused");
        co_return;
    }
    if (rule.kind == AccessRule::Kind::open || rule.kind == AccessRule::Kind::basicAuth) {
        co_await router.dispatch(found, writer, request);
        co_return;
    }

    access::Caller caller = access::whoami(request, settings().tokenKey);
    if (caller.invalidToken) {
        co_await refuseInvalidToken(writer, request);
        co_return;
    }
    request.setUser(std::move(caller.user));

    // A method the path's routes do not serve gets the router's 405, whatever the mask.
    const bool served = found.match.handler != nullptr || found.access == nullptr;
    if (rule.kind == AccessRule::Kind::folder && served) {
        // The folder the request names, read exactly as its handler reads it.
        std::string folder;
        if (rule.folderOfPath != nullptr)
            folder = rule.folderOfPath(request, found.match.params);
        else
            folder = co_await access::clientPathField(request, rule.field);
        const std::string mask = share.maskOf(request.user(), folder);
        const access::Right needed =
            rule.readsOnly ? access::Right::read : access::rightNeeded(request.method());
        if (!access::grants(mask, needed)) {
            co_await access::responseError(writer, request, 403, "has no privilege");
            co_return;
        }
    }

    co_await router.dispatch(found, writer, request);

    if (request.method() == "GET" && path.starts_with("/shared")) {
        std::string_view file = std::string_view(path).substr(7);
        while (file.starts_with('/')) file.remove_prefix(1);
        const std::string address = access::clientIP(request);
        const std::string shown = "/" + std::string(file);
        log::operation({.address = address,
                        .user = request.user(),
                        .action = "download",
                        .path = shown,
                        .status = writer.status(),
                        .bytes = writer.bodyBytesWritten()},
                       "{} - user({}) download '{}'", address, request.user(), shown);
    }
}

}  // namespace nimb::front

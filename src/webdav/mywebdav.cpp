#include "webdav/webdav.hpp"

#include <memory>

#include "access/account.hpp"
#include "access/method_rights.hpp"
#include "access/clientpath.hpp"
#include "access/guess_limit.hpp"
#include "access/pause.hpp"
#include "base/defs.hpp"
#include "base/log.hpp"
#include "fs/state_folder.hpp"
#include "webdav/basic_auth.hpp"
#include "webdav/context.hpp"
#include "webdav/dav_path.hpp"
#include "webdav/methods.hpp"
#include "webdav/normal_form.hpp"
#include "metrics/counters.hpp"
#include "metrics/exposition.hpp"

namespace nimb::webdav {

namespace {

struct Authenticated {
    std::optional<std::string> user;  // nullopt when refused
    bool wrongPassword = false;       // refused for credentials that did not match
};

// The caller, once Basic credentials are checked. Credentials are asked for only when two
// or more accounts exist; otherwise everyone is the guest.
Authenticated authenticate(const access::Authority& authority, net::ResponseWriter& writer,
                           const net::Request& request) {
    if (authority.accountCount() < 2) return {std::string(), false};
    writer.setHeader("WWW-Authenticate", "Basic realm=\"Restricted\"");
    const auto credentials = parseBasicAuth(request.header("Authorization"));
    if (!credentials) return {std::nullopt, false};
    if (credentials->user.empty() && credentials->password.empty()) return {std::string(), false};
    if (!authority.hasAccount(credentials->user) ||
        !authority.checkPassword(credentials->user, credentials->password))
        return {std::nullopt, true};
    return {credentials->user, false};
}

// A wrong password from an address that keeps guessing is answered late, on a timer.
// The address is the connection's: X-Real-IP is whatever the client says.
net::Task<void> slowGuessing(const net::Request& request) {
    const std::string_view address = request.remoteIP();
    const auto verdict = access::basicAuthGuessLimit().failed(address);
    if (verdict.startsThrottling)
        NIMB_LOG_WARN("{} - repeated wrong WebDAV passwords: answers are now delayed", address);
    if (verdict.delay > std::chrono::steady_clock::duration::zero()) {
        metrics::countEvent(metrics::Event::throttledGuess);
        co_await access::pauseFor(verdict.delay);
    }
}

// What the caller's mask on the target's top-level folder (and, for COPY and MOVE, on the
// destination's) must grant, by the one method table.
bool methodAllowed(const share::Share& share, const net::Request& request, const std::string& user,
                   const std::string& path) {
    const std::string_view method = request.method();
    if (!access::grants(share.maskOf(user, path), access::rightNeeded(method))) return false;
    if (!access::writesDestination(method)) return true;
    unsigned status = 0;
    const auto destination = pathOfUri(request, request.header("Destination"), status);
    // A Destination that names nothing here is the handler's to refuse.
    return !destination || access::grants(share.maskOf(user, placeMeant(share, *destination)),
                                          access::Right::write);
}

bool createsName(std::string_view method) {
    return method == "PUT" || method == "MKCOL" || method == "LOCK";
}

net::Task<void> refuseMethod(Dav& dav) {
    dav.writer.setHeader("Allow", allowedMethods);
    co_await sendReason(dav.writer, 405, "Method Not Allowed");
}

net::Task<void> dispatch(Dav& dav) {
    const std::string_view method = dav.request.method();
    if (const unsigned refused = linkRuleStatus(dav.share, method, dav.path)) {
        const char* reason = refused == 404 ? "404 page not found" : "The place lies outside the share";
        co_await sendReason(dav.writer, refused, reason);
        co_return;
    }
    if (method == "OPTIONS")
        co_await davOptions(dav);
    else if (method == "GET" || method == "HEAD")
        co_await davGet(dav);
    else if (method == "PUT")
        co_await davPut(dav);
    else if (method == "DELETE")
        co_await davDelete(dav);
    else if (method == "MKCOL")
        co_await davMkcol(dav);
    else if (method == "COPY" || method == "MOVE")
        co_await davCopyMove(dav, method == "MOVE");
    else if (method == "PROPFIND") {
        const metrics::InProgress working(metrics::Work::propfind);
        co_await davPropfind(dav);
    }
    else if (method == "PROPPATCH")
        co_await davProppatch(dav);
    else if (method == "LOCK")
        co_await davLock(dav);
    else if (method == "UNLOCK")
        co_await davUnlock(dav);
    else
        co_await refuseMethod(dav);
}

// The "properties" folder of the private state folder, for records too big for their
// files' attributes; none when it cannot be used or lies inside the share (where clients
// could read and write it).
UniqueFd openPropertySidecar(const share::Share& share) {
    const std::string path = fs::stateFolderPath(settings().uploadState);
    std::error_code error;
    UniqueFd folder = fs::openStateSubfolder(path, "properties", error);
    if (error) {
        NIMB_LOG_WARN("the state folder '{}' cannot hold WebDAV properties ({}): only those "
                      "that fit in extended attributes are kept", path, error.message());
        return {};
    }
    if (fs::liesWithin(folder.get(), share.rootFd())) {
        NIMB_LOG_WARN("the state folder '{}' lies inside the shared folder: only WebDAV "
                      "properties that fit in extended attributes are kept", path);
        return {};
    }
    return folder;
}

}  // namespace

net::Handler makeWebdavHandler(const share::Share& share, const WebdavSettings& settings) {
    EndpointOptions options;
    options.depthInfinity = settings.depthInfinity;
    options.locks.locks = settings.maxLocks;
    options.checksums = settings.checksums;
    options.propertySidecar = openPropertySidecar(share);
    auto endpoint = std::make_shared<Endpoint>(share, std::move(options));
    metrics::addGauge("nimb_webdav_locks_held", "WebDAV locks held.", "",
                      [held = std::weak_ptr<Endpoint>(endpoint)] {
                          const auto live = held.lock();
                          return live ? static_cast<double>(live->locks.held()) : 0.0;
                      });
    return [endpoint](net::ResponseWriter& writer, net::Request& request,
                      const net::Params& params) {
        return webdavHandler(*endpoint, writer, request, params);
    };
}

net::Task<void> webdavHandler(Endpoint& endpoint, net::ResponseWriter& writer,
                              net::Request& request, const net::Params& params) {
    const share::Share& share = endpoint.share;
    std::string user;
    if (request.method() != "OPTIONS") {
        Authenticated caller = authenticate(*share.authority(), writer, request);
        if (!caller.user) {
            if (caller.wrongPassword) {
                metrics::countEvent(metrics::Event::failedLogin);
                co_await slowGuessing(request);
            }
            co_await writer.sendError(401, "Not authorized");
            co_return;
        }
        user = std::move(*caller.user);
    }
    const std::string path =
        placeMeant(share, access::cleanClientPath(params.get(webdavPathParam)));
    if (request.method() != "OPTIONS" && !methodAllowed(share, request, user, path)) {
        co_await writer.send(403, {});
        co_return;
    }
    request.setUser(user);
    // A fragment never reaches a server; a raw '#' would name something the client did not mean.
    const auto disk = share.diskPath(path);
    if (request.target().find('#') != std::string_view::npos || !disk) {
        co_await sendReason(writer, 400, "The address holds '#' or a NUL byte");
        co_return;
    }
    if (createsName(request.method()) && holdsControlCharacters(path)) {
        co_await sendReason(writer, 400, "Names may not hold control characters");
        co_return;
    }
    Dav dav{share,
            endpoint.files,
            endpoint.locks,
            endpoint.properties,
            endpoint.depthInfinity,
            endpoint.checksums,
            writer,
            request,
            path,
            *disk,
            std::move(user)};
    co_await dispatch(dav);
}

}  // namespace nimb::webdav

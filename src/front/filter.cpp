#include "front/filter.hpp"

#include <array>

#include "access/account.hpp"
#include "access/allowip.hpp"
#include "access/clientpath.hpp"
#include "access/session.hpp"
#include "base/defs.hpp"
#include "base/log.hpp"
#include "forms/forms.hpp"
#include "forms/urlencoded.hpp"

namespace nimb::front {

namespace {

// Paths that pass without a session or a mask test.
bool isPublicPath(std::string_view path) {
    return path.starts_with("/session") || path == "/" || path.starts_with("/asset") ||
           path.ends_with("/contact") || path.ends_with("/donate") || path.ends_with("/preview");
}

bool methodAllowed(std::string_view method, std::string_view mask) {
    // HEAD reads what GET reads, so it needs what GET needs.
    if (method == "GET" || method == "HEAD") return !access::hasNonePermission(mask);
    if (method == "POST") return access::hasWritePermission(mask);
    if (method == "DELETE") return access::hasDeletePermission(mask);
    return true;
}

// The endpoints that name the folder they touch in a form field.
struct FieldSource {
    std::string_view prefix;
    std::string_view field;
    bool unescapeAgain;  // the endpoint unescapes the value once more, so the test does too
};

constexpr std::array<FieldSource, 5> fieldSources{{
    {"/rmfiles", "filepath", true},
    {"/newdir", "filepath", true},
    {"/newtext", "filepath", true},
    {"/rename", "old", true},
    {"/exist", "file", false},
}};

const FieldSource* fieldSourceOf(std::string_view path) {
    for (const auto& source : fieldSources)
        if (path.starts_with(source.prefix)) return &source;
    return nullptr;
}

// The upload names its folder in a field that may follow the file in the body, so its
// handler makes this test itself before the file becomes visible.
bool masksItself(std::string_view path) {
    return path.starts_with("/upload");
}

}  // namespace

std::string requestTopDirectory(std::string_view path) {
    std::string_view source = "/";
    if (path.starts_with("/shared")) {
        source = path.substr(7);  // the first "shared" is the one right after the slash
    } else if (path.starts_with("/downloaddir")) {
        source = access::downloadDirFolder(path);
    }
    return access::topDirectoryOf(source);
}

net::Task<std::string> FilterRouter::topDirectory(net::Request& request) const {
    const std::string& path = request.path();
    const FieldSource* source = fieldSourceOf(path);
    if (source == nullptr) co_return requestTopDirectory(path);
    std::string value = co_await forms::formValue(request, source->field);
    if (source->unescapeAgain) value = forms::queryUnescape(value);
    co_return access::topDirectoryOf(value);
}

net::Task<void> FilterRouter::ServeHTTP(net::ResponseWriter& writer, net::Request& request) const {
    if (!access::isClientAdmitted(request.remoteIP())) {
        co_await writer.sendError(403, "Forbidden");
        co_return;
    }
    const std::string& path = request.path();
    // "/webdav" goes to the WebDAV endpoint once it exists; until then the route table answers.
    if (path.starts_with("/webdav") || isPublicPath(path)) {
        co_await router.serve(writer, request);
        co_return;
    }

    const access::Caller caller = access::whoami(request, settings().tokenKey);
    if (caller.invalidToken) {
        access::clearSessionCookies(writer, request);
        NIMB_LOG_INFO("{} - user({}) logout", access::clientIP(request),
                      request.cookie("user").value_or(std::string()));
        co_await access::responseError(writer, request, 401, "invalid token");
        co_return;
    }

    if (!path.starts_with("/files") && !masksItself(path)) {
        const std::string top = co_await topDirectory(request);
        const std::string mask = access::authority().getAccessMask(caller.user, top);
        if (!methodAllowed(request.method(), mask)) {
            co_await access::responseError(writer, request, 403, "has no privilege");
            co_return;
        }
    }

    co_await router.serve(writer, request);

    if (request.method() == "GET" && path.starts_with("/shared")) {
        std::string_view file = std::string_view(path).substr(7);
        while (file.starts_with('/')) file.remove_prefix(1);
        NIMB_LOG_INFO("{} - user({}) download '/{}'", access::clientIP(request), caller.user, file);
    }
}

}  // namespace nimb::front

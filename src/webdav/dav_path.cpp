/*
 * Translates between the addresses clients write and the paths used inside the endpoint. pathOfUri
 * strips the server and davPrefix, then decodes and cleans what is left; appendHref goes the other
 * way, escaping a path and putting the prefix back. The remaining helpers compare and inspect
 * paths as plain text, without looking at the disk.
 */
#include "webdav/dav_path.hpp"

#include "access/clientpath.hpp"
#include "base/textops.hpp"
#include "base/url_escape.hpp"
#include "net/httputil.hpp"

namespace nimb::webdav {

namespace {

// "host:port" with the default port of the scheme left out, in lower case.
std::string normalAuthority(std::string_view authority, bool tls) {
    // Under TLS "HOST:443" becomes "host", but "HOST:80" keeps its port. Both sides of a
    // comparison must pass through here with the same tls value.
    std::string host = lowerAscii(authority);
    const std::string_view defaultPort = tls ? ":443" : ":80";
    if (host.ends_with(defaultPort)) host.resize(host.size() - defaultPort.size());
    return host;
}

}  // namespace

std::optional<std::string> pathOfUri(const net::Request& request, std::string_view uri,
                                     unsigned& status) {
    uri = trimSpacesAndTabs(uri);
    // From here on status is set ahead of each group of checks, so that an early return already
    // carries the right code; it becomes 0 only on success.
    status = 400;
    if (uri.empty() || uri.find('#') != std::string_view::npos) return std::nullopt;
    if (uri.front() != '/') {
        const auto scheme = uri.find("://");
        if (scheme == std::string_view::npos) return std::nullopt;
        const std::string_view schemeName = uri.substr(0, scheme);
        const bool tls = request.isTls();
        status = 502;
        if (!iequals(schemeName, tls ? "https" : "http")) return std::nullopt;
        std::string_view rest = uri.substr(scheme + 3);
        const auto slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        if (normalAuthority(authority, tls) != normalAuthority(request.header("Host"), tls))
            return std::nullopt;
        uri = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    // The query is cut before decoding, so an escaped "%3F" stays part of the name.
    uri = uri.substr(0, uri.find('?'));
    status = 502;
    if (!uri.starts_with(davPrefix)) return std::nullopt;
    uri.remove_prefix(davPrefix.size());
    // Without this check "/webdavx" would pass as a place inside the endpoint.
    if (!uri.empty() && uri.front() != '/') return std::nullopt;
    auto decoded = net::percentDecode(uri);
    status = 400;
    // A zero byte would end the name early wherever the path is used as a C string.
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    status = 0;
    return access::cleanClientPath(*decoded);
}

std::string hrefOf(std::string_view path, bool collection) {
    std::string href;
    appendHref(href, path, collection);
    return href;
}

void appendHref(std::string& out, std::string_view path, bool collection) {
    out += davPrefix;
    appendPathEscaped(out, path);
    // The root already ends in '/', so it gives "/webdav/", while the collection "/a" gives
    // "/webdav/a/".
    if (collection && !out.ends_with('/')) out.push_back('/');
}

std::string_view lastSegment(std::string_view path) {
    return path.substr(path.rfind('/') + 1);
}

bool holdsControlCharacters(std::string_view path) {
    // The cast keeps UTF-8 bytes from 0x80 up from comparing as negative, and so as control
    // characters, where char is signed.
    for (char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// The character after the ancestor must be '/', so "/ab" is not below "/a". The root is handled
// first because its own slash would make that test fail for "/a".
bool isSameOrBelow(std::string_view path, std::string_view ancestor) {
    if (ancestor == "/") return true;
    return path.starts_with(ancestor) &&
           (path.size() == ancestor.size() || path[ancestor.size()] == '/');
}

}  // namespace nimb::webdav

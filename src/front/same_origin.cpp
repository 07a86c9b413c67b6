/*
 * Tells whether a browser page of another origin sent a request. An Origin header, when present,
 * decides alone; otherwise Sec-Fetch-Site does. Text that cannot be parsed counts as a mismatch,
 * so a malformed Origin or Host leads to refusal.
 */
#include "front/same_origin.hpp"

#include <charconv>
#include <optional>

#include "base/textops.hpp"

namespace nimb::front {

namespace {

// The host is a view into the parsed text and keeps the brackets of an IPv6 address.
struct Authority {
    std::string_view host;
    unsigned port = 0;
};

// "host[:port]" or "[v6]:port"; nullopt when malformed.
std::optional<Authority> parseAuthority(std::string_view text, unsigned defaultPort) {
    Authority authority{{}, defaultPort};
    std::string_view rest;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        authority.host = text.substr(0, close + 1);
        rest = text.substr(close + 1);
    } else {
        // The first colon ends the host, so an IPv6 address without brackets is rejected: "::1"
        // leaves the host empty.
        const auto colon = text.find(':');
        authority.host = text.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    }
    if (authority.host.empty()) return std::nullopt;
    if (rest.empty()) return authority;
    if (rest.front() != ':') return std::nullopt;
    rest.remove_prefix(1);
    if (rest.empty()) return authority;  // "host:" is the default port
    // The digits must fill the rest: ":8080" gives 8080, while ":80a" stops early and is
    // malformed.
    const auto [end, ec] = std::from_chars(rest.begin(), rest.end(), authority.port);
    if (ec != std::errc() || end != rest.end() || authority.port > 65535) return std::nullopt;
    return authority;
}

}  // namespace

bool isSameOrigin(std::string_view origin, std::string_view host, bool tls) {
    const std::string_view scheme = tls ? "https://" : "http://";
    origin = trimSpacesAndTabs(origin);
    if (origin.size() <= scheme.size() || !iequals(origin.substr(0, scheme.size()), scheme))
        return false;
    const unsigned defaultPort = tls ? 443 : 80;
    const auto from = parseAuthority(origin.substr(scheme.size()), defaultPort);
    const auto to = parseAuthority(trimSpacesAndTabs(host), defaultPort);
    return from && to && from->port == to->port && iequals(from->host, to->host);
}

bool comesFromAnotherOrigin(const net::Request& request) {
    // Presence is what counts: an empty Origin matches nothing, so the request is taken as coming
    // from elsewhere.
    if (request.hasHeader("Origin"))
        return !isSameOrigin(request.header("Origin"), request.header("Host"), request.isTls());
    const std::string_view site = trimSpacesAndTabs(request.header("Sec-Fetch-Site"));
    return iequals(site, "cross-site") || iequals(site, "same-site");
}

bool mayChangeState(std::string_view method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

}  // namespace nimb::front

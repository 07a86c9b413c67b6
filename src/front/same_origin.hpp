#pragma once
#include "base/prelude.hpp"

#include <string_view>

#include "net/http.hpp"

// Browsers say where a request comes from (Origin, Sec-Fetch-Site); a page on another port
// of the same host is another origin, though cookies with SameSite=Lax still go along.
namespace nimb::front {

// Whether `origin` ("scheme://host[:port]") names the origin a request reached through
// `host` (the Host header) has: same scheme (https with TLS), host (case-insensitive) and
// port (the scheme's default when absent). "null" and anything malformed never match.
bool isSameOrigin(std::string_view origin, std::string_view host, bool tls);

// A request a browser sent from a page of another origin: its Origin differs, or without
// Origin its Sec-Fetch-Site is cross-site or same-site. Neither header: not a browser's.
bool comesFromAnotherOrigin(const net::Request& request);

// Methods that may change something (all but GET, HEAD and OPTIONS).
bool mayChangeState(std::string_view method);

}  // namespace nimb::front

#pragma once
#include "base/prelude.hpp"

#include <ctime>
#include <string>
#include <string_view>

#include "net/http.hpp"

// Who is calling: the session cookies and the client's address for log lines.
namespace nimb::access {

// A cookie value as RFC 6265 allows it: bytes outside the cookie-octet set are dropped,
// and a value holding a blank or a comma is sent in double quotes.
std::string sanitizeCookieValue(std::string_view value);

// One Set-Cookie value for a login cookie: Path=/, Expires one calendar year after
// `now`, HttpOnly when asked, and SameSite=Lax so other sites cannot use the session.
std::string loginCookie(std::string_view name, std::string_view value, bool httpOnly,
                        std::time_t now);

// The same date and time one year later in local time (29 February rolls over into
// March); the moment itself when the local time cannot be computed.
std::time_t oneYearLater(std::time_t now);

// The account name of the "user" cookie, for log lines: the cookie carries it percent-encoded
// (encodeURIComponent's form, so that any UTF-8 name passes the cookie grammar); a value
// that does not decode is taken as it is; "" without the cookie.
std::string userFromCookie(const net::Request& request);

// The "JWT" cookie's value, or "" when there is none.
std::string getTokenFromCookies(const net::Request& request);

struct Caller {
    std::string user;  // "" for the guest
    bool invalidToken = false;
};

// The account of a valid session token; the guest without a token; invalidToken for
// any other token.
Caller whoami(const net::Request& request, std::string_view signingKey);

// For log lines only: X-Real-IP when present and non-empty, else the connection's host.
std::string clientIP(const net::Request& request);

// Deletes the session cookies the request carries: its value as received and Max-Age=0.
void clearSessionCookies(net::ResponseWriter& writer, const net::Request& request);

}  // namespace nimb::access

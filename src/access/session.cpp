/*
 * Works out who sends a request from its cookies and headers, and builds the Set-Cookie values
 * that start and end a session. The account comes from the JWT cookie alone, which whoami checks
 * against the signing key and the authority in force; the user cookie and the client address are
 * taken as received. Each cookie value written here goes through sanitizeCookieValue first.
 */
#include "access/session.hpp"

#include "access/account.hpp"
#include "access/token.hpp"
#include "base/civil_time.hpp"
#include "forms/urlencoded.hpp"

namespace nimb::access {

namespace {

// RFC 6265 cookie-octet, plus the blank and the comma, which force quoting instead.
bool allowedInCookieValue(unsigned char c) {
    // Dropping ';' keeps a value from starting an attribute of its own, and dropping control bytes
    // keeps CR and LF out of the header.
    return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

}  // namespace

std::string sanitizeCookieValue(std::string_view value) {
    std::string kept;
    kept.reserve(value.size());
    bool needsQuotes = false;
    for (unsigned char c : value) {
        if (!allowedInCookieValue(c)) continue;
        needsQuotes = needsQuotes || c == ' ' || c == ',';
        kept.push_back(static_cast<char>(c));
    }
    // The value a b;c loses its semicolon and, because of the blank, goes out as "a bc" with the
    // quotes.
    return needsQuotes ? "\"" + kept + "\"" : kept;
}

std::time_t oneYearLater(std::time_t now) {
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) return now;
    local.tm_year += 1;
    // Today's summer-time flag may not hold on the new date; -1 makes mktime work it out.
    local.tm_isdst = -1;
    std::time_t later = mktime(&local);
    return later == static_cast<std::time_t>(-1) ? now : later;
}

std::string loginCookie(std::string_view name, std::string_view value, bool httpOnly,
                        std::time_t now) {
    std::string cookie(name);
    cookie += '=';
    cookie += sanitizeCookieValue(value);
    cookie += "; Path=/; Expires=";
    cookie += httpDate(oneYearLater(now));
    if (httpOnly) cookie += "; HttpOnly";
    cookie += "; SameSite=Lax";
    return cookie;
}

std::string userFromCookie(const net::Request& request) {
    const std::string value = request.cookie("user").value_or(std::string());
    return forms::tryComponentUnescape(value).value_or(value);
}

std::string getTokenFromCookies(const net::Request& request) {
    return request.cookie("JWT").value_or(std::string());
}

Caller whoami(const net::Request& request, std::string_view signingKey) {
    std::string token = getTokenFromCookies(request);
    if (token.empty()) return {};
    std::string user = getAccountFromToken(*authorityInForce(), token, signingKey);
    // A bad signature, an expired token and an account that is gone all arrive here as an empty
    // name, so the caller cannot tell them apart.
    if (user.empty()) return {"", true};
    return {std::move(user), false};
}

std::string clientIP(const net::Request& request) {
    std::string_view forwarded = request.header("X-Real-IP");
    if (!forwarded.empty()) return std::string(forwarded);
    std::string_view address = request.remoteAddress();
    // Cutting at the last colon leaves those inside an IPv6 host alone: "[::1]:8080" gives
    // "[::1]".
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return {};
    return std::string(address.substr(0, colon));
}

void clearSessionCookies(net::ResponseWriter& writer, const net::Request& request) {
    for (const char* name : {"JWT", "user"}) {
        auto value = request.cookie(name);
        if (!value) continue;
        writer.addHeader("Set-Cookie",
                         std::string(name) + "=" + sanitizeCookieValue(*value) + "; Max-Age=0");
    }
}

}  // namespace nimb::access

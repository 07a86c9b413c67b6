/*
 * Answers the two session routes. login checks the form's user and password against the rules in
 * force, then creates a token and sends it in a cookie, with the user name in a second one; logout
 * clears the session cookies. Both write their operation log entry after the answer has been sent.
 */
#include "access/login.hpp"

#include <chrono>
#include <ctime>

#include "access/account.hpp"
#include "access/clientpath.hpp"
#include "access/pause.hpp"
#include "access/session.hpp"
#include "access/token.hpp"
#include "base/operation_log.hpp"
#include "base/defs.hpp"
#include "base/log.hpp"
#include "base/url_escape.hpp"
#include "forms/forms.hpp"
#include "metrics/counters.hpp"

namespace nimb::access {

namespace {

// A failed attempt answers after this long, on a timer: the I/O thread keeps serving.
constexpr std::chrono::seconds failedLoginDelay{1};

}  // namespace

net::Task<void> login(net::ResponseWriter& writer, net::Request& request, const net::Params&) {
    const std::string user = co_await forms::formValue(request, "user");
    const std::string password = co_await forms::formValue(request, "pwd");
    // Stops an empty user name, which stands for the guest in the access rules, before the
    // password check.
    if (user.empty() || password.empty()) {
        co_await responseError(writer, request, 400, "invalid parameter");
        co_return;
    }
    // An unknown user and a wrong password take the same path, so the delay, status and message do
    // not tell them apart.
    if (!authorityInForce()->checkPassword(user, password)) {
        metrics::countEvent(metrics::Event::failedLogin);
        co_await pauseFor(failedLoginDelay);
        co_await responseError(writer, request, 404, "user or password is wrong");
        co_return;
    }
    // One clock reading serves the token and both cookies, so their times agree.
    const std::time_t now = std::time(nullptr);
    const std::string token = createToken(user, settings().tokenKey, now);
    // An empty token means that none could be made; the answer is sent before any cookie is added.
    if (token.empty()) {
        co_await responseError(writer, request, 500, "internal server error");
        co_return;
    }
    writer.addHeader("Set-Cookie", loginCookie("JWT", token, true, now));
    // Encoded, as the cookie grammar would drop the bytes of a non-ASCII name.
    writer.addHeader("Set-Cookie", loginCookie("user", escapeComponent(user), false, now));
    co_await writer.send(201, {});
    const std::string address = clientIP(request);
    log::operation({.address = address, .user = user, .action = "login", .status = 201},
                   "{} - user({}) login", address, user);
}

net::Task<void> logout(net::ResponseWriter& writer, net::Request& request, const net::Params&) {
    // Clearing has to precede send, as cookies travel in the response headers.
    clearSessionCookies(writer, request);
    co_await writer.send(204, {});
    const std::string address = clientIP(request);
    const std::string user = userFromCookie(request);
    log::operation({.address = address, .user = user, .action = "logout", .status = 204},
                   "{} - user({}) logout", address, user);
}

}  // namespace nimb::access

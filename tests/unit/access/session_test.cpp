/*
 * Checks the cookie side of a login session. Login cookies are built from a cleaned value and an
 * expiry date, whoami reads the JWT cookie back and tells a guest, an account and a bad token
 * apart, and logout expires the cookies the client sent. Two further helpers supply the client
 * address and user name for log lines. Requests and the response writer are fakes, so no
 * connection is opened.
 */
#include "base/prelude.hpp"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "access/account.hpp"
#include "access/session.hpp"
#include "access/token.hpp"
#include "base/civil_time.hpp"
#include "net/fake_writer.hpp"

namespace nimb::access {
namespace {

using net::test::makeRequest;

// Runs a test body in a fixed time zone and restores the one before.
class InTimeZone {
  public:
    explicit InTimeZone(const char* zone) {
        // The old value is copied into a string because the pointer from getenv may become invalid
        // once setenv changes the variable.
        if (const char* old = getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        // The C library reads TZ into its own state, so tzset must follow each change, here and in
        // the destructor.
        tzset();
    }
    ~InTimeZone() {
        // An unset TZ and an empty one mean different things, hence the optional: a variable that
        // was not set is removed again.
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> previous_;
};

TEST(SessionCookies, ValuesFollowTheCookieGrammar) {
    struct Case {
        std::string raw;
        std::string sent;
    };
    // Quotes, semicolons, backslashes, control characters and non-ASCII bytes are dropped. If a
    // blank or comma remains, the result is put in double quotes: "caf\xc3\xa9 x" loses its two
    // high bytes and is sent as "caf x" in quotes.
    const Case cases[] = {
        {"abc.DEF-123_", "abc.DEF-123_"},
        {"two words", "\"two words\""},
        {"a,b", "\"a,b\""},
        {"q\"uo;te\\s", "quotes"},
        {"\x01tab\tnew\nline", "tabnewline"},
        {"caf\xc3\xa9 x", "\"caf x\""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitizeCookieValue(c.raw), c.sent) << c.raw;
}

TEST(SessionCookies, LoginCookiesLastOneCalendarYear) {
    InTimeZone utc("UTC0");
    const std::time_t loginTime = 1765811045;  // Mon, 15 Dec 2025 15:04:05 GMT
    EXPECT_EQ(loginCookie("JWT", "tok.en.sig", true, loginTime),
              "JWT=tok.en.sig; Path=/; Expires=Tue, 15 Dec 2026 15:04:05 GMT; HttpOnly; "
              "SameSite=Lax");
    EXPECT_EQ(loginCookie("user", "bob smith", false, loginTime),
              "user=\"bob smith\"; Path=/; Expires=Tue, 15 Dec 2026 15:04:05 GMT; SameSite=Lax");
    const std::time_t leapDay = 1709208000;  // Thu, 29 Feb 2024 12:00:00 GMT
    // 29 February has no counterpart in 2025, so one year later becomes 1 March at the same time
    // of day.
    EXPECT_EQ(httpDate(oneYearLater(leapDay)), "Sat, 01 Mar 2025 12:00:00 GMT");
}

TEST(Session, WhoamiTellsGuestAccountAndBadTokenApart) {
    const std::string key = "0123456789abcdef";
    // whoami takes no registry as an argument, so the account is added to the shared authority()
    // under a name of its own.
    ASSERT_TRUE(authority().parseAccessRules("session-alice:pw:r"));
    std::string token = createToken("session-alice", key);
    ASSERT_FALSE(token.empty());

    struct Case {
        std::vector<net::Field> fields;
        std::string user;
        bool invalid;
    };
    // An empty JWT value counts as a guest, not as a bad token. The account comes from the token
    // alone: with "user=x" beside it the caller is still session-alice.
    const Case cases[] = {
        {{}, "", false},
        {{{"Cookie", "JWT="}}, "", false},
        {{{"Cookie", "user=x; JWT=" + token}}, "session-alice", false},
        {{{"Cookie", "JWT=" + token + "x"}}, "", true},
        {{{"Cookie", "JWT=no-dots-here"}}, "", true},
    };
    for (const auto& c : cases) {
        auto request = makeRequest("GET", "/files", c.fields);
        Caller caller = whoami(request, key);
        EXPECT_EQ(caller.user, c.user);
        EXPECT_EQ(caller.invalidToken, c.invalid);
    }
    auto request = makeRequest("GET", "/files", {{"Cookie", "JWT=" + token}});
    // The token itself is intact, but a different key makes its signature wrong, which must be
    // reported as invalid rather than as a guest.
    EXPECT_TRUE(whoami(request, "another key 16ch").invalidToken);
}

TEST(Session, ClientAddressForLogs) {
    EXPECT_EQ(clientIP(makeRequest("GET", "/")), "127.0.0.1");
    EXPECT_EQ(clientIP(makeRequest("GET", "/", {{"X-Real-IP", "10.1.2.3"}})), "10.1.2.3");
    // An empty X-Real-IP header is treated like a missing one.
    EXPECT_EQ(clientIP(makeRequest("GET", "/", {{"X-Real-IP", ""}})), "127.0.0.1");
}

TEST(Session, TheUserCookieIsDecodedForLogs) {
    // Percent escapes are decoded as UTF-8 bytes, and %2B becomes a plus sign. A value with a
    // broken escape, such as "100%", is returned unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"JWT=abc", ""},
        {"user=bob", "bob"},
        {"user=%E9%9B%AA%20a%2Bb", "\xE9\x9B\xAA a+b"},
        {"user=100%", "100%"},  // set before names were encoded: as it came
    };
    for (const auto& [cookie, user] : cases) {
        SCOPED_TRACE(cookie);
        EXPECT_EQ(userFromCookie(makeRequest("DELETE", "/session", {{"Cookie", cookie}})), user);
    }
}

TEST(Session, ClearingDeletesOnlyTheCookiesSent) {
    auto onlyToken = makeRequest("DELETE", "/session", {{"Cookie", "JWT=abc"}});
    net::test::FakeWriter writer;
    clearSessionCookies(writer, onlyToken);
    ASSERT_EQ(writer.headers().size(), 1u);
    // The cookie goes back with its old value, and Max-Age=0 is what makes the browser delete it.
    EXPECT_EQ(writer.headers()[0].value, "JWT=abc; Max-Age=0");

    auto both = makeRequest("DELETE", "/session", {{"Cookie", "JWT=abc; user=bob"}});
    net::test::FakeWriter second;
    clearSessionCookies(second, both);
    ASSERT_EQ(second.headers().size(), 2u);
    EXPECT_EQ(second.headers()[1].value, "user=bob; Max-Age=0");
}

}  // namespace
}  // namespace nimb::access

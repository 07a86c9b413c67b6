/*
 * Checks the login tokens, which are JSON Web Tokens signed with an HMAC. The Base64url tests
 * cover the text encoding, the TokenExpiry tests the local midnight at which a token ends, and the
 * Token tests the way from createToken to getAccountFromToken and its refusals. Tokens for
 * comparison are signed here directly with OpenSSL, so an error in the signing code cannot cancel
 * itself out. Tests that depend on local time set TZ through ZoneGuard, and most calls pass a
 * fixed time.
 */
#include "base/prelude.hpp"

#include <array>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "access/token.hpp"

namespace nimb::access {
namespace {

constexpr std::string_view key = "0123456789abcdef";

// Signs like any JWT library would, independently of the code under test.
std::string signedToken(const EVP_MD* digest, std::string_view header, std::string_view payload,
                        std::string_view signingKey = key) {
    // The signature covers the encoded header and payload with the dot between them, not the raw
    // JSON.
    const std::string input = base64urlEncode(header) + "." + base64urlEncode(payload);
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    HMAC(digest, signingKey.data(), static_cast<int>(signingKey.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac.data(), &length);
    // HMAC reports how many bytes it wrote, 32 for SHA-256, and only those are encoded. The buffer
    // is sized for the longest digest.
    return input + "." +
           base64urlEncode(std::string_view(reinterpret_cast<const char*>(mac.data()), length));
}

std::string hs256(std::string_view payload) {
    return signedToken(EVP_sha256(), R"({"alg":"HS256","typ":"JWT"})", payload);
}

Authority registryWithAlice() {
    Authority registry;
    // An ASSERT macro returns from its function without a value, so it cannot be used here, where
    // a registry has to be returned.
    EXPECT_TRUE(registry.parseAccessRules("alice:pw:r|bob:pw:rw"));
    return registry;
}

// Sets TZ for one test and puts the old value back afterwards.
class ZoneGuard {
  public:
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A copied guard would put the old zone back twice, the first time while the test still needs
    // its own.
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;
    ~ZoneGuard() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::optional<std::string> saved_;
};

TEST(Base64url, EncodesAndDecodesWithoutPadding) {
    // Worked example: "f" is 01100110, split into 011001 (25, "Z") and 10 filled up to 100000 (32,
    // "g"). The bytes fb ff give 62, 63 and 60, so the row "-_8" covers both characters in which
    // this alphabet differs from plain Base64.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64urlEncode(bytes), text);
        EXPECT_EQ(base64urlDecode(text), bytes) << text;
    }
}

// Besides padding, blanks and the plain Base64 characters + and /, two kinds are less obvious. A
// length of 4n+1, as in "Z" or "Zm9vY", leaves six bits that cannot fill a byte. In "Zh" and "Zm9"
// the unused low bits of the last character are not zero, so a second text would decode to the
// same bytes.
TEST(Base64url, RefusesWhatNoEncoderMakes) {
    for (const char* text :
         {"Zg==", "Zg=", "Z", "Zm9vY", "Zm9v+", "Zm/v", "Zm9 v", "Zh", "Zm9", "-_9"}) {
        EXPECT_EQ(base64urlDecode(text), std::nullopt) << text;
    }
}

struct ExpiryCase {
    const char* login;  // what the clock of that zone showed
    std::time_t now;
    std::time_t exp;  // local midnight that starts the day one week later
};

void expectExpiries(const char* zone, const std::vector<ExpiryCase>& cases) {
    // The zone must be set before tokenExpiry runs, as the same instant has a different midnight
    // in each zone.
    const ZoneGuard guard(zone);
    for (const ExpiryCase& c : cases)
        EXPECT_EQ(tokenExpiry(c.now), c.exp) << zone << " " << c.login;
}

// Central European rules, both as a POSIX rule and from the zone database.
const std::vector<ExpiryCase> berlinCases = {
    {"Mon 2024-03-04 15:00", 1709560800, 1710111600},     // Mon 2024-03-11 00:00 CET
    {"Mon 2024-03-04 00:00:30", 1709506830, 1710111600},  // the same midnight, 30 s short of 7 days
    {"Sun 2024-03-24 15:00 CET", 1711288800, 1711839600},     // 2024-03-31 00:00 CET, a DST day
    {"Mon 2024-03-25 00:00:30 CET", 1711321230, 1711922400},  // 2024-04-01 00:00 CEST
    {"Sun 2024-10-20 15:00 CEST", 1729429200, 1729980000},    // 2024-10-27 00:00 CEST, a DST day
};

// The expiry is the start of the local day seven dates later, not now plus 604800 seconds. From
// Monday 15:00 that is 550800 seconds, or 6 days and 9 hours. From 2024-03-25 00:00:30 in Berlin
// it is 601170, because the change to summer time takes out an hour and the login came 30 seconds
// after midnight.
TEST(TokenExpiry, IsLocalMidnightOneWeekAheadUnderDstRules) {
    expectExpiries("UTC0", {{"2024-03-04 15:00 UTC", 1709564400, 1710115200}});
    // POSIX counts offsets west of Greenwich, so CET-1 is one hour ahead of UTC. M3.5.0 and
    // M10.5.0 are the last Sundays of March and October.
    expectExpiries("CET-1CEST,M3.5.0,M10.5.0/3", berlinCases);
}

TEST(TokenExpiry, FollowsTheZoneDatabase) {
    // An unknown zone name raises no error in tzset, so without the data the test would fail for a
    // reason unrelated to the code.
    if (!std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin"))
        GTEST_SKIP() << "tzdata is not installed: no /usr/share/zoneinfo/Europe/Berlin";
    expectExpiries("Europe/Berlin", berlinCases);
    // Summer time began at midnight there that day, so the day starts at 01:00.
    expectExpiries("America/Sao_Paulo", {{"2018-10-28 15:00 -03", 1540749600, 1541300400}});
}

TEST(TokenExpiry, RefusesATimeBeyondTheClock) {
    // One week after this time no longer fits into time_t, and the result must be empty instead of
    // wrapping round to the past.
    EXPECT_EQ(tokenExpiry(std::numeric_limits<std::time_t>::max() - 10), std::nullopt);
}

TEST(Token, RoundTripsWithTheExactLayout) {
    const ZoneGuard guard("UTC0");
    Authority registry;
    ASSERT_TRUE(registry.parseAccessRules("alice:pw:r|a\"b\\c:pw:r|\xe5\x90\x8d\xe5\x89\x8d:pw:r"));
    const std::time_t now = 1709564400;  // 2024-03-04 15:00 UTC
    const std::pair<std::string, std::string> cases[] = {
        {"alice", R"({"acc":"alice","exp":1710115200})"},
        {"a\"b\\c", R"({"acc":"a\"b\\c","exp":1710115200})"},
        {"\xe5\x90\x8d\xe5\x89\x8d", "{\"acc\":\"\xe5\x90\x8d\xe5\x89\x8d\",\"exp\":1710115200}"},
    };
    for (const auto& [user, payload] : cases) {
        const std::string token = createToken(user, key, now);
        // Compares the complete text, so the order of the fields, the absence of blanks, the
        // escaping of quotes and backslashes and the raw UTF-8 bytes are all fixed.
        EXPECT_EQ(token, hs256(payload)) << user;
        EXPECT_EQ(getAccountFromToken(registry, token, key, now), user);
    }
}

TEST(Token, CannotBeMadeWithoutAKeyOrForANameJsonCannotCarry) {
    const Authority registry = registryWithAlice();
    EXPECT_EQ(createToken("alice", "", 1709564400), "");
    // The byte ff cannot occur in UTF-8, which JSON text has to be, so no token is made for this
    // name.
    EXPECT_EQ(createToken("bad\xff", key, 1709564400), "");
    // An empty key is refused when checking too, not just when signing.
    EXPECT_EQ(getAccountFromToken(registry, hs256(R"({"acc":"alice"})"), ""), "");
}

TEST(Token, CurrentTimeOverloadsAgree) {
    const Authority registry = registryWithAlice();
    EXPECT_EQ(getAccountFromToken(registry, createToken("bob", key), key), "bob");
}

struct ClaimCase {
    std::string payload;
    std::time_t now;
    std::string account;  // "" when refused
};

TEST(Token, TimeClaimsHoldToTheSecond) {
    const Authority registry = registryWithAlice();
    // Claims count in whole seconds, and a token is still good in the second named by exp. With
    // exp 1000.9 it passes at 1000 and fails at 1001, and iat 1000.5 is not in the future at 1000.
    // A missing claim sets no limit, but one that is present and not a number refuses the token.
    // Huge integers keep their sign, so a large positive exp passes and a large negative one
    // fails.
    const ClaimCase cases[] = {
        {R"({"acc":"alice","exp":1000})", 1000, "alice"},
        {R"({"acc":"alice","exp":1000})", 1001, ""},
        {R"({"acc":"alice","exp":1000.9})", 1000, "alice"},
        {R"({"acc":"alice","exp":1000.9})", 1001, ""},
        {R"({"acc":"alice","exp":-1})", 1000, ""},
        {R"({"acc":"alice"})", 1000, "alice"},
        {R"({"acc":"alice","nbf":1000,"iat":1000})", 1000, "alice"},
        {R"({"acc":"alice","nbf":1001})", 1000, ""},
        {R"({"acc":"alice","iat":1001})", 1000, ""},
        {R"({"acc":"alice","iat":1000.5})", 1000, "alice"},
        {R"({"acc":"alice","nbf":-1e300})", 1000, "alice"},
        {R"({"acc":"alice","nbf":1e300})", 1000, ""},
        // Numbers beyond any integer type, and values that are not numbers.
        {R"({"acc":"alice","exp":18446744073709551615})", 1000, "alice"},
        {R"({"acc":"alice","exp":99999999999999999999999})", 1000, "alice"},
        {R"({"acc":"alice","exp":-99999999999999999999999})", 1000, ""},
        {R"({"acc":"alice","exp":1e400})", 1000, ""},
        {R"({"acc":"alice","exp":"2000"})", 1000, ""},
        {R"({"acc":"alice","exp":true})", 1000, ""},
        {R"({"acc":"alice","exp":null})", 1000, ""},
        {R"({"acc":"alice","iat":[1]})", 1000, ""},
    };
    for (const ClaimCase& c : cases)
        EXPECT_EQ(getAccountFromToken(registry, hs256(c.payload), key, c.now), c.account)
            << c.payload << " at " << c.now;
}

TEST(Token, OnlyTheThreeHmacsVerify) {
    const Authority registry = registryWithAlice();
    const std::string payload = R"({"acc":"alice"})";
    const std::string unsignedToken =
        base64urlEncode(R"({"alg":"none"})") + "." + base64urlEncode(payload) + ".";
    // The algorithm name must match exactly, so lower case or a trailing blank is refused, and it
    // selects the digest: a SHA-512 signature under the name HS256 fails. A correct SHA-256
    // signature does not help when the header says "none", names another algorithm or is not an
    // object.
    const std::pair<std::string, std::string> cases[] = {
        {signedToken(EVP_sha384(), R"({"alg":"HS384"})", payload), "alice"},
        {signedToken(EVP_sha512(), R"({"typ":"JWT","alg":"HS512"})", payload), "alice"},
        {unsignedToken, ""},
        {signedToken(EVP_sha256(), R"({"alg":"none"})", payload), ""},
        {signedToken(EVP_sha256(), R"({"alg":"hs256"})", payload), ""},
        {signedToken(EVP_sha256(), R"({"alg":"RS256"})", payload), ""},
        {signedToken(EVP_sha256(), R"({"alg":"HS256 "})", payload), ""},
        {signedToken(EVP_sha256(), R"({"typ":"JWT"})", payload), ""},
        {signedToken(EVP_sha256(), R"({"alg":256})", payload), ""},
        {signedToken(EVP_sha256(), R"(["HS256"])", payload), ""},
        {signedToken(EVP_sha512(), R"({"alg":"HS256"})", payload), ""},  // digest and name differ
        {signedToken(EVP_sha256(), R"({"alg":"HS256"})", payload, "another key 1234"), ""},
    };
    for (const auto& [token, account] : cases)
        EXPECT_EQ(getAccountFromToken(registry, token, key, 1000), account) << token;
}

TEST(Token, RefusesTamperedAndMalformedTokens) {
    const Authority registry = registryWithAlice();
    const std::string good = hs256(R"({"acc":"alice"})");
    const std::size_t lastDot = good.rfind('.');
    const std::string header = good.substr(0, good.find('.'));
    const std::string signature = good.substr(lastDot + 1);
    std::string flipped = good;
    // An "A" is replaced by "B" and anything else by "A", so the last character changes whatever
    // the signature ends in.
    flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
    // Nesting deep enough to overflow a recursive parser or destructor.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');

    // The first rows damage the signature or the division into three parts. The hs256 rows carry a
    // correct signature, so they must be refused for their payload: not an object, broken JSON, an
    // account that is not a string, or a name the registry does not hold. "Alice" shows that names
    // are case sensitive.
    const std::string cases[] = {
        header + "." + base64urlEncode(R"({"acc":"bob"})") + "." + signature,
        flipped,
        good.substr(0, good.size() - 2),
        good + ".",
        good + ".x",
        "." + good,
        "",
        "..",
        "no dots at all",
        "a.b",
        header + ".*." + signature,
        header + "." + base64urlEncode(R"({"acc":"alice"})") + "=." + signature,
        hs256(R"(["alice"])"),
        hs256(R"("alice")"),
        hs256("12"),
        hs256(R"({"acc":"alice")"),
        hs256(deep),
        signedToken(EVP_sha256(), deep, R"({"acc":"alice"})"),
        hs256(R"({})"),
        hs256(R"({"acc":12})"),
        hs256(R"({"acc":null})"),
        hs256(R"({"acc":["alice"]})"),
        hs256(R"({"acc":"carol"})"),
        hs256(R"({"acc":""})"),
        hs256(R"({"acc":"Alice"})"),
    };
    // The message is cut to 200 characters because the deeply nested tokens are hundreds of
    // thousands long.
    for (const std::string& token : cases)
        EXPECT_EQ(getAccountFromToken(registry, token, key, 1000), "") << token.substr(0, 200);
    // The untouched token passes with the same registry, key and time, so the refusals above come
    // from what each row changed.
    EXPECT_EQ(getAccountFromToken(registry, good, key, 1000), "alice");
}

}  // namespace
}  // namespace nimb::access

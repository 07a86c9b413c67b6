/*
 * Makes and checks the signed tokens that carry a login: header, payload and signature, each in
 * base64url, joined by dots. createToken signs an account and its expiry; getAccountFromToken goes
 * the other way, and its order matters: the signature must match before the payload is parsed, its
 * times are checked and its account is looked up. Tokens are not recorded here, so one holds until
 * it expires, the key changes or the account goes. Input that does not hold gives an empty result,
 * not an exception.
 */
#include "base/prelude.hpp"

#include "access/token.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <nlohmann/json.hpp>

namespace nimb::access {
namespace {

// A character's position is its 6-bit value; base64urlValue must stay the exact inverse.
constexpr std::string_view base64urlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::time_t oneWeek = 7 * 24 * 60 * 60;
constexpr std::string_view hs256Header = R"({"alg":"HS256","typ":"JWT"})";

int base64urlValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// The HMAC algorithms a token may name; every other name, "none" included, is refused.
const EVP_MD* hmacDigest(std::string_view alg) {
    if (alg == "HS256") return EVP_sha256();
    if (alg == "HS384") return EVP_sha384();
    if (alg == "HS512") return EVP_sha512();
    return nullptr;
}

// HMAC() takes the key length as an int, hence the upper bound. The result is raw bytes, not hex:
// 32 for SHA-256, 48 for SHA-384 and 64 for SHA-512.
std::optional<std::string> hmac(const EVP_MD* digest, std::string_view key, std::string_view data) {
    // An empty key would let anybody sign.
    if (key.empty() || key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    if (HMAC(digest, key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
             &length) == nullptr)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

bool sameBytes(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so the response time
    // does not tell how many leading bytes matched.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Sign of floor(value) - now, exact for every JSON number; nullopt for a value that is
// not a finite number.
std::optional<int> compareSeconds(const nlohmann::json& value, std::time_t now) {
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    // Gives -1, 0 or 1: the bool of the second comparison converts to int.
    const auto compare = [now](std::int64_t seconds) { return seconds < now ? -1 : seconds > now; };
    // is_number_integer() is true for unsigned values too; they are left to the next branch, since
    // a large one would not fit an int64.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return compare(value.get<std::int64_t>());
    if (value.is_number_unsigned()) {
        const auto seconds = value.get<std::uint64_t>();
        if (seconds > static_cast<std::uint64_t>(int64Max)) return 1;
        return compare(static_cast<std::int64_t>(seconds));
    }
    if (value.is_number_float()) {
        // At now = 100, a value of 99.7 becomes 99 and lies in the past, while 100.9 becomes 100
        // and counts as the current second.
        const double seconds = std::floor(value.get<double>());
        if (!std::isfinite(seconds)) return std::nullopt;
        // This power of two is exact as a double, while int64Max is not. Casting a double outside
        // the int64 range is undefined, so both ends are settled before the cast; -twoTo63 itself
        // still fits.
        constexpr double twoTo63 = 9223372036854775808.0;
        if (seconds >= twoTo63) return 1;
        if (seconds < -twoTo63) return -1;
        return compare(static_cast<std::int64_t>(seconds));
    }
    return std::nullopt;
}

// "exp" holds through its own second; "nbf" and "iat" must not lie in a later second.
bool timeClaimsHold(const nlohmann::json& payload, std::time_t now) {
    // A claim that is absent is no obstacle, but one that is present and not a finite number
    // refuses the token.
    if (const auto exp = payload.find("exp"); exp != payload.end()) {
        const auto order = compareSeconds(*exp, now);
        if (!order || *order < 0) return false;
    }
    for (const char* name : {"nbf", "iat"}) {
        if (const auto claim = payload.find(name); claim != payload.end()) {
            const auto order = compareSeconds(*claim, now);
            if (!order || *order > 0) return false;
        }
    }
    return true;
}

std::optional<nlohmann::json> decodeJsonObject(std::string_view part) {
    const auto text = base64urlDecode(part);
    if (!text) return std::nullopt;
    nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
    if (!document.is_object()) return std::nullopt;  // a parse error is "discarded", not an object
    return document;
}

// The payload of a token whose header names an HMAC and whose signature verifies.
std::optional<nlohmann::json> verifiedPayload(std::string_view token, std::string_view key) {
    const std::size_t firstDot = token.find('.');
    if (firstDot == std::string_view::npos) return std::nullopt;
    // There must be exactly two dots: "a.b" and "a.b.c.d" are both refused.
    const std::size_t secondDot = token.find('.', firstDot + 1);
    if (secondDot == std::string_view::npos ||
        token.find('.', secondDot + 1) != std::string_view::npos)
        return std::nullopt;

    const auto header = decodeJsonObject(token.substr(0, firstDot));
    if (!header) return std::nullopt;
    const auto alg = header->find("alg");
    if (alg == header->end() || !alg->is_string()) return std::nullopt;
    const EVP_MD* digest = hmacDigest(alg->get_ref<const std::string&>());
    if (digest == nullptr) return std::nullopt;

    const auto signature = base64urlDecode(token.substr(secondDot + 1));
    // Computed over the text as received, first dot included, not over re-encoded JSON, so spacing
    // and member order in a token do not affect the check.
    const auto expected = hmac(digest, key, token.substr(0, secondDot));
    if (!signature || !expected || !sameBytes(*signature, *expected)) return std::nullopt;

    return decodeJsonObject(token.substr(firstDot + 1, secondDot - firstDot - 1));
}

}  // namespace

std::string base64urlEncode(std::string_view bytes) {
    std::string text;
    // The exact length, 4/3 of the input rounded up: 1 byte needs 2 characters, 2 need 3 and 3
    // need 4.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (const char c : bytes) {
        // bits is never cleared: used bits move up and fall off the top, and the mask below picks
        // just the six wanted.
        bits = (bits << 8) | static_cast<unsigned char>(c);
        bitCount += 8;
        while (bitCount >= 6) {
            bitCount -= 6;
            text += base64urlAlphabet[(bits >> bitCount) & 0x3F];
        }
    }
    // The 2 or 4 bits left over are filled with zeros on the right. The single byte 0x4D gives
    // 010011, 'T', and then 01 becomes 010000, 'Q', so the text is "TQ".
    if (bitCount > 0) text += base64urlAlphabet[(bits << (6 - bitCount)) & 0x3F];
    return text;
}

std::optional<std::string> base64urlDecode(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;  // one character carries no whole byte
    std::string bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (const char c : text) {
        const int value = base64urlValue(c);
        if (value < 0) return std::nullopt;
        // At most 12 bits are pending at this point, so keeping 16 loses nothing.
        bits = ((bits << 6) | static_cast<std::uint32_t>(value)) & 0xFFFF;
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes += static_cast<char>((bits >> bitCount) & 0xFF);
        }
    }
    // "TQ" leaves 0000 over and passes; "TR" would give the same byte but leaves 0001, so it is
    // refused.
    if ((bits & ((1u << bitCount) - 1)) != 0) return std::nullopt;
    return bytes;
}

std::optional<std::time_t> tokenExpiry(std::time_t now) {
    // Tested before the addition, because signed overflow is undefined.
    if (now > std::numeric_limits<std::time_t>::max() - oneWeek) return std::nullopt;
    const std::time_t later = now + oneWeek;
    std::tm day{};
    if (localtime_r(&later, &day) == nullptr) return std::nullopt;
    // A login on the 3rd at 15:30 expires on the 10th at 00:00, so the time of day comes off the
    // full week.
    day.tm_hour = 0;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = -1;  // let the zone decide whether that midnight is summer time
    const std::time_t midnight = std::mktime(&day);
    if (midnight == static_cast<std::time_t>(-1)) return std::nullopt;
    return midnight;
}

std::string createToken(const std::string& user, std::string_view key, std::time_t now) {
    const auto exp = tokenExpiry(now);
    if (!exp) return "";
    std::string account;
    try {
        // dump() adds the quotes and escapes, so a quote or backslash in the name cannot break the
        // payload that is put together by hand below.
        account = nlohmann::json(user).dump();
    } catch (const nlohmann::json::exception&) {
        return "";  // not valid UTF-8: no JSON string can carry it unchanged
    }
    const std::string payload = R"({"acc":)" + account + R"(,"exp":)" + std::to_string(*exp) + "}";
    const std::string signingInput = base64urlEncode(hs256Header) + "." + base64urlEncode(payload);
    const auto signature = hmac(EVP_sha256(), key, signingInput);
    if (!signature) return "";
    return signingInput + "." + base64urlEncode(*signature);
}

std::string createToken(const std::string& user, std::string_view key) {
    return createToken(user, key, std::time(nullptr));
}

std::string getAccountFromToken(const Authority& registry, std::string_view token,
                                std::string_view key, std::time_t now) {
    try {
        const auto payload = verifiedPayload(token, key);
        if (!payload || !timeClaimsHold(*payload, now)) return "";
        const auto acc = payload->find("acc");
        if (acc == payload->end() || !acc->is_string()) return "";
        // Refers into payload, which must outlive it; the return makes a copy.
        const auto& user = acc->get_ref<const std::string&>();
        return registry.hasAccount(user) ? user : "";
    } catch (const std::exception&) {
        return "";  // a token is outside input: nothing in it may end the request
    }
}

std::string getAccountFromToken(const Authority& registry, std::string_view token,
                                std::string_view key) {
    return getAccountFromToken(registry, token, key, std::time(nullptr));
}

}  // namespace nimb::access

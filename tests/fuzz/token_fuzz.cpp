// Session tokens from the cookie. The first input byte picks the mode: even, the rest is a
// token as a client sends it; odd, the rest is a header and a payload (JSON text, one line
// each) that the target signs with the server's key, so that the claims checks behind the
// signature are reached too.
#include "base/prelude.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "access/account.hpp"
#include "access/token.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace nimb;

constexpr std::string_view serverKey = "fuzzing-signing-key-0123";
constexpr std::string_view otherKey = "fuzzing-signing-key-0124";
constexpr std::time_t now = 1'700'000'000;

const access::Authority& registry() {
    static const access::Authority instance = [] {
        access::Authority authority;
        authority.parseAccessRules("alice:secret:r|bob:secret:rw");
        return authority;
    }();
    return instance;
}

std::string sign(const EVP_MD* digest, std::string_view input) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    HMAC(digest, serverKey.data(), static_cast<int>(serverKey.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac.data(), &length);
    return access::base64urlEncode({reinterpret_cast<const char*>(mac.data()), length});
}

std::string signedToken(unsigned char mode, std::string_view rest) {
    static const std::array<const EVP_MD*, 3> digests = {EVP_sha256(), EVP_sha384(), EVP_sha512()};
    const std::string_view header = fuzz::takeLine(rest);
    const std::string input = access::base64urlEncode(header) + "." + access::base64urlEncode(rest);
    return input + "." + sign(digests[(mode >> 1) % digests.size()], input);
}

// Unpadded base64url has one text per byte string.
void checkBase64(std::string_view text) {
    FUZZ_CHECK(access::base64urlDecode(access::base64urlEncode(text)) == std::string(text));
    while (!text.empty()) {
        const std::string_view part = text.substr(0, text.find('.'));
        text.remove_prefix(std::min(text.size(), part.size() + 1));
        if (const auto bytes = access::base64urlDecode(part))
            FUZZ_CHECK(access::base64urlEncode(*bytes) == part);
    }
}

void checkVerdict(const std::string& token) {
    const std::string account = access::getAccountFromToken(registry(), token, serverKey, now);
    if (account.empty()) return;
    FUZZ_CHECK(registry().hasAccount(account));
    // Accepted means signed with the server's key: no other key, and no other signature.
    FUZZ_CHECK(access::getAccountFromToken(registry(), token, otherKey, now).empty());
    std::string altered = token;
    altered.back() = altered.back() == 'A' ? 'B' : 'A';
    FUZZ_CHECK(access::getAccountFromToken(registry(), altered, serverKey, now).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned char mode = data[0];
    const std::string_view rest = fuzz::asText(data + 1, size - 1);
    if (mode % 2 == 0) {
        checkBase64(rest);
        checkVerdict(std::string(rest));
        return 0;
    }
    checkVerdict(signedToken(mode, rest));

    // A token we make for a user names that user back, if the account exists.
    const std::string user(rest.substr(0, rest.find('\n')));
    const std::string made = access::createToken(user, serverKey, now);
    if (made.empty()) return 0;
    const std::string expected = registry().hasAccount(user) ? user : "";
    FUZZ_CHECK(access::getAccountFromToken(registry(), made, serverKey, now) == expected);
    return 0;
}

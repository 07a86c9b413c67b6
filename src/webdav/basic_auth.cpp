/*
 * Turns a Basic authorization header into a user name and password by checking the scheme,
 * decoding the base64 and splitting the result. A failed check gives nullopt without telling which
 * step refused.
 */
#include "webdav/basic_auth.hpp"

#include <openssl/evp.h>

#include <vector>

#include "base/textops.hpp"

namespace nimb::webdav {

namespace {

std::optional<std::string> base64Decode(std::string_view text) {
    // Base64 comes in groups of four characters; the upper bound also keeps the size well within
    // the int that EVP_DecodeBlock takes.
    if (text.empty() || text.size() % 4 != 0 || text.size() > 8192) return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
    const int length =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(length);
    // "YTo=" decodes to a length of 3; its one '=' brings the size to 2, leaving "a:".
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) --size;
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

}  // namespace

std::optional<Credentials> parseBasicAuth(std::string_view header) {
    header = trimSpacesAndTabs(header);
    if (header.size() < 6 || !iequals(header.substr(0, 6), "Basic ")) return std::nullopt;
    const auto decoded = base64Decode(trimSpacesAndTabs(header.substr(6)));
    if (!decoded) return std::nullopt;
    // The first colon splits, so "a:b:c" is user "a" with password "b:c". Either part may be
    // empty.
    const auto colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace nimb::webdav

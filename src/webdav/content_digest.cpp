/*
 * Computes SHA-1 and MD5 side by side over content that arrives in pieces. Each sum has its own
 * OpenSSL context in State, and add feeds just the one its kind selects, so callers must pass
 * every piece once per kind. finish closes both contexts and must come after the last add has
 * returned.
 */
#include "webdav/content_digest.hpp"

#include <stdexcept>

#include <openssl/evp.h>

namespace nimb::webdav {

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// The context is owned before it is initialised, so a failed setup frees it when the exception
// leaves.
Context started(const EVP_MD* kind) {
    Context context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), kind, nullptr) != 1)
        throw std::runtime_error("a message digest could not be set up");
    return context;
}

std::string hexDigest(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // The high half of the byte comes first: 0x3a becomes "3a".
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 15]);
    }
    return hex;
}

}  // namespace

struct ContentDigest::State {
    Context sha1 = started(EVP_sha1());
    Context md5 = started(EVP_md5());
};

ContentDigest::ContentDigest() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it.
ContentDigest::~ContentDigest() = default;

// Calls for different kinds touch different contexts and may overlap; calls for the same kind must
// follow one another in content order.
void ContentDigest::add(Kind kind, std::span<const char> piece) {
    EVP_MD_CTX* context = kind == Kind::sha1 ? state_->sha1.get() : state_->md5.get();
    EVP_DigestUpdate(context, piece.data(), piece.size());
}

Checksums ContentDigest::finish() {
    Checksums sums;
    sums.sha1 = hexDigest(state_->sha1.get());
    sums.md5 = hexDigest(state_->md5.get());
    return sums;
}

}  // namespace nimb::webdav

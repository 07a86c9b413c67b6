/*
 * Keeps up to two generations of random ticket keys and hands them to OpenSSL. useTicketKeys
 * leaves the address of the key holder in the context, and onTicketKey fetches it from there
 * whenever a ticket is issued or read, then loads the chosen key into the cipher and MAC contexts
 * it was given. No timer drives the rotation: issuing and accepting each check the age first,
 * under the one mutex.
 */
#include "net/ticket_keys.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace nimb::net {

namespace {

TicketKeys::Key randomKey() {
    TicketKeys::Key key;
    if (RAND_bytes(key.name.data(), key.name.size()) != 1 ||
        RAND_bytes(key.cipher.data(), key.cipher.size()) != 1 ||
        RAND_bytes(key.mac.data(), key.mac.size()) != 1)
        throw std::runtime_error("no random bytes for a TLS ticket key");
    return key;
}

// The static is initialized once, even with threads racing, so storing and fetching use the same
// slot.
int ticketKeyIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

bool setUp(const TicketKeys::Key& key, unsigned char* iv, EVP_CIPHER_CTX* cipher,
           EVP_MAC_CTX* mac, bool encrypt) {
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_CTX_set_params(mac, params) != 1 ||
        EVP_MAC_init(mac, key.mac.data(), key.mac.size(), nullptr) != 1)
        return false;
    return encrypt ? EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.cipher.data(), iv) == 1
                   : EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key.cipher.data(), iv) == 1;
}

// OpenSSL's ticket key callback: 1 done, 2 done and issue a new ticket, 0 no key (a full
// handshake follows), -1 failure.
int onTicketKey(SSL* ssl, unsigned char name[16], unsigned char* iv, EVP_CIPHER_CTX* cipher,
                EVP_MAC_CTX* mac, int encrypt) {
    auto* keys = static_cast<TicketKeys*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ticketKeyIndex()));
    if (keys == nullptr) return -1;
    if (encrypt == 1) {
        const TicketKeys::Key key = keys->issuing();
        std::memcpy(name, key.name.data(), key.name.size());
        // OpenSSL carries this IV in the ticket and passes it back when the ticket is read.
        if (RAND_bytes(iv, EVP_CIPHER_get_iv_length(EVP_aes_256_cbc())) != 1) return -1;
        return setUp(key, iv, cipher, mac, true) ? 1 : -1;
    }
    bool renew = false;
    const auto key = keys->accepting(std::span<const unsigned char, 16>(name, 16), renew);
    if (!key) return 0;
    if (!setUp(*key, iv, cipher, mac, false)) return -1;
    return renew ? 2 : 1;
}

}  // namespace

TicketKeys::TicketKeys(Clock::duration period, Clock::time_point now)
    : period_(period), newest_(randomKey()), madeAt_(now) {}

// The caller holds mutex_. With a period of 60 minutes, a call at minute 59 changes nothing, one
// at 90 keeps the newest key as previous_, and one at 120 drops both old keys. The new age counts
// from the call, not from when the rotation fell due.
void TicketKeys::rotateIfDue(Clock::time_point now) {
    if (now - madeAt_ < period_) return;
    // Idle for two periods or more: the newest is too old to accept as well.
    previous_ = now - madeAt_ < 2 * period_ ? std::optional<Key>(newest_) : std::nullopt;
    newest_ = randomKey();
    madeAt_ = now;
}

TicketKeys::Key TicketKeys::issuing(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    rotateIfDue(now);
    // A copy, so a rotation on another thread cannot change the key while the caller uses it.
    return newest_;
}

std::optional<TicketKeys::Key> TicketKeys::accepting(std::span<const unsigned char, 16> name,
                                                     bool& renew, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    rotateIfDue(now);
    renew = false;
    if (std::equal(name.begin(), name.end(), newest_.name.begin())) return newest_;
    if (previous_ && std::equal(name.begin(), name.end(), previous_->name.begin())) {
        renew = true;
        return previous_;
    }
    return std::nullopt;
}

void useTicketKeys(SSL_CTX* context, TicketKeys& keys) {
    SSL_CTX_set_ex_data(context, ticketKeyIndex(), &keys);
    SSL_CTX_set_tlsext_ticket_key_evp_cb(context, onTicketKey);
}

}  // namespace nimb::net

#pragma once
#include "base/prelude.hpp"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <span>

#include <openssl/ssl.h>

namespace nimb::net {

// Keys for TLS session tickets, made at random in memory and rotated. A ticket is issued
// under the newest key and still accepted under the one before it (and then replaced), so
// a client that comes back within a period skips the full handshake, while no key lives
// longer than two periods: a key stolen later opens no older session. Thread-safe.
class TicketKeys {
  public:
    using Clock = std::chrono::steady_clock;
    struct Key {
        std::array<unsigned char, 16> name{};
        std::array<unsigned char, 32> cipher{};  // AES-256-CBC
        std::array<unsigned char, 32> mac{};     // HMAC-SHA256
    };

    explicit TicketKeys(Clock::duration period, Clock::time_point now = Clock::now());

    // The key to issue a ticket under; a new one when the newest is a period old.
    Key issuing(Clock::time_point now = Clock::now());
    // The key named `name` while it is accepted; `renew` tells whether a newer key is
    // issuing, so the client should get a new ticket.
    std::optional<Key> accepting(std::span<const unsigned char, 16> name, bool& renew,
                                 Clock::time_point now = Clock::now());

  private:
    void rotateIfDue(Clock::time_point now);

    const Clock::duration period_;
    std::mutex mutex_;
    Key newest_;
    std::optional<Key> previous_;
    Clock::time_point madeAt_;
};

// Makes `context` issue and accept tickets under `keys`, which must outlive it.
void useTicketKeys(SSL_CTX* context, TicketKeys& keys);

}  // namespace nimb::net

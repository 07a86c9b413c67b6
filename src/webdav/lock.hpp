#pragma once
#include "base/prelude.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace nimb::webdav {

// One write lock. It belongs to the account that took it: its token counts only in that
// account's requests.
struct Lock {
    std::string token;  // "urn:uuid:..."
    std::string root;   // the client path locked
    bool exclusive = true;
    bool infinite = false;  // Depth: infinity (the members are locked too)
    std::string owner;      // the owner element's content, as XML
    std::string account;    // who took it ("" for the guest)
    std::uint64_t timeoutSeconds = 0;
    std::chrono::steady_clock::time_point expires;

    // Whether the lock reaches `path`.
    bool covers(const std::string& path) const;
    std::uint64_t secondsLeft() const;
};

}  // namespace nimb::webdav

#pragma once
#include "base/prelude.hpp"

#include <chrono>

namespace nimb::net {

// How long a connection may keep the server waiting, by what it waits for.
struct Timeouts {
    std::chrono::seconds head{30};   // the TLS handshake; a request head, whole
    std::chrono::seconds body{60};   // each next piece of a request body
    std::chrono::seconds idle{120};  // the first byte of the next request on a kept connection
    std::chrono::seconds send{300};  // the client taking any more of an answer
};

}  // namespace nimb::net

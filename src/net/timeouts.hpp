#pragma once
#include "base/prelude.hpp"

#include <chrono>

namespace nimb::net {

// How long a connection may keep the server waiting, by what it waits for.
struct Timeouts {
    using Duration = std::chrono::milliseconds;  // tests shorten seconds to milliseconds
    Duration head = std::chrono::seconds(30);   // the TLS handshake; a request head, whole
    Duration body = std::chrono::seconds(60);   // each next piece of a request body
    Duration idle = std::chrono::seconds(120);  // the first byte of the next request on a kept connection
    Duration send = std::chrono::seconds(300);  // the client taking any more of an answer
};

}  // namespace nimb::net

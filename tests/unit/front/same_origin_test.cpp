/*
 * Checks the comparison of a request's origin with its host and with whether it came over TLS.
 * Scheme, host and port must all agree, with letter case ignored and a missing port read as the
 * scheme's default. An origin that is more or less than scheme, host and optional port matches
 * nothing.
 */
#include "base/prelude.hpp"

#include "front/same_origin.hpp"

#include <gtest/gtest.h>

namespace nimb::front {
namespace {

TEST(SameOrigin, SchemeHostAndPortMustAllMatch) {
    struct Case {
        const char* origin;
        const char* host;
        bool tls;
        bool same;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", false, true},
        {"HTTP://LocalHost:8080", "localhost:8080", false, true},    // case-insensitive
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false, false},   // another port
        {"http://127.0.0.2:8080", "127.0.0.1:8080", false, false},   // another host
        {"https://127.0.0.1:8080", "127.0.0.1:8080", false, false},  // another scheme
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true, false},
        {"https://h:8443", "h:8443", true, true},
        {"http://h", "h:80", false, true},  // default ports
        {"http://h:80", "h", false, true},
        {"https://h", "h:443", true, true},
        {"http://h", "h:443", false, false},
        {"http://[::1]:8080", "[::1]:8080", false, true},
        {"http://[::1]:8080", "[::2]:8080", false, false},
        {"null", "h:80", false, false},
        {"", "h:80", false, false},
        {"http://", "h:80", false, false},
        {"http://h:80", "", false, false},  // no Host to compare with
        {"http://h:80/path", "h:80", false, false},
        {"http://h:x", "h:x", false, false},
        {"http://h:99999", "h:99999", false, false},
        {"http://h.evil:80", "h:80", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSameOrigin(c.origin, c.host, c.tls), c.same)
            << c.origin << " to " << c.host << (c.tls ? " over TLS" : "");
}

}  // namespace
}  // namespace nimb::front

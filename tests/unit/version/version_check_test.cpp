/*
 * Checks the two pure parts of the version check: the three-way comparison of version texts and
 * the parsing of the server address. Both run on literals, so no connection is made.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include "version/http_client.hpp"
#include "version/version_check.hpp"

namespace nimb::version {
namespace {

TEST(CompareVer, Table) {
    struct Case {
        const char* left;
        const char* right;
        int expected;
    };
    // Parts compare as numbers, so "1.10" is above "1.6". A part that is not a plain integer
    // counts as 0: "1.x" equals "1.0", and the newline in "1.7\n" puts it below "1.6".
    const Case cases[] = {
        {"1.7", "1.6", 1},   {"1.6", "1.6", 0},    {"1.5", "1.6", -1}, {"1.10", "1.6", 1},
        {"2", "1.6", 1},     {"1.6.1", "1.6", -1}, {"", "1.6", -1},    {"1.7\n", "1.6", -1},
        {"1.x", "1.0", 0},   {"-1.9", "0.0", -1},  {"+2.0", "1.9", 1}, {" 1.7", "1.6", -1},
        {"1.6", "1.6.0", 1}, {"0.0", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareVer(c.left, c.right), c.expected) << c.left << " vs " << c.right;
}

TEST(VersionServerAddress, Parsing) {
    auto local = version::parseServerAddress("http://127.0.0.1:8123");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->host, "127.0.0.1");
    EXPECT_EQ(local->port, 8123);
    auto plain = version::parseServerAddress("http://nimb.example/");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->port, 80);
    // Only http with a host and an optional port passes; a path, a user name, or a port of 0 or
    // above 65535 is refused.
    for (const char* bad : {"https://x", "http://", "http://x:0", "http://x:70000", "x:80",
                            "http://a/b", "http://u@h"})
        EXPECT_FALSE(version::parseServerAddress(bad)) << bad;
}

}  // namespace
}  // namespace nimb::version

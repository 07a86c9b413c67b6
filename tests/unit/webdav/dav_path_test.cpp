/*
 * Checks the mapping between URIs and paths in the share, in both directions, and the comparison
 * of paths by segment. A URI must first prove to belong to this endpoint before its path is
 * decoded and normalised, and the reason for a refusal comes back as an HTTP status.
 */
#include "base/prelude.hpp"

#include "webdav/dav_path.hpp"

#include <gtest/gtest.h>

#include "net/fake_writer.hpp"

namespace nimb::webdav {
namespace {

TEST(DavPath, DestinationsOnThisEndpoint) {
    // The Host value has a capital letter and the default port, so a match shows that case and :80
    // make no difference.
    const net::Request request =
        net::test::makeRequest("MOVE", "/webdav/a", {{"Host", "Example.org:80"}});
    struct Case {
        const char* uri;
        std::optional<std::string> path;
        unsigned status;
    };
    // A URI that cannot be used at all gives 400, a well-formed one that points elsewhere gives
    // 502. Escapes are decoded before dot segments are resolved, so %2e%2e climbs like "..", but
    // stops at the root of the share.
    const Case cases[] = {
        {"http://example.org/webdav/b%20c", "/b c", 0},
        {"http://example.org:80/webdav/d/", "/d", 0},  // default port, final '/'
        {"/webdav/x/../y", "/y", 0},                   // an absolute path
        {"/webdav", "/", 0},
        {"/webdav/%2e%2e/%2e%2e/etc", "/etc", 0},  // never above the share
        {"http://example.org:8080/webdav/b", std::nullopt, 502},
        {"http://other.org/webdav/b", std::nullopt, 502},
        {"https://example.org/webdav/b", std::nullopt, 502},
        {"/shared/b", std::nullopt, 502},
        {"/webdavx/b", std::nullopt, 502},
        {"/webdav/b%zz", std::nullopt, 400},
        {"/webdav/a%00b", std::nullopt, 400},
        {"/webdav/a#frag", std::nullopt, 400},
        {"relative/b", std::nullopt, 400},
        {"", std::nullopt, 400},
    };
    for (const Case& c : cases) {
        // Starts at a value no row expects, so success must set it to 0 itself.
        unsigned status = 99;
        EXPECT_EQ(pathOfUri(request, c.uri, status), c.path) << c.uri;
        EXPECT_EQ(status, c.status) << c.uri;
    }
}

TEST(DavPath, HrefsAndSegments) {
    EXPECT_EQ(hrefOf("/", true), "/webdav/");
    EXPECT_EQ(hrefOf("/a b/c#d?", true), "/webdav/a%20b/c%23d%3F/");
    EXPECT_EQ(hrefOf("/f.txt", false), "/webdav/f.txt");
    EXPECT_EQ(lastSegment("/a/b"), "b");
    EXPECT_TRUE(isSameOrBelow("/a/b", "/a"));
    // Whole segments are compared: /a is a prefix of /ab, yet not its parent.
    EXPECT_FALSE(isSameOrBelow("/ab", "/a"));
    EXPECT_TRUE(isSameOrBelow("/x", "/"));
}

}  // namespace
}  // namespace nimb::webdav

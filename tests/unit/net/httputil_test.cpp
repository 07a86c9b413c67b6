#include "base/prelude.hpp"

#include "net/httputil.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimb::net {
namespace {

TEST(CleanRootedPath, ResolvesDotsAndSlashesBelowTheRoot) {
    struct Case {
        const char* input;
        const char* keepingFolderSlash;
        const char* droppingFolderSlash;
    };
    const Case cases[] = {
        {"", "/", "/"},
        {"/", "/", "/"},
        {"a", "/a", "/a"},
        {"/a/b", "/a/b", "/a/b"},
        {"/a/b/", "/a/b/", "/a/b"},
        {"//a///b", "/a/b", "/a/b"},
        {"/a/./b", "/a/b", "/a/b"},
        {"/a/../b", "/b", "/b"},
        {"/../a", "/a", "/a"},
        {"/../../a/..", "/", "/"},
        {"../../etc/passwd", "/etc/passwd", "/etc/passwd"},
        {"/a/b/..", "/a/", "/a"},
        {"/a/.", "/a/", "/a"},
        {"/a/b//", "/a/b/", "/a/b"},
        {"/a/..b/...", "/a/..b/...", "/a/..b/..."},
        {"/./", "/", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(cleanRootedPath(c.input), c.keepingFolderSlash);
        EXPECT_EQ(cleanRootedPath(c.input, FolderSlash::drop), c.droppingFolderSlash);
    }
}

}  // namespace
}  // namespace nimb::net

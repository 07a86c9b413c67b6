/*
 * Runs one table of client paths through cleanClientPath, getTopPath and topDirectoryOf, covering
 * empty paths, doubled slashes, dot segments and climbs above the root.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include "access/clientpath.hpp"

namespace nimb::access {
namespace {

struct PathCase {
    const char* path;
    const char* clean;
    const char* top;
};

const PathCase pathCases[] = {
    {"", "/", "/"},
    {"/", "/", "/"},
    {"/docs/../..", "/", "/"},
    {"a//b/./c", "/a/b/c", "a"},
    {"/docs/../private/new", "/private/new", "private"},
    {"docs//a.txt", "/docs/a.txt", "docs"},
    {"/readme.txt", "/readme.txt", "readme.txt"},
    {"/a/b/../../c/d", "/c/d", "c"},
    {"/a/b/..", "/a", "a"},
    {"../../x.jpg", "/x.jpg", "x.jpg"},
    {"..\\..\\x.jpg", "/..\\..\\x.jpg", "..\\..\\x.jpg"},  // a backslash is a name character here
    {"/.../x", "/.../x", "..."},
};

TEST(ClientPath, CleansAndFindsTheTopDirectory) {
    for (const auto& c : pathCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(cleanClientPath(c.path), c.clean);
        // The top name must come out the same from the cleaned path as from topDirectoryOf on the
        // raw one. For "/docs/../private/new" both give "private", not "docs", because ".." is
        // resolved first.
        EXPECT_EQ(getTopPath(cleanClientPath(c.path)), c.top);
        EXPECT_EQ(topDirectoryOf(c.path), c.top);
    }
}

}  // namespace
}  // namespace nimb::access

/*
 * Checks two pure helpers with tables of input and expected text: one builds the
 * Content-Disposition value for a download, the other turns a path from a client into one that
 * starts at the root and cannot climb above it.
 */
#include "base/prelude.hpp"

#include "net/httputil.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace nimb::net {
namespace {

TEST(AttachmentDisposition, NamesTheFileForOldAndNewClients) {
    // The plain filename replaces quotes, backslashes, control characters and non-ASCII bytes by
    // "_", byte by byte, so one three-byte character becomes "___". The extended form
    // percent-encodes the bytes, so the real name survives.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"docs.zip", "attachment; filename=\"docs.zip\"; filename*=UTF-8''docs.zip"},
        {"a \"b\\c.zip", "attachment; filename=\"a _b_c.zip\"; filename*=UTF-8''a%20%22b%5Cc.zip"},
        {"\xE9\x9B\xAA;\r.zip",
         "attachment; filename=\"___;_.zip\"; filename*=UTF-8''%E9%9B%AA%3B%0D.zip"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(attachmentDisposition(name), expected);
}

TEST(CleanRootedPath, ResolvesDotsAndSlashesBelowTheRoot) {
    struct Case {
        const char* input;
        const char* keepingFolderSlash;
        const char* droppingFolderSlash;
    };
    // A path that ends in "/", "." or ".." names a folder: "/a/b/.." gives "/a/", or "/a" when the
    // slash is dropped. The root keeps its slash either way, and "..b" and "..." are ordinary
    // names.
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

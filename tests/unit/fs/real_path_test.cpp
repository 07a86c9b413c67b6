/*
 * Checks three path helpers: one resolves the links in a path, one tells whether a path lies
 * within a folder, and one gives the folder that links on a relative path must stay in. The first
 * is tried on real folders and links, the others on plain strings.
 */
#include "base/prelude.hpp"

#include "fs/real_path.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace nimb::fs {
namespace {

namespace stdfs = std::filesystem;

TEST(RealPathTest, LinksAreFollowedAndMissingTailsKept) {
    const test::TempDir tmp;
    // Resolved paths are compared as text: the temporary folder may itself be reached by a link.
    const stdfs::path base = stdfs::canonical(tmp.path());
    tmp.mkdir("share/docs");
    tmp.mkdir("outside");
    // The target comes first and is relative to the link's own folder: share/inner leads to
    // share/docs.
    tmp.symlink("docs", "share/inner");
    tmp.symlink((base / "outside").string(), "share/out");
    tmp.symlink("../outside/none", "share/dangling");
    const std::string share = (base / "share").string();

    // share/docs/../out first steps back to share, then follows out to the outside folder.
    const std::pair<std::string, std::string> rows[] = {
        {share + "/docs/a.txt", share + "/docs/a.txt"},  // not there yet: the tail as written
        {share + "/inner/new/x", share + "/docs/new/x"},
        {share + "/out/f", (base / "outside" / "f").string()},
        {share + "/dangling", share + "/dangling"},  // resolves to nothing: judged by its folder
        {share + "/docs/../out", (base / "outside").string()},
    };
    for (const auto& [path, expected] : rows) EXPECT_EQ(resolvedPath(path), expected) << path;
}

TEST(RealPathTest, WithinIsByWholeSegments) {
    // /srv/shared/a begins with the text /srv/share yet lies outside it, so comparing prefixes
    // alone is not enough.
    EXPECT_TRUE(isWithin("/srv/share", "/srv/share"));
    EXPECT_TRUE(isWithin("/srv/share/", "/srv/share/a"));
    EXPECT_FALSE(isWithin("/srv/share", "/srv/shared/a"));
    EXPECT_FALSE(isWithin("/srv/share", "/srv"));
    EXPECT_TRUE(isWithin("/", "/etc"));
}

TEST(RealPathTest, LinksStayInTheTopLevelFolderTheyAreReachedThrough) {
    // Only the first segment counts; without one, the shared folder itself is the boundary.
    EXPECT_EQ(linkBoundary("/srv/share", "pub/a/b"), "/srv/share/pub");
    EXPECT_EQ(linkBoundary("/srv/share", "/pub"), "/srv/share/pub");
    EXPECT_EQ(linkBoundary("/srv/share/", "pub"), "/srv/share/pub");
    EXPECT_EQ(linkBoundary("/srv/share", "."), "/srv/share");
    EXPECT_EQ(linkBoundary("/srv/share", ""), "/srv/share");
}

}  // namespace
}  // namespace nimb::fs

#include "base/prelude.hpp"

#include "fs/real_path.hpp"

#include <filesystem>

#include <gtest/gtest.h>

namespace nimb::fs {
namespace {

namespace stdfs = std::filesystem;

TEST(RealPathTest, LinksAreFollowedAndMissingTailsKept) {
    const stdfs::path base = stdfs::canonical(stdfs::temp_directory_path()) /
                             ("real_path_test_" + std::to_string(::getpid()));
    stdfs::remove_all(base);
    stdfs::create_directories(base / "share" / "docs");
    stdfs::create_directories(base / "outside");
    stdfs::create_directory_symlink("docs", base / "share" / "inner");
    stdfs::create_directory_symlink(base / "outside", base / "share" / "out");
    stdfs::create_symlink("../outside/none", base / "share" / "dangling");
    const std::string share = (base / "share").string();

    const std::pair<std::string, std::string> rows[] = {
        {share + "/docs/a.txt", share + "/docs/a.txt"},  // not there yet: the tail as written
        {share + "/inner/new/x", share + "/docs/new/x"},
        {share + "/out/f", (base / "outside" / "f").string()},
        {share + "/dangling", share + "/dangling"},  // resolves to nothing: judged by its folder
        {share + "/docs/../out", (base / "outside").string()},
    };
    for (const auto& [path, expected] : rows) EXPECT_EQ(resolvedPath(path), expected) << path;
    stdfs::remove_all(base);
}

TEST(RealPathTest, WithinIsByWholeSegments) {
    EXPECT_TRUE(isWithin("/srv/share", "/srv/share"));
    EXPECT_TRUE(isWithin("/srv/share/", "/srv/share/a"));
    EXPECT_FALSE(isWithin("/srv/share", "/srv/shared/a"));
    EXPECT_FALSE(isWithin("/srv/share", "/srv"));
    EXPECT_TRUE(isWithin("/", "/etc"));
}

TEST(RealPathTest, LinksStayInTheTopLevelFolderTheyAreReachedThrough) {
    EXPECT_EQ(linkBoundary("/srv/share", "pub/a/b"), "/srv/share/pub");
    EXPECT_EQ(linkBoundary("/srv/share", "/pub"), "/srv/share/pub");
    EXPECT_EQ(linkBoundary("/srv/share/", "pub"), "/srv/share/pub");
    EXPECT_EQ(linkBoundary("/srv/share", "."), "/srv/share");
    EXPECT_EQ(linkBoundary("/srv/share", ""), "/srv/share");
}

}  // namespace
}  // namespace nimb::fs

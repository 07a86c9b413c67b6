/*
 * Runs preparePrivateFolder against real directories: it must create a missing folder with mode
 * 0700, tighten an existing one, and refuse links, plain files and folders of another owner. The
 * fixture gives each test its own temporary root with a folder "other" in it, while `folder` is a
 * path that does not exist yet. Success is an error code that converts to false.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "imagepreview/preview_folder.hpp"
#include "support/temp_dir.hpp"

namespace nimb::imagepreview {
namespace {

namespace stdfs = std::filesystem;

class PreviewFolderTest : public ::testing::Test {
  protected:
    void SetUp() override { root.mkdir("other"); }

    // lstat reports a link itself instead of its target. The mask drops the file type and keeps
    // the permission, setuid, setgid and sticky bits.
    mode_t modeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    test::TempDir root;
    // Built from `root`, which must therefore stay declared before it.
    const std::string folder = (root / "previews").string();
};

TEST_F(PreviewFolderTest, MadePrivateAndKeptPrivate) {
    EXPECT_FALSE(preparePrivateFolder(folder));
    EXPECT_EQ(modeOf(folder), 0700u);
    std::ofstream(folder + "/kept") << "x";
    ::chmod(folder.c_str(), 0777);
    EXPECT_FALSE(preparePrivateFolder(folder));
    EXPECT_EQ(modeOf(folder), 0700u);
    // The file survives, so the folder was tightened in place and not made anew.
    EXPECT_TRUE(stdfs::exists(folder + "/kept"));
}

TEST_F(PreviewFolderTest, LinksFilesAndOthersFoldersAreRefused) {
    const std::string other = (root / "other").string();
    ::chmod(other.c_str(), 0777);
    stdfs::create_directory_symlink(other, folder);
    EXPECT_EQ(preparePrivateFolder(folder), std::errc::permission_denied);
    EXPECT_EQ(modeOf(other), 0777u);  // nothing done through the link
    stdfs::remove(folder);

    std::ofstream(folder) << "a file";
    EXPECT_EQ(preparePrivateFolder(folder), std::errc::permission_denied);
    stdfs::remove(folder);

    // The checks above have already run by now; without root, the skip leaves out just the foreign
    // owner.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(preparePrivateFolder(folder), std::errc::permission_denied);
}

}  // namespace
}  // namespace nimb::imagepreview

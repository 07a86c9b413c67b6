/*
 * Checks the cache of open files, first through the disk file system that uses it and then on its
 * own. The first group changes real files between two opens and expects each open to give the
 * current content, whether the file was rewritten, replaced or removed. The second group hands the
 * cache made-up stat records and time points, so its rules on age, size and capacity can be tested
 * without waiting.
 */
#include "base/prelude.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "files/filesystem.hpp"
#include "files/open_file_cache.hpp"
#include "support/temp_dir.hpp"

namespace nimb::files {
namespace {

namespace fs = std::filesystem;

// Builds a share over a temporary folder and a disk file system over that share. The members are
// declared in this order so that they are destroyed in reverse, the file system before the share
// and the share before the folder.
class OpenFileCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.write("a.txt", "first");
        share_ = std::make_unique<share::Share>(root_.path().string(), true, authority_);
        files_ = std::make_unique<DiskFileSystem>(*share_);
    }

    std::string read(const OpenFile& file) {
        std::string content(file.info().size, '\0');
        // Cut to what was really read, so a short read shows up as a short text.
        content.resize(file.readAt(0, content));
        return content;
    }
    OpenFile open(const std::string& path) {
        OpenFile file;
        // An error code is true when it holds an error, so this expects success.
        EXPECT_FALSE(files_->open(path, file));
        return file;
    }

    test::TempDir root_;
    access::Authority authority_;
    std::unique_ptr<share::Share> share_;
    std::unique_ptr<DiskFileSystem> files_;
};

TEST_F(OpenFileCacheTest, ServingAgainReusesTheOpenDescriptor) {
    OpenFile first = open("/a.txt");
    OpenFile second = open("/a.txt");
    // The first file is still open here, so an equal number means a shared descriptor and not one
    // that was closed and given out again.
    EXPECT_EQ(first.fd(), second.fd());
    EXPECT_EQ(read(second), "first");
}

TEST_F(OpenFileCacheTest, NeverServesStaleContent) {
    open("/a.txt");  // now cached

    root_.write("a.txt", "changed in place, longer");  // same inode, new size and change time
    OpenFile rewritten = open("/a.txt");
    EXPECT_EQ(read(rewritten), "changed in place, longer");

    root_.write("b.txt", "replacement");
    fs::rename(root_ / "b.txt", root_ / "a.txt");  // another inode under the same name
    OpenFile replaced = open("/a.txt");
    EXPECT_EQ(read(replaced), "replacement");

    fs::remove(root_ / "a.txt");
    OpenFile gone;
    // A cached descriptor could still read the removed file, so the name has to be looked up again
    // before the cache may answer.
    EXPECT_EQ(files_->open("/a.txt", gone),
              std::make_error_code(std::errc::no_such_file_or_directory));
}

// The content of a small file is kept once it has been unchanged for a while; a rewrite in
// place to the same size (the case a size check alone would miss) is still seen at once.
TEST_F(OpenFileCacheTest, KeepsSettledSmallFilesAndStillSeesEveryRewrite) {
    root_.write("b.txt", "aaaa");
    EXPECT_FALSE(open("/b.txt").inMemory());  // just written: read from disk each time
    // A real wait, since the age is measured against the file's change time on disk.
    std::this_thread::sleep_for(OpenFileCache::settledAfter + std::chrono::milliseconds(100));
    OpenFile settled = open("/b.txt");  // the first entry has expired meanwhile
    ASSERT_TRUE(settled.inMemory());
    EXPECT_EQ(read(settled), "aaaa");
    EXPECT_EQ(read(open("/b.txt")), "aaaa");

    // Four bytes as before, and the same inode, so only the change time tells the two versions
    // apart.
    root_.write("b.txt", "bbbb");
    OpenFile rewritten = open("/b.txt");
    EXPECT_EQ(read(rewritten), "bbbb");
    // The rewrite starts the waiting period again.
    EXPECT_FALSE(rewritten.inMemory());
}

TEST(OpenFileCache, KeepsContentOfSmallFilesUnchangedForAWhile) {
    // Describes a regular file of 100 bytes whose last change lies `age` back; each check below
    // then alters one property.
    const auto ago = [](std::chrono::seconds age) {
        struct stat st {};
        st.st_mode = S_IFREG;
        st.st_size = 100;
        const auto when = std::chrono::system_clock::now() - age;
        st.st_ctim.tv_sec = std::chrono::system_clock::to_time_t(when);
        return st;
    };
    EXPECT_TRUE(OpenFileCache::keepsContent(ago(std::chrono::seconds(60))));
    EXPECT_FALSE(OpenFileCache::keepsContent(ago(std::chrono::seconds(0))));
    struct stat big = ago(std::chrono::seconds(60));
    // Old enough but one byte over the limit, so the size alone must rule it out.
    big.st_size = OpenFileCache::contentLimit + 1;
    EXPECT_FALSE(OpenFileCache::keepsContent(big));
    struct stat folder = ago(std::chrono::seconds(60));
    folder.st_mode = S_IFDIR;
    EXPECT_FALSE(OpenFileCache::keepsContent(folder));
}

TEST(OpenFileCache, EntriesExpireAndTheCapacityHolds) {
    OpenFileCache cache;
    struct stat st {};
    st.st_dev = 1;
    auto start = OpenFileCache::Clock::now();
    for (std::size_t i = 0; i < OpenFileCache::capacity + 10; ++i) {
        st.st_ino = i;
        // The descriptor is an empty one, as no file needs to be open for this. Each entry gets
        // its own inode and is a millisecond younger than the one before, which settles which ones
        // must go first.
        cache.insert("k" + std::to_string(i), st, {std::make_shared<const UniqueFd>(), nullptr},
                     start + std::chrono::milliseconds(i));
    }
    EXPECT_EQ(cache.size(), OpenFileCache::capacity);
    EXPECT_FALSE(cache.contains("k0"));  // the oldest went first
    // A lookup also compares the file's current stat with the stored one, so the inode has to be
    // the one this key was inserted with.
    st.st_ino = OpenFileCache::capacity + 9;
    EXPECT_TRUE(cache.find("k" + std::to_string(OpenFileCache::capacity + 9), st, start));
    // The youngest entry was added capacity + 9 milliseconds after `start`; the extra second
    // covers that as long as it stays below 1000.
    cache.sweep(start + OpenFileCache::maxAge + std::chrono::seconds(1));
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace nimb::files

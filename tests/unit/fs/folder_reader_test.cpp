/*
 * Checks a reader that passes the entries of an open folder descriptor to a visitor, each with its
 * name and type. A helper gathers them in a map and hands the error code back beside it. The tests
 * cover four kinds of entry, a second read from the same descriptor, and descriptors that are not
 * open folders.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "base/unique_fd.hpp"
#include "fs/folder_reader.hpp"
#include "support/temp_dir.hpp"

namespace nimb::fs {
namespace {

std::map<std::string, EntryType> readAll(int fd, std::error_code& error) {
    std::map<std::string, EntryType> seen;
    const FolderEntryVisitor record = [&seen](std::string_view name, EntryType type) {
        // emplace refuses a name it already holds, so a repeated entry fails here instead of
        // vanishing in the map.
        EXPECT_TRUE(seen.emplace(name, type).second) << "twice: " << name;
    };
    error = readFolder(fd, record);
    return seen;
}

TEST(ReadFolder, ReportsEveryEntryWithTheTypeTheFolderRecords) {
    const test::TempDir folder;
    folder.mkdir("sub");
    folder.write("file.txt", "x");
    folder.symlink("sub", "link");
    // A fifo is neither file, folder nor link, so it has to be reported as other.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);

    const UniqueFd fd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    std::error_code error;
    const auto seen = readAll(fd.get(), error);
    EXPECT_FALSE(error) << error.message();
    // Temporary folders live on file systems that record types, so none is unknown here.
    const std::map<std::string, EntryType> expected = {
        {"file.txt", EntryType::file},
        {"link", EntryType::symlink},
        {"pipe", EntryType::other},
        {"sub", EntryType::folder},
    };
    // The map holds neither . nor .., so a reader that passed them on would fail here.
    EXPECT_EQ(seen, expected);

    // The descriptor has been read to its end.
    EXPECT_TRUE(readAll(fd.get(), error).empty());
    EXPECT_FALSE(error);
}

TEST(ReadFolder, FailsOnWhatIsNoOpenFolder) {
    // Opening a regular file succeeds, so the error can only come from reading it as a folder.
    const UniqueFd file(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(file.get(), 0);
    std::error_code error;
    EXPECT_TRUE(readAll(file.get(), error).empty());
    EXPECT_EQ(error, std::errc::not_a_directory);
    readAll(-1, error);
    EXPECT_EQ(error, std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace nimb::fs

/*
 * Checks folder listings that give entries with name, size and kind, sorted by the bytes of the
 * name. The fixture fills a folder with 3002 entries, which are read in one call, with or without
 * a helper sharing the work, or as a list of names whose details are fetched range by range. Both
 * ways must agree. A smaller test covers byte order and errors.
 */
#include "base/prelude.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <thread>
#include <vector>

#include "fs/dir_entries.hpp"
#include "support/temp_dir.hpp"

namespace nimb::fs {
namespace {

class DirEntriesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder.mkdir("sub");
        // Enough entries for the two-thread path; sizes tell the entries apart.
        for (int i = 0; i < 3000; ++i)
            folder.write("f" + std::to_string(i), std::string(i % 7, 'x'));
        // The target doesn't exist, so following the link to learn its size would fail.
        folder.symlink("nowhere", "link");
    }

    test::TempDir folder;
};

TEST_F(DirEntriesTest, SortedWithSizesWhoeverDoesTheWork) {
    // Both vectors are declared outside the loop because the spawn callbacks hold references to
    // them.
    std::vector<std::function<void()>> deferred;
    std::vector<std::thread> threads;
    const std::vector<std::pair<const char*, Spawn>> ways = {
        {"alone", Spawn{}},
        {"helper thread", [&](std::function<void()> job) { threads.emplace_back(job); }},
        // Nobody starts the job in time: the caller takes the second half back.
        {"helper too late", [&](std::function<void()> job) { deferred.push_back(job); }},
    };
    for (const auto& [label, spawn] : ways) {
        std::vector<DirEntryStat> entries;
        // A result that converts to true is an error.
        ASSERT_FALSE(readDirEntries(folder.path().string(), entries, spawn)) << label;
        // Running the late jobs before the checks lets any write they made to the entries show up
        // there.
        for (auto& job : deferred) job();  // runs after the fact and must do nothing
        deferred.clear();
        // clear() destroys the thread objects, and destroying one that is still joinable ends the
        // program.
        for (auto& thread : threads) thread.join();
        threads.clear();
        // 3000 files, one subfolder and one link.
        ASSERT_EQ(entries.size(), 3002u) << label;
        EXPECT_TRUE(std::is_sorted(
            entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return std::string_view(a.name) < b.name; }))
            << label;
        for (const auto& entry : entries) {
            if (entry.name == "sub") {
                EXPECT_TRUE(entry.isDir) << label;
            } else if (entry.name == "link") {
                EXPECT_EQ(entry.size, 7) << label;  // the link itself: "nowhere"
                EXPECT_FALSE(entry.isDir) << label;
            } else {
                // substr(1) drops the f: f1234 must have size 1234 % 7 = 2.
                EXPECT_EQ(entry.size, std::stoi(entry.name.substr(1)) % 7) << entry.name;
            }
        }
    }
}

TEST(DirEntries, ByteOrderAndErrors) {
    const test::TempDir folder;
    // The accented name starts with byte 0xc3 and must sort after z, so bytes compare as unsigned.
    // abcdefgh is a prefix of abcdefgh1 and comes first.
    const std::vector<std::string> names = {
        "B.txt", "a.txt", "a1.txt", "b.txt", "abcdefgh1", "abcdefgh", "\xc3\xa9t\xc3\xa9", "z"};
    for (const auto& name : names) folder.write(name, "x");
    std::vector<DirEntryStat> entries;
    ASSERT_FALSE(readDirEntries(folder.path().string(), entries));
    std::vector<std::string> got;
    for (const auto& entry : entries) got.push_back(entry.name);
    EXPECT_EQ(got, (std::vector<std::string>{"B.txt", "a.txt", "a1.txt", "abcdefgh", "abcdefgh1",
                                             "b.txt", "z", "\xc3\xa9t\xc3\xa9"}));
    EXPECT_TRUE(readDirEntries((folder / "a.txt").string(), entries));
    EXPECT_TRUE(readDirEntries((folder / "missing").string(), entries));
}

TEST_F(DirEntriesTest, SortedNamesGiveTheSameEntriesRangeByRange) {
    std::vector<DirEntryStat> whole;
    ASSERT_FALSE(readDirEntries(folder.path().string(), whole));
    SortedNames names;
    ASSERT_FALSE(
        SortedNames::read(UniqueFd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY)), names));
    ASSERT_EQ(names.size(), 3002u);
    // Removed after the names were read: left out of its range, the others unchanged.
    std::filesystem::remove(folder / "f1234");
    // statRange appends, so the calls starting at 0, 1000, 2000 and 3000 build one list; std::min
    // cuts the last to 2 names.
    std::vector<DirEntryStat> ranged;
    for (std::size_t from = 0; from < names.size(); from += 1000)
        ASSERT_FALSE(
            names.statRange(from, std::min<std::size_t>(from + 1000, names.size()), ranged));
    ASSERT_EQ(ranged.size(), whole.size() - 1);
    // Leaves both lists equally long, so one index serves both below.
    std::erase_if(whole, [](const DirEntryStat& entry) { return entry.name == "f1234"; });
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(ranged[i].name, whole[i].name);
        EXPECT_EQ(ranged[i].size, whole[i].size);
        EXPECT_EQ(ranged[i].isDir, whole[i].isDir);
    }
}

}  // namespace
}  // namespace nimb::fs

/*
 * Checks a temporary file that is written out of sight and then put under its final name. It is
 * created for a folder given by path or by descriptor, written, and placed either by commit, which
 * refuses a name already taken, or by replace, which overwrites it. The tests list the folder
 * afterwards to show that no stray entry remains.
 */
#include "base/prelude.hpp"

#include "fs/temp_file.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace nimb::fs {
namespace {

namespace stdfs = std::filesystem;

// directory_iterator promises no order, so the names are sorted before they are compared.
std::vector<std::string> namesIn(const stdfs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TempFileTest, ReplaceSwapsTheContentWholeAndLeavesNothingElse) {
    const test::TempDir tmp;
    const stdfs::path folder = tmp.mkdir("files");
    tmp.write("files/f.txt", "old");

    std::error_code error;
    TempFile file = TempFile::create(folder.string(), error);
    ASSERT_FALSE(error);
    ASSERT_FALSE(file.write(std::string_view("new content")));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"f.txt"});  // unseen until then
    EXPECT_EQ(tmp.read("files/f.txt"), "old");
    ASSERT_FALSE(file.replace((folder / "f.txt").string()));
    EXPECT_EQ(tmp.read("files/f.txt"), "new content");
    // A successful replace uses the object up, as a successful commit does in the next test.
    EXPECT_FALSE(file.valid());

    // Its folder moved away meanwhile: the replace fails and nothing is left anywhere.
    TempFile orphan = TempFile::create(folder.string(), error);
    ASSERT_FALSE(error);
    ASSERT_FALSE(orphan.write(std::string_view("lost")));
    stdfs::rename(folder, tmp / "moved");
    EXPECT_TRUE(orphan.replace((folder / "f.txt").string()));
    // Assigning an empty object lets go of the orphan before the listing, so anything its cleanup
    // left behind would be seen.
    orphan = TempFile();
    EXPECT_EQ(namesIn(tmp / "moved"), std::vector<std::string>{"f.txt"});
}

TEST(TempFileTest, LandsInTheFolderThatWasOpenedWhateverIsRenamedMeanwhile) {
    const test::TempDir tmp;
    tmp.mkdir("folder");
    // The descriptor stays with the folder itself through the rename below, which a path would
    // not.
    const UniqueFd folder(::open((tmp / "folder").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    std::error_code error;
    TempFile file = TempFile::create(folder.get(), error);
    ASSERT_FALSE(error);
    ASSERT_FALSE(file.write(std::string_view("kept")));
    // The name now leads elsewhere; the file still goes where it was opened.
    stdfs::rename(tmp / "folder", tmp / "renamed");
    tmp.symlink("elsewhere", "folder");
    ASSERT_FALSE(file.commit(folder.get(), "f.txt"));
    EXPECT_EQ(tmp.read("renamed/f.txt"), "kept");
    EXPECT_FALSE(file.valid());

    TempFile second = TempFile::create(folder.get(), error);
    ASSERT_FALSE(second.write(std::string_view("second")));
    EXPECT_EQ(second.commit(folder.get(), "f.txt"), std::errc::file_exists);  // never replaces
    // The refused commit left the object usable: the same content can still be placed.
    ASSERT_FALSE(second.replace(folder.get(), "f.txt"));
    EXPECT_EQ(tmp.read("renamed/f.txt"), "second");
    EXPECT_EQ(namesIn(tmp / "renamed"), std::vector<std::string>{"f.txt"});
}

}  // namespace
}  // namespace nimb::fs

#include "base/prelude.hpp"

#include "fs/temp_file.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace nimb::fs {
namespace {

namespace stdfs = std::filesystem;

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
    EXPECT_FALSE(file.valid());

    // Its folder moved away meanwhile: the replace fails and nothing is left anywhere.
    TempFile orphan = TempFile::create(folder.string(), error);
    ASSERT_FALSE(error);
    ASSERT_FALSE(orphan.write(std::string_view("lost")));
    stdfs::rename(folder, tmp / "moved");
    EXPECT_TRUE(orphan.replace((folder / "f.txt").string()));
    orphan = TempFile();
    EXPECT_EQ(namesIn(tmp / "moved"), std::vector<std::string>{"f.txt"});
}

}  // namespace
}  // namespace nimb::fs

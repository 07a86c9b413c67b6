#include "base/prelude.hpp"

#include "fs/temp_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nimb::fs {
namespace {

namespace stdfs = std::filesystem;

std::string contentOf(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> namesIn(const stdfs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TempFileTest, ReplaceSwapsTheContentWholeAndLeavesNothingElse) {
    const stdfs::path folder =
        stdfs::temp_directory_path() / ("temp_file_test_" + std::to_string(::getpid()));
    stdfs::remove_all(folder);
    stdfs::create_directories(folder);
    std::ofstream(folder / "f.txt") << "old";

    std::error_code error;
    TempFile file = TempFile::create(folder.string(), error);
    ASSERT_FALSE(error);
    ASSERT_FALSE(file.write(std::string_view("new content")));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"f.txt"});  // unseen until then
    EXPECT_EQ(contentOf(folder / "f.txt"), "old");
    ASSERT_FALSE(file.replace((folder / "f.txt").string()));
    EXPECT_EQ(contentOf(folder / "f.txt"), "new content");
    EXPECT_FALSE(file.valid());

    // Its folder moved away meanwhile: the replace fails and nothing is left anywhere.
    TempFile orphan = TempFile::create(folder.string(), error);
    ASSERT_FALSE(error);
    ASSERT_FALSE(orphan.write(std::string_view("lost")));
    stdfs::rename(folder, folder.string() + "-moved");
    EXPECT_TRUE(orphan.replace((folder / "f.txt").string()));
    orphan = TempFile();
    EXPECT_EQ(namesIn(folder.string() + "-moved"), std::vector<std::string>{"f.txt"});
    stdfs::remove_all(folder.string() + "-moved");
}

}  // namespace
}  // namespace nimb::fs

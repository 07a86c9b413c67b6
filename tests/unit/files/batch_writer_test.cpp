#include "base/prelude.hpp"

#include "files/batch_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/fake_writer.hpp"
#include "support/temp_dir.hpp"

namespace nimb::files {
namespace {

using net::test::runTask;

std::uint64_t sizeOnDisk(const fs::TempFile& file) {
    struct stat st {};
    return ::fstat(file.fd(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string contentOf(const fs::TempFile& file) {
    std::string content(sizeOnDisk(file), '\0');
    const ssize_t n = ::pread(file.fd(), content.data(), content.size(), 0);
    content.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return content;
}

// Appends each piece and notes how much of the file is on disk afterwards, then flushes.
net::Task<void> writeInPieces(BatchWriter& writer, const fs::TempFile& file,
                              std::vector<std::string> pieces, std::vector<std::uint64_t>& onDisk) {
    for (const std::string& piece : pieces) {
        const std::error_code error = co_await writer.append(piece);
        EXPECT_FALSE(error) << error.message();
        onDisk.push_back(sizeOnDisk(file));
    }
    const std::error_code error = co_await writer.flush();
    EXPECT_FALSE(error) << error.message();
    onDisk.push_back(sizeOnDisk(file));
}

net::Task<void> appendAndFlush(BatchWriter& writer, std::error_code& appended,
                               std::error_code& flushed) {
    appended = co_await writer.append(std::string_view("x"));
    flushed = co_await writer.flush();
}

// Memory holds one batch at most: a full batch goes to the disk at once, the rest on flush,
// all of it in order.
TEST(BatchWriter, WritesEachFullBatchAtOnceAndTheRestOnFlush) {
    const test::TempDir folder;
    std::error_code error;
    auto file = std::make_shared<fs::TempFile>(fs::TempFile::create(folder.path().string(), error));
    ASSERT_FALSE(error);

    // Eleven pieces of 100,000 bytes, each of its own letter, pass the batch size once.
    std::vector<std::string> pieces;
    std::string whole;
    for (char letter = 'a'; letter < 'a' + 12; ++letter) {
        pieces.emplace_back(100'000, letter);
        whole += pieces.back();
    }
    BatchWriter writer(file);
    std::vector<std::uint64_t> onDisk;
    runTask(writeInPieces(writer, *file, pieces, onDisk));

    std::vector<std::uint64_t> expected(10, 0);  // ten pieces wait in memory
    expected.insert(expected.end(), {1'100'000, 1'100'000, 1'200'000});
    EXPECT_EQ(onDisk, expected);
    EXPECT_TRUE(contentOf(*file) == whole);
}

// Bytes read into room(), pieces appended and pieces written in place keep their order; a
// piece longer than a batch is kept whole, and one written in place leaves nothing behind.
net::Task<void> mixRoomAndAppend(BatchWriter& writer, const fs::TempFile& file,
                                 std::string& whole) {
    for (int round = 0; round < 3; ++round) {
        const std::span<char> room = writer.room();
        const std::size_t n = std::min<std::size_t>(room.size(), 300'001);
        std::fill_n(room.data(), n, static_cast<char>('a' + round));
        whole.append(room.data(), n);
        EXPECT_FALSE(co_await writer.commit(n));
    }
    const std::string big(BatchWriter::batchBytes * 2 + 5, 'z');
    whole += big;
    EXPECT_FALSE(co_await writer.append(big));
    const std::string small(1000, 'y');
    whole += small;
    EXPECT_FALSE(co_await writer.appendInPlace(small));
    const std::string large(BatchWriter::batchBytes, 'x');
    whole += large;
    EXPECT_FALSE(co_await writer.appendInPlace(large));
    EXPECT_EQ(sizeOnDisk(file), whole.size());  // the kept bytes and the piece, at once
    EXPECT_FALSE(co_await writer.flush());
}

TEST(BatchWriter, KeepsEveryWayOfAddingBytesInOrder) {
    const test::TempDir folder;
    std::error_code error;
    auto file = std::make_shared<fs::TempFile>(fs::TempFile::create(folder.path().string(), error));
    ASSERT_FALSE(error);
    BatchWriter writer(file);
    std::string whole;
    runTask(mixRoomAndAppend(writer, *file, whole));
    EXPECT_EQ(sizeOnDisk(*file), whole.size());
    EXPECT_TRUE(contentOf(*file) == whole);
}

TEST(BatchWriter, ReportsAFailedWrite) {
    BatchWriter writer(std::make_shared<fs::TempFile>());  // no descriptor: every write fails
    std::error_code appended;
    std::error_code flushed;
    runTask(appendAndFlush(writer, appended, flushed));
    EXPECT_FALSE(appended);  // only kept so far
    EXPECT_EQ(flushed, std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace nimb::files

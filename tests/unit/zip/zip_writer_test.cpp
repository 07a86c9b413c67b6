/*
 * Drives ZipWriter directly with hand-made entries, without a folder walk, and checks its error
 * codes, its handling of a refusing sink and the bytes it produces. The calls run beginEntry(),
 * write() any number of times, then finish(). endEntry() may be left out: the next beginEntry() or
 * finish() closes the open entry, which the round-trip tests rely on. Archives go to a sink or a
 * string and are then read back by zipfile and unzip, so the writer is not judged by its own code.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive_check.hpp"
#include "support/temp_dir.hpp"
#include "zip/zip_writer.hpp"

namespace nimb::zip {
namespace {

using nimb::test::TempDir;
using test::FileSink;

// Keeps the low byte of each generated number. The seed makes runs repeatable and lets one test
// use several unrelated blocks of noise.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// Level 0 means stored blocks. What counts is the text after the last dot of the last path
// component, in either case: "dir.jpg/readme" and "archive.zip/" have none there, "jpg" has no
// dot, and "jpgjpgjpg" must not match by its beginning.
TEST(ZipLevel, AlreadyCompressedFormatsGetStoredBlocks) {
    const struct {
        const char* name;
        int level;
    } cases[] = {
        {"photo.jpg", 0},      {"PHOTO.JPEG", 0},  {"dir/clip.Mp4", 0}, {"a.tar.gz", 0},
        {"b.zst", 0},          {"report.docx", 0}, {"x.7z", 0},         {"notes.txt", 1},
        {"data.bin", 1},       {"Makefile", 1},    {"archive.zip/", 1}, {"jpg", 1},
        {"dir.jpg/readme", 1}, {"trailing.", 1},   {".png", 0},         {"long.jpgjpgjpg", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(deflateLevelFor(c.name), c.level) << c.name;
}

TEST(ZipWriterTest, MisuseIsRefusedWithoutBreakingTheArchive) {
    std::string archive;
    ZipWriter writer([&](std::span<const char> piece) {
        archive.append(piece.data(), piece.size());
        return true;
    });
    EXPECT_EQ(writer.write(std::string_view("x")), ZipError::noOpenEntry);
    EXPECT_EQ(writer.endEntry(), ZipError::noOpenEntry);
    // The ZIP header keeps the name length in 16 bits, so 65535 bytes is the most it can hold. The
    // refusal opens no entry, which is why the count below is 1, for "folder/" alone.
    EXPECT_EQ(writer.beginEntry({std::string(70000, 'n'), false, 0, 0100644, 1, 0}),
              ZipError::nameTooLong);
    ASSERT_FALSE(writer.beginEntry({"folder/", true, 0, 040755, 1, 0}));
    EXPECT_EQ(writer.write(std::string_view("x")), ZipError::entryIsFolder);
    ASSERT_FALSE(writer.finish());
    EXPECT_EQ(writer.beginEntry({"late", false, 0, 0100644, 1, 0}), ZipError::finished);
    EXPECT_EQ(writer.finish(), ZipError::finished);
    EXPECT_EQ(writer.entryCount(), 1u);
    // The refused calls must not have been counted as output, so the total equals what the sink
    // received.
    EXPECT_EQ(writer.bytesWritten(), archive.size());
}

TEST(ZipWriterTest, ARefusingSinkStopsEveryLaterCall) {
    int calls = 0;
    // Accepts two pieces and refuses the third.
    ZipWriter writer([&](std::span<const char>) { return ++calls < 3; });
    ASSERT_FALSE(writer.beginEntry({"big.bin", false, 0, 0100644, 0, 0}));
    // One MiB of noise at level 0 cannot shrink, so this single write is large enough to reach the
    // third sink call.
    const std::string data = randomBytes(1 << 20, 1);
    EXPECT_EQ(writer.write(data), ZipError::stopped);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(writer.write(data), ZipError::stopped);
    EXPECT_EQ(writer.endEntry(), ZipError::stopped);
    EXPECT_EQ(writer.beginEntry({"next", false, 0, 0100644, 1, 0}), ZipError::stopped);
    EXPECT_EQ(writer.flush(), ZipError::stopped);
    EXPECT_EQ(writer.finish(), ZipError::stopped);
    // Still 3: the calls after the refusal returned stopped without trying the sink again.
    EXPECT_EQ(calls, 3);
}

// Data handed over in uneven pieces, at the levels the walk uses and the extremes; an entry
// whose local header announced 64-bit sizes that it then did not need; and one that goes
// from compressed to stored blocks and back.
TEST(ZipWriterTest, EntriesRoundTripThroughIndependentReaders) {
    TempDir dir;
    const auto path = dir.path() / "out.zip";
    const std::string text = [] {
        std::string s;
        for (int i = 0; s.size() < 300000; ++i)
            s += "line " + std::to_string(i) + " of some text\n";
        return s;
    }();
    const std::string noise = randomBytes(200000, 2);
    // Noise for one probe window and one stored stretch, then text that compresses again.
    const std::size_t noiseLength = (16 << 20) + (256 << 10);
    const std::string mixed = randomBytes(noiseLength, 3) + text + text;
    const struct {
        // The initializers below give name, folder flag, modification time, mode, Deflate level
        // and expected size, in that order.
        EntryInfo info;
        const std::string& data;
    } entries[] = {
        {{"stored.jpg", false, 1700000000, 0100644, 0, noise.size()}, noise},
        {{"fast.txt", false, 1700000000, 0100600, 1, text.size()}, text},
        {{"best.txt", false, 1700000000, 0100755, 9, text.size()}, text},
        {{"announced-large.txt", false, 1700000000, 0100644, 1, 0x100000000ull}, text},
        {{"mixed.bin", false, 1700000000, 0100644, 1, mixed.size()}, mixed},
    };
    FileSink sink(path);
    {
        ZipWriter writer(std::ref(sink));
        for (const auto& e : entries) {
            ASSERT_FALSE(writer.beginEntry(e.info));
            // Steps grow as 1, 4, 13, 40, so the writes start at 0, 1, 5, 18 and 58 and fall at
            // odd places relative to the writer's buffers. substr() cuts the last piece at the end
            // of the data.
            for (std::size_t at = 0, step = 1; at < e.data.size(); at += step, step = step * 3 + 1)
                ASSERT_FALSE(writer.write(std::string_view(e.data).substr(at, step)));
        }
        ASSERT_FALSE(writer.finish());
    }
    ASSERT_TRUE(sink.close());
    EXPECT_LE(sink.largestPiece(), ZipWriter::pieceSize);

    const auto read = test::readWithZipfile(path);
    ASSERT_TRUE(read.readable);
    EXPECT_EQ(read.badMember, "");
    ASSERT_EQ(read.entries.size(), std::size(entries));
    for (std::size_t i = 0; i < read.entries.size(); ++i) {
        const auto& got = read.entries[i];
        SCOPED_TRACE(got.name);
        EXPECT_EQ(got.name, entries[i].info.name);
        EXPECT_EQ(got.size, entries[i].data.size());
        EXPECT_EQ(got.sha256, test::sha256Hex(entries[i].data));
        // Also holds for level 0: stored blocks are part of a Deflate stream, so the method is not
        // 0.
        EXPECT_EQ(got.method, 8);
        EXPECT_EQ(got.externalAttributes >> 16, entries[i].info.mode);
        EXPECT_TRUE(got.descriptorMatches);
        // The local header goes out before the data, so it can only follow the announced size.
        // 0x100000000 exceeds 0xFFFFFFFF and brings the 64-bit field, while the central directory,
        // written last, knows the real size of about 300000 bytes and needs none.
        EXPECT_EQ(got.localZip64, entries[i].info.expectedSize >= 0xFFFFFFFFull);
        EXPECT_FALSE(got.centralZip64);
    }
    EXPECT_GT(read.entries[0].compressedSize, noise.size());  // stored blocks, never smaller
    EXPECT_LT(read.entries[1].compressedSize, text.size() / 3);
    EXPECT_LE(read.entries[2].compressedSize, read.entries[1].compressedSize);
    // The input is the noise plus two copies of text. Ending below the noise plus one copy proves
    // that compression resumed after the stored stretch.
    EXPECT_LT(read.entries[4].compressedSize, noiseLength + text.size());
    EXPECT_FALSE(read.zip64End);
    const auto unzip = test::unzipTest(path);
    EXPECT_EQ(unzip.status, 0) << unzip.output;
}

// From the count limit on (0xFFFF; lowered to 16 here, which readers check the same way,
// as the 16-bit slot then holds 0xFFFF) the ZIP64 end records appear.
TEST(ZipWriterTest, EntryCountFromTheLimitUsesZip64EndRecords) {
    TempDir dir;
    Zip64Limits limits;
    limits.count16 = 16;
    // One below the limit, exactly at it and well above; 16 itself must already switch to the
    // ZIP64 records.
    for (const std::size_t count : {std::size_t{15}, std::size_t{16}, std::size_t{40}}) {
        SCOPED_TRACE(count);
        std::string archive;
        ZipWriter writer(
            [&](std::span<const char> piece) {
                archive.append(piece.data(), piece.size());
                return true;
            },
            limits);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_FALSE(writer.beginEntry({"f" + std::to_string(i), false, 0, 0100644, 1, 0}));
        }
        ASSERT_FALSE(writer.finish());
        // The archive ends with the 22-byte end record, and the 20-byte ZIP64 locator, if there is
        // one, sits right before it. Its signature is therefore looked for 42 bytes from the end.
        const bool hasLocator = archive.substr(archive.size() - 22 - 20, 4) == "PK\x06\x07";
        EXPECT_EQ(hasLocator, count >= limits.count16);

        const auto path = dir.path() / "many.zip";
        // Each round overwrites the same file. The temporary stream closes at the end of the
        // statement, so the readers below see the whole archive.
        std::ofstream(path, std::ios::binary) << archive;
        const auto read = test::readWithZipfile(path, false);
        ASSERT_TRUE(read.readable);
        EXPECT_EQ(read.badMember, "");
        EXPECT_EQ(read.entries.size(), count);
        EXPECT_EQ(read.zip64End, count >= limits.count16);
        const auto unzip = test::unzipTest(path);
        EXPECT_EQ(unzip.status, 0) << unzip.output;
    }
}

}  // namespace
}  // namespace nimb::zip

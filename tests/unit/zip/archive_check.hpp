#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Independent readers for the archives the tests write: Python's zipfile (plus a look at the
// raw local headers and data descriptors) and Info-ZIP's `unzip -t`.
namespace nimb::zip::test {

struct ReadEntry {
    std::string name;
    int flags = 0;
    int localFlags = 0;
    int method = 0;
    int system = 0;  // "version made by" high byte: 3 is Unix
    std::uint32_t externalAttributes = 0;
    std::vector<int> dateTime;  // year, month, day, hour, minute, second as stored
    std::int64_t modTime = 0;   // extended timestamp of the central header
    std::int64_t localModTime = 0;
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t headerOffset = 0;
    std::uint64_t end = 0;  // just past the entry's data descriptor
    bool centralZip64 = false;
    bool localZip64 = false;
    bool descriptorMatches = false;  // the descriptor repeats the central CRC and sizes
    std::string sha256;              // of the content, when asked for and below 256 MiB
};

struct ReadArchive {
    bool readable = false;  // zipfile opened it and the raw checks ran
    std::string badMember;  // testzip's first entry with a wrong CRC, empty when all match
    bool zip64End = false;  // the ZIP64 end record and locator precede the end record
    std::vector<ReadEntry> entries;
};

ReadArchive readWithZipfile(const std::filesystem::path& archive, bool withContent = true);

// Lower-case hexadecimal, as Python's hexdigest() gives it.
std::string sha256Hex(std::string_view data);

struct CommandResult {
    int status = -1;
    std::string output;
};
// Tests every entry, or only the one named.
CommandResult unzipTest(const std::filesystem::path& archive, const std::string& member = "");

// Writes an archive to a file, leaving holes for aligned blocks of zeros so that archives of
// several GiB of stored zeros cost no disk space. Records where each piece ended.
class FileSink {
  public:
    explicit FileSink(const std::filesystem::path& path);
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool operator()(std::span<const char> piece);
    bool close();  // sets the final length

    std::uint64_t size() const { return size_; }
    const std::vector<std::uint64_t>& pieceEnds() const { return pieceEnds_; }
    std::size_t largestPiece() const { return largestPiece_; }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<std::uint64_t> pieceEnds_;
    std::size_t largestPiece_ = 0;
};

}  // namespace nimb::zip::test

#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <string>

// The byte layout of the records a streaming zip writer emits: every entry Deflate with a
// data descriptor, its name flagged UTF-8, Unix mode and extended timestamp, and ZIP64 fields
// wherever a value reaches its 32-bit (or, for the entry count, 16-bit) limit.
namespace nimb::zip {

// Where values move into ZIP64 fields: at or above these limits. Readers look in the ZIP64
// fields whenever a 32-bit slot holds 0xFFFFFFFF (the 16-bit count 0xFFFF), whatever the
// value, so lower limits give small archives that real readers check the same way; tests
// use that to cross the limits with a few MiB instead of 4 GiB.
struct Zip64Limits {
    std::uint64_t field32 = 0xFFFFFFFF;
    std::uint64_t count16 = 0xFFFF;
};

struct EntryRecord {
    std::string name;
    bool isDir = false;
    std::uint32_t mode = 0;  // st_mode
    std::int64_t modTime = 0;
    std::uint64_t localHeaderOffset = 0;
    bool zip64Local = false;  // the local header announces 64-bit sizes
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
};

// Whether an entry expected to hold this much data announces 64-bit sizes up front.
bool needsZip64LocalHeader(std::uint64_t expectedSize, const Zip64Limits& limits);

std::string localHeader(const EntryRecord& entry);
std::string dataDescriptor(const EntryRecord& entry, const Zip64Limits& limits);
std::string centralHeader(const EntryRecord& entry, const Zip64Limits& limits);
// The end of central directory record, preceded by the ZIP64 end record and its locator when
// needed; `endOffset` is where these records begin.
std::string endRecords(std::uint64_t count, std::uint64_t directoryOffset,
                       std::uint64_t directorySize, std::uint64_t endOffset,
                       const Zip64Limits& limits);

}  // namespace nimb::zip

/*
 * Turns an entry's metadata, or the totals of the archive, into the exact bytes of zip headers,
 * descriptors and end records, returned as strings with no I/O and no state kept between calls.
 * The same EntryRecord passes through three stages: localHeader before the data, dataDescriptor
 * once checksum and sizes are known, and centralHeader when the directory is written. Its name,
 * modTime and zip64Local must therefore stay unchanged in between. The later stages also need the
 * same limits, since these decide which numbers move to 64-bit fields.
 */
#include "zip/zip_records.hpp"

#include <algorithm>
#include <ctime>
#include <limits>
#include <string_view>

#include <sys/stat.h>

namespace nimb::zip {

namespace {

constexpr std::uint32_t localHeaderSignature = 0x04034b50;
constexpr std::uint32_t dataDescriptorSignature = 0x08074b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t zip64EndSignature = 0x06064b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t endSignature = 0x06054b50;

constexpr std::uint16_t flagDataDescriptor = 0x0008;
constexpr std::uint16_t flagUtf8Name = 0x0800;
constexpr std::uint16_t methodDeflate = 8;
constexpr std::uint16_t versionDeflate = 20;
constexpr std::uint16_t versionZip64 = 45;
constexpr std::uint16_t versionMadeByUnix = (3 << 8) | versionZip64;

constexpr std::uint16_t extraZip64 = 0x0001;
constexpr std::uint16_t extraTimestamp = 0x5455;
constexpr std::uint8_t timestampHasModTime = 0x01;

constexpr std::uint32_t maxField32 = 0xFFFFFFFF;  // the value lives in ZIP64 fields
constexpr std::uint16_t maxField16 = 0xFFFF;
constexpr std::uint32_t msdosDirectoryBit = 0x10;


// Little-endian fields of a header, gathered before they go out in one piece.
class Fields {
  public:
    Fields& u8(std::uint8_t v) { return bytes(&v, 1); }
    Fields& u16(std::uint16_t v) { return little(v, 2); }
    Fields& u32(std::uint32_t v) { return little(v, 4); }
    Fields& u64(std::uint64_t v) { return little(v, 8); }
    Fields& text(std::string_view s) { return bytes(s.data(), s.size()); }
    Fields& append(const Fields& other) { return text(other.data_); }
    std::size_t size() const { return data_.size(); }
    std::string take() && { return std::move(data_); }

  private:
    // Shifting, rather than copying memory, keeps the output independent of the host's byte order:
    // 0x04034b50 with width 4 comes out as 50 4b 03 04.
    Fields& little(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) data_.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    Fields& bytes(const void* p, std::size_t n) {
        data_.append(static_cast<const char*>(p), n);
        return *this;
    }
    std::string data_;
};

struct DosDateTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};

// MS-DOS time and date count from 1980 to 2107, in local time, to the even second.
DosDateTime dosDateTime(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    // A time that cannot be converted or falls before 1980 becomes 1980-01-01 00:00. Month and day
    // count from 1, so an all-zero date would name no real day.
    if (::localtime_r(&t, &local) == nullptr || local.tm_year < 80) return {0, (1 << 5) | 1};
    // Years past 2107 are pinned to 2107-12-31 23:59:58, because a year offset above 127 would
    // overflow its 7 bits.
    if (local.tm_year > 207) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    // For 2024-03-15 13:45:30 the time is 26624 + 1440 + 15 = 28079 and the date is 22528 + 96 +
    // 15 = 22639.
    return {static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                       (local.tm_sec / 2)),
            static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                       local.tm_mday)};
}

std::uint32_t timestampField(std::int64_t unixSeconds) {
    // The field is a signed 32-bit number, so a time past January 2038 is held at 2147483647
    // instead of wrapping round to a date in 1901.
    const auto clamped = std::clamp<std::int64_t>(unixSeconds, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max());
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(clamped));
}

Fields timestampExtra(std::int64_t modTime) {
    Fields extra;
    // The 5 counts what follows it, one flag byte and four time bytes; with tag and length the
    // block takes 9 bytes.
    extra.u16(extraTimestamp).u16(5).u8(timestampHasModTime).u32(timestampField(modTime));
    return extra;
}

// The limit itself already counts as too large: with the default limits, a real value of
// 0xFFFFFFFF in a 32-bit slot would be read as the ZIP64 marker.
bool needs64(std::uint64_t v, const Zip64Limits& limits) {
    return v >= limits.field32;
}

std::uint32_t field32(std::uint64_t v, const Zip64Limits& limits) {
    return needs64(v, limits) ? maxField32 : static_cast<std::uint32_t>(v);
}

std::uint32_t externalAttributes(bool isDir, std::uint32_t mode) {
    // A mode that carries only permissions gets its file type from isDir. A file with 0644 becomes
    // 0100644 and ends up as 0x81A40000; a folder with 0755 becomes 0x41ED0010, the low byte being
    // the MS-DOS bit.
    if ((mode & S_IFMT) == 0) mode |= isDir ? S_IFDIR : S_IFREG;
    return (mode << 16) | (isDir ? msdosDirectoryBit : 0);
}

}  // namespace

// The margin shrinks with the limit: a field32 of 1048576 gives a margin of 16384, so sizes from
// 1032192 up announce ZIP64.
bool needsZip64LocalHeader(std::uint64_t expectedSize, const Zip64Limits& limits) {
    // A file this close to the limit (64 MiB below 4 GiB) may need 64-bit sizes once
    // compressed (stored blocks add a few bytes per block) or once it grew while being read.
    return expectedSize >= limits.field32 - limits.field32 / 64;
}

// The name's length is cast to 16 bits, so a name above 65535 bytes would corrupt the header;
// ZipWriter::beginEntry turns such names away first.
std::string localHeader(const EntryRecord& entry) {
    Fields extra;
    // Both sizes are still unknown and stay zero, but the block must be present: it is what
    // announces 8-byte sizes in the descriptor.
    if (entry.zip64Local) extra.u16(extraZip64).u16(16).u64(0).u64(0);
    extra.append(timestampExtra(entry.modTime));

    const DosDateTime when = dosDateTime(entry.modTime);
    // With a data descriptor the checksum and sizes are zero here; ZIP64 points to its extra.
    const std::uint32_t sizeField = entry.zip64Local ? maxField32 : 0;
    Fields header;
    header.u32(localHeaderSignature)
        .u16(entry.zip64Local ? versionZip64 : versionDeflate)
        .u16(flagUtf8Name | flagDataDescriptor)
        .u16(methodDeflate)
        .u16(when.time)
        .u16(when.date)
        .u32(0)
        .u32(sizeField)
        .u32(sizeField)
        .u16(static_cast<std::uint16_t>(entry.name.size()))
        .u16(static_cast<std::uint16_t>(extra.size()))
        .text(entry.name)
        .append(extra);
    return std::move(header).take();
}

std::string dataDescriptor(const EntryRecord& entry, const Zip64Limits& limits) {
    // Readers size the descriptor by the local header's ZIP64 extra; an entry that outgrew
    // its announcement still needs 64-bit sizes, which only the central directory explains.
    const bool wide = entry.zip64Local || needs64(entry.compressedSize, limits) || needs64(entry.size, limits);
    Fields descriptor;
    descriptor.u32(dataDescriptorSignature).u32(entry.crc);
    if (wide) {
        descriptor.u64(entry.compressedSize).u64(entry.size);
    } else {
        descriptor.u32(static_cast<std::uint32_t>(entry.compressedSize))
            .u32(static_cast<std::uint32_t>(entry.size));
    }
    return std::move(descriptor).take();
}

std::string centralHeader(const EntryRecord& entry, const Zip64Limits& limits) {
    // The ZIP64 extra holds exactly the fields whose 32-bit slot is saturated, in this order.
    Fields zip64;
    // The uncompressed size comes first here, the reverse of the two 32-bit slots in the header
    // below. Each test must match the field32 call for the same value, or a reader would take one
    // number for another: if only the offset is saturated, the block holds just those 8 bytes.
    if (needs64(entry.size, limits)) zip64.u64(entry.size);
    if (needs64(entry.compressedSize, limits)) zip64.u64(entry.compressedSize);
    if (needs64(entry.localHeaderOffset, limits)) zip64.u64(entry.localHeaderOffset);
    Fields extra;
    if (zip64.size() > 0)
        extra.u16(extraZip64).u16(static_cast<std::uint16_t>(zip64.size())).append(zip64);
    extra.append(timestampExtra(entry.modTime));

    // An entry announced as ZIP64 keeps version 45 even when its final sizes fit, so that this
    // record agrees with its local header.
    const bool usesZip64 = entry.zip64Local || zip64.size() > 0;
    const DosDateTime when = dosDateTime(entry.modTime);
    Fields header;
    header.u32(centralHeaderSignature)
        .u16(versionMadeByUnix)
        .u16(usesZip64 ? versionZip64 : versionDeflate)
        .u16(flagUtf8Name | flagDataDescriptor)
        .u16(methodDeflate)
        .u16(when.time)
        .u16(when.date)
        .u32(entry.crc)
        .u32(field32(entry.compressedSize, limits))
        .u32(field32(entry.size, limits))
        .u16(static_cast<std::uint16_t>(entry.name.size()))
        .u16(static_cast<std::uint16_t>(extra.size()))
        .u16(0)  // comment length
        .u16(0)  // disk number
        .u16(0)  // internal attributes
        .u32(externalAttributes(entry.isDir, entry.mode))
        .u32(field32(entry.localHeaderOffset, limits))
        .text(entry.name)
        .append(extra);
    return std::move(header).take();
}

std::string endRecords(std::uint64_t count, std::uint64_t directoryOffset,
                       std::uint64_t directorySize, std::uint64_t endOffset,
                       const Zip64Limits& limits) {
    Fields records;
    // One value at its limit is enough to bring in both ZIP64 records, which then carry all the
    // totals, including those that would have fitted.
    if (count >= limits.count16 || needs64(directoryOffset, limits) || needs64(directorySize, limits)) {
        const std::uint64_t zip64EndOffset = endOffset;
        records.u32(zip64EndSignature)
            .u64(44)  // size of the rest of this record
            .u16(versionMadeByUnix)
            .u16(versionZip64)
            .u32(0)  // this disk
            .u32(0)  // disk of the central directory
            .u64(count)
            .u64(count)
            .u64(directorySize)
            .u64(directoryOffset);
        // The locator has a fixed length and sits right before the end record, so a reader working
        // back from the end of the archive finds it and, through endOffset, the ZIP64 record.
        records.u32(zip64LocatorSignature).u32(0).u64(zip64EndOffset).u32(1);
    }
    // Each slot saturates on its own: 70000 entries in a small archive give a count of 0xFFFF next
    // to the true 32-bit size and offset.
    const auto count16 =
        count >= limits.count16 ? maxField16 : static_cast<std::uint16_t>(count);
    records.u32(endSignature)
        .u16(0)
        .u16(0)
        .u16(count16)
        .u16(count16)
        .u32(field32(directorySize, limits))
        .u32(field32(directoryOffset, limits))
        .u16(0);  // comment length
    return std::move(records).take();
}

}  // namespace nimb::zip

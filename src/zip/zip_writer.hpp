#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zip/zip_records.hpp"

namespace nimb::zip {

// Receives the archive's bytes in order; answers false when the receiver is gone (stop then).
using ZipSink = std::function<bool(std::span<const char>)>;

enum class ZipError {
    stopped = 1,    // the sink refused bytes: the archive cannot be completed any more
    deflateFailed,  // zlib reported an error
    nameTooLong,    // an entry name longer than a zip header can hold
    noOpenEntry,    // write() or endEntry() without beginEntry()
    entryIsFolder,  // write() into a folder entry
    finished,       // a call after finish()
};

const std::error_category& zipCategory();
std::error_code make_error_code(ZipError error);

}  // namespace nimb::zip

template <>
struct std::is_error_code_enum<nimb::zip::ZipError> : std::true_type {};

namespace nimb::zip {

struct EntryInfo {
    std::string name;  // relative, "/"-separated; a folder's name ends with "/"
    bool isDir = false;
    std::int64_t modTime = 0;  // Unix seconds
    std::uint32_t mode = 0;    // st_mode, file type bits included
    // zlib level 0..9; 0 writes Deflate's stored blocks. Above 0, a stretch of data that
    // does not compress is written as stored blocks, and compression is tried again later.
    int level = 1;
    // The size the data is expected to have (a file's size on disk). Sizes are only known
    // after the data, so this decides whether the local header announces 64-bit sizes.
    std::uint64_t expectedSize = 0;
};

// A streaming zip writer: every entry is Deflate (method 8) with a data descriptor, names
// flagged UTF-8, Unix modes, and ZIP64 records wherever sizes, offsets or the entry count
// need them. It never seeks: bytes leave through the sink in pieces of at most pieceSize.
//
// Every call answers an error_code. Once the sink refuses bytes or zlib fails, the writer
// is broken: every later call does nothing and answers that same error.
class ZipWriter {
  public:
    static constexpr std::size_t pieceSize = 64 * 1024;

    explicit ZipWriter(ZipSink sink, Zip64Limits limits = {});
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts an entry, ending the open one first.
    std::error_code beginEntry(const EntryInfo& entry);
    // Adds data to the open file entry.
    std::error_code write(std::span<const char> data);
    // Ends the open entry's compressed data and writes its data descriptor.
    std::error_code endEntry();
    // Hands everything buffered so far to the sink.
    std::error_code flush();
    // Ends the open entry, writes the central directory and the end records, and flushes.
    std::error_code finish();

    std::uint64_t bytesWritten() const { return offset_; }
    std::size_t entryCount() const { return entries_.size(); }

  private:
    class Deflater;

    std::error_code usable() const;
    std::error_code fail(std::error_code error);
    void put(std::span<const char> bytes);
    std::error_code pushPiece();
    std::error_code deflateInto(std::span<const char> data, int flush);
    std::error_code adaptLevel();
    std::error_code changeLevel(int level);

    ZipSink sink_;
    Zip64Limits limits_;
    std::unique_ptr<Deflater> deflater_;
    std::vector<char> buffer_;  // pieceSize bytes; the first used_ are not yet handed out
    std::size_t used_ = 0;
    std::uint64_t offset_ = 0;          // archive bytes produced, buffered ones included
    std::vector<EntryRecord> entries_;  // the open entry last
    // The open entry's Deflate level: the one asked for, or stored blocks while the data
    // proves incompressible; and where the current measuring window began.
    struct Pacing {
        int wanted = 0;
        int current = 0;
        std::uint64_t windowIn = 0;
        std::uint64_t windowOut = 0;
    } pacing_;
    bool entryOpen_ = false;
    bool finished_ = false;
    std::error_code broken_;
};

// The zlib level for a file of this name: stored blocks (0) for formats that are already
// compressed, where Deflate would only burn time, and the fastest level (1) otherwise.
int deflateLevelFor(std::string_view name);

}  // namespace nimb::zip

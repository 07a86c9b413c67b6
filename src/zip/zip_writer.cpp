/*
 * Streams a zip archive to a sink in one forward pass. File data passes from write() through zlib
 * into buffer_, headers reach the same buffer through put(), and pushPiece() hands it on when it
 * is full or flushed. offset_ advances as bytes enter the buffer, so recorded positions hold
 * whatever has been sent. Records stay in entries_ until finish() writes the central directory
 * from them. The expected order is beginEntry(), write() as often as needed, endEntry(), and
 * finish() last; the first sink or zlib failure is kept in broken_ and ends all further output.
 */
#include "zip/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace nimb::zip {

namespace {

constexpr std::size_t maxNameLength = 0xFFFF;

// Data that Deflate cannot shrink by a tenth over a window goes out as stored blocks, which
// run some forty times faster; after a long stored stretch, compression gets another window.
constexpr std::uint64_t probeWindow = 256 * 1024;
constexpr std::uint64_t storedStretch = 16 * 1024 * 1024;

// Deflate's shortest complete stream: one final fixed-Huffman block holding only its end.
constexpr std::array<char, 2> emptyDeflateStream = {0x03, 0x00};

}  // namespace

const std::error_category& zipCategory() {
    // Error categories are compared by address, so there must be just one instance; a
    // function-local static is also initialized safely across threads.
    static const struct Category : std::error_category {
        const char* name() const noexcept override { return "zip"; }
        std::string message(int code) const override {
            switch (static_cast<ZipError>(code)) {
                case ZipError::stopped:
                    return "the archive's receiver stopped taking data";
                case ZipError::deflateFailed:
                    return "compression failed";
                case ZipError::nameTooLong:
                    return "entry name too long for a zip header";
                case ZipError::noOpenEntry:
                    return "no zip entry is open";
                case ZipError::entryIsFolder:
                    return "a folder entry holds no data";
                case ZipError::finished:
                    return "the archive is already finished";
            }
            return "unknown zip error";
        }
    } category;
    return category;
}

// With the is_error_code_enum specialization, this is what lets a function returning
// std::error_code simply return a ZipError.
std::error_code make_error_code(ZipError error) {
    return {static_cast<int>(error), zipCategory()};
}

// One raw Deflate stream, reset for every entry so its tables are allocated once.
class ZipWriter::Deflater {
  public:
    Deflater() {
        // Negative window bits select raw Deflate without zlib's own header and checksum, as zip
        // requires; write() computes the CRC itself. The level is provisional, since reset() sets
        // it for each file entry.
        ok_ = ::deflateInit2(&stream_, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) ::deflateEnd(&stream_);
    }
    // zlib's internal state points back to its z_stream, so a copied or moved stream would be
    // unusable, and two owners would free it twice.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool ok() const { return ok_; }
    bool reset(int level) {
        // Resetting comes first so that changing the level finds no data of the previous entry
        // left to flush.
        return ok_ && ::deflateReset(&stream_) == Z_OK &&
               ::deflateParams(&stream_, level, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    z_stream& stream() { return stream_; }

  private:
    z_stream stream_{};
    bool ok_ = false;
};

ZipWriter::ZipWriter(ZipSink sink, Zip64Limits limits)
    : sink_(std::move(sink)), limits_(limits), deflater_(std::make_unique<Deflater>()), buffer_(pieceSize) {
    // A constructor has no error code to return, so the failure is stored and the first call
    // reports it through usable().
    if (!deflater_->ok()) broken_ = ZipError::deflateFailed;
}

// Defined here because destroying the unique_ptr needs the complete Deflater. It sends nothing:
// bytes not yet flushed are dropped.
ZipWriter::~ZipWriter() = default;

std::error_code ZipWriter::usable() const {
    if (broken_) return broken_;
    if (finished_) return ZipError::finished;
    return {};
}

std::error_code ZipWriter::fail(std::error_code error) {
    broken_ = error;
    return error;
}

std::error_code ZipWriter::pushPiece() {
    if (broken_) return broken_;
    if (used_ == 0) return {};
    const std::size_t n = std::exchange(used_, 0);
    if (!sink_(std::span<const char>(buffer_.data(), n))) return fail(ZipError::stopped);
    return {};
}

void ZipWriter::put(std::span<const char> bytes) {
    while (!bytes.empty() && !broken_) {
        // A full buffer leaves only when more bytes arrive. Errors are kept in broken_, which
        // callers check after the call.
        if (used_ == pieceSize && pushPiece()) return;
        const std::size_t n = std::min(bytes.size(), pieceSize - used_);
        std::copy_n(bytes.data(), n, buffer_.data() + used_);
        used_ += n;
        offset_ += n;
        bytes = bytes.subspan(n);
    }
}

std::error_code ZipWriter::deflateInto(std::span<const char> data, int flush) {
    z_stream& z = deflater_->stream();
    EntryRecord& entry = entries_.back();
    // zlib counts input in 32-bit units: hand over big spans in parts.
    constexpr std::size_t maxInput = 1u << 30;
    do {
        const std::size_t part = std::min(data.size(), maxInput);
        // Only the last part carries the flush. A 2.5 GiB span goes in as 1, 1 and 0.5 GiB, the
        // first two with Z_NO_FLUSH. Empty data still makes one pass, which is how a bare flush or
        // finish works.
        const int partFlush = part == data.size() ? flush : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(part);
        int rc = Z_OK;
        for (;;) {
            if (used_ == pieceSize) {
                if (auto error = pushPiece()) return error;
            }
            z.next_out = reinterpret_cast<Bytef*>(buffer_.data() + used_);
            z.avail_out = static_cast<uInt>(pieceSize - used_);
            rc = ::deflate(&z, partFlush);
            const std::size_t produced = pieceSize - used_ - z.avail_out;
            used_ += produced;
            offset_ += produced;
            entry.compressedSize += produced;
            // Z_BUF_ERROR only says that no progress was possible. It occurs when a flush exactly
            // filled the buffer and the extra call finds nothing left to write.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return fail(ZipError::deflateFailed);
            // A flush is complete only once zlib leaves output space unused.
            const bool flushing = partFlush == Z_FINISH
                                      ? rc != Z_STREAM_END
                                      : partFlush != Z_NO_FLUSH && z.avail_out == 0;
            if (z.avail_in == 0 && !flushing) break;
        }
        data = data.subspan(part);
    } while (!data.empty());
    return {};
}

std::error_code ZipWriter::changeLevel(int level) {
    // Ending the block first makes the window's output exact and leaves deflateParams
    // nothing to flush.
    if (auto error = deflateInto({}, Z_BLOCK)) return error;
    if (used_ == pieceSize) {
        if (auto error = pushPiece()) return error;
    }
    z_stream& z = deflater_->stream();
    z.next_out = reinterpret_cast<Bytef*>(buffer_.data() + used_);
    z.avail_out = static_cast<uInt>(pieceSize - used_);
    const uInt before = z.avail_out;
    const int rc = ::deflateParams(&z, level, Z_DEFAULT_STRATEGY);
    // deflateParams may emit bytes of its own; they must be counted like any others, or the
    // recorded sizes and offsets would drift from the stream.
    const std::size_t produced = before - z.avail_out;
    used_ += produced;
    offset_ += produced;
    entries_.back().compressedSize += produced;
    // On Z_BUF_ERROR pacing_.current stays as it was, so adaptLevel() can try the switch again
    // after another window.
    if (rc == Z_OK)
        pacing_.current = level;
    else if (rc != Z_BUF_ERROR)
        return fail(ZipError::deflateFailed);  // else: level kept
    return {};
}

std::error_code ZipWriter::adaptLevel() {
    const EntryRecord& entry = entries_.back();
    const std::uint64_t windowIn = entry.size - pacing_.windowIn;
    if (pacing_.wanted == 0 || windowIn < (pacing_.current == 0 ? storedStretch : probeWindow))
        return {};
    if (pacing_.current == 0) {
        if (auto error = changeLevel(pacing_.wanted)) return error;
    } else {
        // zlib holds back output while compressing, so compressedSize lags behind the input.
        // Ending the block brings out the whole window before it is judged.
        if (auto error = deflateInto({}, Z_BLOCK)) return error;
        const std::uint64_t windowOut = entry.compressedSize - pacing_.windowOut;
        // For a window of 262144 bytes, 235930 or more bytes of output switch to stored blocks
        // (2359300 against 2359296), while 235929 keep the level.
        if (windowOut * 10 >= windowIn * 9) {
            if (auto error = changeLevel(0)) return error;
        }
    }
    pacing_.windowIn = entry.size;
    pacing_.windowOut = entry.compressedSize;
    return {};
}

std::error_code ZipWriter::beginEntry(const EntryInfo& info) {
    if (auto error = usable()) return error;
    // Checked before the open entry is ended, so a refused name leaves that entry open and the
    // writer usable.
    if (info.name.size() > maxNameLength) return ZipError::nameTooLong;
    if (entryOpen_) {
        if (auto error = endEntry()) return error;
    }
    EntryRecord entry;
    entry.name = info.name;
    entry.isDir = info.isDir;
    entry.mode = info.mode;
    entry.modTime = info.modTime;
    // Taken after endEntry(), so that the previous entry's descriptor is already counted.
    entry.localHeaderOffset = offset_;
    entry.zip64Local = !info.isDir && needsZip64LocalHeader(info.expectedSize, limits_);
    const int level = std::clamp(info.level, 0, 9);
    if (!info.isDir && !deflater_->reset(level)) return fail(ZipError::deflateFailed);
    pacing_ = {level, level, 0, 0};
    entries_.push_back(std::move(entry));
    entryOpen_ = true;
    put(localHeader(entries_.back()));
    return broken_;
}

std::error_code ZipWriter::write(std::span<const char> data) {
    if (auto error = usable()) return error;
    if (!entryOpen_) return ZipError::noOpenEntry;
    EntryRecord& entry = entries_.back();
    if (entry.isDir) return ZipError::entryIsFolder;
    while (!data.empty()) {
        // Pieces end where a measuring window ends, whatever the caller's piece size.
        std::size_t n = data.size();
        if (pacing_.wanted > 0) {
            const std::uint64_t window = pacing_.current == 0 ? storedStretch : probeWindow;
            // This never yields zero: adaptLevel() opens a new window as soon as one is full. A 1
            // MiB call on a fresh entry that compresses well is split into four pieces of 256 KiB.
            n = std::min<std::uint64_t>(n, window - (entry.size - pacing_.windowIn));
        }
        const auto piece = data.first(n);
        entry.crc = static_cast<std::uint32_t>(
            ::crc32_z(entry.crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size()));
        entry.size += piece.size();
        if (auto error = deflateInto(piece, Z_NO_FLUSH)) return error;
        if (auto error = adaptLevel()) return error;
        data = data.subspan(n);
    }
    return {};
}

std::error_code ZipWriter::endEntry() {
    if (auto error = usable()) return error;
    if (!entryOpen_) return ZipError::noOpenEntry;
    EntryRecord& entry = entries_.back();
    if (entry.isDir) {
        // The headers declare Deflate for folders too, so even no data needs a valid stream. put()
        // does not update compressedSize, hence the assignment after it.
        put(emptyDeflateStream);
        entry.compressedSize = emptyDeflateStream.size();
    } else if (auto error = deflateInto({}, Z_FINISH)) {
        return error;
    }
    entryOpen_ = false;
    put(dataDescriptor(entry, limits_));
    return broken_;
}

std::error_code ZipWriter::flush() {
    if (auto error = usable()) return error;
    // Input that zlib still holds is not forced out; it follows with later data or when the entry
    // ends.
    return pushPiece();
}

std::error_code ZipWriter::finish() {
    if (auto error = usable()) return error;
    if (entryOpen_) {
        if (auto error = endEntry()) return error;
    }
    const std::uint64_t directoryOffset = offset_;
    for (const EntryRecord& entry : entries_) put(centralHeader(entry, limits_));
    // offset_ is read after the directory and before the end records, so it marks both the end of
    // the one and the start of the other. Without entries, under the default limits, the archive
    // is just the 22-byte end record.
    put(endRecords(entries_.size(), directoryOffset, offset_ - directoryOffset, offset_, limits_));
    if (auto error = pushPiece()) return error;
    // Set only once the last piece is accepted; after a refusal, later calls answer the stored
    // error instead of finished.
    finished_ = true;
    return {};
}

}  // namespace nimb::zip

/*
 * Reads finished archives back with outside tools and supplies the sink that writes them. A Python
 * script examines the archive and prints JSON, which is turned into plain structs for the tests,
 * while unzip gives a second opinion through its exit status and output. Both run through one
 * helper that starts a shell command and collects what it prints. The sink takes an archive piece
 * by piece and needs close() before the file is read, since only then is its length final.
 */
#include "archive_check.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace nimb::zip::test {

namespace {

// Takes the archive path and "1" or "0" for hashing the content. Each entry is looked at twice,
// through zipfile's central directory and through the raw bytes at its header offset, so the two
// can be compared. A data descriptor with its signature is expected after the compressed data;
// without one, descriptor_ok is false. The search for the ZIP64 locator counts back from the end
// of the file and so assumes an archive without a trailing comment.
constexpr const char* readerScript = R"PY(
import hashlib, json, struct, sys, zipfile

def extra_fields(extra):
    fields, i = {}, 0
    while i + 4 <= len(extra):
        kind, length = struct.unpack_from('<HH', extra, i)
        fields[kind] = extra[i + 4:i + 4 + length]
        i += 4 + length
    return fields

def mod_time(fields):
    ts = fields.get(0x5455)
    return struct.unpack_from('<i', ts, 1)[0] if ts and ts[0] & 1 else None

path, with_content = sys.argv[1], sys.argv[2] == '1'
out = {'entries': []}
with zipfile.ZipFile(path) as z, open(path, 'rb') as raw:
    out['bad'] = z.testzip()
    for info in z.infolist():
        central = extra_fields(info.extra)
        raw.seek(info.header_offset)
        (sig, _, flags, _, _, _, _, _, _, name_len, extra_len) = struct.unpack('<IHHHHHIIIHH', raw.read(30))
        raw.read(name_len)
        local = extra_fields(raw.read(extra_len))
        raw.seek(info.header_offset + 30 + name_len + extra_len + info.compress_size)
        # A local ZIP64 extra announces 8-byte sizes in the data descriptor.
        fmt = '<IIQQ' if 1 in local else '<IIII'
        dsig, dcrc, dcompressed, dsize = struct.unpack(fmt, raw.read(struct.calcsize(fmt)))
        entry = {
            'name': info.filename, 'flags': info.flag_bits, 'local_flags': flags,
            'method': info.compress_type, 'system': info.create_system,
            'external': info.external_attr, 'date_time': list(info.date_time),
            'mtime': mod_time(central), 'local_mtime': mod_time(local),
            'size': info.file_size, 'compressed': info.compress_size,
            'offset': info.header_offset, 'end': raw.tell(),
            'central_zip64': 1 in central, 'local_zip64': 1 in local,
            'descriptor_ok': sig == 0x04034b50 and dsig == 0x08074b50 and dcrc == info.CRC
                             and dcompressed == info.compress_size and dsize == info.file_size,
        }
        if with_content and info.file_size < (1 << 28):
            digest = hashlib.sha256()
            with z.open(info) as data:
                for piece in iter(lambda: data.read(1 << 20), b''):
                    digest.update(piece)
            entry['sha256'] = digest.hexdigest()
        out['entries'].append(entry)
    end = raw.seek(0, 2)
    raw.seek(max(end - 22 - 20, 0))
    out['zip64_end'] = raw.read(4) == b'PK\x06\x07'
json.dump(out, sys.stdout)
)PY";

// Collects standard output only, unless the command itself redirects standard error. Reading goes
// on to the end of the stream before pclose, so the command can write everything it has and exit
// by itself.
CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
    std::array<char, 65536> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // A command ended by a signal has no exit code. It becomes -1, so it cannot pass for a
    // success.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

ReadArchive readWithZipfile(const std::filesystem::path& archive, bool withContent) {
    const std::filesystem::path script = archive.string() + ".check.py";
    // The temporary stream is closed at the end of this statement, so the script is fully written
    // before Python opens it.
    std::ofstream(script) << readerScript;
    const CommandResult result =
        run("python3 " + script.string() + " " + archive.string() + (withContent ? " 1" : " 0"));
    std::filesystem::remove(script);
    ReadArchive read;
    // Any failure of the script, a missing python3 included, comes back as an archive with
    // readable still false rather than as an exception.
    if (result.status != 0) return read;
    const auto doc = nlohmann::json::parse(result.output);
    read.readable = true;
    if (!doc["bad"].is_null()) read.badMember = doc["bad"].get<std::string>();
    read.zip64End = doc["zip64_end"].get<bool>();
    for (const auto& e : doc["entries"]) {
        ReadEntry entry;
        entry.name = e["name"].get<std::string>();
        entry.flags = e["flags"].get<int>();
        entry.localFlags = e["local_flags"].get<int>();
        entry.method = e["method"].get<int>();
        entry.system = e["system"].get<int>();
        entry.externalAttributes = e["external"].get<std::uint32_t>();
        entry.dateTime = e["date_time"].get<std::vector<int>>();
        // Null means that the header had no extended timestamp. It becomes -1 because 0 is a real
        // time, the epoch.
        entry.modTime = e["mtime"].is_null() ? -1 : e["mtime"].get<std::int64_t>();
        entry.localModTime = e["local_mtime"].is_null() ? -1 : e["local_mtime"].get<std::int64_t>();
        entry.size = e["size"].get<std::uint64_t>();
        entry.compressedSize = e["compressed"].get<std::uint64_t>();
        entry.headerOffset = e["offset"].get<std::uint64_t>();
        entry.end = e["end"].get<std::uint64_t>();
        entry.centralZip64 = e["central_zip64"].get<bool>();
        entry.localZip64 = e["local_zip64"].get<bool>();
        entry.descriptorMatches = e["descriptor_ok"].get<bool>();
        // The key is absent when hashing was not asked for or the entry is too large, and the
        // field then stays empty.
        if (e.contains("sha256")) entry.sha256 = e["sha256"].get<std::string>();
        read.entries.push_back(std::move(entry));
    }
    return read;
}

std::string sha256Hex(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("sha256 failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xa9 gives "a", then "9". The 32 bytes of a
        // SHA-256 make 64 characters.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// Standard error is merged into the output, so complaints from unzip reach the caller along with
// the exit status.
CommandResult unzipTest(const std::filesystem::path& archive, const std::string& member) {
    return run("unzip -tqq " + archive.string() + " " + member + " 2>&1");
}

// Truncating matters beyond tidiness: skipped zeros are never written, so old content in the file
// would show through in their place.
FileSink::FileSink(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot create " + path.string());
}

// Only releases the descriptor. The length is not set here, so zeros skipped at the end are
// missing unless close() was called.
FileSink::~FileSink() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileSink::operator()(std::span<const char> piece) {
    static const std::array<char, 4096> zeros{};
    largestPiece_ = std::max(largestPiece_, piece.size());
    while (!piece.empty()) {
        // Cuts at multiples of 4096 in the file, not in the piece. With 4000 bytes so far, a piece
        // of 5000 is handled as 96, 4096 and 808 bytes.
        const std::size_t n = std::min(piece.size(), zeros.size() - size_ % zeros.size());
        // A part made up of zeros is skipped, and the explicit offset of the next write leaves a
        // gap that reads back as zeros. A short write counts as a failure, and the end of that
        // piece is then not recorded.
        if (std::memcmp(piece.data(), zeros.data(), n) != 0 &&
            ::pwrite(fd_, piece.data(), n, static_cast<off_t>(size_)) != static_cast<ssize_t>(n))
            return false;
        size_ += n;
        piece = piece.subspan(n);
    }
    pieceEnds_.push_back(size_);
    return true;
}

bool FileSink::close() {
    if (fd_ < 0) return true;
    // Skipped zeros at the end do not lengthen the file by themselves: 4096 bytes of data followed
    // by 4096 zeros would leave it at 4096 instead of 8192.
    const bool sized = ::ftruncate(fd_, static_cast<off_t>(size_)) == 0;
    const bool closed = ::close(fd_) == 0;
    // Keeps the destructor from closing the descriptor again, and makes a further call return true
    // without doing anything.
    fd_ = -1;
    return sized && closed;
}

}  // namespace nimb::zip::test

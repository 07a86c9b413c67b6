/*
 * Keeps byte records as files in one folder, with an index in memory of their sizes that tells
 * which records exist and how much room they take. The constructor fills the index from the
 * folder; write and eraseLocked then change the file first and the index after it, so a failed
 * file operation leaves the index as it was. mutex_ guards the index and the total, and stays held
 * during the file work. Callers get an EntryIdentity from identityOf: device and inode choose the
 * file, and the birth time inside it decides whether read hands the record out.
 */
#include "webdav/sidecar.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/log.hpp"
#include "fs/folder_reader.hpp"
#include "fs/temp_file.hpp"

namespace nimb::webdav {

namespace {

// Each file: the entry's birth time (two 8-byte numbers), then the record.
constexpr std::size_t headerSize = 16;

// Lowest byte first, whatever the machine's own order: 258 becomes 2, 1 and six zero bytes.
// numberAt reads it back and needs eight bytes from `at` on.
void putNumber(std::string& out, std::int64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

std::int64_t numberAt(const std::string& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return static_cast<std::int64_t>(value);
}

std::optional<EntryIdentity> identityFrom(int dirFd, const char* path, int flags) {
    struct statx st {};
    if (::statx(dirFd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME, &st) != 0)
        return std::nullopt;
    EntryIdentity entry;
    entry.device = makedev(st.stx_dev_major, st.stx_dev_minor);  // as stat's st_dev
    entry.inode = st.stx_ino;
    // The mask tells whether the file system gave a birth time. Without one both numbers stay 0,
    // and device and inode alone tell such entries apart.
    if ((st.stx_mask & STATX_BTIME) != 0) {
        entry.bornSeconds = st.stx_btime.tv_sec;
        entry.bornNanos = st.stx_btime.tv_nsec;
    }
    return entry;
}

// Reads the whole of a small file.
std::optional<std::string> readAll(int fd) {
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return bytes;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::optional<EntryIdentity> identityOf(const std::string& disk) {
    return identityFrom(AT_FDCWD, disk.c_str(), AT_SYMLINK_NOFOLLOW);
}

std::optional<EntryIdentity> identityOf(int fd) {
    return identityFrom(fd, "", AT_EMPTY_PATH);
}

Sidecar::Sidecar(UniqueFd folder, std::size_t capacity)
    : folder_(std::move(folder)), capacity_(capacity) {
    if (usable()) index();
}

// Two hex numbers and a dash, such as "801-ff" for device 0x801 and inode 255; at most 33
// characters and the terminator, so the buffer is large enough.
std::string Sidecar::fileName(const Key& key) {
    char name[48];
    std::snprintf(name, sizeof name, "%" PRIx64 "-%" PRIx64, key.device, key.inode);
    return name;
}

void Sidecar::index() {
    std::vector<std::string> strays;
    const fs::FolderEntryVisitor visit = [&](std::string_view name, fs::EntryType) {
        Key key{};
        int used = 0;
        const std::string text(name);
        // %n is not counted in the result, so 2 means that both numbers were read. `used` must
        // also reach the end: "801-ff.tmp" stops at 6 of 10 characters and is a stray.
        if (std::sscanf(text.c_str(), "%" SCNx64 "-%" SCNx64 "%n", &key.device, &key.inode,
                        &used) != 2 ||
            static_cast<std::size_t>(used) != text.size()) {
            strays.push_back(text);  // a temporary file a crash left
            return;
        }
        struct stat st {};
        if (::fstatat(folder_.get(), text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            return;
        sizes_[key] = static_cast<std::size_t>(st.st_size);
        bytes_ += static_cast<std::size_t>(st.st_size);
    };
    if (const std::error_code error = fs::readFolder(folder_.get(), visit))
        NIMB_LOG_WARN("reading the property sidecar: {}", error.message());
    // Removed only after the walk, so that the folder does not change while it is being read.
    for (const std::string& stray : strays) ::unlinkat(folder_.get(), stray.c_str(), 0);
}

bool Sidecar::empty() const {
    const std::lock_guard lock(mutex_);
    return sizes_.empty();
}

std::size_t Sidecar::bytes() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
}

std::optional<std::string> Sidecar::read(const EntryIdentity& entry) const {
    const Key key = keyOf(entry);
    const std::lock_guard lock(mutex_);
    if (!sizes_.contains(key)) return std::nullopt;
    const UniqueFd file(
        ::openat(folder_.get(), fileName(key).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    std::optional<std::string> bytes = readAll(file.get());
    // A file shorter than the header would make numberAt read past its end.
    if (!bytes || bytes->size() < headerSize) return std::nullopt;
    // Another entry's, left behind when it went without us: its inode has a new owner.
    if (numberAt(*bytes, 0) != entry.bornSeconds || numberAt(*bytes, 8) != entry.bornNanos)
        return std::nullopt;
    bytes->erase(0, headerSize);
    return bytes;
}

std::error_code Sidecar::write(const EntryIdentity& entry, const std::string& bytes) {
    if (!usable()) return std::make_error_code(std::errc::not_supported);
    const Key key = keyOf(entry);
    const std::lock_guard lock(mutex_);
    const auto found = sizes_.find(key);
    const std::size_t before = found == sizes_.end() ? 0 : found->second;
    const std::size_t after = headerSize + bytes.size();
    // `before` is already part of bytes_, so subtracting it first cannot wrap. With a capacity of
    // 100, 90 in use and a file of 40 replaced by one of 45, the total is 95 and fits.
    if (bytes_ - before + after > capacity_)
        return std::make_error_code(std::errc::no_space_on_device);
    std::string content;
    content.reserve(after);
    putNumber(content, entry.bornSeconds);
    putNumber(content, entry.bornNanos);
    content += bytes;
    std::error_code error;
    // The old record keeps its name until the new file is completely written, so an error on the
    // way does not cost the entry what it had.
    fs::TempFile file = fs::TempFile::create(folder_.get(), error);
    if (!error) error = file.write(content);
    if (!error) error = file.replace(folder_.get(), fileName(key));
    if (error) return error;
    sizes_[key] = after;
    bytes_ = bytes_ - before + after;
    return {};
}

void Sidecar::eraseLocked(const Key& key) {
    const auto found = sizes_.find(key);
    if (found == sizes_.end()) return;
    // A file that is already gone counts as removed. After another failure the index entry stays,
    // so the bytes still on disk go on counting against the capacity.
    if (::unlinkat(folder_.get(), fileName(key).c_str(), 0) != 0 && errno != ENOENT) {
        NIMB_LOG_WARN("removing a property sidecar file: {}", std::strerror(errno));
        return;
    }
    bytes_ -= found->second;
    sizes_.erase(found);
}

void Sidecar::erase(const EntryIdentity& entry) {
    const std::lock_guard lock(mutex_);
    eraseLocked(keyOf(entry));
}

}  // namespace nimb::webdav

/*
 * Keeps an entry's PropertyRecord as bytes in an extended attribute or, where that will not do, in
 * a sidecar keyed by the entry's identity. Reads try the attribute first, so a write that lands in
 * one place clears the other. Place lets the same code serve a path or an open descriptor. Writers
 * share one lock, and read drops checksums whose stamp no longer matches the file, so callers get
 * only those that still fit its size and time.
 */
#include "webdav/props.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <sys/xattr.h>

#include "base/log.hpp"

namespace nimb::webdav {

namespace {

// Existing records are found by this name; changing it would leave them unread.
constexpr const char* attributeName = "user.nimb.properties";

// Why an attribute could not be written that sends the record to the sidecar instead: too
// big for one attribute or for the room the file system gives them, no user attributes
// there, or an entry that takes none (a symbolic link).
bool sidecarWillDo(int error) {
    return error == E2BIG || error == ENOSPC || error == ERANGE || error == ENOTSUP ||
           error == EOPNOTSUPP || error == EPERM;
}

std::error_code errnoCode(int error) {
    return {error, std::generic_category()};
}

std::optional<fs::FileInfo> infoAt(const std::string& disk) {
    struct stat st {};
    // A symbolic link is described itself, not its target, in line with the attribute calls below
    // that do not follow links either.
    if (::lstat(disk.c_str(), &st) != 0) return std::nullopt;
    return fs::infoOf(st);
}

}  // namespace

// An entry named by its path, or an open file not named yet.
struct PropertyStore::Place {
    // The path is used when it is set, the descriptor otherwise.
    const std::string* disk = nullptr;
    int fd = -1;

    ssize_t getAttribute(void* value, std::size_t size) const {
        return disk ? ::lgetxattr(disk->c_str(), attributeName, value, size)
                    : ::fgetxattr(fd, attributeName, value, size);
    }
    int setAttribute(const std::string& value) const {
        return disk ? ::lsetxattr(disk->c_str(), attributeName, value.data(), value.size(), 0)
                    : ::fsetxattr(fd, attributeName, value.data(), value.size(), 0);
    }
    // The outcome is not reported: the attribute is often not there to begin with.
    void removeAttribute() const {
        if (disk)
            ::lremovexattr(disk->c_str(), attributeName);
        else
            ::fremovexattr(fd, attributeName);
    }
    std::optional<EntryIdentity> identity() const {
        return disk ? identityOf(*disk) : identityOf(fd);
    }
};

ContentStamp stampOf(const fs::FileInfo& info) {
    return {info.size, info.modTime, info.modNanos};
}

PropertyStore::PropertyStore(UniqueFd sidecarFolder, Limits limits)
    : limits_(limits), sidecar_(std::move(sidecarFolder), limits.sidecarTotal) {}

bool PropertyStore::fits(const PropertyRecord& record) const {
    // Measured on the encoded bytes, just as write does, so an edit that passes here is not turned
    // down for its size afterwards.
    return encodeRecord(record).size() <= limits_.perEntry;
}

std::optional<std::string> PropertyStore::readBytes(const Place& place) const {
    if (limits_.attributes) {
        // Most records are small: one call reads them.
        std::string bytes(4096, '\0');
        ssize_t got = place.getAttribute(bytes.data(), bytes.size());
        // ERANGE means the value is larger than the buffer. For a record of 10000 bytes, the call
        // with size 0 returns 10000, the string grows to that, and the third call reads it,
        // provided the limit per entry allows as much.
        if (got < 0 && errno == ERANGE) {
            got = place.getAttribute(nullptr, 0);
            if (got > 0 && static_cast<std::size_t>(got) <= limits_.perEntry) {
                bytes.resize(static_cast<std::size_t>(got));
                got = place.getAttribute(bytes.data(), bytes.size());
            }
        }
        if (got >= 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return bytes;
        }
    }
    // With nothing in the sidecar, the lookup of the identity is spared.
    if (sidecar_.empty()) return std::nullopt;
    const auto identity = place.identity();
    return identity ? sidecar_.read(*identity) : std::nullopt;
}

PropertyRecord PropertyStore::read(const std::string& disk, const fs::FileInfo* now) const {
    const auto bytes = readBytes(Place{&disk, -1});
    if (!bytes) return {};
    // A damaged record counts as none, so the next update starts from an empty one and replaces
    // it.
    auto record = decodeRecord(*bytes);
    if (!record) {
        NIMB_LOG_WARN("the properties of {} are damaged and were passed over", disk);
        return {};
    }
    if (record->checksums) {
        // A caller that already has the file's details passes them and saves a look at the disk.
        // If the details cannot be had, the checksums cannot be confirmed and are dropped.
        const std::optional<fs::FileInfo> looked = now ? std::nullopt : infoAt(disk);
        const fs::FileInfo* info = now ? now : (looked ? &*looked : nullptr);
        if (!info || info->isDir || stampOf(*info) != record->checksums->stamp)
            record->checksums.reset();
    }
    return std::move(*record);
}

std::error_code PropertyStore::write(const Place& place, const PropertyRecord& record) {
    // An empty record is stored as no record, so both places are cleared.
    if (record.empty()) {
        if (limits_.attributes) place.removeAttribute();
        if (!sidecar_.empty())
            if (const auto identity = place.identity()) sidecar_.erase(*identity);
        return {};
    }
    const std::string bytes = encodeRecord(record);
    if (bytes.size() > limits_.perEntry) return std::make_error_code(std::errc::file_too_large);
    if (limits_.attributes) {
        if (place.setAttribute(bytes) == 0) {
            // The attribute is the record: a copy the sidecar held before is stale.
            if (!sidecar_.empty())
                if (const auto identity = place.identity()) sidecar_.erase(*identity);
            return {};
        }
        // Other errors go back to the caller, as the sidecar is no remedy for them.
        if (!sidecarWillDo(errno)) return errnoCode(errno);
    }
    const auto identity = place.identity();
    if (!identity) return errnoCode(errno);
    if (const std::error_code error = sidecar_.write(*identity, bytes)) {
        // Reported as lack of space, which PROPPATCH answers with 507.
        return error == std::errc::not_supported
                   ? std::make_error_code(std::errc::no_space_on_device)
                   : error;
    }
    // An older attribute left here would be read first and hide the record just put in the
    // sidecar.
    if (limits_.attributes) place.removeAttribute();
    return {};
}

std::error_code PropertyStore::update(const std::string& disk, const Edit& edit) {
    // The lock covers reading, editing and writing, so two updates of one entry cannot overwrite
    // each other's changes. An edit that returns an error leaves the stored record untouched.
    const std::lock_guard lock(writing_);
    PropertyRecord record = read(disk);
    if (const std::error_code refused = edit(record)) return refused;
    return write(Place{&disk, -1}, record);
}

std::error_code PropertyStore::writeTo(int fd, const PropertyRecord& record) {
    const std::lock_guard lock(writing_);
    return write(Place{nullptr, fd}, record);
}

void PropertyStore::copy(const std::string& from, const std::string& to) {
    // This read has already dropped checksums that no longer fit the source. Those left are
    // stamped with the copy's own size and time, without which the first read of the copy would
    // void them.
    PropertyRecord record = read(from);
    if (record.empty()) return;
    if (record.checksums) {
        // The content was copied as it was when its checksums held.
        const auto copied = infoAt(to);
        if (copied && !copied->isDir)
            record.checksums->stamp = stampOf(*copied);
        else
            record.checksums.reset();
    }
    const std::lock_guard lock(writing_);
    if (const std::error_code error = write(Place{&to, -1}, record))
        NIMB_LOG_WARN("the properties of {} were not copied to {}: {}", from, to, error.message());
}

// Takes details gathered before the removal, since the path can no longer be asked. An attribute
// goes with its file, but a sidecar record would stay, and file systems reuse inode numbers.
void PropertyStore::forget(const struct stat& removed) {
    if (sidecar_.empty()) return;
    EntryIdentity entry;
    entry.device = removed.st_dev;
    entry.inode = removed.st_ino;
    sidecar_.erase(entry);
}

void PropertyStore::forget(const EntryIdentity& entry) {
    sidecar_.erase(entry);
}

}  // namespace nimb::webdav

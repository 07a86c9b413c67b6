#include "tus/store.hpp"

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include "base/fd_io.hpp"
#include "base/last_error.hpp"
#include "base/log.hpp"

namespace nimb::tus {

namespace {

constexpr std::size_t idBytes = 16;

std::string newId() {
    std::array<unsigned char, idBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes) {
        id.push_back(digits[b >> 4]);
        id.push_back(digits[b & 15]);
    }
    return id;
}

std::string recordName(const std::string& id) {
    return id + ".info";
}

// The names in the state folder.
std::vector<std::string> entriesOf(int folderFd) {
    std::vector<std::string> names;
    const int copy = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), ::closedir);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

}  // namespace

bool isUploadId(std::string_view id) {
    if (id.size() != idBytes * 2) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::int64_t UploadStore::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

UploadStore::Lease::Lease(Lease&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)),
      id_(std::move(other.id_)),
      record_(std::move(other.record_)) {}

UploadStore::Lease& UploadStore::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        store_ = std::exchange(other.store_, nullptr);
        id_ = std::move(other.id_);
        record_ = std::move(other.record_);
    }
    return *this;
}

void UploadStore::Lease::release() {
    if (store_ == nullptr) return;
    const std::lock_guard lock(store_->mutex_);
    const auto found = store_->uploads_.find(id_);
    if (found != store_->uploads_.end()) found->second.busy = false;
    store_ = nullptr;
}

void UploadStore::load() {
    const std::int64_t now = nowMs();
    const std::vector<std::string> names = entriesOf(folder_.get());
    std::unordered_map<std::string, Entry> found;
    for (const std::string& name : names) {
        const std::string id = name.substr(0, name.find('.'));
        if (!name.ends_with(".info") || !isUploadId(id) || name != recordName(id)) continue;
        std::string text;
        const UniqueFd file(
            ::openat(folder_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat data {};
        const bool hasData = ::fstatat(folder_.get(), dataName(id).c_str(), &data,
                                       AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(data.st_mode);
        std::optional<UploadRecord> record;
        if (file.get() >= 0 && !readUpTo(file.get(), 64 * 1024, text)) record = fromText(text);
        if (!record || !hasData || record->expiresMs <= now) continue;
        // Never more than the disk holds: what was synced is there unless the disk lost it.
        if (static_cast<std::uint64_t>(data.st_size) < record->offset)
            record->offset = static_cast<std::uint64_t>(data.st_size);
        found.emplace(id, Entry{std::move(*record), false});
    }
    for (const std::string& name : names) {
        const std::string id = name.substr(0, name.find('.'));
        const bool kept = found.contains(id) && (name == recordName(id) || name == dataName(id));
        if (!kept) ::unlinkat(folder_.get(), name.c_str(), 0);
    }
    const std::lock_guard lock(mutex_);
    uploads_ = std::move(found);
}

std::error_code UploadStore::create(const UploadRecord& record, std::string& id) {
    {
        const std::lock_guard lock(mutex_);
        const std::int64_t now = nowMs();
        std::uint64_t open = 0;
        for (const auto& [_, entry] : uploads_)
            if (entry.record.owner == record.owner && entry.record.expiresMs > now) ++open;
        if (open >= limits_.openPerOwner)
            return std::make_error_code(std::errc::too_many_files_open);
        id = newId();
        if (id.empty()) return std::make_error_code(std::errc::resource_unavailable_try_again);
        uploads_.emplace(id, Entry{record, true});  // held until its files exist
    }
    const UniqueFd data(::openat(folder_.get(), dataName(id).c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    std::error_code ec = data.get() < 0 ? lastError() : writeRecord(id, record);
    // The new names must survive a crash too: the folder itself is synced once here.
    if (!ec && ::fsync(folder_.get()) != 0) ec = lastError();
    const std::lock_guard lock(mutex_);
    if (ec) {
        uploads_.erase(id);
        removeFiles(id);
    } else {
        uploads_[id].busy = false;
    }
    return ec;
}

std::optional<UploadRecord> UploadStore::find(const std::string& id,
                                              const std::string& owner) const {
    const std::lock_guard lock(mutex_);
    const auto found = uploads_.find(id);
    if (found == uploads_.end() || found->second.record.owner != owner ||
        found->second.record.expiresMs <= nowMs())
        return std::nullopt;
    return found->second.record;
}

UploadStore::Take UploadStore::take(const std::string& id, const std::string& owner,
                                    Lease& lease) {
    const std::lock_guard lock(mutex_);
    const auto found = uploads_.find(id);
    if (found == uploads_.end() || found->second.record.owner != owner ||
        found->second.record.expiresMs <= nowMs())
        return Take::missing;
    if (found->second.busy) return Take::busy;
    found->second.busy = true;
    lease.store_ = this;
    lease.id_ = id;
    lease.record_ = found->second.record;
    return Take::ok;
}

UniqueFd UploadStore::openData(const std::string& id, int flags, std::error_code& ec) const {
    UniqueFd fd(::openat(folder_.get(), dataName(id).c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    ec = fd.get() < 0 ? lastError() : std::error_code();
    return fd;
}

std::error_code UploadStore::save(Lease& lease, std::uint64_t offset) {
    UploadRecord updated = lease.record_;
    updated.offset = offset;
    updated.expiresMs = expiryFromNow();
    if (const std::error_code ec = writeRecord(lease.id_, updated)) return ec;
    lease.record_ = updated;
    const std::lock_guard lock(mutex_);
    uploads_[lease.id_].record = std::move(updated);
    return {};
}

void UploadStore::remove(Lease& lease) {
    {
        const std::lock_guard lock(mutex_);
        uploads_.erase(lease.id_);
    }
    removeFiles(lease.id_);
    lease.store_ = nullptr;
}

bool UploadStore::hasExpired() const {
    const std::lock_guard lock(mutex_);
    const std::int64_t now = nowMs();
    for (const auto& [_, entry] : uploads_)
        if (!entry.busy && entry.record.expiresMs <= now) return true;
    return false;
}

void UploadStore::sweepExpired() {
    std::vector<std::string> expired;
    {
        const std::lock_guard lock(mutex_);
        const std::int64_t now = nowMs();
        for (auto it = uploads_.begin(); it != uploads_.end();) {
            if (!it->second.busy && it->second.record.expiresMs <= now) {
                expired.push_back(it->first);
                it = uploads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const std::string& id : expired) {
        removeFiles(id);
        NIMB_LOG_INFO("resumable upload {} expired and was removed", id);
    }
}

// Written whole under another name and renamed over the old one: a crash leaves the old
// record or the new, and an old record only tells of less data than is there.
std::error_code UploadStore::writeRecord(const std::string& id, const UploadRecord& record) const {
    const std::string fresh = recordName(id) + ".new";
    const UniqueFd file(::openat(folder_.get(), fresh.c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return lastError();
    const std::string text = toText(record);
    std::error_code ec = writeAll(file.get(), text);
    if (!ec && ::fdatasync(file.get()) != 0) ec = lastError();
    if (!ec && ::renameat(folder_.get(), fresh.c_str(), folder_.get(), recordName(id).c_str()) != 0)
        ec = lastError();
    if (ec) ::unlinkat(folder_.get(), fresh.c_str(), 0);
    return ec;
}

void UploadStore::removeFiles(const std::string& id) const {
    ::unlinkat(folder_.get(), recordName(id).c_str(), 0);
    ::unlinkat(folder_.get(), dataName(id).c_str(), 0);
}

}  // namespace nimb::tus

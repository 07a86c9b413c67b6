/*
 * Keeps resumable uploads in a map guarded by mutex_ and mirrors them in files, so that they can
 * go on after a restart. load fills the map from the folder, create adds an upload, and take lends
 * one to a single holder, who reports written data with noteReceived. That note is cheap and
 * unsynced; a background thread later syncs the data and only then moves the record's offset on.
 * Hence an entry has two offsets: received, how far data was written, and record.offset, how far
 * it was synced.
 */
#include "tus/store.hpp"

#include <algorithm>
#include <array>
#include <charconv>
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

// Each random byte gives two hex digits, the high half first: 0xa7 becomes "a7". An empty string
// means that no random bytes could be had, which create turns into an error.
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

std::string seenName(const std::string& id) {
    return id + ".seen";
}

// The kernel's boot ID: written data that was not synced is there as long as it is the same.
const std::string& currentBoot() {
    // Read once, at the first call. On failure it stays empty for the life of the process, and
    // receivedAfterRestart then falls back to the synced offset.
    static const std::string boot = [] {
        std::string text;
        const UniqueFd file(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
        if (file.get() < 0 || readUpTo(file.get(), 64, text)) return std::string();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }();
    return boot;
}

// Used for the time between syncs, which a change of the wall clock must not stretch or shorten.
// The value means nothing in another boot, so it is not written to disk.
std::int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The names in the state folder.
std::vector<std::string> entriesOf(int folderFd) {
    std::vector<std::string> names;
    // fdopendir takes its descriptor over and closedir closes it, so the folder is opened anew and
    // the caller's descriptor stays open with its own read position.
    const int copy = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), ::closedir);
    // unique_ptr does not call its deleter for a null pointer, and a failed fdopendir leaves the
    // descriptor with the caller, so it is closed by hand.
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

// File names are built from the ID, so neither '/' nor '.' may pass. Upper-case digits are refused
// too, as newId does not make them.
bool isUploadId(std::string_view id) {
    if (id.size() != idBytes * 2) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Wall-clock time, because expiry times are stored in the records and must still mean the same
// after a restart.
std::int64_t UploadStore::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

UploadStore::UploadStore(UniqueFd folder, Limits limits)
    : folder_(std::move(folder)),
      limits_(limits),
      syncThread_([this](std::stop_token stop) { runSyncs(stop); }) {}

// The thread is joined first, so that it finishes its work before the leftovers are counted. The
// IDs are gathered under the lock and synced after it is dropped, because syncData locks mutex_
// itself.
UploadStore::~UploadStore() {
    syncThread_.request_stop();
    syncThread_.join();
    std::vector<std::string> unsynced;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : uploads_)
            if (entry.received > entry.record.offset) unsynced.push_back(id);
    }
    for (const std::string& id : unsynced) syncData(id);
}

// The source loses its store pointer, so only one of the two leases clears the busy flag.
UploadStore::Lease::Lease(Lease&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)),
      id_(std::move(other.id_)),
      record_(std::move(other.record_)),
      received_(other.received_) {}

UploadStore::Lease& UploadStore::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // The upload held so far is given back before its ID is overwritten; otherwise it would
        // stay busy and could be neither taken nor swept.
        release();
        store_ = std::exchange(other.store_, nullptr);
        id_ = std::move(other.id_);
        record_ = std::move(other.record_);
        received_ = other.received_;
    }
    return *this;
}

// A null store marks a lease that holds nothing: never filled, moved from, or ended by remove. A
// lease that holds an upload must not outlive its store, whose mutex is locked here.
void UploadStore::Lease::release() {
    if (store_ == nullptr) return;
    const std::lock_guard lock(store_->mutex_);
    const auto found = store_->uploads_.find(id_);
    if (found != store_->uploads_.end()) found->second.busy = false;
    store_ = nullptr;
}

// Works in two passes over one listing: the first collects the uploads that can go on, the second
// unlinks the names that belong to none of them. The map is replaced as a whole at the end, so
// this has to run before uploads are created or taken.
void UploadStore::load() {
    const std::int64_t now = nowMs();
    const std::vector<std::string> names = entriesOf(folder_.get());
    std::unordered_map<std::string, Entry> found;
    for (const std::string& name : names) {
        const std::string id = name.substr(0, name.find('.'));
        // A crash in writeRecord can leave "ID.info.new", which does not end in ".info" and so is
        // not read here; the second pass unlinks it. Comparing with recordName also turns away
        // names such as "ID.x.info".
        if (!name.ends_with(".info") || !isUploadId(id) || name != recordName(id)) continue;
        std::string text;
        const UniqueFd file(
            ::openat(folder_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat data {};
        // A link or folder under the data's name does not count as data, and the upload is then
        // dropped.
        const bool hasData = ::fstatat(folder_.get(), dataName(id).c_str(), &data,
                                       AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(data.st_mode);
        std::optional<UploadRecord> record;
        if (file.get() >= 0 && !readUpTo(file.get(), 64 * 1024, text)) record = fromText(text);
        if (!record || !hasData || record->expiresMs <= now) continue;
        // Never more than the disk holds: what was synced is there unless the disk lost it.
        const auto size = static_cast<std::uint64_t>(data.st_size);
        // With a recorded offset of 1000 and a file of 700 bytes, the upload goes on from 700.
        if (size < record->offset) record->offset = size;
        const std::uint64_t received = receivedAfterRestart(id, *record, size);
        found.emplace(id, Entry{std::move(*record), received, steadyMs(), false});
    }
    for (const std::string& name : names) {
        const std::string id = name.substr(0, name.find('.'));
        const bool kept = found.contains(id) && (name == recordName(id) || name == dataName(id) ||
                                                 name == seenName(id));
        if (!kept) ::unlinkat(folder_.get(), name.c_str(), 0);
    }
    const std::lock_guard lock(mutex_);
    uploads_ = std::move(found);
}

// The upload is entered in the map as busy before its files are made. Meanwhile take reports it
// busy, sweepExpired passes over it, and other calls of create already count it toward the owner's
// limit.
std::error_code UploadStore::create(const UploadRecord& record, std::string& id) {
    {
        const std::lock_guard lock(mutex_);
        const std::int64_t now = nowMs();
        std::uint64_t open = 0;
        // Expired uploads that were not swept yet do not count. With a limit of 64, an owner with
        // 63 open may add one and an owner with 64 is refused.
        for (const auto& [_, entry] : uploads_)
            if (entry.record.owner == record.owner && entry.record.expiresMs > now) ++open;
        if (open >= limits_.openPerOwner)
            return std::make_error_code(std::errc::too_many_files_open);
        id = newId();
        if (id.empty()) return std::make_error_code(std::errc::resource_unavailable_try_again);
        uploads_.emplace(id, Entry{record, record.offset, steadyMs(), true});  // held until its files exist
    }
    const UniqueFd data(::openat(folder_.get(), dataName(id).c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Taken at once, before another call can change the error. It only matters when the open
    // failed; otherwise writeRecord's result replaces it.
    std::error_code ec = lastError();
    if (data.get() >= 0) {
        const std::lock_guard records(recordMutex_);
        ec = writeRecord(id, record);
    }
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

// Someone else's upload and an expired one that is not swept yet look just like one that does not
// exist.
std::optional<UploadRecord> UploadStore::find(const std::string& id,
                                              const std::string& owner) const {
    const std::lock_guard lock(mutex_);
    const auto found = uploads_.find(id);
    if (found == uploads_.end() || found->second.record.owner != owner ||
        found->second.record.expiresMs <= nowMs())
        return std::nullopt;
    return found->second.record;
}

// Ownership and expiry are tested before busy, so a stranger is told missing even while the upload
// is held. The lease gets copies taken at this moment, and its record does not follow later syncs.
// Pass an empty lease: its fields are overwritten without giving back an upload it already held.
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
    lease.received_ = found->second.received;
    return Take::ok;
}

UniqueFd UploadStore::openData(const std::string& id, int flags, std::error_code& ec) const {
    UniqueFd fd(::openat(folder_.get(), dataName(id).c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    ec = fd.get() < 0 ? lastError() : std::error_code();
    return fd;
}

// Rewritten in place without a sync: it only counts in the boot that wrote it, when the
// process's writes are there whatever became of the process.
std::error_code UploadStore::noteReceived(Lease& lease, std::uint64_t offset) {
    // Always as long, so that each note overwrites the last without truncating the file.
    const std::string note = fmt::format("{} {:020}\n", currentBoot(), offset);
    // Twenty digits hold the largest 64-bit value, so the length does not vary: 5000 is written as
    // 00000000000000005000 and read back as 5000. Without O_TRUNC the file is not empty between
    // two notes.
    const UniqueFd file(::openat(folder_.get(), seenName(lease.id_).c_str(),
                                 O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return lastError();
    const ssize_t written = ::pwrite(file.get(), note.data(), note.size(), 0);
    if (written < 0) return lastError();
    if (static_cast<std::size_t>(written) != note.size()) return std::make_error_code(std::errc::io_error);
    // Each note moves the expiry on, in the map and the lease alone. The record on disk gets the
    // new time when syncData next writes it.
    const std::int64_t expires = expiryFromNow();
    lease.received_ = offset;
    lease.record_.expiresMs = expires;
    bool syncDue = false;
    {
        const std::lock_guard lock(mutex_);
        Entry& entry = uploads_[lease.id_];
        entry.received = offset;
        entry.record.expiresMs = expires;
        const std::int64_t now = steadyMs();
        // With syncEvery at 10000 ms and the last ask at 50000, a note at 57000 asks for nothing
        // and one at 60000 does. The time is counted from the ask, not from the end of the sync.
        syncDue = now - entry.syncAskedMs >= limits_.syncEvery.count();
        if (syncDue) entry.syncAskedMs = now;
    }
    if (syncDue) requestSync(lease.id_);
    return {};
}

bool UploadStore::hasUnsynced(const std::string& id) const {
    const std::lock_guard lock(mutex_);
    const auto found = uploads_.find(id);
    return found != uploads_.end() && found->second.received > found->second.record.offset;
}

void UploadStore::requestSync(const std::string& id, std::shared_ptr<async::OnceEvent> done) {
    {
        const std::lock_guard lock(syncMutex_);
        // Joining an ask that still waits is enough, because syncData reads the received offset
        // only when it starts. An ask the thread has already taken is no longer in the queue, so
        // data written since then gets a new one.
        auto waiting = std::find_if(syncAsks_.begin(), syncAsks_.end(),
                                    [&id](const SyncAsk& ask) { return ask.id == id; });
        if (waiting == syncAsks_.end()) waiting = syncAsks_.insert(syncAsks_.end(), SyncAsk{id, {}});
        if (done) waiting->done.push_back(std::move(done));
    }
    syncWanted_.notify_one();
}

void UploadStore::runSyncs(std::stop_token stop) {
    while (true) {
        SyncAsk ask;
        {
            std::unique_lock lock(syncMutex_);
            // After a stop request the wait still returns whether the queue holds anything, so
            // asks already queued are synced before the loop ends.
            if (!syncWanted_.wait(lock, stop, [this] { return !syncAsks_.empty(); })) break;
            // Moved out of the queue so that the slow disk work runs without syncMutex_ and new
            // asks can come in meanwhile.
            ask = std::move(syncAsks_.front());
            syncAsks_.pop_front();
        }
        syncData(ask.id);
        for (const auto& done : ask.done) done->set();
    }
    // Stopping: whoever waits is told; the destructor syncs what is left.
    const std::lock_guard lock(syncMutex_);
    for (const SyncAsk& ask : syncAsks_)
        for (const auto& done : ask.done) done->set();
    syncAsks_.clear();
}

// The offset is read before the sync and recorded after it, so the record does not claim more than
// was synced. If 8000 bytes are noted at the start and 9000 by the end, 8000 is recorded and the
// rest waits for the next sync.
void UploadStore::syncData(const std::string& id) {
    std::uint64_t written = 0;
    {
        const std::lock_guard lock(mutex_);
        const auto found = uploads_.find(id);
        if (found == uploads_.end()) return;
        written = found->second.received;
    }
    std::error_code ec;
    // fdatasync flushes the file's data whichever descriptor wrote it, so a read-only one of its
    // own will do.
    const UniqueFd data = openData(id, O_RDONLY, ec);
    if (!ec && ::fdatasync(data.get()) != 0) ec = lastError();
    if (ec) {
        // Completed or removed meanwhile: nothing is left to sync.
        const bool gone = [&] {
            const std::lock_guard lock(mutex_);
            return !uploads_.contains(id);
        }();
        if (!gone) NIMB_LOG_ERROR("syncing resumable upload {} fail: {}", id, ec.message());
        return;
    }
    // Held from the lookup until the record is written. An upload removed earlier is not found and
    // nothing is written; one removed later has its files unlinked only after this write, so no
    // record stays behind.
    const std::lock_guard records(recordMutex_);
    UploadRecord updated;
    {
        const std::lock_guard lock(mutex_);
        const auto found = uploads_.find(id);
        // Looked up again because the upload may have gone during the sync. An offset already this
        // far leaves nothing to record.
        if (found == uploads_.end() || found->second.record.offset >= written) return;
        updated = found->second.record;
    }
    updated.offset = written;
    if (const std::error_code failed = writeRecord(id, updated)) {
        NIMB_LOG_ERROR("recording resumable upload {} fail: {}", id, failed.message());
        return;
    }
    // The offset in memory moves only after the record is on disk, so a failed write leaves
    // hasUnsynced true and a later sync tries again.
    const std::lock_guard lock(mutex_);
    const auto found = uploads_.find(id);
    if (found != uploads_.end()) found->second.record.offset = written;
}

// Leaving the map comes first, so that the upload can no longer be found or taken while its files
// go. Clearing the store pointer ends the lease, and its destructor then does nothing.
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

// The map is cleared of expired uploads under the lock and the files are unlinked after it, so
// that other calls do not wait for the disk. An upload that is held stays, however late, until its
// lease is given back.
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
    // The temporary name is the same for each write of an upload's record, so callers hold
    // recordMutex_ to keep two writers apart.
    const std::string fresh = recordName(id) + ".new";
    const UniqueFd file(::openat(folder_.get(), fresh.c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return lastError();
    const std::string text = toText(record);
    std::error_code ec = writeAll(file.get(), text);
    // The text is synced before the rename; otherwise a crash could leave the record's name on a
    // file whose contents never reached the disk.
    if (!ec && ::fdatasync(file.get()) != 0) ec = lastError();
    if (!ec && ::renameat(folder_.get(), fresh.c_str(), folder_.get(), recordName(id).c_str()) != 0)
        ec = lastError();
    if (ec) ::unlinkat(folder_.get(), fresh.c_str(), 0);
    return ec;
}

// Results are ignored, since an upload without a note has no ".seen" file. The record goes first:
// if the process ends in between, what remains has no record and load removes it.
void UploadStore::removeFiles(const std::string& id) const {
    const std::lock_guard records(recordMutex_);
    ::unlinkat(folder_.get(), recordName(id).c_str(), 0);
    ::unlinkat(folder_.get(), seenName(id).c_str(), 0);
    ::unlinkat(folder_.get(), dataName(id).c_str(), 0);
}

std::uint64_t UploadStore::receivedAfterRestart(const std::string& id, const UploadRecord& record,
                                                std::uint64_t dataSize) const {
    std::string text;
    const UniqueFd file(::openat(folder_.get(), seenName(id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // The closing newline shows that the note was written to its end.
    if (file.get() < 0 || readUpTo(file.get(), 128, text) || !text.ends_with('\n'))
        return record.offset;
    text.pop_back();
    const std::size_t space = text.find(' ');
    // An unknown boot ID must not match a note written when it was unknown too, so the empty case
    // is tested by itself.
    if (space == std::string::npos || currentBoot().empty() ||
        std::string_view(text).substr(0, space) != currentBoot())
        return record.offset;
    const std::string_view number = std::string_view(text).substr(space + 1);
    std::uint64_t offset = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), offset);
    const bool whole = ec == std::errc() && end == number.data() + number.size() && !number.empty();
    // With 4000 synced, a length of 10000 and 7000 bytes on disk, a note of 6500 is believed,
    // while one of 8000 or 3000 gives 4000.
    if (!whole || offset < record.offset || offset > record.length || offset > dataSize)
        return record.offset;
    return offset;
}

}  // namespace nimb::tus

#pragma once
#include "base/prelude.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "async/once_event.hpp"
#include "base/unique_fd.hpp"
#include "tus/record.hpp"

namespace nimb::tus {

// The uploads under way: their records in memory and in the state folder, where each has
// "ID.info" (the record, whose offset is synced data), "ID.part" (the data) and, once data
// came in past that offset, "ID.seen" (how far the data was written, and in which boot of
// the kernel). Written data outlives the process but not the machine, so after a restart
// the upload goes on from what was written when the machine did not reboot, and from the
// synced offset when it did. Every file is reached from the folder's descriptor by a name
// made of the ID's hex digits alone. Thread-safe; the methods that touch the disk block and
// belong on the blocking pool.
class UploadStore {
  public:
    struct Limits {
        std::uint64_t openPerOwner = 64;
        std::chrono::milliseconds lifetime = std::chrono::hours(24);  // without progress
        // How long written data may wait for a sync while more comes in: a machine that
        // goes down without a clean stop costs the client at most about this much resent.
        std::chrono::milliseconds syncEvery = std::chrono::seconds(10);
    };

    UploadStore(UniqueFd folder, Limits limits);
    // Syncs and records what was written and not yet synced, so that a clean stop, before
    // a reboot say, loses nothing.
    ~UploadStore();
    UploadStore(const UploadStore&) = delete;
    UploadStore& operator=(const UploadStore&) = delete;

    int folderFd() const { return folder_.get(); }
    static std::int64_t nowMs();
    std::int64_t expiryFromNow() const { return nowMs() + limits_.lifetime.count(); }

    // Reads the state folder, removing what expired, what does not parse and stray files.
    void load();

    // A new upload with `record` and empty data. too_many_files_open when its owner has as
    // many open as allowed.
    std::error_code create(const UploadRecord& record, std::string& id);

    // The record of the owner's upload; nullopt when missing, expired or someone else's.
    std::optional<UploadRecord> find(const std::string& id, const std::string& owner) const;
    // Whether data was written past the record's offset.
    bool hasUnsynced(const std::string& id) const;
    // Syncs the upload's data, as far as it is written when the sync starts, and records
    // that offset, on a thread of the store's own (a sync may wait seconds for the disk);
    // `done`, when given, is set afterwards whatever came of it.
    void requestSync(const std::string& id, std::shared_ptr<async::OnceEvent> done = nullptr);

    // The right to change one upload, one holder at a time; given back when destroyed.
    class Lease {
      public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { release(); }

        const std::string& id() const { return id_; }
        // As in the state folder: its offset is what was synced.
        const UploadRecord& record() const { return record_; }
        // Where the data ends: the next byte expected.
        std::uint64_t received() const { return received_; }
        bool complete() const { return received_ == record_.length; }

      private:
        friend class UploadStore;
        void release();
        UploadStore* store_ = nullptr;
        std::string id_;
        UploadRecord record_;
        std::uint64_t received_ = 0;
    };
    enum class Take { ok, missing, busy };
    Take take(const std::string& id, const std::string& owner, Lease& lease);

    // The upload's data file, opened with `flags` (no link followed).
    UniqueFd openData(const std::string& id, int flags, std::error_code& ec) const;
    // The data's name in the state folder.
    static std::string dataName(const std::string& id) { return id + ".part"; }

    // Notes that the data was written up to `offset`, and a new expiry; asks for a sync
    // when the last one is long enough ago.
    std::error_code noteReceived(Lease& lease, std::uint64_t offset);
    // Removes the upload, record and data.
    void remove(Lease& lease);
    // Removes the uploads whose time is up and that nobody holds; whether any was.
    bool hasExpired() const;
    void sweepExpired();

  private:
    struct Entry {
        UploadRecord record;
        std::uint64_t received = 0;
        std::int64_t syncAskedMs = 0;  // when a sync was last asked for (or the upload made)
        bool busy = false;
    };
    // One per upload at most: asks that come while one waits join it.
    struct SyncAsk {
        std::string id;
        std::vector<std::shared_ptr<async::OnceEvent>> done;
    };
    void runSyncs(std::stop_token stop);
    // Syncs the data as far as it is written and records that offset.
    void syncData(const std::string& id);
    std::error_code writeRecord(const std::string& id, const UploadRecord& record) const;
    void removeFiles(const std::string& id) const;
    // The received offset that ID.seen proves for this boot, else the record's offset.
    std::uint64_t receivedAfterRestart(const std::string& id, const UploadRecord& record,
                                       std::uint64_t dataSize) const;

    UniqueFd folder_;
    Limits limits_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> uploads_;
    // Held while a record is written or an upload's files removed, so that a sync that
    // ends after a removal never brings a record back.
    mutable std::mutex recordMutex_;
    std::mutex syncMutex_;
    std::condition_variable_any syncWanted_;
    std::deque<SyncAsk> syncAsks_;
    std::jthread syncThread_;  // last: it uses the members above
};

// Whether `id` has the form the store gives: 32 lower-case hex digits.
bool isUploadId(std::string_view id);

}  // namespace nimb::tus

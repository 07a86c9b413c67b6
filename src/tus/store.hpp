#pragma once
#include "base/prelude.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "base/unique_fd.hpp"
#include "tus/record.hpp"

namespace nimb::tus {

// The uploads under way: their records in memory and in the state folder, where each has
// "ID.info" (the record) and "ID.part" (the data). Every file is reached from the folder's
// descriptor by a name made of the ID's hex digits alone. Thread-safe; the methods that
// touch the disk block and belong on the blocking pool.
class UploadStore {
  public:
    struct Limits {
        std::uint64_t openPerOwner = 64;
        std::chrono::milliseconds lifetime = std::chrono::hours(24);  // without progress
    };

    UploadStore(UniqueFd folder, Limits limits) : folder_(std::move(folder)), limits_(limits) {}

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
        const UploadRecord& record() const { return record_; }

      private:
        friend class UploadStore;
        void release();
        UploadStore* store_ = nullptr;
        std::string id_;
        UploadRecord record_;
    };
    enum class Take { ok, missing, busy };
    Take take(const std::string& id, const std::string& owner, Lease& lease);

    // The upload's data file, opened with `flags` (no link followed).
    UniqueFd openData(const std::string& id, int flags, std::error_code& ec) const;
    // The data's name in the state folder.
    static std::string dataName(const std::string& id) { return id + ".part"; }

    // Records the new offset (its data already synced) and a new expiry.
    std::error_code save(Lease& lease, std::uint64_t offset);
    // Removes the upload, record and data.
    void remove(Lease& lease);
    // Removes the uploads whose time is up and that nobody holds; whether any was.
    bool hasExpired() const;
    void sweepExpired();

  private:
    struct Entry {
        UploadRecord record;
        bool busy = false;
    };
    std::error_code writeRecord(const std::string& id, const UploadRecord& record) const;
    void removeFiles(const std::string& id) const;

    UniqueFd folder_;
    Limits limits_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> uploads_;
};

// Whether `id` has the form the store gives: 32 lower-case hex digits.
bool isUploadId(std::string_view id);

}  // namespace nimb::tus

#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>

#include "base/unique_fd.hpp"

// Records that cannot live with their files (too big for one extended attribute, or a file
// system without user attributes): one file each in a private folder, named by the device
// and inode of the entry they belong to. The entry's birth time is kept inside, so a record
// left behind by an entry removed behind our back never passes to a newcomer that reuses the
// inode. Safe for concurrent use.
namespace nimb::webdav {

// Which entry on disk a record belongs to.
struct EntryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t bornSeconds = 0;  // 0 and 0 where the file system keeps no birth time
    std::int64_t bornNanos = 0;
};

// The entry at `disk` itself (a link, not what it leads to), or the open file `fd`.
std::optional<EntryIdentity> identityOf(const std::string& disk);
std::optional<EntryIdentity> identityOf(int fd);

class Sidecar {
  public:
    // Over the open folder `folder`; what it holds is indexed at once. An invalid `folder`
    // makes a sidecar that holds nothing and refuses to keep anything.
    Sidecar(UniqueFd folder, std::size_t capacity);

    bool usable() const { return folder_.get() >= 0; }
    // Whether any record is kept: when none is, nothing needs looking up.
    bool empty() const;
    std::size_t bytes() const;

    std::optional<std::string> read(const EntryIdentity& entry) const;
    // Keeps `bytes` for the entry, replacing what it had (errc::no_space_on_device beyond the
    // capacity, errc::not_supported when unusable).
    std::error_code write(const EntryIdentity& entry, const std::string& bytes);
    void erase(const EntryIdentity& entry);

  private:
    struct Key {
        std::uint64_t device;
        std::uint64_t inode;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept {
            return std::hash<std::uint64_t>()(key.inode * 31 + key.device);
        }
    };
    static Key keyOf(const EntryIdentity& entry) { return {entry.device, entry.inode}; }
    static std::string fileName(const Key& key);
    void index();
    void eraseLocked(const Key& key);

    const UniqueFd folder_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<Key, std::size_t, KeyHash> sizes_;
    std::size_t bytes_ = 0;
};

}  // namespace nimb::webdav

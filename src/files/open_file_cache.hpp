#pragma once
#include "base/prelude.hpp"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/unique_fd.hpp"

namespace nimb::files {

// Open descriptors of regular files, kept briefly so that serving a file again costs one
// fstatat instead of openat, fstat and close; small files keep their content too, so that
// serving one again reads nothing. An entry is used only while the path still names the
// same inode with the same change time, so nothing stale is ever served: a write, chmod,
// rename or replacement of the file changes what fstatat reports. (Content is kept only
// of files whose change time lies well in the past, since the clock of file times ticks
// coarsely: a second write within one tick would not show.) Entries live at most
// `maxAge`, so a deleted file's space is released within about two sweeps. One cache per
// I/O thread: no locks.
class OpenFileCache {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t capacity = 64;
    static constexpr auto maxAge = std::chrono::seconds(1);
    // Files up to this size keep their content, once unchanged for `settledAfter`.
    static constexpr std::size_t contentLimit = 16 * 1024;
    static constexpr auto settledAfter = std::chrono::seconds(2);

    struct Cached {
        std::shared_ptr<const UniqueFd> fd;
        std::shared_ptr<const std::string> content;  // null when not kept
    };

    // The calling thread's cache.
    static OpenFileCache& forThisThread();

    bool contains(const std::string& key) const { return entries_.contains(key); }
    // The cached file when `current` (fstatat of the path now) is still that file.
    std::optional<Cached> find(const std::string& key, const struct stat& current,
                               Clock::time_point now);
    void insert(const std::string& key, const struct stat& opened, Cached cached,
                Clock::time_point now);
    // Whether a file of that status may keep its content: small, and unchanged for long
    // enough that any later write gets another change time.
    static bool keepsContent(const struct stat& opened);
    void erase(const std::string& key) { entries_.erase(key); }
    // Closes what has outlived maxAge.
    void sweep(Clock::time_point now);
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        dev_t device;
        ino_t inode;
        struct timespec changed;
        Cached cached;
        Clock::time_point opened;
    };
    void evictOldest();

    std::unordered_map<std::string, Entry> entries_;
};

// Sweeps the calling thread's cache; the server runs it on every I/O thread each second.
void sweepOpenFileCache();

}  // namespace nimb::files

/*
 * Keeps recently opened files in a map per thread, each with the device, inode and change time it
 * had when opened. find compares these with a fresh status and hands out the entry or drops it;
 * insert stores a newly opened file. Entries nobody asks for again leave through the sweep or by
 * eviction.
 */
#include "files/open_file_cache.hpp"

#include <algorithm>

namespace nimb::files {

OpenFileCache& OpenFileCache::forThisThread() {
    thread_local OpenFileCache cache;
    return cache;
}

std::optional<OpenFileCache::Cached> OpenFileCache::find(const std::string& key,
                                                         const struct stat& current,
                                                         Clock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    const Entry& entry = it->second;
    bool same = entry.device == current.st_dev && entry.inode == current.st_ino &&
                entry.changed.tv_sec == current.st_ctim.tv_sec &&
                entry.changed.tv_nsec == current.st_ctim.tv_nsec;
    // Age counts from insertion, not last use, so even a file in constant demand is dropped after
    // a second.
    if (!same || now - entry.opened > maxAge) {
        entries_.erase(it);
        return std::nullopt;
    }
    // The copy shares ownership, so the descriptor outlives a later erase of this entry.
    return entry.cached;
}

void OpenFileCache::insert(const std::string& key, const struct stat& opened, Cached cached,
                           Clock::time_point now) {
    // Replacing an existing key does not grow the map, so it evicts nothing.
    if (entries_.size() >= capacity && !entries_.contains(key)) evictOldest();
    entries_[key] = Entry{opened.st_dev, opened.st_ino, opened.st_ctim, std::move(cached), now};
}

bool OpenFileCache::keepsContent(const struct stat& opened) {
    if (!S_ISREG(opened.st_mode) || static_cast<std::uint64_t>(opened.st_size) > contentLimit)
        return false;
    // Change times are wall-clock times, hence system_clock here; one in the future gives a
    // negative age and keeps no content.
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(opened.st_ctim.tv_sec) +
            std::chrono::nanoseconds(opened.st_ctim.tv_nsec)));
    return std::chrono::system_clock::now() - changed >= settledAfter;
}

void OpenFileCache::sweep(Clock::time_point now) {
    std::erase_if(entries_, [now](const auto& item) { return now - item.second.opened > maxAge; });
}

void OpenFileCache::evictOldest() {
    auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.opened < b.second.opened; });
    if (oldest != entries_.end()) entries_.erase(oldest);
}

void sweepOpenFileCache() {
    OpenFileCache::forThisThread().sweep(OpenFileCache::Clock::now());
}

}  // namespace nimb::files

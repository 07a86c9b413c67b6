#pragma once
#include "base/prelude.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "webdav/lock.hpp"

// Locks found by token, by root and by expiry, so that no question looks at every lock:
// what reaches a path costs the depth of the path plus the locks found, and expired locks
// leave from the front of the expiry order. Not synchronised: LockTable guards it.
namespace nimb::webdav {

// Calls visit(at, itself) for `path` itself and then for each folder above it, up to "/".
template <class Visit>
void walkUp(std::string_view path, Visit visit) {
    std::string_view at = path;
    for (bool itself = true;; itself = false) {
        visit(at, itself);
        const auto slash = at.rfind('/');
        if (at == "/" || slash == std::string_view::npos) return;
        at = slash == 0 ? std::string_view("/") : at.substr(0, slash);
    }
}

class LockIndex {
  public:
    using Clock = std::chrono::steady_clock;

    LockIndex() = default;
    LockIndex(const LockIndex&) = delete;
    LockIndex& operator=(const LockIndex&) = delete;

    const Lock& add(Lock lock);
    const Lock* find(const std::string& token) const;
    void erase(const std::string& token);
    // A new timeout from now on; the lock must be held.
    const Lock& retime(const std::string& token, std::uint64_t timeoutSeconds,
                       Clock::time_point now);
    // Drops every lock that expired by `now`.
    void removeExpired(Clock::time_point now);

    // Locks that cover `path` (see Lock::covers); with `below`, also those rooted below it.
    // Each lock once, in no particular order.
    std::vector<const Lock*> reaching(std::string_view path, bool below) const;
    // Locks that cover `path` or one of its members (what a listing one level deep shows),
    // without a look at the locks further down.
    std::vector<const Lock*> reachingMembers(std::string_view path) const;
    void removeRootedAtOrBelow(std::string_view path);

    std::size_t size() const { return byToken_.size(); }
    // The bytes of the texts the locks keep (root, owner, account), the part of a lock's
    // memory a client chooses.
    std::size_t textBytes() const { return textBytes_; }

  private:
    struct Entry;
    using ByRoot = std::multimap<std::string_view, Entry*, std::less<>>;
    using ByExpiry = std::multimap<Clock::time_point, Entry*>;
    struct Entry {
        Lock lock;
        ByRoot::iterator rootAt;
        ByExpiry::iterator expiresAt;
    };

    template <class Visit>
    void forEachRootedAtOrBelow(std::string_view path, Visit visit) const;
    void erase(Entry& entry);

    // The nodes of an unordered_map stay where they are, so the other two maps point into
    // them (the roots' views included).
    std::unordered_map<std::string, Entry> byToken_;
    ByRoot byRoot_;
    ByExpiry byExpiry_;
    std::size_t textBytes_ = 0;
};

}  // namespace nimb::webdav

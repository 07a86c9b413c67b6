#pragma once
#include "base/prelude.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webdav/lock.hpp"
#include "webdav/lock_index.hpp"

// Write locks, exclusive and shared, in one table for all users; lost when the process
// ends. A lock belongs to the account that took it: its token counts only in that
// account's requests. Expired locks go the next time the table is used. Safe for
// concurrent use; every question costs the depth of its path plus the locks it finds.
namespace nimb::webdav {

// What the table may hold, so that its memory stays bounded: about 0.5 KiB per lock plus
// its texts (root, owner, account).
struct LockLimits {
    std::size_t locks = 1'000'000;
    std::size_t textBytes = 128u << 20;
};

class LockTable {
  public:
    static constexpr std::uint64_t maxTimeout = 24 * 3600;
    static constexpr std::uint64_t defaultTimeout = 3600;
    using Clock = std::chrono::steady_clock;

    using Limits = LockLimits;
    explicit LockTable(Limits limits = {}, Clock::time_point (*now)() = &Clock::now)
        : limits_(limits), now_(now) {}

    struct Created {
        std::optional<Lock> lock;  // the new lock, or nullopt
        std::string conflictRoot;  // when refused: the root of a lock in the way
        bool tableFull = false;
    };
    // A new lock unless one in the way: any lock for an exclusive one, an exclusive one for
    // a shared one; locks in the way are those on `path`, on an ancestor with infinite
    // depth, and (for an infinite lock) below `path`.
    Created lock(const std::string& path, bool exclusive, bool infinite, std::string owner,
                 std::string account, std::uint64_t timeoutSeconds);
    // A new timeout for the lock `token` of `account` when it reaches `path`.
    std::optional<Lock> refresh(const std::string& token, const std::string& path,
                                const std::string& account, std::uint64_t timeoutSeconds);
    enum class Unlocked { done, unknownToken, notCovering, notOwner };
    // Removes the lock when `account` took it, or when `mayBreak` says this account may
    // break another's lock on that root.
    Unlocked unlock(const std::string& token, const std::string& path, const std::string& account,
                    const std::function<bool(const std::string& root)>& mayBreak = {});

    // Live locks that reach `path`; with `below`, also those rooted below it.
    std::vector<Lock> reaching(const std::string& path, bool below = false) const;
    // Live locks that reach `path` or one of its members.
    std::vector<Lock> reachingMembers(const std::string& path) const;
    // Whether `token` is a lock of `account` that reaches `path`.
    bool tokenReaches(const std::string& token, const std::string& path,
                      const std::string& account) const;
    // Live locks, all accounts together.
    std::size_t held() const;
    // Drops the locks rooted at `path` or below (the resources went away).
    void removeBelow(const std::string& path);

  private:
    void expire() const;
    std::vector<Lock> sortedCopies(std::vector<const Lock*> locks) const;

    const Limits limits_;
    Clock::time_point (*const now_)();
    mutable std::mutex mutex_;
    mutable LockIndex index_;
};

// Some locks, found by the path they cover without a look at every one: a listing asks
// for each of its members, and the table may hold many locks.
class CoveringLocks {
  public:
    CoveringLocks() = default;
    explicit CoveringLocks(std::vector<Lock> locks);

    // Those that cover `path` (see Lock::covers), in the table's order.
    std::vector<const Lock*> covering(std::string_view path) const;

  private:
    std::multimap<std::string, Lock, std::less<>> byRoot_;
};

// The seconds a Timeout header asks for (RFC 4918 section 10.7), capped.
std::uint64_t parseTimeout(std::string_view header);

}  // namespace nimb::webdav

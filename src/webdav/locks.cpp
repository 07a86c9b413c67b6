/*
 * Keeps write locks behind one mutex and answers who holds what on a path. Public LockTable calls
 * take the mutex and, except for removeBelow, drop expired entries before they read the index, so
 * an expired lock neither blocks nor authorises a request. The index hands out pointers into
 * itself, so results are copied before the mutex is released. CoveringLocks then searches such
 * copies without the table, and parseTimeout turns a header into the seconds that a lock or
 * refresh is given.
 */
#include "webdav/locks.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/textops.hpp"
#include "webdav/dav_path.hpp"

namespace nimb::webdav {

namespace {

using Clock = std::chrono::steady_clock;

std::string newToken() {
    // The generator is shared by all tables and is not safe for concurrent calls, so it has a
    // mutex of its own beside each table's.
    static std::mutex mutex;
    static boost::uuids::random_generator generate;
    const std::lock_guard lock(mutex);
    return "urn:uuid:" + boost::uuids::to_string(generate());
}

bool byToken(const Lock* a, const Lock* b) {
    return a->token < b->token;
}

}  // namespace

bool Lock::covers(const std::string& path) const {
    return path == root || (infinite && isSameOrBelow(path, root));
}

// Fractions are cut off, so 1.9 seconds left reads as 1; a lock already past its end gives 0, not
// a huge unsigned number.
std::uint64_t Lock::secondsLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(expires - Clock::now());
    return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

std::size_t LockTable::held() const {
    std::lock_guard lock(mutex_);
    expire();
    return index_.size();
}

// The caller must hold mutex_. Const because questions call it too, which is why the index is
// mutable.
void LockTable::expire() const {
    index_.removeExpired(now_());
}

// Copies in token order, so that the first lock named in an answer does not depend on where
// the index keeps them.
std::vector<Lock> LockTable::sortedCopies(std::vector<const Lock*> locks) const {
    // Sorting the pointers first means each lock is copied once, straight into its final position.
    std::sort(locks.begin(), locks.end(), byToken);
    std::vector<Lock> copies;
    copies.reserve(locks.size());
    for (const Lock* lock : locks) copies.push_back(*lock);
    return copies;
}

LockTable::Created LockTable::lock(const std::string& path, bool exclusive, bool infinite,
                                   std::string owner, std::string account,
                                   std::uint64_t timeoutSeconds) {
    // One guard spans the search and the insertion; otherwise two requests could both find the
    // path free and both get an exclusive lock.
    const std::lock_guard guard(mutex_);
    expire();
    Created created;
    // In the way: what covers `path`, and for an infinite lock what is rooted below it; the
    // first of them in token order is named.
    const Lock* inTheWay = nullptr;
    // Two shared locks can stand together; every other pairing conflicts.
    for (const Lock* other : index_.reaching(path, infinite))
        if ((exclusive || other->exclusive) && (!inTheWay || byToken(other, inTheWay)))
            inTheWay = other;
    if (inTheWay) {
        created.conflictRoot = inTheWay->root;
        return created;
    }
    // Measured here because owner and account are moved from below. A conflict was already
    // reported above, so tableFull means that only space was lacking.
    const std::size_t text = path.size() + owner.size() + account.size();
    if (index_.size() >= limits_.locks || index_.textBytes() + text > limits_.textBytes) {
        created.tableFull = true;
        return created;
    }
    const Lock& added =
        index_.add(Lock{newToken(), path, exclusive, infinite, std::move(owner), std::move(account),
                        timeoutSeconds, now_() + std::chrono::seconds(timeoutSeconds)});
    // `added` refers into the index, so the copy is taken while the mutex is still held.
    created.lock = added;
    return created;
}

std::optional<Lock> LockTable::refresh(const std::string& token, const std::string& path,
                                       const std::string& account, std::uint64_t timeoutSeconds) {
    const std::lock_guard guard(mutex_);
    expire();
    const Lock* found = index_.find(token);
    // An unknown token, a path out of reach and another account's lock all give the same nullopt,
    // so the caller cannot tell which it was.
    if (found == nullptr || !found->covers(path) || found->account != account) return std::nullopt;
    return index_.retime(token, timeoutSeconds, now_());
}

LockTable::Unlocked LockTable::unlock(const std::string& token, const std::string& path,
                                      const std::string& account,
                                      const std::function<bool(const std::string&)>& mayBreak) {
    const std::lock_guard guard(mutex_);
    expire();
    const Lock* found = index_.find(token);
    if (found == nullptr) return Unlocked::unknownToken;
    if (!found->covers(path)) return Unlocked::notCovering;
    // mayBreak is asked about the lock's root, not the request's path, and only for another
    // account's lock. It runs with the mutex held, so it must not call back into this table, or it
    // would deadlock. An empty function counts as a no.
    if (found->account != account && !(mayBreak && mayBreak(found->root)))
        return Unlocked::notOwner;
    index_.erase(token);
    return Unlocked::done;
}

std::vector<Lock> LockTable::reaching(const std::string& path, bool below) const {
    const std::lock_guard guard(mutex_);
    expire();
    return sortedCopies(index_.reaching(path, below));
}

std::vector<Lock> LockTable::reachingMembers(const std::string& path) const {
    const std::lock_guard guard(mutex_);
    expire();
    return sortedCopies(index_.reachingMembers(path));
}

bool LockTable::tokenReaches(const std::string& token, const std::string& path,
                             const std::string& account) const {
    const std::lock_guard guard(mutex_);
    expire();
    const Lock* found = index_.find(token);
    return found != nullptr && found->covers(path) && found->account == account;
}

void LockTable::removeBelow(const std::string& path) {
    const std::lock_guard guard(mutex_);
    // Needs no expire() first: these locks go whatever time they have left.
    index_.removeRootedAtOrBelow(path);
}

CoveringLocks::CoveringLocks(std::vector<Lock> locks) {
    for (Lock& lock : locks) {
        // The key is a separate copy, so moving the lock into the map cannot empty it.
        std::string root = lock.root;
        byRoot_.emplace(std::move(root), std::move(lock));
    }
}

// The pointers lead into byRoot_, so they are good only while this object lives.
std::vector<const Lock*> CoveringLocks::covering(std::string_view path) const {
    std::vector<const Lock*> found;
    if (byRoot_.empty()) return found;
    // The locks on the path itself, then those on each folder above it that reach members.
    walkUp(path, [&](std::string_view at, bool itself) {
        // Several shared locks may have the same root, hence a range. With a finite lock and an
        // infinite one both on /a, asking for /a finds both, but asking for /a/b finds only the
        // infinite one.
        const auto [first, last] = byRoot_.equal_range(at);
        for (auto it = first; it != last; ++it)
            if (itself || it->second.infinite) found.push_back(&it->second);
    });
    std::sort(found.begin(), found.end(), byToken);
    return found;
}

std::uint64_t parseTimeout(std::string_view header) {
    // A list of choices: the first one understood wins.
    while (!header.empty()) {
        const auto comma = header.find(',');
        const std::string_view item = trimSpacesAndTabs(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        if (iequals(item, "Infinite")) return LockTable::maxTimeout;
        if (istartsWith(item, "Second-")) {
            std::uint64_t seconds = 0;
            const std::string_view digits = item.substr(7);
            // Twelve digits cannot overflow 64 bits. An item that is empty, longer or not all
            // digits is passed over: "Second-x, Second-100" gives 100.
            bool valid = !digits.empty() && digits.size() <= 12;
            for (char c : digits) {
                valid = valid && c >= '0' && c <= '9';
                if (valid) seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
            }
            // Zero becomes 1, and "Second-999999" becomes 86400.
            if (valid) return std::clamp<std::uint64_t>(seconds, 1, LockTable::maxTimeout);
        }
    }
    return LockTable::defaultTimeout;
}

}  // namespace nimb::webdav

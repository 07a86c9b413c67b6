#include "webdav/locks.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/textops.hpp"
#include "webdav/dav_path.hpp"

namespace nimb::webdav {

namespace {

using Clock = std::chrono::steady_clock;

std::string newToken() {
    static std::mutex mutex;
    static boost::uuids::random_generator generate;
    const std::lock_guard lock(mutex);
    return "urn:uuid:" + boost::uuids::to_string(generate());
}

bool conflicts(const Lock& held, const std::string& path, bool exclusive, bool infinite) {
    if (!exclusive && !held.exclusive) return false;
    return held.covers(path) || (infinite && isSameOrBelow(held.root, path));
}

}  // namespace

bool Lock::covers(const std::string& path) const {
    return path == root || (infinite && isSameOrBelow(path, root));
}

std::uint64_t Lock::secondsLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(expires - Clock::now());
    return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

void LockTable::expire() const {
    const auto now = Clock::now();
    std::erase_if(byToken_, [now](const auto& entry) { return entry.second.expires <= now; });
}

LockTable::Created LockTable::lock(const std::string& path, bool exclusive, bool infinite,
                                   std::string owner, std::string account,
                                   std::uint64_t timeoutSeconds) {
    const std::lock_guard guard(mutex_);
    expire();
    Created created;
    for (const auto& [token, held] : byToken_) {
        if (conflicts(held, path, exclusive, infinite)) {
            created.conflictRoot = held.root;
            return created;
        }
    }
    if (byToken_.size() >= maxLocks) {
        created.tableFull = true;
        return created;
    }
    Lock lock{newToken(),       path,
              exclusive,        infinite,
              std::move(owner), std::move(account),
              timeoutSeconds,   Clock::now() + std::chrono::seconds(timeoutSeconds)};
    byToken_.emplace(lock.token, lock);
    created.lock = std::move(lock);
    return created;
}

std::optional<Lock> LockTable::refresh(const std::string& token, const std::string& path,
                                       const std::string& account, std::uint64_t timeoutSeconds) {
    const std::lock_guard guard(mutex_);
    expire();
    auto found = byToken_.find(token);
    if (found == byToken_.end() || !found->second.covers(path) || found->second.account != account)
        return std::nullopt;
    found->second.timeoutSeconds = timeoutSeconds;
    found->second.expires = Clock::now() + std::chrono::seconds(timeoutSeconds);
    return found->second;
}

LockTable::Unlocked LockTable::unlock(const std::string& token, const std::string& path,
                                      const std::string& account,
                                      const std::function<bool(const std::string&)>& mayBreak) {
    const std::lock_guard guard(mutex_);
    expire();
    auto found = byToken_.find(token);
    if (found == byToken_.end()) return Unlocked::unknownToken;
    if (!found->second.covers(path)) return Unlocked::notCovering;
    if (found->second.account != account && !(mayBreak && mayBreak(found->second.root)))
        return Unlocked::notOwner;
    byToken_.erase(found);
    return Unlocked::done;
}

std::vector<Lock> LockTable::reaching(const std::string& path, bool below) const {
    const std::lock_guard guard(mutex_);
    expire();
    std::vector<Lock> found;
    for (const auto& [token, held] : byToken_)
        if (held.covers(path) || (below && isSameOrBelow(held.root, path))) found.push_back(held);
    return found;
}

bool LockTable::tokenReaches(const std::string& token, const std::string& path,
                             const std::string& account) const {
    const std::lock_guard guard(mutex_);
    expire();
    auto found = byToken_.find(token);
    return found != byToken_.end() && found->second.covers(path) &&
           found->second.account == account;
}

void LockTable::removeBelow(const std::string& path) {
    const std::lock_guard guard(mutex_);
    std::erase_if(byToken_,
                  [&](const auto& entry) { return isSameOrBelow(entry.second.root, path); });
}

CoveringLocks::CoveringLocks(std::vector<Lock> locks) {
    for (Lock& lock : locks) {
        std::string root = lock.root;
        byRoot_.emplace(std::move(root), std::move(lock));
    }
}

std::vector<const Lock*> CoveringLocks::covering(std::string_view path) const {
    std::vector<const Lock*> found;
    if (byRoot_.empty()) return found;
    // The locks on the path itself, then those on each folder above it that reach members.
    std::string_view at = path;
    for (bool itself = true;; itself = false) {
        const auto [first, last] = byRoot_.equal_range(at);
        for (auto it = first; it != last; ++it)
            if (itself || it->second.infinite) found.push_back(&it->second);
        const auto slash = at.rfind('/');
        if (at == "/" || slash == std::string_view::npos) break;
        at = slash == 0 ? std::string_view("/") : at.substr(0, slash);
    }
    std::sort(found.begin(), found.end(),
              [](const Lock* a, const Lock* b) { return a->token < b->token; });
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
            bool valid = !digits.empty() && digits.size() <= 12;
            for (char c : digits) {
                valid = valid && c >= '0' && c <= '9';
                if (valid) seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (valid) return std::clamp<std::uint64_t>(seconds, 1, LockTable::maxTimeout);
        }
    }
    return LockTable::defaultTimeout;
}

}  // namespace nimb::webdav

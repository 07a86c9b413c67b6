/*
 * Stores each lock once, in the token map, and links it from two sorted maps, one by root path and
 * one by expiry. add makes the links, and each removal ends in erase(Entry&), which undoes them
 * through the iterators kept in the entry. Questions about a path join a walk up its parent
 * folders with a scan of the roots that share its prefix. Pointers and references handed out lead
 * into the entries, so they last only until that lock is erased.
 */
#include "webdav/lock_index.hpp"

#include <cassert>

namespace nimb::webdav {

namespace {

std::size_t textBytesOf(const Lock& lock) {
    return lock.root.size() + lock.owner.size() + lock.account.size();
}

}  // namespace

const Lock& LockIndex::add(Lock lock) {
    // Copied beforehand because the next line moves the lock, and the order in which arguments are
    // evaluated is not fixed.
    std::string token = lock.token;
    const auto [at, added] = byToken_.try_emplace(std::move(token), Entry{std::move(lock), {}, {}});
    // The token must be new: for a known one try_emplace keeps the old entry, whose iterators
    // would then be overwritten below.
    assert(added);
    Entry& entry = at->second;
    // The key views the stored root, not the parameter's, so the root must not change while the
    // entry is linked.
    entry.rootAt = byRoot_.emplace(std::string_view(entry.lock.root), &entry);
    entry.expiresAt = byExpiry_.emplace(entry.lock.expires, &entry);
    textBytes_ += textBytesOf(entry.lock);
    return entry.lock;
}

const Lock* LockIndex::find(const std::string& token) const {
    const auto found = byToken_.find(token);
    return found == byToken_.end() ? nullptr : &found->second.lock;
}

void LockIndex::erase(const std::string& token) {
    const auto found = byToken_.find(token);
    if (found != byToken_.end()) erase(found->second);
}

void LockIndex::erase(Entry& entry) {
    byRoot_.erase(entry.rootAt);
    byExpiry_.erase(entry.expiresAt);
    textBytes_ -= textBytesOf(entry.lock);
    // Erasing through an iterator avoids passing a key that lives inside the element being
    // destroyed.
    byToken_.erase(byToken_.find(entry.lock.token));  // last: it destroys the entry
}

const Lock& LockIndex::retime(const std::string& token, std::uint64_t timeoutSeconds,
                              Clock::time_point now) {
    // at() throws std::out_of_range for a token that is not held.
    Entry& entry = byToken_.at(token);
    entry.lock.timeoutSeconds = timeoutSeconds;
    entry.lock.expires = now + std::chrono::seconds(timeoutSeconds);
    // A multimap's key cannot be changed in place, so the link is taken out and put in again under
    // the new time.
    byExpiry_.erase(entry.expiresAt);
    entry.expiresAt = byExpiry_.emplace(entry.lock.expires, &entry);
    return entry.lock;
}

void LockIndex::removeExpired(Clock::time_point now) {
    while (!byExpiry_.empty() && byExpiry_.begin()->first <= now) erase(*byExpiry_.begin()->second);
}

template <class Visit>
void LockIndex::forEachRootedAtOrBelow(std::string_view path, Visit visit) const {
    // "/" needs its own branch: adding a slash would give "//", a prefix the members' roots do not
    // have.
    if (path == "/") {
        for (const auto& [root, entry] : byRoot_) visit(entry);
        return;
    }
    // The path itself is looked up apart from its members because other names can sort between
    // them: "/a-b" comes after "/a" but before "/a/".
    const auto [first, last] = byRoot_.equal_range(path);
    for (auto it = first; it != last; ++it) visit(it->second);
    // The members' roots sort together, right after "path/".
    const std::string members = std::string(path) + '/';
    for (auto it = byRoot_.lower_bound(members);
         it != byRoot_.end() && it->first.starts_with(members); ++it)
        visit(it->second);
}

std::vector<const Lock*> LockIndex::reaching(std::string_view path, bool below) const {
    std::vector<const Lock*> found;
    if (byRoot_.empty()) return found;
    walkUp(path, [&](std::string_view at, bool itself) {
        if (itself && below) return;  // counted with those below
        const auto [first, last] = byRoot_.equal_range(at);
        for (auto it = first; it != last; ++it)
            if (itself || it->second->lock.infinite) found.push_back(&it->second->lock);
    });
    if (below)
        forEachRootedAtOrBelow(path, [&](const Entry* entry) { found.push_back(&entry->lock); });
    return found;
}

std::vector<const Lock*> LockIndex::reachingMembers(std::string_view path) const {
    std::vector<const Lock*> found = reaching(path, false);
    const std::string prefix = path == "/" ? std::string("/") : std::string(path) + '/';
    // Take the path "/a" and the roots "/a/b", "/a/b/c", "/a/b/d" and "/a/e". "/a/b" is counted;
    // "/a/b/c" has a further slash, so the search jumps to "/a/b0", passing "/a/b/d" and landing
    // on "/a/e".
    auto it = byRoot_.lower_bound(prefix);
    while (it != byRoot_.end() && it->first.starts_with(prefix)) {
        const std::string_view rest = it->first.substr(prefix.size());
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) {
            if (!rest.empty()) found.push_back(&it->second->lock);  // "/" itself is counted
            ++it;
            continue;
        }
        // Further down: skip that member's tree, whose roots sort together before "member0".
        std::string past = prefix;
        past.append(rest.substr(0, slash));
        past += static_cast<char>('/' + 1);
        it = byRoot_.lower_bound(past);
    }
    return found;
}

void LockIndex::removeRootedAtOrBelow(std::string_view path) {
    // Collected first, because erasing during the walk would invalidate the iterator it stands on.
    std::vector<Entry*> going;
    forEachRootedAtOrBelow(path, [&](Entry* entry) { going.push_back(entry); });
    for (Entry* entry : going) erase(*entry);
}

}  // namespace nimb::webdav

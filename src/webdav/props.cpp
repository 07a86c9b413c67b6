#include "webdav/props.hpp"

#include "webdav/dav_path.hpp"

namespace nimb::webdav {

namespace {

// `path` and below, in the map's order: keys that start with `path` and then a '/'.
template <class Map, class Visit>
void forSameOrBelow(Map& map, const std::string& path, Visit visit) {
    for (auto it = map.lower_bound(path); it != map.end() && it->first.starts_with(path);) {
        auto next = std::next(it);
        if (isSameOrBelow(it->first, path)) visit(it);
        it = next;
    }
}

std::string rebased(const std::string& path, const std::string& from, const std::string& to) {
    if (from == "/") return to == "/" ? path : (path == "/" ? to : to + path);
    return to + path.substr(from.size());
}

}  // namespace

std::size_t PropertyStore::sizeOf(const Properties& properties) {
    std::size_t size = 0;
    for (const auto& [name, value] : properties)
        size += name.ns.size() + name.name.size() + value.size() + 64;
    return size;
}

std::vector<PropName> PropertyStore::names(const std::string& path) const {
    std::vector<PropName> names;
    const std::lock_guard lock(mutex_);
    const auto found = byPath_.find(path);
    if (found == byPath_.end()) return names;
    names.reserve(found->second.size());
    for (const auto& [name, value] : found->second) names.push_back(name);
    return names;
}

bool PropertyStore::appendElementOf(const std::string& path, const PropName& name,
                                    std::string& out) const {
    const std::lock_guard lock(mutex_);
    const auto found = byPath_.find(path);
    if (found == byPath_.end()) return false;
    const auto property = found->second.find(name);
    if (property == found->second.end()) return false;
    appendElement(out, name, property->second);
    return true;
}

bool PropertyStore::apply(const std::string& path, const std::vector<Change>& changes) {
    const std::lock_guard lock(mutex_);
    auto found = byPath_.find(path);
    Properties updated = found == byPath_.end() ? Properties() : found->second;
    const std::size_t before = sizeOf(updated);
    for (const Change& change : changes) {
        if (change.value)
            updated[change.name] = *change.value;
        else
            updated.erase(change.name);
    }
    const std::size_t after = sizeOf(updated);
    if (after > before && bytes_ + (after - before) > capacity) return false;
    bytes_ = bytes_ - before + after;
    if (updated.empty()) {
        if (found != byPath_.end()) byPath_.erase(found);
    } else {
        byPath_[path] = std::move(updated);
    }
    return true;
}

void PropertyStore::removeLocked(const std::string& path) {
    forSameOrBelow(byPath_, path, [&](auto it) {
        bytes_ -= sizeOf(it->second);
        byPath_.erase(it);
    });
}

void PropertyStore::remove(const std::string& path) {
    const std::lock_guard lock(mutex_);
    removeLocked(path);
}

void PropertyStore::move(const std::string& from, const std::string& to) {
    const std::lock_guard lock(mutex_);
    std::map<std::string, Properties> moving;
    forSameOrBelow(byPath_, from, [&](auto it) {
        moving.emplace(rebased(it->first, from, to), std::move(it->second));
        byPath_.erase(it);
    });
    removeLocked(to);
    for (auto& [path, properties] : moving) byPath_[path] = std::move(properties);
    bytes_ = 0;
    for (const auto& [path, properties] : byPath_) bytes_ += sizeOf(properties);
}

void PropertyStore::copy(const std::string& from, const std::string& to, bool recursive) {
    const std::lock_guard lock(mutex_);
    std::map<std::string, Properties> copies;
    forSameOrBelow(byPath_, from, [&](auto it) {
        if (recursive || it->first == from)
            copies.emplace(rebased(it->first, from, to), it->second);
    });
    removeLocked(to);
    for (auto& [path, properties] : copies) {
        const std::size_t size = sizeOf(properties);
        if (bytes_ + size > capacity) break;  // a copy beyond the cap keeps no properties
        bytes_ += size;
        byPath_[path] = std::move(properties);
    }
}

}  // namespace nimb::webdav

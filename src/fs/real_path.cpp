/*
 * Resolves paths through realpath and compares the results as text, segment by segment.
 */
#include "fs/real_path.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

namespace nimb::fs {

namespace {

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

}  // namespace

// Moves trailing segments from `existing` to `rest` until realpath succeeds: if only /srv/a
// exists, /srv/a/new/x gives `rest` "/x", then "/new/x", which is appended to the resolved /srv/a.
std::string resolvedPath(const std::string& path) {
    std::string existing = path;
    std::string rest;
    for (;;) {
        if (std::unique_ptr<char, FreeDeleter> real{::realpath(existing.c_str(), nullptr)}) {
            std::string resolved = real.get();
            // When the ancestor resolves to "/", the slash that starts `rest` is dropped to avoid
            // "//".
            if (!rest.empty()) resolved.append(resolved.ends_with('/') ? rest.substr(1) : rest);
            return resolved;
        }
        const auto slash = existing.find_last_of('/');
        if (slash == std::string::npos || existing == "/") return path;
        rest.insert(0, existing.substr(slash));
        existing.resize(slash == 0 ? 1 : slash);
    }
}

bool isWithin(std::string_view realRoot, std::string_view realPath) {
    while (realRoot.size() > 1 && realRoot.ends_with('/')) realRoot.remove_suffix(1);
    if (realRoot == "/") return realPath.starts_with('/');
    // The character after the prefix must be a slash, or /srv/share2 would count as inside
    // /srv/share.
    return realPath.starts_with(realRoot) &&
           (realPath.size() == realRoot.size() || realPath[realRoot.size()] == '/');
}

// For the root /srv, "photos/2024/a.jpg" gives /srv/photos, while "" and "." give /srv.
std::string linkBoundary(std::string_view realRoot, std::string_view relative) {
    while (relative.starts_with('/')) relative.remove_prefix(1);
    const std::string_view top = relative.substr(0, relative.find('/'));
    std::string boundary(realRoot);
    if (top.empty() || top == ".") return boundary;
    if (!boundary.ends_with('/')) boundary.push_back('/');
    boundary.append(top);
    return boundary;
}

}  // namespace nimb::fs

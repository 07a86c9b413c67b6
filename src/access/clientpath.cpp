/*
 * Turns paths named by clients into cleaned share paths, top-level directory names and paths below
 * the shared root, and sends the JSON error answer. Cleaning comes before joining: underRoot only
 * concatenates and resolves no ".." itself.
 */
#include "access/clientpath.hpp"

#include <algorithm>

#include "forms/forms.hpp"
#include "forms/urlencoded.hpp"
#include "net/httputil.hpp"

namespace nimb::access {

std::string cleanClientPath(std::string_view path) {
    return net::cleanRootedPath(path, net::FolderSlash::drop);
}

net::Task<std::string> clientPathField(net::Request& request, std::string_view field) {
    const std::string value = co_await forms::formValue(request, field);
    co_return cleanClientPath(forms::queryUnescape(value));
}

std::string getTopPath(std::string_view path) {
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view segment = path.substr(0, slash);
        // Leading slashes give empty segments, which are skipped: "//pub/a" gives "pub".
        if (!segment.empty()) return std::string(segment);
        if (slash == std::string_view::npos) break;
        path = path.substr(slash + 1);
    }
    return "/";
}

std::string topDirectoryOf(std::string_view path) {
    // Only the bottom of the segment stack matters: it is the first segment kept.
    std::size_t depth = 0;
    std::string_view bottom;
    net::resolveSegments(
        path,
        [&](std::string_view segment) {
            if (depth++ == 0) bottom = segment;
        },
        [&] {
            // A ".." at the root is ignored, so the depth cannot wrap. In "a/../b/c" the depth
            // returns to 0 and "b" replaces "a" as the bottom.
            if (depth > 0) --depth;
        });
    return depth == 0 ? std::string("/") : std::string(bottom);
}

std::string_view downloadDirFolder(std::string_view path) {
    // "/downloaddir/pub/a.zip" gives "/pub/a". The min keeps substr from throwing on a shorter
    // path.
    std::string_view rest = path.substr(std::min<std::size_t>(12, path.size()));
    if (rest.ends_with(".zip")) rest.remove_suffix(4);
    return rest;
}

std::string underRoot(std::string_view root, std::string_view cleanPath) {
    while (root.ends_with('/')) root.remove_suffix(1);
    // No separator is added below, so a cleaned path must start with "/". A root of "/" has become
    // empty here and needs its slash back.
    if (cleanPath == "/") return root.empty() ? std::string("/") : std::string(root);
    std::string joined(root);
    joined.append(cleanPath);
    return joined;
}

bool isPlainName(std::string_view name) {
    // The explicit length 2 keeps the NUL in the searched set; a plain literal would end before
    // it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

net::Task<void> responseError(net::ResponseWriter& writer, net::Request&, unsigned status,
                              std::string_view message) {
    writer.setHeader("Content-Type", "application/json");
    std::string body;
    body.reserve(message.size() + 12);
    body.append("{\"error\":\"").append(message).append("\"}");
    co_await writer.send(status, body);
}

}  // namespace nimb::access

/*
 * Paths are cleaned purely as text: elements go on a stack and ".." pops one, so no link is
 * resolved and nothing needs to exist on disk. A relative path is first put behind the working
 * directory and then goes through the same clean-up.
 */
#include "startup/abspath.hpp"

#include <filesystem>
#include <vector>

namespace nimb::startup {

std::string cleanPath(std::string_view path) {
    const bool rooted = !path.empty() && path.front() == '/';
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view element = path.substr(start, end - start);
        start = end + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            // A ".." already kept cannot be folded away: "a/../../b" becomes "../b", and "../../a"
            // stays as it is.
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
                continue;
            }
            if (rooted) continue;  // nothing lies above the root
        }
        kept.push_back(element);
    }

    std::string result = rooted ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) result += '/';
        result += kept[i];
    }
    // Only a relative path can end up empty here, as "a/.." does.
    return result.empty() ? "." : result;
}

std::string absolutePath(std::string_view path, std::error_code& error) {
    error.clear();
    if (!path.empty() && path.front() == '/') return cleanPath(path);
    const std::filesystem::path workingDirectory = std::filesystem::current_path(error);
    if (error) return {};
    std::string joined = workingDirectory.string();
    joined += '/';
    joined += path;
    return cleanPath(joined);
}

}  // namespace nimb::startup

/*
 * Maps a client path to the spelling to use on disk, name by name. placeMeant asks the share
 * whether each non-ASCII name exists as sent and falls back to composedForm when it does not.
 */
#include "webdav/normal_form.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <utf8proc.h>

namespace nimb::webdav {

namespace {

bool isAscii(std::string_view text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and pass as
    // ASCII.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Free {
    void operator()(utf8proc_uint8_t* text) const { std::free(text); }
};

}  // namespace

std::string composedForm(std::string_view utf8) {
    if (isAscii(utf8)) return std::string(utf8);
    utf8proc_uint8_t* mapped = nullptr;
    const auto size =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                     static_cast<utf8proc_ssize_t>(utf8.size()), &mapped,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // Owned before the size is checked, so the buffer from utf8proc is freed on both returns.
    const std::unique_ptr<utf8proc_uint8_t, Free> owned(mapped);
    if (size < 0) return std::string(utf8);
    return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(size));
}

std::string placeMeant(const share::Share& share, const std::string& path) {
    if (isAscii(path) || share.entryExists(path)) return path;
    std::string meant;
    std::size_t start = 1;
    // With `<=`, a final '/' yields one last empty name and so is kept.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view name = std::string_view(path).substr(start, end - start);
        const std::size_t before = meant.size();
        meant.push_back('/');
        meant += name;
        // The lookup uses the parents as already chosen, so a composed folder is searched for its
        // members. An "é" sent as three bytes and not found is cut back to the '/' and added as
        // two.
        if (!isAscii(name) && !share.entryExists(meant)) {
            meant.resize(before + 1);
            meant += composedForm(name);
        }
        start = end + 1;
    }
    return meant.empty() ? path : meant;
}

}  // namespace nimb::webdav

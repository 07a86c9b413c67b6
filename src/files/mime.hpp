#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <string_view>

// Content types of served files: by extension first, else by sniffing the first bytes.
namespace nimb::files {

// How many leading bytes sniffing looks at.
inline constexpr std::size_t sniffLength = 512;

// The type for the extension of the last segment of `path` (case-insensitive), or empty
// when the extension is unknown. Text types carry "; charset=utf-8".
std::string_view contentTypeByExtension(std::string_view path);

// The type of content starting with `head` (only the first sniffLength bytes count),
// following the WHATWG MIME sniffing rules for the types a file server meets: HTML, XML,
// PDF, PostScript, text with a byte order mark, images, audio and video, fonts, archives,
// WebAssembly; then "text/plain; charset=utf-8" when no binary byte occurs, else
// "application/octet-stream".
std::string_view sniffContentType(std::string_view head);

}  // namespace nimb::files

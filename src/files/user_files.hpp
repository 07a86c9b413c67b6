#pragma once
#include "base/prelude.hpp"

#include <string_view>

// How files that users wrote are answered, so that none of them acts in the browser with the
// site's authority (reading folders or changing them as whoever opens it).
namespace nimb::files {

// Whether a browser shows `contentType` as a document that can run script: HTML, XHTML,
// SVG and other XML types.
bool isMarkupType(std::string_view contentType);

// For a markup file: a document of a unique origin of its own, with no script, no form
// and no access to the site's cookies or storage.
inline constexpr std::string_view markupPolicy = "sandbox";

// For a folder's list of entries: our own page, which needs nothing but its links.
inline constexpr std::string_view folderListPolicy = "default-src 'none'";

}  // namespace nimb::files

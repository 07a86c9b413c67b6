/*
 * Picks the Deflate level for a file from its name alone: 0 when the extension, compared without
 * regard to ASCII case, is in a table of compressed formats, and 1 for everything else.
 */
#include "zip/zip_writer.hpp"

#include <algorithm>
#include <array>

#include "base/textops.hpp"

namespace nimb::zip {

namespace {

// Formats whose data is already compressed: Deflate gains next to nothing on them and runs
// many times slower than its stored blocks. Sorted for the binary search.
constexpr std::array<std::string_view, 59> compressedExtensions = {
    "3g2", "3gp",  "7z",   "aac",  "apk",  "avi",  "avif",  "br",   "bz2",  "cab", "cbz",  "deb",
    "dmg", "docx", "epub", "flac", "flv",  "gif",  "gz",    "heic", "heif", "ipa", "jar",  "jpeg",
    "jpg", "jxl",  "lz",   "lz4",  "lzma", "m4a",  "m4v",   "mkv",  "mov",  "mp3", "mp4",  "mpeg",
    "mpg", "odp",  "ods",  "odt",  "ogg",  "opus", "png",   "pptx", "rar",  "rpm", "tbz2", "tgz",
    "txz", "webm", "webp", "wma",  "wmv",  "woff", "woff2", "xlsx", "xz",   "zip", "zst",
};
// Binary search needs byte order; an entry added out of place stops the build here.
static_assert(std::is_sorted(compressedExtensions.begin(), compressedExtensions.end()));

// Also the size of the lowercase buffer below, so it must cover the longest table entry, such as
// "woff2".
constexpr std::size_t longestExtension = 5;

}  // namespace

int deflateLevelFor(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a folder: "v1.zip/readme" gets 1.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) return 1;
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > longestExtension) return 1;
    std::array<char, longestExtension> lower{};
    std::transform(extension.begin(), extension.end(), lower.begin(),
                   [](char c) { return lowerAscii(c); });
    // The view is cut to the extension's length, leaving out the buffer's zero padding: "a.tar.GZ"
    // looks up "gz" and gets 0.
    const bool compressed =
        std::binary_search(compressedExtensions.begin(), compressedExtensions.end(),
                           std::string_view(lower.data(), extension.size()));
    return compressed ? 0 : 1;
}

}  // namespace nimb::zip

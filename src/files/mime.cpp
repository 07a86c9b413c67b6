/*
 * Finds a content type in two independent ways: from the extension of a path, by binary search in
 * a sorted table, or from the first bytes of the content. Sniffing goes through HTML and XML text,
 * exact signatures, masked signatures, then the MP4 and EOT checks, and the first match wins. What
 * matches none of these is split into text and binary by looking for control bytes. The extension
 * lookup can come back empty, while sniffing always gives a type.
 */
#include "base/prelude.hpp"

#include "files/mime.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "base/textops.hpp"

namespace nimb::files {

namespace {

struct ExtensionType {
    std::string_view extension;  // lower case, without the dot
    std::string_view type;
};

// Sorted by extension for binary search.
constexpr ExtensionType extensionTypes[] = {
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apng", "image/apng"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"css", "text/css; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eot", "application/vnd.ms-fontobject"},
    {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/mp4"},
    {"map", "application/json"},
    {"md", "text/markdown; charset=utf-8"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"ps", "application/postscript"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml; charset=utf-8"},
    {"xz", "application/x-xz"},
    {"zip", "application/zip"},
};

// The lookup's binary search would miss entries in an unsorted table, so a misplaced line fails
// the build. Duplicates pass this check, and the lookup would then return the first of them.
static_assert(std::is_sorted(std::begin(extensionTypes), std::end(extensionTypes),
                             [](const ExtensionType& a, const ExtensionType& b) {
                                 return a.extension < b.extension;
                             }));

constexpr std::string_view htmlType = "text/html; charset=utf-8";
constexpr std::string_view textType = "text/plain; charset=utf-8";
constexpr std::string_view binaryType = "application/octet-stream";

// Vertical tab (0x0b) is left out here and counts as binary below.
bool isWhitespace(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// The gaps are tab, line feed, form feed, carriage return and escape (0x1b), which occur in text.
// Bytes from 0x80 up are not binary either, so UTF-8 text stays text.
bool isBinaryByte(unsigned char c) {
    return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

std::string_view skipWhitespace(std::string_view data) {
    while (!data.empty() && isWhitespace(data.front())) data.remove_prefix(1);
    return data;
}

// An HTML tag name followed by a byte that ends it.
bool isHtml(std::string_view data) {
    static constexpr std::array<std::string_view, 17> tags{"<!DOCTYPE HTML",
                                                           "<HTML",
                                                           "<HEAD",
                                                           "<SCRIPT",
                                                           "<IFRAME",
                                                           "<H1",
                                                           "<DIV",
                                                           "<FONT",
                                                           "<TABLE",
                                                           "<A",
                                                           "<STYLE",
                                                           "<TITLE",
                                                           "<B",
                                                           "<BODY",
                                                           "<BR",
                                                           "<P",
                                                           "<!--"};
    // The byte after the name decides, so a short tag does not claim a longer one: "<BODY>" fails
    // "<B" because an O follows, and matches "<BODY" later. A tag that ends exactly where the data
    // ends does not count, and the size test keeps the index in range.
    for (std::string_view tag : tags) {
        if (istartsWith(data, tag) && data.size() > tag.size() &&
            (data[tag.size()] == ' ' || data[tag.size()] == '>'))
            return true;
    }
    return false;
}

// Signature bytes compared under a mask: 0xFF compares a byte, 0x00 ignores it.
struct MaskedSignature {
    // As long as the pattern, since matchesMasked indexes both by the pattern's length. Where the
    // mask is 0x00 the pattern must hold a zero byte, because the masked data is zero there.
    std::string_view mask;
    std::string_view pattern;
    std::string_view type;
};

using namespace std::string_view_literals;

// Bytes 4 to 7 are ignored in each of these: in RIFF and FORM files they hold a length that
// differs from file to file. The sv suffix keeps the NULs; without it the first pattern would end
// after "RIFF".
constexpr MaskedSignature maskedSignatures[] = {
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\0\0\0\0WEBPVP"sv,
     "image/webp"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\0\0\0\0AIFF"sv, "audio/aiff"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\0\0\0\0AVI "sv, "video/avi"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\0\0\0\0WAVE"sv, "audio/wave"},
};

struct ExactSignature {
    std::string_view pattern;
    std::string_view type;
};

// The sv suffix matters most for patterns that begin with NUL: as a plain literal "\0asm" would
// become an empty view, which every input starts with. The UTF-16 marks have to be tried before
// the binary scan, since Latin text in UTF-16 is full of zero bytes.
constexpr ExactSignature exactSignatures[] = {
    {"%PDF-"sv, "application/pdf"},
    {"%!PS-Adobe-"sv, "application/postscript"},
    {"\xFE\xFF"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, textType},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
    {"\x89PNG\r\n\x1A\n"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "image/jpeg"},
    {"BM"sv, "image/bmp"},
    {"\0\0\1\0"sv, "image/x-icon"},
    {"\0\0\2\0"sv, "image/x-icon"},
    {"ID3"sv, "audio/mpeg"},
    {"OggS\0"sv, "application/ogg"},
    {"MThd\0\0\0\6"sv, "audio/midi"},
    {"\x1A\x45\xDF\xA3"sv, "video/webm"},
    {"\0\1\0\0"sv, "font/ttf"},
    {"OTTO"sv, "font/otf"},
    {"ttcf"sv, "font/collection"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "application/x-gzip"},
    {"PK\3\4"sv, "application/zip"},
    {"Rar!\x1A\x07\0"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\1\0"sv, "application/x-rar-compressed"},
    {"\0asm"sv, "application/wasm"},
};

bool matchesMasked(std::string_view data, const MaskedSignature& signature) {
    if (data.size() < signature.pattern.size()) return false;
    for (std::size_t i = 0; i < signature.pattern.size(); ++i) {
        // Both sides are made unsigned before they are compared; where char is signed, a byte such
        // as 0xFF would otherwise widen to -1 and not equal 255.
        auto masked =
            static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(signature.mask[i]);
        if (masked != static_cast<unsigned char>(signature.pattern[i])) return false;
    }
    return true;
}

// Needs at least four bytes. Each goes through uint8_t first, since a negative char would spread
// its sign over the higher bits. The bytes 00 00 00 18 give 24.
std::uint32_t bigEndian32(std::string_view data) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(uint8_t(data[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// An ISO media "ftyp" box naming an "mp4" brand.
bool isMp4(std::string_view data) {
    // Twelve bytes cover the box size, "ftyp" and the major brand.
    if (data.size() < 12) return false;
    std::uint32_t boxSize = bigEndian32(data);
    // A box that runs past the data at hand is refused rather than searched in part. The size
    // being a multiple of 4 keeps each four-byte step below inside the box.
    if (boxSize > data.size() || boxSize % 4 != 0 || data.substr(4, 4) != "ftyp") return false;
    // In a box of 24 bytes the brands looked at are those at 8, 16 and 20. Three letters are
    // compared, so "mp41" and "mp42" both match.
    for (std::size_t start = 8; start < boxSize; start += 4) {
        if (start == 12) continue;  // the minor version, not a brand
        if (data.substr(start, 3) == "mp4") return true;
    }
    return false;
}

// Embedded OpenType: "LP" at offset 34.
bool isEot(std::string_view data) {
    // The size is tested first because substr throws when it starts past the end.
    return data.size() >= 36 && data.substr(34, 2) == "LP";
}

}  // namespace

// Returns a view of a string literal, which stays valid after `path` is gone, or an empty view
// when the extension is missing or unknown.
std::string_view contentTypeByExtension(std::string_view path) {
    // Folders are cut off first, so a dot in one is not taken for an extension: "/v1.2/readme" has
    // none. Of several dots in the name the last counts, so "a.tar.gz" is looked up as "gz".
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string_view extension = name.substr(dot + 1);
    // Lower-cased in a fixed buffer, without an allocation. The longest extension in the table has
    // five letters; one of more than eight would never be found unless this grows.
    std::array<char, 8> lower{};
    if (extension.empty() || extension.size() > lower.size()) return {};
    // Only A to Z change, whatever the locale, to match the lower-case table.
    std::transform(extension.begin(), extension.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    std::string_view key(lower.data(), extension.size());
    auto it = std::lower_bound(
        std::begin(extensionTypes), std::end(extensionTypes), key,
        [](const ExtensionType& entry, std::string_view k) { return entry.extension < k; });
    // lower_bound gives the first entry not below the key, which need not equal it: "jsx" lands on
    // "m4a" and has to come back empty.
    return it != std::end(extensionTypes) && it->extension == key ? it->type : std::string_view{};
}

std::string_view sniffContentType(std::string_view head) {
    std::string_view data = head.substr(0, sniffLength);
    // Only the HTML and XML checks skip leading whitespace; the signatures below must begin at the
    // first byte.
    std::string_view text = skipWhitespace(data);
    if (isHtml(text)) return htmlType;
    if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
    for (const auto& signature : exactSignatures)
        if (data.starts_with(signature.pattern)) return signature.type;
    for (const auto& signature : maskedSignatures)
        if (matchesMasked(data, signature)) return signature.type;
    if (isMp4(data)) return "video/mp4";
    if (isEot(data)) return "application/vnd.ms-fontobject";
    // Reached when no format was recognised. One control byte in the sniffed part makes it binary;
    // empty content has none and is reported as plain text.
    bool binary = std::any_of(data.begin(), data.end(),
                              [](char c) { return isBinaryByte(static_cast<unsigned char>(c)); });
    return binary ? binaryType : textType;
}

}  // namespace nimb::files

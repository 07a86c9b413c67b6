/*
 * Picks the icon reference for one listing entry. The extension cut from the entry's path is
 * folded to a lower-case key, which is looked up by binary search in a table that the compiler
 * flattens, sorts and checks from the grouped rows. A row marked as a picture leads on to a
 * preview address, built from the entry's path relative to the shared directory, with the plain
 * picture icon as the fallback. All of it works on the text of the paths without touching the
 * disk, and the only shared data is constant.
 */
#include "icons/icons.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/textops.hpp"
#include "base/url_escape.hpp"

namespace nimb::icons {

namespace {

constexpr std::string_view folderIcon = "asset/icons/folder.ico";
constexpr std::string_view imageIcon = "asset/icons/image.ico";
constexpr std::string_view unknownIcon = "asset/icons/unknown.ico";
constexpr std::string_view previewPrefix = "/preview?file=";

// The table as people read it: one icon per row, its extensions separated by spaces.
struct IconGroup {
    std::string_view icon;
    bool preview;
    std::string_view extensions;
};

// Extensions are written in lower-case ASCII with their dot, because the search key is lower-cased
// first and would miss anything else. Rows and words may stand in any order. The picture icon has
// two rows since the preview flag holds for a whole row.
constexpr IconGroup iconGroups[] = {
    {"asset/icons/audio.ico", false, ".ape .flac .mp2 .mp3 .ogg .wav .wma"},
    {"asset/icons/cer.ico", false, ".cer"},
    {"asset/icons/chm.ico", false, ".chm"},
    {"asset/icons/dll.ico", false, ".dll"},
    {"asset/icons/excel.ico", false, ".xls .xlsx"},
    {"asset/icons/exe.ico", false, ".exe"},
    {imageIcon, false, ".bmp .exif .fpx .ico .pcx .svg .tga .tiff"},
    {imageIcon, true, ".gif .jpeg .jpg .png"},
    {"asset/icons/ini.ico", false, ".inf .ini .reg .url .wer"},
    {"asset/icons/pdf.ico", false, ".pdf"},
    {"asset/icons/ppt.ico", false, ".ppt .pptx"},
    {"asset/icons/rar.ico", false, ".7z .rar .zip"},
    {"asset/icons/txt.ico", false,
     ".ada .adb .ads .as .asm .asp .au3 .bash .bash_profile .bashrc .bat .bsh .c .cbd .cbl .cc "
     ".cdb .cdc .cmake .cmd .cob .cpp .cs .csh .css .cxx .d .diff .f .f23 .f2k .f77 .f90 .f95 "
     ".for .go .h .hpp .hs .hta .htm .html .hxx .inc .iss .java .js .jsm .json .jsp .jsx .kix "
     ".las .lex .lhs .lisp .litcoffee .log .lpr .lsp .lua .m .mak .md .ml .mli .mm .mz .nfo .nsh "
     ".nsi .nt .p .pas .patch .php .php3 .php4 .php5 .phps .phpt .phtml .pl .plx .pm .pp .profile "
     ".properties .ps .ps1 .psm1 .py .pyw .r .rb .rbw .rc .s .scm .sh .shtm .shtml .smd .sml "
     ".splus .sql .ss .st .sv .svh .tcl .tex .thy .ts .tsx .txt .v .vb .vbs .vh .vhd .vhdl .xht "
     ".xhtml .yaml .yml"},
    {"asset/icons/video.ico", false,
     ".3gp .asf .avi .flv .mkv .mov .mp4 .mpe .mpeg .mpg .rm .rmvb .vob .wmv"},
    {"asset/icons/word.ico", false, ".doc .docx"},
    {"asset/icons/xml.ico", false,
     ".gml .gpx .kml .mxml .plist .sitemap .sxbl .wsdl .xaml .xbl .xlf .xliff .xml .xsd .xsl .xslt "
     ".xsml .xul"},
};

// Hands over views into the text, so they live as long as it does. Doubled spaces give an empty
// word, which is skipped.
template <typename Visit>
constexpr void forEachWord(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(' '), text.size());
        if (end > 0) visit(text.substr(0, end));
        // Clamped because the last word has no space after it: ".xls .xlsx" first loses 5
        // characters, then 5 are left where end + 1 is 6.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

// A pass of its own, since the array's size must be a constant before the table can be filled.
constexpr std::size_t countExtensions() {
    std::size_t count = 0;
    for (const IconGroup& group : iconGroups) {
        forEachWord(group.extensions, [&](std::string_view) { ++count; });
    }
    return count;
}

// The sort and the search must share this order, or the binary search would miss rows.
constexpr bool byExtension(const ExtensionIcon& a, const ExtensionIcon& b) {
    return a.extension < b.extension;
}

constexpr auto sortedTable = [] {
    std::array<ExtensionIcon, countExtensions()> table{};
    std::size_t next = 0;
    for (const IconGroup& group : iconGroups) {
        forEachWord(group.extensions, [&](std::string_view extension) {
            table[next++] = {extension, group.icon, group.preview};
        });
    }
    std::sort(table.begin(), table.end(), byExtension);
    return table;
}();

// Sorting makes equal extensions neighbours, so a strict comparison of each pair finds one that is
// listed twice and stops the build.
constexpr bool eachExtensionOnce() {
    for (std::size_t i = 1; i < sortedTable.size(); ++i) {
        if (!byExtension(sortedTable[i - 1], sortedTable[i])) return false;
    }
    return true;
}
static_assert(eachExtensionOnce(), "an extension belongs to exactly one icon");

// Sizes the key buffer, so a longer extension added to the table widens it by itself. At present
// ".bash_profile" sets it to 13.
constexpr std::size_t longestExtension = [] {
    std::size_t longest = 0;
    for (const ExtensionIcon& row : sortedTable) longest = std::max(longest, row.extension.size());
    return longest;
}();

// The last path element's part from its last dot, "\" separating elements as well as "/".
std::string_view extensionOf(std::string_view path) {
    // Whichever comes last decides: "a.d/readme" stops at the slash and has no extension, while
    // ".bashrc" is all extension.
    const std::size_t pos = path.find_last_of("./\\");
    if (pos == std::string_view::npos || path[pos] != '.') return {};
    return path.substr(pos);
}

using KeyBuffer = std::array<char, longestExtension>;

// The extension lower-cased by the simple Unicode mapping, as far as the table can tell:
// every entry is ASCII, so only code points whose lower case is ASCII can match, and those
// are A-Z plus U+0130 (capital I with dot, lower case "i") and U+212A (Kelvin sign, "k").
// Any other non-ASCII byte, or a key longer than every entry, gives the empty key, which
// matches nothing.
std::string_view lookupKey(std::string_view extension, KeyBuffer& buffer) {
    constexpr std::string_view capitalIWithDot = "\xC4\xB0";
    constexpr std::string_view kelvinSign = "\xE2\x84\xAA";
    std::size_t length = 0;
    while (!extension.empty()) {
        // Tested before each write, so a key as long as the longest entry still fits and one more
        // character ends the attempt.
        if (length == buffer.size()) return {};
        char lower = lowerAscii(extension.front());
        std::size_t consumed = 1;
        // The two special sequences begin with bytes above 0x7F, so they must be tried before the
        // test that rejects such bytes. ".G", U+0130, "F" is five bytes read and four written:
        // ".gif".
        if (extension.starts_with(capitalIWithDot)) {
            lower = 'i';
            consumed = capitalIWithDot.size();
        } else if (extension.starts_with(kelvinSign)) {
            lower = 'k';
            consumed = kelvinSign.size();
        } else if (static_cast<unsigned char>(lower) >= 0x80) {
            return {};
        }
        buffer[length++] = lower;
        extension.remove_prefix(consumed);
    }
    return {buffer.data(), length};
}

const ExtensionIcon* findExtension(std::string_view extension) {
    // Must outlive the key, which is a view into it.
    KeyBuffer buffer;
    const std::string_view key = lookupKey(extension, buffer);
    if (key.empty()) return nullptr;
    const ExtensionIcon probe{key, {}, false};
    const auto* found =
        std::lower_bound(sortedTable.begin(), sortedTable.end(), probe, byExtension);
    // The search gives the first row not below the key, which may be another extension: ".jpe"
    // lands on ".jpeg". Hence the test for equality.
    if (found == sortedTable.end() || found->extension != key) return nullptr;
    return found;
}

// A path cleaned lexically: no empty or "." elements, ".." only at the front of a relative
// path (at the root it is dropped).
struct CleanPath {
    bool rooted = false;
    // Views into the path that was cleaned, which must outlive them.
    std::vector<std::string_view> elements;
};

// "/a/./b/../c" becomes rooted with a and c; "../../x" keeps both of its ".." elements; "/../x" is
// rooted with x alone.
CleanPath cleanPath(std::string_view path) {
    CleanPath clean{path.starts_with('/'), {}};
    while (!path.empty()) {
        const std::size_t end = std::min(path.find('/'), path.size());
        const std::string_view element = path.substr(0, end);
        path.remove_prefix(std::min(end + 1, path.size()));
        if (element.empty() || element == ".") continue;
        // A ".." cancels the named element before it, but never an earlier "..", which stands for
        // a directory whose name is not known.
        if (element != "..") {
            clean.elements.push_back(element);
        } else if (!clean.elements.empty() && clean.elements.back() != "..") {
            clean.elements.pop_back();
        } else if (!clean.rooted) {
            clean.elements.push_back(element);
        }
    }
    return clean;
}

// The target relative to the base, by their text alone; none when one is rooted and the
// other not, or when the base would have to be left through a "..", whose name is unknown.
std::optional<std::string> relativePath(std::string_view base, std::string_view target) {
    const CleanPath from = cleanPath(base);
    const CleanPath to = cleanPath(target);
    if (from.rooted != to.rooted) return std::nullopt;
    // Stops at the end of the shorter list, so either path may be the longer one.
    const auto [fromRest, toRest] = std::mismatch(from.elements.begin(), from.elements.end(),
                                                  to.elements.begin(), to.elements.end());
    if (fromRest != from.elements.end() && *fromRest == "..") return std::nullopt;

    std::string relative;
    const auto appendElement = [&relative](std::string_view element) {
        if (!relative.empty()) relative += '/';
        relative += element;
    };
    // Each base element left over is one step up. From "/srv/share", the target
    // "/srv/share/pics/a.png" gives "pics/a.png" and "/srv/x.png" gives "../x.png".
    for (auto it = fromRest; it != from.elements.end(); ++it) appendElement("..");
    for (auto it = toRest; it != to.elements.end(); ++it) appendElement(*it);
    if (relative.empty()) relative = ".";
    return relative;
}

std::string pictureIcon(std::string_view entryPath, std::string_view sharedDirectory,
                        bool previewEnabled) {
    if (!previewEnabled) return std::string(imageIcon);
    const std::optional<std::string> relative = relativePath(sharedDirectory, entryPath);
    if (!relative) return std::string(imageIcon);
    std::string address(previewPrefix);
    // Room for three characters per byte, the length of a percent escape.
    address.reserve(previewPrefix.size() + 3 * relative->size());
    appendQueryValueEscaped(address, *relative);
    return address;
}

}  // namespace

std::span<const ExtensionIcon> extensionTable() {
    // The span views static storage, so it stays valid for the life of the process.
    return sortedTable;
}

void appendFileIcon(std::string& out, std::string_view entryPath, bool isDirectory,
                    std::string_view sharedDirectory, bool previewEnabled) {
    // Comes before the extension is looked at, so a directory named "a.zip" still gets the folder
    // icon.
    if (isDirectory) {
        out.append(folderIcon);
        return;
    }
    const ExtensionIcon* row = findExtension(extensionOf(entryPath));
    if (row == nullptr)
        out.append(unknownIcon);
    else if (row->preview)
        out.append(pictureIcon(entryPath, sharedDirectory, previewEnabled));
    else
        out.append(row->icon);
}

std::string GetFileIcon(std::string_view entryPath, bool isDirectory,
                        std::string_view sharedDirectory, bool previewEnabled) {
    std::string icon;
    appendFileIcon(icon, entryPath, isDirectory, sharedDirectory, previewEnabled);
    return icon;
}

}  // namespace nimb::icons

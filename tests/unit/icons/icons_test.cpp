/*
 * Checks how an icon is chosen for an entry in a file listing. A folder gets the folder icon
 * whatever its name, a file's extension is looked up in a table, and some picture types get a
 * preview address instead when previews are on. The first test tries chosen names and paths; the
 * second walks the table and sends every row through the lookup, so that the two cannot drift
 * apart.
 */
#include "base/prelude.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "icons/icons.hpp"

namespace nimb::icons {
namespace {

constexpr const char* share = "/srv/share";
constexpr const char* folder = "asset/icons/folder.ico";
constexpr const char* image = "asset/icons/image.ico";
constexpr const char* unknown = "asset/icons/unknown.ico";
constexpr const char* txt = "asset/icons/txt.ico";

TEST(GetFileIcon, ChoosesIconByExtensionAndPreviewAddressForPictures) {
    struct Case {
        std::string entry;
        bool isDirectory;
        // Preview addresses name the file relative to this folder.
        std::string shared;
        bool preview;
        std::string icon;
    };
    // Extensions match in either letter case, but the address keeps the name as written. Both
    // paths are normalized first: /srv/share/a/../b/./c.jpeg against /srv//share/./ leaves
    // b/c.jpeg, which is escaped to b%2Fc.jpeg, and a space becomes +. Where no relative path can
    // be formed, as between an absolute and a relative one, the plain image icon is used.
    const Case cases[] = {
        {"/srv/share/holiday.jpg", true, share, true, folder},
        {"/srv/share/PHOTO.JPG", false, share, true, "/preview?file=PHOTO.JPG"},
        {"/srv/share/PHOTO.JPG", false, share, false, image},
        {"/srv/share/report.TIF", false, share, true, unknown},
        {"/srv/share/scan.Tiff", false, share, true, image},
        {"/srv/share/page.HTM", false, share, true, txt},
        {"/srv/share/archive.tar.gz", false, share, true, unknown},
        {"/srv/share/song.MP3", false, share, true, "asset/icons/audio.ico"},
        {"/srv/share/README", false, share, true, unknown},
        {"/srv/share/notes.", false, share, true, unknown},
        {"/srv/share/.bash_profile", false, share, true, txt},
        {"/srv/share/x.bash_profilex", false, share, true, unknown},  // longer than any entry
        {"/srv/share/old.files/README", false, share, true, unknown},
        // Simple lower-case mapping: U+212A KELVIN SIGN -> "k", U+0130 -> "i"; other
        // non-ASCII letters match nothing.
        {"/srv/share/movie.M\xE2\x84\xAAV", false, share, true, "asset/icons/video.ico"},
        {"/srv/share/setup.\xC4\xB0NI", false, share, true, "asset/icons/ini.ico"},
        {"/srv/share/photo.JP\xC3\x89G", false, share, true, unknown},
        {"/srv/share/sub/pic 1.jpg", false, share, true, "/preview?file=sub%2Fpic+1.jpg"},
        {"/srv/share/sub/pic 1.jpg", false, share, false, image},
        {"/srv/share/\xC3\xA9t\xC3\xA9.png", false, share, true, "/preview?file=%C3%A9t%C3%A9.png"},
        {"/srv/share/a+b&c=d~_-\\x.gif", false, share, true,
         "/preview?file=a%2Bb%26c%3Dd~_-%5Cx.gif"},
        {"/pic.gif", false, "/", true, "/preview?file=pic.gif"},
        {"/srv/share/a/../b/./c.jpeg", false, "/srv//share/./", true, "/preview?file=b%2Fc.jpeg"},
        {"/srv/other/p.jpg", false, share, true, "/preview?file=..%2Fother%2Fp.jpg"},
        {"share/p.png", false, "share", true, "/preview?file=p.png"},
        {"pic.png", false, share, true, image},               // relative against absolute
        {"/srv/share/pic.png", false, "share", true, image},  // absolute against relative
        {"other/p.gif", false, "../share", true, image},      // would have to leave a ".."
    };
    for (const Case& c : cases) {
        // PrintToString quotes and escapes the entry, which keeps unusual bytes readable in a
        // failure message.
        EXPECT_EQ(GetFileIcon(c.entry, c.isDirectory, c.shared, c.preview), c.icon)
            << testing::PrintToString(c.entry) << " dir=" << c.isDirectory << " shared=" << c.shared
            << " preview=" << c.preview;
    }
}

TEST(GetFileIcon, ExtensionTableHoldsEachExtensionOnceWithItsRowCounts) {
    std::set<std::string_view> extensions;
    // The preview flag is part of the key because the image icon has rows of both sorts, 8 without
    // a preview and 4 with one.
    std::map<std::pair<std::string_view, bool>, int> rowCounts;
    for (const ExtensionIcon& row : extensionTable()) {
        EXPECT_TRUE(row.extension.starts_with('.')) << row.extension;
        // insert reports false for an extension it has already seen, so a duplicate row fails
        // here.
        EXPECT_TRUE(extensions.insert(row.extension).second) << row.extension;
        ++rowCounts[{row.icon, row.preview}];
        // Every row must be reachable through the lookup as well.
        const std::string path = "/srv/share/file" + std::string(row.extension);
        // A row without a preview must give its icon even though the call below asks for previews.
        // The address is joined without escaping, which works as long as the extensions of preview
        // rows need none.
        const std::string expected =
            row.preview ? "/preview?file=file" + std::string(row.extension) : std::string(row.icon);
        EXPECT_EQ(GetFileIcon(path, false, share, true), expected);
    }
    // The counts below add up to the same 196, so adding a row to the table means changing this
    // number and one of them.
    EXPECT_EQ(extensions.size(), 196u);

    const std::map<std::pair<std::string_view, bool>, int> expectedCounts = {
        {{"asset/icons/audio.ico", false}, 7},
        {{"asset/icons/cer.ico", false}, 1},
        {{"asset/icons/chm.ico", false}, 1},
        {{"asset/icons/dll.ico", false}, 1},
        {{"asset/icons/excel.ico", false}, 2},
        {{"asset/icons/exe.ico", false}, 1},
        {{image, false}, 8},
        {{image, true}, 4},
        {{"asset/icons/ini.ico", false}, 5},
        {{"asset/icons/pdf.ico", false}, 1},
        {{"asset/icons/ppt.ico", false}, 2},
        {{"asset/icons/rar.ico", false}, 3},
        {{txt, false}, 126},
        {{"asset/icons/video.ico", false}, 14},
        {{"asset/icons/word.ico", false}, 2},
        {{"asset/icons/xml.ico", false}, 18},
    };
    // Comparing whole maps also catches an icon that is in the table but not listed above. The
    // unknown icon has no row: it is what a file gets when its extension is not found.
    EXPECT_EQ(rowCounts, expectedCounts);
}

}  // namespace
}  // namespace nimb::icons

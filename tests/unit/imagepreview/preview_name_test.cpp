/*
 * Checks the naming of preview files: the name built from a picture's path, the extension and
 * format read from that path, and the test that tells preview names from others. A name is the
 * common prefix, 32 hex digits and the extension.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include "imagepreview/preview_name.hpp"

namespace nimb::imagepreview {
namespace {

// A std::string, so that the rows below can join it with +.
const std::string prefix(previewNamePrefix);

TEST(PreviewFilename, PrefixDigestOfTheWholePathAndTheExtensionAsWritten) {
    const std::pair<const char*, std::string> cases[] = {
        {"/srv/share/a.jpg", prefix + "eb136b0e36a8f93a6c4ca651ad1bf3ee.jpg"},
        {"/srv/share/sub dir/Photo.JPG", prefix + "b6c714c33d229d71991d854b54ad23f4.JPG"},
        {"/srv/x.d/README", prefix + "c0ab910d230f6406fb43db8dc8824a7a"},  // dot in a folder
        {"", prefix + "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(PreviewFilename(path), name) << path;
}

TEST(PreviewName, ExtensionsAndTheirFormats) {
    // The extension starts at the last dot of the last path part: "a.tar.gz" gives ".gz", "notes."
    // gives a lone dot, and ".bashrc" is extension from end to end. Its case is kept, yet ignored
    // when the format is chosen.
    const std::tuple<const char*, const char*, PreviewFormat> cases[] = {
        {"/a/b.jpg", ".jpg", PreviewFormat::jpeg},     {"b.JPEG", ".JPEG", PreviewFormat::jpeg},
        {"c.Png", ".Png", PreviewFormat::png},         {"d.gif", ".gif", PreviewFormat::gif},
        {"e.tif", ".tif", PreviewFormat::tiff},        {"f.TIFF", ".TIFF", PreviewFormat::tiff},
        {"g.bmp", ".bmp", PreviewFormat::bmp},         {"a.tar.gz", ".gz", PreviewFormat::none},
        {"x.webp", ".webp", PreviewFormat::none},      {"notes.", ".", PreviewFormat::none},
        {"old.files/README", "", PreviewFormat::none}, {".bashrc", ".bashrc", PreviewFormat::none},
    };
    for (const auto& [path, extension, format] : cases) {
        EXPECT_EQ(extensionOf(path), extension) << path;
        // Feeds on what extensionOf returned, not on the table's column, so the two functions are
        // checked as a chain.
        EXPECT_EQ(previewFormatOf(extensionOf(path)), format) << path;
    }
}

TEST(PreviewName, RecognisedByThePrefix) {
    // The bare prefix is enough; nothing has to follow it.
    EXPECT_TRUE(isPreviewName(prefix));
    EXPECT_TRUE(isPreviewName(PreviewFilename("/x.png")));
    EXPECT_FALSE(isPreviewName(prefix.substr(0, 16)));
    EXPECT_FALSE(isPreviewName("nimbpicturepreVUE0123.jpg"));
    // The prefix must begin at the first character.
    EXPECT_FALSE(isPreviewName("x" + prefix));
}

}  // namespace
}  // namespace nimb::imagepreview

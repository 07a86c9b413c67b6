/*
 * Checks the files built into the program at three levels: the table and tree of names, the
 * inflating of their compressed bytes, and the file system that serves them. Asset and AssetDir
 * take names that begin with "asset", while AssetFileSystem takes paths from a root that stands
 * for that folder. Its tests change the working directory of the whole process, because
 * modification times are looked up there, and put it back afterwards.
 */
#include "base/prelude.hpp"

#include "web/assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "embedded_assets.hpp"
#include "support/temp_dir.hpp"
#include "web/asset_filesystem.hpp"

namespace nimb::web {
namespace {

namespace fs = std::filesystem;

// Takes its argument by value, so the caller's list is left alone and the listing order is not
// part of what is tested.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Assets, TableAndTreeHoldEveryFileOnce) {
    // The counts are exact, so adding or removing an embedded file means changing them here, and
    // the number of root entries in the file system test as well if the top folder changes.
    EXPECT_EQ(assetTable().size(), 65u);
    EXPECT_EQ(sorted(AssetDir("").value), std::vector<std::string>{"asset"});
    EXPECT_EQ(sorted(AssetDir("asset").value),
              (std::vector<std::string>{"api.html", "bootstrap", "contact.html", "css",
                                        "donate.html", "drive", "filelist.html", "icons", "images",
                                        "index.html", "jquery-confirm", "js", "lang"}));
    EXPECT_EQ(AssetDir("asset/js").value.size(), 14u);
    EXPECT_EQ(AssetDir("asset/icons").value.size(), 17u);
    EXPECT_EQ(AssetDir("asset/bootstrap/fonts").value.size(), 5u);
}

TEST(Assets, NamesAreLookedUpExactlyWithBackslashesAsSlashes) {
    struct Case {
        std::string_view name;
        bool found;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"asset/js/zelk.js", true},
             {"asset\\js\\zelk.js", true},
             {"asset", false},  // a folder is not a file
             {"asset/js", false},
             {"/asset/js/zelk.js", false},  // names never start with a slash
             {"asset//js/zelk.js", false},
             {"asset/js/../js/zelk.js", false},  // no path cleaning here
             {"asset/JS/zelk.js", false},        // case-sensitive
             {"asset/js/nothing.js", false},
         }) {
        AssetOutcome<std::string> got = Asset(c.name);
        EXPECT_EQ(got.ok(), c.found) << c.name;
        if (!c.found) {
            // The message repeats the name as the caller wrote it, backslashes included, not the
            // form used for the lookup.
            EXPECT_EQ(got.error, "Asset " + std::string(c.name) + " not found");
        }
    }
    EXPECT_EQ(Asset("asset\\js\\zelk.js").value, Asset("asset/js/zelk.js").value);
}

TEST(Assets, FolderListingRefusesFilesAndMissingComponents) {
    // A trailing or doubled slash makes an empty component, which matches nothing; only the
    // backslash is treated as another spelling.
    for (std::string_view name :
         {"asset/js/zelk.js", "asset/nothing", "/asset", "asset/", "asset//js"}) {
        AssetOutcome<std::vector<std::string>> got = AssetDir(name);
        EXPECT_FALSE(got.ok()) << name;
        EXPECT_EQ(got.error, "Asset " + std::string(name) + " not found");
    }
    EXPECT_TRUE(AssetDir("asset\\js").ok());
}

TEST(Assets, AccessorsAnswerContentAndInfo) {
    AssetOutcome<AssetRecord> css = assetCssZelkCss();
    ASSERT_TRUE(css.ok());
    EXPECT_EQ(css.value.info.name, "asset/css/zelk.css");
    EXPECT_EQ(css.value.info.size, static_cast<std::int64_t>(css.value.bytes.size()));
    EXPECT_EQ(css.value.info.mode, 0666u);
    EXPECT_GT(css.value.info.modTime, 0);
    EXPECT_FALSE(css.value.info.isDir());
    // The record, the accessor for bytes alone and the lookup by name must all give the same
    // content.
    EXPECT_EQ(assetCssZelkCssBytes().value, css.value.bytes);
    EXPECT_EQ(Asset("asset/css/zelk.css").value, css.value.bytes);
    // The libraries come from their packages at the pinned versions.
    EXPECT_NE(assetBootstrap337BootstrapMinCssBytes().value.find("Bootstrap v3.3.7"),
              std::string::npos);
    EXPECT_NE(assetJsJqueryMinJsBytes().value.find("jQuery v3.2.1"), std::string::npos);
    EXPECT_NE(assetJsJqueryMin1113JsBytes().value.find("jQuery v1.11.3"), std::string::npos);
    // The table holds the address of the accessor function, so content is produced when the entry
    // is called.
    EXPECT_EQ(assetTable().at("asset/js/zelk.js"), &assetJsZelkJs);
}

std::vector<unsigned char> gzipOf(std::string_view text) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Room for the worst case, so the single deflate call below can finish; a smaller buffer would
    // make it return something other than Z_STREAM_END.
    std::vector<unsigned char> out(deflateBound(&stream, text.size()) + 32);
    stream.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer to the bytes really written, as unused zeros at the end would otherwise
    // become part of the data.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(Assets, InflateReportsDamagedDataWithTheName) {
    const std::vector<unsigned char> good = gzipOf("hello, assets");
    EXPECT_EQ(inflateAsset(good, "asset/x").value, "hello, assets");

    // The gzip trailer is 8 bytes, so removing 12 also takes the last 4 bytes of compressed data.
    std::vector<unsigned char> cut(good.begin(), good.end() - 12);
    std::vector<unsigned char> garbled = good;
    // The header written here is 10 bytes long, so index 12 lies in the compressed data and the
    // damage has to be noticed while inflating.
    garbled[12] ^= 0xff;
    const std::vector<unsigned char> notGzip = {'p', 'l', 'a', 'i', 'n'};
    for (const auto& damaged : {cut, garbled, notGzip}) {
        AssetOutcome<std::string> got = inflateAsset(damaged, "asset/x");
        EXPECT_FALSE(got.ok());
        EXPECT_TRUE(got.error.starts_with("Read \"asset/x\": ")) << got.error;
    }
}

// The file system's Last-Modified follows a same-named file under the working directory.
class AssetFileSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Saved before anything that can fail, since TearDown also runs after a fatal failure in
        // SetUp and needs it.
        previous_ = fs::current_path();
        const fs::path css = top_.write("asset/css/zelk.css", "not served");
        // The first entry is the access time and the second the modification time.
        const timespec times[2] = {{diskTime, 0}, {diskTime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, css.c_str(), times, 0), 0);
        fs::current_path(top_.path());
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time top_ removes it.
    void TearDown() override { fs::current_path(previous_); }

    // Differs from startTime, so a test can tell which of the two sources a time came from.
    static constexpr std::int64_t diskTime = 1600000000;
    static constexpr std::int64_t startTime = 1700000000;
    test::TempDir top_;
    fs::path previous_;
    AssetFileSystem files_{startTime};
};

TEST_F(AssetFileSystemTest, OpensFilesAndFoldersWithTheirTimes) {
    files::OpenFile file;
    // An error code comes back, so false means the file opened.
    ASSERT_FALSE(files_.open("/css/zelk.css", file));
    EXPECT_EQ(file.info().modTime, diskTime);
    const std::string embedded = Asset("asset/css/zelk.css").value;
    // The copy on disk says "not served": it lends its time only, and the content still comes from
    // the embedded asset.
    EXPECT_EQ(std::string(file.content().data(), file.content().size()), embedded);

    // SetUp makes no such file on disk, so the time given to the constructor is used.
    ASSERT_FALSE(files_.open("/js/zelk.js", file));
    EXPECT_EQ(file.info().modTime, startTime);
    ASSERT_FALSE(files_.open("/css\\zelk.css", file));  // the same file, the same time
    EXPECT_EQ(file.info().modTime, diskTime);
    EXPECT_FALSE(file.info().isDir);

    ASSERT_FALSE(files_.open("/", file));
    EXPECT_TRUE(file.info().isDir);
    std::vector<files::DirEntry> entries;
    ASSERT_FALSE(files_.list(file, "/", entries));
    // The same 13 names that AssetDir lists for "asset".
    EXPECT_EQ(entries.size(), 13u);
    auto bootstrap = std::find_if(entries.begin(), entries.end(),
                                  [](const auto& entry) { return entry.name == "bootstrap"; });
    ASSERT_NE(bootstrap, entries.end());
    EXPECT_TRUE(bootstrap->isDir);
}

TEST_F(AssetFileSystemTest, NothingOutsideTheTreeOpens) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the bytes after the NUL; as a plain literal that path would shrink to
    // "/js/zelk.js", which does open. The first path with ".." fails because the root already is
    // the asset folder, so "asset" is looked for inside it.
    for (std::string_view path :
         {"/nothing.js"sv, "/../asset/css/zelk.css"sv, "/../../etc/passwd"sv,
          "/..\\..\\etc\\passwd"sv, "/js/zelk.js\0x"sv, "/JS/zelk.js"sv}) {
        files::OpenFile file;
        EXPECT_EQ(files_.open(path, file), std::errc::no_such_file_or_directory) << path;
    }
    // ".." stops at the top of the tree.
    files::OpenFile file;
    // Both parent steps are dropped at the root, leaving "/css/zelk.css".
    EXPECT_FALSE(files_.open("/../../css/zelk.css", file));
}

}  // namespace
}  // namespace nimb::web

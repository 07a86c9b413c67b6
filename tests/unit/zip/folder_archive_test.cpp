/*
 * Builds small folder trees in a temporary directory, has writeFolderArchive() stream them through
 * a ZipWriter, and compares the entries that zipfile reads back with what was put on disk. The
 * usual path is makeFile() and makeDir(), then archive(), which sets up the sink and the writer
 * and also runs unzip on archives that have entries. Tests that need other options or a special
 * sink set up the writer themselves. Failures are provoked through an injected openAt, a stop flag
 * or a refusing sink. Expected entry lists are in archive order, so they pin the order of the walk
 * too.
 */
#include "base/prelude.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive_check.hpp"
#include "support/temp_dir.hpp"
#include "zip/folder_archive.hpp"

namespace nimb::zip {
namespace {

namespace fs = std::filesystem;
using nimb::test::TempDir;
using test::FileSink;

constexpr std::int64_t fileTime = 1700000000;  // 2023-11-14 22:13:20 UTC

// An empty string and no value mean different things: "" is an empty file whose size or hash is
// still checked, no value marks a folder.
struct Expected {
    std::string name;
    std::optional<std::string> content;  // none for a folder
};

// Public helpers, so the table's building steps can use them.
class FolderArchiveTest : public ::testing::Test {
  public:
    void TearDown() override { restoreTimeZone(); }

    // archive() writes out.zip beside this folder, not in it, so the walk cannot meet its own
    // output. The folder does not exist until makeFile(), makeDir() or the test itself creates it.
    fs::path root() const { return tmp_.path() / "share"; }

    void makeFile(const std::string& rel, const std::string& content, mode_t mode = 0644) {
        fs::create_directories((root() / rel).parent_path());
        std::ofstream(root() / rel, std::ios::binary) << content;
        // The umask would filter a mode given at creation, so chmod sets the exact bits. The
        // stream above is a temporary, closed at the end of its statement, so the content is
        // written by now. A failed assertion returns from this helper only, not from the test.
        ASSERT_EQ(::chmod((root() / rel).c_str(), mode), 0);
    }
    void makeDir(const std::string& rel) { fs::create_directories(root() / rel); }

    // Every path below the root gets the same modification time, folders last.
    void stampTimes() {
        std::vector<fs::path> paths;
        // The iterator does not descend into linked folders, so nothing in outside_ gets stamped.
        for (const auto& e : fs::recursive_directory_iterator(root())) paths.push_back(e.path());
        // Sorting through reverse iterators gives descending order. A folder's path sorts before
        // the paths below it, so here "a/b/c.txt" comes ahead of "a/b", and that ahead of "a".
        std::sort(paths.rbegin(), paths.rend());
        const timespec times[2] = {{fileTime, 0}, {fileTime, 0}};
        // Stamps a link itself, not its target, which may lie outside the root or not exist.
        for (const auto& p : paths) ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    // A zone nine hours east of UTC without daylight time, so local time shows in the archive.
    void useTimeZoneUtcPlus9() {
        // Copied into a string at once, because setenv may invalidate the pointer from getenv. In
        // the POSIX notation used below the offset counts hours west of UTC, so -9 means nine
        // hours east.
        if (const char* tz = ::getenv("TZ")) savedTz_ = tz;
        ::setenv("TZ", "XST-9", 1);
        ::tzset();
    }
    void restoreTimeZone() {
        if (savedTz_)
            ::setenv("TZ", savedTz_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    struct Result {
        std::error_code error;
        test::ReadArchive read;
        std::vector<std::uint64_t> pieceEnds;
        std::size_t largestPiece = 0;
    };
    // Writes the archive of root() and reads it back with zipfile and Info-ZIP.
    Result archive(const OpenAt& openAt = ::openat, const std::atomic<bool>* stop = nullptr,
                   std::function<bool(std::string_view)> keepTopLevel = {}) {
        const auto path = tmp_.path() / "out.zip";
        FileSink sink(path);
        Result result;
        {
            // std::ref makes the writer feed this very sink, whose piece statistics are read
            // further down. The inner scope destroys the writer before the sink is closed.
            ZipWriter writer(std::ref(sink), zip64Limits_);
            ArchiveOptions options;
            options.stop = stop;
            options.keepTopLevel = std::move(keepTopLevel);
            options.openAt = openAt;
            result.error = writeFolderArchive(root().string(), writer, options);
        }
        EXPECT_TRUE(sink.close());
        result.read = test::readWithZipfile(path);
        result.pieceEnds = sink.pieceEnds();
        result.largestPiece = sink.largestPiece();
        // Checked even when result.error is set: a walk that ends early must still leave an
        // archive that zipfile opens and whose members pass.
        EXPECT_TRUE(result.read.readable);
        EXPECT_EQ(result.read.badMember, "");
        // unzip reports an archive without entries through a nonzero status, so the empty ones are
        // checked by zipfile alone.
        if (!result.read.entries.empty()) {
            const auto unzip = test::unzipTest(path);
            EXPECT_EQ(unzip.status, 0) << unzip.output;
        }
        return result;
    }

    static std::vector<std::string> names(const test::ReadArchive& read) {
        std::vector<std::string> out;
        for (const auto& e : read.entries) out.push_back(e.name);
        return out;
    }

    // Handed to the writer inside archive(), so a test has to change it before that call.
    Zip64Limits zip64Limits_;
    TempDir tmp_;
    // A separate directory for link targets; if the walk followed such a link, content from here
    // would show up as extra entries.
    TempDir outside_;
    std::optional<std::string> savedTz_;
};

// The running number keeps the rows from being identical while the text still compresses well. The
// last row is cut so that the size is exactly n.
std::string textOfSize(std::size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i) s += "row " + std::to_string(i) + ", some words\n";
    s.resize(n);
    return s;
}

// The fixed seed gives the same bytes on every run, and the same bytes for every call with the
// same n. Deflate cannot shrink such data, so the archived size stays close to n.
std::string randomBytes(std::size_t n) {
    std::mt19937 generator(7);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

TEST_F(FolderArchiveTest, TreesRoundTripWithNamesModesAndLocalTimes) {
    // build fills an existing, empty root; entries lists what the archive must then hold, in
    // order.
    struct Case {
        const char* title;
        std::function<void(FolderArchiveTest&)> build;
        std::vector<Expected> entries;
    };
    const std::string big = textOfSize(1'000'000);  // spans several read and sink pieces
    const std::string photo = randomBytes(300'000);
    const std::vector<Case> cases = {
        {"empty folder", [](auto&) {}, {}},
        {"nested folders in walk order",
         [&](FolderArchiveTest& t) {
             // Names are compared within one folder, by byte value: 'B' (0x42) comes before 'a'
             // (0x61). The folder "a" sorts before "a.txt" and is written with all its content
             // first. Sorting whole paths would differ, as '.' (0x2E) is lower than '/' (0x2F) and
             // "a.txt" would come before "a/b/".
             t.makeFile("a/b/c.txt", "c");
             t.makeDir("a/d");
             t.makeFile("a.txt", "top");
             t.makeFile("B.txt", "upper case sorts first");
             t.makeFile("a/run.sh", "#!/bin/sh\n", 0755);
             t.makeFile("a/secret", "private", 0600);
         },
         {{"B.txt", "upper case sorts first"},
          {"a/", {}},
          {"a/b/", {}},
          {"a/b/c.txt", "c"},
          {"a/d/", {}},
          {"a/run.sh", "#!/bin/sh\n"},
          {"a/secret", "private"},
          {"a.txt", "top"}}},
        {"non-ASCII names",
         [](FolderArchiveTest& t) {
             // The order is again by UTF-8 bytes: "é" starts with 0xC3, "日" with 0xE6.
             t.makeFile("été.txt", "summer");
             t.makeFile("日本/文字.txt", "text");
         },
         {{"été.txt", "summer"}, {"日本/", {}}, {"日本/文字.txt", "text"}}},
        {"empty and large files",
         [&](FolderArchiveTest& t) {
             t.makeFile("empty", "");
             t.makeFile("big.log", big);
             t.makeFile("photo.JPG", photo);
         },
         {{"big.log", big}, {"empty", ""}, {"photo.JPG", photo}}},
        {"links, pipes and sockets are left out",
         [](FolderArchiveTest& t) {
             // The links cover a file and a folder outside the root, a file inside it and a target
             // that does not exist. archive() sets no followLink, so none of them may add an
             // entry.
             std::ofstream(t.outside_.path() / "secret") << "outside the share";
             t.makeFile("plain.txt", "kept");
             fs::create_symlink(t.outside_.path() / "secret", t.root() / "file-link");
             fs::create_directory_symlink(t.outside_.path(), t.root() / "folder-link");
             fs::create_symlink("plain.txt", t.root() / "inner-link");
             fs::create_symlink("missing", t.root() / "dangling");
             ASSERT_EQ(::mkfifo((t.root() / "pipe").c_str(), 0644), 0);
         },
         {{"plain.txt", "kept"}}},
    };

    useTimeZoneUtcPlus9();
    // 22:13:20 UTC plus nine hours is 07:13:20 on the next day. The DOS time field counts seconds
    // in steps of two, so the even 20 survives unrounded.
    const std::vector<int> localTime = {2023, 11, 15, 7, 13, 20};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The cases share one root, so the tree of the previous case has to go. Creating the
        // folder here also gives the "empty folder" case something to walk.
        fs::remove_all(root());
        fs::create_directory(root());
        c.build(*this);
        // Has to follow build(), since adding an entry to a folder updates that folder's
        // modification time.
        stampTimes();

        const Result result = archive();
        EXPECT_FALSE(result.error) << result.error.message();
        EXPECT_LE(result.largestPiece, ZipWriter::pieceSize);
        EXPECT_FALSE(result.read.zip64End);
        ASSERT_EQ(result.read.entries.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            const auto& got = result.read.entries[i];
            const auto& want = c.entries[i];
            SCOPED_TRACE(want.name);
            EXPECT_EQ(got.name, want.name);
            struct stat st {};
            ASSERT_EQ(::lstat((root() / want.name).c_str(), &st), 0);
            // Bit 3 (0x008) says that sizes and CRC follow the data in a descriptor, bit 11
            // (0x800) that the name is UTF-8. Both are expected on folders and plain ASCII names
            // as well.
            EXPECT_EQ(got.flags, 0x808);
            EXPECT_EQ(got.localFlags, 0x808);
            EXPECT_EQ(got.method, 8);
            EXPECT_EQ(got.system, 3);
            // System 3 is Unix, where the upper 16 bits hold the file mode: a 0644 file has
            // st_mode 0100644 and gives 0x81A40000. Folders also carry the DOS directory bit 0x10.
            EXPECT_EQ(got.externalAttributes, (st.st_mode << 16) | (want.content ? 0 : 0x10));
            EXPECT_EQ(got.dateTime, localTime);
            // Seconds since the epoch, so unlike dateTime this value does not move with the time
            // zone.
            EXPECT_EQ(got.modTime, fileTime);
            EXPECT_EQ(got.localModTime, fileTime);
            EXPECT_TRUE(got.descriptorMatches);
            EXPECT_FALSE(got.localZip64 || got.centralZip64);
            if (want.content) {
                EXPECT_EQ(got.size, want.content->size());
                EXPECT_EQ(got.sha256, test::sha256Hex(*want.content));
                // Flushed after each file: the entry has left before the next one starts.
                EXPECT_TRUE(std::count(result.pieceEnds.begin(), result.pieceEnds.end(), got.end));
            } else {
                EXPECT_EQ(got.compressedSize, 2u);  // the empty Deflate stream
            }
        }
    }
}

// Opens through the system but fails or sabotages the opening of one name.
OpenAt failingOpen(std::string victim, std::function<int(int, const char*, int)> instead) {
    // The name compared is the one passed to openat relative to dir, so "c.txt" catches b/c.txt.
    // Every other name goes to the system unchanged.
    return [victim = std::move(victim), instead = std::move(instead)](int dir, const char* name,
                                                                      int flags) {
        return victim == name ? instead(dir, name, flags) : ::openat(dir, name, flags);
    };
}

std::function<int(int, const char*, int)> failWith(int error) {
    return [error](int, const char*, int) {
        // Imitates a failed openat, which returns -1 and leaves the reason in errno.
        errno = error;
        return -1;
    };
}

TEST_F(FolderArchiveTest, OpenAndReadFailures) {
    // The open succeeds and yields a valid descriptor, so the failure only appears at the first
    // read, when the entry has already begun.
    const std::function<int(int, const char*, int)> writeOnly = [](int dir, const char* name, int) {
        return ::openat(dir, name, O_WRONLY | O_CLOEXEC);  // every read then fails
    };
    const struct {
        const char* title;
        OpenAt openAt;
        std::error_code error;
        std::vector<Expected> entries;
    } cases[] = {
        {"a file that cannot be opened ends the walk",
         failingOpen("c.txt", failWith(EACCES)),
         std::make_error_code(std::errc::permission_denied),
         {{"a.txt", "a"}, {"b/", {}}}},
        {"a folder that cannot be read keeps its entry",
         failingOpen("b", failWith(EACCES)),
         {},
         {{"a.txt", "a"}, {"b/", {}}, {"d.txt", "d"}}},
        {"a file gone since the listing is skipped",
         failingOpen("c.txt", failWith(ENOENT)),
         {},
         {{"a.txt", "a"}, {"b/", {}}, {"d.txt", "d"}}},
        {"a read failure ends that entry's data only",
         failingOpen("c.txt", writeOnly),
         {},
         {{"a.txt", "a"}, {"b/", {}}, {"b/c.txt", ""}, {"d.txt", "d"}}},
    };
    // The walk order is a.txt, b/, b/c.txt, d.txt. Whether d.txt is in the archive therefore shows
    // if the walk went on after the trouble in b.
    makeFile("a.txt", "a");
    makeFile("b/c.txt", "c");
    makeFile("d.txt", "d");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Result result = archive(c.openAt);
        // Both sides are error_code, so the category has to match as well as the number:
        // make_error_code(std::errc) yields the generic category, not the system one.
        EXPECT_EQ(result.error, c.error);
        ASSERT_EQ(result.read.entries.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(result.read.entries[i].name, c.entries[i].name);
            if (c.entries[i].content) {
                EXPECT_EQ(result.read.entries[i].sha256, test::sha256Hex(*c.entries[i].content));
            }
        }
    }
}

TEST_F(FolderArchiveTest, ARootThatIsNotAFolderGivesAnEmptyArchive) {
    fs::create_directory(root());
    makeFile("file.txt", "x");
    const auto path = tmp_.path() / "out.zip";
    FileSink sink(path);
    ZipWriter writer(std::ref(sink));
    // This call succeeds and finishes the archive without entries. The next one uses the same
    // writer and still reports the missing root rather than ZipError::finished.
    EXPECT_FALSE(writeFolderArchive((root() / "file.txt").string(), writer));
    EXPECT_EQ(writeFolderArchive((root() / "missing").string(), writer),
              std::make_error_code(std::errc::no_such_file_or_directory))
        << "the first call finished the archive already";
    ASSERT_TRUE(sink.close());
    const auto read = test::readWithZipfile(path);
    ASSERT_TRUE(read.readable);
    EXPECT_TRUE(read.entries.empty());
}

// Needs the right to mount; skipped where it is missing.
TEST_F(FolderArchiveTest, AFolderMountedInsideItselfIsNotWalkedAgain) {
    makeFile("a.txt", "a");
    makeDir("loop");
    const fs::path mountPoint = root() / "loop";
    // MS_BIND without MS_REC shows the root again under loop, but with an empty folder at the
    // inner loop. A walk that went in would add "loop/a.txt" and "loop/loop/"; only "loop/" is
    // expected.
    if (::mount(root().c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    // Unmounts on every way out of the test, a failed assertion included, and before the fixture's
    // temporary directory is destroyed. MNT_DETACH works even while the mount is in use.
    struct Unmount {
        const fs::path& at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const Result result = archive();
    EXPECT_FALSE(result.error) << result.error.message();
    EXPECT_EQ(names(result.read), (std::vector<std::string>{"a.txt", "loop/"}));
}

TEST_F(FolderArchiveTest, AStopRequestEndsTheWalkWithAnIntactArchive) {
    // By bytes "f1.bin" sorts before "f10.bin", as '.' is lower than '0', so f0.bin and f1.bin are
    // the first two files. The root takes the first open call, which makes the third one f1.bin.
    for (int i = 0; i < 20; ++i) makeFile("f" + std::to_string(i) + ".bin", randomBytes(300'000));
    std::atomic<bool> stop = false;
    int calls = 0;
    const OpenAt countingOpen = [&](int dir, const char* name, int flags) {
        if (++calls == 3) stop = true;  // the client vanished while the second file was read
        return ::openat(dir, name, flags);
    };
    const Result result = archive(countingOpen, &stop);
    EXPECT_EQ(result.error, ZipError::stopped);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(names(result.read), (std::vector<std::string>{"f0.bin", "f1.bin"}));
}

TEST_F(FolderArchiveTest, TopLevelEntriesCanBeLeftOutWithAllTheyHold) {
    makeFile("private/p.txt", "p");
    makeFile("pub/private/kept.txt", "k");  // the same name below the top stays
    makeFile("secret1", "s");
    makeFile("a.txt", "a");
    // Sees "private", "secret1", "pub" and "a.txt". Dropping "private" also drops private/p.txt,
    // while pub/private is not at the top and stays.
    const auto visible = [](std::string_view name) {
        return name != "private" && !name.starts_with("sec");
    };
    const Result result = archive(::openat, nullptr, visible);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(names(result.read),
              (std::vector<std::string>{"a.txt", "pub/", "pub/private/", "pub/private/kept.txt"}));
}

TEST_F(FolderArchiveTest, ChosenTopLevelEntriesGoInWithAllTheyHold) {
    makeFile("pub/sub/deep.txt", "deep");
    makeFile("pub/x.txt", "x");
    makeFile("a.txt", "a");
    makeFile("left.txt", "left out");
    makeFile("other/o.txt", "left out");
    ArchiveOptions options;
    // The list only selects: entries still come out in sorted order, a.txt before pub, although
    // pub is named first. The repeated "a.txt" gives one entry, and "missing" gives neither an
    // entry nor an error.
    options.topLevelNames = {{"pub", "a.txt", "missing", "a.txt"}};
    FileSink sink(tmp_.path() / "chosen.zip");
    {
        ZipWriter writer(std::ref(sink));
        EXPECT_FALSE(writeFolderArchive(root().string(), writer, options));
    }
    ASSERT_TRUE(sink.close());
    const auto read = test::readWithZipfile(tmp_.path() / "chosen.zip");
    EXPECT_EQ(names(read), (std::vector<std::string>{"a.txt", "pub/", "pub/sub/",
                                                     "pub/sub/deep.txt", "pub/x.txt"}));
    EXPECT_EQ(read.entries[0].sha256, test::sha256Hex("a"));
}

TEST_F(FolderArchiveTest, LinksGoInAsTheirTargetsOnlyWhenFollowed) {
    makeFile("docs/in.txt", "in");
    // Relative targets resolve from the folder that holds the link, so alias leads to docs, and
    // docs/up leads to the root.
    fs::create_directory_symlink("docs", root() / "alias");
    fs::create_symlink("docs/in.txt", root() / "same.txt");
    fs::create_directory_symlink("..", root() / "docs" / "up");  // back to an ancestor
    ArchiveOptions options;
    std::vector<std::string> asked;
    // Called for links only, with the entry name and no trailing slash, even when the link leads
    // to a folder. Returning false leaves the link out.
    options.followLink = [&](const std::string& entryName) {
        asked.push_back(entryName);
        return entryName != "same.txt";
    };
    FileSink sink(tmp_.path() / "links.zip");
    {
        ZipWriter writer(std::ref(sink));
        EXPECT_FALSE(writeFolderArchive(root().string(), writer, options));
    }
    ASSERT_TRUE(sink.close());
    const auto read = test::readWithZipfile(tmp_.path() / "links.zip");
    // docs goes in twice, under its own name and through alias, because it is not an ancestor of
    // alias. Both "up" links lead back to the root, so they get a folder entry but are not
    // entered, which would never end.
    EXPECT_EQ(names(read), (std::vector<std::string>{"alias/", "alias/in.txt", "alias/up/",
                                                     "docs/", "docs/in.txt", "docs/up/"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"alias", "alias/up", "docs/up", "same.txt"}));
}

TEST_F(FolderArchiveTest, ASinkThatGoesAwayEndsTheWalk) {
    for (int i = 0; i < 5; ++i) makeFile("f" + std::to_string(i) + ".bin", randomBytes(300'000));
    int calls = 0;
    // Accepts three pieces and refuses the fourth. A final count of 4 shows that the sink is not
    // called again after the refusal, not even to finish the archive.
    ZipWriter writer([&](std::span<const char>) { return ++calls < 4; });
    EXPECT_EQ(writeFolderArchive(root().string(), writer), ZipError::stopped);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(writer.entryCount(), 1u) << "no file is read once the sink refused";
}

// With the 32-bit limit lowered to 1 MiB, a file of 1 MiB and a bit (stored blocks) needs
// 64-bit sizes and the next entry starts beyond the limit: the records of a file over 4 GiB,
// checked by zipfile (every CRC) and unzip, without writing 4 GiB (the HTTP suite keeps one
// real one).
TEST_F(FolderArchiveTest, ZipLargeEntryAndOffsetsBeyondTheLimit) {
    constexpr std::uint64_t limit = 1 << 20;
    constexpr std::uint64_t bigSize = limit + 100;
    // Must be set before archive() constructs the writer.
    zip64Limits_.field32 = limit;
    fs::create_directory(root());
    makeFile("big.mp4", std::string(bigSize - 3, 'x') + "end");
    makeFile("z.txt", "after the big one");
    const Result result = archive();
    EXPECT_FALSE(result.error) << result.error.message();
    EXPECT_TRUE(result.read.zip64End);
    ASSERT_EQ(names(result.read), (std::vector<std::string>{"big.mp4", "z.txt"}));
    const auto& big = result.read.entries[0];
    EXPECT_EQ(big.size, bigSize);
    // A run of 'x' would compress to almost nothing; the size exceeds the input because stored
    // blocks add their headers.
    EXPECT_GT(big.compressedSize, bigSize);
    EXPECT_TRUE(big.localZip64 && big.centralZip64 && big.descriptorMatches);
    const auto& small = result.read.entries[1];
    EXPECT_GT(small.headerOffset, limit);
    // An entry's offset is recorded in the central directory only. This small file thus needs the
    // 64-bit field there, for its offset, but not in its local header, which holds just sizes.
    EXPECT_TRUE(small.centralZip64);
    EXPECT_FALSE(small.localZip64);
    EXPECT_TRUE(small.descriptorMatches);
    EXPECT_EQ(small.sha256, test::sha256Hex("after the big one"));
}

}  // namespace
}  // namespace nimb::zip

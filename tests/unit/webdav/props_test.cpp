/*
 * Checks the property code in layers, from pure functions up to the store on a real file system.
 * The first tests need no disk: they encode and decode a record, feed a digest piecewise and read
 * times out of property values. The Store tests then work on files in a temporary folder, changing
 * records through a PropertyStore and looking at where they ended up, either in an extended
 * attribute of the file or in the sidecar folder. Updates report through std::error_code, so
 * ASSERT_FALSE on an update means that it succeeded.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "webdav/content_digest.hpp"
#include "webdav/prop_record.hpp"
#include "webdav/props.hpp"
#include "webdav/time_props.hpp"

namespace nimb::webdav {
namespace {

namespace stdfs = std::filesystem;

// Gathers the values an encoding could easily lose: an empty namespace, an empty value, markup
// with a four-byte UTF-8 character, and checksums with their stamp. The keys pair a namespace with
// a local name.
PropertyRecord sampleRecord() {
    PropertyRecord record;
    record.dead[{"urn:x", "plain"}] = "value";
    record.dead[{"", "no-namespace"}] = "";
    record.dead[{"urn:schemas-microsoft-com:", "Win32CreationTime"}] =
        "Mon, 06 Jan 2020 10:00:00 GMT";
    record.dead[{"urn:x", "tree"}] = "<e:a xmlns:e=\"urn:y\">\xF0\x9F\x98\x80</e:a>";
    record.checksums = Checksums{"a9993e364706816aba3e25717850c26c9cd0d89d",
                                 "900150983cd24fb0d6963f7d28e17f72",
                                 {3, 1577934245, 123}};
    return record;
}

TEST(PropRecord, RoundTripsAndRefusesDamagedBytes) {
    const PropertyRecord record = sampleRecord();
    // The loop below cuts these bytes at each length from 0 to one short of the whole, so empty
    // input must be refused as well.
    const std::string bytes = encodeRecord(record);
    EXPECT_EQ(decodeRecord(bytes), record);
    // A record with nothing in it still encodes to something decodable, unlike the zero-length
    // input refused below.
    EXPECT_EQ(decodeRecord(encodeRecord({})), PropertyRecord());
    // Every cut, a foreign version and trailing bytes are refused, never misread.
    for (std::size_t size = 0; size < bytes.size(); ++size)
        EXPECT_FALSE(decodeRecord(bytes.substr(0, size))) << size;
    // The first byte carries the version. The value put there must differ from the one
    // encodeRecord writes, or this copy would decode normally.
    std::string otherVersion = bytes;
    otherVersion[0] = 9;
    EXPECT_FALSE(decodeRecord(otherVersion));
    EXPECT_FALSE(decodeRecord(bytes + "x"));
}

TEST(ContentDigest, TakesTheChecksumsOfPiecesAsOfTheWhole) {
    ContentDigest digest;
    // The pieces join to "abc", with an empty one between them that must change nothing. Each kind
    // is fed by its own add call, so one that missed a piece would give a wrong sum.
    for (const std::string_view piece : {"a", "", "bc"})
        for (const ContentDigest::Kind kind : ContentDigest::kinds) digest.add(kind, piece);
    const Checksums sums = digest.finish();
    EXPECT_EQ(sums.sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sums.md5, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(checksumsValue(sums),
              "<oc:checksum xmlns:oc=\"http://owncloud.org/ns\">SHA1:"
              "a9993e364706816aba3e25717850c26c9cd0d89d MD5:900150983cd24fb0d6963f7d28e17f72"
              "</oc:checksum>");
}

// Which form is accepted depends on the property's name: the first two names take an HTTP date,
// the third a plain count of seconds. 1577934245 is 2 January 2020, 03:04:05 UTC, so the accepted
// rows agree on one moment, and swapping the forms gives nullopt.
TEST(TimeProps, ReadsTheTimesClientsSend) {
    const PropName win32{"urn:schemas-microsoft-com:", "Win32LastModifiedTime"};
    const PropName http{"DAV:", "getlastmodified"};
    const PropName seconds{"DAV:", "lastmodified"};
    struct Case {
        PropName name;
        std::string value;
        std::optional<std::int64_t> time;
    };
    const std::vector<Case> cases = {
        {win32, "Thu, 02 Jan 2020 03:04:05 GMT", 1577934245},
        {win32, "\n  Thu, 02 Jan 2020 03:04:05 GMT \r\n", 1577934245},
        {http, "Thu, 02 Jan 2020 03:04:05 GMT", 1577934245},
        {seconds, "1577934245", 1577934245},
        {win32, "1577934245", std::nullopt},
        {win32, "yesterday", std::nullopt},
        {seconds, "Thu, 02 Jan 2020 03:04:05 GMT", std::nullopt},
        {seconds, "12x", std::nullopt},
        {seconds, "", std::nullopt},
    };
    for (const Case& c : cases) {
        // The name alone decides this, so it holds even for rows whose value cannot be read.
        EXPECT_TRUE(setsModTime(c.name));
        EXPECT_EQ(modTimeFrom(c.name, c.value), c.time) << c.value;
    }
    // Neither a creation time nor a familiar local name in another namespace counts as a
    // modification time.
    EXPECT_FALSE(setsModTime({"urn:schemas-microsoft-com:", "Win32CreationTime"}));
    EXPECT_FALSE(setsModTime({"urn:x", "getlastmodified"}));
}

// GoogleTest builds a new fixture for each test, so each starts with an empty "state" folder and a
// three-byte file "f" in a temporary directory of its own.
class Store : public ::testing::Test {
  protected:
    Store() {
        stdfs::create_directory(dir_ / "state");
        writeFile("f", "abc");
    }

    // Opens a new descriptor on each call, so a second store in the same test can take over the
    // folder with a descriptor of its own.
    UniqueFd sidecarFolder() const {
        return UniqueFd(::open((dir_ / "state").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    // Counts whatever lies in the folder, so the expected numbers hold only if the store keeps one
    // file per record and leaves no temporary files behind.
    std::size_t sidecarFiles() const {
        return static_cast<std::size_t>(
            std::distance(stdfs::directory_iterator(dir_ / "state"), stdfs::directory_iterator()));
    }
    // With a size of 0, getxattr reports the length of the value without copying it, and -1 if
    // there is none. An empty value would therefore still count as present.
    bool hasAttribute(const std::string& name) const {
        return ::getxattr(disk(name).c_str(), "user.nimb.properties", nullptr, 0) >= 0;
    }
    std::string disk(const std::string& name) const { return (dir_ / name).string(); }
    // The temporary stream closes at the end of the statement, so the content is in place on
    // return. An existing file is truncated rather than replaced and keeps its inode.
    void writeFile(const std::string& name, const std::string& content) const {
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    // Changes one property and leaves the rest of the record as the store handed it over. The
    // empty error code returned by the callback lets the update go ahead.
    static std::error_code set(PropertyStore& store, const std::string& disk, PropName name,
                               std::string value) {
        return store.update(disk, [&](PropertyRecord& record) {
            record.dead[name] = value;
            return std::error_code();
        });
    }

    test::TempDir dir_;
};

TEST_F(Store, KeepsSmallRecordsWithTheFileAndBigOnesInTheSidecarAcrossRestarts) {
    const std::string big(20000, 'v');  // beyond what one ext4 attribute holds
    writeFile("g", "");
    {
        // The scope ends this store before the next one opens, so what is read later must come
        // from disk and not from memory.
        PropertyStore store(sidecarFolder());
        ASSERT_FALSE(set(store, disk("f"), {"urn:x", "small"}, "s"));
        ASSERT_FALSE(set(store, disk("g"), {"urn:x", "big"}, big));
    }
    EXPECT_TRUE(hasAttribute("f"));
    EXPECT_EQ(sidecarFiles(), 1u);

    // Reads both records back without being told which of the two places holds each.
    PropertyStore restarted(sidecarFolder());
    EXPECT_EQ(restarted.read(disk("f")).dead.at({"urn:x", "small"}), "s");
    EXPECT_EQ(restarted.read(disk("g")).dead.at({"urn:x", "big"}), big);

    // Shrunk, the record returns to its file and the sidecar lets it go.
    ASSERT_FALSE(restarted.update(disk("g"), [](PropertyRecord& record) {
        record.dead[{"urn:x", "big"}] = "small now";
        return std::error_code();
    }));
    EXPECT_TRUE(hasAttribute("g"));
    EXPECT_EQ(sidecarFiles(), 0u);
    EXPECT_EQ(restarted.read(disk("g")).dead.at({"urn:x", "big"}), "small now");
}

TEST_F(Store, WithoutAttributesTheSidecarKeepsEverythingUntilTheEntryGoes) {
    PropertyLimits limits;
    limits.attributes = false;
    PropertyStore store(sidecarFolder(), limits);
    ASSERT_FALSE(set(store, disk("f"), {"urn:x", "p"}, "v"));
    EXPECT_FALSE(hasAttribute("f"));
    EXPECT_EQ(store.read(disk("f")).dead.size(), 1u);

    // A copy gets its own record; the original's goes with the original.
    writeFile("copy", "abc");
    // The target file has to exist first, since the record belongs to an entry on disk.
    store.copy(disk("f"), disk("copy"));
    EXPECT_EQ(sidecarFiles(), 2u);
    // Taken before the removal, because forget() is given the entry's stat data rather than its
    // path, and that can no longer be read once the file is gone.
    struct stat removed {};
    ASSERT_EQ(::lstat(disk("f").c_str(), &removed), 0);
    stdfs::remove(dir_ / "f");
    store.forget(removed);
    EXPECT_EQ(sidecarFiles(), 1u);
    EXPECT_EQ(store.read(disk("copy")).dead.at({"urn:x", "p"}), "v");
}

TEST_F(Store, RefusesBeyondItsCapsAndKeepsWhatItHad) {
    PropertyLimits limits;
    // The numbers single out one cap at a time: 9000 bytes exceed the limit per entry, while 7000
    // stay below it but do not fit twice into the sidecar's 12000.
    limits.perEntry = 8000;
    limits.sidecarTotal = 12000;
    PropertyStore store(sidecarFolder(), limits);
    ASSERT_FALSE(set(store, disk("f"), {"urn:x", "p"}, "kept"));
    EXPECT_EQ(set(store, disk("f"), {"urn:x", "p"}, std::string(9000, 'v')),
              std::errc::file_too_large);
    writeFile("g", "");
    writeFile("h", "");
    EXPECT_FALSE(set(store, disk("g"), {"urn:x", "p"}, std::string(7000, 'v')));
    EXPECT_EQ(set(store, disk("h"), {"urn:x", "p"}, std::string(7000, 'v')),
              std::errc::no_space_on_device);
    // A refused update must leave the earlier value in place, and must not leave a partial record
    // where there was none.
    EXPECT_EQ(store.read(disk("f")).dead.at({"urn:x", "p"}), "kept");
    EXPECT_TRUE(store.read(disk("h")).empty());

    // Without a folder there is nowhere to put a record too big for an attribute, so the error is
    // the same as for a full sidecar.
    PropertyStore withoutSidecar;
    EXPECT_EQ(set(withoutSidecar, disk("h"), {"urn:x", "p"}, std::string(7000, 'v')),
              std::errc::no_space_on_device);
}

TEST_F(Store, ChecksumsHoldOnlyForTheContentTheyWereTakenOf) {
    PropertyStore store(sidecarFolder());
    struct stat st {};
    ASSERT_EQ(::stat(disk("f").c_str(), &st), 0);
    // The digest texts can be arbitrary here: what ties them to the content is the stamp taken
    // from the file's current stat data.
    const Checksums sums{"sha", "md5", stampOf(fs::infoOf(st))};
    ASSERT_FALSE(store.update(disk("f"), [&](PropertyRecord& record) {
        record.checksums = sums;
        return std::error_code();
    }));
    EXPECT_EQ(store.read(disk("f")).checksums, sums);

    // A copy's content is the same, with its own time.
    writeFile("copy", "abc");
    // The first element is the access time, left alone by UTIME_OMIT, and the second sets the
    // modification time to 1000 seconds after the epoch. That sets the copy's time clearly apart
    // from the original's.
    const timespec past[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, disk("copy").c_str(), past, 0), 0);
    store.copy(disk("f"), disk("copy"));
    ASSERT_TRUE(store.read(disk("copy")).checksums);
    // The stamp has to carry the copy's own time. With the original's stamp the checksums would
    // count as void at once.
    EXPECT_EQ(store.read(disk("copy")).checksums->stamp.modSeconds, 1000);

    // Changed behind our back: by size, or by time alone.
    writeFile("f", "abcd");
    EXPECT_FALSE(store.read(disk("f")).checksums);
    // A null pointer sets both times to now. The size stays at 3 bytes, so only the time can give
    // the change away.
    ASSERT_EQ(::utimensat(AT_FDCWD, disk("copy").c_str(), nullptr, 0), 0);
    EXPECT_FALSE(store.read(disk("copy")).checksums);
    store.copy(disk("copy"), disk("f"));  // void checksums are not passed on
    EXPECT_FALSE(store.read(disk("f")).checksums);
}

}  // namespace
}  // namespace nimb::webdav

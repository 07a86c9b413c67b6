/*
 * Runs PreviewGenerator over a small share with a callback in place of its waits, so passes hours
 * apart finish at once. The generator hands the callback a length of time, zero when the walk
 * merely asks whether to continue, and stops when the answer is false. The tests compare those
 * calls with the previews found on disk at that moment. Clearing old previews and reading the
 * timings from the environment are tested separately.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

#include "imagepreview/preview_name.hpp"
#include "preview/generator.hpp"
#include "support/temp_dir.hpp"

namespace nimb::preview {
namespace {

namespace stdfs = std::filesystem;
using std::chrono::milliseconds;

// A 1 x 1 GIF: the decoders look at the bytes, not the name, so it serves as any picture.
constexpr std::string_view tinyPicture(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00"
    "\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x01\x44\x00\x3b",
    42);

// Sets both times of the entry to now minus age. A link would be changed itself, not its target.
void setAge(const stdfs::path& path, std::chrono::seconds age) {
    const timespec when{std::time(nullptr) - age.count(), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class GeneratorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root.mkdir("previews");
        // The runs below expect previews for a.jpg, b.png and sub/e.gif. The names c.JPG and d.bmp
        // hold the same valid picture, so their absence from the results comes from the name.
        for (const std::string name : {"a.jpg", "b.png", "c.JPG", "d.bmp", "sub/e.gif"})
            root.write("share/" + name, tinyPicture);
        root.write("share/bad.jpg", "not a picture");
        root.write("share/notes.txt", "text");
        root.symlink(share + "/a.jpg", "share/link.jpg");
    }

    // The pictures whose previews exist.
    std::string made() const {
        // Lists the names in a fixed order, so the result can be compared as one string, such as
        // "a.jpg b.png". A preview's name is derived from the full path of its picture.
        std::string names;
        for (const char* name :
             {"a.jpg", "b.png", "bad.jpg", "c.JPG", "d.bmp", "link.jpg", "sub/e.gif"})
            if (stdfs::exists(previews + "/" + imagepreview::PreviewFilename(share + "/" + name)))
                names += std::string(names.empty() ? "" : " ") + name;
        return names;
    }

    test::TempDir root;
    const std::string share = (root / "share").string();
    const std::string previews = (root / "previews").string();
};

TEST_F(GeneratorTest, PassesMakeCoveredPicturesInNameOrderAndWaitAfterEachAttempt) {
    struct Wait {
        milliseconds length;
        std::string madeBefore;
        bool operator==(const Wait&) const = default;
    };
    std::vector<Wait> waits;
    // The counter is compared before it drops: 2 and 1 let a pass begin, and the third request
    // finds 0 and ends the run.
    int passesLeft = 2;
    PreviewGenerator generator(previews, {}, [&](milliseconds length) {
        if (length == milliseconds::zero()) return true;  // the walk asking whether to go on
        if (length == GeneratorTimings{}.beforePass && passesLeft-- == 0) return false;
        // Recording what exists at the time of the wait ties each pause to the attempt just before
        // it.
        waits.push_back({length, made()});
        return true;
    });
    generator.run({share});

    const milliseconds start(5'000), each(3'000), pass(3'600'000);
    // The second pass has a single wait of 3 seconds: pictures that already have a preview are
    // passed by without one.
    const std::vector<Wait> expected = {
        {start, ""},
        {each, "a.jpg"},
        {each, "a.jpg b.png"},
        {each, "a.jpg b.png"},  // bad.jpg was tried
        {each, "a.jpg b.png sub/e.gif"},
        {pass, "a.jpg b.png sub/e.gif"},
        {start, "a.jpg b.png sub/e.gif"},
        {each, "a.jpg b.png sub/e.gif"},  // bad.jpg, tried on every pass
        {pass, "a.jpg b.png sub/e.gif"},
    };
    // Must stop the test on a mismatch, since the loop indexes expected by the size of waits.
    ASSERT_EQ(waits.size(), expected.size());
    for (std::size_t i = 0; i < waits.size(); ++i) {
        EXPECT_EQ(waits[i].length, expected[i].length) << i;
        EXPECT_EQ(waits[i].madeBefore, expected[i].madeBefore) << i;
    }
}

TEST_F(GeneratorTest, StopsAtTheNextStep) {
    int answers = 0;
    // The first call, the wait before the pass, gets true; the second, from the walk, gets false
    // before a picture is tried.
    PreviewGenerator generator(previews, {}, [&](milliseconds) { return answers++ < 1; });
    generator.run({share});
    EXPECT_EQ(made(), "");  // stopped by the walk's first question
    answers = 0;
    PreviewGenerator oneMore(previews, {}, [&](milliseconds length) {
        // Zero-length questions return early and leave answers alone. The wait before the pass
        // uses up the one permission, and the wait after a.jpg is refused.
        return length == milliseconds::zero() || answers++ < 1;
    });
    oneMore.run({share});
    EXPECT_EQ(made(), "a.jpg");
}

TEST_F(GeneratorTest, ClearOldRemovesOnlyOldPreviews) {
    using std::chrono::hours, std::chrono::seconds;
    const std::string prefix(imagepreview::previewNamePrefix);
    // Removal needs both the full prefix and an age above 24 hours. The prefix alone is enough of
    // a name, while its first 16 characters are not, however old the file.
    const std::tuple<std::string, seconds, bool> files[] = {
        {prefix + "0123.jpg", hours(24) + seconds(1), false},
        {prefix, hours(24) + seconds(5), false},
        {prefix + "young.png", hours(23), true},
        {"other-old.jpg", hours(240), true},
        {prefix.substr(0, 16), hours(240), true},
    };
    for (const auto& [name, age, _] : files) {
        root.write("previews/" + name, "x");
        setAge(previews + "/" + name, age);
    }
    root.write("previews/" + prefix + "dir/inside", "x");  // a folder that is not empty
    // Set after the write, because creating an entry inside a folder renews the folder's own
    // modification time.
    setAge(previews + "/" + prefix + "dir", hours(48));

    PreviewGenerator(previews, {}, [](milliseconds) { return true; }).clearOld();
    for (const auto& [name, age, stays] : files)
        EXPECT_EQ(stdfs::exists(previews + "/" + name), stays) << name;
    EXPECT_TRUE(stdfs::exists(previews + "/" + prefix + "dir/inside"));
}

TEST(GeneratorTimings, ShortenedOnlyByAWholeNumber) {
    // The value gives the milliseconds that stand for one second. With "2", waits of 5, 3 and 3600
    // seconds become 10, 6 and 7200 ms; the other texts leave the defaults.
    const std::pair<const char*, GeneratorTimings> cases[] = {
        {"2", {milliseconds(10), milliseconds(6), milliseconds(7'200)}},
        {"0", {}},
        {"x", {}},
        {"-3", {}},
        {"5ms", {}},
    };
    for (const auto& [value, timings] : cases) {
        ::setenv("NIMB_PREVIEW_SECOND_MS", value, 1);
        const GeneratorTimings read = GeneratorTimings::fromEnvironment();
        EXPECT_EQ(read.beforePass, timings.beforePass) << value;
        EXPECT_EQ(read.afterPreview, timings.afterPreview) << value;
        EXPECT_EQ(read.afterPass, timings.afterPass) << value;
    }
    ::unsetenv("NIMB_PREVIEW_SECOND_MS");
    EXPECT_EQ(GeneratorTimings::fromEnvironment().afterPass, milliseconds(3'600'000));
}

}  // namespace
}  // namespace nimb::preview

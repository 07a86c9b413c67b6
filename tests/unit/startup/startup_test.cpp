/*
 * Checks the small functions that turn startup text into paths, port numbers and site addresses.
 * They are compared by value, and only the absolutePath test depends on its surroundings, through
 * the working directory of the process.
 */
#include "base/prelude.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "startup/abspath.hpp"
#include "startup/cli.hpp"
#include "startup/sites.hpp"

namespace nimb::startup {
namespace {

TEST(CleanPath, FoldsSeparatorsDotsAndParents) {
    // A parent step removes the name before it; at the root it is dropped, and at the front of a
    // relative path it stays. So "/a/b/../../.." ends at "/", while in "a/../.." the first step
    // cancels "a" and the second remains as "..".
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"/a//b/./c/", "/a/b/c"},
        {"/a/b/../../..", "/"},
        {"/../x", "/x"},
        {"a/../..", ".."},
        {"../a/./../b", "../b"},
        {"a/b/", "a/b"},
        {"/srv/share", "/srv/share"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(cleanPath(input), expected) << input;
}

TEST(AbsolutePath, JoinsRelativeNamesToWorkingDirectory) {
    std::error_code error;
    // Cleaned first, so that both sides of the comparisons spell the folder the same way.
    const std::string cwd = cleanPath(std::filesystem::current_path().string());
    // Neither "sub" nor "other" is created by this test, so the result must not depend on their
    // being there.
    EXPECT_EQ(absolutePath("sub/../other/", error), cwd + "/other");
    EXPECT_FALSE(error);
    EXPECT_EQ(absolutePath(".", error), cwd);
    EXPECT_EQ(absolutePath("/tmp//x/..", error), "/tmp");
}

// The prefix picks the base: 0x1F90 is 4096 + 3840 + 144 = 8080, and the leading zero makes 0120
// octal, 64 + 16 = 80.
TEST(ParsePort, AcceptsDecimalHexadecimalAndOctal) {
    EXPECT_EQ(parsePort("8080"), 8080u);
    EXPECT_EQ(parsePort("0x1F90"), 8080u);
    EXPECT_EQ(parsePort("0X50"), 80u);
    EXPECT_EQ(parsePort("0120"), 80u);
    EXPECT_EQ(parsePort("0"), 0u);
    EXPECT_EQ(parsePort("70000"), 70000u);  // range is the trial listen's business
    EXPECT_EQ(parsePort("18446744073709551615"), 18446744073709551615u);
}

TEST(ParsePort, RefusesAnythingElse) {
    // The whole text must be a number: signs, blanks and trailing letters are refused. "08" fails
    // because 8 is not an octal digit, and the last entry is 2^64, one more than fits, which must
    // not wrap round to 0.
    for (const char* text : {"", "-1", "+80", " 80", "80 ", "80a", "0x", "08", "0x1G", "abc",
                             "18446744073709551616"}) {
        EXPECT_FALSE(parsePort(text).has_value()) << '"' << text << '"';
    }
}

// One site comes back per address, in the order given. The third argument selects https and the
// fourth appends "/webdav"; with plain http, port 80 is left out and 8080 is written.
TEST(FormatSites, SchemePortAndWebdavSuffix) {
    const std::vector<std::string> addresses{"192.168.1.5", "10.0.0.7"};
    EXPECT_EQ(formatSites(addresses, 80, false, false),
              (std::vector<std::string>{"http://192.168.1.5", "http://10.0.0.7"}));
    EXPECT_EQ(formatSites(addresses, 8080, false, true),
              (std::vector<std::string>{"http://192.168.1.5:8080/webdav",
                                        "http://10.0.0.7:8080/webdav"}));
    EXPECT_EQ(formatSites({"10.0.0.7"}, 80, true, true),
              (std::vector<std::string>{"https://10.0.0.7/webdav"}));
    EXPECT_EQ(formatSites({"10.0.0.7"}, 443, true, false),
              (std::vector<std::string>{"https://10.0.0.7:443"}));
    EXPECT_TRUE(formatSites({}, 8080, false, true).empty());
}

}  // namespace
}  // namespace nimb::startup

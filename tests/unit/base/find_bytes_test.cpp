#include "base/prelude.hpp"

#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/find_bytes.hpp"

namespace nimb {
namespace {

TEST(FindBytes, AnswersAsFindDoes) {
    struct Case {
        std::string text;
        std::string needle;
    };
    const std::string delimiter = "\r\n--boundary42";
    const std::string filler(100, 'x');
    const Case cases[] = {
        {"", ""},
        {"abc", ""},
        {"", "a"},
        {"ab", "abc"},
        {"ab", "ab"},
        {filler + "\r\n", "\r\n"},  // a two-byte needle at the very end
        {filler + delimiter, delimiter},
        {delimiter + filler, delimiter},
        // First and last bytes in place, the middle differing: no match, then a match.
        {filler + "\r\n--boundaryX2" + filler + delimiter + filler, delimiter},
        {filler + "\r\n--boundary4" + filler, delimiter},        // cut short at the end
        {std::string(31, 'y') + delimiter + filler, delimiter},  // across a block's end
        {std::string(32, 'y') + delimiter, delimiter},
        {std::string(33, 'y') + delimiter.substr(0, 10), delimiter},
        {std::string(200, 'a'), std::string(40, 'a')},  // every place a candidate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " / " + testing::PrintToString(c.needle));
        EXPECT_EQ(findBytes(c.text, c.needle), std::string_view(c.text).find(c.needle));
    }
}

// Random texts over a small alphabet hold many near-matches; each placed at every offset
// around a block so that each path of the search (blocks, tail) meets them.
TEST(FindBytes, AgreesWithFindOnRandomTexts) {
    std::mt19937 random(7);
    auto randomText = [&](std::size_t size, char highest) {
        std::string text(size, 'a');
        for (char& c : text) c = static_cast<char>('a' + random() % (highest - 'a' + 1));
        return text;
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string needle = randomText(2 + random() % 40, 'c');
        std::string text = randomText(random() % 300, 'c');
        if (round % 2 == 0 && !text.empty()) text.insert(random() % text.size(), needle);
        ASSERT_EQ(findBytes(text, needle), std::string_view(text).find(needle))
            << testing::PrintToString(text) << " / " << testing::PrintToString(needle);
    }
}

}  // namespace
}  // namespace nimb

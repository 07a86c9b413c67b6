/*
 * Checks two helpers that lay out text in rows under an indented column. One cuts a string into
 * rows of a width computed from two column arguments, the other gives each item its own row
 * without cutting. Both join rows with a newline, the indent in spaces and a tab, and refuse
 * negative columns.
 */
#include "base/prelude.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/textrows.hpp"

namespace nimb {
namespace {

// Distinct neighbouring bytes, so a lost, doubled or moved byte shows.
std::string sampleText(std::size_t length) {
    std::string text;
    // The characters run from '!' to 'z' and then repeat, so no space, tab or newline in a result
    // can come from the sample itself.
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('!' + i % 90);
    return text;
}

const std::string prefix20 = "\n" + std::string(20, ' ') + "\t";

TEST(SplitString2Rows, CutsIntoRowsOfTheRemainingWidth) {
    const std::string t = sampleText(120);
    struct Case {
        std::size_t length;
        std::string expected;
    };
    // Columns 20 and 4 leave 79 - 24 = 55 bytes a row. Lengths 55 and 110 fill their rows exactly
    // and must not end in a row break; 56 starts a new row for one byte.
    const Case cases[] = {
        {0, ""},
        {1, t.substr(0, 1)},
        {55, t.substr(0, 55)},
        {56, t.substr(0, 55) + prefix20 + t.substr(55, 1)},
        {110, t.substr(0, 55) + prefix20 + t.substr(55, 55)},
        {120, t.substr(0, 55) + prefix20 + t.substr(55, 55) + prefix20 + t.substr(110, 10)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitString2Rows(20, 4, t.substr(0, c.length)), c.expected)
            << "length " << c.length;
    }
}

TEST(SplitString2Rows, WidthDependsOnBothColumnArguments) {
    const std::string t = sampleText(54);
    // Here the width is 79 - 26 = 53, so the 54th byte moves to the second row.
    EXPECT_EQ(splitString2Rows(18, 8, t),
              t.substr(0, 53) + "\n" + std::string(18, ' ') + "\t" + t.substr(53));
    // 79 - 77 leaves two bytes a row, and a zero indent leaves just the newline and the tab.
    EXPECT_EQ(splitString2Rows(0, 77, "abc"), "ab\n\tc");
}

TEST(SplitString2Rows, CutsMultiByteCharactersByBytes) {
    // 27 two-byte characters: the row of 55 bytes ends in the middle of the 28th.
    std::string text;
    for (int i = 0; i < 28; ++i) text += "\xC3\xA9";
    EXPECT_EQ(splitString2Rows(20, 4, text), text.substr(0, 55) + prefix20 + text.substr(55));
}

TEST(SplitString2Rows, RefusesColumnsThatLeaveNoRow) {
    // 40 + 39 uses up all 79 columns; a row of no bytes could never get through the text.
    EXPECT_THROW(splitString2Rows(40, 39, "abc"), std::invalid_argument);
    EXPECT_THROW(splitString2Rows(-1, 4, "abc"), std::invalid_argument);
    EXPECT_THROW(splitString2Rows(4, -1, "abc"), std::invalid_argument);
}

TEST(SplitArray2Rows, PutsEveryItemOnItsOwnRow) {
    const std::string prefix18 = "\n" + std::string(18, ' ') + "\t";
    struct Case {
        std::vector<std::string> items;
        std::string expected;
    };
    // An empty item still takes a row, which shows as two breaks side by side, and an item of 100
    // bytes is not cut.
    const Case cases[] = {
        {{}, ""},
        {{"http://127.0.0.1/"}, "http://127.0.0.1/"},
        {{"a", "", "c"}, "a" + prefix18 + prefix18 + "c"},
        {{"one", "two", "three"}, "one" + prefix18 + "two" + prefix18 + "three"},
        {{sampleText(100), "x"}, sampleText(100) + prefix18 + "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(splitArray2Rows(18, c.items), c.expected);
    EXPECT_THROW(splitArray2Rows(-1, {"a"}), std::invalid_argument);
}

}  // namespace
}  // namespace nimb

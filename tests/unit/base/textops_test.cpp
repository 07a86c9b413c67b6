/*
 * Pins down which characters the text helpers treat as space or as letters. The three trims run
 * over one table, so their differences stand side by side, while case changes and case-blind
 * comparisons are checked to stop at ASCII.
 */
#include "base/prelude.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/textops.hpp"

namespace nimb {
namespace {

TEST(Trim, EachTrimsItsOwnSetOfCharacters) {
    struct Case {
        std::string text;
        std::string spacesAndTabs;
        std::string asciiWhitespace;
        std::string unicodeWhitespace;
    };
    // The rows widen the set step by step: line ends and \v, \f go only from the second trim on,
    // and U+00A0, U+3000, U+2028, U+0085 and U+202F only with the third. Spaces inside the text
    // stay.
    const Case cases[] = {
        {"", "", "", ""},
        {" \t ", "", "", ""},
        {" a b\t", "a b", "a b", "a b"},
        {"\r\na\v\f", "\r\na\v\f", "a", "a"},
        {"\t\na\n ", "\na\n", "a", "a"},
        {"\u00A0a\u3000", "\u00A0a\u3000", "\u00A0a\u3000", "a"},
        {" \u2028\u0085 a\u202F\t", "\u2028\u0085 a\u202F", "\u2028\u0085 a\u202F", "a"},
        // A byte of a multi-byte space alone is no space.
        {"\xA0"
         "a\xC2",
         "\xA0"
         "a\xC2",
         "\xA0"
         "a\xC2",
         "\xA0"
         "a\xC2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimSpacesAndTabs(c.text), c.spacesAndTabs);
        EXPECT_EQ(trimAsciiWhitespace(c.text), c.asciiWhitespace);
        EXPECT_EQ(trimUnicodeWhitespace(c.text), c.unicodeWhitespace);
    }
}

TEST(AsciiCase, ChangesAsciiLettersOnly) {
    // The characters @ [ ` { sit right beside the letter ranges, so a bound that is off by one
    // would change them. The bytes above 0x7F belong to UTF-8 letters and must pass through.
    const std::string mixed = "aZ09-@[`{\xC3\x89\xE1\xBA\x98";
    EXPECT_EQ(lowerAscii(mixed), "az09-@[`{\xC3\x89\xE1\xBA\x98");
    EXPECT_EQ(upperAscii(mixed), "AZ09-@[`{\xC3\x89\xE1\xBA\x98");
    EXPECT_EQ(lowerAscii('Q'), 'q');
    // Where char is signed this byte is negative, so it must not slip into a range check.
    EXPECT_EQ(upperAscii('\xE9'), '\xE9');

    EXPECT_TRUE(iequals("Content-TYPE", "content-type"));
    EXPECT_TRUE(iequals("", ""));
    EXPECT_FALSE(iequals("content-type", "content-typ"));
    EXPECT_FALSE(iequals("@", "`"));  // 0x40 and 0x60 differ by the case bit, but are no letters
    EXPECT_FALSE(iequals("\xC3\x89", "\xC3\xA9"));  // É and é: not ASCII

    EXPECT_TRUE(istartsWith("<!doctype html>", "<!DOCTYPE"));
    EXPECT_TRUE(istartsWith("abc", ""));
    // A text shorter than the prefix cannot match, even if all of it agrees.
    EXPECT_FALSE(istartsWith("<!DOC", "<!DOCTYPE"));
    EXPECT_FALSE(istartsWith("x<HTML", "<HTML"));
}

}  // namespace
}  // namespace nimb

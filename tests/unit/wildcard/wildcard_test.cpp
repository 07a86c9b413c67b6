/*
 * Pins down the two steps of wildcard matching: turning UTF-8 bytes into code points, then
 * comparing a whole text with a whole pattern. The matcher's cases build on the decoder's rules,
 * since "?" stands for one code point and malformed bytes compare as U+FFFD. Both tests are
 * tables, so a new rule is added as a row.
 */
#include "base/prelude.hpp"

#include <string>

#include <gtest/gtest.h>

#include "wildcard/wildcard.hpp"

namespace nimb::wildcard {
namespace {

TEST(StringToRuneSlice, DecodesWellFormedUtf8AndReplacesEveryBadByte) {
    struct Case {
        std::string text;
        std::u32string runes;
    };
    // A hex escape in a literal runs on as long as hex digits follow, so text beginning with 0-9
    // or a-f after one needs a separate literal. Each rejected byte gives its own U+FFFD: E2 82
    // followed by "x" yields two of them, and the "x" survives.
    const Case cases[] = {
        {"", U""},
        {"pub", U"pub"},
        {"\xC3\xA9t\xC3\xA9", U"\u00E9t\u00E9"},
        {"\xE2\x82\xAC", U"\u20AC"},
        {"\xF0\x9F\x93\x81", U"\U0001F4C1"},
        {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        {"\x80x", U"\uFFFDx"},                              // lone continuation byte
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong "/"
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},            // overlong, three bytes
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xF5\x80", U"\uFFFD\uFFFD"},
        {"\xFF", U"\uFFFD"},
        {"\xE2\x82", U"\uFFFD\uFFFD"},    // cut short at the end
        {"\xE2\x82x", U"\uFFFD\uFFFDx"},  // cut short by an ASCII byte
        {"\xC3\xA9\xC3", U"\u00E9\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stringToRuneSlice(c.text), c.runes) << testing::PrintToString(c.text);
    }
}

TEST(WildcardPatternMatch, MatchesWholeTextAgainstWholePattern) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    // "*" may take nothing and also crosses "/". It must be able to give way: in "abcbc" against
    // "*bc" the first "bc" leaves text over, so the star has to grow to "abc".
    const Case cases[] = {
        {"", "", true},
        {"a", "", false},
        {"", "*", true},
        {"", "**", true},
        {"", "*?", false},
        {"", "a", false},
        {"pub", "*", true},
        {"/", "*", true},
        {"/", "?", true},
        {"", "?", false},
        {"ab", "?", false},
        {"\xC3\xA9", "?", true},          // one code point, two bytes
        {"\xF0\x9F\x93\x81", "?", true},  // one code point, four bytes
        {"\xC3\xA9", "??", false},
        {"pub", "pu?", true},
        {"pu", "pu?", false},
        {"public", "pu?", false},
        {"pc", "p*c", true},
        {"public", "p*c", true},
        {"publicx", "p*c", false},
        {"pub", "*b*", true},
        {"b", "*b*", true},
        {"pup", "*b*", false},
        {"pub", "Pub", false},
        {"pub", "pub", true},
        {"pub", "pubs", false},
        {"a/b", "a*b", true},
        {"abcbc", "*bc", true},
        {"aXbXc", "a*b*c", true},
        {"acb", "a*b*c", false},
        {"*", "*", true},
        {"?", "?", true},
        {"x", "\\x", false},     // no escape character
        {"\x80", "\xFF", true},  // both bad bytes become U+FFFD
        {"\x80", "?", true},
        {"e\xCC\x81", "\xC3\xA9", false},  // no normalisation
    };
    for (const Case& c : cases) {
        // PrintToString escapes the malformed bytes, which keeps a failure message readable.
        EXPECT_EQ(WildcardPatternMatch(c.text, c.pattern), c.matches)
            << "text " << testing::PrintToString(c.text) << " pattern "
            << testing::PrintToString(c.pattern);
    }
}

}  // namespace
}  // namespace nimb::wildcard

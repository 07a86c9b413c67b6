/*
 * Runs the escapers for JavaScript strings, whole URL attributes and single URL parts over tables
 * of input and expected output, comparing byte for byte. The tests share no state.
 */
#include "base/prelude.hpp"

#include "web/escapers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimb::web {
namespace {

struct Case {
    std::string_view in;
    std::string_view out;
};

using namespace std::string_view_literals;

// The nul row needs its sv suffix: made from a plain literal, the view would end before the zero
// byte. The last row differs from U+2028 only in its third byte (A6, not A8), so matching on E2 80
// alone would fail it.
TEST(Escapers, JavaScriptString) {
    for (const Case& c : std::initializer_list<Case>{
             {"it's", "it\\x27s"},
             {"</script><script>alert(1)//", "\\x3c\\/script\\x3e\\x3cscript\\x3ealert(1)\\/\\/"},
             {"a\"b&c+d", "a\\x22b\\x26c\\x2bd"},
             {"back\\slash'; alert(1); '", "back\\\\slash\\x27; alert(1); \\x27"},
             {"\t\n\v\f\r", "\\t\\n\\x0b\\f\\r"},
             {"nul\0"sv, "nul\\0"},
             {"line\xE2\x80\xA8para\xE2\x80\xA9", "line\\u2028para\\u2029"},
             {"标题 \xE2\x80\xA6 ok", "标题 \xE2\x80\xA6 ok"},  // other characters stay
         }) {
        EXPECT_EQ(escapeJsString(c.in), c.out) << c.in;
    }
}

// Two steps show in one result: bytes a URL may not hold become %XX, then & and + become HTML
// entities, so d=e+f ends as d=e&#43;f. An existing %25 is not encoded twice.
TEST(Escapers, UrlAttributeKeepsOnlySafeSchemes) {
    for (const Case& c : std::initializer_list<Case>{
             {"http://nimb.example/zelk", "http://nimb.example/zelk"},
             {"HTTPS://x.example/a?b=c&d=e+f", "HTTPS://x.example/a?b=c&amp;d=e&#43;f"},
             {"mailto:someone@example.org", "mailto:someone@example.org"},
             {"/relative/path#top", "/relative/path#top"},
             {"javascript:alert(1)", "#ZgotmplZ"},
             {"JavaScript:alert(1)", "#ZgotmplZ"},
             {" javascript:alert(1)", "#ZgotmplZ"},
             {"java\tscript:alert(1)", "#ZgotmplZ"},
             {"data:text/html,<script>", "#ZgotmplZ"},
             {"vbscript:msgbox", "#ZgotmplZ"},
             {"a b\"c'<d>", "a%20b%22c%27%3Cd%3E"},
             {"http://x/\" onclick=\"alert(1)", "http://x/%22%20onclick=%22alert%281%29"},
             {"http://x/100%25/中", "http://x/100%25/%E4%B8%AD"},
         }) {
        EXPECT_EQ(escapeUrlAttribute(c.in), c.out) << c.in;
    }
}

TEST(Escapers, UrlPartEncodesEverythingButUnreserved) {
    EXPECT_EQ(escapeUrlPartAttribute("a b/c?d=e&f#g"), "a%20b%2Fc%3Fd%3De%26f%23g");
    // The colon is encoded too, so a part cannot form a scheme and needs no placeholder.
    EXPECT_EQ(escapeUrlPartAttribute("javascript:x"), "javascript%3Ax");
}

}  // namespace
}  // namespace nimb::web

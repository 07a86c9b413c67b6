/*
 * Checks that any bytes, valid UTF-8 or not, become a quoted JSON string that a strict parser
 * accepts.
 */
#include "base/prelude.hpp"

#include "base/json_string.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace nimb {
namespace {

TEST(JsonStringTest, EscapesAndReplacesInvalidUtf8) {
    // EF BF BD is U+FFFD, and each byte of a bad sequence gets its own. In "\xe2\x82x" the two
    // bytes of the unfinished character give two replacements, and the "x" after them is kept.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"plain", R"("plain")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\n\r\t\b\f\x01\x1f", R"("\n\r\t\b\f\u0001\u001f")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\xff\xfe", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // each invalid byte
        {"a\xc3", "\"a\xef\xbf\xbd\""},                                // cut short at the end
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // a surrogate
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // > U+10FFFF
        {"\xe2\x82x", "\"\xef\xbf\xbd\xef\xbf\xbdx\""},
    };
    for (const auto& [text, expected] : rows) {
        std::string out;
        appendJsonString(out, text);
        EXPECT_EQ(out, expected);
        EXPECT_TRUE(nlohmann::json::accept(out)) << out;  // always a valid document
    }
}

}  // namespace
}  // namespace nimb

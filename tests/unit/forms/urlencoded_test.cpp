/*
 * Pins down how URL-encoded text is decoded: single strings through three unescape functions, and
 * name/value pairs through a parser that calls back for each good pair. The tests are tables of
 * input and expected output, and a helper gathers the parser's callbacks into a vector so that
 * order and duplicates are compared too. A malformed escape spoils the whole string it stands in,
 * but in a list it costs only its own pair.
 */
#include "base/prelude.hpp"

#include "forms/urlencoded.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nimb::forms {
namespace {

TEST(UrlEncoded, QueryUnescapeDecodesEscapesAndPlus) {
    // Decoding is one pass: in a%252Bb.txt the %25 becomes % and the 2B after it stays text. The
    // %00x row gives its length, since a plain literal would end at the NUL.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"plain/path.txt", "plain/path.txt"},
        {"a+b", "a b"},
        {"a%20b", "a b"},
        {"a%2Bb.txt", "a+b.txt"},  // an escaped plus stays a plus
        {"a%252Bb.txt", "a%2Bb.txt"},
        {"%41%4a%4A", "AJJ"},
        {"%e4%b8%ad", "\xe4\xb8\xad"},
        {"%00x", std::string_view("\0x", 2)},
        {"%zz", ""},
        {"%4", ""},
        {"100%", ""},
        {"ok%2", ""},
        {"%g0", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(queryUnescape(input), expected);
    }
}

TEST(UrlEncoded, TryQueryUnescapeTellsMalformedFromEmpty) {
    // The optional separates what queryUnescape reports alike: empty input gives an empty string,
    // a broken escape gives nullopt.
    EXPECT_EQ(tryQueryUnescape(""), std::optional<std::string>(""));
    EXPECT_EQ(tryQueryUnescape("+"), std::optional<std::string>(" "));
    EXPECT_EQ(tryQueryUnescape("%zz"), std::nullopt);
    EXPECT_EQ(tryQueryUnescape("a%"), std::nullopt);
}

TEST(UrlEncoded, ComponentUnescapeKeepsThePlus) {
    EXPECT_EQ(tryComponentUnescape("a+b%20c%2B%22"), std::optional<std::string>("a+b c+\""));
    EXPECT_EQ(tryComponentUnescape("%E9%9B%AA"), std::optional<std::string>("\xE9\x9B\xAA"));
    EXPECT_EQ(tryComponentUnescape(""), std::optional<std::string>(""));
    EXPECT_EQ(tryComponentUnescape("100%"), std::nullopt);
    EXPECT_EQ(tryComponentUnescape("%G1"), std::nullopt);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs parse(std::string_view text) {
    Pairs pairs;
    parseUrlEncoded(text, [&](std::string name, std::string value) {
        pairs.emplace_back(std::move(name), std::move(value));
    });
    return pairs;
}

TEST(UrlEncoded, ParsesPairsInOrderSkippingBadOnes) {
    // Splitting comes before decoding: e%3Df=%26 is cut at its bare =, then gives e=f and &. A raw
    // ';' drops the pair when it stands in the name but is kept in the value.
    const std::pair<std::string_view, Pairs> cases[] = {
        {"", {}},
        {"&&", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"flag&x=", {{"flag", ""}, {"x", ""}}},
        {"=v", {{"", "v"}}},
        {"a=1=2", {{"a", "1=2"}}},
        {"a+b=c+d&e%3Df=%26", {{"a b", "c d"}, {"e=f", "&"}}},
        {"folder=%2Fdocs%2Fnew%20one", {{"folder", "/docs/new one"}}},
        {"a=%zz&b=2", {{"b", "2"}}},
        {"%zz=1&b=2", {{"b", "2"}}},
        {"a=1&b=%&c=3", {{"a", "1"}, {"c", "3"}}},
        {"a;b=1&c=2", {{"c", "2"}}},
        {"a%3Bb=1", {{"a;b", "1"}}},  // an escaped ';' is an ordinary character
        {"a=1;b=2", {{"a", "1;b=2"}}},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(parse(input), expected);
    }
}

}  // namespace
}  // namespace nimb::forms

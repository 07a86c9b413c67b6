#include "base/prelude.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/markup_escape.hpp"

namespace nimb {
namespace {

using namespace std::string_view_literals;

TEST(MarkupEscape, KeepsValuesTextInHtmlAndXml) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text, 中文", "plain text, 中文"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"\" onmouseover='x'", "&#34; onmouseover=&#39;x&#39;"},
        {"a&amp;b+c", "a&amp;amp;b&#43;c"},
        {"+ADw-script+AD4-", "&#43;ADw-script&#43;AD4-"},
        // What XML 1.0 cannot carry becomes U+FFFD; tab, line feed and carriage return stay.
        {"nul\0here"sv, "nul\xEF\xBF\xBDhere"},
        {"\x01\x08\x0B\x0C\x1F|\t\n\r|\x7F",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "\xEF\xBF\xBD|\t\n\r|\x7F"},
        {"a\xEF\xBF\xBE\xEF\xBF\xBF.", "a\xEF\xBF\xBD\xEF\xBF\xBD."},
        // Neighbours of those two, and bytes that are not UTF-8, stay as they are.
        {"\xEF\xBF\xBC\xEF\xBF\xBD\xEF\xBF", "\xEF\xBF\xBC\xEF\xBF\xBD\xEF\xBF"},
        {"\xFF\xC3<", "\xFF\xC3&lt;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(markupEscaped(c.in), c.out);
        std::string appended = "<x>";
        appendMarkupEscaped(appended, c.in);
        EXPECT_EQ(appended, "<x>" + std::string(c.out));
    }
}

}  // namespace
}  // namespace nimb

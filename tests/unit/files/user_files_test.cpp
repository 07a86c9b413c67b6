/*
 * Runs isMarkupType over a table of content types: HTML, XML and XSL types and those ending in
 * +xml count as markup, and neither upper case nor a charset parameter changes that.
 */
#include "base/prelude.hpp"

#include "files/user_files.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace nimb::files {
namespace {

TEST(UserFiles, MarkupIsWhateverABrowserRendersAsADocument) {
    // The last rows mark the edges: text/htmlx merely starts like a markup type, and +xml is a
    // suffix with no type before it.
    const std::pair<std::string_view, bool> cases[] = {
        {"text/html; charset=utf-8", true},
        {"TEXT/HTML", true},
        {"text/html ;charset=utf-8", true},
        {"application/xhtml+xml", true},
        {"image/svg+xml", true},
        {"text/xml; charset=utf-8", true},
        {"application/xml", true},
        {"application/rss+xml", true},
        {"text/xsl", true},
        {"text/plain; charset=utf-8", false},
        {"text/javascript; charset=utf-8", false},
        {"application/json", false},
        {"application/pdf", false},
        {"image/png", false},
        {"text/htmlx", false},
        {"+xml", false},
        {"", false},
    };
    for (const auto& [type, markup] : cases) EXPECT_EQ(isMarkupType(type), markup) << type;
}

}  // namespace
}  // namespace nimb::files

/*
 * Runs the same texts through four percent-escaping helpers, which differ in the punctuation they
 * leave alone. The path form keeps the most, slashes included, and the unreserved form only
 * letters, digits and "-._~". The query form is the one that writes a space as "+".
 */
#include "base/prelude.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/url_escape.hpp"

namespace nimb {
namespace {

TEST(UrlEscape, KeepsWhatThePartOfTheUrlAllows) {
    struct Case {
        std::string text;
        std::string path;
        std::string queryValue;
        std::string component;   // encodeURIComponent's form
        std::string unreserved;  // a header's ext-value
    };
    // The last text is given with its length because it starts with a NUL, which would otherwise
    // end it at once.
    const Case cases[] = {
        {"aZ09-._~", "aZ09-._~", "aZ09-._~", "aZ09-._~", "aZ09-._~"},
        {"/a b/", "/a%20b/", "%2Fa+b%2F", "%2Fa%20b%2F", "%2Fa%20b%2F"},
        {"!$&'()*+,;=:@", "!$&'()*+,;=:@", "%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A%40",
         "!%24%26'()*%2B%2C%3B%3D%3A%40", "%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A%40"},
        {"%?#[]\"<>\\", "%25%3F%23%5B%5D%22%3C%3E%5C", "%25%3F%23%5B%5D%22%3C%3E%5C",
         "%25%3F%23%5B%5D%22%3C%3E%5C", "%25%3F%23%5B%5D%22%3C%3E%5C"},
        {std::string("\0\x7F\xC3\xA9", 4), "%00%7F%C3%A9", "%00%7F%C3%A9", "%00%7F%C3%A9",
         "%00%7F%C3%A9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(escapePath(c.text), c.path);
        // The output starts with text of its own, to show that the helper appends and does not
        // overwrite.
        std::string out = "q=";
        appendQueryValueEscaped(out, c.text);
        EXPECT_EQ(out, "q=" + c.queryValue);
        EXPECT_EQ(escapeComponent(c.text), c.component);
        out = "x=";
        appendUnreservedEscaped(out, c.text);
        EXPECT_EQ(out, "x=" + c.unreserved);
    }
}

}  // namespace
}  // namespace nimb

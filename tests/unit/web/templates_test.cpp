/*
 * Renders small templates and compares the whole output, or expects the constructor to throw.
 * Parsing happens at construction, where the place of each placeholder (text, attribute, URL,
 * script string or JSON block) is settled; execution then looks up values and escapes them for
 * that place. The tests go from plain syntax and conditionals through escaping and comment removal
 * to the templates that must be refused.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "web/html_template.hpp"

namespace nimb::web {
namespace {

// Parses and executes in one go, so a syntax error surfaces here as std::invalid_argument. The
// output arrives in pieces, which are joined in the order they come.
std::string render(std::string_view text, const TemplateValues& values) {
    std::string out;
    HtmlTemplate(text).execute(values, [&out](std::string_view piece) { out += piece; });
    return out;
}

TEST(TemplateSyntax, KeepsConditionalsByTruth) {
    const std::string_view page =
        "{{#if Notice}}<div class=\"header\">{{Notice}}</div>{{/if}}<p>{{ Other }}</p>";
    // A value marked as HTML goes into text unchanged. Other has no value and renders as nothing
    // instead of failing.
    EXPECT_EQ(render(page, {{"Notice", TemplateValue::html("<b>bold</b> & co")}}),
              "<div class=\"header\"><b>bold</b> & co</div><p></p>");
    // An empty text counts as false, just like a missing name, so the surrounding div goes away
    // with it.
    EXPECT_EQ(render(page, {{"Notice", TemplateValue::of("")}}), "<p></p>");
    EXPECT_EQ(render(page, {}), "<p></p>");
    const std::string_view nested = "{{#if A}}a{{#if B}}b{{/if}}{{/if}}.";
    EXPECT_EQ(
        render(nested, {{"A", TemplateValue::boolean(true)}, {"B", TemplateValue::boolean(false)}}),
        "a.");
    EXPECT_EQ(render(nested, {{"A", TemplateValue::boolean(true)}, {"B", TemplateValue::of("x")}}),
              "ab.");
    // A false outer block drops all it holds, even though B on its own would be true.
    EXPECT_EQ(render(nested, {{"A", TemplateValue::boolean(false)}, {"B", TemplateValue::of("x")}}),
              ".");
}

TEST(TemplateSyntax, RefusesBrokenSyntax) {
    for (std::string_view bad :
         {"{{Name", "{{#if A}}x", "x{{/if}}", "{{a b}}", "{{}}", "{{#if }}x{{/if}}"}) {
        // The braces matter: HtmlTemplate(bad); as a statement would declare a variable named bad
        // and parse nothing.
        EXPECT_THROW(HtmlTemplate{bad}, std::invalid_argument) << bad;
    }
}

// One hostile value in every place the engine writes values to.
TEST(HtmlTemplate, EscapesEachValueForWhereItStands) {
    // The value holds a closing tag, both quotes, an ampersand, a plus, a backslash, spaces and a
    // scheme, so every place below has something to escape.
    const std::string hostile = "</script><img src=x onerror=alert(1)>'\"&+\\ javascript:x";
    const TemplateValues values = {{"V", TemplateValue::of(hostile)}};
    struct Case {
        std::string_view page;
        std::string_view want;
    };
    // The same value is treated differently within one attribute. At the start of href it is a
    // whole URL, so / and = stay and + becomes &#43;. After "/find?q=" it is one part of a URL, so
    // they become %2F, %3D and %2B and cannot add a parameter or a path step.
    for (const Case& c : std::initializer_list<Case>{
             {"<p>{{V}}</p>",
              "<p>&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;&#39;&#34;&amp;&#43;\\ "
              "javascript:x</p>"},
             {"<p title='{{V}}'>",
              "<p title='&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;&#39;&#34;&amp;&#43;\\ "
              "javascript:x'>"},
             {"<a href=\"{{V}}\">x</a>",  // no scheme before the first '/': a relative URL
              "<a "
              "href=\"%3C/script%3E%3Cimg%20src=x%20onerror=alert%281%29%3E%27%22&amp;&#43;%5C%20"
              "javascript:x\">x</a>"},
             {"<a href=\"/find?q={{V}}\">x</a>",
              "<a href=\"/find?q=%3C%2Fscript%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E%27%22%"
              "26%2B%5C%20javascript%3Ax\">x</a>"},
             {"<script>var t = '{{V}}';</script>",
              "<script>var t = '\\x3c\\/script\\x3e\\x3cimg src=x "
              "onerror=alert(1)\\x3e\\x27\\x22\\x26"
              "\\x2b\\\\ javascript:x';</script>"},
             {"<script>var t = \"{{V}}\";</script>",
              "<script>var t = \"\\x3c\\/script\\x3e\\x3cimg src=x "
              "onerror=alert(1)\\x3e\\x27\\x22\\x26"
              "\\x2b\\\\ javascript:x\";</script>"},
         }) {
        EXPECT_EQ(render(c.page, values), c.want) << c.page;
    }
}

TEST(HtmlTemplate, SafeUrlsPassAndTrustedMarkupIsInsertedUnchanged) {
    // The kind given to a value says what it is, and the place decides what is done with it.
    // Marking Content as HTML spares it escaping in element text only; in the title attribute its
    // quotes become &#34;, or the first one would end the attribute.
    const TemplateValues values = {{"Url", TemplateValue::of("http://nimb.example/get?a=1&b=2")},
                                   {"Content", TemplateValue::html("<div id=\"x\">ours</div>")}};
    EXPECT_EQ(render("<a href=\"{{Url}}\">{{Content}}</a>", values),
              "<a href=\"http://nimb.example/get?a=1&amp;b=2\"><div id=\"x\">ours</div></a>");
    // Markup of our own is escaped like any text where it is not HTML text.
    EXPECT_EQ(render("<p title=\"{{Content}}\">", values),
              "<p title=\"&lt;div id=&#34;x&#34;&gt;ours&lt;/div&gt;\">");
}

// Only the element's end could let data out: JSON of our own keeps its form, any other value
// becomes a JSON string.
TEST(HtmlTemplate, JsonDataBlocksHoldValuesAsData) {
    struct Case {
        std::string_view page;
        TemplateValue value;
        std::string_view want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"<script type=\"application/json\" id=\"d\">{{V}}</script>",
              TemplateValue::json(R"({"a":"</script><!--&","b":[1,true]})"),
              R"(<script type="application/json" id="d">)"
              R"({"a":"\u003c/script\u003e\u003c!--\u0026","b":[1,true]}</script>)"},
             {"<SCRIPT Type=Application/JSON>{{V}}</SCRIPT><p>{{V}}</p>",
              TemplateValue::of("</script>\"\\\n"),
              "<SCRIPT Type=Application/JSON>\"\\u003c/script\\u003e\\\"\\\\\\n\"</SCRIPT>"
              "<p>&lt;/script&gt;&#34;\\\n</p>"},
         }) {
        EXPECT_EQ(render(c.page, {{"V", c.value}}), c.want) << c.page;
    }
}

TEST(HtmlTemplate, DropsCommentsButNotLookalikes) {
    // HTML comments vanish with the placeholder inside them, conditional comments included. In the
    // script, the apostrophe in the line comment must not open a string, the slash in [/] must not
    // end the regular expression, and 4 / 2 must not start one. Any of these mistakes would shift
    // where later comments are seen.
    const std::string page =
        "<!-- note {{V}} --><p>a<!--[if lt IE 9]><script src=\"x.js\"></script><![endif]-->b</p>\n"
        "<script>\n"
        "// a line comment with 'quote\n"
        "var s = '// not a comment', r = /a\\/\\/b[/]/; /* block\n comment */ var d = 4 / 2;\n"
        "var u = \"/* kept */\"; // end\n"
        "</script>\n"
        "<p>//text stays, /* too */</p>";
    // A line comment goes but its newline stays, so statements that rely on line ends still parse.
    // A block comment becomes one space, which keeps the tokens on either side apart: with the
    // spaces already around it, three remain before var.
    const std::string want =
        "<p>ab</p>\n"
        "<script>\n"
        "\n"
        "var s = '// not a comment', r = /a\\/\\/b[/]/;   var d = 4 / 2;\n"
        "var u = \"/* kept */\"; \n"
        "</script>\n"
        "<p>//text stays, /* too */</p>";
    EXPECT_EQ(render(page, {{"V", TemplateValue::of("x")}}), want);
}

TEST(HtmlTemplate, ConditionalsKeepTheirPlace) {
    const std::string_view page = "<p>v{{V}}{{#if New}} (<a href=\"{{Url}}\">get</a>){{/if}}</p>";
    const TemplateValues base = {{"V", TemplateValue::of("1.6")},
                                 {"Url", TemplateValue::of("http://x.example/")}};
    // Only New differs between the two sets. Url is present in both, so the link in the first
    // result is dropped by the condition and not for want of an address.
    TemplateValues newer = base;
    newer["New"] = TemplateValue::boolean(true);
    EXPECT_EQ(render(page, base), "<p>v1.6</p>");
    EXPECT_EQ(render(page, newer), "<p>v1.6 (<a href=\"http://x.example/\">get</a>)</p>");
}

TEST(HtmlTemplate, RefusesPlacesItCannotEscape) {
    // Each row puts a placeholder where no escaping would be enough or the place is not certain.
    // The conditional row would leave the parser inside an attribute when A is true and in plain
    // text when it is false. Of two type attributes the first counts, as in browsers, so the later
    // JSON type does not make the script a data block.
    for (std::string_view bad : {
             "<p {{V}}>",                          // an attribute name
             "<p title={{V}}>",                    // an unquoted value
             "<p onclick=\"go('{{V}}')\">",        // an event handler
             "<p style=\"color: {{V}}\">",         // a style
             "<a href=\"{{V}}:go\">",              // a value that would name the scheme
             "<script>var x = {{V}};</script>",    // script code
             "<script>var x = `{{V}}`;</script>",  // a template literal
             "<style>p { color: {{V}} }</style>",  // a style sheet
             "{{#if A}}<p title=\"{{/if}}\">",     // a conditional that changes place
             // scripts that are code, whatever they follow or however their type reads
             "<script type=\"text/javascript\">{{V}}</script>",
             "<script type=\"application/json\">[]</script><script>{{V}}</script>",
             "<script type=\"\" type=\"application/json\">{{V}}</script>",
             "<script type=\"{{T}}\">{{V}}</script>",
             "<script type=\"application/{{T}}\">{{V}}</script>",
         }) {
        // No values are given: the refusal comes from parsing alone, so a bad page fails when it
        // is loaded and not when some value first reaches it.
        EXPECT_THROW(HtmlTemplate{bad}, std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace nimb::web

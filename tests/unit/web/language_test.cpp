/*
 * Checks how a language is chosen from an Accept-Language header and how a JSON table of texts is
 * loaded and handed on. The header cases go through one pure function. The table cases first cover
 * input the constructor must refuse, then follow one good table to its two outputs, the template
 * values for pages and the JSON for the client.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "web/language.hpp"
#include "web/text_table.hpp"

namespace nimb::web {
namespace {

// The answer is one of two languages, so a preferred range that is not Chinese counts as English,
// even de or fr. With "zh;q=0.5, de;q=0.7" the 0.7 wins and the result is English. A weight of 0
// takes a range out altogether.
TEST(Language, AcceptLanguagePicksTheMostPreferredRange) {
    struct Case {
        std::string_view header;
        Language want;
    };
    constexpr Language zh = Language::chinese;
    constexpr Language en = Language::english;
    for (const Case& c : std::initializer_list<Case>{
             // nothing preferred: Chinese
             {"", zh},
             {"  ,, ", zh},
             {"*", zh},
             {"*;q=0.5", zh},
             {"en;q=0, fr;q=0.000", zh},
             // the highest weight wins, the first on a tie; "*" never counts
             {"zh-CN,zh;q=0.9,en;q=0.8", zh},
             {"en-US,en;q=0.9", en},
             {"en;q=0.8, zh-TW;q=0.9", zh},
             {"zh;q=0.5, de;q=0.7", en},
             {"fr, zh", en},
             {"zh;q=1.0, en", zh},
             {"*, en;q=0.1", en},
             {"*;q=1, zh;q=0.001", zh},
             {"en;q=0, zh;q=0.2", zh},
             // ranges and weights as written: case, blanks, the "zh-" form only
             {"ZH-hant-TW", zh},
             {"zh-Hans-CN-x-private1", zh},
             {"zhx, zh;q=0.5", en},
             {"en \t; \tQ=0.9 ,\tzh;q=0.5", en},
             // malformed entries are skipped, the rest still counts
             {"zh_CN, en;q=0.5", en},
             {"zh;q=2, en;q=0.5", en},
             {"zh;q=1.5, en;q=0.5", en},
             {"zh;q=0.1234, en;q=0.5", en},
             {"zh;q= 0.9, en;q=0.5", en},
             {"zh;level=1, en;q=0.5", en},
             {"zh;q=1;x=y, en;q=0.5", en},
             {"toolongname, zh;q=0.5", zh},
             {"en-, zh;q=0.5", zh},
             {"1en, zh;q=0.5", zh},
             {"en;q=, zh;q=0.5", zh},
             {"de;q=0.", zh},
             {"de;q=1.", en},
         }) {
        // Most malformed rows pair the bad entry with a valid one of the other language at 0.5.
        // Were "zh;q=1.5" clamped to 1 and not dropped, Chinese would beat en at 0.5 and the row
        // would fail.
        EXPECT_EQ(preferredLanguage(c.header), c.want) << '"' << c.header << '"';
    }
}

TEST(TextTable, RefusesWhatIsNotTwoSectionsOfTexts) {
    for (std::string_view bad : {
             R"(["a"])",
             R"({"page": {}})",
             R"({"page": {}, "client": {}, "more": {}})",
             R"({"page": {}, "other": {}})",
             R"({"page": [], "client": {}})",
             R"({"page": {"a": 1}, "client": {}})",
             R"({"page": {}, "client": {"a": {"b": "c"}}})",
             R"({"page": {"a-b": "c"}, "client": {}})",
             R"({"page": {"": "c"}, "client": {}})",
             R"({"page": {"a": "x"}, "client": {"a": "y"}})",
             R"({"page": {"a": "c"}, "client": {})",
             "{\"page\": {\"a\": \"\xff\"}, \"client\": {}}",
         }) {
        // Loading is all or nothing. The same key in both sections is refused because both feed
        // one set of t_ names, where one text would hide the other.
        EXPECT_THROW(TextTable("bad.json", bad), std::invalid_argument) << bad;
    }
}

// The pages may use every text; the client gets its own section only.
TEST(TextTable, GivesEveryTextToThePagesAndItsSectionToTheClient) {
    const TextTable table("t.json", R"({"page": {"title": "标题 <b>"},
                                        "client": {"save": "保存", "quit": "\"q\" & </script>"}})");
    TemplateValues values;
    table.addTemplateValues(values);
    // One page text and two client texts make three values. The size is asserted first, so the
    // lookups below start from a full set.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(valueOf(values, "t_title").text, "标题 <b>");
    EXPECT_EQ(valueOf(values, "t_title").kind, TemplateValue::Kind::text);  // never markup
    EXPECT_EQ(valueOf(values, "t_quit").text, "\"q\" & </script>");
    EXPECT_EQ(valueOf(values, "t_save").text, "保存");
    // Keys come out sorted, quit before save, whatever their order in the source. The markup
    // characters stay as they are here; escaping for the place in a page is left to the template.
    EXPECT_EQ(table.clientJson(), R"({"quit":"\"q\" & </script>","save":"保存"})");
}

}  // namespace
}  // namespace nimb::web

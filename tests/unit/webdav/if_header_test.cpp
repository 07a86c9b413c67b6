/*
 * Covers the If header in two steps: parsing it into lists of conditions, then evaluating those
 * lists against resources. The evaluator learns about resources only through three callbacks,
 * which are small fakes here, so no lock table or file is needed. Besides the verdict it returns
 * the lock tokens that count as submitted.
 */
#include "base/prelude.hpp"

#include "webdav/if_header.hpp"

#include <gtest/gtest.h>

namespace nimb::webdav {
namespace {

TEST(IfHeader, ParsesTaggedAndUntaggedLists) {
    auto lists = parseIfHeader(
        "<http://h/webdav/a> (<urn:uuid:1> [\"e1\"]) (Not <DAV:no-lock>) </webdav/b> ([W/\"w\"])");
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->size(), 3u);
    EXPECT_EQ((*lists)[0].resourceTag, "http://h/webdav/a");
    ASSERT_EQ((*lists)[0].conditions.size(), 2u);
    EXPECT_EQ((*lists)[0].conditions[0].value, "urn:uuid:1");
    EXPECT_EQ((*lists)[0].conditions[1].kind, IfCondition::Kind::entityTag);
    EXPECT_EQ((*lists)[0].conditions[1].value, "\"e1\"");
    // The second list has no tag of its own and takes over the one before it; a tag holds until
    // the next tag.
    EXPECT_EQ((*lists)[1].resourceTag, "http://h/webdav/a");
    EXPECT_TRUE((*lists)[1].conditions[0].negated);
    EXPECT_EQ((*lists)[2].resourceTag, "/webdav/b");
    // The value keeps its quotes and the W/ mark, which the exact comparison of entity tags relies
    // on.
    EXPECT_EQ((*lists)[2].conditions[0].value, "W/\"w\"");

    // Not is read in any letter case, and no blanks are needed around it or between lists.
    auto untagged = parseIfHeader("(<urn:uuid:1>)(not[\"x\"])");
    ASSERT_TRUE(untagged);
    EXPECT_EQ(untagged->size(), 2u);
    EXPECT_FALSE((*untagged)[0].resourceTag);
    EXPECT_TRUE((*untagged)[1].conditions[0].negated);
}

TEST(IfHeader, RefusesWhatDoesNotParse) {
    // Besides broken brackets, this covers a tag with no list after it and an untagged list mixed
    // with a tagged one. One bad piece refuses the whole header, so no condition is silently lost.
    for (const char* header : {"", "()", "(<urn:x>", "(urn:x)", "<a>", "<a> <b> (<x>)",
                               "(<x>) <a> (<y>)", "(Not)", "([\"e\"] junk)", "(<>)"})
        EXPECT_FALSE(parseIfHeader(header)) << header;
}

TEST(IfHeader, ListsAreOredAndConditionsAnded) {
    IfResources resources;
    resources.requestPath = "/f";
    // An empty result means the tag names nothing here. The list then fails as a whole, so in the
    // last case even Not <DAV:no-lock>, which would otherwise hold, does not help.
    resources.pathOfTag = [](std::string_view uri) -> std::optional<std::string> {
        if (uri == "/webdav/g") return std::string("/g");
        return std::nullopt;
    };
    resources.entityTagOf = [](const std::string& path) {
        return path == "/f" ? std::string("\"tag-f\"") : std::string("\"tag-g\"");
    };
    // Both token and path must match, so the same token fails once a list is tagged with /g.
    resources.tokenReaches = [](const std::string& token, const std::string& path) {
        return token == "urn:lock" && path == "/f";
    };
    struct Case {
        const char* header;
        bool holds;
        std::vector<std::string> tokens;
    };
    // In "(<urn:other>) (Not <DAV:no-lock>)" the first list fails, the second holds because that
    // token reaches nothing, and one list is enough.
    const Case cases[] = {
        {"(<urn:lock>)", true, {"urn:lock"}},
        {"(<urn:other>)", false, {}},
        {"(<urn:lock> [\"tag-f\"])", true, {"urn:lock"}},
        {"(<urn:lock> [\"tag-g\"])", false, {}},
        {"(<urn:lock> [W/\"tag-f\"])", false, {}},  // compared exactly
        {"(<urn:other>) (Not <DAV:no-lock>)", true, {}},
        {"(<DAV:no-lock>)", false, {}},
        {"(Not <urn:other> [\"tag-f\"])", true, {}},
        {"</webdav/g> ([\"tag-g\"])", true, {}},
        {"</webdav/g> (<urn:lock>)", false, {}},  // the lock does not reach /g
        {"<http://elsewhere/x> (Not <DAV:no-lock>)", false, {}},
    };
    for (const Case& c : cases) {
        const auto lists = parseIfHeader(c.header);
        ASSERT_TRUE(lists) << c.header;
        const IfOutcome outcome = evaluateIf(*lists, resources);
        EXPECT_EQ(outcome.holds, c.holds) << c.header;
        // A token counts only if its list holds: urn:lock next to the wrong tag-g is not
        // submitted, though it does reach /f.
        EXPECT_EQ(outcome.submittedTokens, c.tokens) << c.header;
    }
}

}  // namespace
}  // namespace nimb::webdav

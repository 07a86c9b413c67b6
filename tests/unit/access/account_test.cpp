/*
 * Checks how an Authority turns a rule list into passwords and directory masks, and how these are
 * then looked up, printed and cleared. A list holds items joined by '|', each a user, a password
 * and a root mask, then pairs of directory pattern and mask, all separated by ':'. Parsing fills
 * the registry, getAccessMask picks the one entry that applies to a user and directory, and the
 * permission functions look for letters in the mask it returns. The empty user name is the guest,
 * who holds RWD until a rule or clear() changes that. Each test builds its own registries, so no
 * state passes between tests.
 */
#include "base/prelude.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access/account.hpp"

namespace nimb::access {
namespace {

struct MaskCheck {
    std::string user;
    std::string topDir;
    std::string mask;
};

// The masks are checked even when ok is false, because a refused list keeps what it recorded
// before the bad item.
struct ParseCase {
    std::string list;
    bool ok;
    std::vector<MaskCheck> masks;
};

// The context is the rule list under test, printed on failure because the loops give no other hint
// of which case broke. EXPECT lets the remaining checks run.
void expectMasks(const Authority& registry, const std::vector<MaskCheck>& masks,
                 const std::string& context) {
    for (const MaskCheck& m : masks) {
        EXPECT_EQ(registry.getAccessMask(m.user, m.topDir), m.mask)
            << context << ": user '" << m.user << "' on '" << m.topDir << "'";
    }
}

TEST(ParseAccessRules, RecordsWhatTheListSaysAndStopsAtTheFirstBadItem) {
    // In "u:p:rwd:pu?:r", "pub" matches "pu?" and gets R, while "public" is one match too long and
    // falls back to the root's RWD. Root masks are normalised (w becomes RW), but pair masks keep
    // their letters and order, so "wr" stays WR and even "x" is taken. The guest may appear twice:
    // the second item replaces the root mask and keeps the earlier pairs. In "u:p:rwd:a:r::w:b:r"
    // the empty directory ends parsing, so "a" has its R but "b" still gets the root's RWD.
    const ParseCase cases[] = {
        {"", true, {{"", "/", "RWD"}}},
        {" \t ", true, {{"", "/", "RWD"}, {"", "pub", "RWD"}}},
        {"|", true, {{"", "/", "RWD"}}},
        {"||", true, {{"", "/", "RWD"}}},
        {"::", true, {{"", "/", ""}, {"", "pub", ""}}},
        {"::r", true, {{"", "/", "R"}}},
        {"\n::r\t", true, {{"", "/", "R"}}},
        {"|::w|", true, {{"", "/", "RW"}}},
        {"u:p:r w", true, {{"u", "/", "RW"}, {"", "/", "RWD"}}},
        {"u:p:", true, {{"u", "/", ""}}},
        {"u:p:rwd:pu?:r",
         true,
         {{"u", "pub", "R"},
          {"u", "public", "RWD"},
          {"u", "/", "RWD"},
          {"other", "pub", ""},
          {"other", "/", ""}}},
        {"u:p:r:pub:wr", true, {{"u", "pub", "WR"}}},
        {"u:p:r:pub:x", true, {{"u", "pub", "X"}}},
        {"u:p:r:pub:r w", true, {{"u", "pub", "RW"}}},
        {"u:p:r:pub/:rw:pub:r", true, {{"u", "pub", "R"}}},
        {"u:p:r: my docs :w", true, {{"u", "my docs", "W"}, {"u", "mydocs", "R"}}},
        {"u:p:r:\u00A0pub\u3000:w", true, {{"u", "pub", "W"}}},
        {"u:p:r:   :w", true, {{"u", "pub", "R"}, {"u", "/", "R"}}},
        {"u:p:r:/pub:w", true, {{"u", "pub", "R"}}},
        {"::r:a:w|::rw:b:d", true, {{"", "/", "RW"}, {"", "a", "W"}, {"", "b", "D"}}},
        {"u:p:r|v:q:w", true, {{"u", "/", "R"}, {"v", "/", "RW"}, {"", "/", "RWD"}}},
        {"u:p", false, {{"u", "/", ""}}},
        {"u:p:r:pub", false, {{"u", "/", ""}}},
        {"u", false, {{"u", "/", ""}}},
        {":p:r", false, {{"", "/", "RWD"}}},
        {"u::r", false, {{"u", "/", ""}}},
        {"u:p:r|u:q:rw", false, {{"u", "/", "R"}}},
        {"u:p:rx", false, {{"u", "/", ""}, {"", "/", "RWD"}}},
        {"u:p:\xEF\xBD\x92", false, {{"u", "/", ""}}},  // fullwidth r
        {"u:p:r::w", false, {{"u", "/", "R"}}},
        {"u:p:rwd:a:r::w:b:r", false, {{"u", "a", "R"}, {"u", "b", "RWD"}}},
        {"::r|u:p|v:q:w", false, {{"", "/", "R"}, {"v", "/", ""}}},
    };
    for (const ParseCase& c : cases) {
        // A fresh registry for each case, since names left by an earlier list would make a later
        // one fail as duplicates.
        Authority registry;
        EXPECT_EQ(registry.parseAccessRules(c.list), c.ok) << c.list;
        expectMasks(registry, c.masks, c.list);
    }
}

TEST(ParseAccessRules, KeepsThePasswordOfAnItemThatFailsAfterIt) {
    Authority registry;
    // The mask "rx" fails item b only after its password is stored, and parsing stops there, so c
    // is never recorded.
    EXPECT_FALSE(registry.parseAccessRules("a:pa:r|b:pb:rx|c:pc:r"));
    EXPECT_TRUE(registry.checkPassword("a", "pa"));
    EXPECT_TRUE(registry.checkPassword("b", "pb"));  // can log in, but has no rules
    EXPECT_EQ(registry.rules().count("b"), 0u);
    EXPECT_EQ(registry.getAccessMask("b", "/"), "");
    EXPECT_FALSE(registry.hasAccount("c"));
}

// Only the space character is dropped, even inside a name; the tab in "b\tob" stays part of it.
// Lookups do not strip anything, so the spaced spelling of alice finds no account.
TEST(ParseAccessRules, RemovesBlanksButNoOtherWhiteSpaceFromNamesAndPasswords) {
    Authority registry;
    EXPECT_TRUE(registry.parseAccessRules(" a l i c e : s e c r e t :r|b\tob:pw:r"));
    EXPECT_TRUE(registry.checkPassword("alice", "secret"));
    EXPECT_FALSE(registry.hasAccount(" a l i c e "));
    EXPECT_TRUE(registry.hasAccount("b\tob"));
    EXPECT_FALSE(registry.hasAccount("bob"));
}

TEST(ParseAccessRules, RefusesANameDefinedByAnEarlierList) {
    Authority registry;
    ASSERT_TRUE(registry.parseAccessRules("alice:one:r"));
    // The refused item must change neither the password nor the mask, or a second list could take
    // over an existing account.
    EXPECT_FALSE(registry.parseAccessRules("alice:two:rwd"));
    EXPECT_TRUE(registry.checkPassword("alice", "one"));
    EXPECT_EQ(registry.getAccessMask("alice", "/"), "R");
    EXPECT_TRUE(registry.parseAccessRules("Alice:two:rwd"));  // names are case-sensitive
}

TEST(ParseAccessRules, ALaterPairForTheSameDirectoryReplacesTheEarlierOne) {
    Authority registry;
    // "pub/", "pub\" and "pub" all reduce to the key "pub", so three pairs leave one entry,
    // holding the last mask. The second of the two patterns is the root "/".
    ASSERT_TRUE(registry.parseAccessRules("u:p:r:pub/:rw:pub\\:d:pub:r"));
    const auto& patterns = registry.rules().at("u");
    EXPECT_EQ(patterns.size(), 2u);
    EXPECT_EQ(patterns.at("pub"), "R");
}

TEST(CheckMask, NormalisesTheRootMask) {
    struct Case {
        std::string mask;
        std::string normalised;
        bool valid;
    };
    // A higher letter brings the lower ones with it: w gives RW and d gives RWD, whatever the
    // order or repetition. A bad mask gives an empty string and false. A blank is bad here,
    // although "r w" is accepted in a list. U+1E98 is included because full Unicode upper-casing
    // would turn it into a W plus a combining mark.
    const Case cases[] = {
        {"", "", true},
        {"r", "R", true},
        {"R", "R", true},
        {"w", "RW", true},
        {"wr", "RW", true},
        {"d", "RWD", true},
        {"dD", "RWD", true},
        {"rx", "", false},
        {" r", "", false},
        {"\xEF\xBD\x92", "", false},
        {"\xE1\xBA\x98", "", false},  // U+1E98, w with ring above
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkMask(c.mask), std::make_pair(c.normalised, c.valid)) << c.mask;
    }
}

TEST(InsertRule, TrimsTrailingSeparatorsAndUpperCasesTheMask) {
    struct Case {
        std::string directory;
        std::string mask;
        std::string storedPattern;
        std::string storedMask;
    };
    // The rows fit up to two trailing backslashes being removed first, then up to two slashes:
    // "pub/\" loses both, but "pub\/" keeps its backslash. A lone "/" is the root and stays, while
    // "//" shrinks to an empty pattern. The mask is not validated, only upper-cased, and only in
    // ASCII.
    const Case cases[] = {
        {"/", "rw", "/", "RW"},
        {"pub", "wd", "pub", "WD"},
        {"pub/", "r", "pub", "R"},
        {"pub\\", "r", "pub", "R"},
        {"pub//", "r", "pub", "R"},
        {"pub///", "r", "pub/", "R"},
        {"pub\\\\", "r", "pub", "R"},
        {"pub\\\\\\", "r", "pub\\", "R"},
        {"pub\\/", "r", "pub\\", "R"},
        {"pub/\\", "r", "pub", "R"},
        {"//", "r", "", "R"},
        {"/pub", "r", "/pub", "R"},
        {"Pub", "x", "Pub", "X"},
        {"pub", "\xEF\xBD\x92", "pub", "\xEF\xBD\x92"},  // fullwidth r stays
        {"pub", "\xE1\xBA\x98", "pub", "\xE1\xBA\x98"},  // U+1E98 does not become W
    };
    for (const Case& c : cases) {
        Authority registry;
        registry.insertRule("u", c.directory, c.mask);
        const auto& patterns = registry.rules().at("u");
        ASSERT_EQ(patterns.size(), 1u) << c.directory;
        EXPECT_EQ(patterns.begin()->first, c.storedPattern) << c.directory;
        EXPECT_EQ(patterns.begin()->second, c.storedMask) << c.directory;
    }
}

TEST(GetAccessMask, ChoosesTheSameEntryWhenSeveralPatternsMatch) {
    // The order within the list does not matter: "pu?" is written before "?ub", yet "pub" gets D
    // from "?ub", which sorts first. An exact entry wins even with an empty mask, so "private:"
    // closes that directory although "*" grants W.
    const ParseCase cases[] = {
        // An exact pattern beats every wildcard.
        {"u:p:r:pu?:w:?ub:d:pub:rw", true, {{"u", "pub", "RW"}, {"u", "pud", "W"}}},
        {"u:p:r:*:w:private:", true, {{"u", "private", ""}, {"u", "docs", "W"}}},
        // The root keeps its own entry against * and ?.
        {"u:p:r:*:rwd", true, {{"u", "/", "R"}, {"u", "pub", "RWD"}}},
        {"u:p:r:?:w", true, {{"u", "/", "R"}, {"u", "a", "W"}}},
        // Otherwise the first match in byte order: ? (0x3F) before p.
        {"u:p:r:pu?:w:?ub:d", true, {{"u", "pub", "D"}, {"u", "pun", "W"}, {"u", "rub", "D"}}},
        {"u:p:r:p*:w:*b:d", true, {{"u", "pub", "D"}, {"u", "pun", "W"}}},
    };
    for (const ParseCase& c : cases) {
        Authority registry;
        ASSERT_EQ(registry.parseAccessRules(c.list), c.ok) << c.list;
        expectMasks(registry, c.masks, c.list);
    }
}

TEST(GetAccessMask, GivesNothingWithoutARootEntryOrMatchingPattern) {
    Authority registry;
    // Adds a rule without any account or root entry, a state parseAccessRules does not leave for a
    // user it accepts. With no root mask to fall back on, an unmatched directory gets an empty
    // mask.
    registry.insertRule("u", "pub", "r");
    EXPECT_EQ(registry.getAccessMask("u", "pub"), "R");
    EXPECT_EQ(registry.getAccessMask("u", "docs"), "");
    EXPECT_EQ(registry.getAccessMask("u", "/"), "");
}

TEST(PermissionTests, LookOnlyForTheirLetter) {
    struct Case {
        std::string mask;
        bool none;
        bool write;
        bool remove;
    };
    // Letters count only in upper case, so "r" grants nothing; masks must be upper-cased when
    // stored. No letter implies another here: W alone is write without read, and an unknown X
    // counts as no permission unless a known letter such as D stands beside it.
    const Case cases[] = {
        {"", true, false, false},   {"R", false, false, false},
        {"W", false, true, false},  {"D", false, false, true},
        {"WR", false, true, false}, {"RWD", false, true, true},
        {"X", true, false, false},  {"r", true, false, false},
        {"XD", false, false, true}, {"\xEF\xBC\xB2", true, false, false},  // fullwidth R
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasNonePermission(c.mask), c.none) << c.mask;
        EXPECT_EQ(hasWritePermission(c.mask), c.write) << c.mask;
        EXPECT_EQ(hasDeletePermission(c.mask), c.remove) << c.mask;
    }
}

TEST(Clear, LeavesOnlyTheGuestWithReadAndWrite) {
    Authority registry;
    ASSERT_TRUE(registry.parseAccessRules("::r:pub:rwd|alice:pw:rwd"));
    // The guest ends with RW, not the RWD of a new registry, and its own "pub" rule is gone too,
    // so "pub" falls back to the root mask.
    registry.clear();
    EXPECT_TRUE(registry.accounts().empty());
    EXPECT_EQ(registry.rules().size(), 1u);
    EXPECT_EQ(registry.getAccessMask("", "/"), "RW");
    EXPECT_EQ(registry.getAccessMask("", "pub"), "RW");
    EXPECT_EQ(registry.getAccessMask("alice", "/"), "");
    // The name must be free again; a leftover account would make this list fail as a duplicate.
    EXPECT_TRUE(registry.parseAccessRules("alice:new:r"));
    EXPECT_TRUE(registry.checkPassword("alice", "new"));
}

TEST(FormatRules, LaysOutUsersAndTheirRowsInColumns) {
    // The argument 16 is the indent of the user labels, and rows sit 8 columns further in, hence
    // 24. The first label gets no indent.
    const std::string label16 = std::string(16, ' ') + "\t";
    const std::string row24 = std::string(24, ' ') + "\t";

    Authority startUp;
    EXPECT_EQ(startUp.formatRules(16), "GUEST:\n" + row24 + "\"/\": RWD");

    Authority configured;
    configured.clear();
    ASSERT_TRUE(configured.parseAccessRules("root:secret:rwd:pub:r"));
    EXPECT_EQ(configured.formatRules(16), "GUEST:\n" + row24 + "\"/\": RW\n" + label16 + "root:\n" +
                                              row24 + "\"/\": RWD\n" + row24 + "\"/pub\": R");

    Authority mixed;
    // Users come out in byte order, not list order: the guest's empty name first, then Bob, then
    // zed, as 'B' sorts before 'z'. Rows are sorted as well, so "a" precedes "b". An empty mask
    // prints as "_", and patterns other than the root gain a leading slash.
    ASSERT_TRUE(mixed.parseAccessRules("zed:z:r:b::a:x|Bob:b::pu?:w|::r"));
    EXPECT_EQ(mixed.formatRules(0),
              "GUEST:\n        \t\"/\": R\n\t"
              "Bob:\n        \t\"/\": _\n        \t\"/pu?\": W\n\t"
              "zed:\n        \t\"/\": R\n        \t\"/a\": X\n        \t"
              "\"/b\": _");
}

TEST(CheckPassword, AcceptsOnlyTheExactStoredPassword) {
    Authority registry;
    ASSERT_TRUE(registry.parseAccessRules("alice:s3cret:r|bob:x:r"));
    struct Case {
        std::string user;
        std::string password;
        bool accepted;
    };
    // The near misses differ in one way each: last letter's case, one character short, one too
    // long, empty, the name's case, or another user's password. The guest cannot log in with an
    // empty password.
    const Case cases[] = {
        {"alice", "s3cret", true},   {"alice", "s3creT", false},
        {"alice", "s3cre", false},   {"alice", "s3crets", false},
        {"alice", "", false},        {"Alice", "s3cret", false},
        {"bob", "x", true},          {"bob", "s3cret", false},
        {"nobody", "s3cret", false}, {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registry.checkPassword(c.user, c.password), c.accepted)
            << c.user << " / " << c.password;
    }
    EXPECT_TRUE(registry.hasAccount("alice"));
    EXPECT_FALSE(registry.hasAccount(""));  // the guest has no account
}

}  // namespace
}  // namespace nimb::access

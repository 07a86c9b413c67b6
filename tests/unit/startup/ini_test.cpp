/*
 * Feeds short INI texts to parseIni and checks which are accepted, what they yield and at which
 * line the others are refused. Accepted documents are flattened by dump and compared as one text,
 * so a surplus value fails a case just as a missing one does. Refused texts must give no document
 * at all, together with a line number and a reason in IniError. The last test goes through the
 * lookup methods instead, since dump walks the stored maps directly.
 */
#include "base/prelude.hpp"

#include <string>

#include <gtest/gtest.h>

#include "startup/ini.hpp"

namespace nimb::startup {
namespace {

// One line per value: "[section]key=<value>", sections and keys in byte order, values in
// file order; the default section shows as "[]".
std::string dump(const IniDocument& document) {
    // The default section is stored under an empty name, which is why it prints as "[]": "port =
    // 8080" comes out as "[]port=<8080>". The angle brackets make blanks left at either end of a
    // value visible.
    std::string out;
    for (const auto& [name, section] : document.sections) {
        for (const auto& [key, values] : section.entries()) {
            for (const std::string& value : values) {
                out += "[" + name + "]" + key + "=<" + value + ">\n";
            }
        }
    }
    return out;
}

// The name serves only to identify the case in a failure message; text goes to the parser and
// expected is compared with what dump returns.
struct ValidCase {
    const char* name;
    std::string text;
    std::string expected;
};

TEST(IniReader, ReadsEveryFormOfLine) {
    // Several cases fix the order of the parser's steps. Lines are joined before comments are cut,
    // so in "a = x # c \" the following "b = y" becomes part of the comment and b never appears. A
    // whole-line comment does not join, so the "a = 1" after "# c \" still counts. In "C:\dir\"
    // with its quotes, the last backslash stands before the closing quote and not at the line end,
    // so it neither continues the line nor escapes the quote.
    const ValidCase cases[] = {
        {"empty text", "", ""},
        {"blank lines and comments", "\n  \n# c = 1\n ; c2\n\t#x = y\n\t\n", ""},
        {"key before any section", "port = 8080", "[]port=<8080>\n"},
        {"names in any case, values as written", "PORT=Eight\n[MySection]\nKey=V",
         "[]port=<Eight>\n[mysection]key=<V>\n"},
        {"default section: before the first header and every [default]",
         "a=1\n[other]\na=2\n[DeFault]\na=3\nb=4\n[ default ]\nA=5",
         "[]a=<1>\n[]a=<3>\n[]a=<5>\n[]b=<4>\n[other]a=<2>\n"},
        {"repeated keys keep file order", "rule=x\nRULE=y\nrule = z",
         "[]rule=<x>\n[]rule=<y>\n[]rule=<z>\n"},
        {"a section that appears twice is one", "[s]\na=1\n[t]\nb=0\n[S]\na=2",
         "[s]a=<1>\n[s]a=<2>\n[t]b=<0>\n"},
        {"the first = or : separates, later ones belong to the value",
         "a:b=c\nd=e:f\ng = h = i\n j : k \nrule = u:p:rw",
         "[]a=<b=c>\n[]d=<e:f>\n[]g=<h = i>\n[]j=<k>\n[]rule=<u:p:rw>\n"},
        {"blanks around name and value dropped, inner ones kept", "  html title \t=  my  files \t",
         "[]html title=<my  files>\n"},
        {"empty values", "a=\nb =  \nc=\"\"\nd=''", "[]a=<>\n[]b=<>\n[]c=<>\n[]d=<>\n"},
        {"inline comments in unquoted values", "a = x # c\nb=y;z\nc = #all comment\nd=p#q;r",
         "[]a=<x>\n[]b=<y>\n[]c=<>\n[]d=<p>\n"},
        {"three kinds of quotes keep comment characters and blanks",
         "a=\"x # y\"\nb='p;q'\nc=`r#s`\nd=\" padded \"\ne='it\"s'",
         "[]a=<x # y>\n[]b=<p;q>\n[]c=<r#s>\n[]d=< padded >\n[]e=<it\"s>\n"},
        {"a quoted value followed by a comment", "a = \"x\" # note\nb='y';n\nc=`z`  ",
         "[]a=<x>\n[]b=<y>\n[]c=<z>\n"},
        {"a quoted part followed by text is not a quoted value", "a = \"x\" y # c\nb = 'p'q",
         "[]a=<\"x\" y>\n[]b=<'p'q>\n"},
        {"an unterminated quote is read unquoted", "a = \"x # y\nb = 'p\"",
         "[]a=<\"x>\n[]b=<'p\">\n"},
        {"a quote after the start is an ordinary character", "a = x \"y#z\"", "[]a=<x \"y>\n"},
        {"backslash continuation, continued lines trimmed",
         "a = one \\\n   two\nb = x\\\ny\\\n  z  \nc=1", "[]a=<one two>\n[]b=<xyz>\n[]c=<1>\n"},
        {"continuation inside quotes", "a = \"p # \\\n q\"", "[]a=<p # q>\n"},
        {"a comment runs to the end of the joined lines", "a = x # c \\\nb = y\nc=1",
         "[]a=<x>\n[]c=<1>\n"},
        {"a continued line may look like a header or hold no separator",
         "a = x\\\n[s]\nb = y\\\nplain words", "[]a=<x[s]>\n[]b=<yplain words>\n"},
        {"a backslash on the last line is dropped", "a = x\\", "[]a=<x>\n"},
        {"a quoted value may end in a backslash", "a = \"C:\\dir\\\"\nb=1",
         "[]a=<C:\\dir\\>\n[]b=<1>\n"},
        {"a comment line never continues", "# c \\\na = 1", "[]a=<1>\n"},
        {"CRLF and lone CR line ends", "a=1\r\nb=2\rc= 3 \r\n\r\n", "[]a=<1>\n[]b=<2>\n[]c=<3>\n"},
        {"a byte order mark at the start is skipped", "\xEF\xBB\xBF[Default]\na=1", "[]a=<1>\n"},
        {"a header with blanks and a trailing comment", "[ Sec ] # note\nk=v\n[t];x\nk=w",
         "[sec]k=<v>\n[t]k=<w>\n"},
        {"non-ASCII bytes pass through", "title = Fichiers \xC3\xA9t\xC3\xA9",
         "[]title=<Fichiers \xC3\xA9t\xC3\xA9>\n"},
    };
    for (const ValidCase& c : cases) {
        IniError error;
        const auto document = parseIni(c.text, error);
        // Stops the test here, because the document is dereferenced below; the message carries the
        // parser's own line and reason. A wrong dump, by contrast, lets the remaining cases run.
        ASSERT_TRUE(document.has_value())
            << c.name << ": line " << error.line << ' ' << error.reason;
        EXPECT_EQ(dump(*document), c.expected) << c.name;
    }
}

// The line is the number, counted from 1, that IniError must report for the refused line.
struct VoidCase {
    const char* name;
    // A std::string and not a plain pointer, because one case holds a NUL byte that would
    // otherwise end the text early.
    std::string text;
    std::size_t line;
};

TEST(IniReader, VoidsTheWholeTextAtAnyOtherLine) {
    // Lines are counted as they stand in the text, before joining: in the case with continuations,
    // "a=1\" is 1, "2" is 2, the blank line is 3 and "bogus" is 4. The NUL case passes its length,
    // 12, so that the bytes from the NUL onwards reach the parser.
    const VoidCase cases[] = {
        {"a name without = or :", "port 8080", 1},
        {"a line of words after good ones", "a=1\n\n[s]\nb=2\nbogus\nc=3", 5},
        {"an empty name", "= value", 1},
        {"an empty name before a colon", "  : value", 1},
        {"empty brackets", "[]", 1},
        {"blank brackets", "[  ]", 1},
        {"an unclosed header", "[section\na=1", 1},
        {"text after a header", "a=1\n[a] b", 2},
        {"a second closing bracket", "[a]]", 1},
        {"lines counted across continuations and CRLF", "a=1\\\r\n2\r\n\r\nbogus", 4},
        {"a NUL byte, even in a comment", std::string("a=1\r\n# \0\nb=2", 12), 2},
        {"a BOM that is not at the start", "a=1\n\xEF\xBB\xBF", 2},
    };
    for (const VoidCase& c : cases) {
        // A new object for each case, so a line or reason left by the previous one cannot satisfy
        // the checks.
        IniError error;
        EXPECT_FALSE(parseIni(c.text, error).has_value()) << c.name;
        EXPECT_EQ(error.line, c.line) << c.name;
        EXPECT_FALSE(error.reason.empty()) << c.name;
    }
}

TEST(IniReader, LooksUpSectionsAndKeysInAnyCase) {
    IniError error;
    const auto document = parseIni("Port=1\nport=2\n[Extra]\nName=x", error);
    ASSERT_TRUE(document.has_value());

    // The default section also answers to its written name, in any case. Of the two values stored
    // under "port", first gives the earlier one.
    EXPECT_EQ(document->section("DEFAULT").first("PORT"), "1");
    EXPECT_EQ(document->defaults().all("port"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(document->section("eXtra").first("name"), "x");
    // The key exists only in [extra], so a lookup does not fall through to another section. A
    // missing key reads as an empty string, the same as a key with an empty value; all tells them
    // apart, as it returns no values for a missing key.
    EXPECT_EQ(document->defaults().first("name"), "");
    EXPECT_TRUE(document->defaults().all("absent").empty());
    // An unknown section reads as one without entries, so callers can chain lookups without
    // testing for it first.
    EXPECT_TRUE(document->section("absent").entries().empty());
}

}  // namespace
}  // namespace nimb::startup

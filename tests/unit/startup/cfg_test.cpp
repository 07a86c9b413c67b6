/*
 * Writes small INI texts to a temporary folder, loads them with parseConfigurationFile and checks
 * the process-wide settings, access rules and address lists. The notes stream tells which values
 * were refused, and many cases check it along with the result. Cases usually begin from a value
 * that differs from both the default and the text, so keeping, replacing and resetting can be told
 * apart. Since the loader works on global state, loops set their starting values again before each
 * text.
 */
#include "base/prelude.hpp"

#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "access/account.hpp"
#include "access/allowip.hpp"
#include "base/defs.hpp"
#include "startup/abspath.hpp"
#include "startup/cfg.hpp"
#include "support/temp_dir.hpp"

namespace nimb::startup {
namespace {

namespace fs = std::filesystem;
using access::addressLists;
using access::authority;

// The settings, the rules and the address lists are process-wide: every case starts from
// the built-in defaults and leaves them behind.
class ConfigurationFile : public testing::Test {
  protected:
    void SetUp() override { resetGlobals(); }
    // Runs after a failed assertion too, so a test that stops early does not leave its settings to
    // the next one.
    void TearDown() override { resetGlobals(); }
    static void resetGlobals() {
        settings() = Settings{};
        authority() = access::Authority{};
        addressLists() = {};
    }

    // Builds a path without creating anything, which is how the cases name files that are absent.
    std::string pathOf(const std::string& name) const { return (folder_ / name).string(); }

    std::string write(const std::string& name, const std::string& text) const {
        return folder_.write(name, text).string();
    }

    // Writes the text as a configuration file and applies it; answers the notes.
    std::string apply(const std::string& text) const {
        std::ostringstream notes;
        // The file name is the same on each call, so a test applying several texts loads just the
        // latest.
        parseConfigurationFile(write("nimb.ini", text), notes);
        return notes.str();
    }

    test::TempDir folder_;
};

// Everything a configuration file can change, in one text.
std::string state() {
    // Joins the values into one text for a single comparison before and after a load. A setting
    // takes part only if it is written out here, so one added later needs its own entry.
    const Settings& s = settings();
    std::ostringstream out;
    out << "path=" << s.path << " port=" << s.port << " allow=" << s.allow << " rule=" << s.rule
        << " log=" << s.log << " cert=" << s.sslCert << " key=" << s.sslKey
        << " preview=" << s.imagePreview << " title=" << s.htmlTitle << " notice=" << s.htmlNotice
        << " token=" << s.tokenKey << "\nrules:\n"
        << authority().formatRules(0) << "\naddresses: " << access::formatAllowAddresses(0);
    return out.str();
}

// A state that no loaded file would keep: log set, previews off, rules and lists set.
void setCommandLineState() {
    Settings& s = settings();
    s.path = "/srv";
    s.port = 1234;
    s.log = "/var/log/nimb";
    s.imagePreview = false;
    s.tokenKey = "previous-key-0123456789";
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(authority().parseAccessRules("alice:pw:r"));
    ASSERT_TRUE(access::parseAllowAddresses("10.9.9.9"));
}

TEST_F(ConfigurationFile, ChangesNothingWhenTheFileCannotBeUsed) {
    setCommandLineState();
    const std::string before = state();
    // Each line is valid and would alter the command line state, so even a partly applied file
    // shows up in the comparison. The empty log, for instance, would clear the path set there.
    const std::string everyKey =
        "port=8080\npath=/\nrule=bob:pw:rwd\nallow=10.0.0.1\nlog=\nimage.preview=true\n"
        "html.title=T\ntoken.key=abcdefghijklmnopq\n";
    fs::create_directory(folder_ / "folder");
    struct Case {
        const char* name;
        std::string file;
        bool noted;
    };
    // In void.ini the bad line comes last, so the good lines before it must not have been applied
    // yet when it is met. In big.ini the newlines alone make 1048576 bytes and mean nothing as
    // INI; the size is what rules the file out.
    const Case cases[] = {
        {"no file named", "", false},
        {"a missing file", pathOf("absent.ini"), true},
        {"a directory", pathOf("folder"), true},
        {"one line that is not INI", write("void.ini", everyKey + "just words\n"), true},
        {"larger than 1 MiB", write("big.ini", everyKey + std::string(1 << 20, '\n')), true},
    };
    for (const Case& c : cases) {
        std::ostringstream notes;
        parseConfigurationFile(c.file, notes);
        EXPECT_EQ(state(), before) << c.name;
        // A name that is empty means no file was asked for, and that passes without a note.
        EXPECT_EQ(notes.str().find("ignored: ") != std::string::npos, c.noted)
            << c.name << ": " << notes.str();
    }
}

TEST_F(ConfigurationFile, TakesOnlyANonZeroDecimalPortFromTheDefaultSection) {
    // Leading zeros do not mean octal: 0120 is 120. The first of two ports wins, a [DEFAULT]
    // header still means the default section, and 18446744073709551616 is 2^64, one more than 64
    // bits can hold.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"port = 8080", 8080},
        {"PORT=8080", 8080},
        {"Port: 0120", 120},
        {"port = 70000", 70000},  // the trial listen refuses it later
        {"port=9090\nport=8080", 9090},
        {"[DEFAULT]\nport=8080", 8080},
        {"[other]\nport=8080", 1234},
        {"port=0", 1234},
        {"port=0x1F90", 1234},
        {"port=-1", 1234},
        {"port=+80", 1234},
        {"port=80a", 1234},
        {"port=", 1234},
        {"port=18446744073709551616", 1234},
    };
    for (const auto& [text, port] : cases) {
        // Neither the default nor a value in the table, so a refused port shows as "kept" rather
        // than "reset".
        settings().port = 1234;
        apply(text);
        EXPECT_EQ(settings().port, port) << text;
    }
}

TEST_F(ConfigurationFile, TakesAPathThatNamesADirectoryAsWritten) {
    fs::create_directory(folder_ / "share");
    // Relative to the working directory, because that is where the loader looks for it. The
    // setting must keep this form and not the absolute one.
    const std::string relative = fs::relative(folder_ / "share", fs::current_path()).string();
    const std::pair<std::string, std::string> cases[] = {
        {pathOf("share") + "/", pathOf("share") + "/"},
        {relative, relative},
        {write("plain.txt", "x"), "/srv"},
        {pathOf("absent"), "/srv"},
        {"", "/srv"},
    };
    // An expected "/srv" means the value was refused and the earlier path stayed: a plain file, a
    // missing folder and an empty value all end this way.
    for (const auto& [value, expected] : cases) {
        settings().path = "/srv";
        apply("path = " + value);
        EXPECT_EQ(settings().path, expected) << value;
    }
}

TEST_F(ConfigurationFile, AllowReplacesTheListsAndKeepsWhatItParsedBeforeABadEntry) {
    struct Case {
        std::string text;
        std::vector<std::string> allow;
        std::vector<std::string> ban;
        bool noted;
    };
    const Case cases[] = {
        {"allow = 10.0.0.1 , 10.0.0.2-10.0.0.3", {"10.0.0.1", "10.0.0.2-10.0.0.3"}, {}, false},
        {"allow = NOT( 10.0.0.1 )", {}, {"10.0.0.1"}, false},
        {"allow =    ", {"10.9.9.9"}, {}, false},
        {"[x]\nallow = 10.0.0.1", {"10.9.9.9"}, {}, false},
        {"allow = 10.0.0.1, 10.0.0.300, 10.0.0.3", {"10.0.0.1"}, {}, true},
        {"allow = not(10.0.0.5,10.0.0.9-10.0.0.1)", {}, {"10.0.0.5"}, true},
    };
    for (const Case& c : cases) {
        addressLists() = {};
        // Puts a known address in the list before each load, so a list left alone differs from one
        // that was emptied.
        ASSERT_TRUE(access::parseAllowAddresses("10.9.9.9"));
        const std::string notes = apply(c.text);
        EXPECT_EQ(addressLists().allow, c.allow) << c.text;
        EXPECT_EQ(addressLists().ban, c.ban) << c.text;
        EXPECT_EQ(!notes.empty(), c.noted) << c.text << ": " << notes;
    }
    // The note quotes the whole value, not just the entry that failed.
    EXPECT_NE(apply("allow=10.0.0.1,x").find("allow \"10.0.0.1,x\""), std::string::npos);
}

// One expected answer of getAccessMask. An empty user is the guest, "/" asks for the mask outside
// the folders named in a rule, and an empty mask means no access.
struct MaskCheck {
    std::string user;
    std::string topDir;
    std::string mask;
};

TEST_F(ConfigurationFile, RuleJoinsItsLinesAndStartsFromTheGuestWithReadWrite) {
    struct Case {
        std::string text;
        std::vector<std::string> accounts;
        std::vector<MaskCheck> masks;
        bool noted = false;
    };
    // Several rule lines are joined with "|" and applied as one. A rule that is not empty drops
    // alice and gives the guest RW before its items run, so bob's rule alone changes the guest
    // from RWD to RW. An item such as ::r can then set the guest's mask again. A second bob is
    // refused and the first one's R remains.
    const Case cases[] = {
        {"rule = bob:pw:r", {"bob"}, {{"", "/", "RW"}, {"bob", "/", "R"}, {"alice", "/", ""}}},
        {"rule = ::r\nRULE = bob:pw:rwd:pub:r",
         {"bob"},
         {{"", "/", "R"}, {"bob", "/", "RWD"}, {"bob", "pub", "R"}}},
        {"rule =\nrule = bob:pw:r", {"bob"}, {{"", "/", "RW"}, {"bob", "/", "R"}}},
        {"rule = ", {"alice"}, {{"", "/", "RWD"}, {"alice", "/", "R"}}},
        // Two empty lines join to "|", which is not empty: the rules are reset.
        {"rule =\nrule=  \t", {}, {{"", "/", "RW"}, {"alice", "/", ""}}},
        {"[other]\nrule = ::", {"alice"}, {{"", "/", "RWD"}}},
        {"rule = bob:pw:r\n[other]\nrule = ::", {"bob"}, {{"", "/", "RW"}}},
        // Stops at carol's bad mask: her password stays, the guest item after it never runs.
        {"rule = bob:pw:r|carol:pw:rx|::",
         {"bob", "carol"},
         {{"", "/", "RW"}, {"bob", "/", "R"}, {"carol", "/", ""}},
         true},
        {"rule = bob:pw:r\nrule = bob:other:w",
         {"bob"},
         {{"", "/", "RW"}, {"bob", "/", "R"}},
         true},
    };
    for (const Case& c : cases) {
        authority() = access::Authority{};
        // With alice present and the guest at RWD, each case can tell rules that were reset from
        // rules that were left alone.
        ASSERT_TRUE(authority().parseAccessRules("alice:pw:r"));
        const std::string notes = apply(c.text);
        std::vector<std::string> accounts;
        // The guest is not listed among the accounts; its mask is checked below through the empty
        // user name.
        for (const auto& entry : authority().accounts()) accounts.push_back(entry.first);
        EXPECT_EQ(accounts, c.accounts) << c.text;
        for (const MaskCheck& m : c.masks) {
            EXPECT_EQ(authority().getAccessMask(m.user, m.topDir), m.mask)
                << c.text << ": user '" << m.user << "' on " << m.topDir;
        }
        EXPECT_EQ(!notes.empty(), c.noted) << c.text << ": " << notes;
        // Rules carry passwords in plain text and the notes may end up in a log, so a refused rule
        // must not be quoted in them.
        EXPECT_EQ(notes.find(":pw"), std::string::npos) << "a password in the notes: " << notes;
    }
}

TEST_F(ConfigurationFile, LogIsAlwaysDecidedByALoadedFile) {
    std::error_code error;
    // Here a missing key acts like an empty one and clears the earlier log, also when the key
    // stands in another section. Relative paths become absolute, with ".." and repeated or
    // trailing slashes resolved by text alone: the folder logs does not exist.
    const std::pair<std::string, std::string> cases[] = {
        {"# no log key", ""},         {"log =", ""},
        {"log = \"\"", ""},           {"log = logs/../oplog/", absolutePath("oplog", error)},
        {"LOG = /abs//x/", "/abs/x"}, {"[other]\nlog = /abs", ""},
    };
    for (const auto& [text, expected] : cases) {
        settings().log = "/var/log/nimb";
        apply(text);
        EXPECT_EQ(settings().log, expected) << text;
    }
}

TEST_F(ConfigurationFile, TakesTlsFilesThatAreNotDirectories) {
    const std::string cert = write("cert.pem", "certificate");
    const std::string key = write("key.pem", "key");
    fs::create_directory(folder_ / "dir");

    // The contents are not PEM data, yet no note appears: loading checks what kind of file it is
    // and leaves reading it to the server's start.
    EXPECT_EQ(apply("ssl.cert = " + cert + "\nssl.key = " + key), "");
    EXPECT_EQ(settings().sslCert, cert);
    EXPECT_EQ(settings().sslKey, key);
    EXPECT_TRUE(settings().tlsEnabled());

    // Without this reset the paths accepted above would stay, since a value passed over does not
    // clear the old one.
    settings() = Settings{};
    const std::string notes =
        apply("ssl.cert = " + pathOf("dir") + "\nssl.key = " + pathOf("absent.pem") + "\n");
    EXPECT_EQ(settings().sslCert, "");
    EXPECT_EQ(settings().sslKey, "");
    EXPECT_FALSE(settings().tlsEnabled());
    EXPECT_NE(notes.find("ssl.cert '" + pathOf("dir") + "' passed over: it is a directory"),
              std::string::npos)
        << notes;
    EXPECT_NE(notes.find("ssl.key '" + pathOf("absent.pem") + "' passed over"), std::string::npos)
        << notes;

    settings().sslCert = cert;  // an earlier value stays when the file's is passed over
    apply("ssl.cert = " + pathOf("dir"));
    EXPECT_EQ(settings().sslCert, cert);
}

// Other words, such as no and 0, do not turn previews off. Quotes and a trailing comment are
// removed before the comparison.
TEST_F(ConfigurationFile, PreviewsAreOffOnlyForFalseInAnyCase) {
    const std::pair<std::string, bool> cases[] = {
        {"# no image.preview key", true},    {"image.preview = FALSE", false},
        {"Image.Preview = False", false},    {"image.preview = \"false\" # off", false},
        {"image.preview = no", true},        {"image.preview = 0", true},
        {"image.preview = false-ish", true}, {"image.preview = ", true},
    };
    for (const auto& [text, expected] : cases) {
        // Beginning with the opposite value makes each case prove a write. Even a file without the
        // key switches previews back on.
        settings().imagePreview = !expected;
        apply(text);
        EXPECT_EQ(settings().imagePreview, expected) << text;
    }
}

TEST_F(ConfigurationFile, PageTextsReplaceOnlyWhenNotEmpty) {
    const Settings defaults;
    // Without quotes the value ends at the comment sign and loses the space before it.
    apply("html.title = My files # the share's name\nhtml.notice =\n");
    EXPECT_EQ(settings().htmlTitle, "My files");
    EXPECT_EQ(settings().htmlNotice, defaults.htmlNotice);

    settings().htmlNotice = "from before";
    // Quotes keep # and ; in the text and are then dropped, single or double. Of the two titles
    // the first is kept.
    apply("html.title = \"#1 share; all\"\nhtml.title = second\nHTML.NOTICE = 'Back at 5'");
    EXPECT_EQ(settings().htmlTitle, "#1 share; all");
    EXPECT_EQ(settings().htmlNotice, "Back at 5");

    // Quoted emptiness counts as empty too, so the title from the load before remains.
    apply("html.title = \"\"");
    EXPECT_EQ(settings().htmlTitle, "#1 share; all");
}

TEST_F(ConfigurationFile, TakesATokenKeyOfSixteenPrintableCharacters) {
    const std::string previous = "previous-key-0123456789";
    // The length is that of the final value. Quotes preserve the leading space, giving 19
    // characters, while the text before the comment sign is just 8. In the last but one case 14
    // letters and a two-byte character reach 16 bytes but are refused for not being ASCII.
    const std::pair<std::string, std::string> cases[] = {
        {"token.key = abcdefghijklmnop", "abcdefghijklmnop"},
        {"token.key = \" spaced key with #;\"", " spaced key with #;"},
        {"token.key = abcdefghijklmno", previous},         // 15 characters
        {"token.key = abcdefgh # ijklmnopqrs", previous},  // the comment is not the key
        {"token.key = \"abcdefghijklmno\t\"", previous},   // a tab is not printable
        {"token.key = abcdefghijklmn\xC3\xA9", previous},  // 16 bytes, one not ASCII
        {"token.key =", previous},
    };
    for (const auto& [text, expected] : cases) {
        settings().tokenKey = previous;
        const std::string notes = apply(text);
        EXPECT_EQ(settings().tokenKey, expected) << text;
        // The refused keys that are not empty begin with abcdefgh, so finding it would mean that a
        // note gives the secret away.
        EXPECT_EQ(notes.find("abcdefgh"), std::string::npos) << "the key in the notes: " << notes;
    }
}

TEST_F(ConfigurationFile, TimeoutsTakeWholeSecondsUpToADay) {
    // A day is 24 * 60 * 60 = 86400 seconds, the largest value taken. Zero, fractions and negative
    // numbers are noted and leave the default of 30; an empty value leaves it too, but without a
    // note.
    const std::tuple<std::string, std::uint64_t, bool> cases[] = {
        {"timeout.header = 2", 2, false},     {"timeout.header = 86400", 86400, false},
        {"timeout.header = 86401", 30, true}, {"timeout.header = 0", 30, true},
        {"timeout.header = 1.5", 30, true},   {"timeout.header = -1", 30, true},
        {"timeout.header =", 30, false},
    };
    for (const auto& [text, seconds, noted] : cases) {
        settings() = Settings{};
        const std::string notes = apply(text);
        EXPECT_EQ(settings().timeoutHeader, seconds) << text;
        EXPECT_EQ(notes.find("timeout.header") != std::string::npos, noted) << text << notes;
    }
    // Three different numbers reveal a key that is stored in another key's field.
    apply("timeout.body = 5\ntimeout.idle = 6\ntimeout.send = 7");
    EXPECT_EQ(settings().timeoutBody, 5u);
    EXPECT_EQ(settings().timeoutIdle, 6u);
    EXPECT_EQ(settings().timeoutSend, 7u);
}

TEST_F(ConfigurationFile, OperationsKeys) {
    struct Case {
        std::string text;
        std::uint64_t grace;
        bool json;
        bool metrics;
        std::string metricsAllow;
        bool noted;
    };
    // Zero is accepted for the grace period, unlike for the timeouts, though the upper limit of a
    // day is the same. The address list is stored without spaces, and the not(...) form that allow
    // accepts is refused here and leaves the list empty. A metrics value of yes counts as off.
    const Case cases[] = {
        {"shutdown.grace = 0", 0, false, false, "", false},
        {"shutdown.grace = 30\nlog.format = JSON", 30, true, false, "", false},
        {"shutdown.grace = 86401", 5, false, false, "", true},
        {"log.format = text", 5, false, false, "", false},
        {"log.format = xml", 5, false, false, "", true},
        {"metrics = TRUE\nmetrics.allow = 10.0.0.1, 10.0.1.0-10.0.1.9", 5, false, true,
         "10.0.0.1,10.0.1.0-10.0.1.9", false},
        {"metrics = yes\nmetrics.allow = not(10.0.0.1)", 5, false, false, "", true},
        {"metrics.allow = 10.0.0.300", 5, false, false, "", true},
    };
    for (const Case& c : cases) {
        settings() = Settings{};
        // Set by hand, so the expected 5 marks a value left alone whatever the built-in default
        // is.
        settings().shutdownGrace = 5;
        const std::string notes = apply(c.text);
        EXPECT_EQ(settings().shutdownGrace, c.grace) << c.text;
        EXPECT_EQ(settings().logJson, c.json) << c.text;
        EXPECT_EQ(settings().metrics, c.metrics) << c.text;
        EXPECT_EQ(settings().metricsAllow, c.metricsAllow) << c.text;
        EXPECT_EQ(!notes.empty(), c.noted) << c.text << ": " << notes;
    }
}

TEST_F(ConfigurationFile, WebdavKeysAllowDepthInfinityAndSetTheLockCap) {
    EXPECT_FALSE(settings().webdavInfinity);
    EXPECT_EQ(settings().webdavLocks, 1'000'000u);
    // The lock cap may be 1 to 10000000. One more, or zero, is noted and the default of 1000000
    // stays. Depth infinity needs the word true in some case; yes leaves it off.
    const std::tuple<std::string, bool, std::uint64_t, bool> cases[] = {
        {"webdav.infinity = TRUE\nwebdav.locks = 20", true, 20, false},
        {"webdav.infinity = yes\nwebdav.locks = 10000000", false, 10'000'000, false},
        {"webdav.locks = 10000001", false, 1'000'000, true},
        {"webdav.locks = 0", false, 1'000'000, true},
    };
    for (const auto& [text, infinity, locks, noted] : cases) {
        // Needed for each text, as a cap of 20 from the first case would otherwise remain where a
        // later one is refused.
        settings() = Settings{};
        const std::string notes = apply(text);
        EXPECT_EQ(settings().webdavInfinity, infinity) << text;
        EXPECT_EQ(settings().webdavLocks, locks) << text;
        // Looks for the key's name rather than for empty notes, so the flag speaks for the lock
        // cap alone.
        EXPECT_EQ(notes.find("webdav.locks") != std::string::npos, noted) << text << notes;
    }
}

}  // namespace
}  // namespace nimb::startup

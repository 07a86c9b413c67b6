/*
 * Checks the address filter from text to verdict: checkIPv4 judges one address,
 * parseAllowAddresses turns a configuration string into entries, checkIPisAllow searches one list,
 * isClientAdmitted combines both lists and formatAllowAddresses prints them. The parser, the
 * admission check and the formatter share the lists behind addressLists(), so tests that touch
 * them use the AddressFilter fixture. checkIPv4 and checkIPisAllow work on their arguments alone
 * and run as plain tests. Text of the form "not(...)" fills the ban list, other text the allow
 * list.
 */
#include "base/prelude.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access/allowip.hpp"

namespace nimb::access {
namespace {

// The lists are process-wide: every test starts and ends with both empty.
class AddressFilter : public testing::Test {
  protected:
    // Assigning an empty value replaces both lists at once, so entries left by an earlier test in
    // the same process cannot decide this one.
    void SetUp() override { addressLists() = {}; }
    void TearDown() override { addressLists() = {}; }
};

TEST(CheckIPv4, AcceptsDottedQuadsWithLeadingZerosAndMappedIPv6) {
    struct Case {
        std::string text;
        bool isIPv4;
    };
    // Each of the four numbers must be decimal digits with a value up to 255, and length does not
    // matter: "0000000001" counts as 1, while "256" is refused. The mapped prefix ::ffff: makes an
    // IPv6 text count as IPv4, also with the last 32 bits in hex, as in ::ffff:0102:0304 for
    // 1.2.3.4. Signs, blanks, ports and zone suffixes are refused.
    const Case cases[] = {
        {"1.2.3.4", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"192.168.001.005", true},
        {"0000000001.2.3.4", true},
        {"::ffff:1.2.3.4", true},
        {"::FFFF:1.2.3.4", true},
        {"::ffff:010.0.0.1", true},
        {"::ffff:0102:0304", true},
        {"0:0:0:0:0:ffff:1.2.3.4", true},
        {"", false},
        {"256.1.1.1", false},
        {"10.0.0.256", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1..3.4", false},
        {"1.2.3.", false},
        {"a.b.c.d", false},
        {"+1.2.3.4", false},
        {"-1.2.3.4", false},
        {"1.2.3.4 ", false},
        {"0x1.2.3.4", false},
        {"1.2.3.4:80", false},
        {"::1", false},
        {"::1.2.3.4", false},  // IPv4-compatible, not mapped
        {"::fffe:1.2.3.4", false},
        {"::ffff:1.2.3.256", false},
        {"fe80::1", false},
        {"::ffff:1.2.3.4%eth0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(checkIPv4(c.text), c.isIPv4) << c.text;
}

TEST_F(AddressFilter, ParseFillsOneListAndKeepsEntriesBeforeAFailure) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::string> allow;
        std::vector<std::string> ban;
    };
    const Case cases[] = {
        {"", true, {}, {}},
        {"not()", true, {}, {}},
        {"10.0.0.1", true, {"10.0.0.1"}, {}},
        {"10.0.0.1,", true, {"10.0.0.1"}, {}},
        {",,10.0.0.1,,10.0.0.1", true, {"10.0.0.1", "10.0.0.1"}, {}},
        {"not(10.0.0.1)", true, {}, {"10.0.0.1"}},
        {"NOT(10.0.0.1)", true, {}, {"10.0.0.1"}},
        {"not(10.0.0.1,10.0.0.5-10.0.0.9)", true, {}, {"10.0.0.1", "10.0.0.5-10.0.0.9"}},
        {"192.168.001.005-192.168.1.6", true, {"192.168.001.005-192.168.1.6"}, {}},
        {"10.0.0.5-10.0.0.5", true, {"10.0.0.5-10.0.0.5"}, {}},
        {"::FFFF:10.0.0.1", true, {"::ffff:10.0.0.1"}, {}},
        {"10.0.0.9-10.0.0.1", false, {}, {}},
        {"10.0.0.1-10.0.0.9-10.0.0.20", false, {}, {}},
        {"10.0.0.256", false, {}, {}},
        {"-", false, {}, {}},
        {"10.0.0.1-", false, {}, {}},
        {"10.0.0.1-x", false, {}, {}},
        {"10.0.0.1,bad,10.0.0.2", false, {"10.0.0.1"}, {}},
        {"not(10.0.0.1,10.0.0.2-10.0.0.1)", false, {}, {"10.0.0.1"}},
        {"not(10.0.0.1", false, {}, {}},  // no ")": read as an allow list
        {"not10.0.0.1)", false, {}, {}},
    };
    for (const Case& c : cases) {
        // The parser appends, so without this reset each row would also see the entries of the
        // rows before it.
        addressLists() = {};
        EXPECT_EQ(parseAllowAddresses(c.text), c.ok) << c.text;
        EXPECT_EQ(addressLists().allow, c.allow) << c.text;
        EXPECT_EQ(addressLists().ban, c.ban) << c.text;
    }
}

// Three calls build up both lists: the ban in the second call does not clear the allow entry from
// the first, and the third adds behind it in order.
TEST_F(AddressFilter, ParseAppendsToWhatIsAlreadyListed) {
    ASSERT_TRUE(parseAllowAddresses("10.0.0.1"));
    ASSERT_TRUE(parseAllowAddresses("not(10.0.0.2)"));
    ASSERT_TRUE(parseAllowAddresses("10.0.0.3"));
    EXPECT_EQ(addressLists().allow, (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
    EXPECT_EQ(addressLists().ban, (std::vector<std::string>{"10.0.0.2"}));
}

TEST(CheckIPisAllow, ComparesSingleEntriesAsTextAndRangesByValue) {
    struct Case {
        std::vector<std::string> list;
        std::string address;
        bool listed;
    };
    const std::vector<std::string> range{"192.168.1.10-192.168.1.20"};
    const Case cases[] = {
        {{}, "10.0.0.1", false},
        {range, "192.168.1.10", true},
        {range, "192.168.1.15", true},
        {range, "192.168.1.20", true},
        {range, "192.168.1.9", false},
        {range, "192.168.1.21", false},
        {range, "192.168.2.15", false},
        {range, "not an address", false},
        {{"10.0.0.1", "10.0.0.2"}, "10.0.0.2", true},
        {{"10.0.0.1"}, "10.0.0.10", false},
        {{"192.168.001.005"}, "192.168.1.5", false},
        {{"192.168.001.005-192.168.001.005"}, "192.168.1.5", true},
        {{"::ffff:10.0.0.1"}, "10.0.0.1", false},
        {{"::ffff:10.0.0.0-::ffff:10.0.0.9"}, "10.0.0.1", true},
        {{"0.0.0.0-255.255.255.255"}, "255.255.255.255", true},
        {{"128.0.0.0-255.255.255.255"}, "127.255.255.255", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkIPisAllow(c.address, c.list), c.listed)
            << c.address << " in " << testing::PrintToString(c.list);
    }
}

TEST_F(AddressFilter, AdmitsByTheBanListFirstThenTheAllowList) {
    struct Case {
        std::vector<std::string> allow;
        std::vector<std::string> ban;
        std::string address;
        bool admitted;
    };
    const Case cases[] = {
        {{}, {}, "203.0.113.7", true},
        {{"192.168.1.10-192.168.1.20"}, {}, "192.168.1.10", true},
        {{"192.168.1.10-192.168.1.20"}, {}, "192.168.1.21", false},
        {{"192.168.001.005"}, {}, "192.168.1.5", false},
        {{}, {"10.0.0.1"}, "10.0.0.1", false},
        {{}, {"10.0.0.1"}, "10.0.0.2", true},
        {{}, {"10.0.0.5-10.0.0.9"}, "10.0.0.7", false},
        // A ban written differently still bans: refusing less than listed would be unsafe.
        {{}, {"010.000.000.001"}, "10.0.0.1", false},
        {{}, {"::ffff:10.0.0.1"}, "10.0.0.1", false},
        // With a ban list the allow list is not consulted.
        {{"192.168.1.1"}, {"10.0.0.1"}, "192.168.1.2", true},
        {{"192.168.1.1"}, {"10.0.0.1"}, "10.0.0.1", false},
    };
    for (const Case& c : cases) {
        // The order of the braces matters: allow comes first, then ban.
        addressLists() = {c.allow, c.ban};
        EXPECT_EQ(isClientAdmitted(c.address), c.admitted)
            << c.address << " allow " << testing::PrintToString(c.allow) << " ban "
            << testing::PrintToString(c.ban);
    }
}

// "not()" parses successfully but adds nothing, so the filter behaves as if no list had been
// configured.
TEST_F(AddressFilter, EmptyBanListAdmitsEveryone) {
    ASSERT_TRUE(parseAllowAddresses("not()"));
    EXPECT_TRUE(isClientAdmitted("10.0.0.1"));
    EXPECT_EQ(formatAllowAddresses(22), "Accept any addresses");
}

TEST_F(AddressFilter, FormatShowsTheListInForceUnderItsHeading) {
    // The indent is the argument plus two blanks and then a tab: 22 gives the 24 blanks here, and
    // 0 gives the two blanks expected in the last check.
    const std::string row = std::string(24, ' ') + "\t";
    EXPECT_EQ(formatAllowAddresses(22), "Accept any addresses");

    addressLists().allow = {"192.168.1.2"};
    EXPECT_EQ(formatAllowAddresses(22), "Allow:\n" + row + "192.168.1.2");

    // The allow entry set above is still there, so this also shows that only the ban list is
    // printed once it has entries.
    addressLists().ban = {"10.0.0.1", "10.0.0.5-10.0.0.9"};
    EXPECT_EQ(formatAllowAddresses(22), "Bans:\n" + row + "10.0.0.1\n" + row + "10.0.0.5-10.0.0.9");
    EXPECT_EQ(formatAllowAddresses(0), "Bans:\n  \t10.0.0.1\n  \t10.0.0.5-10.0.0.9");
}

}  // namespace
}  // namespace nimb::access

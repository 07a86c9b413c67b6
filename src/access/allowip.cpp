/*
 * Decides whether a client address may connect, from a ban list and an allow list of single IPv4
 * addresses and ranges. parseAllowAddresses checks entries as it reads them but stores them as
 * text, so range matching parses them again for each test. Numeric comparisons go through
 * parseIPv4, which turns plain and IPv4-mapped IPv6 notation into one 32-bit value. Start-up
 * parsing fills addressLists(); addressListsInForce() and putInForce() read and replace the set in
 * force through a holder of its own.
 */
#include "access/allowip.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>

#include <arpa/inet.h>
#include <fmt/format.h>

#include "base/in_force.hpp"
#include "base/textops.hpp"
#include "base/textrows.hpp"

namespace nimb::access {

namespace {

// The parts are views into the text, which must outlive them. Empty parts are kept ("a,,b" gives
// three), but an empty text gives no parts at all.
std::vector<std::string_view> splitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (const auto part : std::views::split(text, separator))
        parts.emplace_back(part.begin(), part.end());
    return parts;
}

// Dotted decimal written by hand: inet_pton refuses leading zeros ("192.168.001.005"),
// which operators do write.
std::optional<std::uint32_t> parseDottedQuad(std::string_view text) {
    const std::vector<std::string_view> parts = splitOn(text, '.');
    if (parts.size() != 4) return std::nullopt;
    std::uint32_t value = 0;
    for (std::string_view part : parts) {
        if (part.empty()) return std::nullopt;
        unsigned number = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + static_cast<unsigned>(c - '0');
            // Tested after each digit, so a long run of digits cannot overflow the number, while
            // leading zeros pass: "005" gives 5.
            if (number > 255) return std::nullopt;
        }
        value = (value << 8) | number;
    }
    return value;
}

// Only IPv6 texts whose value is ::ffff:a.b.c.d count. A dotted tail is rewritten as two
// hex groups first so that it follows the same leading-zero rule as a plain address.
std::optional<std::uint32_t> parseMappedIPv6(std::string_view text) {
    std::string rewritten(text);
    const std::size_t lastColon = text.rfind(':');
    const std::string_view tail = text.substr(lastColon + 1);
    if (tail.find('.') != std::string_view::npos) {
        const auto tailValue = parseDottedQuad(tail);
        if (!tailValue) return std::nullopt;
        rewritten = fmt::format("{}{:x}:{:x}", text.substr(0, lastColon + 1), *tailValue >> 16,
                                *tailValue & 0xFFFF);
    }
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET6, rewritten.c_str(), bytes.data()) != 1) return std::nullopt;
    constexpr std::array<unsigned char, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (!std::equal(mappedPrefix.begin(), mappedPrefix.end(), bytes.begin())) return std::nullopt;
    return (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
           (std::uint32_t{bytes[14]} << 8) | std::uint32_t{bytes[15]};
}

// The numeric value of an IPv4 address, or nothing for any other text.
std::optional<std::uint32_t> parseIPv4(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return parseMappedIPv6(text);
    return parseDottedQuad(text);
}

// Matters for single entries only; ranges are compared by value in either mode.
enum class SingleEntryMatch { Text, Value };

bool entryMatches(std::string_view address, std::string_view entry, SingleEntryMatch mode) {
    const std::vector<std::string_view> ends = splitOn(entry, '-');
    const auto client = parseIPv4(address);
    // Whatever "-" does not split into exactly two parts is a single entry. Equal text matches in
    // both modes, before any value is compared.
    if (ends.size() != 2) {
        if (entry == address) return true;
        if (mode == SingleEntryMatch::Text) return false;
        const auto single = parseIPv4(entry);
        return client && single && *client == *single;
    }
    const auto low = parseIPv4(ends[0]);
    const auto high = parseIPv4(ends[1]);
    // Both ends belong to the range. A client address that does not parse lies in no range.
    return client && low && high && *low <= *client && *client <= *high;
}

bool listContains(std::string_view address, const std::vector<std::string>& list,
                  SingleEntryMatch mode) {
    return std::ranges::any_of(
        list, [&](const std::string& entry) { return entryMatches(address, entry, mode); });
}

bool isValidEntry(std::string_view item) {
    const std::vector<std::string_view> ends = splitOn(item, '-');
    if (ends.size() != 2) return checkIPv4(item);
    const auto low = parseIPv4(ends[0]);
    const auto high = parseIPv4(ends[1]);
    return low && high && *low <= *high;
}

}  // namespace

AddressLists& addressLists() {
    static AddressLists instance;
    return instance;
}

namespace {
InForce<AddressLists>& listsInForce() {
    static InForce<AddressLists> lists(addressLists());
    return lists;
}
}  // namespace

std::shared_ptr<const AddressLists> addressListsInForce() {
    return listsInForce().get();
}

void putInForce(AddressLists lists) {
    listsInForce().put(std::move(lists));
}

bool checkIPv4(std::string_view text) {
    return parseIPv4(text).has_value();
}

// Lower-casing ASCII only is enough: no other character lower-cases to a letter that can
// appear in "not(" or in an address, so the same texts pass.
bool parseAllowAddresses(std::string_view text) {
    return parseAllowAddresses(text, addressLists());
}

bool parseAllowAddresses(std::string_view text, AddressLists& lists) {
    if (text.empty()) return true;
    const std::string lower = lowerAscii(text);
    std::string_view entries = lower;
    std::vector<std::string>* list = &lists.allow;
    if (entries.starts_with("not(") && entries.ends_with(")")) {
        list = &lists.ban;
        // Drops the 4 characters of "not(" and the closing ")". Both tests above passed, so the
        // text has at least 5 characters and the length cannot wrap; "not()" adds no entry.
        entries = entries.substr(4, entries.size() - 5);
    }
    for (std::string_view item : splitOn(entries, ',')) {
        if (item.empty()) continue;
        if (!isValidEntry(item)) return false;
        list->emplace_back(item);
    }
    return true;
}

bool checkIPisAllow(std::string_view address, const std::vector<std::string>& list) {
    return listContains(address, list, SingleEntryMatch::Text);
}

// A single allow entry is compared as text (a differently written address is refused), but
// a single ban entry also by value: "010.000.000.001" must ban 10.0.0.1, not let it through.
bool isClientAdmitted(std::string_view address) {
    return isClientAdmitted(address, addressLists());
}

bool isClientAdmitted(std::string_view address, const AddressLists& lists) {
    // A ban list with entries decides alone: the allow list is not consulted, and a client that no
    // ban entry matches is admitted.
    if (!lists.ban.empty()) return !listContains(address, lists.ban, SingleEntryMatch::Value);
    if (!lists.allow.empty()) return checkIPisAllow(address, lists.allow);
    return true;
}

std::string formatAllowAddresses(int indent) {
    const AddressLists& lists = addressLists();
    if (lists.ban.empty() && lists.allow.empty()) return "Accept any addresses";
    // Only the list that decides is shown, with the same precedence as in isClientAdmitted.
    const bool bans = !lists.ban.empty();
    std::vector<std::string> lines{bans ? "Bans:" : "Allow:"};
    const std::vector<std::string>& entries = bans ? lists.ban : lists.allow;
    lines.insert(lines.end(), entries.begin(), entries.end());
    return splitArray2Rows(indent + 2, lines);
}

}  // namespace nimb::access

#include "access/account.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <ranges>
#include <vector>

#include <openssl/crypto.h>

#include "base/in_force.hpp"
#include "base/textops.hpp"
#include "base/textrows.hpp"
#include "wildcard/wildcard.hpp"

namespace nimb::access {

namespace {

const std::string rootDirectory = "/";

// Masks are upper-cased for ASCII only, on purpose: with simple Unicode case mapping no
// other character becomes R, W or D, and full mapping would turn U+1E98 into "W" plus a
// combining ring, granting write from a mask that holds no W. Leaving non-ASCII bytes alone
// can only grant less.
std::string upperCaseMask(std::string_view mask) {
    return upperAscii(mask);
}

bool removeSuffixChar(std::string& text, char c) {
    if (!text.ends_with(c)) return false;
    text.pop_back();
    return true;
}

// At most two backslashes, then at most two slashes: "pub/", "pub\" and "pub//" name pub.
void trimTrailingSeparators(std::string& directory) {
    if (directory == rootDirectory) return;
    for (char separator : {'\\', '/'}) {
        if (removeSuffixChar(directory, separator)) removeSuffixChar(directory, separator);
    }
}

bool containsLetter(std::string_view mask, char letter) {
    return mask.find(letter) != std::string_view::npos;
}

std::string formatRuleRow(const std::string& pattern, const std::string& mask) {
    const std::string shownMask = mask.empty() ? "_" : mask;
    const std::string shownPattern = pattern == rootDirectory ? pattern : "/" + pattern;
    return "\"" + shownPattern + "\": " + shownMask;
}

}  // namespace

Authority::Authority() {
    reset(guestStartMask);
}

Authority& authority() {
    static Authority instance;
    return instance;
}

namespace {
InForce<Authority>& rulesInForce() {
    static InForce<Authority> rules(authority());
    return rules;
}
}  // namespace

std::shared_ptr<const Authority> authorityInForce() {
    return rulesInForce().get();
}

void putInForce(Authority rules) {
    rulesInForce().put(std::move(rules));
}

std::pair<std::string, bool> checkMask(std::string_view mask) {
    const std::string upper = upperCaseMask(mask);
    const bool valid = std::ranges::all_of(upper, [](char c) { return containsLetter("RWD", c); });
    if (!valid) return {"", false};
    if (containsLetter(upper, 'D')) return {"RWD", true};
    if (containsLetter(upper, 'W')) return {"RW", true};
    if (containsLetter(upper, 'R')) return {"R", true};
    return {"", true};
}

bool hasNonePermission(std::string_view mask) {
    return !containsLetter(mask, 'R') && !containsLetter(mask, 'W') && !containsLetter(mask, 'D');
}

bool hasWritePermission(std::string_view mask) {
    return containsLetter(mask, 'W');
}

bool hasDeletePermission(std::string_view mask) {
    return containsLetter(mask, 'D');
}

bool Authority::parseAccessRules(std::string_view list) {
    for (const auto item : std::views::split(trimUnicodeWhitespace(list), '|')) {
        if (item.empty()) continue;
        if (!parseRuleItem(std::string_view(item.begin(), item.end()))) return false;
    }
    return true;
}

// Fails without undoing anything: what the item recorded before its bad field stays.
bool Authority::parseRuleItem(std::string_view item) {
    std::vector<std::string_view> fields;
    for (const auto field : std::views::split(item, ':'))
        fields.emplace_back(field.begin(), field.end());
    if (fields.size() < 3 || fields.size() % 2 == 0) return false;

    const std::string user = withoutSpaces(fields[0]);
    const std::string password = withoutSpaces(fields[1]);
    if (user.empty() != password.empty()) return false;
    if (!user.empty()) {
        if (accounts_.contains(user)) return false;
        accounts_[user] = password;
    }

    const auto [rootMask, valid] = checkMask(withoutSpaces(fields[2]));
    if (!valid) return false;
    insertRule(user, rootDirectory, rootMask);

    for (std::size_t i = 3; i + 1 < fields.size(); i += 2) {
        if (fields[i].empty()) return false;
        insertRule(user, std::string(trimUnicodeWhitespace(fields[i])),
                   withoutSpaces(fields[i + 1]));
    }
    return true;
}

void Authority::insertRule(const std::string& user, std::string directory,
                           const std::string& mask) {
    trimTrailingSeparators(directory);
    rules_[user][std::move(directory)] = upperCaseMask(mask);
}

void Authority::clear() {
    reset(guestMaskAfterClear);
}

void Authority::reset(std::string_view guestRootMask) {
    accounts_.clear();
    rules_.clear();
    rules_[""][rootDirectory] = std::string(guestRootMask);
}

std::string Authority::getAccessMask(const std::string& user, const std::string& topDir) const {
    const auto userRules = rules_.find(user);
    if (userRules == rules_.end()) return "";
    const auto& patterns = userRules->second;

    // Several patterns may match one directory (pu? and ?ub both match pub; * also matches
    // "/"). To keep the answer fixed: a pattern written exactly as the directory wins, which
    // also gives "/" its own entry; otherwise the first match in ascending byte order of the
    // patterns, the order of the map.
    if (const auto exact = patterns.find(topDir); exact != patterns.end()) return exact->second;
    for (const auto& [pattern, mask] : patterns) {
        if (wildcard::WildcardPatternMatch(topDir, pattern)) return mask;
    }
    const auto root = patterns.find(rootDirectory);
    return root == patterns.end() ? "" : root->second;
}

// One block per user: its label line, then its rows in the column under it; blocks after
// the first start in the column of the first label.
std::string Authority::formatRules(int indent) const {
    std::vector<std::string> blocks;
    for (const auto& [user, patterns] : rules_) {
        std::vector<std::string> lines{(user.empty() ? "GUEST" : user) + ":"};
        for (const auto& [pattern, mask] : patterns) lines.push_back(formatRuleRow(pattern, mask));
        blocks.push_back(splitArray2Rows(indent + 8, lines));
    }
    return splitArray2Rows(indent, blocks);
}

bool Authority::hasAccount(const std::string& user) const {
    return accounts_.contains(user);
}

bool Authority::checkPassword(const std::string& user, std::string_view password) const {
    const auto account = accounts_.find(user);
    const bool known = account != accounts_.end();
    const bool sameLength = known && account->second.size() == password.size();
    // The comparison always runs over the given password's length, so its time says nothing
    // about whether the user exists or how long the stored password is.
    const char* expected = sameLength ? account->second.data() : password.data();
    const bool sameBytes = CRYPTO_memcmp(expected, password.data(), password.size()) == 0;
    return sameLength && sameBytes;
}

}  // namespace nimb::access

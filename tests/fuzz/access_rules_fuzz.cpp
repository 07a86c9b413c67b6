// Rule lists (--rule and the rule= lines): the first input line is the list, the second a
// client path whose top directory is then looked up for every user.
#include "base/prelude.hpp"

#include <algorithm>

#include "access/account.hpp"
#include "access/clientpath.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace nimb;

bool isMaskOf(const std::map<std::string, std::string>& patterns, const std::string& mask) {
    return mask.empty() || std::any_of(patterns.begin(), patterns.end(),
                                       [&](const auto& entry) { return entry.second == mask; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view input = fuzz::asText(data, size);
    const std::string_view list = fuzz::takeLine(input);
    const std::string top = access::topDirectoryOf(input);

    access::Authority authority;
    const bool parsed = authority.parseAccessRules(list);
    authority.formatRules(2);

    for (const auto& [user, password] : authority.accounts()) {
        FUZZ_CHECK(!user.empty() && !password.empty());
        FUZZ_CHECK(authority.checkPassword(user, password));
        FUZZ_CHECK(!authority.checkPassword(user, password + "x"));
    }
    for (const auto& [user, patterns] : authority.rules()) {
        if (parsed) FUZZ_CHECK(user.empty() || authority.hasAccount(user));
        // A pattern written exactly as the directory decides it, wildcards or not.
        for (const auto& [pattern, mask] : patterns)
            FUZZ_CHECK(authority.getAccessMask(user, pattern) == mask);
        FUZZ_CHECK(isMaskOf(patterns, authority.getAccessMask(user, top)));
    }
    FUZZ_CHECK(authority.getAccessMask("no such user", top).empty());  // names hold no space
    return 0;
}

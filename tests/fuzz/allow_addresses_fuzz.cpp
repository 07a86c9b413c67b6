// Client address lists (--allow and allow=): the first input line is the list, the second a
// client address to admit or refuse.
#include "base/prelude.hpp"

#include "access/allowip.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace nimb;

void checkEntries(const std::vector<std::string>& entries, bool admitted) {
    for (const std::string& entry : entries) {
        FUZZ_CHECK(!entry.empty());
        FUZZ_CHECK(entry.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ,") == std::string::npos);
        // A listed address, or the low end of a listed range, meets the list's verdict.
        const auto dash = entry.find('-');
        const std::string_view address = std::string_view(entry).substr(0, dash);
        if (dash == std::string::npos) FUZZ_CHECK(access::checkIPv4(entry));
        FUZZ_CHECK(access::isClientAdmitted(address) == admitted);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view input = fuzz::asText(data, size);
    const std::string_view list = fuzz::takeLine(input);

    access::AddressLists& lists = access::addressLists();
    lists = {};
    const bool parsed = access::parseAllowAddresses(list);
    access::isClientAdmitted(input);
    access::checkIPv4(input);
    access::formatAllowAddresses(2);
    if (parsed) {
        FUZZ_CHECK(lists.allow.empty() || lists.ban.empty());
        checkEntries(lists.ban, false);
        checkEntries(lists.allow, true);
    }
    lists = {};
    return 0;
}

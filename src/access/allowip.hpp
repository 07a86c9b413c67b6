#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace nimb::access {

// Client address lists: an entry is one IPv4 address or a range "A-B", kept as written
// (lower-cased).
struct AddressLists {
    std::vector<std::string> allow;
    std::vector<std::string> ban;
};

AddressLists& addressLists();

bool parseAllowAddresses(std::string_view text);
bool checkIPv4(std::string_view text);
bool checkIPisAllow(std::string_view address, const std::vector<std::string>& list);
// The front door's first test: false when the client must be refused.
bool isClientAdmitted(std::string_view address);
std::string formatAllowAddresses(int indent);

}  // namespace nimb::access

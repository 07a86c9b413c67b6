#pragma once
#include "base/prelude.hpp"

#include <memory>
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

// The lists read at start-up (command line, then the configuration file).
AddressLists& addressLists();
// The lists in force: those of start-up until a reload puts others in force.
std::shared_ptr<const AddressLists> addressListsInForce();
void putInForce(AddressLists lists);

bool parseAllowAddresses(std::string_view text);
bool checkIPv4(std::string_view text);
bool checkIPisAllow(std::string_view address, const std::vector<std::string>& list);
// The front door's first test: false when the client must be refused.
bool isClientAdmitted(std::string_view address, const AddressLists& lists);
// Against the lists read at start-up.
bool isClientAdmitted(std::string_view address);
// `text` parsed into `lists` as an --allow value adds to them.
bool parseAllowAddresses(std::string_view text, AddressLists& lists);
std::string formatAllowAddresses(int indent);

}  // namespace nimb::access

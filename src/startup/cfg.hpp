#pragma once
#include "base/prelude.hpp"

#include <ostream>
#include <string>

#include "access/account.hpp"
#include "access/allowip.hpp"
#include "base/defs.hpp"

namespace nimb::startup {

// Where a configuration file's values go.
struct ConfigurationTarget {
    Settings& settings;
    access::Authority& authority;
    access::AddressLists& lists;
};

// Applies the INI file `file` over `target` (see parseConfigurationFile); false when the
// file cannot be read or is not INI, which changes nothing.
bool applyConfigurationFile(const std::string& file, const ConfigurationTarget& target,
                            std::ostream& notes);

// Applies the INI file `file` over the settings, the address lists and the access rules;
// only keys of the default section count. Never ends start-up: a file that cannot be read
// or is not INI changes nothing, and a value that cannot be used is passed over. An empty
// name reads nothing. A line on `notes` tells of a file ignored and of values that leave
// the server less protected than the file asked for (a bad allow or rule, a TLS file or a
// token key passed over); values are echoed only where they hold no secret.
void parseConfigurationFile(const std::string& file, std::ostream& notes);

// parseConfigurationFile with its notes kept for the debug log: the console stays silent
// about the file, and the logger is only made from the final settings.
void parseConfigurationFile(const std::string& file);

// Writes the kept notes to the log as warnings; called once the logger is in place.
void logConfigurationNotes();

}  // namespace nimb::startup

#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

#include "share/share.hpp"

// Names in decomposed Unicode (NFD, as macOS sends them) and composed (NFC, as nearly
// everything else writes them) look the same to a user but are different bytes. Each name
// of a client path that exists as sent is used as sent; one that does not is taken in NFC:
// an existing NFC twin is the entry meant (so a save from a Mac replaces the file rather
// than adding a second one of the same look), and a new entry is made under its NFC name.
namespace nimb::webdav {

// NFC of `utf8`; the text unchanged when it is not valid UTF-8.
std::string composedForm(std::string_view utf8);

// The client path (cleaned) of the place `path` means, by the rule above.
std::string placeMeant(const share::Share& share, const std::string& path);

}  // namespace nimb::webdav

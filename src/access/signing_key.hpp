#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>
#include <system_error>

namespace nimb::access {

enum class SigningKeyError {
    noConfigFolder = 1,  // neither XDG_CONFIG_HOME nor a home folder gives an absolute path
    unusableKeyFile,     // the key file holds no usable key (it is left as it is)
    keyFileNotPrivate,   // the key file is open to group or others, or owned by someone else
    keyFileNotRegular,
};
const std::error_category& signingKeyCategory();
std::error_code make_error_code(SigningKeyError e);

inline constexpr std::size_t minSigningKeyLength = 16;

// At least 16 characters, all printable ASCII (blank included, 0x20 to 0x7E).
bool isUsableSigningKey(std::string_view key);

// $XDG_CONFIG_HOME/nimb/token.key, or ~/.config/nimb/token.key.
std::string signingKeyPath(std::error_code& ec);

// The configured key when it is usable; otherwise the key kept in signingKeyPath(),
// made there (owner-only) on first use. "" with ec set on failure. The key is never logged.
std::string loadOrCreateSigningKey(const std::string& configured, std::error_code& ec);

// The key sessions are signed with this run: loadOrCreateSigningKey, with a warning for a
// configured key that is too short and, when no key can be kept, a random one for this run
// only (logins then end with the process). "" only when the system has no randomness.
std::string prepareSigningKey(const std::string& configured);

}  // namespace nimb::access

template <>
struct std::is_error_code_enum<nimb::access::SigningKeyError> : std::true_type {};

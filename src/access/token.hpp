#pragma once
#include "base/prelude.hpp"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "access/account.hpp"

namespace nimb::access {

// Unpadded base64url (RFC 4648, section 5), the alphabet of JSON Web Tokens.
std::string base64urlEncode(std::string_view bytes);
// nullopt for a character outside the alphabet, padding, an impossible length or
// non-zero unused bits in the last character (so each text has one decoding).
std::optional<std::string> base64urlDecode(std::string_view text);

// Local midnight at the start of the calendar day that holds now + 7 days, so a
// session ends at the start of the day one week after the login; nullopt when the
// local time cannot be computed.
std::optional<std::time_t> tokenExpiry(std::time_t now);

// An HS256 session token {"acc":user,"exp":tokenExpiry(now)}; "" when it cannot be made
// (an empty key, a user name that is not valid UTF-8, a failing HMAC).
std::string createToken(const std::string& user, std::string_view key, std::time_t now);
std::string createToken(const std::string& user, std::string_view key);

// The account named by a token signed with key under HS256, HS384 or HS512 whose time
// claims hold at now; "" for anything else, including an account that is gone.
std::string getAccountFromToken(const Authority& registry, std::string_view token,
                                std::string_view key, std::time_t now);
std::string getAccountFromToken(const Authority& registry, std::string_view token,
                                std::string_view key);

}  // namespace nimb::access

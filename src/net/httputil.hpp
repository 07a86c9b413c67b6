#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small HTTP text helpers shared by the engine and the handlers.
namespace nimb::net {

bool iequals(std::string_view a, std::string_view b);

// Decodes %XX escapes ('+' stays '+'); nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text);
// Escapes a path for use in a URL: everything but unreserved characters, '/' and the
// sub-delimiters that are safe in a path segment.
std::string escapePath(std::string_view path);
std::string htmlEscape(std::string_view text);

// RFC 7231 IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::int64_t unixSeconds);
// Accepts IMF-fixdate, RFC 850 and asctime forms.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

std::string_view statusText(unsigned status);

}  // namespace nimb::net

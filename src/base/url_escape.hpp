#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

// Percent-encoding of text put into a URL; which bytes stay as they are depends on the part
// of the URL the text goes into. Every other byte becomes %XX (upper-case hex digits).
namespace nimb {

// For a path: unreserved characters, '/', and the sub-delimiters, ':' and '@' that are safe
// in a path segment stay.
std::string escapePath(std::string_view path);
void appendPathEscaped(std::string& out, std::string_view path);

// For a query value, appended to `out`: unreserved characters stay, a space becomes '+'.
void appendQueryValueEscaped(std::string& out, std::string_view value);

// As a browser's encodeURIComponent: unreserved characters and !'()* stay, a space is %20.
std::string escapeComponent(std::string_view text);

// Only the unreserved characters stay (the strictest form: a header's ext-value, RFC 8187).
void appendUnreservedEscaped(std::string& out, std::string_view text);

}  // namespace nimb

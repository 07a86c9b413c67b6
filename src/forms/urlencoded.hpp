#pragma once
#include "base/prelude.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Decoding of URL queries and application/x-www-form-urlencoded bodies.
namespace nimb::forms {

// "%XX" becomes that byte and '+' a space; a malformed escape gives nullopt.
std::optional<std::string> tryQueryUnescape(std::string_view text);
// Same, but a malformed escape gives the empty text.
std::string queryUnescape(std::string_view text);
// The inverse of a browser's encodeURIComponent: "%XX" becomes that byte and '+' stays
// itself; a malformed escape gives nullopt.
std::optional<std::string> tryComponentUnescape(std::string_view text);

using UrlEncodedVisitor = std::function<void(std::string name, std::string value)>;

// Calls `visit` with each unescaped name=value pair of `text`, in order. Pieces are separated
// by '&' and empty ones skipped; a piece without '=' has an empty value. A pair whose name or
// value holds a malformed escape, or whose name holds a ';', is skipped and the others kept.
void parseUrlEncoded(std::string_view text, const UrlEncodedVisitor& visit);

}  // namespace nimb::forms

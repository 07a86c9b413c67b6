#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

// How a value is written where it stands in an HTML page, so that it stays a value. HTML
// text and quoted attribute values take markupEscaped (base/markup_escape.hpp).
namespace nimb::web {

// Inside a quoted JavaScript string: NUL \t \n \v \f \r " & ' + / < > \ U+2028 U+2029
// become \0 \t \n \x0b \f \r \x22 \x26 \x27 \x2b \/ \x3c \x3e \\ \u2028 \u2029.
std::string escapeJsString(std::string_view text);

// A JSON document in a data block (<script type="application/json">): < > & become
// \u003c \u003e \u0026, so that nothing in it ends the element. Outside its strings JSON
// holds none of them, and inside a string the escape reads the same.
std::string escapeJsonData(std::string_view json);

// The marker that replaces a URL whose scheme is not allowed.
inline constexpr std::string_view unsafeUrlMarker = "#ZgotmplZ";

// A whole URL attribute value (the value begins the attribute): a scheme other than
// http, https or mailto gives the marker; bytes a URL may not hold are percent-encoded
// (existing escapes and the reserved characters stay); then markupEscaped.
std::string escapeUrlAttribute(std::string_view url);

// A value in the middle of a URL attribute: everything but the unreserved characters is
// percent-encoded, then markupEscaped.
std::string escapeUrlPartAttribute(std::string_view part);

}  // namespace nimb::web

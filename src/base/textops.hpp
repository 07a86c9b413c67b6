#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>

// Small text operations: trimming (each named after what it trims), ASCII case and
// case-insensitive comparison. Bytes outside ASCII are never changed by them.
namespace nimb {

// U+FFFD in UTF-8: what stands in for a character that cannot be written where it goes.
inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Space, tab, line feed, vertical tab, form feed, carriage return.
bool isAsciiWhitespace(char c);
// Space or tab: the blanks of HTTP header lines (RFC 9110's OWS).
bool isSpaceOrTab(char c);

std::string_view trimAsciiWhitespace(std::string_view text);
std::string_view trimSpacesAndTabs(std::string_view text);
// ASCII white space and every other white space character of Unicode (in UTF-8), so that
// text pasted with odd spaces still trims.
std::string_view trimUnicodeWhitespace(std::string_view text);

// Removes every space character (U+0020), wherever it stands.
std::string withoutSpaces(std::string_view text);

char lowerAscii(char c);
char upperAscii(char c);
// Changes the case of the ASCII letters only; other bytes stay as they are.
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);

// Equal but for the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);
// Starts with `prefix` but for the case of ASCII letters.
bool istartsWith(std::string_view text, std::string_view prefix);

}  // namespace nimb

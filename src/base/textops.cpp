/*
 * Trims, folds ASCII case and compares text byte by byte, without the C locale. The trimming
 * functions return views into the caller's text, so they copy nothing and are valid only as long
 * as that text is; the functions returning std::string make a new one.
 */
#include "base/textops.hpp"

#include <algorithm>

namespace nimb {

namespace {

// Each entry is a whole UTF-8 sequence of two or three bytes, so matches are made on strings and
// not on single chars.
constexpr std::string_view multiByteSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

enum class End { front, back };

// The length of the Unicode white space character at that end of `text`, 0 when none.
std::size_t unicodeSpaceLength(std::string_view text, End end) {
    if (text.empty()) return 0;
    if (isAsciiWhitespace(end == End::front ? text.front() : text.back())) return 1;
    for (std::string_view space : multiByteSpaces) {
        // Matching whole sequences keeps letters intact: U+00A0 is C2 A0, while "à" is C3 A0 and
        // does not match although its last byte is the same.
        if (end == End::front ? text.starts_with(space) : text.ends_with(space))
            return space.size();
    }
    return 0;
}

// The predicate sees one byte at a time, so this suits single-byte characters only. Text made up
// wholly of trimmed characters ends empty in the first loop.
template <class IsTrimmed>
std::string_view trimWhile(std::string_view text, IsTrimmed isTrimmed) {
    while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool isAsciiWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimAsciiWhitespace(std::string_view text) {
    return trimWhile(text, isAsciiWhitespace);
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    return trimWhile(text, isSpaceOrTab);
}

// Each round removes one character by its own length, so mixed runs such as a tab followed by
// U+3000 go in two rounds, 1 byte and then 3.
std::string_view trimUnicodeWhitespace(std::string_view text) {
    while (const std::size_t n = unicodeSpaceLength(text, End::front)) text.remove_prefix(n);
    while (const std::size_t n = unicodeSpaceLength(text, End::back)) text.remove_suffix(n);
    return text;
}

std::string withoutSpaces(std::string_view text) {
    std::string result;
    // The result is never longer than the input, so one reservation is enough.
    result.reserve(text.size());
    for (char c : text) {
        if (c != ' ') result += c;
    }
    return result;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = lowerAscii(c);
    return lower;
}

std::string upperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = upperAscii(c);
    return upper;
}

bool iequals(std::string_view a, std::string_view b) {
    // The sizes must be compared first: this form of std::equal reads as many bytes from b as a
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

bool istartsWith(std::string_view text, std::string_view prefix) {
    // The size test keeps a shorter text from matching; an empty prefix matches every text.
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace nimb

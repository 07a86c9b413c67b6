/*
 * Rewrites values so that they can stand in a script string, a JSON block or a URL attribute
 * without ending it. The URL functions first percent-encode byte by byte, with a predicate that
 * says which bytes stay, and then apply the HTML escaping. The script and JSON functions replace
 * single characters by escapes that a parser reads back as the same character.
 */
#include "base/prelude.hpp"

#include "web/escapers.hpp"

#include "base/markup_escape.hpp"

namespace nimb::web {

namespace {

// The ranges are spelled out so that no locale plays a part. Bytes above 127 are never unreserved,
// so UTF-8 text is encoded byte by byte.
bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool staysInUrl(unsigned char c) {
    // The percent sign is in the list so that "a%20b" is not encoded a second time. Quotes and
    // parentheses are not, so they are encoded.
    static constexpr std::string_view reserved = "!#$&*+,/:;=?@[]%";
    return isUnreserved(c) || reserved.find(static_cast<char>(c)) != std::string_view::npos;
}

template <class KeepsByte>
std::string percentEncoded(std::string_view text, KeepsByte keeps) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // The conversion to unsigned comes before the shift: a negative char would index outside
        // the hex table. Byte 0xC3 gives 12 and 3, written "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (keeps(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Only http, https and mailto may lead anywhere; a value with a colon before any slash
// names some other scheme (javascript:, data:, vbscript: ...).
bool hasSafeScheme(std::string_view url) {
    const std::size_t colon = url.find(':');
    // Without a colon, or with a slash before it, there is no scheme: "/a:b" is a plain path and
    // passes.
    if (colon == std::string_view::npos || url.substr(0, colon).find('/') != std::string_view::npos)
        return true;
    std::string scheme(url.substr(0, colon));
    // Schemes are compared without regard to case, so "HTTPS:" passes as well. Nothing is trimmed:
    // a leading space stays part of the name and makes it unknown.
    for (char& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace

// Neither quotes nor angle brackets survive, so the result can end neither the string nor the
// script element around it.
std::string escapeJsString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // U+2028 and U+2029 end a line in older JavaScript: E2 80 A8 and E2 80 A9 in UTF-8.
        if (c == '\xE2' && text.substr(i + 1, 2) == "\x80\xA8") {
            out += "\\u2028";
            // Skips the two remaining bytes of the character; the loop's own increment takes the
            // first.
            i += 2;
            continue;
        }
        if (c == '\xE2' && text.substr(i + 1, 2) == "\x80\xA9") {
            out += "\\u2029";
            i += 2;
            continue;
        }
        switch (c) {
            case '\0':
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\v':
                out += "\\x0b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\x22";
                break;
            case '&':
                out += "\\x26";
                break;
            case '\'':
                out += "\\x27";
                break;
            case '+':
                out += "\\x2b";
                break;
            case '/':
                out += "\\/";
                break;
            case '<':
                out += "\\x3c";
                break;
            case '>':
                out += "\\x3e";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string escapeJsonData(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (const char c : json) {
        switch (c) {
            case '<':
                out += "\\u003c";
                break;
            case '>':
                out += "\\u003e";
                break;
            case '&':
                out += "\\u0026";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string escapeUrlAttribute(std::string_view url) {
    // The check needs the start of the URL, so this function is only for a value that begins the
    // attribute. The marker replaces the whole value, not just its scheme.
    if (!hasSafeScheme(url)) return std::string(unsafeUrlMarker);
    return markupEscaped(percentEncoded(url, staysInUrl));
}

std::string escapeUrlPartAttribute(std::string_view part) {
    // Reserved characters are encoded too, so a value cannot add a path segment or a parameter:
    // "a&b" becomes "a%26b" and "a/b" becomes "a%2Fb".
    return markupEscaped(percentEncoded(part, isUnreserved));
}

}  // namespace nimb::web

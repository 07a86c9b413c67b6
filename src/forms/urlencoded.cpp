/*
 * Splits URL-encoded text into pairs and decodes them, with percentDecode() doing the byte work
 * and the plus-sign mode telling query text from component text.
 */
#include "forms/urlencoded.hpp"

#include "net/httputil.hpp"

namespace nimb::forms {

std::optional<std::string> tryQueryUnescape(std::string_view text) {
    return net::percentDecode(text, net::PlusSign::space);
}

std::string queryUnescape(std::string_view text) {
    // The caller cannot tell a malformed text from an empty one here; tryQueryUnescape() keeps
    // them apart.
    return tryQueryUnescape(text).value_or(std::string{});
}

std::optional<std::string> tryComponentUnescape(std::string_view text) {
    return net::percentDecode(text, net::PlusSign::literal);
}

void parseUrlEncoded(std::string_view text, const UrlEncodedVisitor& visit) {
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (piece.empty()) continue;
        // Only the first '=' splits, so "a=b=c" gives the name "a" and the value "b=c".
        auto equals = piece.find('=');
        std::string_view rawName = piece.substr(0, equals);
        std::string_view rawValue =
            equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1);
        // A ';' was once a pair separator too; a name holding one is ambiguous.
        if (rawName.find(';') != std::string_view::npos) continue;
        // Decoding comes after splitting, so an escaped "%26" or "%3D" ends up as data and not as
        // a separator.
        auto name = tryQueryUnescape(rawName);
        auto value = tryQueryUnescape(rawValue);
        if (!name || !value) continue;
        visit(std::move(*name), std::move(*value));
    }
}

}  // namespace nimb::forms

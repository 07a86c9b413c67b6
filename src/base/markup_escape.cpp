#include "base/markup_escape.hpp"

#include "base/textops.hpp"

namespace nimb {

namespace {

// The reference that stands for `c`, or empty when `c` needs none.
std::string_view referenceFor(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&#34;";
        case '\'':
            return "&#39;";
        case '+':
            return "&#43;";
        default:
            return {};
    }
}

// The length in bytes of the character at text[at] when XML 1.0 cannot carry it, else 0.
std::size_t forbiddenLength(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r' ? 0 : 1;
    // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
    const std::string_view next = text.substr(at + 1, 2);
    if (c == 0xEF && (next == "\xBF\xBE" || next == "\xBF\xBF")) return 3;
    return 0;
}

}  // namespace

void appendMarkupEscaped(std::string& out, std::string_view text) {
    std::size_t plain = 0;  // runs of bytes that need nothing are copied at once
    for (std::size_t i = 0; i < text.size();) {
        std::string_view replacement = referenceFor(text[i]);
        std::size_t length = 1;
        if (replacement.empty()) {
            length = forbiddenLength(text, i);
            if (length == 0) {
                ++i;
                continue;
            }
            replacement = replacementCharacter;
        }
        out.append(text.substr(plain, i - plain));
        out.append(replacement);
        i += length;
        plain = i;
    }
    out.append(text.substr(plain));
}

std::string markupEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendMarkupEscaped(out, text);
    return out;
}

}  // namespace nimb

/*
 * Writes text as a quoted JSON string in a single pass. Plain ASCII and valid UTF-8 sequences only
 * extend the current run; a byte that needs an escape or a replacement first flushes that run,
 * then starts a new one behind itself.
 */
#include "base/json_string.hpp"

#include "base/textops.hpp"

namespace nimb {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

bool isContinuation(unsigned char c) {
    return (c & 0xc0) == 0x80;
}

// The length of the valid UTF-8 sequence that starts at text[at] (a byte above 0x7f), or 0
// when it is not one: overlong forms, surrogates and values above U+10FFFF are invalid.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    // Past the end of the text this reads as 0, which is no continuation byte, so a sequence cut
    // short is found invalid without a separate length check.
    const auto byte = [&](std::size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    };
    const unsigned char lead = byte(0);
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    std::size_t length = 0;
    // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // Narrowing the second byte is enough to shut out bad values: after 0xe0 less than 0xa0
        // would be overlong, and after 0xed more than 0x9f would be a surrogate.
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // Likewise, after 0xf0 less than 0x90 would be overlong, and after 0xf4 more than 0x8f
        // would exceed U+10FFFF.
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!isContinuation(byte(i))) return 0;
    return length;
}

void appendEscape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out.append("\\\"");
            return;
        case '\\':
            out.append("\\\\");
            return;
        case '\b':
            out.append("\\b");
            return;
        case '\f':
            out.append("\\f");
            return;
        case '\n':
            out.append("\\n");
            return;
        case '\r':
            out.append("\\r");
            return;
        case '\t':
            out.append("\\t");
            return;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', hexDigits[c >> 4], hexDigits[c & 15]};
            out.append(escaped, sizeof escaped);
        }
    }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t plain = 0;  // runs of bytes that need nothing are copied at once
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t length = utf8SequenceLength(text, i)) {
                i += length;
                continue;
            }
        }
        out.append(text.substr(plain, i - plain));
        if (c >= 0x80)
            out.append(replacementCharacter);
        else
            appendEscape(out, c);
        // Only one byte is skipped, so the bytes after a bad lead are judged afresh: E2 82 41
        // gives two replacement characters and then "A".
        plain = ++i;
    }
    out.append(text.substr(plain));
    out.push_back('"');
}

}  // namespace nimb

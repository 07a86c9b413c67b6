/*
 * Copies text in runs, breaking off at each control byte to write its escape instead.
 */
#include "base/escaped_message.hpp"

namespace nimb::log {

void appendEscapingControls(std::string_view text, spdlog::memory_buf_t& out) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
        if (byte >= 0x20 && byte != 0x7f) continue;
        out.append(text.data() + plainFrom, text.data() + i);
        plainFrom = i + 1;
        // Byte 0x1b becomes \x1b; the three common controls below overwrite the letter and keep
        // two characters.
        char escape[4] = {'\\', 'x', hex[byte >> 4], hex[byte & 0xf]};
        std::size_t length = 4;
        if (byte == '\r' || byte == '\n' || byte == '\t') {
            escape[1] = byte == '\r' ? 'r' : byte == '\n' ? 'n' : 't';
            length = 2;
        }
        out.append(escape, escape + length);
    }
    out.append(text.data() + plainFrom, text.data() + text.size());
}

}  // namespace nimb::log

/*
 * Turns the Upload-Metadata and Upload-Checksum header texts into values, both by way of one
 * strict base64 decoder. Each parser gives nullopt at the first fault and never a partial result,
 * so callers can refuse the request as a whole.
 */
#include "tus/metadata.hpp"

#include <array>

#include "base/textops.hpp"

namespace nimb::tus {

namespace {

// Gives -1 for '=' as well; base64Decode deals with padding before it asks.
int sextetOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::size_t digestLength(Algorithm algorithm) {
    return algorithm == Algorithm::sha1 ? 20 : 32;
}

}  // namespace

// Each 4 characters make 24 bits, or 3 bytes, less one per '='. "TWE=" has the sextets 19, 22, 4
// and 0, which make 0x4D6100; with one padding the last byte is dropped, leaving "Ma". Empty text
// gives an empty string.
std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        std::array<int, 4> sextets{};
        int padding = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            // Anywhere but in the last two places of the last group, '=' falls through to sextetOf
            // and is refused.
            if (c == '=' && last && i >= 2) {
                ++padding;
                sextets[i] = 0;
                continue;
            }
            if (padding > 0) return std::nullopt;  // data after padding
            sextets[i] = sextetOf(c);
            if (sextets[i] < 0) return std::nullopt;
        }
        const unsigned bits = (unsigned(sextets[0]) << 18) | (unsigned(sextets[1]) << 12) |
                              (unsigned(sextets[2]) << 6) | unsigned(sextets[3]);
        out.push_back(static_cast<char>(bits >> 16));
        if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
        if (padding < 1) out.push_back(static_cast<char>(bits & 0xff));
    }
    return out;
}

std::optional<std::map<std::string, std::string>> parseMetadata(std::string_view header) {
    std::map<std::string, std::string> values;
    // A blank header is an empty map; the loop would refuse it for its empty key.
    if (trimSpacesAndTabs(header).empty()) return values;
    while (true) {
        const std::size_t comma = header.find(',');
        const std::string_view pair = trimSpacesAndTabs(header.substr(0, comma));
        const std::size_t space = pair.find(' ');
        const std::string_view key = pair.substr(0, space);
        std::optional<std::string> value = std::string();
        if (space != std::string_view::npos) value = base64Decode(pair.substr(space + 1));
        // A trailing comma leaves an empty pair and so is refused here too.
        if (key.empty() || !value || values.contains(std::string(key))) return std::nullopt;
        values.emplace(std::string(key), std::move(*value));
        if (comma == std::string_view::npos) return values;
        header.remove_prefix(comma + 1);
    }
}

std::optional<Checksum> parseChecksum(std::string_view header) {
    header = trimSpacesAndTabs(header);
    const std::size_t space = header.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view name = header.substr(0, space);
    Algorithm algorithm;
    if (name == "sha1")
        algorithm = Algorithm::sha1;
    else if (name == "sha256")
        algorithm = Algorithm::sha256;
    else
        return std::nullopt;
    auto digest = base64Decode(trimSpacesAndTabs(header.substr(space + 1)));
    // A digest of the wrong length could never match, so it is refused before any data is read.
    if (!digest || digest->size() != digestLength(algorithm)) return std::nullopt;
    return Checksum{algorithm, std::move(*digest)};
}

}  // namespace nimb::tus

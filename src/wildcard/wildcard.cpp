#include "wildcard/wildcard.hpp"

#include <cstddef>
#include <cstdint>

namespace nimb::wildcard {

namespace {

constexpr char32_t replacementChar = U'\uFFFD';
constexpr char32_t star = U'*';
constexpr char32_t questionMark = U'?';

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// Decodes one well-formed UTF-8 sequence at the start of `text` (never empty).
// Returns the code point and its length, or U+FFFD and 1 when the bytes are not
// well-formed (overlong forms, surrogates and values past U+10FFFF included).
std::pair<char32_t, std::size_t> decodeOne(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};

    std::size_t length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) secondLow = 0xA0;   // no overlong forms
        if (lead == 0xED) secondHigh = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) secondLow = 0x90;   // no overlong forms
        if (lead == 0xF4) secondHigh = 0x8F;  // nothing past U+10FFFF
    } else {
        return {replacementChar, 1};
    }

    if (text.size() < length || !isContinuation(byte(1), secondLow, secondHigh)) {
        return {replacementChar, 1};
    }
    value = (value << 6) | (byte(1) & 0x3F);
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(byte(i))) return {replacementChar, 1};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {value, length};
}

// Row i, column j: the first i code points of the text match the first j of the pattern.
class LookupTable {
  public:
    LookupTable(std::size_t rows, std::size_t columns)
        : columns_(columns), cells_(rows * columns, false) {}

    std::vector<bool>::reference at(std::size_t row, std::size_t column) {
        return cells_[row * columns_ + column];
    }

  private:
    std::size_t columns_;
    std::vector<bool> cells_;
};

LookupTable initLookupTable(std::size_t rows, std::size_t columns) {
    return LookupTable(rows, columns);
}

}  // namespace

std::u32string stringToRuneSlice(std::string_view text) {
    std::u32string runes;
    runes.reserve(text.size());
    while (!text.empty()) {
        const auto [rune, length] = decodeOne(text);
        runes.push_back(rune);
        text.remove_prefix(length);
    }
    return runes;
}

namespace {

bool isPlainAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80 || c == '*' || c == '?') return false;
    return true;
}

}  // namespace

bool WildcardPatternMatch(std::string_view text, std::string_view pattern) {
    // Runs for every request: without wildcards or non-ASCII bytes, a match is equality.
    if (isPlainAscii(pattern) && isPlainAscii(text)) return text == pattern;
    const std::u32string textRunes = stringToRuneSlice(text);
    const std::u32string patternRunes = stringToRuneSlice(pattern);
    const std::size_t n = textRunes.size();
    const std::size_t m = patternRunes.size();
    if (m == 0) return n == 0;

    LookupTable table = initLookupTable(n + 1, m + 1);
    table.at(0, 0) = true;
    // Only a run of leading stars can match the empty text.
    for (std::size_t j = 1; j <= m; ++j) {
        if (patternRunes[j - 1] == star) table.at(0, j) = static_cast<bool>(table.at(0, j - 1));
    }
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const char32_t p = patternRunes[j - 1];
            if (p == star) {
                // The star stops here, or it takes one more code point of the text.
                table.at(i, j) = table.at(i, j - 1) || table.at(i - 1, j);
            } else if (p == questionMark || p == textRunes[i - 1]) {
                table.at(i, j) = static_cast<bool>(table.at(i - 1, j - 1));
            }
        }
    }
    return table.at(n, m);
}

}  // namespace nimb::wildcard

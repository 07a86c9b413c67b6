/*
 * Turns INI text into a map of sections in one forward pass. parseIni strips a byte order mark and
 * rejects NUL bytes, then pulls lines from a LineReader and sorts each into comment, header or key
 * line. A key line hands the same reader to joinContinuations, which may consume further lines,
 * and valueOf then takes off quotes or an inline comment. The first bad line ends the parse with
 * its number, and no partial document is returned.
 */
#include "startup/ini.hpp"

#include "base/textops.hpp"

namespace nimb::startup {
namespace {

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view defaultSectionName = "default";
constexpr std::string_view quoteCharacters = "\"'`";
constexpr std::string_view commentStarts = "#;";

// Lookups answer by reference, so a miss needs an object that outlives the call; these stand in
// for it.
const std::vector<std::string> noValues;
const std::string emptyValue;
const IniSection emptySection;

// Hands out the lines of a text one by one, without their line ends.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : rest_(text) {}

    bool next(std::string_view& line) {
        if (rest_.empty()) return false;
        ++number_;
        const std::size_t end = rest_.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            line = rest_;
            rest_ = {};
            return true;
        }
        line = rest_.substr(0, end);
        const bool crlf = rest_[end] == '\r' && end + 1 < rest_.size() && rest_[end + 1] == '\n';
        rest_.remove_prefix(end + (crlf ? 2 : 1));
        return true;
    }

    std::size_t number() const { return number_; }

  private:
    std::string_view rest_;
    std::size_t number_ = 0;
};

// One search settles a text without NUL; the lines are walked only to find the number for the
// error.
std::optional<std::size_t> lineWithNul(std::string_view text) {
    if (text.find('\0') == std::string_view::npos) return std::nullopt;
    LineReader lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (line.find('\0') != std::string_view::npos) return lines.number();
    }
    return std::nullopt;
}

// "default" and "Default" both become "", the key that lines before the first header use, so they
// all land in one section.
std::string sectionKey(std::string_view name) {
    std::string key = lowerAscii(name);
    return key == defaultSectionName ? std::string() : key;
}

bool isCommentOrNothing(std::string_view text) {
    text = trimAsciiWhitespace(text);
    return text.empty() || commentStarts.find(text.front()) != std::string_view::npos;
}

// The name of a header line "[name]", which may be followed by a comment.
std::optional<std::string_view> headerName(std::string_view line) {
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = trimAsciiWhitespace(line.substr(1, close - 1));
    if (name.empty() || !isCommentOrNothing(line.substr(close + 1))) return std::nullopt;
    return name;
}

// The value as written after the separator, continuation lines joined.
std::string joinContinuations(std::string_view first, LineReader& lines) {
    std::string raw(trimAsciiWhitespace(first));
    std::string_view next;
    // A joined line may itself end in a backslash, so the test repeats on the result: "a\", "b\"
    // and "c" become "abc". The lines taken here never reach parseIni's loop, so a header or
    // comment after a backslash is value text.
    while (!raw.empty() && raw.back() == '\\') {
        raw.pop_back();
        if (!lines.next(next)) break;
        raw.append(trimAsciiWhitespace(next));
    }
    return raw;
}

std::optional<std::string> quotedValue(std::string_view raw) {
    if (raw.empty() || quoteCharacters.find(raw.front()) == std::string_view::npos) {
        return std::nullopt;
    }
    // The search starts past the opening quote, so a lone quote character has no close. In "a;b" #
    // x, with the double quotes, close is 4 and the value is a;b, its semicolon kept.
    const std::size_t close = raw.find(raw.front(), 1);
    if (close == std::string_view::npos || !isCommentOrNothing(raw.substr(close + 1))) {
        return std::nullopt;
    }
    return std::string(raw.substr(1, close - 1));
}

std::string valueOf(std::string_view raw) {
    raw = trimAsciiWhitespace(raw);
    if (auto quoted = quotedValue(raw)) return std::move(*quoted);
    return std::string(trimAsciiWhitespace(raw.substr(0, raw.find_first_of(commentStarts))));
}

}  // namespace

// Stores the key as given: the caller must pass it in lower case, because all() looks up the
// lower-cased form.
void IniSection::add(std::string key, std::string value) {
    entries_[std::move(key)].push_back(std::move(value));
}

const std::vector<std::string>& IniSection::all(std::string_view key) const {
    const auto found = entries_.find(lowerAscii(key));
    return found == entries_.end() ? noValues : found->second;
}

const std::string& IniSection::first(std::string_view key) const {
    const std::vector<std::string>& values = all(key);
    return values.empty() ? emptyValue : values.front();
}

const IniSection& IniDocument::section(std::string_view name) const {
    const auto found = sections.find(sectionKey(trimAsciiWhitespace(name)));
    return found == sections.end() ? emptySection : found->second;
}

std::optional<IniDocument> parseIni(std::string_view text, IniError& error) {
    error = {};
    if (text.starts_with(utf8Bom)) text.remove_prefix(utf8Bom.size());

    // A NUL would cut a value short where it meets the C library (file names).
    if (const auto nulLine = lineWithNul(text)) {
        error = {*nulLine, "a NUL byte is not INI text"};
        return std::nullopt;
    }

    IniDocument document;
    // Inserting into a std::map does not move its other nodes, so this pointer stays valid while
    // later headers add sections. The default section exists even when the text is empty.
    IniSection* current = &document.sections[""];
    LineReader lines(text);
    std::string_view line;
    const auto fail = [&](std::string reason) {
        error = {lines.number(), std::move(reason)};
        return std::nullopt;
    };
    while (lines.next(line)) {
        const std::string_view content = trimAsciiWhitespace(line);
        if (isCommentOrNothing(content)) continue;
        if (content.front() == '[') {
            const auto name = headerName(content);
            if (!name) return fail("a section header is a name in square brackets");
            current = &document.sections[sectionKey(*name)];
            continue;
        }
        const std::size_t separator = content.find_first_of("=:");
        if (separator == std::string_view::npos) {
            return fail("not a section header, a key line or a comment");
        }
        const std::string_view key = trimAsciiWhitespace(content.substr(0, separator));
        if (key.empty()) return fail("a key line needs a name before its \"=\" or \":\"");
        const std::string raw = joinContinuations(content.substr(separator + 1), lines);
        current->add(lowerAscii(key), valueOf(raw));
    }
    return document;
}

}  // namespace nimb::startup

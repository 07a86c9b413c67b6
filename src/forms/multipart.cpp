#include "forms/multipart.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "base/find_bytes.hpp"
#include "base/textops.hpp"

namespace nimb::forms {

namespace {

constexpr auto npos = std::string_view::npos;

void skipBlanks(std::string_view& text) {
    while (!text.empty() && isSpaceOrTab(text.front())) text.remove_prefix(1);
}

bool isSeparator(char c) {
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) != npos;
}

bool isTokenChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && !isSeparator(c);
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Unquoted values are taken leniently: boundaries often hold '=', '/' or ':'.
bool isBareValueChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != ';' && c != '"';
}

struct Parameter {
    std::string_view name;
    std::string value;
};

// A parameter value, quoted or bare, taken from the front of `text`. In a quoted value a
// backslash escapes only a separator (such as '"' or '\'); before anything else it stays, as
// browsers send names holding a backslash unescaped.
std::optional<std::string> takeValue(std::string_view& text) {
    if (!text.empty() && text.front() == '"') {
        std::string value;
        for (std::size_t i = 1; i < text.size(); ++i) {
            char c = text[i];
            if (c == '"') {
                text.remove_prefix(i + 1);
                return value;
            }
            if (c == '\\' && i + 1 < text.size() && isSeparator(text[i + 1])) c = text[++i];
            value.push_back(c);
        }
        return std::nullopt;  // no closing quote
    }
    std::size_t n = 0;
    while (n < text.size() && isBareValueChar(text[n])) ++n;
    if (n == 0) return std::nullopt;
    std::string value(text.substr(0, n));
    text.remove_prefix(n);
    return value;
}

// The "; name=value" list after a media or disposition type. nullopt when malformed or when
// a name repeats, since a repeated name is ambiguous.
std::optional<std::vector<Parameter>> parseParameters(std::string_view text) {
    std::vector<Parameter> parameters;
    for (;;) {
        skipBlanks(text);
        if (text.empty()) return parameters;
        if (text.front() != ';') return std::nullopt;
        text.remove_prefix(1);
        skipBlanks(text);
        if (text.empty()) return parameters;  // a trailing ';'
        std::size_t n = 0;
        while (n < text.size() && isTokenChar(text[n])) ++n;
        if (n == 0) return std::nullopt;
        std::string_view name = text.substr(0, n);
        text.remove_prefix(n);
        skipBlanks(text);
        if (text.empty() || text.front() != '=') return std::nullopt;
        text.remove_prefix(1);
        skipBlanks(text);
        auto value = takeValue(text);
        if (!value) return std::nullopt;
        for (const auto& seen : parameters)
            if (iequals(seen.name, name)) return std::nullopt;
        parameters.push_back({name, std::move(*value)});
    }
}

const Parameter* findParameter(const std::vector<Parameter>& parameters, std::string_view name) {
    for (const auto& parameter : parameters)
        if (iequals(parameter.name, name)) return &parameter;
    return nullptr;
}

// Splits "type; parameters" into the trimmed type and the parameter list.
std::pair<std::string_view, std::string_view> splitType(std::string_view value) {
    auto semicolon = value.find(';');
    return {trimSpacesAndTabs(value.substr(0, semicolon)),
            semicolon == npos ? std::string_view{} : value.substr(semicolon)};
}

void readDisposition(std::string_view value, PartHeader& part) {
    auto [type, rest] = splitType(value);
    if (!iequals(type, "form-data")) return;
    auto parameters = parseParameters(rest);
    if (!parameters) return;
    if (const auto* name = findParameter(*parameters, "name")) part.name = name->value;
    if (const auto* filename = findParameter(*parameters, "filename"))
        part.filename = filename->value;
}

// The header lines of a part (without the blank line that ends them). The first of each
// header counts; folded continuation lines are joined. nullopt when a line is malformed.
std::optional<PartHeader> parsePartHeaders(std::string_view lines) {
    std::optional<std::string> disposition, contentType;
    std::string* folded = nullptr;  // the value a continuation line extends, if kept
    bool anyHeader = false;
    while (!lines.empty()) {
        auto eol = lines.find("\r\n");
        std::string_view line = lines.substr(0, eol);
        lines = eol == npos ? std::string_view{} : lines.substr(eol + 2);
        if (line.empty() || line.find_first_of("\r\n") != npos) return std::nullopt;
        if (isSpaceOrTab(line.front())) {
            if (!anyHeader) return std::nullopt;
            if (folded) folded->append(" ").append(trimSpacesAndTabs(line));
            continue;
        }
        auto colon = line.find(':');
        if (colon == npos || !isToken(line.substr(0, colon))) return std::nullopt;
        std::string_view name = line.substr(0, colon);
        std::string_view value = trimSpacesAndTabs(line.substr(colon + 1));
        anyHeader = true;
        folded = nullptr;
        if (iequals(name, "Content-Disposition") && !disposition)
            folded = &disposition.emplace(value);
        else if (iequals(name, "Content-Type") && !contentType)
            folded = &contentType.emplace(value);
    }
    PartHeader part;
    if (contentType) part.contentType = std::move(*contentType);
    if (disposition) readDisposition(*disposition, part);
    return part;
}

// Length of the header block at the front of `text` including its closing blank line, or
// npos when it is not complete yet. `from` skips what an earlier call already searched.
std::size_t headerBlockEnd(std::string_view text, std::size_t from) {
    if (text.starts_with("\r\n")) return 2;
    auto blank = text.find("\r\n\r\n", from);
    return blank == npos ? npos : blank + 4;
}

constexpr std::size_t maxBoundary = 70;

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
    auto [type, rest] = splitType(contentType);
    if (!iequals(type, "multipart/form-data")) return std::nullopt;
    auto parameters = parseParameters(rest);
    if (!parameters) return std::nullopt;
    const auto* boundary = findParameter(*parameters, "boundary");
    if (!boundary || boundary->value.empty() || boundary->value.size() > maxBoundary)
        return std::nullopt;
    return boundary->value;
}

MultipartParser::MultipartParser(std::string boundary, std::size_t maxHeaderBytes)
    : delimiter_("\r\n--" + boundary), maxHeaderBytes_(maxHeaderBytes) {
    if (boundary.empty() || boundary.size() > maxBoundary)
        throw std::invalid_argument("multipart boundary must have 1 to 70 characters");
    // The first boundary may open the body with no line break before it.
    held_ = "\r\n";
}

std::size_t MultipartParser::bufferLimit() const {
    return std::max(maxHeaderBytes_, delimiter_.size() + 2);
}

void MultipartParser::feed(std::span<const char> piece) {
    if (state_ == State::done || state_ == State::failed) return;
    settle();
    data_ = {};
    if (finished_) throw std::logic_error("MultipartParser: feed() after finish()");
    if (!piece_.empty()) throw std::logic_error("MultipartParser: feed() before NeedMore");
    piece_ = piece;
}

void MultipartParser::finish() {
    finished_ = true;
}

auto MultipartParser::next() -> Event {
    settle();
    data_ = {};
    for (;;) {
        std::optional<Event> event;
        switch (state_) {
            case State::preamble:
            case State::data:
                event = scanBody();
                break;
            case State::boundaryPadding:
            case State::boundaryEnd:
                event = scanBoundaryLine();
                break;
            case State::headers:
                event = scanHeaders();
                break;
            case State::closing:
                state_ = State::done;
                release();
                return Event::Done;
            case State::done:
                return Event::Done;
            case State::failed:
                return Event::Error;
        }
        if (event) return *event;
    }
}

std::span<const char> MultipartParser::window() const {
    if (heldBegin_ < held_.size()) return {held_.data() + heldBegin_, held_.size() - heldBegin_};
    return piece_;
}

void MultipartParser::consume(std::size_t n) {
    if (heldBegin_ < held_.size()) {
        heldBegin_ += n;
        if (heldBegin_ == held_.size()) {
            held_.clear();
            heldBegin_ = 0;
        }
    } else {
        piece_ = piece_.subspan(n);
    }
}

void MultipartParser::settle() {
    consume(pendingConsume_);
    pendingConsume_ = 0;
}

bool MultipartParser::topUp(std::size_t target) {
    held_.erase(0, heldBegin_);
    heldBegin_ = 0;
    if (piece_.empty() || held_.size() >= target) return false;
    std::size_t n = std::min(piece_.size(), target - held_.size());
    held_.append(piece_.data(), n);
    piece_ = piece_.subspan(n);
    return true;
}

void MultipartParser::release() {
    held_ = std::string{};
    heldBegin_ = 0;
    piece_ = {};
}

// A delimiter is "\r\n--boundary" followed by "--" (the last one) or by blanks and CRLF.
// The same bytes followed by anything else are data, as a boundary cannot occur in a part.
auto MultipartParser::classify(std::string_view text, std::size_t pos) const -> Match {
    std::size_t after = pos + delimiter_.size();
    if (after >= text.size()) return Match::partial;
    char c = text[after];
    if (c == '-') {
        if (after + 1 >= text.size()) return Match::partial;
        return text[after + 1] == '-' ? Match::close : Match::notDelimiter;
    }
    if (c == '\r' || isSpaceOrTab(c)) return Match::next;
    return Match::notDelimiter;
}

// The delimiter's next place in `text` at or after `from`. A file's bytes hold a carriage
// return every few hundred bytes, so a search that stops at each one (as find() does) costs
// far more than one that looks for the delimiter's first and last bytes together.
std::size_t MultipartParser::findFrom(std::string_view text, std::size_t from) const {
    if (from >= text.size()) return npos;
    const std::size_t found = findBytes(text.substr(from), delimiter_);
    return found == npos ? npos : from + found;
}

auto MultipartParser::findDelimiter(std::string_view text) const -> Candidate {
    const std::string_view delimiter = delimiter_;
    std::size_t from = 0;
    for (std::size_t pos; (pos = findFrom(text, from)) != npos; from = pos + 1) {
        Match match = classify(text, pos);
        if (match != Match::notDelimiter) return {pos, match};
    }
    // A delimiter cut short by the end of the text.
    std::size_t tail = text.size() >= delimiter.size() ? text.size() - delimiter.size() + 1 : 0;
    for (std::size_t pos = std::max(from, tail); pos < text.size(); ++pos)
        if (text[pos] == '\r' && delimiter.starts_with(text.substr(pos)))
            return {pos, Match::partial};
    return {npos, Match::none};
}

// Part data (or the preamble, which is dropped) up to the next delimiter.
auto MultipartParser::scanBody() -> std::optional<Event> {
    const bool inPart = state_ == State::data;
    auto bytes = window();
    if (bytes.empty()) return endOfInput();
    auto [pos, match] = findDelimiter({bytes.data(), bytes.size()});
    if (match == Match::none || pos > 0) {
        if (partStart_) {  // the line break ending the headers opens no delimiter: drop it
            consume(2);
            partStart_ = false;
            return std::nullopt;
        }
        std::size_t n = match == Match::none ? bytes.size() : pos;
        if (!inPart) {
            consume(n);
            return std::nullopt;
        }
        data_ = bytes.first(n);
        pendingConsume_ = n;
        return Event::PartData;
    }
    if (match != Match::partial) partStart_ = false;
    switch (match) {
        case Match::next:
            consume(delimiter_.size());
            state_ = State::boundaryPadding;
            break;
        case Match::close:
            consume(delimiter_.size() + 2);
            state_ = State::closing;
            break;
        default:  // partial: hold it back until the bytes that settle it arrive
            if (topUp(delimiter_.size() + 2)) return std::nullopt;
            if (!finished_ || !inPart) return endOfInput();
            return settleAtEnd();
    }
    if (inPart) return Event::PartEnd;
    return std::nullopt;
}

// The body ended inside a part: the bytes held back were no delimiter after all, so they
// are handed out before the error that the missing closing boundary gives.
auto MultipartParser::settleAtEnd() -> Event {
    if (partStart_) {
        consume(2);
        partStart_ = false;
    }
    auto bytes = window();
    if (bytes.empty()) return endOfInput();
    data_ = bytes;
    pendingConsume_ = bytes.size();
    return Event::PartData;
}

// The rest of a boundary line: blanks, then CRLF.
auto MultipartParser::scanBoundaryLine() -> std::optional<Event> {
    auto bytes = window();
    if (bytes.empty()) return endOfInput();
    char c = bytes.front();
    if (state_ == State::boundaryPadding && (isSpaceOrTab(c) || c == '\r')) {
        consume(1);
        if (c == '\r') state_ = State::boundaryEnd;
        return std::nullopt;
    }
    if (state_ == State::boundaryEnd && c == '\n') {
        consume(1);
        state_ = State::headers;
        headerScanFrom_ = 0;
        return std::nullopt;
    }
    return fail("malformed boundary line");
}

// A part's header block, gathered in held_ up to the size cap.
auto MultipartParser::scanHeaders() -> std::optional<Event> {
    for (;;) {
        std::string_view block(held_.data() + heldBegin_, held_.size() - heldBegin_);
        std::size_t end = headerBlockEnd(block, headerScanFrom_);
        if (end != npos) {
            if (end > maxHeaderBytes_) return fail("part header too large");
            auto header = parsePartHeaders(block.substr(0, end == 2 ? 0 : end - 4));
            if (!header) return fail("malformed part header");
            part_ = std::move(*header);
            // The line break ending the block may also begin the delimiter of an empty part.
            consume(end - 2);
            partStart_ = true;
            state_ = State::data;
            return Event::PartBegin;
        }
        if (block.size() >= maxHeaderBytes_) return fail("part header too large");
        headerScanFrom_ = block.size() > 3 ? block.size() - 3 : 0;
        if (!topUp(maxHeaderBytes_)) return endOfInput();
    }
}

auto MultipartParser::endOfInput() -> Event {
    if (!finished_) return Event::NeedMore;
    return fail(state_ == State::preamble ? "no boundary in the body"
                                          : "body ended before the closing boundary");
}

auto MultipartParser::fail(std::string_view reason) -> Event {
    error_ = reason;
    state_ = State::failed;
    release();
    return Event::Error;
}

}  // namespace nimb::forms

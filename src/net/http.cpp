/*
 * Turns the engine's raw request data into a Request with a decoded path and a separate query, and
 * builds the whole-answer helpers on the primitives that a concrete ResponseWriter supplies. Body
 * reading goes through BodySource: pieces come from readBody, and the helpers here either copy
 * them out in portions or collect them up to a cap. Malformed targets and oversized bodies leave
 * as HttpError, carrying the status to answer with.
 */
#include "net/http.hpp"

#include <algorithm>
#include <cstring>

namespace nimb::net {

namespace {

// Splits a request-target into its path and query; an absolute-form target
// ("http://host/p?q") keeps only its path.
std::pair<std::string_view, std::string_view> splitTarget(std::string_view target) {
    if (target == "*") return {target, {}};
    if (target.empty() || target.front() != '/') {
        auto scheme = target.find("://");
        if (scheme == std::string_view::npos || scheme == 0)
            throw HttpError(400, "400 Bad Request");
        auto slash = target.find_first_of("/?", scheme + 3);
        target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash);
        if (target.empty() || target.front() == '?')
            return {"/", target.empty() ? "" : target.substr(1)};
    }
    auto question = target.find('?');
    if (question == std::string_view::npos) return {target, {}};
    return {target.substr(0, question), target.substr(question + 1)};
}

}  // namespace

Request::Request(Init init)
    : method_(std::move(init.method)),
      target_(std::move(init.target)),
      version_(init.version),
      fields_(std::move(init.fields)),
      remoteAddress_(std::move(init.remoteAddress)),
      tls_(init.tls),
      hasBody_(init.hasBody),
      contentLength_(init.contentLength),
      body_(init.body) {
    if (target_ == "*" && method_ != "OPTIONS") throw HttpError(400, "400 Bad Request");
    auto [rawPath, query] = splitTarget(target_);
    // Decoding follows the split, so an escaped "%3F" ends up as a '?' in the path instead of
    // starting the query. A '+' stays as it is.
    auto decoded = percentDecode(rawPath);
    if (!decoded) throw HttpError(400, "400 Bad Request");
    path_ = std::move(*decoded);
    rawQuery_ = std::string(query);
}

std::optional<std::string> Request::cookie(std::string_view name) const {
    for (const auto& field : fields_) {
        if (!iequals(field.name, "Cookie")) continue;
        std::string_view rest = field.value;
        while (!rest.empty()) {
            auto semicolon = rest.find(';');
            std::string_view pair = trimSpacesAndTabs(rest.substr(0, semicolon));
            rest = semicolon == std::string_view::npos ? std::string_view{}
                                                       : rest.substr(semicolon + 1);
            auto equals = pair.find('=');
            // Cookie names, unlike field names, are compared with regard to case; a pair without
            // '=' is skipped.
            if (equals == std::string_view::npos || pair.substr(0, equals) != name) continue;
            std::string_view value = pair.substr(equals + 1);
            // The size check keeps a lone quote from counting as both the opening and the closing
            // one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return std::string(value);
        }
    }
    return std::nullopt;
}

std::string_view Request::remoteIP() const {
    std::string_view address = remoteAddress_;
    return address.substr(0, address.find(':'));
}

Task<std::size_t> BodySource::readBodyInto(std::span<char> into) {
    // A new piece is fetched only once the last is used up, because readBody ends the validity of
    // the earlier one. A 10-byte piece read into 4-byte spans gives 4, 4 and 2. An empty `into`
    // also yields 0, which looks like the end.
    if (rest_.empty()) rest_ = co_await readBody();
    const std::size_t n = std::min(rest_.size(), into.size());
    if (n > 0) std::memcpy(into.data(), rest_.data(), n);
    rest_ = rest_.subspan(n);
    co_return n;
}

Task<std::string> Request::readBodyAll(std::size_t cap) {
    // Refuses a declared length before reading anything, which also bounds the reserve below by
    // `cap`.
    if (contentLength_ && *contentLength_ > cap)
        throw HttpError(413, "413 Request Entity Too Large");
    std::string body;
    if (contentLength_) body.reserve(static_cast<std::size_t>(*contentLength_));
    for (;;) {
        auto piece = co_await readBody();
        if (piece.empty()) break;
        // Catches bodies that declare no length; one of exactly `cap` bytes still passes.
        if (body.size() + piece.size() > cap) throw HttpError(413, "413 Request Entity Too Large");
        body.append(piece.data(), piece.size());
    }
    co_return body;
}

void ResponseWriter::setHeader(std::string_view name, std::string_view value) {
    fields_.set(name, value);
}

void ResponseWriter::addHeader(std::string_view name, std::string_view value) {
    fields_.add(name, value);
}

void ResponseWriter::removeHeader(std::string_view name) {
    fields_.remove(name);
}

Task<void> ResponseWriter::send(unsigned status, std::string_view body) {
    // Must precede writeHeader, which fixes the fields; without a length the body would go out
    // chunked or end with the connection.
    setHeader("Content-Length", std::to_string(body.size()));
    writeHeader(status);
    co_await write(body);
    co_await finish();
}

Task<void> ResponseWriter::sendError(unsigned status, std::string_view text) {
    setHeader("Content-Type", "text/plain; charset=utf-8");
    setHeader("X-Content-Type-Options", "nosniff");
    std::string body;
    body.reserve(text.size() + 1);
    body.append(text).push_back('\n');
    co_await send(status, body);
}

}  // namespace nimb::net

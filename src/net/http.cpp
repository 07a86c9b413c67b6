#include "base/prelude.hpp"

#include "net/http.hpp"

#include <algorithm>
#include <string>

namespace nimb::net {

namespace {

std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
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
    if (method_ == "OPTIONS" && target_ == "*") {
        path_ = "*";
        return;
    }
    if (target_.empty() || target_.front() != '/') throw HttpError(400, "bad request target");
    std::string_view target = target_;
    std::string_view pathPart = target;
    if (auto question = target.find('?'); question != std::string_view::npos) {
        pathPart = target.substr(0, question);
        rawQuery_ = std::string(target.substr(question + 1));
    }
    auto decoded = percentDecode(pathPart);
    if (!decoded) throw HttpError(400, "bad escape in request path");
    path_ = std::move(*decoded);
}

std::string_view Request::header(std::string_view name) const {
    for (const auto& field : fields_)
        if (iequals(field.name, name)) return field.value;
    return {};
}

bool Request::hasHeader(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [name](const Field& field) { return iequals(field.name, name); });
}

std::optional<std::string> Request::cookie(std::string_view name) const {
    for (const auto& field : fields_) {
        if (!iequals(field.name, "Cookie")) continue;
        std::string_view rest = field.value;
        while (!rest.empty()) {
            auto semicolon = rest.find(';');
            std::string_view pair = trimSpaces(rest.substr(0, semicolon));
            rest = semicolon == std::string_view::npos ? std::string_view{}
                                                       : rest.substr(semicolon + 1);
            auto equals = pair.find('=');
            if (equals == std::string_view::npos || trimSpaces(pair.substr(0, equals)) != name)
                continue;
            std::string_view value = trimSpaces(pair.substr(equals + 1));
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

Task<std::string> Request::readBodyAll(std::size_t cap) {
    if (contentLength_ && *contentLength_ > cap) throw HttpError(413, "request body too large");
    std::string body;
    if (!hasBody_ || body_ == nullptr) co_return body;
    for (;;) {
        std::span<const char> piece = co_await body_->readBody();
        if (piece.empty()) break;
        if (piece.size() > cap - body.size()) throw HttpError(413, "request body too large");
        body.append(piece.data(), piece.size());
    }
    co_return body;
}

void ResponseWriter::setHeader(std::string_view name, std::string_view value) {
    removeHeader(name);
    addHeader(name, value);
}

void ResponseWriter::addHeader(std::string_view name, std::string_view value) {
    fields_.push_back(Field{std::string(name), std::string(value)});
}

void ResponseWriter::removeHeader(std::string_view name) {
    std::erase_if(fields_, [name](const Field& field) { return iequals(field.name, name); });
}

std::string_view ResponseWriter::header(std::string_view name) const {
    for (const auto& field : fields_)
        if (iequals(field.name, name)) return field.value;
    return {};
}

Task<void> ResponseWriter::send(unsigned status, std::string_view body) {
    setHeader("Content-Length", std::to_string(body.size()));
    co_await writeHeader(status);
    co_await write(std::span<const char>(body.data(), body.size()));
    co_await finish();
}

Task<void> ResponseWriter::sendError(unsigned status, std::string_view text) {
    setHeader("Content-Type", "text/plain; charset=utf-8");
    setHeader("X-Content-Type-Options", "nosniff");
    std::string body(text);
    body.push_back('\n');
    co_await send(status, body);
}

}  // namespace nimb::net

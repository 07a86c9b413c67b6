#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/named_values.hpp"
#include "net/field_list.hpp"
#include "net/httputil.hpp"
#include "net/task.hpp"

// The request/response abstraction every handler speaks. The engine (connection.cpp)
// implements it over a plain or TLS stream; nothing here depends on Beast.
namespace nimb::net {

// A request error that carries its HTTP status; the engine turns it into the answer.
class HttpError : public std::runtime_error {
  public:
    HttpError(unsigned status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    unsigned status() const { return status_; }

  private:
    unsigned status_;
};

class BodySource {
  public:
    virtual ~BodySource() = default;
    // The next piece of the body, valid until the next call; empty at the end.
    virtual Task<std::span<const char>> readBody() = 0;
    // The next bytes of the body copied into `into` (never more than fit), 0 at the end.
    // A reader uses this or readBody, not both. Engines that can read the socket straight
    // into `into` do so; this one copies from the pieces.
    virtual Task<std::size_t> readBodyInto(std::span<char> into);

  protected:
    std::span<const char> rest_;  // what readBodyInto has not yet handed over of a piece
};

class Request {
  public:
    std::string_view method() const { return method_; }
    std::string_view target() const { return target_; }  // as sent
    const std::string& path() const { return path_; }    // percent-decoded, as sent otherwise
    std::string_view rawQuery() const { return rawQuery_; }
    unsigned version() const { return version_; }  // 10 or 11
    bool isTls() const { return tls_; }

    // First field of that name (case-insensitive), or empty.
    std::string_view header(std::string_view name) const { return fields_.find(name); }
    bool hasHeader(std::string_view name) const { return fields_.contains(name); }
    const FieldList& headers() const { return fields_; }
    // Value of a cookie from the Cookie header(s), or nullopt.
    std::optional<std::string> cookie(std::string_view name) const;

    const std::string& remoteAddress() const { return remoteAddress_; }  // "a.b.c.d:port"
    std::string_view remoteIP() const;                                   // up to the first ':'

    bool hasBody() const { return hasBody_; }
    std::optional<std::uint64_t> contentLength() const { return contentLength_; }
    Task<std::span<const char>> readBody() { return body_->readBody(); }
    Task<std::size_t> readBodyInto(std::span<char> into) { return body_->readBodyInto(into); }
    // Reads the whole body into memory; HttpError 413 beyond `cap` bytes.
    Task<std::string> readBodyAll(std::size_t cap);

    // The form, once read (see forms/forms.hpp): the filter and the handler share one reading.
    std::optional<NamedValues>& formCache() { return form_; }

    // The account the front door resolved for this request; "" for the guest.
    const std::string& user() const { return user_; }
    void setUser(std::string user) { user_ = std::move(user); }

    // Filled by the engine.
    struct Init {
        std::string method;
        std::string target;
        unsigned version = 11;
        FieldList fields;
        std::string remoteAddress;
        bool tls = false;
        bool hasBody = false;
        std::optional<std::uint64_t> contentLength;
        BodySource* body = nullptr;
    };
    // Throws HttpError(400) when the target is not an absolute path or holds a bad escape.
    explicit Request(Init init);
    // The fields, for the connection to reuse their memory once the request is answered.
    FieldList takeFields() { return std::move(fields_); }

  private:
    std::string method_;
    std::string target_;
    std::string path_;
    std::string rawQuery_;
    unsigned version_;
    FieldList fields_;
    std::string remoteAddress_;
    bool tls_;
    bool hasBody_;
    std::optional<std::uint64_t> contentLength_;
    BodySource* body_;
    std::optional<NamedValues> form_;
    std::string user_;
};

class ResponseWriter {
  public:
    virtual ~ResponseWriter() = default;

    // Header fields, set before the header is written. set replaces, add appends.
    void setHeader(std::string_view name, std::string_view value);
    void addHeader(std::string_view name, std::string_view value);
    void removeHeader(std::string_view name);
    // The value of header `name` (replacing any), empty, for the caller to append to in
    // place; valid until the headers next change.
    std::string& headerToFill(std::string_view name) { return fields_.valueToFill(name); }
    std::string_view header(std::string_view name) const { return fields_.find(name); }
    const FieldList& headers() const { return fields_; }

    unsigned status() const { return status_; }
    bool headerWritten() const { return headerWritten_; }
    // Body bytes handed to the connection so far; nothing where the writer does not count.
    virtual std::optional<std::uint64_t> bodyBytesWritten() const { return std::nullopt; }
    // HEAD: everything is sent but the body bytes.
    bool bodySuppressed() const { return suppressBody_; }

    // A whole answer at once: status, headers, Content-Length and body in one write.
    Task<void> send(unsigned status, std::string_view body);
    // The standard plain-text error reply: the text and a line feed.
    Task<void> sendError(unsigned status, std::string_view text);

    // Fixes the status and the header fields; they leave with the first body bytes, or on
    // flush or finish. Without a Content-Length the body is sent chunked (HTTP/1.1) or
    // delimited by the end of the connection (HTTP/1.0).
    virtual void writeHeader(unsigned status) = 0;
    // Body bytes; buffered, reaching the socket when the buffer fills, on flush or finish.
    virtual Task<void> write(std::span<const char> data) = 0;
    virtual Task<void> flush() = 0;
    // `length` bytes of an open file from `offset` (sendfile on plain connections).
    virtual Task<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length) = 0;
    // Space to fill directly (a small file read into the output buffer), then commit.
    virtual std::span<char> prepare(std::size_t size) = 0;
    virtual void commit(std::size_t size) = 0;
    // Ends the body. Called by the engine if the handler did not.
    virtual Task<void> finish() = 0;

    // After this answer the connection is closed.
    void closeAfter() { close_ = true; }
    bool closing() const { return close_; }

  protected:
    // Back to a fresh answer, keeping the memory of the fields.
    void resetAnswer(bool headRequest) {
        fields_.clear();
        status_ = 200;
        headerWritten_ = false;
        suppressBody_ = headRequest;
        close_ = false;
    }

    FieldList fields_;
    unsigned status_ = 200;
    bool headerWritten_ = false;
    bool suppressBody_ = false;
    bool close_ = false;
};

}  // namespace nimb::net

#include "net/connection.hpp"

#include <sys/sendfile.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "base/log.hpp"
#include "net/input_buffer.hpp"
#include "net/request_parser.hpp"

namespace nimb::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::size_t kInitialBuffer = 4 * 1024;  // most request headers fit
constexpr std::size_t kHeaderLimit = 64 * 1024;   // beyond this: 431
constexpr std::size_t kBodyBuffer = 64 * 1024;    // reads while streaming a body
constexpr std::size_t kOutputFlush = 64 * 1024;   // buffered output written at this size
constexpr std::size_t kDirectWrite = 16 * 1024;   // larger pieces skip the output buffer

constexpr std::string_view kCrlf = "\r\n";

template <class Stream>
constexpr bool isPlain = std::is_same_v<Stream, PlainStream>;

template <class Stream>
asio::ip::tcp::socket& socketOf(Stream& stream) {
    if constexpr (isPlain<Stream>)
        return stream;
    else
        return stream.next_layer();
}

// Formatting a date costs more than serving a small file; it changes once a second.
std::string_view currentDate() {
    thread_local std::time_t cachedSecond = 0;
    thread_local std::string cachedText;
    std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        cachedSecond = now;
        cachedText = httpDate(now);
    }
    return cachedText;
}

void appendHex(std::string& out, std::uint64_t value) {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
    out.append(digits, end);
}

// Header values come partly from clients (names in a Location): a line break must never
// start a header of its own.
void appendFieldValue(std::string& out, std::string_view value) {
    for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

template <class Stream>
class StreamWriter final : public ResponseWriter {
public:
    StreamWriter(Stream& stream, const RequestParser& parser, bool headRequest)
        : stream_(stream), parser_(parser), requestVersion_(parser.version) {
        suppressBody_ = headRequest;
    }

    Task<void> writeHeader(unsigned status) override {
        if (headerWritten_) co_return;
        composeHeader(status);
        co_return;
    }

    Task<void> write(std::span<const char> data) override {
        if (!headerWritten_) composeHeader(status_);
        data = acceptBody(data);
        if (data.empty()) co_return;
        if (chunked_) {
            appendHex(out_, data.size());
            out_.append(kCrlf);
        }
        if (data.size() >= kDirectWrite) {
            co_await writeOut(data);
        } else {
            out_.append(data.data(), data.size());
        }
        if (chunked_) out_.append(kCrlf);
        if (out_.size() >= kOutputFlush) co_await writeOut();
    }

    Task<void> flush() override {
        if (!headerWritten_) composeHeader(status_);
        co_await writeOut();
    }

    Task<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override {
        if (!headerWritten_) composeHeader(status_);
        length = acceptBodyLength(length);
        if (length == 0) co_return;
        if (chunked_) {
            appendHex(out_, length);
            out_.append(kCrlf);
        }
        co_await writeOut();
        if constexpr (isPlain<Stream>)
            co_await sendFileZeroCopy(fd, offset, length);
        else
            co_await sendFileCopied(fd, offset, length);
        if (chunked_) out_.append(kCrlf);
    }

    std::span<char> prepare(std::size_t size) override {
        if (!headerWritten_) composeHeader(status_);
        direct_ = !chunked_ && !bodylessFraming();
        if (!direct_) {
            scratch_.resize(size);
            return {scratch_.data(), size};
        }
        preparedAt_ = out_.size();
        out_.resize(preparedAt_ + size);
        return {out_.data() + preparedAt_, size};
    }

    void commit(std::size_t size) override {
        if (!direct_) {
            auto data = acceptBody({scratch_.data(), size});
            if (data.empty()) return;
            if (chunked_) {
                appendHex(out_, data.size());
                out_.append(kCrlf);
            }
            out_.append(data.data(), data.size());
            if (chunked_) out_.append(kCrlf);
            return;
        }
        auto kept = acceptBodyLength(size);
        out_.resize(preparedAt_ + kept);
    }

    Task<void> finish() override {
        if (finished_) co_return;
        finished_ = true;
        if (!headerWritten_) {
            if (header("Content-Length").empty()) setHeader("Content-Length", "0");
            composeHeader(status_);
        }
        if (chunked_) out_.append("0\r\n\r\n");
        // A declared length we could not fill: the client would wait forever.
        if (lengthKnown_ && !bodyless_ && written_ != declared_) close_ = true;
        co_await writeOut();
    }

    bool finished() const { return finished_; }

private:
    bool bodylessFraming() const { return bodyless_; }

    void composeHeader(unsigned status) {
        headerWritten_ = true;
        status_ = status;
        bool statusWithoutBody = status < 200 || status == 204 || status == 304;
        bodyless_ = statusWithoutBody || suppressBody_;

        auto declared = header("Content-Length");
        if (!declared.empty()) {
            std::uint64_t value = 0;
            auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), value);
            if (ec == std::errc{} && end == declared.data() + declared.size()) {
                lengthKnown_ = true;
                declared_ = value;
            } else {
                removeHeader("Content-Length");
            }
        }
        if (status < 200 || status == 204) {
            removeHeader("Content-Length");
            lengthKnown_ = false;
        }
        if (!lengthKnown_ && !statusWithoutBody && !suppressBody_) {
            if (requestVersion_ >= 11)
                chunked_ = true;
            else
                close_ = true;  // HTTP/1.0: the end of the connection ends the body
        }
        // A request body nobody read cannot be skipped safely: end the connection after this.
        if (!parser_.is_done()) close_ = true;

        out_.reserve(256);
        out_.append("HTTP/1.1 ");
        appendHex10(status);
        out_.push_back(' ');
        out_.append(statusText(status));
        out_.append(kCrlf);
        bool hasDate = false;
        for (const auto& field : fields_) {
            if (iequals(field.name, "Connection") || iequals(field.name, "Transfer-Encoding"))
                continue;
            hasDate = hasDate || iequals(field.name, "Date");
            out_.append(field.name);
            out_.append(": ");
            appendFieldValue(out_, field.value);
            out_.append(kCrlf);
        }
        if (!hasDate) {
            out_.append("Date: ");
            out_.append(currentDate());
            out_.append(kCrlf);
        }
        if (chunked_) out_.append("Transfer-Encoding: chunked\r\n");
        if (close_)
            out_.append("Connection: close\r\n");
        else if (requestVersion_ < 11)
            out_.append("Connection: keep-alive\r\n");
        out_.append(kCrlf);
    }

    void appendHex10(unsigned value) {
        char digits[8];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        out_.append(digits, end);
    }

    // Counts body bytes and cuts what exceeds a declared length; HEAD sends none.
    std::span<const char> acceptBody(std::span<const char> data) {
        auto kept = acceptBodyLength(data.size());
        return data.first(static_cast<std::size_t>(kept));
    }

    std::uint64_t acceptBodyLength(std::uint64_t length) {
        if (bodyless_) return 0;
        if (lengthKnown_ && written_ + length > declared_) {
            NIMB_LOG_ERROR("response body longer than its Content-Length; truncated");
            length = declared_ - written_;
            close_ = true;
        }
        written_ += length;
        return length;
    }

    Task<void> writeOut(std::span<const char> extra = {}) {
        if (out_.empty() && extra.empty()) co_return;
        std::array<asio::const_buffer, 2> buffers{asio::buffer(out_),
                                                  asio::buffer(extra.data(), extra.size())};
        co_await asio::async_write(stream_, buffers, asio::use_awaitable);
        out_.clear();
    }

    Task<void> sendFileZeroCopy(int fd, std::uint64_t offset, std::uint64_t length) {
        auto& socket = socketOf(stream_);
        socket.native_non_blocking(true);
        off_t position = static_cast<off_t>(offset);
        while (length > 0) {
            std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
            ssize_t sent = ::sendfile(socket.native_handle(), fd, &position, wanted);
            if (sent > 0) {
                length -= static_cast<std::uint64_t>(sent);
            } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                co_await socket.async_wait(asio::socket_base::wait_write, asio::use_awaitable);
            } else if (sent == 0) {
                throw std::runtime_error("file shorter than announced");
            } else {
                throw boost::system::system_error(error_code(errno, boost::system::system_category()));
            }
        }
    }

    Task<void> sendFileCopied(int fd, std::uint64_t offset, std::uint64_t length) {
        scratch_.resize(kOutputFlush);
        while (length > 0) {
            std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, scratch_.size()));
            ssize_t got = ::pread(fd, scratch_.data(), wanted, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw std::system_error(errno, std::generic_category(), "read");
            if (got == 0) throw std::runtime_error("file shorter than announced");
            co_await asio::async_write(stream_, asio::buffer(scratch_.data(), static_cast<std::size_t>(got)),
                                       asio::use_awaitable);
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::uint64_t>(got);
        }
    }

    Stream& stream_;
    const RequestParser& parser_;
    unsigned requestVersion_;
    std::string out_;
    std::string scratch_;
    std::size_t preparedAt_ = 0;
    bool direct_ = false;
    bool chunked_ = false;
    bool bodyless_ = false;
    bool lengthKnown_ = false;
    bool finished_ = false;
    std::uint64_t declared_ = 0;
    std::uint64_t written_ = 0;
};

// The request body as a stream of pieces, parsed straight out of the connection's buffer.
template <class Stream>
class StreamBody final : public BodySource {
public:
    StreamBody(Stream& stream, InputBuffer& buffer, RequestParser& parser)
        : stream_(stream), buffer_(buffer), parser_(parser) {}

    Task<std::span<const char>> readBody() override {
        if (failed_) throw HttpError(400, "400 Bad Request");
        if (parser_.is_done()) co_return std::span<const char>{};
        if (parser_.expectContinue && parser_.version >= 11 && !continueSent_) {
            continueSent_ = true;
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            co_await asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                                       asio::use_awaitable);
        }
        for (;;) {
            if (!buffer_.empty()) {
                parser_.piece = {};
                error_code ec;
                auto readable = buffer_.readable();
                std::size_t used = parser_.put(asio::buffer(readable.data(), readable.size()), ec);
                buffer_.consume(used);
                if (ec && ec != boost::beast::http::error::need_more) {
                    failed_ = true;
                    throw HttpError(400, "400 Bad Request");
                }
                if (!parser_.piece.empty()) co_return parser_.piece;
                if (parser_.is_done()) co_return std::span<const char>{};
                if (!ec && used > 0) continue;
            }
            auto space = buffer_.writable(kBodyBuffer - std::min(buffer_.size(), kBodyBuffer / 2));
            error_code ec;
            std::size_t got = co_await stream_.async_read_some(
                asio::buffer(space.data(), space.size()), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                failed_ = true;
                throw boost::system::system_error(ec);
            }
            buffer_.commit(got);
        }
    }

private:
    Stream& stream_;
    InputBuffer& buffer_;
    RequestParser& parser_;
    bool continueSent_ = false;
    bool failed_ = false;
};

enum class HeaderResult { ready, closed, tooLarge, malformed };

template <class Stream>
class Session {
public:
    Session(Stream& stream, const RequestHandler& handler, std::string remote)
        : stream_(stream), handler_(handler), remote_(std::move(remote)) {}

    // Serves requests in order until the connection ends; reports whether it ended cleanly.
    Task<void> run() {
        for (;;) {
            RequestParser parser;
            parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
            auto result = co_await readHeader(parser);
            if (result == HeaderResult::closed) co_return;
            if (result != HeaderResult::ready) {
                co_await refuse(result == HeaderResult::tooLarge ? 431 : 400);
                co_return;
            }
            bool keepAlive = co_await serveOne(parser);
            if (!keepAlive) {
                co_await closeAfterAnswer(parser.is_done());
                co_return;
            }
            buffer_.shrink();
        }
    }

private:
    Task<HeaderResult> readHeader(RequestParser& parser) {
        for (;;) {
            if (!buffer_.empty()) {
                error_code ec;
                auto readable = buffer_.readable();
                std::size_t used = parser.put(asio::buffer(readable.data(), readable.size()), ec);
                buffer_.consume(used);
                if (!ec && parser.is_header_done()) co_return HeaderResult::ready;
                if (ec == boost::beast::http::error::header_limit) co_return HeaderResult::tooLarge;
                if (ec && ec != boost::beast::http::error::need_more) co_return HeaderResult::malformed;
                if (!ec) continue;
            }
            if (buffer_.size() >= kHeaderLimit) co_return HeaderResult::tooLarge;
            auto space = buffer_.writable(std::min<std::size_t>(kInitialBuffer, kHeaderLimit + 1 - buffer_.size()));
            error_code ec;
            std::size_t got = co_await stream_.async_read_some(
                asio::buffer(space.data(), space.size()), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return HeaderResult::closed;
            buffer_.commit(got);
        }
    }

    // Answers a request we could not parse, then ends the connection.
    Task<void> refuse(unsigned status) {
        std::string text = std::to_string(status) + " " + std::string(statusText(status));
        std::string answer = "HTTP/1.1 " + text +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                             "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
        error_code ec;
        co_await asio::async_write(stream_, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
        co_await closeAfterAnswer(false);
    }

    // Returns whether the connection can carry another request.
    Task<bool> serveOne(RequestParser& parser) {
        StreamBody<Stream> body(stream_, buffer_, parser);
        bool headRequest = parser.method == "HEAD";
        std::optional<StreamWriter<Stream>> writer;
        writer.emplace(stream_, parser, headRequest);
        if (!parser.keep_alive()) writer->closeAfter();

        Request::Init init;
        init.method = std::move(parser.method);
        init.target = std::move(parser.target);
        init.version = parser.version;
        init.fields = std::move(parser.fields);
        init.remoteAddress = remote_;
        init.tls = !isPlain<Stream>;
        auto length = parser.content_length();
        init.hasBody = parser.chunked() || (length && *length > 0);
        if (length) init.contentLength = *length;
        init.body = &body;

        unsigned failure = 0;
        std::string failureText;
        try {
            Request request(std::move(init));
            co_await handler_(*writer, request);
        } catch (const HttpError& error) {
            failure = error.status();
            failureText = error.what();
        } catch (const boost::system::system_error&) {
            co_return false;  // the peer went away
        } catch (const std::exception& error) {
            NIMB_LOG_ERROR("request failed: {}", error.what());
            failure = 500;
            failureText = "500 Internal Server Error";
        }

        try {
            if (failure != 0) {
                if (writer->headerWritten()) co_return false;  // too late to change the answer
                bool close = writer->closing();
                writer.emplace(stream_, parser, headRequest);
                if (close) writer->closeAfter();
                co_await writer->sendError(failure, failureText);
            }
            co_await writer->finish();
        } catch (const std::exception&) {
            co_return false;
        }
        co_return !writer->closing() && parser.is_done();
    }

    // Ends the connection. When the client may still be sending a body we did not read,
    // stop our side first and drain briefly, so that it receives our answer instead of a reset.
    Task<void> closeAfterAnswer(bool requestComplete) {
        auto& socket = socketOf(stream_);
        error_code ec;
        if constexpr (isPlain<Stream>) {
            socket.shutdown(asio::socket_base::shutdown_send, ec);
            if (!requestComplete && !ec) co_await drainBriefly(socket);
        }
        socket.close(ec);
    }

    static Task<void> drainBriefly(asio::ip::tcp::socket& socket) {
        constexpr std::size_t kDrainLimit = 1024 * 1024;
        auto alive = std::make_shared<bool>(true);
        asio::steady_timer deadline(socket.get_executor(), std::chrono::seconds(1));
        auto onDeadline = [alive, &socket](const error_code& ec) {
            error_code ignored;
            if (!ec && *alive) socket.cancel(ignored);
        };
        deadline.async_wait(onDeadline);
        std::array<char, 16 * 1024> sink;
        std::size_t drained = 0;
        while (drained < kDrainLimit) {
            error_code ec;
            drained += co_await socket.async_read_some(asio::buffer(sink),
                                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
        }
        *alive = false;
        deadline.cancel();
    }

    Stream& stream_;
    const RequestHandler& handler_;
    std::string remote_;
    InputBuffer buffer_{kInitialBuffer};
};

std::string remoteText(const asio::ip::tcp::socket& socket) {
    error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) return "0.0.0.0:0";
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

Task<void> runPlainSession(PlainStream socket, const RequestHandler& handler) {
    try {
        Session<PlainStream> session(socket, handler, remoteText(socket));
        co_await session.run();
    } catch (const std::exception& error) {
        NIMB_LOG_DEBUG("connection ended: {}", error.what());
    }
}

Task<void> runTlsSession(TlsStream stream, const RequestHandler& handler) {
    try {
        error_code ec;
        co_await stream.async_handshake(asio::ssl::stream_base::server,
                                        asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        Session<TlsStream> session(stream, handler, remoteText(stream.next_layer()));
        co_await session.run();
    } catch (const std::exception& error) {
        NIMB_LOG_DEBUG("connection ended: {}", error.what());
    }
}

}  // namespace nimb::net

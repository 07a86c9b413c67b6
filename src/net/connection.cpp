#include "net/connection.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "base/log.hpp"
#include "metrics/counters.hpp"
#include "net/input_buffer.hpp"
#include "net/request_parser.hpp"
#include "net/stream_body.hpp"
#include "net/stream_writer.hpp"
#include "net/watchdog.hpp"

namespace nimb::net {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::size_t kInitialBuffer = 4 * 1024;  // most request headers fit
constexpr std::size_t kHeaderLimit = 64 * 1024;   // beyond this: 431

using detail::isPlain;
using detail::socketOf;
using detail::StreamBody;
using detail::StreamWriter;
using detail::Watchdog;
using Wait = Watchdog::Wait;

enum class HeaderResult { ready, closed, tooLarge, malformed };

// Counts a connection for as long as it is open.
struct CountedConnection {
    CountedConnection() { metrics::countConnection(1); }
    ~CountedConnection() { metrics::countConnection(-1); }
    CountedConnection(const CountedConnection&) = delete;
    CountedConnection& operator=(const CountedConnection&) = delete;
};

template <class Stream>
class Session {
  public:
    Session(Stream& stream, const RequestHandler& handler, std::string remote, Watchdog& watchdog)
        : stream_(stream), handler_(handler), remote_(std::move(remote)), watchdog_(watchdog) {}

    // Serves requests in order until the connection ends or an answer closes it.
    Task<void> run() {
        for (bool first = true;; first = false) {
            RequestParser parser;
            parser.fields = std::move(requestFields_);
            parser.fields.clear();
            parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
            std::optional<HeaderResult> result = headerAtHand(parser);
            if (!result) result = co_await readHeader(parser, first);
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
    // The next request's head when it is here already (sent while the last answer was on its
    // way, or pipelined): read and parsed with plain calls, as nothing needs a wait. Nothing
    // when the head is still to come.
    std::optional<HeaderResult> headerAtHand(RequestParser& parser) {
        if constexpr (isPlain<Stream>) {
            if (buffer_.empty()) {
                const Received received = receiveNow();
                foundNothing_ = received == Received::nothing;  // for the wait that follows
                if (received != Received::bytes) return std::nullopt;
            }
            const std::optional<HeaderResult> result = parseBuffered(parser);
            if (result == HeaderResult::ready) watchdog_.relax();
            return result;
        }
        return std::nullopt;
    }

    // The head parsed from what was received; nothing when more is needed.
    std::optional<HeaderResult> parseBuffered(RequestParser& parser) {
        while (!buffer_.empty()) {
            error_code ec;
            auto readable = buffer_.readable();
            std::size_t used = parser.put(asio::buffer(readable.data(), readable.size()), ec);
            buffer_.consume(used);
            if (!ec && parser.is_header_done()) return HeaderResult::ready;
            if (ec == boost::beast::http::error::header_limit) return HeaderResult::tooLarge;
            if (ec == boost::beast::http::error::need_more) break;
            if (ec) return HeaderResult::malformed;
        }
        if (buffer_.size() >= kHeaderLimit) return HeaderResult::tooLarge;
        return std::nullopt;
    }

    // The head of the first request is due from the start; a later one from its first
    // byte, the connection idling until then.
    Task<HeaderResult> readHeader(RequestParser& parser, bool first) {
        bool headStarted = first || !buffer_.empty();
        watchdog_.expect(headStarted ? Wait::head : Wait::idle);
        for (;;) {
            const std::optional<HeaderResult> parsed = parseBuffered(parser);
            if (parsed == HeaderResult::ready) {
                watchdog_.relax();
                co_return HeaderResult::ready;
            }
            if (parsed) co_return *parsed;
            if constexpr (isPlain<Stream>) {
                if (buffer_.empty()) {
                    const bool received = co_await receiveUnbuffered();
                    if (!received) co_return HeaderResult::closed;
                    if (!headStarted) {
                        headStarted = true;
                        watchdog_.expect(Wait::head);
                    }
                    continue;
                }
            }
            if (buffer_.empty()) releaseIdleMemory();
            auto space = buffer_.writable(
                std::min<std::size_t>(kInitialBuffer, kHeaderLimit + 1 - buffer_.size()));
            error_code ec;
            std::size_t got =
                co_await stream_.async_read_some(asio::buffer(space.data(), space.size()),
                                                 asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return HeaderResult::closed;
            buffer_.commit(got);
            if (!headStarted) {
                headStarted = true;
                watchdog_.expect(Wait::head);
            }
        }
    }

    // Reads a request's first bytes; when none have come yet, waits for them without
    // holding a read buffer, so that an idle connection costs little more than its socket.
    // The socket is waited on for readability, and what arrived is read through a scratch
    // area of the thread into the buffer. False when the connection ends first.
    Task<bool> receiveUnbuffered() {
        for (;;) {
            // Each loop has one thread: nothing can take readiness between a read that found
            // nothing and the wait below, so bytes that arrive meanwhile wake the wait.
            if (!std::exchange(foundNothing_, false)) {
                const Received received = receiveNow();
                if (received == Received::bytes) co_return true;
                if (received == Received::closed) co_return false;
            }
            releaseIdleMemory();
            error_code ec;
            co_await socketOf(stream_).async_wait(asio::socket_base::wait_read,
                                                  asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return false;
        }
    }

    enum class Received { bytes, nothing, closed };
    // What has arrived, read without waiting through the thread's scratch area into the
    // buffer.
    Received receiveNow() {
        thread_local std::array<char, kInitialBuffer> scratch;
        for (;;) {
            const ssize_t got = ::recv(socketOf(stream_).native_handle(), scratch.data(),
                                       scratch.size(), MSG_DONTWAIT);
            if (got > 0) {
                const auto size = static_cast<std::size_t>(got);
                std::memcpy(buffer_.writable(size).data(), scratch.data(), size);
                buffer_.commit(size);
                return Received::bytes;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return Received::closed;
            return Received::nothing;
        }
    }

    // What a connection keeps from one request to the next, given back while it waits.
    void releaseIdleMemory() {
        buffer_.release();
        writer_.reset();
        requestFields_.release();
    }

    // Answers a request we could not parse, then ends the connection.
    Task<void> refuse(unsigned status) {
        std::string text = std::to_string(status) + " " + std::string(statusText(status));
        std::string answer = "HTTP/1.1 " + text +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                             "Content-Length: " +
                             std::to_string(text.size()) + "\r\n\r\n" + text;
        error_code ec;
        watchdog_.expect(Wait::send);
        co_await asio::async_write(stream_, asio::buffer(answer),
                                   asio::redirect_error(asio::use_awaitable, ec));
        watchdog_.relax();
        co_await closeAfterAnswer(false);
    }

    // Returns whether the connection can carry another request.
    Task<bool> serveOne(RequestParser& parser) {
        const bool counted = metrics::enabled();
        metrics::RequestRecord record;
        const auto started = counted ? std::chrono::steady_clock::now()
                                     : std::chrono::steady_clock::time_point{};
        if (counted) record.method = metrics::methodIndexOf(parser.method);
        StreamBody<Stream> body(stream_, buffer_, parser, watchdog_);
        bool headRequest = parser.method == "HEAD";
        if (!writer_) writer_ = std::make_unique<StreamWriter<Stream>>(stream_, watchdog_);
        StreamWriter<Stream>& writer = *writer_;
        writer.begin(parser, headRequest);
        if (!parser.keep_alive()) writer.closeAfter();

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
            if (counted) record.route = metrics::routeClassOf(request.path());
            co_await handler_(writer, request);
            requestFields_ = request.takeFields();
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
                if (writer.headerWritten()) co_return false;  // too late to change the answer
                bool close = writer.closing();
                writer.begin(parser, headRequest);
                if (close) writer.closeAfter();
                co_await writer.sendError(failure, failureText);
            }
            co_await writer.finish();
        } catch (const std::exception&) {
            co_return false;
        }
        if (counted) {
            record.status = writer.status();
            record.duration = std::chrono::steady_clock::now() - started;
            record.bytesIn = body.received();
            record.bytesOut = *writer.bodyBytesWritten();
            metrics::countRequest(record);
        }
        co_return !writer.closing() && parser.is_done();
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
            drained += co_await socket.async_read_some(
                asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
        }
        *alive = false;
        deadline.cancel();
    }

    Stream& stream_;
    const RequestHandler& handler_;
    std::string remote_;
    Watchdog& watchdog_;
    InputBuffer buffer_{kInitialBuffer};
    std::unique_ptr<StreamWriter<Stream>> writer_;  // kept between requests, not while idle
    FieldList requestFields_;                       // the last request's, for the next one to reuse
    bool foundNothing_ = false;  // headerAtHand found nothing: the wait need not read first
};

std::string remoteText(const asio::ip::tcp::socket& socket) {
    error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) return "0.0.0.0:0";
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

Task<void> runPlainSession(PlainStream socket, SessionSetting setting) {
    try {
        const CountedConnection counted;
        Watchdog watchdog(socket, setting.timeouts);
        if (!setting.connections.admit(watchdog)) co_return;
        Session<PlainStream> session(socket, setting.handler, remoteText(socket), watchdog);
        co_await session.run();
    } catch (const std::exception& error) {
        NIMB_LOG_DEBUG("connection ended: {}", error.what());
    }
}

Task<void> runTlsSession(asio::ip::tcp::socket socket, SSL_CTX* context, SessionSetting setting) {
    try {
        const CountedConnection counted;
        TlsStream stream(std::move(socket), context);
        Watchdog watchdog(stream.next_layer(), setting.timeouts);
        if (!setting.connections.admit(watchdog)) co_return;
        watchdog.expect(Wait::head);
        error_code ec;
        co_await stream.async_handshake(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        Session<TlsStream> session(stream, setting.handler, remoteText(stream.next_layer()),
                                   watchdog);
        co_await session.run();
    } catch (const std::exception& error) {
        NIMB_LOG_DEBUG("connection ended: {}", error.what());
    }
}

}  // namespace nimb::net
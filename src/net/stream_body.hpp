#pragma once
#include "base/prelude.hpp"

#include <span>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "net/http.hpp"
#include "net/input_buffer.hpp"
#include "net/request_parser.hpp"
#include "net/watchdog.hpp"

// The request body reader over a plain or TLS stream; included by the connection code only.
namespace nimb::net::detail {

namespace asio = boost::asio;

inline constexpr std::size_t kBodyBuffer = 64 * 1024;  // reads while streaming a body

// The request body as a stream of pieces, parsed straight out of the connection's buffer.
template <class Stream>
class StreamBody final : public BodySource {
  public:
    StreamBody(Stream& stream, InputBuffer& buffer, RequestParser& parser, Watchdog& watchdog)
        : stream_(stream), buffer_(buffer), parser_(parser), watchdog_(watchdog) {}

    Task<std::span<const char>> readBody() override {
        if (failed_) throw HttpError(400, "400 Bad Request");
        if (parser_.is_done()) co_return std::span<const char>{};
        co_await sendContinueOnce();
        for (;;) {
            if (!buffer_.empty()) {
                parser_.piece = {};
                boost::system::error_code ec;
                auto readable = buffer_.readable();
                std::size_t used = parser_.put(asio::buffer(readable.data(), readable.size()), ec);
                buffer_.consume(used);
                if (ec && ec != boost::beast::http::error::need_more) {
                    failed_ = true;
                    throw HttpError(400, "400 Bad Request");
                }
                if (!parser_.piece.empty()) {
                    received_ += parser_.piece.size();
                    co_return parser_.piece;
                }
                if (parser_.is_done()) co_return std::span<const char>{};
                if (!ec && used > 0) continue;
            }
            // Body data is handed out as soon as it arrives, so only a chunk-size line or
            // trailer can pile up here unparsed: past this it is an attack, not a request.
            if (buffer_.size() >= kBodyBuffer) {
                failed_ = true;
                throw HttpError(400, "400 Bad Request");
            }
            auto space = buffer_.writable(kBodyBuffer - std::min(buffer_.size(), kBodyBuffer / 2));
            buffer_.commit(co_await readSome(space));
        }
    }

    // A body of known length, with nothing of it buffered, is read from the socket straight
    // into `into`: one copy of every byte fewer than through the connection's buffer.
    Task<std::size_t> readBodyInto(std::span<char> into) override {
        const bool direct = rest_.empty() && buffer_.empty() && !failed_ && !parser_.is_done() &&
                            !parser_.chunked() && parser_.content_length().has_value();
        if (!direct || into.empty()) co_return co_await BodySource::readBodyInto(into);
        co_await sendContinueOnce();
        const auto left = *parser_.content_length_remaining();
        into = into.first(static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), left)));
        const std::size_t got = co_await readSome(into);
        // The parser still counts the body, and hands the same bytes back as its piece.
        parser_.piece = {};
        boost::system::error_code ec;
        const std::size_t used = parser_.put(asio::buffer(into.data(), got), ec);
        if ((ec && ec != boost::beast::http::error::need_more) || used != got) {
            failed_ = true;
            throw HttpError(400, "400 Bad Request");
        }
        received_ += got;
        co_return got;
    }

    std::uint64_t received() const { return received_; }

  private:
    Task<void> sendContinueOnce() {
        if (!parser_.expectContinue || parser_.version < 11 || continueSent_) co_return;
        continueSent_ = true;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        watchdog_.expect(Watchdog::Wait::send);
        co_await asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                                   asio::use_awaitable);
        watchdog_.relax();
    }

    // Some bytes of the body from the socket; a failed read fails the body for good.
    Task<std::size_t> readSome(std::span<char> space) {
        boost::system::error_code ec;
        watchdog_.expect(Watchdog::Wait::body);
        const std::size_t got =
            co_await stream_.async_read_some(asio::buffer(space.data(), space.size()),
                                             asio::redirect_error(asio::use_awaitable, ec));
        watchdog_.relax();
        if (ec) {
            failed_ = true;
            throw boost::system::system_error(ec);
        }
        co_return got;
    }

    std::uint64_t received_ = 0;  // body bytes handed out
    Stream& stream_;
    InputBuffer& buffer_;
    RequestParser& parser_;
    Watchdog& watchdog_;
    bool continueSent_ = false;
    bool failed_ = false;
};

}  // namespace nimb::net::detail

#pragma once
#include "base/prelude.hpp"

#include <sys/sendfile.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <string>
#include <system_error>
#include <type_traits>

#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/civil_time.hpp"
#include "base/log.hpp"
#include "net/request_parser.hpp"
#include "net/streams.hpp"
#include "net/watchdog.hpp"

// The response writer over a plain or TLS stream; included by the connection code only.
namespace nimb::net::detail {

namespace asio = boost::asio;

inline constexpr std::size_t kOutputFlush = 64 * 1024;  // buffered output written at this size
inline constexpr std::size_t kDirectWrite = 16 * 1024;  // larger pieces skip the output buffer
// Measured on loopback: pieces of this size cost a third less CPU per GiB than one
// sendfile call for the whole file.
inline constexpr std::uint64_t kSendfileChunk = 256 * 1024;
inline constexpr std::string_view kCrlf = "\r\n";

// Asio's own "transfer all" hands the kernel at most 64 KiB per call; a large answer
// (a listing of thousands of entries) then costs one system call per 64 KiB. Each piece
// the client takes restarts the send deadline: a slow reader is not cut, a stalled one is.
struct TransferAllAtOnce {
    Watchdog& watchdog;
    std::size_t operator()(const boost::system::error_code& error, std::size_t) const {
        watchdog.expect(Watchdog::Wait::send);
        return error ? 0 : std::size_t{1} << 30;
    }
};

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
inline std::string_view currentDate() {
    thread_local std::time_t cachedSecond = 0;
    thread_local std::string cachedText;
    std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        cachedSecond = now;
        cachedText = httpDate(now);
    }
    return cachedText;
}

inline void appendHex(std::string& out, std::uint64_t value) {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
    out.append(digits, end);
}

// Header values come partly from clients (names in a Location): a line break must never
// start a header of its own.
inline void appendFieldValue(std::string& out, std::string_view value) {
    const std::size_t start = out.size();
    out.append(value);
    for (auto it = out.begin() + static_cast<std::ptrdiff_t>(start); it != out.end(); ++it)
        if (*it == '\r' || *it == '\n') *it = ' ';
}

// Begun anew for each request of a connection, so that its buffers and fields keep their
// memory from one answer to the next.
template <class Stream>
class StreamWriter final : public ResponseWriter {
  public:
    StreamWriter(Stream& stream, Watchdog& watchdog) : stream_(stream), watchdog_(watchdog) {}

    // A fresh answer to the request `parser` read.
    void begin(const RequestParser& parser, bool headRequest) {
        resetAnswer(headRequest);
        parser_ = &parser;
        requestVersion_ = parser.version;
        out_.clear();
        progress_ = {};
    }

    std::optional<std::uint64_t> bodyBytesWritten() const override { return progress_.written; }

    void writeHeader(unsigned status) override {
        if (!headerWritten_) composeHeader(status);
    }

    Task<void> write(std::span<const char> data) override {
        if (!headerWritten_) composeHeader(status_);
        data = acceptBody(data);
        if (data.empty()) co_return;
        if (progress_.chunked) {
            appendHex(out_, data.size());
            out_.append(kCrlf);
        }
        if (data.size() >= kDirectWrite) {
            co_await writeOut(data);
        } else {
            out_.append(data.data(), data.size());
        }
        if (progress_.chunked) out_.append(kCrlf);
        if (out_.size() >= kOutputFlush) co_await writeOut();
    }

    Task<void> flush() override {
        if (!headerWritten_) composeHeader(status_);
        return writeOut();
    }

    Task<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override {
        if (!headerWritten_) composeHeader(status_);
        length = acceptBodyLength(length);
        if (length == 0) co_return;
        if (progress_.chunked) {
            appendHex(out_, length);
            out_.append(kCrlf);
        }
        co_await writeOut();
        if constexpr (isPlain<Stream>)
            co_await sendFileZeroCopy(fd, offset, length);
        else if (stream_.kernelSends())
            co_await sendFileThroughKernelTls(fd, offset, length);
        else
            co_await sendFileCopied(fd, offset, length);
        if (progress_.chunked) out_.append(kCrlf);
    }

    std::span<char> prepare(std::size_t size) override {
        if (!headerWritten_) composeHeader(status_);
        progress_.direct = !progress_.chunked && !progress_.bodyless;
        if (!progress_.direct) {
            scratch_.resize(size);
            return {scratch_.data(), size};
        }
        progress_.preparedAt = out_.size();
        out_.resize(progress_.preparedAt + size);
        return {out_.data() + progress_.preparedAt, size};
    }

    void commit(std::size_t size) override {
        if (!progress_.direct) {
            auto data = acceptBody({scratch_.data(), size});
            if (data.empty()) return;
            if (progress_.chunked) {
                appendHex(out_, data.size());
                out_.append(kCrlf);
            }
            out_.append(data.data(), data.size());
            if (progress_.chunked) out_.append(kCrlf);
            return;
        }
        auto kept = acceptBodyLength(size);
        out_.resize(progress_.preparedAt + kept);
    }

    // Not coroutines: the only wait is the write.
    Task<void> finish() override {
        if (progress_.finished) return writeOut();  // nothing is left to write
        progress_.finished = true;
        if (!headerWritten_) {
            if (header("Content-Length").empty()) setHeader("Content-Length", "0");
            composeHeader(status_);
        }
        if (progress_.chunked) out_.append("0\r\n\r\n");
        // A declared length we could not fill: the client would wait forever.
        if (progress_.lengthKnown && !progress_.bodyless && progress_.written != progress_.declared)
            close_ = true;
        return writeOut();
    }

  private:
    void composeHeader(unsigned status) {
        headerWritten_ = true;
        status_ = status;
        bool statusWithoutBody = status < 200 || status == 204 || status == 304;
        progress_.bodyless = statusWithoutBody || suppressBody_;

        auto declared = header("Content-Length");
        if (!declared.empty()) {
            std::uint64_t value = 0;
            auto [end, ec] =
                std::from_chars(declared.data(), declared.data() + declared.size(), value);
            if (ec == std::errc{} && end == declared.data() + declared.size()) {
                progress_.lengthKnown = true;
                progress_.declared = value;
            } else {
                removeHeader("Content-Length");
            }
        }
        if (status < 200 || status == 204) {
            removeHeader("Content-Length");
            progress_.lengthKnown = false;
        }
        if (!progress_.lengthKnown && !statusWithoutBody && !suppressBody_) {
            if (requestVersion_ >= 11)
                progress_.chunked = true;
            else
                close_ = true;  // HTTP/1.0: the end of the connection ends the body
        }
        // A request body nobody read cannot be skipped safely: end the connection after this.
        if (!parser_->is_done()) close_ = true;

        out_.reserve(512);  // a head and a small body, or a few header lines
        out_.append("HTTP/1.1 ");
        appendHex10(status);
        out_.push_back(' ');
        out_.append(statusText(status));
        out_.append(kCrlf);
        bool hasDate = false;
        std::string_view keepAlive;  // a handler's own spelling, kept when the connection stays
        for (const auto& field : fields_) {
            if (iequals(field.name, "Connection") && iequals(field.value, "keep-alive"))
                keepAlive = field.value;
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
        if (progress_.chunked) out_.append("Transfer-Encoding: chunked\r\n");
        if (close_) {
            out_.append("Connection: close\r\n");
        } else if (!keepAlive.empty()) {
            out_.append("Connection: ").append(keepAlive).append(kCrlf);
        } else if (requestVersion_ < 11) {
            out_.append("Connection: keep-alive\r\n");
        }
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
        if (progress_.bodyless) return 0;
        if (progress_.lengthKnown && progress_.written + length > progress_.declared) {
            NIMB_LOG_ERROR("response body longer than its Content-Length; truncated");
            length = progress_.declared - progress_.written;
            close_ = true;
        }
        progress_.written += length;
        return length;
    }

    Task<void> writeOut(std::span<const char> extra = {}) {
        if (out_.empty() && extra.empty()) co_return;
        std::array<asio::const_buffer, 2> buffers{asio::buffer(out_),
                                                  asio::buffer(extra.data(), extra.size())};
        const TransferAllAtOnce condition{watchdog_};
        co_await asio::async_write(stream_, buffers, condition, asio::use_awaitable);
        watchdog_.relax();
        out_.clear();
    }

    Task<void> sendFileZeroCopy(int fd, std::uint64_t offset, std::uint64_t length) {
        auto& socket = socketOf(stream_);
        socket.native_non_blocking(true);
        off_t position = static_cast<off_t>(offset);
        while (length > 0) {
            std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(length, kSendfileChunk));
            ssize_t sent = ::sendfile(socket.native_handle(), fd, &position, wanted);
            if (sent > 0) {
                length -= static_cast<std::uint64_t>(sent);
            } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
                watchdog_.expect(Watchdog::Wait::send);
                co_await socket.async_wait(asio::socket_base::wait_write, asio::use_awaitable);
            } else if (sent == 0) {
                throw std::runtime_error("file shorter than announced");
            } else {
                throw boost::system::system_error(
                    boost::system::error_code(errno, boost::system::system_category()));
            }
        }
        watchdog_.relax();
    }

    // The kernel encrypts: the file goes out with sendfile, as on a plain connection.
    Task<void> sendFileThroughKernelTls(int fd, std::uint64_t offset, std::uint64_t length) {
        while (length > 0) {
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(length, kSendfileChunk));
            watchdog_.expect(Watchdog::Wait::send);
            const std::size_t sent = co_await stream_.async_sendfile(
                fd, static_cast<off_t>(offset), wanted, asio::use_awaitable);
            if (sent == 0) throw std::runtime_error("file shorter than announced");
            offset += sent;
            length -= sent;
        }
        watchdog_.relax();
    }

    Task<void> sendFileCopied(int fd, std::uint64_t offset, std::uint64_t length) {
        scratch_.resize(kOutputFlush);
        const TransferAllAtOnce condition{watchdog_};
        while (length > 0) {
            std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(length, scratch_.size()));
            ssize_t got = ::pread(fd, scratch_.data(), wanted, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw std::system_error(errno, std::generic_category(), "read");
            if (got == 0) throw std::runtime_error("file shorter than announced");
            co_await asio::async_write(stream_,
                                       asio::buffer(scratch_.data(), static_cast<std::size_t>(got)),
                                       condition, asio::use_awaitable);
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::uint64_t>(got);
        }
        watchdog_.relax();
    }

    Stream& stream_;
    Watchdog& watchdog_;
    const RequestParser* parser_ = nullptr;
    unsigned requestVersion_ = 11;
    std::string out_;
    std::string scratch_;
    // Where the answer being written stands; all of it starts afresh with each request.
    struct Progress {
        std::size_t preparedAt = 0;
        bool direct = false;
        bool chunked = false;
        bool bodyless = false;
        bool lengthKnown = false;
        bool finished = false;
        std::uint64_t declared = 0;
        std::uint64_t written = 0;
    } progress_;
};

}  // namespace nimb::net::detail

#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>

namespace nimb::net {

// TLS straight on the socket's descriptor: OpenSSL reads and writes the socket itself, and
// the event loop only tells when it may. Against Asio's own TLS stream, whose engine passes
// every record through a pair of memory buffers, this saves a copy each way, and it lets
// the kernel take over the record layer (kernel TLS) where the kernel and OpenSSL offer
// it, so that files go out with sendfile. An Asio stream: async_read_some and
// async_write_some with any completion token, next_layer() for the socket.
class TlsSocket {
  public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using next_layer_type = boost::asio::ip::tcp::socket;

    TlsSocket(boost::asio::ip::tcp::socket socket, SSL_CTX* context);

    executor_type get_executor() { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket& next_layer() { return socket_; }
    const boost::asio::ip::tcp::socket& next_layer() const { return socket_; }
    SSL* native_handle() { return ssl_.get(); }

    // Whether the kernel encrypts what this connection sends (set after the handshake).
    bool kernelSends() const;

    template <class Token>
    auto async_handshake(Token&& token) {
        return async_step([this](std::size_t& done) {
            done = 0;
            return SSL_do_handshake(ssl_.get());
        }, std::forward<Token>(token));
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        const boost::asio::mutable_buffer first = firstOf(buffers);
        return async_step([this, first](std::size_t& done) {
            return first.size() == 0 ? 1 : SSL_read_ex(ssl_.get(), first.data(), first.size(), &done);
        }, std::forward<Token>(token));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        const boost::asio::const_buffer first = firstOf(buffers);
        return async_step([this, first](std::size_t& done) {
            return first.size() == 0 ? 1 : SSL_write_ex(ssl_.get(), first.data(), first.size(), &done);
        }, std::forward<Token>(token));
    }

    // Up to `length` bytes of the file `fd` from `offset` through the kernel's TLS; only
    // when kernelSends().
    template <class Token>
    auto async_sendfile(int fd, off_t offset, std::size_t length, Token&& token) {
        return async_step([this, fd, offset, length](std::size_t& done) {
            const ossl_ssize_t sent = SSL_sendfile(ssl_.get(), fd, offset, length, 0);
            done = sent > 0 ? static_cast<std::size_t>(sent) : 0;
            return sent > 0 ? 1 : static_cast<int>(sent);
        }, std::forward<Token>(token));
    }

  private:
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };

    template <class Buffers>
    static auto firstOf(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it)
            if (it->size() != 0) return *it;
        return *boost::asio::buffer_sequence_begin(buffers);
    }

    // What OpenSSL's answer to a call means: done, a wait for the socket, or an error.
    enum class Next { done, waitRead, waitWrite, failed };
    Next classify(int result, boost::system::error_code& ec);

    // Runs `call` (an OpenSSL call returning 1 on success) until it succeeds or fails,
    // waiting on the socket whenever OpenSSL asks to. The result is always delivered
    // through the executor, never from inside the initiating call.
    template <class Call>
    struct Step {
        TlsSocket* self;
        Call call;
        std::optional<std::pair<boost::system::error_code, std::size_t>> result{};

        template <class Self>
        void operator()(Self& op, boost::system::error_code waited = {}) {
            if (result) return op.complete(result->first, result->second);
            if (waited) return op.complete(waited, 0);
            std::size_t done = 0;
            boost::system::error_code ec;
            // OpenSSL holds the descriptor's number: once the socket is closed (a deadline
            // passed, say) that number may already be another file's.
            if (!self->socket_.is_open()) {
                result.emplace(boost::asio::error::bad_descriptor, 0);
                auto executor = self->socket_.get_executor();
                return boost::asio::post(executor, std::move(op));
            }
            // The error queue is the thread's: another connection's leftovers must not be
            // read as this call's.
            ERR_clear_error();
            switch (self->classify(call(done), ec)) {
                case Next::waitRead:
                    return self->socket_.async_wait(boost::asio::socket_base::wait_read, std::move(op));
                case Next::waitWrite:
                    return self->socket_.async_wait(boost::asio::socket_base::wait_write, std::move(op));
                case Next::done:
                case Next::failed:
                    result.emplace(ec, done);
                    auto executor = self->socket_.get_executor();
                    return boost::asio::post(executor, std::move(op));
            }
        }
    };

    template <class Call, class Token>
    auto async_step(Call call, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            Step<Call>{this, std::move(call)}, token, socket_);
    }

    boost::asio::ip::tcp::socket socket_;
    std::unique_ptr<SSL, SslFree> ssl_;
};

// Sets up a context for TlsSocket: records read ahead, so that one read takes in a whole
// record (or several) where OpenSSL would read its header and its body apart (safe, as a
// TlsSocket always asks OpenSSL before it waits on the socket), and the record layer handed
// to the kernel where it can take it (kernel TLS). Whether this kernel can take it at all,
// for the start-up's debug log.
void prepareTlsContext(SSL_CTX* context);
bool kernelTlsAvailable();

}  // namespace nimb::net

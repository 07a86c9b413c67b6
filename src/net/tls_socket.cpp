/*
 * Binds an OpenSSL session to a non-blocking TCP socket and translates its results into Asio
 * terms. Also switches on kernel TLS for a context where the headers offer it, and probes whether
 * the running kernel supports it.
 */
#include "net/tls_socket.hpp"

#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>

#include "base/unique_fd.hpp"

namespace nimb::net {

namespace asio = boost::asio;
using boost::system::error_code;

TlsSocket::TlsSocket(asio::ip::tcp::socket socket, SSL_CTX* context)
    : socket_(std::move(socket)), ssl_(SSL_new(context)) {
    error_code ec;
    socket_.native_non_blocking(true, ec);
    // When OpenSSL fails here ec is still clear, so no_memory stands in for it.
    if (!ssl_ || ec || SSL_set_fd(ssl_.get(), socket_.native_handle()) != 1)
        throw boost::system::system_error(ec ? ec : asio::error::no_memory, "TLS on a connection");
    SSL_set_accept_state(ssl_.get());
}

bool TlsSocket::kernelSends() const {
    return BIO_get_ktls_send(SSL_get_wbio(ssl_.get())) == 1;
}

// Call it right after the SSL operation, on the same thread: SSL_get_error consults that thread's
// error queue, and errno must still be the operation's own. ec is set only along with
// Next::failed.
TlsSocket::Next TlsSocket::classify(int result, error_code& ec) {
    if (result == 1) return Next::done;
    switch (SSL_get_error(ssl_.get(), result)) {
        case SSL_ERROR_WANT_READ:
            return Next::waitRead;
        case SSL_ERROR_WANT_WRITE:
            return Next::waitWrite;
        case SSL_ERROR_ZERO_RETURN:
            ec = asio::error::eof;
            return Next::failed;
        case SSL_ERROR_SYSCALL:
            // errno 0: the peer closed without TLS's own close, which ends reading as well.
            ec = errno != 0 ? error_code(errno, asio::error::get_system_category())
                            : error_code(asio::error::eof);
            return Next::failed;
        default:
            ec = error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
            // An empty error queue yields code 0, which would read as success beside Next::failed.
            if (!ec) ec = asio::error::connection_aborted;
            return Next::failed;
    }
}

void prepareTlsContext(SSL_CTX* context) {
    // Lets one read from the socket take in more than the current record, saving system calls.
    SSL_CTX_set_read_ahead(context, 1);
#ifdef SSL_OP_ENABLE_KTLS
    SSL_CTX_set_options(context, SSL_OP_ENABLE_KTLS);
#endif
}

// Port 0 lets the kernel pick a port, which getsockname then writes into address for connect. The
// backlog completes the connection, so no accept is needed.
bool kernelTlsAvailable() {
    // The kernel takes the "tls" upper-layer protocol only on a connected TCP socket.
    const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (listener.get() < 0 || client.get() < 0 || ::bind(listener.get(), raw, size) != 0 ||
        ::listen(listener.get(), 1) != 0 || ::getsockname(listener.get(), raw, &size) != 0 ||
        ::connect(client.get(), raw, size) != 0)
        return false;
    return ::setsockopt(client.get(), IPPROTO_TCP, TCP_ULP, "tls", 3) == 0;
}

}  // namespace nimb::net

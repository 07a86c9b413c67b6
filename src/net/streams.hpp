#pragma once
#include "base/prelude.hpp"

#include <boost/asio/ip/tcp.hpp>

#include "net/tls_socket.hpp"

namespace nimb::net {

// The two transports a connection runs over; one session template serves both.
using PlainStream = boost::asio::ip::tcp::socket;
using TlsStream = TlsSocket;

}  // namespace nimb::net

#pragma once
#include "base/prelude.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

namespace nimb::net {

// The two transports a connection runs over; one session template serves both.
using PlainStream = boost::asio::ip::tcp::socket;
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

}  // namespace nimb::net

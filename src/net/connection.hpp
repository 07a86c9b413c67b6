#pragma once
#include "base/prelude.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "net/server.hpp"

namespace nimb::net {

using PlainStream = boost::asio::ip::tcp::socket;
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// Serves requests on one connection until either side ends it. Never throws.
Task<void> runPlainSession(PlainStream socket, const RequestHandler& handler);
Task<void> runTlsSession(TlsStream stream, const RequestHandler& handler);

}  // namespace nimb::net

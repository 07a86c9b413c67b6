#pragma once
#include "base/prelude.hpp"

#include "net/handler.hpp"
#include "net/streams.hpp"
#include "net/timeouts.hpp"

namespace nimb::net {

namespace detail {
class ConnectionSet;
}

// What every connection of an event loop shares.
struct SessionSetting {
    const RequestHandler& handler;
    const Timeouts& timeouts;
    detail::ConnectionSet& connections;  // of the loop the connection runs on
};

// Serves requests on one connection until either side ends it, a deadline passes or the
// server stops. Never throws.
Task<void> runPlainSession(PlainStream socket, SessionSetting setting);
Task<void> runTlsSession(boost::asio::ip::tcp::socket socket, SSL_CTX* context,
                         SessionSetting setting);

}  // namespace nimb::net

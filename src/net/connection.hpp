#pragma once
#include "base/prelude.hpp"

#include "net/handler.hpp"
#include "net/streams.hpp"

namespace nimb::net {

// Serves requests on one connection until either side ends it. Never throws.
Task<void> runPlainSession(PlainStream socket, const RequestHandler& handler);
Task<void> runTlsSession(TlsStream stream, const RequestHandler& handler);

}  // namespace nimb::net

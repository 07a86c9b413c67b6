#pragma once
#include "base/prelude.hpp"

#include <optional>
#include <string>

#include "net/handler.hpp"
#include "share/share.hpp"

// Liveness and readiness for load balancers and service managers.
namespace nimb::front {

// From the stop signal on, the server is no longer ready, though it still serves.
void beginDraining();

// Why the server should get no new clients now; nothing when it is ready.
std::optional<std::string> notReadyReason(const share::Share& share);

// GET /healthz: 200 "ok" while the process answers; touches no disk.
net::Task<void> healthz(net::ResponseWriter& writer, net::Request& request, const net::Params&);

// GET /readyz: 200 "ok", or 503 with the reason.
net::Handler readyz(const share::Share& share);

}  // namespace nimb::front

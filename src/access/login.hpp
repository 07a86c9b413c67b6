#pragma once
#include "base/prelude.hpp"

#include "net/handler.hpp"

// The two session routes: POST /session logs in, DELETE /session logs out.
namespace nimb::access {

net::Task<void> login(net::ResponseWriter& writer, net::Request& request, const net::Params&);
net::Task<void> logout(net::ResponseWriter& writer, net::Request& request, const net::Params&);

}  // namespace nimb::access

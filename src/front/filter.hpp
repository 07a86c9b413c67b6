#pragma once
#include "base/prelude.hpp"

#include "front/route_table.hpp"
#include "net/http.hpp"

namespace nimb::front {

// The front door every request passes: the address filter, then the access rule of the
// route the request goes to (session, and the caller's mask on the top-level folder it
// names), then the route itself.
class FilterRouter {
  public:
    explicit FilterRouter(const RouteTable& routes) : router(routes) {}

    net::Task<void> ServeHTTP(net::ResponseWriter& writer, net::Request& request) const;

    const RouteTable& router;
};

}  // namespace nimb::front

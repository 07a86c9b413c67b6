#pragma once
#include "base/prelude.hpp"

#include "front/route_table.hpp"
#include "net/http.hpp"
#include "share/share.hpp"

namespace nimb::front {

// The front door every request passes: the address filter, then the access rule of the
// route the request goes to (session, and the caller's mask on the top-level folder it
// names), then the route itself.
class FilterRouter {
  public:
    FilterRouter(const RouteTable& routes, const share::Share& share)
        : router(routes), share(share) {}

    net::Task<void> ServeHTTP(net::ResponseWriter& writer, net::Request& request) const;

    const RouteTable& router;
    const share::Share& share;
};

}  // namespace nimb::front

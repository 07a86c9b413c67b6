#pragma once
#include "base/prelude.hpp"

#include "net/http.hpp"
#include "net/router.hpp"

namespace nimb::front {

// The front door every request passes: address filter, public paths, the caller's mask
// on the top-level directory the request touches, then the route table.
class FilterRouter {
  public:
    explicit FilterRouter(const net::Router& routes) : router(routes) {}

    net::Task<void> ServeHTTP(net::ResponseWriter& writer, net::Request& request) const;

    const net::Router& router;
};

// The top-level directory a request touches, for the mask test.
std::string requestTopDirectory(const net::Request& request);

}  // namespace nimb::front

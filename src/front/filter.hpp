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

  private:
    // The top-level directory the request touches, from its path or its form.
    net::Task<std::string> topDirectory(net::Request& request) const;
};

// The top-level directory of a request whose path names what it touches ("/" otherwise).
std::string requestTopDirectory(std::string_view path);

}  // namespace nimb::front

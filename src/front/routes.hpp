#pragma once
#include "base/prelude.hpp"

#include "net/router.hpp"

namespace nimb::front {

// The route table behind the front filter.
void registerRoutes(net::Router& router);

}  // namespace nimb::front

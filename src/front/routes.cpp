#include "front/routes.hpp"

#include <memory>

#include "base/defs.hpp"
#include "net/staticfiles.hpp"

namespace nimb::front {

void registerRoutes(net::Router& router) {
    // The API, page, asset and preview routes join this table as their handlers arrive.
    auto shared = std::make_shared<const net::DiskFileSystem>(settings().path);
    router.add("GET", "/shared/*filepath", net::fileServer(std::move(shared)));
}

}  // namespace nimb::front

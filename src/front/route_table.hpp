#pragma once
#include "base/prelude.hpp"

#include <string>
#include <string_view>
#include <unordered_map>

#include "front/access_rule.hpp"
#include "net/router.hpp"
#include "share/share.hpp"
#include "tus/store.hpp"

namespace nimb::front {

// The routes behind the front door, each with its access rule: one table says what a
// route serves and who may use it.
class RouteTable {
  public:
    // Throws std::invalid_argument as Router::add does, and when one pattern is given two
    // different rules (every method of a path is guarded alike).
    void add(std::string_view method, std::string_view pattern, net::Handler handler,
             AccessRule access);

    struct Found {
        net::Router::Match match;
        const AccessRule* access = nullptr;  // null when no route serves the path
    };
    // The route for the request, and the rule of the path's routes whatever the method, so
    // that a path a guarded route serves is guarded for every method.
    Found find(std::string_view method, std::string_view path) const;

    net::Task<void> dispatch(const Found& found, net::ResponseWriter& writer,
                             net::Request& request) const {
        return router_.dispatch(found.match, writer, request);
    }

  private:
    net::Router router_;
    std::unordered_map<std::string_view, AccessRule> accessByPattern_;
};

// The server's routes; without an upload store, resumable uploads answer 503.
RouteTable makeRouteTable(const share::Share& share, tus::UploadStore* uploads);

}  // namespace nimb::front

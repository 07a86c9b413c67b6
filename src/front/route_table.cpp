/*
 * Keeps one access rule per route pattern beside the router, so a lookup yields both the handler
 * and its guard. The map's keys are views of the text that the router's add returns, so they
 * depend on the router keeping it.
 */
#include "front/route_table.hpp"

#include <stdexcept>

namespace nimb::front {

namespace {

bool sameRule(const AccessRule& a, const AccessRule& b) {
    return a.kind == b.kind && a.field == b.field && a.folderOfPath == b.folderOfPath &&
           a.readsOnly == b.readsOnly;
}

}  // namespace

void RouteTable::add(std::string_view method, std::string_view pattern, net::Handler handler,
                     AccessRule access) {
    const std::string_view stored = router_.add(method, pattern, std::move(handler));
    auto [it, inserted] = accessByPattern_.emplace(stored, access);
    if (!inserted && !sameRule(it->second, access))
        throw std::invalid_argument("two access rules for " + std::string(pattern));
}

RouteTable::Found RouteTable::find(std::string_view method, std::string_view path) const {
    Found found{router_.match(method, path)};
    // Without a handler for the method, the path alone gives the pattern: PUT /files still finds
    // the rule declared with GET /files.
    const std::string_view pattern =
        found.match.handler != nullptr ? found.match.pattern : router_.patternOf(path);
    if (auto it = accessByPattern_.find(pattern); !pattern.empty() && it != accessByPattern_.end())
        found.access = &it->second;
    return found;
}

}  // namespace nimb::front

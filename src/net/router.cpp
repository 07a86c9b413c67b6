/*
 * Keeps a table of routes and answers requests from it. add checks a method and pattern, finds or
 * makes the route through routeFor, and stores the handler at the method's index. match looks a
 * path up through findRoute, fixed paths by hash and then catch-alls in order; dispatch runs the
 * handler found or leaves the request to answerUnmatched, which tries a redirect before an Allow
 * answer or a 404. Routes are owned by routes_, while fixed_ and catchAlls_ only point to them,
 * and a method's index never changes once given.
 */
#include "base/prelude.hpp"

#include "net/router.hpp"

#include <algorithm>
#include <stdexcept>

#include "net/httputil.hpp"

namespace nimb::net {

namespace {

constexpr std::size_t noMethod = static_cast<std::size_t>(-1);
constexpr std::size_t maxMethods = 32;  // one bit each in Route::methods

// A lone "/" gives an empty string, which redirectTarget takes as nothing to try.
std::string toggledTrailingSlash(std::string_view path) {
    if (path.ends_with('/')) return std::string(path.substr(0, path.size() - 1));
    std::string toggled(path);
    toggled.push_back('/');
    return toggled;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace

struct Router::Route {
    std::string pattern;            // as registered
    std::string prefix;             // the whole path, or for a catch-all everything before the '*'
    std::string param;              // catch-all parameter name; empty for a fixed path
    std::vector<Handler> handlers;  // by method index
    std::uint32_t methods = 0;
    bool headFromGet = false;

    bool catchAll() const { return !param.empty(); }
    // The size check comes first because handlers reaches only as far as the highest method set
    // here, and it also turns noMethod down. The bit then tells a filled slot from one that resize
    // left empty.
    bool has(std::size_t method) const {
        return method < handlers.size() && (methods >> method & 1u) != 0;
    }
    bool matches(std::string_view path) const {
        return catchAll() ? path.starts_with(prefix) : path == prefix;
    }
    void set(std::size_t method, Handler handler) {
        if (handlers.size() <= method) handlers.resize(method + 1);
        handlers[method] = std::move(handler);
        methods |= 1u << method;
    }
};

Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

std::size_t Router::methodIndex(std::string_view method) const {
    for (std::size_t i = 0; i < methods_.size(); ++i)
        if (methods_[i] == method) return i;
    return noMethod;
}

std::size_t Router::addMethod(std::string_view method) {
    if (std::size_t index = methodIndex(method); index != noMethod) return index;
    if (methods_.size() == maxMethods) throw std::invalid_argument("too many route methods");
    methods_.emplace_back(method);
    return methods_.size() - 1;
}

Router::Route& Router::routeFor(std::string_view pattern) {
    if (!pattern.starts_with('/'))
        throw std::invalid_argument("route pattern must start with '/': " + std::string(pattern));
    auto star = pattern.find('*');
    std::string_view prefix = pattern.substr(0, star);
    std::string_view param;
    if (star != std::string_view::npos) {
        param = pattern.substr(star + 1);
        if (!prefix.ends_with('/') || param.empty() ||
            param.find_first_of("/*") != std::string_view::npos)
            throw std::invalid_argument("a catch-all must be a whole last segment: " +
                                        std::string(pattern));
    }
    auto same = [&](const std::unique_ptr<Route>& route) {
        return route->prefix == prefix && route->catchAll() == !param.empty();
    };
    if (auto it = std::find_if(routes_.begin(), routes_.end(), same); it != routes_.end()) {
        if ((*it)->param != param)
            throw std::invalid_argument("catch-all renamed: " + std::string(pattern));
        return **it;
    }
    // Allocated one by one so that the pointers in fixed_ and catchAlls_, and the pattern views
    // handed out by add, stay good when routes_ grows.
    auto& route = *routes_.emplace_back(std::make_unique<Route>());
    route.pattern = pattern;
    route.prefix = prefix;
    route.param = param;
    if (route.catchAll()) {
        // Inserting before the first shorter prefix keeps the longest first: "/a/b/" with 5
        // characters goes ahead of "/a/" with 3, so findRoute can stop at its first hit.
        auto longer = [&](const Route* other) { return other->prefix.size() < prefix.size(); };
        catchAlls_.insert(std::find_if(catchAlls_.begin(), catchAlls_.end(), longer), &route);
    } else {
        fixed_.emplace(route.prefix, &route);
    }
    return route;
}

std::string_view Router::add(std::string_view method, std::string_view pattern, Handler handler) {
    if (method.empty() || method.find_first_of(" \t/") != std::string_view::npos)
        throw std::invalid_argument("bad route method: " + std::string(method));
    if (!handler) throw std::invalid_argument("empty handler for " + std::string(pattern));
    Route& route = routeFor(pattern);
    std::size_t index = addMethod(method);
    // A HEAD handler copied from GET gives way to an explicit one once; with headFromGet cleared,
    // another HEAD counts as registered twice.
    bool replacesImplicitHead = method == "HEAD" && route.headFromGet;
    if (route.has(index) && !replacesImplicitHead)
        throw std::invalid_argument("route registered twice: " + std::string(method) + " " +
                                    std::string(pattern));
    if (method == "GET") {
        std::size_t head = addMethod("HEAD");
        // An explicit HEAD registered earlier stays. Otherwise the handler is copied, because the
        // GET slot takes the original below.
        if (!route.has(head)) {
            route.set(head, handler);
            route.headFromGet = true;
        }
    }
    if (replacesImplicitHead) route.headFromGet = false;
    route.set(index, std::move(handler));
    return route.pattern;
}

const Router::Route* Router::findRoute(std::size_t method, std::string_view path) const {
    if (method == noMethod) return nullptr;
    if (auto it = fixed_.find(path); it != fixed_.end() && it->second->has(method))
        return it->second;
    for (const Route* route : catchAlls_)
        if (route->has(method) && route->matches(path)) return route;
    return nullptr;
}

// The result points into the route: handler is an element of its handlers, which a later add may
// reallocate, so a match must not be kept across add.
Router::Match Router::match(std::string_view method, std::string_view path) const {
    Match result;
    std::size_t index = methodIndex(method);
    const Route* route = findRoute(index, path);
    if (route == nullptr) return result;
    result.handler = &route->handlers[index];
    result.pattern = route->pattern;
    // One less than the prefix length keeps its final slash: "/shared/" has 8 characters, so
    // "/shared/a/b" is cut at 7 and gives "/a/b".
    if (route->catchAll())
        result.params.add(route->param, std::string(path.substr(route->prefix.size() - 1)));
    return result;
}

std::string_view Router::patternOf(std::string_view path) const {
    if (auto it = fixed_.find(path); it != fixed_.end()) return it->second->pattern;
    for (const Route* route : catchAlls_)
        if (route->matches(path)) return route->pattern;
    return {};
}

std::string Router::allowed(std::string_view path) const {
    std::uint32_t mask = 0;
    for (const auto& route : routes_)
        if (path == "*" || route->matches(path)) mask |= route->methods;
    if (mask == 0) return {};
    std::string allow;
    for (std::size_t i = 0; i < methods_.size(); ++i) {
        // OPTIONS is skipped even when routed, as it is appended once below. With GET and HEAD at
        // bits 0 and 1, a mask of 3 gives "GET, HEAD, OPTIONS".
        if ((mask >> i & 1u) == 0 || methods_[i] == "OPTIONS") continue;
        allow += methods_[i];
        allow += ", ";
    }
    allow += "OPTIONS";
    return allow;
}

std::optional<std::string> Router::findCaseInsensitive(std::size_t method,
                                                       std::string_view cleaned) const {
    std::string toggled = cleaned == "/" ? std::string() : toggledTrailingSlash(cleaned);
    // The cleaned path is tried against all routes before its toggled form: with only a fixed
    // "/files", "/FILES/" misses and then "/FILES" gives "/files".
    for (std::string_view candidate : {cleaned, std::string_view(toggled)}) {
        if (candidate.empty()) continue;
        for (const auto& route : routes_)
            if (!route->catchAll() && route->has(method) && iequals(route->prefix, candidate))
                return route->prefix;
        for (const Route* route : catchAlls_)
            if (route->has(method) && startsWithNoCase(candidate, route->prefix))
                return route->prefix + std::string(candidate.substr(route->prefix.size()));
    }
    return std::nullopt;
}

std::optional<std::string> Router::redirectTarget(std::size_t method, std::string_view path) const {
    std::string toggled = toggledTrailingSlash(path);
    if (!toggled.empty() && findRoute(method, toggled) != nullptr) return toggled;
    auto fixed = findCaseInsensitive(method, cleanRootedPath(path));
    if (fixed && *fixed != path) return fixed;
    return std::nullopt;
}

// Awaits rather than returning dispatch's task, because that task refers to found, which lives in
// this coroutine's frame.
Task<void> Router::serve(ResponseWriter& writer, Request& request) const {
    const Match found = match(request.method(), request.path());
    co_await dispatch(found, writer, request);
}

Task<void> Router::dispatch(const Match& found, ResponseWriter& writer, Request& request) const {
    if (found.handler != nullptr) return (*found.handler)(writer, request, found.params);
    return answerUnmatched(writer, request);
}

Task<void> Router::answerUnmatched(ResponseWriter& writer, const Request& request) const {
    std::string_view method = request.method();
    std::string_view path = request.path();
    std::size_t index = methodIndex(method);
    // A method that no route uses skips the redirect, as there is no route it could lead to, but
    // can still get the 405 below. The leading slash test leaves out "*".
    if (index != noMethod && method != "CONNECT" && path != "/" && path.starts_with('/')) {
        if (auto target = redirectTarget(index, path)) {
            std::string location = escapePath(*target);
            if (!request.rawQuery().empty()) {
                location += '?';
                location += request.rawQuery();
            }
            writer.setHeader("Location", location);
            // 307 makes the client repeat the same method and body, which a 301 does not ensure
            // for a POST.
            co_await writer.send(method == "GET" || method == "HEAD" ? 301 : 307, {});
            co_return;
        }
    }
    std::string allow = allowed(path);
    if (allow.empty()) {
        co_await writer.sendError(404, "404 page not found");
        co_return;
    }
    writer.setHeader("Allow", allow);
    if (method == "OPTIONS")
        co_await writer.send(200, {});
    else
        co_await writer.sendError(405, "Method Not Allowed");
}

}  // namespace nimb::net

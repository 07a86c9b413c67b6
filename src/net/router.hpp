#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/handler.hpp"
#include "net/http.hpp"
#include "net/task.hpp"

namespace nimb::net {

// The route table: (method, path pattern) -> handler.
//
// A pattern is a fixed path ("/files") or ends in a catch-all segment ("/shared/*filepath")
// that matches the rest of the path, leading slash included: "/shared/a/b" gives filepath
// "/a/b", "/shared/" gives "/". A fixed path wins over a catch-all, a longer catch-all
// prefix over a shorter one.
//
// Unmatched requests get, in this order:
// - a redirect to the path with one trailing slash added or removed, when a route of the
//   same method matches that;
// - a redirect to the cleaned path ("//", "." and ".." resolved) matched without regard to
//   letter case, spelled as the route writes it (a catch-all keeps the rest as sent);
//   both redirects keep the query, use 301 for GET and HEAD and 307 otherwise, and never
//   apply to "/" or CONNECT;
// - for OPTIONS, 200 with an Allow header when any route matches the path ("*": every
//   method that has a route);
// - 405 "Method Not Allowed" with that Allow header when routes of other methods match;
// - 404 "404 page not found".
//
// Every GET route also answers HEAD with the same handler (the engine drops the body), so
// HEAD is listed after GET in Allow headers; an explicit HEAD route takes precedence.
// Allow lists methods in the order they were first registered, then "OPTIONS".
class Router {
  public:
    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // Throws std::invalid_argument for a malformed pattern, an empty handler, or a second
    // handler for the same method and pattern. Answers the router's own copy of the
    // pattern, valid as long as the router.
    std::string_view add(std::string_view method, std::string_view pattern, Handler handler);

    struct Match {
        const Handler* handler = nullptr;  // null when no route matches
        std::string_view pattern;          // the route's pattern as registered, when one matches
        Params params;
    };
    Match match(std::string_view method, std::string_view path) const;
    // The pattern of a route that matches `path` for any method (a fixed path first, then
    // the longest catch-all), or empty when none does.
    std::string_view patternOf(std::string_view path) const;

    // The methods routed for `path` as an Allow header value, "OPTIONS" last; empty when none.
    std::string allowed(std::string_view path) const;

    // Runs the matching handler, or answers as described above.
    Task<void> serve(ResponseWriter& writer, Request& request) const;
    // The same for a match already made for this request; `found` outlives the task.
    Task<void> dispatch(const Match& found, ResponseWriter& writer, Request& request) const;

  private:
    struct Route;
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };

    std::size_t methodIndex(std::string_view method) const;
    std::size_t addMethod(std::string_view method);
    Route& routeFor(std::string_view pattern);
    const Route* findRoute(std::size_t method, std::string_view path) const;
    std::optional<std::string> findCaseInsensitive(std::size_t method,
                                                   std::string_view cleaned) const;
    std::optional<std::string> redirectTarget(std::size_t method, std::string_view path) const;
    Task<void> answerUnmatched(ResponseWriter& writer, const Request& request) const;

    std::vector<std::string> methods_;            // index = bit in Route::methods
    std::vector<std::unique_ptr<Route>> routes_;  // registration order
    std::unordered_map<std::string, Route*, StringHash, std::equal_to<>> fixed_;
    std::vector<Route*> catchAlls_;  // longest prefix first
};

}  // namespace nimb::net

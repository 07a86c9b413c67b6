/*
 * Checks routing from request to finished reply. Handlers made by named() report which route ran
 * and what its catch-all matched; serve() sends one request through a router into a FakeWriter and
 * flattens the result into an Answer, which the tests compare. The big table covers the server's
 * own routes, and smaller routers cover precedence, CONNECT and registrations that must be
 * refused.
 */
#include "base/prelude.hpp"

#include "net/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "net/fake_writer.hpp"

namespace nimb::net {
namespace {

using test::FakeWriter;
using test::makeRequest;
using test::runTask;

// Takes the route by value: the caller's string is gone by the time the task runs, so the
// coroutine needs its own copy.
Task<void> answerWith(ResponseWriter& writer, std::string route) {
    writer.setHeader("X-Route", route);
    co_await writer.send(200, route);
}

// A handler that names itself and its catch-all value in the X-Route header.
Handler named(std::string name) {
    // A plain function that returns answerWith's task, not a coroutine itself, so the captured
    // name and the params are read during the call and not after a suspension.
    return [name](ResponseWriter& writer, Request&, const Params& params) -> Task<void> {
        std::string route = name;
        // These are the catch-all names used in this file's routes. Those the matched route lacks
        // come back empty, so a fixed route reports just its name and "/shared/a/b" reports
        // "shared /a/b".
        for (std::string_view param : {"filepath", "dir", "rest", "deep"})
            if (!params.get(param).empty()) route += " " + std::string(params.get(param));
        return answerWith(writer, route);
    };
}

struct Answer {
    unsigned status;
    std::string route, location, allow, body;
};

Answer serve(const Router& router, std::string method, std::string target) {
    // The method is copied and not moved, as the next line still reads it.
    Request request = makeRequest(method, std::move(target));
    FakeWriter writer(method == "HEAD");
    runTask(router.serve(writer, request));
    // The router has to finish the reply on each path, errors and redirects included.
    EXPECT_TRUE(writer.finished);
    // Header values are copied into strings, since the writer is destroyed on return.
    return {writer.status(), std::string(writer.header("X-Route")),
            std::string(writer.header("Location")), std::string(writer.header("Allow")),
            writer.body};
}

// The server's route table.
Router serverRoutes() {
    Router router;
    for (const char* page : {"/", "/contact", "/donate", "/preview", "/files", "/exist"})
        router.add("GET", page, named(std::string("GET ") + page));
    router.add("POST", "/session", named("login"));
    router.add("DELETE", "/session", named("logout"));
    router.add("DELETE", "/rmfiles", named("rmfiles"));
    for (const char* action : {"/newdir", "/newtext", "/upload", "/rename"})
        router.add("POST", action, named(std::string("POST ") + action));
    router.add("GET", "/downloaddir/*dir", named("downloaddir"));
    router.add("GET", "/shared/*filepath", named("shared"));
    router.add("GET", "/asset/*filepath", named("asset"));
    return router;
}

// Empty route, location and allow are checked too, so a row that leaves them out demands that
// those headers are missing or empty.
struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* route = "";
    const char* location = "";
    const char* allow = "";
    const char* body = nullptr;  // checked when given
};

TEST(Router, AnswersTheRouteTable) {
    // Redirects answer 301 to GET and HEAD and 307 to other methods, which makes the client repeat
    // the same method. Case is ignored in the registered part alone: "/SHARED/Sub/A.txt" becomes
    // "/shared/Sub/A.txt". In "/ASSET//js/../css/" the double slash collapses and "js/.." cancels
    // out, which leaves "/asset/css/".
    const Case cases[] = {
        // Matches, catch-alls with the leading slash, HEAD through GET.
        {"GET", "/", 200, "GET /"},
        {"GET", "/files?filepath=%2Fdocs", 200, "GET /files"},
        {"HEAD", "/files", 200, "GET /files", "", "", ""},
        {"POST", "/session", 200, "login"},
        {"DELETE", "/session", 200, "logout"},
        {"GET", "/shared/a/b", 200, "shared /a/b"},
        {"GET", "/shared/", 200, "shared /"},
        {"GET", "/shared/a%20b/", 200, "shared /a b/"},
        {"GET", "/downloaddir/x/y", 200, "downloaddir /x/y"},
        // Trailing-slash redirects.
        {"GET", "/contact/", 301, "", "/contact"},
        {"GET", "/shared", 301, "", "/shared/"},
        {"GET", "/downloaddir?x=1", 301, "", "/downloaddir/?x=1"},
        {"DELETE", "/session/", 307, "", "/session"},
        // Fixed-path redirects: case, "//", "." and "..", the query kept.
        {"GET", "/FILES", 301, "", "/files"},
        {"GET", "/Files?filepath=%2F&x", 301, "", "/files?filepath=%2F&x"},
        {"GET", "/Contact/", 301, "", "/contact"},
        {"GET", "//files", 301, "", "/files"},
        {"GET", "/./files", 301, "", "/files"},
        {"GET", "/preview/../contact", 301, "", "/contact"},
        {"GET", "/Shared", 301, "", "/shared/"},
        {"GET", "/SHARED/Sub/A.txt", 301, "", "/shared/Sub/A.txt"},
        {"GET", "/ASSET//js/../css/", 301, "", "/asset/css/"},
        {"HEAD", "/FILES", 301, "", "/files"},
        {"POST", "/Session", 307, "", "/session"},
        // The Location is escaped: a decoded CR LF cannot start a header.
        {"GET", "/SHARED/a%0D%0Ab%20c", 301, "", "/shared/a%0D%0Ab%20c"},
        // Other methods only.
        {"POST", "/files", 405, "", "", "GET, HEAD, OPTIONS", "Method Not Allowed\n"},
        {"DELETE", "/upload", 405, "", "", "POST, OPTIONS"},
        {"PUT", "/session", 405, "", "", "POST, DELETE, OPTIONS"},
        {"POST", "/FILES", 404},  // redirects follow the request's own method
        // Automatic OPTIONS.
        {"OPTIONS", "/session", 200, "", "", "POST, DELETE, OPTIONS", ""},
        {"OPTIONS", "/shared/x", 200, "", "", "GET, HEAD, OPTIONS", ""},
        {"OPTIONS", "*", 200, "", "", "GET, HEAD, POST, DELETE, OPTIONS", ""},
        {"OPTIONS", "/nothing", 404},
        // Nothing.
        {"GET", "/nothing", 404, "", "", "", "404 page not found\n"},
        {"GET", "/files/x", 404},
        {"GET", "/sharedx", 404},
        {"CONNECT", "/FILES", 404},
    };
    // One router serves the whole table, so no answer may depend on the rows before it.
    Router router = serverRoutes();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        Answer answer = serve(router, c.method, c.target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.route, c.route);
        EXPECT_EQ(answer.location, c.location);
        EXPECT_EQ(answer.allow, c.allow);
        // Null skips the check, whereas "" demands an empty body, as the HEAD and OPTIONS rows do.
        if (c.body != nullptr) {
            EXPECT_EQ(answer.body, c.body);
        }
    }
}

TEST(Router, FixedPathsWinOverCatchAllsAndLongerPrefixesOverShorter) {
    Router router;
    router.add("GET", "/x/*rest", named("rest"));
    router.add("GET", "/x/y/*deep", named("deep"));
    router.add("POST", "/x/fixed", named("fixed"));
    // The fixed path exists for POST only, so GET falls through to the catch-all.
    EXPECT_EQ(serve(router, "GET", "/x/fixed").route, "rest /fixed");
    EXPECT_EQ(serve(router, "POST", "/x/fixed").route, "fixed");
    EXPECT_EQ(serve(router, "GET", "/x/y/z").route, "deep /z");
    EXPECT_EQ(serve(router, "GET", "/x/y").route, "rest /y");
    Answer notAllowed = serve(router, "DELETE", "/x/fixed");
    EXPECT_EQ(notAllowed.status, 405u);
    // Allow gathers the methods of both matching patterns: GET, with its HEAD, from the catch-all
    // and POST from the fixed path.
    EXPECT_EQ(notAllowed.allow, "GET, HEAD, POST, OPTIONS");
}

TEST(Router, ExplicitHeadAndOptionsRoutesTakePrecedence) {
    Router router;
    router.add("GET", "/a", named("get a"));
    router.add("HEAD", "/a", named("head a"));
    // Registered before GET here and after it for "/a": the order must not matter.
    router.add("HEAD", "/b", named("head b"));
    router.add("GET", "/b", named("get b"));
    router.add("OPTIONS", "/c", named("options c"));
    EXPECT_EQ(serve(router, "HEAD", "/a").route, "head a");
    EXPECT_EQ(serve(router, "GET", "/a").route, "get a");
    EXPECT_EQ(serve(router, "HEAD", "/b").route, "head b");
    EXPECT_EQ(serve(router, "OPTIONS", "/c").route, "options c");
    Answer onlyOptions = serve(router, "GET", "/c");
    EXPECT_EQ(onlyOptions.status, 405u);
    // An explicit OPTIONS route must not be listed a second time by the automatic one.
    EXPECT_EQ(onlyOptions.allow, "OPTIONS");
}

TEST(Router, NeverRedirectsConnect) {
    Router router;
    router.add("CONNECT", "/tunnel", named("tunnel"));
    EXPECT_EQ(serve(router, "CONNECT", "/tunnel").route, "tunnel");
    // Another method would be redirected for the wrong case here and for the trailing slash below.
    EXPECT_EQ(serve(router, "CONNECT", "/Tunnel").status, 404u);
    EXPECT_EQ(serve(router, "CONNECT", "/tunnel/").status, 404u);
}

TEST(Router, RefusesBadRegistrations) {
    struct Bad {
        const char* method;
        const char* pattern;
    };
    // In order: no leading slash, a catch-all without a name, a star inside a segment, a catch-all
    // that is not last, a star in its name, a path already taken, a second catch-all at the same
    // place under another name, an empty method and a method with a space.
    const Bad cases[] = {
        {"GET", "files"},          {"GET", "/a/*"},   {"GET", "/a*b"},
        {"GET", "/a/*b/c"},        {"GET", "/a/*b*"}, {"GET", "/files"},
        {"GET", "/shared/*other"}, {"", "/new"},      {"G T", "/new"},
    };
    Router router;
    // These two must be registered first, or the rows that clash with them would be accepted.
    router.add("GET", "/files", named("files"));
    router.add("GET", "/shared/*filepath", named("shared"));
    for (const Bad& bad : cases) {
        SCOPED_TRACE(std::string(bad.method) + " " + bad.pattern);
        EXPECT_THROW(router.add(bad.method, bad.pattern, named("x")), std::invalid_argument);
    }
    // Method and pattern are valid, so the empty handler is the sole reason to refuse.
    EXPECT_THROW(router.add("GET", "/empty", Handler{}), std::invalid_argument);
}

}  // namespace
}  // namespace nimb::net

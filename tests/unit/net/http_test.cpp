/*
 * Checks what a Request makes of its target, headers and cookies, and what the standard error
 * reply contains. The target is parsed while the Request is built, so a bad one shows as an
 * HttpError from makeRequest and no object exists afterwards. The reply is written to a FakeWriter
 * and read back from there.
 */
#include "base/prelude.hpp"

#include "net/http.hpp"

#include <gtest/gtest.h>

#include "net/fake_writer.hpp"

namespace nimb::net {
namespace {

using test::makeRequest;

TEST(Request, SplitsTheTargetAndDecodesThePath) {
    Request request = makeRequest("GET", "/a%20b/%2e%2e/c?x=1%20&y");
    // Escapes are decoded but ".." is not resolved, so whoever uses path() may still meet dot
    // segments. The query keeps its escapes.
    EXPECT_EQ(request.path(), "/a b/../c");
    EXPECT_EQ(request.rawQuery(), "x=1%20&y");
    EXPECT_EQ(makeRequest("OPTIONS", "*").path(), "*");
    Request absolute = makeRequest("GET", "http://host:8080/a%20b?q=1");  // as proxies send it
    EXPECT_EQ(absolute.path(), "/a b");
    EXPECT_EQ(absolute.rawQuery(), "q=1");
    // An absolute target without a path means the root.
    EXPECT_EQ(makeRequest("GET", "http://host").path(), "/");
}

TEST(Request, RefusesTargetsThatAreNotPaths) {
    // The last three fail in the escape: "zz" is not hex, and the others end before two digits.
    for (const char* target : {"", "*", "files", "://x", "/a%zz", "/a%2", "/a%"}) {
        SCOPED_TRACE(target);
        try {
            makeRequest("GET", target);
            ADD_FAILURE() << "accepted";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.status(), 400u);
        }
    }
}

TEST(Request, ReadsHeadersAndCookies) {
    // Two Cookie headers in different case, the first with quotes and stray spaces around a value.
    // Both are searched.
    Request request = makeRequest("GET", "/",
                                  {{"cookie", "a=1; JWT=\"tok\" ;b=2"},
                                   {"Cookie", "c=3"},
                                   {"X-One", "first"},
                                   {"x-one", "second"}});
    // Of repeated headers the first one wins.
    EXPECT_EQ(request.header("X-ONE"), "first");
    EXPECT_TRUE(request.hasHeader("x-one"));
    EXPECT_FALSE(request.hasHeader("Range"));
    EXPECT_EQ(request.cookie("JWT"), "tok");
    EXPECT_EQ(request.cookie("c"), "3");
    // Cookie names are case-sensitive, unlike header names.
    EXPECT_EQ(request.cookie("jwt"), std::nullopt);
    EXPECT_EQ(request.remoteIP(), "127.0.0.1");
}

TEST(ResponseWriter, SendsTheStandardErrorReply) {
    test::FakeWriter writer;
    writer.setHeader("content-type", "text/html");
    test::runTask(writer.sendError(404, "404 page not found"));
    EXPECT_EQ(writer.status(), 404u);
    EXPECT_EQ(writer.body, "404 page not found\n");
    EXPECT_EQ(writer.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(writer.header("X-Content-Type-Options"), "nosniff");
    // 18 characters and the newline that sendError adds.
    EXPECT_EQ(writer.header("Content-Length"), "19");
    EXPECT_EQ(writer.headers().size(), 3u);  // the earlier Content-Type replaced
}

}  // namespace
}  // namespace nimb::net

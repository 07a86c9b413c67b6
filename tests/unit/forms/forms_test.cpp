/*
 * Drives formValue with requests built in memory, to fix where a form value comes from and when it
 * is refused. requestWith joins a method, a target and a PiecesBody into a request, while
 * multipartBody and valuePart write the multipart text. Since formValue is a coroutine, each test
 * wraps its calls in a lambda named read and runs the task with runTask before it checks the
 * result or the exception.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/fake_writer.hpp"
#include "forms/forms.hpp"
#include "net/http.hpp"

namespace nimb::forms {
namespace {

using net::test::PiecesBody;

// The request gets the bare pointer, so the caller's body object has to stay alive while the
// request is read. A null body marks the request as having none, an empty contentType adds no
// header, and a length of nullopt means that no size was announced.
net::Request requestWith(std::string method, std::string target, std::string contentType,
                         net::BodySource* body, std::optional<std::uint64_t> length) {
    net::Request::Init init;
    init.method = std::move(method);
    init.target = std::move(target);
    if (!contentType.empty()) init.fields.add("Content-Type", contentType);
    init.remoteAddress = "127.0.0.1:40000";
    init.hasBody = body != nullptr;
    init.contentLength = length;
    init.body = body;
    return net::Request(std::move(init));
}

const std::string boundary = "XyZ";
// Parts bring their own headers and blank line; this adds just the delimiter lines. A single part
// P becomes "--XyZ\r\nP\r\n--XyZ--\r\n".
std::string multipartBody(const std::vector<std::string>& parts) {
    std::string body;
    for (const auto& part : parts) body += "--" + boundary + "\r\n" + part + "\r\n";
    return body + "--" + boundary + "--\r\n";
}
// The name goes between the quotes unescaped, so it must not contain a quote itself.
std::string valuePart(const std::string& name, const std::string& value) {
    return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
}

struct FormCase {
    const char* label;
    std::string method;
    std::string target;
    std::string contentType;
    std::string body;
    std::string name;
    std::string expected;
};

TEST(FormReader, SourcesAndPrecedence) {
    const std::string multipartType = "multipart/form-data; boundary=" + boundary;
    // The file part comes first under the same name, so a reader that did not skip it would answer
    // "file data". The second value shows that the first one wins.
    const std::string fileAndValues = multipartBody(
        {"Content-Disposition: form-data; name=\"filepath\"; filename=\"f.txt\"\r\n\r\nfile data",
         valuePart("filepath", "/from/body"), valuePart("filepath", "/second")});
    // A malformed escape and a missing name both give the empty string, so the result alone does
    // not tell them apart.
    const std::vector<FormCase> cases = {
        {"query only", "GET", "/files?filepath=%2Fa+b&x=1", "", "", "filepath", "/a b"},
        {"first occurrence", "GET", "/x?a=1&a=2", "", "", "a", "1"},
        {"malformed escape skipped", "GET", "/x?a=%zz&b=2", "", "", "a", ""},
        {"missing", "GET", "/x?a=1", "", "", "b", ""},
        {"url-encoded body wins", "POST", "/session?pwd=q", "application/x-www-form-urlencoded",
         "user=u&pwd=b", "pwd", "b"},
        {"url-encoded body only for POST", "DELETE", "/x?pwd=q",
         "application/x-www-form-urlencoded; charset=utf-8", "pwd=b", "pwd", "q"},
        {"multipart for DELETE, file parts skipped", "DELETE", "/rmfiles?filepath=/q",
         multipartType, fileAndValues, "filepath", "/from/body"},
        {"malformed multipart: query only", "POST", "/x?a=q", multipartType,
         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end", "a", "q"},
    };
    for (const auto& c : cases) {
        // One-byte pieces split each delimiter and escape, 7 splits at shifting places, and 4096
        // exceeds the length of these bodies.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            PiecesBody body(c.body, piece);
            net::Request request = requestWith(c.method, c.target, c.contentType,
                                               c.body.empty() ? nullptr : &body, c.body.size());
            std::string got;
            // A coroutine lambda reaches its captures through the closure object, so read has to
            // outlive the task it returns.
            auto read = [&]() -> net::Task<void> { got = co_await formValue(request, c.name); };
            net::test::runTask(read());
            EXPECT_EQ(got, c.expected) << c.label << ", pieces of " << piece;
        }
    }
}

// The first call already uses up the 7-byte body, so the second can find b only if the parsed form
// was kept with the request.
TEST(FormReader, BodyIsReadOnceAndShared) {
    PiecesBody body("a=1&b=2", 3);
    net::Request request = requestWith("POST", "/x", "application/x-www-form-urlencoded", &body, 7);
    std::string a, b;
    auto read = [&]() -> net::Task<void> {
        a = co_await formValue(request, "a");
        b = co_await formValue(request, "b");
    };
    net::test::runTask(read());
    EXPECT_EQ(a, "1");
    EXPECT_EQ(b, "2");
}

TEST(FormReader, ValuesBeyondTheCapAnswer413) {
    // One byte more than a value may have.
    const std::string big(formValueCap + 1, 'v');
    const std::string multipartType = "multipart/form-data; boundary=" + boundary;
    struct Oversize {
        std::string contentType;
        std::string body;
    };
    const std::vector<Oversize> cases = {
        {"application/x-www-form-urlencoded", "a=" + big},
        {multipartType, multipartBody({valuePart("a", big)})},
    };
    for (const auto& c : cases) {
        PiecesBody body(c.body, 64 * 1024);
        // No length announced: the cap must hold while reading.
        net::Request request = requestWith("POST", "/x", c.contentType, &body, std::nullopt);
        auto read = [&]() -> net::Task<void> { co_await formValue(request, "a"); };
        try {
            net::test::runTask(read());
            ADD_FAILURE() << c.contentType << ": no error";
        } catch (const net::HttpError& error) {
            EXPECT_EQ(error.status(), 413u) << c.contentType;
        }
    }
}

}  // namespace
}  // namespace nimb::forms

/*
 * Runs the real server on a loopback port and talks to it with a small blocking client. The
 * fixture starts a server for each test and stops it afterwards; testHandler picks its behaviour
 * by path, so a test chooses what to exercise by the target it requests. Connection sends raw
 * bytes and parses the replies itself, keeping what it has received but not yet used, so pipelined
 * replies can be read one after another. Its reads give up after 5 s of silence, so a server that
 * fails to answer makes a test fail instead of hang.
 */
#include "base/prelude.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/server.hpp"

// The engine over real loopback sockets, with a handful of test handlers.
namespace nimb::net {
namespace {

// Paths without a branch of their own get their decoded path and raw query back. That last branch
// never reads the body, which the test of unread bodies depends on.
Task<void> testHandler(ResponseWriter& writer, Request& request) {
    if (request.path() == "/echo") {
        // The limit is 1,048,576 bytes; the row that declares 2,000,000 expects 413 because of it.
        std::string body = co_await request.readBodyAll(1 << 20);
        co_await writer.send(200, body);
    } else if (request.path() == "/echo-into") {
        // Small slices, so that a body spans many reads whichever way it arrives.
        std::string body;
        // Seven bytes at a time: a body of 43 needs at least seven reads, and a read of 0 ends the
        // loop.
        char slice[7];
        while (const std::size_t got = co_await request.readBodyInto(slice)) body.append(slice, got);
        co_await writer.send(200, body);
    } else if (request.path() == "/stream") {
        // Sets no Content-Length, so the server must frame the body itself: in chunks for
        // HTTP/1.1, by closing for HTTP/1.0. The handler doesn't call finish either; ending the
        // reply is left to the server.
        writer.writeHeader(200);
        for (const char* piece : {"one,", "two,", "three"}) {
            co_await writer.write(std::string_view(piece));
            co_await writer.flush();
        }
    } else if (request.path() == "/fail") {
        // Thrown before any header is written, so the server can still turn it into a reply with
        // this status.
        throw HttpError(413, "413 Request Entity Too Large");
    } else {
        std::string answer = "path=" + request.path() + " query=" + std::string(request.rawQuery());
        co_await writer.send(200, answer);
    }
}

// Owns the socket and closes it when destroyed, which the test of vanishing clients uses to break
// off requests.
class Connection {
  public:
    explicit Connection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
    }
    ~Connection() { ::close(fd_); }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            // A send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a
            // connection closed by the server into an error here, where SIGPIPE would end the test
            // program.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Reads until `pattern` is buffered; false on end of stream or after 5 s.
    bool readUntil(std::string_view pattern) {
        // Searches the whole buffer after each read, so a pattern split between two reads is
        // found.
        while (buffer_.find(pattern) == std::string::npos)
            if (!readMore()) return false;
        return true;
    }

    struct Response {
        std::string statusLine;
        std::map<std::string, std::string> headers;  // lower-case names
        std::string body;
    };

    // One response, framed by Content-Length, chunked encoding or the end of the stream.
    std::optional<Response> readResponse(bool head = false) {
        if (!readUntil("\r\n\r\n")) return std::nullopt;
        auto end = buffer_.find("\r\n\r\n");
        std::string header = buffer_.substr(0, end);
        // Removes the header and its blank line; bytes of the body that came along stay in the
        // buffer.
        buffer_.erase(0, end + 4);
        Response response;
        auto lineEnd = header.find("\r\n");
        response.statusLine = header.substr(0, lineEnd);
        // lineEnd stands on the line break before the next header line. At the last line `next` is
        // npos, and substr then simply runs to the end.
        while (lineEnd != std::string::npos) {
            auto next = header.find("\r\n", lineEnd + 2);
            std::string line = header.substr(lineEnd + 2, next - lineEnd - 2);
            auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(c));
            // Skips the colon and the one space the server writes after it. A repeated name keeps
            // its last value.
            response.headers[name] = line.substr(colon + 2);
            lineEnd = next;
        }
        // Must come before the framing below: a HEAD reply may announce a length with no body
        // behind it, and a 100 reply has no body at all. Waiting for one would time out or swallow
        // the next reply.
        if (head || response.statusLine.find(" 100 ") != std::string::npos) return response;
        if (response.headers.contains("content-length")) {
            std::size_t length = std::stoul(response.headers["content-length"]);
            while (buffer_.size() < length)
                if (!readMore()) return std::nullopt;
            response.body = buffer_.substr(0, length);
            // Takes exactly the body; what follows belongs to the next reply.
            buffer_.erase(0, length);
        } else if (response.headers["transfer-encoding"] == "chunked") {
            for (;;) {
                if (!readUntil("\r\n")) return std::nullopt;
                auto sizeEnd = buffer_.find("\r\n");
                // Chunk sizes are hexadecimal, so "2b" means 43.
                std::size_t size = std::stoul(buffer_.substr(0, sizeEnd), nullptr, 16);
                buffer_.erase(0, sizeEnd + 2);
                // The 2 extra bytes are the line break after the data. For the last chunk, of size
                // 0, they are the closing empty line, so trailers are not handled.
                while (buffer_.size() < size + 2)
                    if (!readMore()) return std::nullopt;
                response.body += buffer_.substr(0, size);
                buffer_.erase(0, size + 2);
                if (size == 0) break;
            }
        } else {
            // Neither length nor chunks: the body is whatever arrives until the stream ends or
            // falls silent.
            while (readMore()) {
            }
            response.body = std::move(buffer_);
            buffer_.clear();
        }
        return response;
    }

    // True when the server closed the connection (within 5 s).
    bool closedByPeer() {
        while (readMore()) {
        }
        // Tells a closed connection from mere silence, since both end the loop above.
        return eof_;
    }

  private:
    // Waits up to 5 s for a single read. A timeout returns false and leaves eof_ unset, while the
    // end of the stream or a receive error sets it.
    bool readMore() {
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 5000) <= 0) return false;
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    std::string buffer_;
    bool eof_ = false;
};

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerOptions options;
        // Port 0 lets the system pick a free one. port() is asked after start(), once the choice
        // has been made.
        options.port = 0;
        server_ = std::make_unique<Server>(options, testHandler);
        ASSERT_EQ(server_->start(), ServeResult::ok);
    }
    void TearDown() override { server_->stop(); }
    std::uint16_t port() const { return server_->port(); }

    std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, KeepAliveAndPipelinedRequestsAnswerInOrder) {
    Connection client(port());
    client.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    auto first = client.readResponse();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "path=/a query=");
    // Two requests in one send: the server may read both at once and must still answer them one by
    // one, in order.
    client.send("GET /b?x=1 HTTP/1.1\r\nHost: x\r\n\r\nGET /c%20d HTTP/1.1\r\nHost: x\r\n\r\n");
    auto second = client.readResponse();
    auto third = client.readResponse();
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->body, "path=/b query=x=1");
    EXPECT_EQ(third->body, "path=/c d query=");
    EXPECT_TRUE(third->headers.contains("date"));
}

TEST_F(ServerTest, Http10ClosesUnlessKeepAliveAsked) {
    {
        Connection client(port());
        client.send("GET /stream HTTP/1.0\r\n\r\n");
        // This reply has neither length nor chunks, so readResponse returns once the server
        // closes.
        auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body, "one,two,three");  // delimited by the end of the connection
        EXPECT_EQ(response->headers["connection"], "close");
    }
    Connection client(port());
    client.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->headers["connection"], "keep-alive");
    client.send("GET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    // An answer on the same connection proves it was really kept open, beyond what the header
    // claims.
    EXPECT_TRUE(client.readResponse());
}

TEST_F(ServerTest, ChunkedRequestBodyAndChunkedResponse) {
    Connection client(port());
    // "Chunked" with a capital must be recognised too. The chunks hold 5 and 6 bytes, together
    // "hello world".
    client.send(
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n"
        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    auto echoed = client.readResponse();
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->body, "hello world");
    // Reuses the connection, which works only if the server consumed the request body up to its
    // closing empty line.
    client.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    auto streamed = client.readResponse();
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->headers["transfer-encoding"], "chunked");
    EXPECT_EQ(streamed->body, "one,two,three");
}

TEST_F(ServerTest, ExpectContinueGetsInterimAnswerBeforeTheBody) {
    Connection client(port());
    client.send(
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    // No byte of the body has been sent yet. A server that waited for it silently would leave this
    // empty after 5 s.
    auto interim = client.readResponse();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->statusLine, "HTTP/1.1 100 Continue");
    client.send("data");
    auto final = client.readResponse();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->body, "data");
}

// Bodies read into the caller's memory: straight from the socket when their length is known
// and nothing of them is buffered, through the pieces otherwise; never past their end.
TEST_F(ServerTest, BodiesReadIntoTheCallersMemoryStopAtTheirEnd) {
    struct Case {
        const char* name;
        std::string head;
        std::string body;  // sent after the head, once the server waits for it
        std::string answer;
    };
    // 43 bytes long, the value in the Content-Length rows and, as hex 2b, in the chunked row.
    const std::string text = "the quick brown fox jumps over the lazy dog";
    const std::vector<Case> cases = {
        {"length, body later", "Content-Length: 43\r\n\r\n", text, text},
        {"length, body with the head", "Content-Length: 43\r\n\r\n" + text, "", text},
        {"length, part with the head", "Content-Length: 43\r\n\r\n" + text.substr(0, 10),
         text.substr(10), text},
        {"continue asked", "Content-Length: 43\r\nExpect: 100-continue\r\n\r\n", text, text},
        {"chunked", "Transfer-Encoding: chunked\r\n\r\n",
         "2b\r\n" + text + "\r\n0\r\n\r\n", text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection client(port());
        // The row's head completes the header block and may already carry the start of the body,
        // or the whole of it.
        client.send("POST /echo-into HTTP/1.1\r\nHost: x\r\n" + c.head);
        if (c.head.find("100-continue") != std::string::npos) {
            const auto interim = client.readResponse();
            ASSERT_TRUE(interim);
            EXPECT_EQ(interim->statusLine, "HTTP/1.1 100 Continue");
        } else {
            ::usleep(50'000);  // the server reads the head alone and waits for the body
        }
        // A pipelined request right behind the body must stay the next request's.
        client.send(c.body + "GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto echoed = client.readResponse();
        const auto after = client.readResponse();
        ASSERT_TRUE(echoed && after);
        // With slices of 7 the last read has 1 byte left to fetch but room for 7. If it ran past
        // the end, it would eat the start of "GET /after" and the second reply would be wrong.
        EXPECT_EQ(echoed->body, c.answer);
        EXPECT_EQ(after->body, "path=/after query=");
    }
}

TEST_F(ServerTest, HeadSendsHeadersWithoutBody) {
    Connection client(port());
    client.send("HEAD /abc HTTP/1.1\r\nHost: x\r\n\r\nGET /abc HTTP/1.1\r\nHost: x\r\n\r\n");
    auto head = client.readResponse(true);
    ASSERT_TRUE(head);
    // The length of "path=/abc query=", the body that GET would receive.
    EXPECT_EQ(head->headers["content-length"], "16");
    auto get = client.readResponse();  // would be garbled if HEAD had sent a body
    ASSERT_TRUE(get);
    EXPECT_EQ(get->body, "path=/abc query=");
}

TEST_F(ServerTest, BadRequestsGetCleanErrorsAndTheServerGoesOn) {
    struct Case {
        std::string request;
        std::string status;
    };
    // The row with Content-Length 2000000 never sends a body, so its 413 has to come from the
    // declared length alone. The chunk size "zz" is found out only while the handler reads the
    // body, and must still end in a 400.
    const Case cases[] = {
        {"GARBAGE\r\n\r\n", "400"},
        {"GET /a HTTP/1.1\r\nNo colon here\r\n\r\n", "400"},
        {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
        {"GET noslash HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
        {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", "400"},
        {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
        {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", "413"},
        // an endless chunk extension must not grow the buffer without bound
        {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;" +
             std::string(100000, 'e'),
         "400"},
        {"GET /fail HTTP/1.1\r\nHost: x\r\n\r\n", "413"},
        {"GET / HTTP/1.1\r\nHost: x\r\nBig: " + std::string(70000, 'a') + "\r\n\r\n", "431"},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh connection, so a broken request cannot affect the next row.
        Connection client(port());
        client.send(c.request);
        auto response = client.readResponse();
        ASSERT_TRUE(response) << c.request.substr(0, 40);
        // The spaces around the code make it match as the status and not as part of some other
        // text.
        EXPECT_NE(response->statusLine.find(" " + c.status + " "), std::string::npos)
            << c.request.substr(0, 40) << " -> " << response->statusLine;
    }
    // Opened after the bad requests, to show the server still accepts and answers.
    Connection healthy(port());
    healthy.send("GET /still HTTP/1.1\r\nHost: x\r\n\r\n");
    auto response = healthy.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "path=/still query=");
}

TEST_F(ServerTest, UnreadBodyEndsTheConnectionAfterTheAnswer) {
    Connection client(port());
    // The handler for "/a" leaves these 10 bytes unread. On a connection kept open they would be
    // taken for the start of the next request, so the server has to close it.
    client.send("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789");
    auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->headers["connection"], "close");
    // The header alone is not enough; the stream must really end.
    EXPECT_TRUE(client.closedByPeer());
}

TEST_F(ServerTest, ClientsVanishingMidRequestCostNothingElse) {
    // Breaks off at three points: within the request line, after 3 of 100 body bytes, and after 2
    // of the 5 bytes of a chunk.
    for (std::string_view partial :
         {"GET /a HT", "POST /echo HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc",
          "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"}) {
        // Destroyed at the end of each round, which closes the socket while the request is still
        // incomplete.
        Connection client(port());
        client.send(partial);
    }
    Connection healthy(port());
    healthy.send("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(healthy.readResponse());
}

}  // namespace
}  // namespace nimb::net

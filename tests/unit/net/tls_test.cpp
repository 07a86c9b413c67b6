/*
 * Starts the real server with a fresh self-signed certificate and talks to it over TLS from a
 * blocking client on the loopback address. The fixture writes the certificate, key and payload
 * into a temporary folder, fileHandler answers with either a short text or a file, and
 * fetchOverTls returns the raw response for the checks. Requests ask for the connection to be
 * closed, because the client reads until the stream ends.
 */
#include "base/prelude.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "net/server.hpp"
#include "support/temp_dir.hpp"

// HTTPS on the same engine: handshake, a buffered answer and a file sent by copying.
namespace nimb::net {
namespace {

namespace asio = boost::asio;

class TlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1"
            " -keyout " +
            (dir_ / "key.pem").string() + " -out " + (dir_ / "cert.pem").string() +
            " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
        // The size is 200000 + 3 = 200003 bytes, which the file test expects in the header and the
        // body. The different tail shows that the last bytes arrived, not merely the right number
        // of them.
        dir_.write("payload.bin", std::string(200000, 'z') + "end");
    }

    ServerOptions options() const {
        ServerOptions result;
        // Port 0 lets the system pick a free port; the client asks server.port() for it after
        // start().
        result.port = 0;
        result.certFile = (dir_ / "cert.pem").string();
        result.keyFile = (dir_ / "key.pem").string();
        return result;
    }

    nimb::test::TempDir dir_;
};

Task<void> fileHandler(ResponseWriter& writer, Request& request) {
    if (request.path() != "/file") {
        co_await writer.send(200, "secure hello");
        co_return;
    }
    // The request names the file, so this free function needs no access to the fixture's folder.
    int fd = ::open(request.header("X-File").data(), O_RDONLY | O_CLOEXEC);
    writer.setHeader("Content-Length", std::to_string(::lseek(fd, 0, SEEK_END)));
    co_await writer.sendFile(fd, 0, static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END)));
    ::close(fd);
}

std::string fetchOverTls(std::uint16_t port, const std::string& request) {
    asio::io_context context;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);  // a throw-away self-signed certificate
    asio::ssl::stream<asio::ip::tcp::socket> stream(context, tls);
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    stream.handshake(asio::ssl::stream_base::client);
    asio::write(stream, asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    // The closing of the connection arrives as an error, and the overload without ec would throw
    // on it. What was read until then stays in answer.
    asio::read(stream, asio::dynamic_buffer(answer), ec);  // until the server closes
    return answer;
}

TEST_F(TlsTest, ServesBufferedAnswersAndFiles) {
    Server server(options(), fileHandler);
    ASSERT_EQ(server.start(), ServeResult::ok);
    std::string small =
        fetchOverTls(server.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(small.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_TRUE(small.ends_with("\r\n\r\nsecure hello"));

    std::string file = fetchOverTls(
        server.port(), "GET /file HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-File: " +
                           (dir_ / "payload.bin").string() + "\r\n\r\n");
    ASSERT_NE(file.find("Content-Length: 200003\r\n"), std::string::npos);
    // The headers end at the first blank line; adding 4 steps over its two CRLF pairs.
    std::string body = file.substr(file.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.size(), 200003u);
    EXPECT_TRUE(body.ends_with("zzend"));
    server.stop();
}

// The certificate is present and just the key is missing, so start() must fail on the key alone.
TEST_F(TlsTest, UnreadableKeyIsReportedBeforeServing) {
    auto broken = options();
    broken.keyFile = (dir_ / "missing.pem").string();
    Server server(broken, fileHandler);
    EXPECT_EQ(server.start(), ServeResult::tlsFailed);
}

}  // namespace
}  // namespace nimb::net

/*
 * Fetches a small text over plain HTTP. parseServerAddress splits a base URL into host and port,
 * and httpGetBody resolves, connects, sends one GET and returns the body, or nullopt when no
 * response header arrived. Network errors end as nullopt or a shorter body, not as exceptions.
 */
#include "version/http_client.hpp"

#include <charconv>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "net/task.hpp"

namespace nimb::version {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {
// Far more than any version text: a server that streams without end cannot fill memory.
constexpr std::uint64_t maxBodyBytes = 1024 * 1024;
}  // namespace

std::optional<ServerAddress> parseServerAddress(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (!url.starts_with(scheme)) return std::nullopt;
    url.remove_prefix(scheme.size());
    if (url.ends_with('/')) url.remove_suffix(1);
    ServerAddress address;
    auto colon = url.rfind(':');
    std::string_view host = url.substr(0, colon);
    if (colon != std::string_view::npos) {
        std::string_view port = url.substr(colon + 1);
        unsigned value = 0;
        auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The value is checked while still wide: 65536 would become 0 in 16 bits. Comparing the
        // end refuses "80a" and "80/x".
        if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
            return std::nullopt;
        address.port = static_cast<std::uint16_t>(value);
    }
    // One trailing slash was dropped above, so a slash still here means a path, which is refused
    // like a query or user part.
    if (host.empty() || host.find_first_of("/?#@ ") != std::string_view::npos) return std::nullopt;
    address.host = std::string(host);
    return address;
}

// The server and target are taken by value, so they live in the coroutine across its suspensions.
net::Task<std::optional<std::string>> httpGetBody(ServerAddress server, std::string target,
                                                  std::chrono::steady_clock::duration deadline) {
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(executor);
    beast::tcp_stream stream(executor);
    // Set once and not renewed, so connecting, writing and reading share one deadline.
    stream.expires_after(deadline);
    try {
        auto endpoints = co_await resolver.async_resolve(server.host, std::to_string(server.port),
                                                         asio::use_awaitable);
        co_await stream.async_connect(endpoints, asio::use_awaitable);
        http::request<http::empty_body> request(http::verb::get, target, 11);
        request.set(http::field::host, server.host);
        co_await http::async_write(stream, request, asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        co_return std::nullopt;
    }
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(maxBodyBytes);
    boost::system::error_code error;
    try {
        co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    } catch (const boost::system::system_error& failure) {
        error = failure.code();
    }
    // Once the header is in, an error such as a cut connection still returns the body read so far.
    // The status is not looked at: a 404's body comes back like a 200's.
    if (error && !parser.is_header_done()) co_return std::nullopt;
    co_return std::move(parser.get().body());
}

}  // namespace nimb::version

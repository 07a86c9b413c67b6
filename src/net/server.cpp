#include "net/server.hpp"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "net/connection.hpp"

namespace nimb::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

bool isResourceShortage(const error_code& ec) {
    return ec == asio::error::no_descriptors || ec.value() == ENFILE ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// One accept loop per I/O thread, each on its own copy of the listening socket.
Task<void> acceptLoop(tcp::acceptor& acceptor, asio::ssl::context* tls,
                      const RequestHandler& handler) {
    bool shortageReported = false;
    for (;;) {
        error_code ec;
        tcp::socket socket =
            co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted) co_return;
        if (isResourceShortage(ec)) {
            // Out of descriptors: pause accepting instead of spinning; pending clients wait
            // in the backlog until connections close.
            if (!shortageReported) NIMB_LOG_WARN("accept paused: {}", ec.message());
            shortageReported = true;
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::use_awaitable);
            continue;
        }
        if (ec) continue;
        shortageReported = false;
        socket.set_option(tcp::no_delay(true), ec);
        auto executor = acceptor.get_executor();
        if (tls != nullptr)
            asio::co_spawn(executor, runTlsSession(TlsStream(std::move(socket), *tls), handler),
                           asio::detached);
        else
            asio::co_spawn(executor, runPlainSession(std::move(socket), handler), asio::detached);
    }
}

Task<void> housekeepingLoop(asio::io_context& context, const std::function<void()>& task) {
    asio::steady_timer timer(context);
    for (;;) {
        timer.expires_after(std::chrono::seconds(1));
        co_await timer.async_wait(asio::use_awaitable);
        task();
    }
}

std::unique_ptr<asio::ssl::context> loadTls(const ServerOptions& options, error_code& ec) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    context->use_certificate_chain_file(options.certFile, ec);
    if (!ec) context->use_private_key_file(options.keyFile, asio::ssl::context::pem, ec);
    return context;
}

// The cores this process may run on (taskset and cgroups narrow them).
unsigned usableCores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
    return std::thread::hardware_concurrency();
}

}  // namespace

struct Server::State {
    ServerOptions options;
    RequestHandler handler;
    asio::io_context listenerContext{1};
    tcp::acceptor listener{listenerContext};
    std::unique_ptr<asio::ssl::context> tls;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::vector<std::thread> threads;
    std::mutex stopping;
    bool stopped = false;
};

Server::Server(ServerOptions options, RequestHandler handler) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    state_->handler = std::move(handler);
}

Server::~Server() {
    stop();
}

ServeResult Server::start() {
    // A peer may leave while we write to it: sendfile must then fail with EPIPE, not end
    // the process. (Asio's own sends pass MSG_NOSIGNAL.)
    std::signal(SIGPIPE, SIG_IGN);

    State& s = *state_;
    error_code ec;
    s.listener.open(tcp::v4(), ec);
    if (!ec) s.listener.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) s.listener.bind(tcp::endpoint(asio::ip::address_v4::any(), s.options.port), ec);
    if (!ec) s.listener.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return ServeResult::listenFailed;

    if (!s.options.certFile.empty() && !s.options.keyFile.empty()) {
        s.tls = loadTls(s.options, ec);
        if (ec) return ServeResult::tlsFailed;
    }

    unsigned threadCount = s.options.threads != 0 ? s.options.threads : std::max(1u, usableCores());
    for (unsigned i = 0; i < threadCount; ++i) {
        auto context = std::make_unique<asio::io_context>(1);
        int copy = ::dup(s.listener.native_handle());
        if (copy < 0) return ServeResult::failed;
        auto acceptor = std::make_unique<tcp::acceptor>(*context, tcp::v4(), copy);
        asio::co_spawn(*context, acceptLoop(*acceptor, s.tls.get(), s.handler), asio::detached);
        if (s.options.everySecond)
            asio::co_spawn(*context, housekeepingLoop(*context, s.options.everySecond),
                           asio::detached);
        s.contexts.push_back(std::move(context));
        s.acceptors.push_back(std::move(acceptor));
    }
    for (auto& context : s.contexts) s.threads.emplace_back([&context] { context->run(); });
    return ServeResult::ok;
}

std::uint16_t Server::port() const {
    error_code ec;
    return state_->listener.local_endpoint(ec).port();
}

void Server::stop() {
    std::lock_guard lock(state_->stopping);
    if (state_->stopped) return;
    state_->stopped = true;
    for (auto& context : state_->contexts) context->stop();
    for (auto& thread : state_->threads)
        if (thread.joinable()) thread.join();
}

ServeResult serve(const ServerOptions& options, RequestHandler handler) {
    Server server(options, std::move(handler));
    if (auto result = server.start(); result != ServeResult::ok) return result;

    asio::io_context signalContext(1);
    asio::signal_set signals(signalContext, SIGINT, SIGTERM);
    signals.async_wait([](const error_code&, int) {});
    signalContext.run();  // returns once a signal arrived
    server.stop();
    return ServeResult::ok;
}

}  // namespace nimb::net

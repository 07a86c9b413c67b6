#include "net/server.hpp"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "net/connection.hpp"
#include "net/pool.hpp"
#include "net/ticket_keys.hpp"
#include "net/watchdog.hpp"

namespace nimb::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// How long a stopping server lets its connections unwind before it stops the loops.
constexpr auto kStopGrace = std::chrono::seconds(3);

// One I/O thread with its event loop, its copy of the listening socket and its connections.
struct Worker {
    // Before the loop: what a destroyed loop still holds of a connection leaves the set.
    detail::ConnectionSet connections;
    asio::io_context context{1};
    std::unique_ptr<tcp::acceptor> acceptor;
    asio::steady_timer housekeeping{context};
    bool stopping = false;  // on the worker's thread only
    std::thread thread;

    // On the worker's thread: nothing new starts, and what runs ends.
    void beginStop() {
        stopping = true;
        error_code ignored;
        acceptor->close(ignored);
        housekeeping.cancel();
        connections.endAll();
    }
};

bool isResourceShortage(const error_code& ec) {
    return ec == asio::error::no_descriptors || ec.value() == ENFILE ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// One accept loop per I/O thread, each on its own copy of the listening socket.
Task<void> acceptLoop(Worker& worker, asio::ssl::context* tls, SessionSetting setting) {
    bool shortageReported = false;
    while (!worker.stopping) {
        error_code ec;
        tcp::socket socket =
            co_await worker.acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (worker.stopping) co_return;
        if (isResourceShortage(ec)) {
            // Out of descriptors: pause accepting instead of spinning; pending clients wait
            // in the backlog until connections close.
            if (!shortageReported) NIMB_LOG_WARN("accept paused: {}", ec.message());
            shortageReported = true;
            asio::steady_timer pause(worker.context, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        if (ec) continue;
        shortageReported = false;
        socket.set_option(tcp::no_delay(true), ec);
        if (tls != nullptr)
            asio::co_spawn(worker.context, runTlsSession(std::move(socket), tls->native_handle(), setting),
                           asio::detached);
        else
            asio::co_spawn(worker.context, runPlainSession(std::move(socket), setting),
                           asio::detached);
    }
}

Task<void> housekeepingLoop(Worker& worker, const std::function<void()>& task) {
    while (!worker.stopping) {
        worker.housekeeping.expires_after(std::chrono::seconds(1));
        error_code ec;
        co_await worker.housekeeping.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec || worker.stopping) co_return;
        task();
    }
}

// Clients that come back within this skip the full handshake; no ticket key lives longer
// than twice this.
constexpr auto ticketKeyPeriod = std::chrono::hours(12);

std::unique_ptr<asio::ssl::context> loadTls(const ServerOptions& options, error_code& ec) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    prepareTlsContext(context->native_handle());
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
    std::unique_ptr<TicketKeys> ticketKeys;  // before tls: the context refers to them
    std::unique_ptr<asio::ssl::context> tls;
    std::vector<std::unique_ptr<Worker>> workers;
    std::mutex stopping;
    bool stopped = false;
    // The I/O threads started, and those whose loop has run out of work.
    std::mutex endedLock;
    std::condition_variable endedChanged;
    std::size_t started = 0;
    std::size_t ended = 0;

    // Waits up to `grace` for every loop to run out of work; stops those that did not.
    void finishLoops(std::chrono::steady_clock::duration grace) {
        std::unique_lock lock(endedLock);
        endedChanged.wait_for(lock, grace, [this] { return ended == started; });
        for (auto& worker : workers) worker->context.stop();
    }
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
        NIMB_LOG_DEBUG("kernel TLS: {}", kernelTlsAvailable()
                                             ? "offered where the cipher allows (files sent with sendfile)"
                                             : "not offered by this kernel (its tls module is missing)");
        s.ticketKeys = std::make_unique<TicketKeys>(ticketKeyPeriod);
        useTicketKeys(s.tls->native_handle(), *s.ticketKeys);
    }

    unsigned threadCount = s.options.threads != 0 ? s.options.threads : std::max(1u, usableCores());
    for (unsigned i = 0; i < threadCount; ++i) {
        auto worker = std::make_unique<Worker>();
        int copy = ::dup(s.listener.native_handle());
        if (copy < 0) return ServeResult::failed;
        worker->acceptor = std::make_unique<tcp::acceptor>(worker->context, tcp::v4(), copy);
        SessionSetting setting{s.handler, s.options.timeouts, worker->connections};
        asio::co_spawn(worker->context, acceptLoop(*worker, s.tls.get(), setting),
                       asio::detached);
        if (s.options.everySecond)
            asio::co_spawn(worker->context, housekeepingLoop(*worker, s.options.everySecond),
                           asio::detached);
        s.workers.push_back(std::move(worker));
    }
    s.started = s.workers.size();
    for (auto& worker : s.workers) {
        worker->thread = std::thread([&s, &context = worker->context] {
            context.run();
            std::lock_guard lock(s.endedLock);
            ++s.ended;
            s.endedChanged.notify_all();
        });
    }
    return ServeResult::ok;
}

std::uint16_t Server::port() const {
    error_code ec;
    return state_->listener.local_endpoint(ec).port();
}

void Server::stop() {
    State& s = *state_;
    std::lock_guard lock(s.stopping);
    if (s.stopped) return;
    s.stopped = true;
    error_code ignored;
    s.listener.close(ignored);
    // Jobs still queued belong to requests that are ending: they are dropped, not run.
    dropQueuedJobs();
    for (auto& worker : s.workers) asio::post(worker->context, [&w = *worker] { w.beginStop(); });
    s.finishLoops(kStopGrace);
    for (auto& worker : s.workers)
        if (worker->thread.joinable()) worker->thread.join();
    // The loops (and any coroutine a stopped loop still holds) go only once no job can
    // hand them a result.
    joinWorkerPools();
    s.workers.clear();
}

namespace {

// Runs on the signal loop: SIGHUP reloads; the first stop signal starts the grace, at
// whose end (or at a second stop signal) the loop ends.
class SignalWatch {
  public:
    SignalWatch(asio::io_context& context, const ServerOptions& options)
        : context_(context), options_(options), signals_(context, SIGINT, SIGTERM, SIGHUP),
          grace_(context) {}

    void arm() {
        signals_.async_wait([this](const error_code& ec, int signal) { onSignal(ec, signal); });
    }

  private:
    void onSignal(const error_code& ec, int signal) {
        if (ec) return;
        if (signal == SIGHUP) {
            if (options_.onReload) options_.onReload();
            arm();
            return;
        }
        if (stopping_ || options_.stopGrace.count() <= 0) {
            if (!stopping_ && options_.onStopSignal) options_.onStopSignal();
            context_.stop();
            return;
        }
        stopping_ = true;
        if (options_.onStopSignal) options_.onStopSignal();
        grace_.expires_after(options_.stopGrace);
        grace_.async_wait([this](const error_code& waited) {
            if (!waited) context_.stop();
        });
        arm();
    }

    asio::io_context& context_;
    const ServerOptions& options_;
    asio::signal_set signals_;
    asio::steady_timer grace_;
    bool stopping_ = false;
};

}  // namespace

ServeResult serve(const ServerOptions& options, RequestHandler handler) {
    // Before the first connection is accepted: a crowd of clients can take every descriptor
    // at once, and the signal loop needs some of its own (made later, it would throw).
    asio::io_context signalContext(1);
    SignalWatch watch(signalContext, options);
    watch.arm();

    Server server(options, std::move(handler));
    if (auto result = server.start(); result != ServeResult::ok) return result;
    if (options.onReady) options.onReady();
    signalContext.run();  // returns once the stop is due
    server.stop();
    return ServeResult::ok;
}

}  // namespace nimb::net

#pragma once
#include "base/prelude.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/handler.hpp"
#include "net/timeouts.hpp"

namespace nimb::net {

struct ServerOptions {
    std::uint16_t port = 80;  // 0: any free port (tests)
    std::string certFile;     // both set: HTTPS
    std::string keyFile;
    unsigned threads = 0;  // 0: one per usable core
    Timeouts timeouts;
    // Housekeeping run once a second on every I/O thread (per-thread caches).
    std::function<void()> everySecond;
    // Between the first stop signal (SIGTERM, SIGINT) and the stop: everything is still
    // served meanwhile; a second signal ends the wait.
    std::chrono::milliseconds stopGrace{0};
    std::function<void()> onStopSignal;  // at the first stop signal, before the grace
    std::function<void()> onReload;      // at SIGHUP, on the thread that called serve
    std::function<void()> onReady;       // once the server accepts connections
};

enum class ServeResult { ok, listenFailed, tlsFailed, failed };

// An HTTP/1.1 server on 0.0.0.0:port: one I/O thread per usable core, each with its own event
// loop and accept loop; a connection stays on the thread that accepted it.
class Server {
  public:
    Server(ServerOptions options, RequestHandler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the listener and starts the I/O threads.
    ServeResult start();
    std::uint16_t port() const;
    // Stops accepting, ends every connection, waits for the pools' jobs and the I/O
    // threads, then frees the event loops. Safe from any thread but an I/O thread;
    // idempotent.
    void stop();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Serves until SIGINT or SIGTERM (and the grace after it); ok when stopped by one of them.
ServeResult serve(const ServerOptions& options, RequestHandler handler);

}  // namespace nimb::net

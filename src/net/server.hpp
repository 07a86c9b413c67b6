#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <functional>
#include <string>

#include "net/http.hpp"

namespace nimb::net {

// The front handler every request goes to.
using RequestHandler = std::function<Task<void>(ResponseWriter&, Request&)>;

struct ServerOptions {
    std::uint16_t port = 80;
    std::string certFile;  // both set: HTTPS
    std::string keyFile;
    unsigned threads = 0;  // 0: one per core, at least two
};

enum class ServeResult { stopped, listenFailed, tlsFailed, failed };

// Listens on 0.0.0.0:port and serves until SIGINT or SIGTERM.
ServeResult serve(const ServerOptions& options, RequestHandler handler);


}  // namespace nimb::net

/*
 * Builds the server from the settings, runs it and turns the outcome into an exit status. The
 * share, upload store, route table and filter are locals of serve, built in that order because
 * later ones refer to earlier ones. The callbacks refer to them too, so they must stay in scope
 * until net::serve returns. The housekeeping time is kept outside serve, where other threads can
 * ask for its age.
 */
#include "front/serve.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "access/account.hpp"
#include "base/defs.hpp"
#include "base/test_second.hpp"
#include "files/open_file_cache.hpp"
#include "front/filter.hpp"
#include "front/health.hpp"
#include "front/metrics_endpoint.hpp"
#include "net/server.hpp"
#include "tus/tus.hpp"
#include "web/pages.hpp"
#include "base/log.hpp"

namespace nimb::front {

namespace {
// Starts at the current time, so before the first housekeeping the age counts from start-up and
// not from the clock's epoch.
std::atomic<std::chrono::steady_clock::rep> lastHousekeeping{
    std::chrono::steady_clock::now().time_since_epoch().count()};
}  // namespace

std::chrono::steady_clock::duration sinceHousekeeping() {
    const std::chrono::steady_clock::duration last(lastHousekeeping.load(std::memory_order_relaxed));
    return std::chrono::steady_clock::now().time_since_epoch() - last;
}

// The gauges stay as serve registered them; this replaces the metrics switch, the allow list and
// the rendered pages.
void putReloadedSettingsInForce() {
    configureMetrics(settings().metrics, settings().metricsAllow);
    web::rerenderPages();
}

int serve(const ServeHooks& hooks) {
    const Settings& config = settings();
    const share::Share share(config.path, config.linksOutside);
    tus::OpenedStore uploads = tus::openStore(share);
    // An upload store inside the share stops the start. Other problems are logged and serving goes
    // on; a null store makes resumable uploads answer 503 and skips their sweep.
    if (uploads.insideShare) {
        std::fprintf(stderr, "app initialize fail:%s\n", uploads.problem.c_str());
        return 1;
    }
    if (!uploads.problem.empty()) NIMB_LOG_WARN("{}", uploads.problem);
    tus::UploadStore* store = uploads.store.get();
    configureMetrics(config.metrics, config.metricsAllow);
    registerServerGauges();
    const RouteTable routes = makeRouteTable(share, store);
    const FilterRouter filter(routes, share);

    net::ServerOptions options;
    options.port = static_cast<std::uint16_t>(config.port);
    options.everySecond = [store] {
        // Stamped before the sweeps, so if one hangs, the age grows from the moment it began.
        lastHousekeeping.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                               std::memory_order_relaxed);
        files::sweepOpenFileCache();
        if (store != nullptr) tus::sweepExpired(*store);
    };
    // The four timeouts are multiples of this unit: at 10 ms, a header timeout of 30 becomes 300
    // ms. The stop grace below stays in real seconds.
    const auto second = base::secondFromEnvironment("NIMB_TIMEOUT_SECOND_MS");
    options.timeouts.head = second * config.timeoutHeader;
    options.timeouts.body = second * config.timeoutBody;
    options.timeouts.idle = second * config.timeoutIdle;
    options.timeouts.send = second * config.timeoutSend;
    options.stopGrace = std::chrono::seconds(config.shutdownGrace);
    options.onStopSignal = [&hooks] {
        // Draining comes first, so readiness already answers 503 when the caller's hook runs.
        beginDraining();
        if (hooks.onStopping) hooks.onStopping();
    };
    options.onReload = hooks.onReload;
    options.onReady = hooks.onReady;
    if (config.tlsEnabled()) {
        options.certFile = config.sslCert;
        options.keyFile = config.sslKey;
    }
    // The header is set ahead of the filter, so its refusals carry it too.
    auto handler = [&filter](net::ResponseWriter& writer, net::Request& request) {
        // No answer is ever read as another type than it says, a user's file least of all.
        writer.setHeader("X-Content-Type-Options", "nosniff");
        return filter.ServeHTTP(writer, request);
    };
    // Status 2 is kept for a failed listen; the other failures return 1.
    switch (net::serve(options, handler)) {
        case net::ServeResult::ok:
            return 0;
        case net::ServeResult::listenFailed:
            std::fprintf(stderr, "listen on %llu fail\n",
                         static_cast<unsigned long long>(config.port));
            return 2;
        case net::ServeResult::tlsFailed:
            std::fprintf(stderr, "serve on %llu fail, maybe invalide SSL?\n",
                         static_cast<unsigned long long>(config.port));
            return 1;
        case net::ServeResult::failed:
            break;
    }
    std::fprintf(stderr, "serve on %llu fail\n", static_cast<unsigned long long>(config.port));
    return 1;
}

}  // namespace nimb::front

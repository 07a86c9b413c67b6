/*
 * Serves the metrics text to loopback and listed clients, and supplies gauges that are computed
 * when they are read. The allow list is an immutable snapshot behind an atomic pointer, so a
 * reload can swap it while requests on other threads still use the earlier one. The on/off switch
 * is tested before the address, so while metrics are off even a client that may not read them gets
 * the 404.
 */
#include "front/metrics_endpoint.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string_view>

#include "access/allowip.hpp"
#include "imagepreview/preview_folder.hpp"
#include "metrics/counters.hpp"
#include "metrics/exposition.hpp"
#include "net/pool.hpp"

namespace nimb::front {

namespace {

// Starts as an empty list, not null, because mayReadMetrics dereferences it without a test.
std::atomic<std::shared_ptr<const access::AddressLists>> allowed{
    std::make_shared<const access::AddressLists>()};

// Compares text, so it expects a numeric address. The last form is an IPv4 client as an IPv6
// socket reports it, such as ::ffff:127.0.0.1.
bool isLoopback(std::string_view address) {
    return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

struct PreviewCache {
    double files = 0;
    double bytes = 0;
};

// Read at scrape time: a scrape is rare, and the folder holds small files only.
PreviewCache previewCache() {
    PreviewCache cache;
    const std::string& folder = imagepreview::previewFolder();
    // With no folder set, or one that cannot be opened, both gauges read zero.
    if (folder.empty()) return cache;
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(folder.c_str()), ::closedir);
    if (!entries) return cache;
    while (const dirent* entry = ::readdir(entries.get())) {
        struct stat status {};
        // Links are not followed, so a symbolic link is not counted, nor are "." and "..", which
        // are directories. A file removed since readdir returned its name fails here and is
        // skipped.
        if (::fstatat(::dirfd(entries.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode)) {
            cache.files += 1;
            cache.bytes += static_cast<double>(status.st_size);
        }
    }
    return cache;
}

}  // namespace

void configureMetrics(bool enabled, const std::string& allow) {
    access::AddressLists lists;
    access::parseAllowAddresses(allow, lists);
    allowed.store(std::make_shared<const access::AddressLists>(std::move(lists)));
    // Switched after the list is stored, so that turning metrics on does not expose them under the
    // previous list.
    metrics::setEnabled(enabled);
}

bool mayReadMetrics(std::string_view address) {
    // The pointer returned by load() lives to the end of this expression, so the list outlasts the
    // check even if a reload replaces it meanwhile.
    return isLoopback(address) || access::checkIPisAllow(address, allowed.load()->allow);
}

net::Task<void> metricsEndpoint(net::ResponseWriter& writer, net::Request& request,
                                const net::Params&) {
    if (!metrics::enabled()) {
        co_await writer.sendError(404, "404 page not found");
        co_return;
    }
    if (!mayReadMetrics(request.remoteIP())) {
        co_await writer.sendError(403, "Forbidden");
        co_return;
    }
    writer.setHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    writer.setHeader("Cache-Control", "no-store");
    co_await writer.send(200, metrics::exposition());
}

void registerServerGauges() {
    const std::string queueHelp = "Jobs waiting for a thread of a worker pool.";
    // The three pool gauges share a name and help text and differ in their label, which makes them
    // one metric with three series.
    metrics::addGauge("nimb_pool_queue_length", queueHelp, "pool=\"blocking\"",
                      [] { return static_cast<double>(net::queuedJobs(net::blockingPool())); });
    metrics::addGauge("nimb_pool_queue_length", queueHelp, "pool=\"archive\"",
                      [] { return static_cast<double>(net::queuedJobs(net::archivePool())); });
    metrics::addGauge("nimb_pool_queue_length", queueHelp, "pool=\"preview\"",
                      [] { return static_cast<double>(net::queuedJobs(net::previewPool())); });
    metrics::addGauge("nimb_preview_cache_files", "Previews kept in the preview folder.", "",
                      [] { return previewCache().files; });
    // Walks the folder again, apart from the file count, so the two figures can come from slightly
    // different moments.
    metrics::addGauge("nimb_preview_cache_bytes", "Bytes of the previews kept.", "",
                      [] { return previewCache().bytes; });
}

}  // namespace nimb::front

/*
 * Builds the metrics text for one scrape. The thread counters are summed once, and the sections
 * are then appended in turn to a single string: requests, connections, work, registered gauges,
 * process and build. Gauges sit in a map shared by registration and scrapes under one mutex, and
 * their callbacks run while the text is being written. In each section a family's header is
 * written before its samples, as the format expects.
 */
#include "metrics/exposition.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/defs.hpp"
#include "metrics/counters.hpp"
#include "metrics/process_stats.hpp"

namespace nimb::metrics {

namespace {

struct Gauge {
    // Written between the braces as given, so quotes and backslashes in a label value must be
    // escaped beforehand.
    std::string labels;
    std::function<double()> read;
};
struct GaugeFamily {
    std::string help;
    std::vector<Gauge> members;
};

// Held for registration and for the whole writing of the gauges, callbacks included.
std::mutex gaugesLock;
// Keyed by family name, so gauges registered at different times under one name come out together
// below one header, and families appear in name order.
std::map<std::string, GaugeFamily>& gauges() {
    static std::map<std::string, GaugeFamily> all;
    return all;
}

class Writer {
  public:
    // To be called once per family, before its first sample; the writer does not check this.
    void family(std::string_view name, std::string_view type, std::string_view help) {
        fmt::format_to(std::back_inserter(out_), "# HELP {} {}\n# TYPE {} {}\n", name, help, name,
                       type);
    }
    void sample(std::string_view name, std::string_view labels, double value) {
        // Without labels the braces are left out. Otherwise the tripled braces in the format
        // produce one literal pair around the labels: name `a`, labels `pool="x"` and value 2.5
        // give `a{pool="x"} 2.5`.
        if (labels.empty())
            fmt::format_to(std::back_inserter(out_), "{} {}\n", name, value);
        else
            fmt::format_to(std::back_inserter(out_), "{}{{{}}} {}\n", name, labels, value);
    }
    // Moves the text out, so this is the last call on a writer.
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

void writeRequests(Writer& out, const Totals& totals) {
    out.family("nimb_http_requests_total", "counter",
               "Requests answered, by route class, method and status (0: another status).");
    // Combinations with a zero count are skipped: writing all 10 x 15 x 31 would take 4,650 lines.
    // A series thus first appears with its first request.
    for (std::size_t r = 0; r < routeCount; ++r)
        for (std::size_t m = 0; m < methodCount; ++m)
            for (std::size_t s = 0; s < statusCount; ++s)
                if (const auto count = totals.requests[r][m][s]) {
                    const auto route = routeClassName(static_cast<RouteClass>(r));
                    out.sample("nimb_http_requests_total",
                               fmt::format("route=\"{}\",method=\"{}\",status=\"{}\"", route,
                                           methodName(m), statusOf(s)),
                               static_cast<double>(count));
                }

    out.family("nimb_http_request_duration_seconds", "histogram",
               "Time from a request's head to the end of its answer, by route class.");
    for (std::size_t r = 0; r < routeCount; ++r) {
        const auto route = routeClassName(static_cast<RouteClass>(r));
        // Stored buckets are separate, but the format wants each to include the ones below it:
        // counts of 2, 3 and 1 are written as 2, 5 and 6. Empty buckets are written too.
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < bucketCount; ++b) {
            cumulative += totals.buckets[r][b];
            // The last bucket has no entry in bucketBounds; testing b + 1 keeps the read inside
            // the array.
            const std::string bound =
                b + 1 < bucketCount ? fmt::format("{}", bucketBounds[b]) : "+Inf";
            out.sample("nimb_http_request_duration_seconds_bucket",
                       fmt::format("route=\"{}\",le=\"{}\"", route, bound),
                       static_cast<double>(cumulative));
        }
        const std::string label = fmt::format("route=\"{}\"", route);
        // From nanoseconds to the seconds promised by the family's name.
        out.sample("nimb_http_request_duration_seconds_sum", label,
                   static_cast<double>(totals.durationNanos[r]) / 1e9);
        // Taken from the buckets rather than from the request counts, so it equals the +Inf bucket
        // even if requests were counted during the summing.
        out.sample("nimb_http_request_duration_seconds_count", label,
                   static_cast<double>(cumulative));
    }

    out.family("nimb_http_received_body_bytes_total", "counter", "Request body bytes received.");
    out.sample("nimb_http_received_body_bytes_total", "", static_cast<double>(totals.bytesIn));
    out.family("nimb_http_sent_body_bytes_total", "counter", "Answer body bytes sent.");
    out.sample("nimb_http_sent_body_bytes_total", "", static_cast<double>(totals.bytesOut));
}

void writeConnections(Writer& out, const Totals& totals) {
    out.family("nimb_connections_open", "gauge", "Client connections open.");
    out.sample("nimb_connections_open", "", static_cast<double>(totals.connections));
    out.family("nimb_connections_timed_out_total", "counter",
               "Connections closed by a time limit, by what they were waiting for.");
    // In the order of TimedOut, as the position picks the total. A new enumerator needs a name
    // here as well.
    constexpr std::string_view waits[] = {"head", "body", "idle", "send"};
    for (std::size_t i = 0; i < std::size(waits); ++i)
        out.sample("nimb_connections_timed_out_total", fmt::format("wait=\"{}\"", waits[i]),
                   static_cast<double>(totals.timeouts[i]));
}

void writeWork(Writer& out, const Totals& totals) {
    out.family("nimb_work_in_progress", "gauge", "Long pieces of work under way, by kind.");
    // In the order of Work, for the same reason.
    constexpr std::string_view kinds[] = {"upload", "resumable_upload", "zip", "preview",
                                          "propfind"};
    for (std::size_t i = 0; i < std::size(kinds); ++i)
        out.sample("nimb_work_in_progress", fmt::format("work=\"{}\"", kinds[i]),
                   static_cast<double>(totals.working[i]));
    out.family("nimb_failed_logins_total", "counter",
               "Wrong passwords, web logins and WebDAV Basic authentication alike.");
    out.sample("nimb_failed_logins_total", "",
               static_cast<double>(totals.events[static_cast<std::size_t>(Event::failedLogin)]));
    out.family("nimb_throttled_guesses_total", "counter",
               "Wrong WebDAV passwords answered late, as their address kept guessing.");
    out.sample("nimb_throttled_guesses_total", "",
               static_cast<double>(totals.events[static_cast<std::size_t>(Event::throttledGuess)]));
}

void writeGauges(Writer& out) {
    // The callbacks run under this lock, so a gauge's `read` must not call addGauge: the mutex is
    // not recursive. A slow callback also holds up registration.
    std::lock_guard lock(gaugesLock);
    for (const auto& [name, family] : gauges()) {
        out.family(name, "gauge", family.help);
        for (const Gauge& gauge : family.members) out.sample(name, gauge.labels, gauge.read());
    }
}

void writeProcess(Writer& out) {
    // When the figures cannot be read, the whole group is left out instead of reporting zeros; the
    // build line below is still written.
    if (const auto stats = readProcessStats()) {
        out.family("process_cpu_seconds_total", "counter", "User and system CPU time spent.");
        out.sample("process_cpu_seconds_total", "", stats->cpuSeconds);
        out.family("process_resident_memory_bytes", "gauge", "Resident memory.");
        out.sample("process_resident_memory_bytes", "", static_cast<double>(stats->residentBytes));
        out.family("process_open_fds", "gauge", "Open file descriptors.");
        out.sample("process_open_fds", "", static_cast<double>(stats->openDescriptors));
        out.family("process_start_time_seconds", "gauge",
                   "Start time of the process since the Unix epoch.");
        out.sample("process_start_time_seconds", "", stats->startTimeSeconds);
    }
    // The information is in the labels; the value is a constant 1.
    out.family("nimb_build_info", "gauge", "The program's version and compiler.");
    out.sample("nimb_build_info",
               fmt::format("version=\"{}\",compiler=\"gcc {}.{}.{}\"", programVersion, __GNUC__,
                           __GNUC_MINOR__, __GNUC_PATCHLEVEL__),
               1);
}

}  // namespace

void addGauge(std::string family, std::string help, std::string labels,
              std::function<double()> read) {
    std::lock_guard lock(gaugesLock);
    // Creates the family on first use and finds it again for further members.
    GaugeFamily& entry = gauges()[std::move(family)];
    // With several members, the help text of the latest registration is the one shown.
    entry.help = std::move(help);
    entry.members.push_back({std::move(labels), std::move(read)});
}

std::string exposition() {
    // Kept on the heap because of its size: the request counts alone take 4,650 x 8 = 37,200
    // bytes. It starts zeroed, which addTotals needs since it adds.
    const auto totals = std::make_unique<Totals>();
    addTotals(*totals);
    Writer out;
    writeRequests(out, *totals);
    writeConnections(out, *totals);
    writeWork(out, *totals);
    writeGauges(out);
    writeProcess(out);
    return out.take();
}

}  // namespace nimb::metrics

#pragma once
#include "base/prelude.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// What the server counts for /metrics. Counting is cheap enough for every request: each
// thread adds to a block of its own (no lock, no shared cache line), and a scrape sums the
// blocks. Nothing is counted while metrics are off.
namespace nimb::metrics {

bool enabled();
void setEnabled(bool on);

enum class RouteClass : std::uint8_t {
    page,
    asset,
    api,
    shared,
    webdav,
    tus,
    session,
    preview,
    ops,
    other,
    count
};
RouteClass routeClassOf(std::string_view path);
std::string_view routeClassName(RouteClass route);

enum class TimedOut : std::uint8_t { head, body, idle, send, count };

// Work under way, counted up and down (the two may happen on different threads).
enum class Work : std::uint8_t { upload, resumableUpload, zip, preview, propfind, count };

enum class Event : std::uint8_t { failedLogin, throttledGuess, count };

struct RequestRecord {
    RouteClass route = RouteClass::other;
    std::size_t method = 0;  // methodIndexOf
    unsigned status = 0;
    std::chrono::steady_clock::duration duration{};
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
};
void countRequest(const RequestRecord& record);
void countConnection(int change);  // +1 opened, -1 closed
void countTimeout(TimedOut wait);
void countEvent(Event event);

// Counts a piece of work for as long as it lives.
class InProgress {
  public:
    explicit InProgress(Work work);
    ~InProgress();
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

  private:
    Work work_;
    bool counted_;
};

// The sums over every thread, for a scrape.
inline constexpr std::size_t methodCount = 15;
inline constexpr std::size_t statusCount = 31;
inline constexpr std::size_t bucketCount = 17;  // the last one is +Inf
extern const double bucketBounds[bucketCount - 1];
std::string_view methodName(std::size_t index);
std::size_t methodIndexOf(std::string_view method);
unsigned statusOf(std::size_t index);  // 0 for "other"
constexpr std::size_t routeCount = static_cast<std::size_t>(RouteClass::count);

struct Totals {
    std::uint64_t requests[routeCount][methodCount][statusCount] = {};
    std::uint64_t buckets[routeCount][bucketCount] = {};  // not cumulative
    std::uint64_t durationNanos[routeCount] = {};
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    std::int64_t connections = 0;
    std::uint64_t timeouts[static_cast<std::size_t>(TimedOut::count)] = {};
    std::int64_t working[static_cast<std::size_t>(Work::count)] = {};
    std::uint64_t events[static_cast<std::size_t>(Event::count)] = {};
};
void addTotals(Totals& totals);

}  // namespace nimb::metrics

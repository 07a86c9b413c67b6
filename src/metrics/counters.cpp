/*
 * Keeps the request, connection, timeout and work counts in one block per thread and adds them up
 * on demand. A counting call finds its thread's block, turns its argument into array indexes and
 * does a relaxed load and store there. The list of blocks is the shared part: a mutex guards it
 * when a thread counts for the first time and while totals are summed. The name and index
 * functions share their tables with the counting code, so the order of the entries ties a stored
 * count to its label.
 */
#include "metrics/counters.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace nimb::metrics {

// Upper bounds in seconds, in ascending order, which the search in bucketOf relies on. The last
// bucket has no entry, being unbounded.
const double bucketBounds[bucketCount - 1] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                              0.25,   0.5,   1,      2.5,   5,    10,    30,   60};

namespace {

using Counter = std::atomic<std::uint64_t>;
using Level = std::atomic<std::int64_t>;

// The position is the index used in the counts. "other" has to stay last, as methodIndexOf returns
// the last index for an unknown method.
constexpr std::array<std::string_view, methodCount> methods = {
    "GET",       "HEAD",  "POST", "PUT",  "DELETE", "OPTIONS", "PATCH", "PROPFIND",
    "PROPPATCH", "MKCOL", "COPY", "MOVE", "LOCK",   "UNLOCK",  "other"};
constexpr std::array<unsigned, statusCount - 1> statuses = {
    101, 200, 201, 204, 206, 207, 301, 302, 304, 400, 401, 403, 404, 405, 409,
    410, 412, 413, 415, 416, 423, 424, 429, 431, 460, 500, 501, 502, 503, 507};

// Status code -> index in `statuses`, statusCount - 1 for any other.
constexpr std::array<std::uint8_t, 600> statusIndex = [] {
    std::array<std::uint8_t, 600> index{};
    // Filled with the "other" index first, then overwritten for known codes: 200 gets 1, 404 gets
    // 12, while 418 keeps 30.
    index.fill(static_cast<std::uint8_t>(statusCount - 1));
    for (std::size_t i = 0; i < statuses.size(); ++i)
        index[statuses[i]] = static_cast<std::uint8_t>(i);
    return index;
}();

// Written by its own thread only, read by scrapes.
struct ThreadBlock {
    Counter requests[routeCount][methodCount][statusCount] = {};
    Counter buckets[routeCount][bucketCount] = {};
    Counter durationNanos[routeCount] = {};
    Counter bytesIn{0};
    Counter bytesOut{0};
    // Signed, because a thread may record an end whose beginning was recorded by another. One
    // block can then hold -1 and another +1; the sum is still right.
    Level connections{0};
    Counter timeouts[static_cast<std::size_t>(TimedOut::count)] = {};
    Level working[static_cast<std::size_t>(Work::count)] = {};
    Counter events[static_cast<std::size_t>(Event::count)] = {};
};

// A single writer needs no read-modify-write instruction: a plain load and store.
template <class T, class N>
void add(std::atomic<T>& value, N amount) {
    // Two threads writing the same value could lose an addition here, so callers pass fields of
    // their own block.
    value.store(value.load(std::memory_order_relaxed) + static_cast<T>(amount),
                std::memory_order_relaxed);
}

std::atomic<bool> on{false};
// Guards the list of blocks, not the counters inside them, which are atomic.
std::mutex blocksLock;
// Blocks outlive their threads, so that totals never go down.
std::vector<std::unique_ptr<ThreadBlock>>& blocks() {
    static std::vector<std::unique_ptr<ThreadBlock>> all;
    return all;
}

ThreadBlock& mine() {
    // The pointer is cached per thread, so the lock is taken on a thread's first count and not
    // afterwards.
    thread_local ThreadBlock* block = nullptr;
    if (block == nullptr) {
        auto made = std::make_unique<ThreadBlock>();
        // Taken before the move below empties `made`. The block's address stays the same when the
        // vector grows, as the vector holds pointers.
        block = made.get();
        std::lock_guard lock(blocksLock);
        blocks().push_back(std::move(made));
    }
    return *block;
}

std::size_t bucketOf(std::chrono::steady_clock::duration duration) {
    // Finds the first bound that is not below the duration: 3 ms passes 0.0005, 0.001 and 0.0025
    // and stops at 0.005, index 3. Anything over 60 s ends at 16, the unbounded bucket.
    const double seconds = std::chrono::duration<double>(duration).count();
    std::size_t i = 0;
    while (i < bucketCount - 1 && seconds > bucketBounds[i]) ++i;
    return i;
}

bool isOneOf(std::string_view path, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        if (path == name) return true;
    return false;
}

}  // namespace

bool enabled() {
    // Relaxed is enough: the flag publishes no other data.
    return on.load(std::memory_order_relaxed);
}

void setEnabled(bool enable) {
    on.store(enable, std::memory_order_relaxed);
}

// Prefixes include the closing slash, so "/webdav" and "/webdav/a" are webdav but "/webdavx" falls
// through to other.
RouteClass routeClassOf(std::string_view path) {
    if (isOneOf(path, {"/", "/contact", "/donate"})) return RouteClass::page;
    if (path.starts_with("/shared/")) return RouteClass::shared;
    if (path.starts_with("/asset/")) return RouteClass::asset;
    if (path == "/webdav" || path.starts_with("/webdav/")) return RouteClass::webdav;
    if (path.starts_with("/tus/")) return RouteClass::tus;
    if (path == "/session") return RouteClass::session;
    if (path == "/preview") return RouteClass::preview;
    if (isOneOf(path, {"/healthz", "/readyz", "/metrics"})) return RouteClass::ops;
    if (isOneOf(path, {"/files", "/rmfiles", "/newdir", "/newtext", "/upload", "/downloadzip",
                       "/exist", "/rename"}) ||
        path.starts_with("/downloaddir/"))
        return RouteClass::api;
    return RouteClass::other;
}

std::string_view routeClassName(RouteClass route) {
    // In the order of RouteClass, whose `count` is not a valid argument.
    constexpr std::array<std::string_view, routeCount> names = {
        "page", "asset", "api", "shared", "webdav", "tus", "session", "preview", "ops", "other"};
    return names[static_cast<std::size_t>(route)];
}

std::string_view methodName(std::size_t index) {
    return methods[index];
}

std::size_t methodIndexOf(std::string_view method) {
    // Stops before "other". The comparison is case-sensitive, so "get" is counted as other.
    for (std::size_t i = 0; i + 1 < methods.size(); ++i)
        if (methods[i] == method) return i;
    return methods.size() - 1;
}

unsigned statusOf(std::size_t index) {
    return index < statuses.size() ? statuses[index] : 0;
}

void countRequest(const RequestRecord& record) {
    ThreadBlock& block = mine();
    const auto route = static_cast<std::size_t>(record.route);
    // Codes of 600 and above would lie outside the table, so they are sent to "other" before the
    // lookup.
    const std::size_t status =
        record.status < statusIndex.size() ? statusIndex[record.status] : statusCount - 1;
    add(block.requests[route][std::min(record.method, methodCount - 1)][status], 1);
    add(block.buckets[route][bucketOf(record.duration)], 1);
    // Whole nanoseconds add up without rounding; the conversion to seconds is left to the
    // exposition.
    add(block.durationNanos[route],
        std::chrono::duration_cast<std::chrono::nanoseconds>(record.duration).count());
    add(block.bytesIn, record.bytesIn);
    add(block.bytesOut, record.bytesOut);
}

void countConnection(int change) {
    // Does not look at enabled(), so an opening and its closing stay paired if the switch changes
    // in between.
    add(mine().connections, change);
}

void countTimeout(TimedOut wait) {
    add(mine().timeouts[static_cast<std::size_t>(wait)], 1);
}

void countEvent(Event event) {
    if (enabled()) add(mine().events[static_cast<std::size_t>(event)], 1);
}

// The switch is read once and remembered, so the destructor takes back exactly what was added,
// even if metrics were turned on or off meanwhile.
InProgress::InProgress(Work work) : work_(work), counted_(enabled()) {
    if (counted_) add(mine().working[static_cast<std::size_t>(work_)], 1);
}

InProgress::~InProgress() {
    if (counted_) add(mine().working[static_cast<std::size_t>(work_)], -1);
}

void addTotals(Totals& totals) {
    // The lock keeps the list from growing during the walk, but threads go on counting. The totals
    // are therefore no exact snapshot: a request may show in one array and not yet in another.
    // Values are added to what `totals` holds, so it should start at zero.
    std::lock_guard lock(blocksLock);
    for (const auto& block : blocks()) {
        for (std::size_t r = 0; r < routeCount; ++r) {
            for (std::size_t m = 0; m < methodCount; ++m)
                for (std::size_t s = 0; s < statusCount; ++s)
                    totals.requests[r][m][s] +=
                        block->requests[r][m][s].load(std::memory_order_relaxed);
            for (std::size_t b = 0; b < bucketCount; ++b)
                totals.buckets[r][b] += block->buckets[r][b].load(std::memory_order_relaxed);
            totals.durationNanos[r] += block->durationNanos[r].load(std::memory_order_relaxed);
        }
        totals.bytesIn += block->bytesIn.load(std::memory_order_relaxed);
        totals.bytesOut += block->bytesOut.load(std::memory_order_relaxed);
        totals.connections += block->connections.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < std::size(totals.timeouts); ++i)
            totals.timeouts[i] += block->timeouts[i].load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < std::size(totals.working); ++i)
            totals.working[i] += block->working[i].load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < std::size(totals.events); ++i)
            totals.events[i] += block->events[i].load(std::memory_order_relaxed);
    }
}

}  // namespace nimb::metrics

/*
 * Checks how paths map to route classes and how counts made on several threads add up. The
 * counters belong to the whole process, so the tests take a snapshot before and after and compare
 * differences, never absolute sums. Counting of work in progress also depends on a process-wide
 * switch, which the last test turns on and off and leaves off.
 */
#include "base/prelude.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "metrics/counters.hpp"

namespace nimb::metrics {
namespace {

using namespace std::chrono_literals;

// Returns a snapshot of its own each time, so an earlier one can be subtracted from a later one.
std::unique_ptr<Totals> totals() {
    auto sums = std::make_unique<Totals>();
    addTotals(*sums);
    return sums;
}

// The sums are arrays indexed by route class, hence the cast from the enumerator.
constexpr std::size_t index(RouteClass route) {
    return static_cast<std::size_t>(route);
}

TEST(Metrics, RouteClassesByPath) {
    // A prefix counts only up to a slash or the end of the path: "/webdav" and "/webdav/x" are
    // webdav, "/webdavx" is other.
    const std::pair<const char*, RouteClass> cases[] = {
        {"/", RouteClass::page},
        {"/contact", RouteClass::page},
        {"/shared/a/b.txt", RouteClass::shared},
        {"/sharedx", RouteClass::other},
        {"/asset/js/a.js", RouteClass::asset},
        {"/webdav", RouteClass::webdav},
        {"/webdav/x", RouteClass::webdav},
        {"/webdavx", RouteClass::other},
        {"/tus/abc", RouteClass::tus},
        {"/session", RouteClass::session},
        {"/preview", RouteClass::preview},
        {"/metrics", RouteClass::ops},
        {"/readyz", RouteClass::ops},
        {"/files", RouteClass::api},
        {"/downloaddir/docs", RouteClass::api},
        {"/downloadzip", RouteClass::api},
        {"/nothing", RouteClass::other},
    };
    for (const auto& [path, route] : cases) EXPECT_EQ(routeClassOf(path), route) << path;
}

// Every thread adds to its own block; a scrape sees the sum, with other methods and
// statuses under "other" and each duration in the first bucket that holds it.
TEST(Metrics, SumsWhatEveryThreadCounted) {
    const auto before = totals();
    // One run counts a 2 ms request with 10 bytes in and 1000 out, then a 90 s request with 0 in
    // and 5 out. "BREW" and 299 are there to land in the catch-all slots.
    auto countSome = [] {
        countRequest({RouteClass::shared, methodIndexOf("GET"), 200, 2ms, 10, 1000});
        countRequest({RouteClass::shared, methodIndexOf("BREW"), 299, 90s, 0, 5});
    };
    // This thread has ended before the second snapshot is taken, so what it counted must outlive
    // it.
    std::thread other(countSome);
    other.join();
    countSome();
    const auto after = totals();

    const auto shared = index(RouteClass::shared);
    const std::size_t get = methodIndexOf("GET");
    const std::size_t otherMethod = methodCount - 1;
    EXPECT_EQ(methodName(otherMethod), "other");
    // The slot of status 200 is searched for, so the test doesn't depend on the order of the
    // status table.
    std::optional<std::size_t> ok;
    for (std::size_t s = 0; s < statusCount; ++s)
        if (statusOf(s) == 200) ok = s;
    ASSERT_TRUE(ok);
    EXPECT_EQ(after->requests[shared][get][*ok] - before->requests[shared][get][*ok], 2u);
    EXPECT_EQ(after->requests[shared][otherMethod][statusCount - 1] -
                  before->requests[shared][otherMethod][statusCount - 1],
              2u);
    EXPECT_EQ(statusOf(statusCount - 1), 0u);
    // 2 ms lies in the bucket up to 2.5 ms; 90 s only in +Inf.
    EXPECT_EQ(bucketBounds[2], 0.0025);
    // The buckets are not cumulative here: the last one grows by 2, for the two 90 s requests, and
    // not by 4.
    EXPECT_EQ(after->buckets[shared][2] - before->buckets[shared][2], 2u);
    EXPECT_EQ(after->buckets[shared][bucketCount - 1] - before->buckets[shared][bucketCount - 1],
              2u);
    // Two runs of 10 + 0 bytes in, and below two of 1000 + 5 bytes out.
    EXPECT_EQ(after->bytesIn - before->bytesIn, 20u);
    EXPECT_EQ(after->bytesOut - before->bytesOut, 2010u);
    EXPECT_EQ(after->durationNanos[shared] - before->durationNanos[shared],
              2u * (2'000'000u + 90'000'000'000u));
}

// A coroutine may end on another thread than it began: the sum still comes back to zero.
TEST(Metrics, WorkCountedOnOneThreadAndEndedOnAnotherBalances) {
    setEnabled(true);
    const auto upload = static_cast<std::size_t>(Work::upload);
    const std::int64_t before = totals()->working[upload];
    // Held by pointer so that another thread can run the destructor, which takes the count off
    // again.
    auto working = std::make_unique<InProgress>(Work::upload);
    EXPECT_EQ(totals()->working[upload], before + 1);
    std::thread ender([&working] { working.reset(); });
    ender.join();
    EXPECT_EQ(totals()->working[upload], before);

    setEnabled(false);
    const InProgress uncounted(Work::upload);  // begun while off: never counted
    setEnabled(true);
    // The object is still alive here; switching counting on must not add work that began while it
    // was off.
    EXPECT_EQ(totals()->working[upload], before);
    setEnabled(false);
}

}  // namespace
}  // namespace nimb::metrics

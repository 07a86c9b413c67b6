/*
 * Checks two things: the memory a decode is estimated to need from its picture header, and the
 * budget that hands out shares of that memory. A reservation comes back empty when it could never
 * be met, and otherwise counts in inUse() until the object holding it is destroyed. The waiting
 * test is therefore driven by object lifetimes: ending one share is what lets the blocked thread
 * go on.
 */
#include "imagepreview/decode_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace nimb::imagepreview {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

struct EstimateCase {
    const char* what;
    PictureHeader header;
    std::uint64_t expected;
};

TEST(DecodeBudget, EstimatesFromTheHeader) {
    // For a preview of 30 x 30, 120 / 30 = 4 leads to a shrink by 2 and 90 / 30 = 3 to none, so in
    // these JPEG rows the decoded side stays at least twice the preview's.
    const EstimateCase cases[] = {
        // 6000 / 30 = 200: the loader shrinks by 8.
        {"camera JPEG", {Decoder::jpeg, 6000, 4000, 3, 1, false}, 750 * 500 * 3},
        {"JPEG barely larger than the preview", {Decoder::jpeg, 90, 90, 3, 1, false}, 90 * 90 * 3},
        {"JPEG shrunk by 2", {Decoder::jpeg, 120, 150, 1, 1, false}, 60 * 75},
        {"progressive JPEG keeps its coefficients",
         {Decoder::jpeg, 6000, 4000, 3, 1, true},
         750 * 500 * 3 + 6000ULL * 4000 * 3 * 2},
        {"16-bit RGBA PNG at full size",
         {Decoder::png, 10000, 10000, 4, 2, false},
         10000ULL * 10000 * 8},
        {"TIFF at full size", {Decoder::tiff, 1000, 1000, 3, 1, false}, 3'000'000},
        {"GIF frames are RGBA", {Decoder::gif, 10000, 10000, 1, 1, false}, 400'000'000},
        {"BMP goes through ImageMagick", {Decoder::bmp, 100, 100, 3, 1, false}, 100 * 100 * 11},
    };
    for (const EstimateCase& row : cases)
        EXPECT_EQ(estimateDecodeBytes(row.header, 30, 30), row.expected) << row.what;
}

TEST(DecodeBudget, RefusesWhatExceedsTheWholeBudgetAtOnce) {
    DecodeBudget budget(100 * MiB);
    // One byte above the limit can never fit, so this must return at once; waiting would hang the
    // test.
    EXPECT_FALSE(budget.reserve(100 * MiB + 1));
    const auto all = budget.reserve(100 * MiB);
    ASSERT_TRUE(all);
    EXPECT_EQ(budget.inUse(), 100 * MiB);
}

TEST(DecodeBudget, ADecodeWaitsUntilEarlierOnesGiveTheirShareBack) {
    DecodeBudget budget(100 * MiB);
    // The outer optional lets the test end this share at a chosen moment with reset().
    auto first = std::make_optional(budget.reserve(70 * MiB));
    ASSERT_TRUE(*first);
    std::atomic<bool> granted = false;
    std::thread second([&] {
        // 70 + 50 = 120 MiB exceeds the 100, so this call blocks until the first share is gone.
        const auto share = budget.reserve(50 * MiB);
        granted = share.has_value();
        EXPECT_EQ(budget.inUse(), 50 * MiB);
    });
    while (budget.waiting() == 0) std::this_thread::yield();
    // The loop above has seen the second thread queued, so this reads a settled state, not one the
    // thread has yet to reach.
    EXPECT_FALSE(granted);
    EXPECT_EQ(budget.inUse(), 70 * MiB);
    first.reset();  // the first decode ends
    second.join();
    EXPECT_TRUE(granted);
    // The second share is local to its thread and was destroyed before join() returned.
    EXPECT_EQ(budget.inUse(), 0u);
    EXPECT_EQ(budget.waiting(), 0u);
}

TEST(DecodeBudget, SharesThatFitTogetherDoNotWait) {
    DecodeBudget budget(100 * MiB);
    const auto a = budget.reserve(40 * MiB);
    const auto b = budget.reserve(60 * MiB);
    // 40 + 60 fills the budget exactly. Both calls run on one thread, so a wait would never end.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(budget.inUse(), 100 * MiB);
}

}  // namespace
}  // namespace nimb::imagepreview

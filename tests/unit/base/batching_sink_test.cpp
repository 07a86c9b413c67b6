#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

#include "base/batching_sink.hpp"

namespace nimb::log {
namespace {

TEST(BatchingSink, DeliversEveryRecordOfEveryThreadInOrderByFlush) {
    std::ostringstream out;
    auto inner = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    auto sink = std::make_shared<BatchingSink>(std::vector<spdlog::sink_ptr>{inner});
    spdlog::logger logger("test", sink);
    logger.set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\n"));

    constexpr int kPerThread = 5000;  // crosses the eager-wake size more than once
    auto produce = [&logger](char tag) {
        for (int i = 0; i < kPerThread; ++i) logger.info("{}{}", tag, i);
    };
    std::thread a(produce, 'a'), b(produce, 'b');
    a.join();
    b.join();
    logger.flush();

    std::istringstream lines(out.str());
    int nextA = 0, nextB = 0;
    for (std::string line; std::getline(lines, line);) {
        int& next = line[0] == 'a' ? nextA : nextB;
        ASSERT_EQ(line.substr(1), std::to_string(next)) << "out of order";
        ++next;
    }
    EXPECT_EQ(nextA, kPerThread);
    EXPECT_EQ(nextB, kPerThread);
}

}  // namespace
}  // namespace nimb::log

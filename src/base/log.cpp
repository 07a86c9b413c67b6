#include "base/log.hpp"

#include <atomic>

#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace nimb::log {
namespace {

// Until start-up installs the configured logger, records go to the console through a
// queue, so that no request waits for the terminal.
std::shared_ptr<spdlog::logger> makeConsoleLogger() {
    spdlog::init_thread_pool(8192, 1);
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto logger = std::make_shared<spdlog::async_logger>("nimb", sink, spdlog::thread_pool(),
                                                         spdlog::async_overflow_policy::block);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%d %H:%M:%S.%e - %v", spdlog::pattern_time_type::local, "\r\n"));
    logger->set_level(spdlog::level::trace);
    return logger;
}

std::shared_ptr<spdlog::logger>& holder() {
    static std::shared_ptr<spdlog::logger> current = makeConsoleLogger();
    return current;
}

}  // namespace

spdlog::logger* logger() { return holder().get(); }

void setLogger(std::shared_ptr<spdlog::logger> replacement) { holder() = std::move(replacement); }

void flush() {
    holder()->flush();
    spdlog::shutdown();
}

}  // namespace nimb::log

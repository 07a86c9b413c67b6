/*
 * Keeps the two current loggers, each in a function-local static that is made on first use, so
 * logging works before start-up has installed anything. Operations share the general logger until
 * they are given their own.
 */
#include "base/log.hpp"

#include <spdlog/pattern_formatter.h>

#include "base/batching_sink.hpp"
#include "base/console_sink.hpp"

namespace nimb::log {
namespace {

// Until start-up installs the configured logger, records go to the console through a
// queue, so that no request waits for the terminal.
std::shared_ptr<spdlog::logger> makeConsoleLogger() {
    std::vector<spdlog::sink_ptr> console{std::make_shared<ConsoleSink>()};
    auto sink = std::make_shared<BatchingSink>(std::move(console));
    auto logger = std::make_shared<spdlog::logger>("nimb", sink);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%d %H:%M:%S.%e - %v", spdlog::pattern_time_type::local, "\r\n"));
    // The logger itself lets every level through.
    logger->set_level(spdlog::level::trace);
    return logger;
}

std::shared_ptr<spdlog::logger>& holder() {
    static std::shared_ptr<spdlog::logger> current = makeConsoleLogger();
    return current;
}

std::shared_ptr<spdlog::logger>& operationsHolder() {
    // Copies the pointer once, on first use: a later setLogger does not change where operations
    // go.
    static std::shared_ptr<spdlog::logger> current = holder();
    return current;
}

}  // namespace

spdlog::logger* logger() {
    // The raw pointer owns nothing, so it must not be kept across a setLogger call, which may
    // destroy the logger behind it.
    return holder().get();
}

spdlog::logger* operationsLogger() {
    return operationsHolder().get();
}

void setOperationsLogger(std::shared_ptr<spdlog::logger> replacement) {
    operationsHolder() = std::move(replacement);
}

void setLogger(std::shared_ptr<spdlog::logger> replacement) {
    holder() = std::move(replacement);
}

void flush() {
    holder()->flush();
}

}  // namespace nimb::log

/*
 * Builds the process's log outputs from the settings and connects them to the loggers.
 * makeLogConfig turns settings and environment into a LogConfig, and makeSinks turns that into
 * outputs, each with its own formatter and level range. installLogger puts them behind one shared
 * queue: the first call creates the queue and the two loggers that feed it, while later calls only
 * exchange the outputs behind it.
 */
#include "startup/logsetup.hpp"

#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include <spdlog/pattern_formatter.h>

#include "base/band_sink.hpp"
#include "base/batching_sink.hpp"
#include "base/console_sink.hpp"
#include "base/defs.hpp"
#include "base/escaped_message.hpp"
#include "base/json_line_formatter.hpp"
#include "base/operation_log.hpp"
#include "base/log.hpp"
#include "base/rolling_file_sink.hpp"
#include "homedir/homedir.hpp"

namespace nimb::startup {

namespace {

// "%V" is the message with control characters escaped: a name cannot forge a record.
constexpr const char* operationsPattern = "%Y-%m-%d %H:%M:%S.%e - %V";
constexpr const char* debugPattern = "%Y-%m-%d %H:%M:%S.%e[%s:%!:%#] - %V";

std::unique_ptr<spdlog::formatter> formatter(const char* pattern) {
    auto made =
        std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\r\n");
    // The flag must be registered before set_pattern, which compiles the pattern at once and has
    // to know "%V" by then.
    made->add_flag<log::EscapedMessage>(log::EscapedMessage::flag).set_pattern(pattern);
    return made;
}

spdlog::sink_ptr band(spdlog::sink_ptr inner, std::unique_ptr<spdlog::formatter> format,
                      spdlog::level::level_enum lowest, spdlog::level::level_enum highest) {
    inner->set_formatter(std::move(format));
    return std::make_shared<log::BandSink>(std::move(inner), lowest, highest);
}

std::vector<spdlog::sink_ptr> makeSinks(const LogConfig& config) {
    using spdlog::level::critical, spdlog::level::info, spdlog::level::trace, spdlog::level::warn;
    // A sink owns its formatter through a unique_ptr, so the console and the operations log cannot
    // share one; each call makes a new one.
    auto operations = [&config]() -> std::unique_ptr<spdlog::formatter> {
        if (config.json) return std::make_unique<log::JsonLineFormatter>();
        return formatter(operationsPattern);
    };
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(band(std::make_shared<log::ConsoleSink>(), operations(), trace, info));
    if (!config.opsLogPath.empty())
        sinks.push_back(band(std::make_shared<log::RollingFileSink>(
                                 config.opsLogPath, config.rollBytes, config.maxRolled),
                             operations(), trace, info));
    // This output is made whatever the settings say and stays plain text in JSON mode. Its range
    // starts where the other one ends, so a warning goes here and not to the console.
    sinks.push_back(band(std::make_shared<log::RollingFileSink>(config.debugLogPath,
                                                                config.rollBytes, config.maxRolled),
                         formatter(debugPattern), warn, critical));
    return sinks;
}

// The one queue every record passes, made with the first logger and kept for the process.
std::shared_ptr<log::BatchingSink>& installedQueue() {
    static std::shared_ptr<log::BatchingSink> queue;
    return queue;
}

std::uint64_t rollBytesFromEnvironment() {
    const char* text = std::getenv("NIMB_TEST_LOG_ROLL_BYTES");
    if (text == nullptr || *text == '\0') return defaultRollBytes;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // The whole text must be a number above zero: "4096" gives 4096, while "4096k" stops at the
    // "k" and "0" is no usable size, so both give the default.
    return *end == '\0' && value > 0 ? value : defaultRollBytes;
}

}  // namespace

LogConfig makeLogConfig() {
    LogConfig config;
    std::error_code ec;
    const std::string home = homedir::Dir(ec);  // a failure leaves it empty: "/.zelk/..."
    config.debugLogPath = home + "/.zelk/debug.log";
    // An empty setting leaves opsLogPath empty, which makes makeSinks leave out the operations
    // file.
    if (!settings().log.empty()) config.opsLogPath = settings().log + "/ops.log";
    config.rollBytes = rollBytesFromEnvironment();
    config.json = settings().logJson;
    return config;
}

bool installLogger(const LogConfig& config, std::string& reason) {
    try {
        // Built before anything is switched: an exception here leaves the queue and the loggers as
        // they were.
        std::vector<spdlog::sink_ptr> sinks = makeSinks(config);
        std::shared_ptr<log::BatchingSink>& queue = installedQueue();
        // Switched after the outputs: a text record that meets a JSON output still
        // makes a valid line there.
        if (queue) {
            // Both loggers hold this same queue, so changing its outputs redirects them without
            // replacing either logger.
            queue->replaceSinks(std::move(sinks));
            log::setJsonOperations(config.json);
            return true;
        }
        queue = std::make_shared<log::BatchingSink>(std::move(sinks));
        auto logger = std::make_shared<spdlog::logger>("nimb", queue);
        // A new spdlog logger starts at info and would drop debug and trace records before they
        // reach the queue.
        logger->set_level(spdlog::level::trace);
        auto operations = std::make_shared<spdlog::logger>(log::operationsLoggerName, queue);
        operations->set_level(spdlog::level::info);
        log::setLogger(std::move(logger));
        log::setOperationsLogger(std::move(operations));
        log::setJsonOperations(config.json);
        return true;
    } catch (const std::exception& error) {
        reason = error.what();
        return false;
    }
}

}  // namespace nimb::startup

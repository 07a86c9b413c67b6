/*
 * Builds each record as one line of JSON in a local string and then appends it to the output
 * buffer. Every line opens with the time; what follows depends on the logger's name and on how the
 * message begins.
 */
#include "base/json_line_formatter.hpp"

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json_string.hpp"
#include "base/log.hpp"

namespace nimb::log {

namespace {

// 2026-12-18T09:30:00.123+01:00
std::string rfc3339(spdlog::log_clock::time_point when) {
    using namespace std::chrono;
    const auto since = when.time_since_epoch();
    const std::time_t seconds = duration_cast<std::chrono::seconds>(since).count();
    const auto millis = duration_cast<milliseconds>(since).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The offset is split into sign and minutes, as dividing a negative number would put a minus
    // into both fields: -12600 seconds is -210 minutes, shown as -03:30.
    const long offset = local.tm_gmtoff / 60;
    const long shown = offset < 0 ? -offset : offset;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}",
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec, millis, offset < 0 ? '-' : '+', shown / 60,
                       shown % 60);
}

}  // namespace

void JsonLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    const std::string_view loggerName(msg.logger_name.data(), msg.logger_name.size());
    std::string line = "{\"time\":\"" + rfc3339(msg.time) + "\",";
    // Both conditions must hold: an operations record whose message does not start with a brace is
    // written as an ordinary message.
    if (loggerName == operationsLoggerName && payload.starts_with('{')) {
        // The line has its opening brace already, so the message's own is dropped: {"a":1} ends up
        // as {"time":"...","a":1}.
        line.append(payload.substr(1));
    } else {
        const auto level = spdlog::level::to_string_view(msg.level);
        line += "\"level\":";
        appendJsonString(line, std::string_view(level.data(), level.size()));
        line += ",\"message\":";
        appendJsonString(line, payload);
        line += '}';
    }
    line += '\n';
    dest.append(line.data(), line.data() + line.size());
}

}  // namespace nimb::log

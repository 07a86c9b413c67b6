#pragma once
#include "base/prelude.hpp"

#include <memory>

#include <spdlog/spdlog.h>

// The one logging entry point. Call sites use the macros so that records carry their
// source position; where records end up is decided once, at start-up.
namespace nimb::log {

spdlog::logger* logger();
void setLogger(std::shared_ptr<spdlog::logger> replacement);
// The logger of operations written as JSON: the same outputs, and its records' messages
// are JSON objects (a formatter tells them apart by the logger's name).
inline constexpr const char* operationsLoggerName = "op";
spdlog::logger* operationsLogger();
void setOperationsLogger(std::shared_ptr<spdlog::logger> replacement);
// Writes out queued records; called once serving has stopped.
void flush();

}  // namespace nimb::log

#define NIMB_LOG_TRACE(...) SPDLOG_LOGGER_TRACE(::nimb::log::logger(), __VA_ARGS__)
#define NIMB_LOG_DEBUG(...) SPDLOG_LOGGER_DEBUG(::nimb::log::logger(), __VA_ARGS__)
#define NIMB_LOG_INFO(...) SPDLOG_LOGGER_INFO(::nimb::log::logger(), __VA_ARGS__)
#define NIMB_LOG_WARN(...) SPDLOG_LOGGER_WARN(::nimb::log::logger(), __VA_ARGS__)
#define NIMB_LOG_ERROR(...) SPDLOG_LOGGER_ERROR(::nimb::log::logger(), __VA_ARGS__)

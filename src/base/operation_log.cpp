/*
 * Builds the JSON form of one operation record and hands it to the operations logger. A
 * process-wide flag selects the format; the operation() template reads it first and builds the
 * object only in JSON mode.
 */
#include "base/operation_log.hpp"

#include <atomic>
#include <string>

#include "base/json_string.hpp"

namespace nimb::log {

namespace {

// Relaxed loads and stores are enough, because the flag guards no other data.
std::atomic<bool> json{false};

void appendField(std::string& out, std::string_view name, std::string_view value) {
    // A lone "{" has size 1, so the first field gets no comma and later ones do.
    if (out.size() > 1) out += ',';
    appendJsonString(out, name);
    out += ':';
    appendJsonString(out, value);
}

void appendNumber(std::string& out, std::string_view name, std::uint64_t value) {
    if (out.size() > 1) out += ',';
    appendJsonString(out, name);
    out += ':';
    out += std::to_string(value);
}

}  // namespace

bool jsonOperations() {
    return json.load(std::memory_order_relaxed);
}

void setJsonOperations(bool enabled) {
    json.store(enabled, std::memory_order_relaxed);
}

std::string operationJson(const Operation& operation) {
    std::string out = "{";
    appendField(out, "address", operation.address);
    appendField(out, "user", operation.user);
    appendField(out, "action", operation.action);
    if (!operation.path.empty()) appendField(out, "path", operation.path);
    if (!operation.to.empty()) appendField(out, "to", operation.to);
    if (operation.status != 0) appendNumber(out, "status", operation.status);
    // A count of 0 is still written; only an unset optional is left out.
    if (operation.bytes) appendNumber(out, "bytes", *operation.bytes);
    out += '}';
    return out;
}

void writeJsonOperation(const Operation& operation) {
    const std::string record = operationJson(operation);
    // Passed as an argument, since its braces would be parsed as placeholders in a format string.
    SPDLOG_LOGGER_INFO(operationsLogger(), "{}", record);
}

}  // namespace nimb::log

#pragma once
#include "base/prelude.hpp"

#include <memory>

#include <spdlog/formatter.h>

namespace nimb::log {

// Writes each record as one JSON object on a line: "time" in RFC 3339 with milliseconds
// and the local offset, then the fields of an operation (records of the operations
// logger, whose message is a JSON object) or "level" and "message" for any other record.
class JsonLineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<JsonLineFormatter>();
    }
};

}  // namespace nimb::log

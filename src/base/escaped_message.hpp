#pragma once
#include "base/prelude.hpp"

#include <memory>
#include <string_view>

#include <spdlog/pattern_formatter.h>

namespace nimb::log {

// Appends `text` with every control character written as an escape ("\r", "\n", "\t",
// "\x1b"...), so that a value taken from a client (a file name, a header) can never start
// a record of its own or move the terminal's cursor.
void appendEscapingControls(std::string_view text, spdlog::memory_buf_t& out);

// The pattern flag "%V": the record's message with its control characters escaped.
class EscapedMessage final : public spdlog::custom_flag_formatter {
  public:
    static constexpr char flag = 'V';
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        appendEscapingControls(std::string_view(msg.payload.data(), msg.payload.size()), dest);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<EscapedMessage>();
    }
};

}  // namespace nimb::log

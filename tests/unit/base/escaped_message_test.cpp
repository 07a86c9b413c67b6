/*
 * Checks that control characters are written as visible escapes, so that a logged name cannot
 * start a new line or send terminal codes.
 */
#include "base/prelude.hpp"

#include "base/escaped_message.hpp"

#include <string>

#include <gtest/gtest.h>

namespace nimb::log {
namespace {

TEST(EscapedMessageTest, ControlCharactersBecomeEscapes) {
    // The row with a NUL gives its length, 5, because a view made from the bare literal would end
    // at the NUL.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"plain name.txt", "plain name.txt"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\there", "tab\\there"},
        {std::string_view("nul\0x", 5), "nul\\x00x"},
        {"esc\x1b[2J", "esc\\x1b[2J"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},  // bytes above ASCII stay as they are
        {"", ""},
    };
    for (const auto& [text, expected] : rows) {
        spdlog::memory_buf_t out;
        appendEscapingControls(text, out);
        EXPECT_EQ(std::string_view(out.data(), out.size()), expected);
    }
}

}  // namespace
}  // namespace nimb::log

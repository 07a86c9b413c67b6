#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/log.hpp"

// Records of what users do (logins, downloads, uploads, changes): one line each in the
// operations log, as text or, with log.format = json, as one JSON object.
namespace nimb::log {

struct Operation {
    std::string_view address{};
    std::string_view user{};
    std::string_view action{};  // login, logout, download, upload, remove, rename, mkdir, newtext
    std::string_view path{};    // empty when the action names none
    std::string_view to{};      // a rename's new name
    unsigned status = 0;        // 0: not known
    std::optional<std::uint64_t> bytes{};
};

// Whether operations are written as JSON; changed when the logger is made.
bool jsonOperations();
void setJsonOperations(bool json);

// The JSON object of a record, without its time.
std::string operationJson(const Operation& operation);
void writeJsonOperation(const Operation& operation);

// Writes `operation`: in the text format as `text` formatted with `args`.
template <class... Args>
void operation(const Operation& operation, fmt::format_string<Args...> text, Args&&... args) {
    if (jsonOperations())
        writeJsonOperation(operation);
    else
        NIMB_LOG_INFO(text, std::forward<Args>(args)...);
}

}  // namespace nimb::log

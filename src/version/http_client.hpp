#pragma once
#include "base/prelude.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/task.hpp"

namespace nimb::version {

// "http://host[:port]" split into its parts; nullopt for anything else.
struct ServerAddress {
    std::string host;
    std::uint16_t port = 80;
};
std::optional<ServerAddress> parseServerAddress(std::string_view url);

// One plain GET of `target`, no headers beyond Host. Answers the body, whatever the
// status; what arrived before a read error or the deadline; nullopt when no answer began.
net::Task<std::optional<std::string>> httpGetBody(ServerAddress server, std::string target,
                                                  std::chrono::steady_clock::duration deadline);

}  // namespace nimb::version

#pragma once
#include "base/prelude.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nimb::webdav {

struct Credentials {
    std::string user;
    std::string password;
};

// The user name and password of an "Authorization: Basic ..." header; nullopt when there
// is none or it does not decode.
std::optional<Credentials> parseBasicAuth(std::string_view header);

}  // namespace nimb::webdav

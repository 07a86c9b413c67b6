#pragma once
#include "base/prelude.hpp"

#include <system_error>

namespace nimb {

// The process or the system has no descriptor left: a passing shortage, worth a "try
// again later" rather than a verdict on the request.
inline bool isOutOfDescriptors(const std::error_code& error) {
    return error == std::errc::too_many_files_open ||
           error == std::errc::too_many_files_open_in_system;
}

}  // namespace nimb

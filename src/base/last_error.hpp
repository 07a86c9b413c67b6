#pragma once
#include "base/prelude.hpp"

#include <cerrno>
#include <system_error>

namespace nimb {

// The error the last failed system call left in errno.
inline std::error_code lastError() {
    return {errno, std::generic_category()};
}

}  // namespace nimb

/*
 * Lifts the soft RLIMIT_NOFILE to the hard limit, a step that needs no privilege.
 */
#include "startup/limits.hpp"

#include <sys/resource.h>

namespace nimb::startup {

void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace nimb::startup

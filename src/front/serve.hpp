#pragma once
#include "base/prelude.hpp"

#include <chrono>
#include <functional>

namespace nimb::front {

// What the caller is told while serving, on the thread that called serve.
struct ServeHooks {
    std::function<void()> onReady;     // the server accepts connections
    std::function<void()> onReload;    // SIGHUP
    std::function<void()> onStopping;  // the first stop signal
};

// Builds the route table and the front filter, then serves on the configured port until
// the process is asked to stop. Returns the process exit status; failures print their line.
int serve(const ServeHooks& hooks = {});

// How long ago the I/O threads last did their housekeeping (each does once a second): a
// long time means they are stuck.
std::chrono::steady_clock::duration sinceHousekeeping();

// After a reload: the settings of metrics and the pages' title and notice, as they are now.
void putReloadedSettingsInForce();

}  // namespace nimb::front

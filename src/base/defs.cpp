/*
 * Holds the one settings object, built on first use, and the latest version text, which is copied
 * out and replaced under its own mutex.
 */
#include "base/defs.hpp"

#include <mutex>

namespace nimb {

namespace {
std::mutex latestVersionLock;
std::string latestVersionText;
}  // namespace

Settings& settings() {
    static Settings instance;
    return instance;
}

std::string latestVersion() {
    std::lock_guard lock(latestVersionLock);
    return latestVersionText;
}

void setLatestVersion(std::string version) {
    std::lock_guard lock(latestVersionLock);
    latestVersionText = std::move(version);
}

}  // namespace nimb

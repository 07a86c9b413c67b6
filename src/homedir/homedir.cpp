/*
 * Finds the user's home folder in two ways. Dir takes it from environment variables and caches the
 * first success until resetCache, while absoluteDir bypasses the cache and accepts only absolute
 * paths, from HOME or else the account database. The cache is shared between threads under a
 * reader-writer lock.
 */
#include "homedir/homedir.hpp"

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <pwd.h>
#include <unistd.h>

namespace nimb::homedir {

namespace {

class HomedirCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "homedir"; }
    std::string message(int) const override {
        return "HOMEDRIVE, HOMEPATH, and USERPROFILE are blank";
    }
};

// Guards `cached`, in which an empty string means that nothing has been found yet.
std::shared_mutex cacheLock;
std::string cached;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string accountHome() {
    // Holds the strings that `entry` points to, so pw_dir must be copied into the returned string
    // before this goes out of scope.
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr)
        return "";
    return found->pw_dir;
}

bool isAbsolute(const std::string& path) {
    return path.starts_with('/');
}

std::optional<std::string> lookup() {
    if (std::string home = variable("HOME"); !home.empty()) return home;
    std::string drive = variable("HOMEDRIVE");
    std::string path = variable("HOMEPATH");
    // Both halves are needed, since they are simply joined: "C:" and "\Users\me" give
    // "C:\Users\me".
    if (!drive.empty() && !path.empty()) return drive + path;
    if (std::string profile = variable("USERPROFILE"); !profile.empty()) return profile;
    return std::nullopt;
}

}  // namespace

const std::error_category& homedirCategory() {
    static const HomedirCategory category;
    return category;
}

std::string Dir(std::error_code& ec) {
    ec.clear();
    {
        std::shared_lock read(cacheLock);
        if (!cached.empty()) return cached;
    }
    std::unique_lock write(cacheLock);
    // Checked again because another thread may have filled the cache between the release of the
    // shared lock and this one.
    if (!cached.empty()) return cached;
    auto found = lookup();
    if (!found) {
        // A failure is not cached, so the next call looks again.
        ec = std::error_code(1, homedirCategory());
        return {};
    }
    cached = *found;
    return cached;
}

std::string absoluteDir() {
    if (std::string home = variable("HOME"); isAbsolute(home)) return home;
    if (std::string home = accountHome(); isAbsolute(home)) return home;
    return "";
}

void resetCache() {
    std::unique_lock write(cacheLock);
    // Makes the next Dir call read the environment afresh.
    cached.clear();
}

}  // namespace nimb::homedir

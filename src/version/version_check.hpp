#pragma once
#include "base/prelude.hpp"

#include <memory>
#include <string>
#include <string_view>

// Asks the project's server for the latest published version, so the page can announce it.
namespace nimb::version {

// 1 when left is the greater version, -1 when right is, 0 when equal. "major.minor",
// "major" (minor 0); anything else reads as 0.0, and a part that is not a number as 0.
int compareVer(std::string_view left, std::string_view right);

// The address asked: NIMB_VERSION_SERVER when set (http://host:port), else the built-in one.
std::string versionServer();

// The body of GET /zelk/api/curver, verbatim; "" when the request fails.
std::string getLatestVerFromServer();

// The background task: 3 seconds after start, then every 8 hours, latestVersion is
// replaced by the answer. Runs on a thread of its own; stopped and joined on destruction.
class VersionCheck {
  public:
    VersionCheck();
    ~VersionCheck();
    VersionCheck(const VersionCheck&) = delete;
    VersionCheck& operator=(const VersionCheck&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nimb::version

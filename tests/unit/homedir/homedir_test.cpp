/*
 * Checks the lookup of the home directory from environment variables, with its cache, and a second
 * function that accepts HOME only when it is absolute. A guard object sets four variables for each
 * case and drops the cache each time, because a cached answer would hide the new values.
 * Environment and cache belong to the whole process, so the guard also tidies both when a test
 * ends.
 */
#include "base/prelude.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "homedir/homedir.hpp"

namespace nimb::homedir {
namespace {

// Sets the four variables for one case and puts the previous values back afterwards.
class HomeVariables {
  public:
    HomeVariables() {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // nullopt keeps an unset variable apart from an empty one. The text is copied because
            // a later setenv may invalidate the pointer from getenv.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~HomeVariables() {
        for (std::size_t i = 0; i < std::size(names); ++i)
            saved_[i] ? ::setenv(names[i], saved_[i]->c_str(), 1) : ::unsetenv(names[i]);
        resetCache();
    }
    void set(const char* home, const char* drive, const char* path, const char* profile) {
        const char* values[] = {home, drive, path, profile};
        for (std::size_t i = 0; i < std::size(names); ++i)
            values[i] ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
        resetCache();
    }

  private:
    // saved_ and the values in set() follow this order, so a change here must be made there too.
    static constexpr const char* names[] = {"HOME", "HOMEDRIVE", "HOMEPATH", "USERPROFILE"};
    std::vector<std::optional<std::string>> saved_;
};

TEST(HomedirDir, LookupOrderAndCache) {
    struct Case {
        const char* home;
        const char* drive;
        const char* path;
        const char* profile;
        const char* expected;  // nullptr: the error
    };
    // HOMEDRIVE and HOMEPATH count only when both are non-empty: C: with an empty path falls
    // through to /p.
    const Case cases[] = {
        {"/home/a", "C:", "\\Users\\b", "/p", "/home/a"},
        {"", "C:", "\\Users\\b", "/p", "C:\\Users\\b"},
        {nullptr, "C:", "", "/p", "/p"},
        {nullptr, "", "\\Users\\b", "/p", "/p"},
        {"", nullptr, nullptr, nullptr, nullptr},
    };
    HomeVariables guard;
    for (const auto& c : cases) {
        guard.set(c.home, c.drive, c.path, c.profile);
        std::error_code ec;
        std::string found = Dir(ec);
        if (c.expected) {
            EXPECT_FALSE(ec);
            EXPECT_EQ(found, c.expected);
        } else {
            EXPECT_EQ(ec.message(), "HOMEDRIVE, HOMEPATH, and USERPROFILE are blank");
            EXPECT_EQ(found, "");
        }
    }
    // A found directory is kept; a failure was not.
    guard.set("/first", nullptr, nullptr, nullptr);
    std::error_code ec;
    EXPECT_EQ(Dir(ec), "/first");
    ::setenv("HOME", "/second", 1);
    // The plain setenv bypasses the guard, so the cache still holds the earlier answer.
    EXPECT_EQ(Dir(ec), "/first");
}

TEST(HomedirAbsoluteDir, TakesHomeOnlyWhenAbsolute) {
    HomeVariables guard;
    guard.set("/home/a", nullptr, nullptr, nullptr);
    EXPECT_EQ(absoluteDir(), "/home/a");
    // Otherwise the account's home, the same whatever HOME holds; never the Windows
    // variables, and nothing kept from the call before.
    std::string accountHome;
    // The null case must come first: its result is what the other two are compared with.
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        guard.set(home, "C:", "\\Users\\b", "/p");
        const std::string found = absoluteDir();
        EXPECT_TRUE(found.empty() || found.starts_with('/')) << found;
        EXPECT_NE(found, "/p");
        EXPECT_NE(found, "/home/a");
        if (home == nullptr) accountHome = found;
        EXPECT_EQ(found, accountHome) << (home ? home : "unset");
    }
}

}  // namespace
}  // namespace nimb::homedir

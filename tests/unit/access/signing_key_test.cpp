/*
 * Checks where the token signing key comes from. A usable configured key is returned as it is.
 * Otherwise loadOrCreateSigningKey reads token.key from the configuration folder, or creates that
 * file with a random key if there is none. Failures give an empty key and an error code. The
 * fixture points XDG_CONFIG_HOME and HOME into a temporary folder, so the tests neither read nor
 * change the real user's key.
 */
#include "base/prelude.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "access/signing_key.hpp"
#include "support/temp_dir.hpp"

namespace nimb::access {
namespace {

namespace fs = std::filesystem;

// Puts an environment variable back as it was.
class EnvGuard {
  public:
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
    }
    // A copy would restore the variable a second time, possibly after someone else had set it.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    // An empty optional means that the variable was not set before, so it is removed instead of
    // being set to an empty text.
    ~EnvGuard() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The second, empty pair of braces is the end-of-stream iterator, so the whole file is read,
    // line ends included.
    return {std::istreambuf_iterator<char>(in), {}};
}

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask keeps the setuid, setgid and sticky bits too, so comparing with 0600 also shows
    // that these are clear.
    return info.st_mode & 07777;
}

// XDG_CONFIG_HOME points into a fresh temporary folder that does not exist yet.
class SigningKeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (top_ / "config").c_str(), 1);
        ::setenv("HOME", (top_ / "home").c_str(), 1);
    }

    fs::path keyFile() const { return top_ / "config" / "nimb" / "token.key"; }

    void writeKeyFile(const std::string& content, fs::perms perms) {
        fs::create_directories(keyFile().parent_path());
        std::ofstream(keyFile(), std::ios::binary) << content;
        fs::permissions(keyFile(), perms);
    }

    // The guards are members, so they save the outside values while the fixture is constructed,
    // before SetUp overwrites them.
    EnvGuard xdg_{"XDG_CONFIG_HOME"};
    EnvGuard home_{"HOME"};
    test::TempDir top_;
};

TEST_F(SigningKeyTest, MakesAPrivateKeyFileOnceAndReusesIt) {
    std::error_code ec;
    const std::string key = loadOrCreateSigningKey("", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(key.size(), 16u);
    EXPECT_TRUE(isUsableSigningKey(key));
    // The line end belongs to the file and not to the key that is returned.
    EXPECT_EQ(readFile(keyFile()), key + "\n");
    EXPECT_EQ(modeOf(keyFile()), 0600u);
    EXPECT_EQ(modeOf(keyFile().parent_path()), 0700u);
    // Nothing but the key file is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(keyFile().parent_path()), {}), 1);

    EXPECT_EQ(loadOrCreateSigningKey("", ec), key);
    EXPECT_FALSE(ec);
    // With the file gone a new key must be made. A key derived from fixed data such as the path
    // would come out the same again.
    fs::remove(keyFile());
    EXPECT_NE(loadOrCreateSigningKey("", ec), key) << "keys are random";
}

TEST_F(SigningKeyTest, ConfiguredKeyWinsOnlyWhenUsable) {
    struct Case {
        std::string configured;
        bool used;
    };
    // A usable key has at least 16 characters, all printable ASCII with blanks allowed. The last
    // row is 16 bytes long, so it fails because of its two non-ASCII bytes and not its length. The
    // usable rows must come first: they expect no key file to exist, and the first refused row
    // creates one.
    const Case cases[] = {
        {"0123456789abcdef", true},        {"a key with blanks in it ~", true},
        {"0123456789abcde", false},        {"", false},
        {"0123456789abcdef\t", false},     {"0123456789abcdef\n", false},
        {"0123456789abcd\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        const std::string key = loadOrCreateSigningKey(c.configured, ec);
        ASSERT_FALSE(ec) << ec.message();
        if (c.used) {
            EXPECT_EQ(key, c.configured);
            EXPECT_FALSE(fs::exists(keyFile())) << c.configured;
        } else {
            // A refused setting is not an error. The key from the file is used, and the later
            // refused rows find the file made by the first.
            EXPECT_EQ(readFile(keyFile()), key + "\n") << c.configured;
        }
    }
}

TEST_F(SigningKeyTest, ReadsAnOperatorsFileAndRefusesUnsafeOrUnusableOnes) {
    using fs::perms;
    const perms ownerOnly = perms::owner_read | perms::owner_write;
    struct Case {
        std::string content;
        perms mode;
        std::string key;  // "" when refused with `error`
        std::error_code error;
    };
    // One line end, either \n or \r\n, is taken off before the check. A second one stays in the
    // key and makes it unusable, as do fewer than 16 characters or a file of 5000 bytes. Owner
    // read alone is enough as a mode, while a single group or other bit refuses even a good key.
    const Case cases[] = {
        {"operator chosen key\n", ownerOnly, "operator chosen key", {}},
        {"operator-chosen-key\r\n", perms::owner_read, "operator-chosen-key", {}},
        {"0123456789abcdef", ownerOnly, "0123456789abcdef", {}},
        {"short\n", ownerOnly, "", SigningKeyError::unusableKeyFile},
        {"", ownerOnly, "", SigningKeyError::unusableKeyFile},
        {"0123456789abcdef\n\n", ownerOnly, "", SigningKeyError::unusableKeyFile},
        {std::string(5000, 'k'), ownerOnly, "", SigningKeyError::unusableKeyFile},
        {"0123456789abcdef\n", ownerOnly | perms::others_read, "",
         SigningKeyError::keyFileNotPrivate},
        {"0123456789abcdef\n", ownerOnly | perms::group_read, "",
         SigningKeyError::keyFileNotPrivate},
        {"0123456789abcdef\n", ownerOnly | perms::group_write, "",
         SigningKeyError::keyFileNotPrivate},
    };
    for (const Case& c : cases) {
        writeKeyFile(c.content, c.mode);
        std::error_code ec;
        EXPECT_EQ(loadOrCreateSigningKey("", ec), c.key) << c.content.substr(0, 40);
        EXPECT_EQ(ec, c.error) << c.content.substr(0, 40) << ": " << ec.message();
        EXPECT_EQ(readFile(keyFile()), c.content) << "the operator's file is left alone";
    }
}

TEST_F(SigningKeyTest, RefusesAFolderInPlaceOfTheFile) {
    // Creates token.key itself as a folder, not only its parents.
    fs::create_directories(keyFile());
    std::error_code ec;
    EXPECT_EQ(loadOrCreateSigningKey("", ec), "");
    EXPECT_EQ(ec, SigningKeyError::keyFileNotRegular);
}

TEST_F(SigningKeyTest, FallsBackToTheHomeFolder) {
    const fs::path homeKey = top_ / "home" / ".config" / "nimb" / "token.key";
    // A missing, empty or relative XDG_CONFIG_HOME falls back to HOME/.config. The cast gives all
    // three items one type, without which the list would not compile.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        if (xdg)
            ::setenv("XDG_CONFIG_HOME", xdg, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        fs::create_directories(top_ / "home");
        std::error_code ec;
        EXPECT_EQ(signingKeyPath(ec), homeKey.string());
        const std::string key = loadOrCreateSigningKey("", ec);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_EQ(readFile(homeKey), key + "\n");
        // Removes the key just made, so the next round must create its own file and cannot pass by
        // reading this one.
        fs::remove_all(top_ / "home");
    }
}

TEST_F(SigningKeyTest, ConcurrentStartsAgreeOnOneKey) {
    std::vector<std::string> keys(8);
    // Both vectors get their full size before the threads start. Each thread writes only its own
    // elements, so no lock is needed.
    std::vector<std::error_code> errors(keys.size());
    {
        // The jthreads join at the end of this block, so the results are read only after all
        // writers are done.
        std::vector<std::jthread> starters;
        for (std::size_t i = 0; i < keys.size(); ++i)
            starters.emplace_back([&, i] { keys[i] = loadOrCreateSigningKey("", errors[i]); });
    }
    for (const std::error_code& ec : errors) EXPECT_FALSE(ec) << ec.message();
    // A set drops duplicates, so size 1 means that all eight callers returned the same key. The
    // file must hold that key too, or the next start would use another one.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
    EXPECT_EQ(readFile(keyFile()), keys.front() + "\n");
}

}  // namespace
}  // namespace nimb::access

/*
 * Supplies the secret that session tokens are signed with: the configured key, the one in the key
 * file, or a fresh one. prepareSigningKey calls loadOrCreateSigningKey, which creates the file
 * only when it does not exist; any other trouble with the file is passed up, so an unfit file is
 * not overwritten. A new key is written to a temporary file and then linked into place, so
 * processes that start together settle on one key. Failures travel in the ec arguments, as
 * SigningKeyError or system codes.
 */
#include "base/prelude.hpp"

#include "access/signing_key.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd_io.hpp"
#include "base/last_error.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"
#include "homedir/homedir.hpp"

namespace nimb::access {
namespace {

// 64 characters, so a random byte maps to one of them without bias (256 = 4 * 64),
// and none that an INI file would read as a comment or quote.
constexpr std::string_view keyAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// A longer file is refused, not cut: readKeyFile asks for one byte more, so 4097 bytes read means
// too long.
constexpr std::size_t maxKeyFileSize = 4096;

// Lets SigningKeyError travel in a std::error_code beside errno values. Codes compare by category
// as well as by number, so noConfigFolder (1) is not taken for errno 1.
class SigningKeyCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "signing key"; }
    std::string message(int value) const override {
        switch (static_cast<SigningKeyError>(value)) {
            case SigningKeyError::noConfigFolder:
                return "no configuration folder: neither XDG_CONFIG_HOME nor the home folder "
                       "is an absolute path";
            case SigningKeyError::unusableKeyFile:
                return "the token key file does not hold a key of at least 16 printable ASCII "
                       "characters";
            case SigningKeyError::keyFileNotPrivate:
                return "the token key file must belong to this user and be readable by nobody "
                       "else (mode 600)";
            case SigningKeyError::keyFileNotRegular:
                return "the token key file is not a regular file";
        }
        return "unknown signing key error";
    }
};

// A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
std::string configFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return xdg;
    const std::string home = homedir::absoluteDir();
    return home.empty() ? "" : home + "/.config";
}

// "/home/u/.config/nimb/token.key" gives "/home/u/.config/nimb", and a second call gives
// "/home/u/.config". A path without a slash comes back whole.
std::string folderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// The key in an existing key file; ec is ENOENT when there is no such file.
std::string readKeyFile(const std::string& path, std::error_code& ec) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; the file type can be checked only after the
    // open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        ec = lastError();
        return "";
    }
    struct stat info {};
    // Asks the open descriptor, not the path, so the checks below describe the very file that is
    // then read.
    if (::fstat(fd.get(), &info) != 0) {
        ec = lastError();
        return "";
    }
    if (!S_ISREG(info.st_mode)) {
        ec = SigningKeyError::keyFileNotRegular;
        return "";
    }
    // Whoever can read the key can sign tokens for any account; whoever can write it, too.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        ec = SigningKeyError::keyFileNotPrivate;
        return "";
    }
    std::string content;
    if ((ec = readUpTo(fd.get(), maxKeyFileSize + 1, content))) return "";
    // Taken before the line break is trimmed, or 4097 bytes ending in a newline would pass as
    // 4096.
    const std::size_t filled = content.size();
    // An operator editing the file may leave a line break at its end.
    if (content.ends_with('\n')) content.pop_back();
    // Just one line break is removed; a second newline stays in content and fails the printable
    // check.
    if (content.ends_with('\r')) content.pop_back();
    if (filled > maxKeyFileSize || !isUsableSigningKey(content)) {
        ec = SigningKeyError::unusableKeyFile;
        return "";
    }
    ec.clear();
    return content;
}

// Each random byte picks one character: 200 gives index 200 % 64 = 8, which is 'I'. The result is
// nullopt when OpenSSL cannot supply random bytes.
std::optional<std::string> randomKey() {
    std::array<unsigned char, minSigningKeyLength> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    std::string key;
    for (const unsigned char byte : bytes) key += keyAlphabet[byte % keyAlphabet.size()];
    // A plain memset of an array about to go out of scope could be optimised away; this call is
    // not.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return key;
}

bool makeFolder(const std::string& path, std::error_code& ec) {
    // EEXIST passes even if the path is not a folder; making the temporary file in it then fails
    // and reports the error.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    ec = lastError();
    return false;
}

// A temporary file in the key's folder, removed when this goes out of scope.
class TempKeyFile {
  public:
    explicit TempKeyFile(const std::string& folder) : name_(folder + "/.token.key.XXXXXX") {
        fd_ = UniqueFd(::mkostemp(name_.data(), O_CLOEXEC));  // mode 0600, created exclusively
        // mkostemp puts the real name into name_ in place of the X's. An empty name tells the
        // destructor that there is nothing to unlink.
        if (fd_.get() < 0) name_.clear();
    }
    // With a copy, the first of the two destroyed would unlink the file the other still names.
    TempKeyFile(const TempKeyFile&) = delete;
    TempKeyFile& operator=(const TempKeyFile&) = delete;
    ~TempKeyFile() {
        // After a successful link() this removes just the temporary name; the key stays reachable
        // under its final one.
        if (!name_.empty()) ::unlink(name_.c_str());
    }
    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }

  private:
    std::string name_;
    UniqueFd fd_;
};

// Syncing a file saves its content, but its new directory entry is saved through the folder.
// Errors are ignored, as the key is already in place and usable.
void syncFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// Writes a fresh key under its final name without ever showing a partial file there and
// without replacing a file that another process made first; that file wins then.
std::string createKeyFile(const std::string& path, std::error_code& ec) {
    const std::string folder = folderOf(path);
    // mkdir makes one level at a time, so the parent goes first; folders above that must already
    // exist.
    if (!makeFolder(folderOf(folder), ec) || !makeFolder(folder, ec)) return "";
    const auto key = randomKey();
    if (!key) {
        ec = std::make_error_code(std::errc::io_error);
        return "";
    }
    TempKeyFile temp(folder);
    if (temp.fd() < 0) {
        ec = lastError();
        return "";
    }
    const std::string line = *key + "\n";
    if ((ec = writeAll(temp.fd(), line))) return "";
    // The content must reach the disk before the final name exists, or a crash could leave an
    // empty key file under it.
    if (::fsync(temp.fd()) != 0) {
        ec = lastError();
        return "";
    }
    // link() fails where rename() would replace. Of two processes that get here together, the
    // second sees EEXIST and reads the first one's key, which is complete by then.
    if (::link(temp.name().c_str(), path.c_str()) != 0) {
        if (errno == EEXIST) return readKeyFile(path, ec);
        ec = lastError();
        return "";
    }
    syncFolder(folder);
    ec.clear();
    return *key;
}

}  // namespace

const std::error_category& signingKeyCategory() {
    // Error categories are compared by address, so there must be a single object.
    static const SigningKeyCategory category;
    return category;
}

// Found by argument-dependent lookup; with is_error_code_enum in the header it lets a
// SigningKeyError be assigned straight to an error_code.
std::error_code make_error_code(SigningKeyError e) {
    return {static_cast<int>(e), signingKeyCategory()};
}

bool isUsableSigningKey(std::string_view key) {
    if (key.size() < minSigningKeyLength) return false;
    // Bytes from 0x80 up fail either way: as negative numbers where char is signed, as values
    // above 0x7E where it is not.
    for (const char c : key)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::string signingKeyPath(std::error_code& ec) {
    const std::string folder = configFolder();
    if (folder.empty()) {
        ec = SigningKeyError::noConfigFolder;
        return "";
    }
    ec.clear();
    return folder + "/nimb/token.key";
}

std::string loadOrCreateSigningKey(const std::string& configured, std::error_code& ec) {
    ec.clear();
    if (isUsableSigningKey(configured)) return configured;
    const std::string path = signingKeyPath(ec);
    if (ec) return "";
    std::string key = readKeyFile(path, ec);
    // A missing folder gives ENOENT as well, so a first run without the nimb folder also gets
    // here.
    if (ec == std::errc::no_such_file_or_directory) return createKeyFile(path, ec);
    return key;
}

std::string prepareSigningKey(const std::string& configured) {
    if (!configured.empty() && !isUsableSigningKey(configured))
        NIMB_LOG_WARN("token.key ignored: a key needs at least {} printable ASCII characters",
                      minSigningKeyLength);
    std::error_code ec;
    std::string key = loadOrCreateSigningKey(configured, ec);
    if (!ec) return key;
    NIMB_LOG_WARN("cannot keep a token key ({}); logins last until the server stops", ec.message());
    // Without randomness the key is empty, and hmac in token.cpp refuses that, so no token can be
    // made or accepted.
    return randomKey().value_or(std::string());
}

}  // namespace nimb::access

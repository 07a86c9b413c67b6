#include "fs/temp_file.hpp"

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd_io.hpp"
#include "base/last_error.hpp"

namespace nimb::fs {

namespace {

// Read once before main, while the process has a single thread: umask() can only be read
// by setting it, which would race with other threads creating files.
const mode_t processUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

// Errors by which a file system says it cannot make unnamed files.
bool lacksUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

TempFile::~TempFile() {
    discard();
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      folder_(std::move(other.folder_)),
      hiddenName_(std::move(other.hiddenName_)) {
    other.hiddenName_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::move(other.fd_);
        folder_ = std::move(other.folder_);
        hiddenName_ = std::move(other.hiddenName_);
        other.hiddenName_.clear();
    }
    return *this;
}

void TempFile::discard() {
    if (!hiddenName_.empty()) ::unlink(hiddenName_.c_str());
    hiddenName_.clear();
    fd_.reset();
}

TempFile TempFile::create(const std::string& folder, std::error_code& ec) {
    TempFile file;
    file.folder_ = folder;
    file.fd_ = UniqueFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
    if (file.valid()) {
        ec.clear();
        return file;
    }
    if (!lacksUnnamedFiles(errno)) {
        ec = lastError();
        return {};
    }
    std::string name = folder + "/.nimb-upload-XXXXXX";
    file.fd_ = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));  // 0600, exclusive
    if (!file.valid()) {
        ec = lastError();
        return {};
    }
    file.hiddenName_ = std::move(name);
    ::fchmod(file.fd(), 0644 & ~processUmask);
    ec.clear();
    return file;
}

std::error_code TempFile::write(std::span<const char> data) {
    return writeAll(fd(), data);
}

std::error_code TempFile::commit(const std::string& path) {
    int linked;
    if (hiddenName_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd());
        linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    } else {
        linked = ::link(hiddenName_.c_str(), path.c_str());
    }
    if (linked != 0) return lastError();
    discard();  // the hidden name goes; the file lives on under `path`
    return {};
}

std::error_code TempFile::replace(const std::string& path) {
    if (!hiddenName_.empty()) {
        if (::rename(hiddenName_.c_str(), path.c_str()) != 0) return lastError();
        hiddenName_.clear();
        fd_.reset();
        return {};
    }
    // An unnamed file cannot be renamed: it gets a hidden name of its own first, made
    // through the folder's descriptor, so that it is found again (and removed on failure)
    // even if the folder is moved meanwhile.
    const UniqueFd folder(::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return lastError();
    static std::atomic<unsigned> serial{0};
    const std::string self = "/proc/self/fd/" + std::to_string(fd());
    std::string name;
    for (int attempt = 0;; ++attempt) {
        name = ".nimb-put-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        if (::linkat(AT_FDCWD, self.c_str(), folder.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            break;
        if (errno != EEXIST || attempt > 100) return lastError();
    }
    if (::renameat(folder.get(), name.c_str(), AT_FDCWD, path.c_str()) != 0) {
        const std::error_code error = lastError();
        ::unlinkat(folder.get(), name.c_str(), 0);
        return error;
    }
    fd_.reset();
    return {};
}

TempFile TempFile::copyTo(const std::string& folder, std::error_code& ec) const {
    TempFile copy = create(folder, ec);
    if (ec) return {};
    std::vector<char> buffer(256 * 1024);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd(), buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ec = lastError();
            return {};
        }
        if (n == 0) break;
        offset += n;
        if ((ec = copy.write({buffer.data(), static_cast<std::size_t>(n)}))) return {};
    }
    return copy;
}

}  // namespace nimb::fs

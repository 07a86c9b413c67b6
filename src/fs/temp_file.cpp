#include "fs/temp_file.hpp"

#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimb::fs {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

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
    : fd_(std::exchange(other.fd_, -1)),
      folder_(std::move(other.folder_)),
      hiddenName_(std::move(other.hiddenName_)) {
    other.hiddenName_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::move(other.folder_);
        hiddenName_ = std::move(other.hiddenName_);
        other.hiddenName_.clear();
    }
    return *this;
}

void TempFile::discard() {
    if (!hiddenName_.empty()) ::unlink(hiddenName_.c_str());
    hiddenName_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

TempFile TempFile::create(const std::string& folder, std::error_code& ec) {
    TempFile file;
    file.folder_ = folder;
    file.fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (file.fd_ >= 0) {
        ec.clear();
        return file;
    }
    if (!lacksUnnamedFiles(errno)) {
        ec = lastError();
        return {};
    }
    std::string name = folder + "/.nimb-upload-XXXXXX";
    file.fd_ = ::mkostemp(name.data(), O_CLOEXEC);  // 0600, exclusive
    if (file.fd_ < 0) {
        ec = lastError();
        return {};
    }
    file.hiddenName_ = std::move(name);
    ::fchmod(file.fd_, 0644 & ~processUmask);
    ec.clear();
    return file;
}

std::error_code TempFile::write(std::span<const char> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError();
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code TempFile::commit(const std::string& path) {
    int linked;
    if (hiddenName_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    } else {
        linked = ::link(hiddenName_.c_str(), path.c_str());
    }
    if (linked != 0) return lastError();
    discard();  // the hidden name goes; the file lives on under `path`
    return {};
}

TempFile TempFile::copyTo(const std::string& folder, std::error_code& ec) const {
    TempFile copy = create(folder, ec);
    if (ec) return {};
    std::vector<char> buffer(256 * 1024);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), offset);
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

#include "fs/temp_file.hpp"

#include <atomic>
#include <cerrno>
#include <string_view>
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

// The open folder and the last segment of a path.
struct Place {
    UniqueFd folder;
    std::string name;
};
Place placeOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return {UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
            slash == std::string::npos ? path : path.substr(slash + 1)};
}

std::string selfPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// A name for a file of ours in a folder: unlikely to be taken, and tried again if it is.
std::string hiddenName(std::string_view prefix) {
    static std::atomic<unsigned> serial{0};
    std::string name(prefix);
    name += std::to_string(::getpid()) + "-" + std::to_string(serial++);
    return name;
}

}  // namespace

unsigned newFileMode() {
    return 0644 & ~processUmask;
}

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
    // Closed before its hidden name goes: a FUSE file system hides a name unlinked while
    // open by renaming the file's node, and one that tracks a node by a single path (as
    // high-level libfuse does) may then hide, and later remove, the name just committed.
    fd_.reset();
    if (!hiddenName_.empty()) ::unlinkat(folder_.get(), hiddenName_.c_str(), 0);
    hiddenName_.clear();
    folder_.reset();
}

TempFile TempFile::create(int folderFd, std::error_code& ec) {
    TempFile file;
    file.folder_ = UniqueFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (file.folder_.get() < 0) {
        ec = lastError();
        return {};
    }
    file.fd_ = UniqueFd(::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
    if (file.valid()) {
        ec.clear();
        return file;
    }
    if (!lacksUnnamedFiles(errno)) {
        ec = lastError();
        return {};
    }
    for (int attempt = 0;; ++attempt) {
        std::string name = hiddenName(".nimb-upload-");
        file.fd_ = UniqueFd(
            ::openat(folderFd, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
        if (file.valid()) {
            file.hiddenName_ = std::move(name);
            break;
        }
        if (errno != EEXIST || attempt > 100) {
            ec = lastError();
            return {};
        }
    }
    ::fchmod(file.fd(), newFileMode());
    ec.clear();
    return file;
}

TempFile TempFile::create(const std::string& folder, std::error_code& ec) {
    const UniqueFd opened(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() < 0) {
        ec = lastError();
        return {};
    }
    return create(opened.get(), ec);
}

std::error_code TempFile::write(std::span<const char> data) {
    return writeAll(fd(), data);
}

std::error_code TempFile::commit(int folderFd, std::string_view name) {
    const std::string target(name);
    const int linked =
        hiddenName_.empty()
            ? ::linkat(AT_FDCWD, selfPath(fd()).c_str(), folderFd, target.c_str(), AT_SYMLINK_FOLLOW)
            : ::linkat(folder_.get(), hiddenName_.c_str(), folderFd, target.c_str(), 0);
    if (linked != 0) return lastError();
    discard();  // the hidden name goes; the file lives on under `name`
    return {};
}

std::error_code TempFile::commit(const std::string& path) {
    const Place place = placeOf(path);
    if (place.folder.get() < 0) return lastError();
    return commit(place.folder.get(), place.name);
}

std::error_code TempFile::replace(int folderFd, std::string_view name) {
    const std::string target(name);
    if (hiddenName_.empty()) {
        // An unnamed file cannot be renamed: it gets a hidden name of its own first.
        std::string hidden;
        for (int attempt = 0;; ++attempt) {
            hidden = hiddenName(".nimb-put-");
            if (::linkat(AT_FDCWD, selfPath(fd()).c_str(), folder_.get(), hidden.c_str(),
                         AT_SYMLINK_FOLLOW) == 0)
                break;
            if (errno != EEXIST || attempt > 100) return lastError();
        }
        hiddenName_ = std::move(hidden);
    }
    if (::renameat(folder_.get(), hiddenName_.c_str(), folderFd, target.c_str()) != 0)
        return lastError();  // the hidden name goes with this object
    hiddenName_.clear();
    fd_.reset();
    folder_.reset();
    return {};
}

std::error_code TempFile::replace(const std::string& path) {
    const Place place = placeOf(path);
    if (place.folder.get() < 0) return lastError();
    return replace(place.folder.get(), place.name);
}

TempFile TempFile::copyOf(int sourceFd, int folderFd, std::error_code& ec) {
    TempFile copy = create(folderFd, ec);
    if (ec) return {};
    std::vector<char> buffer(256 * 1024);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(sourceFd, buffer.data(), buffer.size(), offset);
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

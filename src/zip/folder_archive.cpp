#include "zip/folder_archive.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.hpp"

namespace nimb::zip {

namespace {

// Bounds the memory a file costs, whatever its size.
constexpr std::size_t readPieceSize = 256 * 1024;

std::error_code lastError() {
    return {errno, std::generic_category()};
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// One folder on the walk's path: its names in byte order and the next one to visit.
struct Folder {
    DirHandle dir;  // null when the folder could not be read
    std::string prefix;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> names;
    std::size_t next = 0;

    int fd() const { return ::dirfd(dir.get()); }
};

// Takes ownership of `fd`; a folder that cannot be read comes back without names.
Folder readFolder(int fd, std::string prefix, const struct stat& st) {
    Folder folder{nullptr, std::move(prefix), st.st_dev, st.st_ino, {}, 0};
    if (fd < 0) return folder;
    folder.dir.reset(::fdopendir(fd));
    if (!folder.dir) {
        ::close(fd);
        return folder;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder.dir.get());
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") folder.names.emplace_back(name);
    }
    if (errno != 0) folder.names.clear();
    std::sort(folder.names.begin(), folder.names.end());
    return folder;
}

int systemOpenAt(int dirFd, const char* name, int flags) {
    return ::openat(dirFd, name, flags);
}

bool onPath(const std::vector<Folder>& path, const struct stat& st) {
    return std::any_of(path.begin(), path.end(), [&](const Folder& f) {
        return f.device == st.st_dev && f.inode == st.st_ino;
    });
}

}  // namespace

// The walk's position: the folders from the root down to the current one, and the file
// whose data is being copied.
class FolderArchiver::Walk {
  public:
    Walk(std::string root, ZipWriter& writer, OpenAt openAt)
        : root_(std::move(root)), writer_(writer), openAt_(std::move(openAt)) {}

    // Sets `done` once nothing is left.
    std::error_code step(bool& done) {
        if (!started_) {
            started_ = true;
            return openRoot(done);
        }
        if (file_.get() >= 0) return copyPiece();
        return nextEntry(done);
    }

  private:
    std::error_code openRoot(bool& done) {
        const int fd = openAt_(AT_FDCWD, root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            done = true;
            return errno == ENOTDIR ? std::error_code() : lastError();
        }
        struct stat rootStat {};
        if (::fstat(fd, &rootStat) != 0) {
            const std::error_code error = lastError();
            ::close(fd);
            return error;
        }
        path_.push_back(readFolder(fd, "", rootStat));
        return {};
    }

    std::error_code nextEntry(bool& done) {
        while (!path_.empty() && path_.back().next == path_.back().names.size()) path_.pop_back();
        if (path_.empty()) {
            done = true;
            return {};
        }
        Folder& folder = path_.back();
        const std::string& name = folder.names[folder.next++];
        struct stat st {};
        if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
        std::string entryName = folder.prefix + name;
        if (S_ISDIR(st.st_mode)) {
            entryName += '/';
            if (auto error = addFolder(entryName, st)) return error;
            // A folder that is also its own ancestor (mounted inside itself) would repeat
            // the walk, endlessly where the file system allows: its contents are left out.
            const int child = onPath(path_, st)
                                  ? -1
                                  : openAt_(folder.fd(), name.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            path_.push_back(readFolder(child, std::move(entryName), st));  // `folder` dangles
            return {};
        }
        if (S_ISREG(st.st_mode)) return beginFile(folder.fd(), name, entryName);
        return {};
    }

    std::error_code addFolder(const std::string& entryName, const struct stat& st) {
        if (auto error = writer_.beginEntry({entryName, true, st.st_mtim.tv_sec, st.st_mode, 0, 0}))
            return error;
        return writer_.endEntry();
    }

    std::error_code beginFile(int dirFd, const std::string& name, const std::string& entryName) {
        // O_NOFOLLOW and the type check catch a path replaced since the folder was listed.
        UniqueFd file(openAt_(dirFd, name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (file.get() < 0)
            return errno == ENOENT || errno == ELOOP ? std::error_code() : lastError();
        struct stat st {};
        if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
        const EntryInfo info{entryName,
                             false,
                             st.st_mtim.tv_sec,
                             st.st_mode,
                             deflateLevelFor(name),
                             static_cast<std::uint64_t>(st.st_size)};
        if (auto error = writer_.beginEntry(info)) return error;
        file_ = std::move(file);
        return {};
    }

    std::error_code copyPiece() {
        if (buffer_.empty()) buffer_.resize(readPieceSize);
        const ssize_t n = ::read(file_.get(), buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) return {};
        if (n > 0) return writer_.write({buffer_.data(), static_cast<std::size_t>(n)});
        // The end, or a read failure that ends this entry's data.
        file_.reset();
        if (auto error = writer_.endEntry()) return error;
        return writer_.flush();
    }

    std::string root_;
    ZipWriter& writer_;
    OpenAt openAt_;
    std::vector<char> buffer_;
    std::vector<Folder> path_;
    UniqueFd file_;
    bool started_ = false;
};

FolderArchiver::FolderArchiver(std::string folder, ZipWriter& writer)
    : FolderArchiver(std::move(folder), writer, systemOpenAt) {}

FolderArchiver::FolderArchiver(std::string folder, ZipWriter& writer, OpenAt openAt)
    : walk_(std::make_unique<Walk>(std::move(folder), writer, std::move(openAt))),
      writer_(writer) {}

FolderArchiver::~FolderArchiver() = default;

bool FolderArchiver::step() {
    if (ended_) return false;
    bool done = false;
    const std::error_code error = walk_->step(done);
    if (error || done) return end(error);
    return true;
}

void FolderArchiver::abandon(std::error_code reason) {
    if (!ended_) end(reason);
}

bool FolderArchiver::end(std::error_code error) {
    ended_ = true;
    walk_.reset();  // its descriptors close now, not with the archiver
    const std::error_code finished = writer_.finish();
    error_ = error ? error : finished;
    return false;
}

std::error_code writeFolderArchive(const std::string& folder, ZipWriter& writer,
                                   const std::atomic<bool>* stop) {
    return writeFolderArchive(folder, writer, stop, systemOpenAt);
}

std::error_code writeFolderArchive(const std::string& folder, ZipWriter& writer,
                                   const std::atomic<bool>* stop, const OpenAt& openAt) {
    FolderArchiver archiver(folder, writer, openAt);
    while (archiver.step())
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            archiver.abandon(ZipError::stopped);
    return archiver.error();
}

}  // namespace nimb::zip

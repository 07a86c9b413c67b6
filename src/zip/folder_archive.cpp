#include "zip/folder_archive.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/last_error.hpp"
#include "base/unique_fd.hpp"
#include "fs/folder_reader.hpp"

namespace nimb::zip {

namespace {

// Bounds the memory a file costs, whatever its size.
constexpr std::size_t readPieceSize = 256 * 1024;

// One folder on the walk's path: its names in byte order and the next one to visit.
struct Folder {
    UniqueFd descriptor;  // -1 when the folder could not be opened
    std::string prefix;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> names;
    std::size_t next = 0;

    int fd() const { return descriptor.get(); }
};

// A folder that cannot be read comes back without names.
Folder readFolderNames(UniqueFd fd, std::string prefix, const struct stat& st) {
    Folder folder{std::move(fd), std::move(prefix), st.st_dev, st.st_ino, {}, 0};
    if (folder.fd() < 0) return folder;
    const fs::FolderEntryVisitor addName = [&folder](std::string_view name, fs::EntryType) {
        folder.names.emplace_back(name);
    };
    if (fs::readFolder(folder.fd(), addName)) folder.names.clear();
    std::sort(folder.names.begin(), folder.names.end());
    return folder;
}

// The chosen entries of an open folder, as readFolderNames would list them.
Folder chosenNames(UniqueFd fd, std::vector<std::string> names, const struct stat& st) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return Folder{std::move(fd), "", st.st_dev, st.st_ino, std::move(names), 0};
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
    Walk(std::string root, ZipWriter& writer, ArchiveOptions options)
        : root_(std::move(root)), writer_(writer), options_(std::move(options)) {
        if (!options_.openAt) options_.openAt = systemOpenAt;
    }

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
        UniqueFd fd(options_.openAt(AT_FDCWD, root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) {
            done = true;
            return errno == ENOTDIR ? std::error_code() : lastError();
        }
        struct stat rootStat {};
        if (::fstat(fd.get(), &rootStat) != 0) return lastError();
        if (options_.topLevelNames)
            path_.push_back(
                chosenNames(std::move(fd), std::move(*options_.topLevelNames), rootStat));
        else
            path_.push_back(readFolderNames(std::move(fd), "", rootStat));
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
        if (path_.size() == 1 && options_.keepTopLevel && !options_.keepTopLevel(name)) return {};
        struct stat st {};
        if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
        std::string entryName = folder.prefix + name;
        int noFollow = O_NOFOLLOW;
        if (S_ISLNK(st.st_mode)) {
            if (!options_.followLink || !options_.followLink(entryName)) return {};
            if (::fstatat(folder.fd(), name.c_str(), &st, 0) != 0) return {};
            noFollow = 0;
        }
        if (S_ISDIR(st.st_mode)) {
            entryName += '/';
            if (auto error = addFolder(entryName, st)) return error;
            // A folder that is also its own ancestor (mounted inside itself, or reached by a
            // link) would repeat the walk, endlessly: its contents are left out.
            UniqueFd child(onPath(path_, st)
                               ? -1
                               : options_.openAt(folder.fd(), name.c_str(),
                                                 O_RDONLY | O_DIRECTORY | noFollow | O_CLOEXEC));
            path_.push_back(readFolderNames(std::move(child), std::move(entryName), st));
            return {};  // `folder` dangles now
        }
        if (S_ISREG(st.st_mode)) return beginFile(folder.fd(), name, entryName, noFollow);
        return {};
    }

    std::error_code addFolder(const std::string& entryName, const struct stat& st) {
        if (auto error = writer_.beginEntry({entryName, true, st.st_mtim.tv_sec, st.st_mode, 0, 0}))
            return error;
        return writer_.endEntry();
    }

    std::error_code beginFile(int dirFd, const std::string& name, const std::string& entryName,
                              int noFollow) {
        // O_NOFOLLOW and the type check catch a path replaced since the folder was listed.
        UniqueFd file(options_.openAt(dirFd, name.c_str(),
                                      O_RDONLY | noFollow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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
    ArchiveOptions options_;
    std::vector<char> buffer_;
    std::vector<Folder> path_;
    UniqueFd file_;
    bool started_ = false;
};

FolderArchiver::FolderArchiver(std::string folder, ZipWriter& writer, ArchiveOptions options)
    : walk_(std::make_unique<Walk>(std::move(folder), writer, std::move(options))),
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
                                   const ArchiveOptions& options) {
    FolderArchiver archiver(folder, writer, options);
    while (archiver.step())
        if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed))
            archiver.abandon(ZipError::stopped);
    return archiver.error();
}

}  // namespace nimb::zip

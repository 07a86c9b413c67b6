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

int systemOpenAt(int dirFd, const char* name, int flags) {
    return ::openat(dirFd, name, flags);
}

class FolderWalk {
  public:
    FolderWalk(ZipWriter& writer, const ArchiveOptions& options)
        : writer_(writer),
          stop_(options.stop),
          openAt_(options.openAt ? options.openAt : OpenAt(systemOpenAt)),
          keepTopLevel_(options.keepTopLevel),
          followLink_(options.followLink),
          buffer_(readPieceSize) {}

    std::error_code run(const std::string& root) {
        UniqueFd fd(openAt_(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) return errno == ENOTDIR ? std::error_code() : lastError();
        struct stat rootStat {};
        if (::fstat(fd.get(), &rootStat) != 0) return lastError();
        std::vector<Folder> path;
        path.push_back(readFolderNames(std::move(fd), "", rootStat));
        while (!path.empty()) {
            Folder& folder = path.back();
            if (folder.next == folder.names.size()) {
                path.pop_back();
                continue;
            }
            if (stopped()) return ZipError::stopped;
            const std::string& name = folder.names[folder.next++];
            if (path.size() == 1 && keepTopLevel_ && !keepTopLevel_(name)) continue;
            struct stat st {};
            if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            std::string entryName = folder.prefix + name;
            int noFollow = O_NOFOLLOW;
            if (S_ISLNK(st.st_mode)) {
                if (!followLink_ || !followLink_(entryName)) continue;
                if (::fstatat(folder.fd(), name.c_str(), &st, 0) != 0) continue;
                noFollow = 0;
            }
            if (S_ISDIR(st.st_mode)) {
                entryName += '/';
                if (auto error = addFolder(entryName, st)) return error;
                // A folder that is also its own ancestor (mounted inside itself) would repeat
                // the walk, endlessly where the file system allows: its contents are left out.
                UniqueFd child(onPath(path, st)
                                   ? -1
                                   : openAt_(folder.fd(), name.c_str(),
                                             O_RDONLY | O_DIRECTORY | noFollow | O_CLOEXEC));
                path.push_back(readFolderNames(std::move(child), std::move(entryName),
                                               st));  // `folder` dangles
            } else if (S_ISREG(st.st_mode)) {
                if (auto error = addFile(folder.fd(), name, entryName, noFollow)) return error;
            }
        }
        return {};
    }

  private:
    static bool onPath(const std::vector<Folder>& path, const struct stat& st) {
        return std::any_of(path.begin(), path.end(), [&](const Folder& f) {
            return f.device == st.st_dev && f.inode == st.st_ino;
        });
    }

    bool stopped() const { return stop_ != nullptr && stop_->load(std::memory_order_relaxed); }

    std::error_code addFolder(const std::string& entryName, const struct stat& st) {
        if (auto error = writer_.beginEntry({entryName, true, st.st_mtim.tv_sec, st.st_mode, 0, 0}))
            return error;
        return writer_.endEntry();
    }

    std::error_code addFile(int dirFd, const std::string& name, const std::string& entryName,
                            int noFollow) {
        // O_NOFOLLOW and the type check catch a path replaced since the folder was listed.
        const UniqueFd file(
            openAt_(dirFd, name.c_str(), O_RDONLY | noFollow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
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
        if (auto error = copyData(file.get())) return error;
        if (auto error = writer_.endEntry()) return error;
        return writer_.flush();
    }

    std::error_code copyData(int fd) {
        for (;;) {
            if (stopped()) return ZipError::stopped;
            const ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return {};  // the end, or a read failure that ends this entry's data
            if (auto error = writer_.write({buffer_.data(), static_cast<std::size_t>(n)}))
                return error;
        }
    }

    ZipWriter& writer_;
    const std::atomic<bool>* stop_;
    const OpenAt openAt_;
    const std::function<bool(std::string_view)>& keepTopLevel_;
    const std::function<bool(const std::string&)>& followLink_;
    std::vector<char> buffer_;
};

}  // namespace

std::error_code writeFolderArchive(const std::string& folder, ZipWriter& writer,
                                   const ArchiveOptions& options) {
    const std::error_code walked = FolderWalk(writer, options).run(folder);
    const std::error_code finished = writer.finish();
    return walked ? walked : finished;
}

}  // namespace nimb::zip

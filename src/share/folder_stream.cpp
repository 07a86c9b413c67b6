#include "share/folder_stream.hpp"

#include <fcntl.h>
#include <cerrno>

#include <sys/stat.h>

#include "base/unique_fd.hpp"
#include "base/last_error.hpp"

namespace nimb::share {

std::unique_ptr<FolderStream> FolderStream::open(const Share& share, const std::string& path,
                                                 std::error_code& error) {
    UniqueFd fd;
    error = share.open(path, O_RDONLY | O_DIRECTORY, fd);
    if (error) return nullptr;
    std::unique_ptr<DIR, Closer> dir(::fdopendir(fd.get()));
    if (!dir) {
        error = lastError();
        return nullptr;
    }
    fd.release();  // the stream owns it now
    return std::unique_ptr<FolderStream>(new FolderStream(share, std::move(dir), path));
}

std::vector<FolderStream::Name> FolderStream::nextNames(std::size_t count, Part& part) {
    std::vector<Name> names;
    names.reserve(count);
    const std::lock_guard lock(mutex_);
    while (names.size() < count) {
        errno = 0;
        const dirent* entry = ::readdir(dir_.get());
        if (entry == nullptr) {
            if (errno != 0) part.error = lastError();
            part.last = true;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back({std::string(name), entry->d_type});
    }
    return names;
}

bool FolderStream::leadsOut(int folder, const std::string& name) const {
    const UniqueFd entry(::openat(folder, name.c_str(), O_PATH | O_CLOEXEC));
    std::string path = path_;
    if (!path.ends_with('/')) path.push_back('/');
    path += name;
    return entry.get() < 0 || share_.leadsOut(entry.get(), path);
}

FolderStream::Part FolderStream::next(std::size_t count) {
    Part part;
    std::vector<Name> names = nextNames(count, part);
    std::vector<Entry>& entries = part.entries;
    entries.reserve(names.size());
    const int folder = ::dirfd(dir_.get());
    for (Name& name : names) {
        struct stat st {};
        if (::fstatat(folder, name.name.c_str(), &st, 0) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        bool link = name.type == DT_LNK;
        if (name.type == DT_UNKNOWN) {
            struct stat own {};
            link = ::fstatat(folder, name.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(own.st_mode);
        }
        if (link && leadsOut(folder, name.name)) continue;
        entries.push_back({std::move(name.name), fs::infoOf(st), link});
    }
    return part;
}

}  // namespace nimb::share

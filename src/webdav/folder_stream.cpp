#include "webdav/folder_stream.hpp"

#include <fcntl.h>
#include <cerrno>

#include <sys/stat.h>

#include "api/caller.hpp"
#include "base/last_error.hpp"

namespace nimb::webdav {

std::unique_ptr<FolderStream> FolderStream::open(const std::string& disk, std::error_code& error) {
    std::unique_ptr<DIR, Closer> dir(::opendir(disk.c_str()));
    if (!dir) {
        error = lastError();
        return nullptr;
    }
    error.clear();
    return std::unique_ptr<FolderStream>(new FolderStream(std::move(dir), disk));
}

std::vector<FolderStream::Entry> FolderStream::next(std::size_t count, std::error_code& error) {
    std::vector<Entry> entries;
    error.clear();
    const int folder = ::dirfd(dir_.get());
    while (entries.size() < count) {
        errno = 0;
        const dirent* entry = ::readdir(dir_.get());
        if (entry == nullptr) {
            if (errno != 0) error = lastError();
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(folder, entry->d_name, &st, 0) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        bool link = entry->d_type == DT_LNK;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat own {};
            link = ::fstatat(folder, entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(own.st_mode);
        }
        if (link && api::leavesItsTopFolder(disk_ + "/" + std::string(name))) continue;
        entries.push_back({std::string(name), files::infoOf(st), link});
    }
    return entries;
}

}  // namespace nimb::webdav

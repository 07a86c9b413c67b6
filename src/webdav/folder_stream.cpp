/*
 * Reads a folder in batches and pairs each name with its status. Only taking names from the
 * directory stream happens under the mutex; the slower status lookups in next run outside it, so
 * several threads can work on one folder. Since unsuitable entries are dropped after the names are
 * counted, a part may be short or empty before the end, and callers must go by last.
 */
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

std::vector<FolderStream::Name> FolderStream::nextNames(std::size_t count, Part& part) {
    std::vector<Name> names;
    names.reserve(count);
    const std::lock_guard lock(mutex_);
    while (names.size() < count) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // is cleared before each call. Names taken before a failure are still returned.
        errno = 0;
        const dirent* entry = ::readdir(dir_.get());
        if (entry == nullptr) {
            if (errno != 0) part.error = lastError();
            part.last = true;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The name is copied under the lock because a later readdir may overwrite the entry.
        names.push_back({std::string(name), entry->d_type});
    }
    return names;
}

FolderStream::Part FolderStream::next(std::size_t count) {
    Part part;
    std::vector<Name> names = nextNames(count, part);
    std::vector<Entry>& entries = part.entries;
    entries.reserve(names.size());
    const int folder = ::dirfd(dir_.get());
    for (Name& name : names) {
        struct stat st {};
        // Flags of 0 follow links, so a dangling link fails here and is skipped, as is an entry
        // removed since its name was read.
        if (::fstatat(folder, name.name.c_str(), &st, 0) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        bool link = name.type == DT_LNK;
        // Some file systems do not report a type, so the entry itself is examined without
        // following it.
        if (name.type == DT_UNKNOWN) {
            struct stat own {};
            link = ::fstatat(folder, name.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(own.st_mode);
        }
        if (link && api::leavesItsTopFolder(disk_ + "/" + name.name)) continue;
        entries.push_back({std::move(name.name), files::infoOf(st), link});
    }
    return part;
}

}  // namespace nimb::webdav

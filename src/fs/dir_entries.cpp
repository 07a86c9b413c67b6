#include "fs/dir_entries.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimb::fs {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::error_code lastError() {
    return {errno, std::generic_category()};
}

}  // namespace

std::error_code readDirEntries(const std::string& path, std::vector<DirEntryStat>& entries) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lastError();
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        const std::error_code error = lastError();
        ::close(fd);
        return error;
    }
    entries.clear();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return lastError();
        }
        entries.push_back({std::string(name), S_ISDIR(st.st_mode),
                           static_cast<std::int64_t>(st.st_size),
                           static_cast<std::int64_t>(st.st_mtim.tv_sec)});
    }
    if (errno != 0) return lastError();
    std::sort(entries.begin(), entries.end(),
              [](const DirEntryStat& a, const DirEntryStat& b) { return a.name < b.name; });
    return {};
}

}  // namespace nimb::fs

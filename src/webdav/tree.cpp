#include "webdav/tree.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <sys/sendfile.h>
#include <sys/stat.h>

#include <memory>

#include <dirent.h>
#include "api/caller.hpp"
#include "base/last_error.hpp"
#include "base/unique_fd.hpp"

namespace nimb::webdav {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in a folder, links and all, without following anything.
std::vector<std::string> namesIn(const std::string& disk, std::error_code& error) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(disk.c_str()));
    if (!dir) {
        error = lastError();
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

void removeInto(const std::string& disk, std::vector<TreeFailure>& failures) {
    struct stat st {};
    if (::lstat(disk.c_str(), &st) != 0) {
        if (errno != ENOENT) failures.push_back({disk, lastError()});
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(disk.c_str()) != 0 && errno != ENOENT) failures.push_back({disk, lastError()});
        return;
    }
    std::error_code error;
    const std::size_t before = failures.size();
    for (const std::string& name : namesIn(disk, error)) removeInto(disk + "/" + name, failures);
    if (error) {
        failures.push_back({disk, error});
        return;
    }
    // A folder whose member stayed cannot go; the member's failure says why.
    if (failures.size() == before && ::rmdir(disk.c_str()) != 0 && errno != ENOENT)
        failures.push_back({disk, lastError()});
}

std::error_code copyFile(const std::string& from, const std::string& to, const struct stat& st) {
    const UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (source.get() < 0) return lastError();
    const UniqueFd target(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
    if (target.get() < 0) return lastError();
    off_t offset = 0;
    while (offset < st.st_size) {
        const ssize_t copied = ::copy_file_range(source.get(), &offset, target.get(), nullptr,
                                                 static_cast<std::size_t>(st.st_size - offset), 0);
        if (copied > 0) continue;
        if (copied == 0) break;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            const std::error_code error = lastError();
            ::unlink(to.c_str());
            return error;
        }
        const ssize_t sent = ::sendfile(target.get(), source.get(), &offset,
                                        static_cast<std::size_t>(st.st_size - offset));
        if (sent <= 0 && errno != EINTR) {
            const std::error_code error = lastError();
            ::unlink(to.c_str());
            return error;
        }
    }
    return {};
}

void copyInto(const std::string& from, const std::string& to, bool members,
              std::vector<TreeFailure>& failures) {
    struct stat own {};
    if (::lstat(from.c_str(), &own) != 0) {
        failures.push_back({from, lastError()});
        return;
    }
    if (S_ISLNK(own.st_mode) && api::leavesItsTopFolder(from)) return;
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return;  // a dangling link: nothing to copy
    if (S_ISREG(st.st_mode)) {
        if (auto error = copyFile(from, to, st)) failures.push_back({to, error});
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    if (::mkdir(to.c_str(), 0777) != 0) {
        failures.push_back({to, lastError()});
        return;
    }
    if (!members) return;
    std::error_code error;
    for (const std::string& name : namesIn(from, error))
        copyInto(from + "/" + name, to + "/" + name, true, failures);
    if (error) failures.push_back({from, error});
}

}  // namespace

std::vector<TreeFailure> removeTree(const std::string& disk) {
    std::vector<TreeFailure> failures;
    removeInto(disk, failures);
    return failures;
}

std::vector<TreeFailure> copyTree(const std::string& from, const std::string& to, bool members) {
    std::vector<TreeFailure> failures;
    copyInto(from, to, members, failures);
    return failures;
}

}  // namespace nimb::webdav

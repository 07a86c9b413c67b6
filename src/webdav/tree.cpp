#include "webdav/tree.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <sys/sendfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "fs/folder_reader.hpp"
#include "base/last_error.hpp"
#include "base/unique_fd.hpp"
#include "fs/free_space.hpp"
#include "fs/temp_file.hpp"
#include "net/pool.hpp"

namespace nimb::webdav {

namespace {

// A big file is copied in pieces of this size, so that a stopping server waits for one
// piece at most.
constexpr std::size_t copyPiece = 64 * 1024 * 1024;

// The names in a folder, links and all, without following anything.
std::vector<std::string> namesIn(const std::string& disk, std::error_code& error) {
    std::vector<std::string> names;
    const UniqueFd folder(::open(disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        error = lastError();
        return names;
    }
    const fs::FolderEntryVisitor add = [&names](std::string_view name, fs::EntryType) {
        names.emplace_back(name);
    };
    error = fs::readFolder(folder.get(), add);
    return names;
}

std::string folderOf(const std::string& disk) {
    const auto slash = disk.find_last_of('/');
    return slash == 0 ? "/" : disk.substr(0, slash);
}

// One walk: its limits and what it has met so far.
class Walk {
  public:
    explicit Walk(const TreeLimits& limits, RemovalHook removing = {}, CopyHook copied = {})
        : limits_(limits), removing_(std::move(removing)), copied_(std::move(copied)) {}

    // Whether the walk is to end here; asked before each entry.
    bool halted() {
        if (result_.stopped == TreeStop::none && limits_.stopping && limits_.stopping())
            result_.stopped = TreeStop::shutdown;
        return result_.stopped != TreeStop::none;
    }
    void stop(TreeStop why) { result_.stopped = why; }
    void fail(const std::string& disk, std::error_code error) {
        result_.failures.push_back({disk, error});
    }
    void failWithErrno(const std::string& disk) { fail(disk, lastError()); }
    std::size_t failureCount() const { return result_.failures.size(); }
    // Whether `size` more bytes next to `fd` would eat into the reserve; stops the walk if so.
    bool outOfRoom(int fd, std::uint64_t size) {
        if (!fs::wouldBreachReserve(fd, size, limits_.reserve)) return false;
        stop(TreeStop::diskFull);
        return true;
    }
    TreeResult take() { return std::move(result_); }
    void removed(const struct stat& st) const {
        if (removing_) removing_(st);
    }
    void copied(const std::string& from, const std::string& to) const {
        if (copied_) copied_(from, to);
    }

  private:
    const TreeLimits& limits_;
    const RemovalHook removing_;
    const CopyHook copied_;
    TreeResult result_;
};

void removeInto(const std::string& disk, Walk& walk) {
    if (walk.halted()) return;
    struct stat st {};
    if (::lstat(disk.c_str(), &st) != 0) {
        if (errno != ENOENT) walk.failWithErrno(disk);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(disk.c_str()) == 0)
            walk.removed(st);
        else if (errno != ENOENT)
            walk.failWithErrno(disk);
        return;
    }
    std::error_code error;
    const std::size_t before = walk.failureCount();
    for (const std::string& name : namesIn(disk, error)) removeInto(disk + "/" + name, walk);
    if (error) {
        walk.fail(disk, error);
        return;
    }
    // A folder whose member stayed cannot go; the member's failure says why.
    if (walk.failureCount() != before || walk.halted()) return;
    if (::rmdir(disk.c_str()) == 0)
        walk.removed(st);
    else if (errno != ENOENT)
        walk.failWithErrno(disk);
}

// Copies `size` bytes from `source` to `target` in pieces, asking the walk between them
// (`halted` says it ended there).
std::error_code copyContent(int source, int target, off_t size, Walk& walk, bool& halted) {
    off_t offset = 0;
    while (offset < size) {
        if ((halted = walk.halted())) return {};
        const auto piece = static_cast<std::size_t>(std::min<off_t>(size - offset, copyPiece));
        const ssize_t copied = ::copy_file_range(source, &offset, target, nullptr, piece, 0);
        if (copied > 0) continue;
        if (copied == 0) break;  // the file shrank meanwhile
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return lastError();
        const ssize_t sent = ::sendfile(target, source, &offset, piece);
        if (sent == 0) break;
        if (sent < 0 && errno != EINTR) return lastError();
    }
    return {};
}

// A file is written unseen and gets its name only once complete: a copy cut short by a
// stop, a full disk or a crash leaves nothing half-written.
void copyFile(const std::string& from, const std::string& to, const struct stat& st, Walk& walk) {
    std::error_code error;
    fs::TempFile copy = fs::TempFile::create(folderOf(to), error);
    if (error) return walk.fail(to, error);
    if (walk.outOfRoom(copy.fd(), static_cast<std::uint64_t>(st.st_size))) return;
    const UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (source.get() < 0) return walk.failWithErrno(from);
    bool halted = false;
    error = copyContent(source.get(), copy.fd(), st.st_size, walk, halted);
    if (halted) return;
    if (!error && ::fchmod(copy.fd(), st.st_mode & 0777) != 0) error = lastError();
    if (!error) error = copy.commit(to);
    if (error) return walk.fail(to, error);
    walk.copied(from, to);
}

// A link is copied as a link, never as what it leads to, and only where it keeps to the
// link rule: a copy that led elsewhere would hand the caller another folder's content.
void copyLink(const share::Share& share, const std::string& from, const std::string& to,
              Walk& walk) {
    const std::error_code leftOut = std::make_error_code(std::errc::permission_denied);
    if (share.changeLeadsOut(share.clientPathOf(from))) return walk.fail(from, leftOut);
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(from.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) == target.size())
        return walk.fail(from, length < 0 ? lastError() : leftOut);
    target.resize(static_cast<std::size_t>(length));
    if (::symlink(target.c_str(), to.c_str()) != 0) return walk.failWithErrno(to);
    if (share.changeLeadsOut(share.clientPathOf(to))) {
        ::unlink(to.c_str());
        return walk.fail(from, leftOut);
    }
    walk.copied(from, to);
}

void copyInto(const share::Share& share, const std::string& from, const std::string& to,
              bool members, Walk& walk) {
    if (walk.halted()) return;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return walk.failWithErrno(from);
    if (S_ISLNK(st.st_mode)) return copyLink(share, from, to, walk);
    if (S_ISREG(st.st_mode)) return copyFile(from, to, st, walk);
    if (!S_ISDIR(st.st_mode)) return;  // devices, sockets and pipes are not shared
    {
        const UniqueFd parent(::open(folderOf(to).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (parent.get() >= 0 && walk.outOfRoom(parent.get(), 0)) return;
    }
    if (::mkdir(to.c_str(), 0777) != 0) return walk.failWithErrno(to);
    walk.copied(from, to);
    if (!members) return;
    std::error_code error;
    for (const std::string& name : namesIn(from, error))
        copyInto(share, from + "/" + name, to + "/" + name, true, walk);
    if (error) walk.fail(from, error);
}

}  // namespace

TreeLimits serverTreeLimits() {
    return {&net::poolsStopping, fs::uploadReserve()};
}

TreeResult removeTree(const std::string& disk, const TreeLimits& limits,
                      const RemovalHook& removing) {
    Walk walk(limits, removing);
    removeInto(disk, walk);
    return walk.take();
}

TreeResult copyTree(const share::Share& share, const std::string& from, const std::string& to,
                    bool members, const TreeLimits& limits, const CopyHook& copied) {
    Walk walk(limits, {}, copied);
    copyInto(share, from, to, members, walk);
    return walk.take();
}

}  // namespace nimb::webdav

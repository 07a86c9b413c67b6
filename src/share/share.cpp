/*
 * Opens what client paths name below a shared folder and decides whether the links on the way may
 * be followed. openJudged() does the judging and signals a forbidden way out with EXDEV, which
 * open() and openFolderForChange() turn into the error their callers see. An empty realRoot_ means
 * links may lead anywhere and switches the link checks off. Access rights are a separate question,
 * asked of the authority by the path's top directory, and statusOf() maps errors to HTTP statuses.
 * Paths are expected cleaned, with a leading slash.
 */
#include "share/share.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "access/clientpath.hpp"
#include "access/method_rights.hpp"
#include "base/errors.hpp"
#include "base/last_error.hpp"
#include "fs/real_path.hpp"

namespace nimb::share {

namespace {

std::error_code errorOf(int value) {
    return {value, std::generic_category()};
}

// The cleaned client path without its leading slash, as openat takes it ("." for "/").
const char* relativeOf(const std::string& cleanPath) {
    return cleanPath.size() > 1 ? cleanPath.c_str() + 1 : ".";
}

// Kernels before 5.6 have no openat2; asked once, then not again.
std::atomic<bool> openat2Missing{false};

// Opens `relative` below `folder` without leaving it, however links are written; -1 with
// errno EXDEV when the way leaves it (or holds an absolute link), ENOSYS without openat2.
int openBeneath(int folder, const char* relative, int flags) {
    if (openat2Missing.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, folder, relative, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EINTR || errno == EAGAIN) continue;
        // Relaxed order is enough, as no other data hangs on the flag: a thread that misses the
        // store makes one more failing call.
        if (errno == ENOSYS) openat2Missing.store(true, std::memory_order_relaxed);
        return -1;
    }
}

}  // namespace

Share::Share(std::string root, bool linksOutside, const access::Authority& authority)
    : root_(std::move(root)),
      rootFd_(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      fixedAuthority_(&authority) {
    if (rootFd_.get() < 0) throw std::system_error(lastError(), "cannot open folder " + root_);
    if (!linksOutside) realRoot_ = fs::resolvedPath(root_);
}

Share::Share(std::string root, bool linksOutside)
    : Share(std::move(root), linksOutside, access::authority()) {
    // The delegated constructor needs a reference; null afterwards makes authority() fetch the
    // rules in force at each call.
    fixedAuthority_ = nullptr;
}

std::shared_ptr<const access::Authority> Share::authority() const {
    if (fixedAuthority_ == nullptr) return access::authorityInForce();
    // Shares no ownership: the pointer has an empty owner, so a fixed authority must outlive the
    // Share and every pointer handed out here.
    return std::shared_ptr<const access::Authority>(std::shared_ptr<void>(), fixedAuthority_);
}

std::optional<std::string> Share::diskPath(std::string_view cleanPath) const {
    // System calls stop at a NUL, so "/a\0b" would reach the disk as "/a".
    if (cleanPath.find('\0') != std::string_view::npos) return std::nullopt;
    return access::underRoot(root_, cleanPath);
}

std::string Share::clientPathOf(std::string_view disk) const {
    const std::string rootDisk = access::underRoot(root_, "/");
    if (disk.size() <= rootDisk.size() || !disk.starts_with(rootDisk)) return "/";
    // With rootDisk "/srv", "/srv/a" becomes "/a". With "/" nothing is cut, because that slash is
    // also the client path's first.
    return std::string(disk.substr(rootDisk == "/" ? 0 : rootDisk.size()));
}

bool Share::leadsOut(int fd, std::string_view cleanPath) const {
    if (realRoot_.empty()) return false;
    // Asks where the open descriptor really arrived rather than resolving the path again, so a
    // link swapped after the open cannot change the answer.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(self.c_str(), target, sizeof target);
    // readlink does not tell when it cuts a target short, so a full buffer counts as leading out,
    // just as a failed read does.
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) return true;
    return !fs::isWithin(fs::linkBoundary(realRoot_, cleanPath),
                         std::string_view(target, static_cast<std::size_t>(length)));
}

bool Share::linkLeadsOut(int folderFd, std::string_view folder, std::string_view name) const {
    if (realRoot_.empty()) return false;
    // O_PATH follows the link without needing read permission on its target.
    const UniqueFd target(::openat(folderFd, std::string(name).c_str(), O_PATH | O_CLOEXEC));
    return target.get() >= 0 && leadsOut(target.get(), childOf(folder, name));
}

std::error_code Share::openJudged(std::string_view cleanPathView, int flags, UniqueFd& fd) const {
    if (cleanPathView.find('\0') != std::string_view::npos)
        return errorOf(ENOENT);
    const std::string cleanPath(cleanPathView);
    flags |= O_CLOEXEC;
    if (realRoot_.empty() || cleanPath == "/") {
        fd = UniqueFd(::openat(rootFd_.get(), relativeOf(cleanPath), flags));
        return fd.get() < 0 ? lastError() : std::error_code();
    }
    const std::size_t slash = cleanPath.find('/', 1);
    // For "/a/b/c" slash is 2, top is "a" and the rest below is "b/c"; for "/a" there is no second
    // slash and top is the whole name.
    const std::string top = cleanPath.substr(1, slash == std::string::npos ? slash : slash - 1);
    // Links among the root's own entries lead out of their own folder, wherever they point.
    const auto topIsLink = [&] {
        struct stat st {};
        return ::fstatat(rootFd_.get(), top.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISLNK(st.st_mode);
    };
    if (slash == std::string::npos) {
        fd = UniqueFd(::openat(rootFd_.get(), top.c_str(), flags | O_NOFOLLOW));
        if (fd.get() < 0) {
            // Taken before topIsLink(), whose own system call may overwrite errno. O_NOFOLLOW
            // refuses a link with ELOOP, or with ENOTDIR when O_DIRECTORY is set too; a plain file
            // also gives ENOTDIR, hence the second look.
            const std::error_code error = lastError();
            const bool maybeLink =
                error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory;
            return maybeLink && topIsLink() ? errorOf(EXDEV) : error;
        }
        // O_PATH opens the link itself rather than refusing it.
        if ((flags & O_PATH) != 0 && topIsLink()) {
            fd.reset();
            return errorOf(EXDEV);
        }
        return {};
    }
    // Held open without following a link, so the rest of the path is resolved from this very
    // folder even if its name is replaced meanwhile.
    const UniqueFd topFd(
        ::openat(rootFd_.get(), top.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (topFd.get() < 0) {
        const std::error_code error = lastError();
        return error == std::errc::not_a_directory && topIsLink() ? errorOf(EXDEV) : error;
    }
    const char* rest = cleanPath.c_str() + slash + 1;
    // The kernel keeps the way inside the folder; what it refuses (an absolute link, a
    // ".." that climbs out and back) is judged on what a plain open reaches.
    fd = UniqueFd(openBeneath(topFd.get(), rest, flags));
    if (fd.get() >= 0) return {};
    // Just these two lead to the plain open below: the kernel refused the way, or has no openat2.
    // Other errors are final.
    if (errno != EXDEV && errno != ENOSYS) return lastError();
    fd = UniqueFd(::openat(topFd.get(), rest, flags));
    if (fd.get() < 0) return lastError();
    if (leadsOut(fd.get(), cleanPath)) {
        fd.reset();
        return errorOf(EXDEV);
    }
    return {};
}

std::error_code Share::open(std::string_view cleanPath, int flags, UniqueFd& fd) const {
    const std::error_code error = openJudged(cleanPath, flags, fd);
    // A forbidden link reads as a missing file, which statusOf() makes 404 for a read; for a
    // change the same link gives EACCES and so 403.
    return error == std::errc::cross_device_link ? errorOf(ENOENT) : error;
}

std::error_code Share::openFolderForChange(std::string_view cleanPath, UniqueFd& fd) const {
    const std::error_code error = openJudged(cleanPath, O_PATH | O_DIRECTORY, fd);
    return error == std::errc::cross_device_link ? errorOf(EACCES) : error;
}

std::error_code Share::placeForChange(std::string_view cleanPath, Place& place) const {
    if (cleanPath == "/") return errorOf(EACCES);  // the share itself is nobody's entry
    // "/a/b.txt" gives the name "b.txt" in folder "/a". The entry itself is not looked up, so it
    // need not exist yet.
    place.name = std::string(cleanPath.substr(cleanPath.rfind('/') + 1));
    return openFolderForChange(parentOf(cleanPath), place.folder);
}

std::optional<fs::FileInfo> Share::stat(std::string_view cleanPath) const {
    UniqueFd fd;
    // O_PATH lets a file be described even when the server may not read it.
    if (open(cleanPath, O_PATH, fd)) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
    return fs::infoOf(st);
}

bool Share::entryExists(std::string_view cleanPath) const {
    if (cleanPath.find('\0') != std::string_view::npos) return false;
    const std::string path(cleanPath);
    struct stat st {};
    // Looks at a link itself, so a dangling one exists. An error other than "not there", such as a
    // denied folder, also counts as existing.
    return ::fstatat(rootFd_.get(), relativeOf(path), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
           (errno != ENOENT && errno != ENOTDIR);
}

bool Share::changeLeadsOut(std::string_view cleanPath) const {
    if (realRoot_.empty()) return false;
    // Climbs to the nearest place that opens: for "/a/new/x" with just "/a" on disk, two lookups
    // fail, then "/a" opens and the answer is false. The check for "/" ends the loop, since
    // parentOf("/") is "/" again.
    for (std::string place(cleanPath);; place = parentOf(place)) {
        UniqueFd fd;
        const std::error_code error = openJudged(place, O_PATH, fd);
        if (!error) return false;
        if (error == std::errc::cross_device_link) return true;
        if (place == "/") return false;
    }
}

std::string Share::maskOf(const std::string& user, std::string_view cleanPath) const {
    return authority()->getAccessMask(user, access::topDirectoryOf(cleanPath));
}

Share::FolderView Share::viewOf(const std::string& user, std::string_view folder) const {
    const bool atRoot = access::topDirectoryOf(folder) == "/";
    std::shared_ptr<const access::Authority> rules = authority();
    // Below a top directory one mask covers the whole listing, so it is asked once. At the root
    // each entry is a top directory of its own, and shows() asks name by name. The view keeps
    // these rules, so a listing is judged by one set throughout.
    const bool showsAll =
        !atRoot && access::grants(rules->getAccessMask(user, access::topDirectoryOf(folder)),
                                  access::Right::read);
    return FolderView(std::move(rules), user, atRoot, showsAll);
}

bool Share::FolderView::shows(std::string_view name) const {
    if (!atRoot_) return showsAll_;
    return access::grants(rules_->getAccessMask(user_, std::string(name)),
                         access::Right::read);
}

std::string parentOf(std::string_view cleanPath) {
    const auto slash = cleanPath.rfind('/');
    // "/a/b" gives "/a"; "/a", "/" and a text without a slash give "/".
    if (slash == 0 || slash == std::string_view::npos) return "/";
    return std::string(cleanPath.substr(0, slash));
}

std::string childOf(std::string_view folder, std::string_view name) {
    std::string child(folder);
    // The root already ends in a slash: "/" and "a" make "/a", not "//a".
    if (!child.ends_with('/')) child.push_back('/');
    child.append(name);
    return child;
}

unsigned statusOf(std::error_code error, Act act) {
    // Comes first because running out of descriptors is a passing state of the server and says
    // nothing about the path.
    if (isOutOfDescriptors(error)) return 503;
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::read_only_file_system)
        return 403;
    const bool missing =
        error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
    if (act == Act::read) return missing || error == std::errc::filename_too_long ? 404 : 500;
    // For a change, something missing means the folder to work in is not there: a conflict (409)
    // rather than 404.
    if (missing) return 409;
    if (error == std::errc::no_space_on_device || error.value() == EDQUOT) return 507;
    if (error == std::errc::filename_too_long) return 414;
    return 500;
}

bool Share::allowsWrite(const std::string& user, std::string_view cleanFolder) const {
    // The mask is asked first, so a user without the write right costs no walk over the disk.
    return access::grants(maskOf(user, cleanFolder), access::Right::write) &&
           !changeLeadsOut(cleanFolder);
}

}  // namespace nimb::share

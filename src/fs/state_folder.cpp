/*
 * Chooses where the state folder lies, opens private subfolders in it, and tells whether one open
 * folder lies inside another. Opening goes from the top down: missing parents first, then the
 * state folder, then the subfolder relative to the state folder's descriptor.
 */
#include "fs/state_folder.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/last_error.hpp"
#include "fs/private_folder.hpp"
#include "homedir/homedir.hpp"

namespace nimb::fs {

std::string stateFolderPath(const std::string& setting) {
    if (!setting.empty()) return setting;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    // A relative value is passed over in favour of the home folder.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/nimb";
    const std::string home = homedir::absoluteDir();
    return home.empty() ? std::string() : home + "/.local/state/nimb";
}

UniqueFd openStateSubfolder(const std::string& path, const std::string& name, std::error_code& ec) {
    if (path.empty() || path[0] != '/') {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    // Parents made here are ours alone too; existing ones are the operator's choice.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        // For /a/b/c this makes /a and /a/b; the last segment is left to openPrivateFolder, which
        // also checks its owner and mode.
        if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) {
            ec = lastError();
            return {};
        }
    }
    const UniqueFd state = openPrivateFolder(AT_FDCWD, path, ec);
    if (ec) return {};
    return openPrivateFolder(state.get(), name, ec);
}

// Climbs from the folder through ".." and compares device and inode at each level; an error on the
// way answers true.
bool liesWithin(int folderFd, int rootFd) {
    struct stat root {};
    if (::fstat(rootFd, &root) != 0) return true;  // unknown: assume the worst
    // A duplicate, so that climbing closes only descriptors opened here and never the caller's.
    UniqueFd current(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; current.get() >= 0 && depth < 4096; ++depth) {
        struct stat here {};
        if (::fstat(current.get(), &here) != 0) return true;
        if (here.st_dev == root.st_dev && here.st_ino == root.st_ino) return true;
        UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (parent.get() < 0 || ::fstat(parent.get(), &above) != 0) return true;
        // Only at the top does ".." lead back to the same folder, so the climb ended without
        // meeting the root.
        if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) return false;  // at "/"
        current = std::move(parent);
    }
    return true;
}

}  // namespace nimb::fs

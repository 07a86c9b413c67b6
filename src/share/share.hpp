#pragma once
#include "base/prelude.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "access/account.hpp"
#include "base/unique_fd.hpp"
#include "fs/file_info.hpp"

// The shared folder as every surface sees it: where a client path lands on disk, what the
// symbolic-link rule lets it reach, and who may see which entry. Opened once at start-up
// and handed to the handlers; read-only afterwards, so all I/O threads share one.
namespace nimb::share {

// Client paths here are cleaned, rooted paths ("/", "/docs/a.txt"; see
// access::cleanClientPath).
class Share {
  public:
    // Throws std::system_error when `root` cannot be opened as a folder.
    // Masks come from `authority`, which outlives the share.
    Share(std::string root, bool linksOutside, const access::Authority& authority);
    // Masks come from the rules in force (access::authorityInForce), which a reload replaces.
    Share(std::string root, bool linksOutside);
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    const std::string& root() const { return root_; }
    // The root folder, opened: for lookups that open nothing (the open-file cache checks
    // that a name still leads to the file it keeps open; what it opens comes from open()).
    int rootFd() const { return rootFd_.get(); }
    // The rules as they are now; a caller keeps the snapshot for one consistent view.
    std::shared_ptr<const access::Authority> authority() const;

    // Where a client path is on disk; nullopt when it holds a NUL byte, which would make
    // the system calls act on a shorter name than the one asked for.
    std::optional<std::string> diskPath(std::string_view cleanPath) const;
    // The client path of a place on disk below the share.
    std::string clientPathOf(std::string_view disk) const;

    // The link rule. A symbolic link may lead only inside the top-level folder it is
    // reached through (a link among the root's own entries nowhere but the root's
    // folders), so that the access masks of that folder hold for whatever it reaches;
    // `links.outside` lets links lead anywhere. It is judged on what was opened, never on
    // a path string, so a link swapped in between a check and a use is seen.

    // Opens what a client path names, links followed, with `flags` as for openat. A place
    // reached through a link that leads out does not exist (no_such_file_or_directory).
    std::error_code open(std::string_view cleanPath, int flags, UniqueFd& fd) const;
    // Status of the file or folder a client path names; nullopt when nothing is there,
    // when it is neither a file nor a folder, or when it is reached through a link that
    // leads out.
    std::optional<fs::FileInfo> stat(std::string_view cleanPath) const;
    // Opens the folder a client path names for a change in it (O_PATH, for the *at calls
    // and fs::TempFile): one reached through a link that leads out gives
    // permission_denied, as a change there is refused.
    std::error_code openFolderForChange(std::string_view cleanPath, UniqueFd& fd) const;
    // The folder holding the entry a client path names, opened as by openFolderForChange,
    // and the entry's name in it: where a change to that entry acts (mkdirat, renameat2...).
    struct Place {
        UniqueFd folder;
        std::string name;
    };
    std::error_code placeForChange(std::string_view cleanPath, Place& place) const;
    // Whether an entry of that name exists at all, a dangling link included.
    bool entryExists(std::string_view cleanPath) const;
    // Whether a change at a client path (which need not exist yet) would act through a
    // link that leads out: judged on the nearest place on its way that exists.
    bool changeLeadsOut(std::string_view cleanPath) const;
    // Whether the opened `fd`, named by `cleanPath`, lies where links may not lead.
    bool leadsOut(int fd, std::string_view cleanPath) const;
    // Whether the link `name` in the open folder `folderFd` (the client path `folder`)
    // leads where links may not; a dangling link leads nowhere.
    bool linkLeadsOut(int folderFd, std::string_view folder, std::string_view name) const;

    // Whether the caller may write in a folder (which need not exist yet): its mask grants
    // `w` and no link leads the change out.
    bool allowsWrite(const std::string& user, std::string_view cleanFolder) const;

    // Who sees what. The caller's mask on the top-level folder a path is in (the path
    // cleaned or not: "." and ".." are resolved as a rooted path).
    std::string maskOf(const std::string& user, std::string_view cleanPath) const;
    // Which entries of a folder a caller is shown (listings, indexes, archives, PROPFIND):
    // those of the top-level folders the caller has a mask on. Among the root's entries
    // that is decided entry by entry; below them it is the folder's, once.
    class FolderView {
      public:
        bool shows(std::string_view name) const;

      private:
        friend class Share;
        FolderView(std::shared_ptr<const access::Authority> rules, std::string user, bool atRoot,
                   bool showsAll)
            : rules_(std::move(rules)), user_(std::move(user)), atRoot_(atRoot),
              showsAll_(showsAll) {}
        std::shared_ptr<const access::Authority> rules_;  // one set for the whole folder
        std::string user_;
        bool atRoot_;
        bool showsAll_;  // below the root
    };
    FolderView viewOf(const std::string& user, std::string_view folder) const;
    // The same for one entry.
    bool visibleTo(const std::string& user, std::string_view folder, std::string_view name) const {
        return viewOf(user, folder).shows(name);
    }

  private:
    // open() with a place that leads out reported as cross_device_link.
    std::error_code openJudged(std::string_view cleanPath, int flags, UniqueFd& fd) const;

    std::string root_;
    UniqueFd rootFd_;
    std::string realRoot_;  // empty when links may lead anywhere
    const access::Authority* fixedAuthority_;  // null: the rules in force
};

// The folder holding a client path ("/" for the root's entries and the root itself).
std::string parentOf(std::string_view cleanPath);
// The client path of the entry `name` in the folder `folder`.
std::string childOf(std::string_view folder, std::string_view name);

// What tells a client why a file operation failed.
enum class Act { read, change };
// For a read: missing (or a too-long name) 404, refused 403. For a change: missing parent
// 409, refused or read-only 403, disk or quota full 507, a name too long 414. Either way
// 503 when the process is out of descriptors (worth a retry), anything else 500.
unsigned statusOf(std::error_code error, Act act);

}  // namespace nimb::share

#pragma once
#include "base/prelude.hpp"

#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/unique_fd.hpp"

namespace nimb::fs {

// The mode a new file of ours gets: 0644 less the process's umask.
unsigned newFileMode();

// A file that nobody sees until commit gives it its name, which never replaces anything.
// It is made unnamed in its folder (O_TMPFILE), so even a killed process leaves nothing;
// on file systems without that, under a hidden name that the destructor removes on every
// way out. Folders are named by open descriptors, so a file lands in the very folder that
// was opened (and judged) for it, whatever is renamed or linked meanwhile. Move-only.
class TempFile {
  public:
    TempFile() = default;
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // A new empty file in the open folder `folderFd` (O_PATH is enough), mode 0644 before
    // the umask.
    static TempFile create(int folderFd, std::error_code& ec);
    // The same in the folder at `folder`.
    static TempFile create(const std::string& folder, std::error_code& ec);

    bool valid() const { return fd_.get() >= 0; }
    int fd() const { return fd_.get(); }

    // Writes all of data at the end.
    std::error_code write(std::span<const char> data);
    // Links the file in as `name` in the open folder `folderFd` (errc::file_exists when
    // the name is taken, errc::cross_device_link when the folder lies on another file
    // system); afterwards the file is no longer temporary and this object is empty.
    std::error_code commit(int folderFd, std::string_view name);
    // The same at `path`.
    std::error_code commit(const std::string& path);
    // Puts the file in place as `name` in the open folder `folderFd` (on the same file
    // system) in one step, replacing what has that name (a reader sees the old content or
    // the new, never a part); afterwards as after commit.
    std::error_code replace(int folderFd, std::string_view name);
    // The same at `path`.
    std::error_code replace(const std::string& path);
    // Copies the content into a new temporary file in the open folder `folderFd`.
    TempFile copyTo(int folderFd, std::error_code& ec) const { return copyOf(fd(), folderFd, ec); }
    // A new temporary file in the open folder `folderFd` holding what the open file
    // `sourceFd` holds.
    static TempFile copyOf(int sourceFd, int folderFd, std::error_code& ec);

  private:
    void discard();

    UniqueFd fd_;
    UniqueFd folder_;         // where it was made
    std::string hiddenName_;  // only without O_TMPFILE
};

}  // namespace nimb::fs

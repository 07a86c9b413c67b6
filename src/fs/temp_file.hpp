#pragma once
#include "base/prelude.hpp"

#include <span>
#include <string>
#include <system_error>

#include "base/unique_fd.hpp"

namespace nimb::fs {

// A file that nobody sees until commit gives it its name, which never replaces anything.
// It is made unnamed in its folder (O_TMPFILE), so even a killed process leaves nothing;
// on file systems without that, under a hidden name that the destructor removes on every
// way out. Move-only.
class TempFile {
  public:
    TempFile() = default;
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // A new empty file in `folder`, mode 0644 before the umask.
    static TempFile create(const std::string& folder, std::error_code& ec);

    bool valid() const { return fd_.get() >= 0; }
    int fd() const { return fd_.get(); }
    const std::string& folder() const { return folder_; }

    // Writes all of data at the end.
    std::error_code write(std::span<const char> data);
    // Links the file in under `path` (errc::file_exists when the name is taken, errc::
    // cross_device_link when `path` lies on another file system); afterwards the file is
    // no longer temporary and this object is empty.
    std::error_code commit(const std::string& path);
    // Puts the file in place under `path` in one step, replacing what has that name (a
    // reader sees the old content or the new, never a part); afterwards as after commit.
    std::error_code replace(const std::string& path);
    // Copies the content into a new temporary file in `folder`.
    TempFile copyTo(const std::string& folder, std::error_code& ec) const;

  private:
    void discard();

    UniqueFd fd_;
    std::string folder_;
    std::string hiddenName_;  // only without O_TMPFILE
};

}  // namespace nimb::fs

#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/unique_fd.hpp"
#include "fs/file_info.hpp"
#include "share/share.hpp"

// The file-system interface the static file server reads through: a folder on disk, or
// content held in memory (the embedded assets).
namespace nimb::files {

using fs::FileInfo;

// A strong entity tag for a file on disk: its inode, size and modification time to the
// nanosecond, so that a replacement (a new inode) or any write gives a new tag. Empty for
// content in memory.
std::string entityTag(const FileInfo& info);
void appendEntityTag(std::string& out, const FileInfo& info);

// Compressed copies of content held in memory, made ahead of time (the embedded assets),
// and a tag that names the content: each form's strong entity tag is made from it.
struct StoredCodings {
    std::string tag;
    std::shared_ptr<const std::string> gzip;  // null when it would not be smaller
    std::shared_ptr<const std::string> br;
    bool any() const { return gzip || br; }
};

struct DirEntry {
    std::string name;
    bool isDir = false;
};

// An open file or folder: an open descriptor, or content held in memory.
class OpenFile {
  public:
    OpenFile() = default;
    static OpenFile onDisk(UniqueFd fd, FileInfo info);
    // A descriptor shared with the open-file cache, with the file's content when the cache
    // keeps it.
    static OpenFile onDisk(std::shared_ptr<const UniqueFd> fd, FileInfo info,
                           std::shared_ptr<const std::string> content = nullptr);
    static OpenFile inMemory(std::string content, std::int64_t modTime);
    // Content shared with its owner (the embedded assets), not copied per request.
    static OpenFile inMemory(std::shared_ptr<const std::string> content, std::int64_t modTime);
    // The same, with its compressed copies.
    static OpenFile inMemory(std::shared_ptr<const std::string> content, std::int64_t modTime,
                             std::shared_ptr<const StoredCodings> codings);
    static OpenFile memoryFolder(std::int64_t modTime);

    const FileInfo& info() const { return info_; }
    int fd() const { return fd_ ? fd_->get() : -1; }  // -1 for content in memory
    // Whether content() holds all of it: what is built in, or a small file read before.
    bool inMemory() const { return content_ != nullptr; }
    std::span<const char> content() const {
        return content_ ? std::span<const char>(content_->data(), content_->size())
                        : std::span<const char>();
    }

    // The content's compressed copies and tag, or null.
    const std::shared_ptr<const StoredCodings>& codings() const { return codings_; }

    // Up to out.size() bytes from `offset`; fewer only at the end. Throws std::system_error.
    std::size_t readAt(std::uint64_t offset, std::span<char> out) const;

  private:
    std::shared_ptr<const UniqueFd> fd_;
    std::shared_ptr<const std::string> content_;
    std::shared_ptr<const StoredCodings> codings_;
    FileInfo info_;
};

// Paths are rooted slash paths ("/", "/docs/a.txt"). Errors that map to answers:
// no_such_file_or_directory and not_a_directory (404), permission_denied (403); any other
// is a 500. Implementations are read-only and shared by all I/O threads.
class FileSystem {
  public:
    virtual ~FileSystem() = default;
    virtual std::error_code open(std::string_view path, OpenFile& file) const = 0;
    // The entries of a folder opened by open(`path`), without "." and "..", in any order.
    virtual std::error_code list(const OpenFile& folder, std::string_view path,
                                 std::vector<DirEntry>& entries) const = 0;
    // Whether the content is the program's own (built in), so that its pages may act with
    // the site's authority. Anything else may have been written by any user.
    virtual bool ownContent() const { return false; }
};

// The share on disk. However the path is written it is resolved as a rooted path below
// the root; the share's link rule decides what it may reach. Regular files are kept open
// briefly in the I/O thread's OpenFileCache. Only regular files and folders open; FIFOs,
// devices and sockets give permission_denied, so that an open never blocks.
class DiskFileSystem final : public FileSystem {
  public:
    explicit DiskFileSystem(const share::Share& share);
    std::error_code open(std::string_view path, OpenFile& file) const override;
    std::error_code list(const OpenFile& folder, std::string_view path,
                         std::vector<DirEntry>& entries) const override;

  private:
    const share::Share& share_;
    std::string cacheKeyPrefix_;
};

}  // namespace nimb::files

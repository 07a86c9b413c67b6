#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

namespace nimb::fs {

// An entry's type as the folder itself records it, without a stat: file systems that do not
// record types give `unknown`, and a symbolic link is described as a link.
enum class EntryType { folder, file, symlink, other, unknown };

using FolderEntryVisitor = std::function<void(std::string_view name, EntryType type)>;

// The one way folders are read here: a batch of entries per system call, from an open
// folder (which it does not own), so a folder of any size is read in bounded memory.
// Reads on from the descriptor's position, so a descriptor serves one complete read.
class FolderReader {
  public:
    // Folder records read per call: a folder of 10,000 entries takes a few calls.
    static constexpr std::size_t wholeFolderBuffer = 256 * 1024;

    explicit FolderReader(int folderFd, std::size_t bufferSize = wholeFolderBuffer);
    // Calls `visit` for the entries of the next batch but "." and "..", in the order the
    // folder gives them; false once the folder is done (or `error` is set).
    bool readBatch(const FolderEntryVisitor& visit, std::error_code& error);

  private:
    int folderFd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t bufferSize_;
};

// Every entry of the open folder `folderFd` but "." and "..", through a FolderReader.
std::error_code readFolder(int folderFd, const FolderEntryVisitor& visit);

}  // namespace nimb::fs

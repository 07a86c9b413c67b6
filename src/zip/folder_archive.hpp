#pragma once
#include "base/prelude.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zip/zip_writer.hpp"

namespace nimb::zip {

// Opens `name` inside the folder `dirFd` with these open(2) flags and answers the new
// descriptor, or -1 with errno set. The walk opens every folder and file through it.
using OpenAt = std::function<int(int dirFd, const char* name, int flags)>;

struct ArchiveOptions {
    // Polled between pieces; once set, the walk ends with ZipError::stopped.
    const std::atomic<bool>* stop = nullptr;
    // Whether an entry directly inside the folder goes into the archive with all it holds
    // (the caller's access masks); empty: every one.
    std::function<bool(std::string_view name)> keepTopLevel;
    // Only the entries of these names (no "/" in them) directly inside the folder, each with
    // all it holds; a missing one is skipped, one given twice goes in once. None: every one.
    std::optional<std::vector<std::string>> topLevelNames;
    // Whether the symbolic link at `entryName` (relative, as in the archive) goes in as what
    // it points to; empty: no link does.
    std::function<bool(const std::string& entryName)> followLink;
    // How every folder and file is opened; empty: openat(2).
    OpenAt openAt;
};

// Writes every entry below `folder` (not the folder itself) depth-first in ascending byte
// order of names, names relative to `folder` joined by "/", folders ending in "/".
//
// Only folders and regular files become entries. A symbolic link goes in as what it points
// to when `followLink` says so, and is left out otherwise. Pipes, sockets and devices are
// left out (reading them may block or never end).
//
// A path whose information cannot be read, or that vanished or changed type since its folder
// was listed, is skipped; a folder that cannot be read, or that is mounted inside itself,
// still gets its entry but not its contents; a file that
// cannot be opened ends the walk with that error; a read failure ends that entry's data
// without ending the walk. The writer is flushed after each file and finished (central
// directory) on every way out, so the archive always holds the entries written so far.
// A `folder` that is not a folder gives an archive without entries.
std::error_code writeFolderArchive(const std::string& folder, ZipWriter& writer,
                                   const ArchiveOptions& options = {});

// The same archive made one bounded step at a time, so that its maker can pause between
// steps (while the reader catches up) without holding a thread.
class FolderArchiver {
  public:
    // `options.stop` is not polled here: the caller decides between steps.
    FolderArchiver(std::string folder, ZipWriter& writer, ArchiveOptions options = {});
    ~FolderArchiver();
    FolderArchiver(const FolderArchiver&) = delete;
    FolderArchiver& operator=(const FolderArchiver&) = delete;

    // One entry's header or one read of a file's data (at most 256 KiB); the last step
    // finishes the writer. Answers false once the archive is complete; error() then tells
    // whether the walk failed.
    bool step();
    // Ends the walk with `reason` and finishes the writer, as a failing step would.
    void abandon(std::error_code reason);
    std::error_code error() const { return error_; }

  private:
    class Walk;
    bool end(std::error_code error);

    std::unique_ptr<Walk> walk_;
    ZipWriter& writer_;
    std::error_code error_;
    bool ended_ = false;
};

}  // namespace nimb::zip

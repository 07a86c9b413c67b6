#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "share/share.hpp"

// Whole trees on disk, for DELETE, COPY and MOVE. Blocking: run them on the blocking pool.
// Links are never followed: a walk that entered them could loop or leave the share.
namespace nimb::webdav {

// What could not be done, by disk path.
struct TreeFailure {
    std::string disk;
    std::error_code error;
};

// Why a walk ended before its end.
enum class TreeStop { none, shutdown, diskFull };

struct TreeResult {
    std::vector<TreeFailure> failures;
    TreeStop stopped = TreeStop::none;  // what was done stays done
};

// What bounds a walk.
struct TreeLimits {
    std::function<bool()> stopping;  // asked between entries: the server is stopping
    std::uint64_t reserve = 0;       // the free space a copy leaves on its disk
};

// The serving process's: walks end when the worker pools stop, copies leave the upload
// reserve free.
TreeLimits serverTreeLimits();

// Told of each entry a walk removed (what lstat said of it just before), and of each copy
// made (the disk paths of the original and of the copy), so that what is kept beside
// entries can follow them.
using RemovalHook = std::function<void(const struct stat& removed)>;
using CopyHook = std::function<void(const std::string& from, const std::string& to)>;

// Removes `disk` and, for a folder, everything in it, going on past members that cannot
// be removed. A link is removed itself.
TreeResult removeTree(const std::string& disk, const TreeLimits& limits,
                      const RemovalHook& removing = {});

// Copies `from` to `to` (which must not exist): a file with its content, a folder with its
// members when `members` is set (empty otherwise), a link as a link. A link that leads out
// of its top-level folder, here or where its copy would stand, is left out and named as a
// failure (permission denied). Each file gets its name only once complete.
TreeResult copyTree(const share::Share& share, const std::string& from, const std::string& to,
                    bool members, const TreeLimits& limits, const CopyHook& copied = {});

}  // namespace nimb::webdav

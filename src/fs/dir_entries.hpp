#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace nimb::fs {

// One entry of a folder as the folder read reports it: a symbolic link is described by
// the link itself, not by what it points to.
struct DirEntryStat {
    std::string name;
    bool isDir = false;
    std::int64_t size = 0;
    std::int64_t modTime = 0;  // Unix seconds
};

// Runs a job on another thread (the blocking pool), to share the work of a big folder.
using Spawn = std::function<void(std::function<void()>)>;

// All entries of the open folder `folderFd` but "." and "..", sorted by name in byte order: one
// folder read and one lstat per entry, the lstats of a big folder shared with a thread of
// `spawn` when one is free. An entry that vanishes between the two is left out.
std::error_code readDirEntries(int folderFd, std::vector<DirEntryStat>& entries,
                               const Spawn& spawn = {});
// The same for the folder at `path`.
std::error_code readDirEntries(const std::string& path, std::vector<DirEntryStat>& entries,
                               const Spawn& spawn = {});

}  // namespace nimb::fs

#pragma once
#include "base/prelude.hpp"

#include <cstdint>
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

// All entries of the folder at `path` but "." and "..", sorted by name in byte order: one
// folder read and one lstat per entry. An entry that vanishes between the two is left out.
std::error_code readDirEntries(const std::string& path, std::vector<DirEntryStat>& entries);

}  // namespace nimb::fs

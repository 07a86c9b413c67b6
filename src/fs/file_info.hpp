#pragma once
#include "base/prelude.hpp"

#include <cstdint>

struct stat;

namespace nimb::fs {

// What the answers tell of a file or folder.
struct FileInfo {
    std::uint64_t size = 0;
    std::int64_t modTime = 0;  // Unix seconds; 0 when unknown (no Last-Modified then)
    bool isDir = false;
    std::uint64_t inode = 0;    // 0 when not on disk
    std::int64_t modNanos = 0;  // nanoseconds within modTime's second
};

// What stat tells of a file on disk.
FileInfo infoOf(const struct stat& st);

}  // namespace nimb::fs

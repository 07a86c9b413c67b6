#pragma once
#include "base/prelude.hpp"

#include <string>
#include <system_error>
#include <vector>

// Whole trees on disk, for DELETE, COPY and MOVE. Blocking: run them on the blocking pool.
namespace nimb::webdav {

// What could not be done, by disk path.
struct TreeFailure {
    std::string disk;
    std::error_code error;
};

// Removes `disk` and, for a folder, everything in it, going on past members that cannot
// be removed. Links are removed, never followed.
std::vector<TreeFailure> removeTree(const std::string& disk);

// Copies `from` to `to` (which must not exist): a file with its content, a folder with its
// members when `members` is set (empty otherwise). Links are copied as what they lead to
// when that stays inside their top-level folder, and left out otherwise.
std::vector<TreeFailure> copyTree(const std::string& from, const std::string& to, bool members);

}  // namespace nimb::webdav

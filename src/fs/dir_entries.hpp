#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace nimb::fs {

// One entry of a folder as the folder read reports it: a symbolic link is described by
// the link itself, not by what it points to.
struct DirEntryStat {
    std::string name;
    bool isDir = false;
    std::int64_t size = 0;
    std::int64_t modTime = 0;  // Unix seconds
};

// The names of a folder ("." and ".." left out), read whole and sorted by name in byte
// order, whose status is then read a range at a time: a listing of any size can be
// answered in order while holding only the names (a few dozen bytes each), never every
// entry's description at once.
class SortedNames {
  public:
    // Reads the names of the open folder `folder`, which it keeps to read each status.
    static std::error_code read(UniqueFd folder, SortedNames& names);

    std::size_t size() const { return order_.size(); }
    std::string_view name(std::size_t index) const {
        return {names_.data() + order_[index].first, order_[index].second};
    }
    // Appends the status of the names [from, to) to `entries`, in order; a name removed
    // since the folder was read is left out. Safe to call from several threads at once.
    std::error_code statRange(std::size_t from, std::size_t to,
                              std::vector<DirEntryStat>& entries) const;

  private:
    UniqueFd folder_;
    std::string names_;                                           // every name, one after another
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order_;  // offset and length, sorted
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

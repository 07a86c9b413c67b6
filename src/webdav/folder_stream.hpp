#pragma once
#include "base/prelude.hpp"

#include <dirent.h>

#include <cstddef>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "files/filesystem.hpp"

namespace nimb::webdav {

// A folder read a batch at a time, so that a folder of any size is answered in bounded
// memory. Entries come with their status, links followed; links that lead out of their
// top-level folder, dangling links and what is neither a file nor a folder are left out.
class FolderStream {
  public:
    struct Entry {
        std::string name;
        files::FileInfo info;
        bool link = false;
    };

    // Opens the folder at `disk`; null with `error` set when it cannot be read.
    static std::unique_ptr<FolderStream> open(const std::string& disk, std::error_code& error);

    // Up to `count` more entries; empty at the end (or on an error, in `error`).
    std::vector<Entry> next(std::size_t count, std::error_code& error);

  private:
    struct Closer {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    FolderStream(std::unique_ptr<DIR, Closer> dir, std::string disk)
        : dir_(std::move(dir)), disk_(std::move(disk)) {}

    std::unique_ptr<DIR, Closer> dir_;
    std::string disk_;
};

}  // namespace nimb::webdav

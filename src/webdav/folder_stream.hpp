#pragma once
#include "base/prelude.hpp"

#include <dirent.h>

#include <cstddef>
#include <memory>
#include <mutex>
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

    struct Part {
        std::vector<Entry> entries;
        bool last = false;  // the folder has no more (or could not be read further: `error`)
        std::error_code error;
    };
    // The entries among the next `count` names. Safe to call from several threads at once:
    // each call takes the next names in turn and looks them up on its own.
    Part next(std::size_t count);

  private:
    struct Closer {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    FolderStream(std::unique_ptr<DIR, Closer> dir, std::string disk)
        : dir_(std::move(dir)), disk_(std::move(disk)) {}

    struct Name {
        std::string name;
        unsigned char type;  // d_type
    };
    std::vector<Name> nextNames(std::size_t count, Part& part);

    std::mutex mutex_;  // for dir_'s position
    std::unique_ptr<DIR, Closer> dir_;
    std::string disk_;
};

}  // namespace nimb::webdav

#pragma once
#include "base/prelude.hpp"

#include <dirent.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "fs/file_info.hpp"
#include "share/share.hpp"

namespace nimb::share {

// A folder read a batch at a time, so that a folder of any size is answered in bounded
// memory. Entries come with their status, links followed; links that lead out of their
// top-level folder, dangling links and what is neither a file nor a folder are left out.
class FolderStream {
  public:
    struct Entry {
        std::string name;
        fs::FileInfo info;
        bool link = false;
    };

    // Opens the folder a client path names, by the share's link rule; null with `error`
    // set when it cannot be read.
    static std::unique_ptr<FolderStream> open(const Share& share, const std::string& path,
                                              std::error_code& error);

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
    FolderStream(const Share& share, std::unique_ptr<DIR, Closer> dir, std::string path)
        : share_(share), dir_(std::move(dir)), path_(std::move(path)) {}

    struct Name {
        std::string name;
        unsigned char type;  // d_type
    };
    std::vector<Name> nextNames(std::size_t count, Part& part);
    // Whether the link `name` in the open folder leads where links may not.
    bool leadsOut(int folder, const std::string& name) const;

    const Share& share_;
    std::mutex mutex_;  // for dir_'s position
    std::unique_ptr<DIR, Closer> dir_;
    std::string path_;
};

}  // namespace nimb::share

#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.hpp"
#include "fs/file_info.hpp"
#include "fs/folder_reader.hpp"
#include "share/share.hpp"

namespace nimb::share {

// A folder read a batch at a time, so that a folder of any size is answered in bounded
// memory. Entries come with their status, links followed; links that lead where the
// share's link rule forbids, dangling links and what is neither a file nor a folder are
// left out.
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
    // Enough for a few hundred names a read; a walk holds one per folder on its way down.
    static constexpr std::size_t readBuffer = 32 * 1024;

    FolderStream(const Share& share, UniqueFd folder, std::string path)
        : share_(share), folder_(std::move(folder)), reader_(folder_.get(), readBuffer),
          path_(std::move(path)) {}

    struct Name {
        std::string name;
        fs::EntryType type;
    };
    std::vector<Name> nextNames(std::size_t count, Part& part);

    const Share& share_;
    UniqueFd folder_;
    std::mutex mutex_;  // for the reader's position and what it has read ahead
    fs::FolderReader reader_;
    std::deque<Name> readAhead_;
    bool ended_ = false;
    std::string path_;
};

}  // namespace nimb::share

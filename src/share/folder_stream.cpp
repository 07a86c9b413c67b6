/*
 * Lists a folder in parts: nextNames() takes names from the shared reader under the mutex, and
 * next() looks up their status after the lock is released, so slow lookups do not hold up other
 * callers. Names read beyond the requested count stay in readAhead_ for the next call.
 */
#include "share/folder_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace nimb::share {

std::unique_ptr<FolderStream> FolderStream::open(const Share& share, const std::string& path,
                                                 std::error_code& error) {
    UniqueFd folder;
    error = share.open(path, O_RDONLY | O_DIRECTORY, folder);
    if (error) return nullptr;
    return std::unique_ptr<FolderStream>(new FolderStream(share, std::move(folder), path));
}

std::vector<FolderStream::Name> FolderStream::nextNames(std::size_t count, Part& part) {
    std::vector<Name> names;
    names.reserve(count);
    const std::lock_guard lock(mutex_);
    const fs::FolderEntryVisitor keep = [this](std::string_view name, fs::EntryType type) {
        readAhead_.push_back({std::string(name), type});
    };
    while (names.size() < count) {
        // ended_ keeps later calls from reading again after the end or an error. The end shows
        // when a name is wanted and none is left: three names asked for three at a time give a
        // full part without `last`, then an empty one with it.
        if (readAhead_.empty() && (ended_ || !reader_.readBatch(keep, part.error))) {
            ended_ = true;
            part.last = true;
            break;
        }
        if (readAhead_.empty()) continue;
        names.push_back(std::move(readAhead_.front()));
        readAhead_.pop_front();
    }
    return names;
}

FolderStream::Part FolderStream::next(std::size_t count) {
    Part part;
    std::vector<Name> names = nextNames(count, part);
    std::vector<Entry>& entries = part.entries;
    entries.reserve(names.size());
    for (Name& name : names) {
        struct stat st {};
        // Follows links, so a dangling one fails here and is left out; a part may thus hold fewer
        // entries than names taken.
        if (::fstatat(folder_.get(), name.name.c_str(), &st, 0) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        bool link = name.type == fs::EntryType::symlink;
        // Some file systems do not report entry types, so the entry itself is asked.
        if (name.type == fs::EntryType::unknown) {
            struct stat own {};
            link = ::fstatat(folder_.get(), name.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(own.st_mode);
        }
        if (link && share_.linkLeadsOut(folder_.get(), path_, name.name)) continue;
        entries.push_back({std::move(name.name), fs::infoOf(st), link});
    }
    return part;
}

}  // namespace nimb::share

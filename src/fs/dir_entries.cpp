#include "fs/dir_entries.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/last_error.hpp"
#include "base/unique_fd.hpp"
#include "fs/folder_reader.hpp"

namespace nimb::fs {

namespace {

// Folders at least this large have their entries' information read by two threads.
constexpr std::size_t kSplitAbove = 2048;

// Byte order of two names, eight bytes at a time; inlined, unlike a memcmp call per pair.
bool nameLess(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t i = 0;
    for (; i + 8 <= common; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
            }
            return x < y;
        }
    }
    for (; i < common; ++i)
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    return a.size() < b.size();
}

// Runs statRange over [0, count) as two halves: the second is offered to another thread,
// and taken back by this one if no thread has started it by the time the first is done,
// so the caller never waits for work that is still queued.
template <class StatRange>
std::error_code statInTwo(std::size_t count, std::size_t middle, StatRange& statRange,
                          const Spawn& spawn) {
    struct Half {
        std::atomic<bool> claimed{false};
        std::atomic<bool> finished{false};
        std::error_code error;
    };
    auto half = std::make_shared<Half>();
    // The helper only touches the entries while the caller waits for it below.
    spawn([half, &statRange, middle, count] {
        if (half->claimed.exchange(true)) return;
        half->error = statRange(middle, count);
        half->finished = true;
        half->finished.notify_one();
    });
    std::error_code error = statRange(0, middle);
    if (!half->claimed.exchange(true)) {
        std::error_code second = statRange(middle, count);
        return error ? error : second;
    }
    half->finished.wait(false);
    return error ? error : half->error;
}

}  // namespace

std::error_code SortedNames::read(UniqueFd folder, SortedNames& names) {
    names.folder_ = std::move(folder);
    names.names_.clear();
    names.order_.clear();
    std::error_code tooMany;
    const FolderEntryVisitor addName = [&names, &tooMany](std::string_view name, EntryType) {
        if (names.names_.size() + name.size() > UINT32_MAX) {
            tooMany = std::make_error_code(std::errc::value_too_large);
            return;
        }
        names.order_.emplace_back(static_cast<std::uint32_t>(names.names_.size()),
                                  static_cast<std::uint32_t>(name.size()));
        names.names_.append(name);
    };
    if (auto error = readFolder(names.folder_.get(), addName)) return error;
    if (tooMany) return tooMany;
    const char* base = names.names_.data();
    std::sort(names.order_.begin(), names.order_.end(), [base](const auto& a, const auto& b) {
        return nameLess({base + a.first, a.second}, {base + b.first, b.second});
    });
    return {};
}

std::error_code SortedNames::statRange(std::size_t from, std::size_t to,
                                       std::vector<DirEntryStat>& entries) const {
    std::string path;  // fstatat needs the name terminated
    for (std::size_t i = from; i < to; ++i) {
        path.assign(name(i));
        struct stat st {};
        if (::fstatat(folder_.get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return lastError();
            continue;  // removed since the folder was read
        }
        entries.push_back({path, S_ISDIR(st.st_mode), static_cast<std::int64_t>(st.st_size),
                           static_cast<std::int64_t>(st.st_mtim.tv_sec)});
    }
    return {};
}

std::error_code readDirEntries(const std::string& path, std::vector<DirEntryStat>& entries,
                               const Spawn& spawn) {
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return lastError();
    return readDirEntries(folder.get(), entries, spawn);
}

std::error_code readDirEntries(int folderFd, std::vector<DirEntryStat>& entries,
                               const Spawn& spawn) {
    entries.clear();
    // Its own descriptor for the statuses, reading on from the caller's position.
    UniqueFd own(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (own.get() < 0) return lastError();
    SortedNames names;
    if (auto error = SortedNames::read(std::move(own), names)) return error;
    if (!spawn || names.size() < kSplitAbove) return names.statRange(0, names.size(), entries);
    const std::size_t middle = names.size() / 2;
    std::vector<DirEntryStat> second;
    auto statRange = [&](std::size_t from, std::size_t to) {
        return names.statRange(from, to, from == 0 ? entries : second);
    };
    if (auto error = statInTwo(names.size(), middle, statRange, spawn)) return error;
    std::move(second.begin(), second.end(), std::back_inserter(entries));
    return {};
}

}  // namespace nimb::fs

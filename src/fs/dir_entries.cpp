#include "fs/dir_entries.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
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

// Sorts views of the names with their positions, then moves each entry once: cheaper
// than swapping whole entries through the sort.
void sortByName(std::vector<DirEntryStat>& entries) {
    std::vector<std::pair<std::string_view, std::uint32_t>> order;
    order.reserve(entries.size());
    for (std::uint32_t i = 0; i < entries.size(); ++i) order.emplace_back(entries[i].name, i);
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return nameLess(a.first, b.first); });
    std::vector<DirEntryStat> sorted;
    sorted.reserve(entries.size());
    for (const auto& item : order) sorted.push_back(std::move(entries[item.second]));
    entries.swap(sorted);
}

// Runs statRange over [0, count) as two halves: the second is offered to another thread,
// and taken back by this one if no thread has started it by the time the first is done,
// so the caller never waits for work that is still queued.
template <class StatRange>
std::error_code statInTwo(std::size_t count, StatRange& statRange, const Spawn& spawn) {
    struct Half {
        std::atomic<bool> claimed{false};
        std::atomic<bool> finished{false};
        std::error_code error;
    };
    const std::size_t middle = count / 2;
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

std::error_code readDirEntries(const std::string& path, std::vector<DirEntryStat>& entries,
                               const Spawn& spawn) {
    const UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return lastError();
    return readDirEntries(folder.get(), entries, spawn);
}

std::error_code readDirEntries(int folderFd, std::vector<DirEntryStat>& entries,
                               const Spawn& spawn) {
    entries.clear();
    const FolderEntryVisitor addName = [&entries](std::string_view name, EntryType) {
        entries.push_back({std::string(name)});
    };
    if (auto error = readFolder(folderFd, addName)) return error;

    std::vector<char> gone(entries.size(), 0);
    auto statRange = [&](std::size_t from, std::size_t to) -> std::error_code {
        for (std::size_t i = from; i < to; ++i) {
            struct stat st {};
            if (::fstatat(folderFd, entries[i].name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) return lastError();
                gone[i] = 1;  // removed since the folder was read
                continue;
            }
            entries[i].isDir = S_ISDIR(st.st_mode);
            entries[i].size = static_cast<std::int64_t>(st.st_size);
            entries[i].modTime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        }
        return {};
    };
    std::error_code error;
    if (spawn && entries.size() >= kSplitAbove) {
        error = statInTwo(entries.size(), statRange, spawn);
    } else {
        error = statRange(0, entries.size());
    }
    if (error) return error;

    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (gone[i]) continue;
        if (kept != i) entries[kept] = std::move(entries[i]);
        ++kept;
    }
    entries.resize(kept);
    sortByName(entries);
    return {};
}

}  // namespace nimb::fs

#include "fs/folder_reader.hpp"

#include <cerrno>
#include <cstdint>
#include <memory>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/last_error.hpp"

namespace nimb::fs {

namespace {

// Folder records read per getdents64 call: a folder of 10,000 entries takes a few calls.
constexpr std::size_t kDirBufferSize = 256 * 1024;

struct LinuxDirent64 {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[];
};

EntryType entryType(unsigned char type) {
    switch (type) {
        case DT_DIR:
            return EntryType::folder;
        case DT_REG:
            return EntryType::file;
        case DT_LNK:
            return EntryType::symlink;
        case DT_UNKNOWN:
            return EntryType::unknown;
        default:
            return EntryType::other;
    }
}

}  // namespace

// getdents64 rather than readdir: no DIR stream to own, and a larger buffer than readdir's,
// so a big folder costs fewer calls.
std::error_code readFolder(int folderFd, const FolderEntryVisitor& visit) {
    const std::unique_ptr<char[]> buffer(new char[kDirBufferSize]);
    for (;;) {
        const long filled = ::syscall(SYS_getdents64, folderFd, buffer.get(), kDirBufferSize);
        if (filled < 0 && errno == EINTR) continue;
        if (filled < 0) return lastError();
        if (filled == 0) return {};
        for (long at = 0; at < filled;) {
            const auto* record = reinterpret_cast<const LinuxDirent64*>(buffer.get() + at);
            at += record->length;
            const std::string_view name = record->name;
            if (name != "." && name != "..") visit(name, entryType(record->type));
        }
    }
}

}  // namespace nimb::fs

/*
 * Reads an open folder with raw getdents64 calls, each filling the reader's buffer with packed
 * records that are walked and handed to the visitor. The descriptor's own position carries
 * progress from one batch to the next, so readFolder repeats batches until one returns false and
 * then returns the error, which stays clear at a normal end.
 */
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

// Mirrors the record the kernel writes, so field order and widths must stay as they are.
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

// getdents64 rather than readdir: no DIR stream to own, and a buffer of the caller's size.
FolderReader::FolderReader(int folderFd, std::size_t bufferSize)
    : folderFd_(folderFd), buffer_(new char[bufferSize]), bufferSize_(bufferSize) {}

bool FolderReader::readBatch(const FolderEntryVisitor& visit, std::error_code& error) {
    long filled = 0;
    do {
        filled = ::syscall(SYS_getdents64, folderFd_, buffer_.get(), bufferSize_);
    } while (filled < 0 && errno == EINTR);
    if (filled < 0) error = lastError();
    // Zero means the end of the folder and leaves `error` untouched.
    if (filled <= 0) return false;
    for (long at = 0; at < filled;) {
        const auto* record = reinterpret_cast<const LinuxDirent64*>(buffer_.get() + at);
        // Records vary in length with their names, so the step comes from the record, not from
        // sizeof.
        at += record->length;
        const std::string_view name = record->name;
        if (name != "." && name != "..") visit(name, entryType(record->type));
    }
    return true;
}

std::error_code readFolder(int folderFd, const FolderEntryVisitor& visit) {
    FolderReader reader(folderFd);
    std::error_code error;
    while (reader.readBatch(visit, error)) {
    }
    return error;
}

}  // namespace nimb::fs

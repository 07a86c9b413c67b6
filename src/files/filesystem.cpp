/*
 * Opens files and folders for reading, on disk or in memory, as OpenFile values that share
 * ownership of a descriptor or of content. A disk open cleans the path, tries this thread's
 * OpenFileCache, and otherwise opens through the share, checks the type and puts a regular file
 * into the cache. readAt copies from content held in memory and uses pread for the rest, which
 * leaves the position of a shared descriptor alone. Entity tags come from the file's status,
 * without reading its content.
 */
#include "base/prelude.hpp"

#include "files/filesystem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/last_error.hpp"
#include "files/open_file_cache.hpp"
#include "fs/folder_reader.hpp"
#include "net/httputil.hpp"

namespace nimb::files {

OpenFile OpenFile::onDisk(UniqueFd fd, FileInfo info) {
    return onDisk(std::make_shared<const UniqueFd>(std::move(fd)), info);
}

OpenFile OpenFile::onDisk(std::shared_ptr<const UniqueFd> fd, FileInfo info,
                          std::shared_ptr<const std::string> content) {
    OpenFile file;
    file.fd_ = std::move(fd);
    file.info_ = info;
    file.content_ = std::move(content);
    return file;
}

OpenFile OpenFile::inMemory(std::string content, std::int64_t modTime) {
    return inMemory(std::make_shared<const std::string>(std::move(content)), modTime);
}

OpenFile OpenFile::inMemory(std::shared_ptr<const std::string> content, std::int64_t modTime) {
    OpenFile file;
    // The size has to be read before the next line moves the pointer away; content must not be
    // null.
    file.info_ = {content->size(), modTime, false};
    file.content_ = std::move(content);
    return file;
}

OpenFile OpenFile::inMemory(std::shared_ptr<const std::string> content, std::int64_t modTime,
                            std::shared_ptr<const StoredCodings> codings) {
    OpenFile file = inMemory(std::move(content), modTime);
    file.codings_ = std::move(codings);
    return file;
}

OpenFile OpenFile::memoryFolder(std::int64_t modTime) {
    OpenFile file;
    // Neither descriptor nor content is set, so fd() is -1 and inMemory() is false even though
    // this folder lives in memory.
    file.info_ = {0, modTime, true};
    return file;
}

std::size_t OpenFile::readAt(std::uint64_t offset, std::span<char> out) const {
    if (inMemory()) {
        const std::span<const char> memory = content();
        if (offset >= memory.size()) return 0;
        // The minimum is taken in 64 bits and is at most out.size(), so it fits size_t. With 100
        // bytes held and offset 90, a 64-byte buffer gets 10.
        std::size_t count = std::min<std::uint64_t>(out.size(), memory.size() - offset);
        std::memcpy(out.data(), memory.data() + offset, count);
        return count;
    }
    std::size_t done = 0;
    // pread may return less than asked before the end, so the loop goes on until the buffer is
    // full or a read gives 0.
    while (done < out.size()) {
        ssize_t n =
            ::pread(fd(), out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category(), "read");
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The share is kept by reference and must outlive this object.
DiskFileSystem::DiskFileSystem(const share::Share& share) : share_(share) {
    struct stat st {};
    if (::fstat(share.rootFd(), &st) != 0)
        throw std::system_error(lastError(), "cannot stat " + share.root());
    // Two file systems over the same folder may share cache entries; others never do.
    cacheKeyPrefix_ = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/";
}

void appendEntityTag(std::string& out, const FileInfo& info) {
    if (info.inode == 0) return;
    const auto appendHex = [&out](std::uint64_t value, std::size_t minDigits) {
        // Sixteen hex digits hold any 64-bit value, so to_chars cannot run out of room.
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, value, 16);
        const auto count = static_cast<std::size_t>(result.ptr - digits);
        if (count < minDigits) out.append(minDigits - count, '0');
        out.append(digits, result.ptr);
    };
    out.push_back('"');
    appendHex(info.inode, 1);
    out.push_back('-');
    appendHex(info.size, 1);
    out.push_back('-');
    appendHex(static_cast<std::uint64_t>(info.modTime), 1);
    // Padded to nine digits so that seconds and nanoseconds, written without a separator, cannot
    // run together: 0x1 and 0x23 give 1000000023, while 0x12 and 0x3 give 12000000003. Unpadded,
    // both would read 123.
    appendHex(static_cast<std::uint64_t>(info.modNanos), 9);
    out.push_back('"');
}

std::string entityTag(const FileInfo& info) {
    std::string tag;
    appendEntityTag(tag, info);
    return tag;
}

namespace {

// The whole of a small file, or null when it is not exactly `size` bytes long now.
std::shared_ptr<const std::string> readSmallFile(int fd, std::size_t size) {
    std::string content(size + 1, '\0');  // one more, to see a file that has grown
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n =
            ::pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // An error ends the loop just as the end of the file does; the length check below then
        // turns a short read into null.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done != size) return nullptr;
    content.resize(size);
    return std::make_shared<const std::string>(std::move(content));
}

}  // namespace

std::error_code DiskFileSystem::open(std::string_view path, OpenFile& file) const {
    // The system calls take C strings, which end at the first NUL: "/a\0b" would open "/a".
    if (path.find('\0') != std::string_view::npos)
        return std::make_error_code(std::errc::no_such_file_or_directory);
    // Cleaned here as well, so that no caller can name anything above the root.
    const std::string cleaned = net::cleanRootedPath(path, net::FolderSlash::drop);
    // Relative to the root descriptor: "/docs/a.txt" becomes "docs/a.txt" and "/" becomes ".".
    // With the leading slash kept, fstatat would ignore the descriptor and start at the system's
    // root.
    const char* relative = cleaned.size() > 1 ? cleaned.c_str() + 1 : ".";

    OpenFileCache& cache = OpenFileCache::forThisThread();
    // Made for every request: one buffer per thread rather than a string each time.
    thread_local std::string key;
    key.assign(cacheKeyPrefix_).append(relative);
    auto now = OpenFileCache::Clock::now();
    // A status call is spent only on a path the cache knows. The fresh status goes into the
    // lookup, and on a hit it also becomes the file's info, so the caller does not see the status
    // from when the entry was made.
    if (cache.contains(key)) {
        struct stat current {};
        if (::fstatat(share_.rootFd(), relative, &current, 0) != 0) {
            // Taken before the erase, which may change errno.
            std::error_code error = lastError();
            cache.erase(key);
            return error;
        }
        if (auto cached = cache.find(key, current, now)) {
            file = OpenFile::onDisk(std::move(cached->fd), fs::infoOf(current),
                                    std::move(cached->content));
            return {};
        }
    }

    UniqueFd fd;
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; the type check below then
    // turns it away. O_NOCTTY keeps a terminal from becoming the process's controlling one.
    if (const std::error_code error =
            share_.open(cleaned, O_RDONLY | O_NOCTTY | O_NONBLOCK, fd))
        return error;
    struct stat st {};
    // Asked of the descriptor rather than the path, so type and size belong to the file that was
    // opened even if the path has been replaced since.
    if (::fstat(fd.get(), &st) != 0) return lastError();
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return std::make_error_code(std::errc::permission_denied);
    auto shared = std::make_shared<const UniqueFd>(std::move(fd));
    file = OpenFile::onDisk(shared, fs::infoOf(st));
    // Folders are not cached. A regular file goes in even when its content was not kept, with a
    // null content beside the descriptor.
    if (S_ISREG(st.st_mode)) {
        std::shared_ptr<const std::string> content;
        if (OpenFileCache::keepsContent(st)) {
            content = readSmallFile(shared->get(), static_cast<std::size_t>(st.st_size));
            // Shorter or longer than its status said: being written, so not kept.
            if (content) file = OpenFile::onDisk(shared, fs::infoOf(st), content);
        }
        cache.insert(key, st, {shared, std::move(content)}, now);
    }
    return {};
}

std::error_code DiskFileSystem::list(const OpenFile& folder, std::string_view,
                                     std::vector<DirEntry>& entries) const {
    // Content in memory has no descriptor, so it is refused here along with plain files.
    if (folder.fd() < 0 || !folder.info().isDir)
        return std::make_error_code(std::errc::not_a_directory);
    // A descriptor of its own: the read moves its position.
    const UniqueFd own(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (own.get() < 0) return lastError();
    const fs::FolderEntryVisitor addEntry = [&](std::string_view name, fs::EntryType type) {
        DirEntry entry{std::string(name), type == fs::EntryType::folder};
        // The entry type alone does not settle these two, so the target is looked up, following
        // links. A link to a folder counts as a folder; a dangling link fails the lookup and is
        // still listed, as a non-folder.
        if (type == fs::EntryType::symlink || type == fs::EntryType::unknown) {
            struct stat st {};
            entry.isDir =
                ::fstatat(own.get(), entry.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(entry));
    };
    return fs::readFolder(own.get(), addEntry);
}

}  // namespace nimb::files

#include "tus/place.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/last_error.hpp"
#include "base/log.hpp"
#include "fs/temp_file.hpp"

namespace nimb::tus {

namespace {

// The folders of a path that are missing, made from the top down; each is placed by the
// share's link rule.
std::error_code makeFolders(const share::Share& share, const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (prefix.size() > 1 && !share.entryExists(prefix)) {
            share::Share::Place place;
            if (const std::error_code ec = share.placeForChange(prefix, place)) return ec;
            if (::mkdirat(place.folder.get(), place.name.c_str(), 0777) != 0 && errno != EEXIST)
                return lastError();
        }
        if (slash == std::string::npos) return {};
    }
}

// Links the data in under its name; a copy through an unseen temporary file when the
// folder lies on another file system.
std::error_code link(const UploadStore& store, const std::string& id, int folderFd,
                     const std::string& name) {
    std::error_code ec;
    const UniqueFd data = store.openData(id, O_RDONLY, ec);
    if (ec) return ec;
    if (::fchmod(data.get(), fs::newFileMode()) != 0) return lastError();
    if (::linkat(store.folderFd(), UploadStore::dataName(id).c_str(), folderFd, name.c_str(), 0) ==
        0)
        return {};
    if (errno != EXDEV) return lastError();
    fs::TempFile copy = fs::TempFile::copyOf(data.get(), folderFd, ec);
    if (!ec && ::fdatasync(copy.fd()) != 0) ec = lastError();
    return ec ? ec : copy.commit(folderFd, name);
}

}  // namespace

unsigned placeInShare(const share::Share& share, UploadStore& store, UploadStore::Lease& lease) {
    const UploadRecord& record = lease.record();
    if (!share.allowsWrite(record.user, record.folder)) return 403;
    std::error_code ec = makeFolders(share, record.folder);
    UniqueFd folder;
    if (!ec) ec = share.openFolderForChange(record.folder, folder);
    if (!ec) ec = link(store, lease.id(), folder.get(), record.name);
    if (ec == std::errc::file_exists) return 409;
    if (ec) {
        NIMB_LOG_ERROR("placing the resumable upload '{}' in '{}' fail: {}", record.name,
                       record.folder, ec.message());
        return share::statusOf(ec, share::Act::change);
    }
    store.remove(lease);
    return 0;
}

}  // namespace nimb::tus

#include <cerrno>
#include <ctime>
#include <memory>
#include <span>
#include <vector>

#include <sys/stat.h>

#include "base/log.hpp"
#include "base/textops.hpp"
#include "base/unique_fd.hpp"
#include "files/batch_writer.hpp"
#include "files/preconditions.hpp"
#include "fs/temp_file.hpp"
#include "webdav/dav_path.hpp"
#include "webdav/digest_lane.hpp"
#include "webdav/lock_check.hpp"
#include "webdav/methods.hpp"
#include "webdav/props.hpp"

namespace nimb::webdav {

namespace {

// The whole request body into `file`, its checksums taken on the way when `digest` is given.
net::Task<std::error_code> receiveBody(net::Request& request,
                                       const std::shared_ptr<fs::TempFile>& file,
                                       DigestLane* digest) {
    files::BatchWriter writer(file);
    for (;;) {
        const std::span<char> room = writer.room();
        const std::size_t got = co_await request.readBodyInto(room);
        if (got == 0) break;
        if (digest != nullptr) co_await digest->add(room.first(got));
        const std::error_code error = co_await writer.commit(got);
        if (error) co_return error;
    }
    co_return co_await writer.flush();
}

// The modification time the file gets: a client's "X-OC-Mtime" (Unix seconds), else now to
// the nanosecond, so that the entity tag of every write differs from the one before.
std::optional<timespec> clientModTime(const net::Request& request) {
    const std::string_view value = request.header("X-OC-Mtime");
    if (value.empty() || value.size() > 18) return std::nullopt;
    long long seconds = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    return timespec{static_cast<time_t>(seconds), 0};
}

void stampModTime(int fd, const std::optional<timespec>& requested) {
    timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[0].tv_sec = 0;
    if (requested) {
        times[1] = *requested;
    } else {
        ::clock_gettime(CLOCK_REALTIME, &times[1]);
    }
    ::futimens(fd, times);
}

// Whether the checksum a client sent along ("OC-Checksum: SHA1:hex", or MD5) disagrees
// with what arrived; kinds we do not take are passed over.
bool contradicts(std::string_view claimed, const Checksums& arrived) {
    claimed = trimSpacesAndTabs(claimed);
    const auto colon = claimed.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view kind = claimed.substr(0, colon);
    const std::string_view value = claimed.substr(colon + 1);
    if (iequals(kind, "SHA1")) return !iequals(value, arrived.sha1);
    if (iequals(kind, "MD5")) return !iequals(value, arrived.md5);
    return false;
}

// What the new content keeps: the dead properties of the file it replaces, and its own
// checksums (when taken), stamped with its size and modification time as they stand now.
PropertyRecord recordOfNewContent(const Dav& dav, bool replacing, int fd,
                                  std::optional<Checksums> sums) {
    PropertyRecord record;
    if (replacing) record = dav.properties.read(dav.disk);
    struct stat st {};
    record.checksums.reset();  // the replaced content's are no longer true
    if (!sums || ::fstat(fd, &st) != 0) return record;
    sums->stamp = stampOf(fs::infoOf(st));
    record.checksums = std::move(sums);
    if (!dav.properties.fits(record)) record.dead.clear();
    return record;
}

// Gives the received file its name, its record with it: the file carries its properties
// from the moment it is seen, and the sidecar keeps nothing for a file that is not there.
std::error_code placeWithRecord(const Dav& dav, fs::TempFile& file, int folder, bool replacing,
                                std::optional<Checksums> sums) {
    const PropertyRecord record = recordOfNewContent(dav, replacing, file.fd(), std::move(sums));
    if (const std::error_code kept = dav.properties.writeTo(file.fd(), record))
        NIMB_LOG_WARN("PUT {}: its properties were not kept: {}", dav.disk, kept.message());
    const bool sidecar = !dav.properties.sidecarEmpty();
    const auto replaced = replacing && sidecar ? identityOf(dav.disk) : std::nullopt;
    const auto placed = sidecar ? identityOf(file.fd()) : std::nullopt;
    if (const std::error_code error = file.replace(folder, lastSegment(dav.path))) {
        if (placed) dav.properties.forget(*placed);
        return error;
    }
    if (replaced) dav.properties.forget(*replaced);
    return {};
}

}  // namespace

net::Task<void> davPut(Dav& dav) {
    const auto existing = dav.share.stat(dav.path);
    if (dav.path == "/" || (existing && existing->isDir)) {
        co_await sendReason(dav.writer, 405, "PUT cannot replace a collection");
        co_return;
    }
    const bool noParent = co_await refusedForMissingParent(dav, dav.path);
    if (noParent) co_return;
    const std::string parent = share::parentOf(dav.path);
    if (!existing && dav.share.entryExists(dav.path)) {
        co_await sendReason(dav.writer, 403, "The name is taken by something that is not a file");
        co_return;
    }
    const std::string tag = existing ? files::entityTag(*existing) : std::string();
    const files::Preconditions preconditions = files::evaluatePreconditions(
        dav.request, existing ? existing->modTime : 0, tag, existing.has_value());
    if (preconditions.status != 0) {
        co_await sendStatus(dav.writer, 412);
        co_return;
    }
    std::vector<Touched> touched{{dav.path, false}};
    if (!existing) touched.push_back({parent, false});  // a new member of the collection
    const bool allowed = co_await mayChange(dav, touched);
    if (!allowed) co_return;

    // The file is made and named in the folder opened here, by the share's link rule.
    UniqueFd folder;
    std::error_code error = dav.share.openFolderForChange(parent, folder);
    auto file = std::make_shared<fs::TempFile>();
    std::optional<DigestLane> digest;
    if (dav.checksums) digest.emplace();
    if (!error) *file = fs::TempFile::create(folder.get(), error);
    if (!error) error = co_await receiveBody(dav.request, file, digest ? &*digest : nullptr);
    if (!error) {
        std::optional<Checksums> sums;
        if (digest) sums = co_await digest->finish();
        if (sums && contradicts(dav.request.header("OC-Checksum"), *sums)) {
            co_await sendReason(dav.writer, 400, "The body does not match its OC-Checksum");
            co_return;
        }
        stampModTime(file->fd(), clientModTime(dav.request));
        error = placeWithRecord(dav, *file, folder.get(), existing.has_value(), std::move(sums));
    }
    if (error) {
        NIMB_LOG_ERROR("PUT {}: {}", dav.disk, error.message());
        co_await sendStatus(dav.writer, share::statusOf(error, share::Act::change));
        co_return;
    }
    if (!dav.request.header("X-OC-Mtime").empty()) dav.writer.setHeader("X-OC-Mtime", "accepted");
    if (const auto now = dav.share.stat(dav.path))
        dav.writer.setHeader("ETag", files::entityTag(*now));
    co_await sendStatus(dav.writer, existing ? 204 : 201);
}

}  // namespace nimb::webdav

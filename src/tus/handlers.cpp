/*
 * Answers the requests of the tus resumable-upload protocol on top of an UploadStore and puts
 * finished uploads into a share. Endpoint::serve checks the protocol version and the id, then
 * hands over to one coroutine per method. A creation makes a record in the store and, when it
 * brings data or has length 0, runs on into patchFrom, which PATCH uses too. There a lease on the
 * upload is taken before its offset is compared; receiveBody appends the data and, once the length
 * is reached, placeInShare gives the file its name. Creating, placing and removing run through
 * net::blocking, off the coroutine's own thread.
 */
#include <cerrno>
#include <charconv>
#include <memory>

#include "base/operation_log.hpp"
#include "base/textops.hpp"

#include "access/clientpath.hpp"
#include "access/session.hpp"
#include "async/once_event.hpp"
#include "base/civil_time.hpp"
#include "base/log.hpp"
#include "fs/free_space.hpp"
#include "net/pool.hpp"
#include "tus/metadata.hpp"
#include "tus/place.hpp"
#include "tus/receive.hpp"
#include "tus/tus.hpp"
#include "metrics/counters.hpp"

namespace nimb::tus {

namespace {

constexpr std::string_view version = "1.0.0";
constexpr std::string_view chunkType = "application/offset+octet-stream";

// The whole text must be one number: "12" gives 12, while "", "+5", "12a" and anything above 64
// bits give nullopt, so a bad header can't pass as 0.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Answered 507 so that clients retry later: the data so far stays.
bool isOutOfSpace(std::error_code error) {
    // std::errc has no name for an exhausted quota, hence the comparison with the raw errno value.
    return error == std::errc::no_space_on_device || error.value() == EDQUOT;
}

// Parameters after a semicolon don't count. Without one, find gives npos and substr keeps the
// whole text.
bool isChunkType(std::string_view contentType) {
    const std::string_view type = contentType.substr(0, contentType.find(';'));
    return iequals(trimSpacesAndTabs(type), chunkType);
}

// An upload that could not be taken: another request holds it, or it is not the caller's
// (or not there at all, which looks the same).
net::Task<void> refuseTake(net::ResponseWriter& writer, net::Request& request,
                           UploadStore::Take taken) {
    const bool busy = taken == UploadStore::Take::busy;
    co_await access::responseError(writer, request, busy ? 409 : 404,
                                   busy ? "the upload is busy" : "no such upload");
}

// Where a new upload lands: the cleaned folder, and the file's name.
struct Target {
    std::string base;    // the folder named, which must exist
    std::string folder;  // with the sub-folders of relativePath
    std::string name;
};

// From the metadata: "filename" (required), "folder" (default the root) and
// "relativePath", whose folders ("a/b" of "a/b/c.txt") are added below "folder".
std::optional<Target> targetOf(const std::map<std::string, std::string>& metadata) {
    // A name that isn't plain refuses the upload here, before it is joined to a folder path.
    const auto filename = metadata.find("filename");
    if (filename == metadata.end() || !access::isPlainName(filename->second)) return std::nullopt;
    const auto folder = metadata.find("folder");
    Target target;
    target.base = access::cleanClientPath(folder == metadata.end() ? "/" : folder->second);
    target.folder = target.base;
    target.name = filename->second;
    if (const auto relative = metadata.find("relativePath"); relative != metadata.end()) {
        std::string_view rest = relative->second;
        // Cuts off the last part, as the name comes from "filename": "a/b/c.txt" leaves "a/b", and
        // "c.txt" leaves nothing, so no sub-folder is added.
        rest = rest.substr(0, rest.rfind('/') == std::string_view::npos ? 0 : rest.rfind('/'));
        while (!rest.empty()) {
            const std::string_view segment = rest.substr(0, rest.find('/'));
            // The last segment has no slash after it: for "b" the step would be 2 with 1 character
            // left, and remove_prefix past the end is undefined, hence the min.
            rest.remove_prefix(std::min(rest.size(), segment.size() + 1));
            // Doubled or leading slashes give empty segments, which are skipped: "a//b" means the
            // same as "a/b".
            if (segment.empty()) continue;
            if (!access::isPlainName(segment)) return std::nullopt;
            target.folder = share::childOf(target.folder, segment);
        }
    }
    return target;
}

// Holds no state of its own for a request: what must last between requests is in the store. Both
// references must outlive the handler, and the coroutines reach them through this.
class Endpoint {
  public:
    Endpoint(const share::Share& share, UploadStore& store) : share_(share), store_(store) {}

    net::Task<void> serve(net::ResponseWriter& writer, net::Request& request,
                          const net::Params& params) const {
        // Set ahead of every branch, so that refusals carry it too.
        writer.setHeader("Tus-Resumable", version);
        const std::string_view method = request.method();
        // Comes before the version check, because a client asks here which version is spoken and
        // need not send Tus-Resumable yet.
        if (method == "OPTIONS") {
            co_await options(writer);
            co_return;
        }
        if (request.header("Tus-Resumable") != version) {
            writer.setHeader("Tus-Version", version);
            co_await access::responseError(writer, request, 412, "Tus-Resumable 1.0.0 needed");
            co_return;
        }
        // The offset changes with each chunk; a cached HEAD answer would make a client resume at
        // the wrong place.
        writer.setHeader("Cache-Control", "no-store");
        // Leading slashes are dropped, so a bare "/" counts as no id and a POST to it creates an
        // upload.
        std::string_view id = params.get("id");
        while (id.starts_with('/')) id.remove_prefix(1);
        if (id.empty() && method == "POST") {
            co_await create(writer, request);
            co_return;
        }
        // A POST with a well-formed id gets past this check too and ends in the 405 below.
        if (!isUploadId(id)) {
            co_await access::responseError(writer, request, 404, "no such upload");
            co_return;
        }
        // The method coroutines take the id by reference and use it after suspending; this copy
        // lives in the frame that awaits them.
        const std::string upload(id);
        if (method == "HEAD")
            co_await head(writer, request, upload);
        else if (method == "PATCH")
            co_await patch(writer, request, upload);
        else if (method == "DELETE")
            co_await terminate(writer, request, upload);
        else
            co_await access::responseError(writer, request, 405, "method not allowed");
    }

  private:
    static std::string ownerOf(const net::Request& request) {
        // The namespace must be spelled out: a plain ownerOf would find this member and not the
        // function of the store's side.
        return tus::ownerOf(request.user(), request.remoteIP());
    }
    static void setExpires(net::ResponseWriter& writer, std::int64_t expiresMs) {
        writer.setHeader("Upload-Expires", httpDate(expiresMs / 1000));
    }
    static void setOffset(net::ResponseWriter& writer, std::uint64_t offset) {
        writer.setHeader("Upload-Offset", std::to_string(offset));
    }

    net::Task<void> options(net::ResponseWriter& writer) const {
        writer.setHeader("Tus-Version", version);
        writer.setHeader("Tus-Extension",
                         "creation,creation-with-upload,termination,expiration,checksum");
        writer.setHeader("Tus-Checksum-Algorithm", "sha1,sha256");
        // The reserve is held back from the size offered. Both numbers are unsigned, so with 5
        // free and 8 reserved the answer is 0 and not a wrapped huge number. When the free space
        // can't be read, the header is left out.
        const std::uint64_t reserve = fs::uploadReserve();
        const auto free = fs::freeBytes(store_.folderFd());
        if (free) writer.setHeader("Tus-Max-Size", std::to_string(*free > reserve ? *free - reserve : 0));
        co_await writer.send(204, {});
    }

    net::Task<void> create(net::ResponseWriter& writer, net::Request& request) const {
        const auto length = decimal(request.header("Upload-Length"));
        const auto metadata = parseMetadata(request.header("Upload-Metadata"));
        const auto target = metadata ? targetOf(*metadata) : std::nullopt;
        if (!length || !target) {
            co_await access::responseError(writer, request, 400,
                                           "Upload-Length and Upload-Metadata with filename needed");
            co_return;
        }
        // A body without a Content-Length counts as data, through value_or(1); a stated length of
        // 0 doesn't.
        const bool withData = request.hasBody() && request.contentLength().value_or(1) > 0;
        if (withData && !isChunkType(request.header("Content-Type"))) {
            co_await access::responseError(writer, request, 415, "unsupported content type");
            co_return;
        }
        // placeInShare asks the same again at the end, since the right may be withdrawn while the
        // upload is under way.
        if (!share_.allowsWrite(request.user(), target->folder)) {
            co_await access::responseError(writer, request, 403, "has no privilege");
            co_return;
        }
        // Only the base folder must exist now. The sub-folders from relativePath are made by
        // placeInShare when the upload is complete.
        const auto base = share_.stat(target->base);
        if (!base || !base->isDir) {
            co_await access::responseError(writer, request, 409, "no such folder");
            co_return;
        }
        // Spares the client a transfer that would be refused at the end. It reserves nothing: if
        // the name is taken meanwhile, the link in placeInShare fails and gives the 409.
        if (share_.entryExists(share::childOf(target->folder, target->name))) {
            co_await access::responseError(writer, request, 409, "the name is taken");
            co_return;
        }
        if (fs::wouldBreachReserve(store_.folderFd(), *length, fs::uploadReserve())) {
            co_await access::responseError(writer, request, 413, "not enough free space");
            co_return;
        }
        UploadRecord record{ownerOf(request), request.user(), target->folder, target->name,
                            *length, 0, store_.expiryFromNow()};
        // The job gets its own copy of the record and returns the error and the new id as one
        // value.
        auto make = [&store = store_, record] {
            std::pair<std::error_code, std::string> made;
            made.first = store.create(record, made.second);
            return made;
        };
        const auto [ec, id] = co_await net::blocking(std::move(make));
        if (ec == std::errc::too_many_files_open) {
            co_await access::responseError(writer, request, 429, "too many open uploads");
            co_return;
        }
        if (ec) {
            NIMB_LOG_ERROR("creating a resumable upload fail: {}", ec.message());
            co_await access::responseError(writer, request, 500, "internal server error");
            co_return;
        }
        // Set before any data is taken, so that the client learns the address even when patchFrom
        // then answers with an error, and can resume there.
        writer.setHeader("Location", "/tus/" + id);
        setExpires(writer, record.expiresMs);
        // An upload of length 0 is complete at once and needs no PATCH, so it goes through
        // patchFrom to be placed.
        if (withData || *length == 0) {
            co_await patchFrom(writer, request, id, 201);
            co_return;
        }
        co_await writer.send(201, {});
    }

    // Reports only synced bytes: what was written since the last sync is synced first.
    net::Task<void> head(net::ResponseWriter& writer, net::Request& request,
                         const std::string& id) const {
        auto record = store_.find(id, ownerOf(request));
        if (record && store_.hasUnsynced(id)) {
            const auto synced = std::make_shared<async::OnceEvent>();
            store_.requestSync(id, synced);
            co_await synced->wait();
            // Read again after the wait: the offset may have moved, and the upload may be gone.
            record = store_.find(id, ownerOf(request));
        }
        if (!record) {
            co_await access::responseError(writer, request, 404, "no such upload");
            co_return;
        }
        setOffset(writer, record->offset);
        writer.setHeader("Upload-Length", std::to_string(record->length));
        setExpires(writer, record->expiresMs);
        co_await writer.send(200, {});
    }

    net::Task<void> patch(net::ResponseWriter& writer, net::Request& request,
                          const std::string& id) const {
        const metrics::InProgress working(metrics::Work::resumableUpload);
        if (!isChunkType(request.header("Content-Type"))) {
            co_await access::responseError(writer, request, 415, "unsupported content type");
            co_return;
        }
        co_await patchFrom(writer, request, id, 204);
    }

    // Takes the body (none for a creation without data) at the upload's offset, and puts
    // the upload in place once complete. `done` is the status of success.
    net::Task<void> patchFrom(net::ResponseWriter& writer, net::Request& request,
                              const std::string& id, unsigned done) const {
        // The status doubles as the mark of a creation: with 201 the offset is 0 and an
        // Upload-Offset header is not looked at.
        const bool creating = done == 201;
        const auto offset = creating ? std::optional<std::uint64_t>(0)
                                     : decimal(request.header("Upload-Offset"));
        std::optional<Checksum> checksum;
        // Presence is kept apart from the parsed value, so that a malformed checksum is refused
        // instead of the body being taken unchecked.
        const bool hasChecksum = request.hasHeader("Upload-Checksum");
        if (hasChecksum) checksum = parseChecksum(request.header("Upload-Checksum"));
        if (!offset || (hasChecksum && !checksum)) {
            co_await access::responseError(writer, request, 400, "bad Upload-Offset or Upload-Checksum");
            co_return;
        }
        // Stays in this frame until the end, because receiveBody and the placing job work on it by
        // reference.
        UploadStore::Lease lease;
        const UploadStore::Take taken = store_.take(id, ownerOf(request), lease);
        if (taken != UploadStore::Take::ok) {
            co_await refuseTake(writer, request, taken);
            co_return;
        }
        // With 100 bytes received, a request for offset 60 gets 409 and Upload-Offset 100, from
        // which the client can go on.
        if (*offset != lease.received()) {
            setOffset(writer, lease.received());
            co_await access::responseError(writer, request, 409, "Upload-Offset mismatch");
            co_return;
        }
        // Subtracting avoids the overflow a sum could have: of length 100 with 80 received, 20 may
        // come, so a Content-Length of 30 is refused. A body of unstated length is caught by
        // receiveBody as overLength.
        if (request.contentLength() &&
            *request.contentLength() > lease.record().length - lease.received()) {
            co_await access::responseError(writer, request, 413, "past the Upload-Length");
            co_return;
        }
        Received received;
        // Stands when there is no body. An empty PATCH at the full length thus goes on to the
        // placing below, which retries one refused earlier.
        received.offset = lease.received();
        if (request.hasBody()) received = co_await receiveBody(request, store_, lease, checksum);
        // By now receiveBody has settled what is kept of a body that broke off; no answer is sent
        // from here.
        if (received.cut) std::rethrow_exception(received.cut);
        setOffset(writer, received.offset);
        setExpires(writer, lease.record().expiresMs);
        // More than one can be set, as cutting back the data may fail as well. The first match
        // picks the status, and a disk error is logged even when the answer is 413 or 460.
        if (received.overLength || received.mismatch || received.diskError) {
            const unsigned status = received.overLength ? 413
                                    : received.mismatch ? 460
                                    : isOutOfSpace(received.diskError) ? 507
                                                                        : 500;
            if (received.diskError)
                NIMB_LOG_ERROR("writing resumable upload {} fail: {}", id, received.diskError.message());
            co_await access::responseError(writer, request, status,
                                           status == 460   ? "checksum mismatch"
                                           : status == 507 ? "the disk is full"
                                                           : "not kept");
            co_return;
        }
        if (lease.complete()) {
            // Copied first, because placeInShare removes the upload from the store on success and
            // the log line still needs the name.
            const std::string name = lease.record().name;
            // Capturing by reference works because this coroutine waits for the job, so the lease
            // outlasts it.
            auto place = [&share = share_, &store = store_, &lease] {
                return placeInShare(share, store, lease);
            };
            const unsigned refused = co_await net::blocking(std::move(place));
            if (refused != 0) {
                co_await access::responseError(writer, request, refused,
                                               refused == 409 ? "the name is taken" : "not placed");
                co_return;
            }
            const std::string address = access::clientIP(request);
            log::operation({.address = address,
                            .user = request.user(),
                            .action = "upload",
                            .path = name,
                            .status = done},
                           "{} - user({}) uploaded '{}'", address, request.user(), name);
        }
        co_await writer.send(done, {});
    }

    net::Task<void> terminate(net::ResponseWriter& writer, net::Request& request,
                              const std::string& id) const {
        UploadStore::Lease lease;
        // The lease is needed for removal too: while another request holds the upload, the answer
        // is 409 and nothing is deleted.
        const UploadStore::Take taken = store_.take(id, ownerOf(request), lease);
        if (taken != UploadStore::Take::ok) {
            co_await refuseTake(writer, request, taken);
            co_return;
        }
        auto remove = [&store = store_, &lease] {
            store.remove(lease);
            return true;
        };
        co_await net::blocking(std::move(remove));
        co_await writer.send(204, {});
    }

    const share::Share& share_;
    UploadStore& store_;
};

}  // namespace

// A null store turns the feature off: every request, OPTIONS included, is then answered 503.
net::Handler makeTusHandler(const share::Share& share, UploadStore* store) {
    if (store == nullptr) {
        return [](net::ResponseWriter& writer, net::Request& request, const net::Params&) {
            return access::responseError(writer, request, 503, "resumable uploads are off");
        };
    }
    // Copies of the handler share one Endpoint. The coroutine of serve doesn't own it, so a copy
    // must live as long as a request is running.
    auto endpoint = std::make_shared<const Endpoint>(share, *store);
    return [endpoint](net::ResponseWriter& writer, net::Request& request,
                      const net::Params& params) { return endpoint->serve(writer, request, params); };
}

}  // namespace nimb::tus

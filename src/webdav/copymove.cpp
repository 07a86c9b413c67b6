#include <cerrno>
#include <cstdio>

#include "base/textops.hpp"
#include "net/pool.hpp"
#include "webdav/dav_path.hpp"
#include "webdav/lock_check.hpp"
#include "webdav/locks.hpp"
#include "webdav/methods.hpp"
#include "webdav/multistatus.hpp"
#include "webdav/normal_form.hpp"
#include "webdav/props.hpp"
#include "webdav/tree.hpp"

namespace nimb::webdav {

namespace {

struct Transfer {
    std::string from;
    std::string fromDisk;
    std::string to;
    std::string toDisk;
    bool members = true;  // Depth infinity
    bool move = false;
    bool replacing = false;  // the destination exists and goes first
};

// The work on disk, on the blocking pool: removing what the destination held, then a
// rename (a copy and a removal across file systems) or a copy.
// Properties stay with their entries through a rename; a copy gets the original's.
TreeResult transferOnDisk(const share::Share& share, const Transfer& transfer,
                          const TreeLimits& limits, PropertyStore& properties) {
    const RemovalHook removing = propertiesGoWith(properties);
    const CopyHook copied = [&properties](const std::string& from, const std::string& to) {
        properties.copy(from, to);
    };
    if (transfer.replacing) {
        TreeResult removed = removeTree(transfer.toDisk, limits, removing);
        if (!removed.failures.empty() || removed.stopped != TreeStop::none) return removed;
    }
    if (transfer.move) {
        if (::rename(transfer.fromDisk.c_str(), transfer.toDisk.c_str()) == 0) return {};
        if (errno != EXDEV) {
            TreeResult failed;
            failed.failures.push_back(
                {transfer.toDisk, std::error_code(errno, std::generic_category())});
            return failed;
        }
        // The source goes only once all of it has arrived.
        TreeResult arrived =
            copyTree(share, transfer.fromDisk, transfer.toDisk, true, limits, copied);
        if (!arrived.failures.empty() || arrived.stopped != TreeStop::none) return arrived;
        return removeTree(transfer.fromDisk, limits, removing);
    }
    return copyTree(share, transfer.fromDisk, transfer.toDisk, transfer.members, limits, copied);
}

// Overwrite: T or F; nullopt for anything else.
std::optional<bool> parseOverwrite(std::string_view header) {
    header = trimSpacesAndTabs(header);
    if (header.empty() || header == "T" || header == "t") return true;
    if (header == "F" || header == "f") return false;
    return std::nullopt;
}

}  // namespace

net::Task<void> davCopyMove(Dav& dav, bool move) {
    Transfer transfer;
    transfer.move = move;
    transfer.from = dav.path;
    transfer.fromDisk = dav.disk;
    unsigned status = 0;
    const auto destination = pathOfUri(dav.request, dav.request.header("Destination"), status);
    if (!destination) {
        co_await sendReason(dav.writer, status,
                            status == 502 ? "The Destination lies on another server"
                                          : "The Destination header is missing or malformed");
        co_return;
    }
    if (holdsControlCharacters(*destination)) {
        co_await sendReason(dav.writer, 400, "Names may not hold control characters");
        co_return;
    }
    transfer.to = placeMeant(dav.share, *destination);
    transfer.toDisk = dav.share.diskPath(transfer.to).value_or(std::string());
    const auto depth = parseDepth(dav.request.header("Depth"), Depth::infinity);
    const auto overwrite = parseOverwrite(dav.request.header("Overwrite"));
    if (!depth || *depth == Depth::one || (move && *depth != Depth::infinity) || !overwrite) {
        co_await sendReason(dav.writer, 400, "Bad Depth or Overwrite header");
        co_return;
    }
    transfer.members = *depth == Depth::infinity;
    // MOVE takes the entry itself, a link included; COPY reads what it leads to.
    if (move ? !dav.share.entryExists(dav.path) : !dav.share.stat(dav.path)) {
        co_await sendReason(dav.writer, 404, "404 page not found");
        co_return;
    }
    if (transfer.from == transfer.to) {
        co_await sendReason(dav.writer, 403, "Source and destination are the same");
        co_return;
    }
    // Into itself, or over a collection that holds the source: either would lose it.
    const bool overlap =
        isSameOrBelow(transfer.to, transfer.from) || isSameOrBelow(transfer.from, transfer.to);
    if (overlap) {
        co_await sendReason(dav.writer, 403, "Source and destination overlap");
        co_return;
    }
    // Before anything is said about what is there: a link may not reveal it.
    if (dav.share.changeLeadsOut(transfer.to)) {
        co_await sendReason(dav.writer, 403, "The place lies outside the share");
        co_return;
    }
    const std::string toParent = share::parentOf(transfer.to);
    const auto toParentInfo = dav.share.stat(toParent);
    if (!toParentInfo || !toParentInfo->isDir) {
        co_await sendReason(dav.writer, 409, "The destination's parent collection does not exist");
        co_return;
    }
    const std::string fromParent = share::parentOf(transfer.from);
    transfer.replacing = dav.share.entryExists(transfer.to);
    if (transfer.replacing && !*overwrite) {
        co_await sendStatus(dav.writer, 412);
        co_return;
    }
    std::vector<Touched> touched{{transfer.to, true}, {toParent, false}};
    if (move) {
        touched.push_back({transfer.from, true});
        touched.push_back({fromParent, false});
    }
    const bool allowed = co_await mayChange(dav, touched);
    if (!allowed) co_return;

    auto work = [&share = dav.share, transfer, limits = serverTreeLimits(),
                 &properties = dav.properties] {
        return transferOnDisk(share, transfer, limits, properties);
    };
    const TreeResult result = co_await net::blocking(std::move(work));
    // Locks never travel: the destination's went with what it held, the source's with it.
    if (transfer.replacing) dav.locks.removeBelow(transfer.to);
    const bool troubled = co_await sentTreeTrouble(dav, result);
    if (troubled) co_return;
    if (move) dav.locks.removeBelow(transfer.from);
    co_await sendStatus(dav.writer, transfer.replacing ? 204 : 201);
}

}  // namespace nimb::webdav

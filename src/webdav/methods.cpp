/*
 * Answers OPTIONS, GET, HEAD, DELETE and MKCOL, each as a coroutine that sends one response. The
 * two that change the disk go from cheap refusals through mayChange to the change itself, and
 * return at once when a helper has ended the request. DELETE also updates the lock table, but only
 * once the whole tree is gone.
 */
#include <cerrno>
#include <memory>
#include <vector>

#include "base/defs.hpp"
#include "base/log.hpp"
#include "files/staticfiles.hpp"
#include "net/pool.hpp"
#include "webdav/dav_path.hpp"
#include "webdav/lock_check.hpp"
#include "webdav/locks.hpp"
#include "webdav/methods.hpp"
#include "webdav/multistatus.hpp"
#include "webdav/props.hpp"
#include "webdav/tree.hpp"

#include <sys/stat.h>

namespace nimb::webdav {

net::Task<void> davOptions(Dav& dav) {
    dav.writer.setHeader("DAV", "1, 2");
    dav.writer.setHeader("MS-Author-Via", "DAV");
    dav.writer.setHeader("Allow", allowedMethods);
    co_await sendStatus(dav.writer, 200);
}

net::Task<void> davGet(Dav& dav) {
    const auto info = dav.share.stat(dav.path);
    if (!info) {
        co_await sendReason(dav.writer, 404, "404 page not found");
        co_return;
    }
    // A folder is served as asked, with or without its final '/': clients that are
    // redirected show it empty.
    std::string path = dav.path;
    if (info->isDir && path != "/") path.push_back('/');
    // Listings are filtered for the current user. The filter holds `dav` by reference, which works
    // because this coroutine waits for serveFile to finish.
    const files::EntryFilter shown = [&dav](const net::Request&, std::string_view folder,
                                            std::string_view name) {
        return dav.share.visibleTo(dav.user, folder, name);
    };
    co_await files::serveFile(dav.writer, dav.request, dav.files, std::move(path), shown, true);
}

net::Task<void> davDelete(Dav& dav) {
    if (dav.path == "/") {
        co_await sendReason(dav.writer, 403, "The share itself cannot be deleted");
        co_return;
    }
    const auto depth = parseDepth(dav.request.header("Depth"), Depth::infinity);
    // A folder is deleted with all it holds, so a request for less is refused before anything is
    // touched.
    if (depth != Depth::infinity) {
        co_await sendReason(dav.writer, 400, "DELETE takes Depth: infinity only");
        co_return;
    }
    // The entry itself goes, a link without what it leads to (the link rule judged the
    // folder that holds it).
    if (!dav.share.entryExists(dav.path)) {
        co_await sendReason(dav.writer, 404, "404 page not found");
        co_return;
    }
    // Deleting changes the entry and also its parent's list of members, so both are put to
    // mayChange.
    const std::vector<Touched> touched{{dav.path, true}, {share::parentOf(dav.path), false}};
    const bool allowed = co_await mayChange(dav, touched);
    if (!allowed) co_return;
    // The disk path and limits are copied into the job, while the property store is only referred
    // to; it stays valid because the coroutine is suspended until the job ends.
    auto remove = [disk = dav.disk, limits = serverTreeLimits(), &properties = dav.properties] {
        return removeTree(disk, limits, propertiesGoWith(properties));
    };
    const TreeResult result = co_await net::blocking(std::move(remove));
    const bool troubled = co_await sentTreeTrouble(dav, result);
    if (troubled) co_return;
    // Reached only after complete success. If the removal stopped early or some members failed,
    // the locks stay, since part of the tree may still exist.
    dav.locks.removeBelow(dav.path);
    co_await sendStatus(dav.writer, 204);
}

net::Task<void> davMkcol(Dav& dav) {
    if (dav.request.hasBody()) {
        co_await sendReason(dav.writer, 415, "MKCOL takes no body");
        co_return;
    }
    // This early look gives a clear reason; mkdirat below is what really decides, as another
    // request may create the name in between.
    if (dav.share.entryExists(dav.path)) {
        co_await sendReason(dav.writer, 405, "Something of that name exists");
        co_return;
    }
    const bool noParent = co_await refusedForMissingParent(dav, dav.path);
    if (noParent) co_return;
    const std::vector<Touched> touched{{share::parentOf(dav.path), false}, {dav.path, false}};
    const bool allowed = co_await mayChange(dav, touched);
    if (!allowed) co_return;
    share::Share::Place place;
    std::error_code error = dav.share.placeForChange(dav.path, place);
    // The folder is made relative to the open descriptor in `place`, so the parent's path is not
    // resolved again. The process umask narrows 0777, and errno is read before another call can
    // change it.
    if (!error && ::mkdirat(place.folder.get(), place.name.c_str(), 0777) != 0)
        error = {errno, std::generic_category()};
    if (error) {
        // Losing that race gives the same 405 as the early check, instead of the general status
        // for a failed change.
        co_await sendStatus(dav.writer, error == std::errc::file_exists
                                            ? 405
                                            : share::statusOf(error, share::Act::change));
        co_return;
    }
    co_await sendStatus(dav.writer, 201);
}

}  // namespace nimb::webdav

/*
 * Removes, renames and creates entries of the share, and tells whether one exists. The three
 * changing handlers work alike: they clean the path, answer 400 or 403 before touching the disk,
 * make the change, answer 500 if it fails, and otherwise send the success and then log the
 * operation. As the log entry comes after the answer, an exception thrown while sending leaves a
 * finished change without one. Tests use the cleaned path, and the handlers differ in whether the
 * link rule is asked about the entry or about its parent folder.
 */
#include "api/manage.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>

#include "access/clientpath.hpp"
#include "access/session.hpp"
#include "base/operation_log.hpp"
#include "base/log.hpp"
#include "forms/forms.hpp"
#include "forms/urlencoded.hpp"
#include "net/pool.hpp"

namespace nimb::api {

namespace {

// Renames an entry within its folder without ever replacing an entry that appeared after
// the existence test.
std::error_code renameNoReplace(int folder, const std::string& from, const std::string& to) {
    // With this flag the kernel tests and renames in one step. If "b" appears after the caller's
    // own test, the call fails with EEXIST, which is returned as it is and ends as a 500; only
    // EINVAL leads on to the plain rename.
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL) return {errno, std::generic_category()};
    // A file system without the flag: the plain rename after the test is the best it offers.
    if (::renameat(folder, from.c_str(), folder, to.c_str()) == 0) return {};
    return {errno, std::generic_category()};
}

// Besides malformed input this answers a delete of something missing and a rename or new folder
// whose name is taken, so a client cannot tell these apart by the status.
net::Task<void> invalidParameter(net::ResponseWriter& writer, net::Request& request) {
    co_await access::responseError(writer, request, 400, "invalid parameter");
}

// The text is fixed: the system's own error message is not passed to the client.
net::Task<void> internalError(net::ResponseWriter& writer, net::Request& request) {
    co_await access::responseError(writer, request, 500, "internal server error");
}

// A change through a link that leads out of the share.
net::Task<void> refuseOutside(net::ResponseWriter& writer, net::Request& request) {
    co_await access::responseError(writer, request, 403, "has no privilege");
}

}  // namespace

net::Task<void> deletefile(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&) {
    const std::string field = co_await forms::formValue(request, "filepath");
    const std::string asked = forms::queryUnescape(field);
    // The cleaned form decides what is removed, while the log entry keeps the path as the client
    // asked for it.
    const std::string clean = access::cleanClientPath(asked);
    const auto target = share.diskPath(clean);
    // The root is refused so that the share itself can never be removed, and the target must be
    // tested before it is dereferenced below.
    if (clean == "/" || !target || !share.entryExists(clean)) {
        co_await invalidParameter(writer, request);
        co_return;
    }
    // The entry itself goes, a link without what it points to: its folder is what counts.
    if (share.changeLeadsOut(share::parentOf(clean))) {
        co_await refuseOutside(writer, request);
        co_return;
    }
    // A big tree takes long to remove: off the I/O thread.
    auto removeTree = [path = *target] {
        std::error_code error;
        // A symbolic link is removed without being followed. A path that has vanished since the
        // test is no error and still gives 204. After a failure, whatever was already removed
        // stays gone.
        std::filesystem::remove_all(path, error);
        return error;
    };
    const std::error_code error = co_await net::blocking(std::move(removeTree));
    if (error) {
        NIMB_LOG_ERROR("remove '{}' with its contents fail: {}", *target, error.message());
        co_await internalError(writer, request);
        co_return;
    }
    co_await writer.send(204, {});
    const std::string address = access::clientIP(request);
    log::operation({.address = address,
                    .user = request.user(),
                    .action = "remove",
                    .path = asked,
                    .status = 204},
                   "{} - user({}) removed '{}'", address, request.user(), asked);
}

net::Task<void> rename(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&) {
    const std::string oldClean = co_await access::clientPathField(request, "old");
    const std::string newField = co_await forms::formValue(request, "new");
    const std::string newName = forms::queryUnescape(newField);
    const auto source = share.diskPath(oldClean);
    // A plain name holds no "/" and is not "..", which keeps the entry in its folder. The root has
    // no folder to be renamed in.
    if (oldClean == "/" || !source || !access::isPlainName(newName)) {
        co_await invalidParameter(writer, request);
        co_return;
    }
    if (share.changeLeadsOut(share::parentOf(oldClean))) {  // a link is renamed, not what it points to
        co_await refuseOutside(writer, request);
        co_return;
    }
    // For "/docs/a.txt" and the new name "b.txt" this looks up "/docs/b.txt". It gives the
    // ordinary clash its 400, an entry's own present name included; a clash that arises later is
    // left to renameNoReplace.
    if (share.entryExists(share::childOf(share::parentOf(oldClean), newName))) {
        co_await invalidParameter(writer, request);
        co_return;
    }
    share::Share::Place place;
    // A set error code counts as true, so a failing placeForChange stops the test before the
    // rename could use an unfilled place. The rename then works on the open folder and a bare
    // name, not on a path resolved anew. A missing source is not tested for earlier, so it ends
    // here as a 500.
    if (share.placeForChange(oldClean, place) ||
        renameNoReplace(place.folder.get(), place.name, newName)) {
        co_await internalError(writer, request);
        co_return;
    }
    co_await writer.send(201, {});
    const std::string address = access::clientIP(request);
    log::operation({.address = address,
                    .user = request.user(),
                    .action = "rename",
                    .path = oldClean,
                    .to = newName,
                    .status = 201},
                   "{} - user({}) renamed '{}' to '{}'", address, request.user(), place.name,
                   newName);
}

net::Task<void> createDir(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&) {
    const std::string field = co_await forms::formValue(request, "filepath");
    const std::string asked = forms::queryUnescape(field);
    const std::string clean = access::cleanClientPath(asked);
    const auto target = share.diskPath(clean);
    // This test is what refuses an existing folder, because create_directories does not treat one
    // as an error.
    if (!target || share.entryExists(clean)) {
        co_await invalidParameter(writer, request);
        co_return;
    }
    // Unlike delete and rename, this asks about the whole path and not its parent, since missing
    // folders may be created at several levels.
    if (share.changeLeadsOut(clean)) {
        co_await refuseOutside(writer, request);
        co_return;
    }
    std::error_code error;
    // With only "/a" present, "/a/b/c" makes "/a/b" first; if "c" then fails, "/a/b" stays. A
    // folder that another request made since the test is no error and gives 201.
    std::filesystem::create_directories(*target, error);  // 0777 before the umask
    if (error) {
        NIMB_LOG_ERROR("create directory '{}' with its parents fail: {}", *target, error.message());
        co_await internalError(writer, request);
        co_return;
    }
    co_await writer.send(201, {});
    const std::string address = access::clientIP(request);
    log::operation({.address = address,
                    .user = request.user(),
                    .action = "mkdir",
                    .path = asked,
                    .status = 201},
                   "{} - user({}) created directory '{}'", address, request.user(), asked);
}

net::Task<void> isexist(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&) {
    const std::string clean = co_await access::clientPathField(request, "file");
    const auto target = share.diskPath(clean);
    // A path that leads out is reported exactly like a missing one, so the answer does not reveal
    // what lies there. The null test comes first and spares the other lookups.
    const bool absent =
        !target || share.changeLeadsOut(clean) || !share.entryExists(clean);
    co_await writer.send(absent ? 404 : 201, {});
}

}  // namespace nimb::api

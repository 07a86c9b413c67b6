/*
 * Answers a request for a folder with a zip archive written while it is being made. Every check
 * stands before the header: once status 200 is out, a later failure can no longer change it. The
 * log entry waits for the end of the stream so that it can carry the number of body bytes written,
 * and a client that went away is logged before its exception goes on.
 */
#include "api/folderzip.hpp"

#include <cerrno>
#include <exception>

#include <sys/stat.h>

#include "access/clientpath.hpp"
#include "access/session.hpp"
#include "api/archive_stream.hpp"
#include "base/operation_log.hpp"
#include "base/log.hpp"

namespace nimb::api {

net::Task<void> downloadDir(const share::Share& share, net::ResponseWriter& writer, net::Request& request,
                            const net::Params&) {
    const std::string_view asked = access::downloadDirFolder(request.path());
    const std::string clean = access::cleanClientPath(asked);
    const auto folder = share.diskPath(clean);
    struct stat st {};
    // The lstat looks at the entry itself, so a dangling link counts as present in this test, and
    // an error other than ENOENT does not refuse by itself.
    if (!folder || (::lstat(folder->c_str(), &st) != 0 && errno == ENOENT) ||
        share.changeLeadsOut(clean)) {
        co_await access::responseError(writer, request, 400, "invalid parameter");
        co_return;
    }

    writer.setHeader("Connection", "Keep-Alive");
    writer.setHeader("Content-Type", "application/zip");
    writer.writeHeader(200);
    // Leaving here also skips the log entry, so a HEAD is not recorded as a download.
    if (writer.bodySuppressed()) co_return;  // HEAD: nothing to compress

    // Named before the co_await: GCC 12 destroys a temporary made there twice.
    zip::ArchiveOptions options = archiveOptionsFor(share, request.user(), clean);
    const std::exception_ptr clientGone =
        co_await streamArchive(writer, *folder, std::move(options), "downloadDir");

    // Any run of leading slashes becomes one: "docs" and "//docs" are both logged as "/docs".
    std::string_view logged = asked;
    while (logged.starts_with('/')) logged.remove_prefix(1);
    const std::string address = access::clientIP(request);
    const std::string shown = "/" + std::string(logged);
    log::operation({.address = address,
                    .user = request.user(),
                    .action = "download",
                    .path = shown,
                    .status = 200,
                    .bytes = writer.bodyBytesWritten()},
                   "{} - user({}) downloaded '{}'", address, request.user(), shown);
    if (clientGone) std::rethrow_exception(clientGone);
}

}  // namespace nimb::api

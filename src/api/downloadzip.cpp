#include "api/downloadzip.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/clientpath.hpp"
#include "access/session.hpp"
#include "api/archive_stream.hpp"
#include "base/operation_log.hpp"
#include "base/log.hpp"
#include "forms/forms.hpp"
#include "forms/urlencoded.hpp"
#include "net/httputil.hpp"
#include "net/pool.hpp"

namespace nimb::api {

namespace {

// Far more than a page shows at once; a longer list is refused before anything is looked up.
constexpr std::size_t maxNames = 10'000;

// The entry names of the form, decoded, in byte order, each once; nullopt when one does not
// decode or is not a plain name of that folder ("", ".", "..", or holding "/").
std::optional<std::vector<std::string>> entryNames(const std::vector<std::string_view>& fields) {
    std::vector<std::string> names;
    names.reserve(fields.size());
    for (const std::string_view field : fields) {
        auto name = forms::tryComponentUnescape(field);
        if (!name || !access::isPlainName(*name)) return std::nullopt;
        names.push_back(std::move(*name));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Why the caller's archive of these entries of the folder cannot be made; 0 when it can.
// Looks every entry up on disk, so it runs on the blocking pool.
unsigned refusalOf(const share::Share& share, const std::string& user, const std::string& folder,
                   const std::vector<std::string>& names) {
    // Among the root's entries each has a mask of its own, tested before anything is told
    // about it; below the root the folder's mask, tested at the front door, holds for all.
    for (const std::string& name : names)
        if (!share.visibleTo(user, folder, name)) return 403;
    // Missing, neither file nor folder, or reached through a link that leads out.
    const auto info = share.stat(folder);
    if (!info || !info->isDir) return 404;
    for (const std::string& name : names)
        if (!share.stat(share::childOf(folder, name))) return 404;
    return 0;
}

// What the browser saves the archive as: the folder's own name, "download" for the share.
std::string archiveFileName(const std::string& cleanFolder) {
    if (cleanFolder == "/") return "download.zip";
    return cleanFolder.substr(cleanFolder.rfind('/') + 1) + ".zip";
}

net::Task<void> refuse(net::ResponseWriter& writer, net::Request& request, unsigned status) {
    const std::string_view message = status == 403   ? "has no privilege"
                                     : status == 404 ? "not found"
                                                     : "invalid parameter";
    co_await access::responseError(writer, request, status, message);
}

}  // namespace

net::Task<void> downloadZip(const share::Share& share, net::ResponseWriter& writer,
                            net::Request& request, const net::Params&) {
    const forms::FormValues* form = co_await forms::readForm(request);
    const std::vector<std::string_view> fields = form->all("name");
    if (fields.size() > maxNames) {
        const std::string tooMany = "too many names (at most " + std::to_string(maxNames) + ")";
        co_await access::responseError(writer, request, 400, tooMany);
        co_return;
    }
    auto decoded = entryNames(fields);
    if (!form->has("folder") || !decoded || decoded->empty()) {
        co_await refuse(writer, request, 400);
        co_return;
    }
    // Read as the front door read it for the mask test.
    const std::string clean = co_await access::clientPathField(request, "folder");
    const auto folder = share.diskPath(clean);
    const auto names = std::make_shared<const std::vector<std::string>>(std::move(*decoded));
    auto lookUp = [&share, user = request.user(), clean, names] {
        return refusalOf(share, user, clean, *names);
    };
    const unsigned refusal = co_await net::blocking(std::move(lookUp));
    if (!folder || refusal != 0) {
        co_await refuse(writer, request, folder ? refusal : 404);
        co_return;
    }

    writer.setHeader("Connection", "Keep-Alive");
    writer.setHeader("Content-Type", "application/zip");
    writer.setHeader("Content-Disposition", net::attachmentDisposition(archiveFileName(clean)));
    writer.writeHeader(200);

    // Named before the co_await: GCC 12 destroys a temporary made there twice.
    zip::ArchiveOptions options = archiveOptionsFor(share, request.user(), clean);
    options.topLevelNames = *names;
    const std::exception_ptr clientGone =
        co_await streamArchive(writer, *folder, std::move(options), "downloadZip");

    const std::string address = access::clientIP(request);
    for (const std::string& name : *names) {
        const std::string shown = share::childOf(clean, name);
        log::operation({.address = address,
                        .user = request.user(),
                        .action = "download",
                        .path = shown,
                        .status = 200},
                       "{} - user({}) downloaded '{}'", address, request.user(), shown);
    }
    if (clientGone) std::rethrow_exception(clientGone);
}

}  // namespace nimb::api

#include "webdav/context.hpp"

#include <cerrno>

#include <sys/stat.h>

#include "access/clientpath.hpp"
#include "api/caller.hpp"
#include "base/textops.hpp"
#include "webdav/dav_path.hpp"
#include "webdav/xml_writer.hpp"

namespace nimb::webdav {

std::optional<std::string> diskOf(const std::string& path) {
    return api::diskPathOf(path);
}

std::optional<files::FileInfo> statDisk(const std::string& disk) {
    struct stat st {};
    if (::stat(disk.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::nullopt;
    // A link anywhere on the way that leads out of its top-level folder: nothing at all.
    if (api::leavesItsTopFolder(disk)) return std::nullopt;
    return files::infoOf(st);
}

std::optional<files::FileInfo> statPath(const std::string& path) {
    const auto disk = diskOf(path);
    return disk ? statDisk(*disk) : std::nullopt;
}

bool entryExists(const std::string& disk) {
    struct stat st {};
    return ::lstat(disk.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool changeLeavesShare(const std::string& disk) {
    return api::leavesItsTopFolder(disk);
}

unsigned linkRuleStatus(std::string_view method, const std::string& path, const std::string& disk) {
    if (method == "DELETE" || method == "MOVE") {
        const auto folder = diskOf(parentOf(path));
        return folder && changeLeavesShare(*folder) ? 403 : 0;
    }
    const bool reads =
        method == "GET" || method == "HEAD" || method == "PROPFIND" || method == "COPY";
    const bool changes = method == "PUT" || method == "MKCOL" || method == "PROPPATCH" ||
                         method == "LOCK" || method == "UNLOCK";
    if ((!reads && !changes) || !changeLeavesShare(disk)) return 0;
    return reads ? 404 : 403;
}

std::string pathOfDisk(const std::string& disk) {
    static const std::string root = diskOf("/").value_or("/");
    if (disk.size() <= root.size()) return "/";
    return disk.substr(root.size());
}

unsigned statusOfError(std::error_code error) {
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
        error == std::errc::read_only_file_system)
        return 403;
    if (error == std::errc::no_space_on_device || error.value() == EDQUOT) return 507;
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        return 409;
    if (error == std::errc::filename_too_long) return 414;
    return 500;
}

net::Task<void> sendStatus(net::ResponseWriter& writer, unsigned status) {
    co_await writer.send(status, {});
}

net::Task<void> sendCondition(net::ResponseWriter& writer, unsigned status,
                              std::string_view condition, std::string_view inner) {
    std::string body(xmlDeclaration);
    body += "<D:error xmlns:D=\"DAV:\"><D:";
    body += condition;
    if (inner.empty()) {
        body += "/>";
    } else {
        body += ">";
        body += inner;
        body += "</D:";
        body += condition;
        body += ">";
    }
    body += "</D:error>\n";
    writer.setHeader("Content-Type", "application/xml; charset=\"utf-8\"");
    co_await writer.send(status, body);
}

net::Task<void> sendReason(net::ResponseWriter& writer, unsigned status, std::string_view reason) {
    co_await writer.sendError(status, reason);
}

net::Task<bool> refusedForMissingParent(net::ResponseWriter& writer, const std::string& path) {
    const auto parent = path == "/" ? std::nullopt : statPath(parentOf(path));
    if (parent && parent->isDir) co_return false;
    co_await sendReason(writer, 409, "The parent collection does not exist");
    co_return true;
}

std::optional<Depth> parseDepth(std::string_view header, Depth absent) {
    header = trimSpacesAndTabs(header);
    if (header.empty()) return absent;
    if (header == "0") return Depth::zero;
    if (header == "1") return Depth::one;
    if (iequals(header, "infinity")) return Depth::infinity;
    return std::nullopt;
}

net::Task<std::string> readXmlBody(net::Request& request) {
    if (!request.hasBody()) co_return std::string();
    co_return co_await request.readBodyAll(maxXmlBody);
}

}  // namespace nimb::webdav

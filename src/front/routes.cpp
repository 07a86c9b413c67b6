#include "front/route_table.hpp"

#include <memory>

#include "access/account.hpp"
#include "access/clientpath.hpp"
#include "access/login.hpp"
#include "api/downloadzip.hpp"
#include "api/folderzip.hpp"
#include "api/listing.hpp"
#include "api/manage.hpp"
#include "api/newtext.hpp"
#include "api/preview.hpp"
#include "api/upload.hpp"
#include "base/defs.hpp"
#include "files/staticfiles.hpp"
#include "front/health.hpp"
#include "front/metrics_endpoint.hpp"
#include "tus/tus.hpp"
#include "web/page_security.hpp"
#include "web/pages.hpp"
#include "webdav/root_probe.hpp"
#include "webdav/webdav.hpp"

namespace nimb::front {

namespace {

// The folders the download routes name in their paths, read as their handlers read them.
std::string sharedFileOf(const net::Request&, const net::Params& params) {
    return std::string(params.get("filepath"));
}

std::string zippedFolderOf(const net::Request& request, const net::Params&) {
    return std::string(access::downloadDirFolder(request.path()));
}

// A handler of the JSON API, handed the share it works on.
using ShareHandler = net::Task<void> (*)(const share::Share&, net::ResponseWriter&, net::Request&,
                                         const net::Params&);
net::Handler over(const share::Share& share, ShareHandler handler) {
    return [&share, handler](net::ResponseWriter& writer, net::Request& request,
                             const net::Params& params) {
        return handler(share, writer, request, params);
    };
}

}  // namespace

RouteTable makeRouteTable(const share::Share& share, tus::UploadStore* uploads) {
    using Rule = AccessRule;
    RouteTable table;
    table.add("GET", "/", web::myRender("filelist"), Rule::open());
    table.add("GET", "/contact", web::myRender("contact"), Rule::open());
    table.add("GET", "/donate", web::myRender("donate"), Rule::open());
    table.add("POST", "/session", access::login, Rule::open());
    table.add("DELETE", "/session", access::logout, Rule::open());
    table.add("GET", "/files", over(share, api::listfile), Rule::signedIn());
    table.add("DELETE", "/rmfiles", over(share, api::deletefile), Rule::folderInField("filepath"));
    table.add("POST", "/newdir", over(share, api::createDir), Rule::folderInField("filepath"));
    table.add("POST", "/newtext", over(share, api::newtext), Rule::folderInField("filepath"));
    // The upload may name its folder after the file's data: it tests the mask itself
    // before the file becomes visible.
    table.add("POST", "/upload", over(share, api::upload), Rule::handlerChecks());
    // Resumable uploads name their folder in their metadata, and an upload's later
    // requests name only its ID: the handler tests the mask at creation and completion.
    const net::Handler resumable = tus::makeTusHandler(share, uploads);
    for (std::string_view method : tus::methods)
        table.add(method, tus::routePattern, resumable, Rule::handlerChecks());
    table.add("GET", "/downloaddir/*dir", over(share, api::downloadDir),
              Rule::folderInPath(zippedFolderOf));
    // Names the folder in its form, as the list of entries can be long; it only reads.
    table.add("POST", "/downloadzip", over(share, api::downloadZip),
              Rule::folderReadInField("folder"));
    table.add("GET", "/exist", over(share, api::isexist), Rule::folderInField("file"));
    table.add("POST", "/rename", over(share, api::rename), Rule::folderInField("old"));
    // Answers refused callers itself, with the empty answer every failure gets.
    table.add("GET", "/preview", over(share, api::previewHandler), Rule::open());
    // A folder index of the root shows what the listing shows.
    auto shownInIndex = [&share](const net::Request& request, std::string_view folder,
                                 std::string_view name) {
        return share.visibleTo(request.user(), folder, name);
    };
    table.add("GET", "/shared/*filepath",
              files::fileServer(std::make_shared<const files::DiskFileSystem>(share), "filepath",
                                shownInIndex),
              Rule::folderInPath(sharedFileOf));
    table.add("GET", "/asset/*filepath", web::assetServer(), Rule::open());
    const std::string davTree = "/webdav/*" + std::string(webdav::webdavPathParam);
    const net::Handler dav =
        webdav::makeWebdavHandler(share, {settings().webdavInfinity, settings().webdavLocks,
                                          settings().webdavChecksums});
    for (std::string_view method : webdav::webdavMethods) {
        table.add(method, "/webdav", dav, Rule::basicAuth());
        table.add(method, davTree, dav, Rule::basicAuth());
    }
    table.add("PROPFIND", "/", webdav::serverRootPropfind, Rule::open());
    // For load balancers and service managers: no login, and they say nothing of the share.
    table.add("GET", "/healthz", healthz, Rule::open());
    table.add("GET", "/readyz", readyz(share), Rule::open());
    // Loopback clients only, unless metrics.allow names others: the handler decides.
    table.add("GET", "/metrics", metricsEndpoint, Rule::open());
    return table;
}

}  // namespace nimb::front

#include "front/route_table.hpp"

#include <memory>

#include "access/account.hpp"
#include "access/clientpath.hpp"
#include "access/login.hpp"
#include "api/folderzip.hpp"
#include "api/listing.hpp"
#include "api/manage.hpp"
#include "api/newtext.hpp"
#include "api/preview.hpp"
#include "api/upload.hpp"
#include "base/defs.hpp"
#include "files/staticfiles.hpp"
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

// A folder index of the root shows what the listing shows.
bool shownInIndex(const net::Request& request, std::string_view folder, std::string_view name) {
    return folder != "/" || access::isVisibleAtRoot(request.user(), std::string(name));
}

}  // namespace

RouteTable makeRouteTable() {
    using Rule = AccessRule;
    RouteTable table;
    table.add("GET", "/", web::myRender("filelist"), Rule::open());
    table.add("GET", "/contact", web::myRender("contact"), Rule::open());
    table.add("GET", "/donate", web::myRender("donate"), Rule::open());
    table.add("POST", "/session", access::login, Rule::open());
    table.add("DELETE", "/session", access::logout, Rule::open());
    table.add("GET", "/files", api::listfile, Rule::signedIn());
    table.add("DELETE", "/rmfiles", api::deletefile, Rule::folderInField("filepath"));
    table.add("POST", "/newdir", api::createDir, Rule::folderInField("filepath"));
    table.add("POST", "/newtext", api::newtext, Rule::folderInField("filepath"));
    // The upload may name its folder after the file's data: it tests the mask itself
    // before the file becomes visible.
    table.add("POST", "/upload", api::upload, Rule::handlerChecks());
    table.add("GET", "/downloaddir/*dir", api::downloadDir, Rule::folderInPath(zippedFolderOf));
    table.add("GET", "/exist", api::isexist, Rule::folderInField("file"));
    table.add("POST", "/rename", api::rename, Rule::folderInField("old"));
    // Answers refused callers itself, with the empty answer every failure gets.
    table.add("GET", "/preview", api::previewHandler, Rule::open());
    auto shared =
        std::make_shared<const files::DiskFileSystem>(settings().path, settings().linksOutside);
    table.add("GET", "/shared/*filepath",
              files::fileServer(std::move(shared), "filepath", shownInIndex),
              Rule::folderInPath(sharedFileOf));
    table.add("GET", "/asset/*filepath", web::assetServer(), Rule::open());
    const std::string davTree = "/webdav/*" + std::string(webdav::webdavPathParam);
    for (std::string_view method : webdav::webdavMethods) {
        table.add(method, "/webdav", webdav::webdavHandler, Rule::basicAuth());
        table.add(method, davTree, webdav::webdavHandler, Rule::basicAuth());
    }
    table.add("PROPFIND", "/", webdav::serverRootPropfind, Rule::open());
    return table;
}

}  // namespace nimb::front

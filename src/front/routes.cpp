#include "front/routes.hpp"

#include <memory>

#include "access/login.hpp"
#include "api/folderzip.hpp"
#include "api/listing.hpp"
#include "api/manage.hpp"
#include "api/newtext.hpp"
#include "api/upload.hpp"
#include "base/defs.hpp"
#include "files/staticfiles.hpp"

namespace nimb::front {

void registerRoutes(net::Router& router) {
    // The page, asset and preview routes join this table as their handlers arrive.
    router.add("POST", "/session", access::login);
    router.add("DELETE", "/session", access::logout);
    router.add("GET", "/files", api::listfile);
    router.add("DELETE", "/rmfiles", api::deletefile);
    router.add("POST", "/newdir", api::createDir);
    router.add("POST", "/newtext", api::newtext);
    router.add("POST", "/upload", api::upload);
    router.add("GET", "/downloaddir/*dir", api::downloadDir);
    router.add("GET", "/exist", api::isexist);
    router.add("POST", "/rename", api::rename);
    auto shared = std::make_shared<const files::DiskFileSystem>(settings().path);
    router.add("GET", "/shared/*filepath", files::fileServer(std::move(shared)));
}

}  // namespace nimb::front

/*
 * Turns a path named by a client into a place on disk, and tells whether symbolic links carry such
 * a place out of the folder it starts in. The text is unescaped and cleaned before it is joined to
 * the share's root; the link test alone resolves real paths.
 */
#include "api/caller.hpp"

#include "access/clientpath.hpp"
#include "base/defs.hpp"
#include "forms/forms.hpp"
#include "forms/urlencoded.hpp"
#include "fs/real_path.hpp"

namespace nimb::api {

net::Task<std::string> clientPathField(net::Request& request, std::string_view field) {
    const std::string value = co_await forms::formValue(request, field);
    co_return access::cleanClientPath(forms::queryUnescape(value));
}

bool leavesItsTopFolder(const std::string& diskPath) {
    if (settings().linksOutside) return false;
    // Settings are final before serving, so the share's own real path is taken once.
    static const std::string realShare = fs::resolvedPath(settings().path);
    const std::string share = access::underRoot(settings().path, "/");
    // A path that does not begin with the share's root leaves this empty, so the boundary is then
    // the one for the root itself.
    const std::string_view relative =
        diskPath.starts_with(share) ? std::string_view(diskPath).substr(share.size()) : "";
    return !fs::isWithin(fs::linkBoundary(realShare, relative), fs::resolvedPath(diskPath));
}

std::optional<std::string> diskPathOf(std::string_view cleanPath) {
    if (cleanPath.find('\0') != std::string_view::npos) return std::nullopt;
    return access::underRoot(settings().path, cleanPath);
}

}  // namespace nimb::api

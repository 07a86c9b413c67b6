#pragma once
#include "base/prelude.hpp"

#include "net/handler.hpp"

// What WebDAV clients ask of the server's root before they use "/webdav" (Windows'
// mini-redirector, GNOME and KDE walk up to "/"): the web page at "/" stays as it is.
namespace nimb::webdav {

// Adds the headers that say the server speaks WebDAV (to an OPTIONS answer).
void announceDav(net::ResponseWriter& writer);

// PROPFIND on "/": the root as a collection holding "/webdav/", and nothing of the share.
net::Task<void> serverRootPropfind(net::ResponseWriter& writer, net::Request& request,
                                   const net::Params& params);

}  // namespace nimb::webdav

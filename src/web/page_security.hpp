#pragma once
#include "base/prelude.hpp"

#include <string_view>

#include "net/handler.hpp"
#include "net/http.hpp"

// The guard rails of our own pages and assets in the browser.
namespace nimb::web {

// Scripts, styles, pictures and fonts from this site only (styles may also be set inline,
// as the client and the operator's notice do; pictures may be data: URLs, as the QR code
// is); no plug-ins; never inside another site's frame.
inline constexpr std::string_view pagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; object-src 'none'; base-uri 'self'; form-action 'self'; "
    "frame-ancestors 'none'";

// The policy, frame refusal for browsers without frame-ancestors, and no address sent to
// other sites.
void addPageHeaders(net::ResponseWriter& writer);

// The handler of /asset/*filepath: the embedded assets, each with the page headers.
net::Handler assetServer();

}  // namespace nimb::web

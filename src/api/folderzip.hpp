#pragma once
#include "base/prelude.hpp"

#include "net/handler.hpp"
#include "share/share.hpp"

namespace nimb::api {

// GET /downloaddir/<folder>[.zip]: the folder and everything below it as a zip archive,
// made on the archive pool and streamed to the client as it is made.
net::Task<void> downloadDir(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&);

}  // namespace nimb::api

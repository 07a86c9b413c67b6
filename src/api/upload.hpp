#pragma once
#include "base/prelude.hpp"

#include "net/handler.hpp"
#include "share/share.hpp"

namespace nimb::api {

// POST /upload: the multipart part "file" becomes a new file in the folder named by the
// field "folder", streamed to disk as it arrives and given its name only when complete.
net::Task<void> upload(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&);

}  // namespace nimb::api

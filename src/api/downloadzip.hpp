#pragma once
#include "base/prelude.hpp"

#include "net/handler.hpp"
#include "share/share.hpp"

namespace nimb::api {

// POST /downloadzip: chosen entries of one folder as one zip archive, each with all it
// holds, made on the archive pool and streamed to the client as it is made. The form names
// the folder in "folder" (a client path, escaped as every path field) and each entry in a
// "name" field of its own (the name percent-encoded).
net::Task<void> downloadZip(const share::Share& share, net::ResponseWriter& writer,
                            net::Request& request, const net::Params&);

}  // namespace nimb::api

#pragma once
#include "base/prelude.hpp"

#include "net/handler.hpp"
#include "share/share.hpp"

// Changing and probing the shared directory: delete, rename, new folder, exists.
namespace nimb::api {

// DELETE /rmfiles: "filepath", a file or a folder with everything below it.
net::Task<void> deletefile(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&);
// POST /rename: "old" gets the plain name "new" in its own folder; never replaces anything.
net::Task<void> rename(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&);
// POST /newdir: "filepath" and every missing folder above it.
net::Task<void> createDir(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&);
// GET /exist: 201 when "file" names something, 404 when it does not.
net::Task<void> isexist(const share::Share& share, net::ResponseWriter& writer, net::Request& request, const net::Params&);

}  // namespace nimb::api

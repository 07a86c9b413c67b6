#pragma once
#include "base/prelude.hpp"

#include <exception>
#include <string>
#include <string_view>

#include "net/handler.hpp"
#include "share/share.hpp"
#include "zip/folder_archive.hpp"

namespace nimb::api {

// What the archive of a share's folder holds for a caller: at the root, only the top-level
// folders the caller may see; below, links only where the link rule lets them lead.
zip::ArchiveOptions archiveOptionsFor(const share::Share& share, const std::string& user,
                                      const std::string& cleanFolder);

// Makes the archive of `folder` (on disk) on the archive pool and writes it to the client
// as it is made; the answer's header is already written. A failing walk is logged as an
// error under `logTag`. Answers what ended the writing early (the client went away), for the
// caller to rethrow once it has logged the download.
net::Task<std::exception_ptr> streamArchive(net::ResponseWriter& writer, std::string folder,
                                            zip::ArchiveOptions options, std::string_view logTag);

}  // namespace nimb::api

#pragma once
#include "base/prelude.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "files/filesystem.hpp"
#include "net/handler.hpp"
#include "net/http.hpp"
#include "net/task.hpp"

// A static file server over a FileSystem: the shared directory on disk, or the embedded
// assets in memory.
namespace nimb::files {

// Answers a GET or HEAD for `path` (a rooted path below `fs`'s root, as the client wrote
// it after the route prefix):
// - content type by extension, else sniffed from the first bytes;
// - Last-Modified, If-Modified-Since / If-None-Match: * (304), If-Unmodified-Since /
//   If-Match (412; only "*" matches unless `entityTags` asks for a strong ETag on files,
//   which the conditions then compare);
// - content with stored compressed copies (see StoredCodings) goes out in the coding the
//   client accepts (br before gzip; Content-Encoding, Vary: Accept-Encoding), each form with a
//   strong ETag of its own, which the conditions compare; a request with a Range always
//   gets the content itself;
// - Accept-Ranges; single and multipart byte ranges (206), 416 for an unsatisfiable set;
//   a malformed Range, more than maxRanges ranges or ranges adding up to more than the
//   file are ignored (200); If-Range takes dates only;
// - a folder answers its index.html, else an HTML list of its entries; a folder path
//   without its final '/' and a file path with one are redirected (301, relative);
//   ".../index.html" is redirected to its folder;
// - 404 "404 page not found", 403 "403 Forbidden", 500 otherwise.
// - from a file system whose content is not our own (users' files): markup goes out with the
//   sandbox policy unless the operator trusts every writer, and a folder's list with a
//   policy that runs nothing (see user_files.hpp).
// `shown` (when set) decides which entries of a folder its list shows to the caller.
using EntryFilter = std::function<bool(const net::Request& request, std::string_view folder,
                                       std::string_view name)>;
net::Task<void> serveFile(net::ResponseWriter& writer, net::Request& request, const FileSystem& fs,
                          std::string path, const EntryFilter& shown = {},
                          bool entityTags = false);

// Answers above this many bytes leave through sendFile; smaller ones are read into the
// output buffer, so that the header and the body go out in one write.
inline constexpr std::uint64_t smallFileLimit = 64 * 1024;
inline constexpr std::size_t maxRanges = 100;

// A route handler serving the route parameter `param` from `fs`.
net::Handler fileServer(std::shared_ptr<const FileSystem> fs, std::string param = "filepath",
                        EntryFilter shown = {});

}  // namespace nimb::files

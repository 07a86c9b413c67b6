#pragma once
#include "base/prelude.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "base/textops.hpp"
#include "base/url_escape.hpp"

// Small HTTP text helpers shared by the engine and the handlers (the plain text and URL
// helpers of base/ come with them).
namespace nimb::net {

// What a '+' means: itself in a path, a space in a query or a form body.
enum class PlusSign { literal, space };
// Decodes %XX escapes; nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text, PlusSign plus = PlusSign::literal);

std::string_view statusText(unsigned status);

// A Content-Disposition value that saves the answer as `fileName` (UTF-8): a plain ASCII
// copy for old clients (other bytes, quotes and backslashes as '_'), then the name itself
// as an RFC 8187 ext-value, which browsers prefer.
std::string attachmentDisposition(std::string_view fileName);

// Walks the segments of a path the way a rooted path resolves them: empty and "." segments
// vanish, every other segment but ".." goes to keep(segment), and each ".." calls
// dropLast(), whose job is to undo the last segment still kept, if any (never the root).
template <class Keep, class DropLast>
void resolveSegments(std::string_view path, Keep keep, DropLast dropLast) {
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..")
            dropLast();
        else
            keep(segment);
    }
}

// What becomes of the trailing slash of a path that names a folder by its form.
enum class FolderSlash { keep, drop };

// Resolves ".", ".." and repeated slashes as a rooted path: the result starts with '/' and
// ".." never climbs above it. A trailing slash (or a final "." or "..") names a folder:
// with FolderSlash::keep the result ends in a slash then, with FolderSlash::drop only "/"
// ever ends in one.
std::string cleanRootedPath(std::string_view path, FolderSlash slash = FolderSlash::keep);

}  // namespace nimb::net

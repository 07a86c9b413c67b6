#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/textops.hpp"
#include "base/url_escape.hpp"

// Small HTTP text helpers shared by the engine and the handlers (the plain text and URL
// helpers of base/ come with them).
namespace nimb::net {

// What a '+' means: itself in a path, a space in a query or a form body.
enum class PlusSign { literal, space };
// Decodes %XX escapes; nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text, PlusSign plus = PlusSign::literal);

// RFC 7231 IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::int64_t unixSeconds);
// Accepts IMF-fixdate, RFC 850 and asctime forms.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

std::string_view statusText(unsigned status);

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

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool operator==(const ByteRange&) const = default;
};

// A Range header resolved against a representation of `size` bytes (RFC 7233):
// - ignore: absent, another unit, or malformed (the whole representation is sent);
// - unsatisfiable: every range starts at or beyond the end, or is an empty suffix (416);
// - satisfiable: `ranges` in the order asked, ends clipped to the size. Unsatisfiable
//   members of a list that has satisfiable ones are dropped.
// Numbers too large for 64 bits count as "very large", not as malformed. An empty
// representation ignores ranges, as clients that always send one expect a 200.
struct RangeRequest {
    enum class Kind { ignore, satisfiable, unsatisfiable };
    Kind kind = Kind::ignore;
    std::vector<ByteRange> ranges;
};
RangeRequest parseByteRanges(std::string_view header, std::uint64_t size);

}  // namespace nimb::net

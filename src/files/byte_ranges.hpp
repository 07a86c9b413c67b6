#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

// Which bytes of a file a Range header asks for.
namespace nimb::files {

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

}  // namespace nimb::files

/*
 * Checks how a Range header is resolved against a file size. Each header leads to one of three
 * kinds: usable ranges, a well-formed request that touches no byte, or a header to be ignored as
 * if it were not there.
 */
#include "base/prelude.hpp"

#include "files/byte_ranges.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace nimb::files {
namespace {

TEST(ParseByteRanges, ResolvesAgainstTheSize) {
    using Kind = RangeRequest::Kind;
    struct Case {
        const char* header;
        std::uint64_t size;
        Kind kind;
        // Each range is a start and a length, not a first and last byte: "bytes=-3" of 10 bytes
        // gives {7, 3}.
        std::vector<ByteRange> ranges;
    };
    // Ends beyond the file are cut to its size, so "8-30" of 10 gives two bytes from 8. Numbers
    // too long for 64 bits count as very large and do not wrap around. Ranges that overlap stay
    // separate and keep the order of the header.
    const Case cases[] = {
        {"bytes=0-4", 10, Kind::satisfiable, {{0, 5}}},
        {"Bytes=0-0", 10, Kind::satisfiable, {{0, 1}}},
        {"bytes=5-", 10, Kind::satisfiable, {{5, 5}}},
        {"bytes=-3", 10, Kind::satisfiable, {{7, 3}}},
        {"bytes=-30", 10, Kind::satisfiable, {{0, 10}}},
        {"bytes=8-30", 10, Kind::satisfiable, {{8, 2}}},
        {"bytes=0-99999999999999999999999", 10, Kind::satisfiable, {{0, 10}}},
        {"bytes= 0-1 , ,2-3,", 10, Kind::satisfiable, {{0, 2}, {2, 2}}},
        {"bytes=0-5,3-8", 10, Kind::satisfiable, {{0, 6}, {3, 6}}},
        {"bytes=10-,0-1", 10, Kind::satisfiable, {{0, 2}}},  // the unsatisfiable one dropped
        {"bytes=10-", 10, Kind::unsatisfiable, {}},
        {"bytes=99999999999999999999-", 10, Kind::unsatisfiable, {}},
        {"bytes=-0", 10, Kind::unsatisfiable, {}},
        {"bytes=10-20,-0", 10, Kind::unsatisfiable, {}},
        {"bytes=0-1", 0, Kind::ignore, {}},  // empty file: the whole (empty) body
        {"", 10, Kind::ignore, {}},
        {"bytes=", 10, Kind::ignore, {}},
        {"bytes=,", 10, Kind::ignore, {}},
        {"bytes=-", 10, Kind::ignore, {}},
        {"bytes=5-2", 10, Kind::ignore, {}},
        {"bytes=a-2", 10, Kind::ignore, {}},
        {"bytes=1-2-3", 10, Kind::ignore, {}},
        {"bytes=+1-2", 10, Kind::ignore, {}},
        {"bytes=1", 10, Kind::ignore, {}},
        {"bytes=0-1,x", 10, Kind::ignore, {}},  // one bad member spoils the header
        {"items=0-1", 10, Kind::ignore, {}},
        {"bytes 0-1", 10, Kind::ignore, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        RangeRequest result = parseByteRanges(c.header, c.size);
        EXPECT_EQ(result.kind, c.kind);
        // The ranges must be empty for both other kinds.
        EXPECT_EQ(result.ranges, c.ranges);
    }
}

}  // namespace
}  // namespace nimb::files

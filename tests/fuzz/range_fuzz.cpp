// Range headers: the first input line is the representation's size in decimal, the rest
// the header value.
#include "base/prelude.hpp"

#include <charconv>
#include <cstdint>

#include "base/textops.hpp"
#include "files/byte_ranges.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace nimb;
using Kind = files::RangeRequest::Kind;

std::uint64_t sizeFrom(std::string_view line, std::size_t fallback) {
    std::uint64_t size = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size);
    return ec == std::errc{} && end == line.data() + line.size() ? size : fallback;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view header = fuzz::asText(data, size);
    const std::uint64_t length = sizeFrom(fuzz::takeLine(header), size);

    const files::RangeRequest request = files::parseByteRanges(header, length);
    FUZZ_CHECK((request.kind == Kind::satisfiable) == !request.ranges.empty());
    if (length == 0 || !iequals(header.substr(0, 6), "bytes="))
        FUZZ_CHECK(request.kind == Kind::ignore);
    for (const files::ByteRange& range : request.ranges) {
        FUZZ_CHECK(range.length > 0);
        FUZZ_CHECK(range.start < length);
        FUZZ_CHECK(range.length <= length - range.start);  // the end lies inside, no overflow
    }
    // Never more ranges than the list has elements.
    std::size_t commas = 0;
    for (char c : header) commas += c == ',';
    FUZZ_CHECK(request.ranges.size() <= commas + 1);
    return 0;
}

#include "base/find_bytes.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define NIMB_FIND_BYTES_AVX2 1
#endif

namespace nimb {

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t findWithMemmem(std::string_view text, std::string_view needle) {
    const void* found = ::memmem(text.data(), text.size(), needle.data(), needle.size());
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : npos;
}

#ifdef NIMB_FIND_BYTES_AVX2
// Each block of 32 places: a mask of those where both the needle's first and last bytes
// stand, then a comparison of the bytes between for each. The tail shorter than a block
// goes to memmem. (The filter of first and last bytes is Wojciech Muła's.)
__attribute__((target("avx2"))) std::size_t findWithAvx2(std::string_view text,
                                                         std::string_view needle) {
    constexpr std::size_t block = 32;
    const std::size_t last = needle.size() - 1;
    const __m256i first = _mm256_set1_epi8(needle.front());
    const __m256i final = _mm256_set1_epi8(needle.back());
    const char* data = text.data();
    std::size_t at = 0;
    // Places [at, at + 32) are tested while their last bytes, up to at + 31 + last, are in text.
    for (; at + block + last <= text.size(); at += block) {
        const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + last));
        auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(starts, first), _mm256_cmpeq_epi8(ends, final))));
        while (mask != 0) {
            const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(mask));
            if (std::memcmp(data + place + 1, needle.data() + 1, last - 1) == 0) return place;
            mask &= mask - 1;
        }
    }
    const std::size_t rest = findWithMemmem(text.substr(at), needle);
    return rest == npos ? npos : at + rest;
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace

std::size_t findBytes(std::string_view text, std::string_view needle) {
    if (needle.empty()) return 0;
    if (needle.size() > text.size()) return npos;
#ifdef NIMB_FIND_BYTES_AVX2
    if (needle.size() >= 2 && hasAvx2()) return findWithAvx2(text, needle);
#endif
    return findWithMemmem(text, needle);
}

}  // namespace nimb

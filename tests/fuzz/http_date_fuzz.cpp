// HTTP dates (If-Modified-Since, If-Unmodified-Since, If-Range): the input is the value.
#include "base/prelude.hpp"

#include <ctime>

#include "base/civil_time.hpp"
#include "files/preconditions.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace nimb;
    const auto seconds = files::parseHttpDate(fuzz::asText(data, size));
    if (!seconds) return 0;
    // A date we read, written back in the one form we send, reads as the same instant, for
    // the years that form can hold.
    const std::time_t t = static_cast<std::time_t>(*seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr || tm.tm_year < 0 - 1900 || tm.tm_year > 9999 - 1900) return 0;
    const std::string written = httpDate(*seconds);
    FUZZ_CHECK(files::parseHttpDate(written) == seconds);
    return 0;
}

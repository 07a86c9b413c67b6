#include "base/prelude.hpp"

#include <time.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/civil_time.hpp"

namespace nimb {
namespace {

std::string viaLibc(std::int64_t unixSeconds, const char* format) {
    const auto seconds = static_cast<time_t>(unixSeconds);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    return std::string(text, strftime(text, sizeof text, format, &utc));
}

// Every form must agree with the C library, across leap days, century rules, the 2038
// boundary and times before 1970.
TEST(CivilTime, AgreesWithTheCLibrary) {
    const std::int64_t moments[] = {
        0,           -1,         -86400,     -86401,     68169600,     951782400,
        951868799,   4107542400, 2147483647, 2147483648, 253402300799, 784111777,
        -2208988800, 1767225599, 1709164800, 1709251199, 946684800,
    };
    for (const std::int64_t moment : moments) {
        SCOPED_TRACE(moment);
        std::string http;
        appendHttpDate(http, moment);
        EXPECT_EQ(http, viaLibc(moment, "%a, %d %b %Y %H:%M:%S GMT"));
        std::string rfc3339;
        appendRfc3339(rfc3339, moment);
        EXPECT_EQ(rfc3339, viaLibc(moment, "%Y-%m-%dT%H:%M:%SZ"));
    }
}

TEST(CivilTime, YearsHaveFourDigits) {
    // Both formats want four digits; the C library writes year 1 as "1".
    std::string rfc3339;
    appendRfc3339(rfc3339, -62135596800);
    EXPECT_EQ(rfc3339, "0001-01-01T00:00:00Z");
    std::string http;
    appendHttpDate(http, -62135596800);
    EXPECT_EQ(http, "Mon, 01 Jan 0001 00:00:00 GMT");
}

TEST(CivilTime, EveryDayOfFourCenturiesAgrees) {
    // 400 years repeat the Gregorian calendar; one moment per day, at a changing hour.
    for (std::int64_t day = -73048; day < 73048; ++day) {
        const std::int64_t moment = day * 86400 + (day % 86400 + 86400) % 86400;
        std::string http;
        appendHttpDate(http, moment);
        ASSERT_EQ(http, viaLibc(moment, "%a, %d %b %Y %H:%M:%S GMT")) << moment;
    }
}

}  // namespace
}  // namespace nimb

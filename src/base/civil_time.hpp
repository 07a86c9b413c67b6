#pragma once
#include "base/prelude.hpp"

#include <cstdint>
#include <string>

// Unix seconds as a UTC calendar date and time, without the C library's locale and time
// zone machinery: dates go into every answer head and into every entry of a long listing.
namespace nimb {

struct CivilTime {
    std::int64_t year = 1970;
    unsigned month = 1;    // 1 to 12
    unsigned day = 1;      // 1 to 31
    unsigned weekday = 4;  // 0 is Sunday
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
};

CivilTime civilUtc(std::int64_t unixSeconds);

// "Sun, 06 Nov 1994 08:49:37 GMT" (RFC 9110's IMF-fixdate)
void appendHttpDate(std::string& out, std::int64_t unixSeconds);
std::string httpDate(std::int64_t unixSeconds);
// "1994-11-06T08:49:37Z" (RFC 3339)
void appendRfc3339(std::string& out, std::int64_t unixSeconds);

}  // namespace nimb

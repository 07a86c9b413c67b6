/*
 * Turns Unix seconds into a UTC date and clock by integer arithmetic, then into text. Both text
 * forms take the same path: civilUtc splits the seconds into whole days and a second of the day,
 * setDate turns the days into year, month and day, and small helpers append the zero-padded fields
 * to the caller's string. Nothing is shared between calls.
 */
#include "base/civil_time.hpp"

#include <charconv>
#include <string_view>

namespace nimb {

namespace {

constexpr std::int64_t secondsPerDay = 86400;

// Howard Hinnant's days-to-civil algorithm: exact for every day of the proleptic Gregorian
// calendar, with no table and no loop.
void setDate(CivilTime& civil, std::int64_t days) {
    // Counts days from 0000-03-01 instead of 1970-01-01. With years that start in March the leap
    // day comes last, so it shifts no other month. 1994-11-06 is day 9075 and becomes 728543.
    days += 719468;
    // An era is 400 years, 146097 days. Division truncates toward zero, so negative days are
    // lowered first: -1 gives era -1, not 0.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days so that 365 divides evenly. The last term matters only on the era's
    // final day, 146096, which would otherwise give year 400 instead of 399.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Five months from March on span 153 days. Day of year 250 gives (1250 + 2) / 153 = 8,
    // November, and the next line gives 250 - 245 + 1 = 6.
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
    civil.day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    civil.month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    civil.year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (civil.month <= 2 ? 1 : 0);
}

// The value must be below 100, or the first character is no digit.
void appendTwoDigits(std::string& out, unsigned value) {
    const char digits[] = {static_cast<char>('0' + value / 10),
                           static_cast<char>('0' + value % 10)};
    out.append(digits, 2);
}

// At least four digits, as strftime's %Y gives for the years people meet.
void appendYear(std::string& out, std::int64_t year) {
    // Year 7 becomes "0007"; negative years get no padding.
    if (year >= 0 && year < 1000) out.append(year < 10 ? "000" : year < 100 ? "00" : "0");
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, year);
    out.append(digits, result.ptr);
}

void appendClock(std::string& out, const CivilTime& civil) {
    appendTwoDigits(out, civil.hour);
    out.push_back(':');
    appendTwoDigits(out, civil.minute);
    out.push_back(':');
    appendTwoDigits(out, civil.second);
}

}  // namespace

CivilTime civilUtc(std::int64_t unixSeconds) {
    std::int64_t days = unixSeconds / secondsPerDay;
    std::int64_t secondOfDay = unixSeconds % secondsPerDay;
    // The remainder takes the sign of the input, so times before 1970 borrow a day: -1 becomes day
    // -1, second 86399, which is 1969-12-31 23:59:59.
    if (secondOfDay < 0) {
        secondOfDay += secondsPerDay;
        --days;
    }
    CivilTime civil;
    setDate(civil, days);
    const std::int64_t weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
    // Day -5 leaves remainder -1, which becomes 6, a Saturday.
    civil.weekday = static_cast<unsigned>(weekday < 0 ? weekday + 7 : weekday);
    civil.hour = static_cast<unsigned>(secondOfDay / 3600);
    civil.minute = static_cast<unsigned>(secondOfDay / 60 % 60);
    civil.second = static_cast<unsigned>(secondOfDay % 60);
    return civil;
}

void appendHttpDate(std::string& out, std::int64_t unixSeconds) {
    static constexpr std::string_view weekdays[] = {"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const CivilTime civil = civilUtc(unixSeconds);
    out.append(weekdays[civil.weekday]);
    out.append(", ");
    appendTwoDigits(out, civil.day);
    out.push_back(' ');
    out.append(months[civil.month - 1]);
    out.push_back(' ');
    appendYear(out, civil.year);
    out.push_back(' ');
    appendClock(out, civil);
    out.append(" GMT");
}

std::string httpDate(std::int64_t unixSeconds) {
    std::string text;
    // The length of the text for a four-digit year.
    text.reserve(29);
    appendHttpDate(text, unixSeconds);
    return text;
}

void appendRfc3339(std::string& out, std::int64_t unixSeconds) {
    const CivilTime civil = civilUtc(unixSeconds);
    appendYear(out, civil.year);
    out.push_back('-');
    appendTwoDigits(out, civil.month);
    out.push_back('-');
    appendTwoDigits(out, civil.day);
    out.push_back('T');
    appendClock(out, civil);
    out.push_back('Z');
}

}  // namespace nimb

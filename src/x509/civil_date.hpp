// Days since 1970-01-01 and civil dates (year, month, day) of the proleptic Gregorian calendar, both
// ways, and a time in seconds split into its day and second of the day: for the certificate and CMS
// times and the host's dates. Exact for any year, before 1970 too (negative day counts); H. Hinnant's
// days_from_civil and civil_from_days.
#pragma once

#include <cstdint>

namespace x509 {

struct CivilDate {
    int64_t year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
};

// Days from 1970-01-01 to the given date. The month must be 1 to 12 (callers check the date first).
constexpr int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);                            // [0, 399]
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;  // [0, 365]
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                          // [0, 146096]
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The date `days` after 1970-01-01 (before it when negative).
constexpr CivilDate civilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);                 // [0, 146096]
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    const unsigned mp = (5 * doy + 2) / 153;                                     // [0, 11], March first
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Seconds since 1970-01-01 as the day they fall in and the second of that day (0 to 86399): a time
// before 1970 belongs to the day that holds it, not to the one after (-1 is day -1, second 86399).
struct DayAndSecond {
    int64_t days;
    int64_t second;
};

constexpr DayAndSecond splitSeconds(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t second = seconds % 86400;
    if (second < 0) {
        second += 86400;
        --days;
    }
    return {days, second};
}

}  // namespace x509

// Day counts since 1970-01-01 and civil dates, both ways: known dates, and every day from 1950 to
// 2100 walked against a plain calendar; and seconds split into day and second of the day.
#include <gtest/gtest.h>

#include "x509/civil_date.hpp"

namespace {

using x509::CivilDate;

// Both conversions are usable at compile time.
static_assert(x509::daysFromCivil(2000, 2, 29) == 11016);
static_assert(x509::civilFromDays(11016).day == 29);

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned monthLength(int64_t y, unsigned m) {
    static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : lengths[m - 1];
}

CivilDate nextDay(CivilDate d) {
    if (d.day < monthLength(d.year, d.month)) return {d.year, d.month, d.day + 1};
    if (d.month < 12) return {d.year, d.month + 1, 1};
    return {d.year + 1, 1, 1};
}

::testing::AssertionResult sameDate(const CivilDate& got, const CivilDate& want) {
    if (got.year == want.year && got.month == want.month && got.day == want.day)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.year << "-" << got.month << "-" << got.day << " instead of "
                                         << want.year << "-" << want.month << "-" << want.day;
}

TEST(X509CivilDate, KnownDates) {
    struct Case {
        CivilDate date;
        int64_t days;
    };
    const Case cases[] = {
        {{1970, 1, 1}, 0},
        {{1969, 12, 31}, -1},
        {{1950, 1, 1}, -7305},    // the first day a UTCTime writes
        {{2049, 12, 31}, 29219},  // its last day
        {{2050, 1, 1}, 29220},
        {{2000, 2, 29}, 11016},  // leap: divisible by 400
        {{2000, 3, 1}, 11017},
        {{2100, 2, 28}, 47540},  // common: divisible by 100
        {{2100, 3, 1}, 47541},
        {{1900, 3, 1}, -25508},
        {{1600, 2, 29}, -135081},
        {{1, 1, 1}, -719162},
        {{0, 3, 1}, -719468},  // year 0 (1 BC) is a leap year of the proleptic calendar
        {{0, 1, 1}, -719528},
        {{-1, 12, 31}, -719529},
        {{9999, 12, 31}, 2932896},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(x509::daysFromCivil(c.date.year, c.date.month, c.date.day), c.days) << c.days;
        EXPECT_TRUE(sameDate(x509::civilFromDays(c.days), c.date)) << c.days;
    }
}

TEST(X509CivilDate, EveryDayFrom1950To2100) {
    CivilDate expected{1950, 1, 1};
    const int64_t first = x509::daysFromCivil(1950, 1, 1);
    const int64_t last = x509::daysFromCivil(2100, 12, 31);
    ASSERT_EQ(last - first + 1, 151 * 365 + 37);  // 37 leap days: 1952 to 2096, 2000 included
    for (int64_t n = first; n <= last; ++n, expected = nextDay(expected)) {
        const CivilDate got = x509::civilFromDays(n);
        ASSERT_TRUE(sameDate(got, expected)) << n;
        ASSERT_EQ(x509::daysFromCivil(got.year, got.month, got.day), n);
    }
}

TEST(X509CivilDate, SecondsSplitIntoDayAndSecondOfDay) {
    struct Case {
        int64_t seconds, days, second;
    };
    const Case cases[] = {
        {0, 0, 0},
        {86399, 0, 86399},
        {86400, 1, 0},
        {-1, -1, 86399},  // before 1970: the day that holds it, a second before its end
        {-86400, -1, 0},
        {-86401, -2, 86399},
        {2524607999, 29219, 86399},  // 2049-12-31T23:59:59Z
        {-631152000, -7305, 0},      // 1950-01-01T00:00:00Z
    };
    for (const auto& c : cases) {
        const auto [days, second] = x509::splitSeconds(c.seconds);
        EXPECT_EQ(days, c.days) << c.seconds;
        EXPECT_EQ(second, c.second) << c.seconds;
    }
}

}  // namespace

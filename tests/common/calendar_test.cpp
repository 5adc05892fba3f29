/*
 * Checks the calendar functions against fixed tables: leap years, month lengths, sortable date
 * keys, week days, the end of a day and day counts from 1970. Inputs beyond the normal range, such
 * as month 13, hour -1 or 29 February 2001, are part of the contract tested here.
 */
#include "common/calendar.h"

#include <gtest/gtest.h>

namespace {

TEST(Calendar, GregorianLeapYears) {
  // Full centuries are leap years only when divisible by 400: 1900 and 2100 are not, 2000 and 2400
  // are.
  const std::pair<int, bool> cases[] = {{1900, false}, {2000, true}, {2023, false}, {2024, true},
                                        {2100, false}, {2400, true}, {1996, true}};
  for (auto [year, leap] : cases) EXPECT_EQ(calendar::IsLeapYear(year), leap) << year;
}

TEST(Calendar, MonthLengths) {
  EXPECT_EQ(calendar::DaysInMonth(2, 1900), 28);
  EXPECT_EQ(calendar::DaysInMonth(2, 2000), 29);
  EXPECT_EQ(calendar::DaysInMonth(4, 2023), 30);
  EXPECT_EQ(calendar::DaysInMonth(12, 2023), 31);
  EXPECT_EQ(calendar::DaysInMonth(13, 2023), 0);
  EXPECT_EQ(calendar::DaysInYear(2024), 366);
  // The arguments run day, month, year: 31 days of January + 29 of February + 1 = 61.
  EXPECT_EQ(calendar::DayOfYear(1, 3, 2024), 61);
  EXPECT_EQ(calendar::DayOfYear(31, 12, 2023), 365);
}

TEST(Calendar, DateKeyOrdersDates) {
  // The key counts minutes with each month taken as 31 days: 44640 = 31 * 1440 and 535680 = 12 *
  // 44640. Month and day enter unreduced, so 1 January adds 44640 + 1440. Keys order dates, but
  // their differences are not true durations.
  EXPECT_EQ(calendar::DateKey(0, 0, 1, 1, 2000), 2000 * 535680 + 44640 + 1440);
  EXPECT_LT(calendar::DateKey(59, 23, 31, 1, 2000), calendar::DateKey(0, 0, 1, 2, 2000));
  EXPECT_LT(calendar::DateKey(0, 0, 31, 12, 1999), calendar::DateKey(0, 0, 1, 1, 2000));
}

// Expected week days from Python's datetime(...).isoweekday() of the date plus the hours.
TEST(Calendar, DayOfWeekCountsMondayAsOne) {
  struct Case {
    int year, month, day, hour, minute, expected;
  };
  // Hours and minutes outside the day move the date: hour -1 on Monday 1 January 2024 falls on
  // Sunday (7), and hour 24 on Sunday 31 December 2023 on Monday (1).
  const Case cases[] = {{2026, 12, 14, 0, 0, 1}, {2000, 2, 29, 0, 0, 2}, {1900, 3, 1, 0, 0, 4},
                        {1600, 1, 1, 0, 0, 6},   {2024, 1, 1, -1, 0, 7}, {2023, 12, 31, 24, 0, 1},
                        {1, 1, 1, 0, 0, 1},      {1969, 12, 31, 0, 0, 3}, {2100, 3, 1, 0, 0, 1},
                        {2024, 1, 1, 0, -1, 7},  {2024, 1, 1, 23, 59, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(calendar::DayOfWeek(c.year, c.month, c.day, c.hour, c.minute), c.expected)
        << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
  }
}

TEST(Calendar, AStepEndsTheDayAtMidnightAfterTheShiftInWholeMinutes) {
  struct Case {
    int64_t hour, minute;
    double shift;
    bool ends;
  };
  // The shift is in minutes: 23:30 + 30 gives 1440, a midnight, while 22:00 + 60 gives 1380. A
  // shift of 59.9999 counts as 60, so a small rounding error does not lose the end of the day.
  const Case cases[] = {{23, 0, 60, true},   {0, 0, 0, true},    {0, 0, 1440, true}, {23, 0, 30, false},
                        {12, 0, 0, false},   {23, 30, 30, true}, {22, 0, 60, false}, {23, 0, 59.9999, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(calendar::StepEndsDay(c.hour, c.minute, c.shift), c.ends) << c.hour << ":" << c.minute << " + " << c.shift;
  }
}

}  // namespace

TEST(Calendar, DayCountCountsGregorianDaysFrom1970) {
  // Values as Python's date.toordinal() - date(1970, 1, 1).toordinal() gives them.
  const struct {
    int64_t year, month, day, expected;
  } cases[] = {
      {1970, 1, 1, 0},      {1969, 12, 31, -1},  {2000, 2, 29, 11016}, {2000, 3, 1, 11017},
      {1900, 3, 1, -25508}, {2024, 12, 31, 20088}, {1600, 1, 1, -135140},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(calendar::DayCount(c.year, c.month, c.day), c.expected);
  }
  // A day beyond its month runs into the next one.
  EXPECT_EQ(calendar::DayCount(2001, 2, 29), calendar::DayCount(2001, 3, 1));
}

// Gregorian calendar helpers shared by every date computation of the model.
#pragma once

#include <cstdint>

namespace calendar {

bool IsLeapYear(int64_t year);
// Days of month 1..12 in the given year; 0 for a month outside 1..12.
int DaysInMonth(int64_t month, int64_t year);
int DaysInYear(int64_t year);
// Day of the year, 1 for January 1st.
int DayOfYear(int64_t day, int64_t month, int64_t year);
// Key by which dates are ordered: every month counts 31 days, every year 12 such months.
constexpr int64_t DateKey(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
  return year * 535680 + month * 44640 + day * 1440 + hour * 60 + minute;
}

}  // namespace calendar

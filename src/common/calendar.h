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
// Day of the week, 1 Monday .. 7 Sunday, of the given time; hour and minute may lie outside
// their day (an hour of -1 is the last hour of the day before, 24 the first of the next).
int DayOfWeek(int64_t year, int64_t month, int64_t day, int64_t hour = 0, int64_t minute = 0);
// True when the step of data stamped hour:minute ends at midnight, the data lying minToIntEnd
// minutes before the end of their step (whole minutes: a shift of 59.9999 must not hide the end of
// the day).
bool StepEndsDay(int64_t hour, int64_t minute, double minToIntEnd);
// Days since 1970-01-01 of a Gregorian date, negative before it; a month outside 1..12 is carried
// into the year and a day outside its month into the neighbouring months.
int64_t DayCount(int64_t year, int64_t month, int64_t day);
// Key by which dates are ordered: every month counts 31 days, every year 12 such months.
constexpr int64_t DateKey(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year) {
  return year * 535680 + month * 44640 + day * 1440 + hour * 60 + minute;
}

}  // namespace calendar

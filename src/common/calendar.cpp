/*
 * Turns Gregorian dates into day numbers, weekdays and end-of-day tests, using integer arithmetic
 * without shared state. The leap-year rule feeds the month and year lengths, while weekdays build
 * on the running day count.
 */
#include "common/calendar.h"

#include <cmath>

namespace calendar {

bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int64_t month, int64_t year) {
  static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month];
}

int DaysInYear(int64_t year) {
  return IsLeapYear(year) ? 366 : 365;
}

int DayOfYear(int64_t day, int64_t month, int64_t year) {
  int result = static_cast<int>(day);
  // A month above 12 adds the whole year, and one below 1 adds nothing.
  for (int64_t m = 1; m < month && m <= 12; ++m) result += DaysInMonth(m, year);
  return result;
}

// Days since 1970-01-01 of a Gregorian date (negative before), month outside 1..12 carried into
// the year.
int64_t DayCount(int64_t year, int64_t month, int64_t day) {
  year += (month - 1) >= 0 ? (month - 1) / 12 : -((12 - month) / 12);
  month = ((month - 1) % 12 + 12) % 12 + 1;
  // Years start in March here, so a leap day falls at the end: 1 April gives (153 * 1 + 2) / 5 =
  // 31.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

namespace {

int64_t FloorDivide(int64_t a, int64_t b) {
  // Rounds down for positive b, where plain division truncates towards zero: -60 / 1440 must give
  // -1, the day before.
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

int DayOfWeek(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute) {
  const int64_t days = DayCount(year, month, day) + FloorDivide(hour * 60 + minute, 1440);
  // 1970-01-01 was a Thursday (4).
  return static_cast<int>(((days + 3) % 7 + 7) % 7) + 1;
}

bool StepEndsDay(int64_t hour, int64_t minute, double minToIntEnd) {
  const int64_t minutes = hour * 60 + minute + std::llround(minToIntEnd);
  // Without the sign checks, -1:00 plus 60 minutes would give 0 and count as midnight.
  return hour >= 0 && minute >= 0 && minutes % 1440 == 0;
}

}  // namespace calendar

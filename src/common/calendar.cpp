#include "common/calendar.h"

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
  for (int64_t m = 1; m < month && m <= 12; ++m) result += DaysInMonth(m, year);
  return result;
}

}  // namespace calendar

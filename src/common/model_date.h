// The date of a time step, ordered by year, month, day, hour and minute.
#pragma once

#include <compare>
#include <cstdint>

#include "common/calendar.h"

struct ModelDate {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  int64_t hour = 0;
  int64_t minute = 0;

  friend constexpr auto operator<=>(const ModelDate&, const ModelDate&) = default;
  // The key by which calendar::DateKey orders dates (every month 31 days).
  constexpr int64_t Key() const { return calendar::DateKey(minute, hour, day, month, year); }
};

// The date before the first meteorological data are read.
inline constexpr ModelDate kNoModelDate{-9999, -9999, -9999, -9999, -9999};

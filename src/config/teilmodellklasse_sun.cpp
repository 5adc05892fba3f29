// Sun geometry of the sub-models: declination, equation of time, sun position, sunrise and
// sunset, and the daylight fraction of a step.
#include <algorithm>
#include <cmath>

#include "common/calendar.h"
#include "config/teilmodellklasse.h"

namespace {

// The sun's annual cycle is taken over a year of 365 days, so that a calendar date has the
// same values in every year; February 29 has those of March 1.
constexpr int64_t kCommonYear = 2001;

// Keeps the month usable as an index: EquationOfTime reads entries m and m + 1 of a table that
// ends at 13.
int64_t ValidMonth(int64_t month) {
  return std::clamp<int64_t>(month, 1, 12);
}

// Hours reduced to [0, 24).
double HourOfDay(double hours) {
  // fmod keeps the sign of its argument, so -1 stays -1 and becomes 23 below; 24 becomes 0.
  const double t = std::fmod(hours, 24.0);
  return t < 0 ? t + 24 : t;
}

// Rounding can push a sum of sine and cosine products just past 1, where acos would give NaN.
double ClampUnit(double x) {
  return std::clamp(x, -1.0, 1.0);
}

}  // namespace

double teilmodellklasse::SolarDeclination(int64_t day, int64_t month) const {
  const int dayOfYear = calendar::DayOfYear(day, ValidMonth(month), kCommonYear);
  // 58.09 is 365 / (2 pi), so the cosine runs once a year with its lowest point ten days before
  // January 1. June 21 is day 172: 182 / 58.09 is about pi, which gives +23.4 degrees.
  return -23.4 * std::cos((dayOfYear + 10) / 58.09155423);
}

double teilmodellklasse::EquationOfTime(int64_t day, int64_t month) const {
  const int64_t m = ValidMonth(month);
  const double length = calendar::DaysInMonth(m, kCommonYear);
  const double d = static_cast<double>(day);
  // Interpolates linearly between the first of this month and the first of the next, then turns
  // minutes into hours. January 16: (16 * -3.2 + 15 * -13.6) / 31 = -8.2 minutes, or -0.137 hours.
  return ((length - d + 1) / length) * equationOfTimeTable[m] / 60 +
         ((d - 1) / length) * equationOfTimeTable[m + 1] / 60;
}

double teilmodellklasse::SunElevationDeg(int64_t day, int64_t month, double latitudeDeg, double longitudeDeg,
                                         double hour) const {
  const double phi = latitudeDeg * pi / 180;
  // Solar time: 15 degrees of longitude are one hour, so a place at 9 degrees with a reference
  // meridian of 15 is 0.4 hours behind the clock. The result needs no reduction to one day, as the
  // cosine below repeats every 24 hours.
  const double t = hour - (referenceMeridian - longitudeDeg) / 15 + EquationOfTime(day, month) + 24;
  const double delta = SolarDeclination(day, month) * pi / 180;
  const double h = std::cos((12 - t) / 12 * pi);
  const double s = ClampUnit(std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * h);
  return 90 - std::acos(s) * degreesPerRadian;
}

double teilmodellklasse::SunPosition(int64_t day, int64_t month, double& azimuth, double& elevation,
                                     double latitudeDeg, double longitudeDeg, double hour) const {
  const double phi = std::fmod(latitudeDeg, 360.0) * pi / 180;
  const double lambda = std::fmod(longitudeDeg, 360.0);
  // Reduced to one day, unlike in SunElevationDeg, because the test for the afternoon below
  // compares t with 12.
  const double t = HourOfDay(hour - (referenceMeridian - lambda) / 15 + EquationOfTime(day, month) + 24);
  const double delta = SolarDeclination(day, month) * pi / 180;

  const double h = std::cos((12 - t) / 12 * pi);
  const double s = ClampUnit(std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * h);
  elevation = pi / 2 - std::acos(s);

  const double c = std::sin(delta) * std::cos(phi) - std::sin(phi) * std::cos(delta) * h;
  const double q = c / std::sqrt(1 - s * s);
  // With the sun in the zenith q is 0 / 0, and NaN fails both comparisons, so it ends in the last
  // branch.
  if (q > -1 && q < 1) {
    azimuth = std::acos(q);
  } else if (q >= 1) {
    azimuth = 0;  // due north
  } else {
    azimuth = 3.14159265359;  // due south, or the sun in the zenith
  }
  // acos covers only the eastern half, 0 to pi. After solar noon the angle is mirrored: pi / 2
  // (east) becomes 3 pi / 2 (west).
  if (t > 12) azimuth = 6.28318530718 - azimuth;
  return azimuth;
}

double teilmodellklasse::CosIncidence(double azimuth1, double zenith1, double azimuth2,
                                      double zenith2) const {
  return ClampUnit(std::cos(zenith1) * std::cos(zenith2) +
                   std::sin(zenith1) * std::sin(zenith2) * std::cos(azimuth2 - azimuth1));
}

teilmodellklasse::SunDay teilmodellklasse::SunTimes(int64_t day, int64_t month, double latitudeDeg,
                                                    double longitudeDeg, double& sunrise,
                                                    double& sunset) const {
  const double phi = std::fmod(latitudeDeg, 360.0) * pi / 180;
  const double lambda = std::fmod(longitudeDeg, 360.0);
  const double delta = SolarDeclination(day, month) * pi / 180;
  // acos(x) is the sunrise as an angle from midnight: x = 0.5 gives pi / 3, so sunrise at 4 and
  // sunset at 20 solar time. Beyond 1 or -1 the sun doesn't cross the horizon that day.
  const double x = std::tan(phi) * std::tan(delta);
  if (x > 1) {
    sunrise = 0;
    sunset = 24;
    return SunDay::PolarDay;
  }
  if (!(x >= -1)) {  // also when x is not a number
    sunrise = 24;
    sunset = 0;
    return SunDay::PolarNight;
  }
  if (x != 0) {
    sunrise = 12 / pi * std::acos(x);
    sunset = 24 - 12 / pi * std::acos(x);
  } else {
    sunrise = 6;
    sunset = 18;
  }
  // Turns solar time back into clock time, the reverse of the correction in SunPosition. The sums
  // aren't reduced, so they can fall below 0 or above 24; DaylightFraction reduces them itself.
  const double shift = (referenceMeridian - lambda) / 15 - EquationOfTime(day, month);
  sunrise += shift;
  sunset += shift;
  return SunDay::Normal;
}

void teilmodellklasse::SunriseSunset(int64_t day, int64_t month, double& sunrise, double& sunset,
                                     double latitudeDeg, double longitudeDeg) const {
  SunTimes(day, month, latitudeDeg, longitudeDeg, sunrise, sunset);
}

void teilmodellklasse::DaylightFraction() {
  double rise = 0;
  double set = 0;
  const SunDay sunDay = SunTimes(currentDay, currentMonth, latitude, longitude, rise, set);

  const double stepHours = interval / 60;
  // The end of the step as an hour of the day in (0, 24].
  double end = HourOfDay(currentHour + currentMinute / 60.0 + minToIntEndHours);
  // A step that ends at midnight belongs to the day before: an hourly one then runs from 23 to 24,
  // not from -1 to 0.
  if (end == 0) end = 24;
  // Of a step longer than a day only the last 24 hours are looked at. In a shorter one that
  // crosses midnight start is negative.
  const double start = interval <= 1440 ? end - stepHours : end - 24;
  const double lengthHours = interval > 1440 ? 24 : stepHours;

  double before = 0;
  double after = 0;
  double night = 0;
  if (sunDay == SunDay::PolarDay) {
    sunriseHour = rise;
    sunsetHour = set;
  } else if (sunDay == SunDay::PolarNight) {
    sunriseHour = rise;
    sunsetHour = set;
    after = lengthHours;
    night = 1;
  } else {
    const double r = HourOfDay(24 + rise);
    const double s = HourOfDay(24 + set);
    sunriseHour = r;
    sunsetHour = s;
    // Daily step from 0 to 24 with sunrise at 6 and sunset at 18: before is 6, after becomes 24 -
    // 18 = 6, and night is 12 / 24 = 0.5.
    if (start <= r && r < end) before = r - start;
    if (s > r) {
      if (r < end && end < s) {
        after = 0;
      } else if (start < s && s < end) {
        after = end - s;
      } else {
        // A step wholly in the dark is booked as after sunset even when it lies before sunrise: 2
        // to 3 with sunrise at 6 gives after = 1 and before = 0.
        after = stepHours;
      }
    } else {
      // Sunset comes before sunrise on the clock when daylight runs across midnight; the dark
      // hours are then those from s to r.
      if (end < s) {
        after = 0;
      } else if (start < s) {
        after = end - s;
      } else if (end < r) {
        after = stepHours;
      } else {
        after = 0;
      }
    }
    if (lengthHours > 0) {
      night = (before + after) / lengthHours;
      // Both counts can take in daylight when it spans midnight. Daily step, sunset at 1 and
      // sunrise at 3: 3 + 23 = 26 hours, and 26 / 24 - 1 leaves the 2 dark hours of 24.
      if (night > 1) night -= 1;
    } else {
      // A step without length: night when its end lies outside daylight.
      night = (s > r) ? (end < r || end >= s) : (end >= s && end < r);
    }
  }

  // A nearly dark step counts as full night: 23 dark hours of 24 give 0.958, which becomes 1. The
  // hours stored at the end are not rounded this way.
  if (night > 0.95) {
    nightFraction = 1;
    nightFlag = 1;
    daylightFraction = 0;
  } else {
    daylightFraction = 1 - night;
    nightFraction = night;
    nightFlag = daylightFraction < 0.05 ? 1 : 0;
  }
  nightHoursBeforeSunrise = before;
  nightHoursAfterSunset = after;
}

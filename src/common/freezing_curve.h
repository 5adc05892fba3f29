// The freezing curve of a soil layer, tabulated over the effective saturation (the freezing-point
// depression) and over the temperature (the unfrozen fraction and its slope): the soil table's
// look-ups and the heat column interpolate the tables the same way.
#pragma once

#include <cmath>
#include <cstdint>

namespace freezing_curve {

// Freezing-point depression (degrees, not negative) at effective saturation Se from d[0..steps],
// tabulated in steps of 1 / steps.
template <typename Table>
double Depression(const Table& d, int32_t steps, double Se) {
  const int32_t N = steps;
  const double x = N * Se;
  const double k = std::trunc(x);
  if (std::isnan(x) || k < 0) return std::fabs(d[0]);
  if (k >= N) return std::fabs(d[N]);
  const int32_t i = static_cast<int32_t>(k);
  const double r = x - k;
  return std::fabs((1 - r) * d[i] + r * d[i + 1]);
}

// Unfrozen fraction u and its slope du at temperature T, from u[0..steps] and s[0..steps] tabulated
// from 0 down to the lowest temperature: u = 1, du = 0 above 0 degrees or above the depression that
// depression() gives (asked only below 0 degrees); u = 0, du = 0 at or below the lowest temperature
// (or without a table).
template <typename Table, typename DepressionAt>
void Unfrozen(const Table& u, const Table& s, int32_t steps, double lowest, double T, DepressionAt depression,
              double& unfrozen, double& slope) {
  const int32_t N = steps;
  unfrozen = 1;
  slope = 0;
  if (T > 0) return;
  if (T <= lowest || N < 1) {
    unfrozen = 0;
    return;
  }
  const double D = depression();
  if (T + D >= 0) return;
  const double c = N * (T + D) / lowest;
  // Inside the table (0 < c < N) the whole part is the integer's; elsewhere trunc decides.
  double k;
  int32_t lo = N - 1;
  if (c > 0 && c < N) {
    lo = static_cast<int32_t>(c);
    k = lo;
  } else {
    k = std::trunc(c);
    if (k < 0) {
      lo = 0;
    } else if (k < N) {
      lo = static_cast<int32_t>(k);
    }
  }
  const double r = c - k;
  unfrozen = (1 - r) * u[lo] + r * u[lo + 1];
  slope = (1 - r) * s[lo] + r * s[lo + 1];
}

}  // namespace freezing_curve

// Precipitation correction: the correction factor and the refit of the elevation regression.
#include "meteo/precicorrclass_kernels.h"

#include <cmath>

namespace meteo_kernels {

double CorrectionFactor(const CorrectionFactors& f, double t, double w) {
  return t > f.limitTemperature ? f.rainSlope * w + f.rainConstant : f.snowSlope * w + f.snowConstant;
}

namespace {

// Samples beyond this count end a segment's fit (a segment far longer than its step).
constexpr int32_t kMostSamples = 10000;

// Least-squares line of the corrected segment k over the samples z = start + i step; false (nothing
// changed) when the samples do not span two elevations.
bool FitSegment(RegressionSegments& s, int32_t k, double start, double step, double extendedEnd,
                const std::function<double(double)>& factorAt) {
  if (!(step > 0) || !std::isfinite(step)) return false;
  double n = 0, sz = 0, sg = 0, szg = 0, szz = 0;
  for (int32_t i = 0; i < kMostSamples; ++i) {
    const double z = start + i * step;
    // Ten steps reach the end; further ones go on up to the extended end.
    if (i > 10 && !(z <= extendedEnd)) break;
    const double g = (s.intercept[k] + s.gradient[k] * z) * factorAt(z);
    n += 1;
    sz += z;
    sg += g;
    szg += z * g;
    szz += z * z;
  }
  const double denominator = n * szz - sz * sz;
  if (n < 2 || !(denominator > 0)) return false;
  s.gradient[k] = (n * szg - sz * sg) / denominator;
  s.intercept[k] = (sg - s.gradient[k] * sz) / n;
  return true;
}

}  // namespace

void RefitRegression(RegressionSegments& s, double maxElevation, double nodataThreshold,
                     const std::function<double(double)>& factorAt) {
  if (s.intercept[1] < -nodataThreshold) return;
  const double lower = s.lowerBound;
  double upper = s.upperBound;
  if (lower > 0 && s.gradient[1] != 0) {
    FitSegment(s, 1, 0, lower / 10, lower, factorAt);
  } else if (upper >= 0) {
    FitSegment(s, 2, 0, upper / 10, upper, factorAt);
  }
  if (s.gradient[3] != 0 && maxElevation > upper) {
    FitSegment(s, 3, upper, (maxElevation - upper) / 10, 2 * upper, factorAt);
  }
  if (lower > 0) {
    if (upper > lower) {
      s.gradient[2] = ((upper * s.gradient[3] + s.intercept[3]) - (lower * s.gradient[1] + s.intercept[1])) /
                      (upper - lower);
      s.intercept[2] = (s.gradient[1] - s.gradient[2]) * lower + s.intercept[1];
    }
  } else if (upper >= 0 && std::fabs(s.gradient[3] - s.gradient[2]) > 0.0001) {
    upper = (s.intercept[2] - s.intercept[3]) / (s.gradient[3] - s.gradient[2]);
  }
  s.upperBound = upper;
}

}  // namespace meteo_kernels

// Kernels of the precipitation correction: the wind- and temperature-dependent correction factor and
// the refit of an elevation regression to corrected values. Plain functions; precicorrclass calls
// them, the unit tests call them with a table of cases.
#pragma once

#include <cstdint>
#include <functional>

namespace meteo_kernels {

// The two factor pairs (factor = slope x wind speed + constant) and the temperature that parts them.
struct CorrectionFactors {
  double limitTemperature = 0;
  double rainConstant = 1;
  double rainSlope = 0;
  double snowConstant = 1;
  double snowSlope = 0;
};

// The factor at temperature t and wind speed w: the rain pair above the limit temperature, else the
// snow pair. The caller hands limitTemperature + 1 for a missing temperature and 0 for a missing wind.
double CorrectionFactor(const CorrectionFactors& factors, double t, double w);

// A regression as the refit sees it: lower and upper bound, intercepts and gradients 1..3.
struct RegressionSegments {
  double lowerBound = 0;
  double upperBound = 0;
  double intercept[4] = {0, 0, 0, 0};
  double gradient[4] = {0, 0, 0, 0};
};

// Refits the segments to corrected values: factorAt(z) is the correction factor at elevation z.
// Segment 1 (lower bound > 0 and gradient 1 not 0) or else segment 2 (from 0 to the upper bound),
// then segment 3 (gradient 3 not 0, from the upper bound to maxElevation, or to twice the upper bound
// when that is higher) are fitted to samples of (intercept + gradient z) x factor; a segment whose
// samples do not span two elevations keeps its coefficients. Then the middle segment joins segments
// 1 and 3 (lower bound > 0), or the upper bound (when not negative) moves to where segments 2 and 3
// meet. Nothing changes
// when intercept 1 is below -nodataThreshold.
void RefitRegression(RegressionSegments& segments, double maxElevation, double nodataThreshold,
                     const std::function<double(double)>& factorAt);

}  // namespace meteo_kernels

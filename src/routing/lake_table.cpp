// Kernels of a lake: table bands, volume at a level, the table and its interpolation, the ponds'
// tracer.
#include "routing/lake_table.h"

#include <cmath>

namespace {
// Turns a lake's cell elevations into a table of falling levels and their volumes, and reads
// values back from such a table. BuildLakeTable takes the number of steps per band from
// LakeBandsForDepth, fills in volumes with LakeVolumeAtLevel and closes with the bottom;
// InterpolateLakeTable relies on that falling order. The pond functions convert between a cell's
// stored tracer value and its mass or concentration. Nothing is kept between calls.
constexpr double kFineStep = 0.01;    // m, over the top kFineDepth
constexpr double kMediumStep = 0.02;  // m, over the next kMediumDepth
constexpr double kCoarseStep = 0.05;  // m, below
constexpr double kFineDepth = 4;
constexpr double kMediumDepth = 10;
// The step counts are depth over step, 4 / 0.01 here and 10 / 0.02 below, and must change together
// with those constants.
constexpr int32_t kFineSteps = 400;
constexpr int32_t kMediumSteps = 500;
constexpr double kSameLevel = 0.01;
constexpr double kLevelRounding = 1e-9;
}  // namespace

LakeTableBands LakeBandsForDepth(double depth) {
  LakeTableBands bands;
  if (depth >= kFineDepth) {
    bands.fine = kFineSteps;
    const double m = depth - kFineDepth;
    if (m < kMediumDepth) {
      bands.medium = static_cast<int32_t>(m / kMediumStep);
    } else {
      bands.medium = kMediumSteps;
      // Rounded up so the last gap is at most one step: depth 14.12 gives 0.12 / 0.05, hence 3
      // levels at 14, 14.05 and 14.10 below the top, before the bottom.
      bands.coarse = static_cast<int32_t>(std::ceil((m - kMediumDepth) / kCoarseStep));
    }
  } else {
    bands.fine = static_cast<int32_t>(depth / kFineStep);
    // Keeps the top level in the table of a very shallow lake, so that it has two entries to
    // interpolate between.
    if (bands.fine == 0) bands.fine = 1;
  }
  return bands;
}

double LakeVolumeAtLevel(const std::vector<double>& elevations, double cellArea, double level) {
  double volume = 0;
  for (double z : elevations)
    if (z < level) volume += cellArea * (level - z);
  return volume;
}

void BuildLakeTable(double top, double bottom, const std::vector<double>& elevations, double cellArea,
                    std::vector<double>& levels, std::vector<double>& volumes) {
  const LakeTableBands bands = LakeBandsForDepth(top - bottom);
  levels.clear();
  volumes.clear();
  levels.reserve(static_cast<size_t>(bands.Count()));
  // Each band stops one step short of its lower end, where the next band or the bottom begins, so
  // no level appears twice.
  for (int32_t k = 0; k < bands.fine; ++k) levels.push_back(top - kFineStep * k);
  for (int32_t k = 0; k < bands.medium; ++k) levels.push_back(top - kFineDepth - kMediumStep * k);
  for (int32_t k = 0; k < bands.coarse; ++k) levels.push_back(top - kFineDepth - kMediumDepth - kCoarseStep * k);
  for (double level : levels) volumes.push_back(LakeVolumeAtLevel(elevations, cellArea, level));
  // Added after the volume loop, so the bottom gets exactly 0 instead of a computed volume.
  levels.push_back(bottom);
  volumes.push_back(0);
}

double InterpolateLakeTable(const std::vector<double>& s, const std::vector<double>& r, double x) {
  const size_t count = s.size();
  if (count < 2) return count == 1 ? r[0] : 0;
  // The last segment is the default and serves any x below the end. For s = 10, 9, 8 and r = 50,
  // 20, 0, x = 8.5 selects k = 1 and yields 0.5 * 20 = 10.
  size_t k = count - 2;
  if (x >= s[1]) {
    k = 0;
  } else {
    for (size_t i = 1; i <= count - 2; ++i) {
      if (x >= s[i + 1]) {
        k = i;
        break;
      }
    }
  }
  const double span = s[k] - s[k + 1];
  if (span == 0) return r[k];
  return ((s[k] - x) * r[k + 1] + (x - s[k + 1]) * r[k]) / span;
}

bool SameLakeFullLevel(double first, double level) {
  return std::fabs(first - level) <= kSameLevel + kLevelRounding;
}

double PondTracerMass(double value, double pondingMm, double cellArea, bool asMass) {
  // A stored mass is concentration times mm: concentration 2 in 10 mm is kept as 20 and gives 2 on
  // 100 m2, the same as the other branch.
  if (asMass) return value / 1000 * cellArea;
  return pondingMm > 0 ? pondingMm / 1000 * cellArea * value : 0.0;
}

double PondTracerValue(double concentration, double pondingMm, bool asMass) {
  return asMass ? concentration * pondingMm : concentration;
}

std::string LakeTracerGridName(int32_t tracer) {
  return "PondTracerOnLakes_" + std::to_string(tracer);
}

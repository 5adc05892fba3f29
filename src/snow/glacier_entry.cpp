// One glacier of the dynamic glacier model and the elevation bands over which its area changes.
#include "snow/glacier_entry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kTolerance = 0.00001;
constexpr int kBandIterations = 5;

// The sign of cellsToChange gives the direction: growth needs room below 1, shrinking needs
// something above 0. With a change of 0 no cell qualifies.
bool Changeable(double g, double cellsToChange) {
  if (cellsToChange > 0) return g < 1;
  if (cellsToChange < 0) return g > 0;
  return false;
}

}  // namespace

void elevation_band_entry::Clear() {
  cellCount = 0;
  fractionCells.clear();
  codeCells.clear();
  changeable.clear();
}

void elevation_band_entry::Add(double* fraction, double* code) {
  fractionCells.push_back(fraction);
  codeCells.push_back(code);
  changeable.push_back(0);
  cellCount += 1;
}

double elevation_band_entry::ChangeCells(double x) {
  int64_t n = 0;
  // The flags must already be set by FractionPerIteration. The total to place is a, the share per
  // cell b, and R what is still unplaced.
  for (int32_t flag : changeable) n += flag == 0 ? 1 : 0;
  double a = static_cast<double>(n) * x;
  double b = n > 0 ? a / static_cast<double>(n) : 0;
  double R = a;
  for (int iteration = 1;; ++iteration) {
    int64_t count = 0;
    R = a;
    for (size_t j = 0; j < fractionCells.size(); ++j) {
      if (changeable[j] != 0) continue;
      double& g = *fractionCells[j];
      double& q = *codeCells[j];
      // A cell that left the glacier takes nothing, and as its share is not subtracted from R it
      // passes to the other cells in the next round.
      if (q < 0) continue;
      const double c = g + b;
      if (c < 0) {
        // The cell leaves its glacier: it gave what it held, b - c of the change.
        g = 0;
        // For two cells of 0.1 and 0.8 and x -0.3, the first gives only 0.1 and leaves, the second
        // drops to 0.5, and R is -0.2. The next round takes that from the second cell, which ends
        // at 0.3.
        q = kLeftGlacierCode;
        R -= b - c;
      } else if (c > 1) {
        g = 1;
        // Only the room up to 1 counts as placed. A cell already at 1 may be visited again, but
        // then places 0.
        R -= b - (c - 1);
      } else {
        g = c;
        count += 1;
        R -= b;
      }
    }
    if (iteration >= kBandIterations) {
      std::fputs("error: could not remove or add the required number of cells for the glacier\n", stderr);
      break;
    }
    // Ends when the rest is negligible or when the round placed practically nothing, as happens
    // once every cell is capped.
    if (!(std::fabs(R) > kTolerance && std::fabs(a - R) > kTolerance)) break;
    a = R;
    // Only cells that stayed within the bounds share the rest; without one the share is 0 and the
    // rest is returned.
    b = count > 0 ? a / static_cast<double>(count) : 0;
  }
  return R;
}

double glacier_entry::AreaFromVolume() {
  const double c = VAscaling;
  const double gamma = VAexponent;
  // A volume of 0 marks a glacier without one yet, so the old area and volume are set here too, as
  // the starting point for later differences.
  if (volume == 0) {
    oldArea = area;
    volume = c * std::pow(area > 0 ? area : kSmallestArea, gamma);
    oldVolume = volume;
  }
  const double smallest = c * std::pow(kSmallestArea, gamma);
  // Compares volumes before taking the root, so the area never falls below the smallest. With the
  // default scaling and exponent the limit is about 0.54.
  if (smallest >= volume) {
    volume = smallest;
    area = kSmallestArea;
  } else {
    area = std::pow(std::max(volume, 0.0) / c, 1 / gamma);
  }
  return area;
}

void glacier_entry::BuildBands() {
  bands.clear();
  if (bandCount <= 0) return;
  const double width = (highestElevation - lowestElevation) / bandCount;
  bands.resize(static_cast<size_t>(bandCount));
  for (int32_t k = 0; k < bandCount; ++k) {
    elevation_band_entry& band = bands[static_cast<size_t>(k)];
    band.lowerElevation = lowestElevation + k * width;
    band.upperElevation = lowestElevation + (k + 1) * width;
    band.width = width;
  }
}

void glacier_entry::AddCellToBand(double* fraction, double* code, double elevation) {
  const size_t last = bands.size();
  for (size_t k = 0; k < last; ++k) {
    const elevation_band_entry& band = bands[k];
    // The upper bound is exclusive, so a cell on a boundary belongs to the higher band. CountCell
    // does not widen the range for later cells with firn, so elevations can lie outside it; the
    // top and bottom tests catch these, and also the case of a single elevation, where the bands
    // have no width and the lowest takes the cell.
    const bool inside = band.lowerElevation <= elevation && elevation < band.upperElevation;
    const bool top = elevation >= highestElevation && k + 1 == last;
    const bool bottom = elevation <= lowestElevation && k == 0;
    if (inside || top || bottom) {
      bands[k].Add(fraction, code);
      bandCellCount += 1;
      return;
    }
  }
}

// The bands keep their elevation limits, so cells can be added again without BuildBands.
void glacier_entry::ClearBands() {
  for (elevation_band_entry& band : bands) band.Clear();
  bandCellCount = 0;
}

// Must run before ChangeBandsOnce, whose ChangeCells calls read the flags set here. A flag is only
// ever raised here; Add after ClearBands gives a fresh 0.
double glacier_entry::FractionPerIteration(int64_t* changeableCells) {
  const int64_t nb = static_cast<int64_t>(bands.size());
  double changes = 0;
  int64_t total = 0;
  for (int64_t k = 0; k < nb; ++k) {
    elevation_band_entry& band = bands[static_cast<size_t>(k)];
    int64_t m = 0;
    for (size_t j = 0; j < band.fractionCells.size(); ++j) {
      if (band.changeable[j] == 0 && Changeable(*band.fractionCells[j], cellsToChange)) {
        m += 1;
      } else {
        band.changeable[j] = 1;
      }
    }
    total += m;
    // The weights mirror the loops of ChangeBandsOnce and must change with them. Three bands of 10
    // changeable cells make 30 + 20 + 10 = 60 changes, so cellsToChange 6 gives 0.1; an extra
    // weight of 1 adds 30 changes.
    changes += static_cast<double>((nb - k) * m);
    if (k == 0) changes += static_cast<double>(int64_t(extraWeightBand0) * nb * m);
  }
  if (changeableCells != nullptr) *changeableCells = total;
  return changes > 0 ? cellsToChange / changes : 0;
}

void glacier_entry::CountCell(double g, double elevation, bool firnFree, double cellArea, double nodata) {
  // The first cell sets the range even when it holds firn, replacing the inverted defaults.
  if (cellCount == 0) {
    lowestElevation = highestElevation = elevation;
  } else if (firnFree) {
    highestElevation = std::max(highestElevation, elevation);
    lowestElevation = std::min(lowestElevation, elevation);
  }
  cellCount += 1;
  if (g != nodata) area += cellArea * g;
}

void glacier_entry::SetUpVolume(double smallestArea) {
  if (area <= smallestArea) area = smallestArea;
  const double c = VAscaling;
  const double gamma = VAexponent;
  volume = c * std::pow(area, gamma);
  oldVolume = volume;
  const double smallest = c * std::pow(kSmallestArea, gamma);
  if (volume > smallest) {
    // Inverts the relation, so the old area agrees with the volume just computed.
    oldArea = std::pow(volume / c, 1 / gamma);
  } else {
    oldVolume = smallest;
    oldArea = kSmallestArea;
  }
  BuildBands();
}

double glacier_entry::ChangeBandsOnce(double F) {
  double remainder = 0;
  const size_t nb = bands.size();
  // With three bands the passes change band 0, then 0 and 1, then 0 to 2, so the lowest band
  // changes most often. passRemainder keeps the last pass's rest after the return.
  for (size_t k = 1; k <= nb; ++k) {
    passRemainder = 0;
    for (size_t l = 0; l < k; ++l) {
      passRemainder += bands[l].ChangeCells(F);
      if (l == 0) {
        for (int32_t extra = 0; extra < extraWeightBand0; ++extra) passRemainder += bands[0].ChangeCells(F);
      }
    }
    remainder += passRemainder;
  }
  return remainder;
}

int64_t glacier_list::Position(double code) const {
  // Converting a double outside the 32-bit range is undefined, so the test comes before the cast;
  // NaN fails it too.
  if (!(code >= INT32_MIN && code <= INT32_MAX)) return -1;
  const auto found = positions.find(static_cast<int32_t>(code));
  return found == positions.end() ? -1 : static_cast<int64_t>(found->second);
}

// The returned reference points into the vector, so a later Enter that appends can invalidate it.
// The map stores positions, which survive that growth.
glacier_entry& glacier_list::Enter(double code, double subbasin, const glacier_entry& prototype) {
  const int64_t position = Position(code);
  if (position >= 0) return glaciers[static_cast<size_t>(position)];
  glaciers.push_back(prototype);
  glacier_entry& glacier = glaciers.back();
  glacier.code = static_cast<int32_t>(code);
  glacier.subbasinCode = subbasin >= INT32_MIN && subbasin <= INT32_MAX ? static_cast<int32_t>(subbasin) : 0;
  positions[glacier.code] = glaciers.size() - 1;
  return glacier;
}

const char* GlacierCodeProblem(double code) {
  if (!(code > 0)) return nullptr;
  // The limit leaves room for the largest code plus 1 in 32 bits. It also catches infinity, which
  // would pass the whole-number test.
  if (code > kLargestGlacierCode) return "a glacier code of at most 1000000000";
  if (code != std::floor(code)) return "a whole glacier code";
  return nullptr;
}

const char* GlacierParameterProblem(double scaling, double exponent, int32_t bands, int32_t extraWeightBand0) {
  // Written as a negated comparison so that NaN is refused as well.
  if (!(scaling > 0 && std::isfinite(scaling))) return "VAscaling above 0";
  if (!(exponent > 0 && std::isfinite(exponent))) return "VAexponent above 0";
  if (bands < 1 || bands > kMostElevationBands) return "numElevBands from 1 to 1000";
  if (extraWeightBand0 < 0) return "extraWeightFactorBand0 of 0 or more";
  return nullptr;
}

double GlacierVolumeChange(double balance, double oldBalance, double g, double cellSize) {
  // A rise of 850 mm is 1000 mm of ice; with g 0.5 that is 0.5 m over the cell, and a 100 m cell
  // of 0.01 km² gives 0.005 km² m.
  return (balance - oldBalance) / glacier_entry::kIceDensityRatio * g / 1000 * cellSize * cellSize / 1000000;
}

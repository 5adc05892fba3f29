// unsatzonmodellklasse: the pre-spin-up of the soil temperatures. Before the time loop the
// application hands every step of the temperature record to AccumulatePreSpinUp, which sums the
// daily means into freezing and thawing degree days and the step temperatures into the mean of the
// record; FinishPreSpinUp builds every column's temperature profile from them (pre_spin_up kernels)
// and keeps it as the start state of the time loop.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/calendar.h"
#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "tables/landuse_table_entry.h"
#include "unsatzone/pre_spin_up_kernels.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

// The sums, in the order of the grid list entries they take.
constexpr const char* kPreSpinUpGrids[] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
                                           "AnnualTemperature"};
enum PreSpinUpGrid { kFreezing, kThawing, kDaily, kAnnual };

}  // namespace

void unsatzonmodellklasse::AccumulatePreSpinUp(const ModelDate& when) {
  if (heat_transfer <= 0 || temperature == nullptr) {
    throw Fatal(diag, error_code::kPreSpinUpHeatTransfer,
                "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!");
  }
  if (preSpinUpGrids_.empty()) {
    // Each sum is a grid of the list (for instance read as a standard grid) or made at a free entry;
    // every sum starts at 0.
    for (const char* identifier : kPreSpinUpGrids) {
      OwnGrid sum;
      sum.first = firstRow;
      sum.last = lastRow;
      const int32_t found = FindGrid(identifier, true);
      if (found > 0 && gridList[found].grid != nullptr) {
        sum.grid = gridList[found].grid;
        sum.index = found;
        sum.owned = false;
      } else {
        sum.index = NextEntry();
        sum.grid = matrix(firstRow, lastRow, 1, ncols, nrows);
        RegisterGrid(sum.index, identifier, sum.grid, nullptr, 1, identifier, 0, firstRow, lastRow);
      }
      preSpinUpGrids_.push_back(sum);
    }
    // Cells outside the basin or of another process are nodata in the grids made here, as the files
    // written from any number of processes show them.
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        const bool valid = ValidCell(r, c);
        for (const OwnGrid& sum : preSpinUpGrids_) {
          if (valid) {
            sum.grid[r][c] = 0;
          } else if (sum.owned) {
            sum.grid[r][c] = nodata;
          }
        }
      }
    });
  }
  ++preSpinUpDayStepCount;
  ++preSpinUpStepCount;
  double** freezing = preSpinUpGrids_[kFreezing].grid;
  double** thawing = preSpinUpGrids_[kThawing].grid;
  double** daily = preSpinUpGrids_[kDaily].grid;
  double** annual = preSpinUpGrids_[kAnnual].grid;
  const bool dayEnds = calendar::StepEndsDay(when.hour, when.minute, minToIntEnd);
  const double steps = static_cast<double>(preSpinUpDayStepCount);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!ValidCell(r, c)) continue;
      const double T = temperature[r][c];
      daily[r][c] += T;
      annual[r][c] += T;
      if (!dayEnds) continue;
      const double mean = daily[r][c] / steps;
      if (mean < 0) {
        freezing[r][c] -= mean;
      } else {
        thawing[r][c] += mean;
      }
      daily[r][c] = 0;
    }
  });
  if (dayEnds) preSpinUpDayStepCount = 0;
}

void unsatzonmodellklasse::FinishPreSpinUp() {
  if (preSpinUpGrids_.empty() || preSpinUpStepCount == 0) {
    Report(diag, "WARNING: ", "pre-SpinUp of the soil temperatures: ", preSpinUpStepCount,
           " steps of the temperature record were summed; the soil temperatures keep their start profile");
    return;
  }
  double*** temperatures = OwnStackOf("Soil_Temperature_Stack");
  double*** theta = OwnStackOf("theta");
  double*** heights = OwnStackOf("geodetic_heads");
  BuildSoilHydraulics();
  const int32_t n = n_soil_layers;
  const double years = static_cast<double>(preSpinUpStepCount) * interval / pre_spin_up::kMinutesPerYear;
  double** freezing = preSpinUpGrids_[kFreezing].grid;
  double** thawing = preSpinUpGrids_[kThawing].grid;
  double** annual = preSpinUpGrids_[kAnnual].grid;
  const double steps = static_cast<double>(preSpinUpStepCount);
  // Cells whose TTOP is not a number keep their profile; they are counted per row.
  std::vector<int64_t> notFinite(static_cast<size_t>(std::max(0, lastRow - firstRow + 1)), 0);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    std::vector<double> thickness(n + 1), thetaSat(n + 1), dry(n + 1), profile(n + 1);
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!ValidCell(r, c)) continue;
      annual[r][c] /= steps;
      const double code = soilTypes[r][c];
      if (code == nodata || code < 1 || static_cast<size_t>(code) >= thermalSoils_.size()) continue;
      const soil_column::SoilHydraulics& hydraulics = soilHydraulics_[static_cast<size_t>(code)];
      const heat_column::ThermalSoil& thermal = thermalSoils_[static_cast<size_t>(code)];
      for (int32_t i = 1; i <= n; ++i) {
        const soil_column::SoilLayerHydraulics& layer =
            hydraulics.layer[static_cast<size_t>(std::min(i, hydraulics.layers))];
        thickness[i] = layer.thickness;
        thetaSat[i] = layer.thetaSat;
        dry[i] = thermal.Of(i).dryConductivity;
      }
      pre_spin_up::Climate climate;
      climate.meanTemperature = annual[r][c];
      climate.freezingDegreeDays = freezing[r][c];
      climate.thawingDegreeDays = thawing[r][c];
      climate.years = years;
      climate.nFreezing = dTModNFactorFreezing;
      climate.nThawing = dTModNFactorThawing;
      if (n_landuse_layers >= 1 && landuseTable != nullptr && landuseGrids[1][r][c] != nodata) {
        const int32_t use = static_cast<int32_t>(landuseGrids[1][r][c]);
        if (use >= 1 && use <= landuseTable[0].code()) {
          if (landuseTable[use].nf_freezing() >= -9999) climate.nFreezing = landuseTable[use].nf_freezing();
          if (landuseTable[use].nf_thawing() >= -9999) climate.nThawing = landuseTable[use].nf_thawing();
        }
      }
      climate.waterConductivity = dTModLamWat;
      climate.iceConductivity = dTModLamIce;
      if (heatFluxLowerBoundary != nullptr && heatFluxLowerBoundary[r][c] != nodata) {
        climate.heatFlux = heatFluxLowerBoundary[r][c];
      }
      const pre_spin_up::Column column{thickness.data(), thetaSat.data(), dry.data(), theta[r][c], heights[r][c], n};
      double* levels = temperatures[r][c];
      std::copy(levels, levels + n + 1, profile.begin());
      const pre_spin_up::Profile p = pre_spin_up::BuildProfile(column, climate, profile.data());
      if (!std::isfinite(p.ttop)) {
        ++notFinite[static_cast<size_t>(r - firstRow)];
        continue;
      }
      std::copy(profile.begin(), profile.end(), levels);
    }
  });
  int64_t kept = 0;
  for (int64_t count : notFinite) kept += count;
  if (kept > 0) {
    Report(diag, "WARNING: ", "pre-SpinUp of the soil temperatures: ", kept,
           " cells of this process got no finite temperature at the top of the permafrost; they keep their "
           "start profile");
  }

  for (PreSpinUpGrid written : {kFreezing, kThawing, kAnnual}) {
    WriteGatheredGrid(kPreSpinUpGrids[written], preSpinUpGrids_[written].index, preSpinUpGrids_[written].grid);
  }
  WriteGatheredStack("Soil_Temperature_Stack", Own("Soil_Temperature_Stack").index, temperatures, n);

  for (OwnGrid& sum : preSpinUpGrids_) {
    if (!sum.owned) continue;
    free_matrix(sum.grid, sum.first, sum.last, 1, ncols);
    ReleaseGrid(sum.index);
  }
  preSpinUpGrids_.clear();
  temperatureProfileFlag = 0;
}

// The unsaturated zone's layered snow: its sections, the snow type table, the snow layer stacks
// with their start values, and what it gives the snow model.
#include <algorithm>
#include <cstdio>
#include <string>

#include "common/error_codes.h"
#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

// One line of the control file, of any length, with its line end; false at the end of the file.
bool ReadWholeLine(FILE* file, std::string& line) {
  // Cleared first because the loop only appends, so a caller can pass the same string for line
  // after line.
  line.clear();
  char buffer[2401];
  // One fgets call takes at most 2400 characters, so a longer line arrives in pieces, joined until
  // one ends in a line feed. A line of 5000 characters takes three calls.
  while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') return true;
  }
  // A last line without a line end still counts as a line; the result is false only when nothing
  // at all was read.
  return !line.empty();
}

}  // namespace

// Returns the switch of the section, which stays 0 when the section is absent. The entries are
// read strictly one after another, so the order of the ReadValue calls is the order the control
// file must have, and the entries after the switch are read only when it is positive.
int32_t unsatzonmodellklasse::ReadLayeredSnowModel() {
  layeredSnow = 0;
  ReopenControlFile();
  if (FindSection("[LayeredSnowModel]", false) != 0) {
    std::string rest;
    ReadValue(controlFile, "%d", &layeredSnow, " switch of [LayeredSnowModel] ", rest);
    if (layeredSnow > 0) {
      // Without the temperatures of the pack (also for a negative heat switch) no water moves through it.
      if (heat_transfer <= 0) {
        // The throw below skips the closing call at the end of the method, so the file is closed
        // here first.
        CloseControlFile();
        Report(diag, "ERROR: ", "\n-----------------\n Error in model configuration: when using [LayeredSnowModel], ",
               "[heat_transfer] must be used as well.\n",
               "It is currently not implemented to rout water through the snow without accounting\n",
               "for the temperature of the snow pack. So you need to either switch heat_transfer on or ",
               "LayeredSnowModel off\n-----------------\n");
        throw error_code::kLayeredSnowWithoutHeat;
      }
      ReadValue(controlFile, "%d", &layeredSnowMethod, " method of layered snow model ", rest);
      ReadValue(controlFile, "%lf", &dLayeredSnowMaxDensity, " dLayeredSnowMaxDensity", rest);
      ReadValue(controlFile, "%lf", &dLayeredSnowMaxDensity2, " dLayeredSnowMaxDensity", rest);
      ReadValue(controlFile, "%lf", &dTOffsetFreshSnow, " dTOffsetFreshSnow", rest);
      ReadValue(controlFile, "%lf", &dDrainageDensitiySnow, " dDrainageDensitiySnow", rest);
      ReadValue(controlFile, "%lf", &dWaterHoldingCapacity, " dWaterHoldingCapacity", rest);
      ReadValue(controlFile, "%lf", &dSEeffectiveness, " dSEeffectiveness", rest);
      ReadValue(controlFile, "%lf", &dSEeffectivenessSoil, " dSEeffectivenessSoil", rest);
      // Row k labels the file entry snowLayerFiles[k], which CreateSnowLayerStacks later picks by
      // its SnowLayerOutput enumerator. The rows must therefore stay in the order of that
      // enumeration.
      static const char* const kLabels[kSnowLayerOutputCount][2] = {
          {"name of the SWES-stack in ", "Writecode swes-stack in "},
          {"name of the SWEL-stack in ", "Writecode swel-stack in "},
          {"name of the temperSnow-stack in ", "Writecode temperSnow-stack in "},
          {"name of the thetaSnow-stack in ", "Writecode thetaSnow-stack in "},
          {"name of the hhydSnow-stack in ", "Writecode hhydSnow-stack in "},
          {"name of the hgeoSnow-stack in ", "Writecode hgeoSnow-stack in "},
          {"name of the quSnow-stack in ", "Writecode quSnow-stack in "},
          {"name of the thickSnow-stack in ", "Writecode thickSnow-stack in "},
          {"name of the densSnow-stack in ", "Writecode densSnow-stack in "},
          {"name of the upperIndexSnow_grid in ", "Writecode upperIndexSnow_writegrid in "},
      };
      for (int32_t k = 0; k < kSnowLayerOutputCount; ++k) {
        ReadOutputName(snowLayerFiles[k], kLabels[k][0], kLabels[k][1]);
      }
    }
  }
  CloseControlFile();
  return layeredSnow;
}

// Works in two passes: the first parses the entries and checks their layer counts with the control
// file open, the second replaces negative parameters by the model-wide values and builds the
// freezing tables.
void unsatzonmodellklasse::ReadLayeredSnowProperties() {
  ReopenControlFile();
  FindSection("[LayeredSnowProperties]", true);
  std::string rest;
  int32_t m = 0;
  ReadValue(controlFile, "%d", &m, " number of snow types in [LayeredSnowProperties] ", rest);
  // At least one type is required, since the start values and the snow hydraulics are taken from
  // type 1.
  if (m < 1) ControlFileError(" number of snow types in [LayeredSnowProperties] ", name);
  snowTypes.clear();
  snowTypes.reserve(static_cast<size_t>(m) + 1);
  // Entry 0 is a header made with the number of types, and the types follow at their own numbers:
  // m = 3 gives four entries, with the types at 1 to 3.
  snowTypes.emplace_back(m);
  for (int32_t i = 1; i <= m; ++i) snowTypes.emplace_back(i);
  // Only builds the exception; the callers throw it, so the message can name the type being read.
  const auto endOfFile = [&](int32_t i) {
    return Fatal(diag, error_code::kLayeredSnowProperties, "[LayeredSnowProperties] of ", controlFileName,
                 " ends before snow type ", i, " of ", m, " is complete (expected its entry up to \"}\")");
  };
  std::string line;
  for (int32_t i = 1; i <= m; ++i) {
    if (!ReadWholeLine(controlFile, line)) throw endOfFile(i);
    // The first line of an entry needs just one of the three marks. A line with none of them is
    // refused, and that includes a blank line between two entries.
    if (line.find("MultipleHorizons") == std::string::npos && line.find("method") == std::string::npos &&
        line.find('{') == std::string::npos) {
      throw Fatal(diag, error_code::kLayeredSnowProperties,
                  "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no very-old-style "
                  "soil table entries are allowed here\n\n");
    }
    std::string text = line;
    // An entry may span several lines, which are joined up to the first one with a closing brace.
    // The next type then starts on a new line; an entry that fits on one line skips this loop.
    while (text.find('}') == std::string::npos) {
      if (!ReadWholeLine(controlFile, line)) throw endOfFile(i);
      text += line;
    }
    soil_table_entry& entry = snowTypes[static_cast<size_t>(i)];
    soil_table_entry::ReadNewFormat(entry, diag, text);
    // Comparing each type with the one before is enough to make all counts equal. The stacks are
    // created with a single level count for every cell.
    if (i > 1) {
      const soil_table_entry& before = snowTypes[static_cast<size_t>(i) - 1];
      if (entry.layers_total != before.layers_total) {
        throw Fatal(diag, error_code::kLayeredSnowProperties,
                    "the numbers of snow layers has to be equal for all snow types\n(here: snow type ", entry.code,
                    ": ", entry.layers_total, " layers, but snow type ", before.code, ": ", before.layers_total,
                    " layers)\n\n");
      }
    }
  }
  CloseControlFile();
  // A negative parameter is replaced by the model-wide dTMod value. The size tests allow vectors
  // that hold fewer levels than layers_total + 1. The tables come last in each entry, after its
  // replacements are in place.
  for (int32_t i = 1; i <= m; ++i) {
    soil_table_entry& entry = snowTypes[static_cast<size_t>(i)];
    for (int32_t k = 0; k <= entry.layers_total; ++k) {
      const size_t l = static_cast<size_t>(k);
      if (l < entry.DryDensity.size() && entry.DryDensity[l] < 0) entry.DryDensity[l] = dTModRhoDrySoil;
      if (l < entry.DryHeatCapacity.size() && entry.DryHeatCapacity[l] < 0) entry.DryHeatCapacity[l] = dTModCDrySoil;
      if (l < entry.DryThermalConduct.size() && entry.DryThermalConduct[l] < 0) {
        entry.DryThermalConduct[l] = dTModLamDrySoil;
      }
    }
    if (entry.KMinFrozenSoil < 0) entry.KMinFrozenSoil = dTModKmin;
    for (int32_t k = 1; k <= entry.layers_total; ++k) entry.BuildFreezingTables(k, dTModFactor);
  }
}

// Links the snow model's grids and sets up the stacks in one of two ways: read from files when
// readgrid is 1 or 3, otherwise created and filled with the start state of a snow-free column.
void unsatzonmodellklasse::CreateSnowLayerStacks() {
  // A grid that is not there yet gives a null pointer, not an error; PrepareSoilColumns looks
  // again for several of these links.
  const auto link = [&](const char* identifier) -> double** {
    const int32_t index = FindGrid(identifier, true);
    return index > 0 ? gridList[index].grid : nullptr;
  };
  surfaceTemperature = link("surftemp");
  surfaceTemperatureGlacier = link("surftemp_onGlacier");
  energyBalance = link("EnergyBalance");
  energyBalanceGlacier = link("EnergyBalance_onGlacier");
  rainFraction = link("rain_fraction");
  snowStorageSolidLink = link("snowstorage_solid");
  snowStorageLiquid = link("snowstorage_liquid");
  snowStorageTotal = link("snow_storage_total");
  meltFromSnowcover = link("melt_from_snowcover");

  int32_t n = 0;
  for (size_t i = 1; i < snowTypes.size(); ++i) n = std::max(n, snowTypes[i].layers_total);
  snowLayerCount = n;
  // The header entry carries the common layer count too.
  snowTypes[0].layers_total = n;
  const bool heat = heat_transfer > 0;
  const auto stack = [&](const char* identifier, SnowLayerOutput output, bool fromFile,
                         const char* message = "wrong number of levels in stack ") -> double*** {
    return AddStack(identifier, snowLayerFiles[output].file, snowLayerFiles[output].code, fromFile, n, message)
        .stack;
  };
  if (readgrid == 1 || readgrid == 3) {
    stack("theta_Snow", kThetaSnow, true, "wrong number of snow levels in stack ");
    stack("geodetic_height_Snow", kHgeoSnow, true);
    stack("hydraulic_heads_Snow", kHhydSnow, true);
    stack("SnowWaterEquivalentSolid", kSWES, true);
    stack("SnowWaterEquivalentLiquid", kSWEL, true);
    stack("SnowLayerThickness", kThickSnow, true);
    stack("SnowDensity", kDensSnow, true);
    double** upper = nullptr;
    // This must come before AddGrid, which is handed the grid that ReadGrid leaves in upper.
    ReadGrid(snowLayerFiles[kUpperIndexSnow].file, upper, 1, true, false, 0, false);
    AddGrid("upperIndexSnow", snowLayerFiles[kUpperIndexSnow].file, snowLayerFiles[kUpperIndexSnow].code, firstRow,
            lastRow, 0, true, upper);
    if (heat) stack("Temperature_Stack_Snow", kTemperSnow, true);
    snowLayerFlag = false;
  } else {
    double*** heights = stack("geodetic_height_Snow", kHgeoSnow, false);
    double*** theta = stack("theta_Snow", kThetaSnow, false);
    double*** heads = stack("hydraulic_heads_Snow", kHhydSnow, false);
    double*** solid = stack("SnowWaterEquivalentSolid", kSWES, false);
    double*** liquid = stack("SnowWaterEquivalentLiquid", kSWEL, false);
    double*** thickness = stack("SnowLayerThickness", kThickSnow, false);
    double*** density = stack("SnowDensity", kDensSnow, false);
    double** upper = AddGrid("upperIndexSnow", snowLayerFiles[kUpperIndexSnow].file,
                             snowLayerFiles[kUpperIndexSnow].code, firstRow, lastRow, 0, true)
                         .grid;
    double*** temperatures = heat ? stack("Temperature_Stack_Snow", kTemperSnow, false) : nullptr;
    // True only for freshly created stacks with heat transfer, whose temperatures are still nodata
    // at this point; after reading from files the flag is false.
    snowLayerFlag = heat;
    const soil_table_entry& type = snowTypes[1];
    double*** soilHeights = OwnStackOf("geodetic_heads");
    // The cells outside the extents share one cell per row: they are reached through StackCells.
    const StackCells thicknessCells(thickness);
    const StackCells densityCells(density);
    const StackCells temperatureCells(temperatures);
    const StackCells solidCells(solid);
    const StackCells liquidCells(liquid);
    const StackCells heightCells(heights);
    const StackCells thetaCells(theta);
    const StackCells headCells(heads);
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      // Column 0 is included but never valid, so it gets nodata like the cells outside the zones.
      for (int32_t c = 0; c <= ncols; ++c) {
        const bool valid = c >= 1 && ValidCell(r, c);
        for (int32_t k = 0; k <= n; ++k) {
          thicknessCells(r, c)[k] = nodata;
          densityCells(r, c)[k] = nodata;
          if (temperatures != nullptr) temperatureCells(r, c)[k] = nodata;
          // Valid cells start with zero water, meaning no snow, while thickness, density and
          // temperature stay nodata even there.
          const double value = valid ? 0 : nodata;
          solidCells(r, c)[k] = value;
          liquidCells(r, c)[k] = value;
          heightCells(r, c)[k] = nodata;
          thetaCells(r, c)[k] = nodata;
          headCells(r, c)[k] = nodata;
        }
        upper[r][c] = valid ? n : nodata;
        if (!valid) continue;
        double* z = heights[r][c];
        // Level n is the bottom of the pack and sits on the soil surface, level 0 of the soil
        // heights. The heights are built upwards from it, so k must run downwards: z[k] needs z[k
        // + 1].
        z[n] = soilHeights[r][c][0];
        for (int32_t k = n - 1; k >= 1; --k) z[k] = z[k + 1] + type.thickness[static_cast<size_t>(k)];
        z[0] = z[1] + type.thickness[0];
        theta[r][c][0] = 0;
        // Each layer starts at its residual water content, and the heads below are derived from
        // it.
        for (int32_t k = 1; k <= n; ++k) theta[r][c][k] = type.theta_res[static_cast<size_t>(k)];
        heads[r][c][0] = z[1] + 0.5 * type.thickness[1];
        for (int32_t k = n; k >= 1; --k) {
          // The head is the height of the layer's middle less its suction, as in SnowLayersBack.
          // Boundaries at 100.2 and 100.1 with a suction of 3 give 100.15 - 3 = 97.15.
          heads[r][c][k] = 0.5 * (z[k - 1] + z[k]) - type.SuctionFromTheta(k, theta[r][c][k], 0, 0);
        }
      }
    }
  }
  // Created in both cases and never read from a file, so a run continued from stored stacks starts
  // without the old fluxes.
  AddStack("q_down_Snow", snowLayerFiles[kQuSnow].file, snowLayerFiles[kQuSnow].code, false, n);
}

// Gives the snow layers of each cell a start temperature by linear interpolation over depth, from
// the air temperature at the snow surface to that of soil layer 1 at the ground. Without heat
// transfer there is no temperature stack, and the method returns without changing anything.
void unsatzonmodellklasse::FillSnowLayerStartValues() {
  double*** temperatures = OwnStackOf("Temperature_Stack_Snow");
  double*** solid = OwnStackOf("SnowWaterEquivalentSolid");
  double*** thickness = OwnStackOf("SnowLayerThickness");
  double*** heights = OwnStackOf("geodetic_height_Snow");
  double*** soil = OwnStackOf("Soil_Temperature_Stack");
  double** upper = OwnGridOf("upperIndexSnow");
  if (temperatures == nullptr || solid == nullptr || thickness == nullptr || heights == nullptr || soil == nullptr ||
      upper == nullptr || temperature == nullptr) {
    return;
  }
  const int32_t m = snowLayerCount;
  const StackCells temperatureCells(temperatures);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      double* T = temperatureCells(r, c);
      if (zoneGrid[r][c] == nodata || (mpiRegions != nullptr && mpiRegions[r][c] != rank)) {
        upper[r][c] = nodata;
        for (int32_t k = 0; k <= m; ++k) T[k] = nodata;
        continue;
      }
      const double* s = solid[r][c];
      const double* h = thickness[r][c];
      const double* e = heights[r][c];
      // Index of the uppermost snow layer, found by walking up from the ground while layers hold
      // frozen water; m + 1 means no snow. With m = 5 and frozen water 0, 0, 2, 3, 4 in layers 1
      // to 5, u ends at 3. Snow above an empty layer is not counted.
      int32_t u = m + 1;
      while (u > 1 && s[u - 1] > 0) --u;
      upper[r][c] = u;
      // Clears the levels above the snow, level 0 included; without snow, k <= m keeps the index
      // inside the stack.
      for (int32_t k = 0; k < u && k <= m; ++k) T[k] = nodata;
      if (u > m) continue;
      const double T1 = soil[r][c][1];
      const double Ta = temperature[r][c];
      // The surface comes from the top layer's own thickness, because e[u - 1] belongs to an
      // absent layer, whose height SnowLayersBack does not update.
      const double top = e[u] + h[u];
      const double D = top - e[m];
      for (int32_t k = u; k <= m; ++k) {
        // Depth of the layer's middle below the surface. The top layer uses half its thickness,
        // again to avoid the height of the absent layer above.
        const double d = k == u ? h[u] / 2 : top - (e[k] + e[k - 1]) / 2;
        // With D = 0.4 and d = 0.1, f is 0.25, so T1 = 0 and Ta = -8 give -6. A pack of no depth
        // takes the air temperature.
        const double f = D != 0 ? d / D : 0;
        // Capped at 0 because snow cannot be warmer than its melting point.
        T[k] = std::min(0.0, f * T1 + (1 - f) * Ta);
      }
    }
  });
}

// Collects each cell's water for the model step in snowStepInput_, from which SoilColumnCell feeds
// the sub-steps: the rain plus the water the snow layers released earlier, which waits in level 0
// of the liquid stack.
void unsatzonmodellklasse::TakeSnowLayerInput() {
  double*** liquid = OwnStackOf("SnowWaterEquivalentLiquid");
  if (liquid == nullptr) return;
  if (rainFraction == nullptr) {
    // Looked up again because the grid may not have existed when CreateSnowLayerStacks ran.
    const int32_t index = FindGrid("rain_fraction", true);
    if (index > 0) rainFraction = gridList[index].grid;
  }
  // Without the snow model the step's input water is the rain.
  if (rainFraction == nullptr && input_water == nullptr) input_water = gridList[RequireGrid("precipitation")].grid;
  const double* const* rain = rainFraction != nullptr ? rainFraction : input_water;
  const size_t width = static_cast<size_t>(ncols) + 1;
  // Zeroing the whole array drops the last step's input and leaves 0 in skipped cells. The layout,
  // (r - firstRow) * (ncols + 1) + c, must match the index SoilColumnCell computes.
  snowStepInput_.assign(static_cast<size_t>(std::max(0, lastRow - firstRow + 1)) * width, 0.0);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    double* input = snowStepInput_.data() + static_cast<size_t>(r - firstRow) * width;
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (zoneGrid[r][c] == nodata || (mpiRegions != nullptr && mpiRegions[r][c] != rank)) continue;
      const double fallen = rain != nullptr && rain[r][c] != nodata ? std::max(0.0, rain[r][c]) : 0.0;
      // A reference, so that the level can be emptied below. SoilColumnCell adds level 0 to the
      // step input itself, and water left here would enter twice. Rain of 3 with 0.5 waiting gives
      // an input of 3.5 and a level 0 of 0.
      double& waiting = liquid[r][c][0];
      input[c] = fallen + (waiting != nodata ? std::max(0.0, waiting) : 0.0);
      waiting = 0;
    }
  });
}

bool unsatzonmodellklasse::IsLayeredSnowActive() {
  return flowControl != 0 && layeredSnow > 0;
}

// Points to the header entry, so type i is at offset i. The pointer becomes invalid when
// ReadLayeredSnowProperties rebuilds the table, and it is null while the table is empty.
soil_table_entry* unsatzonmodellklasse::GetSnowLayerProperties() {
  return snowTypes.empty() ? nullptr : snowTypes.data();
}

double unsatzonmodellklasse::GetFreshSnowTemperatureOffset() {
  return dTOffsetFreshSnow;
}

// Soil surface sealing: the step's cell loop over the rows of the process (the built-in formulas or
// the user's expressions), the copy to the cells of response units, statistics and outputs.
#include <algorithm>
#include <cmath>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "landsurface/siltingupclass.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"

namespace {

constexpr int kExpressionFailed = 403;  // an expression that cannot be evaluated

// The failure of an expression in one row, reported after the row loop.
struct ExpressionFailure {
  size_t expression = 0;
  std::string message;
};
// Connects Evaluate with the failure slot of the row its thread is working on. It is set around
// ComputeRow for method 3 only and is thread-local because rows may run at the same time.
thread_local ExpressionFailure* rowFailure = nullptr;

// Thrown out of a cell to end its row; the row loop's caller reports the failure.
struct ExpressionFailed {};

}  // namespace

// Runs the expressions in order on one variable list, so a later one can use what an earlier one
// has set. An empty range does nothing. The first failure fills the row's slot and leaves the cell
// by an exception.
void siltingupclass::Evaluate(ExpressionParser& parser, size_t first, size_t last) const {
  for (size_t k = first; k < last; ++k) {
    if (!parser.Evaluate(expressions[k].c_str())) {
      if (rowFailure != nullptr) {
        rowFailure->expression = k;
        rowFailure->message = parser.ResultText();
      }
      throw ExpressionFailed{};
    }
  }
}

// Runs one step: opens the statistics, computes the rows, copies the results to the cells of
// response units, fills the statistics and writes the outputs. The copy has to come before the
// statistics, which read every valid cell of the process.
void siltingupclass::CalcSiltingUp(const ModelDate& when) {
  if (flowControl == 0 || !built) return;
  WriteTimeMessage(when, nullptr, nullptr);
  dispositionStatistic.table->BeginZoneStep();
  runoffStatistic.table->BeginZoneStep();
  for (int32_t i = 1; i <= tracerCount; ++i) tracerGrids[i].statistic->BeginZoneStep();
  if (!surfaceWaterLinked) {
    // The surface routing makes its grids after this module: its surface water is found at the first step.
    for (int32_t i = 1; i <= tracerCount && surfaceRoutingWeights != nullptr; ++i) {
      const int32_t index = FindGrid("concsurf_tracer_" + std::to_string(i) + "_SurfaceRoutingModel", true);
      // A null pointer tells MixTracers to use the concentration held by this module instead.
      surfaceWaterConcentration[size_t(i)] = index > 0 ? gridList[index].grid : nullptr;
    }
    // Set even when nothing was found, so the search is not repeated; surfaceRoutingWeights
    // therefore has to be handed over before the first step.
    surfaceWaterLinked = true;
  }
  // The cells read the date from these members, so they are set before the row loop and not
  // changed during it.
  stepDay = when.day;
  stepMonth = when.month;
  stepYear = when.year;

  // One failure slot per row: the first failing row in row order is reported, whatever the threads.
  const int32_t rows = std::max(lastRow - firstRow + 1, 0);
  std::vector<ExpressionFailure> failures(method == 3 ? size_t(rows) : 0);
  // One char per row and not vector<bool>, whose elements share bytes: threads may then mark
  // different rows without disturbing each other.
  std::vector<char> failed(failures.size(), 0);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    if (method != 3) {
      ComputeRow(r, nullptr, nullptr);
      return;
    }
    // Each row has a parser and a variable list of its own, because the cells change the variables
    // while other rows are being computed.
    ParserVariableList variables;
    ExpressionParser parser(&variables);
    rowFailure = &failures[size_t(r - firstRow)];
    try {
      ComputeRow(r, &parser, &variables);
    } catch (const ExpressionFailed&) {
      // The exception ends here and does not leave the loop body; the other rows are still
      // computed.
      failed[size_t(r - firstRow)] = 1;
    }
    // The slot lives in a vector local to this step, while the thread may live on, so the pointer
    // must not remain.
    rowFailure = nullptr;
  });
  for (size_t k = 0; k < failed.size(); ++k) {
    if (!failed[k]) continue;
    throw Fatal(diag, kExpressionFailed, "\n-----------------error------------\nin instance ", name, "\nexpression ",
                expressions[failures[k].expression], " could not be parsed correctly. ", "Parser message: ",
                failures[k].message);
  }

  // ComputeRow leaves out cells without a master unit; they receive their values here. The input
  // water is copied too, because the step has reduced it to what goes on to the soil.
  if (responseUnitMode != 0) {
    std::vector<double**> copied = {surfaceStorage,        grids[kTillage],     grids[kRainPause],
                                    grids[kKineticEnergy], grids[kDisposition], inputWater,
                                    grids[kRunoff]};
    for (int32_t i = 1; i <= tracerCount; ++i) {
      copied.insert(copied.end(),
                    {tracerGrids[i].storageGrid, tracerGrids[i].fluxGrid, soilConcentration[size_t(i)]});
    }
    CopyFromMasterCells(masterResponseUnits, responseUnits, copied);
  }
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      const int32_t zone = zoneLookup[int32_t(zoneGrid[r][c])];
      dispositionStatistic.table->AddValue(r, c, zone, grids[kDisposition][r][c], 1);
      const double runoff = grids[kRunoff][r][c];
      runoffStatistic.table->AddValue(r, c, zone, runoff, 1);
      for (int32_t i = 1; i <= tracerCount; ++i) {
        // Weighted by the runoff: the load of the cells over their runoff.
        tracerGrids[i].statistic->AddValue(r, c, zone, tracerGrids[i].fluxGrid[r][c], runoff);
      }
    }
  }

  dispositionStatistic.table->EndZoneStep(when, 1);
  runoffStatistic.table->EndZoneStep(when, 1);
  for (int32_t k = 0; k < kOwnGrids; ++k) OutputGrid(gridIndex[k], 1, false);
  for (int32_t i = 1; i <= tracerCount; ++i) {
    tracerGrids[i].statistic->EndZoneStep(when, 1);
    OutputGrid(tracerGrids[i].fluxIndex, 1, false);
    OutputGrid(tracerGrids[i].storageIndex, 1, false);
  }
  currentMinute = when.minute;
  currentHour = when.hour;
  currentDay = when.day;
  currentMonth = when.month;
  currentYear = when.year;
}

void siltingupclass::ComputeRow(int32_t r, ExpressionParser* parser, ParserVariableList* variables) {
  const row_extent_entry extent = rowExtents[r];
  for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
    if (!OwnValidCell(r, c)) continue;
    if (responseUnitMode != 0 && masterResponseUnits[r][c] == nodata) continue;
    ComputeCell(r, c, zoneLookup[int32_t(zoneGrid[r][c])], parser, variables);
  }
}

// Computes one cell: surface and soil properties, rain pause, coefficients, energy, capacity,
// runoff and tracers. The order counts, since several grids hold the previous step's value until
// they are overwritten.
void siltingupclass::ComputeCell(int32_t r, int32_t c, int32_t zone, ExpressionParser* parser,
                                 ParserVariableList* variables) {
  const double T = interval;
  double** const* g = grids;
  const double water = inputWater[r][c];
  // Nodata counts as no rain in the formulas; the grid itself keeps its nodata, see the assignment
  // after the runoff.
  const double Pw = water > nodata ? water : 0;
  if (surfaceRoutingWeights == nullptr) surfaceStorage[r][c] = 0;
  const double Sw = surfaceStorage[r][c];

  // Land use: tillage days and residue of layer 1, cover with the top layer's vegetation.
  const auto position = [&](int32_t l) {
    // A code outside the table, nodata included, gives 0, which stands for no land use.
    const double value = landuseGrids[l][r][c];
    return (value >= 1 && value <= landuseCount) ? int32_t(value) : 0;
  };
  int32_t top = 1;
  // Searches from the top layer down for the first one with a land use; if there is none, layer 1
  // remains.
  for (int32_t l = layerCount; l >= 1; --l) {
    if (landuseGrids[l][r][c] != nodata) {
      top = l;
      break;
    }
  }
  const int32_t first = position(1);
  int32_t tillageCount = 0;
  const int32_t* tillageDays = nullptr;
  double residue = 0;
  if (first > 0) {
    landuseTable[first].SoilTillage(tillageCount, tillageDays);
    residue = landuseTable[first].GetResidueCoverage(diag, stepDay, stepMonth, stepYear, 1, r, c,
                                                      elevationGrid[r][c]);
  }
  const bool hasTillage = tillageCount > 0;
  const double coverage = coverageGrids[top][r][c];
  // Residue and vegetation are added and limited to full cover: 0.4 and 0.8 give 1, not 1.2.
  // Otherwise the uncovered part would become negative.
  const double cover = std::min(1.0, residue + (coverage > nodata ? coverage : 0));
  const int32_t topPosition = position(top) > 0 ? position(top) : first;
  // The 150 applies only when layer 1 has no land use either; there are then no tillage days, and
  // the day is not used.
  const int32_t julianDay =
      topPosition > 0 ? landuseTable[topPosition].GetJulianDay(stepDay, stepMonth, stepYear) : 150;

  // Soil texture.
  const double soilValue = soilTypes[r][c];
  const int32_t soil = (soilValue >= 1 && soilValue <= soilCount) ? int32_t(soilValue) : 0;
  const soil_table_entry& s = soilTable[soil];
  const double grainSize = MeanGrainSize(s.sand, s.silt, s.clay, s.stones1, s.stones2, s.stones3, s.stones4);

  const double sinceTillage = hasTillage ? TimeSinceTillage(julianDay, tillageCount, tillageDays) : 0;
  // Millimetres per step become mm/h: 5 mm in 30 minutes are 5 / 0.5 = 10 mm/h.
  const double intensity = Pw / (T / 60);
  g[kRainPause][r][c] = NextRainPause(g[kRainPause][r][c], intensity, T);
  g[kTillage][r][c] = sinceTillage;
  // Kept aside because the grid is overwritten below, while both the expressions and KineticEnergy
  // need the old value.
  const double previousEnergy = g[kKineticEnergy][r][c];

  SealingCoefficients k;
  if (method == 3) {
    // The list serves all cells of the row; clearing it keeps results of the previous cell from
    // passing as values of this one.
    variables->Clear();
    char key[3] = {'A', '\0', '\0'};
    // The soil's ten values become the variables A to J: p = 1 gives A, p = 10 gives J.
    for (int32_t p = 1; p <= 10; ++p) {
      key[0] = char('A' + p - 1);
      variables->Set(key, s.SU_PAR[size_t(p)]);
    }
    variables->Set("K", grainSize);
    variables->Set("L", s.sand);
    variables->Set("M", s.clay);
    variables->Set("N", s.silt);
    variables->Set("O", sinceTillage);
    variables->Set("P", intensity);
    variables->Set("Q", previousEnergy);
    variables->Set("R", T);
    // First part: the expressions before the one with "V=", with Q still the energy of the
    // previous step. They provide W to Z; a variable that none of them sets counts as 0.
    Evaluate(*parser, 0, capacityExpression);
    const auto value = [&](const char* name) {
      double v = 0;
      return variables->GetValue(name, v) ? v : 0.0;
    };
    k.disposition = value("Z");
    k.finalRate = value("Y");
    k.initialRate = value("X");
    k.energyPerMillimetre = value("W");
  } else {
    k = BuiltInCoefficients(parameters, grainSize, s.sand, sinceTillage, intensity);
  }
  g[kDisposition][r][c] = k.disposition;

  // Uses the rain pause already updated in this step. With a minimum of 1 day a pause of 0.5 keeps
  // the old energy, a pause of exactly 1 does not.
  const bool keepsEnergy = minimumRainPause[size_t(zone)] > g[kRainPause][r][c];
  const double energy =
      KineticEnergy(intensity, k.energyPerMillimetre, cover, T, sinceTillage, previousEnergy, keepsEnergy);
  g[kKineticEnergy][r][c] = energy;

  double capacity = 0;
  if (method == 3) {
    // For the second part Q changes its meaning to the energy of this step, so the capacity
    // responds to the rain that has just fallen.
    variables->Set("Q", energy);
    Evaluate(*parser, capacityExpression, expressions.size());
    double v = 0;
    capacity = variables->GetValue("V", v) ? v : 0.0;
    variables->Clear();
  } else {
    capacity = InfiltrationCapacity(k.finalRate, k.initialRate, k.disposition, energy, T);
  }

  const SurfaceWater w = SealingRunoff(Pw, Sw, capacity, hasTillage);
  surfaceStorage[r][c] = w.storage;
  g[kRunoff][r][c] = w.runoff;
  // From here on the grid holds the water for the soil and no longer the rain; a nodata cell stays
  // nodata.
  inputWater[r][c] = water > nodata ? w.input : water;

  // Takes the input and storage from before the runoff was computed, as both grids have been
  // overwritten by now.
  MixTracers(r, c, Pw, Sw, w);
}

// Mixes the stored and the arriving water of each tracer and stores three concentrations: of the
// water held, of the runoff and of the water going on to the soil. The amounts must be those
// before the runoff, because the whole water mixes first.
void siltingupclass::MixTracers(int32_t r, int32_t c, double input, double storage,
                                const SurfaceWater& water) {
  for (int32_t i = 1; i <= tracerCount; ++i) {
    tracer_grid_entry& t = tracerGrids[i];
    const tracer_entry& tracer = tracerTable[i];
    const double decay = tracer.radioactive == 1 ? t.decayPerStep : 1.0;
    double& held = t.storageGrid[r][c];
    // Decay applies in every step, also when no water arrives.
    held *= decay;
    // The surface storage holds the water the surface routing left, at its concentration; without
    // the routing the storage is empty and the concentration stays that of the last water held.
    double** const left = surfaceWaterConcentration[size_t(i)];
    const double stored = left != nullptr ? left[r][c] * decay : held;
    // Without input the inflow grid is not read, so a nodata value in it cannot enter the mixture.
    const double arriving = input > 0 ? t.inflowGrid[r][c] : 0.0;
    const SurfaceTracer mixed = SealingTracer(stored, storage, arriving, input, water.runoff, tracer.max_conc,
                                              tracer.evaporating == 1);
    held = mixed.held;
    t.fluxGrid[r][c] = mixed.runoff;
    soilConcentration[size_t(i)][r][c] = mixed.soil;
  }
}

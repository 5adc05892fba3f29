// Meteorological interpolator: the per-step driver, its cell loop and the zone statistics.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/calendar.h"
#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/first_noted_cell.h"
#include "framework/row_loop.h"
#include "common/parallel_error_carrier.h"
#include "common/sigint_guard.h"
#include "gridio/zonalstatistic.h"
#include "meteo/meteointerpol.h"
#include "meteo/meteointerpol_kernels.h"

// Fills a variable's result grid for one time step and hands its cells to the zone statistics.
// BeginTimeStep checks the date, prepares scenarios, grids and splines, and settles in a StepPlan
// whether the field is kept, filled with one value or computed. A cell loop then writes the grid
// row by row, and EndTimeStep counts what the loop left uncounted and closes the statistics. For
// several variables, those with equal station places and settings share one set of weights per
// cell. The stages must run in this order, because the plan decides which of them counts the
// cells.
void meteointerpol::LoadScenarioGrid(int32_t month) {
  // The former month's grid must be freed and its registry entry released before the pointer is
  // reused. The row bounds have to match those registered below, since free_matrix is given the
  // same range.
  if (scenarioGrid != nullptr) {
    free_matrix(scenarioGrid, std::max(1, firstRow), std::min(nrows, lastRow), 1, ncols);
    scenarioGrid = nullptr;
    ReleaseGrid(scenarioIndex);
    scenarioIndex = 0;
  }
  const std::string& fileName = scenarioGridNames[std::clamp(month, 1, 12)];
  ReadGrid(fileName, scenarioGrid, 0, true, false, 0, false);
  scenarioIndex = FreeGridEntry();
  RegisterGrid(scenarioIndex, fileName, scenarioGrid, nullptr, 1, scenarioIdentifier, 0,
               std::max(1, firstRow), std::min(nrows, lastRow));
  // The month is stored unclamped, because BeginTimeStep compares it with the date's month to
  // decide whether the grid must be read again.
  scenarioMonth = month;
}

// Interpolates linearly between monthly values that are anchored at mid-month. Columns 3 to 14 of
// a row hold months 1 to 12 (month + 2), and the day's value goes to column 15, so each row needs
// at least 16 entries.
void meteointerpol::UpdateScenarioTable(int64_t day, int64_t month) {
  // The neighbouring months wrap around the year; for January the length of the previous month is
  // taken from the year before.
  const int64_t previous = month == 1 ? 12 : month - 1;
  const int64_t next = month == 12 ? 1 : month + 1;
  const double length = calendar::DaysInMonth(month, dataDate.year);
  const double previousLength =
      calendar::DaysInMonth(previous, month == 1 ? dataDate.year - 1 : dataDate.year);
  const double d = static_cast<double>(day);
  for (int32_t k = 1; k <= scenarioCount; ++k) {
    std::vector<double>& row = scenarioTable[k];
    const double thisValue = row[month + 2];
    if (day > 15) {
      // The two weights add up to 1. In a month of 30 days, day 16 takes 1/30 of the next month
      // and 29/30 of this one; day 30 takes one half of both.
      row[15] = (d - 15) / length * row[next + 2] + (length - d + 15) / length * thisValue;
    } else {
      // Up to day 15 the previous month still has a share, measured by its own length. After a
      // month of 31 days, day 15 takes 30/31 of this month and 1/31 of the previous one.
      row[15] = (d + previousLength - 16) / previousLength * thisValue +
                (16 - d) / previousLength * row[previous + 2];
    }
  }
}

// Gathers the settings once per step so that the cell loops read them from a local copy. The
// scenario flag is set for scenarioUse 1 alone.
meteointerpol::PostProcessing meteointerpol::PostProcessingOfStep() const {
  return PostProcessing{scalingFactor,    lowerLimit,       lowerReplacement, upperLimit,
                        upperReplacement, scenarioUse == 1, scalingGrid};
}

// Inlined into the cell loops: a call for every cell costs more than its usual work.
[[gnu::always_inline]] inline double meteointerpol::PostProcess(const PostProcessing& post, double value,
                                                                int32_t row, int32_t col) const {
  // The order matters: the limits are compared with the scaled value, while scenarios and the
  // scaling grid come after them and can move the result past a limit again. With a factor of 0.1,
  // a value of 25 is tested as 2.5.
  value *= post.scalingFactor;
  if (value < post.lowerLimit) {
    // A value beyond a limit becomes the replacement given for it, which need not be the limit
    // itself.
    value = post.lowerReplacement;
  } else if (value > post.upperLimit) {
    value = post.upperReplacement;
  }
  if (post.scenarios) {
    // The scenario points are given in the grid's own coordinates.
    const double s =
        const_cast<meteointerpol*>(this)->ScenarioValue(row, col, coordX[row][col], coordY[row][col]);
    // Scenario methods 1 and 6 add the scenario value; the others multiply by it.
    value = scenarioMethod == 1 || scenarioMethod == 6 ? value + s : value * s;
  }
  if (post.scalingGrid != nullptr) value *= post.scalingGrid[row][col];
  return value;
}

// One variable on its own: a kept field skips the cell loop, but the step is still ended, so that
// the statistics count the unchanged cells.
void meteointerpol::InterpolateTimeStep(const ModelDate& when) {
  const StepPlan plan = BeginTimeStep(when);
  if (!plan.keepField) ComputeCells(plan.skipKernels ? 1 : 0, plan.equalValue, plan.countInCellLoop);
  EndTimeStep(when, plan);
}

void meteointerpol::InterpolateTimeSteps(std::span<meteointerpol* const> variables, const ModelDate& when) {
  // Every step is begun in the variables' order, and the cells of those that write nothing to the log
  // in their cell loop wait; the steps end in the same order on every process, whatever cells waited.
  for (meteointerpol* variable : variables) {
    const StepPlan plan = variable->BeginTimeStep(when);
    // The plan is kept in the variable because the cells may wait until all variables have begun,
    // and the end of the step needs it again.
    variable->stepPlan = plan;
    variable->cellsWaiting = variable->MayShareCellWeights(plan);
    if (!variable->cellsWaiting && !plan.keepField) {
      variable->ComputeCells(plan.skipKernels ? 1 : 0, plan.equalValue, plan.countInCellLoop);
    }
  }
  for (size_t i = 0; i < variables.size(); ++i) {
    meteointerpol& first = *variables[i];
    if (!first.cellsWaiting) continue;
    // Cleared before the cells are computed, so that a variable is taken up once, either as the
    // first of a group or as a member of an earlier one.
    first.cellsWaiting = false;
    // Kept weights are summed as they are.
    if (first.CellWeights() != nullptr) {
      // The fixed arguments agree with the variable's plan: MayShareCellWeights admits just plans
      // that run the kernels and count in the cell loop.
      first.ComputeCells(0, 0, true);
      continue;
    }
    meteointerpol* group[kMostSharing] = {&first};
    size_t members = 1;
    // Collects later variables with the same weights. When the group is full, the rest stay
    // waiting and form a group of their own when the outer loop reaches them.
    for (size_t j = i + 1; j < variables.size() && members < kMostSharing; ++j) {
      meteointerpol& other = *variables[j];
      if (!other.cellsWaiting || !first.SameCellWeights(other) || other.CellWeights() != nullptr) continue;
      other.cellsWaiting = false;
      group[members++] = &other;
    }
    ComputeCellsSharingWeights(std::span<meteointerpol* const>(group, members));
  }
  // Without response units (whose copies may end the run) the statistics' cells cross to process 0 in
  // one exchange once every variable has counted its cells; each then ends its step with its records.
  const bool units = std::any_of(variables.begin(), variables.end(), [](const meteointerpol* variable) {
    return variable->unitModeAtConstruction != 0;
  });
  if (units) {
    // With response units the variables end one after the other, each with its own copies,
    // counting and statistics.
    for (meteointerpol* variable : variables) variable->EndTimeStep(when, variable->stepPlan);
    return;
  }
  static thread_local std::vector<zonalstatistic*> ending;  // kept from step to step
  ending.clear();
  for (meteointerpol* variable : variables) {
    // No variable has response units here, so the cells are uncounted just where the field was
    // kept; the unchanged field is then counted before the exchange.
    if (!variable->stepPlan.countInCellLoop) variable->CopyResponseUnitsAndCount();
    // Variables without a statistic leave a null entry, which keeps the list in step with the
    // variables; the loop below skips it.
    ending.push_back(variable->statistic);
  }
  zonalstatistic::StoreCellSumsAcrossProcesses(ending);
  for (zonalstatistic* statistic : ending) {
    if (statistic != nullptr) statistic->EndZoneStepWithRecords(when);
  }
}

// Prepares everything the cell loop reads and returns the plan for the rest of the step. The
// station values must already be those of the date asked for: a mismatch in any date part ends in
// a Fatal before anything is changed.
meteointerpol::StepPlan meteointerpol::BeginTimeStep(const ModelDate& when) {
  const RowDate& own = dataDate;
  if (when.minute != own.minute || when.hour != own.hour || when.day != own.day || when.month != own.month ||
      when.year != own.year) {
    throw Fatal(
        diag, error_code::kMeteoDateMismatch,
        "-----------------------------------------------------------------------------\nerror in date "
        "columns of ",
        variableName, "\n\nfirst Meteo data set (this is the set from which data is get:\n", when.day, ".",
        when.month, ".", when.year, " ", when.hour, ":", when.minute, " h\n\nbut in ", variableName, ":\n",
        own.day, ".", own.month, ".", own.year, " ", own.hour, ":", own.minute,
        " h\n\n-----------------------------------------------------------------------------\n");
  }
  // Done once per object, at its first step, and before the cell loops read the zone data.
  if (!regionsLookedUp) {
    RegionsKnown();
    regionsLookedUp = true;
  }
  currentMinute = when.minute;
  currentHour = when.hour;
  currentDay = when.day;
  currentMonth = when.month;
  currentYear = when.year;

  if (!omp_in_parallel() && progressInterval > 0) {
    // Minutes of the day, moved by minToIntEndHours. With an interval of 6 and no shift, 12:00
    // gives 720, a multiple of 360, and is printed, while 7:00 gives 420 and is not. Hour 0 is
    // printed at interval 1 alone.
    const int64_t shifted = when.hour * 60 + static_cast<int64_t>(when.minute + 60 * minToIntEndHours);
    if (progressInterval == 1 ||
        (shifted % (static_cast<int64_t>(progressInterval) * 60) == 0 && when.hour != 0)) {
      *diag << std::setw(20) << variableName << " " << when.day << "." << when.month << "." << when.year
            << " ";
      if (modelTimeStep >= 60 || modelTimeStep == 0) {
        *diag << when.hour << ". h ";
      } else {
        *diag << when.hour << ":" << when.minute << " h ";
      }
      if (scenarioUse == 1) *diag << "using scenarios!";
      *diag << "[end-entry]";
    }
  }

  if (scenarioUse == 1) {
    // Scenario methods 5 and 6 read a grid per month, so a new one is loaded when the month
    // changes; the other methods need the table's daily value renewed at every step.
    if (scenarioMethod == 5 || scenarioMethod == 6) {
      if (when.month != scenarioMonth) LoadScenarioGrid(static_cast<int32_t>(when.month));
    } else {
      UpdateScenarioTable(when.day, when.month);
    }
  }

  if (method == 9) {
    SigIntGuard sigIntGuard(SigIntGuard::Afterwards::InstallHandler);
    // The name -9999 stands for a missing grid and repeats the last valid one. At the first step
    // there is none to repeat, which is fatal.
    std::string name = gridFileName;
    if (name == "-9999") {
      if (lastValidGridName.empty()) {
        throw Fatal(
            diag, error_code::kNoValidGridName,
            "interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) and no "
            "last valid grid name present (i.e., simulation starts, when input list file contains -9999 "
            "only)");
      }
      name = lastValidGridName;
    } else {
      lastValidGridName = name;
    }
    // The grid is read straight into the result grid; the cell loop then takes each cell from
    // there and post-processes it.
    ReadGrid(name, resultGrid, 1, false, false, 0, false, true);
  }

  // Must come before the cell loop, which already adds cells to the statistic.
  if (statistic != nullptr) statistic->BeginZoneStep();

  // All valid values of the row equal: the kernels are skipped; none valid: the field stays.
  bool skipKernels = false;
  double equalValue = 0;
  bool keepField = false;
  // The elevation regression alone (method 10) keeps its fit of equal values; without any valid
  // value it has no fit and keeps the field as the other methods do, with the same warning.
  if (method != 9 && method != 2 && !files.empty() && files[0].equalValues != 0) {
    StationFile& file = files[0];
    int32_t first = 0;
    // Stations count from 1. Values below -nodataThreshold are missing, and first stays 0 when no
    // station has a valid value.
    for (int32_t k = 1; k <= file.count && first == 0; ++k) {
      if (file.values[k] >= -nodataThreshold) first = k;
    }
    if (first > 0 && method == 10) {
      // the regression runs as usual
    } else if (first > 0) {
      equalValue = file.values[first];
      // Station 1 takes over the common value even if it had none itself. With the values missing,
      // 4, 4, first is 2, equalValue is 4 and the row in memory becomes 4, 4, 4.
      file.values[1] = equalValue;
      skipKernels = true;
    } else {
      // Method 10 gets here as well when no value is valid; setting keepField now also keeps the
      // regression check below from reporting a second time.
      keepField = true;
      Report(diag, "WARNING: ", "no valid station value of ", variableName, " on ", when.day, ".", when.month,
             ".", when.year, " ", when.hour, ":", when.minute, "; the field of the previous step is kept");
    }
  }
  // The second file of methods 6 and 8 without any valid value gives no cell a value: the field stays
  // as for the first file (unless the first file's one value makes the field).
  if (!keepField && !skipKernels && (method == 6 || method == 8) && files.size() > 1 && files[1].equalValues != 0 &&
      std::none_of(files[1].values.begin() + 1, files[1].values.end(),
                   [&](double v) { return v >= -nodataThreshold; })) {
    keepField = true;
    Report(diag, "WARNING: ", "no valid station value of ", variableName, " in station file ", files[1].fileName,
           " on ", when.day, ".", when.month, ".", when.year, " ", when.hour, ":", when.minute,
           "; the field of the previous step is kept");
  }
  // The regression methods without a valid regression leave every cell as it is (the cell loop).
  if (!keepField && (method == 2 || method == 10) && regression[1].intercept[1] < -nodataThreshold) {
    if (method == 2) {
      Report(diag, "WARNING: ", "no valid regression of ", variableName, " on ", when.day, ".", when.month, ".",
             when.year, " ", when.hour, ":", when.minute, " (regression file ", regressionFile.fileName, ", ",
             regressionFile.text == 1 ? "line " : "record ", regressionFile.line,
             "); the field of the previous step is kept");
    } else {
      Report(diag, "WARNING: ", "no valid regression of ", variableName, " on ", when.day, ".", when.month, ".",
             when.year, " ", when.hour, ":", when.minute, "; the field of the previous step is kept");
    }
  }

  // Without response units the cell loop also counts the cells in the statistic; with them the
  // copies from the master cells come after it, since a master may lie in any row.
  // Methods 7 and 8: the spline fields, which the cell loop completes.
  if (!keepField && !skipKernels && (method == 7 || method == 8)) SplineTimeStep();
  StepPlan plan;
  plan.skipKernels = skipKernels;
  plan.equalValue = equalValue;
  plan.keepField = keepField;
  // A kept field runs no cell loop, so its cells are left to CopyResponseUnitsAndCount, just like
  // those of variables with response units.
  plan.countInCellLoop = !keepField && unitModeAtConstruction == 0;
  return plan;
}

// Counting has to be complete before the zone step is closed. The plan must be the one
// BeginTimeStep returned for this step, or cells would be counted twice or not at all.
void meteointerpol::EndTimeStep(const ModelDate& when, const StepPlan& plan) {
  if (!plan.countInCellLoop) CopyResponseUnitsAndCount();
  if (statistic != nullptr) statistic->EndZoneStep(when, 1);
}

// Admits the inverse-distance methods whose kernels run this step. Radius warnings are excluded
// because the shared loop does not note them, and response units because it does not test for
// master cells. SameCellWeights reads files[0], so a station file is required.
bool meteointerpol::MayShareCellWeights(const StepPlan& plan) const {
  const bool weighting = method == 1 || method == 3 || method == 11;
  return weighting && !plan.keepField && !plan.skipKernels && plan.countInCellLoop && radiusWarning == 0 &&
         !files.empty();
}

// Compares what the shared loop takes from the first variable: the weighting settings, station
// places and distances, and also the rows, zones, regions and nodata value that decide which cells
// are skipped. Comparison is exact, without a tolerance. Station values, regression and
// post-processing may differ, as they are read per variable.
bool meteointerpol::SameCellWeights(const meteointerpol& other) const {
  const StationFile& file = files[0];
  const StationFile& otherFile = other.files[0];
  const bool anisotropic = anisotropyRatio < 1;
  return anisotropyRatio == other.anisotropyRatio && idwMode == other.idwMode && idwWeight == other.idwWeight &&
         maxDistance == other.maxDistance && distanceX == other.distanceX && distanceY == other.distanceY &&
         file.count == otherFile.count &&
         (anisotropic ? file.xr == otherFile.xr && file.yr == otherFile.yr
                      : file.x == otherFile.x && file.y == otherFile.y) &&
         firstRow == other.firstRow && lastRow == other.lastRow && rowExtents == other.rowExtents &&
         zoneGrid == other.zoneGrid && zoneLookup == other.zoneLookup && mpiRegions == other.mpiRegions &&
         rank == other.rank && nodata == other.nodata;
}

meteo_kernels::ValidStations meteointerpol::FindValidStationsOfStep() {
  const StationFile& file = files[0];
  const size_t room = static_cast<size_t>(std::max(file.count, 1));
  // The buffers grow when needed and are otherwise reused. They belong to the object, so this must
  // be called outside the parallel region, as both cell loops do.
  if (validStationIndex.size() < room) {
    validStationIndex.assign(room, 0);
    validStationValues.assign(room, 0.0);
  }
  return meteo_kernels::FindValidStations(file.count, file.values.data(), nodataThreshold, validStationIndex.data(),
                                          validStationValues.data());
}

// Computes the station weights once per cell and lets each variable sum its own values with them.
// The group must not be empty, may hold up to kMostSharing variables, and each must agree with the
// first by SameCellWeights.
void meteointerpol::ComputeCellsSharingWeights(std::span<meteointerpol* const> group) {
  meteointerpol& first = *group[0];
  const StationFile& file = first.files[0];
  const int32_t stations = file.count;
  const bool anisotropic = first.anisotropyRatio < 1;
  const double* const stationX = anisotropic ? file.xr.data() : file.x.data();
  const double* const stationY = anisotropic ? file.yr.data() : file.y.data();
  const meteo_kernels::DistanceWeighting weighting{first.idwMode, first.idwWeight, first.maxDistance,
                                                   first.nodataThreshold, first.missingMarker};
  const double xScale = anisotropic ? first.anisotropyRatio : 1.0;
  // A station's weight is needed where one of the variables has a value at it: the others skip it
  // by the same test.
  first.neededStations.assign(static_cast<size_t>(stations) + 1, 0);
  char* const needed = first.neededStations.data();
  // What the cell loop of each variable needs, taken once for the step.
  struct Member {
    meteointerpol* variable;
    const double* values;
    meteo_kernels::ValidStations valid;
    double nodataThreshold;
    double missingMarker;
    bool regression;  // methods 3 and 11 with a valid regression
    double idwFraction;
    zonalstatistic* statistic;
    double** result;
    PostProcessing post;
  };
  Member members[kMostSharing];
  const size_t count = group.size();
  for (size_t i = 0; i < count; ++i) {
    meteointerpol& v = *group[i];
    const double* values = v.files[0].values.data();
    for (int32_t k = 1; k <= stations; ++k) {
      // Written as a negated comparison, so that a NaN counts as needed too; a plain >= would
      // leave that station without a weight.
      if (!(values[k] < -v.nodataThreshold)) needed[k] = 1;
    }
    // Without a valid regression, methods 3 and 11 fall back to the inverse distance alone.
    const bool regression =
        v.method != 1 && v.regression[1].intercept[1] >= -v.nodataThreshold;  // methods 3 and 11
    members[i] = Member{&v,
                        values,
                        v.FindValidStationsOfStep(),
                        v.nodataThreshold,
                        v.missingMarker,
                        regression,
                        v.idwFraction,
                        v.statistic,
                        v.resultGrid,
                        v.PostProcessingOfStep()};
  }
  // One scratch row per thread, as ComputeCells lays it out.
  const size_t scratchLength = (static_cast<size_t>(stations) + 1 + 7) / 8 * 8;
  const size_t threads = static_cast<size_t>(std::max(omp_get_max_threads(), 1));
  std::vector<double>& scratchRows = first.cellScratch;
  if (scratchRows.size() < threads * scratchLength + 8) scratchRows.assign(threads * scratchLength + 8, 0.0);
  const uintptr_t scratchAddress = reinterpret_cast<uintptr_t>(scratchRows.data());
  double* const scratch = scratchRows.data() + ((64 - scratchAddress % 64) % 64) / sizeof(double);
  const double missing = first.nodata;
  const double ownRank = first.rank;
  const int32_t* const lookup = first.zoneLookup;
  // An exception must not leave an OpenMP region, so the row bodies run inside the carrier and an
  // error is thrown again after the region.
  ParallelErrorCarrier errors;
  static RowLoopSite site;
  RowLoopChoice rowChoice(site, first.firstRow, first.lastRow);
#pragma omp parallel if (rowChoice.InThreads())
  {
    double* const weights = scratch + static_cast<size_t>(omp_get_thread_num()) * scratchLength;
#pragma omp for schedule(runtime)
    for (int32_t r = first.firstRow; r <= first.lastRow; ++r) {
      errors.Run([&] {
        const row_extent_entry extent = first.rowExtents[r];
        zonalstatistic::RowCells cells[kMostSharing];
        for (size_t i = 0; i < count; ++i) {
          if (members[i].statistic != nullptr) cells[i] = members[i].statistic->CellsOfRow(r);
        }
        const double* const zoneRow = first.zoneGrid[r];
        const double* const regionRow = first.mpiRegions != nullptr ? first.mpiRegions[r] : nullptr;
        const double* const xRow = first.distanceX[r];
        const double* const yRow = first.distanceY[r];
        for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
          // Tested before the zone lookup, since a cell without a zone has no number that could
          // serve as an index. The skipped cell is set to nodata in the grids of the whole group.
          if (zoneRow[c] == missing || (regionRow != nullptr && regionRow[c] != ownRank)) {
            for (size_t i = 0; i < count; ++i) members[i].result[r][c] = missing;
            continue;
          }
          meteo_kernels::StationWeights(stations, stationX, stationY, weighting, xScale, needed, weights, xRow[c],
                                        yRow[c]);
          const int32_t zone = lookup[static_cast<int32_t>(zoneRow[c])];
          for (size_t i = 0; i < count; ++i) {
            const Member& m = members[i];
            const meteointerpol& v = *m.variable;
            const double w = meteo_kernels::InverseDistanceOfValidStations(m.valid, stations, m.values, weights,
                                                                           m.nodataThreshold, m.missingMarker);
            double value = w;
            if (m.regression) {
              const double g = v.RegressionValue(r, c, v.coordX[r][c], v.coordY[r][c], v.elevation[r][c]);
              // Blends regression and inverse distance: with idwFraction 0.4, g = 10 and w = 5 the
              // value is 0.6 * 10 + 0.4 * 5 = 8. Where the inverse distance found no value, the
              // regression stands alone.
              value = w < -m.nodataThreshold ? g : (1 - m.idwFraction) * g + m.idwFraction * w;
            }
            const double result = v.PostProcess(m.post, value, r, c);
            m.result[r][c] = result;
            // The statistic takes the post-processed value, the same one that is stored in the
            // grid.
            if (m.statistic != nullptr) cells[i].Add(c, zone, result, 1);
          }
        }
      });
    }
  }
  // Comes before Done, so a loop that failed does not report its end to the row choice.
  errors.Rethrow();
  rowChoice.Done();
}

// Computes the cells of one variable by its method. A nonzero skipKernels puts equalValue in place
// of the station kernels, except for methods 2, 10 and 12, which are tested first. With count
// false the statistic is left alone and CopyResponseUnitsAndCount must follow.
void meteointerpol::ComputeCells(int32_t skipKernels, double equalValue, bool count) {
  zonalstatistic* const counted = count ? statistic : nullptr;
  const int32_t stations = files.empty() ? 0 : files[0].count;
  const bool warnings = radiusWarning != 0 && (method == 1 || method == 3 || method == 11);
  const bool regressionOnly = method == 2 || method == 10;
  const bool regressionValid = regression[1].intercept[1] >= -nodataThreshold;
  const size_t bandRows = static_cast<size_t>(std::max(0, lastRow - firstRow + 1));
  const size_t rowLength = static_cast<size_t>(ncols) + 1;
  // Buffers kept from step to step: the flags are cleared where they are reported.
  if (warnings && outOfRadiusRows.size() != bandRows) {
    outOfRadius.assign(bandRows * rowLength, 0);
    outOfRadiusRows.assign(bandRows, 0);
  }
  // One scratch row per thread, each in cache lines of its own (the first from the first line
  // boundary of the buffer on).
  const size_t scratchLength = (static_cast<size_t>(stations) + 1 + 7) / 8 * 8;
  const size_t threads = static_cast<size_t>(std::max(omp_get_max_threads(), 1));
  // The 8 spare doubles leave room to move the start to a line boundary, which takes 7 at most.
  if (cellScratch.size() < threads * scratchLength + 8) cellScratch.assign(threads * scratchLength + 8, 0.0);
  const uintptr_t scratchAddress = reinterpret_cast<uintptr_t>(cellScratch.data());
  // If the address leaves 16 after division by 64, the start moves by 48 bytes, or 6 doubles; an
  // address already on a boundary is not moved.
  double* const scratch = cellScratch.data() + ((64 - scratchAddress % 64) % 64) / sizeof(double);
  const bool anisotropic = anisotropyRatio < 1;
  // A rate of -9998 or less counts as not given; the inversion height is then dropped too, and
  // both go to the kernel as -9999.
  const bool upperGiven = fixedUpperLapseRate > -9998;
  const double inversion = upperGiven ? inversionHeight : -9999;
  const double upper = upperGiven ? fixedUpperLapseRate : -9999;
  // Inverse distance from the weights kept per cell: they depend on the cell and the stations' places
  // only, so each step just sums the stations with a value.
  const bool weighting = skipKernels == 0 && (method == 1 || method == 3 || method == 11);
  // A null result means that no weights are kept; the kernels then work them out per cell in the
  // thread's buffer.
  const double* const weights = weighting ? CellWeights() : nullptr;
  const size_t stride = static_cast<size_t>(stations) + 1;
  const double* const values = stations > 0 ? files[0].values.data() : nullptr;
  const meteo_kernels::ValidStations valid =
      weights != nullptr ? FindValidStationsOfStep() : meteo_kernels::ValidStations();
  const double threshold = nodataThreshold;
  const double marker = missingMarker;
  const double missing = nodata;
  const double ownRank = rank;
  const PostProcessing post = PostProcessingOfStep();
  // One value at every station, neither scenarios nor a scaling grid: every cell takes the same
  // value, post-processed once for the step.
  const bool sameEverywhere = skipKernels != 0 && !regressionOnly && method != 12 && scenarioUse != 1 &&
                              scalingGrid == nullptr;
  // Row and column 0 are no real cell, but they are not read here: PostProcess uses them just for
  // scenarios and the scaling grid, both ruled out by sameEverywhere.
  const double sameValue = sameEverywhere ? PostProcess(post, equalValue, 0, 0) : 0;
  ParallelErrorCarrier errors;
  static RowLoopSite site;
  RowLoopChoice rowChoice(site, firstRow, lastRow);
#pragma omp parallel if (rowChoice.InThreads())
  {
    double* buffer = scratch + static_cast<size_t>(omp_get_thread_num()) * scratchLength;
#pragma omp for schedule(runtime)
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      errors.Run([&] {
        const row_extent_entry extent = rowExtents[r];
        const zonalstatistic::RowCells cells =
            counted != nullptr ? counted->CellsOfRow(r) : zonalstatistic::RowCells();
        // The rows and values that every cell reads, taken once for the row: the cells' stores could
        // alias every member of type double.
        const double* const zoneRow = zoneGrid[r];
        const double* const regionRow = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
        // With response units, a cell whose master entry is nodata gets its value as a copy later.
        // The loops below set it to nodata for now, and CopyResponseUnitsAndCount fills it.
        const double* const masterRow = unitModeAtConstruction != 0 ? masterResponseUnits[r] : nullptr;
        double* const resultRow = resultGrid[r];
        // The cells of the row go to the statistic through a run of its zones: the same sums as
        // RowCells::Add with the weight 1.
        zonalstatistic::RowCells::WeighedRun run(cells);
        const auto countCell = [&](int32_t c, double value) {
          if (counted != nullptr) {
            run.AddWeighed(zoneLookup[static_cast<int32_t>(zoneRow[c])], value, 1.0, cells.CellFactor(c));
          }
        };
        if (sameEverywhere) {
          for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
            if (zoneRow[c] == missing || (regionRow != nullptr && regionRow[c] != ownRank) ||
                (masterRow != nullptr && masterRow[c] == missing)) {
              resultRow[c] = missing;
              continue;
            }
            resultRow[c] = sameValue;
            countCell(c, sameValue);
          }
          return;
        }
        // cellWeightRows gives the place where the weights of a row begin, counted from firstRow;
        // within the row, the cells follow from the first column of its extent.
        const double* const weightRow =
            weights != nullptr ? weights + cellWeightRows[static_cast<size_t>(r - firstRow)] : nullptr;
        char* const flagRow =
            warnings ? outOfRadius.data() + static_cast<size_t>(r - firstRow) * rowLength : nullptr;
        const auto distanceValue = [&](int32_t c) {
          if (weightRow != nullptr) {
            // Each cell owns stride = stations + 1 weights, as stations count from 1. With 3
            // stations the stride is 4, and the third cell of the extent begins 8 doubles after
            // the row's start.
            return meteo_kernels::InverseDistanceOfValidStations(
                valid, stations, values, weightRow + static_cast<size_t>(c - extent.firstCol) * stride, threshold,
                marker);
          }
          return anisotropic ? InverseDistanceAnisotropic(0, buffer, distanceX[r][c], distanceY[r][c])
                             : InverseDistance(0, buffer, distanceX[r][c], distanceY[r][c]);
        };
        // Sets flags instead of reporting at once, so the warnings come out in row order whatever
        // the threads do. No lock is needed, since a row and its flags belong to one thread.
        const auto noteOutOfRadius = [&](int32_t c) {
          flagRow[c] = 1;
          outOfRadiusRows[static_cast<size_t>(r - firstRow)] = 1;
        };
        for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
          if (zoneRow[c] == missing || (regionRow != nullptr && regionRow[c] != ownRank) ||
              (masterRow != nullptr && masterRow[c] == missing)) {
            resultRow[c] = missing;
            continue;
          }
          double value;
          if (regressionOnly) {
            // Without a valid regression the cell keeps its value.
            if (!regressionValid) {
              // The kept value was post-processed when it was stored. Passing it through
              // PostProcess again would apply the factor twice: with 0.5, a kept 8 would turn into
              // 4. It is counted as it stands.
              countCell(c, resultRow[c]);
              continue;
            }
            value = RegressionValue(r, c, coordX[r][c], coordY[r][c], elevation[r][c]);
          } else if (method == 12) {
            // Tested before skipKernels because this kernel also takes the cell's elevation, so
            // equal station values need not give equal cells.
            value =
                ThiessenLapseValue(coordX[r][c], coordY[r][c], elevation[r][c], lapseRate, inversion, upper);
          } else if (skipKernels != 0) {
            value = equalValue;
          } else if (method == 1) {
            value = distanceValue(c);
            // A result below -nodataThreshold means that no station gave the cell a value.
            if (warnings && value < -threshold) noteOutOfRadius(c);
          } else if (method == 3 || method == 11) {
            const double w = distanceValue(c);
            if (warnings && w < -threshold) noteOutOfRadius(c);
            value = w;
            if (regressionValid) {
              const double g = RegressionValue(r, c, coordX[r][c], coordY[r][c], elevation[r][c]);
              value = w < -threshold ? g : (1 - idwFraction) * g + idwFraction * w;
            }
          } else if (method == 4) {
            value = ThiessenValue(0, buffer, coordX[r][c], coordY[r][c]);
          } else if (method >= 5 && method <= 8) {
            value = MeshCellValue(r, c, buffer);  // meteointerpol_mesh.cpp
          } else {
            value = resultRow[c];  // method 9: the grid read
          }
          const double result = PostProcess(post, value, r, c);
          resultRow[c] = result;
          countCell(c, result);
        }
      });
    }
  }
  errors.Rethrow();
  rowChoice.Done();
  if (!warnings) return;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    // The row flag spares a search through all columns of rows without a warning. Both flags are
    // cleared on the way, ready for the next step.
    if (outOfRadiusRows[static_cast<size_t>(r - firstRow)] == 0) continue;
    outOfRadiusRows[static_cast<size_t>(r - firstRow)] = 0;
    char* flags = outOfRadius.data() + static_cast<size_t>(r - firstRow) * rowLength;
    for (int32_t c = 1; c <= ncols; ++c) {
      if (flags[c] == 0) continue;
      flags[c] = 0;
      Report(diag, "WARNING: ", method == 1 ? " at x=" : "at x=", coordX[r][c], ", y=", coordY[r][c], " ",
             "no station within the specified search radius!");
    }
  }
}

// Fills the cells that take their value from a master cell and counts the cells the cell loop did
// not. It must run after that loop has finished for all rows, because a master may lie in a later
// row than its copy.
void meteointerpol::CopyResponseUnitsAndCount() {
  if (unitModeAtConstruction == 0 && statistic == nullptr) return;  // nothing to copy or count
  // A cell whose unit has no master here is reported after the loop: the first in row order, as one
  // thread would find it.
  FirstNotedCell firstUnknown(ncols);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    zonalstatistic::RowCells cells =
        statistic != nullptr ? statistic->CellsOfRow(r) : zonalstatistic::RowCells();
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      // The same cells are passed over as in the cell loop, where they were set to nodata.
      if (zoneGrid[r][c] == nodata || (mpiRegions != nullptr && mpiRegions[r][c] != rank)) continue;
      if (unitModeAtConstruction != 0 && masterResponseUnits[r][c] == nodata) {
        const std::pair<int32_t, int32_t> master = ResponseUnitMaster(r, c);
        if (master.first == 0) {
          firstUnknown.Note(r, c);
          return;  // the run ends with this row's first such cell or an earlier one
        }
        // The master's value is already post-processed and is copied unchanged; the copy has to
        // precede the count below, which reads this cell.
        resultGrid[r][c] = resultGrid[master.first][master.second];
      }
      if (statistic != nullptr)
        cells.Add(c, zoneLookup[static_cast<int32_t>(zoneGrid[r][c])], resultGrid[r][c], 1);
    }
  });
  if (!firstUnknown.Found()) return;
  const int32_t r = firstUnknown.Row();
  const int32_t c = firstUnknown.Column();
  // Thrown after the row loop, outside the threads, and naming the noted cell.
  throw Fatal(diag, kResponseUnitCode, "the response unit ", responseUnits[r][c], " of the cell in row ", r,
              ", column ", c, " of ", variableName, " has no master cell in the unit list of this process");
}

// Looks up the master cell of a cell's response unit and returns {0, 0} when there is none that
// can be read here; the caller tests the row for 0.
std::pair<int32_t, int32_t> meteointerpol::ResponseUnitMaster(int32_t r, int32_t c) const {
  const double unit = responseUnits[r][c];
  // The range is checked before the number becomes an index, which also turns away negative
  // numbers and NaN. With 5 entries, unit 2 reads entry 2 and unit 5 is unknown.
  const bool known = unit >= 0 && unit < static_cast<double>(responseUnitMasters.size());
  const std::pair<int32_t, int32_t> master =
      known ? responseUnitMasters[static_cast<size_t>(unit)] : std::pair<int32_t, int32_t>{0, 0};
  // A listed master also has to lie within the result rows and the columns of the grid, or the
  // copy would read outside resultGrid.
  if (!known || master.first < resultFirstRow || master.first > resultLastRow || master.second < 1 ||
      master.second > ncols) {
    return {0, 0};
  }
  return master;
}

// Unsaturated zone: the buffered outputs (control-point rows and statistics rows) written on request,
// and the end of the run: the storage content section, the soil water at the end, the last rows and
// the release of everything the module made.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "framework/row_ordered_sums.h"
#include "gridio/zonalstatistic.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

using unsatzon_kernels::ControlPointFile;

// The statistics in the order in which a flush writes their rows.
const char* const kFlushOrder[] = {
    "direct discharge [mm per Zone] (QD)",
    "Interflow [mm per zone]",
    "base flow [mm per Zone]",
    "re-infiltration from rivers [mm per Zone]",
    "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]",
    "total runoff [mm per zone] (sum of QB, QI und QD)",
    "water in the runoff concentration [mm per zone] (flow-time zones and linear storages)",
    "rel. soil moisture 0..root depth per zone ",
    "abs. soil moisture 0..profile depth per zone ",
    "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ",
    "root depth [mm per zone] ",
    "groundwater level [m below surface] (GWSTAND)",
    "groundwater recharge per zone [mm] (GWN)",
    "total_infiltration_per_zone_[mm] ",
    "macropore_infiltration_per_zone_[mm] ",
    "Number_of_Substeps_per_Time_Step[-] ",
    "Infiltration excess [mm per zone]  ",
    "ponding water storage content [mm per zone]  ",
    "drainage discharge [mm per zone] (QDRAIN)",
    "soil thaw depth [m] ",
};

// The statistics in the order in which the end of the run releases them.
const char* const kFreeOrder[] = {
    "Infiltration excess [mm per zone]  ",
    "direct discharge [mm per Zone] (QD)",
    "Interflow [mm per zone]",
    "base flow [mm per Zone]",
    "re-infiltration from rivers [mm per Zone]",
    "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]",
    "total runoff [mm per zone] (sum of QB, QI und QD)",
    "water in the runoff concentration [mm per zone] (flow-time zones and linear storages)",
    "rel. soil moisture 0..root depth per zone ",
    "abs. soil moisture 0..profile depth per zone ",
    "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ",
    "root depth [mm per zone] ",
    "groundwater level [m below surface] (GWSTAND)",
    "groundwater recharge per zone [mm] (GWN)",
    "total_infiltration_per_zone_[mm] ",
    "macropore_infiltration_per_zone_[mm] ",
    "Number_of_Substeps_per_Time_Step[-] ",
    "drainage discharge [mm per zone] (QDRAIN)",
    "ponding water storage content [mm per zone]  ",
    "soil thaw depth [m] ",
};

// The control-point files in the order in which they are written, with their value ranges
// (a last index of 0: the soil layers).
struct ControlPointRange {
  ControlPointFile file;
  // 0 for kEtr, 1 for the others: the first index written to a row.
  int32_t first;
  bool otherData;  // last index 6 T + 18
};
// The temperature file is not in this table because FlushBuffers and FinishModel write it
// afterwards, under conditions of their own on the heat transfer settings.
constexpr ControlPointRange kControlPointOrder[] = {
    {ControlPointFile::kQbottom, 1, false},       {ControlPointFile::kTheta, 1, false},
    {ControlPointFile::kHydraulicHead, 1, false}, {ControlPointFile::kOtherData, 1, true},
    {ControlPointFile::kEtr, 0, false},           {ControlPointFile::kInterflow, 1, false},
};

// The file is opened and closed for each text, and created if it does not exist. A failed opening
// costs only the text: it gives a warning and the end of the run goes on.
void AppendToLog(DiagStream* diag, int32_t rank, const std::string& text) {
  const std::string file = "modell_" + std::to_string(rank) + ".log";
  FILE* log = std::fopen(file.c_str(), "a+");
  if (log == nullptr) {
    Report(diag, "WARNING: ", "the log file ", file, " cannot be opened: the soil water at model end is not ",
           "written");
    return;
  }
  std::fputs(text.c_str(), log);
  std::fclose(log);
}

}  // namespace

// True on the process that writes the control point's output. The range tests come first because
// mpiRegions, and zoneGrid in WriteEndSoilWater, are indexed with the control cell. A control row
// of 0 or below belongs to no process; without mpiRegions only process 0 can own the cell.
bool unsatzonmodellklasse::OwnsControlCell() const {
  if (control_row <= 0 || control_row < firstRow || control_row > lastRow) return false;
  if (control_column < 0 || control_column > ncols) return false;
  return mpiRegions == nullptr ? rank == 0
                               : static_cast<int32_t>(mpiRegions[control_row][control_column]) == rank;
}

// Finds a buffer by its position alone: the place of a file in kMade is its index in
// controlPointBuffers. A file added or moved where the buffers are made has to be added or moved
// here as well, or rows go to the wrong file.
unsatzonmodellklasse::ControlPointBuffer* unsatzonmodellklasse::ControlPointBufferOf(ControlPointFile file) {
  // The buffers stand in the order in which the construction made the files.
  constexpr ControlPointFile kMade[] = {ControlPointFile::kHydraulicHead, ControlPointFile::kOtherData,
                                        ControlPointFile::kTheta,         ControlPointFile::kQbottom,
                                        ControlPointFile::kEtr,           ControlPointFile::kInterflow,
                                        ControlPointFile::kTemperature};
  // The second limit covers a run that made fewer buffers. With six of them kTemperature, at index
  // 6, gives null while the others are still found, so callers test the result.
  for (size_t i = 0; i < std::size(kMade) && i < controlPointBuffers.size(); ++i) {
    if (kMade[i] == file) return &controlPointBuffers[i];
  }
  return nullptr;
}

// Writes the buffered rows but releases nothing, unlike FinishModel. Control-point rows come only
// from the process that owns the cell, while the statistics are flushed on each process that calls
// this.
void unsatzonmodellklasse::FlushBuffers() {
  if (flowControl == 0) return;
  if (OwnsControlCell()) {
    for (const ControlPointRange& range : kControlPointOrder) {
      ControlPointBuffer* buffer = ControlPointBufferOf(range.file);
      // With three land-use layers the last index of the kOtherData rows is 6 x 3 + 18 = 36; the 0
      // passed for the other files stands for the number of soil layers.
      if (buffer != nullptr)
        FlushFileBuffer(*buffer, range.first, range.otherData ? 6 * n_landuse_layers + 18 : 0);
    }
    if (heat_transfer > 0) {
      ControlPointBuffer* buffer = ControlPointBufferOf(ControlPointFile::kTemperature);
      if (buffer != nullptr) FlushFileBuffer(*buffer, 1, 0);
    }
    // Tracers count from 1, so entry 0 is passed over here and in the statistics loop below.
    for (size_t t = 1; t < tracerStates.size(); ++t) {
      if (tracerStates[t].hasControlPoint) FlushFileBuffer(tracerStates[t].controlPoint, 1, 0);
    }
  }
  for (const char* title : kFlushOrder) {
    zonalstatistic* statistic = StatisticOf(title);
    // A statistic that this run did not make is simply passed over, so the list can name all of
    // them.
    if (statistic != nullptr) statistic->Flush();
  }
  for (size_t t = 1; t < tracerStates.size(); ++t) {
    if (tracerStates[t].statistic) tracerStates[t].statistic->Flush();
  }
}

// Reads the module's own theta stack, so FinishModel calls it before FreeOwn. The control cell's
// line goes to the log of the process that owns the cell, the means to that of process 0.
void unsatzonmodellklasse::WriteEndSoilWater() {
  double*** theta = OwnStackOf("theta");
  if (theta == nullptr || soilTable == nullptr) return;
  if (OwnsControlCell() && zoneGrid[control_row][control_column] != nodata) {
    char line[256];
    // The column sum is in m, hence the factor 1000: a water content of 0.3 over 2 m of soil is
    // 0.6 m, printed as 600 mm.
    std::snprintf(line, sizeof line,
                  "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n", rank,
                  control_row, control_column, ColumnSoilWater(theta, control_row, control_column, false) * 1000);
    AppendToLog(diag, rank, line);
  }
  double unglacierized = 0;
  double glacierized = 0;
  // The sums run over every process, so each one has to take part here; the test for process 0 may
  // only follow.
  MeanSoilWater(theta, unglacierized, glacierized);
  if (rank != 0) return;
  char text[1024];
  std::snprintf(
      text, sizeof text,
      "mean soil water content for all cells at model-end: %lf m^3/m^2\n"
      "mean soil water content for unglacierized or only partly unglacierized cells at model-end: %lf "
      "m^3/m^2\n"
      "mean soil water content for partly or completely glacierized cells at model-end: %lf m^3/m^2\n",
      unglacierized + glacierized, unglacierized, glacierized);
  AppendToLog(diag, 0, text);
}

// Sums water content times thickness over the layers, in m. With saturated set, the soil's
// theta_sat replaces the current content; MeanSoilWater uses this to count the glacierized part of
// a cell as full.
double unsatzonmodellklasse::ColumnSoilWater(double*** theta, int32_t r, int32_t c, bool saturated) const {
  const soil_table_entry& soil = soilTable[static_cast<int32_t>(soilTypes[r][c])];
  double sum = 0;
  for (int32_t k = 1; k <= n_soil_layers; ++k) {
    // A soil with fewer layers than the column lends its last one to the rest: with layers_total
    // 3, layer 5 takes thickness[3] and theta_sat[3], while the current content is still read at
    // layer 5.
    const int32_t layer = std::min(k, soil.layers_total);
    sum += (saturated ? soil.theta_sat[layer] : theta[r][c][k]) * soil.thickness[layer];
  }
  return sum;
}

void unsatzonmodellklasse::MeanSoilWater(double*** theta, double& unglacierized, double& glacierized) {
  // A, B, W1, W2 summed per row in row order over every process.
  RowOrderedSums sums;
  sums.Begin(1, 4);
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      // Written as a negated comparison so that a zone value that is not a number is left out too,
      // together with zones of 0 or below.
      if (!ValidCell(r, c) || !(zoneGrid[r][c] > 0)) continue;
      // The limits keep both g and 1 - g from going negative; without a glacier grid the whole
      // cell counts as free of ice.
      const double g = glacierGrid != nullptr ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0;
      const double water = ColumnSoilWater(theta, r, c, false);
      const double full = ColumnSoilWater(theta, r, c, true);
      // Without weights both parts are divided by the same cell count, so they add up to the
      // overall mean. Two cells holding 0.4 m, one with g = 0 and one with g = 0.5 and 0.6 m when
      // full, give 0.6 / 2 = 0.3 and 0.3 / 2 = 0.15, together 0.45.
      double values[4] = {(1 - g) * water, g * full, 1, 1};
      if (cellWeightGrid != nullptr) {
        const double w = cellWeightGrid[r][c];
        values[2] = (1 - g) * w + g;
        values[3] = g * w + (1 - g);
      }
      sums.Add(r, 0, values);
    }
  }
  double totals[4] = {0, 0, 0, 0};
  sums.Total(totals, true);
  // No counted cell: a mean of 0.
  unglacierized = totals[2] != 0 ? totals[0] / totals[2] : 0;
  glacierized = totals[3] != 0 ? totals[1] / totals[3] : 0;
}

void unsatzonmodellklasse::WriteElevationOut() {
  double** elevation = gridList != nullptr ? gridList[2].grid : nullptr;
  if (elevation == nullptr) return;
  WriteGatheredGrid(gridList[2].fileName.value_or("elevation") + "_out", 2, elevation);
}

// A single process writes the grid as it stands. With several, each calls the gathering, and only
// process 0 goes on to write the copy.
void unsatzonmodellklasse::WriteGatheredGrid(const std::string& file, int32_t index, double** grid) {
  if (size <= 1) {
    WriteGrid(file, grid, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    return;
  }
  double** copy = MPIGatherGridCopy(index, grid);
  if (rank != 0 || copy == nullptr) return;
  // The gathered copy is owned here, so it is freed on the failing path as well before the
  // exception travels on.
  try {
    WriteGrid(file, copy, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
  } catch (...) {
    free_matrix(copy, 1, nrows, 1, ncols);
    throw;
  }
  free_matrix(copy, 1, nrows, 1, ncols);
}

void unsatzonmodellklasse::WriteGatheredStack(const std::string& file, int32_t index, double*** stack,
                                              int32_t levels) {
  // Binary stacks are written by every process, each its own band; text and netCDF ones by process
  // 0 from the gathered stack, which shows nodata outside the basin (also from one process).
  if (!(writeAsciiGrids || writeNetcdfGrids)) {
    WriteStack(file, stack, levels, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    return;
  }
  if (size <= 1) {
    double** zones = zoneGrid;
    const double missing = nodata;
    WriteStackOfCells(file, stack, levels, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids,
                      [zones, missing](int32_t r, int32_t c) { return zones[r] != nullptr && zones[r][c] != missing; });
    return;
  }
  // From here on as in WriteGatheredGrid: process 0 writes the gathered copy and frees it whether
  // or not the writing succeeds.
  double*** copy = MPIGatherStackCopy(index, stack);
  if (rank != 0 || copy == nullptr) return;
  try {
    WriteStack(file, copy, levels, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
  } catch (...) {
    free_matrix_3d(copy, 1, nrows);
    throw;
  }
  free_matrix_3d(copy, 1, nrows);
}

// The order matters: what reads the module's data is written before FreeOwn, and the base class's
// DeleteModule ends both paths. A status of 0 skips the storage section, the soil water and the
// control-point rows, but the releases still run.
void unsatzonmodellklasse::FinishModel(bool append) {
  if (flowControl == 0) {
    modelobject::DeleteModule();
    return;
  }
  FreeReinfiltration();
  // The discharge routing writes its section on process 0 only: the other processes start their
  // files anew rather than append to the file of an earlier run.
  if (status != 0) WriteStorageContent(append && rank == 0);
  // Swapping with an empty temporary gives the memory back at once, which clear() need not do; the
  // flow-time zones and maxzeit below are emptied in the same way.
  std::vector<glacier_subbasin_entry>().swap(glacierSubbasins);
  if (status != 0) WriteEndSoilWater();
  FreeTracers();
  feature_tags.clear();
  if (OwnsControlCell() && status != 0) {
    for (const ControlPointRange& range : kControlPointOrder) {
      ControlPointBuffer* buffer = ControlPointBufferOf(range.file);
      if (buffer != nullptr)
        FlushFileBuffer(*buffer, range.first, range.otherData ? 6 * n_landuse_layers + 18 : 0);
    }
    if (heat_transfer > 0 && heat_transfer_method > 0) {
      ControlPointBuffer* buffer = ControlPointBufferOf(ControlPointFile::kTemperature);
      if (buffer != nullptr) FlushFileBuffer(*buffer, 1, 0);
    }
  }
  // Only after the last flush, because ControlPointBufferOf hands out pointers into this vector.
  controlPointBuffers.clear();
  // The outer loop over the titles makes the release follow kFreeOrder and not the order in which
  // the statistics are stored.
  for (const char* title : kFreeOrder) {
    for (ZoneStatistic& statistic : statistics) {
      // Titles are compared character by character, so the trailing blanks in the lists count. A
      // statistic whose title differs is not released by this loop.
      if (statistic.title != title || !statistic.table) continue;
      statistic.table->Free();
      statistic.table.reset();
    }
  }
  // Taken before FreeOwn because the elevation output that depends on it is written afterwards.
  const bool arcVeg = ArcVegIntegration != 0;
  FreeOwn();
  FlowTimeZones().swap(zoneFZT_QD);
  FlowTimeZones().swap(zoneFZT_QI);
  std::vector<double>().swap(maxzeit);
  // The elevation comes from entry 2 of gridList, which therefore has to outlast FreeOwn.
  if (arcVeg) WriteElevationOut();
  modelobject::DeleteModule();
}

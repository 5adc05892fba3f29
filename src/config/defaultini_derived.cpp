// defaultini: the domain geometry and the grids derived during the initialisation: cell sizes,
// coordinates, maximum elevation, land-use layer grids, slope and aspect, soil-derived grids.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "config/defaultini.h"
#include "parallel/communicator.h"
#include "tables/multilayer_landuse_entry.h"
#include "tables/soil_table_entry.h"

namespace {

constexpr int32_t kLastGridPosition = 999;
constexpr double kDegreesPerRadian = 57.29577951307855;
constexpr double kCellAreaTolerance = 1e-5;
constexpr const char* kListFull = "no free grid found in memory (at position 1000)";
// The grids of this object that process 0 reads only in its band once the set-up is done.
constexpr std::string_view kBandOnlyGrids[] = {"landuse", "soil_types", "albedo", "flow_times",
                                               "slope_aspect"};

// name cut before its last "." followed by suffix; the whole name followed by suffix without one.
std::string DerivedName(const std::string& name, const char* suffix) {
  const size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + suffix;
}

// What the cell-size check found wrong at the first failing cell of a row.
enum class CellSizeFault : int8_t { kNone, kZeroX, kZeroY, kAreaMismatch };

}  // namespace

int32_t defaultini::ReadRadiationCorrectionSwitch() {
  FindSection("[radiation_correction]", true);
  std::string rest;
  return ReadValue(controlFile, "%d", &radiationCorrectionSwitch, "flow control of [radiation_correction] ",
                   rest);
}

bool defaultini::OwnsCell(int32_t row, int32_t col) const {
  if (size <= 1 || mpiRegions == nullptr) return zoneGrid != nullptr && zoneGrid[row][col] != nodata;
  return mpiRegions[row][col] == rank;
}

double** defaultini::MakeDerivedGrid(const std::string& identifier, const std::string& fileName, double value,
                                     int32_t& position, const std::string& fullMessage, bool ownCellsOnly,
                                     bool layerGrid) {
  position = FirstFreeGridEntry();
  if (position == 0) throw Fatal(diag, error_code::kGridListFull, fullMessage);
  int32_t first = 0;
  int32_t last = 0;
  if (ownCellsOnly) {
    BandRows(first, last);
  } else {
    WorkingRows(first, last);
  }
  double** grid = layerGrid ? NewLayerGrid(first, last, value) : NewGrid(first, last, value);
  RegisterGrid(position, fileName, grid, nullptr, 1, identifier, 0, first, last);
  ++standardGridCount;
  return grid;
}

void defaultini::WriteDerivedGridOnce(int32_t position) {
  gridList[position].writeMode = 1;
  OutputGrid(position, 1, false);
  gridList[position].writeMode = 0;
}

double** defaultini::KeepBandOnly(int32_t position) {
  double** whole = gridList[position].grid;
  if (rank != 0 || !Distributed() || whole == nullptr) return whole;
  if (std::none_of(ownGrids.begin(), ownGrids.end(), [&](const OwnGrid& g) { return g.grid == whole; })) {
    return whole;
  }
  // Every entry that holds the grid ("CellSizeX" and "CellSizeY" may share one) moves to the band;
  // none may keep statistics, a copy or a re-reading over the whole rows.
  std::vector<int32_t> holders;
  for (int32_t index = 1; index < kGridListSize - 1; ++index) {
    const grid_list_entry& entry = gridList[index];
    if (entry.grid != whole) continue;
    const bool wholeRowsKept = entry.periodStatGrid != nullptr || entry.minGrid != nullptr ||
                               entry.maxGrid != nullptr || entry.vegGrid != nullptr ||
                               entry.statistic != nullptr || entry.keptCopy != nullptr ||
                               entry.periodicity[0] > 0;
    if (wholeRowsKept) return whole;
    holders.push_back(index);
  }
  int32_t first = 0;
  int32_t last = 0;
  BandRows(first, last);
  double** band = NewGrid(first, last, 0);
  ForEachRow(first, last, [&](int32_t r) { std::copy(whole[r], whole[r] + ncols + 1, band[r]); });
  for (int32_t index : holders) {
    grid_list_entry& entry = gridList[index];
    entry.grid = band;
    entry.firstRow = first;
    entry.lastRow = last;
  }
  FreeOwnGrid(whole);
  return band;
}

void defaultini::KeepOwnBandsOnly() {
  if (rank != 0 || !Distributed()) return;
  int32_t first = 0;
  int32_t last = 0;
  BandRows(first, last);
  for (OwnGrid& own : ownGrids) {
    if (own.firstRow >= first && own.lastRow <= last) continue;
    // As KeepBandOnly: every entry that holds the grid moves to the band, and the grid stays whole
    // while one of them keeps statistics, a copy or a re-reading over the whole rows. A grid that
    // no entry holds stays as it is.
    std::vector<int32_t> holders;
    bool wholeRowsKept = false;
    for (int32_t index = 1; index < kGridListSize - 1 && !wholeRowsKept; ++index) {
      const grid_list_entry& entry = gridList[index];
      if (entry.grid != own.grid) continue;
      wholeRowsKept = entry.periodStatGrid != nullptr || entry.minGrid != nullptr ||
                      entry.maxGrid != nullptr || entry.vegGrid != nullptr || entry.statistic != nullptr ||
                      entry.keptCopy != nullptr || entry.periodicity[0] > 0;
      holders.push_back(index);
    }
    // Only the grids that every reader takes in its own cells after the set-up. Process 0 still
    // reads others whole: it traces the shadows over the zones and the elevation model (and the
    // response units), ranks the zones of the soil model's zone grid, scales the ponding storage
    // before it hands it out again and spreads the snow slides over the slope angles and glaciers.
    const bool bandOnly = std::all_of(holders.begin(), holders.end(), [&](int32_t index) {
      const std::string identifier = gridList[index].identifier.value_or("");
      return std::find(std::begin(kBandOnlyGrids), std::end(kBandOnlyGrids), identifier) !=
             std::end(kBandOnlyGrids);
    });
    if (wholeRowsKept || holders.empty() || !bandOnly) continue;
    KeepRowsOnly(own.grid, own.firstRow, own.lastRow, ncols, first, last);
    own.firstRow = std::max(own.firstRow, first);
    own.lastRow = std::min(own.lastRow, last);
    for (int32_t index : holders) {
      gridList[index].firstRow = own.firstRow;
      gridList[index].lastRow = own.lastRow;
    }
  }
}

void defaultini::KeepBasinCellsOnly() {
  if (Distributed() || rowExtents == nullptr) return;
  const auto coupled = [&](const std::string& identifier) {
    return std::any_of(externalReadGrids.begin(), externalReadGrids.end(),
                       [&](const ExternalReadGrid& grid) { return grid.internalName == identifier; }) ||
           std::any_of(externalWriteGrids.begin(), externalWriteGrids.end(),
                       [&](const ExternalWriteGrid& grid) { return grid.internalName == identifier; });
  };
  for (const OwnGrid& own : ownGrids) {
    if (IsExtentGrid(own.grid)) continue;
    std::vector<int32_t> holders;
    bool wholeRowsKept = false;
    for (int32_t index = 1; index < kGridListSize - 1 && !wholeRowsKept; ++index) {
      const grid_list_entry& entry = gridList[index];
      if (entry.grid != own.grid) continue;
      const std::string identifier = entry.identifier.value_or("");
      wholeRowsKept = entry.periodStatGrid != nullptr || entry.minGrid != nullptr ||
                      entry.maxGrid != nullptr || entry.vegGrid != nullptr || entry.statistic != nullptr ||
                      entry.keptCopy != nullptr || entry.periodicity[0] > 0 || !entry.persistent ||
                      entry.writecode != 0 || entry.statcode != 0 || entry.statfile.has_value() ||
                      coupled(identifier) ||
                      std::find(std::begin(kBandOnlyGrids), std::end(kBandOnlyGrids), identifier) ==
                          std::end(kBandOnlyGrids);
      holders.push_back(index);
    }
    if (wholeRowsKept || holders.empty()) continue;
    KeepExtentsOnly(own.grid, own.firstRow, own.lastRow, ncols, nrows, rowExtents);
  }
}

void defaultini::CheckCellSizes() {
  int32_t first = 0;
  int32_t last = 0;
  WorkingRows(first, last);
  const std::string zoneFile = gridList[1].fileName.value_or("");
  const char* const identifiers[3] = {"CellSizeX", "CellSizeY", "RelCellArea"};
  const char* const suffixes[3] = {".intern.csx", ".intern.csy", ".intern.rca"};
  for (int32_t k = 0; k < 3; ++k) {
    int32_t index = FindGrid(identifiers[k], false);
    // The relative area counts as given only when step 9 took it as the weight grid.
    if (k == 2 && cellWeightGrid == nullptr) index = 0;
    cellSizeGiven[k] = index > 0;
    if (k == 1 && !cellSizeGiven[0] && !cellSizeGiven[1]) {
      // Neither size given: both are the square root of the cell's area, so that the two names
      // share one grid.
      index = FirstFreeGridEntry();
      if (index == 0) throw Fatal(diag, error_code::kGridListFull, kListFull);
      int32_t firstShared = 0;
      int32_t lastShared = 0;
      WorkingRows(firstShared, lastShared);
      RegisterGrid(index, DerivedName(zoneFile, suffixes[k]), cellSizeGrids[0], nullptr, 1, identifiers[k], 0,
                   firstShared, lastShared);
      ++standardGridCount;
    } else if (!cellSizeGiven[k]) {
      // The sizes stay whole: the coordinates are summed from them over whole rows. The relative
      // areas weigh the basin's cells alone (statistics, runoff and output), the cells of the row
      // extents.
      MakeDerivedGrid(identifiers[k], DerivedName(zoneFile, suffixes[k]), 0, index, kListFull, false,
                      k == 2 && DerivedGridOnExtents(identifiers[k]));
    }
    cellSizeIndex[k] = index;
    cellSizeGrids[k] = gridList[index].grid;
  }
  if (!cellSizeGiven[2]) cellWeightGrid = cellSizeGrids[2];
  *diag << "DEBUG: Checking cell sizes for variable Cells..."
        << "[end-entry]";

  double** sizeX = cellSizeGrids[0];
  double** sizeY = cellSizeGrids[1];
  double** area = cellSizeGrids[2];
  double** zones = gridList[1].grid;
  const bool givenX = cellSizeGiven[0];
  const bool givenY = cellSizeGiven[1];
  const bool givenArea = cellSizeGiven[2];
  const double regularArea = cellsize * cellsize;
  // Relative areas made over the row extents hold no cell outside the basin (NewLayerGrid).
  const bool areaOnExtents = IsExtentGrid(area);
  // The first faulty column of every row, reported after the loop in row order.
  std::vector<int32_t> faultColumn(static_cast<size_t>(last - first + 1), 0);
  std::vector<CellSizeFault> fault(faultColumn.size(), CellSizeFault::kNone);

#pragma omp parallel for schedule(runtime)
  for (int32_t r = first; r <= last; ++r) {
    const size_t at = static_cast<size_t>(r - first);
    const bool narrow = areaOnExtents && r >= firstRow && r <= lastRow;
    const int32_t areaFirst = narrow ? rowExtents[r].firstCol : 1;
    const int32_t areaLast = narrow ? rowExtents[r].lastCol : ncols;
    for (int32_t c = 1; c <= ncols; ++c) {
      if (zones[r][c] == nodata) {
        sizeX[r][c] = sizeY[r][c] = nodata;
        if (c >= areaFirst && c <= areaLast) area[r][c] = nodata;
        continue;
      }
      CellSizeFault found = CellSizeFault::kNone;
      if (!givenX && !givenY) {
        if (!givenArea) area[r][c] = 1;
        sizeX[r][c] = sizeY[r][c] = std::sqrt(regularArea * area[r][c]);
      } else if (givenX && sizeX[r][c] == 0) {
        found = CellSizeFault::kZeroX;
      } else if (!givenX && sizeY[r][c] == 0) {
        found = CellSizeFault::kZeroY;
      } else if (givenX != givenY && !givenArea) {
        // One size given and no relative area: the other direction has the regular size.
        double& other = givenX ? sizeY[r][c] : sizeX[r][c];
        other = cellsize;
        area[r][c] = sizeX[r][c] * sizeY[r][c] / regularArea;
      } else if (givenX && !givenY) {
        sizeY[r][c] = regularArea * area[r][c] / sizeX[r][c];
      } else if (!givenX && givenY) {
        sizeX[r][c] = regularArea * area[r][c] / sizeY[r][c];
      } else {
        const double product = sizeX[r][c] * sizeY[r][c] / regularArea;
        if (!givenArea) {
          area[r][c] = product;
        } else if (std::fabs(area[r][c] - product) > kCellAreaTolerance) {
          found = CellSizeFault::kAreaMismatch;
        }
      }
      if (found != CellSizeFault::kNone && fault[at] == CellSizeFault::kNone) {
        fault[at] = found;
        faultColumn[at] = c;
      }
    }
  }

  for (int32_t r = first; r <= last; ++r) {
    const size_t at = static_cast<size_t>(r - first);
    const int32_t c = faultColumn[at];
    const std::string& fileX = gridList[cellSizeIndex[0]].fileName.value();
    const std::string& fileY = gridList[cellSizeIndex[1]].fileName.value();
    switch (fault[at]) {
      case CellSizeFault::kNone:
        continue;
      case CellSizeFault::kZeroX:
        throw Fatal(diag, error_code::kCellSizeMismatch, "cell size in x direction is zero at row ", r,
                    ", column ", c, ",\nread from file ", fileX);
      case CellSizeFault::kZeroY:
        throw Fatal(diag, error_code::kCellSizeMismatch, "cell size in y direction is zero at row ", r,
                    ", column ", c, ",\nread from file ", fileY);
      case CellSizeFault::kAreaMismatch:
        throw Fatal(diag, error_code::kCellSizeMismatch, "Cell size Y (", sizeX[r][c], ", from ", fileX,
                    ") times\ncell size X (", sizeY[r][c], ", from ", fileY,
                    ") \ndivided by the mean cell area is ", sizeX[r][c] * sizeY[r][c] / regularArea,
                    " and differs from \nthe relative grid cell size ", area[r][c], " (from ",
                    gridList[cellSizeIndex[2]].fileName.value(), ") by more than 0.001%\n");
    }
  }

  for (int32_t k : {2, 0, 1}) {
    if (!cellSizeGiven[k]) WriteDerivedGridOnce(cellSizeIndex[k]);
  }
}

bool defaultini::DerivedGridOnExtents(const std::string& identifier) {
  if (rowExtents == nullptr || (size > 1 && !(Distributed() && rank != 0))) return false;
  return !NamedInControlFile(identifier);
}

void defaultini::CopyIntoLayerGrid(double** whole, double** grid, int32_t first, int32_t last) const {
  ForEachRow(first, last, [&](int32_t r) {
    const bool narrow = r >= firstRow && r <= lastRow;
    const int32_t firstCol = narrow ? std::max(rowExtents[r].firstCol, 1) : 1;
    const int32_t lastCol = narrow ? std::min(rowExtents[r].lastCol, ncols) : ncols;
    if (lastCol >= firstCol) std::copy(whole[r] + firstCol, whole[r] + lastCol + 1, grid[r] + firstCol);
  });
}

void defaultini::MakeCoordinateGrids() {
  const std::string zoneFile = gridList[1].fileName.value_or("");
  // The meteorological interpolation reads the coordinates at the cells of the basin alone (the
  // cells of the row extents), the output and the point output write those alone.
  const bool extents = DerivedGridOnExtents("CoordX") && DerivedGridOnExtents("CoordY");
  double** coordX = MakeDerivedGrid("CoordX", DerivedName(zoneFile, ".intern.cx"), nodata, coordinateIndex[0],
                                    kListFull, false, extents);
  double** coordY = MakeDerivedGrid("CoordY", DerivedName(zoneFile, ".intern.cy"), nodata, coordinateIndex[1],
                                    kListFull, false, extents);
  coordinateGrids[0] = coordX;
  coordinateGrids[1] = coordY;

  // Process 0 holds every row: it accumulates the cell sizes over the whole domain, from the last
  // row up and from the first column to the right, so that every process count gives the
  // coordinates of one process. The sums run over whole rows (of their own for grids over the
  // extents), since they cross the cells outside the basin.
  if (rank == 0) {
    double** const heldX = coordX;
    double** const heldY = coordY;
    if (extents) {
      coordX = matrix(1, nrows, 1, ncols, nrows);
      coordY = matrix(1, nrows, 1, ncols, nrows);
    }
    double** sizeX = cellSizeGrids[0];
    double** sizeY = cellSizeGrids[1];
    double** zones = gridList[1].grid;
    auto width = [&](int32_t r, int32_t c) { return sizeX[r][c] > nodata ? sizeX[r][c] : cellsize; };
    auto height = [&](int32_t r, int32_t c) { return sizeY[r][c] > nodata ? sizeY[r][c] : cellsize; };
#pragma omp parallel for schedule(runtime)
    for (int32_t r = 1; r <= nrows; ++r) {
      coordX[r][1] = xllcorner;
      for (int32_t c = 2; c <= ncols; ++c) coordX[r][c] = coordX[r][c - 1] + width(r, c - 1);
    }
    for (int32_t c = 1; c <= ncols; ++c) coordY[nrows][c] = yllcorner;
    for (int32_t r = nrows - 1; r >= 1; --r) {
      for (int32_t c = 1; c <= ncols; ++c) coordY[r][c] = coordY[r + 1][c] + height(r + 1, c);
    }
#pragma omp parallel for schedule(runtime)
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (zones[r][c] != nodata) continue;
        coordX[r][c] = nodata;
        coordY[r][c] = nodata;
      }
    }
    if (extents) {
      CopyIntoLayerGrid(coordX, heldX, 1, nrows);
      CopyIntoLayerGrid(coordY, heldY, 1, nrows);
      free_matrix(coordX, 1, nrows, 1, ncols);
      free_matrix(coordY, 1, nrows, 1, ncols);
    }
  }
  ShareGrid(coordinateIndex[0]);
  ShareGrid(coordinateIndex[1]);
  WriteDerivedGridOnce(coordinateIndex[0]);
  WriteDerivedGridOnce(coordinateIndex[1]);
  // From here on the coordinates and the cell sizes are read cell by cell by the process of the
  // cell (and its neighbours in the halo rows).
  for (int32_t k = 0; k < 2; ++k) coordinateGrids[k] = KeepBandOnly(coordinateIndex[k]);
  for (int32_t k = 0; k < 3; ++k) {
    if (cellSizeIndex[k] <= 0) continue;
    double** const whole = cellSizeGrids[k];
    double** const band = KeepBandOnly(cellSizeIndex[k]);
    for (double**& grid : cellSizeGrids) grid = grid == whole ? band : grid;
    if (cellWeightGrid == whole) cellWeightGrid = band;
  }
}

double defaultini::GetGlobalMaximum(int32_t position) {
  double** grid = gridList[position].grid;
  int32_t first = 0;
  int32_t last = 0;
  WorkingRows(first, last);
  double maximum = nodata;
  // Only the cells this process owns: every valid cell counts once whatever the process count.
  for (int32_t r = std::max(first, 1); r <= last; ++r) {
    for (int32_t c = std::max(rowExtents[r].firstCol, 1); c <= rowExtents[r].lastCol; ++c) {
      if (OwnsCell(r, c) && grid[r][c] > nodata) maximum = std::max(maximum, grid[r][c]);
    }
  }
  if (size > 1) maximum = parallel::Communicator::World().MaximumOverAll(maximum);
  return maximum;
}

double defaultini::GetMaxElevation() {
  return maximumElevation;
}

void defaultini::MakeLanduseLayerGrids() {
  const int32_t entries = multilayerLanduseTable[0].code;
  const int32_t layers = entries >= 1 ? multilayerLanduseTable[1].layer_count : 0;
  const int32_t landuse = FindGrid("landuse", false);
  landuseLayerGrids.assign(static_cast<size_t>(layers) + 1, nullptr);
  landuseLayerGrids[0] = landuse > 0 ? gridList[landuse].grid : nullptr;
  if (landuseLayerGrids[0] == nullptr) return;

  // The layer codes are read, like the parameter grids of the layers, by the models that link them,
  // the phenology and the daily update at the cells of the basin alone, and exchanged in the halo
  // strips, which run from a valid cell to a valid cell: the cells of the row extents (whole halo
  // rows) suffice. They are no output and keep no statistics.
  std::vector<int32_t> positions(static_cast<size_t>(layers) + 1, 0);
  for (int32_t j = 1; j <= layers; ++j) {
    const std::string identifier = "landuse" + std::to_string(j);
    double** grid = MakeDerivedGrid(identifier, identifier, nodata, positions[j], std::string(kListFull) + "\n",
                                    true, true);
    landuseLayerGrids[j] = grid;
    FillLanduseLayerGrid(j, grid);
  }
  for (int32_t j = 1; j <= layers; ++j) ExchangeHalo(positions[j]);
}

void defaultini::FillLanduseLayerGrid(int32_t layer, double** grid) {
  // The layer grids hold the band rows alone (MakeLanduseLayerGrids): each process fills its own
  // cells, and the halo exchange the rows of its neighbours.
  int32_t first = 0;
  int32_t last = 0;
  BandRows(first, last);
  double** codes = landuseLayerGrids[0];
  double** zones = gridList[1].grid;
  const int32_t entries = multilayerLanduseTable[0].code;
  const bool decomposed = size > 1 && mpiRegions != nullptr;
  // A grid of NewLayerGrid holds the extent of a row of the process and whole halo rows.
  const bool extentOnly = IsExtentGrid(grid);
#pragma omp parallel for schedule(runtime)
  for (int32_t r = first; r <= last; ++r) {
    const bool narrow = extentOnly && r >= firstRow && r <= lastRow;
    const int32_t firstCol = narrow ? std::max(rowExtents[r].firstCol, 1) : 1;
    const int32_t lastCol = narrow ? std::min(rowExtents[r].lastCol, ncols) : ncols;
    for (int32_t c = firstCol; c <= lastCol; ++c) {
      grid[r][c] = nodata;
      if (!(zones[r][c] > nodata) || (decomposed && mpiRegions[r][c] != rank)) continue;
      const double position = codes[r][c];
      if (!(position >= 1 && position <= entries)) continue;
      const multilayer_landuse_entry& entry = multilayerLanduseTable[static_cast<int32_t>(position)];
      grid[r][c] = entry.layer_count >= layer ? entry.layer_codes[layer] : -9999;
    }
  }
}

void defaultini::FillFromNeighbours(int32_t row, int32_t col, double** grid) {
  double sum = 0;
  int32_t count = 0;
  for (int32_t r = std::max(row - 1, 1); r <= std::min(row + 1, nrows); ++r) {
    for (int32_t c = std::max(col - 1, 1); c <= std::min(col + 1, ncols); ++c) {
      if ((r == row && c == col) || grid[r][c] == nodata) continue;
      sum += grid[r][c];
      ++count;
    }
  }
  if (count > 0) grid[row][col] = sum / count;
}

void defaultini::make_Slope_and_Aspect() {
  const int32_t dem = FindGrid("[elevation_model]", false);
  if (dem <= 0) return;
  elevationModelIndex = dem;
  slopeIndex = FindGrid("slope_angle", false);
  aspectIndex = FindGrid("slope_aspect", false);
  if (slopeIndex > 0 && aspectIndex > 0) {
    slopeGrid = gridList[slopeIndex].grid;
    aspectGrid = gridList[aspectIndex].grid;
    return;
  }
  const bool makeSlope = slopeIndex <= 0;
  const bool makeAspect = aspectIndex <= 0;
  const std::string demFile = gridList[dem].fileName.value_or("");
  // The radiation correction, the soil, the snow (its deposition capacity and slides) and the
  // re-infiltration records read and write them at the cells of the basin alone (the cells of the
  // row extents); the output writes those alone.
  const bool slopeOnExtents = makeSlope && DerivedGridOnExtents("slope_angle");
  const bool aspectOnExtents = makeAspect && DerivedGridOnExtents("slope_aspect");
  if (makeSlope) {
    MakeDerivedGrid("slope_angle", DerivedName(demFile, ".intern.sl"), nodata, slopeIndex,
                    "no free grid found in memeory (at position " + std::to_string(kLastGridPosition) + ")",
                    false, slopeOnExtents);
  }
  if (makeAspect) {
    MakeDerivedGrid("slope_aspect", DerivedName(demFile, ".intern.ex"), nodata, aspectIndex,
                    "no free grid left (at position " + std::to_string(kLastGridPosition) + ")\n", false,
                    aspectOnExtents);
  }
  slopeGrid = gridList[slopeIndex].grid;
  aspectGrid = gridList[aspectIndex].grid;
  *diag << "DEBUG: calculating the lokal topography (aspect, slope ...).. "
        << "[end-entry]";

  // Process 0 holds the whole elevation model and computes every cell, in the order of one
  // process, since the gap filling depends on it; the others receive their cells and halos. The
  // gap filling reads cells outside the basin: a grid over the row extents is computed in whole
  // rows of its own.
  if (rank == 0) {
    double** z = wholeElevationModel != nullptr ? wholeElevationModel : gridList[dem].grid;
    double** zones = gridList[1].grid;
    double** slope = slopeOnExtents ? matrix(1, nrows, 1, ncols, nrows) : slopeGrid;
    double** aspect = aspectOnExtents ? matrix(1, nrows, 1, ncols, nrows) : aspectGrid;
    for (int32_t r = 1; r <= nrows; ++r) {
      if (slopeOnExtents) std::fill(slope[r] + 1, slope[r] + ncols + 1, nodata);
      if (aspectOnExtents) std::fill(aspect[r] + 1, aspect[r] + ncols + 1, nodata);
    }
    const double d = 2 * cellsize;
#pragma omp parallel for schedule(runtime)
    for (int32_t r = 2; r <= nrows - 1; ++r) {
      for (int32_t c = 2; c <= ncols - 1; ++c) {
        double s = nodata;
        double a = nodata;
        const double north = z[r - 1][c];
        const double south = z[r + 1][c];
        const double west = z[r][c - 1];
        const double east = z[r][c + 1];
        if (north != nodata && south != nodata && west != nodata && east != nodata) {
          const double dx = (east - west) / d;
          const double dy = (north - south) / d;
          s = dx == 0 && dy == 0 ? 0 : std::atan(std::sqrt(dx * dx + dy * dy)) * kDegreesPerRadian;
          if (dx == 0) {
            a = dy > 0 ? 180 : 0;
          } else {
            a = 180 - std::atan(dy / dx) * kDegreesPerRadian + 90 * dx / std::fabs(dx);
          }
        }
        if (makeSlope) slope[r][c] = s;
        if (makeAspect) aspect[r][c] = a;
      }
    }
    for (int32_t sweep = 0; sweep < 2; ++sweep) {
      for (int32_t r = 1; r <= nrows; ++r) {
        for (int32_t c = 1; c <= ncols; ++c) {
          if (z[r][c] == nodata) continue;
          if (makeAspect && aspect[r][c] == nodata) FillFromNeighbours(r, c, aspect);
          if (makeSlope && slope[r][c] == nodata) FillFromNeighbours(r, c, slope);
        }
      }
    }
    // Cells outside the zones carry no slope or aspect, as in every derived grid.
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (zones[r][c] != nodata) continue;
        if (makeSlope) slope[r][c] = nodata;
        if (makeAspect) aspect[r][c] = nodata;
      }
    }
    if (slopeOnExtents) {
      CopyIntoLayerGrid(slope, slopeGrid, 1, nrows);
      free_matrix(slope, 1, nrows, 1, ncols);
    }
    if (aspectOnExtents) {
      CopyIntoLayerGrid(aspect, aspectGrid, 1, nrows);
      free_matrix(aspect, 1, nrows, 1, ncols);
    }
  }
  FreeWholeElevationModel();
  if (makeAspect) {
    ShareGrid(aspectIndex);
    WriteDerivedGridOnce(aspectIndex);
  }
  if (makeSlope) {
    ShareGrid(slopeIndex);
    WriteDerivedGridOnce(slopeIndex);
  }
}

void defaultini::KeepWholeElevationModel() {
  if (rank != 0 || size <= 1 || gridList[2].grid == nullptr) return;
  FreeWholeElevationModel();
  wholeElevationModel = matrix(1, nrows, 1, ncols, nrows);
  for (int32_t r = 1; r <= nrows; ++r) {
    std::copy(gridList[2].grid[r], gridList[2].grid[r] + ncols + 1, wholeElevationModel[r]);
  }
}

void defaultini::FreeWholeElevationModel() {
  free_matrix(wholeElevationModel, 1, nrows, 1, ncols);
  wholeElevationModel = nullptr;
}

void defaultini::check_ice_firn_grid() {
  int32_t position = 1;
  for (; position <= kLastGridPosition && gridList[position].fileName; ++position) {
    if (gridList[position].identifier == "ice_firn") return;
  }
  *diag << "INFO: ice-grid not found in memory (at position " << position << ")"
        << "[end-entry]";
}

void defaultini::make_nFK_kWert_and_Na() {
  const int32_t soil = FindGrid("soil_types", false);
  if (soil <= 0) return;
  const int32_t rootDepth = RequireGrid("root_depth1");
  const std::string zoneFile = gridList[1].fileName.value_or("");
  const char* const identifiers[3] = {"available_soil_moisture", "hydraulic_conductivity",
                                      "fillable_porosity"};
  const char* const suffixes[3] = {".intern.fk", ".intern.k", ".intern.na"};
  // The root depths exist over the band of the process and its halo rows alone.
  int32_t first = 0;
  int32_t last = 0;
  BandRows(first, last);
  double** soilCodes = gridList[soil].grid;
  double** roots = gridList[rootDepth].grid;
  double** zones = gridList[1].grid;
  const int32_t soilTypes = soilTable != nullptr ? soilTable[0].code : 0;
  for (int32_t k = 0; k < 3; ++k) {
    if (FindGrid(identifiers[k], false) > 0) continue;
    int32_t position = 0;
    const std::string full = std::string(k == 0 ? "no free grid found in memory (at position "
                                                : "no free grid found in memeory (at position ") +
                             std::to_string(kLastGridPosition) + ")";
    double** grid =
        MakeDerivedGrid(identifiers[k], DerivedName(zoneFile, suffixes[k]), nodata, position, full, true);
    for (int32_t r = first; r <= last; ++r) {
      for (int32_t c = std::max(rowExtents[r].firstCol, 1); c <= rowExtents[r].lastCol; ++c) {
        const double type = soilCodes[r][c];
        if (zones[r][c] == nodata || !(type >= 1 && type <= soilTypes)) continue;
        const soil_table_entry& entry = soilTable[static_cast<int32_t>(type)];
        if (k == 0) grid[r][c] = entry.FCap * roots[r][c] * 10;
        if (k == 1) grid[r][c] = entry.ksat_topmodel;
        if (k == 2) grid[r][c] = entry.mSB * 0.01;
      }
    }
    WriteDerivedGridOnce(position);
  }
}

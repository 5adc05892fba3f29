// defaultini: the per-layer land-use parameter grids, their start values and their daily update.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/calendar.h"
#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "config/defaultini.h"
#include "parallel/communicator.h"
#include "tables/landuse_table_entry.h"

namespace {

constexpr int32_t kLastLayerGridPosition = 999;
// The seven-day stack: level 0 the count of cold days, levels 1..7 the daily means, one spare.
constexpr int32_t kMovingMeanDays = 7;
constexpr int32_t kMovingMeanLevels = 8;

constexpr const char* kLayerWords[defaultini::kLayerWordCount] = {"root_depth",
                                                                  "vegetation_coverage_degree",
                                                                  "leaf_area_index",
                                                                  "SurfaceCanopyResistance",
                                                                  "SurfaceIntercepResistance",
                                                                  "RoughnessLength",
                                                                  "VegetationStart",
                                                                  "VegetationStop",
                                                                  "VegetationDuration",
                                                                  "SumOfForcingUnits",
                                                                  "Pheno_start",
                                                                  "SumOfChillingUnits",
                                                                  "FStar_ForcingThreshold"};

// Bits of internal_mask.
constexpr int32_t kAlbedoBit = 1;
constexpr int32_t kEvaporationResistanceBit = 2;
constexpr int32_t kCanopyResistanceBit = 4;
constexpr int32_t kInterceptionResistanceBit = 8;
constexpr int32_t kLeafAreaIndexBit = 16;
constexpr int32_t kCoverageBit = 32;
constexpr int32_t kRootDepthBit = 64;
constexpr int32_t kRoughnessBit = 128;

bool IsStateWord(int32_t word) {
  return word >= defaultini::kForcingSum && word <= defaultini::kFStar;
}

std::string LayerName(const char* word, int32_t layer) {
  return std::string(word) + std::to_string(layer);
}

// Grid-list entries and grids of generateMultiLayerParameterGrids over the band of the process and
// its halo rows: every process, process 0 too, computes the parameters of its own cells only, and
// the outputs gather them.
class LayerGridBuilder {
 public:
  explicit LayerGridBuilder(defaultini& o) : o_(o) { o.BandRows(first, last); }

  // The next free grid-list entry from the last one taken on.
  int32_t TakeFreeEntry() {
    nextFree_ = o_.FirstFreeGridEntry(nextFree_);
    if (nextFree_ == 0)
      throw Fatal(o_.diag, error_code::kGridListFull, "no free grid found in memory (at position ",
                  kLastLayerGridPosition + 1, ")\n");
    return nextFree_;
  }

  // The grid of the entry with this identifier, or a new registered grid with value in every cell;
  // a made grid that carries values from step to step is noted for the state. A made layer grid
  // holds only the cells of the layer grids' extents.
  double** FindOrMake(const std::string& identifier, double value, int32_t& index, bool carried = false,
                      bool layerGrid = false) {
    index = o_.FindGrid(identifier, true);
    if (index > 0 && o_.gridList[index].grid != nullptr) return o_.gridList[index].grid;
    index = TakeFreeEntry();
    double** grid = layerGrid ? o_.NewLayerGrid(first, last, value) : o_.NewGrid(first, last, value);
    o_.RegisterGrid(index, identifier, grid, nullptr, 1, identifier, 0, first, last);
    if (carried) o_.madeStateGrids.push_back(index);
    return grid;
  }

  // A stack found in the grid list must hold the levels 0..neededLevels that the phenology
  // addresses.
  void RequireStack(int32_t index, int32_t neededLevels) const {
    const grid_list_entry& entry = o_.gridList[index];
    if (entry.stack != nullptr && entry.levels >= neededLevels) return;
    throw Fatal(o_.diag, error_code::kGridListFull, "the grid \"", entry.identifier.value_or(""),
                "\" in the grid list ", entry.stack == nullptr ? "holds no stack" : "has too few levels",
                " (highest level ", entry.stack == nullptr ? 0 : entry.levels,
                "); the land-use table needs levels 0 to ", neededLevels);
  }

  int32_t first = 0;
  int32_t last = 0;

 private:
  defaultini& o_;
  int32_t nextFree_ = 1;
};

}  // namespace

defaultini::OwnStacks::~OwnStacks() {
  memory_handling release;
  for (const Stack& s : list) release.free_matrix_3d(s.stack, s.firstRow, s.lastRow);
}

namespace {

bool Missing(double value, double nodata) {
  return !(value > nodata);
}

// A valid cell that this process computes.
bool OwnCell(const defaultini& o, double** zones, int32_t r, int32_t c) {
  if (zones[r][c] == o.nodata) return false;
  return o.mpiRegions == nullptr || o.mpiRegions[r] == nullptr || o.mpiRegions[r][c] == o.rank;
}

// The land-use entry of the cell in layer n; null for a nodata or unknown position.
landuse_table_entry* CellEntry(const defaultini& o, int32_t n, int32_t r, int32_t c) {
  const double position = o.landuseLayerGrids[n][r][c];
  if (Missing(position, o.nodata)) return nullptr;
  const int32_t count = o.landuseTable[0].code();
  if (!(position >= 1 && position < count + 1)) return nullptr;
  return &o.landuseTable[static_cast<int32_t>(position)];
}

double** ElevationOf(const defaultini& o) {
  return o.elevationModel != nullptr ? o.elevationModel : o.gridList[2].grid;
}

// First and last column of the valid cells of row r (all columns without row extents).
void RowColumns(const defaultini& o, int32_t r, int32_t& first, int32_t& last) {
  if (o.rowExtents == nullptr) {
    first = 1;
    last = o.ncols;
    return;
  }
  first = o.rowExtents[r].firstCol;
  last = o.rowExtents[r].lastCol;
}

// The grids of the dynamic phenology: the day's mean, the day of leaf fall and "TemperatureMOVAVG7",
// found (its stack must hold the seven days) or made with its stack of the basin's cells.
void MakePhenologyGrids(defaultini& o, LayerGridBuilder& builder) {
  o.temperatureAverageGrid = builder.FindOrMake("TemperatureAVG", 0, o.temperatureAverageIndex, true);
  o.leafFallGrid = builder.FindOrMake("StartDayOfLeaveFall", 0, o.leafFallIndex);

  o.movingMeanIndex = o.FindGrid("TemperatureMOVAVG7", true);
  if (o.movingMeanIndex > 0) {
    builder.RequireStack(o.movingMeanIndex, kMovingMeanDays);
    o.movingMeanGrid = o.gridList[o.movingMeanIndex].grid;
    o.movingMeanStack = o.gridList[o.movingMeanIndex].stack;
    return;
  }
  o.movingMeanIndex = builder.TakeFreeEntry();
  // Nodata outside the basin: only the cells of the rows' extents hold values of their own.
  double*** stack = o.ExtentStack(o.firstRow, o.lastRow, o.ncols, kMovingMeanLevels, o.nrows, o.rowExtents);
  o.movingMeanStack = stack;
  o.ownStacks.list.push_back({stack, o.firstRow, o.lastRow});
  double** grid = o.NewGrid(builder.first, builder.last, 0);
  o.movingMeanGrid = grid;
  double** zones = o.gridList[1].grid;
  const StackCells cells(stack);
  ForEachRow(o.firstRow, o.lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= o.ncols; ++c) {
      const double value = zones[r][c] == o.nodata ? o.nodata : 0;
      grid[r][c] = value;
      std::fill(cells(r, c), cells(r, c) + kMovingMeanLevels + 1, value);
    }
  });
  // The stack goes to its own file, the grid of the seven-day mean to the plain name.
  o.RegisterGrid(o.movingMeanIndex, "TemperatureMOVAVG7.stk", grid, stack, kMovingMeanLevels, "TemperatureMOVAVG7",
                 o.gridList[o.temperatureAverageIndex].writeMode, builder.first, builder.last);
  o.gridList[o.movingMeanIndex].outname = "TemperatureMOVAVG7";
  o.madeStateGrids.push_back(o.movingMeanIndex);
}

// "MultipleStartTimes" n: found (it must hold the spare level too) or made over all rows with the
// per-cell fixpoint days of the start date.
void MakeStartTimeStack(defaultini& o, LayerGridBuilder& builder, int32_t n) {
  const std::string identifier = LayerName("MultipleStartTimes", n);
  const int32_t levelCount = o.phenologyLevelCount;
  const int32_t topLevel = levelCount + 1;  // one spare level
  int32_t index = o.FindGrid(identifier, true);
  if (index > 0) {
    builder.RequireStack(index, topLevel);
    o.startTimeStackIndex[n] = index;
    o.startTimeStacks[n] = o.gridList[index].stack;
    return;
  }
  index = builder.TakeFreeEntry();
  double*** stack = o.matrix_3d(1, o.nrows, 1, o.ncols, topLevel, o.nrows);
  o.ownStacks.list.push_back({stack, 1, o.nrows});
  double** grid = o.NewGrid(builder.first, builder.last, 0);
  o.RegisterGrid(index, identifier, grid, stack, topLevel, identifier, 3, 1, o.nrows);
  // The daily update moves the fixpoint days on: they go with the state.
  o.madeStateGrids.push_back(index);
  o.startTimeStackIndex[n] = index;
  o.startTimeStacks[n] = stack;

  double** zones = o.gridList[1].grid;
  double** elevation = ElevationOf(o);
  const int32_t startDay = calendar::DayOfYear(o.modelTime[2], o.modelTime[3], o.modelTime[4]);
  for (int32_t r = builder.first; r <= builder.last; ++r) {
    for (int32_t c = 1; c <= o.ncols; ++c) {
      double* q = stack[r][c];
      const landuse_table_entry* e = OwnCell(o, zones, r, c) ? CellEntry(o, n, r, c) : nullptr;
      if (e == nullptr) {
        std::fill(q + 1, q + topLevel + 1, o.nodata);
        continue;
      }
      const int32_t fixpoints = e->GetFixpointCount();
      q[0] = 0;
      for (int32_t m = 1; m <= topLevel; ++m) {
        if (m > std::min(levelCount, fixpoints)) {
          q[m] = o.nodata;
          continue;
        }
        const int32_t day = e->GetJulDay(m);
        const double shifted = day + std::trunc((elevation[r][c] - 400) * e->GetAltDep(m));
        q[m] = shifted;
        if (e->GetMethod() != 5) continue;
        const double threshold = e->GetForcingThreshold(m);
        if (threshold < 0) continue;
        if (day > startDay) {
          q[m] = -1;
        } else if (threshold > 0) {
          q[0] = threshold;
        }
      }
    }
  }
}

}  // namespace

// Start values of layer n for the model's start date; the halos of the parameter grids are
// exchanged afterwards.
void defaultini::SetLayerStartValues(int32_t n, bool restart, bool albedo) {
  using G = defaultini;
  defaultini& o = *this;
  int32_t firstWorking = 0;
  int32_t lastWorking = 0;
  BandRows(firstWorking, lastWorking);
  double** zones = o.gridList[1].grid;
  double** elevation = ElevationOf(o);
  // The steps of a day use the parameters that the end of the day before set: those of the day
  // before the start, as in a run that went on through the start.
  int64_t day = o.modelTime[2] - 1;
  int64_t month = o.modelTime[3];
  int64_t year = o.modelTime[4];
  if (day < 1) {
    month -= 1;
    if (month < 1) {
      month = 12;
      year -= 1;
    }
    day = calendar::DaysInMonth(month, year);
  }
  auto grid = [&](int32_t word) { return o.layerGrids[word][n]; };
  const int32_t lastWord = o.dynamicPhenology ? G::kFStar : G::kVegetationDuration;
  // Entries whose start is no longer pending, marked by the rows and set after the loop.
  std::vector<std::atomic<bool>> startKnown(static_cast<size_t>(o.landuseTable[0].code()) + 1);

  // Cells outside the row extents lie outside the basin: the grids that hold them (those found in
  // the grid list, the evaporation resistance) take nodata there; the layer grids made here hold
  // the extents' cells alone.
  std::vector<double**> wholeRowGrids;
  for (int32_t w = 0; w <= lastWord; ++w) {
    if (!IsExtentGrid(grid(w))) wholeRowGrids.push_back(grid(w));
  }
  if (n == 1 && !IsExtentGrid(o.evaporationResistanceGrid))
    wholeRowGrids.push_back(o.evaporationResistanceGrid);
  const bool layerExtents = !o.layerGridExtents.empty() && o.rowExtents != nullptr;

  ForEachRow(firstWorking, lastWorking, [&](int32_t r) {
    landuse_table_entry::CellDay cellDay;
    int32_t firstCol = 1;
    int32_t lastCol = o.ncols;
    if (layerExtents) {
      firstCol = std::max(o.layerGridExtents[r].firstCol, 1);
      lastCol = std::min(o.layerGridExtents[r].lastCol, o.ncols);
      for (double** g : wholeRowGrids) {
        if (lastCol < firstCol) {
          std::fill(g[r] + 1, g[r] + o.ncols + 1, o.nodata);
          continue;
        }
        std::fill(g[r] + 1, g[r] + firstCol, o.nodata);
        std::fill(g[r] + lastCol + 1, g[r] + o.ncols + 1, o.nodata);
      }
    }
    for (int32_t c = firstCol; c <= lastCol; ++c) {
      const bool own = OwnCell(o, zones, r, c);
      landuse_table_entry* e = own ? CellEntry(o, n, r, c) : nullptr;
      if (e == nullptr) {
        for (int32_t w = 0; w <= lastWord; ++w) grid(w)[r][c] = o.nodata;
        if (n == 1) o.evaporationResistanceGrid[r][c] = o.nodata;
        if (n == 1 && own && albedo) o.albedoGrid[r][c] = o.nodata;
        continue;
      }
      const int32_t method = e->GetMethod();
      if (method == 3 || method == 4 || method == 6) {
        double& forcing = grid(G::kForcingSum)[r][c];
        double& start = grid(G::kPhenoStart)[r][c];
        double& chilling = grid(G::kChillingSum)[r][c];
        double& fstar = grid(G::kFStar)[r][c];
        if (forcing < 0) forcing = 0;
        if (start < 0) start = e->GetTStart();
        if (chilling < 0) {
          chilling = 0;
        } else {
          startKnown[static_cast<size_t>(e - o.landuseTable)].store(true, std::memory_order_relaxed);
        }
        if (fstar < 0) fstar = e->GetPhenology().FStar;
      }
      const int32_t julianDay = e->GetJulianDay(day, month, year);
      const double z = elevation[r][c];
      DiagStream* d = o.diag;
      // As in the daily update: one correction of the fixpoints for the lookups of the cell.
      const bool prepared = e->PrepareCellDay(julianDay, n, r, c, z, cellDay);
      const bool preparedResistances = prepared && method > 1;
      if (n == 1 && albedo && e->TestInternalMask(kAlbedoBit))
        o.albedoGrid[r][c] = prepared ? e->ParameterAtCellDay(landuse_parameter::Albedo, cellDay)
                                      : e->GetAlbedoJD(d, julianDay, n, r, c, z);
      if (n == 1 && e->TestInternalMask(kEvaporationResistanceBit))
        o.evaporationResistanceGrid[r][c] =
            preparedResistances ? e->ParameterAtCellDay(landuse_parameter::rs_evaporation, cellDay)
                                : e->GetEvaporationResistance(d, day, month, year, n, r, c, z);
      if (e->TestInternalMask(kCanopyResistanceBit))
        grid(G::kCanopyResistance)[r][c] = preparedResistances
                                               ? e->ParameterAtCellDay(landuse_parameter::rsc, cellDay)
                                               : e->GetCanopyResistance(d, day, month, year, n, r, c, z);
      if (e->TestInternalMask(kInterceptionResistanceBit))
        grid(G::kInterceptionResistance)[r][c] =
            preparedResistances ? e->ParameterAtCellDay(landuse_parameter::rs_interception, cellDay)
                                : e->GetInterceptionResistance(d, day, month, year, n, r, c, z);
      if (e->TestInternalMask(kLeafAreaIndexBit))
        grid(G::kLeafAreaIndex)[r][c] = prepared ? e->ParameterAtCellDay(landuse_parameter::LAI, cellDay)
                                                 : e->GetLeafAreaIndexJD(d, julianDay, n, r, c, z);
      if (e->TestInternalMask(kCoverageBit))
        grid(G::kVegetationCoverage)[r][c] = prepared ? e->ParameterAtCellDay(landuse_parameter::VCF, cellDay)
                                                      : e->GetVegetationCoverageJD(d, julianDay, n, r, c, z);
      if (e->TestInternalMask(kRootDepthBit))
        grid(G::kRootDepth)[r][c] = prepared ? e->ParameterAtCellDay(landuse_parameter::RootDepth, cellDay)
                                             : e->GetRootDepthJD(d, julianDay, n, r, c, z);
      if (e->TestInternalMask(kRoughnessBit))
        grid(G::kRoughnessLength)[r][c] = prepared ? e->ParameterAtCellDay(landuse_parameter::Z0, cellDay)
                                                   : e->GetRoughnessLengthJD(d, julianDay, n, r, c, z);
      double& vegetationStart = grid(G::kVegetationStart)[r][c];
      if (vegetationStart <= 0)
        vegetationStart =
            prepared ? e->VegetationPeriodDayAt(cellDay) : e->VegetationPeriodDayJD(d, julianDay, n, r, c, z);
      if (!restart) {
        grid(G::kVegetationDuration)[r][c] = 0;
        grid(G::kVegetationStop)[r][c] = -1;
      }

      grid(G::kRootDepth)[r][c] = std::max(grid(G::kRootDepth)[r][c], 0.01);
      grid(G::kVegetationCoverage)[r][c] = std::clamp(grid(G::kVegetationCoverage)[r][c], 0.0, 1.0);
      for (int32_t w : {G::kLeafAreaIndex, G::kCanopyResistance, G::kInterceptionResistance})
        grid(w)[r][c] = std::max(grid(w)[r][c], 0.0);
      if (n == 1) o.evaporationResistanceGrid[r][c] = std::max(o.evaporationResistanceGrid[r][c], 0.0);
      if (grid(G::kRoughnessLength)[r][c] < 0.01) grid(G::kRoughnessLength)[r][c] = 0.01;
    }
  });
  for (size_t i = 1; i < startKnown.size(); ++i) {
    if (startKnown[i].load(std::memory_order_relaxed)) o.landuseTable[i].SetDynPending(0);
  }

  for (int32_t w : {G::kRootDepth, G::kVegetationCoverage, G::kLeafAreaIndex, G::kCanopyResistance,
                    G::kInterceptionResistance}) {
    o.ExchangeHalo(o.layerGridIndex[w][n], grid(w));
  }
  if (n == 1) o.ExchangeHalo(o.evaporationResistanceIndex, o.evaporationResistanceGrid);
  o.ExchangeHalo(o.layerGridIndex[G::kRoughnessLength][n], grid(G::kRoughnessLength));
}

void defaultini::generateMultiLayerParameterGrids(int32_t layerCount) {
  *diag << "1"
        << "[end-entry]";
  const int32_t layers = std::max(layerCount, 1);
  if (static_cast<int32_t>(landuseLayerGrids.size()) <= layers || landuseTable == nullptr) return;
  for (int32_t n = 1; n <= layers; ++n) {
    if (landuseLayerGrids[n] == nullptr) return;
  }

  LayerGridBuilder builder(*this);
  madeStateGrids.clear();
  for (int32_t w = 0; w < kLayerWordCount; ++w) {
    layerGrids[w].assign(layers + 1, nullptr);
    layerGridIndex[w].assign(layers + 1, 0);
  }
  startTimeStacks.assign(layers + 1, nullptr);
  startTimeStackIndex.assign(layers + 1, 0);

  const int32_t entryCount = landuseTable[0].code();
  phenologyLevelCount = 0;
  dynamicPhenology = false;
  cellFixpointStacks = false;
  for (int32_t i = 1; i <= entryCount; ++i) {
    const int32_t method = landuseTable[i].GetMethod();
    phenologyLevelCount = std::max(phenologyLevelCount, landuseTable[i].GetFixpointCount());
    if (method >= 3 && method <= 6) dynamicPhenology = true;
    if (method == 5 || method == 6) cellFixpointStacks = true;
  }
  for (int32_t i = 1; i <= entryCount; ++i)
    landuseTable[i].InitDynamicStart(modelTime[2], modelTime[3], modelTime[4]);

  albedoIndex = FindGrid("albedo", true);
  if (albedoIndex <= 0 || gridList[albedoIndex].grid == nullptr) {
    throw Fatal(
        diag, error_code::kGridListFull,
        "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard or "
        "variable grid (there, it can be created automatically)");
  }
  albedoGrid = gridList[albedoIndex].grid;
  builder.TakeFreeEntry();

  // The evaporation, soil and re-infiltration read the resistance at the basin's cells alone: a made
  // grid holds the cells of the layer grids' extents, as the layer grids do.
  evaporationResistanceGrid =
      builder.FindOrMake("SurfaceEvaporationResistance", 0, evaporationResistanceIndex, false, true);
  // The day's mean, the day of leaf fall and the seven-day stack serve the dynamic phenology alone:
  // without it they are neither made nor written.
  temperatureAverageGrid = nullptr;
  leafFallGrid = nullptr;
  movingMeanGrid = nullptr;
  movingMeanStack = nullptr;
  temperatureAverageIndex = 0;
  leafFallIndex = 0;
  movingMeanIndex = 0;
  if (dynamicPhenology) MakePhenologyGrids(*this, builder);
  dailyMeansHeld = 0;
  missingTemperatureCount = 0;

  // State grids that nobody gave start as "not given" (-1), so that the start values below
  // complete them from the table.
  for (int32_t n = 1; n <= layers; ++n) {
    for (int32_t w = 0; w < kLayerWordCount; ++w) {
      if (IsStateWord(w) && !dynamicPhenology) continue;
      const bool carried = IsStateWord(w) || w == kVegetationStart || w == kVegetationStop ||
                           w == kVegetationDuration;
      layerGrids[w][n] = builder.FindOrMake(LayerName(kLayerWords[w], n), IsStateWord(w) ? -1 : 0,
                                            layerGridIndex[w][n], carried, true);
    }
    if (cellFixpointStacks) MakeStartTimeStack(*this, builder, n);
  }

  if (dynamicPhenology) {
    double**** startTimes = cellFixpointStacks ? startTimeStacks.data() : nullptr;
    for (int32_t i = 1; i <= entryCount; ++i) {
      const int32_t method = landuseTable[i].GetMethod();
      if (method < 3 || method > 6) continue;
      landuseTable[i].SetLinks(startTimes, layerGrids[kPhenoStart].data(), layerGrids[kFStar].data(),
                               layerGrids[kForcingSum].data(), phenologyLevelCount);
    }
  }
  parameterLayerCount = layers;
  for (int32_t n = 1; n <= layers; ++n) SetLayerStartValues(n, false, true);
}

void defaultini::UpdateLanduseParameters(const ModelDate& when, int32_t timeStep) {
  using G = defaultini;
  const bool layerGridsExist = parameterLayerCount > 0;
  const int32_t layers = parameterLayerCount;
  double** zones = gridList[1].grid;
  // The passes over the cells run as row loops in threads; passes over the same cells with nothing
  // between them that needs every cell run as one loop.
  auto columns = [&](int32_t r, int32_t& first, int32_t& last) {
    RowColumns(*this, r, first, last);
    first = std::max(first, 1);
    last = std::min(last, ncols);
  };

  // 2: the end of the step within its day.
  const int64_t end = when.hour * 60 + static_cast<int64_t>(std::trunc(when.minute + minToIntEndHours * 60));
  const bool endOfDay = end == 1440;

  // 1: the day's mean temperature, step by step; missing temperatures are left out. At the end of
  // the day (4, below) the seven-day mean follows in the same loop.
  const bool phenology = dynamicPhenology && movingMeanStack != nullptr && temperatureAverageGrid != nullptr;
  if (phenology) {
    if (temperatureGrid == nullptr) {
      const int32_t index = FindGrid("temperature", true);
      if (index <= 0 || gridList[index].grid == nullptr) {
        throw Fatal(diag, error_code::kGridMissing, "could not find grid with label ", "\"temperature\"",
                    ". \nThis grid must be present (either by interpolating ",
                    "or by reading or as standard grid) for using dynamic phenology");
      }
      temperatureGrid = gridList[index].grid;
      const int32_t theta = FindGrid("MeanThetaInRootZone", true);
      meanThetaGrid = theta > 0 ? gridList[theta].grid : nullptr;
    }
    if (endOfDay) dailyMeansHeld = std::min(dailyMeansHeld + 1, kMovingMeanDays);
    std::atomic<int64_t> missing{0};
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      int32_t firstCol = 0;
      int32_t lastCol = -1;
      columns(r, firstCol, lastCol);
      int64_t missingInRow = 0;
      for (int32_t c = firstCol; c <= lastCol; ++c) {
        if (!OwnCell(*this, zones, r, c)) continue;
        const double t = temperatureGrid[r][c];
        if (Missing(t, nodata)) {
          ++missingInRow;
        } else {
          temperatureAverageGrid[r][c] += timeStep * t / 1440.0;
        }
        if (!endOfDay) continue;
        double* levels = movingMeanStack[r][c];
        double sum = temperatureAverageGrid[r][c];
        for (int32_t k = kMovingMeanDays; k >= 2; --k) {
          levels[k] = levels[k - 1];
          sum += levels[k];
        }
        levels[1] = temperatureAverageGrid[r][c];
        movingMeanGrid[r][c] = sum / dailyMeansHeld;
      }
      if (missingInRow > 0) missing.fetch_add(missingInRow, std::memory_order_relaxed);
    });
    missingTemperatureCount += missing.load();
  }

  if (endOfDay) {
    // 3: progress entry (none for an interval of 0 or less).
    const int64_t every = static_cast<int64_t>(infoInterval) * 60;
    if (every > 0 && 1440 % every == 0 && when.hour != 0) {
      char label[32];
      std::snprintf(label, sizeof label, "%20s", "actual parameters");
      *diag << "INFO: " << label << " " << static_cast<long long>(when.day) << "."
            << static_cast<long long>(when.month) << "." << static_cast<long long>(when.year) << " "
            << static_cast<long long>(when.hour);
      if (timeStep >= 1 && timeStep <= 59) {
        *diag << ":" << static_cast<long long>(when.minute) << " h ";
      } else {
        *diag << ". h ";
      }
      *diag << "(time of meteo data)"
            << "[end-entry]";
    }

    // 4: the seven-day mean, computed above.
    if (phenology) OutputGrid(movingMeanIndex, 1, false);

    if (layerGridsExist) {
      lastDailyUpdate[0] = static_cast<int32_t>(when.hour);
      lastDailyUpdate[1] = static_cast<int32_t>(when.day);
      lastDailyUpdate[2] = static_cast<int32_t>(when.month);
      lastDailyUpdate[3] = static_cast<int32_t>(when.year);
      if (phenology) UpdatePhenology(calendar::DayOfYear(when.day, when.month, when.year), layers);
    }
  }

  // 5: the parameters of the day; 8: the steps inside the vegetation period; 6: a new day's mean.
  const bool dailyParameters = endOfDay && layerGridsExist;
  const bool newDailyMean = endOfDay && phenology;
  if (layerGridsExist && !dailyParameters && !newDailyMean) {
    // 8 alone, the pass of most steps: layer by layer over the rows of the layer's grids.
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      int32_t firstCol = 0;
      int32_t lastCol = -1;
      columns(r, firstCol, lastCol);
      const double* zoneRow = zones[r];
      const double* regionRow = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
      for (int32_t n = 1; n <= layers; ++n) {
        const double* start = layerGrids[kVegetationStart][n][r];
        const double* stop = layerGrids[kVegetationStop][n][r];
        double* duration = layerGrids[kVegetationDuration][n][r];
        for (int32_t c = firstCol; c <= lastCol; ++c) {
          if (zoneRow[c] == nodata) {
            duration[c] = nodata;
          } else if ((regionRow == nullptr || regionRow[c] == rank) && start[c] >= 0 && stop[c] <= 0) {
            duration[c] += 1;
          }
        }
      }
    });
  } else if (layerGridsExist || newDailyMean) {
    double** elevation = ElevationOf(*this);
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      int32_t firstCol = 0;
      int32_t lastCol = -1;
      columns(r, firstCol, lastCol);
      landuse_table_entry::CellDay cellDay;
      for (int32_t c = firstCol; c <= lastCol; ++c) {
        if (zones[r][c] == nodata) {
          if (layerGridsExist) {
            for (int32_t n = 1; n <= layers; ++n) layerGrids[kVegetationDuration][n][r][c] = nodata;
          }
          continue;
        }
        if (!OwnCell(*this, zones, r, c)) continue;
        if (dailyParameters) {
          for (int32_t n = 1; n <= layers; ++n) {
            auto grid = [&](int32_t word) -> double& { return layerGrids[word][n][r][c]; };
            landuse_table_entry* e = CellEntry(*this, n, r, c);
            if (e == nullptr) {
              if (n == 1) {
                albedoGrid[r][c] = nodata;
                evaporationResistanceGrid[r][c] = nodata;
              }
              for (int32_t w = 0; w <= G::kVegetationStop; ++w) grid(w) = nodata;
              continue;
            }
            const int32_t julianDay = e->GetJulianDay(when.day, when.month, when.year);
            const double z = elevation[r][c];
            DiagStream* d = diag;
            // The fixpoints corrected once for the cell serve every lookup below; a cell with its own
            // start times, or whose correction fails, asks the lookups one by one.
            const bool prepared = e->PrepareCellDay(julianDay, n, r, c, z, cellDay);
            // The resistances of the old monthly format take the month lengths of the date's year.
            const bool preparedResistances = prepared && e->GetMethod() > 1;
            if (n == 1 && e->TestInternalMask(kAlbedoBit))
              albedoGrid[r][c] = prepared ? e->ParameterAtCellDay(landuse_parameter::Albedo, cellDay)
                                          : e->GetAlbedoJD(d, julianDay, n, r, c, z);
            if (n == 1 && e->TestInternalMask(kEvaporationResistanceBit))
              evaporationResistanceGrid[r][c] =
                  preparedResistances
                      ? e->ParameterAtCellDay(landuse_parameter::rs_evaporation, cellDay)
                      : e->GetEvaporationResistance(d, when.day, when.month, when.year, n, r, c, z);
            if (e->TestInternalMask(kCanopyResistanceBit))
              grid(G::kCanopyResistance) =
                  preparedResistances
                      ? e->ParameterAtCellDay(landuse_parameter::rsc, cellDay)
                      : e->GetCanopyResistance(d, when.day, when.month, when.year, n, r, c, z);
            if (e->TestInternalMask(kInterceptionResistanceBit))
              grid(G::kInterceptionResistance) =
                  preparedResistances
                      ? e->ParameterAtCellDay(landuse_parameter::rs_interception, cellDay)
                      : e->GetInterceptionResistance(d, when.day, when.month, when.year, n, r, c, z);
            if (e->TestInternalMask(kLeafAreaIndexBit))
              grid(G::kLeafAreaIndex) = prepared ? e->ParameterAtCellDay(landuse_parameter::LAI, cellDay)
                                                 : e->GetLeafAreaIndexJD(d, julianDay, n, r, c, z);
            if (e->TestInternalMask(kCoverageBit))
              grid(G::kVegetationCoverage) = prepared ? e->ParameterAtCellDay(landuse_parameter::VCF, cellDay)
                                                      : e->GetVegetationCoverageJD(d, julianDay, n, r, c, z);
            if (e->TestInternalMask(kRootDepthBit))
              grid(G::kRootDepth) = prepared ? e->ParameterAtCellDay(landuse_parameter::RootDepth, cellDay)
                                             : e->GetRootDepthJD(d, julianDay, n, r, c, z);
            if (e->TestInternalMask(kRoughnessBit))
              grid(G::kRoughnessLength) = prepared ? e->ParameterAtCellDay(landuse_parameter::Z0, cellDay)
                                                   : e->GetRoughnessLengthJD(d, julianDay, n, r, c, z);
            if (julianDay == e->GetJDVegetationResetForBalance()) {
              grid(G::kVegetationStart) = -1;
              grid(G::kVegetationStop) = -1;
              grid(G::kVegetationDuration) = 0;
            }
            if (grid(G::kVegetationStart) <= 0)
              grid(G::kVegetationStart) = prepared ? e->VegetationPeriodDayAt(cellDay)
                                                   : e->VegetationPeriodDayJD(d, julianDay, n, r, c, z);
            if (grid(G::kVegetationStop) < 0)
              grid(G::kVegetationStop) = prepared ? e->VegetationStopDayAt(cellDay)
                                                  : e->VegetationStopDayJD(d, julianDay, n, r, c, z);
            grid(G::kRootDepth) = std::max(grid(G::kRootDepth), 0.01);
            grid(G::kVegetationCoverage) = std::clamp(grid(G::kVegetationCoverage), 0.0, 1.0);
            grid(G::kLeafAreaIndex) = std::max(grid(G::kLeafAreaIndex), 0.0);
            grid(G::kInterceptionResistance) = std::max(grid(G::kInterceptionResistance), 0.0);
            if (grid(G::kRoughnessLength) <= 0) grid(G::kRoughnessLength) = 0.01;
          }
        }
        if (layerGridsExist) {
          for (int32_t n = 1; n <= layers; ++n) {
            if (layerGrids[kVegetationStart][n][r][c] >= 0 && layerGrids[kVegetationStop][n][r][c] <= 0)
              layerGrids[kVegetationDuration][n][r][c] += 1;
          }
        }
        if (newDailyMean) temperatureAverageGrid[r][c] = 0;
      }
    });
  }

  if (endOfDay) {
    // 6: one warning for the cells whose temperature was missing during the day.
    if (phenology) {
      long long missing = static_cast<long long>(missingTemperatureCount);
      if (size > 1) missing = parallel::Communicator::World().SumOverAll(missing);
      if (missing > 0) {
        Report(diag, "WARNING: ", "daily mean temperature of ", static_cast<long long>(when.day), ".",
               static_cast<long long>(when.month), ".", static_cast<long long>(when.year), ": ", missing,
               " missing values of the grid \"temperature\" (cells times steps) were left out");
      }
      missingTemperatureCount = 0;
    }

    // 7: requests of the vegetation-period statistics (none before the first daily update).
    if (landuseTable != nullptr && lastDailyUpdate[2] > 0) {
      const landuse_table_entry& table = landuseTable[0];
      const int32_t julianDay = table.GetJulianDay(lastDailyUpdate[1], lastDailyUpdate[2], lastDailyUpdate[3]);
      const bool reset = julianDay == table.GetJDVegetationResetForBalance();
      const bool write = julianDay == table.GetJDVegetationWriteForBalance();
      if ((reset || write) && gridList[1].identifier) {
        for (int32_t i = 1; i < kGridListSize && gridList[i].identifier; ++i) {
          if (reset) gridList[i].vegResetFlag = 1;
          if (write) gridList[i].vegWriteFlag = 1;
        }
      }
    }
  }
  if (phenologyStateKept) {
    const int64_t date[5] = {when.minute, when.hour, when.day, when.month, when.year};
    WritePhenologyState(date, newDailyMean);
  }
}

void defaultini::RestartLanduseDay(bool keepAlbedo) {
  if (parameterLayerCount <= 0 || layerGrids[kVegetationStart].empty()) return;
  const int32_t entryCount = landuseTable[0].code();
  for (int32_t i = 1; i <= entryCount; ++i)
    landuseTable[i].InitDynamicStart(modelTime[2], modelTime[3], modelTime[4]);
  for (int32_t n = 1; n <= parameterLayerCount; ++n) SetLayerStartValues(n, true, !keepAlbedo);
}

void defaultini::UpdateLanduseParametersEx(const ModelDate& when, int32_t timeStep, double***, double***,
                                           double***, double***) {
  UpdateLanduseParameters(when, timeStep);
}

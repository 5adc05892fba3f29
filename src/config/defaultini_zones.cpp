// Zones, regions and region weights: the zone table with its lookup and row extents, the region
// table with the region centres, and the region weight grids.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "common/file_guard.h"
#include "config/defaultini.h"
#include "framework/code_ranking.h"
#include "parallel/communicator.h"
#include "tables/entry_text.h"

namespace {

constexpr int32_t kHighestCode = 32767;
constexpr int32_t kMaxZones = 16000;
constexpr int32_t kMaxRegions = 30;
constexpr int32_t kLastZoneGridPosition = 999;

// name cut before its last "." followed by suffix; the whole name followed by noDotSuffix when it
// has no ".".
std::string RegionDerivedName(const std::string& name, const char* suffix, const char* noDotSuffix) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + noDotSuffix;
  return name.substr(0, dot) + suffix;
}

}  // namespace

// Process 0 alone reads the cells: a first pass ranks the codes and finds the row extents, a
// second adds up cells and weights per zone. The results then go to the other processes, which
// have to call this too, since they take part in the broadcasts.
void defaultini::RankZoneGrid(grid_list_entry* grids, double** weights, int32_t columns, int32_t rows,
                              double nodataValue) {
  double** grid = grids[1].grid;
  const std::string fileName = grids[1].fileName.value_or("");
  int32_t status = 0;
  CodeRanking ranking(0, kHighestCode, kMaxZones);
  std::vector<zone_table_entry> table;
  // Rows without zone cells keep {0, -1}, so a loop from firstCol to lastCol makes no pass over
  // them.
  std::vector<row_extent_entry> extents(rows + 1, row_extent_entry{0, -1});

  if (rank == 0) {
    *diag << "ranking zones from " << fileName << " for " << name << "[end-entry]";
    try {
      for (int32_t r = 1; r <= rows; ++r) {
        for (int32_t c = 1; c <= columns; ++c) {
          const double value = grid[r][c];
          if (value == nodataValue) continue;
          // Columns start at 1, so 0 means that no cell was found yet in this row.
          if (extents[r].firstCol == 0) extents[r].firstCol = c;
          extents[r].lastCol = c;
          const CodeRanking::Outcome outcome = ranking.Add(value, r, c);
          if (outcome == CodeRanking::Outcome::kOutOfRange) {
            throw Fatal(diag, error_code::kZoneCodeOutOfRange, "invalid zone code in ", fileName,
                        "!\n (codes has to be between 0 and ", kHighestCode, ")!");
          }
          if (outcome == CodeRanking::Outcome::kTooMany)
            throw Fatal(diag, error_code::kTooManyZones, "too much zones in ", fileName, ", (max. ",
                        kMaxZones, ")!");
        }
      }
      ranking.Sort();
      ranking.WarnOfDecimalCodes(diag, "zone grid", fileName);
      const int32_t n = ranking.Count();
      table.assign(n + 1, zone_table_entry{0, 0, 0, 0, 0});
      for (int32_t k = 1; k <= n; ++k) table[k].zoneCode = ranking.FirstValue(k);
      for (int32_t r = 1; r <= rows; ++r) {
        for (int32_t c = extents[r].firstCol; c <= extents[r].lastCol; ++c) {
          const double value = grid[r][c];
          if (value == nodataValue) continue;
          zone_table_entry& zone = table[ranking.Position(value)];
          double weight = 1;
          // Without a weight grid a cell counts 1. A weight has to exceed nodataValue + 1 to be
          // used: with a nodata value of -9999, -9999 counts 0 and 0.4 counts 0.4.
          if (weights != nullptr) weight = weights[r][c] > nodataValue + 1 ? weights[r][c] : 0;
          zone.valueSum += 1;
          zone.weightSum += weight;
          zone.weightedCount += weight;
        }
      }
      if (!SetRelativeAreas(table, cellsize))
        throw Fatal(diag, error_code::kAllCellsNodata, "all cells in the zone grid ", fileName,
                    " are NODATA!");
    } catch (int code) {
      // The error is kept, not passed on here: the other processes are heading for Share, and if
      // process 0 left now they would wait for it without end. It is thrown after Share.
      status = code;
    }
  }

  ranking.Share(rank, size, status);
  if (status != 0) throw status;
  const int32_t n = ranking.Count();
  table.resize(n + 1);
  MPIBcastRecords(table.data(), n);
  if (size > 1) parallel::Communicator::World().Broadcast(extents.data(), static_cast<size_t>(rows) + 1);
  // Process 0 keeps every row for the output of gathered grids; the others only their band.
  if (rank != 0) {
    // Outside its band a process gets empty extents, so loops over them touch no row that it does
    // not hold.
    for (int32_t r = 0; r <= rows; ++r) {
      if (r < firstRow || r > lastRow) extents[r] = {0, -1};
    }
  }

  // The three stores own the memory and context.domain points into them. The pointers are taken
  // after the moves, and changing the size of a store later would leave them dangling.
  zoneTableStore = std::move(table);
  zoneLookupStore = ranking.Lookup();
  rowExtentStore = std::move(extents);
  context.domain.zones = ZoneSet{zoneLookupStore.data(), zoneTableStore.data(), n, ranking.Largest()};
  context.domain.rowExtents = rowExtentStore.data();
}

// Order matters: zones are ranked on the whole grid of process 0, then the others register grids
// for their rows, then the grids are shared. zoneGrid and elevationModel are taken last, because
// the other processes have their grids in gridList only by then.
void defaultini::DistributeDomain() {
  RankZoneGrid(gridList, cellWeightGrid, ncols, nrows, nodata);
  // The MPI program writes the division of the cells.
  if (parallel::MessagePassing() && rank == 0 && mpiRegions != nullptr) {
    WriteGrid("MPIRegions_" + std::to_string(rank), mpiRegions, writeAsciiGrids, writeDoubleGrids,
              writeNetcdfGrids);
  }
  const int32_t riverLinks = FindGrid("river_links", true);
  int32_t first = 0;
  int32_t last = 0;
  WorkingRows(first, last);
  for (int32_t index : {1, 2, riverLinks}) {
    if (index <= 0) continue;
    grid_list_entry& entry = gridList[index];
    if (rank != 0) {
      const std::string identifier = entry.identifier.value_or("");
      RegisterGrid(index, identifier, NewGrid(first, last, nodata), nullptr, 1, identifier, entry.writecode,
                   first, last);
    }
  }
  for (int32_t index : {1, 2, riverLinks}) {
    if (index > 0) ShareGrid(index);
  }
  zoneGrid = gridList[1].grid;
  elevationModel = gridList[2].grid;
}

// Only pointers and indices are dropped here; no grid is freed. regionLookup and regionCentres
// point into the stores, so they are cleared together with them.
void defaultini::ClearRegions() {
  for (int32_t k = 0; k <= 3; ++k) {
    regionGrids[k] = nullptr;
    weightGrids[k] = nullptr;
    regionGridIndex[k] = 0;
    weightGridIndex[k] = 0;
  }
  regionGridMade = false;
  regionLookupStore = {};
  regionCentreStore = {};
  regionLookup = nullptr;
  regionCentres = nullptr;
  regionCount = 0;
  largestRegionCode = 0;
}

// The zone grid and the row extents must be set before. RankRegions has to run ahead of making the
// grids, because regionCount decides how many there are: one for a single region, three for two
// and five for three or more.
void defaultini::MakeRegionWeightGrids() {
  int32_t first = 0;
  int32_t last = 0;
  WorkingRows(first, last);
  ClearRegions();
  double** zones = gridList[1].grid;

  int32_t index = FindGrid("regression_regions", false);
  if (index <= 0) {
    index = FirstFreeGridEntry();
    if (index == 0)
      throw Fatal(diag, error_code::kGridListFull, "no free grid found in memory (at position ",
                  kLastZoneGridPosition + 1, ")\n");
    double** grid = NewGrid(first, last, 1);
    for (int32_t r = first; r <= last; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (zones[r][c] == nodata) grid[r][c] = nodata;
      }
    }
    const std::string fileName =
        RegionDerivedName(gridList[1].fileName.value_or(""), ".intern.r1", ".intern.r1");
    RegisterGrid(index, fileName, grid, nullptr, 1, "regression_regions", 0, first, last);
    ++standardGridCount;
    regionGridMade = true;
  }
  regionGridIndex[1] = index;
  regionGrids[1] = gridList[index].grid;

  controlFile = std::fopen(controlFileName.c_str(), "r");
  if (controlFile == nullptr)
    throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
  {
    FileGuard guard(controlFile);
    FindSection("[region_transition_distance]", true);
    std::string rest;
    ReadValue(controlFile, "%lf", &transitionDistance,
              "transition distance (if or if not using a region grid) ", rest);
    // The negated comparison refuses NaN too; 0 is allowed and later replaced by a small distance.
    if (!(transitionDistance >= 0) || !std::isfinite(transitionDistance)) {
      throw Fatal(diag, error_code::kControlFileValue, "error in control file ",
                  entry_text::UserFileName(controlFileName), ", section [region_transition_distance]: the distance ",
                  transitionDistance, " cannot be used; expected a distance of 0 or more");
    }
    CloseControlFile();
  }

  RankRegions(index);

  const int32_t next = FirstFreeGridEntry();
  if (next == 0)
    throw Fatal(diag, error_code::kGridListFull, "no free grid found in memory (at position ",
                kLastZoneGridPosition + 1, ")");
  const std::string regionFile = gridList[index].fileName.value_or("");
  auto make = [&](int32_t position, const char* identifier, const char* suffix, const char* noDotSuffix) {
    double** grid = NewGrid(first, last, 0);
    RegisterGrid(position, RegionDerivedName(regionFile, suffix, noDotSuffix), grid, nullptr, 1, identifier,
                 0, first, last);
    ++standardGridCount;
    return grid;
  };
  weightGridIndex[1] = next;
  weightGrids[1] = make(next, "regression_weights1", ".intern.w1", ".intern.rw1");
  if (regionCount >= 2) {
    regionGridIndex[2] = next + 1;
    regionGrids[2] = make(next + 1, "regression_regions2", ".intern.r2", ".intern.r2");
    weightGridIndex[2] = next + 2;
    weightGrids[2] = make(next + 2, "regression_weights2", ".intern.w2", ".intern.w2");
  }
  if (regionCount >= 3) {
    regionGridIndex[3] = next + 3;
    regionGrids[3] = make(next + 3, "regression_regions3", ".intern.r3", ".intern.r3");
    weightGridIndex[3] = next + 4;
    weightGrids[3] = make(next + 4, "regression_weights3", ".intern.w3", ".intern.w3");
  }

  ComputeRegionWeights();

  // Each grid is written once, under its plain name.
  auto writeOnce = [&](int32_t position) {
    gridList[position].writeMode = 1;
    OutputGrid(position, 0, false);
    gridList[position].writeMode = 0;
  };
  // Written from process 0's grids before they are distributed: the halo exchange may overwrite
  // cells outside the zones that lie between two strips of a neighbour.
  writeOnce(weightGridIndex[1]);
  ShareGrid(weightGridIndex[1]);
  for (int32_t k = 2; k <= std::min(regionCount, 3); ++k) {
    writeOnce(regionGridIndex[k]);
    writeOnce(weightGridIndex[k]);
    ShareGrid(regionGridIndex[k]);
    ShareGrid(weightGridIndex[k]);
  }
}

// The course is that of RankZoneGrid, limited to cells inside the zones. Codes must start at 1,
// because ComputeRegionWeights uses 0 for "no region found".
void defaultini::RankRegions(int32_t index) {
  double** regions = gridList[index].grid;
  double** zones = gridList[1].grid;
  const std::string fileName = gridList[index].fileName.value_or("");
  int32_t status = 0;
  CodeRanking ranking(1, kHighestCode, kMaxRegions);
  std::vector<region_centre_entry> centres;

  if (rank == 0) {
    *diag << "ranking regions from " << fileName << " for " << name << "[end-entry]";
    try {
      for (int32_t r = 1; r <= nrows; ++r) {
        for (int32_t c = 1; c <= ncols; ++c) {
          if (zones[r][c] == nodata) continue;
          const CodeRanking::Outcome outcome = ranking.Add(regions[r][c], r, c);
          if (outcome == CodeRanking::Outcome::kOutOfRange) {
            throw Fatal(diag, error_code::kZoneCodeOutOfRange, "invalid region code in ", fileName,
                        "!\n (codes has to be between 1 and ", kHighestCode, ")!\n");
          }
          if (outcome == CodeRanking::Outcome::kTooMany)
            throw Fatal(diag, error_code::kTooManyZones, "too much zones in ", fileName, ", (max. ",
                        kMaxRegions, ")!\n");
        }
      }
      ranking.Sort();
      ranking.WarnOfDecimalCodes(diag, "region grid", fileName);
      const int32_t n = ranking.Count();
      std::vector<double> rowSums(n + 1, 0.0);
      std::vector<double> colSums(n + 1, 0.0);
      std::vector<double> counts(n + 1, 0.0);
      for (int32_t r = 1; r <= nrows; ++r) {
        for (int32_t c = 1; c <= ncols; ++c) {
          if (zones[r][c] == nodata || regions[r][c] == nodata) continue;
          const int32_t k = ranking.Position(regions[r][c]);
          rowSums[k] += r;
          colSums[k] += c;
          counts[k] += 1;
        }
      }
      centres.assign(n + 1, region_centre_entry{0, 0, 0, 0, 0});
      for (int32_t k = 1; k <= n; ++k) {
        // A region without counted cells keeps zeros, which also avoids a division by 0.
        if (counts[k] == 0) continue;
        region_centre_entry& centre = centres[k];
        // The cells (2,3), (2,4) and (3,3) give a mean row of 2.33 and a mean column of 3.33; the
        // cast cuts them to the centre cell (2,3).
        centre.meanRow = rowSums[k] / counts[k];
        centre.meanCol = colSums[k] / counts[k];
        centre.centreRow = static_cast<int32_t>(centre.meanRow);
        centre.centreCol = static_cast<int32_t>(centre.meanCol);
        centre.cellCount = counts[k];
      }
    } catch (int code) {
      status = code;
    }
  }

  ranking.Share(rank, size, status);
  if (status != 0) throw status;
  const int32_t n = ranking.Count();
  centres.resize(n + 1, region_centre_entry{0, 0, 0, 0, 0});
  if (size > 1) parallel::Communicator::World().Broadcast(centres.data(), centres.size());
  regionLookupStore = ranking.Lookup();
  regionCentreStore = std::move(centres);
  regionLookup = regionLookupStore.data();
  regionCentres = regionCentreStore.data();
  regionCount = n;
  largestRegionCode = ranking.Largest();
}

// For each zone cell the surrounding circle is searched for up to two other regions, and the
// weights follow from the distances found, counted in cells. The work is done by process 0 on
// whole grids; MakeRegionWeightGrids shares the result.
void defaultini::ComputeRegionWeights() {
  if (rank != 0) return;
  *diag << "generating region weight grids";
  // A distance of 0 would make g zero, and g is a divisor below. With 0.01 and cells of size 1 or
  // more, no neighbour lies in the circle and each region keeps weight 1 up to its border.
  if (transitionDistance <= 0) transitionDistance = 0.01;
  const double g = transitionDistance / cellsize;
  const int32_t h = static_cast<int32_t>(g);
  const int32_t regionsTotal = regionCount;
  double** zones = gridList[1].grid;
  double** regions = regionGrids[1];

  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      // Region codes outside the zones are removed first, so that the search below does not take
      // them for neighbours.
      if (zones[r][c] <= nodata) regions[r][c] = nodata;
    }
  }

  auto distance = [](int32_t i, int32_t j, int32_t k, int32_t l) {
    return std::sqrt(double(i - k) * double(i - k) + double(j - l) * double(j - l));
  };
  for (int32_t i = 1; i <= nrows; ++i) {
    for (int32_t j = rowExtents[i].firstCol; j <= rowExtents[i].lastCol; ++j) {
      if (!(zones[i][j] > nodata)) {
        for (int32_t k = 1; k <= 3; ++k) {
          if (regionGrids[k] != nullptr) regionGrids[k][i][j] = nodata;
          if (weightGrids[k] != nullptr) weightGrids[k][i][j] = nodata;
        }
        continue;
      }
      // Starting at g stands for "no other region inside the circle" and leads to a weight of 1.
      double d1 = g;
      if (regionsTotal == 1) {
        weightGrids[1][i][j] = 1;
        continue;
      }
      double d2 = g;
      double d3 = g;
      double r2 = 0;
      double r3 = 0;
      int32_t m2Row = i, m2Col = j, m3Row = i, m3Col = j;
      const double own = regions[i][j];
      for (int32_t k = std::max(1, i - h); k <= std::min(i + h, nrows); ++k) {
        // This is half the width of the circle in row k: with g = 2.5 and a row two away,
        // sqrt(6.25 - 4) = 1.5 is cut to 1. The root is real, because the row offset is at most h
        // and h at most g.
        const int32_t half = static_cast<int32_t>(std::sqrt(g * g - double(i - k) * double(i - k)));
        for (int32_t l = std::max(1, j - half); l <= std::min(j + half, ncols); ++l) {
          const double v = regions[k][l];
          if (v == own || !(v > nodata)) continue;
          // Distances are cut to whole cells: a diagonal neighbour at 1.41 counts as 1, like a
          // direct one.
          const double J = std::trunc(distance(i, j, k, l));
          if (r2 == 0) r2 = v;
          if (v == r2) {
            if (d1 >= J) {
              d1 = J;
              d2 = J;
              m2Row = k;
              m2Col = l;
            }
            continue;
          }
          if (r3 == 0) r3 = v;
          if (v == r3) {
            if (d3 >= J) {
              d3 = J;
              m3Row = k;
              m3Col = l;
            }
          } else if (d3 > d2) {
            // With both places taken, a further region replaces the more distant of the two,
            // provided its cell is nearer than that one.
            if (d3 > J) {
              r3 = v;
              d3 = J;
              m3Row = k;
              m3Col = l;
            }
          } else if (d2 > J) {
            r2 = v;
            d2 = J;
            m2Row = k;
            m2Col = l;
          }
        }
      }

      // With g = 2.5 and another region one cell away, t = 1 / 5 + 0.5 = 0.7: the cell's own
      // region gets 0.7 and, with two regions, the other 0.3. At distance g it is 1, and it does
      // not fall below 0.5.
      const double t = d1 / (2 * g) + 0.5;
      double w1 = 0;
      double w2 = 0;
      double w3 = 0;
      if (regionsTotal == 2) {
        if (t > 1) {
          w1 = 1;
        } else if (t < 0.5) {
          w1 = 0.5;
        } else {
          w1 = t;
        }
        w2 = 1 - w1;
      } else {
        w1 = t > 1 ? 1 : std::max(0.5, t);
        // Without a third region in the circle the two-region rule applies. If there is no second
        // one either, d1 is still g and w1 is 1.
        if (!(r3 > 0)) {
          w2 = r2 > 0 ? 1 - w1 : 0;
          w3 = 0;
        } else {
          const double D2 = distance(i, j, m2Row, m2Col);
          const double D3 = distance(i, j, m3Row, m3Col);
          // The distance to the nearest cell can equal g, which would make a0 zero and 1 / a0 a
          // division by 0.
          auto positive = [](double a) { return a <= 0 ? 1.0 : a; };
          const double a0 = positive(g - std::min(D2, D3));
          const double a2 = positive(g + D2);
          const double a3 = positive(g + D3);
          // With g = 2.5 and both regions one cell away, a0 = 1.5 and a2 = a3 = 3.5, f is about
          // 0.61, and the weights come to about 0.62, 0.19 and 0.19.
          const double f = 0.9 - 0.5 * std::cos(std::min({a0, a2, a3}) / g * 1.5707963);
          const double k0 = std::max(0.0, 1 / a0 - f / (2 * g));
          const double k2 = std::max(0.0, 1 / a2 - f / (2 * g));
          const double k3 = std::max(0.0, 1 / a3 - f / (2 * g));
          // k0 stays above 0, since a0 is at most g and f at most 0.9, so the sum of the three is
          // never 0.
          w1 = k0 / (k0 + k2 + k3);
          w2 = k2 / (k0 + k2 + k3);
          // Rounding may lift w1 + w2 a little above 1; the correction keeps w3 from going
          // negative.
          if (w1 + w2 > 1) w2 = 1 - w1;
          w3 = 1 - w1 - w2;
        }
        regionGrids[3][i][j] = r3;
        weightGrids[3][i][j] = w3;
      }
      weightGrids[1][i][j] = w1;
      regionGrids[2][i][j] = r2;
      weightGrids[2][i][j] = w2;
    }
    *diag << ".";
  }
  *diag << "[end-entry]";
}

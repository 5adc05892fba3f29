// Snow model: the annual update of the dynamic glaciers. At construction process 0 builds the
// glacier list from "GlacierCodes" with each glacier's volume and elevation bands. On the evaluation
// date every process turns the snow on its cells' glacier parts into firn and makes cells of deep
// snow glacier cells; process 0, between a gather and a scatter of the glacier grids, updates every
// glacier's volume from its mass balance, lets it gain or lose the area of the volume-area relation
// in its edge cells by elevation bands, and spreads the mass balance of the lost area over the rest.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "framework/row_ordered_sums.h"
#include "parallel/communicator.h"
#include "snow/annual_glacier_kernels.h"
#include "snow/dynamic_glacier_kernels.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_step_kernels.h"

namespace {

// Measured in cells, the unit of cellsToChange: an area change counts as done once less than a
// hundred-thousandth of a cell's area is left to add or remove.
constexpr double kChangeTolerance = 0.00001;
constexpr int kAreaIterations = 31;
constexpr double kSmallestSetUpArea = 0.01;  // km²
// SeedGlacierCells compares a neighbour's firn total with this limit rather than with 0, so a tiny
// remainder of firn still counts as free of firn.
constexpr double kSeedFirnLimit = 0.0001;    // mm

// The four neighbours north, east, south, west; then the four diagonals north-east, south-east,
// south-west, north-west.
constexpr int32_t kRowStep[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
// Entry k pairs with kRowStep[k]. A loop to 4 visits only the cells that share a side, a loop to 8
// the diagonals too. Loops that stop at the first match give north precedence, so the order
// matters.
constexpr int32_t kColStep[8] = {0, 1, 0, -1, 1, 1, -1, -1};

}  // namespace

// --- the list ---

glacier_entry schneemodellklasse::NewGlacierEntry(int32_t code, double subbasin) const {
  // The callers here pass the code 0 and hand the real code to Enter together with this template.
  // The subbasin comes as the grid's double and is truncated to an integer code.
  glacier_entry entry;
  entry.code = code;
  entry.cellSize = cellsize;
  entry.VAscaling = VAscaling;
  entry.VAexponent = VAexponent;
  entry.bandCount = numElevBands;
  entry.extraWeightBand0 = extraWeightFactorBand0;
  entry.subbasinCode = static_cast<int32_t>(subbasin);
  return entry;
}

int64_t schneemodellklasse::GlacierPosition(double code) const { return glacierList.Position(code); }

// A neighbour with any other value makes an edge: nodata, 0 or the code of an adjoining glacier.
// Neighbours beyond the grid are skipped, so a glacier that runs into the border of the grid has
// no edge there. Rows and columns count from 1.
bool schneemodellklasse::GlacierEdge(int32_t r, int32_t c) const {
  const double code = glacierCodeGrid[r][c];
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t nr = r + kRowStep[k];
    const int32_t nc = c + kColStep[k];
    if (nr < 1 || nr > nrows || nc < 1 || nc > ncols) continue;
    if (glacierCodeGrid[nr][nc] != code) return true;
  }
  return false;
}

// Starts from an empty list and enters each glacier at its first cell in row-major order. That
// first cell also fixes the glacier's subbasin, against which all its later cells are checked.
void schneemodellklasse::BuildGlacierList() {
  glacierList.glaciers.clear();
  glacierList.positions.clear();
  // Cell sizes are in metres and areas in km²: a cell of 100 m counts 100 * 100 / 1000000 = 0.01
  // km².
  const double cellArea = cellsize * cellsize / 1000000;
  for (int32_t r = 1; r <= nrows; ++r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      const double subbasin = subbasinGrid[r][c];
      const double h = glacierCodeGrid[r][c];
      if (subbasin == nodata || !(h > 0)) continue;
      glacier_entry& glacier = glacierList.Enter(h, subbasin, NewGlacierEntry(0, subbasin));
      if (static_cast<int32_t>(subbasin) != glacier.subbasinCode) {
        throw Fatal(diag, error_code::kGlacierInTwoSubbasins, "\n\n=======================================\n",
                    "!!!! ERROR !!!! \n\n", "glacier ", glacier.code,
                    " is located in more than one subbasin:\n", "First cell was found in subbasin ",
                    glacier.subbasinCode, ",\n", "whereas the cell in row ", r, " and col ", c,
                    " belongs to subbasin ", subbasin,
                    ".\nPlease make sure that each single glacier belongs to one specific subbasin only.");
      }
      // A coded cell without a glacier fraction counts without area.
      glacier.CountCell(glacierGrid[r][c], elevationGrid[r][c], firnWE.grid[r][c] == 0, cellArea, nodata);
    }
  }
}

void schneemodellklasse::SetUpGlacierList() {
  // Cells coded 0 or -1 are taken as new glacier cells by the next annual update.
  int64_t uncoded = 0;
  for (int32_t r = 1; r <= nrows; ++r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      const double code = glacierCodeGrid[r][c];
      if (subbasinGrid[r][c] != nodata && (code == 0 || code == -1)) uncoded += 1;
    }
  }
  if (uncoded > 0) {
    Report(
        diag, "WARNING: ", "\n------------- warning: -------------\n", uncoded,
        " valid cells of the grid GlacierCodes hold 0 or -1: the next annual update of the dynamic glaciers "
        "makes each of them a glacier cell (fraction ",
        relSizeNewGlacier,
        "). Cells without glacier must hold nodata (or a value below -1) in GlacierCodes.");
  }
  BuildGlacierList();
  for (glacier_entry& glacier : glacierList.glaciers) glacier.SetUpVolume(kSmallestSetUpArea);
  // The code -1 selects every glacier, here as in CollectGlacierCells and
  // RedistributeLostMassBalance; a code of 0 or more restricts the work to that one glacier.
  CollectChangeableCells(-1);
}

namespace {

constexpr const char* kGlacierListTag = "[glacier_list]";

}  // namespace

// Process 0 alone holds the list, so the others write nothing. Only the old area and old volume
// are stored with the codes, since UpdateGlaciers recounts cells, elevation range and bands from
// the grids.
void schneemodellklasse::WriteGlacierListSection(FILE* file) const {
  if (rank != 0 || !dynamic_glacier::IsDynamic(glacierMethod) || glacierCodeGrid == nullptr) return;
  std::fprintf(file, "%s\n", kGlacierListTag);
  std::fprintf(file, "%zu (number of glaciers)\n", glacierList.glaciers.size());
  for (const glacier_entry& glacier : glacierList.glaciers) {
    // Seventeen significant digits bring a double back bit for bit, so a restarted run continues
    // with the same area and volume. The text in brackets is skipped on reading; the number before
    // it ends at the bracket.
    std::fprintf(file, "%d\t%d\t%.17g\t%.17g(glacier code, subbasin, old area, old volume)\n", glacier.code,
                 glacier.subbasinCode, glacier.oldArea, glacier.oldVolume);
  }
  std::fprintf(file, "\n");
}

void schneemodellklasse::ReadGlacierListSection(const std::string& path) {
  // The list goes with the glacier extent: where the extent is the input grids', so is the list.
  if (rank != 0 || !dynamic_glacier::IsDynamic(glacierMethod) || inputFractions.grid == nullptr) return;
  // The search starts at the top of the file, so the section is found whatever was read before it.
  std::rewind(storageFile);
  if (!FindStorageLine(kGlacierListTag)) {
    Report(diag, "WARNING: ", "snow model: no section ", kGlacierListTag, " in the storage file ", path,
           "; the old area and old volume of every glacier, which the next annual update starts from, are "
           "approximated from the glacier fractions by the volume-area relation");
    return;
  }
  const std::string section = std::string(" of the section ") + kGlacierListTag;
  const auto read = [&](const char* format, void* target, const std::string& label) {
    ReadStorageField(format, target, label + section, path);
  };
  int32_t count = 0;
  read("%d", &count, "number of glaciers");
  SkipStorageLine();
  if (count < 0) {
    throw Fatal(diag, error_code::kStorageFileContent, "snow model: the storage file ", path, " holds ", count,
                " glaciers", section, "; expected 0 or more");
  }
  // The stored list is built aside and replaces the member only when every entry has passed its
  // checks. Until then glacierList still supplies what BuildGlacierList counted from the cells.
  glacier_list stored;
  for (int32_t k = 1; k <= count; ++k) {
    const std::string which = " of glacier " + std::to_string(k);
    int32_t code = 0;
    int32_t subbasin = 0;
    double area = 0;
    double volume = 0;
    read("%d", &code, "glacier code" + which);
    read("%d", &subbasin, "subbasin" + which);
    read("%lf", &area, "old area" + which);
    read("%lf", &volume, "old volume" + which);
    SkipStorageLine();
    // The tests are written as !(x > 0) next to isfinite so that NaN and infinity fail as well.
    // Position on the list read so far catches a code that occurs twice.
    if (code <= 0 || GlacierCodeProblem(code) != nullptr || stored.Position(code) >= 0 || !std::isfinite(area) ||
        !(area > 0) || !std::isfinite(volume) || !(volume > 0)) {
      throw Fatal(diag, error_code::kStorageFileContent, "snow model: the storage file ", path, " holds glacier ",
                  code, " with the old area ", area, " and the old volume ", volume, " as glacier ", k, section,
                  "; expected a glacier code above 0 that no other glacier has, of at most 1000000000, "
                  "and an area and a volume above 0");
    }
    // A glacier of the grids keeps what its cells counted; one that has no cell left keeps its place.
    const int64_t position = glacierList.Position(code);
    glacier_entry& glacier = stored.Enter(
        code, subbasin,
        position >= 0 ? glacierList.glaciers[static_cast<size_t>(position)] : NewGlacierEntry(0, subbasin));
    glacier.subbasinCode = subbasin;
    glacier.oldArea = area;
    glacier.oldVolume = volume;
    // The stored area also replaces the area counted from the cells, because the area a glacier
    // keeps comes from its volume and can differ slightly from the sum of its fractions.
    glacier.area = area;
    glacier.volume = volume;
  }
  // Codes of the grids that the list does not name (a state edited by hand) follow in their order.
  for (const glacier_entry& glacier : glacierList.glaciers) {
    if (stored.Position(glacier.code) < 0) stored.Enter(glacier.code, glacier.subbasinCode, glacier);
  }
  glacierList = std::move(stored);
  // Bands must exist before cells go into them: BuildBands runs for every glacier first, then
  // CollectChangeableCells fills the bands. The same order holds in RefillGlacier and
  // UpdateGlaciers.
  for (glacier_entry& glacier : glacierList.glaciers) glacier.BuildBands();
  CollectChangeableCells(-1);
}

// Counts the cells of listed glaciers and takes in the cells that belong to none yet: those marked
// -1 and those whose code of 0 or more is not listed. The code argument filters only the listed
// glaciers; cells without one are taken in whatever the argument. The counts are added to the
// entries, so callers must reset them first.
void schneemodellklasse::CollectGlacierCells(int32_t code, bool withRange) {
  const double r0 = relSizeNewGlacier;
  const double cellArea = cellsize * cellsize / 1000000;
  // The volume-area growth of a glacier by an area.
  const auto grow = [](glacier_entry& glacier, double area) {
    // Without a volume there is nothing to scale up, and the entry's old area stays as it is.
    if (!(glacier.volume > 0)) return;
    glacier.oldArea += area;
    // Only the difference of the two relation volumes is added, so a volume that departs from the
    // relation keeps its departure. With a scaling of 0.03 and an exponent of 1.5, growth from 1
    // to 4 km² raises the relation volume from 0.03 to 0.24, and the glacier gains 0.21.
    const double W = glacier.VAscaling * std::pow(glacier.oldArea, glacier.VAexponent);
    glacier.volume += W - glacier.oldVolume;
    glacier.oldVolume = W;
  };
  for (int32_t r = 1; r <= nrows; ++r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      const double subbasin = subbasinGrid[r][c];
      double& u = glacierCodeGrid[r][c];
      // The comparison drops nodata codes below -1 and NaN; -1 itself passes, being the mark of a
      // new glacier cell.
      if (subbasin == nodata || !(u >= -1)) continue;
      double& g = glacierGrid[r][c];
      const double elevation = elevationGrid[r][c];
      int64_t position = GlacierPosition(u);
      if (position >= 0 && u != -1) {
        if (code >= 0 && code != static_cast<int32_t>(u)) continue;
        glacier_entry& glacier = glacierList.glaciers[static_cast<size_t>(position)];
        if (g != nodata) {
          glacier.CountCell(g, elevation, withRange, cellArea, nodata);
        } else {
          // A coded cell without a fraction joins its glacier at the start fraction. Its code is
          // noted as the old one too, so RedistributeLostMassBalance treats the cell as one that
          // was already part of the glacier.
          oldGlacierCodes.grid[r][c] = u;
          g = r0;
          glacier.CountCell(r0, elevation, withRange, cellArea, nodata);
          grow(glacier, cellArea * r0);
        }
        continue;
      }
      // Codes are written into the grid during the scan, so a cell coded here can pass its code on
      // to a neighbour visited later. If the highest listed code is 17 and two adjacent marked
      // cells touch no glacier, the first becomes 18 and the second takes 18 from it.
      if (u == -1) {
        // The first coded neighbour of the same subbasin, else a new glacier.
        double taken = 0;
        for (int32_t k = 0; k < 8 && taken == 0; ++k) {
          const int32_t nr = r + kRowStep[k];
          const int32_t nc = c + kColStep[k];
          if (nr < 1 || nr > nrows || nc < 1 || nc > ncols) continue;
          if (glacierCodeGrid[nr][nc] > 0 && subbasinGrid[nr][nc] == subbasin)
            taken = glacierCodeGrid[nr][nc];
        }
        // The highest key of positions is taken, which includes glaciers that have no cell left,
        // so a new glacier does not receive the code of a vanished one.
        if (taken == 0) taken = glacierList.positions.empty() ? 1 : glacierList.positions.rbegin()->first + 1.0;
        u = taken;
        position = GlacierPosition(u);
      }
      oldGlacierCodes.grid[r][c] = u;
      g = r0;
      glacier_entry& glacier = glacierList.Enter(u, subbasin, NewGlacierEntry(0, subbasin));
      grow(glacier, cellArea * r0);
      glacier.CountCell(r0, elevation, firnWE.grid[r][c] == 0, cellArea, nodata);
    }
  }
}

// Fills the elevation bands with the cells whose fraction may change. The first scan takes cells
// free of firn that lie at the glacier's edge or are only partly covered; a full cell surrounded
// by its own glacier stays out. The bands get the addresses of the grid cells, so a change made
// through a band acts on the fraction and code grids directly.
void schneemodellklasse::CollectChangeableCells(int32_t code) {
  // 0 marks a glacier that is not asked for, 1 one that is, and 2 one that the first scan left
  // without any cell.
  std::vector<char> selected(glacierList.glaciers.size(), 0);
  for (size_t i = 0; i < glacierList.glaciers.size(); ++i) {
    if (code >= 0 && glacierList.glaciers[i].code != code) continue;
    selected[i] = 1;
    glacierList.glaciers[i].ClearBands();
  }
  const auto selectedAt = [&](double q) {
    const int64_t position = GlacierPosition(q);
    return position >= 0 && selected[static_cast<size_t>(position)] != 0 ? position : int64_t{-1};
  };
  for (int32_t r = 1; r <= nrows; ++r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      const double g = glacierGrid[r][c];
      const double q = glacierCodeGrid[r][c];
      if (subbasinGrid[r][c] == nodata || !(g > 0) || !(q > 0) || firnWE.grid[r][c] > 0) continue;
      if (!(GlacierEdge(r, c) || g < 1)) continue;
      const int64_t position = selectedAt(q);
      if (position < 0) continue;
      glacierList.glaciers[static_cast<size_t>(position)].AddCellToBand(&glacierGrid[r][c], &glacierCodeGrid[r][c],
                                                            elevationGrid[r][c]);
    }
  }
  // Glaciers still without a cell take their edge and partial cells whatever their firn. Each cell
  // carries one code, so one scan fills every such glacier in row-major order.
  bool empty = false;
  for (size_t i = 0; i < glacierList.glaciers.size(); ++i) {
    if (selected[i] != 0 && glacierList.glaciers[i].bandCellCount == 0) {
      selected[i] = 2;
      empty = true;
    }
  }
  if (!empty) return;
  for (int32_t r = 1; r <= nrows; ++r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (subbasinGrid[r][c] == nodata) continue;
      const int64_t position = GlacierPosition(glacierCodeGrid[r][c]);
      if (position < 0 || selected[static_cast<size_t>(position)] != 2) continue;
      const double g = glacierGrid[r][c];
      // A fraction of 0 is accepted here, unlike in the first scan. This is how cells that
      // SeedGlacierCells has just coded, still at 0, become changeable.
      if (!(GlacierEdge(r, c) || (g >= 0 && g < 1))) continue;
      glacierList.glaciers[static_cast<size_t>(position)].AddCellToBand(&glacierGrid[r][c], &glacierCodeGrid[r][c],
                                                            elevationGrid[r][c]);
    }
  }
}

// Gives a growing glacier new cells at its front. The passes run from the strictest condition to
// the loosest and end as soon as one has found a cell, so cells without a glacier code beside
// firn-free ice are taken before cells with another code or beside firn.
void schneemodellklasse::SeedGlacierCells(int32_t code) {
  const int64_t found = GlacierPosition(code);
  if (found < 0) return;
  glacier_entry& glacier = glacierList.glaciers[static_cast<size_t>(found)];
  glacier.ClearBands();
  const int32_t f = firn_levels;
  // One pass: cells with g exactly 0 (strict) or 0 or less, of a code below 0 (negativeCode), next
  // to a cell of the glacier with g 1 in the same subbasin; withFirn takes that neighbour's firn,
  // else the neighbour must be free of firn and the cell starts without. Returns whether it seeded.
  const auto pass = [&](bool strict, bool negativeCode, bool withFirn) {
    bool seeded = false;
    for (int32_t r = 1; r <= nrows; ++r) {
      const row_extent_entry extent = rowExtents[r];
      for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
        const double subbasin = subbasinGrid[r][c];
        if (subbasin == nodata) continue;
        double& g = glacierGrid[r][c];
        double& q = glacierCodeGrid[r][c];
        // In the strict passes only a fraction of exactly 0 qualifies; the later passes also admit
        // negative fractions. NaN fails both tests.
        if (strict ? g != 0 : !(g <= 0)) continue;
        if (negativeCode && !(q < 0)) continue;
        int32_t k = 0;
        for (; k < 4; ++k) {
          const int32_t nr = r + kRowStep[k];
          const int32_t nc = c + kColStep[k];
          if (nr < 1 || nr > nrows || nc < 1 || nc > ncols) continue;
          if (subbasinGrid[nr][nc] != subbasin || glacierGrid[nr][nc] != 1 ||
              glacierCodeGrid[nr][nc] != code) {
            continue;
          }
          if (!withFirn && !(firnWE.grid[nr][nc] < kSeedFirnLimit)) continue;
          break;
        }
        // After a break k is the direction of the neighbour that qualified, and its firn is read
        // with it below; 4 means that none did.
        if (k == 4) continue;
        const double w = withFirn ? firnWE.grid[r + kRowStep[k]][c + kColStep[k]] : 0;
        q = code;
        // The cell starts with the code but without area, which the band steps add later. Since a
        // source neighbour must have the fraction 1, a cell seeded here cannot seed the next one,
        // and a pass moves the front by one cell at most.
        g = 0;
        firnWE.grid[r][c] = w;
        double* levels = firnStack[r][c];
        levels[0] = w;
        // Level 0 holds the firn total and levels 1 to f its parts. A neighbour's 600 mm over 4
        // levels gives 150 mm in each. With no levels the loop does not run, so there is no
        // division by 0.
        for (int32_t l = 1; l <= f; ++l) levels[l] = withFirn ? w / f : 0;
        glacier.AddCellToBand(&g, &q, elevationGrid[r][c]);
        seeded = true;
      }
    }
    return seeded;
  };
  pass(true, true, false);
  if (glacier.bandCellCount > 0) return;
  if (pass(true, false, true) || glacier.bandCellCount > 0) return;
  pass(false, true, false);
  if (glacier.bandCellCount > 0) return;
  pass(false, false, true);
}

// Recounts one glacier and rebuilds its bands when the present ones cannot take up the whole area
// change. It works by position and fetches the entry anew each time, because CollectGlacierCells
// may enter further glaciers into the list.
void schneemodellklasse::RefillGlacier(size_t position) {
  const auto reset = [&]() {
    glacier_entry& glacier = glacierList.glaciers[position];
    glacier.cellCount = 0;
    glacier.area = 0;
    // The start values lie beyond any land elevation in metres. A lowest elevation that is still
    // 10000 after the count shows that no cell has set the range.
    glacier.lowestElevation = 10000;
    glacier.highestElevation = -10000;
  };
  reset();
  const int32_t code = glacierList.glaciers[position].code;
  // The sign of cellsToChange decides: only growth needs new cells, while shrinking goes on with
  // the cells the glacier has.
  if (glacierList.glaciers[position].cellsToChange > 0) {
    Report(diag, "DEBUG: ", "growing the glacier...");
    SeedGlacierCells(code);
  } else {
    Report(diag, "DEBUG: ", "shrinking the glacier...");
  }
  CollectGlacierCells(code, false);
  if (glacierList.glaciers[position].lowestElevation == 10000) {
    // The counts of the first attempt are cleared before the second, or its cells would be counted
    // twice.
    reset();
    CollectGlacierCells(code, true);
  }
  glacierList.glaciers[position].BuildBands();
  CollectChangeableCells(code);
}

// Works off cellsToChange in rounds. Each round asks for the fraction that every changeable cell
// should gain or lose, applies it through the bands and keeps what could not be placed. If
// something is left, RefillGlacier supplies a new set of cells for the next round.
void schneemodellklasse::ChangeGlacierArea(size_t position) {
  // The first count sets the flags of the cells that cannot change.
  glacierList.glaciers[position].FractionPerIteration();
  for (int iteration = 1; iteration <= kAreaIterations; ++iteration) {
    if (!(std::fabs(glacierList.glaciers[position].cellsToChange) > kChangeTolerance)) break;
    // Stays true when there are no bands or no changeable cells, so such a round changes no area
    // but refills the glacier for the next one.
    bool refill = true;
    {
      glacier_entry& glacier = glacierList.glaciers[position];
      int64_t changeable = 0;
      const double F = glacier.FractionPerIteration(&changeable);
      if (!glacier.bands.empty() && changeable > 0) {
        Report(diag, "DEBUG: ", "number of cells to add: \t", glacier.cellsToChange, "\n",
               "number of changeable cells: \t", changeable, "\n",
               "fraction of cells to add per iteration: \t", F);
        const double remainder = glacier.ChangeBandsOnce(F);
        glacier.cellsToChange = remainder;
        refill = std::fabs(remainder) > kChangeTolerance;
      }
    }
    if (refill) RefillGlacier(position);
    if (iteration == kAreaIterations) {
      Report(diag, "WARNING: ",
             "\n----------- WARNING: ----------\nThere were too many iterations when trying to "
             "remove or add glacier areas for glacier",
             position, "\n-----------------------------\n");
    }
  }
}

void schneemodellklasse::UpdateGlaciers() {
  for (glacier_entry& glacier : glacierList.glaciers) {
    glacier.cellCount = 0;
    glacier.area = 0;
    glacier.lowestElevation = 10000;
    glacier.highestElevation = -10000;
    // Every year starts from the volume kept at the end of the last update. This must come before
    // CollectGlacierCells, which raises the volume of glaciers that gain cells and passes over
    // those without one.
    glacier.volume = glacier.oldVolume;
  }
  CollectGlacierCells(-1, false);
  for (size_t i = 0; i < glacierList.glaciers.size(); ++i) {
    if (glacierList.glaciers[i].lowestElevation == 10000) {
      glacierList.glaciers[i].cellCount = 0;
      glacierList.glaciers[i].area = 0;
      glacierList.glaciers[i].highestElevation = -10000;
      // This second count adds no volume again: the pass over all glaciers has already given each
      // newly taken cell its code and fraction, so here it is counted as an ordinary cell.
      CollectGlacierCells(glacierList.glaciers[i].code, true);
    }
    glacierList.glaciers[i].BuildBands();
  }
  CollectChangeableCells(-1);
  // The volume change of the year's mass balance.
  for (int32_t r = 1; r <= nrows; ++r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      const double g = glacierGrid[r][c];
      const double code = glacierCodeGrid[r][c];
      if (subbasinGrid[r][c] == nodata || !(g >= 0) || !(code >= 0)) continue;
      const int64_t position = GlacierPosition(code);
      if (position < 0) continue;
      glacier_entry& glacier = glacierList.glaciers[static_cast<size_t>(position)];
      // Takes this year's balance together with last year's, which AnnualGlacierUpdate sets equal
      // at the end of each update, so the two differ by what the year has added.
      glacier.volume +=
          GlacierVolumeChange(massBalance.grid[r][c], oldMassBalance.grid[r][c], g, glacier.cellSize);
    }
  }
  Report(diag, "DEBUG: ", "Glacierbalance\n");
  for (size_t i = 0; i < glacierList.glaciers.size(); ++i) {
    {
      glacier_entry& glacier = glacierList.glaciers[i];
      glacier.AreaFromVolume();
      // Turns km² into a number of cells, negative for a loss: from 2.00 to 1.95 km² with cells of
      // 100 m gives -0.05 * 1000000 / 10000 = -5 cells.
      glacier.cellsToChange =
          (glacier.area - glacier.oldArea) * 1000000 / (glacier.cellSize * glacier.cellSize);
      Report(diag, "DEBUG: ", "Glacier:\t", i, "\n", "Old Volume:\t", glacier.oldVolume, "\n",
             "New Volume:\t", glacier.volume, "\n", "Old Area:\t", glacier.oldArea, "\n", "New Area:\t",
             glacier.area, "\n");
    }
    // A refill of the area change recounts the area from the cells before its last passes; the
    // glacier keeps the area of its volume, which with the volume is next year's start.
    const double area = glacierList.glaciers[i].area;
    ChangeGlacierArea(i);
    Report(diag, "DEBUG: ", "---------------------------------\n\n");
    glacier_entry& glacier = glacierList.glaciers[i];
    glacier.area = area;
    glacier.oldArea = glacier.area;
    glacier.oldVolume = glacier.volume;
  }
}

// Works in three steps: the balance lost with the area and the new fractions are summed per
// glacier, the loss is divided by the fraction sum, and the result is added to each cell of the
// glacier. The division needs the finished sums, hence the separate scans.
void schneemodellklasse::RedistributeLostMassBalance(int32_t code) {
  std::vector<char> selected(glacierList.glaciers.size(), 0);
  for (size_t i = 0; i < glacierList.glaciers.size(); ++i) {
    if (code >= 0 && glacierList.glaciers[i].code != code) continue;
    selected[i] = 1;
    glacierList.glaciers[i].lostMassBalance = glacierList.glaciers[i].oldFractionSum = glacierList.glaciers[i].newFractionSum = 0;
  }
  const auto selectedAt = [&](double q) {
    const int64_t position = GlacierPosition(q);
    return position >= 0 && selected[static_cast<size_t>(position)] != 0 ? position : int64_t{-1};
  };
  for (int32_t r = 1; r <= nrows; ++r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (subbasinGrid[r][c] == nodata) continue;
      const double h = oldGlacierCodes.grid[r][c];
      if (h >= 0) {
        const int64_t position = selectedAt(h);
        if (position >= 0) {
          glacier_entry& glacier = glacierList.glaciers[static_cast<size_t>(position)];
          const double M = massBalance.grid[r][c];
          const double gOld = oldGlacierGrid[r][c];
          // A cell that kept its code gives up the balance of the lost fraction only, otherwise
          // that of its whole old fraction. With a balance of -1000 mm, going from 1 to 0.6 loses
          // -400; if the glacier's new fractions sum to 8, each of its cells gets -50 mm. Where
          // the fraction grew, the term has the opposite sign.
          glacier.lostMassBalance += glacierCodeGrid[r][c] == h ? M * (gOld - glacierGrid[r][c]) : M * gOld;
          glacier.oldFractionSum += gOld;
        }
      }
      const int64_t position = selectedAt(glacierCodeGrid[r][c]);
      if (position >= 0) glacierList.glaciers[static_cast<size_t>(position)].newFractionSum += glacierGrid[r][c];
    }
  }
  for (size_t i = 0; i < glacierList.glaciers.size(); ++i) {
    if (selected[i] == 0) continue;
    glacier_entry& glacier = glacierList.glaciers[i];
    // A glacier without any area left has no cells to carry its balance; the sum of 0 is caught
    // here before the division.
    glacier.addedMassBalance =
        glacier.newFractionSum > 0 ? glacier.lostMassBalance / glacier.newFractionSum : 0;
  }
  for (int32_t r = 1; r <= nrows; ++r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (subbasinGrid[r][c] == nodata) continue;
      const int64_t position = selectedAt(glacierCodeGrid[r][c]);
      if (position >= 0) massBalance.grid[r][c] += glacierList.glaciers[static_cast<size_t>(position)].addedMassBalance;
    }
  }
}

// --- the annual update ---

void schneemodellklasse::AnnualUpdateOfOwnCells() {
  const double m = maxSnowPackToCreateGlacier;
  const double r0 = relSizeNewGlacier;
  const int32_t f = firn_levels;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      double& g = glacierGrid[r][c];
      annual_glacier::CellSnow snow;
      snow.total = totalStorage.grid[r][c];
      snow.liquid = liquidStorage.grid[r][c];
      snow.solid = solidStorage.grid[r][c];
      snow.glacierTotal = totalOnGlacier.grid[r][c];
      snow.glacierLiquid = liquidOnGlacier.grid[r][c];
      snow.glacierSolid = solidOnGlacier.grid[r][c];
      double E = 0;
      bool newCell = false;
      annual_glacier::CoverMove move;
      // Read before the snow is moved, since the calls below change the amounts in snow while the
      // tracers need the water from before the move.
      move.coverWater = snow.total;
      if (g > 0) {
        // The water on the glacier part is a depth over that part; times the fraction it becomes a
        // mean over the cell, the basis that move.moved uses as well.
        move.glacierWater = GlacierPartWater(r, c) * std::min(g, 1.0);
        if (g < 1) {
          E = annual_glacier::MoveSnowIntoGlacier(snow, g, m);
          // The glacier part gains what it received, E (1 - g) / g over its own area.
          massBalance.grid[r][c] += E * (1 - g) / g;
          move.outsideBefore = move.outsideAfter = 1 - g;
          // The same water as in the line on the mass balance, now as a mean over the cell. With a
          // fraction of 0.25 and E of 40 mm the glacier part gains 40 * 0.75 / 0.25 = 120 mm, and
          // both sides give 30 mm over the cell.
          move.moved = E * (1 - g);
        } else {
          // A whole glacier cell has no ground outside, so no snow may remain there.
          snow.total = snow.liquid = snow.solid = 0;
          move.outsideBefore = move.outsideAfter = 0;
        }
        MoveCoverTracers(r, c, move);
        // Kept before process 0 changes any code; RedistributeLostMassBalance compares it with the
        // new code to see whether the cell left its glacier.
        oldGlacierCodes.grid[r][c] = glacierCodeGrid[r][c];
        firnWE.grid[r][c] = annual_glacier::AgeFirn(firnStack[r][c], f, snow);
      } else if (snow.total > m) {
        double& code = glacierCodeGrid[r][c];
        if (code < 0) {
          // The mark tells process 0 to choose a code, which needs the neighbours and the list of
          // all glaciers. Other negative codes would be passed over by CollectGlacierCells. A cell
          // that still has a code of 0 or more keeps it.
          code = -1;
        } else {
          oldGlacierCodes.grid[r][c] = code;
        }
        g = r0;
        oldGlacierGrid[r][c] = r0;
        newCell = true;
        E = snow.total - m;
        move.outsideAfter = 1 - r0;
        // The part outside keeps m over 1 - r0 of the cell and the rest goes to the glacier. With
        // 1500 mm of snow, m of 1000 and r0 of 0.1, 900 mm stay as cell mean and 600 mm move.
        move.moved = snow.total - (1 - r0) * m;
        MoveCoverTracers(r, c, move);
        const double firn = annual_glacier::StartGlacierCell(firnStack[r][c], f, snow, r0, m);
        firnWE.grid[r][c] = firn;
        massBalance.grid[r][c] = firn;
        // Both balances start at the same value, so their difference is 0 and the firn of the new
        // cell does not appear as a gain of this year.
        oldMassBalance.grid[r][c] = firn;
      } else {
        continue;
      }
      totalStorage.grid[r][c] = snow.total;
      liquidStorage.grid[r][c] = snow.liquid;
      solidStorage.grid[r][c] = snow.solid;
      totalOnGlacier.grid[r][c] = snow.glacierTotal;
      liquidOnGlacier.grid[r][c] = snow.glacierLiquid;
      solidOnGlacier.grid[r][c] = snow.glacierSolid;
      if (!soilSnowLayersActive || !(E > 0)) continue;
      double T = 0;
      if (newCell && layerTemperatureMode && snowLayerTemperature != nullptr && upperIndexSnow != nullptr) {
        const int32_t upper = static_cast<int32_t>(upperIndexSnow[r][c]);
        // The middle between the upper index and the layer count, truncated: 3 and 8 give 5. The
        // range check below leaves the temperature at 0 for an index outside the layers.
        const int32_t level = static_cast<int32_t>((upper + snowLayerCount) * 0.5);
        if (level >= 0 && level <= snowLayerCount) T = snowLayerTemperature[r][c][level];
      }
      // The snow layers belong to the part outside the glacier and must lose what left its cover,
      // hence the negative amount.
      AddToSnowLayers(r, c, false, 1, -E, T);
    }
  });
}

// Sums the glacier and free fractions per subbasin from the grids that process 0 holds in full,
// then fits the runoff storages to the new shares. A subbasin once marked as glacierized stays so
// here, even if its glaciers vanish.
void schneemodellklasse::RecountGlacierSubbasins() {
  enum { kGlacier, kFree, kQuantities };
  RowOrderedSums sums;
  sums.Begin(subbasinCount + 1, kQuantities);
  for (int32_t r = 1; r <= nrows; ++r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (zoneGrid[r][c] == nodata) continue;
      const double code = subbasinGrid[r][c];
      if (!(code > nodata) || code < 0 || code > highestSubbasinCode) continue;
      const double g = std::clamp(glacierGrid[r][c], 0.0, 1.0);
      const double values[kQuantities] = {g, 1 - g};
      sums.Add(r, subbasinLookup[static_cast<int32_t>(code)], values);
    }
  }
  std::vector<double> totals(static_cast<size_t>(subbasinCount + 1) * kQuantities, 0.0);
  sums.Total(totals.data(), false);
  const auto share = [](double glacier, double free) {
    // 3 cells of glacier and 9 free ones give 0.25; a subbasin without any cell gives 0 instead of
    // dividing by 0.
    return glacier + free != 0 ? glacier / (glacier + free) : 0.0;
  };
  for (size_t p = 0; p < glacierSubbasins.size(); ++p) {
    glacier_subbasin_entry& entry = glacierSubbasins[p];
    if (entry.glacierized == 0) {
      // A subbasin that the update gives glaciers routes their melt through the glacier storages from
      // now on; its storages start empty.
      if (p == 0 || !(totals[kQuantities * p + kGlacier] > 0)) continue;
      entry.glacierized = 1;
      entry.glacier_fraction_sum = 0;
      entry.free_fraction_sum = 0;
      for (double* storage : {Qice_slr, Qfirn_slr, Qsnow_slr}) {
        if (storage != nullptr) storage[p] = 0;
      }
      if (!glacierStorageLoads.empty()) EmptyGlacierStorageTracers(static_cast<int32_t>(p));
    }
    // Must be taken before the two sums are overwritten below, as the storages are converted from
    // the old share to the new one.
    const double before = share(entry.glacier_fraction_sum, entry.free_fraction_sum);
    entry.glacier_fraction_sum = totals[kQuantities * p + kGlacier];
    entry.free_fraction_sum = totals[kQuantities * p + kFree];
    const double after = share(entry.glacier_fraction_sum, entry.free_fraction_sum);
    // The runoff storages hold their outflow over the glacier part: the new area keeps their water.
    for (double* storage : {Qice_slr, Qfirn_slr, Qsnow_slr}) {
      if (storage == nullptr || p == 0) continue;
      storage[p] = snow_step::GlacierStorageForNewShare(storage[p], before, after);
    }
    if (!glacierStorageLoads.empty() && p > 0) GlacierStorageTracersForNewShare(static_cast<int32_t>(p), before, after);
  }
}

void schneemodellklasse::KeepSnowOutsideChangedGlaciers() {
  // The fractions before the area change are those of the step's start, a new glacier cell's its
  // start fraction (its snow was shared when it was made). The glacier part's snow is firn by now:
  // the snow that a growing glacier part takes joins its youngest firn layer.
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      // Only cells whose fraction process 0 changed need their snow shared anew.
      if (!OwnValidCell(r, c) || oldGlacierGrid[r][c] == glacierGrid[r][c]) continue;
      annual_glacier::CellSnow snow;
      snow.total = totalStorage.grid[r][c];
      snow.liquid = liquidStorage.grid[r][c];
      snow.solid = solidStorage.grid[r][c];
      const double before = std::clamp(oldGlacierGrid[r][c], 0.0, 1.0);
      const double after = std::clamp(glacierGrid[r][c], 0.0, 1.0);
      annual_glacier::CoverMove move;
      move.coverWater = snow.total;
      move.glacierWater = GlacierPartWater(r, c) * before;
      move.outsideBefore = 1 - before;
      move.outsideAfter = 1 - after;
      const double taken = annual_glacier::KeepSnowOutsideGlacier(snow, oldGlacierGrid[r][c], glacierGrid[r][c]);
      // The snow taken lies over the new glacier part.
      move.moved = taken * after;
      MoveCoverTracers(r, c, move);
      if (taken > 0) {
        massBalance.grid[r][c] += taken;
        if (firn_levels >= 1 && firnStack != nullptr) {
          double* levels = firnStack[r][c];
          // The youngest layer and the total in level 0 rise together, so that the total remains
          // the sum of the layers.
          levels[1] += taken;
          levels[0] += taken;
          firnWE.grid[r][c] = levels[0];
        }
      }
      if (soilSnowLayersActive && oldGlacierGrid[r][c] >= 1 && glacierGrid[r][c] < 1) {
        // The part outside a whole glacier cell had no area: the snow layers of its soil column start
        // as empty as the snow outside that the glacier gives back (their stale water would drain).
        const double collected = snowLayerLiquid[r][c][0];
        AddToSnowLayers(r, c, false, 1, -snowLayerSolid[r][c][0], LayerFollowTemperature(r, c));
        snowLayerLiquid[r][c][0] = collected;
        snow_layers::SetLiquid(LayerGeometry(), LayersOfCell(r, c), 0.0);
      }
      // Taken before the grid gets the new total. The layers receive this change last, after those
      // of a formerly whole glacier cell have been emptied above; the other way round the emptying
      // would remove the new snow too.
      const double change = snow.total - totalStorage.grid[r][c];
      if (change == 0) continue;
      totalStorage.grid[r][c] = snow.total;
      liquidStorage.grid[r][c] = snow.liquid;
      solidStorage.grid[r][c] = snow.solid;
      if (soilSnowLayersActive) AddToSnowLayers(r, c, false, 1, change, LayerFollowTemperature(r, c));
    }
  });
}

void schneemodellklasse::MoveCoverTracers(int32_t r, int32_t c, const annual_glacier::CoverMove& move) {
  if (glacierTracers.empty()) return;
  // Tracers count from 1, and each of the three tables is indexed by that number.
  for (int32_t k = 1; k <= tracerCount; ++k) {
    annual_glacier::MoveCoverTracer(tracerGrids[k].storageGrid[r][c], glacierTracers[static_cast<size_t>(k)].held[r][c],
                                    tracerTable[k].evaporating != 0, move);
  }
}

// Every process must come through here, because the gathers, scatters and the broadcast are joint
// operations. The own cells go first, so that process 0 gathers the new firn and the marks of new
// cells. The snow is shared out after the scatter, when each process knows the new fractions.
void schneemodellklasse::AnnualGlacierUpdate() {
  AnnualUpdateOfOwnCells();
  for (ModuleGrid* grid : {&oldGlacier, &oldGlacierCodes, &massBalance, &oldMassBalance, &firnWE}) {
    MPIGatherGrid(grid->index);
  }
  MPIGatherStack(firnWE.index);
  const int32_t fractionIndex = RequireGrid("GlacierizedCells");
  const int32_t codeIndex = RequireGrid("GlacierCodes");
  MPIGatherGrid(fractionIndex);
  MPIGatherGrid(codeIndex);
  if (rank == 0) {
    UpdateGlaciers();
    RedistributeLostMassBalance(-1);
  }
  // The fractions and codes before the change and the firn total go back as well, so that every
  // process holds what process 0 decided and the next update does not depend on the process count.
  for (int32_t index : {fractionIndex, codeIndex, massBalance.index, oldMassBalance.index, oldGlacier.index,
                        oldGlacierCodes.index, firnWE.index}) {
    MPIScatterGrid(index);
  }
  MPIScatterStack(firnWE.index);
  // The scatter fills the own rows: the halo rows take the neighbours' new fractions, which the
  // groundwater's flows between cells of two processes read.
  ExchangeHalo(fractionIndex);
  KeepSnowOutsideChangedGlaciers();
  Report(diag, "DEBUG: ", "glaciers changed, updating glaicerlist now...");
  if (rank == 0) RecountGlacierSubbasins();
  const parallel::Communicator& world = parallel::Communicator::World();
  world.Barrier();
  // Only process 0 has recounted the subbasins; the others take over its entries, including the
  // rescaled fraction sums.
  world.Broadcast(glacierSubbasins.data(), glacierSubbasins.size());
  if (soilGlacierSubbasins != nullptr && soilGlacierSubbasins->size() == glacierSubbasins.size()) {
    for (size_t p = 0; p < glacierSubbasins.size(); ++p) {
      // The flag is only ever set here, not cleared, in step with the recount.
      if (glacierSubbasins[p].glacierized != 0) (*soilGlacierSubbasins)[p].glacierized = 1;
    }
  }
  ForEachRow(bandFirstRow, bandLastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      // Cells outside the domain keep their nodata.
      if (zoneGrid[r][c] == nodata) continue;
      if (subbasinGrid[r][c] == nodata || !(glacierGrid[r][c] > 0)) {
        // A cell without glacier holds no balance, so one that becomes glacier again later does
        // not bring back an old one.
        massBalance.grid[r][c] = 0;
        oldMassBalance.grid[r][c] = 0;
      } else {
        // The start of the next year's difference. It comes after KeepSnowOutsideChangedGlaciers,
        // which still adds to the balance; copied earlier, that snow would count as a volume gain
        // in the next update.
        oldMassBalance.grid[r][c] = massBalance.grid[r][c];
      }
    }
  });
}

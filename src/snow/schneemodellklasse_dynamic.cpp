// Snow model: the dynamic glaciers between their annual updates. Rows 23 to 53 of "ice_firn", the
// checks of the glacier codes, the grids of the snow on the glaciers, the mass balance and the firn
// stack (read or made), and the cell of a dynamic glacier in the step.
#include <cmath>
#include <cstdio>
#include <string>

#include "common/calendar.h"
#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/first_noted_cell.h"
#include "framework/row_loop.h"
#include "parallel/communicator.h"
#include "tables/entry_text.h"
#include "snow/dynamic_glacier_kernels.h"
#include "snow/glacier_entry.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_cell_kernels.h"
#include "snow/snow_setup_kernels.h"
#include "snow/snow_step_kernels.h"

namespace {

// Consumes the newline too, so the next read starts on a fresh line. The character is held as an
// int because EOF lies outside the range of character values.
void SkipRestOfLine(FILE* file) {
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
}

// A day and month that occur in some year (29 February included).
bool CalendarDate(int32_t day, int32_t month) {
  // The year 2000 is a leap year, so 29 February passes while 30 February and 31 April fail. The
  // month is tested first so that DaysInMonth gets a month from 1 to 12.
  return month >= 1 && month <= 12 && day >= 1 && day <= calendar::DaysInMonth(month, 2000);
}

}  // namespace

// The rows carry no keys and are told apart by their position, so the order of the reads is the
// format of the section. Moving, adding or dropping one read shifts the meaning of all the rows
// after it.
void schneemodellklasse::ReadDynamicGlacierRows() {
  std::string rest;
  ReadStatisticsName(statisticNames[kSnowOnIceStatistic], "name of the qSnowOnGlac-statistic-file for ");
  ReadValue(controlFile, "%d", &readGlacierGrids, "read grid parameter for glacier model ", rest);

  // fscanf skips line breaks as well as blanks, so a value missing at the end of this row would be
  // looked for on the next one. Only a count of 3 shows that all three numbers were found.
  if (std::fscanf(controlFile, "%d%lf%lf", &firn_levels, &firn_base, &deltafirnper100m) != 3) {
    throw Fatal(diag, error_code::kGlacierConfiguration, "\n------------- Fatal Error: -------------\n",
                "Could not read the three parameters firn_levels (int),\n",
                "firn_base (double), and deltafirnper100m (double)  \n", "for dynamic glacier modelling ");
  }
  // The numbers may be followed by remarks on the same line; left in the stream, they would be
  // taken as the start of the next row.
  SkipRestOfLine(controlFile);
  // The annual update writes layer 1 and the initial firn is spread over the layers.
  if (firn_levels < 1) {
    throw Fatal(diag, error_code::kGlacierConfiguration, "\n------------- Fatal Error: -------------\n",
                "The number of firn layers firn_levels (int) must be 1 or more\n",
                "for dynamic glacier modelling; section [ice_firn] of ", controlFileName, " gives ", firn_levels);
  }
  if (std::fscanf(controlFile, "%d%d", &GMBEvalDay, &GMBEvalMonth) != 2) {
    throw Fatal(diag, error_code::kGlacierConfiguration, "\n------------- Fatal Error: -------------\n",
                "Could not read the two parameters GMBEvalDay (int 1...31)\n",
                "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ");
  }
  SkipRestOfLine(controlFile);
  // An impossible date or a missing midnight step is a warning and not an error: the run continues
  // with the glacier extent fixed. A date such as 0 0 therefore ends up here as well, and is named
  // first when both reasons hold.
  const bool noDate = !CalendarDate(GMBEvalDay, GMBEvalMonth);
  if (noDate || minToIntEnd == 0) {
    Report(diag, "WARNING: ", "\n------------- warning: -------------\n",
           "The annual update of the dynamic glaciers (section [ice_firn] of ", controlFileName,
           ") will never run: ",
           noDate ? "GMBEvalDay " + std::to_string(GMBEvalDay) + " and GMBEvalMonth " + std::to_string(GMBEvalMonth) +
                        " are no calendar date"
                  : std::string("min_to_int_end is 0, so no step ends at midnight"),
           ". The glaciers keep their extent for the whole run.");
  }
  if (std::fscanf(controlFile, "%lf%lf%d%d", &VAscaling, &VAexponent, &numElevBands, &extraWeightFactorBand0) != 4) {
    throw Fatal(diag, error_code::kGlacierConfiguration, "\n------------- Fatal Error: -------------\n",
                "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
                "extraWeightFactorBand0\n",
                "for Volume-Area-Relation in dynamic glacier modelling ");
  }
  // The check returns the text of what was expected, or null when the four values can be used, so
  // the text goes straight into the error entry.
  if (const char* expected =
          GlacierParameterProblem(VAscaling, VAexponent, numElevBands, extraWeightFactorBand0)) {
    throw Fatal(diag, error_code::kGlacierConfiguration, "error in control file ",
                entry_text::UserFileName(controlFileName), ", section [ice_firn]: VAscaling ", VAscaling, ", VAexponent ", VAexponent, ", numElevBands ",
                numElevBands, ", extraWeightFactorBand0 ", extraWeightFactorBand0, "; expected ", expected);
  }
  SkipRestOfLine(controlFile);

  ReadOutputName(firnStackName, "name of the firn stack for ", "write code for the firn stack in ");
  ReadStatisticsName(statisticNames[kFirnStatistic], "name of the firn-statistic-file for ");
  ReadOutputName(massBalanceName, "name of the glacier mass balance grid for ",
                 "write code for glacier mass balance grid in ");
  ReadOutputName(oldMassBalanceName, "name of the glacier mass balance grid (old reference) for ",
                 "write code for glacier mass balance grid (old reference) in ");
  ReadStatisticsName(statisticNames[kMassBalanceStatistic],
                     "name of the glacier mass balance statistics file (1) for ");
  ReadStatisticsName(statisticNames[kMassBalanceGlacierStatistic],
                     "name of the glacier mass balance statistics file (2) for ");
  ReadValue(controlFile, "%lf", &debrisScaling,
            "global debris scaling factor (requirede when using a debris_on_glaciers grid) ", rest);
  ReadStatisticsName(statisticNames[kWithoutGlaciersStatistic],
                     "name of the snow statistics for snow on glacier for ");
  ReadOutputName(solidOnGlacierName,
                 "name of the snow storage grid (solid fraction of WE, glacierized fraction of cell) for ",
                 "write code for snow storage grid (solid fraction of WE, glacierized fraction of cell) in ");
  ReadOutputName(liquidOnGlacierName,
                 "name of the snow storage grid (liquid fraction of WE, glacierized fraction of cell) for ",
                 "write code for snow storage grid (liquid fraction of WE, glacierized fraction of cell) in ");
  ReadOutputName(totalOnGlacierName, "name of the snow storage grid (total on glacierized fraction of cell) for ",
                 "write code for snow storage grid (total on glacierized fraction of cell) in ");
  ReadOutputName(snowMeltOnGlacierName,
                 "name of the snow snow melt grid (incl. rain, total on glacierized fraction of cell) for ",
                 "write code for snow melt grid (incl. rain, total on glacierized fraction of cell) in ");
  ReadOutputName(
      surftempOnGlacierName,
      "name of the snow surface temperature grid (incl. rain, total on glacierized fraction of cell) for ",
      "write code for snow surface temperature  (incl. rain, total on glacierized fraction of cell) in ");
  ReadOutputName(snowtempOnGlacierName,
                 "name of the snow temperature grid (incl. rain, total on glacierized fraction of cell) for ",
                 "write code for snow temperature grid (incl. rain, total on glacierized fraction of cell) in ");
  ReadOutputName(evaporationOnGlacierName,
                 "name of the snow evaporation grid (incl. rain, total on glacierized fraction of cell) for ",
                 "write code for snow evaporation grid (incl. rain, total on glacierized fraction of cell) in ");

  double maxSnowPack = 0;
  double relativeSize = 0;
  // Both numbers are read into locals first so that a half-filled row cannot mix a given value
  // with a default. A row with 1500 followed by text yields a count of 1, and both members then
  // get the defaults 1000 and 0.25.
  if (std::fscanf(controlFile, "%lf%lf", &maxSnowPack, &relativeSize) == 2) {
    maxSnowPackToCreateGlacier = maxSnowPack;
    relSizeNewGlacier = relativeSize;
  } else {
    maxSnowPackToCreateGlacier = 1000;
    relSizeNewGlacier = 0.25;
    Report(diag, "WARNING: ", "\n------------- warning: -------------\n",
           "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n",
           "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used for creating new "
           "glaciers\n",
           "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell that is partly "
           "glacierized already, the rest is put into the glacier.\n",
           "For cells with no existing glacier, the amount > 1000 will be used to create a glacier that "
           "encompasses 25% of the cell");
  }
  SkipRestOfLine(controlFile);
}

namespace {

// What the check of the glacier grids found (process 0 holds them whole): the kind of fault, the
// cell and its value, shared with every process so that all of them end with the same entry.
enum GlacierCodeFault { kNoFault, kBadFraction, kFractionWithoutCode, kBadCode, kNoGlacier, kNoCode };

}  // namespace

// Process 0 alone scans the grids, then shares its finding by broadcast, so every process must
// call this at the same point. All of them then leave through the same switch: they return
// together or throw the same error.
void schneemodellklasse::CheckGlacierCodes() {
  // Holds the kind of fault, row, column and value. Kind and position travel as doubles so that
  // one broadcast carries everything; integers of this size are exact in a double.
  double found[4] = {static_cast<double>(kNoFault), 0, 0, 0};
  const auto none = [&] { return found[0] == static_cast<double>(kNoFault); };
  if (rank == 0) {
    bool anyGlacier = false;
    bool anyCode = false;
    const auto note = [&](GlacierCodeFault kind, int32_t r, int32_t c, double value) {
      found[0] = static_cast<double>(kind);
      found[1] = r;
      found[2] = c;
      found[3] = value;
    };
    // Each break below leaves the column loop alone; the test of none() ends the row loop. The
    // fault reported is therefore the first one by row and then by column.
    for (int32_t r = 1; r <= nrows && none(); ++r) {
      const row_extent_entry extent = rowExtents[r];
      for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
        const double g = glacierGrid[r][c];
        const double code = glacierCodeGrid[r][c];
        // The glacierized fraction of a cell of the basin, which the glaciers melt and write back.
        if (subbasinGrid[r][c] != nodata && g != nodata && !(g >= 0 && g <= 1)) {
          // The range test is written as a negation so that NaN fails it too, along with values
          // such as -0.1 or 1.2.
          note(kBadFraction, r, c, g);
          break;
        }
        // Unlike the tests on either side, this one does not ask for a cell of the basin: a
        // glacierized cell anywhere within the row extent needs a code.
        if (g > 0 && code == nodata) {
          note(kFractionWithoutCode, r, c, code);
          break;
        }
        if (subbasinGrid[r][c] != nodata && GlacierCodeProblem(code) != nullptr) {
          note(kBadCode, r, c, code);
          break;
        }
        // The two flags differ in reach: a glacierized cell outside the basin counts for the
        // first, while a code counts for the second only inside the basin and above 0.
        if (g > 0) anyGlacier = true;
        if (subbasinGrid[r][c] != nodata && code > 0) anyCode = true;
      }
    }
    // These two concern the grid as a whole, so they need a complete scan without a fault. If both
    // apply, the missing glacier is reported, because noting it makes none() false for the next
    // line.
    if (none() && !anyGlacier) note(kNoGlacier, 0, 0, 0);
    if (none() && !anyCode) note(kNoCode, 0, 0, 0);
  }
  const parallel::Communicator& world = parallel::Communicator::World();
  // A single process already holds the finding. Otherwise the values of process 0 replace the
  // initial kNoFault of the others, which skipped the scan.
  if (world.Several()) world.Broadcast(found, 4, 0);
  const auto kind = static_cast<GlacierCodeFault>(found[0]);
  const auto r = static_cast<int32_t>(found[1]);
  const auto c = static_cast<int32_t>(found[2]);
  const double value = found[3];
  switch (kind) {
    case kNoFault:
      return;
    case kBadFraction: {
      const grid_list_entry& entry = gridList[FindGrid("GlacierizedCells", true)];
      throw Fatal(diag, error_code::kUnusableGridContent, "grid GlacierizedCells (file ",
                  entry.fileName.value_or(""), ") holds ", value, " in row ", r, ", column ", c,
                  ", a cell of the basin; expected nodata or the glacierized fraction of the cell, from 0 to 1");
    }
    case kFractionWithoutCode:
      throw Fatal(diag, error_code::kGlacierConfiguration, "\n-----------Fatal Error:----------\n",
                  "There is a cell in the GlacierizedCells-grid having no valid value in \n", "GlacierCodes",
                  " (must be an integer ID for each separate glacier) at row ", r, " and col ", c);
    // The explanation is worked out again from the broadcast value, since only numbers were shared
    // and not the text.
    case kBadCode: {
      const grid_list_entry& entry = gridList[FindGrid("GlacierCodes", true)];
      throw Fatal(diag, error_code::kGlacierConfiguration, "grid GlacierCodes (", entry.fileName.value_or(""),
                  "): the value ", value, " in row ", r, ", col ", c, " cannot be used; expected ",
                  GlacierCodeProblem(value));
    }
    case kNoGlacier:
      throw Fatal(diag, error_code::kGlacierConfiguration, "\n-----------Fatal Error:----------\n",
                  "There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!");
    case kNoCode: {
      const grid_list_entry& entry = gridList[FindGrid("GlacierCodes", true)];
      throw Fatal(diag, error_code::kGlacierConfiguration, "\n----------- Fatal Error: ----------\nThe ",
                  "GlacierCodes", " grid (", entry.fileName.value_or(""), ")contains nodata values only. \n",
                  "Dynamic glacier modelling will not be possible without \n",
                  "distinct glacier codes for each glacier");
    }
  }
}

// Fills the module's record of a stack and enters it in the grid list. The caller hands over the
// grid and the stack already allocated for rows first to last; owned marks them as this module's
// own.
void schneemodellklasse::RegisterNewStack(ModuleGrid& target, double** grid, double*** stack, int32_t levels,
                                          int32_t first, int32_t last, const std::string& fileName,
                                          const std::string& identifier, int32_t code) {
  target.grid = grid;
  target.stack = stack;
  target.stackLevels = levels;
  target.firstRow = first;
  target.lastRow = last;
  target.owned = true;
  // A nextEntry of 0 or less and a failed search both give index 0, which means that no entry is
  // free. Code that runs before the first entry was chosen has to set nextEntry itself, as
  // RestoreGlacierExtent does.
  const int32_t index = nextEntry > 0 ? FirstFreeGridEntry(nextEntry) : 0;
  if (index == 0) {
    throw Fatal(diag, error_code::kGridListFull,
                "no free grid left. Please contact the author to set the number of available grids to a larger "
                "number ",
                1000);
  }
  RegisterGrid(index, fileName, grid, stack, levels, identifier, code, first, last);
  target.index = index;
  // The next search starts behind this entry: after index 41 it begins at 42.
  nextEntry = index + 1;
}

// There are three sources, tried in this order: the stored state when readGlacierGrids is 1, a
// grid already held by another module for the temperature kind, and a new grid filled with 0 over
// the band rows.
void schneemodellklasse::MakeGlacierStateGrid(ModuleGrid& target, const GridName& gridName,
                                              const std::string& identifier, bool temperature) {
  if (readGlacierGrids == 1) {
    ReadStateGrid(target, gridName, identifier, temperature, temperature);
    return;
  }
  // Grids of the snow on the glaciers that another module holds already are used as they are.
  if (temperature && TakeOver(target, identifier)) return;
  RegisterNew(target, NewGrid(bandFirstRow, bandLastRow, 0), bandFirstRow, bandLastRow, gridName.file, identifier,
              gridName.code);
}

// Level 0 of each column is the value shown as the two-dimensional grid firnWE, and levels 1 to
// firn_levels are the layers. The stack is either read from the stored state or made from the
// elevation, and both ways end in the same copying and registration.
void schneemodellklasse::MakeFirnStack() {
  double*** stack = nullptr;
  int32_t first = bandFirstRow;
  int32_t last = bandLastRow;
  if (readGlacierGrids == 1) {
    const int32_t levels = ReadStack(firnStackName.file, stack, wholeGridOnRoot);
    // A stack that was read covers other rows than a new one: the whole domain on process 0 if it
    // holds whole grids, otherwise the process's own rows. The release, the copying loop and the
    // registration below depend on these bounds.
    if (wholeGridOnRoot && rank == 0) {
      first = 1;
      last = nrows;
    } else {
      first = firstRow;
      last = lastRow;
    }
    // The stack is not registered yet, so nothing else would release it once the error is thrown.
    if (levels < 1) {
      if (stack != nullptr) free_matrix_3d(stack, first, last);
      throw Fatal(diag, error_code::kGlacierConfiguration, "\n------------- Fatal Error: -------------\n",
                  "The firn stack ", firnStackName.file, " has ", levels,
                  " firn layers; the number of firn layers firn_levels (int) must be 1 or more\n",
                  "for dynamic glacier modelling");
    }
    // The layer count of the file replaces the one from the control file: with 5 configured and 7
    // stored, the run works with 7. Later loops over the layers rely on this member matching the
    // stack.
    firn_levels = levels;
  } else {
    // Every column uses indices 0 to firn_levels, one more than the number of layers.
    stack = matrix_3d(first, last, 1, ncols, firn_levels, nrows);
    for (int32_t r = first; r <= last; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        double* levels = stack[r][c];
        // Written as a negation so that a fraction of 0 or NaN is treated as no glacier. Such
        // columns become nodata in all levels, including level 0, so firnWE shows nodata there
        // too.
        if (subbasinGrid[r][c] == nodata || !(glacierGrid[r][c] > 0)) {
          for (int32_t k = 0; k <= firn_levels; ++k) levels[k] = nodata;
          continue;
        }
        dynamic_glacier::SeedFirnColumn(levels, firn_levels, elevationGrid[r][c], firn_base, deltafirnper100m);
      }
    }
  }
  double** grid = matrix(first, last, 1, ncols, nrows);
  for (int32_t r = first; r <= last; ++r) {
    // Column 0 lies outside the model's columns, which start at 1, but other loops here copy it
    // along, so it gets a defined value.
    grid[r][0] = 0;
    for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = stack[r][c][0];
  }
  RegisterNewStack(firnWE, grid, stack, firn_levels, first, last, firnStackName.file, "firn_WE_stack",
                   firnStackName.code);
  // A second pointer to the same memory, used by the step; firnWE stays the owner.
  firnStack = stack;
}

// Expects the glacier fractions, the codes and, for a new firn stack, the elevations to be in
// place. The storages and the mass balance may come from the stored state, while the melt and
// evaporation of the step start at 0 in each run.
void schneemodellklasse::MakeDynamicGlacierGrids() {
  const bool energy = snow_setup::UsesEnergyBalance(snowMethod);
  MakeFirnStack();
  MakeGlacierStateGrid(massBalance, massBalanceName, "GlacierMassBalance", false);
  MakeGlacierStateGrid(oldMassBalance, oldMassBalanceName, "OldGlacierMassBalance", false);
  MakeGlacierStateGrid(solidOnGlacier, solidOnGlacierName, "SolidSnowStorage_onGlacier", false);
  MakeGlacierStateGrid(liquidOnGlacier, liquidOnGlacierName, "LiquidSnowStorage_onGlacier", false);
  MakeGlacierStateGrid(totalOnGlacier, totalOnGlacierName, "TotalSnowStorage_onGlacier", false);
  // The index methods carry no temperatures or energy from step to step. SnowModelPotential asks
  // the same question of the method before it touches these grids, so both answers have to agree.
  if (energy) {
    MakeGlacierStateGrid(surftempOnGlacier, surftempOnGlacierName, "surftemp_onGlacier", true);
    MakeGlacierStateGrid(snowtempOnGlacier, snowtempOnGlacierName, "snowtemp_onGlacier", true);
    // This grid is not read from the stored state even when the others are; it is taken over from
    // another module or starts at 0.
    if (!TakeOver(energyOnGlacier, "EnergyBalance_onGlacier")) {
      RegisterNew(energyOnGlacier, NewGrid(bandFirstRow, bandLastRow, 0), bandFirstRow, bandLastRow,
                  "EnergyBalance_onGlacier", "EnergyBalance_onGlacier", 0);
    }
  }
  // The glacier fractions and codes before the annual update.
  const auto copy = [&](double** source) {
    // A true copy is needed: sharing the pointer would let the annual update change the old extent
    // together with the new one.
    double** grid = matrix(bandFirstRow, bandLastRow, 1, ncols, nrows);
    for (int32_t r = bandFirstRow; r <= bandLastRow; ++r) {
      for (int32_t c = 0; c <= ncols; ++c) grid[r][c] = source[r][c];
    }
    return grid;
  };
  RegisterNew(oldGlacier, copy(glacierGrid), bandFirstRow, bandLastRow, "GlacierizedCellsOld", "GlacierizedCellsOld",
              0);
  RegisterNew(oldGlacierCodes, copy(glacierCodeGrid), bandFirstRow, bandLastRow, "GlacierCodesOld",
              "GlacierCodesOld", 0);
  RegisterNew(snowMeltOnGlacier, NewGrid(firstRow, lastRow, 0), firstRow, lastRow, snowMeltOnGlacierName.file,
              "SnowMelt_onGlacier", snowMeltOnGlacierName.code);
  RegisterNew(evaporationOnGlacier, NewGrid(firstRow, lastRow, 0), firstRow, lastRow, evaporationOnGlacierName.file,
              "SnowEvaporation_onGlacier", evaporationOnGlacierName.code);
  // Plain pointers for the loops over the cells; they refer to the grids registered above and must
  // be set again if those are replaced.
  oldGlacierGrid = oldGlacier.grid;
  snowMeltOnGlacierGrid = snowMeltOnGlacier.grid;
  KeepGlacierExtentState();
}

namespace {

// These names serve as file name and identifier when the state is written and as file name when it
// is read. Changing one means that states written earlier are no longer found.
constexpr const char* kFractionStateName = "GlacierizedCells_state";
constexpr const char* kCodeStateName = "GlacierCodes_state";

}  // namespace

void schneemodellklasse::KeepGlacierExtentState() {
  // Written at the last step for the own valid cells and read by the output alone: the row extents.
  RegisterNew(fractionState, NewExtentGrid(bandFirstRow, bandLastRow, 0), bandFirstRow, bandLastRow,
              kFractionStateName, kFractionStateName, 3);
  RegisterNew(codeState, NewExtentGrid(bandFirstRow, bandLastRow, 0), bandFirstRow, bandLastRow, kCodeStateName,
              kCodeStateName, 3);
}

// Can be called at every step: until the end date is reached it returns at once. From then on it
// copies the current extent into the two state grids, so it must run after any glacier update of
// that step and before the output.
void schneemodellklasse::CopyGlacierExtentAtTheEnd() {
  if (DateKey(currentYear, currentMonth, currentDay, currentHour, currentMinute) < endKey) return;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      // Cells of the band that belong to another process, and cells outside the basin, keep the 0
      // of the new grids.
      if (!OwnValidCell(r, c)) continue;
      fractionState.grid[r][c] = glacierGrid[r][c];
      codeState.grid[r][c] = glacierCodeGrid[r][c];
    }
  });
}

// Replaces the extent of the input grids by the stored one when readGlacierGrids is 1. It checks
// that both files exist, reads them, checks the cells of the basin, and only then changes the
// glacier grids, so a bad state leaves them untouched. The broadcast makes this a call for all
// processes together.
void schneemodellklasse::RestoreGlacierExtent() {
  if (readGlacierGrids != 1) return;
  std::string paths[2] = {kFractionStateName, kCodeStateName};
  for (std::string& path : paths) {
    AddDefaultPath(initialStateDirectory, path);
    // A state written before the glacier extent was kept has none: the glaciers start as the input
    // grids give them.
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
      // Opening the file is merely a test of its existence; ReadGrid opens it again below.
      std::fclose(file);
    } else {
      Report(diag, "WARNING: ", "snow model: no grid of the glacier fractions and codes ", path,
             " to start from; the glacier extent is taken from the input grids GlacierizedCells and GlacierCodes");
      // One missing file is enough to leave both unused, so stored fractions are not combined with
      // the codes of the input grids or the other way round.
      return;
    }
  }
  // Process 0 holds the glacier grids for the whole domain, every other process its band.
  const int32_t first = rank == 0 ? 1 : firstRow;
  const int32_t last = rank == 0 ? nrows : lastRow;
  double** stored[2] = {nullptr, nullptr};
  // The two reads come after both tests, in the same order on every process: index 0 is the
  // fractions and index 1 the codes, here and in the arrays below.
  for (int32_t k = 0; k < 2; ++k) ReadGrid(paths[k], stored[k], 0, true, false, 0, false, true);
  // One note for each grid, so a bad code met early does not hide a bad fraction found in a later
  // row.
  FirstNotedCell bad[2] = {FirstNotedCell(ncols), FirstNotedCell(ncols)};
  for (int32_t r = first; r <= last; ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (subbasinGrid[r][c] == nodata) continue;
      const double g = stored[0][r][c];
      const double code = stored[1][r][c];
      // A stored fraction has to be finite or nodata; the range from 0 to 1 that CheckGlacierCodes
      // demands of the input grid is not tested here. A code must pass the same check as in the
      // input.
      if (g != nodata && !std::isfinite(g)) bad[0].Note(r, c);
      if (code != nodata && (!std::isfinite(code) || GlacierCodeProblem(code) != nullptr)) bad[1].Note(r, c);
    }
  }
  // Process 0 holds the whole grids: what it found ends every process alike.
  double found[4] = {-1, 0, 0, 0};
  // Fractions come before codes, so with faults in both grids the fraction is reported. The kind
  // stays -1 when neither has one, because 0 already stands for the fractions.
  for (int32_t k = 0; k < 2 && rank == 0; ++k) {
    if (!bad[k].Found()) continue;
    found[0] = k;
    found[1] = bad[k].Row();
    found[2] = bad[k].Column();
    found[3] = stored[k][bad[k].Row()][bad[k].Column()];
    break;
  }
  const parallel::Communicator& world = parallel::Communicator::World();
  if (world.Several()) world.Broadcast(found, 4, 0);
  if (found[0] >= 0) {
    // The stored grids are local and unregistered, so they are released before the throw, with the
    // same bounds as at the normal end.
    for (double** grid : stored) free_matrix(grid, first, last, 1, ncols);
    const auto k = static_cast<int32_t>(found[0]);
    throw Fatal(diag, error_code::kStorageFileContent, "snow model: the state file ", paths[k], " holds ", found[3],
                " in row ", static_cast<int32_t>(found[1]), ", column ", static_cast<int32_t>(found[2]),
                ", a cell of the basin; expected ",
                k == 0 ? "a glacier fraction or nodata" : "a whole glacier code of at most 1000000000 or nodata");
  }
  // This can run before any grid entry has been chosen. A nextEntry of 0 would otherwise look like
  // a full list when the next grid is registered.
  if (nextEntry <= 0) nextEntry = FirstFreeGridEntry(1);
  // Keeps the fractions of the input grid under their own name; this has to happen before the loop
  // below overwrites them.
  double** input = matrix(first, last, 1, ncols, nrows);
  for (int32_t r = first; r <= last; ++r) {
    for (int32_t c = 0; c <= ncols; ++c) input[r][c] = glacierGrid[r][c];
  }
  RegisterNew(inputFractions, input, first, last, "GlacierizedCells_input", "GlacierizedCells_input", 0);
  // As the annual update leaves them: process 0 holds every cell, the others their own cells.
  for (int32_t r = first; r <= last; ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      // A process other than 0 changes its own cells alone; the rest of its rows keeps the values
      // from the input grids.
      if (subbasinGrid[r][c] == nodata || (rank != 0 && !OwnValidCell(r, c))) continue;
      // Nodata is copied as well, so a cell whose glacier had vanished in the stored state loses
      // the fraction and code that the input grid gives it.
      glacierGrid[r][c] = stored[0][r][c];
      glacierCodeGrid[r][c] = stored[1][r][c];
    }
  }
  for (double** grid : stored) free_matrix(grid, first, last, 1, ncols);
}

// --- the step ---

double schneemodellklasse::SnowModelPotential(int32_t r, int32_t c, double T, bool glacier, double& solid,
                                              double& liquid, double& total, double** snowTemperatureGrid,
                                              double** surfaceTemperatureGrid, double** evaporationGrid,
                                              double** energyGrid, double canopyUnload) {
  // The grids of temperature, evaporation and energy are read and written for the energy balance
  // methods alone. With an index method the kernel still gets the four values, but they start at 0
  // and are dropped at the end.
  const bool energy = snow_cell::UsesEnergyBalance(snowMethod);
  double snowTemperatureValue = 0;
  double surfaceTemperatureValue = 0;
  double evaporationValue = 0;
  double energyValue = 0;
  if (energy) {
    // Each grid may be null. Its value then starts at 0 and is lost after the step, while the
    // others carry on as usual.
    if (snowTemperatureGrid != nullptr) snowTemperatureValue = snowTemperatureGrid[r][c];
    if (surfaceTemperatureGrid != nullptr) surfaceTemperatureValue = surfaceTemperatureGrid[r][c];
    if (evaporationGrid != nullptr) evaporationValue = evaporationGrid[r][c];
    if (energyGrid != nullptr) energyValue = energyGrid[r][c];
  }
  double share = 0;
  double potential = 0;
  // Steps of up to 720 minutes are computed in one call with weight 1. A longer one, such as a
  // daily step of 1440 minutes, is split into a night and a day part with their own temperatures
  // and weights.
  if (interval <= 720) {
    potential = SnowCellStepWith(cellParameters_, cellStepValues_, T, 1, canopyUnload, r, c, glacier, solid, liquid,
                                 total, snowTemperatureValue, surfaceTemperatureValue, evaporationValue, energyValue,
                                 share);
  } else {
    // Each call reports only its own evaporation: the step's is what the night and the day took
    // from the snow, and a step in which neither evaporated keeps the value that came in.
    const double incoming = evaporationValue;
    bool nightEvaporates = false;
    bool dayEvaporates = false;
    // The night comes first and the day continues from the storages and temperatures it leaves, so
    // the two calls cannot be swapped without changing the result.
    potential = SnowCellStepWith(cellParameters_, cellStepValues_, nightTemperatureGrid[r][c], nightFraction,
                                 canopyUnload, r, c, glacier, solid, liquid, total, snowTemperatureValue,
                                 surfaceTemperatureValue, evaporationValue, energyValue, share, &nightEvaporates);
    // Must be saved before the day call, which receives the same variable and may overwrite it.
    const double night = nightEvaporates ? evaporationValue : 0;
    potential += SnowCellStepWith(cellParameters_, cellStepValues_, T, daylightFraction, canopyUnload, r, c, glacier,
                                  solid, liquid, total, snowTemperatureValue, surfaceTemperatureValue,
                                  evaporationValue, energyValue, share, &dayEvaporates);
    const double day = dayEvaporates ? evaporationValue : 0;
    // If the night takes 0.1 and the day does not evaporate, the step's value is 0.1 + 0 = 0.1. If
    // neither evaporates, an incoming 0.3 stays 0.3 and is not counted twice.
    evaporationValue = nightEvaporates || dayEvaporates ? night + day : incoming;
  }
  if (energy) {
    if (snowTemperatureGrid != nullptr) snowTemperatureGrid[r][c] = snowTemperatureValue;
    if (surfaceTemperatureGrid != nullptr) surfaceTemperatureGrid[r][c] = surfaceTemperatureValue;
    if (evaporationGrid != nullptr) evaporationGrid[r][c] = evaporationValue;
    if (energyGrid != nullptr) energyGrid[r][c] = energyValue;
  }
  // The result is the potential melt, summed over both parts of a long step. The caller has to
  // pass it to its bookkeeping, which turns it into actual melt and outflow.
  return potential;
}

// Works through one cell in a fixed order: the snow on the ice-free part, the snow on the glacier,
// then the ice and firn below. The last step needs the snow left on the glacier and its melt, so
// it cannot move up.
void schneemodellklasse::DynamicGlacierCell(int32_t r, int32_t c, double T) {
  // The storages are references into the grids, so what the kernels change is stored at once and
  // later lines see the new values.
  double& solid = solidStorage.grid[r][c];
  double& liquid = liquidStorage.grid[r][c];
  double& glacierSolid = solidOnGlacier.grid[r][c];
  double& glacierLiquid = liquidOnGlacier.grid[r][c];
  const double radiation = glacierRadiationGrid != nullptr ? glacierRadiationGrid[r][c] : 0;
  double S = 0;
  if (glacierMethod == dynamic_glacier::kDynamicSnowModelMelt) {
    // The snow model's own method for both covers; the glacier's reuses the cell's partition.
    const double potential =
        SnowModelPotential(r, c, T, false, solid, liquid, totalStorage.grid[r][c], snowTemperature.grid,
                           surfaceTemperature.grid, snowEvaporationGrid,
                           layerTemperatureMode ? energyBalance.grid : nullptr, 0);
    // The potential may exceed the snow present; the value returned here is what the layers below
    // have to lose. The outflow and melt grids of the cell are set by the same call.
    const double melt =
        snow_step::MeltBookkeeping(solid, liquid, potential, CWH, coverOutflow.grid[r][c], coverMelt.grid[r][c]);
    // Melt moves from solid to liquid: a melt of 3 enters the layers as -3 and is added to the
    // liquid at index 0, so the water is kept within the snow.
    if (soilSnowLayersActive && melt > 0) {
      AddToSnowLayers(r, c, false, 1, -melt, T);
      snowLayerLiquid[r][c][0] += melt;
    }
    // Has to follow the call for the other cover, which stores the snowfall and rainfall that this
    // one reads. The glacier flag keeps it from storing them again and from changing the soil's
    // snow layers.
    const double glacierPotential =
        SnowModelPotential(r, c, T, true, glacierSolid, glacierLiquid, totalOnGlacier.grid[r][c],
                           snowtempOnGlacier.grid, surftempOnGlacier.grid, evaporationOnGlacier.grid,
                           energyOnGlacier.grid, 0);
    S = dynamic_glacier::GlacierSnowBookkeeping(glacierSolid, glacierLiquid, glacierPotential, CWH,
                                                snowMeltOnGlacierGrid[r][c]);
  } else {
    // The other melt methods treat both covers in a single kernel call, which also splits the
    // input water into snow and rain. The totals passed in are those the grids hold before this
    // cell's storages change.
    dynamic_glacier::CoverInput in;
    in.inputWater = inputWaterGrid[r][c];
    in.temperature = T;
    in.radiation = radiation;
    in.previousTotal = totalStorage.grid[r][c];
    in.previousGlacierTotal = totalOnGlacier.grid[r][c];
    const dynamic_glacier::CoverMelt melt =
        dynamic_glacier::BothCoversStep(glacierParameters_, in, solid, liquid, glacierSolid, glacierLiquid);
    // The split is written back to the grids here, as the kernel returns it by value; in the other
    // branch SnowCellStepWith does this.
    snowFraction.grid[r][c] = melt.snowfall;
    rainFraction.grid[r][c] = melt.rainfall;
    coverOutflow.grid[r][c] = melt.outflow;
    coverMelt.grid[r][c] = melt.meltOutflow;
    snowMeltOnGlacierGrid[r][c] = melt.glacierOutflow;
    S = melt.glacierSnowMelt;
    if (soilSnowLayersActive) {
      // Here the snowfall has to be added explicitly, because this kernel has no sink for the
      // layers. It goes in before the melt is taken out, so the layers already hold the new snow
      // at that point.
      if (melt.snowfall > 0) AddToSnowLayers(r, c, false, 1, melt.snowfall, T);
      if (melt.snowMelt > 0) {
        AddToSnowLayers(r, c, false, 1, -melt.snowMelt, T);
        snowLayerLiquid[r][c][0] += melt.snowMelt;
      }
    }
  }
  dynamic_glacier::IceAndFirnInput ice;
  ice.temperature = T;
  ice.radiation = radiation;
  // Nodata, not 0, marks the lack of a debris grid, so that it can be told apart from a glacier
  // with a debris value of 0.
  ice.debris = debrisGrid != nullptr ? debrisGrid[r][c] : nodata;
  // Read after the snow bookkeeping, so this is the snow still lying on the glacier at the end of
  // its own melt.
  ice.glacierSolid = glacierSolid;
  ice.S = S;
  // Works directly on the cell's column of the firn stack, and sets the melt of ice and firn in
  // their grids.
  dynamic_glacier::IceAndFirnStep(glacierParameters_, ice, firnStack[r][c], firn_levels, meltFromIceGrid[r][c],
                                  meltFromFirnGrid[r][c]);
  // firnWE holds its own copy of level 0, made when the stack was registered, and would go stale
  // without this line.
  firnWE.grid[r][c] = firnStack[r][c][0];
}

// Sub-model base: construction from the module's section, step settings, the report of
// floating-point errors, the progress message, the zone ranking and the flow-time reduction.
#include "config/teilmodellklasse.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/fatal.h"
#include "config/control_file.h"
#include "config/hru_entry.h"
#include "framework/diagstream.h"
#include "framework/code_ranking.h"
#include "framework/first_noted_cell.h"
#include "framework/row_loop.h"
#include "parallel/communicator.h"

namespace {

// Whole minutes of an interval, truncated; kept inside the int32 range.
int32_t WholeMinutes(double minutes) {
  // NaN is the one value that differs from itself; it becomes 0 here because the cast below has no
  // defined result for it.
  if (!(minutes == minutes)) return 0;
  const double limit = std::numeric_limits<int32_t>::max();
  // The fraction is dropped towards zero and the result held within plus or minus 2147483647, so
  // 7.5 gives 7 and -0.5 gives 0.
  return static_cast<int32_t>(std::clamp(std::trunc(minutes), -limit, limit));
}

// The zones the module works on: zones when given, else those of the run.
const ZoneSet& ZonesOf(const RunContext& context, const ZoneSet* zones) {
  return zones != nullptr ? *zones : context.domain.zones;
}

std::string Cut(const std::string& text, size_t limit) {
  return text.size() > limit ? text.substr(0, limit) : text;
}

}  // namespace

// Takes the run's settings first, then opens the control file, finds the module's section and
// reads its first two values. If the flow control is not 0, the file stays open, placed behind the
// interval, for further reads from the section; if the module is off, the file is closed again.
teilmodellklasse::teilmodellklasse(DiagStream* diagStream, const std::string& moduleName,
                                   const RunContext& context, bool sectionRequired, const ZoneSet* zones)
    // Without zones only the model-object part is made: it views an empty grid header and band,
    // and the run's output switches, directories, exchange lists and response units.
    : GridFileObject(diagStream, context.preprocessedName,
                     ZonesOf(context, zones).zoneLookup != nullptr ? context.domain : EmptyDomain(),
                     ZonesOf(context, zones).zoneLookup != nullptr ? zones : nullptr, context.domain),
      routingOnly(context.routingOnly),
      subSteps(context.subSteps) {
  // Without a zone lookup no control file is opened and the step settings below are not taken
  // over.
  if (ZonesOf(context, zones).zoneLookup == nullptr) return;

  infoInterval = context.settings.outputControl;
  if (outputList != nullptr) outputList[0] = outputListCount;
  // Grid list entries count from 1, and the first one serves as the zone grid.
  if (gridList != nullptr) zoneGrid = gridList[1].grid;
  // Just the end half is copied: positions 5 to 9 are the end minute, hour, day, month and year.
  // DateKey below takes them in the opposite order, year first.
  for (int k = 5; k < 10; ++k) modelTime[k] = context.modelTime[k];
  endKey = DateKey(modelTime[9], modelTime[8], modelTime[7], modelTime[6], modelTime[5]);
  timeShift = context.settings.timeShift;
  landuseTable = context.landuseTable;
  soilTable = context.soilTable;
  multilayerLanduseTable = context.multilayerLanduseTable;

  // The weight grid is optional. If it is not found, cellWeightGrid is not set here, and RankZones
  // gives a weight of 1 to cells that have no weight row.
  const int32_t weightIndex = FindGrid("RelCellArea", false);
  if (weightIndex > 0) cellWeightGrid = gridList[weightIndex].grid;

  latitude = context.settings.latitude;
  longitude = context.settings.longitude;
  referenceMeridian = context.settings.referenceMeridian;
  // The section is searched by this shortened name, so a module name beyond kNameLimit must appear
  // in the control file in its cut form.
  name = Cut(moduleName, kNameLimit);

  Report(diag, "DEBUG: ", "initializing module ", name);

  controlFile = std::fopen(controlFileName.c_str(), "r");
  if (controlFile == nullptr)
    throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);

  try {
    FindSection("[" + name + "]", true);
  } catch (int code) {
    // Code 17 is tolerated if the section is optional, and the module then counts as switched off.
    // Any other failure, or a required section, ends the construction with the same code.
    if (sectionRequired || code != 17) throw;
    // The module is off; the entry of the missing section stands.
    flowControl = 0;
    std::fclose(controlFile);
    controlFile = nullptr;
    return;
  }

  std::string rest;
  ReadValue(controlFile, "%d", &flowControl, "flow control parameter for ", rest);
  ReadValue(controlFile, "%lf", &interval, "time interval for ", rest);
  textBuffer = rest;

  // timeInterval holds whole minutes, while interval keeps its fraction for the checks and
  // divisions that follow.
  timeInterval = WholeMinutes(interval);
  // Both sides are compared in hours with a tolerance of 1e-5, so equal values pass. With an
  // interval of 60 and a shift of 1440 minutes, 24 exceeds 1.00001 and the run stops. This check
  // also applies to a module whose flow control is 0.
  if (minToIntEnd / 60 > interval / 60 + 1e-5) {
    throw Fatal(diag, error_code::kIntervalTooShort, "\n-------- error --------\n\nthe time step ", interval,
                " minutes as given in the section for the module ", name,
                " \nis shorter than the parameter min_to_int_end with ", minToIntEnd,
                " minutes\nfrom the [program_output]-section which gives the shift from \n"
                "the hour entry of meteo-data to the time step end\n"
                "this parameter (the 4-th in the section [program_output])\n"
                "should be set to 0 if the hour markes the end of the time step\n"
                "e.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to 0\n"
                "and it should set to the variable $time, if the hour marks the time step start\n"
                "e.g. like in \"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time\n\n"
                "-------- error --------");
  }
  // 1440 is the number of minutes in a day; an interval of 60 gives 24 steps.
  stepsPerDay = 1440 / interval;

  if (flowControl == 0) {
    CloseFileOrFail(controlFile, diag, controlFileName);
  }
}

teilmodellklasse::~teilmodellklasse() {
  FreeTracerMemory(false);
}

int32_t teilmodellklasse::GetFlowControl() {
  return flowControl;
}
int32_t teilmodellklasse::GetTimeStep() {
  return WholeMinutes(interval);
}
int32_t teilmodellklasse::GetSubSteps() {
  return subSteps;
}
void teilmodellklasse::SetSubSteps(int32_t number) {
  subSteps = number;
}

// The flag acts as a small state machine: 1 leads to one report and becomes 2, and a call with any
// other value sets it back to 0. A further report therefore needs the flag to be raised to 1
// again.
void teilmodellklasse::ReportFpe(int32_t i1, int32_t i2, int32_t i3, int32_t i4, double a1, double a2,
                                 double a3, double a4, double a5) {
  if (floatingPointErrorFlag != 1) {
    floatingPointErrorFlag = 0;
    return;
  }
  *diag << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4 << "\na1: " << a1
        << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5 << " "
        << "[end-entry]";
  floatingPointErrorFlag = 2;
}

// Stores the current date for an active module before deciding on the message, so the date is kept
// even when nothing is printed.
void teilmodellklasse::WriteTimeMessage(const ModelDate& when, const char* text, const char* extra) {
  if (flowControl == 0) return;
  currentMinute = when.minute;
  currentHour = when.hour;
  currentDay = when.day;
  currentMonth = when.month;
  currentYear = when.year;
  // Inside a parallel region the call ends after storing the date, so the threads do not write
  // progress lines.
  if (omp_in_parallel()) return;

  // The 64-bit copy keeps every * 60 below from overflowing. An interval of zero or less turns the
  // messages off and never reaches the remainder operations.
  const int64_t every = infoInterval;
  if (every <= 0) return;
  const bool subHourly = interval > 0 && interval < 60;
  bool due = every == 1;
  if (!due && subHourly) {
    // Steps below one hour are tested in minutes, including the shift to the interval end. With
    // every = 3, no shift and 06:00, 360 % 180 is 0 and the message is due; at 06:30, 390 leaves
    // 30 and it is not. Hour 0 is left out.
    const int64_t minutes =
        when.hour * 60 + static_cast<int64_t>(std::trunc(minToIntEndHours * 60 + when.minute));
    due = when.hour != 0 && minutes % (every * 60) == 0;
  } else if (!due) {
    // Steps of an hour or more use whole hours: with every = 6 and a shift of 1 hour, hour 5 gives
    // 6 % 6 = 0 and is due.
    due = (when.hour + static_cast<int64_t>(std::trunc(minToIntEndHours))) % every == 0;
  }
  if (!due) return;

  std::string shown = Cut(text != nullptr ? std::string(text) : name, kMessageTextLimit);
  // Short names are padded on the left to 20 characters, which lines up the dates of successive
  // messages; longer ones stay as they are.
  if (shown.size() < 20) shown.insert(0, 20 - shown.size(), ' ');
  const std::string tail = extra != nullptr ? Cut(extra, kMessageTextLimit) : std::string();
  *diag << shown << " " << when.day << "." << when.month << "." << when.year << " " << when.hour;
  if (subHourly) {
    *diag << ":" << when.minute << " h ";
  } else {
    *diag << ". h ";
  }
  *diag << "(time of meteo data)" << tail << "[end-entry]";
}

std::string teilmodellklasse::ZoneGridFileName() {
  const int32_t index = FindGrid("zonegrid_soilmodel", true);
  return index > 0 ? gridList[index].fileName.value_or("zonegrid_soilmodel") : "zonegrid_soilmodel";
}

// Each process searches the rows it holds and the results are then combined, so all processes must
// call this together, even those without a matching cell.
std::string teilmodellklasse::ZoneCodeInGrid(int32_t code) {
  const int32_t index = FindGrid("zonegrid_soilmodel", true);
  std::string text = "the zone grid " + ZoneGridFileName() + " holds the code " + std::to_string(code);
  // The first cell in row order over the rows that each process holds.
  double** grid = index > 0 ? gridList[index].grid : nullptr;
  // Row and column are packed into one number, r * stride + c. Columns run from 1 to ncols, so the
  // remainder stays below the stride. With 100 columns, row 3 and column 7 give 3 * 101 + 7 = 310;
  // 310 / 101 is 3 and 310 % 101 is 7.
  const int64_t stride = static_cast<int64_t>(ncols) + 1;
  constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
  int64_t first = kNone;
  for (int32_t r = 1; grid != nullptr && r <= nrows && first == kNone; ++r) {
    if (grid[r] == nullptr) continue;
    for (int32_t c = 1; c <= ncols; ++c) {
      if (grid[r][c] != code) continue;
      first = r * stride + c;
      break;
    }
  }
  // A smaller number means an earlier row, then an earlier column, so the minimum is the first
  // cell in row order. A process without a match contributes kNone, the largest value, which
  // survives only if nobody found the code.
  first = parallel::Communicator::World().MinimumOverAll(first);
  if (first == kNone) return text;
  return text + " (first in row " + std::to_string(first / stride) + ", column " + std::to_string(first % stride) +
         ")";
}

// Skips blanks, tabs and carriage returns and puts the next character back, so a following read
// still sees the newline, the "#" or the value. The skipped blanks are gone; the end of the file
// counts as a line end.
bool teilmodellklasse::LineEndsHere(FILE* file) {
  int c = std::fgetc(file);
  while (c == ' ' || c == '\t' || c == '\r') c = std::fgetc(file);
  if (c != EOF) std::ungetc(c, file);
  return c == EOF || c == '\n' || c == '#';
}

// Rank 0 collects the codes in one pass and sums the cells per zone in a second; the result is
// then shared with the other processes. All processes must call it together.
void teilmodellklasse::RankZones(double**& zoneGridOut, zone_table_entry*& zoneTableOut,
                                 int32_t*& zoneLookupOut, int32_t& zoneCountOut, int32_t& highestCodeOut) {
  const int32_t index = RequireGrid("zonegrid_soilmodel");
  double** grid = gridList[index].grid;
  zoneGridOut = grid;

  int32_t status = 0;
  CodeRanking ranking(0, kHighestZoneCode, kMaxZones);
  std::vector<zone_table_entry> table;

  if (rank == 0) {
    const std::string fileName = gridList[index].fileName.value_or("");
    *diag << "ranking zones from " << fileName << " for " << name << "[end-entry]";
    // Both passes use this one walk, so each value looked up in the second has been added in the
    // first. Rows that are not held are skipped, and the row extents narrow the columns if
    // present.
    auto validCells = [&](auto&& visit) {
      for (int32_t r = 1; r <= nrows; ++r) {
        if (grid == nullptr || grid[r] == nullptr) continue;
        const int32_t first = rowExtents != nullptr ? rowExtents[r].firstCol : 1;
        const int32_t last = rowExtents != nullptr ? rowExtents[r].lastCol : ncols;
        for (int32_t c = first; c <= last; ++c) {
          if (grid[r][c] != nodata) visit(r, c, grid[r][c]);
        }
      }
    };
    try {
      validCells([&](int32_t, int32_t, double value) {
        const CodeRanking::Outcome outcome = ranking.Add(value);
        if (outcome == CodeRanking::Outcome::kOutOfRange) {
          throw Fatal(diag, error_code::kZoneCodeOutOfRange, "wrong zone index in ", fileName,
                      "!\n Zones have to range from 0 to ", kHighestZoneCode, "!");
        }
        if (outcome == CodeRanking::Outcome::kTooMany)
          throw Fatal(diag, error_code::kTooManyZones, "too much zones in ", fileName, ", (max. ", kMaxZones,
                      "!)");
      });
      ranking.Sort();
      const int32_t n = ranking.Count();
      // Zone positions start at 1, hence n + 1 entries; entry 0 is a filler with code 1 and
      // relative area 1.
      table.assign(n + 1, zone_table_entry{0, 0, 0, 0, 0});
      table[0] = {0, 0, 1, 1, 0};
      for (int32_t k = 1; k <= n; ++k) table[k].zoneCode = ranking.Code(k);

      validCells([&](int32_t r, int32_t c, double value) {
        zone_table_entry& zone = table[ranking.Position(value)];
        double weight = 1;
        if (cellWeightGrid != nullptr && cellWeightGrid[r] != nullptr) {
          // A weight must lie above nodata + 1 to count: with nodata at -9999, anything up to
          // -9998 becomes 0.
          weight = cellWeightGrid[r][c] > nodata + 1 ? cellWeightGrid[r][c] : 0;
        }
        // valueSum counts cells and the other two sums add weights, so two cells weighing 1 and
        // 0.5 give 2, 1.5 and 1.5.
        zone.valueSum += 1;
        zone.weightSum += weight;
        zone.weightedCount += weight;
      });

      if (!SetRelativeAreas(table, cellsize))
        throw Fatal(diag, error_code::kAllCellsNodata, "all cells in ", fileName, " are NODATA!");
      if (n > kMaxSubbasins) {
        throw Fatal(diag, error_code::kTooManyZones, "too much subbasins (", n, ") in ", name, " (max. ",
                    kMaxSubbasins, "). Ende!");
      }
    } catch (int code) {
      // The code is kept instead of thrown on, because the other processes are already heading for
      // Share and would wait there for rank 0.
      status = code;
    }
  }

  // The status travels with the ranking, and the throw comes after it, so that all processes leave
  // with the same code.
  ranking.Share(rank, size, status);
  if (status != 0) throw status;

  const int32_t n = ranking.Count();
  // On the other ranks the table is still empty and needs room for n + 1 entries before the
  // broadcast.
  table.resize(n + 1);
  MPIBcastRecords(table.data(), n);
  const std::vector<int32_t> lookup = ranking.Lookup();

  // The arrays come from new[] and pass to the caller. What the references pointed to before is
  // overwritten, not freed.
  zoneTableOut = new zone_table_entry[n + 1];
  std::copy(table.begin(), table.end(), zoneTableOut);
  zoneLookupOut = new int32_t[lookup.size()];
  std::copy(lookup.begin(), lookup.end(), zoneLookupOut);
  zoneCountOut = n;
  highestCodeOut = ranking.Largest();
}

// Sums the cell counts and weights of the flow-time zones on rank 0, for positions 0 to n. All
// processes have to take part with the same n.
void teilmodellklasse::ReduceFlowTimeZones(flow_time_zone_entry* zones, int32_t n) {
  if (size <= 1 || zones == nullptr || n < 0) return;
  // As zone records, n and RelCellSum are summed like weightSum and weightedCount, while
  // zonenwert and rel stay like code and relArea.
  std::vector<zone_table_entry> records(n + 1);
  for (int32_t k = 0; k <= n; ++k)
    records[k] = {zones[k].n, 0, zones[k].zonenwert, zones[k].rel, zones[k].RelCellSum};
  MPIReduceRecords(records.data(), n, 1);
  // The sums arrive at rank 0; the other processes keep their own partial values.
  if (rank != 0) return;
  for (int32_t k = 0; k <= n; ++k) {
    zones[k].n = records[k].weightSum;
    zones[k].sx = 0;
    zones[k].RelCellSum = records[k].weightedCount;
  }
}

// Works in three steps: collect the values of the master cells per response unit, share them
// between the processes, then write them to the remaining cells of each unit.
void teilmodellklasse::CopyFromMasterCells(double** masters, double** units,
                                           const std::vector<double**>& grids,
                                           const std::vector<double***>& stacks, int32_t levels) {
  // A stack holds layers 0 to levels, and a negative count is treated as 0. Two grids and one
  // stack with levels = 3 take 2 + 1 * 4 = 6 values per unit.
  const size_t stackWidth = static_cast<size_t>(std::max(levels, 0)) + 1;
  const size_t width = grids.size() + stacks.size() * stackWidth;
  masterValues.Begin(hruList != nullptr ? hruList->size() : 0, width);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      // A cell with a value in masters is a master cell, and that value is its unit. The second
      // loop takes the opposite case, nodata in masters, and reads the unit from units.
      if (!OwnValidCell(r, c) || masters[r][c] == nodata) continue;
      const int64_t unit = masterValues.UnitOf(masters[r][c]);
      if (unit < 0) continue;
      double* values = masterValues.Of(static_cast<size_t>(unit));
      for (double** grid : grids) *values++ = grid[r][c];
      for (double*** stack : stacks) {
        for (size_t k = 0; k < stackWidth; ++k) *values++ = stack[r][c][k];
      }
    }
  });
  // Sharing must come between the two loops, since a unit's master cell can lie in the rows of
  // another process.
  masterValues.Share();
  FirstNotedCell firstUnknown(ncols);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c) || masters[r][c] != nodata) continue;
      const int64_t unit = masterValues.UnitOf(units[r][c]);
      if (unit < 0 || masterValues.Missing(static_cast<size_t>(unit))) {
        // The cell is noted and the loop goes on; the error is raised after the loop and names the
        // noted cell.
        firstUnknown.Note(r, c);
        continue;
      }
      // Values are read back in the order in which they were stored: the grids first, then each
      // stack layer by layer. A change to one loop needs the same change in the other.
      const double* values = masterValues.Of(static_cast<size_t>(unit));
      for (double** grid : grids) grid[r][c] = *values++;
      for (double*** stack : stacks) {
        for (size_t k = 0; k < stackWidth; ++k) stack[r][c][k] = *values++;
      }
    }
  });
  if (!firstUnknown.Found()) return;
  const int32_t r = firstUnknown.Row();
  const int32_t c = firstUnknown.Column();
  throw Fatal(diag, error_code::kResponseUnitMismatch, "the response unit ", units[r][c],
              " of the cell in row ", r, ", column ", c, " of ", name,
              " has no master cell in the unit list");
}

// Reports the unusable value and returns the error code without throwing, which leaves the throw
// to the caller. A grid without a file name is shown under its identifier.
int teilmodellklasse::UnusableValuesEntry(const std::string& identifier, const GridValueCheck& check,
                                          const std::string& expected) {
  const grid_list_entry& entry = gridList[RequireGrid(identifier)];
  return Fatal(diag, error_code::kUnusableGridContent, "grid ", identifier, " (file ",
               entry.fileName.value_or(identifier), ") holds ", check.Value(), " in ", check.Where(), check.Others(),
               ", a cell of the basin; expected ", expected);
}

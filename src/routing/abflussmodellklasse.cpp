// Discharge routing: construction from "[routing_model]", the routed-discharge statistics, the
// observed discharge table, the getters and the release.
#include "routing/abflussmodellklasse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/fatal.h"
#include "common/string_helpers.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "framework/diagstream.h"
#include "routing/lake_table.h"

namespace {

// Size in bytes handed to the observed table's ReadHeader as its block size.
constexpr uint64_t kObservedBlockBytes = 1000000;
// Bounds of the table rows and sub-intervals: far beyond any sound table, they keep the per-channel
// arrays within memory for any input.
constexpr int32_t kMaxTableIntervals = 100000;
constexpr int32_t kMaxSubintervals = 10000;

// Years up to 999 count from 1900, so 98 becomes 1998 and 104 becomes 2004, while 2004 stays as it
// is. The start date search and the stored window date both go through this, so they compare and
// keep full years.
int ObservedFullYear(int year) {
  return year <= 999 ? year + 1900 : year;
}

// Skips the rest of the current line with its line end.
void RoutingSkipLine(FILE* file) {
  // An int, not a char, so that EOF stays distinct from each byte value. At the end of the file
  // the loop simply stops and reports nothing; the next read has to notice it.
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
}

}  // namespace

// Builds the module in two nested try levels. The inner one frees what was already made, because a
// destructor does not run for an object whose constructor throws; the outer one turns the failure
// into the code the caller receives. Configure needs the control file open, so the file is closed
// only after the set-up.
abflussmodellklasse::abflussmodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                         const RunContext& context, statistics_registry_entry* registry,
                                         int32_t registryCapacity, int64_t startMinute, int64_t startHour,
                                         int64_t startDay, int64_t startMonth, int64_t startYear,
                                         int32_t tracers, tracer_entry* tracerEntries, int32_t readStorageSwitch,
                                         const ZoneSet* zones) try
    : teilmodellklasse(diag, sectionName, context, true, zones) {
  result = 0;
  modelTime[0] = startMinute;
  modelTime[1] = startHour;
  modelTime[2] = startDay;
  modelTime[3] = startMonth;
  modelTime[4] = startYear;
  runContext = &context;
  zoneSet = zones != nullptr ? zones : &context.domain.zones;
  readStorageGrids = readStorageSwitch;
  lakeTracerCount = std::max(0, tracers);
  try {
    if (rank != 0) {
      // The routing runs on process 0 alone.
      routingOnProcess0 = flowControl;
      // With flowControl at 0 the getters return null and DeleteModule skips its output on these
      // processes; routingOnProcess0 keeps the original switch, so they still know whether process
      // 0 routes.
      flowControl = 0;
      CloseControlFile();
      return;
    }
    routingOnProcess0 = 1;
    if (flowControl != 0) {
      // Set before Configure, which passes the table on to the routing descriptions.
      tracerTable = tracerEntries;
      Configure(tracers, registry, registryCapacity);
      int32_t status = 0;
      InitTracers(status, tracers, tracerEntries, registry, registryCapacity);
      if (status != 0) throw status;
    }
    CloseControlFile();
  } catch (...) {
    // Must happen here and not in the outer handler: there the members are already destroyed.
    FreeOwn();
    throw;
  }
} catch (...) {
  // In the handler of a constructor's function try block the members no longer exist, so it works
  // with the parameter alone. It cannot return normally; the exception leaves in any case.
  throw ConstructionFailureCode(result);
}

abflussmodellklasse::~abflussmodellklasse() {
  FreeOwn();
}

void abflussmodellklasse::CloseControlFile() {
  CloseFileOrFail(controlFile, diag, controlFileName);
}

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa". An empty pattern would match at each position, hence the early 0.
int32_t abflussmodellklasse::CountOccurrences(const std::string& text, const std::string& pattern) {
  if (pattern.empty()) return 0;
  int32_t count = 0;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) ++count;
  return count;
}

// A code is a subbasin when the lookup gives it a position from 1 to numSubbasins. The range test
// comes first because the code indexes the lookup directly. Configure sets numSubbasins before the
// column descriptors are checked with this.
bool abflussmodellklasse::IsSubbasin(int32_t code) const {
  if (code < 0 || code > highestZoneCode || zoneLookup == nullptr) return false;
  const int32_t position = zoneLookup[code];
  return position >= 1 && position <= numSubbasins;
}

// Returns 0 for a code that is no subbasin. Real positions start at 1, so 0 can serve as "none",
// and the per-position arrays carry an extra entry 0.
int32_t abflussmodellklasse::PositionOf(int32_t code) const {
  return IsSubbasin(code) ? zoneLookup[code] : 0;
}

// Reads the section and sizes the arrays in a fixed order. The head, the column descriptors, the
// offset and the description texts are read one after another from the same open file, so their
// calls must follow the layout of the file. The discharge statistic is made late because it moves
// the file position to another section.
void abflussmodellklasse::Configure(int32_t tracers, statistics_registry_entry* registry, int32_t capacity) {
  *diag << "file "
        << "abfluss"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // The value 2 of flowControl asks for the comparison with observed discharge; OpenObservedTable
  // takes it back when the table does not exist.
  useObservedDischarge = flowControl == 2 ? 1 : 0;
  numSubbasins = zoneCount;
  // One more than the number of subbasins, as positions count from 1: three subbasins give arrays
  // of four entries.
  const size_t positions = static_cast<size_t>(numSubbasins) + 1;
  // Two rows over the positions: row 0 takes the relative areas of the zone table, row 1 keeps
  // 1.0.
  abfrel.assign(2, std::vector<double>(positions, 1.0));
  for (size_t i = 0; i < positions; ++i) abfrel[0][i] = zoneTable[i].relativeArea;
  // The row pointers point into the vectors above, so abfrel must not be resized while they are in
  // use. The same holds for the other members whose names end in Rows and that are filled here.
  abfrelRows = {abfrel[0].data(), abfrel[1].data()};
  observedColumn.assign(positions, 0);

  ReadHead();
  ReadColumnDescriptors();
  std::string rest;
  ReadValue(controlFile, "%d", &rsquareOffset, "Zeitoffset fuer Beginn der R-square-Berechnung fuer ", rest);
  const std::vector<std::string> texts = ReadDescriptionTexts();
  ReportTotals();

  const size_t tracerRows = static_cast<size_t>(tracers) + 1;
  // Row 0 plus one row per tracer, each over the positions.
  maxirrig.assign(tracerRows, std::vector<double>(positions, 0.0));
  maxirrigFromReservoirs.assign(tracerRows, std::vector<double>(positions, 0.0));
  for (size_t t = 0; t < tracerRows; ++t) {
    maxirrigRows.push_back(maxirrig[t].data());
    maxirrigFromReservoirsRows.push_back(maxirrigFromReservoirs[t].data());
  }
  positionValues.assign(positions, 0.0);
  // The tributaries of the network: every "OL", "SUMTRIB" and joined code once, and the end mark.
  const size_t tributarySlots =
      std::max(2 * static_cast<size_t>(numSubbasins) + 1,
               static_cast<size_t>(totals.tributaries + totals.summedTributaries + totals.joinedCodes) + 2);
  // Row 0 is the tributary list and may be longer than the two rows over the positions. With 3
  // subbasins, one "OL", one "SUMTRIB" and no joined code it gets max(2*3+1, 2+2) = 7 entries.
  routingTarget = {std::vector<int32_t>(tributarySlots, 0), std::vector<int32_t>(positions, 0),
                   std::vector<int32_t>(positions, 0)};
  routingTargetRows = {routingTarget[0].data(), routingTarget[1].data(), routingTarget[2].data()};

  // Sets the switch tested next, and has to come before the descriptions are built, since they are
  // handed the switch too.
  ReadLakeModelSection("[lake_model]");
  // The water that falls on the lakes is kept only for the lake model.
  if (lakeModelActive != 0) {
    MakePrecipitationOnLakes();
    MakeLakeTracerGrids(1, nrows);
  }

  efficiencyLin.assign(kObservedWindowRows, std::vector<efficiency_record>(positions));
  efficiencyLog.assign(kObservedWindowRows, std::vector<efficiency_record>(positions));
  // Bundles what each description needs from this module. Much of it is pointers and switches read
  // above, so it can be filled only once the head, the zones and the lake section are known.
  RoutingDescriptionShared shared;
  shared.context = runContext;
  shared.tracerTable = tracerTable;
  shared.zones = zoneSet;
  shared.numSubbasins = numSubbasins;
  shared.timeStep = interval;
  shared.minToIntEndHours = minToIntEndHours;
  shared.tracerCount = tracers;
  shared.abfrel = abfrelRows.data();
  shared.codeToPosition = zoneLookup;
  shared.largestZoneCode = highestZoneCode;
  shared.lakeModelActive = lakeModelActive;
  shared.readStorageGrids = readStorageGrids;
  shared.subint = subint;
  shared.useObservedDischarge = useObservedDischarge;
  shared.qMin = qMin;
  shared.qMax = qMax;
  shared.numIntervals = numIntervals;
  shared.totalInflows = totals.inflows;
  for (int i = 0; i < 5; ++i) shared.start[i] = modelTime[i];
  routings.clear();
  // The empty first entry lets the descriptions be numbered from 1, in step with the index i + 1
  // given to BuildDescription. Loops over routings must therefore test for null.
  routings.emplace_back();  // index 0 holds no description
  for (size_t i = 0; i < texts.size(); ++i) BuildDescription(texts[i], static_cast<int32_t>(i) + 1, shared);
  FinishNetwork();

  MakeDischargeStatistic(registry, capacity);
  // Slots for the subbasins and for the inflows, plus the unused slot 0: 3 subbasins and 2 inflows
  // give 6.
  const size_t slots = static_cast<size_t>(numSubbasins + totals.inflows) + 1;
  // The buffers start as null pointers; this only makes room for one per tracer row and slot.
  translationBuffer.assign(tracerRows, std::vector<double*>(slots, nullptr));
  positionFlowPerSubinterval.assign(
      tracerRows, std::vector<std::vector<double>>(static_cast<size_t>(subint) + 1, std::vector<double>(slots, 0.0)));
  OpenObservedTable();
}

// Reads the line of the water-level-discharge tables and then the two file names. Nothing is
// stored in the members until the four numbers have passed the checks, and the first check that
// fails decides the message.
void abflussmodellklasse::ReadHead() {
  double values[3] = {0, 0, 0};
  int32_t splitting = 0;
  const int read = std::fscanf(controlFile, "%lf %lf %lf %d", &values[0], &values[1], &values[2], &splitting);
  if (read != 4) {
    throw Fatal(diag, error_code::kControlFileValue,
                "values for min/max specific discharge and/or discharge and time interval splitting   \n"
                "not found in control file");
  }
  // The tables need qMax > qMin > 0, at least one interval and one sub-interval.
  std::string problem;
  // The tests are written as negated comparisons, so a NaN fails them as well. The maximum is
  // compared with a minimum already known to be valid: 0.5 and 0.5 is refused because the maximum
  // must be larger.
  if (!std::isfinite(values[0]) || !(values[0] > 0)) {
    problem = "the minimum specific discharge is not a number above 0";
  } else if (!std::isfinite(values[1]) || !(values[1] > values[0])) {
    problem = "the maximum specific discharge is not a number above the minimum";
  } else if (!std::isfinite(values[2]) || !(values[2] >= 1) || values[2] > kMaxTableIntervals) {
    problem = "the number of intervals of the tables is not a number from 1 to " + std::to_string(kMaxTableIntervals);
  } else if (splitting < 1 || splitting > kMaxSubintervals) {
    problem = "the number of sub-intervals per step is not a whole number from 1 to " +
              std::to_string(kMaxSubintervals);
  }
  if (!problem.empty()) {
    throw Fatal(diag, error_code::kControlFileValue, "section [routing_model] of ", controlFileName,
                ", line of the water-level-discharge tables: ", problem, " (read: minimum ", values[0], ", maximum ",
                values[1], " l/s/km2, ", values[2], " intervals, ", splitting, " sub-intervals)");
  }
  qMin = values[0];
  qMax = values[1];
  numIntervals = values[2];
  subint = splitting;
  // fscanf stops right behind the fourth number; without this the next read would start in the
  // remainder of the same line.
  RoutingSkipLine(controlFile);
  std::string rest;
  // The width in the format strings must not exceed kFileNameLimit, as the buffer has room for
  // that many characters and the closing zero.
  char statFile[kFileNameLimit + 1] = {};
  ReadValuePair(controlFile, "%2400s %d", statFile, &dischargeStatCode, "name of the Qstatfiles for ", rest);
  dischargeStatFile = statFile;
  char observed[kFileNameLimit + 1] = {};
  ReadValue(controlFile, "%2400s", observed, "name of spec.discharge files for ", rest);
  observedFile = observed;
}

// Fills observedColumn, which maps a subbasin's position to its column in the observed table.
// Subbasins without a descriptor keep 0, and when a code appears twice the later line wins. A
// count of 0 or less reads no descriptor.
void abflussmodellklasse::ReadColumnDescriptors() {
  std::string rest;
  int32_t count = 0;
  ReadValue(controlFile, "%d", &count, "number column descriptors for", rest);
  for (int32_t i = 1; i <= count; ++i) {
    // Tested inside the loop: with 3 subbasins and a count of 4, three descriptors are read before
    // the fourth ends the run.
    if (i > numSubbasins) {
      throw Fatal(diag, error_code::kControlFileValue, "too much column descriptors (", count,
                  ") in routing model (more than sub basins: ", numSubbasins, ")");
    }
    int32_t code = 0;
    int32_t column = 0;
    if (std::fscanf(controlFile, "%d", &code) != 1) {
      throw Fatal(diag, error_code::kControlFileValue,
                  "error reading a subbasin index for column indexing in routing model");
    }
    if (std::fscanf(controlFile, "%d", &column) != 1) {
      throw Fatal(diag, error_code::kControlFileValue,
                  "error reading a column number for column indexing in routing model");
    }
    if (!IsSubbasin(code)) {
      throw Fatal(diag, error_code::kControlFileValue, "there is no subbasin with code ", code,
                  " for column indexing in routing model (descriptor ", i, " in ", controlFileName, ")");
    }
    observedColumn[static_cast<size_t>(PositionOf(code))] = column;
    // Drops whatever follows the two numbers, so a remark at the end of a descriptor line does no
    // harm to the next read.
    RoutingSkipLine(controlFile);
  }
}

// Writes the element counts to the log. Tributaries joining at the start are the summed ones plus
// the joined codes, but joined codes do not count as channels: 2 "OL", 1 "SUMTRIB" and 3 joined
// codes give 6 tributaries and 3 channels.
void abflussmodellklasse::ReportTotals() {
  const RoutingElementCounts& t = totals;
  Report(diag, "DEBUG: ", "number inbetween areas (routings)    : ", numRoutings);
  Report(diag, "DEBUG: ", "number tributaries  total      (OL)  : ",
         t.joinedCodes + t.tributaries + t.summedTributaries);
  Report(diag, "DEBUG: ", " - flowing into another at the end   : ", t.tributaries);
  Report(diag, "DEBUG: ", " - flowing into another at the start : ", t.summedTributaries + t.joinedCodes);
  Report(diag, "DEBUG: ", "so the total of routingchannels is   : ", t.summedTributaries + t.tributaries);
  Report(diag, "DEBUG: ", "number of inflows              (ZL)  : ", t.inflows);
  Report(diag, "DEBUG: ", "number of abstractions         (AL)  : ", t.abstractions);
  Report(diag, "DEBUG: ", "number reservoirs              (SP)  : ", t.reservoirs);
}

void abflussmodellklasse::MakePrecipitationOnLakes() {
  const int32_t index = FirstFreeGridEntry(1);
  if (index == 0) throw Fatal(diag, error_code::kGridListFull, "no more free grids in memory, (max. ", 1000, ")!");
  // The pointer is kept before the grid is registered, and the index after it. If registering
  // throws, FreeOwn frees the matrix without releasing a list entry that was never taken.
  precipitationOnLakes = matrix(1, nrows, 1, ncols, nrows);
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 0; c <= ncols; ++c) precipitationOnLakes[r][c] = 0;
  }
  RegisterGrid(index, "PrecOnLakes", precipitationOnLakes, nullptr, 1, "PrecOnLakes", 0, 1, nrows);
  precipitationOnLakesIndex = index;
}

// Makes one registered grid per tracer for the given rows, with entry 0 left null. The row range
// is stored because FreeOwn must free each matrix with the bounds it was allocated with.
void abflussmodellklasse::MakeLakeTracerGrids(int32_t first, int32_t last) {
  lakeTracerFirstRow = first;
  lakeTracerLastRow = last;
  lakeTracerValues.assign(static_cast<size_t>(lakeTracerCount) + 1, nullptr);
  lakeTracerValueIndex.assign(static_cast<size_t>(lakeTracerCount) + 1, 0);
  for (int32_t t = 1; t <= lakeTracerCount; ++t) {
    const int32_t index = FirstFreeGridEntry(1);
    if (index == 0) throw Fatal(diag, error_code::kGridListFull, "no more free grids in memory, (max. ", 1000, ")!");
    double** grid = matrix(first, last, 1, ncols, nrows);
    for (int32_t r = first; r <= last; ++r) {
      // Starts at nodata, not 0, so that a cell without a value can be told from one with a
      // concentration of 0; the lake's storage sum leaves out nodata cells.
      for (int32_t c = 0; c <= ncols; ++c) grid[r][c] = nodata;
    }
    const std::string name = LakeTracerGridName(t);
    lakeTracerValues[static_cast<size_t>(t)] = grid;
    RegisterGrid(index, name, grid, nullptr, 1, name, 0, first, last);
    lakeTracerValueIndex[static_cast<size_t>(t)] = index;
  }
}

// Makes the statistics of the routed discharge and of the water in the channels. Each gets its own
// copy of the zone table with cleared sums, so neither adds to the other's sums or to those of the
// zone table. The constructors receive pointers into these copies.
void abflussmodellklasse::MakeDischargeStatistic(statistics_registry_entry* registry, int32_t capacity) {
  dischargeZones.assign(zoneTable, zoneTable + numSubbasins + 1);
  for (zone_table_entry& zone : dischargeZones) zone.weightSum = zone.valueSum = zone.weightedCount = 0;
  int32_t error = 0;
  std::string file = dischargeStatFile;
  dischargeStatistic = std::make_unique<routstatistic>(
      error, diag, nullptr, 0, 0, dischargeZones.data(), abfrel[0].data(), numSubbasins, dischargeStatCode, 5,
      file, defaultOutputDirectory, outputListCount, outputList, interval < 60);
  dischargeUnit = ReadDischargeUnit();
  if (error != 0) throw error;
  // The unit changes the title here: 0 is mm per subbasin, 1 is m3 per second, and another number
  // is accepted but labelled as unknown.
  const char* title = dischargeUnit == 0   ? "routed discharge [mm per subbasin] "
                      : dischargeUnit == 1 ? "routed discharge [ m3 per sec ] "
                                           : "routed discharge (unknown measure)";
  dischargeStatistic->WriteHeader(title, name, registry, capacity);
  channelZones.assign(zoneTable, zoneTable + numSubbasins + 1);
  for (zone_table_entry& zone : channelZones) zone.weightSum = zone.valueSum = zone.weightedCount = 0;
  std::string store = TaggedFileName(dischargeStatFile, "_store");
  // Uses the discharge file's name with a tag, so that the two statistics do not share a file. The
  // error variable is still 0 here, because a failure of the first constructor has already been
  // thrown.
  channelStatistic = std::make_unique<zonalstatistic>(
      error, diag, nullptr, 0, 0, channelZones.data(), numSubbasins, zonalstatistic::StoreCode(dischargeStatCode), 5,
      store, defaultOutputDirectory, outputListCount, outputList, interval < 60);
  if (error != 0) throw error;
  channelStatistic->WriteHeader("water in the channels [mm per subbasin] ", name, registry, capacity);
}

// Looks up another section of the control file, skips two lines from where FindSection leaves it
// and reads the unit from the line after them. It moves the file position, so sequential reads of
// the routing section must be finished before.
int32_t abflussmodellklasse::ReadDischargeUnit() {
  FindSection("[output_interval]", true);
  RoutingSkipLine(controlFile);
  RoutingSkipLine(controlFile);
  std::string rest;
  int32_t unit = 0;
  ReadValue(controlFile, "%d", &unit, "unit of the routed discharge in [output_interval] for ", rest);
  return unit;
}

// Opens the observed discharge, searches for the start of the run and fills a window of rows. Row
// 10 of the window is the start row, the rows after it are the following table rows, and rows 0 to
// 9 are copies of row 10. Columns count from 1.
void abflussmodellklasse::OpenObservedTable() {
  observedTable = std::make_unique<TimeSeriesTable>();
  int64_t rowsRead = 0;
  try {
    observedTable->ReadHeader(diag, observedFile, 0, kObservedBlockBytes);
    // A table that does not exist is no error: the run goes on without comparison. The null table
    // later tells DeleteModule not to write the efficiency.
    if (observedTable->State() == TimeSeriesTable::kNoFile) {
      Report(diag, "INFO: ", "error opening ", observedFile,
             "\nRouting will be done without comparison to observed discharge data!");
      observedTable.reset();
      observedRowsPastEnd = 10;
      useObservedDischarge = 0;
      return;
    }
    if (observedTable->State() == TimeSeriesTable::kReadError) throw error_code::kObservedTable;
    Report(diag, "INFO: ", "looking for starting date in ", observedFile);
    numObservedColumns = static_cast<int32_t>(observedTable->ColumnCount());
    // A descriptor that points beyond the last column is reset to 0, the value of a subbasin
    // without one; otherwise it would index past the end of a window row.
    for (int32_t& column : observedColumn) {
      if (column > numObservedColumns) column = 0;
    }
    observedWindow.assign(kObservedWindowRows, std::vector<double>(static_cast<size_t>(numObservedColumns) + 1, 0));
    observedRowsPastEnd = 0;
    observedTable->SetRow(-1);
    int previousDay = -1;
    bool pastEnd = false;
    while (true) {
      observedTable->NextRow();
      // When the table ends before the start date is found, pastEnd is already set for row 10, so
      // the window from there on holds kOutside.
      if (observedTable->State() == TimeSeriesTable::kPastEnd) {
        ++observedRowsPastEnd;
        pastEnd = true;
        break;
      }
      ++rowsRead;
      int year = 0, month = 0, day = 0, hour = 0, minute = 0;
      observedTable->GetDate(year, month, day, hour, minute);
      year = ObservedFullYear(year);
      // A day smaller than the one before marks a new month and prints one progress dot. The start
      // value -1 keeps the first row from printing one.
      if (day < previousDay) {
        *diag << ".";
        std::fflush(stdout);
      }
      previousDay = day;
      // Minutes are not compared, so the search stops at the first row within the starting hour.
      if (year == modelTime[4] && month == modelTime[3] && day == modelTime[2] && hour == modelTime[1]) break;
    }
    *diag << "[end-entry]";
    for (int32_t row = 10; row < kObservedWindowRows; ++row) {
      // Row 10 takes the table row at which the search stopped; only the later rows move the table
      // on.
      if (row > 10) {
        observedTable->NextRow();
        if (observedTable->State() == TimeSeriesTable::kPastEnd) {
          ++observedRowsPastEnd;
          pastEnd = true;
        } else {
          ++rowsRead;
        }
      }
      // Window column c holds table value c - 1, which is why descriptors number the columns from
      // 1. Once the table has ended, the remaining rows are filled with kOutside.
      for (int32_t c = 1; c <= numObservedColumns; ++c)
        observedWindow[row][c] = pastEnd ? TimeSeriesTable::kOutside : observedTable->GetValue(c - 1);
    }
    for (int32_t row = 0; row < 10; ++row) observedWindow[row] = observedWindow[10];
    // Keeps the date of the last row in the window. When the table ended early there is no such
    // row and observedDate stays as it was.
    if (!pastEnd) {
      int y = 0, m = 0, d = 0, h = 0, mi = 0;
      observedTable->GetDate(y, m, d, h, mi);
      observedDate[0] = ObservedFullYear(y);
      observedDate[1] = m;
      observedDate[2] = d;
      observedDate[3] = h;
    }
  } catch (int) {
    // Handles exceptions of type int; others pass through unchanged. rowsRead counts the rows that
    // were read, so the message names the one after them.
    throw Fatal(diag, error_code::kObservedTable, "error analysing or reading ", observedFile, " at row ",
                rowsRead + 1,
                " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)");
  }
}

// Runs after a failed construction, from DeleteModule and again from the destructor. Each step
// therefore tests what it frees and clears it afterwards, so a repeated call finds nothing left to
// do.
void abflussmodellklasse::FreeOwn() {
  if (controlFile != nullptr) {
    std::fclose(controlFile);
    controlFile = nullptr;
  }
  if (dischargeStatistic != nullptr) dischargeStatistic->Free();
  dischargeStatistic.reset();
  if (channelStatistic != nullptr) channelStatistic->Free();
  channelStatistic.reset();
  if (observedTable != nullptr) observedTable->ReleaseBuffers();
  observedTable.reset();
  FreeTracers();
  routingInputTable.ReleaseBuffers();
  routings.clear();
  // The entries are bare pointers to levels, volume changes and areas of reservoirs, so the map is
  // emptied together with the routings and must not be read after them.
  levelMap.clear();
  lakeBypass.clear();
  // The list entry is released before the matrix behind it is freed. An index of 0 means that the
  // grid was never registered.
  if (precipitationOnLakesIndex > 0 && gridList != nullptr) ReleaseGrid(precipitationOnLakesIndex);
  precipitationOnLakesIndex = 0;
  if (precipitationOnLakes != nullptr) free_matrix(precipitationOnLakes, 1, nrows, 1, ncols);
  precipitationOnLakes = nullptr;
  for (size_t t = 1; t < lakeTracerValues.size(); ++t) {
    if (lakeTracerValueIndex[t] > 0 && gridList != nullptr) ReleaseGrid(lakeTracerValueIndex[t]);
    if (lakeTracerValues[t] != nullptr) free_matrix(lakeTracerValues[t], lakeTracerFirstRow, lakeTracerLastRow, 1, ncols);
  }
  lakeTracerValues.clear();
  lakeTracerValueIndex.clear();
  lakeTracerStacks.clear();
}

// Writes the final results first and releases afterwards, because the storage content and the
// efficiency need the states, the table and the statistics that FreeOwn removes. The base class
// comes last.
void abflussmodellklasse::DeleteModule() {
  if (flowControl > 0) {
    // The states exist once the runoff input has set up the channels.
    if (status == 1 && rank == 0 && Qg != nullptr && !positionFlow.empty()) WriteStorageContent();
    ReleaseStorageFileName();
    if (status == 1 && rank == 0 && observedTable != nullptr && dischargeStatistic != nullptr) {
      // WriteEfficiency takes arrays of row pointers, so the rows of the two window-sized tables
      // are listed here; the lists live just for the call.
      std::vector<efficiency_record*> lin, log;
      for (int32_t s = 0; s < kObservedWindowRows; ++s) {
        lin.push_back(efficiencyLin[s].data());
        log.push_back(efficiencyLog[s].data());
      }
      dischargeStatistic->WriteEfficiency(lin.data(), log.data());
    }
  }
  for (std::unique_ptr<routingclass>& routing : routings) {
    // Entry 0 is null by design, and the descriptions must get their own DeleteModule before
    // FreeOwn destroys them.
    if (routing != nullptr) routing->DeleteModule();
  }
  FreeOwn();
  abfrel.clear();
  abfrelRows.clear();
  maxirrig.clear();
  maxirrigRows.clear();
  maxirrigFromReservoirs.clear();
  maxirrigFromReservoirsRows.clear();
  routingTarget.clear();
  routingTargetRows.clear();
  translationBuffer.clear();
  positionFlowPerSubinterval.clear();
  observedWindow.clear();
  efficiencyLin.clear();
  efficiencyLog.clear();
  positionFlow.clear();
  positionFlowRows.clear();
  perSubintervalRows.clear();
  perSubintervalTracers.clear();
  translationRows.clear();
  observedRows.clear();
  ownRunoff.clear();
  ownRunoffRows.clear();
  Qg = nullptr;
  modelobject::DeleteModule();
}

void abflussmodellklasse::ReleaseStorageFileName() {
  storageFileName.clear();
}





// Null when the routing is switched off or not set up, as on processes other than 0, so callers
// must test it. The rows remain property of this module and become invalid with DeleteModule. The
// first index is the tracer row, the second the position.
double** abflussmodellklasse::GetMaxIrrig() {
  return flowControl != 0 && !maxirrigRows.empty() ? maxirrigRows.data() : nullptr;
}
double** abflussmodellklasse::GetMaxIrrigFromReservoirs() {
  return flowControl != 0 && !maxirrigFromReservoirsRows.empty() ? maxirrigFromReservoirsRows.data() : nullptr;
}
// The three rows differ in length: row 0 is sized for the tributary list, rows 1 and 2 for the
// positions.
int32_t** abflussmodellklasse::GetRoutingTarget() {
  return flowControl != 0 && !routingTargetRows.empty() ? routingTargetRows.data() : nullptr;
}
// Row 0 holds the relative areas by position and row 1 was set to 1.0; null follows the same rule
// as for the getters above.
double** abflussmodellklasse::GetAbfrel() {
  return flowControl != 0 && !abfrelRows.empty() ? abfrelRows.data() : nullptr;
}



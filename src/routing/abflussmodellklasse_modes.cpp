// Discharge routing: the routing-only run, which reads the total runoff of every subbasin from
// the table of a former run, and the exchange of the lake cells' values between the processes.
#include <algorithm>
#include <cstdio>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/grid_value_check.h"
#include "gridio/gridfileobject.h"
#include "parallel/communicator.h"
#include "routing/abflussmodellklasse.h"

namespace {

// Goes to ReadHeader as the size of the blocks in which the table is read, which is why
// IsRoutingModeInputEnd has to look at both the block state and the row within the block.
constexpr uint64_t kRoutingInputBlockBytes = 1000000;

// Years up to 999 count from 1900: 85 becomes 1985 and 101 becomes 2001, while 1985 stays as it
// is. The search for the start date and TakeRoutingInputRow both convert with it, so their dates
// compare equally with modelTime.
int RoutingInputYear(int year) {
  return year <= 999 ? year + 1900 : year;
}

// Consumes the rest of the current line including its line end. At the end of the file it returns
// silently, so a section that is too short can only show in the read that follows.
void SkipControlLine(FILE* file) {
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
}

}  // namespace

// Allocates the runoff arrays, takes the table's name from the control file, opens the table and
// advances it to the start date. A non-empty ownRunoff afterwards tells the other routing-only
// methods that this process has input. numSubbasins must be final before the call, because it
// sizes the rows and is checked against the table.
void abflussmodellklasse::InitRoutingMode() {
  const size_t tracerRows = static_cast<size_t>(tracerCount) + 1;
  // Row 0 holds the total runoff and rows 1..tracerCount the tracers; columns are subbasin
  // positions from 1. TakeRoutingInputRow writes row 0 alone, so the tracer rows keep these zeros.
  ownRunoff.assign(tracerRows, std::vector<double>(static_cast<size_t>(numSubbasins) + 1, 0.0));
  ownRunoffRows.assign(tracerRows, nullptr);
  // Qg gets raw pointers into the vectors, so ownRunoff must not be resized or reassigned
  // afterwards without rebuilding these rows.
  for (size_t t = 0; t < tracerRows; ++t) ownRunoffRows[t] = ownRunoff[t].data();
  Qg = ownRunoffRows.data();
  if (tracerCount > 0) {
    Report(diag, "INFO: ", "the total-runoff table of a routing-only run holds no tracer concentrations: the ",
           tracerCount, " tracer(s) enter the routing with concentration 0");
  }

  controlFile = std::fopen(controlFileName.c_str(), "rt");
  if (controlFile == nullptr)
    throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName, " (in initialize routingmode)");
  FindSection("[unsatzon_model]", true);
  // The file name is found by its place in the section, not by a key: a line added or removed
  // among these 20 makes the next read take the wrong line.
  for (int line = 1; line <= 20; ++line) SkipControlLine(controlFile);
  char file[kFileNameLimit + 1] = {};
  int32_t code = 0;
  std::string rest;
  // The width 2400 in the format repeats kFileNameLimit, and the buffer has one more character for
  // the terminator; change them together.
  ReadValuePair(controlFile, "%2400s %d", file, &code, "name of the Qgstatfiles in ", rest);
  routingInputFile = file;
  AddDefaultPath(defaultOutputDirectory, routingInputFile);
  const int closed = std::fclose(controlFile);
  // Cleared before the result is checked, since the stream is unusable after fclose even when it
  // fails; the throw below must not leave a dangling pointer behind.
  controlFile = nullptr;
  if (closed != 0) {
    throw Fatal(diag, error_code::kFileClose, "control file \"", controlFileName,
                "\" cannot be closed (in initialize routingmode)");
  }

  // Builds the failure in one place, so that a bad header, a bad state and a bad row all end with
  // the same code and hint.
  const auto unreadable = [&] {
    return Fatal(diag, error_code::kRoutingInputOpen, "error opening ", routingInputFile,
                 "\nseparate routing with -mode:routing can only be done with valid input data as result of a "
                 "former model run (total runoff for each subbasin)!");
  };
  // The statistics writer gives the table a minute column for steps below an hour.
  try {
    routingInputTable.ReadHeader(diag, routingInputFile, interval < 60 ? 1 : 0, kRoutingInputBlockBytes);
  } catch (int) {
    throw unreadable();
  }
  // A failed open can also show as a state instead of an exception, so both ways are checked.
  if (routingInputTable.State() == TimeSeriesTable::kNoFile || routingInputTable.State() == TimeSeriesTable::kReadError)
    throw unreadable();
  Report(diag, "INFO: ", "looking for starting date in ", routingInputFile);
  // The match is exact: 5 subbasins need a count of 6, of which TakeRoutingInputRow reads the
  // values 0..4. A table with surplus columns is refused as well.
  if (routingInputTable.ColumnCount() != numSubbasins + 1) {
    throw Fatal(diag, error_code::kRoutingInputColumns, "error: number of expected columns in ", routingInputFile,
                " doesn't match the number of subbasins defined in the control file!");
  }
  // Places the cursor before the first row, because the loop advances before it looks at a date.
  routingInputTable.SetRow(-1);
  int previousDay = -1;
  int date[5] = {-9999, -9999, -9999, -9999, -9999};  // year, month, day, hour, minute
  // Reads forward until a row carries exactly the start date. A start that falls between two rows
  // is never matched, and the search then runs to the end of the table and fails there.
  while (true) {
    try {
      routingInputTable.NextRow();
    } catch (int) {
      throw unreadable();
    }
    // Tested before GetDate, so that date still holds the last row read for the message, or -9999
    // in each field if there was none.
    if (routingInputTable.State() == TimeSeriesTable::kPastEnd) {
      char text[200];
      std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d (run into error at actual position: %.2d-%.2d-%.2d %.2d:%.2d)",
                    static_cast<int>(modelTime[4]), static_cast<int>(modelTime[3]), static_cast<int>(modelTime[2]),
                    static_cast<int>(modelTime[1]), static_cast<int>(modelTime[0]), date[0], date[1], date[2], date[3],
                    date[4]);
      *diag << "[end-entry]";
      throw Fatal(diag, error_code::kRoutingInputStart, "error looking for start date ", text, " in ",
                  routingInputFile);
    }
    routingInputTable.GetDate(date[0], date[1], date[2], date[3], date[4]);
    date[0] = RoutingInputYear(date[0]);
    // A day of the month smaller than the one before means a new month, for example 31 followed by
    // 1, and gives one progress dot. The first row gives none, as previousDay starts at -1.
    if (date[2] < previousDay) *diag << ".";
    previousDay = date[2];
    // modelTime[0..4] is the start as minute, hour, day, month, year, the reverse of date. Without
    // a minute column the minute is compared with itself and so ignored: a start at 06:30 matches
    // the row of hour 6.
    if (date[0] == modelTime[4] && date[1] == modelTime[3] && date[2] == modelTime[2] && date[3] == modelTime[1] &&
        date[4] == (routingInputTable.HasMinuteColumn() ? modelTime[0] : date[4]))
      break;
  }
  *diag << "[end-entry]";
  // The start row is taken here already; a call of ReadRoutingModeInput before the first step
  // would skip it.
  TakeRoutingInputRow();
}

// Copies the date and the runoff of the table's current row without moving the cursor, so the
// caller must have advanced to a valid row.
void abflussmodellklasse::TakeRoutingInputRow() {
  int date[5] = {};
  routingInputTable.GetDate(date[0], date[1], date[2], date[3], date[4]);
  routingInputDate[0] = RoutingInputYear(date[0]);
  for (int i = 1; i < 5; ++i) routingInputDate[i] = date[i];
  // Gives the minute a definite value for the broadcast date and the end test. With such a table
  // an end date whose minute is not 0 never matches, and the run goes on to the last row.
  if (!routingInputTable.HasMinuteColumn()) routingInputDate[4] = 0;
  // Table values count from 0, subbasin positions from 1.
  for (int32_t i = 1; i <= numSubbasins; ++i) Qg[0][i] = routingInputTable.GetValue(i - 1);
}

void abflussmodellklasse::GetRoutingModeInputDate(int64_t& minute, int64_t& hour, int64_t& day, int64_t& month,
                                                  int64_t& year) {
  // Every process steps by process 0's input, which alone reads it.
  int64_t date[5] = {-9999, -9999, -9999, -9999, -9999};
  if (rank == 0 && flowControl != 0 && Qg != nullptr && !ownRunoff.empty()) {
    for (int i = 0; i < 5; ++i) date[i] = routingInputDate[i];
  }
  // Outside the condition because the broadcast is collective: a process without input must take
  // part too, and its -9999 are replaced by what process 0 sends.
  parallel::Communicator::World().Broadcast(date, 5);
  year = date[0];
  month = date[1];
  day = date[2];
  hour = date[3];
  minute = date[4];
}

bool abflussmodellklasse::IsRoutingModeInputEnd() {
  int end = 1;  // without input one step is made
  if (rank == 0 && flowControl != 0 && !ownRunoff.empty()) {
    // The last row of an earlier block is not the end, since NextRow can still load another block.
    // In a last block of 100 rows the condition holds from cursor 99, when the row already taken
    // has no successor.
    const bool lastRow = routingInputTable.State() == TimeSeriesTable::kLastBlock &&
                         routingInputTable.Cursor() >= routingInputTable.RowsInBlock() - 1;
    const int32_t* d = routingInputDate;
    // modelTime[5..9] is the end as minute, hour, day, month, year. All five fields must be equal;
    // an end date between two rows is passed over and lastRow ends the run.
    const bool endDate = d[0] == modelTime[9] && d[1] == modelTime[8] && d[2] == modelTime[7] &&
                         d[3] == modelTime[6] && d[4] == modelTime[5];
    end = lastRow || endDate ? 1 : 0;
  }
  parallel::Communicator::World().Broadcast(end);
  return end != 0;
}

// Advances process 0 by one row. The other processes learn the new date through
// GetRoutingModeInputDate, which therefore has to be called after this.
void abflussmodellklasse::ReadRoutingModeInput() {
  if (rank != 0 || flowControl == 0 || ownRunoff.empty()) return;
  routingInputTable.NextRow();
  // Past the end the former row stays in force, both its date and its runoff.
  if (routingInputTable.State() == TimeSeriesTable::kPastEnd) return;
  TakeRoutingInputRow();
}

// Needs controlFile open. Without the lake grid both switches keep the values they had, and the
// section is not looked for.
void abflussmodellklasse::ReadLakeModelSection(const std::string& section) {
  if (FindGrid("lake_codes", false) <= 0) {
    Report(diag, "INFO: ", "no LAKE-grid was found in ", name, "\n", "Lake modelling is switched off for ", name,
           ".\n");
    return;
  }
  FindSection(section, true);
  std::string rest;
  ReadValue(controlFile, "%d", &lakeModelActive, "flow control parameter for ", rest);
  if (responseUnitMode != 0 || routingOnly) {
    lakeModelActive = 0;
    // A routing-only run keeps its own read switch of the routing's state.
    if (!routingOnly) readStorageGrids = 0;
    return;
  }
  if (lakeModelActive == 0) {
    readStorageGrids = 0;
    return;
  }
  // The switch for the storage grids is found by position, after three lines that are not used
  // here.
  for (int line = 1; line <= 3; ++line) SkipControlLine(controlFile);
  ReadValue(controlFile, "%d", &readStorageGrids, "readgrids for ", rest);
}

// Every process must call this, as the check of the codes and the sum of the cell counts are
// collective. Process 0 is expected to have read the section before; the others read it here from
// the control file, so that all take the same branch on lakeModelActive.
void abflussmodellklasse::InitLakeModel(int32_t surfaceWater) {
  if (routingOnProcess0 <= 0) return;
  if (rank != 0) {
    controlFile = std::fopen(controlFileName.c_str(), "rt");
    if (controlFile == nullptr) throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
    try {
      ReadLakeModelSection("[lake_model]");
    } catch (...) {
      CloseControlFile();
      throw;
    }
    CloseControlFile();
  }
  if (lakeModelActive == 0) return;
  CheckLakeCodes();
  lakeCellCountStore.assign(static_cast<size_t>(size) + 1, 0);
  lakeCellCounts = lakeCellCountStore.data();
  lakeMaskIndex = RequireGrid("lake_codes");
  pondingIndex = RequireGrid("ponding_storage");
  transpirationIndex = RequireGrid("real_transpiration0");
  // These two grids may be absent, so each later exchange first tests that the index is above 0.
  percolationIndex = FindGrid("q_downext", true);
  baseflowIndex = FindGrid("baseflow", true);
  if (surfaceWater <= 0) {
    throw Fatal(diag, error_code::kGridMissing, "the lake model of ", name,
                " has no grid of the water reaching the lakes (no \"precipitation\" grid)");
  }
  surfaceWaterIndex = surfaceWater;
  // The ponds' tracer values travel in grids of their own: whole on process 0 (made with the
  // reservoirs), the process's band elsewhere.
  if (rank != 0) MakeLakeTracerGrids(firstRow, lastRow);
  lakeTracerStacks.assign(static_cast<size_t>(lakeTracerCount) + 1, nullptr);
  for (int32_t t = 1; t <= lakeTracerCount; ++t) {
    const std::string identifier = "concstor_tracer_" + std::to_string(t) + "_unsatzon_model";
    // The stack's address is kept for the whole run, so the soil's stack must not be reallocated
    // after this.
    double*** stack = gridList[RequireGrid(identifier)].stack;
    if (stack == nullptr) {
      throw Fatal(diag, error_code::kGridMissing, "the lake model of ", name, " needs the tracer stack \"",
                  identifier, "\" of the soil (its level 0 holds the ponded water's tracer), but the grid has no stack");
    }
    lakeTracerStacks[static_cast<size_t>(t)] = stack;
  }
  const bool regions = RegionsKnown();

  double** zones = zoneGrid;
  double** lakes = gridList[lakeMaskIndex].grid;
  int64_t own = 0;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!(zones[r][c] > nodata) || !(lakes[r][c] > nodata)) continue;
      // With a region map the rows firstRow..lastRow can also contain cells of other processes.
      // The selection must stay the same as in CopyLakeTracers, or the counts no longer fit the
      // cells that are copied.
      if (regions && mpiRegions != nullptr && static_cast<int32_t>(mpiRegions[r][c]) != rank) continue;
      ++own;
    }
  }
  lakeCellCountStore[static_cast<size_t>(rank)] = own;
  const parallel::Communicator& world = parallel::Communicator::World();
  // Each process has filled only its own entry, so the sum joins them: {4,0,0}, {0,0,0} and
  // {0,0,7} give {4,0,7}. The broadcast then makes the full list known everywhere for the gathers
  // and scatters.
  world.ReduceToRoot(lakeCellCountStore.data(), static_cast<size_t>(size), parallel::Reduction::Sum);
  world.Broadcast(lakeCellCountStore.data(), static_cast<size_t>(size));
  for (int32_t p = 0; p < size; ++p) Report(diag, "DEBUG: ", "lakeCellsPerMPIRank[", p, "] ", lakeCellCountStore[p]);
  // GatherLakes, ReturnLakes and FinishLakeSetUp do nothing until this is set.
  lakeSetUp = true;
  // Lakes that start from their ponded water ("readgrids") find the ponds' tracer of every process
  // only now.
  if (lakeTracerCount > 0 && readStorageGrids != 0) {
    // The ponds must be in the travelling grids before the gather, and the gather must be complete
    // before the lakes on process 0 read them.
    CopyLakeTracers(false);
    for (int32_t t = 1; t <= lakeTracerCount; ++t)
      MPIGatherMasked(lakeTracerValueIndex[static_cast<size_t>(t)], lakeMaskIndex, lakeCellCounts);
    if (rank == 0) {
      for (size_t r = 1; r < routings.size(); ++r) routings[r]->ReadLakeTracersFromGrids();
    }
  }
  // The lakes' ponding goes from process 0 to the owners in FinishLakeSetUp, once the reservoirs
  // have set it up there and the stored states are read.
}

void abflussmodellklasse::FinishLakeSetUp(bool groundwaterRuns) {
  // Without an active routing no reservoir sets the lakes up: process 0 holds only stale copies of
  // the other processes' lake cells, which would overwrite their ponding.
  // Only process 0 keeps the routing's switch; the others keep it in routingOnProcess0.
  const bool routingActive = rank == 0 ? flowControl > 0 : routingOnProcess0 > 0;
  if (!lakeSetUp || !routingActive) return;
  // The drainage that the groundwater left for the soil columns' first step (a restart's from the
  // state), which the lakes book in that step.
  if (groundwaterRuns) {
    if (percolationIndex > 0) MPIGatherMasked(percolationIndex, lakeMaskIndex, lakeCellCounts);
    if (baseflowIndex > 0) MPIGatherMasked(baseflowIndex, lakeMaskIndex, lakeCellCounts);
  }
  if (rank == 0) {
    for (size_t r = 1; r < routings.size(); ++r) routings[r]->SetLakesGroundwater(groundwaterRuns);
  }
  MPIScatterMasked(pondingIndex, lakeMaskIndex, lakeCellCounts);
  ReturnLakeTracers();
}

// Copies between level 0 of the soil's tracer stacks and the travelling grids, without
// communication: call it with false before a gather and with true after a scatter.
void abflussmodellklasse::CopyLakeTracers(bool intoStacks) {
  if (lakeTracerCount <= 0) return;
  const bool regions = RegionsKnown() && mpiRegions != nullptr;
  double** lakes = gridList[lakeMaskIndex].grid;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!(zoneGrid[r][c] > nodata) || !(lakes[r][c] > nodata)) continue;
      if (regions && static_cast<int32_t>(mpiRegions[r][c]) != rank) continue;
      for (int32_t t = 1; t <= lakeTracerCount; ++t) {
        double& pond = lakeTracerStacks[static_cast<size_t>(t)][r][c][0];
        double& value = lakeTracerValues[static_cast<size_t>(t)][r][c];
        if (!intoStacks) {
          value = pond;
        } else if (value != nodata) {
          pond = value;
        }
      }
    }
  }
}

void abflussmodellklasse::ReturnLakeTracers() {
  if (lakeTracerCount <= 0) return;
  for (int32_t t = 1; t <= lakeTracerCount; ++t)
    MPIScatterMasked(lakeTracerValueIndex[static_cast<size_t>(t)], lakeMaskIndex, lakeCellCounts);
  CopyLakeTracers(true);
}

// Collective; brings the lake cells' current values to process 0 before the routing. Absent
// optional grids are left out on the basis of their index.
void abflussmodellklasse::GatherLakes() {
  if (!lakeSetUp) return;
  MPIGatherMasked(pondingIndex, lakeMaskIndex, lakeCellCounts);
  MPIGatherMasked(transpirationIndex, lakeMaskIndex, lakeCellCounts);
  if (percolationIndex > 0) MPIGatherMasked(percolationIndex, lakeMaskIndex, lakeCellCounts);
  if (baseflowIndex > 0) MPIGatherMasked(baseflowIndex, lakeMaskIndex, lakeCellCounts);
  MPIGatherMasked(surfaceWaterIndex, lakeMaskIndex, lakeCellCounts, precipitationOnLakes);
  // The tracers need this extra step because the gather works on the flat travelling grids, not on
  // the soil's stacks.
  CopyLakeTracers(false);
  for (int32_t t = 1; t <= lakeTracerCount; ++t)
    MPIGatherMasked(lakeTracerValueIndex[static_cast<size_t>(t)], lakeMaskIndex, lakeCellCounts);
}

// Counterpart of GatherLakes after the routing. Ponding and tracers alone go back; the other
// gathered grids are input to the lakes and stay unchanged at their owners.
void abflussmodellklasse::ReturnLakes() {
  if (!lakeSetUp) return;
  MPIScatterMasked(pondingIndex, lakeMaskIndex, lakeCellCounts);
  ReturnLakeTracers();
}

void abflussmodellklasse::CheckLakeCodes() {
  // Process 0 holds the whole lake grid and every reservoir of the routing: it checks, every
  // process ends with its outcome.
  const int32_t index = RequireGrid("lake_codes");
  int code = 0;
  if (rank == 0) {
    std::vector<int32_t> lakes;
    for (size_t i = 1; i < routings.size(); ++i) {
      const routingclass& routing = *routings[i];
      for (int32_t k = 1; k <= routing.numReservoirs; ++k) lakes.push_back(routing.reservoirNumber[k]);
    }
    double** codes = gridList[index].grid;
    GridValueCheck unknown(ncols);
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
        const double value = codes[r][c];
        if (!(zoneGrid[r][c] > nodata) || value == nodata) continue;
        // The integer lake numbers are compared with the grid value as a double, so 3.0 matches
        // lake 3 but 3.5 matches none. Unknown cells are collected rather than reported singly,
        // which gives one message for the whole grid.
        if (std::find(lakes.begin(), lakes.end(), value) == lakes.end()) unknown.Note(r, c);
      }
    }
    if (unknown.GatherHere(codes)) {
      std::string known;
      for (int32_t lake : lakes) known += (known.empty() ? "" : ", ") + std::to_string(lake);
      // The code is kept instead of thrown here: process 0 must still reach ShareOutcome, where
      // the other processes wait for it.
      code = Fatal(diag, error_code::kUnusableGridContent, "grid lake_codes (file ",
                   gridList[index].fileName.value_or("lake_codes"), ") holds ", unknown.Value(), " in ",
                   unknown.Where(), unknown.Others(), ", a cell of the basin; expected nodata (no lake) or ",
                   known.empty() ? std::string("nothing else: the routing has no lake")
                                 : "the number of a lake of the routing (SP " + known + ")");
    }
  }
  code = parallel::Communicator::World().ShareOutcome(code);
  if (code != 0) throw code;
}

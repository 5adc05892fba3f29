// Routing description: the inflows ("ZL"), constant, intern or read step by step from a table.
#include "routing/routingclass.h"

#include "common/fatal.h"
#include "framework/diagstream.h"

namespace {

// Sets up the inflows of a routing description and supplies those read from a table. InitInflow
// stores the mode and, for an extern inflow, leaves its table on the row of the start date.
// ReadInflows then takes one row per call, checks its date and moves on, so its calls must follow
// the table step by step.
constexpr uint64_t kInflowBlockBytes = 100000;

// Short years count from 1900: 95 becomes 1995 and 104 becomes 2004, while 2004 stays as it is.
int InflowFullYear(int year) {
  return year <= 999 ? year + 1900 : year;
}

}  // namespace

void routingclass::InitInflow(int32_t counter, int32_t number, int32_t mode, const std::string& fileName,
                              int64_t startRow, double constant, int32_t column) {
  // Inflow channels come after both kinds of tributaries: with 2 tributaries and 1 summed one,
  // counter 4 is inflow 1.
  const int32_t k = counter - numTributaries - numSummedTributaries;
  inflowNumber[k] = number;
  inflowMode[k] = mode;
  if (mode != kInflowExtern) {
    inflowValue[0][k] = mode == kInflowConstant ? constant : 0;
    return;
  }
  inflowFile[k] = fileName;
  TimeSeriesTable& table = inflowTable[k];
  // Steps shorter than an hour are told apart by the minute column of the table.
  const int header = table.ReadHeader(diag, fileName, timeStep < 60 ? 1 : 0, kInflowBlockBytes);
  if (table.State() == TimeSeriesTable::kNoFile)
    throw Fatal(diag, error_code::kInflowFileOpen, "error opening ", fileName, " for inflow ", k);
  if (table.State() == TimeSeriesTable::kReadError) {
    throw Fatal(diag, error_code::kRoutingInputSearch, "error searching in ", fileName, " for row ", startRow,
                "\nactual reached row: ", 0);
  }
  // The header lines count as rows: with 5 of them and startRow 8, two rows are skipped.
  for (int64_t count = header; count < startRow - 1;) {
    table.NextRow();
    ++count;
    if (table.State() == TimeSeriesTable::kPastEnd) {
      throw Fatal(diag, error_code::kRoutingInputSearch, "error searching in ", fileName, " for row ", startRow,
                  "\nactual reached row: ", count - 1);
    }
  }
  // The search below moves on before it compares, so one step back keeps the current row from
  // being missed.
  table.MoveRow(-1);
  // No date matches these values, so the loop reads at least one row.
  int year = -9999, month = -9999, day = -9999, hour = -9999, minute = -9999;
  while (!(year == start[4] && month == start[3] && day == start[2] && hour == start[1] && minute == start[0])) {
    table.NextRow();
    if (table.State() == TimeSeriesTable::kPastEnd) {
      throw Fatal(diag, error_code::kRoutingInputSearch, "starting date ", start[2], ".", start[3], ".", start[4], ", ", start[1], ":",
                  start[0], " h in ", fileName, " not found (", "search started at row ", startRow, ")");
    }
    table.GetDate(year, month, day, hour, minute);
    year = InflowFullYear(year);
  }
  // Column 5 with 2 tracers asks for 3 value columns: the flow and the two tracers.
  if (table.ColumnCount() < column + tracers - 4) {
    throw Fatal(diag, error_code::kRoutingInputSearch, "there is not the required number of columns in ", fileName, " for reading ZL[", k,
                "] and the follwoing ", tracers, " tracer values starting from column ", column);
  }
  for (int32_t t = 0; t <= tracers; ++t) inflowValue[t][k] = table.GetValue(t);
}

void routingclass::ReadInflows(double** flow, const ModelDate& when) {
  for (int32_t k = 1; k <= numInflows; ++k) {
    if (inflowMode[k] != kInflowExtern) continue;
    TimeSeriesTable& table = inflowTable[k];
    const int32_t c = numTributaries + numSummedTributaries + k;
    // Tested before reading, not after moving on, so a table that ends with the last step needed
    // raises no error.
    if (table.State() == TimeSeriesTable::kPastEnd) {
      throw Fatal(diag, error_code::kInflowTableEnded, "error reading from ", inflowFile[k], " (or from its buffer) for inflow ",
                  inflowNumber[k], "\nreached end of file!");
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    table.GetDate(y, mo, d, h, mi);
    y = InflowFullYear(y);
    // The date must match to the minute; a gap or a doubled row in the table ends the run.
    if (y != when.year || mo != when.month || d != when.day || h != when.hour || mi != when.minute) {
      throw Fatal(diag, error_code::kInflowDate, "error comparing dates in ", inflowFile[k],
                  ":\n     read: ", y, ".", mo, ".", d, ", ", h, ":", mi, " h,\nshould be: ", when.year, ".",
                  when.month, ".", when.day, ", ", when.hour, ":", when.minute, " h.\n");
    }
    const int32_t position = numSubbasins + inflowNumber[k];
    const double q = table.GetValue(0);
    // Values of -9998 and below mark missing data and count as 0. The discharge becomes a depth
    // over the catchment area of the inflow's own channel, while tracer values are taken over
    // unconverted.
    flow[0][position] = M3sToMm(q <= -9998 ? 0 : q, catchmentArea[c], timeStep);
    for (int32_t t = 1; t <= tracers; ++t) {
      const double value = table.GetValue(t);
      flow[t][position] = value <= -9998 ? 0 : value;
    }
    table.NextRow();
  }
}

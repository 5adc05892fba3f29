/*
 * Gathers sums per zone over a number of steps and writes their means as rows of a tab-separated
 * text file. Each step runs from BeginZoneStep, which zeroes the zone records, to EndZoneStep or
 * EndZoneSteps, which fill them from cellSums and, on rank 0, add the sums kept from earlier
 * steps. When rowInterval steps are gathered, a row goes into a buffer that Flush appends to the
 * file. WriteHeader has to come before the first row because it truncates the file. Free writes
 * the rows still waiting; the destructor only closes the file.
 */
#include "gridio/zonalstatistic.h"

#include <algorithm>
#include <new>
#include <vector>

#include "common/fatal.h"
#include "common/sigint_guard.h"
#include "framework/diagstream.h"
#include "framework/zone_record_reduction.h"
#include "gridio/statistics_registry_entry.h"
#include "parallel/communicator.h"
#include "parallel/mpi_environment.h"

namespace {

template <typename T>
void Release(std::vector<T>& values) {
  std::vector<T>().swap(values);
}

}  // namespace

// --- construction ---

zonalstatistic::zonalstatistic(int32_t& error, DiagStream* diag, double** weightGrid, int32_t weightRows,
                               int32_t weightCols, zone_table_entry* zones, int32_t zoneCount, int32_t code,
                               int32_t precision, std::string& fileName, const std::string& defaultDirectory,
                               int32_t selectedCount, const int32_t* selectedCodes, bool minuteColumn)
    : zonalstatistic(error, diag, weightGrid, weightRows, weightCols, zones, zoneCount, code, precision,
                     fileName, defaultDirectory, selectedCount, selectedCodes, minuteColumn, true) {}

zonalstatistic::zonalstatistic(int32_t& error, DiagStream* diag, double** weightGrid, int32_t weightRows,
                               int32_t weightCols, zone_table_entry* zones, int32_t zoneCount, int32_t code,
                               int32_t precision, std::string& fileName, const std::string& defaultDirectory,
                               int32_t selectedCount, const int32_t* selectedCodes, bool minuteColumn,
                               bool totalColumn)
    : minuteColumn(minuteColumn),
      diag(diag),
      zones(zones),
      zoneCount(zoneCount),
      precision(precision),
      totalColumn(totalColumn),
      weightGrid(weightGrid),
      weightRows(weightRows),
      weightCols(weightCols) {
  error = 0;
  active = 1;
  if (code < kFirstActiveCode) {
    // 0 is the code of no statistic; another code below the first active one is one whose kind
    // digit was left out or whose sign slipped.
    if (code != 0) {
      Report(diag, "WARNING: ", "statistics file ", fileName, ": the statistic code ", code, " lies below ",
             kFirstActiveCode, " and switches the statistic off; the file is not written");
    }
    return;
  }
  try {
    // Code 2024 means kind 2 with 24 steps to a row.
    kind = code / 1000;
    rowInterval = code % 1000;
    // Codes that the table cannot mean as written: said once, when the statistic is made.
    if (kind >= 7) {
      Report(diag, "WARNING: ", "statistics file ", fileName, ": the statistic code ", code, " has the kind ", kind,
             ", which is none of 1 to 6; the file holds the sums of the total only, as with kind 3");
    }
    if (rowInterval == 0) {
      Report(diag, "WARNING: ", "statistics file ", fileName, ": the statistic code ", code,
             " gathers 0 steps into a row (its last three digits); the file gets no row");
    }
    // This check has to precede the clamp below, whose lower bound 0 must not exceed its upper
    // bound zoneCount. The table is used from index 0 to zoneCount, so it needs zoneCount + 1
    // records.
    if (zones == nullptr || zoneCount < 0) {
      throw Fatal(diag, error_code::kStatisticSetUp, "zonal statistic for ", fileName, ": no zone table");
    }
    this->selectedCount = selectedCodes == nullptr ? 0 : std::clamp(selectedCount, 0, zoneCount);

    if (!defaultDirectory.empty() && (fileName.empty() || (fileName[0] != '/' && fileName[0] != '~'))) {
      // The name is joined without adding a separator, so the directory has to bring its own
      // trailing one. fileName is a reference: the caller sees the completed path.
      fileName = defaultDirectory + fileName;
    }
    this->fileName = fileName;
    this->defaultDirectory = defaultDirectory;
    if (fileName.size() > kFileNameLimit) {
      throw Fatal(diag, error_code::kStatisticSetUp, "the statistics file name ", fileName.substr(0, 200),
                  "... has more than ", static_cast<int32_t>(kFileNameLimit), " characters");
    }

    // Each selected code is looked for from its own position on: the list follows the zone table.
    this->selectedCodes.assign(this->selectedCount + 1, 0);
    selectedIndex.assign(this->selectedCount + 1, 0);
    for (int32_t i = 1; i <= this->selectedCount; ++i) {
      const int32_t wanted = selectedCodes[i];
      this->selectedCodes[i] = wanted;
      // With zone codes 10, 20, 30 the list 10, 30 gives the indices 1 and 3. The list 30, 10
      // fails, because the search for 10 starts at position 2.
      for (int32_t j = i; j <= zoneCount && selectedIndex[i] == 0; ++j) {
        if (zones[j].zoneCode == wanted) selectedIndex[i] = j;
      }
      if (selectedIndex[i] == 0) {
        Report(diag, "ERROR: ",
               "\n\n ------ error ------\n\n there is a code in the output list which no zone exists for (",
               wanted, ")");
        throw error_code::kStatisticSetUp;
      }
    }

    if (kind == 2 || kind == 4) {
      zoneColumns = zoneCount;
    } else if (kind == 5 || kind == 6) {
      zoneColumns = this->selectedCount;
    }
    const bool totalOnly = zoneColumns == 0 && kind != 5 && kind != 6;
    valuesPerRow = totalOnly ? 2 : zoneColumns + 1;
    if (!totalColumn) --valuesPerRow;
    // The registry shows the zone columns and one more, which readers take as the total column.
    registeredCount = totalColumn ? valuesPerRow : zoneColumns + 1;
    // With 12 zone columns and a total, a row counts 8 * 13 + 32 = 136 bytes of the buffer; the
    // capacity is at least one row.
    rowCapacity = static_cast<int32_t>(std::max<int64_t>(1, kRowBufferBytes / (8 * valuesPerRow + 32)));

    // Indexed by column number: 1 to zoneColumns for the zones and zoneColumns + 1 for the total,
    // hence the 2 extra elements.
    currentValues.assign(zoneColumns + 2, 0);
    runningTotals.assign(zoneColumns + 2, 0);
    relativeAreas.assign(zoneColumns + 2, 0);
    zoneCodes.assign(zoneColumns + 2, 0);

    for (int32_t i = 0; i <= zoneCount; ++i) {
      zones[i].weightSum = 0;
      zones[i].valueSum = 0;
      zones[i].weightedCount = 0;
    }
    cellSums.Begin(zoneCount + 1, 3);
    cellTotals.assign(static_cast<size_t>(zoneCount + 1) * 3, 0);
    if (rowInterval > 1) {
      intervalWeightSums.assign(zoneCount + 1, 0);
      intervalValueSums.assign(zoneCount + 1, 0);
      intervalWeightedCounts.assign(zoneCount + 1, 0);
    }
  } catch (const std::bad_alloc&) {
    error = Fatal(diag, error_code::kOutOfMemory, "no free memory in zonalstatistik::zonalstatistik ");
  } catch (...) {
    // Turns whatever else was thrown above into error 1, so the caller learns of a failed setup
    // from error and not from an exception.
    error = 1;
  }
  if (error != 0) {
    active = 0;
    // A kind below 1 makes the step, header, flush and free methods return at once, so the object
    // can still be called after a failed setup.
    kind = -1;
    ReleaseBuffers();
  }
}

zonalstatistic::~zonalstatistic() {
  if (file != nullptr) std::fclose(file);
}

// Meant for columns 1 to zoneColumns; the total has no zone. If zones 1 and 3 are selected, column
// 2 stands for zone 3.
int32_t zonalstatistic::ColumnZone(int32_t column) const {
  return (kind == 5 || kind == 6) ? selectedIndex[column] : column;
}

double zonalstatistic::ColumnValue(int32_t column) const {
  return zones[ColumnZone(column)].relativeArea;
}

// --- the table file ---

void zonalstatistic::OpenFile(const char* mode) {
  if (file != nullptr) CloseFile();
  file = std::fopen(fileName.c_str(), mode);
  if (file == nullptr) throw Fatal(diag, kOpenErrorCode, "error opening \n", fileName);
}

// ferror is asked before fclose ends the stream, and fclose can fail itself when it writes out the
// last bytes. file is set to null before the throw so that the destructor does not close it a
// second time.
void zonalstatistic::CloseFile() {
  if (file == nullptr) return;
  bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0) failed = true;
  file = nullptr;
  if (failed) throw Fatal(diag, kCloseErrorCode, "cannot close ", fileName);
}

// The tab comes first because the date fields already stand on the line. 0.123456789 is written as
// 0.12 with precision 2 and as 0.123457 with precision 99.
void zonalstatistic::WriteValue(double value) {
  if (precision > 98) {
    std::fprintf(file, "\t%.6g", value);
  } else {
    std::fprintf(file, "\t%.*f", precision, value);
  }
}

void zonalstatistic::WriteHeaderLines(const std::string& titleText, const std::string& module) {
  title = (titleText + "_submodel:" + module).substr(0, kTitleLimit);
  for (int32_t c = 1; c <= zoneColumns; ++c) {
    currentValues[c] = 0;
    runningTotals[c] = 0;
    zoneCodes[c] = static_cast<int64_t>(zones[ColumnZone(c)].zoneCode);
    relativeAreas[c] = ColumnValue(c);
  }
  const int32_t last = zoneColumns + 1;
  currentValues[last] = 0;
  runningTotals[last] = 0;
  zoneCodes[last] = 0;
  relativeAreas[last] = 1.0;

  // TimeSeriesTable finds the minute column by an "mm" right after "HH", so these names and their
  // order must stay.
  std::fputs(minuteColumn ? "YY\tMM\tDD\tHH\tmm" : "YY\tMM\tDD\tHH", file);
  for (int32_t c = 1; c <= zoneColumns; ++c) std::fprintf(file, "\t\"%.0lf\"", zones[ColumnZone(c)].zoneCode);
  std::fputs(totalColumn ? "\ttot_average\n" : "\n", file);
  std::fprintf(file, "%s\n", title.c_str());
  std::fputs(minuteColumn ? "--\t--\t--\t--\t--" : "--\t--\t--\t--", file);
  for (int32_t c = 1; c <= zoneColumns; ++c) std::fprintf(file, "\t%.7lf", ColumnValue(c));
  std::fputs(totalColumn ? "\t1.0000\n" : "\n", file);
}

// Returns the registry position, or -1 when nothing was registered; on rank 0 a null or full
// registry does not keep the header from being written.
int32_t zonalstatistic::WriteHeader(const std::string& titleText, const std::string& module,
                                    statistics_registry_entry* registry, int32_t size) {
  if (kind <= 0 || mpi_environment::Rank() != 0) return -1;
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::DefaultAction);
  OpenFile("wt");
  // The old entry is given up before WriteHeaderLines replaces title, whose characters it was
  // handed.
  Unregister();
  WriteHeaderLines(titleText, module);
  const int32_t position = FirstFreeEntry(registry, size);
  if (position >= 0) {
    FillEntry(registry[position], currentValues.data(), runningTotals.data(), relativeAreas.data(),
              zoneCodes.data(), title.c_str());
    registeredEntry = &registry[position];
  }
  CloseFile();
  return position;
}

void zonalstatistic::WriteBufferedRows() {
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::InstallHandler);
  if (diag != nullptr) *diag << "write " << fileName;
  OpenFile("a+");
  const size_t stride = zoneColumns + 1;
  for (size_t r = 0; r < rows.size(); ++r) {
    const BufferedRow& row = rows[r];
    std::fprintf(file, "%2lld\t%2lld\t%2lld\t%2lld", static_cast<long long>(row.date[0]),
                 static_cast<long long>(row.date[1]), static_cast<long long>(row.date[2]),
                 static_cast<long long>(row.date[3]));
    if (minuteColumn) std::fprintf(file, "\t%2lld", static_cast<long long>(row.date[4]));
    for (int32_t v = 0; v < row.valueCount; ++v) WriteValue(rowValues[r * stride + v]);
    std::fputc('\n', file);
  }
  CloseFile();
  if (diag != nullptr) {
    const int64_t bytes = (static_cast<int64_t>(valuesPerRow) + 4) * static_cast<int64_t>(rows.size()) * 8;
    *diag << "(" << static_cast<long long>(bytes) << " of " << static_cast<long long>(kRowBufferBytes)
          << " buffer-bytes)"
          << "[end-entry]";
  }
  // Reached only when the file has been closed without an error; an exception above leaves the
  // rows in the buffer.
  rows.clear();
  rowValues.clear();
}

void zonalstatistic::Flush() {
  if (kind <= 0 || rows.empty()) return;
  WriteBufferedRows();
}

// --- registry ---

int32_t zonalstatistic::FirstFreeEntry(const statistics_registry_entry* registry, int32_t size) {
  if (registry == nullptr) return -1;
  for (int32_t i = 0; i < size; ++i) {
    if (registry[i].currentValues == nullptr) return i;
  }
  return -1;
}

// The entry holds the address of the value array, not a copy, so a value stored by AppendValue
// shows up in it at once. The array must not be reallocated while the entry is in use.
void zonalstatistic::FillEntry(statistics_registry_entry& entry, double* values, double* totals,
                               double* areas, int64_t* codes, const char* text) const {
  entry.year = lastRowDate[0];
  entry.month = lastRowDate[1];
  entry.day = lastRowDate[2];
  entry.hour = lastRowDate[3];
  entry.minute = lastRowDate[4];
  entry.valueCount = registeredCount;
  entry.currentValues = values;
  entry.runningTotals = totals;
  entry.relativeAreas = areas;
  entry.title = text;
  entry.zoneCodes = codes;
}

void zonalstatistic::Unregister() {
  if (registeredEntry != nullptr) *registeredEntry = statistics_registry_entry{};
  registeredEntry = nullptr;
}

// --- steps ---

void zonalstatistic::StoreCellSums(bool acrossProcesses) {
  cellSums.Total(cellTotals.data(), acrossProcesses);
  StoreCellTotals();
}

// cellTotals holds 3 consecutive numbers per zone record, in the order weightSum, valueSum,
// weightedCount: those of zone 4 are elements 12 to 14.
void zonalstatistic::StoreCellTotals() {
  for (int32_t i = 0; i <= zoneCount; ++i) {
    const double* sums = cellTotals.data() + static_cast<size_t>(i) * 3;
    zones[i].weightSum = sums[0];
    zones[i].valueSum = sums[1];
    zones[i].weightedCount = sums[2];
  }
}

void zonalstatistic::BeginZoneStep() {
  if (kind <= 0) return;
  if (!started) {
    started = true;
    // Keeps the rows aligned with the steps taken earlier: after 30 steps and with an interval of
    // 24, the count starts at 6 and the first row is due at the 18th step from here. The test also
    // keeps an interval of 0 out of the division.
    if (rowInterval > 1) stepCount = static_cast<int32_t>(stepsBeforeStart % rowInterval);
  }
  ++stepCount;
  for (int32_t i = 0; i <= zoneCount; ++i) {
    zones[i].weightSum = 0;
    zones[i].valueSum = 0;
    zones[i].weightedCount = 0;
  }
  cellSums.Begin(zoneCount + 1, 3);
}

void zonalstatistic::AddIntervalSums(int32_t first) {
  if (rowInterval <= 1) return;
  for (int32_t i = first; i <= zoneCount; ++i) {
    zones[i].valueSum += intervalValueSums[i];
    if (MeanKind()) {
      zones[i].weightSum += intervalWeightSums[i];
      zones[i].weightedCount += intervalWeightedCounts[i];
    }
  }
}

// Called after AddIntervalSums, so the records already hold the whole interval and replace the
// kept sums instead of being added. For value sums 5, 7 and 4 over an interval of 3, the array
// holds 5, then 12; the row uses 16 and the array returns to 0.
void zonalstatistic::KeepIntervalSums(bool clear) {
  if (rowInterval <= 1) return;
  for (int32_t i = 0; i <= zoneCount; ++i) {
    intervalWeightSums[i] = clear ? 0 : zones[i].weightSum;
    intervalValueSums[i] = clear ? 0 : zones[i].valueSum;
    intervalWeightedCounts[i] = clear ? 0 : zones[i].weightedCount;
  }
}

void zonalstatistic::StartRow(const ModelDate& when) {
  // The rows of one day at most wait in memory: a buffer kept until it is full would grow resident
  // with the length of the run.
  if (!rows.empty()) {
    // The buffered rows share one day, so the first stands for all of them. The flush comes before
    // the push so that it does not write the new row while it is still empty.
    const BufferedRow& first = rows.front();
    if (first.date[0] != when.year || first.date[1] != when.month || first.date[2] != when.day) Flush();
  }
  rows.push_back(BufferedRow{{when.year, when.month, when.day, when.hour, when.minute}, 0});
  rowValues.resize(rows.size() * (zoneColumns + 1), 0);
  lastRowDate[0] = when.year;
  lastRowDate[1] = when.month;
  lastRowDate[2] = when.day;
  lastRowDate[3] = when.hour;
  lastRowDate[4] = when.minute;
}

// Needs a row opened by StartRow. The place in the row follows from valueCount, not from column,
// so values must be appended in column order, at most zoneColumns + 1 of them.
void zonalstatistic::AppendValue(int32_t column, double value) {
  BufferedRow& row = rows.back();
  rowValues[(rows.size() - 1) * (zoneColumns + 1) + row.valueCount] = value;
  ++row.valueCount;
  currentValues[column] = value;
}

void zonalstatistic::EndRow() {
  stepCount = 0;
  if (static_cast<int32_t>(rows.size()) >= rowCapacity) Flush();
}

void zonalstatistic::EndZoneStep(const ModelDate& when, int32_t reduce) {
  if (kind <= 0) return;
  StoreCellSums(reduce > 0);
  EndStepOfRecords(when);
}

// For records that already hold the totals, as after StoreCellSumsAcrossProcesses.
void zonalstatistic::EndZoneStepWithRecords(const ModelDate& when) {
  if (kind <= 0) return;
  EndStepOfRecords(when);
}

void zonalstatistic::StoreCellSumsAcrossProcesses(std::span<zonalstatistic* const> statistics) {
  if (!parallel::Communicator::World().Several()) {
    for (zonalstatistic* statistic : statistics) {
      if (statistic != nullptr && statistic->kind > 0) statistic->StoreCellSums(true);
    }
    return;
  }
  // Kept from one step to the next: the lists allocate nothing once grown.
  static thread_local std::vector<zonalstatistic*> on;
  static thread_local std::vector<RowOrderedSums*> sums;
  static thread_local std::vector<double*> totals;
  on.clear();
  sums.clear();
  totals.clear();
  for (zonalstatistic* statistic : statistics) {
    if (statistic == nullptr || statistic->kind <= 0) continue;
    on.push_back(statistic);
    sums.push_back(&statistic->cellSums);
    totals.push_back(statistic->cellTotals.data());
  }
  // One call totals all the statistics together; sums and totals at the same index belong to the
  // same statistic.
  RowOrderedSums::TotalAcrossProcesses(sums, totals);
  for (zonalstatistic* statistic : on) statistic->StoreCellTotals();
}

void zonalstatistic::EndZoneSteps(std::span<zonalstatistic* const> statistics, const ModelDate& when) {
  StoreCellSumsAcrossProcesses(statistics);
  for (zonalstatistic* statistic : statistics) {
    if (statistic != nullptr) statistic->EndZoneStepWithRecords(when);
  }
}

void zonalstatistic::EndStepOfRecords(const ModelDate& when) {
  // Only rank 0 keeps interval sums and rows; on the other ranks the step ends here.
  if (mpi_environment::Rank() != 0) return;
  AddIntervalSums(0);
  const bool rowDue = stepCount == rowInterval;
  if (rowDue) {
    StartRow(when);
    for (int32_t c = 1; c <= zoneColumns; ++c) {
      const zone_table_entry& record = zones[ColumnZone(c)];
      // A zone without weight or count gets 0, which also avoids a division by zero.
      const bool counted = record.weightSum > 0 && record.weightedCount > 0;
      AppendValue(c, counted ? record.valueSum / record.weightedCount : 0);
    }
    double valueSum = 0;
    double weightedCount = 0;
    // Runs over all zones, also when only selected ones have columns, and leaves out record 0. The
    // total is weighted: value sums 10 and 30 with counts 2 and 10 give the means 5 and 3 but the
    // total 40 / 12 = 3.33.
    for (int32_t i = 1; i <= zoneCount; ++i) {
      valueSum += zones[i].valueSum;
      weightedCount += zones[i].weightedCount;
    }
    AppendValue(zoneColumns + 1, weightedCount > 0 ? valueSum / weightedCount : 0);
  }
  KeepIntervalSums(rowDue);
  if (rowDue) EndRow();
}

// --- release ---

void zonalstatistic::ReleaseBuffers() {
  // Comes first: the registry entry points into the vectors released below.
  Unregister();
  Release(rows);
  Release(rowValues);
  Release(currentValues);
  Release(runningTotals);
  Release(relativeAreas);
  Release(zoneCodes);
  Release(selectedIndex);
  Release(selectedCodes);
  Release(intervalWeightSums);
  Release(intervalValueSums);
  Release(intervalWeightedCounts);
  Release(cellTotals);
  std::string().swap(title);
}

void zonalstatistic::Free() {
  if (kind <= 0) return;
  if (!rows.empty() && active == 1) WriteBufferedRows();
  ReleaseBuffers();
  kind = -1;
}

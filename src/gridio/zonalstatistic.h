// Zonal statistics table: per-cell values summed per zone and step, reduced to process 0,
// aggregated over a fixed number of steps into one row, buffered and written as a tab-separated
// table; the current row is shown in the statistics registry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/error_codes.h"
#include "common/model_date.h"
#include "framework/model_types.h"
#include "framework/row_ordered_sums.h"

class DiagStream;
struct statistics_registry_entry;

class zonalstatistic {
 public:
  static constexpr int32_t kFirstActiveCode = 1001;  // lower codes switch the statistic off
  // The code of a statistic of a store that a module derives from the statistic of its outflow
  // (sourceCode): while that one is written, a row every step holding the store's content at the end
  // of the step; else the source's inactive code.
  static int32_t StoreCode(int32_t sourceCode) { return sourceCode >= kFirstActiveCode ? 2001 : sourceCode; }
  static constexpr int64_t kRowBufferBytes = 2097152;
  static constexpr size_t kTitleLimit = 2400;
  static constexpr size_t kFileNameLimit = 2400;
  static constexpr double kMissingValue = -9999;  // of the values and of the weight grid
  static constexpr int32_t kOpenErrorCode = error_code::kStatisticsFileOpen;
  static constexpr int32_t kCloseErrorCode = error_code::kStatisticsFileClose;

  // code: thousands digit the kind (1 total mean, 2 mean per zone, 3 total sum, 4 sum per zone,
  // 5 and 6 mean and sum per selected zone, 7 and above total sum), the rest the number of steps
  // per row; below 1001 the statistic is off and every operation returns at once. precision:
  // decimals of the values, above 98 six significant digits. fileName gets the default directory
  // in front unless it begins with "/" or "~". selectedCodes[1..selectedCount] are zone codes in
  // the order of the zone table. The zone records 0..zoneCount are the statistic's accumulators.
  // error: 0, or 1 with an entry in the diagnostics.
  zonalstatistic(int32_t& error, DiagStream* diag, double** weightGrid, int32_t weightRows,
                 int32_t weightCols, zone_table_entry* zones, int32_t zoneCount, int32_t code,
                 int32_t precision, std::string& fileName, const std::string& defaultDirectory,
                 int32_t selectedCount, const int32_t* selectedCodes, bool minuteColumn);
  virtual ~zonalstatistic();

  // The steps of the first day that lie before the run's start (0 for a start at midnight). A table
  // of several steps per row counts them as done in its first row, so that its rows close at the
  // same steps whatever the hour at which the run starts: a table of a day's steps per row closes
  // its rows at midnight, and a run that a restart splits at any hour writes the unbroken run's
  // rows. Set by the application for each model before its first step.
  static void SetStepsBeforeStart(int64_t steps) { stepsBeforeStart = steps > 0 ? steps : 0; }

  zonalstatistic(const zonalstatistic&) = delete;
  zonalstatistic& operator=(const zonalstatistic&) = delete;

  // Opens the table with the fopen mode; 15 when it cannot be opened.
  virtual void OpenFile(const char* mode);
  // 16 when the table cannot be closed or a write to it failed.
  virtual void CloseFile();
  // Appends the buffered rows to the table.
  virtual void Flush();
  // One cell: value times weight (and times the weight grid's value where it has one) to the
  // zone at position zone. A missing value (-9999 and below) is not counted. The cells are summed
  // per grid row and the row sums added in row order when the step ends (EndZoneStep sets the zone
  // records), so the table does not depend on the number of threads or processes; threads may add
  // the cells of different rows at the same time: call it from the row loop of the pass that
  // computes the values (ForEachRow in framework/row_loop.h shows the pattern). A row loop that adds
  // many cells of a row takes CellsOfRow once per row instead.
  void AddValue(int32_t row, int32_t col, int32_t zone, double value, double weight) {
    if (kind <= 0 || zone < 0 || zone > zoneCount) return;
    const bool weighted = weightGrid != nullptr && row >= 1 && row <= weightRows && weightGrid[row] != nullptr;
    double sums[3];
    if (!CellSums(weighted ? weightGrid[row] : nullptr, weightCols, col, value, weight, sums)) return;
    cellSums.Add(row, zone, sums[0], sums[1], sums[2]);
  }

  // What one cell adds to its zone: the weight, the value sum and the weighted count (value and
  // weight times the cell's weight where weightRow has a valid one). False where the cell adds
  // nothing: a missing value (-9999 and below) is no part of a zone's mean or sum, and a weight of 0
  // with finite products adds zeros, which leave every sum and every row sum as they are.
  static bool CellSums(const double* weightRow, int32_t weightCols, int32_t col, double value, double weight,
                       double* sums) {
    const bool inRow = weightRow != nullptr && col >= 1 && col <= weightCols;
    return WeighedCellSums(inRow ? weightRow + col : nullptr, value, weight, sums);
  }
  // The same with the cell's value of the weight grid found already: cellWeight points to it, or is
  // null where the cell lies outside the grid.
  static bool WeighedCellSums(const double* cellWeight, double value, double weight, double* sums) {
    if (!(value > kMissingValue + 1)) return false;
    sums[0] = weight;
    sums[1] = weight * value;
    sums[2] = weight;
    if (cellWeight != nullptr && *cellWeight > kMissingValue) {
      sums[1] = weight * value * *cellWeight;
      sums[2] = weight * *cellWeight;
    }
    return !(weight == 0 && sums[1] == 0 && sums[2] == 0);
  }

  // The cells of one grid row for AddValue's additions, held by the calling thread: a row loop takes
  // it once per row and adds the row's cells through it (the same sums as AddValue, without its
  // look-ups for every cell). Valid until the thread takes another row; does nothing while the
  // statistic is off, and a default one adds nothing.
  class RowCells {
   public:
    RowCells() = default;
    // Inlined into the row loops that call it for every cell of several statistics.
    // The same tests as AddValue's, each an unsigned comparison: zones 0..zoneCount, columns
    // 1..weightCols of a weight row.
    [[gnu::always_inline]] void Add(int32_t col, int32_t zone, double value, double weight) {
      if (static_cast<uint32_t>(zone) >= zoneLimit_) return;
      const bool inRow = static_cast<uint32_t>(col) - 1u < weightCols_;
      double sums[3];
      if (!WeighedCellSums(inRow ? weightRow_ + col : nullptr, value, weight, sums)) return;
      sums_.Add(zone, sums[0], sums[1], sums[2]);
    }

    // A loop that adds each cell to several statistics of one weight grid finds the cell's weight once:
    // CellFactor gives it (the weight row's value where that is a valid one, else 1), and AddWeighed
    // adds with it what Add adds, as a product with 1 is exact. SameWeights tells whether the factor
    // of this row's cells serves other's too.
    [[gnu::always_inline]] double CellFactor(int32_t col) const {
      const bool inRow = static_cast<uint32_t>(col) - 1u < weightCols_;
      return inRow && weightRow_[col] > kMissingValue ? weightRow_[col] : 1.0;
    }
    bool SameWeights(const RowCells& other) const {
      return weightRow_ == other.weightRow_ && weightCols_ == other.weightCols_;
    }
    // SameWeights, and the same zones: where both rows add the same cells with the same weights, their
    // weight sums and weighted counts are the same.
    bool SameCells(const RowCells& other) const {
      return SameWeights(other) && zoneLimit_ == other.zoneLimit_;
    }
    // For a row whose cells went in through WeighedRun::AddWeighedValue: the weight sums and weighted
    // counts of its zones become those of leader's row, which added the same cells with the same weights
    // and factors (SameCells) through AddWeighed. A row whose cells differ from the leader's adds its
    // own (WeighedRun::AddWeighedWeights).
    void TakeWeightsOf(const RowCells& leader) { sums_.TakeFirstAndThird(leader.sums_); }
    // True while no cell of the row has been added (a row taken again by the same thread without
    // another row in between keeps what was added to it).
    bool Empty() const { return sums_.Empty(); }
    // True where this row may follow leader's through the chunks of a row loop (FollowChunk): both
    // are on with the same cells and weights (SameCells), their sums are apart (two tables), and
    // neither holds sums yet.
    bool CanFollow(const RowCells& leader) const {
      return IsOn() && leader.IsOn() && SameCells(leader) && !sums_.SameRow(leader.sums_) && Empty() &&
             leader.Empty();
    }
    // False for a hold that adds nothing (its statistic is off): a loop need not visit its cells.
    bool IsOn() const { return zoneLimit_ != 0; }
    // False where the row has no weight row: the factor of every cell is 1.
    bool HasWeights() const { return weightCols_ != 0; }
    [[gnu::always_inline]] void AddWeighed(int32_t zone, double value, double weight, double factor) {
      if (static_cast<uint32_t>(zone) >= zoneLimit_ || !(value > kMissingValue + 1)) return;
      const double weighted = weight * value * factor;
      const double count = weight * factor;
      if (weight == 0 && weighted == 0 && count == 0) return;
      sums_.Add(zone, weight, weighted, count);
    }

    // AddWeighed for the cells of the row one after the other, through a run of the zones (see
    // RowOrderedSums::KeyRun): for a loop that adds the cells of a row to one statistic before the
    // next. Stores its sums at the end of its scope; the hold takes no other additions meanwhile.
    class WeighedRun {
     public:
      explicit WeighedRun(const RowCells& cells) : run_(cells.sums_), zoneLimit_(cells.zoneLimit_) {}
      // The tests and products of RowCells::AddWeighed (written out again: a shared helper taking its
      // results by reference cost the row loops instructions).
      // True where the cell was added.
      [[gnu::always_inline]] bool AddWeighed(int32_t zone, double value, double weight, double factor) {
        if (static_cast<uint32_t>(zone) >= zoneLimit_ || !(value > kMissingValue + 1)) return false;
        const double weighted = weight * value * factor;
        const double count = weight * factor;
        if (weight == 0 && weighted == 0 && count == 0) return false;
        run_.Add(zone, weight, weighted, count);
        return true;
      }
      // AddWeighed's value sum alone, for a row whose weight sums and weighted counts another row gives
      // (RowCells::TakeWeightsOf): the same tests, the cell's zone touched all the same. True where
      // AddWeighed would have added the cell.
      [[gnu::always_inline]] bool AddWeighedValue(int32_t zone, double value, double weight, double factor) {
        if (static_cast<uint32_t>(zone) >= zoneLimit_ || !(value > kMissingValue + 1)) return false;
        const double weighted = weight * value * factor;
        const double count = weight * factor;
        if (weight == 0 && weighted == 0 && count == 0) return false;
        run_.AddSecond(zone, weighted);
        return true;
      }
      // AddWeighed's weight sum and weighted count alone. True where AddWeighed would have added the
      // cell.
      bool AddWeighedWeights(int32_t zone, double value, double weight, double factor) {
        if (static_cast<uint32_t>(zone) >= zoneLimit_ || !(value > kMissingValue + 1)) return false;
        const double weighted = weight * value * factor;
        const double count = weight * factor;
        if (weight == 0 && weighted == 0 && count == 0) return false;
        run_.AddFirstAndThird(zone, weight, count);
        return true;
      }

     private:
      RowOrderedSums::KeyRun run_;
      uint32_t zoneLimit_;
    };
    // A WeighedRun whose AddWeighed adds one part of the sums: the value sum alone (kValues) or the
    // weight sum and weighted count alone. FollowChunk hands it to the code that adds a cell, which
    // is written once for a WeighedRun and both parts.
    template <bool kValues>
    class PartRun {
     public:
      explicit PartRun(const RowCells& cells) : run_(cells) {}
      [[gnu::always_inline]] bool AddWeighed(int32_t zone, double value, double weight, double factor) {
        if constexpr (kValues) {
          return run_.AddWeighedValue(zone, value, weight, factor);
        } else {
          return run_.AddWeighedWeights(zone, value, weight, factor);
        }
      }

     private:
      WeighedRun run_;
    };

    // A chunk of count cells for a row that follows leader's (CanFollow held when the rows were
    // taken, and the leader added every chunk before this one first). addCell(run, i) adds cell i
    // through run.AddWeighed and returns whether it added the cell's compared part, as leaderAdded[i]
    // holds it for the leader's addCell through a WeighedRun (a part that both add whatever their
    // values, as a glacier share's 0, need not be compared). Here it runs with a PartRun<true> for the
    // value sums. Where every cell agrees, the row's weight sums and weighted counts become the
    // leader's: true, the row still follows. Else addCell runs once more with a PartRun<false> for
    // the chunk's own weights, and the row adds everything itself from the next chunk on: false.
    // Not forced inline: forced into the row loops of several statistics, it cost them instructions.
    template <class AddCell>
    bool FollowChunk(const RowCells& leader, const bool* leaderAdded, int32_t count, AddCell&& addCell) {
      bool differs = false;
      {
        PartRun<true> run(*this);
        for (int32_t i = 0; i < count; ++i) differs |= addCell(run, i) != leaderAdded[i];
      }
      if (!differs) {
        TakeWeightsOf(leader);
        return true;
      }
      PartRun<false> run(*this);
      for (int32_t i = 0; i < count; ++i) addCell(run, i);
      return false;
    }

   private:
    friend class zonalstatistic;
    RowCells(RowOrderedSums::Row sums, const double* weightRow, int32_t weightCols, int32_t zoneCount)
        : sums_(sums),
          weightRow_(weightRow),
          weightCols_(weightRow != nullptr && weightCols > 0 ? static_cast<uint32_t>(weightCols) : 0),
          zoneLimit_(static_cast<uint32_t>(zoneCount) + 1) {}
    RowOrderedSums::Row sums_{RowOrderedSums::Row::Inactive()};
    const double* weightRow_ = nullptr;
    uint32_t weightCols_ = 0;  // 0 without a weight row
    uint32_t zoneLimit_ = 0;   // zoneCount + 1; 0 for a hold that adds nothing
  };
  // False while the statistic is off: its cells need not be visited.
  bool IsOn() const { return kind > 0; }
  RowCells CellsOfRow(int32_t row) {
    if (kind <= 0) return RowCells();
    const bool weighted = weightGrid != nullptr && row >= 1 && row <= weightRows;
    return RowCells(cellSums.RowOf(row), weighted ? weightGrid[row] : nullptr, weightCols, zoneCount);
  }
  virtual void BeginZoneStep();
  // Ends the step: the cells added since BeginZoneStep go to the zone records; with reduce above 0
  // those of every process are summed into process 0's (collective). Only process 0 buffers rows.
  virtual void EndZoneStep(const ModelDate& when, int32_t reduce = 0);
  // For a statistic whose records its module computes (a runoff per subbasin): ends the step with the
  // zone records as the module set them on process 0, without cells and without a reduction.
  virtual void EndZoneStepWithRecords(const ModelDate& when);
  // What EndZoneStep(when, 1) does before it ends the step, for several statistics at once (null ones
  // and those that are off are passed over): the zone records of each become the sums of its cells
  // over every process, with the cells of all of them gathered in one exchange (collective: every
  // process passes the same statistics). Each one's step then ends with EndZoneStepWithRecords.
  static void StoreCellSumsAcrossProcesses(std::span<zonalstatistic* const> statistics);
  // EndZoneStep(when, 1) for each of statistics in turn, with one exchange for the cells of all.
  static void EndZoneSteps(std::span<zonalstatistic* const> statistics, const ModelDate& when);
  // Process 0 only: creates the table with its three header lines and registers the statistic
  // in the first free registry entry among 0..size-1. Returns that entry, -1 without one.
  virtual int32_t WriteHeader(const std::string& title, const std::string& module,
                              statistics_registry_entry* registry, int32_t size);
  // Appends the buffered rows and releases the buffers; the statistic is off afterwards.
  virtual void Free();

  // Number of zone columns and the zone position of column 1..zoneColumns.
  int32_t ZoneColumns() const { return zoneColumns; }
  int32_t ColumnZone(int32_t column) const;
  int32_t RowCount() const { return static_cast<int32_t>(rows.size()); }

  int32_t active = 0;  // 1 after construction (also when off), 0 when construction failed
  bool minuteColumn = false;
  DiagStream* diag = nullptr;
  zone_table_entry* zones = nullptr;  // 0..zoneCount, not owned
  int32_t zoneCount = 0;

  int32_t kind = -1;  // -1 off
  int32_t rowInterval = 0;
  int32_t precision = 5;
  int32_t valuesPerRow = 0;  // as the row buffer and the registry count them
  int32_t rowCapacity = 1;   // rows held before they are written
  int32_t selectedCount = 0;
  std::vector<int32_t> selectedCodes;  // 1..selectedCount
  std::vector<int32_t> selectedIndex;  // zone position of each selected code
  std::string fileName;
  std::string defaultDirectory;
  int32_t stepCount = 0;  // steps since the last row
  bool started = false;   // the first step has counted the steps before the start

  // Registered arrays, columns 1..zoneColumns + 1 (the last the total of a zonal table).
  std::vector<double> currentValues;
  std::vector<double> runningTotals;
  std::vector<double> relativeAreas;
  std::vector<int64_t> zoneCodes;
  std::string title;            // "<title>_submodel:<module>", at most kTitleLimit characters
  int64_t lastRowDate[5] = {};  // year, month, day, hour, minute of the last row

 protected:
  static inline int64_t stepsBeforeStart = 0;

  // Construction shared with the discharge table, which has no total column.
  zonalstatistic(int32_t& error, DiagStream* diag, double** weightGrid, int32_t weightRows,
                 int32_t weightCols, zone_table_entry* zones, int32_t zoneCount, int32_t code,
                 int32_t precision, std::string& fileName, const std::string& defaultDirectory,
                 int32_t selectedCount, const int32_t* selectedCodes, bool minuteColumn, bool totalColumn);

  struct BufferedRow {
    int64_t date[5];  // year, month, day, hour, minute
    int32_t valueCount;
  };

  void WriteBufferedRows();
  // The value of a column in the third header line and the registry's relative areas.
  virtual double ColumnValue(int32_t column) const;
  // Sets the title and the registered arrays and writes the three header lines to the open file.
  void WriteHeaderLines(const std::string& titleText, const std::string& module);
  // Frees the registry entry this statistic holds.
  void Unregister();
  // The first entry among 0..size-1 whose current values are null; -1 when none is free.
  static int32_t FirstFreeEntry(const statistics_registry_entry* registry, int32_t size);
  // Fills an entry with the date of the last row, the count and the arrays.
  void FillEntry(statistics_registry_entry& entry, double* values, double* totals, double* areas,
                 int64_t* codes, const char* text) const;
  void StartRow(const ModelDate& when);
  // Appends a value to the row being built and shows it as the current value of the column.
  void AppendValue(int32_t column, double value);
  // stepCount back to 0; the buffer is written when it is full (StartRow writes it at the first
  // row of a new day).
  void EndRow();
  // The interval sums added into records first..zoneCount (all three sums for the mean kinds,
  // the value sums for the others).
  void AddIntervalSums(int32_t first);
  // The sums of records 0..zoneCount kept for the next step of the interval, or cleared.
  void KeepIntervalSums(bool clear);
  bool MeanKind() const { return kind == 1 || kind == 2 || kind == 5; }
  void WriteValue(double value);
  void ReleaseBuffers();

  bool totalColumn = true;
  int32_t zoneColumns = 0;
  int64_t registeredCount = 0;  // values per row shown in the registry
  double** weightGrid = nullptr;
  int32_t weightRows = 0;
  int32_t weightCols = 0;
  FILE* file = nullptr;
  std::vector<BufferedRow> rows;
  std::vector<double> rowValues;  // (zoneColumns + 1) values per row
  // Interval sums over records 0..zoneCount, kept while a row spans several steps.
  std::vector<double> intervalWeightSums;
  std::vector<double> intervalValueSums;
  std::vector<double> intervalWeightedCounts;
  statistics_registry_entry* registeredEntry = nullptr;
  // The cells added since BeginZoneStep: weightSum, valueSum and weightedCount per zone position.
  RowOrderedSums cellSums;
  std::vector<double> cellTotals;
  // Sets the zone records' sums to those of the cells (of every process with acrossProcesses).
  void StoreCellSums(bool acrossProcesses);
  // Sets the zone records' sums to the totals of the cells in cellTotals.
  void StoreCellTotals();
  // Process 0: the records of the step into the interval sums and, when due, the row.
  void EndStepOfRecords(const ModelDate& when);
};

// The RowCells of a list of statistics, a set for each row of a pass: a row loop that adds each cell
// to many tables opens its row of every table once (Of) and adds the cells through the set.
class ZonalRowCells {
 public:
  // Starts a pass over rows first..last with tables (null entries add nothing). Call outside the row
  // loop: the memory is kept from one pass to the next.
  void Begin(const std::vector<zonalstatistic*>& tables, int32_t first, int32_t last) {
    tables_.assign(tables.begin(), tables.end());
    first_ = first;
    const size_t rows = static_cast<size_t>(std::max(0, last - first + 1));
    if (cells_.size() < rows * tables_.size()) cells_.resize(rows * tables_.size());
  }
  // The set of row r, in the order of the tables, opened for the calling thread: valid until the
  // thread takes another row.
  zonalstatistic::RowCells* Of(int32_t r) {
    zonalstatistic::RowCells* cells = cells_.data() + static_cast<size_t>(r - first_) * tables_.size();
    for (size_t i = 0; i < tables_.size(); ++i) {
      cells[i] = tables_[i] != nullptr ? tables_[i]->CellsOfRow(r) : zonalstatistic::RowCells();
    }
    return cells;
  }

 private:
  std::vector<zonalstatistic*> tables_;
  std::vector<zonalstatistic::RowCells> cells_;
  int32_t first_ = 0;
};


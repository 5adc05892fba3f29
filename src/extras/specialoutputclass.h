// Output of chosen grids or stack levels at chosen points (section "special_output", optional):
// one tab-separated text file per file block, one row per time step. Quantities produced per
// sub-step (baseflow, interflow, percolation and the like) are summed over the sub-steps of a step;
// every other quantity is sampled after the step. Rows are buffered (about 2 MiB per file) and
// appended when the buffer is full, on a flush and at the end of the run; with several processes
// each process collects the points of its own cells, each row is reduced to process 0 (the maximum
// over all, a cell of another process counting below every value) when its step ends, and process 0
// writes the rows. An error keeps every complete row.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "config/teilmodellklasse.h"
#include "framework/model_types.h"

class DiagStream;
struct grid_list_entry;

// What the points of one process see of the domain.
struct SpecialOutputDomain {
  const grid_list_entry* gridList = nullptr;
  double** mpiRegions = nullptr;  // process of each cell; null: every cell is this process's
  // Columns of the basin's cells by row (null: every column); a grid held over them alone
  // (memory_handling::ExtentGrid) stands for nodata in every other cell.
  const row_extent_entry* rowExtents = nullptr;
  double nodata = -9999;
  double xllcorner = 0;
  double yllcorner = 0;
  double cellsize = 1;
  int32_t ncols = 0;
  int32_t nrows = 0;
  int32_t firstRow = 0;  // band of this process
  int32_t lastRow = -1;
  int32_t rank = 0;
  int32_t subSteps = 1;
};

// One point set of a file: the points of one grid-list entry ("entity" block).
class SpecialOutputEntity {
 public:
  // Reads and checks the block; throws 1006, 1007 or 1008 after a FATAL entry, and
  // std::out_of_range for a missing "ID" or "Symbol". position is the grid-list position of the
  // entry named by "ID" (0: none, its points give -9999).
  SpecialOutputEntity(const std::string& block, DiagStream* diag, const SpecialOutputDomain& domain,
                      const std::function<int32_t(const std::string&)>& findGrid);

  // Stores the point values into row[c0 ..]; returns c0 + pointCount. subStepCall is 1 in the
  // sub-step loop with subStep 1..n, 0 after the step with subStep 0.
  int32_t Collect(double* row, int32_t c0, int32_t subStepCall, int32_t subStep) const;

  int32_t PointCount() const { return static_cast<int32_t>(columns.size()); }
  // The header parts of point i: "Symbol/column/row[/level]" and "Symbol/X/Y[/level]".
  std::string CellLabel(size_t i) const;
  std::string CoordinateLabel(size_t i) const;
  bool SumsOverSubSteps() const { return sumOverSubSteps; }
  int32_t GridPosition() const { return gridPosition; }

  // Whether a grid of this identifier is summed over the sub-steps of a step (with more than one).
  static bool NamesSubStepQuantity(const std::string& identifier);

 private:
  double PointValue(size_t i) const;

  const SpecialOutputDomain& domain;
  std::string ID;
  std::string Symbol;
  std::vector<double> Xcoords;
  std::vector<double> Ycoords;
  std::vector<int32_t> Level;
  std::vector<int32_t> columns;
  std::vector<int32_t> rows;
  int32_t gridPosition = 0;
  bool sumOverSubSteps = false;
};

// One output file ("file" block) with its entities and its row buffer.
class SpecialOutputFile {
 public:
  static constexpr int64_t kBufferBytes = 2097152;

  // Parses the block, builds the entities and the buffer; process 0 creates the file with its
  // three header lines (1007 when it cannot). Throws std::out_of_range for a missing key.
  SpecialOutputFile(const std::string& block, DiagStream* diag, const SpecialOutputDomain& domain,
                    const std::string& outputDirectory,
                    const std::function<int32_t(const std::string&)>& findGrid);
  // Flushes the complete rows that are buffered (process 0 writes, nothing is exchanged).
  ~SpecialOutputFile();
  SpecialOutputFile(const SpecialOutputFile&) = delete;
  SpecialOutputFile& operator=(const SpecialOutputFile&) = delete;

  void WriteStep(const ModelDate& when, int32_t subStepCall, int32_t subStep);
  // Appends the buffered rows, written by process 0 (65 when the file cannot be opened); the others
  // forget theirs. Exchanges nothing.
  void Flush();

  uint64_t RowCapacity() const { return rowCapacity; }
  uint64_t RowCount() const { return rowCount; }
  // The rows that the memory held has room for: at most twice the most rows begun between two
  // flushes, and at most RowCapacity.
  uint64_t RowsHeld() const { return dates.empty() ? 0 : dates.capacity() - 1; }
  int32_t ValueCount() const { return valueCount; }
  const std::string& FileName() const { return fileName; }
  // True when an entity of the file reads the grid-list entry position.
  bool ReadsGrid(int32_t position) const;

 private:
  double* Row(uint64_t r) { return values.data() + r * (static_cast<size_t>(valueCount) + 1); }
  void CreateWithHeader() const;

  DiagStream* diag;
  const SpecialOutputDomain& domain;
  std::string header;
  std::string fileName;
  std::vector<std::unique_ptr<SpecialOutputEntity>> entities;
  int32_t valueCount = 0;
  uint64_t rowCapacity = 0;
  uint64_t rowCount = 0;
  // Slots 1..rowCapacity, held as the rows begin: the date (year, month, day, hour, minute) and at
  // r * (valueCount + 1) the values 1..valueCount of slot r.
  std::vector<std::array<int64_t, 5>> dates;
  std::vector<double> values;
  bool newRowFlag = true;
};

class SpecialOutputClass : public teilmodellklasse {
 public:
  // The sub-step count comes with settings. result receives 0 or the code of the failure, which
  // is also thrown: 1006-1008 from the point sets, 11 when the control file cannot be closed,
  // 104 for a missing key or brace or a section that ends inside a block (after a FATAL entry).
  SpecialOutputClass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                     const RunContext& context, statistics_registry_entry* registry,
                     int32_t registryCapacity);
  ~SpecialOutputClass() override;

  void DeleteModule() override;
  // flag 1 with the sub-step number inside the sub-step loop, 0 and 0 once after the grid output.
  virtual void WriteStep(const ModelDate& when, int32_t flag, int32_t subStep);
  // Writes the buffered rows of every file that holds any (process 0; nothing is exchanged).
  virtual void FlushAll();

  const std::vector<std::unique_ptr<SpecialOutputFile>>& Files() const { return files; }
  // True when a file reads the grid-list entry position.
  bool ReadsGrid(int32_t position) const;

 private:
  void Build();

  SpecialOutputDomain place;
  std::vector<std::unique_ptr<SpecialOutputFile>> files;
  int32_t numfiles = 0;
};

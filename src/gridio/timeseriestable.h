// Reader of text tables of dated rows (year, month, day, hour, optional minute, then values),
// held one block of rows at a time with a row cursor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error_codes.h"

class DiagStream;

class TimeSeriesTable {
 public:
  // Table states.
  static constexpr int32_t kNotRead = 0;
  static constexpr int32_t kMoreRows = 1;   // a block has been read and more rows may follow
  static constexpr int32_t kLastBlock = 2;  // the last block has been read
  static constexpr int32_t kNoFile = 3;     // the file could not be opened
  static constexpr int32_t kPastEnd = 4;    // the cursor has moved past the last row of the last block
  static constexpr int32_t kReadError = 5;  // the header or a row could not be read

  static constexpr double kOutside = -9999.0;  // value and date fields outside the table
  static constexpr uint64_t kDefaultBlockBytes = 1000000;
  static constexpr size_t kMaxHeaderLineLength = 4095;

  // Error codes thrown (after a FATAL entry naming the file and line).
  static constexpr int kUnreadableRow = error_code::kTableRowUnreadable;
  static constexpr int kNoDataPosition = error_code::kTableNotRegularFile;

  // An empty table (state 0) that ReadHeader opens later.
  TimeSeriesTable();
  // Opens the table and reads its first block (ReadHeader).
  TimeSeriesTable(DiagStream* diag, const std::string& fileName, int minuteFlag, uint64_t blockBytes);
  ~TimeSeriesTable();

  TimeSeriesTable(const TimeSeriesTable&) = delete;
  TimeSeriesTable& operator=(const TimeSeriesTable&) = delete;
  TimeSeriesTable(TimeSeriesTable&&) noexcept = default;
  TimeSeriesTable& operator=(TimeSeriesTable&&) noexcept = default;

  // Only in state 0: skips the header, sizes the blocks and reads the first block. Returns the
  // number of header lines, 3 when the file cannot be opened (no entry), 5 when the header cannot
  // be read (an ERROR entry names the file and line). A first data line that cannot be read
  // throws 201, a file whose position cannot be taken 202. 0 without effect in any other state.
  int ReadHeader(DiagStream* diag, const std::string& fileName, int minuteFlag, uint64_t blockBytes);
  // Reads the next block (only in state 1); the cursor goes to its first row. A row that cannot
  // be read, or a file that cannot be reopened, sets state 5 and throws 201.
  void ReadBlock();

  // Cursor to n when -1 <= n <= RowsInBlock(); otherwise nothing changes.
  void SetRow(int64_t n);
  void MoveRow(int64_t n);
  // Next row, reading the next block when the block is used up; past the last row of the last
  // block the state becomes 4 and the cursor stays.
  void NextRow();

  // Date of the current row; -9999 in every field when the cursor is not on a row of the block.
  void GetDate(int& year, int& month, int& day, int& hour, int& minute) const;
  // Value column 0..ColumnCount()-1 of the current row; -9999 outside the table.
  double GetValue(int column) const;

  void ReleaseBuffers();

  int32_t State() const { return state; }
  int64_t ColumnCount() const { return columnCount; }
  int64_t Cursor() const { return cursor; }
  int64_t RowsInBlock() const { return rowsInBlock; }
  bool HasMinuteColumn() const { return hasMinuteColumn; }
  const std::string& FileName() const { return fileName; }

 private:
  struct RowDate {
    int64_t year, month, day, hour, minute;
  };

  void ExamineHeaderLine(const std::string& line);
  int HeaderError(const std::string& reason);
  [[noreturn]] void RowError(int64_t line, const std::string& reason);
  // Empty on success, else why the line is no row. expectedValues < 0 takes any count.
  std::string ParseRow(const std::string& text, int64_t expectedValues, RowDate& date,
                       std::vector<double>& rowValues) const;
  bool OnRow() const { return cursor >= 0 && cursor < static_cast<int64_t>(dates.size()); }

  DiagStream* diag = nullptr;
  std::string fileName;
  int minuteFlag = 0;
  uint64_t bufferBytes = 0;

  std::vector<RowDate> dates;  // rows of the block that hold data
  std::vector<double> values;  // columnCount values per row
  int64_t blockCapacity = 0;

  int64_t cursor = -1;
  int64_t rowsInBlock = 0;
  int64_t columnCount = 0;
  bool hasMinuteColumn = false;
  int64_t fileSize = 0;
  int64_t dataPosition = 0;    // offset of the first line not yet read
  int64_t dataLine = 0;        // its line number, 1-based
  int64_t previousRowEnd = 0;  // offset after the last field of the last row read
  int32_t state = kNotRead;
};

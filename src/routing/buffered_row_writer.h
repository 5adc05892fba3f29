// Rows of a table file kept in memory in blocks of about 2 MB and appended to the file ("a+") when
// the block is full or on a flush, with Ctrl-C deferred while a block is written; the memory held
// grows with the rows appended, up to the block. Each row is a date (year, month, day, hour and,
// with the minute column, the minute; printed "%2.0lf") and a fixed number of values (printed
// "%lg"), separated by tabs. Used by the balance files of the reservoirs and the files of the
// abstractions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/diagnostics_sink.h"
#include "common/model_date.h"

class BufferedRowWriter {
 public:
  static constexpr int64_t kBlockBytes = 2097152;

  // rowBytes: what one row counts against the block (the block holds kBlockBytes / rowBytes
  // rows, at least 1); values: the numbers after the date.
  void Configure(const std::string& fileName, int64_t rowBytes, int32_t values, bool minuteColumn);
  // The values of the next row after its date; a full block is written first.
  double* Append(DiagnosticsSink* diag, const ModelDate& when);
  // Appends the rows held to the file and empties the block; 65 when it cannot be opened or written.
  void Flush(DiagnosticsSink* diag);

  // One value as "%lg" prints it, one date field as "%2.0lf" (byte for byte).
  static void AppendValue(std::string& text, double value);
  static void AppendDateField(std::string& text, double value);

  int64_t Capacity() const { return capacity_; }
  int64_t Used() const { return used_; }
  // The rows that the memory held has room for: at most twice the most rows appended between two
  // flushes, and at most Capacity.
  int64_t RowsHeld() const { return static_cast<int64_t>(rows_.capacity()) / (values_ + 5); }
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
  int64_t capacity_ = 0;
  int64_t used_ = 0;
  int32_t values_ = 0;
  bool minuteColumn_ = false;
  std::vector<double> rows_;  // up to capacity rows of 5 date fields and the values
};

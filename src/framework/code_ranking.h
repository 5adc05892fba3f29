// Ranking of the codes of a zone or region grid: the distinct codes (integer parts of the cell
// values) in ascending order, the lookup from a code to its position and the first value met of
// each code, made on process 0 and shared with every process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/diagnostics_sink.h"
#include "framework/model_types.h"

class CodeRanking {
 public:
  enum class Outcome { kKnown, kAdded, kOutOfRange, kTooMany };

  // Codes lowest..highest (lowest at least 0), at most limit distinct ones.
  CodeRanking(int32_t lowest, int32_t highest, int32_t limit);

  // The integer part of value; false when it lies outside lowest..highest (NaN included).
  bool CodeOf(double value, int32_t& code) const;
  // Counts the code of value; the first value met of each code is kept. A value that is not a
  // whole number is counted as such, the first one with its row and column.
  Outcome Add(double value, int32_t row = 0, int32_t col = 0);
  // Orders the codes ascending: positions 1..Count() from here on.
  void Sort();

  int32_t Count() const { return static_cast<int32_t>(codes_.size()) - 1; }
  // The largest code met; 0 when there is none.
  int32_t Largest() const { return largest_; }
  int32_t Code(int32_t position) const { return codes_[position]; }
  double FirstValue(int32_t position) const { return firstValues_[position]; }
  // Position of the code of value, 0 when it does not occur.
  int32_t Position(double value) const;
  // Positions of the codes 0..Largest(), 0 for a code that does not occur.
  std::vector<int32_t> Lookup() const;

  // Collective with more than one process: status, count and largest code of process 0 reach
  // every process in one message; with status 0 the codes and first values follow, so that every
  // process holds process 0's sorted ranking. A status other than 0 leaves the others' rankings
  // as they are; the callers throw it.
  void Share(int32_t rank, int32_t processes, int32_t& status);

  // One WARNING when codes with a decimal part were added: what (a zone or region grid) and its
  // file, the first such value with its cell, and the number of such cells. Nothing otherwise.
  void WarnOfDecimalCodes(DiagnosticsSink* diag, const char* what, const std::string& fileName) const;

 private:
  int32_t lowest_;
  int32_t highest_;
  int32_t limit_;
  int32_t largest_ = 0;
  std::vector<int32_t> positions_;  // by code, 0..highest
  std::vector<int32_t> codes_;      // by position, 0 unused
  std::vector<double> firstValues_;
  int64_t decimalCount_ = 0;
  double firstDecimal_ = 0;
  int32_t firstDecimalRow_ = 0;
  int32_t firstDecimalCol_ = 0;
};

// relativeArea of zones 1..n becomes weightSum over the total weight, that of record 0 the total
// area in km2 (total weight x cellsize x cellsize / 1000000, cellsize in m). False when the table
// has no zone or the total weight is not above 0.
bool SetRelativeAreas(std::vector<zone_table_entry>& table, double cellsize);

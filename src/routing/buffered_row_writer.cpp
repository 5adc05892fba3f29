// Buffered rows of a table file written in blocks.
#include "routing/buffered_row_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "common/error_codes.h"
#include "common/fatal.h"
#include "common/sigint_guard.h"
#include "framework/row_buffer.h"

// Rows are gathered as doubles in one flat vector and become tab-separated text only when a block
// is written. Configure sets the row layout from which Append and Flush compute their offsets, so
// it comes first; it drops rows still held. Append reserves a row and returns where the caller
// fills in the values, flushing beforehand if the block is full. The last, partly filled block
// reaches the file only through an explicit Flush.
void BufferedRowWriter::Configure(const std::string& fileName, int64_t rowBytes, int32_t values, bool minuteColumn) {
  fileName_ = fileName;
  values_ = values;
  minuteColumn_ = minuteColumn;
  // With rowBytes 100 the block holds 2097152 / 100 = 20971 rows; a row larger than the block
  // would give 0 and is raised to 1.
  capacity_ = rowBytes > 0 ? std::max<int64_t>(1, kBlockBytes / rowBytes) : 1;
  used_ = 0;
  // The rows take memory as they are appended (a short run holds a few rows, not the block).
  rows_ = std::vector<double>();
}

double* BufferedRowWriter::Append(DiagnosticsSink* diag, const ModelDate& when) {
  if (used_ >= capacity_) Flush(diag);
  const size_t width = static_cast<size_t>(values_ + 5);
  GrowRowBuffer(rows_, (static_cast<size_t>(used_) + 1) * width, static_cast<size_t>(capacity_) * width);
  // Taken after the growth, which can move the storage; for the same reason a returned pointer is
  // good only until the next Append. With 3 values the width is 8, so the third row starts at
  // element 16.
  double* row = rows_.data() + static_cast<size_t>(used_) * width;
  ++used_;
  row[0] = static_cast<double>(when.year);
  row[1] = static_cast<double>(when.month);
  row[2] = static_cast<double>(when.day);
  row[3] = static_cast<double>(when.hour);
  row[4] = static_cast<double>(when.minute);
  return row + 5;
}

void BufferedRowWriter::Flush(DiagnosticsSink* diag) {
  if (used_ == 0) return;
  // A Ctrl-C while the block is written waits until the file is complete.
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::InstallHandler);
  Report(diag, "DEBUG: ", "flushing to disk: ", fileName_, " (", kBlockBytes, " buffersize)");
  FILE* file = std::fopen(fileName_.c_str(), "a+");
  if (file == nullptr) throw Fatal(diag, error_code::kOutputFileOpen, "error opening reservoir file ", fileName_);
  bool written = true;
  std::string text;
  // 14 covers a tab and the longest six-digit value, such as -1.23457e-100 with 13 characters.
  text.reserve(static_cast<size_t>(values_ + 5) * 14 + 2);
  for (int64_t r = 0; r < used_; ++r) {
    const double* row = rows_.data() + static_cast<size_t>(r) * static_cast<size_t>(values_ + 5);
    text.clear();
    // The minute is stored in either case and only left out of the text, so the values start at
    // row[5] regardless.
    const int32_t dateFields = minuteColumn_ ? 5 : 4;
    for (int32_t d = 0; d < dateFields; ++d) {
      if (d > 0) text += '\t';
      AppendDateField(text, row[d]);
    }
    for (int32_t v = 0; v < values_; ++v) {
      text += '\t';
      AppendValue(text, row[5 + v]);
    }
    text += '\n';
    // fwrite stands left of && so that later rows are still attempted after a short write, while
    // the failure stays recorded.
    written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && written;
  }
  // Closing writes out what stdio still buffers, so a full disk may show only here.
  const bool closed = std::fclose(file) == 0;
  // Emptied before the throw: a later Flush does not append these rows a second time. When the
  // open fails, the rows stay held.
  used_ = 0;
  if (!closed || !written) throw Fatal(diag, error_code::kOutputFileOpen, "error writing reservoir file ", fileName_);
}

void BufferedRowWriter::AppendValue(std::string& text, double value) {
  char buffer[64];
  // "%lg": six significant digits.
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  text.append(buffer, result.ptr);
}

void BufferedRowWriter::AppendDateField(std::string& text, double value) {
  // Fixed notation of the largest double needs 309 digits and a sign.
  char buffer[400];
  // "%2.0lf": no decimals, at least two characters.
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
  // Pads on the left: 7 becomes " 7", while 2024 stays as it is.
  if (result.ptr - buffer < 2) text.append(static_cast<size_t>(2 - (result.ptr - buffer)), ' ');
  text.append(buffer, result.ptr);
}

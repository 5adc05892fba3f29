/*
 * Parses dated rows from a text file in blocks and serves them through a cursor. ReadHeader must
 * run first: it skips the header, takes the column count from the first data line and calls
 * ReadBlock, which reopens the file for each block at the saved dataPosition. NextRow then steps
 * through the rows and fetches the next block itself. The state decides what may happen: ReadBlock
 * acts only in kMoreRows, and a failed row empties the block through RowError and throws.
 */
#include "gridio/timeseriestable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "common/fatal.h"
#include "framework/diagstream.h"

namespace {

bool IsDigit(int c) {
  return c >= '0' && c <= '9';
}

bool IsSeparator(char c) {
  // Carriage return counts because the file is opened in binary mode, so the "\r" of a CRLF line
  // end stays in the text.
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The next field of text from pos on; empty at the end of the line.
std::string_view NextField(const std::string& text, size_t& pos) {
  while (pos < text.size() && IsSeparator(text[pos])) ++pos;
  size_t start = pos;
  while (pos < text.size() && !IsSeparator(text[pos])) ++pos;
  return std::string_view(text).substr(start, pos - start);
}

// A field without its sign "+", which from_chars does not take; "+-1" stays refused.
std::string_view WithoutPlus(std::string_view field) {
  if (field.size() > 1 && field[0] == '+' && field[1] != '-') field.remove_prefix(1);
  return field;
}

// Parses as int although it stores int64_t, so a number beyond the int range is refused and
// GetDate can narrow the fields without loss. "12.5" is refused too, since parsing stops before
// the end of the field.
bool ParseInteger(std::string_view field, int64_t& result) {
  field = WithoutPlus(field);
  int value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return false;
  result = value;
  return true;
}

bool ParseField(std::string_view field, double& result) {
  field = WithoutPlus(field);
  double value = 0.0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars accepts "inf" and "nan"; the isfinite test refuses them. On a failure result keeps
  // its old value.
  if (error != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) return false;
  result = value;
  return true;
}

// A field quoted for a message, cut when it is long; bytes other than printable ASCII become "?"
// so that a binary file cannot spoil the diagnostics file.
std::string Quoted(std::string_view field) {
  constexpr size_t kShown = 40;
  std::string text = "\"";
  for (char c : field.substr(0, kShown)) text += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (field.size() > kShown) text += "...";
  return text + "\"";
}

}  // namespace

TimeSeriesTable::TimeSeriesTable() = default;

TimeSeriesTable::TimeSeriesTable(DiagStream* diag, const std::string& fileName, int minuteFlag,
                                 uint64_t blockBytes) {
  ReadHeader(diag, fileName, minuteFlag, blockBytes);
}

TimeSeriesTable::~TimeSeriesTable() = default;

int TimeSeriesTable::ReadHeader(DiagStream* diagStream, const std::string& name, int minuteFlagGiven,
                                uint64_t blockBytes) {
  if (state != kNotRead) return 0;
  diag = diagStream;
  fileName = name;
  minuteFlag = minuteFlagGiven;
  bufferBytes = blockBytes;

  std::error_code ignored;
  // On POSIX systems a directory can be opened like a file and fails only when read, so it is
  // ruled out first.
  if (std::filesystem::is_directory(fileName, ignored)) {
    state = kNoFile;
    return kNoFile;
  }
  std::ifstream in(fileName, std::ios::binary);
  if (!in.is_open()) {
    state = kNoFile;
    return kNoFile;
  }

  // Header: every line before the first line that begins with a digit.
  int64_t headerLines = 0;
  std::vector<char> buffer(kMaxHeaderLineLength + 1);
  while (!IsDigit(in.peek())) {
    if (!in.good()) {
      return HeaderError("the file ends after " + std::to_string(headerLines) +
                         " header lines without a data line (a data line begins with a digit)");
    }
    in.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    ++headerLines;
    if (in.fail()) {
      return HeaderError("header line " + std::to_string(headerLines) + " has more than " +
                         std::to_string(kMaxHeaderLineLength) + " characters");
    }
    ExamineHeaderLine(std::string(buffer.data()));
  }

  std::streamoff position = in.tellg();
  if (position < 0) {
    state = kReadError;
    throw Fatal(diag, kNoDataPosition, "cannot take the position of the first data line (line ",
                headerLines + 1, ") of time-series table ", fileName, "; the table must be a regular file");
  }
  dataPosition = position;
  dataLine = headerLines + 1;

  // The first data line gives the number of value columns.
  std::string text;
  std::getline(in, text);
  RowDate date{};
  std::vector<double> rowValues;
  std::string problem = ParseRow(text, -1, date, rowValues);
  if (!problem.empty()) RowError(dataLine, problem);
  columnCount = static_cast<int64_t>(rowValues.size());

  in.clear();
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) {
    state = kReadError;
    throw Fatal(diag, kNoDataPosition, "cannot take the size of time-series table ", fileName,
                "; the table must be a regular file");
  }
  fileSize = size;
  in.close();

  uint64_t rowBytes = 8 * static_cast<uint64_t>(columnCount) + 16;
  // With 1000000 bytes and 3 value columns a row counts 40 bytes, which gives 25000 rows; a budget
  // below one row still gives 1.
  blockCapacity =
      static_cast<int64_t>(std::max<uint64_t>(1, std::min<uint64_t>(bufferBytes / rowBytes, INT64_MAX)));
  rowsInBlock = blockCapacity;
  // dataPosition still points at the first data line, so ReadBlock parses that line again as row
  // 0. The state has to be kMoreRows before the call, or ReadBlock returns at once.
  previousRowEnd = dataPosition;
  state = kMoreRows;
  ReadBlock();
  return static_cast<int>(std::min<int64_t>(headerLines, INT32_MAX));
}

// For "YY MM DD HH mm" the loop skips one name and its blanks per pass and stops at index 12,
// where "mm" is found. Case matters: "MM" is not taken for the minutes.
void TimeSeriesTable::ExamineHeaderLine(const std::string& line) {
  for (const char* name : {"YY", "MM", "DD", "HH"}) {
    if (line.find(name) == std::string::npos) return;
  }
  // Past the four date names: each a run of "YMDH" followed by blanks or tabs.
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    pos = std::min(line.find_first_not_of("YMDH", pos), line.size());
    pos = std::min(line.find_first_not_of(" \t", pos), line.size());
  }
  std::string_view rest = std::string_view(line).substr(pos);
  if (rest.substr(0, 2) == "mm" && (rest.size() == 2 || IsSeparator(rest[2]))) hasMinuteColumn = true;
}

int TimeSeriesTable::HeaderError(const std::string& reason) {
  state = kReadError;
  Report(diag, "ERROR: ", "cannot read the header of time-series table ", fileName, ": ", reason);
  return kReadError;
}

// Empties the block before throwing, so that a caller that catches the error gets -9999 from
// GetDate and GetValue, not rows of a half-read block.
void TimeSeriesTable::RowError(int64_t line, const std::string& reason) {
  state = kReadError;
  dates.clear();
  values.clear();
  rowsInBlock = 0;
  cursor = 0;
  throw Fatal(diag, kUnreadableRow, "error reading time-series table ", fileName, " at line ", line, ": ",
              reason);
}

// date is set as soon as its fields parse, so it may have changed although the row is refused; the
// callers use it only after an empty result.
std::string TimeSeriesTable::ParseRow(const std::string& text, int64_t expectedValues, RowDate& date,
                                      std::vector<double>& rowValues) const {
  static const char* const kDateNames[] = {"year", "month", "day", "hour", "minute"};
  const int dateFields = hasMinuteColumn ? 5 : 4;
  int64_t fields[5] = {0, 0, 0, 0, 0};
  size_t pos = 0;
  for (int i = 0; i < dateFields; ++i) {
    std::string_view field = NextField(text, pos);
    if (field.empty()) {
      return "the line ends after " + std::to_string(i) + " of its " + std::to_string(dateFields) +
             " date fields (year, month, day, hour" + (hasMinuteColumn ? ", minute)" : ")");
    }
    if (!ParseInteger(field, fields[i]))
      return std::string("the ") + kDateNames[i] + " " + Quoted(field) + " is not an integer";
  }
  date = RowDate{fields[0], fields[1], fields[2], fields[3], fields[4]};

  rowValues.clear();
  for (std::string_view field = NextField(text, pos); !field.empty(); field = NextField(text, pos)) {
    double value = 0.0;
    if (!ParseField(field, value)) {
      return "value " + std::to_string(rowValues.size() + 1) + " " + Quoted(field) +
             " is not a finite number";
    }
    rowValues.push_back(value);
  }
  if (expectedValues >= 0 && static_cast<int64_t>(rowValues.size()) != expectedValues) {
    return "found " + std::to_string(rowValues.size()) +
           " values after the date where the first data line has " + std::to_string(expectedValues);
  }
  return {};
}

void TimeSeriesTable::ReadBlock() {
  if (state != kMoreRows) return;
  cursor = 0;
  dates.clear();
  values.clear();

  std::ifstream in(fileName, std::ios::binary);
  if (!in.is_open()) RowError(dataLine, "the file cannot be opened again to read on");
  in.seekg(dataPosition);
  if (!in) RowError(dataLine, "the file cannot be positioned to read on");

  int64_t offset = dataPosition;
  int64_t line = dataLine;
  bool atEnd = false;
  std::string text;
  RowDate date{};
  std::vector<double> rowValues;
  while (true) {
    // A remainder shorter than 10 bytes after the last row is no row.
    if (fileSize - previousRowEnd < 10) {
      atEnd = true;
      break;
    }
    int64_t lineStart = offset;
    if (!std::getline(in, text)) {
      atEnd = true;
      break;
    }
    // getline drops the "\n", so it is added back unless the line ended with the file: a
    // 20-character line at offset 100 moves the offset to 121, or to 120 at the end.
    offset += static_cast<int64_t>(text.size()) + (in.eof() ? 0 : 1);
    size_t last = text.find_last_not_of(" \t\r\v\f");
    if (last == std::string::npos) {
      ++line;
      continue;
    }
    // Tested only once a further line with content turns up: when just blank lines follow a full
    // block, the loop runs to the end and the state becomes kLastBlock, not kMoreRows with nothing
    // left to read.
    if (static_cast<int64_t>(dates.size()) == blockCapacity) {
      // The first row of the next block.
      offset = lineStart;
      break;
    }
    std::string problem = ParseRow(text, columnCount, date, rowValues);
    if (!problem.empty()) RowError(line, problem);
    dates.push_back(date);
    values.insert(values.end(), rowValues.begin(), rowValues.end());
    // Counts up to the last field only, so trailing blanks and blank lines fall into the remainder
    // tested above.
    previousRowEnd = lineStart + static_cast<int64_t>(last) + 1;
    ++line;
  }
  dataPosition = offset;
  dataLine = line;
  rowsInBlock = static_cast<int64_t>(dates.size());
  state = atEnd ? kLastBlock : kMoreRows;
}

void TimeSeriesTable::SetRow(int64_t n) {
  // -1 stands before the first row, so that NextRow then lands on row 0 of a filled block;
  // rowsInBlock stands behind the last row.
  if (n >= -1 && n <= rowsInBlock) cursor = n;
}

// With 10 rows and the cursor at 4, n may run from -5 to 6, which gives cursors from -1 to 10.
void TimeSeriesTable::MoveRow(int64_t n) {
  // Compared without forming cursor + n, which could overflow.
  if (n < -1 - cursor || n > rowsInBlock - cursor) return;
  cursor += n;
}

void TimeSeriesTable::NextRow() {
  if (cursor < rowsInBlock - 1) {
    ++cursor;
    return;
  }
  if (state == kMoreRows) {
    ReadBlock();
    if (rowsInBlock == 0) state = kPastEnd;
    return;
  }
  state = kPastEnd;
}

void TimeSeriesTable::GetDate(int& year, int& month, int& day, int& hour, int& minute) const {
  if (!OnRow()) {
    year = month = day = hour = minute = static_cast<int>(kOutside);
    return;
  }
  const RowDate& date = dates[static_cast<size_t>(cursor)];
  year = static_cast<int>(date.year);
  month = static_cast<int>(date.month);
  day = static_cast<int>(date.day);
  hour = static_cast<int>(date.hour);
  minute = static_cast<int>(date.minute);
}

double TimeSeriesTable::GetValue(int column) const {
  if (!OnRow() || column < 0 || column >= columnCount) return kOutside;
  // Rows lie one after another: with 3 columns, row 2 and column 1 is element 7.
  return values[static_cast<size_t>(cursor * columnCount + column)];
}

// Swapping with empty vectors gives the memory back, which clear would not do. rowsInBlock and
// cursor stay, but OnRow looks at dates.size(), so the getters return -9999 afterwards.
void TimeSeriesTable::ReleaseBuffers() {
  std::vector<RowDate>().swap(dates);
  std::vector<double>().swap(values);
}

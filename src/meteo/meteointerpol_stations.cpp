// Meteorological interpolator: station, regression and grid-list files.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/calendar.h"
#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_buffer.h"
#include "meteo/meteointerpol.h"
#include "tables/entry_text.h"

namespace {

// Runs of white space count as one separator and none gives an empty token, so a token's position
// is its column number counted from 0.
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

bool IsBlank(const std::string& line) {
  // An empty line counts as blank too, since all_of is true for an empty range; so does a line
  // holding just a carriage return.
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// A whole token as an integer.
bool ToInteger(const std::string& token, int64_t& value) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number.
  errno = 0;
  const long long v = std::strtoll(token.c_str(), &end, 10);
  // The whole token must be used up: "12.5" stops at the point and is refused. On failure value
  // keeps what it had.
  if (end == token.c_str() || *end != '\0' || errno != 0) return false;
  value = v;
  return true;
}

// A whole token as a number.
bool ToNumber(const std::string& token, double& value) {
  char* end = nullptr;
  const double v = std::strtod(token.c_str(), &end);
  // strtod also reads "nan" and "inf". A NaN would pass the tests against -nodataThreshold as a
  // present value, so both are refused here.
  if (end == token.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// The year of a station or grid-list row.
int64_t StationYear(int64_t year) {
  // 85 becomes 1985 and 100 stays 100. A year of 0 becomes 1900, so EndsData has to be asked
  // before this conversion.
  return year < 100 ? year + 1900 : year;
}

// A date of the calendar; hour 24 stands for the end of the day.
// Minutes since 1.1.1970 0:00.
int64_t MinuteCount(const meteointerpol::RowDate& d) {
  // Hour 24 adds a full 1440 minutes, so 24:00 of one day and 0:00 of the next give the same count
  // and the step between them is 0.
  return calendar::DayCount(d.year, d.month, d.day) * 1440 + d.hour * 60 + d.minute;
}

// "d.m.yyyy h:mm".
std::string DateText(const meteointerpol::RowDate& d) {
  char text[64];
  std::snprintf(text, sizeof text, "%lld.%lld.%lld %lld:%02lld", static_cast<long long>(d.day),
                static_cast<long long>(d.month), static_cast<long long>(d.year), static_cast<long long>(d.hour),
                static_cast<long long>(d.minute));
  return text;
}

// The date minutes later.
meteointerpol::RowDate MinutesLater(meteointerpol::RowDate d, int64_t minutes) {
  // Carries from minutes to hours to days to months; minutes must not be negative, as the
  // divisions cut towards zero. 31.1. 23:30 plus 60 gives minute 90, then hour 24 and minute 30,
  // then day 32 and hour 0, and so 1.2. 0:30.
  d.minute += minutes;
  d.hour += d.minute / 60;
  d.minute %= 60;
  d.day += d.hour / 24;
  d.hour %= 24;
  // A loop, because a long step can pass over several months of different length.
  while (d.day > calendar::DaysInMonth(d.month, d.year)) {
    d.day -= calendar::DaysInMonth(d.month, d.year);
    if (++d.month > 12) {
      d.month = 1;
      ++d.year;
    }
  }
  return d;
}

bool PossibleDate(const meteointerpol::RowDate& d) {
  // The month is tested first, so DaysInMonth is asked just for months 1 to 12. Hour 24 is
  // accepted as the end of the day.
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= calendar::DaysInMonth(d.month, d.year) &&
         d.hour >= 0 && d.hour <= 24 && d.minute >= 0 && d.minute <= 59;
}

// A row dated 0 0 0 marks the end of the data. It works on the year as written in the file, before
// a century is added.
bool EndsData(const meteointerpol::RowDate& d) {
  return d.year == 0 && d.month == 0 && d.day == 0;
}

}  // namespace

// Returns false for an unreadable date alone; an unreadable value is counted in badValues and
// taken as missing. With values null the caller learns just whether the line starts with a date.
// The year is handed back as written, so callers can test for the end mark before they convert it.
bool meteointerpol::ParseStationRow(const std::string& line, const StationFile& file, RowDate& date,
                                    double* values, int32_t& badValues) const {
  const std::vector<std::string> tokens = Tokens(line);
  int64_t fields[5] = {0, 0, 0, 0, 0};
  const size_t dateFields = file.minuteColumn ? 5 : 4;
  if (tokens.size() < 4) return false;
  for (size_t k = 0; k < dateFields; ++k) {
    if (k >= tokens.size() || !ToInteger(tokens[k], fields[k])) return false;
  }
  date = {fields[0], fields[1], fields[2], fields[3], file.minuteColumn ? fields[4] : 0};
  badValues = 0;
  if (values == nullptr) return true;
  // With a minute column and two additional columns, station 1 stands in token 5 + 2 = 7, counted
  // from 0.
  const size_t first = dateFields + static_cast<size_t>(file.additionalColumns);
  for (int32_t k = 1; k <= file.count; ++k) {
    const size_t t = first + static_cast<size_t>(k - 1);
    double v = 0;
    // A row that is too short counts its absent stations as unreadable as well.
    if (t >= tokens.size() || !ToNumber(tokens[t], v)) {
      ++badValues;
      v = missingMarker;
    } else if (v < -nodataThreshold || v > nodataThreshold) {
      v = missingMarker;
    }
    values[k] = v;
  }
  return true;
}

// Finds the layout of the file from its header: the columns before the stations, the number of
// stations, and their altitudes and coordinates. It has to run before the first row is searched,
// because ParseStationRow and the size of the value buffers depend on minuteColumn and count.
void meteointerpol::AnalyzeStationHeader(StationFile& file) {
  *diag << "analyzing station data for interpolator " << variableName << " from " << file.fileName << " ..."
        << "[end-entry]";
  FILE* in = std::fopen(file.fileName.c_str(), "rb");
  if (in == nullptr) throw Fatal(diag, error_code::kStationFileOpen, "\nerror opening ", file.fileName);
  std::string lines[6];
  for (int32_t k = 1; k <= 5; ++k) entry_text::ReadLineWithoutEnd(in, lines[k]);
  std::fclose(in);

  std::vector<std::string> tokens = Tokens(lines[2]);
  size_t skip = std::min<size_t>(4, tokens.size());
  file.minuteColumn = tokens.size() > 4 && tokens[4] == "mm";
  if (file.minuteColumn) ++skip;
  skip += static_cast<size_t>(file.additionalColumns);
  file.count = tokens.size() > skip ? static_cast<int32_t>(tokens.size() - skip) : 0;
  *diag << " (" << file.count << ") Stationen "
        << "[end-entry]";
  // One element more than there are stations, since they count from 1 as in
  // meteo_kernels::Stations.
  file.altitude.assign(file.count + 1, 0.0);
  file.x.assign(file.count + 1, 0.0);
  file.y.assign(file.count + 1, 0.0);
  file.values.assign(file.count + 1, missingMarker);
  std::vector<double>* targets[3] = {&file.altitude, &file.x, &file.y};
  static const char* const kWhat[3] = {"altitudes", "x coordinates", "y coordinates"};
  for (int32_t line = 2; line <= 4; ++line) {
    tokens = Tokens(lines[line]);
    // A station file gives every station its altitude, x and y: the same number of values on
    // lines 2, 3 and 4, each a number.
    if (method != 9 && tokens.size() != skip + static_cast<size_t>(file.count)) {
      const size_t given = tokens.size() > skip ? tokens.size() - skip : 0;
      throw Fatal(diag, error_code::kStationFileContent, "station file ", file.fileName, ", line ", line,
                  ": ", given, " ", kWhat[line - 2], " for ", file.count,
                  " stations (line 2 gives one altitude per station)");
    }
    for (int32_t k = 1; k <= file.count; ++k) {
      const size_t t = skip + static_cast<size_t>(k - 1);
      double value = 0.0;
      if (t < tokens.size() && !ToNumber(tokens[t], value)) {
        if (method != 9) {
          throw Fatal(diag, error_code::kStationFileContent, "station file ", file.fileName, ", line ", line,
                      ": ", kWhat[line - 2], " value ", k, " (", tokens[t], ") is no number");
        }
        // For method 9 the columns need not be station data, so text is tolerated here and read as
        // far as it is a number, 0 if it does not start with one.
        value = std::atof(tokens[t].c_str());
      }
      (*targets[line - 2])[k] = value;
    }
  }
  if (method != 9) {
    CheckAdditionalColumns(file, lines, skip);
    CheckNameLine(file, lines[5], skip);
  }
}

void meteointerpol::CheckAdditionalColumns(const StationFile& file, const std::string* lines, size_t skip) {
  // The additional columns stand before the stations; when all of them hold numbers on lines 2 to 4,
  // as stations do, they are most likely stations that "AdditionalColumns=" hides.
  if (file.additionalColumns <= 0) return;
  for (int32_t line = 2; line <= 4; ++line) {
    const std::vector<std::string> tokens = Tokens(lines[line]);
    // The additional columns are the last ones before skip: with skip 7 and two of them, tokens 5
    // and 6.
    for (size_t t = skip - static_cast<size_t>(file.additionalColumns); t < skip; ++t) {
      double value = 0;
      // One token without a number is enough to take the columns for something other than
      // stations, and the check ends without a warning.
      if (t >= tokens.size() || !ToNumber(tokens[t], value)) return;
    }
  }
  Report(diag, "WARNING: ", "station file ", file.fileName, ": its ", file.additionalColumns,
         " additional column(s) (AdditionalColumns= in section [", variableName,
         "]) hold an altitude, an x and a y on lines 2 to 4, as a station does; they are not read as "
         "stations, and the file is read with ", file.count, " stations");
}

void meteointerpol::CheckNameLine(const StationFile& file, const std::string& line, size_t skip) {
  // Line 5 is not read; one that holds a data row or too few names is a sign of a header line
  // missing or a station column too many or too few.
  RowDate date;
  int32_t bad = 0;
  // With values null the names are not examined; the line is suspicious as soon as its first
  // columns form a date in whole numbers.
  if (ParseStationRow(line, file, date, nullptr, bad)) {
    Report(diag, "WARNING: ", "station file ", file.fileName, ", line 5 holds a data row of ", date.day, ".",
           date.month, ".", date.year, " ", date.hour, ":", date.minute,
           "; line 5 is the line of the station names, which is not read: the data begin at line 6");
    return;
  }
  const std::vector<std::string> tokens = Tokens(line);
  const size_t names = tokens.size() > skip ? tokens.size() - skip : 0;
  if (names < static_cast<size_t>(file.count)) {
    Report(diag, "WARNING: ", "station file ", file.fileName, ", line 5: ", names, " station names for the ",
           file.count, " stations of lines 2 to 4; the names are not read, the stations are taken in the "
           "order of the altitudes and coordinates");
  }
}

void meteointerpol::ReadFirstStationRow(StationFile& file) {
  const RowDate start = StartDate();
  *diag << "looking for starting date " << std::setw(2) << start.day << "." << std::setw(2) << start.month
        << "." << start.year << " " << std::setw(2) << start.hour << ":" << std::setw(2) << start.minute
        << " for " << variableName << " in " << file.fileName;
  FILE* in = std::fopen(file.fileName.c_str(), "rb");
  if (in == nullptr) {
    *diag << "[end-entry]";
    throw Fatal(diag, error_code::kStationFileOpen, "\nerror opening file ", file.fileName);
  }
  std::string line;
  for (int32_t k = 1; k <= 5; ++k) entry_text::ReadLineWithoutEnd(in, line);
  int64_t lineNumber = 5;
  std::vector<double> values(file.count + 1, missingMarker);
  while (true) {
    // Taken before the line is read, so that it points at the beginning of the row and can serve
    // as rewindPosition.
    const long position = std::ftell(in);
    ++lineNumber;
    if (!entry_text::ReadLineWithoutEnd(in, line)) {
      std::fclose(in);
      *diag << "\nfile " << file.fileName << " dosnt contain date " << std::setw(2) << start.day << "."
            << std::setw(2) << start.month << "." << start.year << ", " << std::setw(2) << start.hour << ":"
            << std::setw(2) << start.minute << "(feof)!"
            << "[end-entry]";
      // The entry above has no level of its own; the failure gets a FATAL entry as well.
      throw Fatal(diag, error_code::kStationDateMissing, "station file ", file.fileName, " of ", variableName,
                  " does not contain the model start date");
    }
    RowDate date;
    int32_t bad = 0;
    // Blank and unreadable rows before the start date are passed over. After the start an
    // unreadable row ends the data, see ReadStationBlock.
    if (IsBlank(line) || !ParseStationRow(line, file, date, values.data(), bad)) continue;
    date.year = StationYear(date.year);
    if (date == start) {
      file.rewindPosition = position;
      file.readPosition = std::ftell(in);
      file.date = date;
      file.values = values;
      // Makes no claim about this row; RefreshEqualValues works the flag out for the rows that
      // NextStationRow takes.
      file.equalValues = 0;
      file.line = lineNumber;
      file.rewindLine = lineNumber;
      file.readLine = lineNumber + 1;
      file.lastReadDate = date;
      // Whether a data row follows the start row.
      file.startRowIsLast = true;
      // The look-ahead moves the stream on, so readPosition had to be noted before it. One row
      // that is not blank settles the question, and an end mark counts as no further row.
      std::string next;
      while (entry_text::ReadLineWithoutEnd(in, next)) {
        if (IsBlank(next)) continue;
        RowDate nextDate;
        int32_t nextBad = 0;
        file.startRowIsLast = !ParseStationRow(next, file, nextDate, nullptr, nextBad) || EndsData(nextDate);
        break;
      }
      file.lastBlock = file.startRowIsLast;
      *diag << "[end-entry]";
      if (bad > 0) {
        Report(diag, "WARNING: ", bad, " unreadable value(s) in station file ", file.fileName, " at ",
               date.day, ".", date.month, ".", date.year, " ", date.hour, ":", date.minute,
               " taken as missing");
      }
      break;
    }
    // A dot of progress in the diagnostics for each first of a month passed during the search.
    if (date.day == 1 && (date.hour > 23 || (date.hour == 0 && date.minute == 0))) *diag << ".";
  }
  if (std::fclose(in) != 0) throw Fatal(diag, error_code::kStationFileClose, "error closing ", file.fileName);
  // Done after the file is closed, because the humidity check can throw and would leave it open.
  CheckRowValues(file);
}

// Refills the row buffer of one file with up to capacity rows, opening the file anew and going on
// at readPosition. Rows are numbered from 1 in rowDates and rowLines, and NextStationRow hands
// them out by cursor. readPosition, readLine and lastReadDate move on with each stored row, so the
// checks of order and step also hold across the border of two blocks.
void meteointerpol::ReadStationBlock(int32_t f) {
  StationFile& file = files[f];
  FILE* in = std::fopen(file.fileName.c_str(), "rb");
  if (in == nullptr) throw Fatal(diag, error_code::kStationFileOpen, "\nerror opening file ", file.fileName);
  std::fseek(in, file.readPosition, SEEK_SET);
  std::string line;
  int64_t read = 0;
  const size_t width = static_cast<size_t>(file.count) + 1;
  const size_t capacity = static_cast<size_t>(file.capacity);
  // The block holds the last data row when the file, or its data, end inside it.
  file.lastBlock = true;
  while (true) {
    if (read > 0 && file.rowDates[read].Key() >= endKey) {
      // The first row at or after the model end is the last one the run takes (NextStationRow stops
      // there): the rows after it are neither read nor checked, and whether the data go on is left
      // open (LastRowBeforeEndDate asks it only of a row before the end).
      file.lastBlock = false;
      break;
    }
    if (!entry_text::ReadLineWithoutEnd(in, line)) break;
    if (IsBlank(line)) {
      // In a full block the place stays right behind the last stored row, so a blank line met
      // while looking ahead is read and counted by the next block.
      if (read < file.capacity) {
        file.readPosition = std::ftell(in);
        ++file.readLine;
      }
      continue;
    }
    RowDate date;
    int32_t bad = 0;
    if (read == file.capacity) {
      // A full block: the row after it decides whether the data go on.
      file.lastBlock = !ParseStationRow(line, file, date, nullptr, bad) || EndsData(date);
      // The row is just looked at: readPosition still lies before it, and the next block reads it
      // again.
      break;
    }
    // The block takes memory as its rows are read, up to its capacity, and keeps it for the next.
    GrowRowBuffer(file.rowDates, static_cast<size_t>(read) + 2, capacity + 1);
    GrowRowBuffer(file.rowLines, static_cast<size_t>(read) + 2, capacity + 1);
    GrowRowBuffer(file.rowValues, (static_cast<size_t>(read) + 1) * width, capacity * width);
    // Taken after the buffers have grown, since growing may move them. A row occupies count + 1
    // elements with the first unused: with 3 stations the third row, read being 2, begins at
    // element 8.
    double* values = file.rowValues.data() + read * (file.count + 1);
    if (!ParseStationRow(line, file, date, values, bad)) {
      Report(diag, "WARNING: ", "station file ", file.fileName, ", line ", file.readLine,
             ": a row without a readable date; the data of ", variableName, " end before it");
      break;
    }
    // Has to stand before the conversion of the year, which would turn the 0 of the end mark into
    // 1900.
    if (EndsData(date)) break;
    date.year = StationYear(date.year);
    if (!PossibleDate(date)) {
      std::fclose(in);
      throw Fatal(diag, error_code::kStationFileContent, "station file ", file.fileName, ", line ",
                  file.readLine, ": the date ", date.day, ".", date.month, ".", date.year, " ", date.hour,
                  ":", date.minute, " does not exist");
    }
    // The dates must rise strictly, so a repeated row is refused like an earlier one.
    if (date.Key() <= file.lastReadDate.Key()) {
      std::fclose(in);
      const RowDate& before = file.lastReadDate;
      throw Fatal(diag, error_code::kStationFileContent, "station file ", file.fileName, ", line ",
                  file.readLine, ": the date ", date.day, ".", date.month, ".", date.year, " ", date.hour,
                  ":", date.minute, " does not follow the date of the row before, ", before.day, ".",
                  before.month, ".", before.year, " ", before.hour, ":", before.minute);
    }
    // Right after a rewind there is no row before, and lastReadDate is empty; the step is checked
    // from the second row on.
    if (file.lastReadDate.Key() > 0) {
      CheckRowStep("station file", file.fileName, "line", file.readLine, file.lastReadDate, file.rowStepMinutes,
                   date, in);
    }
    ++read;
    file.rowDates[read] = date;
    file.rowLines[read] = file.readLine;
    file.lastReadDate = date;
    file.readPosition = std::ftell(in);
    ++file.readLine;
    if (bad > 0) {
      Report(diag, "WARNING: ", bad, " unreadable value(s) in station file ", file.fileName, " at ", date.day,
             ".", date.month, ".", date.year, " ", date.hour, ":", date.minute, " taken as missing");
    }
  }
  // The cursor is set on the first row of the new block, or on 0, which counts as used up.
  file.fill = read;
  file.cursor = read > 0 ? 1 : 0;
  // Data that end inside a block are noticed one call later: the rows before the end are still
  // handed out, the next block then finds nothing and sets the flag.
  if (read == 0) endOfData = 1;
  if (std::fclose(in) != 0) throw Fatal(diag, error_code::kStationFileClose, "error closing ", file.fileName);
}

// Stops the run when a row comes later than one step after the row before it; a shorter step
// passes. With a step of 60 minutes, rows of 10:00 and 13:00 lie 180 minutes apart, and the
// message names 11:00 as the first missing row.
void meteointerpol::CheckRowStep(const char* kind, const std::string& fileName, const char* unit, int64_t number,
                                 const RowDate& last, int64_t& stepMinutes, const RowDate& date, FILE*& in) {
  const int64_t step = MinuteCount(date) - MinuteCount(last);
  // The step is fixed at the first pair of rows and kept with the file: the model's time step when
  // there is one, otherwise the distance of those two rows.
  if (stepMinutes == 0) stepMinutes = modelTimeStep > 0 ? modelTimeStep : step;
  if (step <= stepMinutes) return;
  // The data do not fill gaps: the steps of the missing rows would vanish from the run.
  const RowDate missing = MinutesLater(last, stepMinutes);
  // The stream is a reference to the caller's pointer. Closing and clearing it before the throw
  // keeps RewindStationFiles from closing gridListFile a second time.
  std::fclose(in);
  in = nullptr;
  throw Fatal(diag, error_code::kStationFileContent, kind, " ", fileName, " of ", variableName, ", ", unit, " ",
              number, ": the row of ", DateText(missing), " is missing (the row of ", DateText(date),
              " follows the row of ", DateText(last), "); expected a row every ", stepMinutes,
              " minutes, one for every time step of the model (missing values are written as nodata)");
}

// Hands out the next buffered row of one file and reads a new block when the buffer is used up.
// Valid cursors run from 1 to fill, and one beyond fill asks for a new block, which is how
// RewindStationFiles forces a fresh read.
void meteointerpol::NextStationRow(int32_t f) {
  StationFile& file = files[f];
  // The row taken last already reaches the model end, so no further one is needed and the end is
  // reported instead.
  if (file.date.Key() >= endKey) {
    endOfData = 1;
    return;
  }
  if (file.cursor > file.fill || file.cursor < 1) {
    ReadStationBlock(f);
    if (endOfData != 0) return;
  }
  file.date = file.rowDates[file.cursor];
  file.line = file.rowLines[file.cursor];
  // The dates are numbered from 1 but the value rows lie from 0, hence cursor - 1. The copy below
  // leaves out the unused first element of the row.
  const double* values = file.rowValues.data() + (file.cursor - 1) * (file.count + 1);
  std::copy(values + 1, values + file.count + 1, file.values.begin() + 1);
  CheckRowValues(file);
  RefreshEqualValues(f);
  ++file.cursor;
}

// Examines the row just taken and changes none of its values: the limits act later, on
// interpolated values. Humidity has a check of its own that can stop the run, while the others get
// a warning.
void meteointerpol::CheckRowValues(StationFile& file) {
  if (variableName == "air_humidity" || variableName == "air_humidity_14") {
    CheckHumidityRow(file);
    return;
  }
  // A station value beyond the section's limits: the cells near it take the replacement. Values in
  // another unit (temperatures in kelvin) lie there in every row, so each station is said once.
  for (int32_t k = 1; k <= file.count; ++k) {
    const double v = file.values[k];
    if (v < -nodataThreshold || v > nodataThreshold) continue;
    // Scaled before the comparison, in the order in which ValueAtPoint scales and limits.
    const double scaled = v * scalingFactor;
    const bool below = scaled < lowerLimit;
    if (!below && !(scaled > upperLimit)) continue;
    // Does nothing once the list has its size, so marks set for earlier rows stay.
    file.beyondLimitsReported.resize(static_cast<size_t>(file.count) + 1, 0);
    if (file.beyondLimitsReported[k] != 0) continue;
    file.beyondLimitsReported[k] = 1;
    Report(diag, "WARNING: ", "station file ", file.fileName, ", line ", file.line, ", station ", k,
           ": the value ", v, " (scaled by ", scalingFactor, ") of ", variableName, " lies ",
           below ? "below the lower limit " : "above the upper limit ", below ? lowerLimit : upperLimit,
           " of its section; interpolated values beyond it become ",
           below ? lowerReplacement : upperReplacement, " (said once per station)");
  }
}

void meteointerpol::CheckHumidityRow(StationFile& file) {
  // Relative humidity is a fraction. Measured values a little above 1 are left to the section's
  // limits, said once per station; values that no fraction can take are percent (or another
  // quantity), and a run on them would only see the upper limit.
  constexpr double kHighestHumidity = 1.5;
  if (variableName != "air_humidity" && variableName != "air_humidity_14") return;
  for (int32_t k = 1; k <= file.count; ++k) {
    const double v = file.values[k];
    if (v < -nodataThreshold || v > nodataThreshold) continue;
    // With a factor of 1, a value of 1.02 gets a warning and 55 stops the run; 55 with the factor
    // 0.01 is 0.55 and passes both tests.
    if (v * scalingFactor > 1 && !(v * scalingFactor > kHighestHumidity)) {
      file.humidityAboveOneReported.resize(static_cast<size_t>(file.count) + 1, 0);
      if (file.humidityAboveOneReported[k] == 0) {
        file.humidityAboveOneReported[k] = 1;
        Report(diag, "WARNING: ", "station file ", file.fileName, ", line ", file.line, ", station ", k,
               ": the relative humidity ", v, " (scaled by ", scalingFactor, ") of ", variableName,
               " lies above 1; interpolated values above the upper limit ", upperLimit, " become ",
               upperReplacement, " (said once per station)");
      }
      continue;
    }
    if (!(v * scalingFactor > kHighestHumidity)) continue;
    throw Fatal(diag, error_code::kStationFileContent, "station file ", file.fileName, ", line ", file.line,
                ", station ", k, ": the relative humidity ", v, " (scaled by ", scalingFactor, ") of ",
                variableName, " is no fraction; the expected range is 0..1 (humidity in percent needs the "
                "scaling factor 0.01)");
  }
}

// Missing stations do not count: 4, missing, 4 gives 1. A row without a value gives 1 as well. It
// has to be called again for every new row, since the flag describes the values now held in the
// file record.
void meteointerpol::RefreshEqualValues(int32_t f) {
  StationFile& file = files[f];
  double minimum = 0, maximum = 0;
  bool any = false;
  for (int32_t k = 1; k <= file.count; ++k) {
    const double v = file.values[k];
    if (v < -nodataThreshold) continue;
    if (!any) {
      minimum = maximum = v;
      any = true;
    } else {
      minimum = std::min(minimum, v);
      maximum = std::max(maximum, v);
    }
  }
  file.equalValues = !any || minimum == maximum ? 1 : 0;
}

// Tells whether a file has handed out its last data row while the model end is still ahead, before
// a further read would fail. Methods 2 and 9 do not use the station row buffer and are answered
// with false.
bool meteointerpol::LastRowBeforeEndDate(std::string& fileName, RowDate& last, int64_t& line) const {
  if (method == 2 || method == 9) return false;
  for (const StationFile& file : files) {
    // NextStationRow moves the cursor past the row it takes, so a cursor beyond fill in the last
    // block means that the row in file.date was the final one.
    if (file.lastBlock && (file.cursor > file.fill || file.cursor < 1) && file.date.Key() < endKey) {
      fileName = file.fileName;
      last = file.date;
      line = file.line;
      return true;
    }
  }
  return false;
}

// Names the place of the current data for messages. Of several station files it gives the first,
// and the test for an empty list has to come before files[0] is used.
std::string meteointerpol::DataSource() const {
  if (method == 2) return "regression file " + regressionFile.fileName;
  if (files.empty()) return "no file";
  if (method == 9) return "grid-list file " + files[0].fileName;
  return "station file " + files[0].fileName + ", line " + std::to_string(files[0].line);
}

// Finds the file that ended too early once endOfData is set. Reaching the model end sets the same
// flag, so the date of the last row has to decide between the two.
bool meteointerpol::EndedBeforeEndDate(std::string& fileName, RowDate& last) const {
  if (endOfData == 0) return false;
  if (method == 2) {
    fileName = regressionFile.fileName;
    last = regressionFile.date;
    // Name and date are filled in here even when the answer is false, so a caller should look at
    // them after a true result.
    return last.Key() < endKey;
  }
  for (const StationFile& file : files) {
    if (file.date.Key() < endKey) {
      fileName = file.fileName;
      last = file.date;
      return true;
    }
  }
  return false;
}

// Searches for the start date as ReadFirstStationRow does, but a row carries the name of a grid
// file instead of station values. The hour and minute must match as well.
void meteointerpol::ReadFirstGridListRow(StationFile& file) {
  const RowDate start = StartDate();
  Report(diag, "", "looking for starting date ", start.day, ".", start.month, ".", start.year, " for ",
         variableName, " in ", file.fileName);
  FILE* in = std::fopen(file.fileName.c_str(), "rb");
  if (in == nullptr) throw Fatal(diag, error_code::kStationFileOpen, "\nerror opening file ", file.fileName);
  std::string line;
  for (int32_t k = 1; k <= 5; ++k) entry_text::ReadLineWithoutEnd(in, line);
  // The name follows the date and the additional columns: without minutes and with one additional
  // column it is token 5, counted from 0.
  const size_t nameToken = (file.minuteColumn ? 5 : 4) + static_cast<size_t>(file.additionalColumns);
  int64_t lineNumber = 5;
  while (true) {
    const long position = std::ftell(in);
    ++lineNumber;
    if (!entry_text::ReadLineWithoutEnd(in, line)) {
      std::fclose(in);
      throw Fatal(diag, error_code::kStationDateMissing, "\nfile ", file.fileName, " dosnt contain date ",
                  start.day, ".", start.month, ".", start.year, ", hour ", start.hour, "(feof)!");
    }
    RowDate date;
    int32_t bad = 0;
    // ParseStationRow takes the layout from a file record, so an empty one with the two layout
    // fields is enough to read the date.
    StationFile noValues = StationFile{};
    noValues.minuteColumn = file.minuteColumn;
    noValues.additionalColumns = file.additionalColumns;
    if (IsBlank(line) || !ParseStationRow(line, noValues, date, nullptr, bad)) continue;
    date.year = StationYear(date.year);
    if (date == start) {
      const std::vector<std::string> tokens = Tokens(line);
      gridFileName = nameToken < tokens.size() ? tokens[nameToken] : "";
      if (gridFileName.size() > kNameLimit) {
        std::fclose(in);
        throw Fatal(diag, error_code::kStationFileOpen, "grid file name longer than ", kNameLimit,
                    " characters in ", file.fileName);
      }
      file.date = date;
      file.rewindPosition = position;
      file.readPosition = std::ftell(in);
      file.line = lineNumber;
      file.rewindLine = lineNumber;
      file.readLine = lineNumber + 1;
      file.lastReadDate = date;
      break;
    }
    if (date.day == 1 && (date.hour > 23 || (date.hour == 0 && date.minute == 0))) *diag << ".";
  }
  if (std::fclose(in) != 0) throw Fatal(diag, error_code::kStationFileClose, "error closing ", file.fileName);
  CheckRowValues(file);
}

// Reads one row per call and leaves the stream open between the steps, unlike the station files
// with their blocks. The stream is opened at readPosition on the first call after the start or a
// rewind, and closed when the model end is reached.
void meteointerpol::NextGridListRow() {
  StationFile& file = files[0];
  if (DateKey(file.date.year, file.date.month, file.date.day, file.date.hour, file.date.minute) >= endKey) {
    endOfData = 1;
    if (gridListFile != nullptr) {
      const int closed = std::fclose(gridListFile);
      gridListFile = nullptr;
      if (closed != 0) throw Fatal(diag, error_code::kStationFileClose, "error closing ", file.fileName);
    }
    return;
  }
  if (endOfData != 0) return;
  if (gridListFile == nullptr) {
    gridListFile = std::fopen(file.fileName.c_str(), "rb");
    if (gridListFile == nullptr)
      throw Fatal(diag, error_code::kStationFileOpen, "\nerror opening file ", file.fileName);
    std::fseek(gridListFile, file.readPosition, SEEK_SET);
  }
  std::string line;
  bool blank = true;
  bool read = false;
  // Goes on to the first line that is not blank; read turns false at the end of the file.
  while (blank && (read = entry_text::ReadLineWithoutEnd(gridListFile, line))) {
    blank = IsBlank(line);
    ++file.readLine;
  }
  if (!read) {
    endOfData = 1;
    return;
  }
  file.readPosition = std::ftell(gridListFile);
  file.line = file.readLine - 1;
  StationFile noValues = StationFile{};
  noValues.minuteColumn = file.minuteColumn;
  noValues.additionalColumns = file.additionalColumns;
  RowDate date;
  int32_t bad = 0;
  const std::vector<std::string> tokens = Tokens(line);
  const size_t nameToken = (file.minuteColumn ? 5 : 4) + static_cast<size_t>(file.additionalColumns);
  // Unlike a missing start date, an unreadable row here does not throw: a warning is written and
  // the data end before it. The second test keeps tokens[nameToken] inside the list.
  if (!ParseStationRow(line, noValues, date, nullptr, bad) || nameToken >= tokens.size() ||
      tokens[nameToken].size() > kNameLimit) {
    Report(diag, "WARNING: ", "grid-list file ", file.fileName, " has an unreadable row; the data of ",
           variableName, " end before it");
    endOfData = 1;
    return;
  }
  date.year = StationYear(date.year);
  // The step can be counted between two real dates alone; after a rewind lastReadDate is empty and
  // the first row goes unchecked.
  if (file.lastReadDate.Key() > 0 && PossibleDate(date) && PossibleDate(file.lastReadDate)) {
    CheckRowStep("grid-list file", file.fileName, "line", file.line, file.lastReadDate, file.rowStepMinutes, date,
                 gridListFile);
  }
  file.lastReadDate = date;
  file.date = date;
  gridFileName = tokens[nameToken];
}

// Moves the data of the section on by one row and sets dataDate. Station files are advanced first
// and must agree on one date, because their values are combined cell by cell; method 3 then takes
// its regression row, which has to match that date.
void meteointerpol::ReadNextDataSet() {
  if (method == 9) {
    NextGridListRow();
    dataDate = files[0].date;
    return;
  }
  if (method != 2) {
    for (int32_t f = 0; f < fileCount; ++f) NextStationRow(f);
    dataDate = files[0].date;
    bool same = true;
    for (const StationFile& file : files) same = same && file.date == dataDate;
    if (!same) {
      FatalLines entry(diag, error_code::kStationFilesDiffer);
      entry.Line("error reading date from stationfiles:");
      for (const StationFile& file : files) {
        entry.Line("file ", file.fileName, ": YYYY=", file.date.year, ", MM=", file.date.month,
                   ", DD=", file.date.day, ", HH=", file.date.hour, " mm=", file.date.minute);
      }
      entry.Line("");
      throw entry.Code();
    }
  }
  if (method == 2 || method == 3) {
    // Goes to record 1, the one that RegressionValue reads.
    NextRegressionRow(1);
    if (method == 2) dataDate = regressionFile.date;
    const RowDate& r = regressionFile.date;
    const RowDate& s = files[0].date;
    // The minute is left out, as regression rows have no minute column and carry 0.
    if (method == 3 && (r.day != s.day || r.month != s.month || r.year != s.year || r.hour != s.hour)) {
      throw Fatal(
          diag, error_code::kMeteoDateMismatch,
          "-----------------------------------------------------------------------------\nerror in date "
          "column of ",
          variableName, " for IDW*Regress \n\nDate from station/regress file ", files[0].fileName, ":\n",
          s.day, ".", s.month, ".", s.year, " ", s.hour, " h\n\nbut date from regres file ",
          regressionFile.fileName, ":\n", r.day, ".", r.month, ".", r.year, " ", r.hour,
          " h\n\n-----------------------------------------------------------------------------\n");
    }
  }
}

// Sets the files back so that the next ReadNextDataSet delivers the start row again. The buffered
// rows are not restored but declared used up, and the blocks are read anew from rewindPosition.
void meteointerpol::RewindStationFiles() {
  endOfData = 0;
  const RowDate start = StartDate();
  if (method == 9) {
    if (gridListFile != nullptr) {
      std::fclose(gridListFile);
      gridListFile = nullptr;
    }
    files[0].readPosition = files[0].rewindPosition;
    files[0].readLine = files[0].rewindLine;
    files[0].lastReadDate = RowDate{};  // the start row is read again
    // The date must leave the model end as well, or the next call would report the end of the data
    // at once.
    files[0].date = start;
    return;
  }
  if (method != 2) {
    for (StationFile& file : files) {
      file.readPosition = file.rewindPosition;
      file.readLine = file.rewindLine;
      // fill is at most capacity, so this cursor lies beyond any block and makes NextStationRow
      // read.
      file.cursor = file.capacity + 1;
      file.date = start;
      file.lastReadDate = RowDate{};  // the start row is read again
      file.lastBlock = false;
    }
  }
  if (method == 2 || method == 3) {
    regressionFile.readPosition = regressionFile.rewindPosition;
    regressionFile.readLine = regressionFile.rewindLine;
    regressionFile.lastReadDate = RowDate{};  // the start row is read again
    regressionFile.cursor = kRegressionBlockRows + 1;
    regressionFile.date = start;
    if (method == 2) dataDate = start;
  }
}

// --- regression files ---

namespace {

constexpr int32_t kRegressionValues = 11;

// The 11 values of a regression row into a record, in file order.
void FillRegressionRecord(const double* v, meteointerpol::RegressionRecord& record) {
  // This is the order of the columns in the file: line and bound of the lower part, line and bound
  // of the middle part, the line of the upper part, then the three plane terms. Binary records are
  // read straight into the array, so the order cannot be changed here without changing the files.
  record.intercept[1] = v[0];
  record.gradient[1] = v[1];
  record.lowerInversion = v[2];
  record.intercept[2] = v[3];
  record.gradient[2] = v[4];
  record.upperInversion = v[5];
  record.intercept[3] = v[6];
  record.gradient[3] = v[7];
  record.a0 = v[8];
  record.ax = v[9];
  record.ay = v[10];
}

// One regression row, text or binary; false at the end of the data or on an unreadable row. lines
// counts the lines read (records of a binary file).
bool ReadRegressionRow(FILE* in, bool text, meteointerpol::RowDate& date, meteointerpol::RegressionRecord& record,
                       int64_t& lines) {
  // Both kinds of file end in the same array, so the callers need not know which one they read.
  // The year is returned as written, as in ParseStationRow.
  int64_t fields[4] = {0, 0, 0, 0};
  double values[kRegressionValues] = {};
  if (text) {
    std::string line;
    do {
      if (!entry_text::ReadLineWithoutEnd(in, line)) return false;
      ++lines;
    } while (IsBlank(line));
    const std::vector<std::string> tokens = Tokens(line);
    if (tokens.size() < 4) return false;
    for (size_t k = 0; k < 4; ++k) {
      if (!ToInteger(tokens[k], fields[k])) return false;
    }
    for (size_t k = 0; k < kRegressionValues; ++k) {
      // An absent or unreadable coefficient becomes -9999 and the row still counts; just the date
      // columns can make a text row fail.
      if (4 + k >= tokens.size() || !ToNumber(tokens[4 + k], values[k])) values[k] = -9999;
    }
  } else {
    // A binary record is 4 integers and 11 doubles, 120 bytes, in the byte order of the machine.
    // An incomplete one at the end of the file counts as the end of the data.
    if (std::fread(fields, sizeof(int64_t), 4, in) != 4) return false;
    if (std::fread(values, sizeof(double), kRegressionValues, in) != kRegressionValues) return false;
    ++lines;
  }
  date = {fields[0], fields[1], fields[2], fields[3], 0};
  FillRegressionRecord(values, record);
  return true;
}

int64_t RegressionYear(int64_t year) {
  // The limit differs from StationYear: 101 becomes 2001 here but stays 101 there, so the two are
  // not interchangeable.
  return year <= 999 ? year + 1900 : year;
}

}  // namespace

// Searches the regression file for the start row and notes the same two places as
// ReadFirstStationRow, one for a rewind and one for going on. It also finds out whether the file
// is text or binary, which ReadRegressionBlock relies on.
void meteointerpol::ReadFirstRegressionRow(int32_t f) {
  RegressionFile& file = regressionFile;
  const RowDate start = StartDate();
  *diag << "looking for starting date " << start.day << "." << start.month << "." << start.year << " for "
        << variableName << " in " << file.fileName;
  FILE* in = std::fopen(file.fileName.c_str(), "rb");
  if (in == nullptr) {
    *diag << "[end-entry]";
    throw Fatal(diag, error_code::kStationFileOpen, "\nerror opening file ", file.fileName);
  }
  char head[5] = {};
  const size_t got = std::fread(head, 1, 5, in);
  // The third character is left open, so whatever separates "jr" and "mo" in the heading is
  // accepted.
  file.text = got == 5 && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o' ? 1 : 0;
  // Lines of a text file count from its header line; records of a binary file from 1.
  int64_t lines = 0;
  if (file.text == 1) {
    std::string rest;
    // Passes over the rest of the heading, so that the first row is read from its beginning. A
    // binary file has no heading and starts over instead.
    entry_text::ReadLineWithoutEnd(in, rest);
    lines = 1;
  } else {
    std::rewind(in);
  }
  while (true) {
    const long position = std::ftell(in);
    RowDate date;
    RegressionRecord record;
    if (!ReadRegressionRow(in, file.text == 1, date, record, lines)) {
      std::fclose(in);
      *diag << "[end-entry]";
      throw Fatal(diag, error_code::kStationDateMissing, "\nEOF reached: ", file.fileName, ", date ",
                  start.day, ".", start.month, ".", start.year, ", ", start.hour, ". h not found!");
    }
    date.year = RegressionYear(date.year);
    // Overwritten by each row passed over; when the loop ends it holds the coefficients of the
    // start row.
    regression[f] = record;
    file.date = date;
    dataDate = date;
    if (date.day == start.day && date.hour == start.hour && date.month == start.month &&
        date.year == start.year) {
      file.rewindPosition = position;
      file.readPosition = std::ftell(in);
      file.line = lines;
      file.rewindLine = lines;
      file.readLine = lines + 1;
      file.lastReadDate = date;
      break;
    }
    if (date.day == 1 && (date.hour > 23 || date.hour == 0)) *diag << ".";
  }
  *diag << "[end-entry]";
  // The block takes memory as ReadRegressionBlock reads its rows.
  file.rowDates = std::vector<RowDate>();
  file.rowRecords = std::vector<RegressionRecord>();
  file.rowLines = std::vector<int64_t>();
  // With fill at 0 the cursor lies beyond it, so the first NextRegressionRow reads a block from
  // behind the start row.
  file.cursor = kRegressionBlockRows + 1;
  file.fill = 0;
  if (std::fclose(in) != 0) throw Fatal(diag, error_code::kStationFileClose, "error closing ", file.fileName);
}

// Works like ReadStationBlock with a fixed number of rows. A row that cannot be read ends the
// block and readPosition stays before it; the next call then stores nothing and sets endOfData.
void meteointerpol::ReadRegressionBlock(int32_t) {
  RegressionFile& file = regressionFile;
  FILE* in = std::fopen(file.fileName.c_str(), "rb");
  if (in == nullptr) {
    if (file.text == 1)
      throw Fatal(diag, error_code::kStationFileOpen, "\nerror opening file ", file.fileName);
    throw Fatal(diag, error_code::kStationFileOpen, "error opening regression file ", file.fileName,
                " in binary mode");
  }
  std::fseek(in, file.readPosition, SEEK_SET);
  int64_t read = 0;
  constexpr size_t kSlots = kRegressionBlockRows + 1;
  // The first row at or after the model end is the last one the run takes: the block ends with it.
  bool endReached = false;
  // The line of the next row is readLine when no blank line comes before it.
  int64_t lines = file.readLine - 1;
  while (read < kRegressionBlockRows && !endReached) {
    RowDate date;
    RegressionRecord record;
    if (!ReadRegressionRow(in, file.text == 1, date, record, lines)) break;
    // The full year is needed for the step and the model end, while the row is stored with its
    // date as written, so that NextRegressionRow can still recognise the end mark.
    const RowDate dated{RegressionYear(date.year), date.month, date.day, date.hour, 0};
    // An end mark or an impossible date has no place in the calendar and is kept out of the step
    // check.
    if (!EndsData(date) && PossibleDate(dated) && file.lastReadDate.Key() > 0 && PossibleDate(file.lastReadDate)) {
      CheckRowStep("regression file", file.fileName, file.text == 1 ? "line" : "record", lines, file.lastReadDate,
                   file.rowStepMinutes, dated, in);
    }
    ++read;
    GrowRowBuffer(file.rowDates, static_cast<size_t>(read) + 1, kSlots);
    GrowRowBuffer(file.rowRecords, static_cast<size_t>(read) + 1, kSlots);
    GrowRowBuffer(file.rowLines, static_cast<size_t>(read) + 1, kSlots);
    file.rowDates[read] = date;
    file.rowRecords[read] = record;
    file.rowLines[read] = lines;
    file.readPosition = std::ftell(in);
    file.readLine = lines + 1;
    file.lastReadDate = dated;
    // The end mark is stored as a row of its own, and it is NextRegressionRow that acts on it.
    endReached = EndsData(date) || dated.Key() >= endKey;
  }
  file.fill = read;
  file.cursor = read > 0 ? 1 : 0;
  if (read == 0) endOfData = 1;
  if (std::fclose(in) != 0) throw Fatal(diag, error_code::kStationFileClose, "error closing ", file.fileName);
}

// Takes the next buffered row into regression[f], reading a new block when needed. It is the
// counterpart of NextStationRow, with the end mark recognised here and not while reading.
void meteointerpol::NextRegressionRow(int32_t f) {
  RegressionFile& file = regressionFile;
  // With method 2 the regression file alone sets the pace and has to notice the model end itself;
  // with method 3 NextStationRow does that before this call.
  if (method == 2 && f == 1 &&
      DateKey(file.date.year, file.date.month, file.date.day, file.date.hour, file.date.minute) >= endKey) {
    endOfData = 1;
    return;
  }
  if (endOfData != 0) return;
  if (file.cursor > file.fill || file.cursor < 1) {
    ReadRegressionBlock(f);
    if (endOfData != 0) return;
  }
  const RowDate& row = file.rowDates[file.cursor];
  if (row.year == 0 && row.month == 0 && row.day == 0) {
    endOfData = 1;
    return;
  }
  // The century is added when the row is taken, after the test for the end mark, which a converted
  // year would no longer pass.
  file.date = {RegressionYear(row.year), row.month, row.day, row.hour, 0};
  file.line = file.rowLines[file.cursor];
  regression[f] = file.rowRecords[file.cursor];
  ++file.cursor;
}

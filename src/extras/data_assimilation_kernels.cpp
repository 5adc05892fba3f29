// Dates, list rows and the snow split of the data assimilation.
#include "extras/data_assimilation_kernels.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "common/calendar.h"

namespace data_assimilation_kernels {

namespace {

// The decimal integer of columns first..last (counted from 1): blanks before and after the digits,
// an optional sign; false for anything else or a line that ends before last.
bool FixedInteger(const std::string& line, size_t first, size_t last, int64_t& value) {
  // Columns count from 1 and last is inclusive, so a line of at least last characters makes every
  // index below last valid in the loops that follow.
  if (line.size() < last) return false;
  size_t i = first - 1;
  while (i < last && line[i] == ' ') ++i;
  bool negative = false;
  if (i < last && (line[i] == '-' || line[i] == '+')) negative = line[i++] == '-';
  const size_t digitsBegin = i;
  // The callers pass fields of two or four columns, so the number stays far below the range of
  // int64_t.
  int64_t number = 0;
  while (i < last && line[i] >= '0' && line[i] <= '9') number = number * 10 + (line[i++] - '0');
  if (i == digitsBegin) return false;
  while (i < last && line[i] == ' ') ++i;
  // Blanks are passed only before and after the digits, so "1 2" or "1a" stops short of the
  // field's end and is refused.
  if (i != last) return false;
  value = negative ? -number : number;
  return true;
}

bool ReadDate(std::istringstream& stream, RowDate& date) {
  // A failed read can leave date partly overwritten, so callers rely on the result before they use
  // it.
  return static_cast<bool>(stream >> date.year >> date.month >> date.day >> date.hour);
}

}  // namespace

bool ValidDate(const RowDate& date) {
  // The month is checked before DaysInMonth is asked, so that function gets only months 1 to 12.
  return date.year >= 1 && date.year <= 9999 && date.month >= 1 && date.month <= 12 && date.day >= 1 &&
         date.day <= calendar::DaysInMonth(date.month, date.year) && date.hour >= 0 && date.hour <= 24;
}

int64_t HourCount(const RowDate& date) {
  // Hour 24 needs no special case: day count 10 with hour 24 gives 264, the same as day count 11
  // with hour 0.
  return calendar::DayCount(date.year, date.month, date.day) * 24 + date.hour;
}

bool ReadGridRow(const std::string& line, RowDate& date, std::string& fileName) {
  std::istringstream stream(line);
  return ReadDate(stream, date) && static_cast<bool>(stream >> fileName);
}

bool ReadLevelRow(const std::string& line, RowDate& date, double& level) {
  std::istringstream stream(line);
  return ReadDate(stream, date) && static_cast<bool>(stream >> level);
}

bool ReadBafuDate(const std::string& line, RowDate& date) {
  // Read into a local first, so that date keeps its old value when one of the four fields is bad.
  RowDate read;
  if (!FixedInteger(line, 23, 26, read.year) || !FixedInteger(line, 28, 29, read.month) ||
      !FixedInteger(line, 31, 32, read.day) || !FixedInteger(line, 34, 35, read.hour)) {
    return false;
  }
  date = read;
  return true;
}

bool ReadBafuLevel(const std::string& line, double& level) {
  if (line.size() < 40) return false;
  // The length check above keeps position 39 inside the line; a line of 42 characters simply gives
  // a field of three.
  const std::string field = line.substr(39, 10);
  const char* begin = field.c_str();
  char* end = nullptr;
  // strtod reports a value out of range only through errno and does not clear it, so an old ERANGE
  // would otherwise reject a good number.
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (end == begin || errno == ERANGE) return false;
  level = value;
  return true;
}

void SplitTotal(double total, double liquidPercentage, double& liquid, double& solid) {
  // With liquid 2, solid 6 and total 12 the share is 0.25, giving liquid 3 and solid 9. Without
  // solid snow the old liquid amount has no influence: liquid 5, total 10 and 20 percent give 2
  // and 8.
  if (solid > 0) {
    // Taken before liquid is overwritten, because both new values depend on the old ratio.
    const double share = liquid / (solid + liquid);
    liquid = share * total;
    solid = (1 - share) * total;
  } else {
    liquid = liquidPercentage / 100 * total;
    solid = (100 - liquidPercentage) / 100 * total;
  }
}

void AssimilateSnowTotal(double total, double liquidPercentage, bool weighGlacier, SnowCell& cell) {
  SplitTotal(total, liquidPercentage, cell.liquid, cell.solid);
  if (!weighGlacier) return;
  SplitTotal(total, liquidPercentage, cell.liquidOnGlacier, cell.solidOnGlacier);
  cell.totalOnGlacier = total;
  // The clearing comes after both splits, since a split would fill the emptied storages again.
  if (cell.glacierFraction >= 1) {
    cell.liquid = 0;
    cell.solid = 0;
  } else if (cell.glacierFraction <= 0) {
    cell.totalOnGlacier = 0;
    cell.liquidOnGlacier = 0;
    cell.solidOnGlacier = 0;
  }
}

}  // namespace data_assimilation_kernels

// Operating rules: the reader of a rule section and the evaluation of the rules by date.
#include "routing/rule_table.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/fatal.h"
#include "tables/entry_text.h"

namespace {

// Turns one section of a text file into a RuleTable, or into HydraulicConnectionParams when its
// row count is below 1, and evaluates a filled table for a date. Reading goes strictly downwards:
// tag line, header with the rule days, rows, key lines. The slopes come last because "TableIndex"
// decides which column is divided by which. For evaluation, ChooseRuleColumn turns a date into a
// column pair with a weight, and the look-ups apply that choice to the rule and slope arrays.
// Input that cannot be used ends in a thrown Fatal.
constexpr int kRuleSectionCode = 34;          // a rule section missing or unusable
constexpr int kHydraulicConnectionCode = 29;  // a hydraulic connection incomplete
// Element 0 is padding so that a month number indexes directly. The lengths add up to 365, the
// same limit the reader sets for rule days.
constexpr int32_t kRuleMonthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The numbers of a line separated by blanks or tabs; false when a token is no number.
bool RuleLineNumbers(const std::string& line, std::vector<double>& numbers) {
  // The caller's vector is reused from line to line, so old numbers must go first. A blank line
  // returns true with no numbers, which is why callers also check the count.
  numbers.clear();
  size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string::npos) return true;
    const size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
    const std::string token = line.substr(at, end - at);
    // Refuses spellings that strtod itself would accept, such as "inf", "nan" or "0x10".
    if (token.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
    char* stop = nullptr;
    errno = 0;
    const double value = std::strtod(token.c_str(), &stop);
    // strtod must have used the whole token, so "1.2.3" is refused, and an overflowing "1e999"
    // fails the finite test.
    if (stop != token.c_str() + token.size() || !std::isfinite(value)) return false;
    numbers.push_back(value);
    at = end;
  }
}

// The bound of 2e9 lies below the largest int32, so callers can cast an accepted value without
// overflow.
bool RuleWholeNumber(double value) {
  return std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 2e9;
}

// The text between the first "=" after key and the next ";" or newline; false without key.
bool HydraulicValue(const std::string& block, const char* key, double& value) {
  const size_t at = block.find(key);
  if (at == std::string::npos) return false;
  const size_t equals = block.find('=', at);
  if (equals == std::string::npos) return false;
  const size_t end = block.find_first_of(";\n", equals + 1);
  const std::string text = block.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
  // strtod stops at the first character that is not part of the number, so text after the value is
  // ignored.
  value = std::strtod(text.c_str(), nullptr);
  return true;
}

}  // namespace

// Rewinding makes the result independent of the current position, so the function can be called
// again for the same file. It moves the read position each time.
int64_t FindRuleSection(FILE* file, const std::string& tag, DiagnosticsSink* diag) {
  std::rewind(file);
  std::string line;
  int64_t number = 0;
  while (entry_text::ReadLineWithoutEnd(file, line)) {
    ++number;
    const size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) continue;
    const size_t end = std::min(line.find_first_of(" \t\r", begin), line.size());
    // Compares the whole first token, so a longer token that merely starts with tag does not
    // match; further text on the line is ignored.
    if (line.compare(begin, end - begin, tag) == 0) return number;
  }
  throw Fatal(diag, kRuleSectionCode, "section ", tag, " not found in control file");
}

void ReadRuleSection(FILE* file, const std::string& fileName, const std::string& tag, bool reservoir,
                     int32_t reservoirNumber, DiagnosticsSink* diag, RuleTable& table,
                     HydraulicConnectionParams& connection) {
  int64_t lineNumber = FindRuleSection(file, tag, diag);
  // Captures lineNumber by reference: the message names whatever line the counter holds when the
  // error is built, so the counter must be kept in step with the reads.
  const auto unusable = [&](const std::string& what) {
    return Fatal(diag, kRuleSectionCode, "section ", tag, " of ", fileName, ", line ", lineNumber, ": ", what);
  };
  std::string line;
  std::vector<double> numbers;
  const auto nextLine = [&](const std::string& expected) {
    // Counted before the read, so that at the end of the file the message names the line that was
    // expected.
    ++lineNumber;
    if (!entry_text::ReadLineWithoutEnd(file, line))
      throw unusable("the file ends, expected " + expected);
  };

  table = RuleTable{};
  connection = HydraulicConnectionParams{};
  nextLine("the number of rows and the rule days");
  if (!RuleLineNumbers(line, numbers) || numbers.empty() || !RuleWholeNumber(numbers[0])) {
    throw unusable("expected the number of rows and the rule days (numbers only), read \"" + line + "\"");
  }
  const int32_t N = static_cast<int32_t>(numbers[0]);
  // The header "4 1 120 240" gives N = 4 and n = 3. A header with the count alone means one
  // column.
  const int32_t n = numbers.size() > 1 ? static_cast<int32_t>(numbers.size()) - 1 : 1;
  table.rows = N < 0 ? 0 : N;
  table.columns = n;
  // With one column the day stays 1 and a day given in the header is not checked, because
  // ChooseRuleColumn does not use it for n <= 1.
  table.days.assign(static_cast<size_t>(n) + 1, 1);
  if (n > 1) {
    for (int32_t c = 1; c <= n; ++c) {
      const double day = numbers[static_cast<size_t>(c)];
      // The days must rise strictly: ChooseRuleColumn divides by the difference of neighbouring
      // days, which would be 0 for equal ones.
      if (!RuleWholeNumber(day) || day < 1 || day > 365 || (c > 1 && day <= table.days[c - 1])) {
        throw unusable("the rule days must be whole numbers rising within 1..365, read \"" + line + "\"");
      }
      table.days[c] = static_cast<int32_t>(day);
    }
  }
  table.targetCap.assign(static_cast<size_t>(n) + 1, -1.0);
  table.weekDays.assign(static_cast<size_t>(n) + 1, -1);
  table.startHour.assign(static_cast<size_t>(n) + 1, -1);
  table.stopHour.assign(static_cast<size_t>(n) + 1, -1);
  // The rows grow as they are read: a count far beyond the rows that follow must not claim its
  // memory before the end of the file is found.
  table.index.assign(1, 0.0);
  table.rule.assign(static_cast<size_t>(n) + 1, std::vector<double>(1, 0.0));
  table.slope = table.rule;

  if (N < 1) {
    // The search for the block moves lineNumber on; the count line is kept so that the error below
    // can point to it.
    const int64_t countLine = lineNumber;
    if (reservoir) {
      ++lineNumber;
      std::string block;
      if (entry_text::ReadLineWithoutEnd(file, block) && block.find("HydraulicConnection") != std::string::npos) {
        // Lines are joined with a newline because HydraulicValue ends a value at ";" or newline. A
        // block without "}" runs to the end of the file.
        while (block.find('}') == std::string::npos && entry_text::ReadLineWithoutEnd(file, line))
          block += "\n" + line;
        double values[5] = {};
        const char* keys[5] = {"TargetReservoir", "ChannelWidth", "ChannelBottom", "ChannelLength", "RoughnessCoeff"};
        bool complete = true;
        // HydraulicValue stands left of &&, so it runs for each key even after one has failed.
        for (int i = 0; i < 5; ++i) complete = HydraulicValue(block, keys[i], values[i]) && complete;
        if (!complete) {
          throw Fatal(diag, kHydraulicConnectionCode, "reading HydraulicConnection parameters for SP ",
                      reservoirNumber, ": some values could not be read\n", block);
        }
        // The slope of the channel divides by its length.
        if (!(values[3] > 0) || !std::isfinite(values[3])) {
          throw Fatal(diag, kHydraulicConnectionCode, "reading HydraulicConnection parameters for SP ",
                      reservoirNumber, ": ChannelLength must be above 0 in section ", tag, " of ", fileName,
                      ", read ", values[3], "\n", block);
        }
        // Keeps the cast to int32_t below within its range; a fraction would be cut off there.
        if (!std::isfinite(values[0]) || std::fabs(values[0]) >= 2147483648.0) {
          throw Fatal(diag, kHydraulicConnectionCode, "reading HydraulicConnection parameters for SP ",
                      reservoirNumber, ": TargetReservoir must be a reservoir number in section ", tag, " of ",
                      fileName, ", read ", values[0], "\n", block);
        }
        // Reached only after the checks above. The table keeps 0 rows on this path, so present
        // tells the caller which of the two outputs was filled.
        connection.present = true;
        connection.targetReservoir = static_cast<int32_t>(values[0]);
        connection.width = values[1];
        connection.bottom = values[2];
        connection.length = values[3];
        connection.roughness = values[4];
        return;
      }
    }
    lineNumber = countLine;
    throw unusable("the table has no row (N = " + std::to_string(N) + ")" +
                   (reservoir ? " and the section holds no \"HydraulicConnection\" block" : ""));
  }

  for (int32_t j = 1; j <= N; ++j) {
    nextLine("row " + std::to_string(j) + " of " + std::to_string(N) + " of the table");
    // A row is the index value plus one value per column, so n = 3 needs exactly 4 numbers.
    if (!RuleLineNumbers(line, numbers) || static_cast<int32_t>(numbers.size()) != n + 1) {
      throw unusable("expected row " + std::to_string(j) + " of the table as " + std::to_string(n + 1) +
                     " numbers, read \"" + line + "\"");
    }
    table.index.push_back(numbers[0]);
    table.rule[0].push_back(0.0);
    for (int32_t c = 1; c <= n; ++c) table.rule[c].push_back(numbers[static_cast<size_t>(c)]);
  }
  // Copied for its shape only: ComputeRuleSlopes writes by index into vectors that must already
  // have N + 1 elements.
  table.slope = table.rule;
  // Key lines up to the next section, an empty line or the end of the file.
  const char* const keys[] = {"TargetCap", "WeekDays", "start_hour", "stop_hour", "TableIndex"};
  while (true) {
    ++lineNumber;
    // A "[" anywhere in the line ends the section. The "\r" test recognises an empty line in a
    // file with CR LF line ends.
    if (!entry_text::ReadLineWithoutEnd(file, line) || line.find('[') != std::string::npos || line.empty() ||
        line == "\r")
      break;
    int key = -1;
    for (int i = 0; i < 5 && key < 0; ++i) {
      if (line.find(keys[i]) != std::string::npos) key = i;
    }
    // Lines without a known key are skipped, not refused.
    if (key < 0) continue;
    const size_t equals = line.find('=', line.find(keys[key]));
    const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    if (key == 4) {
      table.indexIsFlow = value.find("Flow") != std::string::npos;
      continue;
    }
    // Surplus numbers are accepted and ignored. A key without "=" leaves the value empty and fails
    // here, since n is at least 1.
    if (!RuleLineNumbers(value, numbers) || static_cast<int32_t>(numbers.size()) < n) {
      throw unusable(std::string("expected ") + std::to_string(n) + " numbers after \"" + keys[key] +
                     " =\", one per rule column, read \"" + line + "\"");
    }
    for (int32_t c = 1; c <= n; ++c) {
      const double v = numbers[static_cast<size_t>(c - 1)];
      if (key == 0) {
        table.targetCap[c] = v;
      } else if (v != std::trunc(v) || std::fabs(v) > 1e15) {
        throw unusable(std::string("expected whole numbers after \"") + keys[key] + " =\", read \"" + line + "\"");
      } else if (key == 1) {
        // The limit of 1e15 tested above lies within the range where a double holds whole numbers
        // exactly, so no digit is lost in the cast.
        table.weekDays[c] = static_cast<int64_t>(v);
      } else if (key == 2) {
        // Clamped so that the cast to int32_t cannot overflow.
        table.startHour[c] = static_cast<int32_t>(std::clamp(v, -1e6, 1e6));
      } else {
        table.stopHour[c] = static_cast<int32_t>(std::clamp(v, -1e6, 1e6));
      }
    }
  }
  // The look-ups need ordered rows.
  const int64_t firstRowLine = FindRuleSection(file, tag, diag) + 2;
  for (int32_t j = 1; j < N; ++j) {
    // Checked only now because "TableIndex" comes after the rows and decides which columns must be
    // ordered. Equal neighbours pass; their slope becomes 0.
    if (!table.indexIsFlow && table.index[j + 1] < table.index[j]) {
      lineNumber = firstRowLine + j;
      throw unusable("the index column falls from row " + std::to_string(j) + " to row " + std::to_string(j + 1));
    }
    for (int32_t c = 1; table.indexIsFlow && c <= n; ++c) {
      if (table.rule[c][j + 1] < table.rule[c][j]) {
        lineNumber = firstRowLine + j;
        throw unusable("with \"TableIndex\" = Flow rule column " + std::to_string(c) + " falls from row " +
                       std::to_string(j) + " to row " + std::to_string(j + 1));
      }
    }
  }
  ComputeRuleSlopes(table);
}

// The slope array must already have the shape of rule. For index 10, 20 and rule 5, 7 the slope is
// 2 / 10 = 0.2, or 10 / 2 = 5 with indexIsFlow.
void ComputeRuleSlopes(RuleTable& table) {
  for (int32_t c = 1; c <= table.columns; ++c) {
    std::vector<double>& slope = table.slope[c];
    const std::vector<double>& y = table.rule[c];
    for (int32_t j = 1; j < table.rows; ++j) {
      const double dIndex = table.index[j + 1] - table.index[j];
      const double dRule = y[j + 1] - y[j];
      const double numerator = table.indexIsFlow ? dIndex : dRule;
      const double denominator = table.indexIsFlow ? dRule : dIndex;
      slope[j] = denominator != 0 ? numerator / denominator : 0;
    }
    if (table.rows >= 1) slope[table.rows] = 0;
  }
}

// March 1 gives 31 + 28 + 1 = 60, and February 29 gives 60 as well. The bound m <= 12 keeps the
// loop inside the array.
int32_t RuleDayOfYear(int64_t month, int64_t day) {
  int32_t doy = static_cast<int32_t>(day);
  for (int64_t m = 1; m < month && m <= 12; ++m) doy += kRuleMonthLength[m];
  return doy;
}

RuleColumnChoice ChooseRuleColumn(const RuleTable& table, int64_t month, int64_t day) {
  RuleColumnChoice choice;
  const int32_t n = table.columns;
  const int32_t doy = RuleDayOfYear(month, day);
  // Up to the first rule day column 1 applies alone, which is the default choice.
  if (n <= 1 || doy <= table.days[1]) return choice;
  // Starting from n covers dates after the last rule day. The loop cannot stop at c = 1 because of
  // the return above, so k - 1 is a real column.
  int32_t k = n;
  for (int32_t c = 1; c <= n; ++c) {
    if (table.days[c] >= doy) {
      k = c;
      break;
    }
  }
  choice.k = k;
  // With days 1, 100, 200, day 125 gives k = 3 and w = 25 / 100 = 0.25; day 250 gives w = 1.5, so
  // the blend extrapolates.
  choice.w = static_cast<double>(doy - table.days[k - 1]) / (table.days[k] - table.days[k - 1]);
  return choice;
}

double BlendedValue(const std::vector<std::vector<double>>& values, int32_t row, const RuleColumnChoice& choice) {
  if (choice.k <= 1) return values[1][row];
  return choice.w * values[choice.k][row] + (1 - choice.w) * values[choice.k - 1][row];
}

double LookUpIndex(const RuleTable& table, const RuleColumnChoice& choice, double x) {
  // Starts at the last segment, so an x beyond the last row follows that segment's slope. A table
  // of one row has no segment and gives 0.
  for (int32_t j = table.rows - 1; j >= 1; --j) {
    if (table.index[j] < x) {
      // Each column is interpolated first and then blended. For index 10, 20 and rule 5, 7, x = 15
      // gives 5 + 0.2 * 5 = 6.
      const auto value = [&](int32_t c) { return table.rule[c][j] + table.slope[c][j] * (x - table.index[j]); };
      if (choice.k <= 1) return value(1);
      return choice.w * value(choice.k) + (1 - choice.w) * value(choice.k - 1);
    }
  }
  return 0;
}

double LookUpFlow(const RuleTable& table, const RuleColumnChoice& choice, double x) {
  for (int32_t j = table.rows - 1; j >= 1; --j) {
    // The rule values are blended before the comparison, since the row must be found on the curve
    // valid for the date. With index 10, 20 and rule 5, 7, x = 6 gives 10 + 5 * 1 = 15.
    const double v = BlendedValue(table.rule, j, choice);
    if (v < x) return table.index[j] + BlendedValue(table.slope, j, choice) * (x - v);
  }
  return 0;
}

bool RuleWindowOpen(int64_t weekDays, int32_t startHour, int32_t stopHour, int32_t weekDay, int64_t hour) {
  bool day = false;
  // Takes the digits from the right: 67 matches week days 7 and 6. The default -1 has no digits to
  // test, so the window stays closed.
  for (int64_t digits = weekDays; digits > 0 && !day; digits /= 10) day = digits % 10 == weekDay;
  if (!day) return false;
  // Both ends count, so 8 to 17 includes hour 17, and equal hours open a single hour.
  if (startHour <= stopHour) return startHour <= hour && hour <= stopHour;
  // For 22 to 5, hours 23 and 3 are open and hour 12 is closed.
  return hour >= startHour || hour <= stopHour;
}

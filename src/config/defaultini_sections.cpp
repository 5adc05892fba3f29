// Model-wide sections of the control file: output interval and switches, output list,
// coordinates, meteorological variables and the model time.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "common/calendar.h"
#include "common/fatal.h"
#include "config/control_file.h"
#include "framework/diagstream.h"
#include "common/file_guard.h"
#include "common/string_helpers.h"
#include "config/defaultini.h"
#include "tables/entry_text.h"

namespace {

// The line end itself is consumed too, so a call made when it has already been read loses the
// whole next line.
void SkipRestOfLine(FILE* file) {
  int c;
  while ((c = std::getc(file)) != EOF && c != '\n') {
  }
}

// An integer as "%d" reads it: white space skipped, a sign, digits; false when there is none or
// when it does not fit into 32 bits. Digits followed by a decimal point or an exponent are a
// decimal: unless it is a whole number ("3.0"), the result is false and decimal receives the
// number as written, which "%d" would have cut silently.
bool ReadSectionInteger(FILE* file, int32_t& value, std::string* decimal) {
  int c;
  // Line ends count as white space here, so blank lines in front of a number are passed over.
  do {
    c = std::getc(file);
  } while (c != EOF && std::isspace(c));
  std::string written;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    written.push_back(static_cast<char>(c));
    c = std::getc(file);
  }
  int64_t magnitude = 0;
  bool digits = false;
  while (c != EOF && std::isdigit(c)) {
    digits = true;
    written.push_back(static_cast<char>(c));
    // Adding digits stops once the value is past 2^40. It then stays below about 1.1e13, so it
    // cannot overflow 64 bits and is still far too large for the 32-bit test below, however many
    // digits follow.
    if (magnitude <= INT64_C(1) << 40) magnitude = magnitude * 10 + (c - '0');
    c = std::getc(file);
  }
  // The whole word up to white space is judged: "3.0" gives 3 and "1e3" gives 1000, while "2.5"
  // and "3.0x" are refused, the latter because strtod stops before its end.
  if (digits && (c == '.' || c == 'e' || c == 'E')) {
    while (c != EOF && !std::isspace(c)) {
      written.push_back(static_cast<char>(c));
      c = std::getc(file);
    }
    if (c != EOF) std::ungetc(c, file);
    char* end = nullptr;
    const double number = std::strtod(written.c_str(), &end);
    // The range is tested before the cast, since converting a double outside the range of int32_t
    // is undefined; "1e999" becomes infinity and fails here.
    if (end == written.c_str() + written.size() && number == std::floor(number) && number >= INT32_MIN &&
        number <= INT32_MAX) {
      value = static_cast<int32_t>(number);
      return true;
    }
    if (decimal != nullptr) *decimal = written;
    return false;
  }
  // The character that ended the number goes back, so that a line end directly behind it is still
  // there for SkipRestOfLine.
  if (c != EOF) std::ungetc(c, file);
  const int64_t result = negative ? -magnitude : magnitude;
  // value is written only on success, so a caller that ignores a false result keeps what it had.
  if (!digits || result < INT32_MIN || result > INT32_MAX) return false;
  value = static_cast<int32_t>(result);
  return true;
}

bool ReadDouble(FILE* file, double& value) {
  return std::fscanf(file, "%lf", &value) == 1;
}

// The integer at the start of text (white space skipped); 0 when there is none.
int64_t LeadingInteger(const std::string& text) {
  // Numbers beyond 64 bits are clamped to the limits of the type by strtoll, so the range test on
  // timestep still refuses them.
  return std::strtoll(text.c_str(), nullptr, 10);
}

// The text after the first "=", or the whole text without one.
std::string ValueOfKeyLine(const std::string& line) {
  const size_t equals = line.find('=');
  return equals == std::string::npos ? line : line.substr(equals + 1);
}

std::string FirstWord(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  size_t end = start;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(start, end - start);
}

void RemoveLeadingBlanks(std::string& line) {
  // For a line of blanks alone the search gives npos and the line becomes empty; the callers rule
  // that out with HoldsNothing before they look at line[0].
  line.erase(0, line.find_first_not_of(" \t"));
}

// The names of the ten values of "[model_time]" in the key form and in the legacy form, in the
// order minute, hour, day, month, year of the start and then of the end.
const char* const kModelTimeKeys[10] = {"startminute", "starthour", "startday", "startmonth", "startyear",
                                        "endminute",   "endhour",   "endday",   "endmonth",   "endyear"};
// Positions match kModelTimeKeys and modelTime, so one index k serves the value, its key and its
// label; reordering one of the three breaks the others.
const char* const kModelTimeLabels[10] = {"start minute", "start hour", "start day", "start month", "start year",
                                          "end minute",   "end hour",   "end day",   "end month",   "end year"};

bool HoldsNothing(const std::string& line) {
  return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

// Sections are looked up one after another in the copy. Results go to values, except the grid
// switches, the directories and timestep, which are kept outside it. timestep must be set here
// before ReadModelTime runs, since it decides which form of "[model_time]" is expected there.
void defaultini::ReadOutputControl(const std::string& copyName, model_wide_settings& values) {
  controlFile = std::fopen(copyName.c_str(), "r");
  if (controlFile == nullptr) throw Fatal(diag, error_code::kInputFileOpen, "Error opening ", copyName);
  FileGuard guard(controlFile);
  // radiusWarning starts at 0 because its line may be unreadable; dischargeUnit and minToIntEnd
  // keep the caller's values in that case.
  values.radiusWarning = 0;

  FindSection("[output_interval]", true);
  // The first four values are told apart by position alone, one per line and ahead of the key
  // lines. The rest of each line is skipped, so a remark may follow a number.
  if (!ReadWholeNumber("[output_interval]", "interval of the progress messages", values.outputControl)) {
    ControlFileError("output control", "");
  }
  SkipRestOfLine(controlFile);
  int32_t number = 0;
  if (ReadWholeNumber("[output_interval]", "warning switch", number)) values.radiusWarning = (number == 0) ? 0 : 1;
  SkipRestOfLine(controlFile);
  // Only 1 selects unit 1; other numbers, 2 or -1 for instance, give 0.
  if (ReadWholeNumber("[output_interval]", "discharge unit", number)) values.dischargeUnit = (number == 1) ? 1 : 0;
  SkipRestOfLine(controlFile);
  double minutes = 0;
  if (ReadDouble(controlFile, minutes)) values.minToIntEnd = minutes < 0 ? 0 : minutes;
  SkipRestOfLine(controlFile);

  // Key lines up to the first empty line; the first key found in a line decides. A key line that
  // holds none of them is reported, up to the next section line.
  static const std::vector<std::string> kOutputKeys = {"WriteAsciiGrids",       "WriteDoubleGrids",
                                                       "WriteNetcdfGrids",      "InitialStateDirectory",
                                                       "DefaultOutputDirectory", "timestep",
                                                       "RoutingOnlyReadState"};
  bool inSection = true;
  std::string line;
  while (entry_text::ReadLine(controlFile, line) && !HoldsNothing(line)) {
    RemoveLeadingBlanks(line);
    // From a section line on, unknown keys are no longer reported, but the lines are still
    // searched for known keys until an empty line ends the loop.
    if (line[0] == '[') inSection = false;
    const std::string value = ValueOfKeyLine(line);
    if (inSection && std::none_of(kOutputKeys.begin(), kOutputKeys.end(), [&](const std::string& key) {
          return line.find(key) != std::string::npos;
        })) {
      WarnUnknownKeys(line, "[output_interval]", kOutputKeys);
    }
    if (line.find("WriteAsciiGrids") != std::string::npos) {
      // Text behind "=" without a leading number counts as 0 and turns the switch off; "= 1" or "=
      // 2" turns it on.
      context.domain.writeAsciiGrids = LeadingInteger(value) != 0;
    } else if (line.find("WriteDoubleGrids") != std::string::npos) {
      context.domain.writeDoubleGrids = LeadingInteger(value) != 0;
    } else if (line.find("WriteNetcdfGrids") != std::string::npos) {
      context.domain.writeNetcdfGrids = LeadingInteger(value) != 0;
    } else if (line.find("InitialStateDirectory") != std::string::npos) {
      context.domain.initialStateDirectory = FirstWord(value);
    } else if (line.find("DefaultOutputDirectory") != std::string::npos) {
      context.domain.defaultOutputDirectory = FirstWord(value);
    } else if (line.find("RoutingOnlyReadState") != std::string::npos) {
      const std::string word = FirstWord(value);
      // The word is compared as text, so "01", "1.0" or an empty value ends the run instead of
      // being read as a number.
      if (word != "0" && word != "1") {
        throw Fatal(diag, error_code::kControlFileValue, "error in control file ", copyName,
                    ", section [output_interval]: RoutingOnlyReadState \"", word,
                    "\"; expected 0 (the routing-only run fills its channels) or 1 (it starts from storage.ftz)");
      }
      values.routingOnlyReadState = word == "1" ? 1 : 0;
    } else if (line.find("timestep") != std::string::npos) {
      const int64_t minutesPerStep = LeadingInteger(value);
      // The test comes before the cast to 32 bits, which would otherwise turn 4294967297 into 1. A
      // timestep of 0, or one without a number, leaves ReadModelTime with the legacy form.
      if (minutesPerStep < INT32_MIN || minutesPerStep > INT32_MAX) {
        throw Fatal(diag, error_code::kControlFileValue, "error in control file ", copyName,
                    ", section [output_interval]: timestep ", FirstWord(value), " is out of range");
      }
      timestep = static_cast<int32_t>(minutesPerStep);
    }
  }

  // The count is followed directly by the codes, one per line.
  FindSection("[output_list]", true);
  if (!ReadWholeNumber("[output_list]", "number of subbasins", values.outputListCount)) {
    ControlFileError("number of subbasins in output list", "");
  }
  values.outputList.clear();
  if (values.outputListCount > 0) {
    // Position 0 repeats the count, so that the codes sit at 1 to outputListCount. With a count of
    // 0 or less the list stays empty.
    values.outputList.push_back(values.outputListCount);
    for (int32_t i = 1; i <= values.outputListCount; ++i) {
      int32_t code = 0;
      if (!ReadWholeNumber("[output_list]", "subbasin code", code)) ControlFileError("codes in output-list", "");
      SkipRestOfLine(controlFile);
      values.outputList.push_back(code);
    }
    // Comparing starts at 2 because position 0 is no code. Equal neighbours are refused like
    // falling ones: 3, 5, 5 fails at i = 3.
    for (int32_t i = 2; i <= values.outputListCount; ++i) {
      if (values.outputList[i] > values.outputList[i - 1]) continue;
      throw Fatal(
          diag, error_code::kOutputListOrder,
          "\nError in control file: order of subbasin codes in output_list!\nif output should be written "
          "for a specified set of subbasins,\n(specified by a statcode of 5 for averaging in time or 6 "
          "for summing in time)\nthan the codes has to be arranged in ascendend order\n.look in "
          "[output_list]\n");
    }
  }

  FindSection("[coordinates]", true);
  const std::pair<double*, const char*> coordinates[] = {
      {&values.latitude, "geographic latitude"},
      {&values.longitude, "geographic longitude"},
      {&values.referenceMeridian, "reference meridian"},
      {&values.timeShift, "time shift of data time to lokal time"}};
  for (auto [target, label] : coordinates) {
    if (!ReadDouble(controlFile, *target)) ControlFileError(label, "");
    SkipRestOfLine(controlFile);
  }
  // Degrees and hours: metres of a projected grid, or a shift in minutes, cannot be meant.
  const struct {
    // value is a copy, so this table has to be built after the loop above has filled the
    // coordinates.
    double value;
    const char* label;
    double lowest, highest;
    const char* unit;
  } ranges[] = {{values.latitude, "geographic latitude", -90, 90, "degrees"},
                {values.longitude, "geographic longitude", -180, 360, "degrees"},
                {values.referenceMeridian, "reference meridian", -180, 360, "degrees"},
                {values.timeShift, "time shift of data time to local time", -24, 24, "hours"}};
  for (const auto& range : ranges) {
    // Asking for "inside" and refusing the rest also catches NaN, for which both comparisons are
    // false. Longitudes may count from -180 or up to 360, so -10 and 350 both pass.
    if (range.value >= range.lowest && range.value <= range.highest) continue;
    throw Fatal(diag, error_code::kControlFileValue, "error in control file ", entry_text::UserFileName(copyName),
                ", section [coordinates]: the ", range.label, " ", range.value, " lies outside ", range.lowest,
                " to ", range.highest, "; expected ", range.unit);
  }

  FindSection("[meteo_data_count]", true);
  if (!ReadWholeNumber("[meteo_data_count]", "number of meteorological variables", values.meteoCount) ||
      values.meteoCount < 0) {
    ControlFileError("number of meteorological variables", "");
  }
  SkipRestOfLine(controlFile);

  // One word per line; a name that cannot be read stays empty.
  FindSection("[meteo_names]", true);
  values.meteoNames.clear();
  try {
    // Names are counted from 1. Widening to size_t before adding 1 avoids an int32_t overflow at
    // the largest count.
    values.meteoNames.resize(static_cast<size_t>(values.meteoCount) + 1);
  } catch (const std::bad_alloc&) {
    memory_error(1);
  }
  for (int32_t i = 1; i <= values.meteoCount; ++i) {
    std::string& meteoName = values.meteoNames[i];
    int c;
    do {
      c = std::getc(controlFile);
    } while (c != EOF && std::isspace(c));
    while (c != EOF && !std::isspace(c)) {
      meteoName.push_back(static_cast<char>(c));
      c = std::getc(controlFile);
    }
    if (meteoName.size() > kMaxMeteoName) {
      throw Fatal(diag, error_code::kControlFileValue, "error in control file ", copyName,
                  ", section [meteo_names]: name ", i,
                  " is longer than 200 characters: ", meteoName.substr(0, kMaxMeteoName), "...");
    }
    // A line end that ended the word is already consumed, and skipping again would swallow the
    // following name. Only a word ended by other white space, as in "wind m/s", leaves a rest to
    // skip.
    if (c != '\n' && c != EOF) SkipRestOfLine(controlFile);
  }

  CloseFileOrFail(controlFile, diag, copyName);
}

// The ten values live in modelTime and the references below are names for its elements, so the
// loops by index and the checks by name work on the same storage. The control file must be open
// and timestep already read.
void defaultini::ReadModelTime() {
  int64_t& startMinute = modelTime[0];
  int64_t& startHour = modelTime[1];
  int64_t& startDay = modelTime[2];
  int64_t& startMonth = modelTime[3];
  int64_t& startYear = modelTime[4];
  int64_t& endMinute = modelTime[5];
  int64_t& endHour = modelTime[6];
  int64_t& endDay = modelTime[7];
  int64_t& endMonth = modelTime[8];
  int64_t& endYear = modelTime[9];

  FindSection("[model_time]", true);
  if (timestep == 0) {
    const std::pair<int64_t*, const char*> legacy[] = {
        {&startHour, "starting hour in "},   {&startDay, "starting day in "},
        {&startMonth, "starting month in "}, {&startYear, "starting year in "},
        {&endHour, "end hour in "},          {&endDay, "and day in "},
        {&endMonth, "end month in "},        {&endYear, "end year in "}};
    std::string rest;
    int k = 1;  // the labels skip the minutes
    for (auto [target, label] : legacy) {
      // Reading a decimal lets a value like 5.5 reach WholeModelTimeValue, where it is refused;
      // reading an integer would stop at the point.
      double value = 0;
      ReadValue(controlFile, "%lf", &value, label, rest);
      *target = WholeModelTimeValue(value, kModelTimeLabels[k]);
      // k runs 1, 2, 3, 4, 6, 7, 8, 9: after the start year at 4 it steps by two, over the end
      // minute at 5.
      k += k == 4 ? 2 : 1;
    }
    startMinute = 0;
    endMinute = 0;
  } else {
    bool found[10] = {};
    static const std::vector<std::string> kKnown(std::begin(kModelTimeKeys), std::end(kModelTimeKeys));
    bool inSection = true;
    std::string line;
    while (entry_text::ReadLine(controlFile, line) && !HoldsNothing(line)) {
      RemoveLeadingBlanks(line);
      if (line[0] == '[') inSection = false;
      if (inSection && std::none_of(kKnown.begin(), kKnown.end(), [&](const std::string& key) {
            return line.find(key) != std::string::npos;
          })) {
        WarnUnknownKeys(line, "[model_time]", kKnown);
      }
      const std::string text = ValueOfKeyLine(line);
      for (int k = 0; k < 10; ++k) {
        if (line.find(kModelTimeKeys[k]) == std::string::npos) continue;
        const double number = std::strtod(text.c_str(), nullptr);
        // A key given twice takes its last value, since later lines overwrite modelTime[k].
        modelTime[k] = number == 0 ? LeadingInteger(text) : WholeModelTimeValue(number, kModelTimeKeys[k]);
        found[k] = true;
      }
    }
    for (bool present : found) {
      if (present) continue;
      // The one ERROR entry that ends the run.
      Report(diag, "ERROR: ", "one or more values of start and end time couldn't be read in section [",
             "[model_time]", "]\n",
             "when using the optional parameter timestep in section [output_interval], the start and end "
             "date/time must be provided in the new format of key = value pairs like this:\n",
             "[model_time]", "\n", "startminute = $startminute\n", "starthour = $starthour\n",
             "startday = $startday\n", "startmonth = $startmonth\n", "startyear = $startyear\n",
             "endminute = $endminute\n", "endhour = $endhour\n", "endday = $endday\n",
             "endmonth = $endmonth\n", "endyear = $endyear\n",
             "\n(or, of course, by using the actual values without using variables)");
      throw error_code::kModelTimeUnreadable;
    }
  }

  // Two- and three-digit years are completed; a date that does not exist, or a start after the end,
  // is refused naming the key.
  if (startYear <= 999) startYear += 1900;
  if (endYear <= 999) endYear += 1900;
  monthLength[2] = calendar::DaysInMonth(2, endYear);
  const bool keyForm = timestep != 0;
  for (int k = 0; k < 10; k += 5) {
    const int64_t* date = &modelTime[k];  // minute, hour, day, month, year
    const char* const* names = keyForm ? &kModelTimeKeys[k] : &kModelTimeLabels[k];
    const int64_t month = date[3];
    std::string refused;
    int which = -1;
    // The month comes first because the day test needs a valid one. For 29.2.2001 the day test
    // fails, the index is set to 2 and the message reads "startday 29 is not a day of month 2 of
    // 2001". Hour 24 is accepted.
    if (month < 1 || month > 12) {
      which = 3;
      refused = " is not a month (1 to 12)";
    } else if (date[2] < 1 || date[2] > calendar::DaysInMonth(month, date[4])) {
      which = 2;
      refused = " is not a day of month " + std::to_string(month) + " of " + std::to_string(date[4]);
    } else if (date[1] < 0 || date[1] > 24) {
      which = 1;
      refused = " is not an hour (0 to 24)";
    } else if (date[0] < 0 || date[0] > 59) {
      which = 0;
      refused = " is not a minute (0 to 59)";
    }
    if (which >= 0) {
      throw Fatal(diag, error_code::kControlFileValue, "error in control file ", UserControlFileName(),
                  ", section [model_time]: ", names[which], " ", date[which], refused);
    }
  }
  const int64_t startKey = DateKey(startYear, startMonth, startDay, startHour, startMinute);
  if (startKey > DateKey(endYear, endMonth, endDay, endHour, endMinute)) {
    throw Fatal(diag, error_code::kControlFileValue, "error in control file ", UserControlFileName(),
                ", section [model_time]: the start ", startDay, ".", startMonth, ".", startYear, " ",
                startHour, ":", startMinute, " (", keyForm ? "startday" : "start day",
                ") lies after the end ", endDay, ".", endMonth, ".", endYear, " ", endHour, ":", endMinute,
                " (", keyForm ? "endday" : "end day", ")");
  }
}

// There are three results: true with a number in value, false when there is none or it exceeds 32
// bits, and an exception for a decimal such as "2.5". On false the caller decides whether its
// value is optional.
bool defaultini::ReadWholeNumber(const char* section, const char* label, int32_t& value) {
  std::string decimal;
  if (ReadSectionInteger(controlFile, value, &decimal)) return true;
  if (decimal.empty()) return false;
  throw Fatal(diag, error_code::kControlFileValue, "error in control file ", UserControlFileName(), ", section ",
              section, ": ", label, " ", decimal, " is not a whole number");
}

// Below 1e15 a double holds whole numbers exactly and the cast is defined; NaN, infinity and
// fractions go to the error, which names label.
int64_t defaultini::WholeModelTimeValue(double value, const char* label) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    return static_cast<int64_t>(value);
  }
  throw Fatal(diag, error_code::kControlFileValue, "error in control file ", UserControlFileName(),
              ", section [model_time]: ", label, " ", value, " is not a whole number");
}

void defaultini::WarnUnknownKeys(const std::string& text, const std::string& section,
                                 const std::vector<std::string>& known) {
  entry_text::WarnUnknownKeys(diag, text, section, UserControlFileName(), known);
}

std::string defaultini::UserControlFileName() const {
  return entry_text::UserFileName(controlFileName);
}

// defaultini: the reader of "[irrigation]" and "[irrigation_table]" with the schedules of rule 2.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "config/defaultini.h"
#include "tables/entry_text.h"
#include "tables/irrigation_table_entry.h"

namespace {

constexpr const char* kSwitchSection = "[irrigation]";
constexpr const char* kTableSection = "[irrigation_table]";
constexpr const char* kStart = "starting from";
// A walk over the calendar that has not ended after as many events as a year has days never ends.
constexpr int32_t kMaxEventsPerSchedule = 366;

constexpr const char* kRuleHelp =
    "there are 4 possible ways to define irrigation rules:\n"
    "two schedule variants:\n"
    "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
    "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
    " where MM and DD are Month and day, XX is the first irrigation amount \n"
    " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
    " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
    " and AA is a repeat counter (only in the secound format).\n"
    " The model recognises both formats by the different formats by analysing the\n"
    " key-words \"starting from\", \"to\" and \"times\"\n"
    " note: there may be defined multiple irrigation schemes in one row,\n"
    " but they have to be of the same type (1. or 2.) \n"
    " and they have to be seperated by a semicolon (;)\n"
    " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation must be provided\n"
    " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start must be "
    "provided\n";

// An integer in the int32 range that is the whole of token.
bool WholeInt(const std::string& token, int32_t& value) {
  errno = 0;
  char* end = nullptr;
  const long long read = std::strtoll(token.c_str(), &end, 10);
  if (end == token.c_str() || *end != '\0' || errno != 0 || read < std::numeric_limits<int32_t>::min() ||
      read > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<int32_t>(read);
  return true;
}

// White-space separated values of a section as a formatted scan reads them, and the rest of a line.
class TokenReader {
 public:
  explicit TokenReader(FILE* file) : file_(file) {}

  // The next token; none at the end of the file.
  std::optional<std::string> Next() {
    if (file_ == nullptr) return std::nullopt;
    int c = std::fgetc(file_);
    while (c != EOF && std::isspace(c)) c = std::fgetc(file_);
    if (c == EOF) return std::nullopt;
    std::string token;
    while (c != EOF && !std::isspace(c)) {
      token.push_back(static_cast<char>(c));
      c = std::fgetc(file_);
    }
    if (c != EOF) std::ungetc(c, file_);
    return token;
  }
  // An integer that is the whole token.
  bool Int(int32_t& value) {
    const std::optional<std::string> token = Next();
    return token && WholeInt(*token, value);
  }
  // A finite number that is the whole token.
  bool Double(double& value) {
    const std::optional<std::string> token = Next();
    if (!token) return false;
    char* end = nullptr;
    const double read = std::strtod(token->c_str(), &end);
    if (end == token->c_str() || *end != '\0' || !std::isfinite(read)) return false;
    value = read;
    return true;
  }
  // The rest of the current line without its line end.
  std::string RestOfLine() {
    std::string rest;
    if (file_ == nullptr) return rest;
    int c;
    while ((c = std::fgetc(file_)) != EOF && c != '\n') rest.push_back(static_cast<char>(c));
    return entry_text::WithoutLineEnd(rest);
  }

 private:
  FILE* file_;
};

// The integer or number that follows position at of text (white space skipped).
bool IntAt(const std::string& text, size_t at, int64_t& value) {
  if (at > text.size()) return false;
  const char* begin = text.c_str() + at;
  char* end = nullptr;
  errno = 0;
  const long long read = std::strtoll(begin, &end, 10);
  if (end == begin || errno != 0) return false;
  value = read;
  return true;
}
bool DoubleAt(const std::string& text, size_t at, double& value) {
  if (at > text.size()) return false;
  const char* begin = text.c_str() + at;
  char* end = nullptr;
  const double read = std::strtod(begin, &end);
  if (end == begin || !std::isfinite(read)) return false;
  value = read;
  return true;
}

struct Date {
  int64_t month;
  int64_t day;
};

// Reads the schedules of rule 2 from a line into entry; false when the line breaks a rule (the
// keyword message is already written when neither "to" nor "times" follows the amount).
class ScheduleReader {
 public:
  ScheduleReader(const int32_t* monthLength, irrigation_table_entry& entry, DiagStream* diag)
      : monthLength_(monthLength), entry_(entry), diag_(diag) {}

  // The text of the first date that Read clamped; empty when none.
  const std::string& Clamped() const { return clamped_; }

  bool Read(const std::string& line) {
    std::string text = line;
    size_t start = text.find(kStart);
    if (start == std::string::npos) return false;
    while (start != std::string::npos) {
      if (text.find("to") == std::string::npos && text.find("times") == std::string::npos) return false;
      text.erase(0, start + std::char_traits<char>::length(kStart));
      Date first{};
      if (!IntAt(text, 0, first.month)) return false;
      if (!IntAt(text, NumberEnd(text, 0), first.day)) return false;
      Clamp(first);
      if (!Cut(text, "with", 0)) return false;
      double xx = 0;
      if (!DoubleAt(text, 4, xx)) return false;
      if (text.find("to") != std::string::npos) {
        if (!Cut(text, "to", 0)) return false;
        Date last{};
        if (!IntAt(text, 2, last.month) || !IntAt(text, NumberEnd(text, 2), last.day)) return false;
        Clamp(last);
        double yy = 0;
        int64_t every = 0;
        if (!Cut(text, "with", 4) || !DoubleAt(text, 0, yy)) return false;
        if (!Cut(text, "every", 5) || !IntAt(text, 0, every) || every < 1) return false;
        if (!AddRange(first, xx, last, yy, every)) return false;
      } else if (text.find("times") != std::string::npos) {
        int64_t times = 0;
        int64_t every = 0;
        if (!Cut(text, "mm", 2) || !IntAt(text, 0, times) || times < 1 || times > kMaxEventsPerSchedule)
          return false;
        if (!Cut(text, "every", 5) || !IntAt(text, 0, every) || every < 1) return false;
        AddRepeats(first, xx, times, every);
      } else {
        Fatal(diag_, error_code::kTableEntryUnreadable,
              "none of the keywords \"to\" or \"times\" could be found!\n");
        return false;
      }
      start = text.find(kStart);
    }
    return true;
  }

 private:
  int64_t Length(int64_t month) const { return monthLength_[month]; }

  // Dates are clamped to the months and days of the year; the first date changed is noted.
  void Clamp(Date& date) {
    const Date read = date;
    date.month = std::clamp<int64_t>(date.month, 1, 12);
    date.day = std::clamp<int64_t>(date.day, 1, std::max<int64_t>(1, Length(date.month)));
    if (clamped_.empty() && (date.month != read.month || date.day != read.day)) {
      clamped_ = "the schedule date " + std::to_string(read.day) + "." + std::to_string(read.month) +
                 " (day.month) does not exist; " + std::to_string(date.day) + "." + std::to_string(date.month) +
                 " is used";
    }
  }

  // The date days after date; a day past the end of its month rolls over into the next month
  // until it fits (12 is followed by 1), so that a whole year of days leads to the same date.
  Date After(Date date, int64_t days) const {
    int64_t year = 0;
    for (int64_t m = 1; m <= 12; ++m) year += Length(m);
    date.day += year > 0 ? days % year : days;
    while (date.day > Length(date.month) && Length(date.month) > 0) {
      date.day -= Length(date.month);
      date.month = date.month % 12 + 1;
    }
    return date;
  }

  // Position after the number at position at.
  static size_t NumberEnd(const std::string& text, size_t at) {
    const char* begin = text.c_str() + at;
    char* end = nullptr;
    std::strtoll(begin, &end, 10);
    return static_cast<size_t>(end - text.c_str());
  }

  // Cuts text to begin skip characters after the next occurrence of word; false without one.
  static bool Cut(std::string& text, const char* word, size_t skip) {
    const size_t at = text.find(word);
    if (at == std::string::npos) return false;
    text.erase(0, std::min(text.size(), at + skip));
    return true;
  }

  void Add(const Date& date, double amount) {
    ++entry_.tabcnt;
    entry_.month.push_back(date.month);
    entry_.day.push_back(date.day);
    entry_.amount.push_back(amount);
  }

  // Form 1: events every `every` days from first up to last, amounts from xx to yy.
  bool AddRange(Date date, double xx, const Date& last, double yy, int64_t every) {
    const int32_t s = entry_.tabcnt + 1;
    Add(date, xx);
    for (;;) {
      if (date.month == last.month && date.day > last.day) break;
      if (date.month == last.month && every > last.day - date.day) break;
      const Date next = After(date, every);
      if (next.month == last.month && next.day > last.day) break;
      if (entry_.tabcnt - s + 1 >= kMaxEventsPerSchedule) return false;
      Add(next, xx);
      date = next;
    }
    const int32_t e = entry_.tabcnt;
    for (int32_t k = s + 1; k < e; ++k) {
      entry_.amount[k] =
          xx * (e - k) / static_cast<double>(e - s) + yy * (k - s) / static_cast<double>(e - s);
    }
    entry_.amount[e] = yy;
    return true;
  }

  // Form 2: times events every `every` days from date, each with xx.
  void AddRepeats(Date date, double xx, int64_t times, int64_t every) {
    for (int64_t k = 0; k < times; ++k) {
      if (k > 0) date = After(date, every);
      Add(date, xx);
    }
  }

  const int32_t* monthLength_;
  std::string clamped_;
  irrigation_table_entry& entry_;
  DiagStream* diag_;
};

// Cuts a name to the field's length with a WARNING naming the entry.
std::string LimitName(DiagStream* diag, const std::string& name, int32_t position) {
  if (name.size() <= irrigation_table_entry::kMaxNameLength) return name;
  std::string cut = name.substr(0, irrigation_table_entry::kMaxNameLength);
  Report(diag, "WARNING: ", "irrigation table entry ", position, ": name \"", name, "\" is longer than ",
         static_cast<int32_t>(irrigation_table_entry::kMaxNameLength), " characters; cut to \"", cut, "\"");
  return cut;
}

}  // namespace

void defaultini::ThrowIrrigationRuleError(int32_t position) {
  throw Fatal(diag, error_code::kTableEntryUnreadable, "irrigation description for irrigation type ",
              position, " is wrong ", kRuleHelp);
}

namespace {

// The first value of an irrigation entry that no rule can mean, as the text of a FATAL entry; empty
// when every value can be used.
std::string IrrigationEntryProblem(const irrigation_table_entry& entry) {
  // The longest each month can be: an event on 29 February is met in leap years.
  constexpr int64_t kLongestMonth[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::ostringstream text;
  // A rule below 1 irrigates nothing.
  if (entry.method > 4) {
    text << "the rule " << entry.method << " is unknown; expected 1 (dates), 2 (schedules), 3 (suction), 4 "
         << "(ETR/ETP) or 0 (none)";
  } else if (entry.method >= 1 && entry.origin != 1 && entry.origin != 2) {
    text << "the origin " << entry.origin << " is unknown; expected 1 (groundwater) or 2 (surface water)";
  } else if (entry.method == 3 && !(entry.psi_wet >= 0 && entry.psi_dry >= entry.psi_wet)) {
    text << "psi_dry " << entry.psi_dry << " and psi_wet " << entry.psi_wet
         << " cannot both be suctions: expected 0 <= psi_wet <= psi_dry";
  } else if (entry.method == 4 && !(entry.min_etr_etp >= 0)) {
    // A ratio above 1 irrigates whenever there is evapotranspiration; one below 0 never.
    text << "min(ETR/ETP) is " << entry.min_etr_etp << "; expected a ratio of 0 or more";
  } else {
    for (int32_t k = 1; k <= entry.tabcnt; ++k) {
      const bool dateExists = entry.month[k] >= 1 && entry.month[k] <= 12 && entry.day[k] >= 1 &&
                              entry.day[k] <= kLongestMonth[entry.month[k]];
      if (dateExists && entry.amount[k] >= 0 && std::isfinite(entry.amount[k])) continue;
      text << "event " << k << " of " << entry.tabcnt << " on day " << entry.day[k] << " of month "
           << entry.month[k] << " with " << entry.amount[k] << " mm: ";
      text << (dateExists ? "expected an amount of 0 mm or more" : "that date does not exist");
      break;
    }
  }
  return text.str();
}

}  // namespace

void defaultini::ReadIrrigationTable(int32_t variant) {
  if (variant <= 1) return;
  FindSection(kSwitchSection, true);
  TokenReader reader(controlFile);
  int32_t switchValue = 0;
  if (!reader.Int(switchValue)) {
    throw Fatal(diag, error_code::kControlFileValue, "error in control file, ", kSwitchSection,
                ": the irrigation switch is not a whole number");
  }
  irrigationSwitch = switchValue;
  irrigationTable = nullptr;
  if (irrigationSwitch == 0) return;

  FindSection(kTableSection, true);
  int32_t count = 0;
  {
    const std::optional<std::string> word = reader.Next();
    if (!word) {
      throw Fatal(diag, error_code::kControlFileValue, "error in control file, ", kTableSection,
                  ": the number of entries is missing at the end of the file");
    }
    if (!WholeInt(*word, count) || count < 0) {
      throw Fatal(diag, error_code::kControlFileValue, "error in control file, ", kTableSection,
                  ": the number of entries \"", *word, "\" is not a whole number of 0 or more");
    }
  }

  std::vector<irrigation_table_entry> entries(1);
  entries[0].code = count;
  for (int32_t i = 1; i <= count; ++i) {
    entries.emplace_back(i);
    irrigation_table_entry& entry = entries.back();
    entry.month.assign(1, 0);
    entry.day.assign(1, 0);
    entry.amount.assign(1, 0);
    int32_t code = 0;
    std::optional<std::string> name;
    if (!reader.Int(code) || !(name = reader.Next()) || entry_text::IsSectionLine(*name) ||
        !reader.Int(entry.method) || !reader.Int(entry.origin)) {
      throw Fatal(diag, error_code::kTableEntryUnreadable, "for irrigation code ", i,
                  ": code, name, method, or origin could not be read correctly\n");
    }
    entry.code = code;
    entry.name = LimitName(diag, *name, i);
    if (entry.method == 4) {
      if (!reader.Double(entry.min_etr_etp)) {
        throw Fatal(diag, error_code::kTableEntryUnreadable, "for irrigation code ", i,
                    ": min(ETR/ETP) could not be read correctly\n");
      }
      entry.psi_dry = 20.0;
      entry.psi_wet = 3.45;
    } else if (!reader.Double(entry.psi_dry) || !reader.Double(entry.psi_wet)) {
      throw Fatal(diag, error_code::kTableEntryUnreadable, "for irrigation code ", i,
                  ": psi_dry or psi_wet could not be read correctly\n");
    }
    if (entry.method == 1) {
      int32_t events = 0;
      if (!reader.Int(events)) {
        throw Fatal(diag, error_code::kTableEntryUnreadable, "for irrigation code ", i,
                    ": tabcnt could not be read correctly\n");
      }
      if (events < 0) ThrowIrrigationRuleError(i);
      // The events are appended as they are read, so that a count beyond the values given ends
      // with an error before anything of that size is allocated.
      for (int32_t k = 1; k <= events; ++k) {
        int32_t month = 0;
        int32_t day = 0;
        double amount = 0;
        if (!reader.Int(month) || !reader.Int(day) || !reader.Double(amount)) {
          throw Fatal(diag, error_code::kTableEntryUnreadable, "for irrigation code ", i, " month[", k,
                      "] or day[", k, "] or amount[", k, "] could not be read\n");
        }
        entry.month.push_back(month);
        entry.day.push_back(day);
        entry.amount.push_back(amount);
      }
      entry.tabcnt = events;
    } else if (entry.method == 2) {
      ScheduleReader schedules(monthLength, entry, diag);
      if (!schedules.Read(reader.RestOfLine())) ThrowIrrigationRuleError(i);
      if (!schedules.Clamped().empty()) {
        Report(diag, "WARNING: ", "control file ", UserControlFileName(), ", ", kTableSection, ": entry ", i, " of ",
               count, " (irrigation type ", entry.code, "): ", schedules.Clamped());
      }
    }
    const std::string problem = IrrigationEntryProblem(entry);
    if (!problem.empty()) {
      throw Fatal(diag, error_code::kTableEntryUnreadable, "error in control file ", UserControlFileName(), ", ",
                  kTableSection, ": entry ", i, " of ", count, " (irrigation type ", entry.code, "): ", problem);
    }
  }

  irrigationTable = new irrigation_table_entry[count + 1];
  for (int32_t i = 0; i <= count; ++i) irrigationTable[i] = std::move(entries[i]);
}

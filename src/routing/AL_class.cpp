// An abstraction element: reading, the amount of a step, the rules and the rows of its file.
#include "routing/AL_class.h"

#include <algorithm>
#include <cmath>

#include "common/calendar.h"
#include "common/fatal.h"
#include "config/tracer_entry.h"
#include "framework/diagstream.h"
#include "gridio/gridfileobject.h"
#include "routing/description_cursor.h"
#include "routing/routing_units.h"

namespace {

constexpr uint64_t kTableBlockBytes = 1000000;
constexpr size_t kMaxFileName = 2400;

// A word can carry the closing parenthesis of its element: "m3/s)" becomes "m3/s". Without a ")"
// the whole word is returned; a word that starts with ")" becomes empty, which the callers refuse.
std::string CutAtParenthesis(const std::string& word) {
  return word.substr(0, word.find(')'));
}

// Tables may hold shortened years: 98 becomes 1998 and 101 becomes 2001, while 1998 stays. A table
// date has to pass through here before it is compared with a model date.
int FullTableYear(int year) {
  return year <= 999 ? year + 1900 : year;
}

}  // namespace

AL_class::AL_class() = default;
AL_class::~AL_class() = default;

void AL_class::AddDefaultPath(const std::string& directory, std::string& name) const {
  ::AddDefaultPath(directory, name);
}

// Has to run before ReadAbstractionParams, which needs the output directory, the step and the area
// for its unit conversion, and subHourly for the table and the file header. currentDischarge has
// one slot more than there are tracers, because slot 0 is the water.
void AL_class::Configure(const AbstractionRunSettings& s) {
  diag = s.diag;
  numTracers = s.tracers;
  tracerTable = s.tracerTable;
  subbasinCode = s.subbasinCode;
  subbasinArea = s.subbasinArea;
  areaFactor = s.areaFactor;
  timeStep = s.timeStep;
  hourShift = s.hourShift;
  inputDirectory = s.inputDirectory;
  outputDirectory = s.outputDirectory;
  currentDischarge.assign(static_cast<size_t>(numTracers) + 1, 0.0);
  subHourly = timeStep < 60;
}

double AL_class::M3sToMm(double q, double area, double dt) const {
  return routing_units::M3sToMm(q, area, dt);
}

double AL_class::MmToM3s(double q, double area, double dt) const {
  return routing_units::MmToM3s(q, area, dt);
}

// One cursor runs through the text from left to right, so the order of the blocks below is the
// order the element must be written in.
void AL_class::ReadAbstractionParams(int32_t number, const std::string& elementText,
                                     const std::string& description, int32_t descriptionNumber,
                                     const ModelDate& start) {
  abstractionNumber = number;
  const auto missing = [&](const std::string& what) {
    return Fatal(diag, error_code::kControlFileValue, "routing description ", descriptionNumber, " (subbasin ",
                 subbasinCode, "): ", what, " of abstraction AL ", number,
                 " cannot be read from its own text; the routing description is:\n", description);
  };
  DescriptionCursor cursor(elementText);
  if (!cursor.Next("=")) throw missing("the mode after \"=\"");
  const std::string word = CutAtParenthesis(cursor.Word(kMaxFileName));
  const struct {
    const char* word;
    Mode mode;
  } modes[] = {{"intern", kIntern},
               {"extern", kExtern},
               {"from_file", kFromFile},
               {"intern_with_rule", kInternWithRule},
               {"extern_with_rule", kExternWithRule},
               {"intern_with_rule_from_reservoir", kInternFromReservoir}};
  mode = 0;
  // Whole words are compared, so "intern" does not match "intern_with_rule". An unknown word
  // leaves mode at 0, which is no value of the enum and leads to the error below.
  for (const auto& m : modes) {
    if (word == m.word) mode = m.mode;
  }
  if (mode == 0) {
    throw Fatal(diag, error_code::kAbstractionMode, "the modus \"", word, "\" is not supported for abstraction ",
                abstractionNumber);
  }
  const auto fileWord = [&](const char* what) {
    const std::string name = CutAtParenthesis(cursor.Word(kMaxFileName + 1));
    if (name.empty() || name.size() > kMaxFileName)
      throw missing(std::string(what) + " (a name of 1 to 2400 characters)");
    return name;
  };
  if (mode == kExtern || mode == kExternWithRule) fileName = fileWord("the output file name");
  if (mode == kFromFile) {
    // Three parts follow, each behind its own "=": the table's name, the column and the output
    // file. The column counts from 1 behind the date columns, and its upper bound keeps the
    // narrowing to int32_t exact.
    if (!cursor.Next("input_file") || !cursor.Next("=")) throw missing("\"input_file =\"");
    inputFile = fileWord("the input file name");
    int64_t column = 0;
    if (!cursor.Next("=") || !cursor.Integer(column) || column < 1 || column > 1000000)
      throw missing("the column of the input table (a whole number above 0) after \"=\"");
    inputColumn = static_cast<int32_t>(column);
    if (!cursor.Next("=")) throw missing("the output file name after \"=\"");
    fileName = fileWord("the output file name");
  }
  // Table and rule modes keep these zeros; their amounts come from the table or the rules instead.
  threshold = fraction = maximum = 0;
  if (mode == kIntern || mode == kExtern) {
    double values[3] = {};
    const char* names[3] = {"the threshold", "the fraction", "the maximum"};
    for (int i = 0; i < 3; ++i) {
      if (!cursor.Real(values[i]) || !std::isfinite(values[i])) throw missing(names[i]);
    }
    const std::string unit = CutAtParenthesis(cursor.Word(kMaxFileName));
    if (unit.empty()) throw missing("the unit after the maximum");
    threshold = values[0];
    fraction = values[1];
    maximum = values[2];
    // Threshold and maximum are kept in mm per step, so a discharge is converted: 1 m3/s for 60
    // minutes is 3600 m3, or 1 mm on 3.6 km2. The fraction has no unit, and numbers with another
    // unit are taken as mm per step unchanged.
    if (unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
        unit.find("m3s") != std::string::npos) {
      threshold = M3sToMm(threshold, Area(), timeStep);
      maximum = M3sToMm(maximum, Area(), timeStep);
    }
  }
  // The table comes first: if it cannot be used, the exception leaves an existing output file
  // untouched, which CreateOutputFile would empty.
  if (mode == kFromFile) PositionTable(start);
  if (WritesFile()) CreateOutputFile();
}

void AL_class::PositionTable(const ModelDate& start) {
  // Steps shorter than an hour are told apart by the minute column of the table.
  inputTable.ReadHeader(diag, inputFile, subHourly ? 1 : 0, kTableBlockBytes);
  if (inputTable.State() == TimeSeriesTable::kNoFile || inputTable.State() == TimeSeriesTable::kReadError) {
    throw Fatal(diag, error_code::kInflowFileOpen, "error opening ", inputFile, " for abstraction ",
                abstractionNumber);
  }
  // Checked once here, so that TableValue can read the column at each step without testing it
  // again.
  if (inputColumn > inputTable.ColumnCount()) {
    throw Fatal(diag, error_code::kControlFileValue, "abstraction AL ", abstractionNumber, ": column ", inputColumn,
                " of ", inputFile, " does not exist; the table has ", inputTable.ColumnCount(),
                " columns after the date");
  }
  // The loop moves on before it reads, hence the step back by one row.
  inputTable.MoveRow(-1);
  for (;;) {
    inputTable.NextRow();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    inputTable.GetDate(y, mo, d, h, mi);
    if (inputTable.State() == TimeSeriesTable::kPastEnd) {
      throw Fatal(diag, error_code::kRoutingInputSearch, "starting date ", start.day, ".", start.month, ".",
                  start.year, ", ", start.hour, ". h in ", inputFile, " not found.");
    }
    tableDate = ModelDate{FullTableYear(y), mo, d, h, mi};
    // The matching row stays current for the first call of TableValue. The match is exact: a start
    // between two rows runs on to the end of the table and fails.
    if (tableDate.year == start.year && tableDate.month == start.month && tableDate.day == start.day &&
        tableDate.hour == start.hour && (!subHourly || tableDate.minute == start.minute))
      return;
  }
}

void AL_class::CreateOutputFile() {
  // fileName is changed in place, so the row writer configured below and FileName() use the
  // completed path.
  AddDefaultPath(outputDirectory, fileName);
  std::string header = subHourly ? "YY\tMM\tDD\tHH\tmm\tm^3/s" : "YY\tMM\tDD\tHH\tm^3/s";
  for (int32_t t = 1; t <= numTracers && tracerTable != nullptr; ++t) header += "\t" + tracerTable[t].name;
  FILE* file = std::fopen(fileName.c_str(), "w");
  if (file == nullptr)
    throw Fatal(diag, error_code::kInflowFileOpen, "error opening ", fileName, " for abstraction ", abstractionNumber);
  const bool written =
      std::fprintf(file, "%s\nabstraction_%d\n%s\n", header.c_str(), abstractionNumber, header.c_str()) >= 0;
  // fclose stands first in the condition so that the file is closed even after a failed fprintf;
  // buffered output may also fail only at this point.
  if (std::fclose(file) != 0 || !written) {
    throw Fatal(diag, error_code::kInflowFileOpen, "error writing ", fileName, " for abstraction ",
                abstractionNumber);
  }
  // One discharge and one value per tracer, the same count that AppendOutputRow fills; change both
  // together.
  const int64_t values = static_cast<int64_t>(numTracers) + 1;
  rows.Configure(fileName, values * 8 + 40, static_cast<int32_t>(values), subHourly);
}

void AL_class::ReadOperatingRules(FILE* controlFile, const std::string& controlFileName) {
  // Relies on the numbering of Mode: the values from 6 up are the modes with rules. The mode must
  // have been read before this call, and so must the number, which makes the tag: AL 3 looks for
  // "[abstraction_rule_abstraction_3]".
  if (mode < kInternWithRule) return;
  const std::string tag = "[abstraction_rule_abstraction_" + std::to_string(abstractionNumber) + "]";
  HydraulicConnectionParams unused;
  ReadRuleSection(controlFile, controlFileName, tag, false, abstractionNumber, diag, rules, unused);
}

int64_t AL_class::FindRuleSection(FILE* controlFile, const std::string& tag) {
  return ::FindRuleSection(controlFile, tag, diag);
}

void AL_class::SetTarget(int32_t position, int32_t channelPosition, double area, double factor,
                         double subbasinAreaOfTarget) {
  // HasTarget() needs both positions to be at least 1; until then the rules are evaluated without
  // the flow of a receiving channel.
  receivingPosition = position;
  receivingChannelPosition = channelPosition;
  receivingSubbasinArea = area;
  receivingAreaFactor = factor;
  receivingArea = subbasinAreaOfTarget;
}

// The same water on another area has another depth: a threshold of 2 mm on 10 km2 becomes 4 mm on
// 5 km2. If either area is not above 0 the amounts stay as they are, but the new area is still
// stored.
void AL_class::RescaleArea(double newArea) {
  if (newArea > 0 && subbasinArea > 0) {
    threshold *= subbasinArea / newArea;
    maximum *= subbasinArea / newArea;
  }
  subbasinArea = newArea;
}

double AL_class::TableValue(const ModelDate& when) {
  if (when.year > 0) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    inputTable.GetDate(y, mo, d, h, mi);
    y = FullTableYear(y);
    // The table needs one row for each dated step, since ComputeAbstraction moves exactly one row
    // per step; a gap or a missing row shows up here as a wrong date.
    if (inputTable.State() == TimeSeriesTable::kPastEnd || y != when.year || mo != when.month || d != when.day ||
        h != when.hour || (subHourly && mi != when.minute)) {
      throw Fatal(diag, error_code::kInflowDate, "error comparing dates in ", inputFile, ":\n     read: ", y, ".", mo,
                  ".", d, ", ", h, ":", mi, " h,\nshould be: ", when.year, ".", when.month, ".", when.day, ", ",
                  when.hour, ":", when.minute, " h.\n");
    }
    tableDate = ModelDate{y, mo, d, h, mi};
  }
  double v = inputTable.GetValue(inputColumn - 1);
  // The limit lies just above -9999, so a rounded nodata value is still caught. Smaller negative
  // values pass through and give water instead of taking it.
  if (v <= -9998) {
    if (!nodataWarned) {
      Report(diag, "WARNING: ", "abstraction AL ", abstractionNumber, ": ", inputFile,
             " holds nodata (-9999) at ", when.day, ".", when.month, ".", when.year, " ", when.hour,
             " h; such rows count as no abstraction (this warning is given once)");
      nodataWarned = true;
    }
    v = 0;
  }
  return v;
}

double AL_class::ComputeAbstraction(double** positionFlow, double& reservoirAbstraction,
                                    double abstractionAvailable, const ModelDate& when) {
  date = when;
  // What earlier abstractions of this step have left. With 5 mm available and 3 already taken, a
  // rule that asks for 4 gets 2, and the running sum becomes 5; the order of the calls therefore
  // decides who runs short.
  const double left = abstractionAvailable - reservoirAbstraction;
  double a = 0;
  switch (mode) {
    case kIntern:
    case kExtern:
      a = ThresholdAbstraction(abstractionAvailable, reservoirAbstraction, threshold, fraction, maximum);
      break;
    case kFromFile:
      a = std::min(left, M3sToMm(TableValue(when), Area(), timeStep));
      // Moves on after the value was used. Without a dated step the row stays, so the first dated
      // step still finds the start date.
      if (when.year > 0) inputTable.NextRow();
      break;
    case kInternWithRule:
    case kExternWithRule:
    case kInternFromReservoir:
      a = std::min(left, RuleAmountFromFlow(MmToM3s(abstractionAvailable, Area(), timeStep), positionFlow, when));
      break;
    default:
      break;
  }
  reservoirAbstraction += a;
  return a;
}

RuleColumnChoice AL_class::RuleColumn(const ModelDate& when) const {
  return ChooseRuleColumn(rules, when.month, when.day);
}

double AL_class::RuleAmountFromFlow(double x, double** positionFlow, const ModelDate& when) {
  date = when;
  // Without rules (a mode that reads none) nothing is taken.
  if (rules.columns < 1 || when.month < 1) return 0;
  ReceivingChannel receiving;
  if (HasTarget() && positionFlow != nullptr) {
    receiving.present = true;
    // The receiving flow is a depth on the target's area, so receivingArea is used here, while the
    // result below is converted with this abstraction's own area.
    receiving.flow = MmToM3s(positionFlow[0][receivingChannelPosition], receivingArea, timeStep);
  }
  return M3sToMm(FlowRuleAmount(rules, RuleColumn(when), x, receiving), Area(), timeStep);
}

// Hands out a pointer to the member volumeWithdrawal, which stays owned by this object and is
// overwritten by the next call. The reservoir's outflow adds to its sum, then
// FinishVolumeWithdrawal reads it.
VolumeWithdrawal* AL_class::PrepareVolumeWithdrawal(double*** translationBuffer, const ModelDate& when) {
  date = when;
  VolumeWithdrawal& w = volumeWithdrawal;
  // Cleared before the early return, so that a step without rules ends with a discharge of 0 and
  // not with the sum of the step before.
  w.sum = 0;
  w.table = &rules;
  w.active = false;
  w.receiving = ReceivingChannel{};
  if (rules.columns < 1 || when.month < 1) return &w;
  w.choice = RuleColumn(when);
  const size_t k = static_cast<size_t>(w.choice.k);
  // Only the weekday uses the shifted hour: hour 0 with a shift of 1 is passed as -1. The window
  // itself is tested with the unshifted hour.
  const int64_t shiftedHour = static_cast<int64_t>(static_cast<double>(when.hour) - hourShift);
  const int weekDay = calendar::DayOfWeek(when.year, when.month, when.day, shiftedHour, subHourly ? when.minute : 0);
  w.active = RuleWindowOpen(rules.weekDays[k], rules.startHour[k], rules.stopHour[k], weekDay, when.hour);
  if (HasTarget() && translationBuffer != nullptr && translationBuffer[0] != nullptr &&
      translationBuffer[0][receivingChannelPosition] != nullptr) {
    w.receiving.present = true;
    w.receiving.flow = MmToM3s(translationBuffer[0][receivingChannelPosition][1], receivingArea, timeStep);
  }
  return &w;
}

// Turns the volume gathered over the step into its mean discharge: 7200 m3 in 60 minutes give 2
// m3/s.
void AL_class::FinishVolumeWithdrawal(double timeStepMinutes) {
  currentDischarge[0] = volumeWithdrawal.sum / (60 * timeStepMinutes);
}

// Prepares the withdrawal anew and so clears its sum; a call between PrepareVolumeWithdrawal and
// FinishVolumeWithdrawal would lose what the sub-steps have gathered.
double AL_class::RuleAmountFromVolume(double x, double*** translationBuffer, const ModelDate& when) {
  return VolumeRuleAmount(*PrepareVolumeWithdrawal(translationBuffer, when), x);
}

void AL_class::AppendOutputRow(const ModelDate& when, const double* values) {
  if (!WritesFile()) return;
  double* row =
      rows.Append(diag, ModelDate{when.year, when.month, when.day, when.hour, subHourly ? when.minute : 0});
  // values must hold numTracers + 1 entries, the water first.
  for (int32_t t = 0; t <= numTracers; ++t) row[t] = values[t];
}

// With a flag of 0 or below the rows stay in memory, so a last call with a positive flag is needed
// to get them into the file.
void AL_class::FlushBuffer(int32_t flag) {
  if (flag > 0 && WritesFile()) rows.Flush(diag);
}

// Reservoir: reading of the element, the step's balance, the outflow and the balance file.
#include "routing/SP_class.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/calendar.h"
#include "common/fatal.h"
#include "config/tracer_entry.h"
#include "framework/diagstream.h"
#include "gridio/gridfileobject.h"
#include "routing/AL_class.h"
#include "routing/reservoir_outflow_kernels.h"
#include "routing/routing_units.h"

namespace {

constexpr int kReservoirElementCode = 35;  // an element without a key it needs, or a bad value
constexpr int kBalanceFileCode = 37;       // the balance file cannot be created
constexpr double kReservoirLifetime = 1.442695041111;  // half-life to e-folding time

// Three state columns and nine terms in three units, 30 in all. AppendBalanceRow must fill its row
// in this same order.
const char* const kBalanceColumns =
    "\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\tIrrig[mm]\t"
    "Irrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\tPREC[m3s]\tdV[m3]\t"
    "dV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]";

// The text after the "=" that follows key in text; false without key or "=".
bool ReservoirKeyValue(const std::string& text, const char* key, std::string& value) {
  // The value runs to the end of the text, later keys included: for V0, "V0 = 5 C0 = 1" gives " 5
  // C0 = 1". The callers read just the front of it.
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  const size_t equals = text.find('=', at + std::char_traits<char>::length(key));
  if (equals == std::string::npos) return false;
  value = text.substr(equals + 1);
  return true;
}

}  // namespace

SP_class::SP_class() = default;
SP_class::~SP_class() = default;

void SP_class::AddDefaultPath(const std::string& directory, std::string& name) const {
  ::AddDefaultPath(directory, name);
}

// Has to run before ReadReservoirParams, which writes into state without sizing it. Slot 0 of
// state is the volume in m3, and slots 1 to numTracers are concentrations.
void SP_class::Configure(const ReservoirRunSettings& s) {
  timeStepMinutes = s.timeStepMinutes;
  hourShift = s.hourShift;
  numTracers = s.tracers;
  tracerTable = s.tracerTable;
  ncols = s.ncols;
  nrows = s.nrows;
  cellSize = s.cellSize;
  nodata = s.nodata;
  codeToPosition = s.codeToPosition;
  rowExtents = s.rowExtents;
  lakeFlag = s.lakeFlag;
  subbasinCode = s.subbasinCode;
  inputDirectory = s.inputDirectory;
  outputDirectory = s.outputDirectory;
  diag = s.diag;
  const size_t values = static_cast<size_t>(numTracers) + 1;
  state.assign(values, 0.0);
  previousState.assign(values, 0.0);
  gridState.assign(values, 0.0);
  withdrawnConcentrations.assign(values, 0.0);
  decayPerStep.assign(values, 1.0);
  for (int32_t t = 1; t <= numTracers && tracerTable != nullptr; ++t) {
    const tracer_entry& tracer = tracerTable[t];
    if (tracer.radioactive != 1) continue;
    const double h = tracer.half_time;
    // The factor a concentration keeps over one step, with the half-life in days: a step of 1440
    // minutes and a half-life of 1 day give exp(-0.693), about 0.5. A half-life of 0 or less
    // clears the tracer in the first dated step; tracers that are not radioactive keep the factor
    // 1.
    decayPerStep[static_cast<size_t>(t)] =
        h > 0 ? std::exp(-(timeStepMinutes / 60.0 / 24.0) / (h * kReservoirLifetime)) : 0;
  }
  subHourly = timeStepMinutes > 0 && timeStepMinutes < 60;
}

// "file", "V0" and "C0" are required. The other keys fall back to 0, and dTmin to 60 seconds.
void SP_class::ReadReservoirParams(int32_t number, const std::string& text, const std::string& description) {
  reservoirNumber = number;
  const auto missing = [&](const char* key) {
    return Fatal(diag, kReservoirElementCode, "for reservoir ", number, ": no \"", key, " =\" found!");
  };
  const auto unreadable = [&](const char* key, const std::string& expected) {
    return Fatal(diag, kReservoirElementCode, "for reservoir ", number, ": the value of \"", key,
                 " =\" cannot be used, expected ", expected, "; the element reads \"", text,
                 "\" in the routing description \"", description, "\"");
  };
  std::string value;
  if (!ReservoirKeyValue(text, "file", value)) throw missing("file");
  const size_t begin = value.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) throw unreadable("file", "a file name");
  // Without a blank behind the name find_first_of gives npos, which min turns into the end of the
  // text.
  const size_t end = std::min(value.find_first_of(" \t\r\n", begin), value.size());
  fileName = value.substr(begin, end - begin);
  AddDefaultPath(outputDirectory, fileName);
  // Tested after the directory was added, so the limit holds for the whole path.
  if (fileName.size() > 2400) throw unreadable("file", "a name of at most 2400 characters");

  const auto number_of = [&](const char* key, double& result) {
    char* stop = nullptr;
    // strtod stops at the first character that does not belong to the number, so the keys behind
    // it do no harm; an unmoved stop means that there was no number.
    result = std::strtod(value.c_str(), &stop);
    if (stop == value.c_str() || !std::isfinite(result)) throw unreadable(key, "a finite number");
  };
  if (!ReservoirKeyValue(text, "V0", value)) throw missing("V0");
  number_of("V0", V0);
  if (!ReservoirKeyValue(text, "C0", value)) throw missing("C0");
  // Up to nine concentrations; tracers without a number start at 0.
  std::vector<double> c0;
  const char* at = value.c_str();
  // The list ends at the first text that is no number, usually the next key: "C0 = 1 2.5 A0 = 10"
  // gives 1 and 2.5.
  while (c0.size() < 9) {
    char* stop = nullptr;
    const double c = std::strtod(at, &stop);
    if (stop == at) break;
    if (!std::isfinite(c)) throw unreadable("C0", "finite concentrations");
    c0.push_back(c);
    at = stop;
  }
  A0 = 0;
  W0 = 0;
  if (ReservoirKeyValue(text, "A0", value)) number_of("A0", A0);
  if (ReservoirKeyValue(text, "W0", value)) number_of("W0", W0);
  area = A0;
  level = W0;
  dTmin = 60;
  if (ReservoirKeyValue(text, "dTmin", value)) {
    number_of("dTmin", dTmin);
    // The sub-step length divides the step.
    if (!(dTmin > 0)) throw unreadable("dTmin", "a sub-step length above 0 seconds");
  }
  // The outflow is computed in whole sub-steps of dTmin within the step: a longer one gives none,
  // and one that does not divide the step leaves its rest out.
  const double stepSeconds = 60.0 * timeStepMinutes;
  const int32_t subSteps = ReservoirSubsteps(timeStepMinutes, dTmin);
  // For a step of 3600 seconds a dTmin of 4000 gives no sub-step, and one of 1000 gives 3 that
  // cover 3000 seconds. The factor 1 - 1e-12 keeps mere rounding of the product from raising the
  // second warning.
  if (stepSeconds > 0 && subSteps == 0) {
    Report(diag, "WARNING: ", "reservoir ", number, ": \"dTmin =\" ", dTmin, " seconds is longer than the step of ",
           stepSeconds, " seconds; no sub-step of the outflow fits into a step, so the reservoir never releases "
           "water (expected a sub-step length of at most ", stepSeconds, " seconds)");
  } else if (stepSeconds > 0 && subSteps * dTmin < stepSeconds * (1 - 1e-12)) {
    Report(diag, "WARNING: ", "reservoir ", number, ": \"dTmin =\" ", dTmin, " seconds does not divide the step of ",
           stepSeconds, " seconds; its ", subSteps, " sub-steps cover ", subSteps * dTmin,
           " seconds of each step, and the inflow of the rest is not stored");
  }
  useRunningAvg = 0;
  if (ReservoirKeyValue(text, "UseRunningAvg", value)) {
    double hours = 0;
    number_of("UseRunningAvg", hours);
    // The bound on the size keeps the cast to int32_t within range.
    if (hours != std::trunc(hours) || std::fabs(hours) > 1e6) throw unreadable("UseRunningAvg", "whole hours");
    useRunningAvg = static_cast<int32_t>(hours);
  }
  state[0] = V0;
  for (int32_t t = 1; t <= numTracers; ++t)
    state[static_cast<size_t>(t)] = static_cast<size_t>(t) <= c0.size() ? c0[static_cast<size_t>(t) - 1] : 0.0;
  // 30 + numTracers is the number of values AppendBalanceRow writes: 3 for the state, 9 terms in 3
  // units and the concentrations.
  rows.Configure(fileName, (static_cast<int64_t>(numTracers) + 35) * 8, 30 + numTracers, subHourly);
}

int64_t SP_class::FindRuleSection(FILE* controlFile, const std::string& tag) {
  return ::FindRuleSection(controlFile, tag, diag);
}

void SP_class::ReadOperatingRules(FILE* controlFile, const std::string& controlFileName) {
  const std::string tag = "[abstraction_rule_reservoir_" + std::to_string(reservoirNumber) + "]";
  // Unlike an abstraction, a reservoir passes its own connection here; if one is present, the
  // outflow follows it and not the rules.
  ReadRuleSection(controlFile, controlFileName, tag, true, reservoirNumber, diag, rules, connection);
}

// Treats the store as a basin with upright walls: with W0 = 100, V0 = 1000 and A0 = 500, a volume
// of 2000 m3 stands at 102 m. Without an area the level stays at W0.
double SP_class::PointLevel() const {
  return A0 > 0 ? W0 + (state[0] - V0) / A0 : W0;
}

double SP_class::MixConcentrations(double c1, double c2, double w1, double w2) const {
  return routing_units::MixConcentrations(c1, c2, w1, w2);
}

// The map receives pointers to members, so other reservoirs read the current values; this object
// must stay in place as long as the map is used. emplace keeps an entry that already exists for
// the number.
void SP_class::RegisterLevel(ReservoirLevelMap* map) {
  levelMap = map;
  map->emplace(reservoirNumber, ReservoirLevelAccess{&level, &balance[kdV][kM3s], &area});
}

// Reads connection.present, so the operating rules must have been read before. The first reservoir
// registered for a subbasin keeps the entry.
void SP_class::RegisterLakeBypass(std::map<int32_t, int32_t>* map) {
  lakeBypass = map;
  map->emplace(subbasinCode, connection.present ? 1 : 0);
}

double SP_class::ComputeOutflow(double inflow, double stepMinutes, double shift, double*** translationBuffer,
                                AL_class** abstractions, int32_t abstractionCount, const ModelDate& when) {
  date = when;
  // The abstractions by volume take their water in the sub-steps of the outflow.
  int32_t withdrawals = 0;
  for (int32_t i = 0; i < abstractionCount; ++i) {
    if (abstractions[i]->mode != AL_class::kInternFromReservoir) continue;
    // The list grows to the largest number needed and is not shortened, so its valid length is
    // withdrawals and not size().
    if (static_cast<size_t>(withdrawals) == volumeWithdrawals.size()) volumeWithdrawals.push_back(nullptr);
    volumeWithdrawals[static_cast<size_t>(withdrawals++)] = abstractions[i]->PrepareVolumeWithdrawal(translationBuffer, when);
  }
  const double result = ComputeOutflowWithdrawing(inflow, stepMinutes, shift, withdrawals, when);
  // Can only follow the outflow, whose sub-steps gather the sums that are turned into mean
  // discharges here.
  for (int32_t i = 0; i < abstractionCount; ++i) {
    if (abstractions[i]->mode == AL_class::kInternFromReservoir) abstractions[i]->FinishVolumeWithdrawal(stepMinutes);
  }
  return result;
}

double SP_class::ComputeOutflowWithdrawing(double inflow, double stepMinutes, double shift,
                                           int32_t withdrawals, const ModelDate& when) {
  const int32_t m = ReservoirSubsteps(stepMinutes, dTmin);
  if (connection.present) {
    // Stays 0 if no map was registered or the target reservoir is not in it.
    targetLevel = 0;
    if (levelMap != nullptr) {
      const auto found = levelMap->find(connection.targetReservoir);
      if (found != levelMap->end()) targetLevel = *found->second.level;
    }
    HydraulicOutflowInput input;
    input.level = level;
    input.targetLevel = targetLevel;
    input.area = area;
    input.volume = state[0];
    input.inflow = inflow;
    return HydraulicOutflow(connection, dTmin, m, input, volumeWithdrawals.data(), withdrawals);
  }
  // Without its rules (not read yet) a reservoir holds its water.
  if (rules.columns < 1) return 0;
  RuleOutflowInput input;
  input.volume = state[0];
  input.inflow = inflow;
  input.choice = ChooseRuleColumn(rules, when.month, when.day);
  // Updated ahead of the window test below, so that the history of volumes has no gaps while the
  // window is closed.
  input.average = UpdateRunningAverage(recentVolumes, state[0], useRunningAvg, stepMinutes);
  input.useAverage = useRunningAvg > 1;
  input.countVolume = when.year > 0;
  const size_t k = static_cast<size_t>(input.choice.k);
  input.active = when.month > 0;
  if (IsLake() && !rules.indexIsFlow && rules.rows >= 1) {
    // Above its table a lake passes at least its inflow once its level is half a metre above the
    // level of the table's top volume.
    input.lakeLevels = &levels;
    input.lakeVolumes = &volumes;
    // index counts from 1, so the entry at rows is the last one; it is a volume because
    // indexIsFlow is false here.
    input.lakeThreshold = GetLevelFromVolume(rules.index[static_cast<size_t>(rules.rows)]) + 0.5;
  }
  // A weekday entry of -1 skips the window test, and the rule then holds at any hour.
  if (input.active && rules.weekDays[k] != -1) {
    const int64_t shiftedHour = static_cast<int64_t>(static_cast<double>(when.hour) - shift);
    const int weekDay =
        calendar::DayOfWeek(when.year, when.month, when.day, shiftedHour, subHourly ? when.minute : 0);
    input.active = RuleWindowOpen(rules.weekDays[k], rules.startHour[k], rules.stopHour[k], weekDay, when.hour);
  }
  return RuleOutflow(rules, dTmin, m, input, volumeWithdrawals.data(), withdrawals);
}

// The order matters: withdrawals leave the store first, the inflow is mixed in, the outflow is
// computed, and then the volume is brought up to date and the terms are summed.
void SP_class::StepBalance(double stepMinutes, double irrigation, double abstraction,
                           double*** translationBuffer, double** positionFlow, const double* transferFlow,
                           AL_class** abstractions, int32_t abstractionCount, const ModelDate& when) {
  const double T = 60 * stepMinutes;
  // Cleared first because some terms are added to later; old values would otherwise carry over
  // into this step.
  for (auto& term : balance) term[kM3] = term[kMm] = term[kM3s] = 0;
  if (IsLake()) {
    // The water the other modules gave or took on the lake's cells enters here; the volume and
    // the area follow the cells.
    area = 0;
    GatherLakeTerms(T);
  }
  // The withdrawals take at most what the store holds. The fields received their irrigation water
  // at the start of the step: it goes first, and the abstractions take what is left.
  const double held = std::max(0.0, state[0]);
  const double irrigated = std::min(std::max(0.0, irrigation), held);
  // A negative abstraction (a table's negative value) gives water, as it is.
  const double abstracted = abstraction > 0 ? std::min(abstraction, held - irrigated) : abstraction;
  // With 100 m3 held, 70 for irrigation and 50 asked by abstractions, irrigation gets 70 and the
  // abstractions 30, a share of 0.6. Without a positive request the share is 1.
  abstractionShare = abstraction > 0 ? abstracted / abstraction : 1;
  balance[kIrrig][kM3] = irrigated;
  balance[kAbstr][kM3] = abstracted;
  balance[kQin][kM3] = T * transferFlow[0];
  // Copied before decay and mixing, so it keeps the concentrations the water had when it was
  // withdrawn.
  withdrawnConcentrations = state;
  state[0] = std::max(0.0, held - irrigated - abstracted);
  date = when;
  double Vin = 0;
  if (when.year > 0) {
    // Decay comes before mixing, so the water flowing in during this step is not decayed yet.
    for (int32_t t = 1; t <= numTracers; ++t) state[static_cast<size_t>(t)] *= decayPerStep[static_cast<size_t>(t)];
    Vin = T * transferFlow[0];
    const int32_t P0 = codeToPosition != nullptr ? codeToPosition[subbasinCode] : 0;
    for (int32_t t = 1; t <= numTracers; ++t) {
      double& c = state[static_cast<size_t>(t)];
      // Weighted by the volume left after the withdrawals and by the inflow. Vin joins state[0]
      // only further down, as adding it here would count it twice in the weights and in the
      // outflow, which gets the inflow as its own argument.
      c = MixConcentrations(c, positionFlow[t][P0], state[0], Vin);
    }
  }
  outflow = ComputeOutflow(transferFlow[0], stepMinutes, hourShift, translationBuffer, abstractions,
                           abstractionCount, when);
  // Without a dated step the outflow is only limited to what the store holds; neither inflow nor
  // outflow changes the volume.
  if (when.year <= 0) {
    if (state[0] < T * outflow) outflow = state[0] / T;
  } else {
    for (int32_t i = 0; i < abstractionCount; ++i) {
      if (abstractions[i]->mode != AL_class::kInternFromReservoir) continue;
      // The mean discharge times T gives back the volume gathered in the sub-steps. It is known
      // only now, so it is missing from the capped abstraction above and is added to that term
      // here.
      const double w = T * abstractions[i]->currentDischarge[0];
      state[0] -= w;
      balance[kAbstr][kM3] += w;
    }
    state[0] += Vin;
    // Keeps the store from going below empty: 1800 m3 and a step of 3600 seconds allow 0.5 m3/s at
    // most.
    if (state[0] < T * outflow) outflow = state[0] / T;
    state[0] -= T * outflow;
    UpdateLevelFromVolume(state[0]);
  }
  balance[kQout][kM3] = T * outflow;
  balance[kdV][kM3] = balance[kQin][kM3] - balance[kIrrig][kM3] - balance[kAbstr][kM3] - balance[kQout][kM3];
  balance[kErr][kM3] = 0;
  if (IsLake()) {
    balance[kdV][kM3] += balance[kQGW][kM3] + balance[kPREC][kM3] - balance[kETR][kM3];
    // The part of the lake's real change in volume that the terms do not explain. Point reservoirs
    // keep the 0 set above.
    balance[kErr][kM3] = (state[0] - previousState[0]) - balance[kdV][kM3];
  } else {
    // A point reservoir's level follows its volume.
    level = PointLevel();
  }
  for (auto& term : balance) {
    term[kM3s] = term[kM3] / T;
    // m3 over m2 gives metres, hence the 1000: 500 m3 on 250000 m2 are 2 mm. Without an area the
    // depth is written as 0.
    term[kMm] = area > 0 ? term[kM3] / area * 1000 : 0;
  }
  // Multiplying by T and dividing again can change the last digit, so the outflow itself is put
  // back.
  balance[kQout][kM3s] = outflow;
}

void SP_class::WriteBalanceHeader() {
  // Mode "w" empties the file, so this belongs before the first flush of rows.
  FILE* file = std::fopen(fileName.c_str(), "w");
  if (file == nullptr)
    throw Fatal(diag, kBalanceFileCode, "error opening ", fileName, " for reservoir ", reservoirNumber);
  std::string header = subHourly ? "YY\tMM\tDD\tHH\tmm" : "YY\tMM\tDD\tHH";
  header += kBalanceColumns;
  for (int32_t t = 1; t <= numTracers && tracerTable != nullptr; ++t) header += "\t" + tracerTable[t].name;
  const bool written = std::fprintf(file, "%s\nreservoir_%d\n%s\n", header.c_str(), reservoirNumber,
                                    header.c_str()) >= 0;
  if (std::fclose(file) != 0 || !written)
    throw Fatal(diag, kBalanceFileCode, "error writing ", fileName, " for reservoir ", reservoirNumber);
}

void SP_class::AppendBalanceRow(const ModelDate& when) {
  double* row = rows.Append(diag, when);
  // The level is looked up from the volume if lakeFlag is set; otherwise this column holds 0,
  // although level itself is kept.
  row[0] = lakeFlag != 0 ? GetLevelFromVolume(state[0]) : 0;
  row[1] = area;
  row[2] = state[0];
  // Listed explicitly because the file's columns need this order, whatever the order of the enum
  // is.
  const Term order[] = {kQin, kQout, kIrrig, kQGW, kETR, kPREC, kdV, kAbstr, kErr};
  int32_t v = 3;
  for (Term term : order) {
    row[v++] = balance[term][kM3];
    row[v++] = balance[term][kMm];
    row[v++] = balance[term][kM3s];
  }
  for (int32_t t = 1; t <= numTracers; ++t) row[v++] = state[static_cast<size_t>(t)];
}

void SP_class::FlushBuffer(int32_t flag) {
  // Rows stay in memory for a flag of 0 or below, so the run has to end with a positive one.
  if (flag > 0) rows.Flush(diag);
}

/*
 * Writes the discharge table of a run and rates the simulated discharge against observations.
 * WriteHeader comes first: it creates the file and publishes the current row and the observed
 * block in two neighbouring registry entries, which point into arrays of this object.
 * EndDischargeStep then turns the zone records into a row whenever an interval is complete.
 * WriteEfficiency appends its block from sums the caller supplies and overwrites fields of the
 * zone records, so it belongs after the last step.
 */
#include "gridio/routstatistic.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "common/sigint_guard.h"
#include "gridio/statistics_registry_entry.h"

namespace {

constexpr const char* kSeparator = "----------------------\n";

// Variance of the observations below this share of their mean square counts as constant
// observations: the sums leave only rounding noise.
constexpr double kConstantObservations = 1e-10;

// 1 - (sum of squared differences / (n - 1)) / variance of the observations (the Nash-Sutcliffe
// efficiency when every difference has its observation), or with coefficient 1 - variance of the
// differences / variance of the observations. Undefined with two observations or fewer or with
// constant observations.
double Efficiency(const efficiency_record& sums, bool coefficient) {
  const double n = sums.nDiff;
  const double m = sums.nObs;
  if (m <= 2 || n <= 2) return routstatistic::kUndefinedEfficiency;
  const double observedVariance = (sums.sumObsSq - sums.sumObs * sums.sumObs / m) / (m - 1);
  // Written as a negated comparison so that NaN sums also end here, as do observations that are
  // all 0, where both sides are 0.
  if (!(observedVariance > kConstantObservations * sums.sumObsSq / m))
    return routstatistic::kUndefinedEfficiency;
  // The coefficient forgives a constant offset: for observations 1, 2, 3 (variance 1) and three
  // differences of 1 its numerator is (3 - 9 / 3) / 2 = 0 and the result 1, while the efficiency
  // has 3 / 2 and gives -0.5.
  const double numerator =
      coefficient ? (sums.sumDiffSq - sums.sumDiff * sums.sumDiff / n) / (n - 1) : sums.sumDiffSq / (n - 1);
  if (numerator == 0) return 1;
  return 1 - numerator / observedVariance;
}

}  // namespace

routstatistic::routstatistic(int32_t& error, DiagStream* diag, double** weightGrid, int32_t weightRows,
                             int32_t weightCols, zone_table_entry* zones, const double* columnValues,
                             int32_t zoneCount, int32_t code, int32_t precision, std::string& fileName,
                             const std::string& defaultDirectory, int32_t selectedCount,
                             const int32_t* selectedCodes, bool minuteColumn)
    : zonalstatistic(error, diag, weightGrid, weightRows, weightCols, zones, zoneCount, code, precision,
                     fileName, defaultDirectory, selectedCount, selectedCodes, minuteColumn, false),
      columnValues(columnValues) {
  // Entries by zone position, so that a value set for any gauge stays inside the block.
  const size_t entries = static_cast<size_t>(std::max(zoneCount, 0)) + 2;
  try {
    observedValues.assign(entries, 0);
    observedTotals.assign(entries, 0);
    observedColumnValues.assign(entries, 0);
    observedCodes.assign(entries, 0);
  } catch (const std::bad_alloc&) {
    error = Fatal(diag, error_code::kOutOfMemory, "no free memory in zonalstatistik::zonalstatistik ");
    active = 0;
    // A kind of 0 or less makes the writing methods return at once, so they do not touch the
    // released buffers.
    kind = -1;
    ReleaseBuffers();
  }
}

double routstatistic::ColumnValue(int32_t column) const {
  return columnValues != nullptr ? columnValues[ColumnZone(column)] : 0;
}

void routstatistic::UnregisterObserved() {
  // An entry counts as free while its currentValues is null, so blanking it hands it back.
  if (observedEntry != nullptr) *observedEntry = statistics_registry_entry{};
  observedEntry = nullptr;
}

int32_t routstatistic::WriteHeader(const std::string& titleText, const std::string& module,
                                   statistics_registry_entry* registry, int32_t size) {
  // 0 cannot be mistaken for an entry: the observed block follows the statistic's own entry and so
  // sits at 1 or higher.
  if (kind <= 0) return 0;
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::DefaultAction);
  OpenFile("wt");
  Unregister();
  // Given back before the search below, so that a repeated call does not take up a further entry.
  UnregisterObserved();
  WriteHeaderLines(titleText, module);
  for (int32_t c = 1; c <= zoneColumns; ++c) {
    observedCodes[c] = zoneCodes[c];
    observedColumnValues[c] = relativeAreas[c];
  }
  int32_t observedPosition = -1;
  const int32_t position = FirstFreeEntry(registry, size);
  if (position >= 0) {
    // The registry holds bare pointers into these vectors and the title, so they must not be
    // resized or reassigned while registered.
    FillEntry(registry[position], currentValues.data(), runningTotals.data(), relativeAreas.data(),
              zoneCodes.data(), title.c_str());
    registeredEntry = &registry[position];
    // Only the direct neighbour will do. At the end of the registry, or with the neighbour taken,
    // the statistic stays registered alone and the result is -1.
    if (position + 1 < size && registry[position + 1].currentValues == nullptr) {
      observedPosition = position + 1;
      FillEntry(registry[observedPosition], observedValues.data(), observedTotals.data(),
                observedColumnValues.data(), observedCodes.data(), observedTitle.c_str());
      observedEntry = &registry[observedPosition];
    }
  }
  CloseFile();
  return observedPosition;
}

void routstatistic::EndDischargeStep(const ModelDate& when) {
  if (kind <= 0) return;
  AddIntervalSums(1);
  if (stepCount != rowInterval) {
    KeepIntervalSums(false);
    return;
  }
  StartRow(when);
  if (observedEntry != nullptr) {
    observedEntry->year = when.year;
    observedEntry->month = when.month;
    observedEntry->day = when.day;
    observedEntry->hour = when.hour;
    observedEntry->minute = when.minute;
  }
  for (int32_t c = 1; c <= zoneColumns; ++c) {
    const zone_table_entry& record = zones[ColumnZone(c)];
    const bool counted = record.weightSum > 0 && record.weightedCount > 0;
    // weightSum cancels out but for rounding: a valueSum of 12, a weightSum of 4 and a
    // weightedCount of 2 give 3 * 2 = 6, which is 12 / 2. Shortening the formula may change the
    // last digits.
    AppendValue(
        c, counted ? (record.valueSum / record.weightSum) * (record.weightSum / record.weightedCount) : 0);
  }
  KeepIntervalSums(true);
  EndRow();
}

void routstatistic::WriteEfficiency(efficiency_record* const* lin, efficiency_record* const* log) {
  if (kind <= 0) return;
  Flush();
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::DefaultAction);
  OpenFile("a+");
  const char* labels[4] = {"lin. R-square", "log. R-square", "coeff.var.lin", "coeff.var.log"};
  const char* shiftZeroLabels[4] = {"LIN. R-SQUARE", "LOG. R-SQUARE", "COEFF.VAR.LIN", "COEFF.VAR.LOG"};
  for (int32_t block = 0; block < 4; ++block) {
    // Blocks 0 and 1 are the efficiencies, 2 and 3 the coefficients; even ones use lin, odd ones
    // log.
    efficiency_record* const* sums = block % 2 == 0 ? lin : log;
    const bool coefficient = block >= 2;
    std::fputs(kSeparator, file);
    for (int32_t j = 0; j < kShiftCount; ++j) {
      // j = 0, 10 and 20 are the shifts -10, 0 and 10.
      const int32_t shift = j - kShiftCount / 2;
      std::fprintf(file, "%s\t%d", shift == 0 ? shiftZeroLabels[block] : labels[block], shift);
      for (int32_t c = 1; c <= zoneColumns; ++c) {
        const double value = sums != nullptr && sums[j] != nullptr
                                 ? Efficiency(sums[j][ColumnZone(c)], coefficient)
                                 : kUndefinedEfficiency;
        // A precision above 98 selects six significant digits; otherwise it is one more than the
        // number of decimals, so 4 prints 0.87654 as 0.877.
        if (precision > 98) {
          std::fprintf(file, "\t%.6g", value);
        } else {
          std::fprintf(file, "\t%.*lf", std::max(precision - 1, 0), value);
        }
      }
      std::fputc('\n', file);
    }
  }
  std::fputs(kSeparator, file);
  for (int32_t c = 1; c <= zoneColumns; ++c) {
    zone_table_entry& record = zones[ColumnZone(c)];
    const efficiency_record* shiftZero = lin != nullptr ? lin[kShiftCount / 2] : nullptr;
    record.valueSum =
        shiftZero != nullptr ? Efficiency(shiftZero[ColumnZone(c)], true) : kUndefinedEfficiency;
    // With a weightSum of 1, valueSum / weightSum yields the coefficient itself; the discharge
    // sums held in both fields are gone from here on.
    record.weightSum = 1;
  }
  CloseFile();
}

void routstatistic::Free() {
  // Comes first, as the entry points into the arrays released below. Swapping with an empty vector
  // gives their memory back, which clear() would not.
  UnregisterObserved();
  std::vector<double>().swap(observedValues);
  std::vector<double>().swap(observedTotals);
  std::vector<double>().swap(observedColumnValues);
  std::vector<int64_t>().swap(observedCodes);
  std::string().swap(observedTitle);
  zonalstatistic::Free();
}

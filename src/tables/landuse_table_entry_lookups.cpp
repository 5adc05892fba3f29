// Land-use entry: dates, the altitude correction of the fixpoints and the parameters at a date.
// Every lookup keeps its working values (corrected days, month lengths) in its own call, so
// that threads may ask one entry at once.
#include <cmath>
#include <limits>

#include "common/calendar.h"
#include "common/fatal.h"
#include "framework/diagstream.h"
#include "tables/landuse_table_entry.h"

namespace {

// A cell value of a state grid as a day (truncated; clamped to the int32 range).
int32_t DayOf(double value) {
  // The comparison is negated so that NaN, for which every comparison is false, lands here too and
  // becomes the lowest int32. The cast below would be undefined for NaN and for values outside the
  // int32 range.
  if (!(value > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

}  // namespace

void ThrowCode150() {
  throw error_code::kLanduseDate;
}

// Linear, and not limited to the two points: an x outside x0..x1 extrapolates. From (100, 2) to
// (200, 4), x = 150 gives 3 and x = 250 gives 5. Two points at the same x have no slope, so y0 is
// returned instead of dividing by zero.
double InterpolateBetweenPoints(double x0, double y0, double x1, double y1, double x) {
  if (x1 == x0) return y0;
  return ((x1 - x) * y0 + (x - x0) * y1) / (x1 - x0);
}

// --- dates ---

int32_t landuse_table_entry::GetJulianDay(int64_t day, int64_t month, int64_t year) const {
  // Days beyond these bounds give a day of the year outside 0..366 in every month.
  if (month < 1 || month > 12 || day < -366 || day > 366) ThrowCode150();
  const int64_t julianDay = calendar::DayOfYear(day, month, year);
  // The checks on day and month are only a coarse filter, so the result is tested again. Both 0
  // and 366 are accepted as days of the year.
  if (julianDay < 0 || julianDay > 366) ThrowCode150();
  return static_cast<int32_t>(julianDay);
}

// Only methods 3, 4 and 6 have a dynamic start; the others get their own method number back and
// change nothing. For those three the result is the latest allowed start day, or the start derived
// from it once the date has passed that day.
int32_t landuse_table_entry::InitDynamicStart(int64_t day, int64_t month, int64_t year) {
  if (method_ != 3 && method_ != 4 && method_ != 6) return method_;
  // Set before the date is converted, so it stays set even when GetJulianDay throws.
  dyn_pending_ = 1;
  const int32_t julianDay = GetJulianDay(day, month, year);
  if (phenology_.maxStartJDforDP1 < julianDay) {
    // For the dynamic methods the entry after the dynamic fixpoint holds a number of days after
    // the start, not a day of the year. Subtracting it puts that next fixpoint on the latest start
    // day: 150 with an offset of 20 gives a start of 130. TStart_ changes on this path only.
    TStart_ = phenology_.maxStartJDforDP1 - JulDays_[dyn_fixpoint_ + 1];
    return TStart_;
  }
  return phenology_.maxStartJDforDP1;
}

// --- fixpoints ---

int32_t landuse_table_entry::CorrectFixpointDays(int32_t startDay, double altitude, CorrectedDays& days,
                                                 double& corrected) const {
  // The result is 0 when every fixpoint day is in range, otherwise the index of the first one that
  // is not, with its day in corrected. In that case days is filled only below that index and slot
  // 0 is not set, so callers must not use it.
  const int32_t n = fixpoint_count_;
  const std::vector<double>& altDep = Values(landuse_parameter::AltDep);
  const bool dynamicStart = method_ == 3 || method_ == 4 || method_ == 6;
  const int32_t dynamic = dyn_fixpoint_;
  for (int32_t i = 1; i <= n; ++i) {
    // The table days hold at an altitude of 400; the shift grows with the distance from it and is
    // cut towards zero. At 900 with a factor of 0.025 the shift is 12.5, so day 120 becomes 132.
    double day = JulDays_[i] + std::trunc((altitude - 400) * altDep[i]);
    // The dynamic fixpoint and the one after it follow the start day and drop the altitude shift.
    // The second is the start plus its table entry, read as an offset: start 130 and entry 20 give
    // day 150.
    if (dynamicStart && i == dynamic) day = startDay;
    if (dynamicStart && i == dynamic + 1) day = static_cast<double>(startDay) + JulDays_[i];
    // -1 has to pass, because it is the start day CellStartDay gives when there is none. The
    // negated form also rejects NaN, which keeps the cast below defined.
    if (!(day >= -1 && day <= 366)) {
      corrected = day;
      return i;
    }
    days[i] = static_cast<int32_t>(day);
  }
  // Slot 0 is the last fixpoint moved back by one year, so that days before fixpoint 1 have a
  // lower neighbour to interpolate from. A last table day of 330 gives -36.
  days[0] = JulDays_[n] - 366;
  return 0;
}

// The throwing form of CorrectFixpointDays, for lookups that have a diag stream to report to.
// PrepareCellDay and ParameterAtAltitude call the other form and answer false instead.
void landuse_table_entry::CorrectFixpoints(DiagStream* diag, int32_t startDay, double altitude,
                                           CorrectedDays& days) const {
  double corrected = 0;
  const int32_t i = CorrectFixpointDays(startDay, altitude, days, corrected);
  if (i != 0) {
    throw Fatal(diag, error_code::kLanduseFixpointDay,
                "\n---ERROR--\naltitude correction resulted in a Julian day of ", corrected,
                " for fix point ", i, " (JD should be between 1 and 366)");
  }
}

// Gives the first fixpoint on or after the day; a negative day also ends the search, whatever
// follows it. With days 100, 200 and 300, day 200 gives 2 and day 301 gives 4, which is n + 1 and
// tells the callers to wrap into the next year.
int32_t landuse_table_entry::FixpointAfter(int32_t julianDay, const CorrectedDays& days) const {
  const int32_t n = fixpoint_count_;
  for (int32_t i = 1; i <= n; ++i) {
    if (days[i] < 0 || days[i] >= julianDay) return i;
  }
  return n + 1;
}

// The index is only meaningful together with the days filled here, so callers pass both on to the
// AtFixpoint methods.
int32_t landuse_table_entry::FindFixpoint(DiagStream* diag, int32_t julianDay, int32_t startDay,
                                          double altitude, CorrectedDays& days) const {
  CorrectFixpoints(diag, startDay, altitude, days);
  return FixpointAfter(julianDay, days);
}

// Does the altitude correction and the fixpoint search once, so that several lookups for the same
// cell and day can share them through ParameterAtCellDay, VegetationPeriodDayAt and
// VegetationStopDayAt. False means the cell has its own levels or a corrected day is out of range;
// the contents of cell must then not be used.
bool landuse_table_entry::PrepareCellDay(int32_t julianDay, int32_t layer, int32_t row, int32_t col,
                                         double altitude, CellDay& cell) const {
  if (CellLevels(layer, row, col) != nullptr) return false;
  double corrected = 0;
  if (CorrectFixpointDays(CellStartDay(layer, row, col), altitude, cell.days, corrected) != 0) return false;
  cell.julianDay = julianDay;
  cell.fixpoint = FixpointAfter(julianDay, cell.days);
  return true;
}

// -1 stands for no start day. In a dynamic method it becomes the day of the dynamic fixpoint,
// where FixpointAfter stops because it is negative.
int32_t landuse_table_entry::CellStartDay(int32_t layer, int32_t row, int32_t col) const {
  if (method_ != 3 && method_ != 4 && method_ != 6) return -1;
  if (link_pheno_start_ == nullptr) return -1;
  // A NaN or far too large grid value is clamped by DayOf and then fails the range check of
  // CorrectFixpointDays, so it ends as a fixpoint error and not as a wrong day.
  return DayOf(link_pheno_start_[layer][row][col]);
}

// A non-null result means that the fixpoint days come from the cell itself, and callers then skip
// the altitude correction altogether. This is possible only for methods 5 and 6 with linked start
// times.
const double* landuse_table_entry::CellLevels(int32_t layer, int32_t row, int32_t col) const {
  if ((method_ != 5 && method_ != 6) || link_start_times_ == nullptr) return nullptr;
  return link_start_times_[layer][row][col];
}

// Gives the last fixpoint already reached, whereas FixpointAfter gives the next one; the two
// indices must not be mixed. With q[1] = 100, q[2] = 180 and q[3] = 240, day 200 gives 2 and day
// 90 gives 0.
int32_t landuse_table_entry::CellPeriod(const double* q, int32_t julianDay) const {
  if (julianDay < q[1]) return 0;
  const int32_t n = fixpoint_count_;
  for (int32_t i = 1;; ++i) {
    // An entry of 0 or less marks a fixpoint not reached yet, so the one before it is current. The
    // test of i comes first and keeps q[i + 1] within the fixpoints.
    if (i >= n || q[i] <= 0) return i - 1;
    if (julianDay < q[i + 1]) return i;
  }
}

// --- parameters ---

double landuse_table_entry::ParameterAtDay(DiagStream* diag, landuse_parameter parameter, int32_t julianDay,
                                           int32_t layer, int32_t row, int32_t col, double altitude) const {
  const bool monthly = parameter == landuse_parameter::rsc ||
                       parameter == landuse_parameter::rs_interception ||
                       parameter == landuse_parameter::rs_evaporation;
  // With these methods the three resistances are stored by month and not by fixpoint, so they must
  // branch off before anything indexes the values by fixpoint.
  if (monthly && method_ <= 1) return MonthlyValueAtDay(parameter, julianDay);
  const std::vector<double>& v = Values(parameter);
  const int32_t n = fixpoint_count_;

  if (const double* q = CellLevels(layer, row, col)) {
    // When no level lies after the day, the last one stays the upper point.
    int32_t l = n;
    for (int32_t i = 1; i <= n; ++i) {
      // Unlike in FixpointAfter, a level equal to the day counts as passed, so on that very day
      // the interpolation already starts from it.
      if (q[i] > julianDay || q[i] <= 0) {
        l = i;
        break;
      }
    }
    if (method_ == 5) {
      // With a threshold above 0 the value moves with the forcing sum and not with the day, and
      // q[0] is the sum at which the lower value holds. With q[0] = 100, a threshold of 500 and a
      // sum of 300, values 1 and 3 give 2.
      const double threshold = Values(landuse_parameter::ForcingThreshold)[l];
      if (threshold > 0) {
        const double forcing = link_forcing_sum_ != nullptr ? link_forcing_sum_[layer][row][col] : 0;
        return InterpolateBetweenPoints(q[0], v[l - 1], threshold, v[l], forcing);
      }
    }
    return InterpolateBetweenPoints(q[l - 1], v[l - 1], q[l], v[l], julianDay);
  }

  CorrectedDays days;
  // Has to run before the interpolation, since it is what fills days.
  const int32_t g = FindFixpoint(diag, julianDay, CellStartDay(layer, row, col), altitude, days);
  return InterpolateAtFixpoint(v, julianDay, g, days);
}

double landuse_table_entry::InterpolateAtFixpoint(const std::vector<double>& v, int32_t julianDay, int32_t g,
                                                  const CorrectedDays& days) const {
  int32_t lower = g - 1;
  int32_t upper = g;
  double t = julianDay;
  // After the last fixpoint the day is moved back a year and placed between slot 0 and fixpoint 1.
  // With days[0] = -36 and days[1] = 64, day 350 becomes -16, a fifth of the way from v[0] to
  // v[1].
  if (g == fixpoint_count_ + 1) {
    lower = 0;
    upper = 1;
    t = julianDay - 366;
  }
  // In methods 3 and 4 the value stays at that of the previous fixpoint until the dynamic start
  // instead of drifting towards it. Method 6 is not held this way.
  if ((method_ == 3 || method_ == 4) && upper == dyn_fixpoint_) return v[lower];
  return InterpolateBetweenPoints(days[lower], v[lower], days[upper], v[upper], t);
}

// Requires a cell for which PrepareCellDay returned true. The monthly resistances use only its
// day, the rest its fixpoint and days.
double landuse_table_entry::ParameterAtCellDay(landuse_parameter parameter, const CellDay& cell) const {
  const bool monthly = parameter == landuse_parameter::rsc ||
                       parameter == landuse_parameter::rs_interception ||
                       parameter == landuse_parameter::rs_evaporation;
  if (monthly && method_ <= 1) return MonthlyValueAtDay(parameter, cell.julianDay);
  return InterpolateAtFixpoint(Values(parameter), cell.julianDay, cell.fixpoint, cell.days);
}

// Flattened: the cells of a row loop ask it one by one, and the calls would cost about as much as the
// correction of a few fixpoints.
[[gnu::flatten]] bool landuse_table_entry::ParameterAtAltitude(landuse_parameter parameter, int32_t julianDay,
                                                               double altitude, double& value) const {
  // These methods can depend on the grids of the single cell, which this call has no indices for.
  // On false, value is left as it was.
  if (method_ >= 3 && method_ <= 6) return false;
  const bool monthly = parameter == landuse_parameter::rsc ||
                       parameter == landuse_parameter::rs_interception ||
                       parameter == landuse_parameter::rs_evaporation;
  if (monthly && method_ <= 1) {
    value = MonthlyValueAtDay(parameter, julianDay);
    return true;
  }
  // CellStartDay gives -1 and CellLevels nothing to these methods: the days of FindFixpoint.
  CorrectedDays days;
  double corrected = 0;
  if (CorrectFixpointDays(-1, altitude, days, corrected) != 0) return false;
  // days must already be filled by the line above, because both FixpointAfter and the
  // interpolation read it.
  value = InterpolateAtFixpoint(Values(parameter), julianDay, FixpointAfter(julianDay, days), days);
  return true;
}

double landuse_table_entry::ParameterAtDate(DiagStream* diag, landuse_parameter parameter, int64_t day,
                                            int64_t month, int64_t year, int32_t layer, int32_t row,
                                            int32_t col, double altitude) const {
  const bool monthly = parameter == landuse_parameter::rsc ||
                       parameter == landuse_parameter::rs_interception ||
                       parameter == landuse_parameter::rs_evaporation;
  // The monthly format works on the date itself and takes February's length from the given year.
  // The JD lookups know no year and count with 28 days, so the two ways can differ in a leap year.
  if (monthly && method_ <= 1) {
    if (month < 1 || month > 12) throw error_code::kLanduseMonth;
    return MonthlyValueAtDate(parameter, day, month, calendar::DaysInMonth(2, year));
  }
  return ParameterAtDay(diag, parameter, GetJulianDay(day, month, year), layer, row, col, altitude);
}

// Old monthly format: the value of month m holds on day 15 of m and moves linearly towards the
// value of the next month; before day 15 from the previous month's value.
double landuse_table_entry::MonthlyValueAtDate(landuse_parameter parameter, int64_t day, int64_t month,
                                               int32_t februaryDays) const {
  if (month < 1 || month > 12) throw error_code::kLanduseMonth;
  // Slot 0 is the December before January, so month - 1 is a valid index for January too.
  int32_t monthDays[13] = {31, 31, februaryDays, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const std::vector<double>& v = Values(parameter);
  double a = static_cast<double>(day);
  // c is the month whose value is the starting point and runs from 0 to 12. With c + 1 the values
  // are therefore read from 0 to 13, so they need a December before and a January after the year.
  int64_t c = month;
  if (day <= 14) {
    a = static_cast<double>(day + monthDays[month - 1] - 1);
    c = month - 1;
  }
  const double length = monthDays[month];
  // On day 20 of a 30-day month the weights are 25/30 for this month's value and 5/30 for the next
  // one's.
  return ((length + 15 - a) * v[c] + (a - 15) * v[c + 1]) / length;
}

// The day of the year as a date of a common year (February 28 days).
double landuse_table_entry::MonthlyValueAtDay(landuse_parameter parameter, int32_t julianDay) const {
  if (julianDay < 0) throw error_code::kLanduseJulianDay;
  // Longer counts wrap into a common year: 366 becomes 1, while 730 leaves 0, which the next line
  // raises to day 1.
  int32_t day = julianDay > 365 ? julianDay % 365 : julianDay;
  if (day == 0) day = 1;
  int32_t month = 1;
  // Takes off whole months until the rest fits: day 60 less 31 and 28 leaves 1, so March 1. The
  // day is at most 365 here, so the month cannot pass 12.
  while (day > calendar::DaysInMonth(month, 2001)) {
    day -= calendar::DaysInMonth(month, 2001);
    ++month;
  }
  return MonthlyValueAtDate(parameter, day, month, 28);
}

// Each use defines a pair of methods, one taking a date and one, with the suffix JD, taking a day
// of the year. They differ only in going through ParameterAtDate or ParameterAtDay, so a change to
// a lookup belongs in those two.
#define KALVO_LANDUSE_LOOKUP(Name, parameter)                                                                \
  double landuse_table_entry::Name(DiagStream* diag, int64_t day, int64_t month, int64_t year,               \
                                   int32_t layer, int32_t row, int32_t col, double altitude) const {         \
    return ParameterAtDate(diag, landuse_parameter::parameter, day, month, year, layer, row, col, altitude); \
  }                                                                                                          \
  double landuse_table_entry::Name##JD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row,      \
                                       int32_t col, double altitude) const {                                 \
    return ParameterAtDay(diag, landuse_parameter::parameter, julianDay, layer, row, col, altitude);         \
  }

KALVO_LANDUSE_LOOKUP(GetCanopyResistance, rsc)
KALVO_LANDUSE_LOOKUP(GetInterceptionResistance, rs_interception)
KALVO_LANDUSE_LOOKUP(GetEvaporationResistance, rs_evaporation)
KALVO_LANDUSE_LOOKUP(GetRoughnessLength, Z0)
KALVO_LANDUSE_LOOKUP(GetLeafAreaIndex, LAI)
KALVO_LANDUSE_LOOKUP(GetVegetationCoverage, VCF)
KALVO_LANDUSE_LOOKUP(GetAlbedo, Albedo)
KALVO_LANDUSE_LOOKUP(GetStemDiameter, SR_StemDiameter)
KALVO_LANDUSE_LOOKUP(GetResidueCoverage, SR_ResidCovrg)

#undef KALVO_LANDUSE_LOOKUP

double landuse_table_entry::GetRootDepth(DiagStream* diag, int64_t day, int64_t month, int64_t year,
                                         int32_t layer, int32_t row, int32_t col, double altitude) const {
  // The date is converted before the try block of GetRootDepthJD is entered, so an invalid date is
  // thrown without the coordinates.
  return GetRootDepthJD(diag, GetJulianDay(day, month, year), layer, row, col, altitude);
}

double landuse_table_entry::GetRootDepthJD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row,
                                           int32_t col, double altitude) const {
  try {
    return ParameterAtDay(diag, landuse_parameter::RootDepth, julianDay, layer, row, col, altitude);
  } catch (int code) {
    // This Fatal is not thrown; it only takes the details of the cell. The bare throw passes the
    // original code on, so callers see the same error as from the other lookups.
    Fatal(diag, code, "Coordinates: i=", row, ", j=", col, "\nLayer=", layer, "\nAltitude=", altitude,
          "m\nJulday=", julianDay, "\nLanduse Code=", code_, "\nTStart=", TStart_);
    throw;
  }
}

double landuse_table_entry::GetNFactor(DiagStream* diag, int64_t day, int64_t month, int64_t year) const {
  return GetNFactorJD(diag, GetJulianDay(day, month, year));
}

// Works on the table days alone: neither altitude, cell nor dynamic start has an influence, and
// diag is not used.
double landuse_table_entry::GetNFactorJD(DiagStream*, int32_t julianDay) const {
  const std::vector<double>& v = Values(landuse_parameter::n_factor);
  const int32_t n = fixpoint_count_;
  // These start values are the case after the last fixpoint, with the day moved back a year
  // between entries 0 and 1. The loop replaces them as soon as it finds a fixpoint on or after the
  // day, or a negative one.
  int32_t lower = 0;
  int32_t upper = 1;
  double t = julianDay - 366;
  for (int32_t i = 1; i <= n; ++i) {
    if (JulDays_[i] < 0 || JulDays_[i] >= julianDay) {
      lower = i - 1;
      upper = i;
      t = julianDay;
      break;
    }
  }
  return InterpolateBetweenPoints(JulDays_[lower], v[lower], JulDays_[upper], v[upper], t);
}

// --- vegetation period of the balance ---

double landuse_table_entry::VegetationPeriodDay(DiagStream* diag, int64_t day, int64_t month, int64_t year,
                                                int32_t layer, int32_t row, int32_t col,
                                                double altitude) const {
  return VegetationPeriodDayJD(diag, GetJulianDay(day, month, year), layer, row, col, altitude);
}

double landuse_table_entry::VegetationPeriodDayJD(DiagStream* diag, int32_t julianDay, int32_t layer,
                                                  int32_t row, int32_t col, double altitude) const {
  const int32_t start = StartVegetationPeriodForBalance_;
  const int32_t stop = StopVegetationPeriodForBalance_;
  // 0 says that the entry has no vegetation period, -1 that the day lies outside it; otherwise the
  // day itself is returned.
  if (start == 0) return 0;
  if (const double* q = CellLevels(layer, row, col)) {
    const int32_t f = CellPeriod(q, julianDay);
    // The stop fixpoint no longer belongs to the period: start 2 and stop 4 cover periods 2 and 3.
    // A stop below the start sets no upper end.
    return f >= start && (f < stop || stop < start) && julianDay >= q[f] ? julianDay : -1;
  }
  CorrectedDays days;
  const int32_t g = FindFixpoint(diag, julianDay, CellStartDay(layer, row, col), altitude, days);
  return VegetationPeriodDayAtFixpoint(julianDay, g, days);
}

double landuse_table_entry::VegetationPeriodDayAt(const CellDay& cell) const {
  // Repeats the test of VegetationPeriodDayJD, because the shared method below does not make it.
  if (StartVegetationPeriodForBalance_ == 0) return 0;
  return VegetationPeriodDayAtFixpoint(cell.julianDay, cell.fixpoint, cell.days);
}

double landuse_table_entry::VegetationPeriodDayAtFixpoint(int32_t julianDay, int32_t g,
                                                          const CorrectedDays& days) const {
  const int32_t start = StartVegetationPeriodForBalance_;
  const int32_t stop = StopVegetationPeriodForBalance_;
  int32_t d = julianDay;
  // The same step into the next year as in InterpolateAtFixpoint: g becomes a valid index again
  // and d is counted from the new year, so it can be 0 or negative.
  if (g == fixpoint_count_ + 1) {
    g = 1;
    d -= 366;
  }
  return g >= start && (g < stop || stop < start) && days[g] > 0 && days[g] <= d ? d : -1;
}

double landuse_table_entry::VegetationStopDay(DiagStream* diag, int64_t day, int64_t month, int64_t year,
                                              int32_t layer, int32_t row, int32_t col,
                                              double altitude) const {
  return VegetationStopDayJD(diag, GetJulianDay(day, month, year), layer, row, col, altitude);
}

double landuse_table_entry::VegetationStopDayJD(DiagStream* diag, int32_t julianDay, int32_t layer,
                                                int32_t row, int32_t col, double altitude) const {
  const int32_t stop = StopVegetationPeriodForBalance_;
  // As for the period, 0 means that no stop fixpoint is set and -1 that this is not the stop day.
  if (stop == 0) return 0;
  if (const double* q = CellLevels(layer, row, col)) {
    if (julianDay < q[1]) return -1;
    const int32_t f = CellPeriod(q, julianDay);
    // The bounds on stop are tested before q[stop] is read. The day must equal the level exactly,
    // so a level with a fraction never matches.
    return f == stop && stop >= 0 && stop <= fixpoint_count_ && julianDay == q[stop] ? julianDay : -1;
  }
  CorrectedDays days;
  const int32_t g = FindFixpoint(diag, julianDay, CellStartDay(layer, row, col), altitude, days);
  return VegetationStopDayAtFixpoint(julianDay, g, days);
}

double landuse_table_entry::VegetationStopDayAt(const CellDay& cell) const {
  if (StopVegetationPeriodForBalance_ == 0) return 0;
  return VegetationStopDayAtFixpoint(cell.julianDay, cell.fixpoint, cell.days);
}

double landuse_table_entry::VegetationStopDayAtFixpoint(int32_t julianDay, int32_t g,
                                                        const CorrectedDays& days) const {
  const int32_t stop = StopVegetationPeriodForBalance_;
  int32_t d = julianDay;
  if (g == fixpoint_count_ + 1) {
    g = 1;
    d -= 366;
  }
  // True on one day only, when the next fixpoint is the stop and falls on the day itself.
  return g == stop && d == days[g] ? d : -1;
}

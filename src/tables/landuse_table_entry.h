// One land use of the land-use table: its parameters, its fixpoint lists over the year, and the
// parameter values at a date.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DiagStream;

// The per-fixpoint value lists of a land use. For method 1 (old monthly format) rsc,
// rs_interception and rs_evaporation hold 14 monthly values instead.
enum class landuse_parameter : int32_t {
  rsc,
  rs_interception,
  rs_evaporation,
  Albedo,
  LAI,
  Z0,
  VCF,
  RootDepth,
  AltDep,
  ForcingThreshold,
  SR_StemDiameter,
  SR_ResidCovrg,
  n_factor,
};
inline constexpr int32_t kLanduseParameterCount = 13;

// Parameters of the dynamic phenology methods 3 to 6.
struct landuse_phenology {
  double FStar = 0;  // "F*"
  int32_t JDReset_TStart = 0;
  int32_t DP1_t1_dorm = 0;
  double DP1_T_Bf = 0;
  int32_t DP2_t0_dorm = 0;
  int32_t DP2_t1_dorm = 0;
  double DP2_T_Bc = 0;
  double DP2_T_Bf = 0;
  double DP2_Par_a = 0;
  double DP2_Par_b = 0;
  double DP2_Offset_1 = 0;
  double DP2_Offset_2 = 0;
  int32_t DP4_t0_dorm = 0;
  int32_t DP4_t1_dorm = 0;
  double DP4_T0 = 0;
  double DP4_T1 = 0;
  double DP4_Par_a = 0;
  double DP4_Par_b = 0;
  double DP4_T_xylstop = 0;
  int32_t DP4_t_xs1 = 0;
  int32_t DP4_SPSLF = 0;
  int32_t maxStartJDforDP1 = 0;
  double StressFactorDynPhen = 0;
};

// Free helpers of the record.
[[noreturn]] void ThrowCode150();
// ((x1 - x) * y0 + (x - x0) * y1) / (x1 - x0); y0 when x1 = x0.
double InterpolateBetweenPoints(double x0, double y0, double x1, double y1, double x);

struct landuse_table_entry {
 public:
  // Fixpoints are days of the year, so a list holds at most 366 of them.
  static constexpr int32_t kMaxFixpoints = 366;
  static constexpr size_t kMaxNameLength = 199;
  // "IntercepCap" of an entry without the key: the interception model takes its own thickness.
  static constexpr double kIntercepCapNotGiven = -1;
  // Working fixpoint days of one lookup: altitude-corrected, with the dynamic start inserted.
  using CorrectedDays = std::array<int32_t, kMaxFixpoints + 1>;

  landuse_table_entry();
  explicit landuse_table_entry(int32_t code);
  // Releases every list and the texts; the entry can be read again afterwards.
  void free();

  // --- readers of one entry of "[landuse_table]"; failures write FATAL entries and throw 29 ---
  // A brace entry; methodWord is one of "VariableDayCount", "DynamicPhenology_1" .. "_4".
  static void ReadNewFormat(landuse_table_entry& entry, DiagStream* diag, const std::string& text,
                            const std::string& methodWord);
  // One line of the old monthly format.
  static void ReadOldFormat(landuse_table_entry& entry, DiagStream* diag, const std::string& line,
                            int32_t modelVariant);
  // "JulDays" of a brace entry's text (cut at its "{"): the fixpoint count and days.
  static void ReadJulDays(landuse_table_entry& entry, DiagStream* diag, const std::string& text);
  // count numbers of key into values[1..count], values[0] = values[count]; the number of values
  // found (the caller refuses fewer than count), -1 when the key is absent.
  static int32_t ReadValueList(const std::string& text, const std::string& key, double* values,
                               int32_t count);
  static void ReadSoilTillage(landuse_table_entry& entry, DiagStream* diag, const std::string& text);
  // The first value of the entry that its quantity does not allow (a number that is not finite in
  // any list or of a magnitude above 1e100, fixpoint days that fall or leave 0..366, an albedo
  // outside [0, 1], a negative LAI, resistance, roughness length or root depth, a vegetation cover
  // outside [0, 1.5], a "RootDist" below -1, a negative "IntercepCap" written out other than -1), as
  // the text of a FATAL entry; empty when every value is allowed. The table's reader asks it of every
  // entry read.
  std::string ValueProblem() const;
  // One text for each list that holds a value the parameter grids replace (a root depth below 0.01,
  // a vegetation cover above 1, a roughness length of 0), naming the first such value and the value
  // used; the table's reader writes them as WARNING entries.
  std::vector<std::string> ReplacedValues() const;
  // One text for each scalar that is allowed but seldom meant: a "RootDist" from -1 to below 0 (roots
  // drawn towards the surface) and an "IntercepCap" of -1 written out (taken as not given); the
  // table's reader writes them as WARNING entries.
  std::vector<std::string> DoubtfulValues() const;

  // --- accessors ---
  const std::string& name() const { return name_; }
  int32_t code() const { return code_; }
  double RootDist() const { return RootDist_; }
  double HReduDry() const { return HReduDry_; }
  double TReduWet() const { return TReduWet_; }
  double LimitReduWet() const { return LimitReduWet_; }
  double ETPHamonFactor() const { return ETPHamonFactor_; }
  double IntercepCap() const { return IntercepCap_; }
  // days[1..count] the tillage days, days[0] = days[count] - 366; count 0 and days[0] -9999
  // without tillage.
  void SoilTillage(int32_t& count, const int32_t*& days) const {
    count = SoilTillage_count_;
    days = SoilTillage_.data();
  }
  int32_t SR_cultivation() const { return SR_cultivation_; }
  double SR_CropDistX() const { return SR_CropDistX_; }
  double SR_CropDistY() const { return SR_CropDistY_; }
  double SR_K_ST() const { return SR_K_ST_; }
  double SR_C_WR() const { return SR_C_WR_; }
  void SR_rough_coeff1(double& a, double& b, double& c) const {
    a = SR_rough_coeff1_[1];
    b = SR_rough_coeff1_[2];
    c = SR_rough_coeff1_[3];
  }
  void SR_rough_coeff2(double& a, double& b, double& c) const {
    a = SR_rough_coeff2_[1];
    b = SR_rough_coeff2_[2];
    c = SR_rough_coeff2_[3];
  }
  double nf_freezing() const { return nf_freezing_; }
  double nf_thawing() const { return nf_thawing_; }

  int32_t GetMethod() const { return method_; }
  int32_t GetFixpointCount() const { return fixpoint_count_; }
  int32_t GetLevelCount() const { return level_count_; }
  int32_t GetTStart() const { return TStart_; }
  int32_t GetDynFixpoint() const { return dyn_fixpoint_; }
  uint8_t GetDynPending() const { return dyn_pending_; }
  int32_t GetInternalMask() const { return internal_mask_; }
  std::string GetUseInternalParameters() const { return useInternalParameters_; }
  int32_t TestInternalMask(int32_t bits) const { return internal_mask_ & bits; }
  int32_t GetStartVegetationPeriodForBalance() const { return StartVegetationPeriodForBalance_; }
  int32_t GetStopVegetationPeriodForBalance() const { return StopVegetationPeriodForBalance_; }
  int32_t GetJDVegetationResetForBalance() const { return JDVegetationResetForBalance_; }
  int32_t GetJDVegetationWriteForBalance() const { return JDVegetationWriteForBalance_; }
  const landuse_phenology& GetPhenology() const { return phenology_; }
  // Fixpoint days 0..n (null before the entry is read) and element access: -1 outside 0..n.
  const int32_t* GetJulDays() const { return JulDays_.empty() ? nullptr : JulDays_.data(); }
  int32_t GetJulDay(int32_t i) const;
  // A value list (null when the entry has none); AltDep: 0 outside 0..n; ForcingThreshold: -1
  // outside 0..n or for a method other than 5.
  const double* GetValues(landuse_parameter parameter) const;
  double GetAltDep(int32_t i) const;
  double GetForcingThreshold(int32_t i) const;

  void SetCode(int32_t value) { code_ = value; }
  void SetTStart(int32_t value) { TStart_ = value; }
  void SetDynPending(uint8_t value) { dyn_pending_ = value; }
  void SetInternalMask(int32_t value) { internal_mask_ = value; }
  void SetJDVegetationResetForBalance(int32_t value) { JDVegetationResetForBalance_ = value; }
  void SetJDVegetationWriteForBalance(int32_t value) { JDVegetationWriteForBalance_ = value; }
  // Per-layer state of the dynamic phenology, indexed [layer][row][column] (stacks: [..][level]);
  // the entry only reads through them and never frees them.
  void SetLinks(double**** startTimes, double*** phenoStart, double*** fstar, double*** forcingSum,
                int32_t levelCount);

  // --- dates ---
  // Day of the year of the date (Gregorian); outside 0..366 or a month outside 1..12: 150.
  int32_t GetJulianDay(int64_t day, int64_t month, int64_t year) const;
  // Methods 3, 4 and 6: marks the dynamic start as pending and, for a run that starts after
  // maxStartJDforDP1, sets TStart; returns TStart or maxStartJDforDP1. Other methods: the method.
  int32_t InitDynamicStart(int64_t day, int64_t month, int64_t year);

  // --- parameters at a date (date form) and at a day of the year (JD form) ---
  // Layer, row and column select the cell's phenology state; altitude is the cell's elevation (m).
  double GetCanopyResistance(DiagStream* diag, int64_t day, int64_t month, int64_t year, int32_t layer,
                             int32_t row, int32_t col, double altitude) const;
  double GetCanopyResistanceJD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row, int32_t col,
                               double altitude) const;
  double GetInterceptionResistance(DiagStream* diag, int64_t day, int64_t month, int64_t year, int32_t layer,
                                   int32_t row, int32_t col, double altitude) const;
  double GetInterceptionResistanceJD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row,
                                     int32_t col, double altitude) const;
  double GetEvaporationResistance(DiagStream* diag, int64_t day, int64_t month, int64_t year, int32_t layer,
                                  int32_t row, int32_t col, double altitude) const;
  double GetEvaporationResistanceJD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row,
                                    int32_t col, double altitude) const;
  double GetRoughnessLength(DiagStream* diag, int64_t day, int64_t month, int64_t year, int32_t layer,
                            int32_t row, int32_t col, double altitude) const;
  double GetRoughnessLengthJD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row, int32_t col,
                              double altitude) const;
  double GetLeafAreaIndex(DiagStream* diag, int64_t day, int64_t month, int64_t year, int32_t layer,
                          int32_t row, int32_t col, double altitude) const;
  double GetLeafAreaIndexJD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row, int32_t col,
                            double altitude) const;
  double GetVegetationCoverage(DiagStream* diag, int64_t day, int64_t month, int64_t year, int32_t layer,
                               int32_t row, int32_t col, double altitude) const;
  double GetVegetationCoverageJD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row, int32_t col,
                                 double altitude) const;
  // Adds the cell and the entry to the FATAL entry of a failed altitude correction.
  double GetRootDepth(DiagStream* diag, int64_t day, int64_t month, int64_t year, int32_t layer, int32_t row,
                      int32_t col, double altitude) const;
  double GetRootDepthJD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row, int32_t col,
                        double altitude) const;
  double GetAlbedo(DiagStream* diag, int64_t day, int64_t month, int64_t year, int32_t layer, int32_t row,
                   int32_t col, double altitude) const;
  double GetAlbedoJD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row, int32_t col,
                     double altitude) const;
  double GetStemDiameter(DiagStream* diag, int64_t day, int64_t month, int64_t year, int32_t layer,
                         int32_t row, int32_t col, double altitude) const;
  double GetStemDiameterJD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row, int32_t col,
                           double altitude) const;
  double GetResidueCoverage(DiagStream* diag, int64_t day, int64_t month, int64_t year, int32_t layer,
                            int32_t row, int32_t col, double altitude) const;
  double GetResidueCoverageJD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row, int32_t col,
                              double altitude) const;
  // Neither altitude nor per-cell state: interpolated on the uncorrected fixpoint days.
  double GetNFactor(DiagStream* diag, int64_t day, int64_t month, int64_t year) const;
  double GetNFactorJD(DiagStream* diag, int32_t julianDay) const;
  // The day when it lies in the balance period of this land use, -1 when not; 0 when the
  // land use defines no start.
  double VegetationPeriodDay(DiagStream* diag, int64_t day, int64_t month, int64_t year, int32_t layer,
                             int32_t row, int32_t col, double altitude) const;
  double VegetationPeriodDayJD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row, int32_t col,
                               double altitude) const;
  // The day when it ends the balance period, -1 otherwise; 0 when the land use defines no end.
  double VegetationStopDay(DiagStream* diag, int64_t day, int64_t month, int64_t year, int32_t layer,
                           int32_t row, int32_t col, double altitude) const;
  double VegetationStopDayJD(DiagStream* diag, int32_t julianDay, int32_t layer, int32_t row, int32_t col,
                             double altitude) const;

  // Fills days[0..n] with the fixpoint days shifted by the altitude and, for methods 3, 4 and 6,
  // the dynamic start day and the fixpoint after it; a day outside -1..366 writes a FATAL entry
  // and throws 152.
  void CorrectFixpoints(DiagStream* diag, int32_t startDay, double altitude, CorrectedDays& days) const;
  // Corrects the fixpoints into days and returns the first i in 1..n whose corrected day is
  // negative or not before julianDay; n + 1 when there is none.
  int32_t FindFixpoint(DiagStream* diag, int32_t julianDay, int32_t startDay, double altitude,
                       CorrectedDays& days) const;

  // The corrected fixpoints of one cell on one day, found once and shared by the lookups of that
  // cell and day (the daily parameter grids ask up to ten of them).
  struct CellDay {
    int32_t julianDay = 0;
    int32_t fixpoint = 0;  // FindFixpoint's result
    CorrectedDays days;
  };
  // Fills cell as FindFixpoint does for the cell's start day; false, with cell unusable, when the
  // cell interpolates between its own start times (methods 5 and 6 with phenology state) or a
  // corrected day leaves -1..366: the lookups one by one serve such a cell (and write the FATAL
  // entry of the failed correction).
  bool PrepareCellDay(int32_t julianDay, int32_t layer, int32_t row, int32_t col, double altitude,
                      CellDay& cell) const;
  // The JD lookups on a prepared cell: the same value as the JD form of the same day and cell.
  double ParameterAtCellDay(landuse_parameter parameter, const CellDay& cell) const;
  // The value of parameter on julianDay for a cell of the given altitude whose days do not depend on
  // its phenology state (methods other than 3 to 6): the value of the JD lookup of that day, cell and
  // altitude, without the cell's fixpoint days kept. False, value unset, for methods 3 to 6 and when
  // a corrected day leaves -1..366 (the JD lookup reports it).
  bool ParameterAtAltitude(landuse_parameter parameter, int32_t julianDay, double altitude,
                           double& value) const;
  double VegetationPeriodDayAt(const CellDay& cell) const;
  double VegetationStopDayAt(const CellDay& cell) const;

 private:
  // The first fixpoint day out of order or out of the year, as the text of a FATAL entry.
  std::string DayProblem() const;
  // Fills days[1..n] as CorrectFixpoints does up to the first corrected day outside -1..366, and
  // returns its index with the day in corrected; 0 when every day lies inside.
  int32_t CorrectFixpointDays(int32_t startDay, double altitude, CorrectedDays& days,
                              double& corrected) const;
  // The first i in 1..n whose corrected day is negative or not before julianDay; n + 1 when none.
  int32_t FixpointAfter(int32_t julianDay, const CorrectedDays& days) const;
  // Interpolates the values v at julianDay between the corrected fixpoints around fixpoint g.
  double InterpolateAtFixpoint(const std::vector<double>& v, int32_t julianDay, int32_t g,
                               const CorrectedDays& days) const;
  double VegetationPeriodDayAtFixpoint(int32_t julianDay, int32_t g, const CorrectedDays& days) const;
  double VegetationStopDayAtFixpoint(int32_t julianDay, int32_t g, const CorrectedDays& days) const;
  std::vector<double>& Values(landuse_parameter parameter) {
    return values_[static_cast<int32_t>(parameter)];
  }
  const std::vector<double>& Values(landuse_parameter parameter) const {
    return values_[static_cast<int32_t>(parameter)];
  }
  void SetOldFormatDefaults();
  void SetOptionalDefaults();

  double ParameterAtDay(DiagStream* diag, landuse_parameter parameter, int32_t julianDay, int32_t layer,
                        int32_t row, int32_t col, double altitude) const;
  double ParameterAtDate(DiagStream* diag, landuse_parameter parameter, int64_t day, int64_t month,
                         int64_t year, int32_t layer, int32_t row, int32_t col, double altitude) const;
  double MonthlyValueAtDate(landuse_parameter parameter, int64_t day, int64_t month,
                            int32_t februaryDays) const;
  double MonthlyValueAtDay(landuse_parameter parameter, int32_t julianDay) const;
  // The cell's start day of the season for methods 3, 4 and 6, -1 otherwise or without state.
  int32_t CellStartDay(int32_t layer, int32_t row, int32_t col) const;
  // The cell's fixpoint days (level array) for methods 5 and 6 with per-cell state, else null.
  const double* CellLevels(int32_t layer, int32_t row, int32_t col) const;
  // Index f of the fixpoint period that contains day d for the cell's levels q.
  int32_t CellPeriod(const double* q, int32_t julianDay) const;

  std::string name_;
  int32_t code_ = 0;
  int32_t method_ = 0;
  int32_t fixpoint_count_ = 0;
  int32_t level_count_ = 0;
  int32_t StartVegetationPeriodForBalance_ = 0;
  int32_t StopVegetationPeriodForBalance_ = 1000;
  int32_t JDVegetationResetForBalance_ = 1;
  int32_t JDVegetationWriteForBalance_ = 0;
  int32_t internal_mask_ = 255;
  std::string useInternalParameters_ = "11111111";
  double**** link_start_times_ = nullptr;
  double*** link_pheno_start_ = nullptr;
  double*** link_fstar_ = nullptr;
  double*** link_forcing_sum_ = nullptr;
  int32_t TStart_ = 0;
  int32_t dyn_fixpoint_ = 0;
  std::vector<int32_t> JulDays_;  // n + 1
  std::vector<double> values_[kLanduseParameterCount];
  double RootDist_ = 0;
  double HReduDry_ = 0;
  double TReduWet_ = 0;
  double LimitReduWet_ = 0;
  double ETPHamonFactor_ = 1;
  landuse_phenology phenology_;
  uint8_t dyn_pending_ = 0;
  double IntercepCap_ = kIntercepCapNotGiven;
  bool IntercepCapGiven_ = false;  // the entry writes "IntercepCap" out
  std::vector<int32_t> SoilTillage_;
  int32_t SoilTillage_count_ = 0;
  int32_t SR_cultivation_ = 0;
  double SR_CropDistX_ = 0;
  double SR_CropDistY_ = 0;
  double SR_K_ST_ = 0;
  double SR_C_WR_ = 0;
  std::array<double, 4> SR_rough_coeff1_ = {0, 0, 0, 0};
  std::array<double, 4> SR_rough_coeff2_ = {0, 0, 0, 0};
  double nf_freezing_ = -9999.9;
  double nf_thawing_ = -9999.9;
};

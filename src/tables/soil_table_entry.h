// One soil type of the soil table: a column of numerical layers grouped into horizons with their
// van Genuchten-Mualem, macropore, interflow and thermal parameters, the grain-size distribution,
// and per layer the hydraulic and freezing tables with their lookups.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DiagStream;

class soil_table_entry {
 public:
  static constexpr size_t kMaxNameLength = 199;
  static constexpr int32_t kNodeCount = 30;
  // The most layers of a soil column: every layer carries tables of about 3000 values.
  static constexpr int32_t kMaxLayers = 1000;
  // Suctions of the nodes 1..30 of every layer's tables; element 0 is not a node.
  static constexpr std::array<double, kNodeCount + 1> kNodeSuctions = {
      0,   0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3,
      0.4, 0.6, 0.8,    1.2,   1.6,   2.6,   3.45,  6.9,  20,   35,   50,   75,   100, 125,  150};

  soil_table_entry();
  explicit soil_table_entry(int32_t code);
  // Releases every per-layer array and table; the entry can be read again afterwards.
  void free();

  // --- readers of one entry of "[soil_table]" (also of "[LayeredSnowProperties]") ---
  // A "MultipleHorizons" brace entry: fills the record and builds its hydraulic tables and the
  // room of its freezing tables. Failures write FATAL entries and throw 29 (110 for the
  // grain-size distribution).
  static void ReadNewFormat(soil_table_entry& entry, DiagStream* diag, const std::string& text);
  // One line of the old format; throws 30 or 131.
  static void ReadOldFormat(soil_table_entry& entry, DiagStream* diag, const std::string& line,
                            int32_t modelVariant);
  // The list of key (its last occurrence) in text. With horizonCount below 1 reads "layers":
  // sets horizon_count, layers and layers_total and returns layers_total. Otherwise writes the
  // value of horizon h to every layer of horizon h of destination[1..layers_total] (the last value
  // again for horizons beyond the list, 0 for an item that is no number) and returns the first
  // layer whose value is no number, 0 when every value is one. Items are separated by blanks,
  // tabs, commas or semicolons. A missing key or an unusable "layers" list writes the FATAL
  // entries of an unreadable entry (see ReadNewFormat) and throws 29.
  static int32_t ReadLayerList(soil_table_entry& entry, const std::string& text, const std::string& key,
                               double* destination, int32_t horizonCount, DiagStream* diag = nullptr);
  // The number of key (its first occurrence) in text, 0 when the value holds none; a key without
  // a value writes the FATAL entries of the unreadable entry of code entryCode and throws 29.
  static void ReadValue(const std::string& text, const std::string& key, double& destination,
                        DiagStream* diag = nullptr, int32_t entryCode = 0);
  // The seven fractions of "GrainSizeDist"; fewer than seven numbers write the FATAL entries of
  // an unreadable entry and throw 29.
  void ReadGrainSizes(const std::string& text, DiagStream* diag);

  // --- hydraulic tables (layer 1..layers_total) ---
  // Creates and fills the four table columns of layer from its van Genuchten-Mualem parameters.
  void BuildHydraulicTables(int32_t layer);
  // Suction at water content theta; with a > 0 and b > a theta is first mapped from [a, b] onto
  // [theta_res, theta_sat].
  double SuctionFromTheta(int32_t layer, double theta, double a, double b) const;
  // Water content at suction psi; with a > 0 and b > a mapped from [theta_res, theta_sat] onto
  // [a, b].
  double ThetaFromSuction(int32_t layer, double psi, double a, double b) const;
  // Relative hydraulic conductivity (0..1) at theta scaled by the ice factor f.
  double RelConductivity(int32_t layer, double theta, double f, double a, double b) const;
  // Saturated conductivity per layer (elements 1..layers_total, element 0 equal to element 1).
  const std::vector<double>& ksat() const { return ksat_; }
  // destination[l] for l = 1..layers_total: the saturated conductivity of partly frozen soil of
  // unfrozen fraction unfrozen[l], water content theta[l] and reference content thetaRef[l];
  // ksat without unfrozen fractions.
  void FrozenKsat(double* destination, const double* unfrozen, const double* theta,
                  const double* thetaRef) const;

  // --- freezing tables ---
  // Fills the three freezing tables of layer for factor (suction per degree below 0).
  void BuildFreezingTables(int32_t layer, double factor);
  // Freezing-point depression (degrees, not negative) at effective saturation Se.
  double FreezingPointDepression(int32_t layer, double Se) const;
  // For l = 1..layers_total: unfrozen fraction and its slope at temperatures[offset + l] and water
  // content theta[offset + l] into unfrozen[offset + l] and slope[offset + l]; thetaRes and
  // thetaSat are indexed by l. Nothing without temperatures.
  void UnfrozenFractions(int32_t offset, double* unfrozen, double* slope, const double* temperatures,
                         const double* theta, const double* thetaRes, const double* thetaSat) const;
  // UnfrozenFractions without offset, writing only the unfrozen fraction or only its slope.
  void UnfrozenOnly(double* unfrozen, const double* temperatures, const double* theta, const double* thetaRes,
                    const double* thetaSat) const;
  void UnfrozenSlopeOnly(double* slope, const double* temperatures, const double* theta,
                         const double* thetaRes, const double* thetaSat) const;
  // For l = 1..layers_total, j = offset + l: output[j] = scale * weights[j] * g + DryDensity[l] *
  // DryHeatCapacity[l] + additive[j], g = (1 - u) * frozen value at temperatures[j] + u *
  // waterValue, the frozen value running linearly from frozenAt0 at 0 to frozenAt20 at -20 degrees.
  void ThermalProperty(int32_t offset, const double* temperatures, double* output, const double* unfrozen,
                       const double* additive, double scale, double waterValue, double frozenAt0,
                       double frozenAt20, const double* weights) const;

  // --- fields ---
  std::string name;
  int32_t code = 0;
  int32_t method = 0;
  double FCap = 0;
  double mSB = 0;
  double capacity_range = 0;
  double ksat_topmodel = 0;
  double suction = 0;
  int32_t k_node_count = 0;
  int32_t psi_node_count = 0;
  int32_t layers_total = 0;
  int32_t horizon_count = 0;
  std::vector<int32_t> layers;  // [0] layers_total, [h] layers of horizon h; empty for the old format
  // Per layer (element 0 empty) the nodes 0..30 of the two tables.
  std::vector<std::vector<double>> theta_k_nodes;
  std::vector<std::vector<double>> k_rel_nodes;
  std::vector<std::vector<double>> theta_psi_nodes;
  std::vector<std::vector<double>> psi_nodes;
  // Per-layer values: elements 1..layers_total, element 0 equal to element 1.
  std::vector<double> thickness;
  std::vector<double> theta_sat;
  std::vector<double> theta_res;
  std::vector<double> Par_n;
  std::vector<double> Par_m;
  std::vector<double> alpha;
  std::vector<double> Par_tau;
  std::vector<double> k_recession;
  double k_reduction = 0;
  double maxratio = 0;
  double EvapMaxDepth = 0.1;
  double MaxInterflowDepth = 0;
  double ThicknessScaling = 1.0;
  double total_depth = 0;
  double PMacroThresh = 1.0;
  double MacroCapacity = 0;
  double MacroDepth = 0;
  double CapacityRedu = 1.0;
  double sand = 0.3333;
  double silt = 0.3333;
  double clay = 0.3334;
  double stones1 = 0;
  double stones2 = 0;
  double stones3 = 0;
  double stones4 = 0;
  std::array<double, 11> SU_PAR = {};
  std::vector<double> DryHeatCapacity;    // negative: the unsaturated zone's default
  std::vector<double> DryDensity;         // negative: the unsaturated zone's default
  std::vector<double> DryThermalConduct;  // negative: the unsaturated zone's default
  double KMinFrozenSoil = -1;             // negative: the unsaturated zone's default
  double ln_KMinFrozenSoil = -20;
  double freeze_T_min = -10;
  double reserved1 = -1;  // not used by the table; kept for other users of the record
  double reserved2 = -1;
  int32_t freeze_steps = 1000;
  // Per layer (element 0 empty) elements 0..freeze_steps.
  std::vector<std::vector<double>> unfrozen_table;
  std::vector<std::vector<double>> unfrozen_slope_table;
  std::vector<std::vector<double>> depression_table;

 private:
  // The unfrozen fraction and its slope of layer l at temperature T and water content theta.
  void UnfrozenAt(int32_t l, double T, double theta, double thetaRes, double thetaSat, double& unfrozen,
                  double& slope) const;
  // Creates the table columns of every layer and builds the hydraulic tables.
  void CreateTables();

  std::vector<double> ksat_;
};

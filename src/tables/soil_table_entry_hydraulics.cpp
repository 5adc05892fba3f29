// Soil entry: the hydraulic and freezing tables of every layer and their lookups.
#include <cmath>

#include "common/freezing_curve.h"
#include "common/node_interval.h"
#include "tables/soil_table_entry.h"

// Tabulates, for each soil layer, water content and relative conductivity at thirty fixed
// suctions, and answers lookups by linear interpolation between neighbouring nodes. CreateTables
// sizes everything and fills the hydraulic tables; the freezing tables stay zero until
// BuildFreezingTables runs for a layer, and a second CreateTables clears them again. The
// unfrozen-water methods all go through UnfrozenAt, which reads those freezing tables. FrozenKsat
// and ThermalProperty then take unfrozen fractions from their caller. Layers and nodes count from
// 1.
static_assert(soil_table_entry::kNodeSuctions[1] == 0 && soil_table_entry::kNodeSuctions[30] == 150,
              "thirty node suctions from 0 to 150");

namespace {

constexpr int32_t kNodes = soil_table_entry::kNodeCount;
// Just below 1.3, 0.15 and 0.3: where and how the depression curve bends away from the peak.
constexpr double kBendFactor = 1.2999999999999998;
constexpr double kBendRise = 0.1499999999999999;
constexpr double kBendRun = 0.2999999999999998;

// Node hi (1..29) of a column that falls with the node number: column[hi] > v >= column[hi + 1].
// The caller makes sure that column[1] > v >= column[30].
int32_t FallingInterval(const std::vector<double>& column, double v) {
  return node_interval::Falling(column, kNodes, v);
}

// Node hi (1..29) of the suction column: column[hi] < v <= column[hi + 1].
int32_t RisingInterval(const std::array<double, kNodes + 1>& column, double v) {
  // Binary search that ends with hi on the last node strictly below v, so a v equal to column[5]
  // gives 4. The caller must keep v above column[1] and no higher than column[30]; otherwise hi or
  // hi + 1 leaves the nodes.
  int32_t lo = 1;
  int32_t hi = kNodes;
  int32_t mid = (hi - 1) / 2 + 1;
  while (lo <= hi) {
    if (column[mid] >= v) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
    mid = lo + (hi - lo) / 2;
  }
  return hi;
}

// A pair a, b replaces the layer's own residual and saturated contents only when 0 < a < b.
// Passing -1, -1 therefore switches the mapping off.
bool Mapped(double a, double b) {
  return a > 0 && b > 0 && b > a;
}

}  // namespace

void soil_table_entry::CreateTables() {
  const size_t n = static_cast<size_t>(layers_total) + 1;
  for (std::vector<std::vector<double>>* tables :
       {&theta_k_nodes, &k_rel_nodes, &theta_psi_nodes, &psi_nodes}) {
    tables->assign(n, {});
  }
  // A negative step count still gives one entry, so entry 0 exists in every layer's freezing
  // tables.
  const size_t steps = freeze_steps >= 0 ? static_cast<size_t>(freeze_steps) + 1 : 1;
  for (std::vector<std::vector<double>>* tables :
       {&unfrozen_table, &unfrozen_slope_table, &depression_table}) {
    tables->assign(n, {});
    for (size_t l = 1; l < n; ++l) (*tables)[l].assign(steps, 0);
  }
  for (int32_t l = 1; l <= layers_total; ++l) BuildHydraulicTables(l);
}

void soil_table_entry::BuildHydraulicTables(int32_t l) {
  const double thetaS = theta_sat[l];
  const double thetaR = theta_res[l];
  const double a = alpha[l];
  const double n = Par_n[l];
  const double m = Par_m[l];
  const double tau = Par_tau[l];
  std::vector<double>& thetaPsi = theta_psi_nodes[l];
  std::vector<double>& thetaK = theta_k_nodes[l];
  std::vector<double>& psi = psi_nodes[l];
  std::vector<double>& kRel = k_rel_nodes[l];
  thetaPsi.assign(kNodes + 1, 0);
  thetaK.assign(kNodes + 1, 0);
  psi.assign(kNodeSuctions.begin(), kNodeSuctions.end());
  kRel.assign(kNodes + 1, 0);

  thetaPsi[0] = thetaK[0] = thetaK[1] = thetaS;
  // The driest node is pinned to the residual content, not to the curve's value at suction 150.
  // The loop below stops before it, so the last interval runs down to exactly thetaR.
  thetaPsi[kNodes] = thetaK[kNodes] = thetaR;
  for (int32_t i = 1; i < kNodes; ++i) {
    // Van Genuchten retention with Mualem conductivity. With a = 1, n = 2, m = 0.5, tau = 0.5 and
    // psi = 1, Se is 0.707, mualem is 1 - 0.5^0.5 = 0.293, and kRel is 0.841 x 0.293^2 = 0.072.
    const double Se = std::pow(1 / (1 + std::pow(a * psi[i], n)), m);
    const double theta = (thetaS - thetaR) * Se + thetaR;
    thetaPsi[i] = thetaK[i] = theta;
    const double mualem = 1 - std::pow(1 - std::pow(Se, 1 / m), m);
    // Where Se underflows to 0 the curve's limit is 0 (Se^(tau + 2/m) for a curve that stays below 1).
    kRel[i] = Se > 0 ? std::pow(Se, tau) * mualem * mualem : 0;
  }
  kRel[kNodes] = 0;
}

double soil_table_entry::SuctionFromTheta(int32_t l, double theta, double a, double b) const {
  const double thetaS = theta_sat[l];
  const double thetaR = theta_res[l];
  // Rescales theta from the range a..b to the layer's own range, because the table knows only the
  // latter. With a = 0.1, b = 0.5 and a layer range of 0.05..0.45, 0.3 becomes 0.25.
  if (Mapped(a, b)) theta = thetaR + (thetaS - thetaR) * (theta - a) / (b - a);
  const std::vector<double>& column = theta_psi_nodes[l];
  // Both ends are answered before the search, which is what FallingInterval requires. Residual or
  // drier gives the largest suction, saturated or wetter gives 0.
  if (column[kNodes] >= theta) return kNodeSuctions[kNodes];
  if (theta >= column[1]) return 0;
  const int32_t hi = FallingInterval(column, theta);
  // w is the weight of the wetter node hi: between contents 0.30 and 0.20, theta 0.28 gives w =
  // 0.8. The divisor is positive because column[hi] lies strictly above theta and column[hi + 1]
  // does not.
  const double w = (theta - column[hi + 1]) / (column[hi] - column[hi + 1]);
  return (1 - w) * kNodeSuctions[hi + 1] + w * kNodeSuctions[hi];
}

double soil_table_entry::ThetaFromSuction(int32_t l, double psi, double a, double b) const {
  const std::vector<double>& column = theta_psi_nodes[l];
  double theta;
  if (psi >= kNodeSuctions[kNodes]) {
    theta = column[kNodes];
  } else if (psi <= kNodeSuctions[1]) {
    theta = theta_sat[l];
  } else {
    const int32_t hi = RisingInterval(kNodeSuctions, psi);
    const double d = kNodeSuctions[hi + 1] - kNodeSuctions[hi];
    // Nodes this close count as a step, which avoids dividing by a tiny distance.
    if (d < 0.001) {
      theta = column[hi];
    } else {
      const double w = (psi - kNodeSuctions[hi]) / d;
      theta = (1 - w) * column[hi] + w * column[hi + 1];
    }
  }
  // The inverse of the mapping in SuctionFromTheta: the result is stretched from the layer's range
  // to a..b.
  if (Mapped(a, b)) {
    const double thetaS = theta_sat[l];
    const double thetaR = theta_res[l];
    theta = a + (theta - thetaR) / (thetaS - thetaR) * (b - a);
  }
  return theta;
}

double soil_table_entry::RelConductivity(int32_t l, double theta, double f, double a, double b) const {
  const double thetaS = theta_sat[l];
  const double thetaR = theta_res[l];
  double effective =
      Mapped(a, b) ? thetaR + f * (thetaS - thetaR) * (theta - a) / (b - a) : thetaR + f * (theta - thetaR);
  // Written as a negation so that a NaN also ends at the residual content.
  if (!(effective > thetaR)) effective = thetaR;
  const std::vector<double>& column = theta_k_nodes[l];
  const std::vector<double>& kRel = k_rel_nodes[l];
  if (column[kNodes] > effective) return kRel[kNodes];
  if (effective >= column[1]) return 1;
  const int32_t hi = FallingInterval(column, effective);
  const double w = (effective - column[hi + 1]) / (column[hi] - column[hi + 1]);
  return (1 - w) * kRel[hi + 1] + w * kRel[hi];
}

// Blends the conductivity at the current water content with the frozen minimum on a logarithmic
// scale. The minimum's weight is d x (1 - u): with d = 0.8 and u = 0.5 it is 0.4, leaving 0.6 for
// ln K. Without unfrozen fractions the saturated value is copied as it is, with no reduction for
// dryness.
void soil_table_entry::FrozenKsat(double* destination, const double* unfrozen, const double* theta,
                                  const double* thetaRef) const {
  for (int32_t l = 1; l <= layers_total; ++l) {
    if (unfrozen == nullptr) {
      destination[l] = ksat_[l];
      continue;
    }
    const double u = unfrozen[l];
    double d = theta[l] / thetaRef[l];
    if (d <= 0) d = 0.001;
    if (d > 1) d = 1;
    const double K = RelConductivity(l, theta[l], 1, -1, -1) * ksat_[l];
    // The floor keeps the logarithm finite when the layer conducts nothing; minus infinity times a
    // zero weight would give NaN.
    const double k = std::log(K > 0 ? K : 1e-23);
    destination[l] = std::exp(k * (1 - d * (1 - u)) + (1 - u) * d * ln_KMinFrozenSoil);
  }
}

// --- freezing tables ---

void soil_table_entry::BuildFreezingTables(int32_t l, double x) {
  // The outer tables must already have a slot for layer l, which CreateTables provides. The factor
  // x turns a temperature into the suction used in the retention curve.
  const int32_t N = freeze_steps;
  std::vector<double>& unfrozen = unfrozen_table[l];
  std::vector<double>& slope = unfrozen_slope_table[l];
  std::vector<double>& depression = depression_table[l];
  const size_t size = N >= 0 ? static_cast<size_t>(N) + 1 : 1;
  unfrozen.assign(size, 0);
  slope.assign(size, 0);
  depression.assign(size, 0);
  // Set before the early return, so a table without steps still reads as fully unfrozen at node 0.
  unfrozen[0] = 1;
  slope[0] = 0;
  if (N < 1) return;

  const double a = alpha[l];
  const double n = Par_n[l];
  const double m = Par_m[l];
  const double Tmin = freeze_T_min;
  // Nodes run evenly from 0 to freeze_T_min: with -5 and 100 steps, node 20 stands at -1.
  const double step = Tmin / N;
  auto temperature = [&](int32_t i) { return i * step; };
  double sMax = 0;
  double Tpeak = 0;
  for (int32_t i = 1; i <= N; ++i) {
    const double T = temperature(i);
    unfrozen[i] = std::pow(1 / (1 + std::pow(a * std::fabs(T * x), n)), m);
    const double y = std::fabs(T * x * a);
    // The derivative of the retention curve above with respect to temperature, taken as y^(n-1) x
    // (1 + y^n)^(-m-1) times the constant factors.
    slope[i] = n * m * a * x * std::pow(y, n - 1) * std::pow(std::pow(y, n) + 1, -m - 1);
    // The first node always starts the maximum, so Tpeak is a real node; on equal slopes the one
    // nearer 0 stays.
    if (i == 1 || slope[i] > sMax) {
      sMax = slope[i];
      Tpeak = T;
    }
  }

  // The search of the last node whose slope reaches f goes down from node N; it starts where the
  // search of the last f ended when f did not fall since: no node after that one reached the last f,
  // so none reaches this one (one pass over the nodes instead of one per entry).
  int32_t searched = N;
  double searchedFor = 0;
  bool searchedOnce = false;
  for (int32_t i = 0; i <= N; ++i) {
    // Entry i belongs to the share i / N of the steepest slope. The code below finds the coldest
    // temperature at which the slope still reaches f.
    const double f = (static_cast<double>(i) / N) * sMax;
    double T;
    // The slope is still above f at the coldest node, so the crossing is beyond the table and is
    // held at its end.
    if (slope[N] > f) {
      T = Tmin;
    } else {
      int32_t j = searchedOnce && f >= searchedFor ? searched : N;
      while (j >= 1 && !(slope[j] >= f)) --j;
      searched = j;
      searchedFor = f;
      searchedOnce = true;
      if (j == N) {
        // The crossing lies at the last node itself (its slope equals f).
        T = temperature(N);
      } else if (j >= 1) {
        // Node j reaches f and node j + 1 does not, so the divisor is positive. Slopes 0.6 and 0.4
        // with f = 0.5 give the midpoint.
        const double w = (f - slope[j + 1]) / (slope[j] - slope[j + 1]);
        T = w * temperature(j) + (1 - w) * temperature(j + 1);
      } else if (slope[1] != 0) {
        const double w = (f - slope[1]) / (0 - slope[1]);
        T = (1 - w) * temperature(1);
      } else {
        T = 0;
      }
    }
    double entry;
    if (T >= Tpeak) {
      entry = 0;
    } else if (T < Tpeak * kBendFactor) {
      entry = T - 1.15 * Tpeak;
    } else {
      // Joins the two other branches without a jump. With Tpeak = -1 the entry is 0 at T = -1,
      // -0.075 at -1.15 and -0.15 at -1.3, where T - 1.15 x Tpeak gives -0.15 too.
      entry = T - Tpeak * ((T - Tpeak) * kBendRise / (Tpeak * kBendRun) + 1);
    }
    depression[i] = entry;
  }
}

double soil_table_entry::FreezingPointDepression(int32_t l, double Se) const {
  return freezing_curve::Depression(depression_table[l], freeze_steps, Se);
}

// The depression is handed over as a callable, so it is worked out only if the curve lookup asks
// for it. Saturation uses the caller's residual and saturated contents, which may differ from the
// layer's record.
void soil_table_entry::UnfrozenAt(int32_t l, double T, double theta, double thetaRes, double thetaSat,
                                  double& unfrozen, double& slope) const {
  freezing_curve::Unfrozen(
      unfrozen_table[l], unfrozen_slope_table[l], freeze_steps, freeze_T_min, T,
      [&] { return FreezingPointDepression(l, (theta - thetaRes) / (thetaSat - thetaRes)); }, unfrozen, slope);
}

// The offset applies to temperatures, theta and both outputs, while thetaRes and thetaSat are
// indexed by layer alone. Null temperatures leave the outputs untouched.
void soil_table_entry::UnfrozenFractions(int32_t offset, double* unfrozen, double* slope,
                                         const double* temperatures, const double* theta,
                                         const double* thetaRes, const double* thetaSat) const {
  if (temperatures == nullptr) return;
  for (int32_t l = 1; l <= layers_total; ++l) {
    const int32_t j = offset + l;
    UnfrozenAt(l, temperatures[j], theta[j], thetaRes[l], thetaSat[l], unfrozen[j], slope[j]);
  }
}

void soil_table_entry::UnfrozenOnly(double* unfrozen, const double* temperatures, const double* theta,
                                    const double* thetaRes, const double* thetaSat) const {
  if (temperatures == nullptr) return;
  for (int32_t l = 1; l <= layers_total; ++l) {
    double slope = 0;
    UnfrozenAt(l, temperatures[l], theta[l], thetaRes[l], thetaSat[l], unfrozen[l], slope);
  }
}

void soil_table_entry::UnfrozenSlopeOnly(double* slope, const double* temperatures, const double* theta,
                                         const double* thetaRes, const double* thetaSat) const {
  if (temperatures == nullptr) return;
  for (int32_t l = 1; l <= layers_total; ++l) {
    double unfrozen = 0;
    UnfrozenAt(l, temperatures[l], theta[l], thetaRes[l], thetaSat[l], unfrozen, slope[l]);
  }
}

void soil_table_entry::ThermalProperty(int32_t offset, const double* temperatures, double* output,
                                       const double* unfrozen, const double* additive, double scale,
                                       double waterValue, double frozenAt0, double frozenAt20,
                                       const double* weights) const {
  for (int32_t l = 1; l <= layers_total; ++l) {
    const int32_t j = offset + l;
    const double T = temperatures[j];
    double frozen;
    if (T < -20) {
      frozen = frozenAt20;
    } else if (T < 0) {
      // Linear between the two frozen values, meeting the constant branches at 0 and -20: T = -5
      // takes a quarter of frozenAt20 and three quarters of frozenAt0.
      frozen = (T / -20) * frozenAt20 + (1 + T / 20) * frozenAt0;
    } else {
      frozen = frozenAt0;
    }
    const double u = unfrozen[j];
    const double g = (1 - u) * frozen + u * waterValue;
    // Only the water and ice part is scaled and weighted; the dry soil's share and the additive
    // term go in unscaled.
    output[j] = scale * weights[j] * g + DryDensity[l] * DryHeatCapacity[l] + additive[j];
  }
}

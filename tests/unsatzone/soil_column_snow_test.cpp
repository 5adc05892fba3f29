// The soil column with snow layers on top of its soil: snow layers that are absent leave every
// result exactly as the column without them, and present snow layers take part in the water
// movement (inflow at their top, lateral outflow of the pack) with a water balance that closes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/soil_column.h"
#include "unsatzone/soil_table_hydraulics.h"

namespace soil_column_snow_test {

namespace {

using namespace soil_column;

// Steps small soil columns through hours of rain or baseflow and compares the results or closes a
// water balance. Records turns two parsed soil table entries into the hydraulics of a loam and of
// a coarse, far more conductive snow. SnowColumn computes its start state from them, and
// InternalStep then advances that state in place: the column, theta and thetaInLevel carry over
// from one step to the next. Each forcing therefore starts with fresh columns, while the
// hydraulics are shared and must outlive the columns that point to them.
std::unique_ptr<soil_table_entry> MakeEntry(int layers, double thickness, double thetaRes, double thetaSat,
                                            double alpha, double n, double ksat) {
  std::ostringstream console;
  DiagStream diag(console, "soil_column_snow_test.xml", 0);
  auto entry = std::make_unique<soil_table_entry>(1);
  std::ostringstream text;
  text << "1 entry MultipleHorizons { layers = " << layers << "; ksat = " << ksat << "; theta_sat = " << thetaSat
       << "; theta_res = " << thetaRes << "; alpha = " << alpha << "; Par_n = " << n << "; thickness = " << thickness
       << "; }";
  soil_table_entry::ReadNewFormat(*entry, &diag, text.str());
  return entry;
}

constexpr int kSoilLayers = 10;
constexpr int kSnowLayers = 3;

// Ten loam layers at equilibrium above their table and up to three snow layers above them; theta
// holds the indices 1 - N..n + 1.
struct SnowColumn {
  // Shifting theta by snowLayers gives the snow indices at or below 0. With three snow layers the
  // buffer has 15 values and theta[1], the top soil layer, is buffer[3].
  SnowColumn(const SoilHydraulics& soil, const SoilHydraulics* snow, int snowLayers, int present,
             double snowTheta)
      : buffer(kSoilLayers + 2 + snowLayers, 0), theta(buffer.data() + snowLayers) {
    c.Resize(kSoilLayers, snowLayers);
    c.Load(soil, 100.0);
    bool clamped = false;
    // For ten layers and a start value of 3 this gives layer 4, unclamped. The layers below it
    // start saturated, so the search then places the table at the top of layer 5, 0.4 m below the
    // surface.
    const int g = InitialGroundwaterLayer(kSoilLayers, 3, clamped);
    EquilibriumTheta(soil, c.h.data(), kSoilLayers, g, theta);
    const SearchResult found = GroundwaterSearch(soil, c.h.data(), theta, kSoilLayers, 0, false);
    c.g = GroundwaterLayerOf(found.level, kSoilLayers);
    c.tableDistance = found.distance;
    thetaInLevel = found.thetaInLevel;
    s.soil = &soil;
    s.cellSize = 100;
    s.tanBeta = 0.3;
    s.channelDensity = 1.0;
    if (snow != nullptr) {
      s.snow = snow;
      s.snowDrainageDensity = 2.0;
      std::vector<double> thickness(kSnowLayers + 1, 0.1);
      // The first snow index is 1 - present: -2 for three layers, and 1 for none, which leaves the
      // top at the soil and the loop below without a pass. The thickness pointer is shifted so
      // that indices -2 to 0 stay inside the vector.
      c.LoadSnowLayers(*snow, 1 - present, thickness.data() + kSnowLayers);
      for (int j = 1 - present; j <= 0; ++j) theta[j] = snowTheta;
    }
  }
  double Storage() const {
    double sum = 0;
    // Starts at the top layer present, so that snow water counts too; a snow layer of 0.1 m at 0.3
    // holds 30 mm.
    for (int j = c.top; j <= c.n; ++j) sum += theta[j] * c.dz[j] * 1000;
    return sum;
  }
  SoilColumn c;
  ColumnSettings s;
  // Must stay declared before theta, whose initialiser takes its address, and must not be resized
  // afterwards.
  std::vector<double> buffer;
  double* theta;
  double thetaInLevel = 0;
};

struct Forcing {
  const char* what;
  double water;  // mm per internal step
  // Baseflow in mm per time step for a table at the surface; it falls with exp(kelsqlat x table
  // distance), the distance being negative downward.
  double reduction;
  double kelsqlat;
  double dt;
};
const Forcing kForcings[] = {{"heavy rain", 20, 5, 2, 3600},
                             {"light rain", 2, 1, 1, 1800},
                             {"dry with baseflow", 0, 50, 0.5, 3600}};

StepInputs InputsOf(const Forcing& f) {
  StepInputs in;
  in.water = f.water;
  in.reductionFactor = f.reduction;
  in.kelsqlat = f.kelsqlat;
  return in;
}

struct Records {
  Records()
      : soilEntry(MakeEntry(kSoilLayers, 0.1, 0.078, 0.43, 3.6, 1.56, 2.889e-6)),
        snowEntry(MakeEntry(kSnowLayers, 0.1, 0.02, 0.9, 20, 3, 1e-4)),
        soil(HydraulicsOf(*soilEntry)),
        snow(HydraulicsOf(*snowEntry)) {}
  // Declared before the hydraulics because members initialise in declaration order and
  // HydraulicsOf reads the entries.
  std::unique_ptr<soil_table_entry> soilEntry, snowEntry;
  SoilHydraulics soil, snow;
};

TEST(SoilColumnSnow, AbsentSnowLayersLeaveTheColumnBitIdentical) {
  const Records r;
  for (const Forcing& f : kForcings) {
    SnowColumn plain(r.soil, nullptr, 0, 0, 0);
    // Room for three snow layers, none of them present.
    SnowColumn absent(r.soil, &r.snow, kSnowLayers, 0, 0);
    ASSERT_EQ(absent.c.top, 1);
    const StepInputs in = InputsOf(f);
    for (int step = 0; step < 24; ++step) {
      const StepResult a = InternalStep(plain.s, plain.c, plain.theta, plain.thetaInLevel, in, f.dt);
      const StepResult b = InternalStep(absent.s, absent.c, absent.theta, absent.thetaInLevel, in, f.dt);
      ASSERT_EQ(a.infiltration, b.infiltration) << f.what;
      ASSERT_EQ(a.directRunoff, b.directRunoff) << f.what;
      ASSERT_EQ(a.baseflow, b.baseflow) << f.what;
      ASSERT_EQ(a.recharge, b.recharge) << f.what;
      ASSERT_EQ(a.lateral, b.lateral) << f.what;
      ASSERT_EQ(b.snowLateral, 0) << f.what;
      ASSERT_EQ(a.converged, b.converged) << f.what;
      ASSERT_EQ(plain.thetaInLevel, absent.thetaInLevel) << f.what;
      ASSERT_EQ(plain.c.g, absent.c.g) << f.what;
      ASSERT_EQ(plain.c.tableDistance, absent.c.tableDistance) << f.what;
      // Index 0 is included: q[0] is the flux through the soil surface, and theta[0] is the slot
      // of an absent snow layer, which must stay untouched.
      for (int k = 0; k <= kSoilLayers; ++k) {
        ASSERT_EQ(plain.theta[k], absent.theta[k]) << f.what << " layer " << k;
        ASSERT_EQ(plain.c.q[k], absent.c.q[k]) << f.what << " interface " << k;
      }
    }
  }
}

TEST(SoilColumnSnow, ThreeSnowLayersTakePartInTheWaterBalance) {
  const Records r;
  for (const Forcing& f : kForcings) {
    SnowColumn col(r.soil, &r.snow, kSnowLayers, kSnowLayers, 0.3);
    ASSERT_EQ(col.c.top, 1 - kSnowLayers);
    ASSERT_DOUBLE_EQ(col.c.h[-kSnowLayers], col.c.h[0] + 0.3) << "the pack stands on the soil surface";
    const StepInputs in = InputsOf(f);
    double miss = 0;
    double outside = 0;
    double snowLateral = 0;
    const double snowStart = (col.theta[-2] + col.theta[-1] + col.theta[0]) * 100;
    for (int step = 0; step < 24; ++step) {
      const double before = col.Storage();
      const StepResult s = InternalStep(col.s, col.c, col.theta, col.thetaInLevel, in, f.dt);
      // Fluxes are positive upward in m/s, so inflow is negated. The interface above the top layer
      // is -3 here, not the soil surface at 0.
      const double entered = -col.c.q[col.c.top - 1] * f.dt * 1000;
      ASSERT_NEAR(entered, s.infiltration, 1e-12) << f.what;
      ASSERT_NEAR(s.infiltration + s.infiltrationExcess, f.water, 1e-9) << f.what;
      // Soil and pack outflows are reported apart, so both must be subtracted. Keeping the largest
      // miss lets one check after the loop cover each step.
      miss = std::max(miss, std::fabs(col.Storage() - before - (entered - s.baseflow - s.lateral - s.snowLateral)));
      for (int j = col.c.top; j <= col.c.n; ++j) {
        // The rounding allowance is already subtracted here, so the final check can compare with
        // 0.
        outside = std::max(outside, col.c.thetaMin[j] - col.theta[j] - 1e-12);
        outside = std::max(outside, col.theta[j] - col.c.thetaSat[j] - 1e-12);
      }
      snowLateral += s.snowLateral;
    }
    EXPECT_LE(miss, 1e-9) << f.what << ": mm";
    EXPECT_LE(outside, 0) << f.what << ": a layer left its range";
    // The pack drains: its coarse pores lose water laterally and to the soil.
    EXPECT_GT(snowLateral, 0) << f.what;
    EXPECT_NE((col.theta[-2] + col.theta[-1] + col.theta[0]) * 100, snowStart) << f.what;
  }
}

}  // namespace

}  // namespace soil_column_snow_test

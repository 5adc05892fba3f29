// A lake on a grid of 100 m cells: the stepped bowl (4 cells at 400 m with 3 m and 4 at 401 m with
// 2 m of ponding room) writes "W_V_Table_01.dat" of 301 entries with six significant digits; a lake
// stepped with inflow and its rule keeps Err at 0 in every step - also when rain and evaporation on
// its wet cells change their ponding between steps - and its cells hold the hand-computed water
// depth; the failures 213 (full levels 0.0101 m apart, no depth), 224, 103 and 225 with their texts.
// With an evaporating tracer (a concentration per pond) and a non-evaporating one (a mass per pond)
// the lake takes the ponds' tracer, mixes the inflow into it, hands the cells its concentrations and
// keeps the tracers' mass: the hand values of a table of steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/tracer_entry.h"
#include "framework/diagstream.h"
#include "framework/model_types.h"
#include "routing/SP_class.h"
#include "support/console_text.h"
#include "support/row_grid.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace SP_class_lake_test {

namespace {

constexpr int kRows = 3;
constexpr int kCols = 4;
constexpr double kNodata = -9999;

class LakeReservoirTest : public testing::Test {
 protected:
  LakeReservoirTest()
      : dir_("sp_class_lake"),
        diag_(console_, "m.xml", 4),
        codes_(kRows, kCols, {1, 1, 1, 1, 1, 1, 1, 1, kNodata, kNodata, kNodata, kNodata}),
        elevation_(kRows, kCols, {400, 400, 401, 401, 400, 400, 401, 401, 410, 410, 410, 410}),
        maxPonding_(kRows, kCols, {3000, 3000, 2000, 2000, 3000, 3000, 2000, 2000, 0, 0, 0, 0}),
        ponding_(kRows, kCols, std::vector<double>(kRows * kCols, 0.0)),
        zones_(kRows, kCols, std::vector<double>(kRows * kCols, 1.0)),
        transpiration_(kRows, kCols, std::vector<double>(kRows * kCols, 1.0)),
        precipitation_(kRows, kCols, std::vector<double>(kRows * kCols, 5.0)) {
    for (int r = 0; r <= kRows; ++r) extents_[r] = {1, kCols};
  }

  // The lake of subbasin 1 with the rows of its rule section; the code thrown by the set-up.
  int Make(double V0, const std::string& rules = "2\n0 0\n3e5 2") { return Build(lake_, V0, rules, "0"); }

  // lake with the start concentrations c0 of the tracers of tracerTable_ (tracerGrids_ when there
  // are any).
  int Build(SP_class& lake, double V0, const std::string& rules, const std::string& c0) {
    ReservoirRunSettings settings;
    settings.timeStepMinutes = 60;
    settings.ncols = kCols;
    settings.nrows = kRows;
    settings.cellSize = 100;
    settings.nodata = kNodata;
    settings.codeToPosition = positions_;
    settings.rowExtents = extents_;
    settings.lakeFlag = 1;
    settings.subbasinCode = 1;
    settings.diag = &diag_;
    settings.tracers = static_cast<int32_t>(tracerTable_.size()) - 1;
    settings.tracerTable = tracerTable_.data();
    lake.Configure(settings);
    LakeGrids grids;
    grids.lakeCodes = codes_.get();
    grids.maxPonding = maxPonding_.get();
    grids.ponding = ponding_.get();
    grids.soilZones = zones_.get();
    grids.elevation = elevation_.get();
    grids.transpiration = transpiration_.get();
    grids.lakePrecipitation = precipitation_.get();
    grids.largestZoneCode = 2;
    grids.elevationName = "dem.asc";
    grids.maxPondingName = "pond.asc";
    if (tracerTable_.size() > 1) {
      grids.tracerValues.assign(tracerTable_.size(), nullptr);
      grids.tracerAsMass.assign(tracerTable_.size(), 0);
      for (size_t t = 1; t < tracerTable_.size(); ++t) {
        grids.tracerValues[t] = tracerGrids_[t].get();
        grids.tracerAsMass[t] = tracerTable_[t].evaporating == 0 ? 1 : 0;
      }
    }
    lake.SetLakeGrids(grids);
    WriteFile("c.ctl", "[abstraction_rule_reservoir_1]\n" + rules + "\n");
    return ThrownCode(console_, [&] {
      lake.ReadReservoirParams(1, " (file = bal.txt V0 = " + std::to_string(V0) + ", C0 = " + c0 + ", dTmin = 600)",
                               "TG 1 SP 1");
      lake.InitLake();
      lake.WriteBalanceHeader();
      lake.UpdateLevelFromVolume(lake.state[0]);
      FILE* file = std::fopen("c.ctl", "r");
      lake.ReadOperatingRules(file, "c.ctl");
      std::fclose(file);
    });
  }

  void Step(int n, double inflow) {
    ModelDate date;
    date.year = 2001;
    date.month = 1;
    date.day = 1 + n / 24;
    date.hour = n % 24;
    inflow_[0] = inflow;
    double* rows[1] = {flow_};
    lake_.StepBalance(60, 0, 0, nullptr, rows, inflow_, nullptr, 0, date);
    lake_.AppendBalanceRow(date);
  }

  // The level of a volume in the bowl, by hand: 4e4 m2 wet up to 401 m, 8e4 m2 above.
  static double BowlLevel(double volume) {
    return volume <= 4e4 ? 400 + volume / 4e4 : 401 + (volume - 4e4) / 8e4;
  }

  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  TestGrid codes_, elevation_, maxPonding_, ponding_, zones_, transpiration_, precipitation_;
  row_extent_entry extents_[kRows + 1];
  int32_t positions_[3] = {0, 1, 2};
  double flow_[2] = {};
  double inflow_[1] = {};
  SP_class lake_;
  // Entry 0 unused; no tracer unless a test adds them.
  std::vector<tracer_entry> tracerTable_ = std::vector<tracer_entry>(1);
  std::vector<TestGrid> tracerGrids_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(LakeReservoirTest, SteppedBowlWritesItsTableWithSixSignificantDigits) {
  ASSERT_EQ(Make(8e4), 0) << Console();
  EXPECT_EQ(lake_.tableCount, 301);
  const std::vector<std::string> lines = Lines(ReadFile("W_V_Table_01.dat"));
  ASSERT_EQ(lines.size(), 303u);
  EXPECT_EQ(lines[0], "waterlevel-volume-table lake 1");
  EXPECT_EQ(lines[1], "Level[m a.s.l.]\tVolume[m^3]");
  EXPECT_EQ(lines[2], "403\t200000");
  EXPECT_EQ(lines[2 + 150], "401.5\t80000");
  EXPECT_EQ(lines[2 + 250], "400.5\t20000");
  EXPECT_EQ(lines[302], "400\t0");
  // The start volume spreads as one water surface at 401.5 m.
  EXPECT_NEAR(lake_.level, 401.5, 1e-9);
  EXPECT_NEAR(ponding_.get()[1][1], 1500, 1e-6);
  EXPECT_NEAR(ponding_.get()[2][4], 500, 1e-6);
  EXPECT_EQ(ponding_.get()[3][1], 0);
  EXPECT_EQ(lake_.UpdateLevelFromVolume(2e4), 4);
  EXPECT_EQ(ponding_.get()[1][3], 0);
  EXPECT_EQ(lake_.UpdateLevelFromVolume(2e5), 8);
}

TEST_F(LakeReservoirTest, StepsKeepErrAtZeroAndTheCellsAtTheLevelOfTheVolume) {
  ASSERT_EQ(Make(1e4), 0) << Console();
  double** pond = ponding_.get();
  double** z = elevation_.get();
  for (int n = 1; n <= 72; ++n) {
    // Between steps the soil and evaporation give the wet cells the 5 mm of rain of "PrecOnLakes"
    // and take the 1 mm of "real_transpiration0" from them (after the first day only; the grids say
    // 0 before).
    const double rain = n > 24 ? 5.0 : 0.0;
    const double evaporation = n > 24 ? 1.0 : 0.0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        precipitation_.get()[r][c] = rain;
        transpiration_.get()[r][c] = evaporation;
        if (pond[r][c] > 0) pond[r][c] += rain - evaporation;
      }
    }
    const double before = lake_.state[0];
    Step(n, n <= 12 ? 3.0 : 0.2);
    SCOPED_TRACE(n);
    const double V = lake_.state[0];
    ASSERT_NEAR(lake_.BalanceTerm(SP_class::kErr, SP_class::kM3), 0, 1e-9 * std::max(V, before));
    if (n > 24) {
      EXPECT_GT(lake_.BalanceTerm(SP_class::kPREC, SP_class::kM3), 0);
    }
    const double level = BowlLevel(V);
    ASSERT_NEAR(lake_.level, level, 1e-9);
    double held = 0;
    for (int r = 1; r <= 2; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        const double expected = level > z[r][c] ? (level - z[r][c]) * 1000 : 0;
        ASSERT_NEAR(pond[r][c], expected, 1e-6) << r << " " << c;
        held += pond[r][c] / 1000 * 1e4;
      }
    }
    ASSERT_NEAR(held, V, 1e-9 * V);
    // The area is that of the cells wet at the start of the step's outflow.
    EXPECT_GT(lake_.area, 0);
    EXPECT_LE(lake_.area, 8e4);
  }
  lake_.FlushBuffer(1);
  // Every row: V(t) - V(t-1) = dV + Err at the printed digits, and W is the level of V.
  const std::vector<std::string> lines = Lines(ReadFile("bal.txt"));
  ASSERT_EQ(lines.size(), 3u + 72u);
  double previous = 1e4;
  for (size_t i = 3; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    ASSERT_EQ(v.size(), 34u);
    const double W = v[4], V = v[6], dV = v[25], err = v[31];
    EXPECT_NEAR(V - previous, dV + err, 2e-5 * (std::fabs(V) + std::fabs(previous))) << lines[i];
    EXPECT_NEAR(W, BowlLevel(V), 1e-5 * W);
    previous = V;
  }
}

void Fill(TestGrid& grid, const std::vector<double>& values) {
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) grid.get()[r][c] = values[static_cast<size_t>((r - 1) * kCols + c - 1)];
}

// With the groundwater model the drainage of the lake's cells ("baseflow", m/s, written by the
// groundwater at the end of a step) reaches the lake through the soil columns under its ponds, which
// take it in the next step: QGW books in each step the drainage held from the step before (at the
// start, what the state left), so that Err stays 0 while the drainage changes from step to step.
TEST_F(LakeReservoirTest, TheGroundwaterExchangeIsBookedInTheStepTheSoilTakesIt) {
  ASSERT_EQ(Make(1e4), 0) << Console();
  const std::vector<double> zeros(kRows * kCols, 0.0);
  TestGrid outside(kRows, kCols, zeros);
  TestGrid drainage(kRows, kCols, zeros);
  Fill(precipitation_, zeros);
  Fill(transpiration_, zeros);
  LakeGrids grids = lake_.lakeGrids;
  grids.externalExchange = outside.get();
  grids.baseflow = drainage.get();
  lake_.SetLakeGrids(grids);
  lake_.SetGroundwaterRuns(true);
  double** pond = ponding_.get();
  double** rate = drainage.get();
  Fill(drainage, std::vector<double>(kRows * kCols, 1e-7));
  lake_.HoldGroundwaterExchange();
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    // The soil columns under the ponds take what the groundwater drained (mm in the hour) ...
    double taken = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (!(pond[r][c] > 0)) continue;
        pond[r][c] -= rate[r][c] * 3600 * 1000;
        taken += rate[r][c] * 3600 * 1e4;
      }
    }
    // ... and the groundwater drains at another rate by the end of the step.
    Fill(drainage, std::vector<double>(kRows * kCols, 1e-7 * (1 + n % 3)));
    const double before = lake_.state[0];
    Step(n, 0.2);
    EXPECT_NEAR(lake_.BalanceTerm(SP_class::kQGW, SP_class::kM3), -taken, 1e-9 * taken);
    EXPECT_NEAR(lake_.BalanceTerm(SP_class::kErr, SP_class::kM3), 0, 1e-9 * before);
  }
}

// A cell that the spreading of the step before flooded and whose pond the evaporation of the soil's
// step takes whole counts in the terms as in the volume: the bowl at 401.0005 m has ponds of 0.5 mm
// on its four upper cells, which the 0.5 mm of "real_transpiration0" dry, and ponds of 1000.5 mm
// on its lower cells, which lose as much. ETR books both and Err stays 0 (before, the dried cells'
// evaporation was missing: Err -20 m3).
TEST_F(LakeReservoirTest, CellsThatDryInTheSoilsStepBookTheirTerms) {
  ASSERT_EQ(Make(4e4 + 8e4 * 0.0005), 0) << Console();
  double** pond = ponding_.get();
  ASSERT_NEAR(pond[1][3], 0.5, 1e-6);
  Fill(precipitation_, std::vector<double>(kRows * kCols, 0.0));
  // The evaporation takes 0.5 mm, the whole pond of the upper cells.
  double evaporated = 0;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const double taken = pond[r][c] > 0 ? (pond[r][c] < 1 ? pond[r][c] : 0.5) : 0.0;
      transpiration_.get()[r][c] = taken;
      pond[r][c] -= taken;
      evaporated += taken / 1000 * 1e4;
    }
  }
  ASSERT_EQ(pond[1][3], 0);
  ASSERT_NEAR(evaporated, 40, 1e-6);
  Step(1, 0);
  EXPECT_NEAR(lake_.BalanceTerm(SP_class::kETR, SP_class::kM3), evaporated, 1e-9);
  EXPECT_NEAR(lake_.BalanceTerm(SP_class::kErr, SP_class::kM3), 0, 1e-9 * lake_.previousState[0]);
}

TEST_F(LakeReservoirTest, UnusableLakesGiveTheirEntryAndCode) {
  // A flat lake of 8 cells at z with 1 m of ponding room, one cell with other room (mm).
  const auto flat = [&](double z, double otherRoom) {
    Fill(elevation_, {z, z, z, z, z, z, z, z, 410, 410, 410, 410});
    Fill(maxPonding_, {1000, 1000, 1000, 1000, 1000, 1000, otherRoom, 1000, 0, 0, 0, 0});
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"0.01 m accepted at 100 m", [&] { flat(100, 1010); }, 0, ""},
      {"0.01 m accepted at 400 m", [&] { flat(400, 990); }, 0, ""},
      {"0.0101 m at 100 m", [&] { flat(100, 1010.1); }, 213,
       "All Cells for a lake must have the same Altitude value for DEM + MAXPOND"},
      {"0.0101 m at 400 m", [&] { flat(400, 989.9); }, 213, "Value at row 2, col 3 is 400"},
      {"flat lake without ponding room",
       [&] {
         flat(400, 0);
         Fill(maxPonding_, std::vector<double>(kRows * kCols, 0.0));
       },
       213, "lake 1 of subbasin 1 can hold no water"},
      {"cell in subbasin 2", [&] { zones_.get()[2][2] = 2; }, 224,
       " Lake 1 must be located completely within subbasin 1."},
      {"no cell", [&] { Fill(codes_, {2, 2, 2, 2, 2, 2, 2, 2, kNodata, kNodata, kNodata, kNodata}); }, 103,
       "lake 1 of subbasin 1 has no cell"},
      {"table file cannot be written", [&] { std::filesystem::create_directory("W_V_Table_01.dat"); }, 225,
       "error opening W_V_Table_01.dat for writing the waterlevel-volume-relation to disk."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const int code = Make(0);
    EXPECT_EQ(code, c.code) << Console();
    if (c.code != 0) {
      EXPECT_NE(Console().find(c.text), std::string::npos) << Console();
    }
    std::filesystem::remove_all("W_V_Table_01.dat");
    // The next case starts from the bowl.
    Fill(codes_, {1, 1, 1, 1, 1, 1, 1, 1, kNodata, kNodata, kNodata, kNodata});
    Fill(elevation_, {400, 400, 401, 401, 400, 400, 401, 401, 410, 410, 410, 410});
    Fill(maxPonding_, {3000, 3000, 2000, 2000, 3000, 3000, 2000, 2000, 0, 0, 0, 0});
    Fill(zones_, std::vector<double>(kRows * kCols, 1.0));
  }
}

TEST_F(LakeReservoirTest, TracersMixTheirPondsAndInflowAndKeepTheirMass) {
  // Tracer 1 evaporating (the ponds hold concentrations), tracer 2 not (the ponds hold masses,
  // concentration x mm). The lake starts at 400.9 m (3.6e4 m3: the four low cells 900 mm deep) at
  // the concentrations 2 and 3; the inflow brings 5 and 8.
  tracerTable_.assign(3, tracer_entry{});
  tracerTable_[1].name = "evp";
  tracerTable_[1].evaporating = 1;
  tracerTable_[2].name = "mas";
  for (int t = 0; t < 3; ++t) tracerGrids_.emplace_back(kRows, kCols, std::vector<double>(kRows * kCols, kNodata));
  const int low[4][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
  const auto rain = [&](double** p, double** c1, double** c2) {
    // 300 mm at 6 on the low cells: tracer 1 mixed, tracer 2's mass added.
    for (const auto& cell : low) {
      p[cell[0]][cell[1]] = 1200;
      c1[cell[0]][cell[1]] = (2 * 900 + 6 * 300) / 1200.0;
      c2[cell[0]][cell[1]] += 6 * 300;
    }
  };
  struct Case {
    const char* name;
    int year;
    double inflow;       // m3/s over the hour
    double irrigation;   // m3 withdrawn
    std::function<void(double**, double**, double**)> soil;  // ponding, tracer 1, tracer 2 between steps
    double volume;       // m3 the lake takes from its cells
    double c1, c2;       // the lake's concentrations after the step, by hand
    double abstraction = 0;  // m3 asked by the abstractions
  };
  const Case cases[] = {
      // (2 x 3.6e4 + 5 x 1.2e4) / 4.8e4 and (3 x 3.6e4 + 8 x 1.2e4) / 4.8e4.
      {"the inflow mixes into the lake", 2001, 1.2e4 / 3600, 0, [](double**, double**, double**) {}, 3.6e4, 2.75,
       4.25},
      // 4 x 4500 mm x 10 m2 / 4.8e4 m3 for tracer 2.
      {"rain on the ponds", 2001, 0, 0, rain, 4.8e4, 3.0, 3.75},
      // The same in the spin-up: the inflow does not count, the cells keep the mass they gave.
      {"rain on the ponds in the spin-up", 0, 1.2e4 / 3600, 0, rain, 4.8e4, 3.0, 3.75},
      // 300 mm evaporate: tracer 2's mass stays, 1.08e5 / 2.4e4.
      {"evaporation leaves the mass behind", 2001, 0, 0,
       [&](double** p, double**, double**) {
         for (const auto& cell : low) p[cell[0]][cell[1]] = 600;
       },
       2.4e4, 2.0, 4.5},
      // A low cell dried out keeping its mass 2700: it joins the lake's 2.7e4 m3, 1.08e5 / 2.7e4.
      {"a dried cell's mass joins the lake", 2001, 0, 0, [](double** p, double**, double**) { p[1][1] = 0; }, 2.7e4,
       2.0, 4.0},
      // 2.4e4 m3 leave at 2 and 3 first: (2 x 1.2e4 + 5 x 1.2e4) / 2.4e4, (3 x 1.2e4 + 8 x 1.2e4) / 2.4e4.
      {"a withdrawal leaves at the lake's concentration", 2001, 1.2e4 / 3600, 2.4e4,
       [](double**, double**, double**) {}, 3.6e4, 3.5, 5.5},
      // The rain mixes in first, then 1.2e4 m3 are irrigated and 1.2e4 abstracted at 3 and 3.75:
      // (3 x 2.4e4 + 5 x 1.2e4) / 3.6e4 and (3.75 x 2.4e4 + 8 x 1.2e4) / 3.6e4.
      {"irrigation and abstraction leave at the concentrations after the rain", 2001, 1.2e4 / 3600, 1.2e4, rain,
       4.8e4, 11.0 / 3, 31.0 / 6, 1.2e4},
      // The abstraction gets the 2.6e4 m3 the irrigation leaves; the lake then holds the inflow alone.
      {"an abstraction larger than the rest empties the lake", 2001, 1.2e4 / 3600, 1e4,
       [](double**, double**, double**) {}, 3.6e4, 5, 8, 5e4},
  };
  const double a = 1e4;  // m2 per cell
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SP_class lake;
    ASSERT_EQ(Build(lake, 3.6e4, "2\n0 0\n3e5 2", "2 3"), 0) << Console();
    double** p = ponding_.get();
    double** g1 = tracerGrids_[1].get();
    double** g2 = tracerGrids_[2].get();
    // The set-up spreads the start: the low cells at 2 and 3 x 900 mm, the others without tracer.
    for (int r = 1; r <= kRows; ++r) {
      for (int col = 1; col <= kCols; ++col) {
        const bool wet = r <= 2 && col <= 2;
        if (r == 3) continue;  // not the lake's
        ASSERT_EQ(g1[r][col], wet ? 2.0 : 0.0) << r << " " << col;
        ASSERT_NEAR(g2[r][col], wet ? 2700.0 : 0.0, 1e-9) << r << " " << col;
      }
    }
    c.soil(p, g1, g2);
    double mass1 = 0, mass2 = 0;
    for (int r = 1; r <= 2; ++r) {
      for (int col = 1; col <= kCols; ++col) {
        mass1 += p[r][col] > 0 ? p[r][col] / 1000 * a * g1[r][col] : 0;
        mass2 += g2[r][col] / 1000 * a;
      }
    }
    ModelDate date;
    date.year = c.year;
    date.month = 1;
    date.day = 2;
    double flow[3][2] = {{0, c.inflow * 3600}, {0, 5}, {0, 8}};  // position 1: mm, then concentrations
    double* rows[3] = {flow[0], flow[1], flow[2]};
    double inflow[1] = {c.inflow};
    lake.StepBalance(60, c.irrigation, c.abstraction, nullptr, rows, inflow, nullptr, 0, date);
    EXPECT_NEAR(lake.previousState[0], 3.6e4, 1e-6);
    EXPECT_NEAR(lake.state[1], c.c1, 1e-12);
    EXPECT_NEAR(lake.state[2], c.c2, 1e-12);
    // The cells: every wet one at the lake's concentration (tracer 2 as its mass), the dry ones
    // without tracer; what they hold with the outflow and the withdrawal is what came in.
    double held1 = 0, held2 = 0, water = 0;
    for (int r = 1; r <= 2; ++r) {
      for (int col = 1; col <= kCols; ++col) {
        const bool wet = p[r][col] > 0;
        EXPECT_EQ(g1[r][col], wet ? lake.state[1] : 0.0) << r << " " << col;
        EXPECT_NEAR(g2[r][col], wet ? lake.state[2] * p[r][col] : 0.0, 1e-9) << r << " " << col;
        held1 += wet ? p[r][col] / 1000 * a * g1[r][col] : 0;
        held2 += g2[r][col] / 1000 * a;
        water += p[r][col] / 1000 * a;
      }
    }
    EXPECT_NEAR(water, lake.state[0], 1e-9 * water);
    const double T = 3600;
    const double in = c.year > 0 ? c.inflow * T : 0;
    const double out = c.year > 0 ? lake.outflow * T : 0;
    if (c.year > 0) {
      EXPECT_GT(out, 0);
    }
    const double before1 = c.volume > 0 ? mass1 / c.volume : 0;  // the lake's concentration before the inflow
    const double before2 = mass2 / c.volume;
    // The irrigation and the abstraction leave at the concentrations the lake held before the
    // inflow, and the routing hands those on with their water.
    EXPECT_NEAR(lake.withdrawnConcentrations[1], before1, 1e-12 * before1);
    EXPECT_NEAR(lake.withdrawnConcentrations[2], before2, 1e-12 * before2);
    const double withdrawn =
        lake.BalanceTerm(SP_class::kIrrig, SP_class::kM3) + lake.BalanceTerm(SP_class::kAbstr, SP_class::kM3);
    EXPECT_NEAR(withdrawn, std::min(c.irrigation + c.abstraction, c.volume), 1e-9);
    const double left1 = held1 + out * lake.state[1] + withdrawn * lake.withdrawnConcentrations[1];
    const double left2 = held2 + out * lake.state[2] + withdrawn * lake.withdrawnConcentrations[2];
    EXPECT_NEAR(left1, mass1 + 5 * in, 1e-12 * (mass1 + 5 * in));
    EXPECT_NEAR(left2, mass2 + 8 * in, 1e-12 * (mass2 + 8 * in));
    // The next case starts from the bowl without tracer values.
    Fill(ponding_, std::vector<double>(kRows * kCols, 0.0));
    Fill(tracerGrids_[1], std::vector<double>(kRows * kCols, kNodata));
    Fill(tracerGrids_[2], std::vector<double>(kRows * kCols, kNodata));
  }
}

}  // namespace

}  // namespace SP_class_lake_test

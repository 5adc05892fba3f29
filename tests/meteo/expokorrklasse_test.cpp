// The radiation correction adapter on a 4 x 5 domain without a basin run: the section and its
// codes (17, 33, 12), the grids it registers, "temperature_night" with the module on and off, the
// factor of a flat domain by day and by night, the factor of a plane against the recomputation of
// tests/fixtures/radiation_correction/reference.py, the compute interval and the hand-over.
#include "meteo/expokorrklasse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "gridio/statistics_registry_entry.h"
#include "support/console_text.h"
#include "support/row_grid.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"
#include "support/two_zone_test.h"

namespace expokorrklasse_test {

namespace {

// Grids here are addressed from 1, so rows run 1..4 and columns 1..5. With the four corner cells
// outside the zones, 16 of the 20 cells are valid.
constexpr int kRows = 4;
constexpr int kCols = 5;

// The ten values of a section after its head, one per line.
std::vector<std::string> SectionLines(int method, int n = 1, int m = 1) {
  // The order is the reading order of the section, and SectionErrorsStopTheRunWithTheirCodes
  // replaces lines by their index: 0 is the method, 3 is k, 8 is N and 9 is M. A line inserted
  // here shifts those indices.
  return {std::to_string(method) + "   # method",
          "tkorr.grd",
          "0",
          "1.0   # k",
          "exkorr.grd",
          "0",
          "shape.grd",
          "0",
          std::to_string(n) + "   # N",
          std::to_string(m) + "   # M"};
}

// Fills the corner cells too, so of the fixture's grids zones_ alone tells which cells are valid.
std::vector<double> Uniform(double value) {
  return std::vector<double>(kRows * kCols, value);
}

// Holds the five input grids in entries 1 to 5 of the grid list, which makes 6 the first entry a
// model can take. The tests rely on these positions when they hide an input or look for the grids
// a model has registered.
class RadiationCorrectionTest : public TwoZoneTest {
 protected:
  // The pairs give the first and last valid column of each row and have to agree with the nodata
  // corners of zones_: row 1 is valid from column 2 to 4, row 2 from 1 to 5. The flat defaults
  // (slope 0, 500 m everywhere) make a factor of 1 the expected result by day.
  RadiationCorrectionTest()
      : TwoZoneTest("expokorrklasse", kRows, kCols, {{2, 4}, {1, 5}, {1, 5}, {2, 4}}, {0.0006, 0.5, 0.5}),
        zones_(kRows, kCols, {-9999, 4, 4, 4, -9999,  //
                              4,     4, 4, 9, 9,      //
                              4,     4, 9, 9, 9,      //
                              -9999, 9, 9, 9, -9999}),
        elevation_(kRows, kCols, Uniform(500)),
        temperature_(kRows, kCols, Uniform(12)),
        slope_(kRows, kCols, Uniform(0)),
        aspect_(kRows, kCols, Uniform(180)) {
    Put(1, "zone_grid", zones_.get());
    Put(2, "[elevation_model]", elevation_.get());
    Put(3, "slope_angle", slope_.get());
    Put(4, "slope_aspect", aspect_.get());
    Put(5, "temperature", temperature_.get());
    SetSiteAndRunEnd();
  }

  // Writes the head, the flow control and the interval in minutes before the given lines, then
  // opens another section so that the one under test has an end within the file.
  void WriteSection(const std::vector<std::string>& lines, int interval = 1440, int flowControl = 1) {
    std::string text = "[radiation_correction]\n" + std::to_string(flowControl) + "   # flow control\n" +
                       std::to_string(interval) + "\n";
    for (const std::string& line : lines) text += line + "\n";
    text += "\n[other]\n";
    WriteFile("model.ctl.intern", text);
  }

  // Gives 0 when the constructor succeeds, otherwise the code it threw. The assignment to model
  // happens after construction, so a constructor that throws leaves the caller's pointer as it
  // was, which is null in these tests.
  int Construct(std::unique_ptr<expokorrklasse>& model) {
    return ThrownCode(console_, [&] {
      int32_t result = 0;
      model = std::make_unique<expokorrklasse>(result, &diag_, "radiation_correction", context_, registry_, 100);
    });
  }

  // A function that returns a value cannot use ASSERT, so a failed construction is recorded here
  // and a null pointer goes back. Callers therefore check for null before they use the model.
  std::unique_ptr<expokorrklasse> Built(const std::vector<std::string>& lines, int interval = 1440,
                                        int flowControl = 1) {
    WriteSection(lines, interval, flowControl);
    std::unique_ptr<expokorrklasse> model;
    EXPECT_EQ(Construct(model), 0) << Console();
    return model;
  }

  bool Valid(int r, int c) { return zones_.get()[r][c] != -9999; }

  // A model can work directly on these grids, as nightTemperature does for short intervals, so
  // they must outlive it. The tests hold the model in a local pointer, which is gone before the
  // fixture is.
  TestGrid zones_, elevation_, temperature_, slope_, aspect_;
  statistics_registry_entry registry_[100] = {};
};

TEST_F(RadiationCorrectionTest, SectionErrorsStopTheRunWithTheirCodes) {
  struct Case {
    const char* name;
    int line;          // the line replaced, -1 for none
    const char* text;  // its new text
    int removedGrid;   // grid-list entry hidden, 0 for none
    int expectedCode;
    const char* message;
  };
  const Case cases[] = {
      {"method unreadable", 0, "x", 0, 17, "methode of correction for"},
      {"scaling factor unreadable", 3, "k", 0, 17, "scaling factor for Tkorr for"},
      {"N unreadable", 8, "x", 0, 17, "number if timesteps for"},
      {"M of 0 refused", 9, "0", 0, 17,
       "error reading number of splittings for radiation_correction in model.ctl.intern: 0 read, at least 1 "
       "expected"},
      {"M below 0 refused", 9, "-2", 0, 17, "-2 read, at least 1 expected"},
      {"no elevation model", -1, "", 2, 33, "[elevation_model] not found in memory"},
      {"no slope", -1, "", 3, 33, "slope_angle not found in memory"},
      {"no aspect", -1, "", 4, 33, "slope_aspect not found in memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Method 2 with flow control 1 needs elevation, slope and aspect, so hiding one of them is
    // enough to stop the construction.
    std::vector<std::string> lines = SectionLines(2);
    if (c.line >= 0) lines[c.line] = c.text;
    WriteSection(lines);
    grid_list_entry removed;
    // The lookup goes by name, so renaming the entry hides the grid while its data stay in place.
    // The saved copy is put back below, because the next case needs the full set of inputs.
    if (c.removedGrid > 0) {
      removed = gridList_[c.removedGrid];
      gridList_[c.removedGrid].identifier = "hidden";
    }
    std::unique_ptr<expokorrklasse> model;
    EXPECT_EQ(Construct(model), c.expectedCode);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    EXPECT_EQ(model, nullptr);
    if (c.removedGrid > 0) gridList_[c.removedGrid] = removed;
    // A constructor that throws gets no destructor call, so it has to release the entries it had
    // already taken. Entries 1 to 5 belong to the fixture and are left out.
    for (int i = 6; i < modelobject::kGridListSize; ++i) {
      EXPECT_FALSE(gridList_[i].identifier.has_value()) << "entry " << i << " left registered";
    }
  }
}

TEST_F(RadiationCorrectionTest, FullGridListStopsTheRun) {
  // The last entry keeps no name, yet the construction is still expected to find no room for the
  // second grid: that entry does not count as free.
  for (int i = 6; i < modelobject::kGridListSize - 1; ++i) gridList_[i].identifier = "x" + std::to_string(i);
  gridList_[40].identifier.reset();  // room for the factor grid only
  WriteSection(SectionLines(2));
  std::unique_ptr<expokorrklasse> model;
  EXPECT_EQ(Construct(model), 12);
  EXPECT_NE(Console().find("no free grid left 1000 for Shadow of radiation_correction"), std::string::npos)
      << Console();
  // Entry 40 went to the factor grid before the shadow grid failed, so an empty name here shows
  // that the partial registration was undone.
  EXPECT_FALSE(gridList_[40].identifier.has_value()) << "released again";
}

TEST_F(RadiationCorrectionTest, RegistersItsGridsByMethodAndInterval) {
  struct Case {
    const char* name;
    int method, interval, flowControl;
    bool withTemperature;
    // The order matters, since the k-th name is expected in entry 6 + k. Method 2 by day fills
    // entries 6 to 10, while the same method by the hour stops at 9 because it needs no grid of
    // its own for "temperature_night".
    std::vector<const char*> grids;  // from entry 6 on
    int expectedMethod;
  };
  const Case cases[] = {
      {"method 2, daily", 2, 1440, 1, true,
       {"radiation_correction", "Shadow", "Ieff_max", "corr_temperature", "temperature_night"}, 2},
      {"method 7 acts as 2", 7, 60, 1, true, {"radiation_correction", "Shadow", "Ieff_max", "corr_temperature"}, 2},
      {"method 3: no corrected temperature", 3, 60, 1, true, {"radiation_correction", "Shadow", "Ieff_max"}, 3},
      {"method 4 without air temperature", 4, 1440, 1, false, {"radiation_correction", "Shadow", "Ieff_max"}, 4},
      {"flow control 0, daily: only temperature_night", 2, 1440, 0, true, {"temperature_night"}, 2},
      {"flow control 0, hourly: nothing", 2, 60, 0, true, {}, 2},
      {"flow control 0 without air temperature: nothing", 2, 1440, 0, false, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.withTemperature) gridList_[5].identifier = "hidden";
    WriteSection(SectionLines(c.method), c.interval, c.flowControl);
    std::unique_ptr<expokorrklasse> model;
    ASSERT_EQ(Construct(model), 0) << Console();
    EXPECT_EQ(model->method, c.expectedMethod);
    EXPECT_EQ(model->controlFile, nullptr);
    for (size_t k = 0; k < c.grids.size(); ++k) EXPECT_EQ(gridList_[6 + k].identifier.value_or(""), c.grids[k]);
    // The entry after the last expected one must be empty, otherwise a surplus grid would go
    // unnoticed.
    EXPECT_FALSE(gridList_[6 + c.grids.size()].identifier.has_value());
    if (c.flowControl == 1) {
      EXPECT_EQ(gridList_[6].fileName.value_or(""), "exkorr.grd");
      EXPECT_EQ(gridList_[7].fileName.value_or(""), "shape.grd");
      EXPECT_EQ(gridList_[8].fileName.value_or(""), "Ieff_max");
      EXPECT_EQ(model->GetCorrectionGrid(), gridList_[6].grid);
      // Every grid: nodata outside the zones, 0 inside.
      EXPECT_EQ(Held(gridList_[6].grid, 1, 1), -9999);
      // The shadow tracing writes cells outside the basin: only the shadow keeps whole rows.
      for (size_t k = 0; k < c.grids.size(); ++k) {
        // Converting to std::string compares the text; two const char* would compare addresses.
        EXPECT_EQ(memory_handling::IsExtentGrid(gridList_[6 + k].grid), c.grids[k] != std::string("Shadow"))
            << c.grids[k];
      }
      EXPECT_EQ(gridList_[6].grid[2][1], 0);
    } else {
      EXPECT_EQ(model->GetCorrectionGrid(), nullptr);
    }
    // Up to 720 minutes the air temperature stands for "temperature_night".
    if (c.withTemperature && c.interval <= 720) {
      // The pointer itself is compared: the model uses the input grid and not a copy, which is why
      // no further entry is taken.
      EXPECT_EQ(model->nightTemperature, temperature_.get());
      EXPECT_EQ(model->nightTemperatureIndex, 5);
    }
    if (!c.withTemperature) { EXPECT_EQ(model->nightTemperature, nullptr); }
    model->DeleteModule();
    // Five grids at most reach entry 10, so checking up to 11 covers them all. The next case
    // depends on this release, as it expects its first grid in entry 6 again.
    for (int k = 6; k < 12; ++k) EXPECT_FALSE(gridList_[k].identifier.has_value()) << k;
    gridList_[5].identifier = "temperature";
  }
}

TEST_F(RadiationCorrectionTest, FlowControlTwoComputesButHandsNothingOver) {
  auto model = Built(SectionLines(4), 1440, 2);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetCorrectionGrid(), nullptr);
  model->CalcRadiationCorrection(ModelDate{2021, 6, 21, 24, 0});
  // On flat ground the radiation on the slope equals that on the horizontal, so 1 proves that the
  // step was computed although no grid is handed over.
  EXPECT_DOUBLE_EQ(model->factor[2][2], 1);
}

TEST_F(RadiationCorrectionTest, TemperatureNightIsCopiedEveryStepAlsoWithTheModuleOff) {
  for (const int flowControl : {0, 1}) {
    SCOPED_TRACE(flowControl);
    // N is 3, so steps 2 and 3 compute no correction, and the copy must be made on them all the
    // same. The interval of 1440 minutes is above 720, which gives the model its own grid.
    auto model = Built(SectionLines(2, 3), 1440, flowControl);
    ASSERT_NE(model, nullptr);
    double** night = model->nightTemperature;
    // If both were the same grid, the comparison below would hold without any copying.
    ASSERT_NE(night, temperature_.get());
    for (int step = 1; step <= 3; ++step) {
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) temperature_.get()[r][c] = Valid(r, c) ? step + 0.25 * c : -9999;
      model->CalcRadiationCorrection(ModelDate{2021, 6, 20 + step, 24, 0});
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) EXPECT_EQ(Held(night, r, c), Valid(r, c) ? step + 0.25 * c : -9999);
    }
    model->DeleteModule();
  }
}

TEST_F(RadiationCorrectionTest, FlatDomainByDayAndByNight) {
  struct Case {
    const char* name;
    int interval, hour, m;
    double expected;
  };
  // The hour is the end of the interval: 13 with 60 minutes covers 12 to 13 h, and 3 with 180
  // minutes covers 0 to 3 h. With M = 3 the hour up to 6 is split into parts of 20 minutes.
  const Case cases[] = {
      {"a day in one interval", 1440, 24, 1, 1},
      {"a day in four", 1440, 24, 4, 1},
      {"the hour after noon", 60, 13, 1, 1},
      {"an early morning hour split in three", 60, 6, 3, 1},
      {"an hour of the night", 60, 2, 1, 0},
      {"a night of three hours split in three", 180, 3, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = Built(SectionLines(2, 1, c.m), c.interval);
    ASSERT_NE(model, nullptr);
    model->CalcRadiationCorrection(ModelDate{2021, 6, 21, c.hour, 0});
    for (int r = 1; r <= kRows; ++r) {
      for (int col = 1; col <= kCols; ++col) {
        if (!Valid(r, col)) {
          // Outside the zones the cell is read through Held, because these grids do not keep whole
          // rows. Direct indexing is left to the valid cells.
          EXPECT_EQ(Held(model->factor, r, col), -9999);
          EXPECT_EQ(Held(model->correctedTemperature, r, col), -9999);
          continue;
        }
        EXPECT_NEAR(model->factor[r][col], c.expected, 1e-12);
        // Holds by night too: a factor of 0 without any sun leaves the temperature unchanged
        // instead of lowering it.
        EXPECT_NEAR(model->correctedTemperature[r][col], 12, 1e-12);
        EXPECT_EQ(model->shadow[r][col], 0);
        if (c.expected == 0) { EXPECT_EQ(model->surfaceRadiation[r][col], 0); }
        if (c.expected == 1) { EXPECT_NEAR(model->surfaceRadiation[r][col], model->horizontalSum, 1e-9); }
      }
    }
    // Ties the factor of 0 to a horizontal sum of 0, so it comes from the missing sun and not from
    // a shaded or averted surface.
    EXPECT_EQ(model->horizontalSum > 0, c.expected == 1);
    model->DeleteModule();
  }
}

TEST_F(RadiationCorrectionTest, PlaneFactorEqualsTheRecomputation) {
  std::ifstream in(std::string(KALVO_FIXTURES_DIR "/radiation_correction/plane_cases.txt"));
  ASSERT_TRUE(in) << "plane_cases.txt";
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int day = 0, month = 0, hour = 0, interval = 0;
    double slope = 0, aspect = 0, expected = 0;
    fields >> day >> month >> hour >> interval >> slope >> aspect >> expected;
    SCOPED_TRACE(line);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        // Filled before the model is built, and over the whole grid, so all valid cells form one
        // plane and share one expected factor.
        slope_.get()[r][c] = slope;
        aspect_.get()[r][c] = aspect;
      }
    }
    auto model = Built(SectionLines(4), interval);  // slope and aspect only, no shading
    ASSERT_NE(model, nullptr);
    model->CalcRadiationCorrection(ModelDate{2021, month, day, hour, 0});
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (Valid(r, c)) { EXPECT_NEAR(model->factor[r][c], expected, 1e-12); }
    model->DeleteModule();
    ++count;
  }
  // Without the count, a file with no data lines would pass, since the loop would check nothing.
  EXPECT_EQ(count, 14);
}

TEST_F(RadiationCorrectionTest, ComputesEveryNthStep) {
  // Steps of a day on a flat domain: "corr_temperature" equals the air temperature of the
  // computed step and keeps it on the steps between.
  auto model = Built(SectionLines(2, 3), 1440);
  ASSERT_NE(model, nullptr);
  std::vector<double> seen;
  for (int step = 1; step <= 8; ++step) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (Valid(r, c)) temperature_.get()[r][c] = step;
    model->CalcRadiationCorrection(ModelDate{2021, 6, step, 24, 0});
    seen.push_back(model->correctedTemperature[3][3]);
  }
  // With N = 3 the steps 1, 4 and 7 are computed. Steps 2 and 3 keep the 1, and step 8 still shows
  // the 7.
  EXPECT_EQ(seen, (std::vector<double>{1, 1, 1, 4, 4, 4, 7, 7}));
}

TEST_F(RadiationCorrectionTest, RoutingOnlyRunSwitchesTheModuleOff) {
  context_.routingOnly = true;
  // The section itself asks for flow control 1, so the 0 below comes from the routing-only
  // setting. At 60 minutes there is no separate "temperature_night" either, hence entry 6 stays
  // empty.
  auto model = Built(SectionLines(2), 60);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetFlowControl(), 0);
  EXPECT_EQ(model->GetCorrectionGrid(), nullptr);
  // Drops what the construction printed, so the check below sees the output of the step alone.
  console_.str("");
  model->CalcRadiationCorrection(ModelDate{2001, 3, 2, 1, 0});
  EXPECT_EQ(console_.str(), "");
  EXPECT_FALSE(gridList_[6].identifier.has_value());
}

}  // namespace

}  // namespace expokorrklasse_test

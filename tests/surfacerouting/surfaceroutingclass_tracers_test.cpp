// Tracers in the overland flow on the plane of 6 x 21 cells of 5 m with a pit and a flat
// (tests/support/overland_plane.h): the rain of the west half at 1.0, of the east half at 0.2, the water
// the soil returns at the concentration the surface routing left it. Every call keeps the tracer's load
// (on the surface plus what the river cells took up) to 1e-10 with methods 1 to 5, to 1e-12 with the
// water-level scheme (method 6); one concentration everywhere stays to 1e-12 on the surface, at the river
// cells and in the routed runoff, and 4 threads give the bits of 1, with methods 1 and 6. With method 6
// a tracer crosses the border of two subbasins with its water only without flow control 3, and the load
// of each subbasin closes.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "config/tracer_entry.h"
#include "support/overland_plane.h"

namespace {

class OverlandTracerTest : public OverlandPlaneTest {
 protected:
  OverlandTracerTest()
      : concQD_(kRows, kCols, std::vector<double>(kRows * kCols, 0)),
        concQI_(kRows, kCols, std::vector<double>(kRows * kCols, 0)) {
    tracers_[1].name = "uni";
    tracers_[1].evaporating = 1;
    tracers_[1].path = "";
    tracers_[1].statext = "sta";
    tracers_[1].gridext = "asc";
    Put(13, "_CONC_QD_1_", concQD_.get());
    Put(14, "_CONC_QI_1_", concQI_.get());
  }

  // The module with one tracer (10-minute steps, sub-steps of 60 to 300 s); the code it ends with.
  int BuildWithTracer(const std::string& method, std::unique_ptr<surfaceroutingclass>& model) {
    WriteSection(method, "60", "300", 10);
    const int code = ThrownCode(console_, [&] {
      int32_t result = 0;
      model = std::make_unique<surfaceroutingclass>(result, &diag_, "SurfaceRoutingModel", context_, registry_, 100);
      int32_t status = 0;
      model->InitTracers(status, 1, tracers_, registry_, 100);
    });
    if (code == 0) {
      model->SetBaseflowArray(baseflowRows_);
      model->SetDirectRunoffStorageConstants(kelsqd_);
      model->SetInterflowStorageConstants(kelsqi_);
    }
    return code;
  }

  // One call: every land cell gets `rain` mm at concentration rainConc(c) plus the water the last call
  // left on it at its concentration, as the soil returns them. Returns the load given (conc. × mm).
  template <typename Conc>
  double Call(surfaceroutingclass& model, double rain, Conc rainConc, int minute) {
    double given = 0;
    double** left = model.tracerStorageConc[1].grid;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        const double fresh = c < kCols ? rain : 0.0;
        const double kept = storage_.get()[r][c];
        const double load = fresh * rainConc(c) + kept * left[r][c];
        directflow_.get()[r][c] = fresh + kept;
        concQD_.get()[r][c] = fresh + kept > 0 ? load / (fresh + kept) : 0.0;
        given += load;
      }
    }
    model.RunTimeStep(ModelDate{2021, 6, 1, 0, minute}, 1);
    return given;
  }

  // The load on the grid after a call: on the surface and taken up by the river cells.
  double Held(surfaceroutingclass& model) {
    double sum = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        sum += storage_.get()[r][c] * model.tracerStorageConc[1].grid[r][c];
        sum += directflow_.get()[r][c] * concQD_.get()[r][c];
      }
    }
    return sum;
  }

  // The water-level scheme takes cells with river values for river-grid cells, whose levels stay: the
  // land cells carry none there.
  void RiverValuesFor(const std::string& method) {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c < kCols; ++c) river_.get()[r][c] = method == "6" ? -9999 : 0;
    }
  }

  void PitAndFlat() {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 10; c <= 13; ++c) elevation_.get()[r][c] = elevation_.get()[r][10];
    }
    elevation_.get()[3][6] -= 0.5;
  }

  void Dry() {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) storage_.get()[r][c] = 0;
    }
  }

  TestGrid concQD_, concQI_;
  tracer_entry tracers_[2];
};

TEST_F(OverlandTracerTest, EveryCallKeepsTheTracerLoadOfTheGrid) {
  PitAndFlat();
  const auto halves = [](int c) { return c <= kCols / 2 ? 1.0 : 0.2; };
  for (const std::string method : {"1", "2", "3", "4", "5", "6"}) {
    SCOPED_TRACE(method);
    Dry();
    RiverValuesFor(method);
    std::unique_ptr<surfaceroutingclass> model;
    ASSERT_EQ(BuildWithTracer(method, model), 0) << Console();
    const double tolerance = method == "6" ? 1e-12 : 1e-10;
    double delivered = 0;
    for (int n = 1; n <= 8; ++n) {
      const double given = Call(*model, n <= 4 ? 20.0 : 0.0, halves, n * 10);
      EXPECT_NEAR(Held(*model), given, tolerance * given) << n;
      for (int r = 1; r <= kRows; ++r) {
        delivered += directflow_.get()[r][kCols] * concQD_.get()[r][kCols];
        for (int c = 1; c <= kCols; ++c) {
          const double left = model->tracerStorageConc[1].grid[r][c];
          ASSERT_TRUE(left >= 0 && left <= 1 + 1e-12) << r << " " << c;
        }
      }
    }
    EXPECT_GT(delivered, 0);
    // The pit holds water of the west half's rain. The water levels spread the west half's water over the
    // flat at the east half's edge: each face brings the concentration of the cell the water leaves.
    EXPECT_NEAR(model->tracerStorageConc[1].grid[3][6], 1.0, 1e-12);
    if (method == "6") {
      double flat = 0;
      for (int r = 1; r <= kRows; ++r) flat = std::max(flat, model->tracerStorageConc[1].grid[r][11]);
      EXPECT_GT(flat, 0.2 + 1e-3);
    }
    model->ReleaseModel(false);
  }
}

TEST_F(OverlandTracerTest, OneConcentrationStaysOnTheSurfaceAtTheRiverAndInTheRunoffOnAnyThreadCount) {
  PitAndFlat();
  const auto uniform = [](int) { return 0.7; };
  for (const std::string method : {"1", "6"}) {
  SCOPED_TRACE(method);
  RiverValuesFor(method);
  std::vector<std::vector<double>> grids;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    Dry();
    std::unique_ptr<surfaceroutingclass> model;
    ASSERT_EQ(BuildWithTracer(method, model), 0) << Console();
    kelsqd_[1] = 30;  // a linear storage that mixes the steps
    std::vector<double> values;
    for (int n = 1; n <= 6; ++n) {
      const ModelDate when{2021, 6, 1, 0, n * 10};
      model->WriteOutput(when, 1);
      Call(*model, n <= 3 ? 20.0 : 0.0, uniform, n * 10);
      model->ConcentrateRunoff(when, 1);
      double** Qg = model->GetQg();
      ASSERT_GT(Qg[0][1], 0) << n;
      EXPECT_NEAR(Qg[1][1], 0.7, 1e-12) << n;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          const double left = model->tracerStorageConc[1].grid[r][c];
          if (storage_.get()[r][c] > 0) {
            EXPECT_NEAR(left, 0.7, 1e-12) << r << " " << c;
          }
          if (c == kCols && directflow_.get()[r][c] > 0) {
            EXPECT_NEAR(concQD_.get()[r][c], 0.7, 1e-12) << r;
          }
          values.push_back(left);
          values.push_back(concQD_.get()[r][c]);
        }
      }
      values.push_back(Qg[1][1]);
    }
    grids.push_back(values);
    model->ReleaseModel(false);
    kelsqd_[1] = 0;
  }
  omp_set_num_threads(1);
  ASSERT_EQ(grids[0].size(), grids[1].size());
  for (size_t k = 0; k < grids[0].size(); ++k) ASSERT_EQ(grids[0][k], grids[1][k]) << k;
  }
}

// Method 6 with two subbasins: the upper half of the plane (columns 1 to 10, zone 9, rain at 1.0) without
// river cells, the lower half (zone 4, rain at 0.2) with the river. Under flow control 3 nothing crosses:
// the upper half keeps its load and the lower half's runoff stays at 0.2. Under flow control 1 the upper
// half's water brings its tracer down: the river's concentration rises above 0.2. Every call keeps the
// load of the grid to 1e-9: a subbasin without river cells passes on nothing of what its levels leave
// unsolved, its water as its tracer (sweeps to 1e-14 m).
TEST_F(OverlandTracerTest, TheWaterLevelSchemeCarriesATracerAcrossSubbasinsOnlyWithItsWater) {
  context_.domain.zones.zoneCount = 2;
  sectionEdits_ = {{11, "1e-14 maximum iteration error for velocity"}, {12, "400"}};
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= 10; ++c) zones_.get()[r][c] = 9;
  }
  RiverValuesFor("6");
  const auto halves = [](int c) { return c <= 10 ? 1.0 : 0.2; };
  const auto upperLoad = [&](surfaceroutingclass& model) {
    double sum = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= 10; ++c) sum += storage_.get()[r][c] * model.tracerStorageConc[1].grid[r][c];
    }
    return sum;
  };
  for (const std::string control : {"3", "1"}) {
    SCOPED_TRACE(control);
    flowControl_ = control;
    Dry();
    std::unique_ptr<surfaceroutingclass> model;
    ASSERT_EQ(BuildWithTracer("6", model), 0) << Console();
    double highest = 0;
    for (int n = 1; n <= 4; ++n) {
      const double upperBefore = upperLoad(*model) + (n <= 2 ? 20.0 * 10 * kRows : 0.0);
      const double given = Call(*model, n <= 2 ? 20.0 : 0.0, halves, n * 10);
      EXPECT_NEAR(Held(*model), given, 1e-9 * given) << n;
      if (control == "3") {
        EXPECT_NEAR(upperLoad(*model), upperBefore, 1e-9 * upperBefore) << n;
      }
      for (int r = 1; r <= kRows; ++r) {
        if (directflow_.get()[r][kCols] <= 0) continue;
        const double conc = concQD_.get()[r][kCols];
        if (control == "3") {
          EXPECT_NEAR(conc, 0.2, 1e-12) << n << " " << r;
        }
        highest = std::max(highest, conc);
      }
    }
    if (control == "1") {
      EXPECT_GT(highest, 0.2 + 1e-3);
    }
    model->ReleaseModel(false);
  }
}

}  // namespace

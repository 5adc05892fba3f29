// Tracers in the overland flow of methods 1 to 5 on the plane of 6 x 21 cells of 5 m with a pit and a
// flat (tests/support/overland_plane.h): the rain of the west half at 1.0, of the east half at 0.2, the
// water the soil returns at the concentration the surface routing left it. Every call keeps the tracer's
// load (on the surface plus what the river cells took up) to 1e-10; one concentration everywhere stays to
// 1e-12 on the surface, at the river cells and in the routed runoff; 4 threads give the bits of 1; and
// method 6 refuses tracers with the FATAL entry of a part that is not available yet (code 17).
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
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
  for (const char* method : {"1", "2", "3", "4", "5"}) {
    SCOPED_TRACE(method);
    Dry();
    std::unique_ptr<surfaceroutingclass> model;
    ASSERT_EQ(BuildWithTracer(method, model), 0) << Console();
    double delivered = 0;
    for (int n = 1; n <= 8; ++n) {
      const double given = Call(*model, n <= 4 ? 20.0 : 0.0, halves, n * 10);
      EXPECT_NEAR(Held(*model), given, 1e-10 * given) << n;
      for (int r = 1; r <= kRows; ++r) {
        delivered += directflow_.get()[r][kCols] * concQD_.get()[r][kCols];
        for (int c = 1; c <= kCols; ++c) {
          const double left = model->tracerStorageConc[1].grid[r][c];
          ASSERT_TRUE(left >= 0 && left <= 1 + 1e-12) << r << " " << c;
        }
      }
    }
    EXPECT_GT(delivered, 0);
    // The pit holds water of the west half's rain.
    EXPECT_NEAR(model->tracerStorageConc[1].grid[3][6], 1.0, 1e-12);
    model->ReleaseModel(false);
  }
}

TEST_F(OverlandTracerTest, OneConcentrationStaysOnTheSurfaceAtTheRiverAndInTheRunoffOnAnyThreadCount) {
  PitAndFlat();
  const auto uniform = [](int) { return 0.7; };
  std::vector<std::vector<double>> grids;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    Dry();
    std::unique_ptr<surfaceroutingclass> model;
    ASSERT_EQ(BuildWithTracer("1", model), 0) << Console();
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

TEST_F(OverlandTracerTest, TheWaterLevelSchemeRefusesTracers) {
  std::unique_ptr<surfaceroutingclass> model;
  EXPECT_EQ(BuildWithTracer("6", model), 17);
  EXPECT_NE(Console().find("solute transport in the water-level scheme (method 6) of the surface routing"),
            std::string::npos)
      << Console();
  EXPECT_NE(Console().find("not available yet"), std::string::npos) << Console();
  if (model) model->ReleaseModel(false);
}

}  // namespace

// The overland flow step of methods 1 to 5 on a plane of 6 x 21 cells of 5 m: the kinematic wave of a
// steady rain (Chow, Maidment and Mays 1988) at the river cells of the last column, the same bits on 1
// and 4 threads, and the water balance of every call with a pit and a flat for every method.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <vector>

#include "support/overland_plane.h"

namespace {

// Gives every land cell `rain` mm plus the surface water the last call left (as the soil returns it)
// and runs one call; returns the water given (m3).
double RainCall(surfaceroutingclass& model, TestGrid& directflow, TestGrid& storage, double rain, int minute) {
  double given = 0;
  for (int r = 1; r <= OverlandPlaneTest::kRows; ++r) {
    for (int c = 1; c <= OverlandPlaneTest::kCols; ++c) {
      const double land = c < OverlandPlaneTest::kCols ? rain : 0.0;
      directflow.get()[r][c] = land + storage.get()[r][c];
      given += directflow.get()[r][c];
    }
  }
  model.RunTimeStep(ModelDate{2021, 6, 1, 0, minute}, 1);
  return given / 1000 * OverlandPlaneTest::kCell * OverlandPlaneTest::kCell;
}

TEST_F(OverlandPlaneTest, KinematicWaveReachesTheRiverAsTheAnalyticSolution) {
  const double i = 50e-3 / 3600;            // rain excess, m/s
  const double rain = i * 60 * 1000;        // mm per call of 60 s
  const double steady = i * (kCols - 1) * kCell;  // i Lp = 1.388889e-3 m2/s
  std::vector<std::vector<double>> intakes;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) storage_.get()[r][c] = 0;
    }
    std::unique_ptr<surfaceroutingclass> model = Build("2");
    ASSERT_NE(model, nullptr);
    std::vector<double> q;
    for (int n = 1; n <= 50; ++n) {
      RainCall(*model, directflow_, storage_, rain, n);
      const double t = n * 60.0;
      for (int r = 1; r <= kRows; ++r) {
        const double intake = directflow_.get()[r][kCols] / 1000 * kCell / 60;
        q.push_back(intake);
        if (t <= 1200) {
          EXPECT_NEAR(intake, std::pow(i * t, 5.0 / 3), 1e-4 * std::pow(i * t, 5.0 / 3)) << t;
        }
        if (t >= 2520) {
          EXPECT_NEAR(intake, steady, 1e-6) << t;
        }
      }
    }
    intakes.push_back(q);
    model->ReleaseModel(false);
  }
  omp_set_num_threads(1);
  ASSERT_EQ(intakes[0].size(), intakes[1].size());
  for (size_t k = 0; k < intakes[0].size(); ++k) ASSERT_EQ(intakes[0][k], intakes[1][k]) << k;
}

TEST_F(OverlandPlaneTest, EveryCallClosesItsWaterBalanceWithAPitAndAFlat) {
  // A pit at (3, 6), 0.5 m deep; columns 10 to 13 flat.
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 10; c <= 13; ++c) elevation_.get()[r][c] = elevation_.get()[r][10];
  }
  elevation_.get()[3][6] -= 0.5;
  for (const char* method : {"1", "2", "3", "4", "5"}) {
    SCOPED_TRACE(method);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) storage_.get()[r][c] = 0;
    }
    // Ten-minute steps: sub-steps between 60 and 300 s chosen from the velocities.
    std::unique_ptr<surfaceroutingclass> model = Build(method, 10, "60", "300");
    ASSERT_NE(model, nullptr);
    double delivered = 0;
    for (int n = 1; n <= 8; ++n) {
      const double given = RainCall(*model, directflow_, storage_, n <= 4 ? 20.0 : 0.0, n * 10);
      const double left = StoredVolume();
      const double intake = RiverVolume();
      delivered += intake;
      EXPECT_NEAR(intake + left, given, 1e-10 * given) << n;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          ASSERT_GE(storage_.get()[r][c], 0) << r << " " << c;
          if (c < kCols) {
            ASSERT_EQ(directflow_.get()[r][c], 0) << r << " " << c;
          }
        }
      }
    }
    EXPECT_GT(delivered, 0);
    EXPECT_GT(storage_.get()[3][6], 0);  // the pit holds water
    model->ReleaseModel(false);
  }
}

TEST_F(OverlandPlaneTest, AFloatingPointErrorIsReportedOnceWithTheFirstCellInRowOrder) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    std::unique_ptr<surfaceroutingclass> model = Build("2");
    ASSERT_NE(model, nullptr);
    console_.str("");
    RainCall(*model, directflow_, storage_, 1.0, 1);
    EXPECT_EQ(Console().find("fpe in"), std::string::npos);  // no flag, no entry

    model->floatingPointErrorFlag = 1;
    RainCall(*model, directflow_, storage_, 1.0, 2);
    // The plane's cells all flow east (direction 3): the first direction reported is 1, share 0.
    EXPECT_EQ(Console(), "fpe in i1: 1, i2: 1, i3: 99, i4: 1\na1: 0 a2: 0 a3: 0 a4: 0 a5: 0 \n");
    EXPECT_EQ(model->floatingPointErrorFlag, 0);  // reported (2), then cleared by the next direction
    console_.str("");
    RainCall(*model, directflow_, storage_, 1.0, 3);
    EXPECT_EQ(Console(), "");
    model->ReleaseModel(false);
  }
  omp_set_num_threads(1);
}

}  // namespace

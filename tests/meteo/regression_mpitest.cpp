// The regression methods and the regional superposition on several processes: every process
// computes the cells it owns, and they equal the values of the one-process tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagstream.h"
#include "meteo/meteo_basin.h"
#include "meteo/meteointerpol.h"
#include "meteo/regionalsuperposition.h"
#include "support/mpi_test.h"
#include "support/shared_dir.h"

namespace {

const std::string kFixtures = std::string(KALVO_FIXTURES_DIR);
const std::vector<int64_t> kModelTime = {0, 1, 1, 6, 2026, 0, 4, 1, 6, 2026};

// Process 0 alone copies the fixtures into the working directory, and the tests then open them by
// bare name. The members are constructed in the order of their declaration: the directory comes
// before the copies made in the constructor body, and the console stream before the diagnostic
// stream that is built on it.
class RegressionProcesses : public MpiTest {
 protected:
  RegressionProcesses() : dir_(rank, "regression_processes"), diag_(console_, "r.xml", 4) {
    if (rank == 0) {
      for (const char* file : {"regression.ini", "stations3.txt", "regr.txt"}) {
        std::filesystem::copy_file(kFixtures + "/elevation_regression/" + file, file);
      }
      std::filesystem::copy_file(kFixtures + "/regional_superposition/superposition.ini", "superposition.ini");
    }
    // Holds the other processes back until process 0 has copied the inputs; without it they could
    // open a file that is absent or half written.
    MPI_Barrier(MPI_COMM_WORLD);
  }

  SharedDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
};

TEST_F(RegressionProcesses, OwnCellsEqualTheProfilesAndTheirMixes) {
  // Entry 0 is padding, so that stations count from 1.
  const double sx[] = {0, 1500, 3000, 4000}, sy[] = {0, 2500, 4500, 3000}, v[] = {0, 10, 9, 7};
  // Weights are the inverse squared distances. A point exactly on a station would divide by zero,
  // so the cells compared must not coincide with one.
  auto idw = [&](double x, double y) {
    double sum = 0, weights = 0;
    for (int32_t k = 1; k <= 3; ++k) {
      const double s = (x - sx[k]) * (x - sx[k]) + (y - sy[k]) * (y - sy[k]);
      sum += v[k] / s;
      weights += 1 / s;
    }
    return sum / weights;
  };
  // Both lines give 9 at 500 m, so it does not matter which branch takes the bound.
  auto fitted = [](double z) { return z <= 500 ? 11.5 - 0.005 * z : 37.0 / 3 - z / 150; };
  // The segments join without a jump: 13 at 500 m and 12.2 at 900 m.
  auto file = [](double z) { return z < 500 ? 15 - 0.004 * z : z > 900 ? 17.6 - 0.006 * z : 14 - 0.002 * z; };
  MeteoBasin basin(rank, size, "regression.ini", kModelTime);
  int32_t cells = 0;
  for (const char* name : {"p_edr", "p_edr_idw", "t_regr_idw"}) {
    auto m = basin.Make(&diag_, name);
    // These two methods take their profile from a fit, which has to exist before the time step is
    // interpolated.
    if (m->method == 10 || m->method == 11) m->CalcElevationRegression(0);
    m->InterpolateTimeStep(ModelDate{2026, 6, 1, 1, 0});
    for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
      for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
        if (!basin.Own(r, c)) continue;
        ++cells;
        const double z = MeteoBasin::Elevation(r, c);
        const double w = idw(MeteoBasin::X(c), MeteoBasin::Y(r));
        // The mixes take three quarters of the profile and one quarter of the distance weighting:
        // at 500 m with w = 8, method 11 expects 0.75 * 9 + 0.25 * 8 = 8.75.
        const double expected = m->method == 10   ? fitted(z)
                                : m->method == 11 ? 0.75 * fitted(z) + 0.25 * w
                                                  : 0.75 * file(z) + 0.25 * w;
        EXPECT_NEAR(m->resultGrid[r][c], expected, 1e-9) << name << " " << r << "," << c << " on " << rank;
      }
    }
    m->DeleteModule();
  }
  int32_t total = 0;
  // Collective, so every process must get here. The checks in the loop are EXPECTs, which do not
  // return on failure and so cannot leave the others waiting.
  MPI_Allreduce(&cells, &total, 1, MPI_INT32_T, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(total, 3 * 37) << "every valid cell computed once";
}

TEST_F(RegressionProcesses, OwnSuperposedCellsEqualTheReference) {
  MeteoBasin basin(rank, size, "superposition.ini", kModelTime);
  auto valid = [](int32_t r, int32_t c, double value) { return MeteoBasin::Valid(r, c) ? value : -9999.0; };
  // Pairs of region and weight; region 0 goes with weight 0 where the layer is absent.
  auto layer2 = [](int32_t c) {
    return c == 3 ? std::pair{1.0, 0.3} : c == 5 ? std::pair{3.0, 0.2} : std::pair{0.0, 0.0};
  };
  auto layer3 = [](int32_t r, int32_t c) { return r == 4 && c == 4 ? std::pair{3.0, 0.1} : std::pair{0.0, 0.0}; };
  basin.Add("regression_regions", [=](int32_t r, int32_t c) { return valid(r, c, c <= 2 ? 1 : c <= 5 ? 2 : 3); });
  // The first layer takes what the others leave, so the weights of a cell sum to 1: 0.7 + 0.3 in
  // column 3, 0.9 + 0.1 at cell (4, 4).
  basin.Add("regression_weights1",
            [=](int32_t r, int32_t c) { return valid(r, c, 1 - layer2(c).second - layer3(r, c).second); });
  basin.Add("regression_regions2", [=](int32_t r, int32_t c) { return valid(r, c, layer2(c).first); });
  basin.Add("regression_weights2", [=](int32_t r, int32_t c) { return valid(r, c, layer2(c).second); });
  basin.Add("regression_regions3", [=](int32_t r, int32_t c) { return valid(r, c, layer3(r, c).first); });
  basin.Add("regression_weights3", [=](int32_t r, int32_t c) { return valid(r, c, layer3(r, c).second); });
  basin.Add("precipitation", [=](int32_t r, int32_t c) { return valid(r, c, 1 + r + 0.1 * c); });
  basin.Add("precip_radar", [=](int32_t r, int32_t c) { return valid(r, c, 2 * r - 0.5 * c + 10); });
  std::vector<int32_t> lookup = {0, 1, 2, 3};
  // Starts nonzero, so the assertion below holds only if the constructor sets it to 0.
  int32_t result = -1;
  RegionalSuperposition s(result, &diag_, "RegionalSuperposition", basin.settings, basin.registry.data(), 200,
                          lookup.data(), 3, 3);
  ASSERT_EQ(result, 0);
  s.SuperposeTimeStep(ModelDate{2026, 6, 1, 1, 0});
  s.OutputSuperpositions();
  double** out = basin.gridList[s.FindGrid("precip_combined", false)].grid;
  std::ifstream expected(kFixtures + "/regional_superposition/expected.txt");
  int32_t r = 0, c = 0;
  double value = 0;
  while (expected >> r >> c >> value) {
    // Each process reads the whole reference but compares only the cells it owns.
    if (basin.Own(r, c)) {
      EXPECT_NEAR(out[r][c], value, 1e-12) << r << "," << c << " on " << rank;
    }
  }
  s.DeleteModule();
}

}  // namespace

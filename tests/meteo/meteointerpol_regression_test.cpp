// The regression methods of the interpolator on the test basin (tests/fixtures/elevation_regression):
// the fitted two-segment profile of method 10, its mix with distance weighting (method 11), the rows
// of a regression file in text and in binary (methods 2 and 3), the value at a point against the cell
// values, and the same grids on 1 and 4 threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "meteo/meteo_basin.h"
#include "meteo/meteointerpol.h"
#include "support/scratch_dir.h"

namespace meteointerpol_regression_test {

namespace {

const std::string kFixture = std::string(KALVO_FIXTURES_DIR "/elevation_regression");
const std::string kBasinFixture = std::string(KALVO_FIXTURES_DIR "/meteo_basin");
// Minute, hour, day, month and year of the start, then of the end: four hourly steps from 1:00 to
// 4:00.
const std::vector<int64_t> kModelTime = {0, 1, 1, 6, 2026, 0, 4, 1, 6, 2026};

// Station coordinates, altitudes and the rows of stations3.txt.
const double kStationX[] = {0, 1500, 3000, 4000};
// Index 0 is a filler in these arrays, because stations are counted from 1 as in the interpolator.
const double kStationY[] = {0, 2500, 4500, 3000};
// Row 0 holds the station values of step 1, row 1 those of step 2. The first entry of a row is
// again the filler.
const double kRows[][4] = {{0, 10, 9, 7}, {0, 11, 10.5, 8}};

// The elevation of the cells in these tests: 90 m to 1080 m, across the bounds of the profiles.
double Elevation(int32_t r, int32_t c) {
  return 150.0 * r + 40.0 * c - 100;
}

// Overwrites entry 2 of the grid list, the elevations, in the valid cells alone, so that the
// nodata cells stay as they are. It is called before Make, so the modules find these heights from
// the start.
void SetElevation(MeteoBasin& basin) {
  for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
    for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
      if (MeteoBasin::Valid(r, c)) basin.gridList[2].grid[r][c] = Elevation(r, c);
    }
  }
}

// Independent reference with weights 1 / squared distance. The stations lie on multiples of 500 m
// and the cell centres 250 m beside them, so the squared distance is at least 125000 and the
// division never meets a zero.
double InverseDistance(int32_t row, double x, double y) {
  double sum = 0, weights = 0;
  for (int32_t k = 1; k <= 3; ++k) {
    const double s = (x - kStationX[k]) * (x - kStationX[k]) + (y - kStationY[k]) * (y - kStationY[k]);
    sum += kRows[row][k] / s;
    weights += 1 / s;
  }
  return sum / weights;
}

// Grids of the steps: [step][row][column].
using Steps = std::vector<std::vector<std::vector<double>>>;

class RegressionMethods : public testing::Test {
 protected:
  RegressionMethods() : dir_("meteointerpol_regression_methods"), diag_(console_, "r.xml", 4) {
    for (const char* file : {"regression.ini", "stations3.txt", "regr.txt", "regr.bin"}) {
      std::filesystem::copy_file(kFixture + "/" + file, file, std::filesystem::copy_options::overwrite_existing);
    }
  }

  // Runs one variable over the four steps; check(step, row, column, value) for every valid cell.
  template <typename Check>
  Steps Run(const std::string& name, Check check) {
    // Each run builds its own basin and module, so runs with other names or thread counts start
    // from the same state and their grids can be compared.
    MeteoBasin basin(0, 1, "regression.ini", kModelTime);
    SetElevation(basin);
    auto m = basin.Make(&diag_, name);
    Steps steps;
    for (int32_t step = 1; step <= 4; ++step) {
      // The fit of methods 10 and 11 is a call of its own. It has to come after the row has been
      // read and before the step that uses it, hence once in each step.
      if (m->method == 10 || m->method == 11) m->CalcElevationRegression(0);
      m->InterpolateTimeStep(ModelDate{2026, 6, 1, step, 0});
      // One row and one column more than the basin, since cells count from 1; row 0 and column 0
      // stay 0 in each run and do not disturb the comparison of whole grids.
      auto& grid = steps.emplace_back(MeteoBasin::kRows + 1, std::vector<double>(MeteoBasin::kCols + 1));
      for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
        for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
          // The result may hold the cells of the row extents alone, so a cell is fetched through
          // the basin rather than by indexing the grid directly.
          grid[r][c] = basin.Held(*m, r, c);
          if (MeteoBasin::Valid(r, c)) check(step, r, c, grid[r][c]);
        }
      }
      m->ReadNextDataSet();
    }
    m->DeleteModule();
    return steps;
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
};

// The expected lines pass through the station values: in step 1, 10 at 300 m, 9 at 500 m and 7 at
// 800 m. The lower line gives 11.5 - 0.005 * 300 = 10, the upper one 37/3 - 800/150 = 7, and both
// give 9 at 500 m.
TEST_F(RegressionMethods, Method10WritesTheTwoSegmentProfileOfTheStations) {
  const Steps steps = Run("p_edr", [](int32_t step, int32_t r, int32_t c, double value) {
    const double z = Elevation(r, c);
    if (step == 1) {
      // Up to 500 m 11.5 - 0.005 z, above 12.333 - 0.006667 z.
      const double expected = z <= 500 ? 11.5 - 0.005 * z : 37.0 / 3 - z / 150;
      EXPECT_NEAR(value, expected, 1e-9) << r << "," << c;
    }
    if (step == 4) {
      EXPECT_NEAR(value, 9, 1e-12) << "equal values give their value";
    }
  });
  // Step 2: 11, 10.5 and 8: the lower line 11.75 - 0.0025 z (300 and 500 m), the upper line
  // 14.667 - 0.008333 z; they meet at 500 m.
  for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
    for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
      if (!MeteoBasin::Valid(r, c)) continue;
      const double z = Elevation(r, c);
      // The grids count from 0, so steps[1] is step 2. The cell in row 1, column 1 lies at 90 m
      // and expects 11.75 - 0.225 = 11.525.
      EXPECT_NEAR(steps[1][r][c], z <= 500 ? 11.75 - 0.0025 * z : 44.0 / 3 - z / 120, 1e-9) << r << "," << c;
      EXPECT_EQ(steps[2][r][c], steps[1][r][c]) << "no station value: the cell keeps its value";
    }
  }
}

TEST_F(RegressionMethods, Method11MixesTheProfileWithDistanceWeighting) {
  Run("p_edr_idw", [](int32_t step, int32_t r, int32_t c, double value) {
    // The expected mix is built on row 0 of the station values, which belongs to step 1 only.
    if (step != 1) return;
    const double z = Elevation(r, c);
    const double g = z <= 500 ? 11.5 - 0.005 * z : 37.0 / 3 - z / 150;
    const double w = InverseDistance(0, MeteoBasin::X(c), MeteoBasin::Y(r));
    EXPECT_NEAR(value, 0.75 * g + 0.25 * w, 1e-9) << r << "," << c;
  });
}

TEST_F(RegressionMethods, TextAndBinaryRegressionFilesGiveTheSameGrids) {
  // Three segments that meet at their bounds: both neighbours give 13 at 500 m and 12.2 at 900 m,
  // so it does not matter to which side a bound belongs.
  auto profile = [](double z) {
    return z < 500 ? 15 - 0.004 * z : z > 900 ? 17.6 - 0.006 * z : 14 - 0.002 * z;
  };
  const Steps text = Run("t_regr", [&](int32_t step, int32_t r, int32_t c, double value) {
    const double z = Elevation(r, c);
    // In step 2 a plane in x and y takes the place of the constant 15 and shifts the whole
    // profile. At x = 1250, y = 2250 it is 1.5 + 1.25 - 1.125 = 1.625.
    const double t = 1.5 + 0.001 * MeteoBasin::X(c) - 0.0005 * MeteoBasin::Y(r);
    if (step == 1) {
      EXPECT_NEAR(value, profile(z), 1e-9) << r << "," << c;
    }
    if (step == 2) {
      EXPECT_NEAR(value, profile(z) - 15 + t, 1e-9) << r << "," << c;
    }
  });
  const Steps binary = Run("t_regr_bin", [](int32_t, int32_t, int32_t, double) {});
  // Exact equality, cell by cell over the four steps: the text form must not lose a digit against
  // the binary one.
  EXPECT_EQ(text, binary);
  for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
    for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
      EXPECT_EQ(text[2][r][c], text[1][r][c]) << "a row without regression keeps the cells";
    }
  }
  Run("t_regr_idw", [&](int32_t step, int32_t r, int32_t c, double value) {
    if (step != 1) return;
    const double w = InverseDistance(0, MeteoBasin::X(c), MeteoBasin::Y(r));
    EXPECT_NEAR(value, 0.75 * profile(Elevation(r, c)) + 0.25 * w, 1e-9) << r << "," << c;
  });
}

TEST_F(RegressionMethods, GridsAreTheSameWithOneAndFourThreads) {
  // The thread count outlives the test, so it is kept here and set back after the loop.
  const int threads = omp_get_max_threads();
  for (const char* name : {"p_edr", "p_edr_idw", "t_regr_idw"}) {
    omp_set_num_threads(1);
    const Steps one = Run(name, [](int32_t, int32_t, int32_t, double) {});
    omp_set_num_threads(4);
    const Steps four = Run(name, [](int32_t, int32_t, int32_t, double) {});
    EXPECT_EQ(one, four) << name;
  }
  omp_set_num_threads(threads);
}

// ValueAtPoint takes coordinates and an altitude instead of a cell. Given those of a cell centre
// it has to agree with the grid that the step before it has filled, for the methods of both
// control files.
TEST_F(RegressionMethods, TheValueAtACellsCoordinatesIsTheCellsValue) {
  for (const char* file : {"meteo.ini", "stations.txt"}) {
    std::filesystem::copy_file(kBasinFixture + "/" + file, file, std::filesystem::copy_options::overwrite_existing);
  }
  struct Set {
    const char* control;
    std::vector<const char*> names;
  };
  const Set sets[] = {
      {"meteo.ini", {"t_idw", "t_aniso", "t_w1", "t_thiessen", "t_lapse", "p_lapse", "t_w2x"}},
      {"regression.ini", {"p_edr", "p_edr_idw", "t_regr", "t_regr_idw"}},
  };
  int32_t compared = 0;
  for (const Set& set : sets) {
    MeteoBasin basin(0, 1, set.control, kModelTime);
    SetElevation(basin);
    for (const char* name : set.names) {
      auto m = basin.Make(&diag_, name);
      // Working space for ValueAtPoint, well above the 8 stations of the larger station file.
      std::vector<double> buffer(64);
      for (int32_t step = 1; step <= 2; ++step) {
        if (m->method == 10 || m->method == 11) m->CalcElevationRegression(0);
        m->InterpolateTimeStep(ModelDate{2026, 6, 1, step, 0});
        for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
          for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
            if (!MeteoBasin::Valid(r, c)) continue;
            const double point = m->ValueAtPoint(buffer.data(), MeteoBasin::X(c), MeteoBasin::Y(r),
                                                 basin.gridList[2].grid[r][c]);
            // A point without a value keeps the missing marker; the cell has it scaled and limited.
            if (point < -m->nodataThreshold) continue;
            ++compared;
            EXPECT_NEAR(point, m->resultGrid[r][c], 1e-9) << name << " step " << step << " cell " << r << "," << c;
          }
        }
        m->ReadNextDataSet();
      }
      m->DeleteModule();
    }
  }
  // 11 variables * 2 steps * 37 cells are 814 points. More than 794 must have been compared, so at
  // most 19 may be skipped for want of a value and the test cannot pass on skipped points alone.
  EXPECT_GT(compared, 11 * 2 * 37 - 20);
}

}  // namespace

}  // namespace meteointerpol_regression_test

// The spline kernels and TSplines without a basin: one natural spline against the exact rational
// recomputation of tests/fixtures/mesh_splines/reference.py, the lattice of a 3 x 4 mesh, a linear
// field reproduced at every cell's lattice node, a missing mesh node splitting the splines, and equal
// abscissae stopping with 82.
#include "meteo/tsplines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "support/console_text.h"

namespace tsplines_test {

namespace {

constexpr double kNodata = -9999;

// A grid of rows x columns doubles as row pointers, index 0 unused.
struct Grid {
  Grid(int32_t rows, int32_t columns, double fill = 0)
      : values(static_cast<size_t>(rows + 1) * static_cast<size_t>(columns + 1), fill),
        rowPointers(static_cast<size_t>(rows) + 1) {
    for (int32_t r = 0; r <= rows; ++r) rowPointers[r] = values.data() + static_cast<size_t>(r) * (columns + 1);
  }
  double** get() { return rowPointers.data(); }
  std::vector<double> values;
  std::vector<double*> rowPointers;
};

TEST(SplineKernels, NaturalSplineEqualsTheExactRecomputation) {
  const std::vector<double> x{0, 0, 1.5, 2.5, 4, 7, 8, 0};
  const std::vector<double> y{0, 1, -2, 0.5, 3, 2, -1, kNodata};
  std::vector<double> y2(8, 0), work(8, 0);
  ASSERT_TRUE(spline_kernels::SecondDerivatives(x.data(), y.data(), 1, 6, y2.data(), work.data(), 1e30, 1e30));
  std::ifstream in(KALVO_FIXTURES_DIR "/mesh_splines/reference.txt");
  ASSERT_TRUE(in.good());
  std::string kind;
  int32_t checked = 0;
  int32_t klo = 5;  // any start bracket
  while (in >> kind) {
    if (kind == "second") {
      int32_t i = 0;
      double expected = 0;
      in >> i >> expected;
      EXPECT_NEAR(y2[i], expected, 1e-12) << i;
    } else {
      double t = 0;
      double expected = 0;
      in >> t >> expected;
      double value = 0;
      EXPECT_EQ(spline_kernels::Evaluate(x.data(), y.data(), y2.data(), 6, t, kNodata, kNodata, klo, value),
                spline_kernels::SplineOutcome::kValue)
          << t;
      EXPECT_NEAR(value, expected, 1e-12) << t;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 16);
  double value = 0;
  EXPECT_EQ(spline_kernels::Evaluate(x.data(), y.data(), y2.data(), 6, 8.001, kNodata, kNodata, klo, value),
            spline_kernels::SplineOutcome::kOutside);
  EXPECT_EQ(value, kNodata);
  EXPECT_EQ(spline_kernels::Evaluate(x.data(), y.data(), y2.data(), 6, -0.001, kNodata, -1, klo, value),
            spline_kernels::SplineOutcome::kOutside);
  EXPECT_EQ(value, -1);
  // A missing value at a bracket end.
  std::vector<double> missing = y;
  missing[3] = kNodata;
  EXPECT_EQ(spline_kernels::Evaluate(x.data(), missing.data(), y2.data(), 6, 2, kNodata, 7, klo, value),
            spline_kernels::SplineOutcome::kOutside);
  EXPECT_EQ(value, 7);
  // Equal abscissae.
  const std::vector<double> equal{0, 1, 1, 2};
  EXPECT_FALSE(spline_kernels::SecondDerivatives(equal.data(), y.data(), 1, 3, y2.data(), work.data(), 1e30, 1e30));
}

// A 3 x 4 mesh of 10 km (x 110..140 km, y 200..220 km) over 1 km cells: 26 rows and 36 columns from
// (107 km, 197 km), cell coordinates at the cells' lower-left corners plus 100 m.
class SplineMesh : public testing::Test {
 protected:
  static constexpr int32_t kM = 3;
  static constexpr int32_t kH = 4;
  static constexpr int32_t kRows = 26;
  static constexpr int32_t kCols = 36;

  SplineMesh()
      : meshX(kM, kH), meshY(kM, kH), values(kM, kH, kNodata), second(kM, kH), cellX(kRows, kCols, kNodata),
        cellY(kRows, kCols, kNodata), zones(kRows, kCols, kNodata), result(kRows, kCols), diag_(console_, "s.xml", 4) {
    for (int32_t r = 1; r <= kM; ++r) {
      for (int32_t c = 1; c <= kH; ++c) {
        meshX.get()[r][c] = 100000 + 10000 * c;
        meshY.get()[r][c] = 200000 + 10000 * (kM - r);
      }
    }
    for (int32_t r = 1; r <= kRows; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) {
        if (r == 1 && c < 4) continue;  // outside the basin
        zones.get()[r][c] = 1;
        cellX.get()[r][c] = 107000 + (c - 1) * 1000 + 100;
        cellY.get()[r][c] = 197000 + (kRows - r) * 1000 + 100;
      }
    }
  }

  TSplines Make(int32_t firstRow = 1, int32_t lastRow = kRows) {
    return TSplines(meshX.get(), meshY.get(), cellX.get(), cellY.get(), kM, 110000, 200000, 10000, 10000, kNodata,
                    100000, 190000, 1000, kH, kRows, kCols, kNodata, 0, 1.0, 0, zones.get(), firstRow, lastRow,
                    &diag_);
  }

  static double Linear(double x, double y) { return 5 + 3e-4 * (x - 100000) - 2e-4 * (y - 200000); }

  Grid meshX, meshY, values, second, cellX, cellY, zones, result;
  std::ostringstream console_;
  DiagStream diag_;
};

TEST_F(SplineMesh, LatticeAndWindowOfA3By4Mesh) {
  TSplines splines = Make();
  EXPECT_EQ(splines.LatticeRows(), 21);
  EXPECT_EQ(splines.LatticeColumns(), 31);
  EXPECT_EQ(splines.LatticeXMin(), 110000);
  EXPECT_EQ(splines.LatticeYMin(), 200000);
  // Valid cells on the lattice: rows of y 200.1 .. 220.1 km (lattice rows 21 .. 1), columns of x
  // 110.1 .. 140.1 km (lattice columns 1 .. 31); widened by one within the lattice.
  EXPECT_EQ(splines.WindowFirstRow(), 1);
  EXPECT_EQ(splines.WindowLastRow(), 21);
  EXPECT_EQ(splines.WindowFirstColumn(), 1);
  EXPECT_EQ(splines.WindowLastColumn(), 31);
  // A band of rows 10..12 (y 212.1 .. 210.1 km: lattice rows 8..10) gives the window 7..11.
  TSplines band = Make(10, 12);
  EXPECT_EQ(band.WindowFirstRow(), 7);
  EXPECT_EQ(band.WindowLastRow(), 11);
  // A cell just right of a lattice column maps to it; y rounds to the nearest lattice row.
  EXPECT_EQ(splines.LatticeColumnOf(110000 + 4 * 1000 + 1), 5);
  EXPECT_EQ(splines.LatticeRowOf(200000 + 3 * 1000 + 499), 18);
  EXPECT_EQ(splines.LatticeRowOf(200000 + 3 * 1000 + 501), 17);
}

TEST_F(SplineMesh, LinearFieldIsReproducedAtEveryCellsLatticeNode) {
  for (int32_t r = 1; r <= kM; ++r) {
    for (int32_t c = 1; c <= kH; ++c) values.get()[r][c] = Linear(meshX.get()[r][c], meshY.get()[r][c]);
  }
  for (const auto& band : {std::pair<int32_t, int32_t>{1, kRows}, {9, 17}}) {
    TSplines splines = Make(band.first, band.second);
    splines.PrepareLineSplines(values.get(), second.get());
    for (int32_t r = 1; r <= kM; ++r) {
      for (int32_t c = 1; c <= kH; ++c) EXPECT_NEAR(second.get()[r][c], 0, 1e-15);
    }
    splines.InterpolateGrid(values.get(), second.get(), result.get());
    int32_t inside = 0;
    for (int32_t r = band.first; r <= band.second; ++r) {
      for (int32_t c = 1; c <= kCols; ++c) {
        const double x = cellX.get()[r][c];
        const double y = cellY.get()[r][c];
        const bool valid = zones.get()[r][c] > 0;
        // Lattice columns truncate (x in 109..141 km), lattice rows round (y in 198.5..220.5 km).
        const bool onMesh = valid && x > 109000 && x < 141000 && y > 198500 && y < 220500;
        const double value = result.get()[r][c];
        if (!onMesh) {
          EXPECT_EQ(value, kNodata) << r << " " << c;
          continue;
        }
        const double nodeX = 110000 + (splines.LatticeColumnOf(x) - 1) * 1000.0;
        const double nodeY = 200000 + (21 - splines.LatticeRowOf(y)) * 1000.0;
        EXPECT_NEAR(value, Linear(nodeX, nodeY), 1e-9) << r << " " << c;
        ++inside;
      }
    }
    EXPECT_EQ(inside, band.first == 1 ? 22 * 32 : 9 * 32);
  }
}

TEST_F(SplineMesh, AMissingNodeSplitsTheColumnAndTheRows) {
  for (int32_t r = 1; r <= kM; ++r) {
    for (int32_t c = 1; c <= kH; ++c) values.get()[r][c] = Linear(meshX.get()[r][c], meshY.get()[r][c]);
  }
  values.get()[2][2] = kNodata;  // column 2 keeps two single nodes: no spline anywhere in it
  TSplines splines = Make();
  splines.PrepareLineSplines(values.get(), second.get());
  EXPECT_EQ(second.get()[2][2], kNodata);
  EXPECT_EQ(second.get()[1][2], 0);
  splines.InterpolateGrid(values.get(), second.get(), result.get());
  // Rows split into column 1 alone (no spline) and columns 3 and 4: only x in 130..140 km has values.
  for (int32_t r = 5; r <= 24; ++r) {
    for (int32_t c = 1; c <= kCols; ++c) {
      const double x = cellX.get()[r][c];
      const double value = result.get()[r][c];
      if (x >= 130000 && x < 141000) {
        EXPECT_NE(value, kNodata) << r << " " << c;
      } else {
        EXPECT_EQ(value, kNodata) << r << " " << c;
      }
    }
  }
}

TEST_F(SplineMesh, EqualAbscissaeStopWith82) {
  TSplines splines = Make();
  const std::vector<double> xa{0, 1, 2, 2};
  const std::vector<double> ya{0, 1, 2, 3};
  const std::vector<double> y2{0, 0, 0, 0};
  int32_t klo = 1;
  int32_t khi = 2;
  double result = 0;
  int code = 0;
  try {
    splines.SplineValue(xa.data(), ya.data(), klo, khi, y2.data(), 2, kNodata, kNodata, 3, result);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 82);
  EXPECT_NE(ConsoleText(console_.str()).find("for the 1-D-Splineevaluation are the same!"), std::string::npos);
}

}  // namespace

}  // namespace tsplines_test

// The mesh kernels without a basin: the direction and spacing of unturned and turned meshes, the
// corner stations of cells in each quadrant of their nearest station, the bilinear value (exact for
// a + bx + cy + dxy, in the turned frame too) with its fall-back cases, and the mesh columns.
#include "meteo/mesh_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meteo/meteointerpol_kernels.h"

namespace {

constexpr double kDegree = 3.14159265359 / 180;
constexpr double kXll = 50000;
constexpr double kYll = 80000;

// A mesh of rows x columns stations (row by row from the top, 1-based) with the given spacing and
// lower-left station, turned by angle degrees about (kXll, kYll); xr, yr turned back.
struct Mesh {
  Mesh(int32_t rows, int32_t columns, double spacing, double left, double bottom, double angle = 0) {
    x.push_back(0);
    y.push_back(0);
    for (int32_t r = 1; r <= rows; ++r) {
      for (int32_t c = 1; c <= columns; ++c) {
        double tx = 0;
        double ty = 0;
        // Turning by -(-angle) puts the point at +angle.
        meteo_kernels::RotatePoint(left + (c - 1) * spacing, bottom + (rows - r) * spacing, kXll, kYll,
                                   -angle * kDegree, tx, ty);
        x.push_back(tx);
        y.push_back(ty);
      }
    }
    count = rows * columns;
    xr = x;
    yr = y;
    for (int32_t k = 1; k <= count; ++k) meteo_kernels::RotatePoint(x[k], y[k], kXll, kYll, angle * kDegree, xr[k], yr[k]);
  }
  int32_t count = 0;
  std::vector<double> x, y, xr, yr;
};

TEST(MeshKernels, OrientationAndSpacingOfUnturnedAndTurnedMeshes) {
  struct Case {
    const char* name;
    double angle;
    double alpha;
    double ratio;
  };
  const Case cases[] = {{"unturned", 0, 0, 1}, {"turned by 20 degrees", 20, 20, 0.995}, {"turned by -10", -10, -10, 0.995}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh mesh(4, 5, 10000, 60000, 90000, c.angle);
    const mesh_kernels::MeshOrientation orientation =
        mesh_kernels::DetectMeshOrientation(mesh.count, mesh.x.data(), mesh.y.data());
    EXPECT_NEAR(orientation.alpha, c.alpha, 1e-6);
    EXPECT_EQ(orientation.ratio, c.ratio);
    // Spacing in the frame turned by the detected angle.
    std::vector<double> xr = mesh.x;
    std::vector<double> yr = mesh.y;
    for (int32_t k = 1; k <= mesh.count; ++k) {
      meteo_kernels::RotatePoint(mesh.x[k], mesh.y[k], kXll, kYll, orientation.alpha * kDegree, xr[k], yr[k]);
    }
    const mesh_kernels::MeshSpacing spacing = mesh_kernels::CalcMeshSpacing(mesh.count, xr.data(), yr.data());
    EXPECT_NEAR(spacing.horizontal, 10000, 1e-6);
    EXPECT_NEAR(spacing.vertical, 10000, 1e-6);
  }
}

TEST(MeshKernels, OrientationWithoutNeighboursAndSpacingWithoutPairs) {
  // One station: no neighbour, no direction, no spacing.
  const std::vector<double> one{0, 100};
  const mesh_kernels::MeshOrientation single = mesh_kernels::DetectMeshOrientation(1, one.data(), one.data());
  EXPECT_EQ(single.alpha, 0);
  EXPECT_EQ(single.ratio, 1);
  const mesh_kernels::MeshSpacing none = mesh_kernels::CalcMeshSpacing(1, one.data(), one.data());
  EXPECT_EQ(none.horizontal, -9999);
  EXPECT_EQ(none.vertical, -9999);
  // Two stations side by side: the second is skipped as a mutual pair and stays out of the histogram;
  // the first points east.
  const std::vector<double> x{0, 0, 1000};
  const std::vector<double> y{0, 500, 500};
  const mesh_kernels::MeshOrientation pair = mesh_kernels::DetectMeshOrientation(2, x.data(), y.data());
  EXPECT_EQ(pair.alpha, 0);
  const mesh_kernels::MeshSpacing row = mesh_kernels::CalcMeshSpacing(2, x.data(), y.data());
  EXPECT_EQ(row.horizontal, 1000);
  EXPECT_EQ(row.vertical, -9999);
}

TEST(MeshKernels, CornersInEachQuadrantOfTheNearestStation) {
  // 3 x 3 stations 10 km apart: numbers 1 2 3 / 4 5 6 / 7 8 9 from the top, station 5 at (70000, 100000).
  const Mesh mesh(3, 3, 10000, 60000, 90000);
  struct Case {
    const char* name;
    double dx, dy;  // cell from station 5
    int32_t ur, ul, ll, lr;
  };
  const Case cases[] = {
      {"station upper-left", 2000, -3000, 6, 5, 8, 9},
      {"station lower-left", 2000, 3000, 3, 2, 5, 6},
      {"station lower-right", -2000, 3000, 2, 1, 4, 5},
      {"station upper-right", -2000, -3000, 5, 4, 7, 8},
      {"station exactly on the cell: lower-left", 0, 0, 3, 2, 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mesh_kernels::CellCorners corners = mesh_kernels::ChooseCorners(
        mesh.count, mesh.xr.data(), mesh.yr.data(), 10000, 10000, 70000 + c.dx, 100000 + c.dy);
    EXPECT_EQ(corners.upperRight, c.ur);
    EXPECT_EQ(corners.upperLeft, c.ul);
    EXPECT_EQ(corners.lowerLeft, c.ll);
    EXPECT_EQ(corners.lowerRight, c.lr);
  }
  // 2 km east and 3 km south of station 5, which is the upper-left corner: t = 0.2, u = 0.3.
  const mesh_kernels::CellCorners corners =
      mesh_kernels::ChooseCorners(mesh.count, mesh.xr.data(), mesh.yr.data(), 10000, 10000, 72000, 97000);
  double t = 0;
  double u = 0;
  ASSERT_TRUE(mesh_kernels::BilinearWeights(corners, mesh.xr.data(), mesh.yr.data(), 72000, 97000, t, u));
  EXPECT_NEAR(t, 0.2, 1e-12);
  EXPECT_NEAR(u, 0.3, 1e-12);
  // East of the mesh: no upper-right and lower-right corner; with no first corner the second search
  // finds none either.
  const mesh_kernels::CellCorners edge =
      mesh_kernels::ChooseCorners(mesh.count, mesh.xr.data(), mesh.yr.data(), 10000, 10000, 82000, 97000);
  EXPECT_EQ(edge.upperLeft, 6);
  EXPECT_EQ(edge.lowerLeft, 9);
  EXPECT_EQ(edge.upperRight, 0);
  EXPECT_EQ(edge.lowerRight, 0);
  // Without spacing every box is empty.
  const mesh_kernels::CellCorners blind =
      mesh_kernels::ChooseCorners(mesh.count, mesh.xr.data(), mesh.yr.data(), -9999, -9999, 72000, 97000);
  EXPECT_EQ(blind.upperLeft, 5);
  EXPECT_EQ(blind.lowerLeft + blind.lowerRight + blind.upperRight, 0);
}

TEST(MeshKernels, BilinearValueReproducesABilinearFieldInTheTurnedFrame) {
  auto f = [](double x, double y) { return 3 + 2e-4 * (x - 60000) - 1e-4 * (y - 90000) + 1e-9 * (x - 60000) * (y - 90000); };
  for (double angle : {0.0, 20.0}) {
    SCOPED_TRACE(angle);
    const Mesh mesh(4, 5, 10000, 60000, 90000, angle);
    std::vector<double> values(static_cast<size_t>(mesh.count) + 1, 0);
    for (int32_t k = 1; k <= mesh.count; ++k) values[k] = f(mesh.xr[k], mesh.yr[k]);
    int32_t cells = 0;
    for (double x = 60500; x < 100000; x += 1700) {
      for (double y = 90300; y < 120000; y += 1300) {
        const mesh_kernels::CellCorners corners =
            mesh_kernels::ChooseCorners(mesh.count, mesh.xr.data(), mesh.yr.data(), 10000, 10000, x, y);
        double value = 0;
        ASSERT_TRUE(mesh_kernels::BilinearValue(corners, mesh.xr.data(), mesh.yr.data(), values.data(), 9999, x, y,
                                                value))
            << x << " " << y;
        EXPECT_NEAR(value, f(x, y), 1e-9) << x << " " << y;
        ++cells;
      }
    }
    EXPECT_EQ(cells, 24 * 23);
  }
}

TEST(MeshKernels, MissingCornerValuesAndDegenerateCellsGiveNoBilinearValue) {
  const Mesh mesh(3, 3, 10000, 60000, 90000);
  std::vector<double> values{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const mesh_kernels::CellCorners corners{6, 5, 8, 9};
  double value = 0;
  ASSERT_TRUE(mesh_kernels::BilinearValue(corners, mesh.xr.data(), mesh.yr.data(), values.data(), 9999, 72000, 97000,
                                          value));
  // 5 (1 - t)(1 - u) + 6 t (1 - u) + 8 (1 - t) u + 9 t u with t = 0.2, u = 0.3.
  EXPECT_NEAR(value, 5 * 0.56 + 6 * 0.14 + 8 * 0.24 + 9 * 0.06, 1e-12);
  values[8] = -10000;  // below -N
  EXPECT_FALSE(mesh_kernels::BilinearValue(corners, mesh.xr.data(), mesh.yr.data(), values.data(), 9999, 72000,
                                           97000, value));
  values[8] = -9999;  // -N itself is a value
  EXPECT_TRUE(mesh_kernels::BilinearValue(corners, mesh.xr.data(), mesh.yr.data(), values.data(), 9999, 72000, 97000,
                                          value));
  // One station on all four corners: its value.
  EXPECT_TRUE(mesh_kernels::BilinearValue({4, 4, 4, 4}, mesh.xr.data(), mesh.yr.data(), values.data(), 9999, 0, 0,
                                          value));
  EXPECT_EQ(value, 4);
  // Upper corners at the same x.
  EXPECT_FALSE(mesh_kernels::BilinearValue({5, 5, 8, 9}, mesh.xr.data(), mesh.yr.data(), values.data(), 9999, 72000,
                                           97000, value));
}

TEST(MeshKernels, StationsOrderIntoColumnsFromTheTopOrAreRefused) {
  // Stations 3 x 4 in a shuffled file order.
  const Mesh mesh(3, 4, 10000, 60000, 90000, 0);
  const std::vector<int32_t> order{0, 7, 2, 12, 5, 1, 9, 11, 3, 6, 10, 4, 8};
  std::vector<double> xr(13), yr(13);
  for (int32_t k = 1; k <= 12; ++k) {
    xr[k] = mesh.xr[order[k]];
    yr[k] = mesh.yr[order[k]];
  }
  std::vector<std::vector<int32_t>> columns;
  ASSERT_TRUE(mesh_kernels::OrderMeshColumns(12, xr.data(), yr.data(), 10000, 10000, columns));
  ASSERT_EQ(columns.size(), 4u);
  for (int32_t c = 0; c < 4; ++c) {
    ASSERT_EQ(columns[c].size(), 3u);
    for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(order[columns[c][r]], r * 4 + c + 1) << r << " " << c;
  }
  // Without the last station one column is short.
  EXPECT_FALSE(mesh_kernels::OrderMeshColumns(11, xr.data(), yr.data(), 10000, 10000, columns));
}

}  // namespace

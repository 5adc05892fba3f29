// The mesh methods of the interpolator on the meteo_basin grid (6 x 7 cells of 500 m, cell
// coordinates at the cell centres) with stations written here: bilinear (5) and spline (7) values of
// a linear field, the fall-back to distance weighting for a missing station and outside the mesh,
// the spacing log lines, and the meshes that the splines refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/memory_handling.h"
#include "meteo/meteo_basin.h"
#include "meteo/meteointerpol.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

const std::vector<int64_t> kModelTime = {0, 1, 1, 6, 2026, 0, 2, 1, 6, 2026};

double Field(double x, double y) { return 2 + 1e-3 * x - 2e-3 * y; }

// Stations at the given points (1-based lists), two hourly rows of Field, the second with the
// station `missing` absent (0: none).
std::string StationFile(const std::vector<double>& xs, const std::vector<double>& ys, int32_t missing) {
  std::ostringstream out;
  out << "mesh\nYY MM DD HH";
  for (size_t k = 0; k < xs.size(); ++k) out << " 500";
  out << "\nYY MM DD HH";
  for (double x : xs) out << " " << x;
  out << "\nYY MM DD HH";
  for (double y : ys) out << " " << y;
  out << "\nYY MM DD HH";
  for (size_t k = 0; k < xs.size(); ++k) out << " s" << k;
  out << "\n";
  for (int32_t hour = 1; hour <= 2; ++hour) {
    out << "2026 6 1 " << hour;
    for (size_t k = 0; k < xs.size(); ++k) {
      const bool absent = hour == 2 && static_cast<int32_t>(k) + 1 == missing;
      out.precision(17);
      out << " " << (absent ? -9999.0 : Field(xs[k], ys[k]));
    }
    out << "\n";
  }
  return out.str();
}

std::string Section(const std::string& name, int32_t method, const std::string& file) {
  return "[" + name + "]\n" + std::to_string(method) + "\n" + file +
         "\nnone\nout.grd\n0\n1.0\nstat.txt 0\n999\n2\n0\n1e6\n0\n1\n-60\n-60\n60\n60\n0\n";
}

class MeteoMesh : public testing::Test {
 protected:
  MeteoMesh() : dir_("meteointerpol_mesh"), diag_(console_, "mesh.xml", 4) {
    // 3 x 3 stations 1 km apart, x 1500..3500, y 2500..4500, listed from the bottom row.
    for (double y : {2500.0, 3500.0, 4500.0}) {
      for (double x : {1500.0, 2500.0, 3500.0}) {
        xs_.push_back(x);
        ys_.push_back(y);
      }
    }
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<double> xs_, ys_;
};

TEST_F(MeteoMesh, BilinearAndSplineValuesOfALinearFieldWithTheirFallBacks) {
  WriteFile("mesh.txt", StationFile(xs_, ys_, 5));  // station 5, the middle one, absent in step 2
  WriteFile("mesh.ini", Section("bil", 5, "mesh.txt") + Section("spl", 7, "mesh.txt"));
  MeteoBasin basin(0, 1, "mesh.ini", kModelTime);
  auto bilinear = basin.Make(&diag_, "bil");
  auto spline = basin.Make(&diag_, "spl");
  const std::string console = ConsoleText(console_.str());
  EXPECT_NE(console.find("calculating average horizontal and vertical distance to the next station..."),
            std::string::npos);
  EXPECT_NE(console.find("avg. horizontal distance: 1000 m"), std::string::npos) << console;
  EXPECT_NE(console.find("avg. vertical   distance: 1000 m"), std::string::npos);
  EXPECT_NE(console.find("choosing look-up-stations..."), std::string::npos);
  EXPECT_EQ(bilinear->anisotropyRatio, 1);
  EXPECT_EQ(spline->meshRows, 3);
  EXPECT_EQ(spline->meshColumns, 3);
  EXPECT_EQ(spline->splineMeshStations[1][1], 7);  // top left
  EXPECT_EQ(spline->splineMeshStations[3][3], 3);  // bottom right

  // The splines over the mesh fill whole rows of the result.
  for (auto* m : {bilinear.get(), spline.get()}) EXPECT_FALSE(memory_handling::IsExtentGrid(m->resultGrid));
  std::vector<double> buffer(10, 0);
  for (int32_t step = 1; step <= 2; ++step) {
    for (auto* m : {bilinear.get(), spline.get()}) m->InterpolateTimeStep(ModelDate{2026, 6, 1, step, 0});
    int32_t inside = 0;
    for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
      for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
        if (!MeteoBasin::Valid(r, c)) continue;
        const double x = MeteoBasin::X(c);
        const double y = MeteoBasin::Y(r);
        const double idw = bilinear->InverseDistance(0, buffer.data(), x, y);
        const bool onMesh = x >= 1500 && x < 3500 && y >= 2500 && y < 4500;
        SCOPED_TRACE(testing::Message() << "step " << step << " cell " << r << "," << c);
        if (!onMesh) {
          EXPECT_EQ(bilinear->resultGrid[r][c], idw);
        } else if (step == 1) {
          EXPECT_NEAR(bilinear->resultGrid[r][c], Field(x, y), 1e-9);
        } else {
          // Every mesh cell has the middle station as a corner.
          EXPECT_EQ(bilinear->resultGrid[r][c], idw);
        }
        // The spline lattice starts at (1500, 2500) with 500 m steps; a cell takes the node of
        // its truncated x and rounded y distance from there, nodes 0..4 steps away having values.
        const double column = std::trunc((x - 1500) / 500);
        const double row = std::trunc((y - 2500) / 500 + 0.4999);
        const bool onLattice = column >= 0 && column <= 4 && row >= 0 && row <= 4;
        if (!onLattice || step == 2) {
          // Step 2: the middle column and row lose their splines; no row spline spans the mesh.
          EXPECT_EQ(spline->resultGrid[r][c], spline->InverseDistance(0, buffer.data(), x, y));
        } else {
          EXPECT_NEAR(spline->resultGrid[r][c], Field(1500 + 500 * column, 2500 + 500 * row), 1e-9);
          ++inside;
        }
      }
    }
    if (step == 1) {
      EXPECT_EQ(inside, 32);
    }
    for (auto* m : {bilinear.get(), spline.get()}) m->ReadNextDataSet();
  }
  bilinear->DeleteModule();
  spline->DeleteModule();
}

TEST_F(MeteoMesh, TwoFileMethodsCombineTheirFallBacksAndKeepTheMissingMarker) {
  WriteFile("mesh.txt", StationFile(xs_, ys_, 5));
  const std::string wide = "-1e9\n-1e9\n1e9\n1e9\n0\n";
  // Method 6 with a maximum distance of 100 m: no distance weighting outside the mesh.
  WriteFile("two.ini", "[big]\n6\nmesh.txt\nmesh.txt\nnone\nout.grd\n0\n1.0\nstat.txt 0\n999\n2\n0\n100\n0\n1\n" +
                           wide + "[spr]\n8\nmesh.txt\nmesh.txt\nnone\nout.grd\n0\n1.0\nstat.txt 0\n999\n2\n0\n1e6\n0\n1\n" +
                           wide);
  MeteoBasin basin(0, 1, "two.ini", kModelTime);
  auto bigres = basin.Make(&diag_, "big");
  auto splineres = basin.Make(&diag_, "spr");
  std::vector<double> buffer(10, 0);
  for (int32_t step = 1; step <= 2; ++step) {
    for (auto* m : {bigres.get(), splineres.get()}) m->InterpolateTimeStep(ModelDate{2026, 6, 1, step, 0});
    for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
      for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
        if (!MeteoBasin::Valid(r, c)) continue;
        SCOPED_TRACE(testing::Message() << "step " << step << " cell " << r << "," << c);
        const double x = MeteoBasin::X(c);
        const double y = MeteoBasin::Y(r);
        const double z = MeteoBasin::Elevation(r, c);
        const bool onMesh = x >= 1500 && x < 3500 && y >= 2500 && y < 4500;
        if (step == 1 && onMesh) {
          EXPECT_NEAR(bigres->resultGrid[r][c], Field(x, y) * (1 + z), 1e-6);
        } else {
          // Both files without a value: the missing marker, not a sum of markers.
          EXPECT_EQ(bigres->resultGrid[r][c], -1000);
        }
        if (step == 2) {
          // No spline anywhere: each file by distance weighting, combined by elevation.
          const double idw = splineres->InverseDistance(0, buffer.data(), x, y);
          EXPECT_NEAR(splineres->resultGrid[r][c], idw + z * idw, 1e-9);
        }
      }
    }
    for (auto* m : {bigres.get(), splineres.get()}) m->ReadNextDataSet();
  }
  bigres->DeleteModule();
  splineres->DeleteModule();
}

TEST_F(MeteoMesh, SplinesRefuseMeshesOfUnequalColumnsAndOfOneRow) {
  struct Case {
    const char* name;
    std::vector<double> xs, ys;
    std::string text;
  };
  std::vector<double> shortX = xs_;
  std::vector<double> shortY = ys_;
  shortX.erase(shortX.begin() + 4);  // the middle station: its column splits
  shortY.erase(shortY.begin() + 4);
  const Case cases[] = {
      {"unequal columns", shortX, shortY, "in each column, whereas the total number of both, rows \nand columns"},
      {"one row", {1500, 2500, 3500}, {3000, 3000, 3000}, "form a mesh of 1 row(s) and 3 column(s)"},
      // No horizontal spacing: the boxes above and below are empty as well.
      {"one column", {2000, 2000}, {2500, 3500}, "form a mesh of 1 row(s) and 2 column(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("mesh.txt", StationFile(c.xs, c.ys, 0));
    WriteFile("mesh.ini", Section("spl", 8, "mesh.txt\nmesh.txt"));
    MeteoBasin basin(0, 1, "mesh.ini", kModelTime);
    EXPECT_EQ(ThrownCode(console_, [&] { basin.Make(&diag_, "spl"); }), 70);
    const std::string console = ConsoleText(console_.str());
    EXPECT_NE(console.find("Error converting the station coordinates into a grid:\n"), std::string::npos) << console;
    EXPECT_NE(console.find(c.text), std::string::npos) << console;
  }
}

}  // namespace

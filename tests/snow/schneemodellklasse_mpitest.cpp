// The snow model on 1, 2 and 3 processes: a redistribution method widens the band of process 0 to
// the whole grid and gives it the deposition capacity and the elevation order of the whole domain;
// every process registers the same grids over the rows the serial program holds for it, process 0
// alone writes the statistics headers, and every process writes the same snow state section.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/memory_handling.h"
#include "gridio/statistics_registry_entry.h"
#include "snow/schneemodellklasse.h"
#include "support/basin_builder.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"
#include "support/shared_dir.h"

namespace {

constexpr double kNodata = -9999;

// Zones 4 and 9 on 3 x 4 cells, as in the serial adapter test.
const double kZones[3][4] = {{kNodata, 4, 4, 4}, {4, 4, 9, 9}, {kNodata, 9, 9, kNodata}};
// The height 700 occurs three times, at (1, 3), (2, 2) and (3, 2), so the elevation order also
// shows how ties are settled.
const double kElevation[3][4] = {{0, 800, 700, 900}, {600, 700, 500, 650}, {0, 700, 400, 0}};
const double kSlope[3][4] = {{0, 0, 27.5, 55}, {60, 11, 0, 44}, {0, 33, 22, 0}};

// Builds the control-file section by position: the reader takes values by their row, so a line
// added or dropped here shifts everything after it. The head is the flow control 1 and a step of
// 720 minutes, then the method and its parameters.
std::string Section(int method) {
  std::string text = "[snow_model]\n1\n720\n" + std::to_string(method) +
                     "\n1.0\n0.5\n0.0\n0.1\n0.05\n1 2 3 4 5 6 7 8 9 10 11 12\n0.5\n2\n0.01\n0.5\n2.5\n0.5\n0.9\n";
  const char* names[] = {"rain", "snow", "days", "age"};
  for (int k = 0; k < 4; ++k) text += std::string(names[k]) + ".asc\n1\n" + names[k] + "_stat.txt 2001\n";
  text += "albedo_stat.txt 2001\noutflow.asc\n1\noutflow_stat.txt 2001\nmelt.asc\n1\nmelt_stat.txt 2001\n";
  // The 0 after total.asc is the readgrid switch: the storages are created and not read from
  // files.
  text += "solid.asc\n1\nliquid.asc\n1\nstorage_stat.txt 2001\ntotal.asc\n1\n0\n";
  // Method 8 registers no snow temperatures, yet these rows must stand here because every method
  // above 4 reads the same extended rows.
  text += "snowtemp.asc\n1\nsnowtemp_stat.txt 2001\nsurftemp.asc\n1\nsurftemp_stat.txt 2001\n";
  text += "input.asc\n1\ninput_stat.txt 2001\nmobile.asc\n1\nmobile_stat.txt 2001\n";
  // The slope limit 55 and the factor 2.0 set the deposition capacity that the test checks.
  text += "deposition.asc\n1\ndeposition_stat.txt 2001\n55\n2.0\n30\n0.01\n1.0\n1.0\n1.0\n[end]\n";
  return text;
}

class SnowProcesses : public MpiTest {
 protected:
  SnowProcesses()
      : dir_(rank, "schneemodellklasse"),
        diag_(console_, "d.xml", 4),
        basin_(3, 4, size, [](int32_t r, int32_t c) { return kZones[r - 1][c - 1] != kNodata; }),
        builder_(basin_, rank) {
    // Grid cells count from 1 and the arrays from 0, hence the shift by one.
    const auto from = [&](const double (&values)[3][4]) {
      return builder_.NewGrid([&](int32_t r, int32_t c) { return values[r - 1][c - 1]; });
    };
    builder_.Register(1, "zone_grid", "zones.asc", from(kZones));
    builder_.Register(2, "[elevation_model]", "dem.asc", from(kElevation));
    // Reuses the grid of entry 1, so the zone grid has to be registered before this line.
    builder_.Add("zonegrid_soilmodel", builder_.gridList[1].grid);
    builder_.Add("MPIRegions", builder_.RegionsGrid());
    builder_.Add("MPIHelper", builder_.HelperGrid());
    builder_.Add("albedo", builder_.FilledGrid(0.3));
    builder_.Add("landuse1", builder_.FilledGrid(1));
    builder_.Add("slope_angle", from(kSlope));
    for (int k = 1; k <= 4; ++k) builder_.Add("slidefraction" + std::to_string(k), builder_.FilledGrid(0.25));
    // Taken after the last input grid is added: entries from here on are those the model registers
    // itself.
    firstFree_ = builder_.lastEntry + 1;
    zoneTable_[0] = {0, 0, 1, 0, 0};
    zoneTable_[1] = {0, 0, 4, 0.5, 0};
    zoneTable_[2] = {0, 0, 9, 0.5, 0};
    // Maps a zone code to its position in zoneTable_: 4 to 1 and 9 to 2. Ten elements make code 9
    // a valid index. The context gets the raw buffer, so the vector must not be resized
    // afterwards.
    zoneLookup_.assign(10, 0);
    zoneLookup_[4] = 1;
    zoneLookup_[9] = 2;
    context_.domain = builder_.Domain();
    context_.domain.cellsize = 100;
    context_.domain.zones = ZoneSet{zoneLookup_.data(), zoneTable_, 2, 9};
    context_.preprocessedName = "model.ctl.intern";
    // Process 0 alone writes the control file; the barrier after it keeps the others from opening
    // it before it is complete. Each process has to reach that barrier.
    if (rank == 0) WriteFile("model.ctl.intern", Section(8));
    MPI_Barrier(MPI_COMM_WORLD);
  }

  // Members are initialized in this order: diag_ is built on console_ and builder_ on basin_, so
  // neither pair may be swapped.
  SharedDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  BasinBuilder builder_;
  int32_t firstFree_ = 0;
  zone_table_entry zoneTable_[3];
  std::vector<int32_t> zoneLookup_;
  RunContext context_;
  statistics_registry_entry registry_[100] = {};
};

TEST_F(SnowProcesses, RedistributionGridsAndStateMatchTheSerialProgram) {
  int32_t result = -1;
  std::unique_ptr<schneemodellklasse> model;
  ASSERT_EQ(CodeOf([&] {
              model = std::make_unique<schneemodellklasse>(result, &diag_, "snow_model", context_, registry_, 100);
            }),
            0)
      << console_.str();
  const int32_t first = basin_.processes[rank].firstRow;
  const int32_t last = basin_.processes[rank].lastRow;
  // Grids that the slides need are widened to rows 1..3 on process 0, while the flux grids below
  // keep the process's own rows. On one process the two texts are equal, so only runs with more
  // processes tell them apart.
  const std::string band = rank == 0 ? "1..3" : std::to_string(first) + ".." + std::to_string(last);
  const std::string own = std::to_string(first) + ".." + std::to_string(last);
  std::vector<std::string> expected = {"snowstorage_solid " + band,  "snowstorage_liquid " + band,
                                       "snow_storage_total " + band, "days_snow " + band,
                                       "snow_age " + band};
  // The lists are compared element by element, so these three must be inserted here, between
  // snow_age and input_mass, in the order of registration.
  if (rank == 0) {
    for (const char* grid : {"max_deposition", "elev_order_row", "elev_order_col"}) {
      expected.push_back(std::string(grid) + " 1..3");
    }
  }
  for (const char* grid : {"input_mass", "mobile_mass", "deposition"}) expected.push_back(std::string(grid) + " " + band);
  for (const char* grid : {"snow_fraction", "rain_fraction", "snowcover_outflow", "melt_from_snowcover"}) {
    expected.push_back(std::string(grid) + " " + own);
  }
  expected.push_back("snow_albedo " + band);
  std::vector<std::string> registered;
  // The walk stops at the first entry without an identifier, so the model's entries must follow
  // each other without a hole.
  for (int32_t i = firstFree_; builder_.gridList[i].identifier.has_value(); ++i) {
    const grid_list_entry& entry = builder_.gridList[i];
    registered.push_back(*entry.identifier + " " + std::to_string(entry.firstRow) + ".." +
                         std::to_string(entry.lastRow));
  }
  EXPECT_EQ(registered, expected);
  EXPECT_EQ(model->wholeGridOnRoot, rank == 0);
  // The created storage holds 0 in every valid cell of its rows and nodata elsewhere; held over the
  // row extents alone, it holds no cell outside them, which stands for nodata there.
  const int32_t bandFirst = rank == 0 ? 1 : first;
  const int32_t bandLast = rank == 0 ? 3 : last;
  double** const solid = model->solidStorage.grid;
  for (int32_t r = bandFirst; r <= bandLast; ++r) {
    const row_extent_entry& extent = model->rowExtents[r];
    for (int32_t c = 1; c <= 4; ++c) {
      const bool outside = c < extent.firstCol || c > extent.lastCol;
      // The test for the extent comes first so that solid[r][c] is not read where the grid holds
      // no cell.
      const double held = outside && memory_handling::IsExtentGrid(solid) ? kNodata : solid[r][c];
      EXPECT_EQ(held, kZones[r - 1][c - 1] == kNodata ? kNodata : 0) << r << " " << c;
    }
  }
  if (rank == 0) {
    // Valid cells in row-major order receive the rows of the cells from lowest to highest. (1, 2)
    // comes first and gets row 3 of the 400 m cell (3, 3), (1, 3) gets row 2 of the 500 m cell (2,
    // 3). The three cells of 700 m keep their row-major order, which gives 1, 2, 3 in (2, 2) to
    // (2, 4).
    const double orderRow[3][4] = {{kNodata, 3, 2, 2}, {2, 1, 2, 3}, {kNodata, 1, 1, kNodata}};
    for (int32_t r = 1; r <= 3; ++r) {
      for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(model->elevationOrderRow.grid[r][c], orderRow[r - 1][c - 1]);
    }
    // 2 * (1 - 44 / 55) = 0.4.
    EXPECT_NEAR(model->maxDeposition.grid[2][4], 0.4, 1e-12);  // 44 degrees of 55, factor 2
  }

  // Statistics headers: written by process 0 alone, one file per table of the method.
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank == 0) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(".")) files += entry.path().extension() == ".txt";
    // Eight tables that every method writes and three of the slides: input, mobile mass and
    // deposition. The snow and surface temperature files named in the section are not created for
    // method 8.
    EXPECT_EQ(files, 11);
    EXPECT_NE(ReadFile("input_stat.txt").find("input_mass_____submodel:snow_model\n"), std::string::npos);
  }

  // Every process writes its own state section, the same for any number of processes.
  const int n = model->subbasinCount;
  ASSERT_EQ(n, 2);
  // The section has no glaciers, so the test supplies the storages. They count from 1 with element
  // 0 unused, and the test does not free them. Values such as 1.0 / 3 and 1e-7 need all 17 digits
  // in the file.
  model->Qice_slr = new double[n + 1]{0, 0.5, 1.0 / 3};
  model->Qfirn_slr = new double[n + 1]{0, 0, 2};
  model->Qsnow_slr = new double[n + 1]{0, 1e-7, 4};
  // One file per process, so that no two processes write to the same one.
  const std::string file = "state_" + std::to_string(rank);
  // Switch 0 reads nothing but keeps the name under which DeleteModule writes the section.
  model->ReadStorageContent(file, 0);
  // Without this call DeleteModule would write no state, even though the link is null.
  model->SetQgLink(nullptr);
  model->DeleteModule();
  // The rows carry the subbasin positions 1 and 2, not the zone codes 4 and 9.
  EXPECT_EQ(ReadFile(file),
            "[snow_model_v2]\n2 (number of subasins)\n720 (timestep in minutes)\n"
            "1\t0.5(TG code and Qice_slr value)\n1\t0(TG code and Qfirn_slr value)\n"
            "1\t9.9999999999999995e-08(TG code and Qsnow_slr value)\n"
            "2\t0.33333333333333331(TG code and Qice_slr value)\n2\t2(TG code and Qfirn_slr value)\n"
            "2\t4(TG code and Qsnow_slr value)\n\n");
  EXPECT_FALSE(builder_.gridList[firstFree_].identifier.has_value());
}

}  // namespace

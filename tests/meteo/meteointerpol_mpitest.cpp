// Meteorological interpolation on several processes: every process computes the cells it owns, and
// the cells and the reduced zone means equal the one-process reference.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "gridio/zonalstatistic.h"
#include "meteo/meteo_basin.h"
#include "meteo/meteointerpol.h"
#include "support/mpi_test.h"
#include "support/shared_dir.h"
#include "support/scratch_dir.h"

namespace {

// The name is joined with "/" and a file name below, so the fixture files are read from the source
// tree while their copies go by relative name.
const std::string kFixture = std::string(KALVO_FIXTURES_DIR "/meteo_basin");
// Start and end, each as minute, hour, day, month, year: 1:00 to 6:00 on 1 June 2026, which gives
// the six steps of the reference.
const std::vector<int64_t> kModelTime = {0, 1, 1, 6, 2026, 0, 6, 1, 6, 2026};

class MeteoProcesses : public MpiTest {
 protected:
  MeteoProcesses() : dir_(rank, "meteointerpol"), diag_(console_, "m.xml", 4) {
    // One process copies for the others. copy_file without options throws when the target exists,
    // so a second process copying the same name would fail.
    if (rank == 0) {
      for (const char* file : {"meteo.ini", "stations.txt"}) {
        std::filesystem::copy_file(kFixture + "/" + file, file);
      }
    }
    // Holds the other processes back until the copies are complete; without it they could open a
    // control file that is not there yet.
    MPI_Barrier(MPI_COMM_WORLD);
  }

  SharedDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
};

// The same calls run on each process, but the cells compared are those the process owns. The sum
// over the processes at the end shows that the ownership neither overlaps nor leaves a gap.
TEST_F(MeteoProcesses, OwnCellsAndZoneMeansEqualTheReference) {
  const MeteoExpected expected(kFixture + "/expected.txt");
  const char* const names[] = {"t_idw", "t_aniso", "t_w1", "t_thiessen", "t_lapse", "p_lapse", "t_w2x"};
  MeteoBasin basin(rank, size, "meteo.ini", kModelTime);
  std::vector<std::unique_ptr<meteointerpol>> variables;
  for (const char* name : names) variables.push_back(basin.Make(&diag_, name));
  int32_t cells = 0;
  for (int32_t step = 1; step <= 6; ++step) {
    for (size_t v = 0; v < variables.size(); ++v) {
      meteointerpol& m = *variables[v];
      m.InterpolateTimeStep(ModelDate{2026, 6, 1, step, 0});
      for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
        for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
          if (!basin.Own(r, c)) continue;
          ++cells;
          const double e = expected.grid.at({names[v], step, r, c});
          // The tolerance is relative above 1 and absolute below: 1e-9 for a value of 0.5, 2.5e-7
          // for 250.
          EXPECT_NEAR(m.resultGrid[r][c], e, 1e-9 * std::max(1.0, std::fabs(e)))
              << names[v] << " step " << step << " cell " << r << "," << c << " on " << rank;
        }
      }
      // The zone means are compared on process 0 alone. The jump comes after the cell loop, so the
      // other processes have compared their cells by then.
      if (rank != 0) continue;
      const zonalstatistic& statistic = *m.statistic;
      for (int32_t column = 1; column <= statistic.ZoneColumns(); ++column) {
        // A statistic column leads to an index in the zone table, and the code found there is the
        // key of the reference.
        const int32_t code = static_cast<int32_t>(basin.zoneTable[statistic.ColumnZone(column)].zoneCode);
        const double e = expected.zone.at({names[v], step, code});
        EXPECT_NEAR(statistic.currentValues[column], e, 1e-9 * std::max(1.0, std::fabs(e)))
            << names[v] << " step " << step << " zone " << code << " on " << size << " processes";
      }
    }
    for (auto& m : variables) m->ReadNextDataSet();
  }
  int32_t total = 0;
  // A collective call, which each process has to reach with its own count. The expected sum is 7
  // variables * 6 steps * 37 valid cells = 1554; a cell owned twice would raise it, one owned by
  // nobody would lower it.
  MPI_Allreduce(&cells, &total, 1, MPI_INT32_T, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(total, 7 * 6 * 37) << "every valid cell computed once";
  for (auto& m : variables) {
    EXPECT_TRUE(m->IsEndOfData());
    m->DeleteModule();
  }
}

TEST_F(MeteoProcesses, ListedGridsReachEveryProcess) {
  if (rank == 0) {
    std::string text = "ncols 7\nnrows 6\nxllcorner 1000\nyllcorner 2000\ncellsize 500\nNODATA_value -9999\n";
    for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
      // Each cell gets a number of its own, such as 23 in row 2, column 3, so that a cell
      // delivered to the wrong place or process shows up.
      for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) text += std::to_string(10 * r + c) + " ";
      text += "\n";
    }
    WriteFile("a.asc", text);
    // The second row has -9999 instead of a file name, so step 2 goes on with the grid of step 1
    // and the same numbers are expected in both steps.
    WriteFile("list.txt",
              "grids\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n2026 6 1 1 a.asc\n"
              "2026 6 1 2 -9999\n");
    WriteFile(
        "g.ini",
        "[g]\n9\nlist.txt\n8.9e-5 0.0767 127 6e-6 0.098\nout.grd\n0\n1.0\nstat.txt 2001\n999\n2\n0\n5000\n0\n"
        "1\n-1000\n-1000\n1000\n1000\n0\n");
  }
  MPI_Barrier(MPI_COMM_WORLD);
  MeteoBasin basin(rank, size, "g.ini", kModelTime);
  auto m = basin.Make(&diag_, "g");
  for (int32_t step = 1; step <= 2; ++step) {
    // A failed step throws its code as an int. It is caught here so that the message can carry the
    // process number and the log text.
    try {
      m->InterpolateTimeStep(ModelDate{2026, 6, 1, step, 0});
    } catch (int code) {
      FAIL() << "code " << code << " on " << rank << ":\n" << console_.str();
    }
    for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
      for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
        if (basin.Own(r, c)) {
          EXPECT_EQ(m->resultGrid[r][c], 10 * r + c) << r << "," << c << " on " << rank;
        }
      }
    }
    m->ReadNextDataSet();
  }
  m->DeleteModule();
}

}  // namespace

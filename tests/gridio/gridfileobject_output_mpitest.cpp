// Output by output code and the per-step grid services on 1, 2 and 3 processes: every process
// count writes the same files and tables as one process, with the values computed by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/periodic_scenario.h"
#include "framework/diagstream.h"
#include "gridio/output_scenario.h"
#include "support/basin_process.h"
#include "support/mpi_test.h"
#include "support/shared_dir.h"
#include "support/console_text.h"
#include "support/synthetic_basin.h"

namespace {

// Each test builds its own basin, cut for the number of processes, and drives one grid object per
// process through dated outputs. Cells are filled or checked by owner, so a value taken from the
// wrong process shows up as a wrong number. After a barrier the other processes return and process
// 0 alone reads the files. The fixture holds no state because the tests use different basins and
// scenarios.
class OutputCodesMpiTest : public MpiTest {};

// The cells that other processes own hold 555 and the cells outside the basin 77: only the
// owners' values may reach the files.
TEST_F(OutputCodesMpiTest, OutputCodesWriteTheSameFilesOnEveryProcessCount) {
  using Scenario = OutputScenario;
  SharedDir dir(rank, "output_codes");
  // Process 0 alone creates the directory; the barrier makes it exist before any process writes.
  if (rank == 0) std::filesystem::create_directory("out");
  MPI_Barrier(MPI_COMM_WORLD);
  std::ostringstream console;
  DiagStream diag(console, "o.xml", 4);
  SyntheticBasin basin(Scenario::kRows, Scenario::kCols, size, Scenario::InBasin);
  BasinProcess process(basin, rank, &diag);
  GridFileObject& object = process.object;
  process.Domain().cellsize = 1;
  process.Domain().writeAsciiGrids = true;
  object.SetEndDate(ModelDate{2025, 1, 1, 24, 0});
  // All entries share this one array, so a single fill per step feeds every output code.
  double** values = process.NewGrid(0);
  const std::vector<Scenario::Case> cases = Scenario::Cases();
  std::vector<int32_t> indices;
  for (const Scenario::Case& c : cases) {
    const int32_t index = process.Add("grid" + std::to_string(indices.size()), values);
    // The entry from Add is registered again under the same index, now with the file name and code
    // of the case and the rows this process holds.
    object.RegisterGrid(index, c.name, values, nullptr, 1, "grid" + std::to_string(index), c.code,
                        process.part.gridFirstRow, process.part.gridLastRow);
    indices.push_back(index);
  }
  for (int32_t s = 1; s <= Scenario::kSteps; ++s) {
    // Date fills the array from the smallest unit up, minute first and year last, the reverse of
    // the field order in ModelDate.
    int64_t d[5];
    Scenario::Date(s, d);
    object.currentMinute = d[0];
    object.currentHour = d[1];
    object.currentDay = d[2];
    object.currentMonth = d[3];
    object.currentYear = d[4];
    for (int32_t r = process.part.gridFirstRow; r <= process.part.gridLastRow; ++r) {
      for (int32_t c = 1; c <= basin.ncols; ++c) {
        // Owner is asked only for cells inside the basin. A cell of process 1 in a row that
        // process 0 also holds is 555 on process 0 and the scenario value on process 1.
        const bool own = basin.Valid(r, c) && basin.Owner(r, c) == rank;
        values[r][c] = !basin.Valid(r, c) ? 77 : own ? Scenario::Value(s, r, c) : 555;
      }
    }
    for (size_t k = 0; k < cases.size(); ++k) {
      // Every process goes through the entries in the same order, so that all work on the same
      // grid at the same time.
      ASSERT_EQ(CodeOf([&] { object.OutputGrid(indices[k], 1, false); }), 0) << ConsoleText(console.str());
      // This code is output a second time with date and values unchanged, to exercise a repeated
      // call within one step.
      if (cases[k].code == Scenario::kTwiceCode && s == Scenario::kTwiceStep)
        object.OutputGrid(indices[k], 1, false);
    }
  }
  // Entries are released before the barrier, so process 0 checks the files only after every
  // process is done with them.
  for (int32_t index : indices) object.ReleaseGrid(index);
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank != 0) return;
  Scenario::ExpectWrittenFiles();
}

// A text stack is gathered to process 0 and written whole, date-stamped and at the end date plain.
TEST_F(OutputCodesMpiTest, TextStackIsGatheredAndWrittenWhole) {
  using Scenario = OutputScenario;
  SharedDir dir(rank, "output_stack");
  std::ostringstream console;
  DiagStream diag(console, "o.xml", 4);
  SyntheticBasin basin(Scenario::kRows, Scenario::kCols, size, Scenario::InBasin);
  BasinProcess process(basin, rank, &diag);
  GridFileObject& object = process.object;
  process.Domain().writeAsciiGrids = true;
  // The end date equals the date set below, so a single OutputStack call has to produce both the
  // stamped and the plain file.
  object.SetEndDate(ModelDate{2023, 3, 5, 24, 0});
  double*** stack = process.NewStack(2, 555);
  process.ForOwnCells([&](int32_t r, int32_t c) {
    // The value names its place: level 2 of cell (3, 4) holds 234. Cells not owned keep 555, which
    // must not appear in the files.
    for (int32_t l = 0; l <= 2; ++l) stack[r][c][l] = 100 * l + 10 * r + c;
  });
  const int32_t index = process.Add("soil_moisture", nullptr, stack, 2);
  object.gridList[index].fileName = "soilmoisture.stk";
  object.gridList[index].writeMode = 5;
  object.currentDay = 5;
  object.currentMonth = 3;
  object.currentYear = 2023;
  object.currentHour = 24;
  ASSERT_EQ(CodeOf([&] { object.OutputStack(index); }), 0) << ConsoleText(console.str());
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank != 0) return;
  // The stamp is the date followed by the hour in three digits, so hour 24 gives .024.
  for (const char* name : {"soil_20230305.024", "soilmoisture.stk"}) {
    std::istringstream in(ReadFile(name));
    std::string key;
    double value = 0;
    // Skips twelve pairs of key and number, so that the next number is level 0 of cell (1, 1). If
    // a pair cannot be read, the stream stays failed and the first ASSERT_TRUE below stops the
    // test.
    for (int k = 0; k < 12; ++k) in >> key >> value;
    for (int32_t r = 1; r <= Scenario::kRows; ++r) {
      for (int32_t c = 1; c <= Scenario::kCols; ++c) {
        // Levels vary fastest: all three values of a cell stand together before the next column.
        // Outside the basin each level must be nodata.
        for (int32_t l = 0; l <= 2; ++l) {
          ASSERT_TRUE(in >> value) << name;
          EXPECT_EQ(value, basin.Valid(r, c) ? 100 * l + 10 * r + c : SyntheticBasin::kNodata)
              << name << " " << r << ", " << c << ", " << l;
        }
      }
    }
  }
}

// Periodic re-reads, restores, output and the zonal statistics of the grids on several processes
// give every process its cells of the grids of one process, and process 0 the same files and table.
TEST_F(OutputCodesMpiTest, PeriodicGridServicesMatchOneProcess) {
  using Scenario = PeriodicScenario;
  SharedDir dir(rank, "periodic_grids");
  // The input files must be complete before any process starts its run, hence the barrier.
  if (rank == 0) Scenario::WriteFiles();
  MPI_Barrier(MPI_COMM_WORLD);
  std::ostringstream console;
  DiagStream diag(console, "p.xml", 4);
  SyntheticBasin basin(code_check_basin::kRows, code_check_basin::kCols, size, code_check_basin::InBasin);
  code_check_basin::Process process(basin, rank, &diag);
  {
    // The inner block ends the run on every process before the barrier, so nothing of it is still
    // alive when the files are checked.
    Scenario::Run run(process, basin, &diag);
    for (int32_t s = 1; s <= Scenario::kSteps; ++s) {
      ASSERT_EQ(CodeOf([&] { run.Step(s); }), 0) << ConsoleText(console.str());
      std::string first;
      // The grids are compared after every step, so a wrong re-read or restore is reported at the
      // step where it happens, with the first differing cell.
      EXPECT_EQ(process.Differences(
                    run.object.gridList[Scenario::kLai].grid,
                    [s](int32_t r, int32_t c) { return Scenario::ExpectedLai(s, r, c); }, first),
                0)
          << "lai, step " << s << ": " << first;
      EXPECT_EQ(process.Differences(
                    run.object.gridList[Scenario::kLanduse].grid,
                    [s](int32_t r, int32_t c) { return Scenario::ExpectedLanduse(s, r, c); }, first),
                0)
          << "landuse, step " << s << ": " << first;
    }
    // Flushed on every process while the run still exists, ahead of the table check on process 0.
    run.object.FlushAllStatistics();
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank != 0) return;
  // The checks return text, so a mismatch appears in the failure message; an empty string means
  // none was found.
  EXPECT_EQ(Scenario::CheckFiles(), "");
  EXPECT_EQ(Scenario::CheckTable(), "");
}

}  // namespace

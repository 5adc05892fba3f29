// Zonal statistics over processes: every process adds the cells it owns, the zone records are
// reduced to process 0, and process 0 writes the same table as one process.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "gridio/statistics_registry_entry.h"
#include "gridio/zonalstatistic.h"
#include "gridio/zonalstatistic_scenario.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"
#include "support/synthetic_basin.h"

namespace {

using Scenario = ZonalScenario;

class ZonalStatisticProcesses : public MpiTest {
 protected:
  ZonalStatisticProcesses()
      : dir_("zonalstatistic_processes"),
        diag_(console_, "z.xml", 4),
        basin_(Scenario::kRows, Scenario::kCols, size, Scenario::InDomain),
        registry_(201) {}

  std::unique_ptr<zonalstatistic> Make(int32_t code, const std::string& name, int32_t precision,
                                       const std::vector<int32_t>& selected, bool minutes) {
    zone_table_entry* zones = tables_.emplace_back(Scenario::ZoneTable()).data();
    std::vector<int32_t>& codes = selections_.emplace_back(1, 0);
    codes.insert(codes.end(), selected.begin(), selected.end());
    std::string fileName = name;
    int32_t error = -1;
    auto statistic =
        std::make_unique<zonalstatistic>(error, &diag_, nullptr, 0, 0, zones, 2, code, precision, fileName,
                                         "", static_cast<int32_t>(selected.size()), codes.data(), minutes);
    EXPECT_EQ(error, 0);
    return statistic;
  }

  bool Own(int32_t r, int32_t c) const { return basin_.Owner(r, c) == rank; }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  std::deque<std::vector<zone_table_entry>> tables_;
  std::deque<std::vector<int32_t>> selections_;
  std::vector<statistics_registry_entry> registry_;
};

TEST_F(ZonalStatisticProcesses, ReducedTablesEqualTheOneProcessTables) {
  for (const Scenario::TableCase& c : Scenario::TableCases()) {
    const std::string fileName = std::to_string(c.code) + ".sta";
    auto statistic = Make(c.code, fileName, c.precision, c.selected, c.minutes);
    const int32_t position = statistic->WriteHeader("temperature", "(default)", registry_.data(), 200);
    Scenario::RunSteps(
        *statistic, 1, c.steps, 1, [&](int32_t r, int32_t col) { return Own(r, col); }, Scenario::Value);
    if (rank != 0) {
      EXPECT_EQ(statistic->RowCount(), 0) << "only process 0 buffers rows";
    }
    statistic->Free();
    if (rank == 0) {
      EXPECT_EQ(position, 0);
      EXPECT_EQ(ReadFile(fileName), Scenario::Expected(c.expected))
          << c.code << " on " << size << " processes";
    } else {
      EXPECT_EQ(position, -1);
      EXPECT_FALSE(std::filesystem::exists(fileName));
    }
  }
}

TEST_F(ZonalStatisticProcesses, FractionalValuesGiveTheSameTableAsProcessZeroAlone) {
  // Values without an exact binary form: the reduced sums equal process 0's own sums of every cell.
  auto valueOf = [](int32_t step, int32_t r, int32_t c) {
    const double v = Scenario::Value(step, r, c);
    return v == Scenario::kNodata ? v : 0.1 * v + 0.01 * c + 1.0 / 3 * r;
  };
  auto reduced = Make(2003, "reduced.sta", 99, {}, false);
  reduced->WriteHeader("runoff", "(default)", registry_.data(), 200);
  Scenario::RunSteps(
      *reduced, 1, 12, 1, [&](int32_t r, int32_t c) { return Own(r, c); }, valueOf);
  reduced->Free();
  if (rank == 0) {
    auto alone = Make(2003, "alone.sta", 99, {}, false);
    alone->WriteHeader("runoff", "(default)", registry_.data(), 200);
    Scenario::RunSteps(
        *alone, 1, 12, 0, [](int32_t, int32_t) { return true; }, valueOf);
    alone->Free();
    const std::string table = ReadFile("reduced.sta");
    EXPECT_EQ(table, ReadFile("alone.sta"));
    size_t rows = 0;
    for (char ch : table) rows += ch == '\n' ? 1 : 0;
    EXPECT_EQ(rows, 3u + 4u);
  }
}

}  // namespace

// Zonal statistics over processes: every process adds the cells it owns, the zone records are
// reduced to process 0, and process 0 writes the same table as one process.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>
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

// Each test builds its statistics through Make on every process, adds the cells for which Own
// holds, ends the same steps everywhere and frees the statistics before process 0 reads the files.
// The zone tables and selections stay in the fixture because the statistics work on them by
// pointer.
class ZonalStatisticProcesses : public MpiTest {
 protected:
  ZonalStatisticProcesses()
      : dir_("zonalstatistic_processes"),
        diag_(console_, "z.xml", 4),
        basin_(Scenario::kRows, Scenario::kCols, size, Scenario::InDomain),
        registry_(201) {}

  // The name is copied into fileName because the constructor takes a modifiable string. Without a
  // weight grid (null, 0 x 0) each cell counts with the weight passed to AddValue.
  std::unique_ptr<zonalstatistic> Make(int32_t code, const std::string& name, int32_t precision,
                                       const std::vector<int32_t>& selected, bool minutes) {
    zone_table_entry* zones = tables_.emplace_back(Scenario::ZoneTable()).data();
    // Selected codes start at index 1 behind a filler, so {7} is passed as {0, 7} with a count of
    // 1.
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

  // Row and column count from 1. A cell has one owner, so over all processes it enters the reduced
  // sums once.
  bool Own(int32_t r, int32_t c) const { return basin_.Owner(r, c) == rank; }

  ScratchDir dir_;
  // Declared before diag_, which is constructed on this stream.
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  // A deque, since adding a table at its end leaves the earlier ones where statistics already
  // point.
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
    // Checked before Free, which empties the row buffer.
    if (rank != 0) {
      EXPECT_EQ(statistic->RowCount(), 0) << "only process 0 buffers rows";
    }
    statistic->Free();
    if (rank == 0) {
      // Free releases the registry entry, so every case gets position 0 again.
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
    // Missing values must pass unscaled: 0.1 * -9999 is about -1000 and would count as a value.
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
    // Reduce flag 0, because the other processes do not run this branch and could not take part in
    // a reduction.
    Scenario::RunSteps(
        *alone, 1, 12, 0, [](int32_t, int32_t) { return true; }, valueOf);
    alone->Free();
    const std::string table = ReadFile("reduced.sta");
    EXPECT_EQ(table, ReadFile("alone.sta"));
    size_t rows = 0;
    for (char ch : table) rows += ch == '\n' ? 1 : 0;
    // Three header lines and 12 / 3 = 4 rows, so two tables without rows cannot pass as equal.
    EXPECT_EQ(rows, 3u + 4u);
  }
}

TEST_F(ZonalStatisticProcesses, StepsEndedTogetherWriteTheTablesOfStepsEndedOneByOne) {
  // Statistics of several kinds, one of them off and a null entry among them; values without an exact
  // binary form and different for every table, so that a table given another's sums shows it.
  const std::vector<int32_t> codes = {1001, 2024, 0, 4001, 2003, 3001};
  auto valueOf = [](size_t table, int32_t step, int32_t r, int32_t c) {
    const double v = Scenario::Value(step, r, c);
    // The divisor depends on the table: row 1 gets 1/3 in table 0 and 1/4 in table 1.
    return v == Scenario::kNodata ? v : 0.1 * v + 0.01 * c + 1.0 / (3 + static_cast<double>(table)) * r;
  };
  std::vector<std::unique_ptr<zonalstatistic>> together;
  std::vector<std::unique_ptr<zonalstatistic>> oneByOne;
  for (size_t t = 0; t < codes.size(); ++t) {
    const std::string name = std::to_string(t) + "_" + std::to_string(codes[t]);
    together.push_back(Make(codes[t], name + "_together.sta", 99, {}, false));
    together.back()->WriteHeader("runoff", "(default)", registry_.data(), 200);
    oneByOne.push_back(Make(codes[t], name + "_alone.sta", 99, {}, false));
    oneByOne.back()->WriteHeader("runoff", "(default)", registry_.data(), 200);
  }
  std::vector<zonalstatistic*> ending;
  for (size_t t = 0; t < together.size(); ++t) {
    ending.push_back(together[t].get());
    // The null entry shifts the later statistics by one, so positions in ending differ from those
    // in codes from here on.
    if (t == 1) ending.push_back(nullptr);
  }
  // Thirty hours close the 24-step row of code 2024 once, at step 24, and leave six steps in an
  // unfinished row.
  for (int32_t step = 1; step <= 30; ++step) {
    for (size_t t = 0; t < codes.size(); ++t) {
      together[t]->BeginZoneStep();
      oneByOne[t]->BeginZoneStep();
      for (int32_t r = 1; r <= Scenario::kRows; ++r) {
        for (int32_t c = 1; c <= Scenario::kCols; ++c) {
          // Column 4 has to be skipped here, as Position would return 2 for it and count it to
          // zone 7.
          if (!Scenario::InDomain(r, c) || !Own(r, c)) continue;
          together[t]->AddValue(r, c, Scenario::Position(r, c), valueOf(t, step, r, c), 1.0);
          oneByOne[t]->AddValue(r, c, Scenario::Position(r, c), valueOf(t, step, r, c), 1.0);
        }
      }
    }
    int64_t date[5];
    Scenario::Date(step, date);
    const ModelDate when{date[0], date[1], date[2], date[3], date[4]};
    // Every process ends the steps in this same order, first the group and then the single ones,
    // so that their reductions match.
    zonalstatistic::EndZoneSteps(ending, when);
    for (auto& statistic : oneByOne) statistic->EndZoneStep(when, 1);
  }
  for (size_t t = 0; t < codes.size(); ++t) {
    together[t]->Free();
    oneByOne[t]->Free();
  }
  if (rank != 0) return;
  for (size_t t = 0; t < codes.size(); ++t) {
    const std::string name = std::to_string(t) + "_" + std::to_string(codes[t]);
    const std::string table = ReadFile(name + "_alone.sta");
    EXPECT_EQ(ReadFile(name + "_together.sta"), table)
        << "code " << codes[t] << " on " << size << " processes";
    // Rows begin with the year, so this finds a first row after the header and rules out a
    // comparison of mere headers.
    if (codes[t] == 1001) {
      EXPECT_NE(table.find("\n2001"), std::string::npos) << "the table has rows";
    }
  }
}

}  // namespace

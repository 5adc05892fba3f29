#include "gridio/zonalstatistic.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "application/signal_handlers.h"
#include "framework/row_loop.h"
#include "gridio/routstatistic.h"
#include "gridio/statistics_registry_entry.h"
#include "gridio/zonalstatistic_scenario.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace zonalstatistic_test {

namespace {

using Scenario = ZonalScenario;

// The action SIGINT has now.
void (*SigIntAction())(int) {
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  return current.sa_handler;
}

size_t LineCount(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

class ZonalStatisticTest : public testing::Test {
 protected:
  ZonalStatisticTest() : dir_("zonalstatistic"), diag_(console_, "z.xml", 4), registry_(201) {}
  ~ZonalStatisticTest() override { std::signal(SIGINT, SIG_DFL); }

  // A statistic over the scenario's zone table (a fresh copy per statistic).
  std::unique_ptr<zonalstatistic> Make(int32_t code, std::string& fileName, int32_t& error,
                                       int32_t precision = 5, std::vector<int32_t> selected = {},
                                       bool minutes = false, double** weights = nullptr,
                                       const std::string& directory = "") {
    zones_ = tables_.emplace_back(Scenario::ZoneTable()).data();
    selected_ = {0};
    selected_.insert(selected_.end(), selected.begin(), selected.end());
    return std::make_unique<zonalstatistic>(error, &diag_, weights, Scenario::kRows, Scenario::kCols, zones_,
                                            2, code, precision, fileName, directory,
                                            static_cast<int32_t>(selected.size()), selected_.data(), minutes);
  }

  // Every cell of the scenario, one process.
  void Run(zonalstatistic& statistic, int32_t first, int32_t last) {
    Scenario::RunSteps(
        statistic, first, last, 1, [](int32_t, int32_t) { return true; }, Scenario::Value);
  }

  // A cell added to a zone table: grid row and column, zone position, value and weight.
  struct AddedCell {
    int32_t row, col, zone;
    double value, weight;
  };

  // The ways of adding a cell: AddValue, Add of the row's cells, AddWeighed of the row's cells with the
  // cell's factor, and the same through a run of the row's cells.
  enum Way { kAddValue, kRowCells, kCellFactor, kWeighedRun };
  static constexpr Way kWays[] = {kAddValue, kRowCells, kCellFactor, kWeighedRun};
  static const char* WayName(Way way) {
    return way == kAddValue     ? "AddValue"
           : way == kRowCells   ? "row cells"
           : way == kCellFactor ? "cell factor"
                                : "run";
  }

  // The records (weight sum, value sum, weighted count of zones 0..2) of one step of a table of code
  // 2001 over rows 1..rows, the cells added the given way.
  std::vector<double> StepRecords(const std::vector<AddedCell>& cells, int32_t rows, Way way,
                                  double** weights, std::string fileName) {
    int32_t error = -1;
    auto statistic = Make(2001, fileName, error, 5, {}, false, weights);
    statistic->BeginZoneStep();
    for (int32_t r = 1; r <= rows; ++r) {
      zonalstatistic::RowCells row = statistic->CellsOfRow(r);
      zonalstatistic::RowCells::WeighedRun run(row);
      for (const AddedCell& c : cells) {
        if (c.row != r) continue;
        if (way == kWeighedRun) {
          run.AddWeighed(c.zone, c.value, c.weight, row.CellFactor(c.col));
        } else if (way == kRowCells) {
          row.Add(c.col, c.zone, c.value, c.weight);
        } else if (way == kCellFactor) {
          row.AddWeighed(c.zone, c.value, c.weight, row.CellFactor(c.col));
        } else {
          statistic->AddValue(c.row, c.col, c.zone, c.value, c.weight);
        }
      }
    }
    statistic->EndZoneStep(ModelDate{2001, 1, 1, 1, 0});
    std::vector<double> sums;
    for (int32_t i = 0; i <= 2; ++i)
      sums.insert(sums.end(), {zones_[i].weightSum, zones_[i].valueSum, zones_[i].weightedCount});
    return sums;
  }

  // A leader and a follower of code 2001 over the weight rows, their steps begun.
  struct LeaderAndFollower {
    std::unique_ptr<zonalstatistic> leader;
    zone_table_entry* leaderZones;
    std::unique_ptr<zonalstatistic> follower;
  };
  LeaderAndFollower BeginLeaderAndFollower(double** weights) {
    std::string names[2] = {"leader.sta", "follower.sta"};
    int32_t error = -1;
    LeaderAndFollower made;
    made.leader = Make(2001, names[0], error, 5, {}, false, weights);
    made.leaderZones = zones_;
    made.follower = Make(2001, names[1], error, 5, {}, false, weights);
    made.leader->BeginZoneStep();
    made.follower->BeginZoneStep();
    return made;
  }
  // Ends the step of a leader and of its follower (the statistic made last): the follower's records of
  // zones 0..2 (as StepRecords), then the leader's weight sums.
  std::vector<double> EndLeaderAndFollower(zonalstatistic& leader, const zone_table_entry* leaderZones,
                                           zonalstatistic& follower) {
    leader.EndZoneStep(ModelDate{2001, 1, 1, 1, 0});
    follower.EndZoneStep(ModelDate{2001, 1, 1, 1, 0});
    std::vector<double> sums;
    for (int32_t i = 0; i <= 2; ++i) {
      sums.insert(sums.end(), {zones_[i].weightSum, zones_[i].valueSum, zones_[i].weightedCount});
    }
    for (int32_t i = 0; i <= 2; ++i) sums.push_back(leaderZones[i].weightSum);
    return sums;
  }

  int CodeOf(const std::function<void()>& f) { return ThrownCode(console_, f); }
  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::deque<std::vector<zone_table_entry>> tables_;  // one zone table per statistic
  zone_table_entry* zones_ = nullptr;                 // the latest
  std::vector<int32_t> selected_;
  std::vector<statistics_registry_entry> registry_;
};

// --- tables ---

TEST_F(ZonalStatisticTest, TablesHaveTheHeaderRowsAndValuesOfTheirCode) {
  for (const Scenario::TableCase& c : Scenario::TableCases()) {
    std::string fileName = std::to_string(c.code) + ".sta";
    int32_t error = -1;
    auto statistic = Make(c.code, fileName, error, c.precision, c.selected, c.minutes);
    ASSERT_EQ(error, 0) << c.code;
    statistic->WriteHeader("temperature", "(default)", registry_.data(), 200);
    Run(*statistic, 1, c.steps);
    statistic->Free();
    EXPECT_EQ(ReadFile(fileName), Scenario::Expected(c.expected)) << c.code;
  }
}

TEST_F(ZonalStatisticTest, CodeBelow1001IsOffAndWritesNoFile) {
  std::string fileName = "off.sta";
  int32_t error = -1;
  auto statistic = Make(1000, fileName, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(statistic->active, 1);
  EXPECT_EQ(statistic->kind, -1);
  EXPECT_EQ(statistic->WriteHeader("temperature", "(default)", registry_.data(), 200), -1);
  Run(*statistic, 1, 3);
  statistic->Flush();
  statistic->Free();
  EXPECT_FALSE(std::filesystem::exists("off.sta"));
  EXPECT_EQ(registry_[0].currentValues, nullptr);
}

TEST_F(ZonalStatisticTest, MissingValuesNeverEnterSumsOrMeans) {
  std::string fileName = "t.sta";
  int32_t error = -1;
  auto statistic = Make(2001, fileName, error);
  statistic->BeginZoneStep();
  statistic->AddValue(1, 1, 1, 4, 1.0);
  statistic->AddValue(1, 2, 1, -9999, 1.0);
  statistic->AddValue(1, 3, 1, -9999.5, 1.0);
  // A zone whose cells are all missing has no mean: 0 is written, and the total is 0 when no
  // zone has counted cells.
  statistic->AddValue(2, 1, 2, -9999, 1.0);
  statistic->EndZoneStep(ModelDate{2001, 1, 1, 1, 0});
  // The step's sums reach the zone records when the step ends.
  EXPECT_EQ(zones_[1].weightSum, 1);
  EXPECT_EQ(zones_[1].weightedCount, 1);
  EXPECT_EQ(zones_[1].valueSum, 4);
  EXPECT_EQ(statistic->currentValues[1], 4);
  EXPECT_EQ(statistic->currentValues[2], 0);
  EXPECT_EQ(statistic->currentValues[3], 4);
  statistic->BeginZoneStep();
  statistic->AddValue(2, 1, 2, -9999, 1.0);
  statistic->EndZoneStep(ModelDate{2001, 1, 1, 2, 0});
  EXPECT_EQ(statistic->currentValues[1], 0);
  EXPECT_EQ(statistic->currentValues[3], 0);
}

TEST_F(ZonalStatisticTest, RowLoopsGiveTheSameValuesForAnyThreadsScheduleAndRowSharing) {
  // 120 rows of 50 cells over both zones, with values whose plain sums depend on the order of the
  // additions (1e15 beside tenths), fed from the row loop as a sub-model does. Every way of sharing
  // the rows gives the bits of one thread.
  constexpr int32_t kRows = 120;
  constexpr int32_t kCols = 50;
  auto value = [](int32_t step, int32_t r, int32_t c) {
    return (c % 7 == 0 ? 1e15 : 0.1 * (r % 13) + 0.01 * c + step) * ((r + c) % 2 == 0 ? 1 : -1);
  };
  auto zone = [](int32_t r, int32_t c) { return (r / 3 + c) % 2 + 1; };
  struct Case {
    const char* name;
    int threads;
    omp_sched_t kind;
    int chunk;
    bool splitRows;  // each row's cells in two halves, the second half first, rows backwards
    bool heldRows = false;  // the cells added through the row's CellsOfRow
  };
  const Case cases[] = {
      {"one thread", 1, omp_sched_static, 8, false},
      {"four threads, static", 4, omp_sched_static, 8, false},
      {"four threads, row by row", 4, omp_sched_static, 1, false},
      {"four threads, dynamic", 4, omp_sched_dynamic, 1, false},
      {"three threads, guided", 3, omp_sched_guided, 2, false},
      {"rows split in two", 1, omp_sched_static, 8, true},
      {"one thread, rows held", 1, omp_sched_static, 8, false, true},
      {"four threads, dynamic, rows held", 4, omp_sched_dynamic, 1, false, true},
      {"rows split in two, held", 1, omp_sched_static, 8, true, true},
  };
  const int threads = omp_get_max_threads();
  omp_sched_t kind{};
  int chunk = 0;
  omp_get_schedule(&kind, &chunk);
  std::vector<std::vector<double>> results;
  for (const Case& c : cases) {
    std::string fileName = std::string("rows_") + std::to_string(results.size()) + ".sta";
    int32_t error = -1;
    auto statistic = Make(2001, fileName, error);
    ASSERT_EQ(error, 0);
    omp_set_num_threads(c.threads);
    omp_set_schedule(c.kind, c.chunk);
    std::vector<double> values;
    for (int32_t step = 1; step <= 3; ++step) {
      statistic->BeginZoneStep();
      auto add = [&](int32_t r, int32_t from, int32_t to) {
        if (c.heldRows) {
          zonalstatistic::RowCells cells = statistic->CellsOfRow(r);
          for (int32_t col = from; col <= to; ++col) cells.Add(col, zone(r, col), value(step, r, col), 1.0);
          return;
        }
        for (int32_t col = from; col <= to; ++col)
          statistic->AddValue(r, col, zone(r, col), value(step, r, col), 1.0);
      };
      if (c.splitRows) {
        for (int32_t r = kRows; r >= 1; --r) add(r, kCols / 2 + 1, kCols);
        for (int32_t r = kRows; r >= 1; --r) add(r, 1, kCols / 2);
      } else {
        ForEachRow(1, kRows, [&](int32_t r) { add(r, 1, kCols); });
      }
      statistic->EndZoneStep(ModelDate{2001, 1, 1, step, 0});
      values.insert(values.end(), statistic->currentValues.begin() + 1, statistic->currentValues.begin() + 4);
    }
    results.push_back(values);
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(std::memcmp(&values[i], &results[0][i], sizeof(double)), 0)
          << c.name << ", value " << i << ": " << values[i] << " against " << results[0][i];
    }
  }
  omp_set_num_threads(threads);
  omp_set_schedule(kind, chunk);
}

TEST_F(ZonalStatisticTest, WeightGridScalesCellsAndMissingWeightsCountOnce) {
  // Zone 3: values 1 and 3 with weights 2 and missing (counts as 1): (2 + 3) / 3.
  // Zone 7: values 2, 2, 5 with weights 1, 1, 0.5: 6.5 / 2.5. Total: 11.5 / 5.5.
  std::vector<double> row1 = {0, 2, -9999, 1, 1};
  std::vector<double> row2 = {0, 1, 0.5, 1, 1};
  double* weights[3] = {nullptr, row1.data(), row2.data()};
  std::string fileName = "w.sta";
  int32_t error = -1;
  auto statistic = Make(2001, fileName, error, 5, {}, false, weights);
  Run(*statistic, 1, 1);
  EXPECT_DOUBLE_EQ(statistic->currentValues[1], 5.0 / 3);
  EXPECT_DOUBLE_EQ(statistic->currentValues[2], 6.5 / 2.5);
  EXPECT_DOUBLE_EQ(statistic->currentValues[3], 11.5 / 5.5);
  // A cell outside the weight grid counts with its own weight.
  statistic->BeginZoneStep();
  statistic->AddValue(3, 1, 1, 10, 0.5);
  statistic->EndZoneStep(ModelDate{2001, 1, 1, 2, 0});
  EXPECT_EQ(zones_[1].weightedCount, 0.5);
  EXPECT_EQ(zones_[1].valueSum, 5);
}

TEST_F(ZonalStatisticTest, CellsOfARowAddWhatAddValueAdds) {
  // Missing values and weights, a zone outside the table, columns (0 and past the last) and a row
  // outside the weight grid, weights other than 1: the zone records of both ways hold the same bits;
  // an off statistic and a default row add nothing.
  std::vector<double> row1 = {0, 2, -9999, 1, 1};
  std::vector<double> row2 = {0, 1, 0.5, 1, 1};
  double* weights[3] = {nullptr, row1.data(), row2.data()};
  const std::vector<AddedCell> cells = {
      {1, 1, 1, 0.1, 1},    {1, 2, 1, 0.2, 1},  {1, 3, 2, 1e15, 0.5}, {1, 4, 1, -9999, 1},
      {1, 5, 2, 0.3, 1},    {1, 1, 3, 7, 1},    {1, 2, -1, 7, 1},     {2, 1, 2, -9999.5, 2},
      {2, 2, 2, 0.7, 0.25}, {2, 3, 1, 1e15, 1}, {2, 4, 2, 3.3, 1},    {3, 1, 1, 10, 0.5},
      {3, 2, 0, 4.25, 1},   {1, 0, 2, 0.6, 1},  {2, 0, 2, 0.9, 0.5}};
  const std::vector<double> each = StepRecords(cells, 3, kAddValue, weights, "each.sta");
  for (const Way way : {kRowCells, kCellFactor, kWeighedRun}) {
    const std::vector<double> held = StepRecords(cells, 3, way, weights, "held.sta");
    ASSERT_EQ(each.size(), held.size());
    for (size_t i = 0; i < each.size(); ++i) {
      EXPECT_EQ(std::memcmp(&each[i], &held[i], sizeof(double)), 0) << i << ", " << WayName(way);
    }
  }
  // By hand: zone 1 has 0.1 and 0.2 (weights 2 and missing: 1) in row 1, 1e15 in row 2 and 10 x 0.5
  // in row 3 (outside the weight grid); the row sums added in row order.
  EXPECT_EQ(each[3 + 2], 2 + 1 + 1 + 0.5);
  EXPECT_EQ(each[3 + 1], (0.4 + 1e15) + 5);

  std::string offName = "off.sta";
  int32_t error = -1;
  auto off = Make(1000, offName, error);
  EXPECT_FALSE(off->IsOn());
  off->BeginZoneStep();
  off->CellsOfRow(1).Add(1, 1, 5, 1);
  zonalstatistic::RowCells none;
  none.Add(1, 1, 5, 1);
  off->EndZoneStep(ModelDate{2001, 1, 1, 1, 0});
  EXPECT_EQ(zones_[1].valueSum, 0);
}

TEST_F(ZonalStatisticTest, CellFactorServesTheTablesOfTheSameWeightRow) {
  // A loop over several tables takes the cell factor of one for those whose rows have the same
  // weights: tables of one weight grid share it in its rows (and outside them, where neither has a
  // weight row); a table of another grid or without one does not.
  std::vector<double> row1 = {0, 2, -9999, 1, 1};
  std::vector<double> other1 = {0, 2, -9999, 1, 1};
  double* weights[3] = {nullptr, row1.data(), row1.data()};
  double* otherWeights[3] = {nullptr, other1.data(), other1.data()};
  std::string names[4] = {"a.sta", "b.sta", "c.sta", "d.sta"};
  int32_t error = -1;
  auto first = Make(2001, names[0], error, 5, {}, false, weights);
  auto second = Make(2001, names[1], error, 5, {}, false, weights);
  auto other = Make(2001, names[2], error, 5, {}, false, otherWeights);
  auto none = Make(2001, names[3], error);
  struct Case {
    int32_t row;
    zonalstatistic* table;
    bool same;
  };
  const Case cases[] = {{1, second.get(), true},
                        {1, other.get(), false},
                        {1, none.get(), false},
                        {3, none.get(), true},
                        {3, second.get(), true}};
  for (const Case& k : cases) {
    const zonalstatistic::RowCells reference = first->CellsOfRow(k.row);
    EXPECT_EQ(reference.SameWeights(k.table->CellsOfRow(k.row)), k.same) << "row " << k.row;
  }
  // The factor: the weight where it is valid, else 1 (a missing weight, a column outside the row, no
  // weight row).
  const zonalstatistic::RowCells weighted = first->CellsOfRow(1);
  EXPECT_EQ(weighted.CellFactor(1), 2);
  EXPECT_EQ(weighted.CellFactor(2), 1);
  EXPECT_EQ(weighted.CellFactor(0), 1);
  EXPECT_EQ(weighted.CellFactor(Scenario::kCols + 1), 1);
  EXPECT_EQ(none->CellsOfRow(1).CellFactor(1), 1);
}

TEST_F(ZonalStatisticTest, CellsOfWeightZeroLeaveTheRecordsAsTheyAre) {
  // The glacier share of a cell adds (0, weight 0) to the tables of its free part, and a free cell
  // (value, weight 0) to those of the glacier: such cells are skipped, which must give the records of
  // the run without them bit for bit (a negative value gives the products -0), also in a zone that
  // has no other cells, through a weight grid, and by either way of adding. A product that is not
  // finite (an infinite value) is no zero and still reaches the sums.
  std::vector<double> weightRow = {0, 2, 0.5, -9999, 3};
  double* weights[3] = {nullptr, weightRow.data(), weightRow.data()};
  const std::vector<AddedCell> counted = {{1, 1, 1, 0.1, 1},   {1, 2, 1, -0.3, 0.75}, {1, 3, 1, 0, 1},
                                          {1, 4, 1, 2.5, 1},   {2, 1, 1, 1e-17, 1},   {2, 3, 1, -7, 0.5}};
  const std::vector<AddedCell> zeroWeight = {{1, 1, 1, 0, 0},    {1, 2, 1, -4.5, 0},  {1, 3, 2, 3, 0},
                                             {1, 4, 2, -1, 0},   {2, 2, 1, 1e300, 0}, {2, 4, 2, 0, -0.0},
                                             {2, 1, 0, -2, 0}};
  auto records = [&](const std::vector<AddedCell>& cells, Way way, bool weighted) {
    return StepRecords(cells, 2, way, weighted ? weights : nullptr, "w0.sta");
  };
  std::vector<AddedCell> mixed;
  for (size_t i = 0; i < std::max(counted.size(), zeroWeight.size()); ++i) {
    if (i < zeroWeight.size()) mixed.push_back(zeroWeight[i]);
    if (i < counted.size()) mixed.push_back(counted[i]);
  }
  for (const Way way : kWays) {
    for (const bool weighted : {false, true}) {
      const std::vector<double> without = records(counted, way, weighted);
      const std::vector<double> with = records(mixed, way, weighted);
      for (size_t i = 0; i < without.size(); ++i) {
        EXPECT_EQ(std::memcmp(&without[i], &with[i], sizeof(double)), 0)
            << "record value " << i << ", " << WayName(way) << (weighted ? ", weighted" : "");
      }
    }
  }
  for (const Way way : kWays) {
    const std::vector<double> infinite = records({{1, 1, 2, INFINITY, 0}}, way, false);
    EXPECT_TRUE(std::isnan(infinite[2 * 3 + 1])) << WayName(way);
  }
}

TEST_F(ZonalStatisticTest, RowCellsOfSeveralTablesAddWhatAddValueAdds) {
  // Three tables (one of them off) and a missing entry, the rows shared among threads: each table's
  // records equal those of AddValue cell by cell, whatever thread took a row.
  constexpr int32_t kRows = 12;
  constexpr int32_t kCols = 9;
  // Column 4 holds missing values.
  const auto value = [](int32_t t, int32_t r, int32_t c) {
    return 0.1 * t + 1.0 / (r * kCols + c) - (c == 4 ? 9999.5 : 0);
  };
  const auto zone = [](int32_t r, int32_t c) { return (r + c) % 3; };
  auto records = [&](bool held) {
    std::vector<std::unique_ptr<zonalstatistic>> statistics;
    std::vector<zone_table_entry*> zones;
    std::vector<zonalstatistic*> tables;
    for (int32_t code : {2001, 1000, 4001}) {
      std::string fileName = "t" + std::to_string(code) + ".sta";
      int32_t error = -1;
      statistics.push_back(Make(code, fileName, error));
      zones.push_back(zones_);
      tables.push_back(statistics.back().get());
      statistics.back()->BeginZoneStep();
    }
    tables.insert(tables.begin() + 1, nullptr);
    ZonalRowCells set;
    set.Begin(tables, 1, kRows);
#pragma omp parallel for schedule(dynamic, 1) num_threads(3)
    for (int32_t r = 1; r <= kRows; ++r) {
      zonalstatistic::RowCells* cells = held ? set.Of(r) : nullptr;
      for (int32_t c = 1; c <= kCols; ++c) {
        for (size_t t = 0; t < tables.size(); ++t) {
          const double weight = c % 5 == 0 ? 0.5 : 1;
          if (held) {
            cells[t].Add(c, zone(r, c), value(static_cast<int32_t>(t), r, c), weight);
          } else if (tables[t] != nullptr) {
            tables[t]->AddValue(r, c, zone(r, c), value(static_cast<int32_t>(t), r, c), weight);
          }
        }
      }
    }
    std::vector<double> sums;
    for (size_t s = 0; s < statistics.size(); ++s) {
      statistics[s]->EndZoneStep(ModelDate{2001, 1, 1, 1, 0});
      for (int32_t i = 0; i <= 2; ++i) {
        sums.insert(sums.end(), {zones[s][i].weightSum, zones[s][i].valueSum, zones[s][i].weightedCount});
      }
    }
    return sums;
  };
  // The sums are set up for as many threads as the loop takes, also on a machine of fewer cores.
  const int threadsBefore = omp_get_max_threads();
  omp_set_num_threads(3);
  const std::vector<double> each = records(false);
  const std::vector<double> held = records(true);
  omp_set_num_threads(threadsBefore);
  ASSERT_EQ(each.size(), held.size());
  for (size_t i = 0; i < each.size(); ++i) EXPECT_EQ(std::memcmp(&each[i], &held[i], sizeof(double)), 0) << i;
  EXPECT_GT(each[3 + 2], 0);      // the first table counted zone 1
  EXPECT_EQ(each[9 + 3 + 2], 0);  // the table that is off counted nothing
}

TEST_F(ZonalStatisticTest, FollowerTakingTheLeadersWeightsKeepsTheBitsOfItsOwnAdditions) {
  // A statistic of the same cells and weights as another (the leader) adds its values alone and takes
  // the leader's weight sums and weighted counts after each chunk of a row; from a chunk where one of
  // the two adds a cell that the other does not, it adds its own weights. Its records must hold the
  // bits of adding every cell itself: values the leader lacks and the follower has and the other way
  // round, in the first chunk or a later one, zero weights, a zone outside the table, missing weights
  // and a glacier share's zero. A row that the thread holds already is not empty.
  constexpr int32_t kChunk = 3;
  struct Cell {
    int32_t row, col, zone;
    double leader, follower, weight;
  };
  const std::vector<Cell> same = {
      {1, 1, 1, 0.1, 7.25, 1}, {1, 2, 1, 0.2, -3, 0.75},    {1, 3, 2, 1e15, 0.5, 1}, {1, 4, 2, 3, 1e-17, 1},
      {1, 1, 1, 0, 0, 0},      {1, 2, 3, 5, 5, 1},          {1, 3, 1, 0, 0, 0.25},   {2, 1, 2, 0.7, 2.5, 0.5},
      {2, 2, 0, 4.25, 1, 1},   {2, 3, 1, 1e300, 1e-300, 1}, {2, 4, 2, -2, 6, 0}};
  struct Case {
    const char* what;
    std::vector<Cell> cells;
  };
  std::vector<Case> cases = {{"the same cells", same}};
  // A missing value of one of the two in each position of the cells.
  for (size_t at : {size_t{0}, size_t{4}, size_t{8}}) {
    for (const bool inLeader : {false, true}) {
      std::vector<Cell> cells = same;
      (inLeader ? cells[at].leader : cells[at].follower) = -9999;
      cases.push_back({inLeader ? "leader misses a value" : "follower misses a value", cells});
    }
  }
  std::vector<double> row1 = {0, 2, -9999, 0.5, 3};
  std::vector<double> row2 = {0, 1.5, 1, -9999, 0.25};
  double* weights[3] = {nullptr, row1.data(), row2.data()};
  const auto records = [&](const std::vector<Cell>& cells, bool follow) {
    LeaderAndFollower made = BeginLeaderAndFollower(weights);
    zonalstatistic* const leader = made.leader.get();
    zonalstatistic* const follower = made.follower.get();
    for (int32_t r = 1; r <= Scenario::kRows; ++r) {
      zonalstatistic::RowCells leaderRow = leader->CellsOfRow(r);
      zonalstatistic::RowCells followerRow = follower->CellsOfRow(r);
      EXPECT_TRUE(leaderRow.SameCells(followerRow));
      EXPECT_TRUE(followerRow.Empty() && leaderRow.Empty());
      bool following = follow;
      std::vector<const Cell*> row;
      for (const Cell& c : cells) {
        if (c.row == r) row.push_back(&c);
      }
      for (size_t from = 0; from < row.size(); from += kChunk) {
        const size_t to = std::min(row.size(), from + kChunk);
        bool leaderAdded[kChunk];
        {
          zonalstatistic::RowCells::WeighedRun run(leaderRow);
          for (size_t i = from; i < to; ++i) {
            const Cell& c = *row[i];
            leaderAdded[i - from] = run.AddWeighed(c.zone, c.leader, c.weight, leaderRow.CellFactor(c.col));
            run.AddWeighed(c.zone, 0, 0.125, leaderRow.CellFactor(c.col));
          }
        }
        bool differs = false;
        {
          zonalstatistic::RowCells::WeighedRun run(followerRow);
          for (size_t i = from; i < to; ++i) {
            const Cell& c = *row[i];
            const double f = followerRow.CellFactor(c.col);
            if (following) {
              differs |= run.AddWeighedValue(c.zone, c.follower, c.weight, f) != leaderAdded[i - from];
              run.AddWeighedValue(c.zone, 0, 0.125, f);
            } else {
              run.AddWeighed(c.zone, c.follower, c.weight, f);
              run.AddWeighed(c.zone, 0, 0.125, f);
            }
          }
          for (size_t i = from; i < to && following && differs; ++i) {
            const Cell& c = *row[i];
            const double f = followerRow.CellFactor(c.col);
            run.AddWeighedWeights(c.zone, c.follower, c.weight, f);
            run.AddWeighedWeights(c.zone, 0, 0.125, f);
          }
        }
        if (following && !differs) followerRow.TakeWeightsOf(leaderRow);
        following = following && !differs;
      }
      EXPECT_EQ(follower->CellsOfRow(r).Empty(), row.empty()) << "row " << r;
    }
    return EndLeaderAndFollower(*leader, made.leaderZones, *follower);
  };
  for (const Case& k : cases) {
    const std::vector<double> own = records(k.cells, false);
    const std::vector<double> taken = records(k.cells, true);
    ASSERT_EQ(own.size(), taken.size());
    for (size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(std::memcmp(&own[i], &taken[i], sizeof(double)), 0) << k.what << ", record value " << i;
    }
  }
  // The cases test something: the follower's weights are not the leader's where a value is missing.
  const std::vector<double> missing = records(cases[2].cells, true);
  EXPECT_NE(missing[3 + 0], missing[9 + 1]);
}

TEST_F(ZonalStatisticTest, FollowChunkKeepsTheBitsOfItsOwnAdditionsWithGlacierShares) {
  // FollowChunk, as the row loops call it: the leader adds each chunk first and notes which cells it
  // added; a follower adds its values alone and takes the leader's weight sums, or, from a chunk in which
  // one of the two adds a cell that the other does not, its own weights. A cell adds its value with the
  // share 1 - g outside the glaciers (none where it is all glacier) and the value 0 with the glacier
  // share g, as the interception's layers and the soil do. The follower's records must hold the bits of
  // adding every cell itself. A missing value on a cell that is all glacier enters neither statistic: the
  // two still add the same cells, and the follower keeps following.
  constexpr int32_t kChunk = 3;
  struct Cell {
    int32_t row, col, zone;
    double leader, follower, weight, glacier;
  };
  const std::vector<Cell> same = {
      {1, 1, 1, 0.1, 7.25, 1, 0},     {1, 2, 1, 0.2, -3, 0.75, 0.25}, {1, 3, 2, 1e15, 0.5, 1, 0},
      {1, 4, 2, 3, 1e-17, 1, 1},      {1, 1, 1, 0, 0, 0, 0.5},        {1, 2, 3, 5, 5, 1, 0},
      {1, 3, 1, 0, 0, 0.25, 0},       {2, 1, 2, 0.7, 2.5, 0.5, 0.125}, {2, 2, 0, 4.25, 1, 1, 0},
      {2, 3, 1, 1e300, 1e-300, 1, 0}, {2, 4, 2, -2, 6, 0, 0.75}};
  struct Case {
    const char* what;
    std::vector<Cell> cells;
    int32_t followedChunks;  // of the follower: row 1 has three chunks, row 2 two
  };
  std::vector<Case> cases = {{"the same cells", same, 5}};
  const auto with = [&](size_t at, bool inLeader, double glacier) {
    std::vector<Cell> cells = same;
    (inLeader ? cells[at].leader : cells[at].follower) = -9999;
    cells[at].glacier = glacier;
    return cells;
  };
  // A missing value of one of the two: on a cell without glacier in the first chunk, on a cell with a
  // glacier share in a later chunk, in the second row.
  cases.push_back({"leader misses a value in the first chunk", with(0, true, 0), 2});
  cases.push_back({"follower misses a value in the first chunk", with(0, false, 0), 2});
  cases.push_back({"leader misses a value of a glacier cell", with(6, true, 0.5), 4});
  cases.push_back({"follower misses a value of a glacier cell", with(6, false, 0.5), 4});
  cases.push_back({"follower misses a value in row 2", with(9, false, 0), 3});
  cases.push_back({"leader misses a value of a cell all glacier", with(3, true, 1), 5});
  cases.push_back({"follower misses a value of a cell all glacier", with(3, false, 1), 5});
  std::vector<double> row1 = {0, 2, -9999, 0.5, 3};
  std::vector<double> row2 = {0, 1.5, 1, -9999, 0.25};
  double* weights[3] = {nullptr, row1.data(), row2.data()};
  // The records of zones 0..2 of the follower, then the leader's weight sums; followed: the chunks it
  // followed.
  const auto records = [&](const std::vector<Cell>& cells, bool follow, int32_t& followed) {
    LeaderAndFollower made = BeginLeaderAndFollower(weights);
    zonalstatistic* const leader = made.leader.get();
    zonalstatistic* const follower = made.follower.get();
    followed = 0;
    for (int32_t r = 1; r <= Scenario::kRows; ++r) {
      zonalstatistic::RowCells leaderRow = leader->CellsOfRow(r);
      zonalstatistic::RowCells followerRow = follower->CellsOfRow(r);
      bool following = follow && followerRow.CanFollow(leaderRow);
      EXPECT_EQ(following, follow) << "row " << r;
      std::vector<const Cell*> row;
      for (const Cell& c : cells) {
        if (c.row == r) row.push_back(&c);
      }
      for (size_t from = 0; from < row.size(); from += kChunk) {
        const int32_t count = static_cast<int32_t>(std::min(row.size() - from, size_t{kChunk}));
        const auto adder = [&](const zonalstatistic::RowCells& cellsOfRow, bool ofLeader) {
          return [&, ofLeader](auto& run, int32_t i) {
            const Cell& c = *row[from + static_cast<size_t>(i)];
            const double f = cellsOfRow.CellFactor(c.col);
            const double value = ofLeader ? c.leader : c.follower;
            const bool added = c.glacier < 1 && run.AddWeighed(c.zone, value, c.weight * (1 - c.glacier), f);
            if (c.glacier > 0) run.AddWeighed(c.zone, 0, c.weight * c.glacier, f);
            return added;
          };
        };
        bool leaderAdded[kChunk];
        {
          zonalstatistic::RowCells::WeighedRun run(leaderRow);
          const auto addCell = adder(leaderRow, true);
          for (int32_t i = 0; i < count; ++i) leaderAdded[i] = addCell(run, i);
        }
        if (following) {
          following = followerRow.FollowChunk(leaderRow, leaderAdded, count, adder(followerRow, false));
          followed += following ? 1 : 0;
        } else {
          zonalstatistic::RowCells::WeighedRun run(followerRow);
          const auto addCell = adder(followerRow, false);
          for (int32_t i = 0; i < count; ++i) addCell(run, i);
        }
      }
    }
    return EndLeaderAndFollower(*leader, made.leaderZones, *follower);
  };
  for (const Case& k : cases) {
    int32_t followed = 0;
    const std::vector<double> own = records(k.cells, false, followed);
    const std::vector<double> taken = records(k.cells, true, followed);
    EXPECT_EQ(followed, k.followedChunks) << k.what;
    ASSERT_EQ(own.size(), taken.size());
    for (size_t i = 0; i < own.size(); ++i) {
      EXPECT_EQ(std::memcmp(&own[i], &taken[i], sizeof(double)), 0) << k.what << ", record value " << i;
    }
  }
  // The cases test something: the follower's weights are not the leader's where a value is missing.
  int32_t followed = 0;
  const std::vector<double> missing = records(cases[4].cells, true, followed);
  EXPECT_NE(missing[3 + 0], missing[9 + 1]);
}

TEST_F(ZonalStatisticTest, RowFollowsOnlyALeaderOfTheSameCellsAndSumsApartWhileBothAreEmpty) {
  // CanFollow: the same weight row and zones, another table's sums, and neither row holds sums. A row of
  // the leader's own table would take its own sums; a row that holds sums would lose them; a statistic
  // that is off has no sums at all.
  std::vector<double> row1 = {0, 2, -9999, 0.5, 3};
  double* weights[3] = {nullptr, row1.data(), row1.data()};
  double* otherWeights[3] = {nullptr, row1.data() + 1, row1.data() + 1};
  struct Case {
    const char* what;
    int32_t leaderCode, followerCode;
    double** followerWeights;
    bool sameTable, leaderAddsFirst, followerAddsFirst;
    bool follows;
  };
  const Case cases[] = {
      {"the same cells and weights", 2001, 4024, weights, false, false, false, true},
      {"the leader's own table", 2001, 2001, weights, true, false, false, false},
      {"another weight row", 2001, 2001, otherWeights, false, false, false, false},
      {"no weight row", 2001, 2001, nullptr, false, false, false, false},
      {"the leader holds sums", 2001, 2001, weights, false, true, false, false},
      {"the follower holds sums", 2001, 2001, weights, false, false, true, false},
      {"the follower is off", 2001, 1000, weights, false, false, false, false},
      {"the leader is off", 1000, 2001, weights, false, false, false, false},
      {"both are off", 1000, 1000, weights, false, false, false, false},
  };
  for (const Case& k : cases) {
    std::string names[2] = {"leader.sta", "follower.sta"};
    int32_t error = -1;
    auto leader = Make(k.leaderCode, names[0], error, 5, {}, false, weights);
    auto other = Make(k.followerCode, names[1], error, 5, {}, false, k.followerWeights);
    zonalstatistic& follower = k.sameTable ? *leader : *other;
    leader->BeginZoneStep();
    other->BeginZoneStep();
    zonalstatistic::RowCells leaderRow = leader->CellsOfRow(2);
    zonalstatistic::RowCells followerRow = follower.CellsOfRow(2);
    if (k.leaderAddsFirst) leaderRow.Add(1, 1, 0.5, 1);
    if (k.followerAddsFirst) followerRow.Add(1, 1, 0.5, 1);
    EXPECT_EQ(followerRow.CanFollow(leaderRow), k.follows) << k.what;
  }
}

TEST_F(ZonalStatisticTest, FirstRowTakesTheStepsBeforeTheStartAsDone) {
  // A table of 24 steps per row closes at the same steps whatever the step the run starts at: its
  // first row holds the steps up to the day's end (a mean of them, or their sum).
  struct Case {
    int64_t before;  // steps of the first day before the start
    int32_t code;
    std::vector<int64_t> rowHours;  // hours of the rows over 40 hourly steps from the start
  };
  const std::vector<Case> cases = {
      {0, 2024, {23}},       {13, 2024, {23, 23}}, {23, 4024, {23, 23}},
      {37, 2024, {23, 23}},  // a count beyond a day counts within the row's steps (37 % 24 = 13)
      {13, 2001, {}},        // a row per step does not change
  };
  for (const Case& c : cases) {
    zonalstatistic::SetStepsBeforeStart(c.before);
    std::string fileName = "aligned.sta";
    int32_t error = -1;
    auto statistic = Make(c.code, fileName, error);
    ASSERT_EQ(error, 0);
    statistic->WriteHeader("aligned", "(default)", registry_.data(), 200);
    std::vector<int64_t> hours;
    int64_t hour = c.before % 24;
    for (int32_t step = 0; step < 40; ++step) {
      statistic->BeginZoneStep();
      statistic->AddValue(1, 1, 1, 1.0, 1.0);
      const int32_t before = statistic->RowCount();
      statistic->EndZoneStep(ModelDate{2001, 1, 1, hour, 0});
      if (statistic->RowCount() > before && c.code != 2001) hours.push_back(hour);
      hour = (hour + 1) % 24;
    }
    EXPECT_EQ(hours, c.rowHours) << c.before << " " << c.code;
    statistic->Free();
  }
  zonalstatistic::SetStepsBeforeStart(0);
}

TEST_F(ZonalStatisticTest, RowsAreWrittenWhenTheBufferIsFull) {
  std::string fileName = "t.sta";
  int32_t error = -1;
  EXPECT_EQ(Make(1001, fileName, error)->rowCapacity, 43690);
  EXPECT_EQ(Make(2001, fileName, error)->rowCapacity, 2097152 / (8 * 3 + 32));

  // 65534 zones: rows of 65535 values, of which three fit into the buffer.
  const int32_t n = 65534;
  std::vector<zone_table_entry> zones(n + 1, zone_table_entry{0, 0, 0, 0, 0});
  for (int32_t i = 1; i <= n; ++i) zones[i].zoneCode = i;
  auto statistic = std::make_unique<zonalstatistic>(error, &diag_, nullptr, 0, 0, zones.data(), n, 2001, 1,
                                                    fileName, "", 0, nullptr, false);
  ASSERT_EQ(statistic->rowCapacity, 3);
  statistic->WriteHeader("many", "(default)", registry_.data(), 200);
  console_.str("");
  for (int32_t hour = 1; hour <= 3; ++hour) {
    statistic->BeginZoneStep();
    statistic->AddValue(1, 1, n, 2.5, 1.0);
    statistic->EndZoneStep(ModelDate{2001, 1, 1, hour, 0});
  }
  const std::string table = ReadFile(fileName);
  EXPECT_EQ(LineCount(table), 6u);
  EXPECT_NE(table.find("\t2.5\t2.5\n2001\t 1\t 1\t 3\t"), std::string::npos);
  EXPECT_NE(Console().find("write t.sta(1572936 of 2097152 buffer-bytes)"), std::string::npos) << Console();
  EXPECT_EQ(statistic->RowCount(), 0);
  statistic->Free();
  EXPECT_EQ(LineCount(ReadFile(fileName)), 6u);
}

// The rows of one day at most wait in memory, so that the resident buffer of a long run is that of
// its first day: the first row of a new day writes those of the day before.
TEST_F(ZonalStatisticTest, RowsOfADayAreWrittenWhenTheNextDayBegins) {
  std::string fileName = "t.sta";
  int32_t error = -1;
  std::vector<zone_table_entry> zones(3, zone_table_entry{0, 0, 0, 0, 0});
  for (int32_t i = 1; i <= 2; ++i) zones[i].zoneCode = i;
  auto statistic = std::make_unique<zonalstatistic>(error, &diag_, nullptr, 0, 0, zones.data(), 2, 2001, 1,
                                                    fileName, "", 0, nullptr, false);
  statistic->WriteHeader("days", "(default)", registry_.data(), 200);
  const size_t headerLines = LineCount(ReadFile(fileName));
  const ModelDate steps[] = {{2001, 1, 31, 22, 0}, {2001, 1, 31, 23, 0}, {2001, 2, 1, 0, 0}, {2001, 2, 1, 1, 0}};
  const size_t written[] = {0, 0, 2, 2};
  for (int32_t s = 0; s < 4; ++s) {
    statistic->BeginZoneStep();
    statistic->AddValue(1, 1, 2, 2.5, 1.0);
    statistic->EndZoneStep(steps[s]);
    EXPECT_EQ(LineCount(ReadFile(fileName)), headerLines + written[s]) << s;
  }
  EXPECT_EQ(statistic->RowCount(), 2);
  statistic->Free();
  EXPECT_EQ(LineCount(ReadFile(fileName)), headerLines + 4);
}

TEST_F(ZonalStatisticTest, FlushAppendsOnlyTheRowsNotYetWritten) {
  std::string fileName = "t.sta";
  int32_t error = -1;
  auto statistic = Make(1001, fileName, error);
  statistic->WriteHeader("temperature", "(default)", registry_.data(), 200);
  Run(*statistic, 1, 2);
  statistic->Flush();
  statistic->Flush();
  Run(*statistic, 3, 3);
  statistic->Free();
  EXPECT_EQ(ReadFile(fileName), Scenario::Expected("code1001.txt"));
}

// --- names, titles and selections ---

TEST_F(ZonalStatisticTest, DefaultDirectoryGoesBeforeRelativeNamesOnly) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {{"t.sta", "out/t.sta"}, {"/tmp/t.sta", "/tmp/t.sta"}, {"~/t.sta", "~/t.sta"}};
  for (const Case& c : cases) {
    std::string fileName = c.name;
    int32_t error = -1;
    auto statistic = Make(1001, fileName, error, 5, {}, false, nullptr, "out/");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(fileName, c.expected);
    EXPECT_EQ(statistic->fileName, c.expected);
  }
}

TEST_F(ZonalStatisticTest, OverlongFileNameIsRefusedAndOverlongTitleIsCut) {
  std::string fileName = std::string(2390, 'n');
  int32_t error = -1;
  Make(1001, fileName, error, 5, {}, false, nullptr, std::string(20, 'd') + "/");
  EXPECT_EQ(error, 1);
  EXPECT_NE(Console().find("has more than 2400 characters"), std::string::npos) << Console();

  fileName = "t.sta";
  auto statistic = Make(1001, fileName, error);
  ASSERT_EQ(error, 0);
  statistic->WriteHeader(std::string(3000, 't'), "(default)", registry_.data(), 200);
  const std::string title(registry_[0].title);
  EXPECT_EQ(title, std::string(2400, 't'));
  std::istringstream table(ReadFile(fileName));
  std::string line;
  std::getline(table, line);
  std::getline(table, line);
  EXPECT_EQ(line, title);
  statistic->Free();
}

TEST_F(ZonalStatisticTest, SelectedCodesMustExistInZoneTableOrder) {
  struct Case {
    std::vector<int32_t> selected;
    int32_t expectedError;
  };
  const Case cases[] = {{{3, 7}, 0}, {{7}, 0}, {{5}, 1}, {{7, 3}, 1}, {{3, 7, 9}, 0}};  // 9: beyond n
  for (const Case& c : cases) {
    std::string fileName = "t.sta";
    int32_t error = -1;
    console_.str("");
    auto statistic = Make(5001, fileName, error, 5, c.selected);
    EXPECT_EQ(error, c.expectedError) << c.selected.size();
    EXPECT_EQ(statistic->active, c.expectedError == 0 ? 1 : 0);
    if (c.expectedError != 0) {
      EXPECT_NE(Console().find("there is a code in the output list which no zone exists for ("),
                std::string::npos);
    }
  }
}

// --- registry ---

TEST_F(ZonalStatisticTest, HeaderRegistersTheCurrentRowUntilFree) {
  double otherValues[2] = {};
  registry_[0].currentValues = otherValues;  // taken by another statistic
  std::string fileName = "t.sta";
  int32_t error = -1;
  auto statistic = Make(2001, fileName, error);
  EXPECT_EQ(statistic->WriteHeader("snow cover", "snow", registry_.data(), 200), 1);
  const statistics_registry_entry& entry = registry_[1];
  EXPECT_STREQ(entry.title, "snow cover_submodel:snow");
  EXPECT_EQ(entry.valueCount, 3);
  EXPECT_EQ(entry.year, 0);
  EXPECT_EQ(entry.zoneCodes[1], 3);
  EXPECT_EQ(entry.zoneCodes[2], 7);
  EXPECT_EQ(entry.zoneCodes[3], 0);
  EXPECT_DOUBLE_EQ(entry.relativeAreas[1], 1.0 / 3);
  EXPECT_EQ(entry.relativeAreas[3], 1.0);
  EXPECT_EQ(entry.runningTotals[3], 0);
  Run(*statistic, 1, 2);
  EXPECT_EQ(entry.currentValues[1], 3);  // zone 3 at step 2: s + 1
  EXPECT_EQ(entry.currentValues[2], 5);
  EXPECT_DOUBLE_EQ(entry.currentValues[3], 21.0 / 5);
  statistic->Free();
  EXPECT_EQ(registry_[1].currentValues, nullptr);
  EXPECT_EQ(registry_[1].title, nullptr);
}

TEST_F(ZonalStatisticTest, FullRegistryStillWritesTheTable) {
  double otherValues[2] = {};
  for (int i = 0; i < 200; ++i) registry_[i].currentValues = otherValues;
  std::string fileName = "t.sta";
  int32_t error = -1;
  auto statistic = Make(1001, fileName, error);
  EXPECT_EQ(statistic->WriteHeader("temperature", "(default)", registry_.data(), 200), -1);
  EXPECT_EQ(registry_[200].currentValues, nullptr);  // the 201st entry is never handed out
  Run(*statistic, 1, 3);
  statistic->Free();
  EXPECT_EQ(ReadFile(fileName), Scenario::Expected("code1001.txt"));
}

// --- files and signals ---

TEST_F(ZonalStatisticTest, TableThatCannotBeOpenedGives15) {
  std::string fileName = "missing/t.sta";
  int32_t error = -1;
  auto statistic = Make(1001, fileName, error);
  EXPECT_EQ(CodeOf([&] { statistic->WriteHeader("temperature", "(default)", registry_.data(), 200); }), 15);
  EXPECT_NE(Console().find("error opening \nmissing/t.sta"), std::string::npos) << Console();

  // A directory that disappears before the rows are written.
  std::filesystem::create_directory("gone");
  fileName = "gone/t.sta";
  statistic = Make(1001, fileName, error);
  statistic->WriteHeader("temperature", "(default)", registry_.data(), 200);
  Run(*statistic, 1, 1);
  std::filesystem::remove_all("gone");
  EXPECT_EQ(CodeOf([&] { statistic->Flush(); }), 15);
  EXPECT_NE(Console().find("error opening \ngone/t.sta"), std::string::npos) << Console();
}

TEST_F(ZonalStatisticTest, TableThatCannotBeWrittenOutGives16) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string fileName = "/dev/full";
  int32_t error = -1;
  auto statistic = Make(1001, fileName, error);
  EXPECT_EQ(CodeOf([&] { statistic->WriteHeader("temperature", "(default)", registry_.data(), 200); }), 16);
  EXPECT_NE(Console().find("cannot close /dev/full"), std::string::npos) << Console();
}

TEST_F(ZonalStatisticTest, HeaderLeavesCtrlCDefaultAndRowsReinstallTheHandler) {
  std::string fileName = "t.sta";
  int32_t error = -1;
  auto statistic = Make(1001, fileName, error);
  InstallSigIntHandler();
  statistic->WriteHeader("temperature", "(default)", registry_.data(), 200);
  EXPECT_EQ(SigIntAction(), SIG_DFL);
  Run(*statistic, 1, 1);
  statistic->Flush();
  EXPECT_EQ(SigIntAction(), &OnSigInt);
}

// --- discharge table ---

class DischargeTableTest : public ZonalStatisticTest {
 protected:
  std::unique_ptr<routstatistic> MakeDischarge(int32_t code, std::string& fileName, int32_t precision) {
    zones_ = tables_.emplace_back(Scenario::ZoneTable()).data();
    int32_t error = -1;
    auto statistic = std::make_unique<routstatistic>(error, &diag_, nullptr, 0, 0, zones_, columnValues_, 2,
                                                     code, precision, fileName, "", 0, nullptr, false);
    EXPECT_EQ(error, 0);
    return statistic;
  }

  // One step of the routing: the discharge of each gauge added straight to its zone record.
  void Step(routstatistic& statistic, int32_t hour, double q1, double q2) {
    statistic.BeginZoneStep();
    const double q[3] = {0, q1, q2};
    for (int i = 1; i <= 2; ++i) {
      zones_[i].weightSum += 1;
      zones_[i].weightedCount += 1;
      zones_[i].valueSum += q[i];
    }
    statistic.EndDischargeStep(ModelDate{2001, 1, 1, hour, 0});
  }

  // Efficiency sums of a series as the routing collects them.
  static efficiency_record Sums(const std::vector<double>& observed, const std::vector<double>& simulated) {
    efficiency_record r;
    for (size_t k = 0; k < observed.size(); ++k) {
      const double o = observed[k];
      const double e = simulated[k] - o;
      r.nObs += 1;
      r.sumObs += o;
      r.sumObsSq += o * o;
      r.nDiff += 1;
      r.sumDiff += e;
      r.sumDiffSq += e * e;
    }
    return r;
  }

  double columnValues_[3] = {0, 0.25, 0.75};
  // Shifts -10..+10 of records for zone positions 0..2.
  std::vector<efficiency_record> lin_[21];
  std::vector<efficiency_record> log_[21];
  efficiency_record* linPointers_[21] = {};
  efficiency_record* logPointers_[21] = {};

  void ClearEfficiency() {
    for (int j = 0; j < 21; ++j) {
      lin_[j].assign(3, efficiency_record{});
      log_[j].assign(3, efficiency_record{});
      linPointers_[j] = lin_[j].data();
      logPointers_[j] = log_[j].data();
    }
  }
};

TEST_F(DischargeTableTest, TableAndEfficiencyBlockHaveTheirFormat) {
  std::string fileName = "q.sta";
  auto statistic = MakeDischarge(2001, fileName, 3);
  statistic->WriteHeader("routed discharge [mm per subbasin] ", "routing_model", registry_.data(), 200);
  for (int hour = 1; hour <= 3; ++hour) Step(*statistic, hour, 1.5 * hour, 10 + hour);

  ClearEfficiency();
  const std::vector<double> rising = {1, 2, 3};
  lin_[10][1] = Sums(rising, rising);  // perfect fit
  log_[10][1] = Sums({0, std::log(2.0), std::log(3.0)}, {0, std::log(2.0), std::log(3.0)});
  lin_[10][2] = log_[10][2] = Sums({5, 5, 5}, {4, 5, 6});  // constant observations
  lin_[11][1] = Sums(rising, {2, 2, 2});                   // R-square 0, coefficient 0
  log_[11][1] = Sums(rising, {1, 2, 4});                   // R-square 0.5, coefficient 2/3
  lin_[9][1] = log_[9][1] = Sums({1, 3}, {1, 3});          // two observations only
  statistic->WriteEfficiency(linPointers_, logPointers_);
  EXPECT_EQ(zones_[1].valueSum, 1);
  EXPECT_EQ(zones_[1].weightSum, 1);
  EXPECT_EQ(zones_[2].valueSum, -9999);
  statistic->Free();
  EXPECT_EQ(ReadFile(fileName), Scenario::Expected("discharge_2001.txt"));
}

TEST_F(DischargeTableTest, EfficiencyAtShiftZeroIsTheNashSutcliffeEfficiency) {
  // tests/fixtures/zonalstatistic/reference.py
  const std::vector<double> observed = {12.0, 15.5, 9.8, 20.1, 17.3, 11.2, 14.7};
  const std::vector<double> simulated = {11.1, 16.2, 10.9, 18.7, 17.9, 12.5, 13.8};
  const double expected[4] = {0.9076294376035141, 0.8926440307104847, 0.9080794988118384, 0.895060306822701};
  std::vector<double> logObserved, logSimulated;
  for (size_t k = 0; k < observed.size(); ++k) {
    logObserved.push_back(std::log(observed[k]));
    logSimulated.push_back(std::log(simulated[k]));
  }
  std::string fileName = "q.sta";
  auto statistic = MakeDischarge(2001, fileName, 12);
  statistic->WriteHeader("routed discharge", "routing_model", registry_.data(), 200);
  ClearEfficiency();
  lin_[10][1] = Sums(observed, simulated);
  log_[10][1] = Sums(logObserved, logSimulated);
  statistic->WriteEfficiency(linPointers_, logPointers_);
  EXPECT_NEAR(zones_[1].valueSum, expected[2], 1e-12);

  std::istringstream table(ReadFile(fileName));
  const char* labels[4] = {"LIN. R-SQUARE\t0\t", "LOG. R-SQUARE\t0\t", "COEFF.VAR.LIN\t0\t",
                           "COEFF.VAR.LOG\t0\t"};
  int found = 0;
  for (std::string line; std::getline(table, line);) {
    for (int b = 0; b < 4; ++b) {
      if (line.rfind(labels[b], 0) != 0) continue;
      ++found;
      const std::string rest = line.substr(std::string(labels[b]).size());
      const std::string value = rest.substr(0, rest.find('\t'));
      EXPECT_EQ(value.substr(value.find('.') + 1).size(), 11u) << line;  // precision - 1 decimals
      EXPECT_NEAR(std::stod(value), expected[b], 1e-10) << labels[b];
    }
  }
  EXPECT_EQ(found, 4);
  statistic->Free();
}

TEST_F(DischargeTableTest, RowsAggregateStepsWithoutTotalColumn) {
  struct Case {
    int32_t code;
    const char* rows;
  };
  // Gauge 1 carries 1, 2, 3, 4; gauge 2 twice that.
  const Case cases[] = {{2002, "2001\t 1\t 1\t 2\t1.50\t3.00\n2001\t 1\t 1\t 4\t3.50\t7.00\n"},
                        {4002, "2001\t 1\t 1\t 2\t3.00\t6.00\n2001\t 1\t 1\t 4\t7.00\t14.00\n"}};
  for (const Case& c : cases) {
    std::string fileName = "q.sta";
    auto statistic = MakeDischarge(c.code, fileName, 2);
    statistic->WriteHeader("routed discharge", "routing_model", registry_.data(), 200);
    for (int hour = 1; hour <= 4; ++hour) Step(*statistic, hour, hour, 2 * hour);
    statistic->Free();
    const std::string table = ReadFile(fileName);
    EXPECT_EQ(table.substr(table.find("2001")), c.rows) << c.code;
  }
}

TEST_F(DischargeTableTest, ObservedRunoffBlockFollowsTheStatisticInTheRegistry) {
  std::string fileName = "q.sta";
  auto statistic = MakeDischarge(2001, fileName, 3);
  EXPECT_EQ(statistic->WriteHeader("routed discharge", "routing_model", registry_.data(), 200), 1);
  EXPECT_STREQ(registry_[0].title, "routed discharge_submodel:routing_model");
  // Every gauge column is shown; the slot after them stands where a total column would.
  EXPECT_EQ(registry_[0].valueCount, 3);
  EXPECT_EQ(registry_[0].relativeAreas[2], 0.75);
  EXPECT_STREQ(registry_[1].title, "observed Runoff");
  EXPECT_EQ(registry_[1].zoneCodes[2], 7);
  registry_[1].currentValues[2] = 42;  // as the routing sets an observation
  EXPECT_EQ(statistic->observedValues[2], 42);
  Step(*statistic, 5, 1, 2);
  EXPECT_EQ(registry_[1].hour, 5);
  EXPECT_EQ(registry_[0].currentValues[2], 2);

  // Without a free entry after the statistic's the observed block is not registered.
  std::string second = "q2.sta";
  auto other = MakeDischarge(2001, second, 3);
  EXPECT_EQ(other->WriteHeader("routed discharge", "routing_model", registry_.data(), 3), -1);
  EXPECT_STREQ(registry_[2].title, "routed discharge_submodel:routing_model");
  other->Free();
  statistic->Free();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(registry_[i].currentValues, nullptr) << i;
}

}  // namespace

}  // namespace zonalstatistic_test

/*
 * Runs the interpolator on a fixture with an independent reference and on small files written by
 * the tests, many of them meant to be refused. MeteoBasin::Make builds a module and already reads
 * its start row; a step is then InterpolateTimeStep with the date of the current row, followed by
 * ReadNextDataSet, and DeleteModule ends the use. File names are relative, so the scratch
 * directory has to exist before a file is written or a module made. Some tests set fields of the
 * module, such as method, capacity or cursor, to bring about states directly. Failures arrive as
 * integer codes through ThrownCode, with their text on the console stream.
 */
#include "meteo/meteointerpol.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/memory_handling.h"
#include "gridio/zonalstatistic.h"
#include "meteo/meteo_basin.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace meteointerpol_test {

namespace {

const std::string kFixture = std::string(KALVO_FIXTURES_DIR "/meteo_basin");
// Minute, hour, day, month and year of the start, then of the end, so the model runs from 1:00 to
// 6:00 in six hourly steps.
const std::vector<int64_t> kModelTime = {0, 1, 1, 6, 2026, 0, 6, 1, 6, 2026};
// The order counts: Run takes the first name for the radius warning and the second for the rotated
// coordinates.
const char* const kVariables[] = {"t_idw", "t_aniso", "t_w1", "t_thiessen", "t_lapse", "p_lapse", "t_w2x"};

// Copies into the current directory, so a scratch directory has to be in place. Overwriting allows
// a copy over files that are already there.
void CopyFixture() {
  for (const char* file : {"meteo.ini", "stations.txt"}) {
    std::filesystem::copy_file(kFixture + "/" + file, file,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// Every variable's result grid of every step: [variable][step][row][column].
using Results = std::vector<std::vector<std::vector<std::vector<double>>>>;

class MeteoInterpolation : public testing::Test {
 protected:
  // The members are built in the order of their declaration: the directory first, then the stream,
  // then the diagnostics that write to it. Only after that are the fixture files copied.
  MeteoInterpolation() : dir_("meteointerpol"), diag_(console_, "m.xml", 4) { CopyFixture(); }

  // Runs the six steps of the fixture for all variables, checking each step against the
  // reference when expected is given.
  Results Run(const MeteoExpected* expected) {
    // A new basin and new modules on each call. The fixture files are not copied again, so a
    // station file changed between two calls is what the second call reads.
    MeteoBasin basin(0, 1, "meteo.ini", kModelTime);
    std::vector<std::unique_ptr<meteointerpol>> variables;
    for (const char* name : kVariables) {
      variables.push_back(basin.Make(&diag_, name));
      // The radius warning is on for the first variable alone. The reference test counts the
      // warnings in the log and could not expect exactly one if the others warned as well.
      variables.back()->SetRadiusWarning(variables.size() == 1 ? 1 : 0);
      variables.back()->SetStatus(1);
      // The cell methods' step, the models that take the grid and the output use the cells of the
      // row extents alone: the result holds no others.
      EXPECT_TRUE(memory_handling::IsExtentGrid(variables.back()->resultGrid)) << name;
    }
    // The anisotropic frame rotates the coordinates, held over the row extents alone, at the basin's
    // cells; every other cell holds nodata.
    const meteointerpol& anisotropic = *variables[1];
    for (int32_t k = 0; k < 2; ++k) {
      EXPECT_TRUE(memory_handling::IsExtentGrid(k == 0 ? anisotropic.coordX : anisotropic.coordY));
      double** rotated = anisotropic.rotatedGrids[k];
      // A missing grid is recorded as a failure and skipped, because the loops below would read
      // through the null pointer.
      if (rotated == nullptr) {
        ADD_FAILURE() << "no rotated coordinates";
        continue;
      }
      for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
        for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
          if (MeteoBasin::Valid(r, c)) {
            EXPECT_NE(rotated[r][c], MeteoBasin::kNodata) << k << " " << r << " " << c;
          } else {
            EXPECT_EQ(rotated[r][c], MeteoBasin::kNodata) << k << " " << r << " " << c;
          }
        }
      }
    }
    Results results(variables.size());
    for (int32_t step = 1; step <= 6; ++step) {
      int64_t minute, hour, day, month, year;
      // The date comes from the first variable and is handed to the others too. A step refuses a
      // date that differs from its own row, so this also shows that the files move on together.
      variables[0]->GetDataDate(minute, hour, day, month, year);
      EXPECT_EQ(hour, step);
      for (size_t v = 0; v < variables.size(); ++v) {
        meteointerpol& m = *variables[v];
        m.InterpolateTimeStep(ModelDate{year, month, day, hour, minute});
        auto& grid =
            results[v].emplace_back(MeteoBasin::kRows + 1, std::vector<double>(MeteoBasin::kCols + 1));
        for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
          for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
            grid[r][c] = basin.Held(m, r, c);
            if (expected == nullptr || !MeteoBasin::Valid(r, c)) continue;
            // at() throws for a key that is not there, so a gap in the reference ends the test
            // instead of passing as a zero.
            const double e = expected->grid.at({kVariables[v], step, r, c});
            EXPECT_NEAR(grid[r][c], e, 1e-9 * std::max(1.0, std::fabs(e)))
                << kVariables[v] << " step " << step << " cell " << r << "," << c;
          }
        }
        if (expected != nullptr) {
          const zonalstatistic& statistic = *m.statistic;
          // Columns count from 1. The reference goes by zone code, which is reached through the
          // column's index in the zone table.
          for (int32_t column = 1; column <= statistic.ZoneColumns(); ++column) {
            const int32_t code = static_cast<int32_t>(basin.zoneTable[statistic.ColumnZone(column)].zoneCode);
            const double e = expected->zone.at({kVariables[v], step, code});
            EXPECT_NEAR(statistic.currentValues[column], e, 1e-9 * std::max(1.0, std::fabs(e)))
                << kVariables[v] << " step " << step << " zone " << code;
          }
        }
      }
      // The modules read on only when the whole step is done, since the step's date and values
      // belong to the current row.
      for (auto& m : variables) m->ReadNextDataSet();
      // The row of 6:00 is still a full step. The end is reported by the read after it, so the
      // flag must be false after steps 1 to 5 and true after step 6.
      for (auto& m : variables) EXPECT_EQ(m->IsEndOfData(), step == 6) << "step " << step;
    }
    for (auto& m : variables) m->DeleteModule();
    return results;
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
};

TEST_F(MeteoInterpolation, GridsAndZoneMeansEqualTheIndependentReference) {
  const MeteoExpected expected(kFixture + "/expected.txt");
  // An empty reference stops the test here with a clear message instead of a failed look-up later
  // on.
  ASSERT_FALSE(expected.grid.empty());
  Run(&expected);
  const std::string console = ConsoleText(console_.str());
  // Step 2: one cell of t_idw has no station within 1800 m.
  size_t warnings = 0;
  // Counts the occurrences by searching again from one character behind the last hit, until the
  // text is not found any more.
  for (size_t at = console.find("no station within the specified search radius!"); at != std::string::npos;
       at = console.find("no station within the specified search radius!", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
  // The coordinates in the message are those of the cell centre: 4250 = 1000 + 6.5 * 500 in x and
  // 4750 = 2000 + 5.5 * 500 in y.
  EXPECT_NE(console.find(" at x=4250, y=4750 no station"), std::string::npos) << console;
  // Step 4: no valid value; step 6: one unreadable value.
  EXPECT_NE(
      console.find("no valid station value of t_idw on 1.6.2026 4:0; the field of the previous step is kept"),
      std::string::npos);
  EXPECT_NE(
      console.find("1 unreadable value(s) in station file stations.txt at 1.6.2026 6:0 taken as missing"),
      std::string::npos);
}

// The grids are compared without a tolerance, so a sum whose order depended on the number of
// threads would show in its last digits.
TEST_F(MeteoInterpolation, GridsAreTheSameWithOneAndFourThreads) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const Results one = Run(nullptr);
  omp_set_num_threads(4);
  const Results four = Run(nullptr);
  omp_set_num_threads(threads);
  EXPECT_EQ(one, four);
}

// The cell loop sums weights kept per cell; each step must give exactly what the kernel gives
// computing them afresh, over steps with stations missing and after the stations' places and the
// weighting have changed.
TEST_F(MeteoInterpolation, KeptCellWeightsGiveTheFreshKernelValueExactly) {
  MeteoBasin basin(0, 1, "meteo.ini", kModelTime);
  auto m = basin.Make(&diag_, "t_idw");
  // One element more than there are stations, because the kernel counts them from 1.
  std::vector<double> buffer(m->files[0].count + 1);
  int32_t weightedSteps = 0;
  for (int32_t step = 1; step <= 6; ++step) {
    SCOPED_TRACE(step);
    // The change comes after step 1 has computed and kept its weights, so step 2 is right only if
    // the module notices that the places differ and renews them.
    if (step == 2) {
      m->files[0].x[1] += 700;  // a station moved: every cell's weight of it changes
      m->files[0].y[2] -= 300;
    }
    // Changes the weighting after four steps with the old one. Weights kept from before would now
    // be wrong in each cell although the stations stay where they are. The limit is a plain 2500
    // here, whereas the case below that keeps the weighting by squares sets 2500 * 2500.
    if (step == 5) {
      m->idwWeight = 1;  // weighting by distance instead of its square
      m->idwMode = 1000;
      m->maxDistance = 2500;
    }
    int64_t minute, hour, day, month, year;
    m->GetDataDate(minute, hour, day, month, year);
    // A step of equal station values gives that value everywhere without weights.
    const bool weighted = m->files[0].equalValues == 0;
    m->InterpolateTimeStep(ModelDate{year, month, day, hour, minute});
    for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
      for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
        if (!MeteoBasin::Valid(r, c) || !weighted) continue;
        // The expected value takes the module's own coordinates, scales first and applies the
        // limits afterwards; a replacement value is put in as it is, without scaling.
        double e = m->InverseDistance(0, buffer.data(), m->coordX[r][c], m->coordY[r][c]) * m->scalingFactor;
        if (e < m->lowerLimit) {
          e = m->lowerReplacement;
        } else if (e > m->upperLimit) {
          e = m->upperReplacement;
        }
        // Equal to the last bit, not merely close: kept weights have to be summed in the same way
        // as fresh ones.
        EXPECT_EQ(m->resultGrid[r][c], e) << "cell " << r << "," << c;
      }
    }
    if (weighted) ++weightedSteps;
    m->ReadNextDataSet();
  }
  // Steps 3 and 4 count as steps of equal values, step 4 being the one without a valid station
  // value. The count makes sure that the comparison above has run in the other four.
  EXPECT_EQ(weightedSteps, 4);  // 1, 2, 5 and 6
  m->DeleteModule();
}

// Variables of the same stations and weighting compute each cell's weights once when their weights
// are not kept; every variable must still get exactly the values, zone means and log of its own
// step, whether it shares its weights or differs from the others in a station's place, in the
// weighting or in the stations with a value.
TEST(MeteoSharedCellWeights, EachVariableGetsTheValuesOfItsOwnStep) {
  struct Case {
    const char* name;
    bool sameWeighting;   // t_w1 takes the weighting of t_idw
    bool moveStation;     // station 1 of t_w1 moved
    double maxDistance;   // of t_w1 when above 0
    bool missingInFirst;  // station 3 of t_idw missing on every step, kept in t_w1
  };
  const Case cases[] = {
      {"shared weights, a station missing in the first variable only", true, false, 0, true},
      {"a station moved", true, true, 0, false},
      {"another maximum distance", true, false, 2500.0 * 2500.0, false},
      {"another weighting", false, false, 0, false},
  };
  // Not the order of kVariables: the code below takes t_idw at index 0 and t_w1 at index 2, and
  // the checks rely on these positions.
  const std::vector<std::string> names = {"t_idw", "t_thiessen", "t_w1", "t_aniso", "t_lapse", "t_w2x"};
  struct Run {
    Results grids;
    std::vector<std::vector<double>> zones;  // [variable * 6 + step - 1]
    std::string log;
  };
  // together: InterpolateTimeSteps without kept weights on four threads; else every variable's own
  // InterpolateTimeStep with kept weights on one thread.
  auto run = [&](const Case& c, bool together) {
    // Each way of running gets its own directory and its own copy of the fixture, so that the two
    // leave each other's files and logs alone.
    ScratchDir dir(together ? "meteo_shared_together" : "meteo_shared_alone");
    CopyFixture();
    std::ostringstream console;
    DiagStream diag(console, "s.xml", 4);
    const int threads = omp_get_max_threads();
    // The two runs differ in the thread count as well, so the comparison covers both the sharing
    // of weights and the parallel loop.
    omp_set_num_threads(together ? 4 : 1);
    MeteoBasin basin(0, 1, "meteo.ini", kModelTime);
    std::vector<std::unique_ptr<meteointerpol>> variables;
    std::vector<meteointerpol*> pointers;
    for (const std::string& name : names) {
      variables.push_back(basin.Make(&diag, name));
      variables.back()->SetRadiusWarning(0);
      variables.back()->SetStatus(1);
      // A limit of 0 means that no weights are kept, which is the condition for computing them
      // once for several variables.
      if (together) variables.back()->keptWeightLimit = 0;
      // The raw pointers stay valid while the vector grows, because a unique_ptr that moves leaves
      // its object where it is.
      pointers.push_back(variables.back().get());
    }
    meteointerpol& first = *variables[0];
    meteointerpol& w1 = *variables[2];
    // Three fields make up the weighting. With all of them taken over, t_w1 differs from t_idw
    // only by what the case changes next.
    if (c.sameWeighting) {
      w1.idwMode = first.idwMode;
      w1.idwWeight = first.idwWeight;
      w1.maxDistance = first.maxDistance;
    }
    if (c.moveStation) w1.files[0].x[1] += 700;
    // Has to follow the copy above, which would otherwise put the maximum distance of t_idw back.
    if (c.maxDistance > 0) w1.maxDistance = c.maxDistance;
    Run result;
    result.grids.resize(variables.size());
    for (int32_t step = 1; step <= 6; ++step) {
      // Repeated in each step, since reading the next row brings the station's value back.
      if (c.missingInFirst) {
        first.files[0].values[3] = first.missingMarker;
        // The mark for equal values was set from the row as it was read, so it is renewed once
        // station 3 has been taken out.
        first.RefreshEqualValues(0);
      }
      int64_t minute, hour, day, month, year;
      first.GetDataDate(minute, hour, day, month, year);
      const ModelDate when{year, month, day, hour, minute};
      if (together) {
        // One call does the step for the whole list, which lets variables with the same stations
        // and weighting share; the other branch gives the values to compare with.
        meteointerpol::InterpolateTimeSteps(pointers, when);
      } else {
        for (meteointerpol* m : pointers) m->InterpolateTimeStep(when);
      }
      for (size_t v = 0; v < variables.size(); ++v) {
        auto& grid = result.grids[v].emplace_back(MeteoBasin::kRows + 1, std::vector<double>(MeteoBasin::kCols + 1));
        for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
          for (int32_t col = 1; col <= MeteoBasin::kCols; ++col) {
            grid[r][col] = basin.Held(*variables[v], r, col);
          }
        }
        const zonalstatistic& statistic = *variables[v]->statistic;
        // One entry per variable and step, added step by step and within a step in the order of
        // the names: t_w1 in step 2 is entry 1 * 6 + 2 = 8. Element 0 is copied along with the
        // zone columns.
        result.zones.emplace_back(statistic.currentValues.begin(),
                                  statistic.currentValues.begin() + statistic.ZoneColumns() + 1);
      }
      for (auto& m : variables) m->ReadNextDataSet();
    }
    for (auto& m : variables) m->DeleteModule();
    // Set back at the end of each run, so that the next one starts from the count of the
    // environment and not from 1 or 4.
    omp_set_num_threads(threads);
    result.log = ConsoleText(console.str());
    return result;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Run alone = run(c, false);
    const Run together = run(c, true);
    // Grids, zone means and log text must be identical. The log matters too, because a shared
    // computation could drop a message or give it to the wrong variable.
    for (size_t v = 0; v < names.size(); ++v) EXPECT_EQ(alone.grids[v], together.grids[v]) << names[v];
    EXPECT_EQ(alone.zones, together.zones);
    EXPECT_EQ(alone.log, together.log);
  }
}

TEST_F(MeteoInterpolation, RewindReadsTheStartRowAgain) {
  MeteoBasin basin(0, 1, "meteo.ini", kModelTime);
  auto m = basin.Make(&diag_, "t_thiessen");
  m->InterpolateTimeStep(ModelDate{2026, 6, 1, 1, 0});
  // Row 2 of the result stands for the whole grid. It is copied because the later steps overwrite
  // it.
  const std::vector<double> first(m->resultGrid[2] + 1, m->resultGrid[2] + MeteoBasin::kCols + 1);
  while (!m->IsEndOfData()) m->ReadNextDataSet();
  int64_t minute, hour, day, month, year;
  m->GetDataDate(minute, hour, day, month, year);
  // The end flag does not touch the current row: the date stays at 6:00 after the read that found
  // nothing more to take.
  EXPECT_EQ(hour, 6);
  m->RewindStationFiles();
  EXPECT_FALSE(m->IsEndOfData());
  // A rewind only goes back in the file and clears the end flag. The start row becomes current
  // with the read that follows it.
  m->ReadNextDataSet();
  m->GetDataDate(minute, hour, day, month, year);
  EXPECT_EQ(hour, 1);
  m->InterpolateTimeStep(ModelDate{2026, 6, 1, 1, 0});
  EXPECT_EQ(std::vector<double>(m->resultGrid[2] + 1, m->resultGrid[2] + MeteoBasin::kCols + 1), first);
  // The whole file again, block by block, up to the end date.
  int32_t rows = 1;
  for (m->ReadNextDataSet(); !m->IsEndOfData(); m->ReadNextDataSet()) ++rows;
  EXPECT_EQ(rows, 6);
  m->DeleteModule();
}

// A station file that goes on for a month after the model end gives every variable the grids of the
// file that ends with the end; its block holds the rows up to the first at the end (6:00) alone, and
// a rewind reads the same rows again.
TEST_F(MeteoInterpolation, ALongFileGivesTheStepsOfTheRowsToTheEndAndHoldsThemAlone) {
  // Taken before the station file is made longer, since the file of the same name is overwritten
  // below.
  const Results shortFile = Run(nullptr);
  std::string rows;
  // 29 days of 24 rows, 696 in all, after the model end. Their values differ from the fixture's,
  // so a step that took one of them would change the grids.
  for (int32_t day = 2; day <= 30; ++day) {
    for (int32_t hour = 0; hour < 24; ++hour) {
      rows += "2026 6 " + std::to_string(day) + " " + std::to_string(hour) + "  1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5\n";
    }
  }
  WriteFile("stations.txt", ReadFile("stations.txt") + rows);
  EXPECT_EQ(Run(nullptr), shortFile);

  MeteoBasin basin(0, 1, "meteo.ini", kModelTime);
  auto m = basin.Make(&diag_, "t_thiessen");
  const meteointerpol::StationFile& file = m->files[0];
  // A block could hold far more rows than the file has. If it still ends early, the cause is the
  // end date and not a lack of room.
  ASSERT_GT(file.capacity, 10000);
  for (int32_t pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    // Starts with a copy of the row that is current already: the start row in the first pass, the
    // same row read again after the rewind in the second.
    std::vector<std::vector<double>> values(1, file.values);
    for (m->ReadNextDataSet(); !m->IsEndOfData(); m->ReadNextDataSet()) {
      EXPECT_EQ(file.line, 5 + file.date.hour);
      values.push_back(file.values);
    }
    ASSERT_EQ(values.size(), 6u);
    EXPECT_EQ(file.date.hour, 6);
    EXPECT_EQ(values[1][2], m->missingMarker) << "station 2 of 2:00";
    EXPECT_EQ(values[5][1], 8.1);
    // Rows 2:00 (after a rewind 1:00) to 6:00 read, in the memory of at most eight.
    EXPECT_EQ(file.fill, pass == 1 ? 5 : 6);
    // Looks at the memory reserved and not just at the rows in use: a block sized for its full
    // capacity would pass the count above but fail here.
    EXPECT_LE(file.rowDates.capacity(), 9u);
    EXPECT_LE(file.rowValues.capacity(), 8u * (file.count + 1));
    m->RewindStationFiles();
    m->ReadNextDataSet();
    // The second pass must begin with the same start row; the values taken later are checked by
    // the loop itself.
    EXPECT_EQ(file.values, values[0]);
  }
  m->DeleteModule();
}

// The row of 2:00 is made the last although the model end is 6:00. It stays usable as the current
// row, and only the read after it reports the end.
TEST_F(MeteoInterpolation, SetEndDateToCurrentMakesTheCurrentRowTheLast) {
  MeteoBasin basin(0, 1, "meteo.ini", kModelTime);
  auto m = basin.Make(&diag_, "t_idw");
  m->ReadNextDataSet();
  m->SetEndDateToCurrent();
  EXPECT_FALSE(m->IsEndOfData());
  m->ReadNextDataSet();
  EXPECT_TRUE(m->IsEndOfData());
  m->DeleteModule();
}

// A control file with one section per case and the stations of the fixture.
class MeteoErrors : public testing::Test {
 protected:
  MeteoErrors() : dir_("meteointerpol_errors"), diag_(console_, "e.xml", 4) { CopyFixture(); }

  // The head carries the method, the station file and its extra lines. The tail starts with the
  // anisotropy slope and ratio, followed by the four limits and the scenario part. What stands
  // between them is the same in each case.
  static std::string Section(const std::string& name, const std::string& head, const std::string& tail) {
    return "[" + name + "]\n" + head + "out.grd\n0\n1.0\nstat.txt 2001\n999\n2\n0\n5000\n" + tail;
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
};

TEST_F(MeteoErrors, SectionsAndFilesGiveTheirCodesAndTexts) {
  const std::string limits = "-50\n-50\n50\n50\n";
  // Slope 0 and ratio 1 mean no anisotropy, and the last 0 means no scenario, so a case using this
  // tail fails for what its head says.
  const std::string plain = "0\n1\n" + limits + "0\n";
  // The only row is that of 2:00 while the model starts at 1:00, so the start row cannot be found
  // and the search runs into the end of the file.
  WriteFile("short.txt", "x\nYY MM DD HH 100 200\nYY MM DD HH 1 2\nYY MM DD HH 3 4\nnames\n2026 6 1 2 1 2\n");
  WriteFile("three.txt",
            "x\nYY MM DD HH 100 200 300\nYY MM DD HH 1 2 3\nYY MM DD HH 3 4 5\nnames\n2026 6 1 1 1 2 3\n");
  struct Case {
    std::string section;
    int32_t timeStep;
    int expected;
    std::string text;
  };
  // Most cases run with 60 minutes; the one with prepared regression rows takes 30 to be refused
  // for its step. The name of 95 letters is itself shorter than the limit of 100 in its message,
  // so it is a longer text made with it that goes too far.
  const Case cases[] = {
      {Section("v", "1\nmissing.txt\nnone\n", plain), 60, 49, "\nerror opening missing.txt"},
      {"[v]\n1\n", 60, 49, "error reading station data file name nr. 0 for interpolation of v"},
      {Section("v", "12\nstations.txt\n-0.0065 700\n", plain), 60, 49,
       "error reading the required parameter, \"lapse rate\" and/or optional parameters inversion_hight"},
      {Section("v", "9\nlist.txt\n1 2 3 4\n", plain), 60, 49, "error reading the required 5 GIF-Mapping"},
      {Section("v", "10\nstations.txt\n1 2 3\n", plain), 60, 49,
       "error reading the required 5 or 6 regression"},
      {Section("v", "4\nshort.txt\nnone\n", plain), 60, 51,
       "\nfile short.txt dosnt contain date  1. 6.2026,  1: 0(feof)!"},
      {Section("v", "13\nstations.txt\nnone\n", plain), 60, 53,
       "error! interpolation method has to range from 1..12 (here: 13)\n"},
      {Section("v", "0\nstations.txt\nnone\n", plain), 60, 53, "(here: 0)"},
      {Section("v", "-2\nstations.txt\nnone\n", plain), 60, 53, "(here: -2)"},
      {Section("v", "7\nstations.txt\nnone\n", plain), 60, 70,
       "Error converting the station coordinates into a grid:\n"},
      {Section("v", "1\nstations.txt\nnone\n", "95\n1\n" + limits + "0\n"), 60, 54,
       "anisotropy slope has to range from -90 to +90 degree \n"},
      {Section("v", "1\nstations.txt\nnone\n", "0\n0\n" + limits + "0\n"), 60, 54,
       "ratio of anisotropy has to range from +1 to >0 liegen"},
      {Section("v", "4\nstations.txt\nnone\n", "0\n1.5\n" + limits + "0\n"), 60, 54, "ratio of anisotropy"},
      {Section("v", "6\nstations.txt\nthree.txt\nnone\n", plain), 60, 73,
       "meteorological station files three.txt \nand stations.txt contain a different number of stations "
       "\n(3 and "
       "8, resp.)\n"},
      {Section("v", "2\nstations.txt\nregr.txt\n", plain), 30, 1302,
       "interpolation method 2 or 3 with externally prepared regression files does not work"},
      {Section("v", "4\nstations.txt\nnone\n",
               "0\n1\n" + limits + "1\n2\n2\n1 2 3 4 5 6 7 8 9 10 11 12 13 14\n1 2 x\n"),
       60, 48, "error! scenario-data row 2, column 3 in v: read error!"},
      {Section("v", "4\nstations.txt\nnone\n", "0\n1\n" + limits + "1\n5\njan.asc\nfeb.asc\n"), 60, 17,
       "scenario grid for month 3 in v not found!"},
      {Section(std::string(95, 'w'), "4\nstations.txt\nnone\n", plain), 60, 17,
       "is longer than 100 characters"},
  };
  for (const Case& c : cases) {
    WriteFile("cases.ini", c.section);
    // The section name is cut out of the text between the brackets, which keeps the case list free
    // of a second copy of the name.
    const std::string name = c.section.substr(1, c.section.find(']') - 1);
    MeteoBasin basin(0, 1, "cases.ini", kModelTime);
    // Make alone has to fail: no step is run, so these errors come up while the module is being
    // built.
    const int code = ThrownCode(console_, [&] { basin.Make(&diag_, name, c.timeStep); });
    EXPECT_EQ(code, c.expected) << c.section;
    EXPECT_NE(ConsoleText(console_.str()).find(c.text), std::string::npos) << c.section << "\n"
                                                                           << console_.str();
    // The entry behind the last one must be free again. A module that fails halfway has to give
    // back the grids it had entered in the basin's list, or the next module would find them.
    EXPECT_EQ(basin.gridList[basin.lastEntry + 1].identifier, std::nullopt) << "released: " << c.section;
  }
}

TEST_F(MeteoErrors, StationHeadersAndRowDatesAreCheckedNamingFileAndLine) {
  const std::string head = "x\nYY MM DD HH 100 200\nYY MM DD HH 1 2\nYY MM DD HH 3 4\nnames\n";
  struct Case {
    const char* what;
    std::string file;
    // Header lines are read when the module is made. The bad dates stand behind a good start row
    // and come up with the first read after it.
    bool atConstruction;
    std::string text;
  };
  const Case cases[] = {
      {"x line short", "x\nYY MM DD HH 100 200\nYY MM DD HH 1\nYY MM DD HH 3 4\nnames\n2026 6 1 1 1 2\n", true,
       "station file s.txt, line 3: 1 x coordinates for 2 stations (line 2 gives one altitude per station)"},
      {"y line long", "x\nYY MM DD HH 100 200\nYY MM DD HH 1 2\nYY MM DD HH 3 4 5\nnames\n2026 6 1 1 1 2\n", true,
       "station file s.txt, line 4: 3 y coordinates for 2 stations"},
      {"altitude no number", "x\nYY MM DD HH 100 high\nYY MM DD HH 1 2\nYY MM DD HH 3 4\nnames\n2026 6 1 1 1 2\n",
       true, "station file s.txt, line 2: altitudes value 2 (high) is no number"},
      {"31 June", head + "2026 6 1 1 1 2\n2026 6 31 2 1 2\n", false,
       "station file s.txt, line 7: the date 31.6.2026 2:0 does not exist"},
      {"hour 25", head + "2026 6 1 1 1 2\n2026 6 1 25 1 2\n", false,
       "station file s.txt, line 7: the date 1.6.2026 25:0 does not exist"},
      {"back in time", head + "2026 6 1 1 1 2\n2026 6 1 2 1 2\n\n2026 6 1 1 1 2\n", false,
       "station file s.txt, line 9: the date 1.6.2026 1:0 does not follow the date of the row before, "
       "1.6.2026 2:0"},
      {"an hour missing", head + "2026 6 1 1 1 2\n2026 6 1 3 1 2\n", false,
       "station file s.txt of v, line 7: the row of 1.6.2026 2:00 is missing (the row of 1.6.2026 3:00 follows "
       "the row of 1.6.2026 1:00); expected a row every 60 minutes"},
      {"twice the same date", head + "2026 6 1 1 1 2\n2026 6 1 2 1 2\n2026 6 1 2 1 2\n", false,
       "station file s.txt, line 8: the date 1.6.2026 2:0 does not follow the date of the row before, "
       "1.6.2026 2:0"},
  };
  const std::string plain = "0\n1\n-50\n-50\n50\n50\n0\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("s.txt", c.file);
    WriteFile("cases.ini", Section("v", "1\ns.txt\nnone\n", plain));
    MeteoBasin basin(0, 1, "cases.ini", kModelTime);
    // Emptied for each case; otherwise a text logged by an earlier case could satisfy the search
    // below.
    console_.str("");
    std::unique_ptr<meteointerpol> m;
    const int code = ThrownCode(console_, [&] {
      // The pointer is set only if Make returns, so a null pointer afterwards tells that the
      // construction failed and not the read.
      m = basin.Make(&diag_, "v");
      m->ReadNextDataSet();
    });
    EXPECT_EQ(code, 73);
    EXPECT_EQ(m == nullptr, c.atConstruction);
    EXPECT_NE(ConsoleText(console_.str()).find(c.text), std::string::npos) << console_.str();
    // A module that was made still has to be released, also when its read has failed.
    if (m) m->DeleteModule();
  }
}

// The check goes by the variable's name and the scaled value, and the message names the line and
// the station of the first value refused.
TEST_F(MeteoErrors, HumidityInPercentIsRefusedNamingFileLineAndStation) {
  const std::string head = "x\nYY MM DD HH 100 200\nYY MM DD HH 1 2\nYY MM DD HH 3 4\nnames\n";
  struct Case {
    const char* what;
    const char* variable;
    const char* scaling;
    std::string rows;
    int code;              // 0: both rows are taken
    bool atConstruction;   // the start row fails
    std::string text;
  };
  const std::string expected = " is no fraction; the expected range is 0..1 (humidity in percent needs the "
                               "scaling factor 0.01)";
  // The numbers show where the check bites: 1.04 and 1.5 pass, 80 and 85 do not, and -9999 is left
  // out as missing. With a scaling factor of 0.01 the value 85 becomes 0.85 and is taken. The
  // variable v may hold 85 because its name is not that of a humidity, while air_humidity_14
  // counts as one.
  const Case cases[] = {
      {"percent at the start", "air_humidity", "1.0", "2026 6 1 1 0.8 85\n2026 6 1 2 0.8 0.9\n", 73, true,
       "station file s.txt, line 6, station 2: the relative humidity 85 (scaled by 1) of air_humidity" + expected},
      {"percent later", "air_humidity_14", "1.0", "2026 6 1 1 0.8 0.9\n2026 6 1 2 80 90\n", 73, false,
       "station file s.txt, line 7, station 1: the relative humidity 80 (scaled by 1) of air_humidity_14" +
           expected},
      {"a little above 1 and missing", "air_humidity", "1.0", "2026 6 1 1 1.04 -9999\n2026 6 1 2 1.5 0.9\n", 0,
       false, ""},
      {"percent scaled to fractions", "air_humidity", "0.01", "2026 6 1 1 85 90\n2026 6 1 2 100 95\n", 0, false,
       ""},
      {"another variable", "v", "1.0", "2026 6 1 1 85 90\n2026 6 1 2 100 95\n", 0, false, ""},
  };
  const std::string plain = "0\n1\n-50\n-50\n500\n500\n0\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("s.txt", head + c.rows);
    std::string section = Section(c.variable, "1\ns.txt\nnone\n", plain);
    // Exchanges the scaling line of the common section, five characters with both line ends. The
    // line ends in the search text keep it from matching part of another number.
    section.replace(section.find("\n1.0\n"), 5, std::string("\n") + c.scaling + "\n");
    WriteFile("cases.ini", section);
    MeteoBasin basin(0, 1, "cases.ini", kModelTime);
    console_.str("");
    std::unique_ptr<meteointerpol> m;
    const int code = ThrownCode(console_, [&] {
      m = basin.Make(&diag_, c.variable);
      m->ReadNextDataSet();
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(m == nullptr, c.atConstruction);
    // A case that is taken has no message to look for; its code 0 says that the start row and the
    // second row both passed.
    if (c.code != 0) {
      EXPECT_NE(ConsoleText(console_.str()).find(c.text), std::string::npos) << console_.str();
    }
    if (m) m->DeleteModule();
  }
}

TEST_F(MeteoErrors, TheLastRowBeforeTheEndDateIsKnownWhenItIsTheCurrentOne) {
  const std::string head = "x\nYY MM DD HH 100 200\nYY MM DD HH 1 2\nYY MM DD HH 3 4\nnames\n";
  const std::string plain = "0\n1\n-50\n-50\n50\n50\n0\n";
  struct Case {
    const char* what;
    std::string rows;
    int32_t lastStep;  // the step whose row is the last before the end date (6); 0: none
    int32_t blockRows;  // rows per block (0: as many as fit)
  };
  // The data can stop in three ways: the file ends, a row has year, month and day 0, or a date
  // cannot be read. The small blocks put the last row at the end of a block, at its start or alone
  // in it, where the module must look past the block to know that nothing follows.
  const Case cases[] = {
      {"rows to the end date", "2026 6 1 1 1 2\n2026 6 1 2 1 2\n2026 6 1 3 1 2\n2026 6 1 4 1 2\n2026 6 1 5 1 2\n"
                               "2026 6 1 6 1 2\n2026 6 1 7 1 2\n", 0, 0},
      {"three rows", "2026 6 1 1 1 2\n2026 6 1 2 1 2\n2026 6 1 3 1 2\n\n", 3, 0},
      {"four rows in blocks of two", "2026 6 1 1 1 2\n2026 6 1 2 1 2\n2026 6 1 3 1 2\n2026 6 1 4 1 2\n", 4, 2},
      {"five rows in blocks of two", "2026 6 1 1 1 2\n2026 6 1 2 1 2\n2026 6 1 3 1 2\n2026 6 1 4 1 2\n"
                                     "2026 6 1 5 1 2\n", 5, 2},
      {"two rows in blocks of one", "2026 6 1 1 1 2\n2026 6 1 2 1 2\n", 2, 1},
      {"the start row alone", "2026 6 1 1 1 2\n0 0 0 0 0 0\n2026 6 1 2 1 2\n", 1, 0},
      {"an unreadable date ends the data", "2026 6 1 1 1 2\n2026 6 1 2 1 2\nend\n", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("s.txt", head + c.rows);
    WriteFile("cases.ini", Section("v", "1\ns.txt\nnone\n", plain));
    MeteoBasin basin(0, 1, "cases.ini", kModelTime);
    auto m = basin.Make(&diag_, "v");
    if (c.blockRows > 0) {
      // Shrinks the block after the start row has been read. A cursor beyond the capacity marks
      // the present block as used up, so the next read fills a new one of the small size.
      m->files[0].capacity = c.blockRows;
      m->files[0].cursor = c.blockRows + 1;
    }
    int32_t last = 0;
    std::string file;
    meteointerpol::RowDate date;
    int64_t line = 0;
    // Goes on until the data end, at most six steps. The row of the current step is the one the
    // question below is about.
    for (int32_t step = 1; step <= 6 && !m->IsEndOfData(); ++step) {
      // The answer has to be true in one step only; the check on last would catch a second one.
      // File, date and line are filled in by the call.
      if (m->LastRowBeforeEndDate(file, date, line)) {
        EXPECT_EQ(last, 0) << "step " << step;
        last = step;
        EXPECT_EQ(file, "s.txt");
        EXPECT_EQ(date.hour, step);
        EXPECT_EQ(line, 5 + step);
      }
      m->ReadNextDataSet();
    }
    EXPECT_EQ(last, c.lastStep);
    EXPECT_TRUE(m->IsEndOfData());
    // The same question asked after the end. It is true when the rows stopped short of 6:00 and
    // false in the first case, whose rows reach it.
    EXPECT_EQ(m->EndedBeforeEndDate(file, date), c.lastStep != 0);
    if (c.lastStep != 0) {
      EXPECT_EQ(date.hour, c.lastStep);
    }
    m->DeleteModule();
  }
}

// The run ends with the first row at or after the model end (6:00): that row is read and checked, the
// rows after it are not, so that a row no run could take stops only the runs that reach it.
TEST_F(MeteoErrors, RowsAfterTheFirstRowAtTheEndAreNeitherReadNorChecked) {
  const std::string head = "x\nYY MM DD HH 100 200\nYY MM DD HH 1 2\nYY MM DD HH 3 4\nnames\n";
  std::string toEnd;
  for (int32_t hour = 1; hour <= 6; ++hour) toEnd += "2026 6 1 " + std::to_string(hour) + " 1 2\n";
  // The rows of 1:00 to 5:00, cut off in front of the last one, so that a case can put its own row
  // in the place of 6:00.
  const std::string toFive = toEnd.substr(0, toEnd.find("2026 6 1 6 "));
  struct Case {
    const char* what;
    std::string rows;
    int32_t steps;  // rows taken (1: the block after the start row failed)
    std::string fatal;  // the FATAL entry; empty: the run reaches the end
  };
  const Case cases[] = {
      {"impossible date after the end", toEnd + "2026 6 1 7 1 2\n2026 6 31 8 1 2\n", 6, ""},
      {"date back in time after the end", toEnd + "\n2026 6 1 2 1 2\n", 6, ""},
      {"unreadable values and date after the end", toEnd + "2026 6 1 7 x y\nend of the data\n", 6, ""},
      // The row of the model end (6:00) missing: the last step would carry the date of 8:00.
      {"first row after the end a later one", toFive + "2026 6 1 8 1 2\n2026 6 31 9 1 2\n", 1,
       "station file s.txt of v, line 11: the row of 1.6.2026 6:00 is missing"},
      {"impossible date inside the run", toFive.substr(0, toFive.find("2026 6 1 4 ")) + "2026 6 31 4 1 2\n", 1,
       "station file s.txt, line 9: the date 31.6.2026 4:0 does not exist"},
      {"date back in time at the end", toFive + "2026 6 1 5 1 2\n", 1,
       "station file s.txt, line 11: the date 1.6.2026 5:0 does not follow the date of the row before, "
       "1.6.2026 5:0"},
      {"impossible date of the first row after the end", toFive + "2026 6 32 1 1 2\n", 1,
       "station file s.txt, line 11: the date 32.6.2026 1:0 does not exist"},
  };
  const std::string plain = "0\n1\n-50\n-50\n50\n50\n0\n";
  // The FATAL (level 0) and WARNING (level 2) entries of the diagnostics so far.
  const auto entries = [](int level) {
    // Reads the diagnostics file afresh on each call and counts the entries that open with the
    // given level.
    const std::string text = ReadFile("e.xml");
    const std::string start = "<line level=\"" + std::to_string(level) + "\"";
    size_t count = 0;
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) ++count;
    return count;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("s.txt", head + c.rows);
    WriteFile("cases.ini", Section("v", "1\ns.txt\nnone\n", plain));
    MeteoBasin basin(0, 1, "cases.ini", kModelTime);
    auto m = basin.Make(&diag_, "v");
    // The diagnostics file is shared by the cases and keeps the entries of earlier ones, so only
    // the difference to these counts says something about this case.
    const size_t fatals = entries(0);
    const size_t warnings = entries(2);
    // Counts the start row, which Make has read already.
    int32_t steps = 1;
    const int code = ThrownCode(console_, [&] {
      for (m->ReadNextDataSet(); !m->IsEndOfData(); m->ReadNextDataSet()) ++steps;
    });
    // The block after the start row is checked as a whole. A fault further down in it therefore
    // stops the very first read, and the count stays at 1 even if the bad row is that of 6:00.
    EXPECT_EQ(steps, c.steps);
    if (c.fatal.empty()) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(entries(0), fatals);
      EXPECT_EQ(entries(2), warnings) << ConsoleText(console_.str());
      EXPECT_GE(m->dataDate.Key(), (ModelDate{2026, 6, 1, 6, 0}.Key()));
    } else {
      EXPECT_EQ(code, 73);
      // The text must stand right at the start of the description of a level 0 entry, so a mere
      // mention elsewhere in the file does not count.
      EXPECT_NE(ReadFile("e.xml").find("<line level=\"0\" description= \"" + c.fatal), std::string::npos)
          << ConsoleText(console_.str());
    }
    m->DeleteModule();
  }
}

TEST_F(MeteoErrors, MissingCellWeightsAndWrongStepDateAreRefused) {
  WriteFile("cases.ini", Section("v", "4\nstations.txt\nnone\n", "0\n1\n-50\n-50\n50\n50\n0\n"));
  {
    MeteoBasin basin(0, 1, "cases.ini", kModelTime);
    // Renames entry 3 so that the grid of the cell areas is not found under its name, which Make
    // has to refuse. The block around it ends this basin before an intact one is built.
    basin.gridList[3].identifier = "NoCellArea";
    EXPECT_EQ(ThrownCode(console_, [&] { basin.Make(&diag_, "v"); }), 74);
    EXPECT_NE(console_.str().find("Kalvo-Rix no longer works without a RelCellArea-Grid."),
              std::string::npos);
  }
  MeteoBasin basin(0, 1, "cases.ini", kModelTime);
  auto m = basin.Make(&diag_, "v");
  // The current row is that of 1:00, the step asks for 1:01. One minute of difference is enough to
  // refuse it, before a value could be assigned to the wrong time.
  EXPECT_EQ(ThrownCode(console_, [&] { m->InterpolateTimeStep(ModelDate{2026, 6, 1, 1, 1}); }), 52);
  EXPECT_NE(
      ConsoleText(console_.str())
          .find(
              "error in date columns of v\n\nfirst Meteo data set (this is the set from which data is get:\n"
              "1.6.2026 1:1 h\n\nbut in v:\n1.6.2026 1:0 h\n\n"),
      std::string::npos)
      << console_.str();
  m->DeleteModule();
}

TEST(MeteoStationFile, MinuteColumnAdditionalColumnsAndShortYears) {
  ScratchDir dir("meteointerpol_stationfile");
  std::ostringstream console;
  DiagStream diag(console, "s.xml", 4);
  // Two text columns stand between the date and the values, as announced by AdditionalColumns=2 in
  // the control file. The altitude line ends in blanks and a tab, which must not count as a third
  // station, and the text behind the last value of a row is passed over.
  WriteFile(
      "mm.txt",
      "header text\nYY MM DD HH mm id name 100 200 \t \nYY MM DD HH mm id name 1000 3000\n"
      "YY MM DD HH mm id name 2000 4000\nnames\n99 12 31 23 30 a b 9 9\n99 12 31 23 45 a b 1.5 -2.5  more\n"
      "0 1 1 0 0 a b 3 999\n0 0 0 0 0 a b 0 0\n");
  WriteFile("mm.ini",
            "[v]\n4\nmm.txt AdditionalColumns=2\nnone\nout.grd\n0\n1.0\nstat.txt "
            "2001\n999\n2\n0\n5000\n0\n1\n-50\n-50\n"
            "50\n50\n0\n");
  // The model starts at 23:45, so the row of 23:30 is skipped and its values of 9 must not turn up
  // below.
  MeteoBasin basin(0, 1, "mm.ini", {45, 23, 31, 12, 1999, 0, 0, 1, 1, 2000});
  auto m = basin.Make(&diag, "v", 15);
  const meteointerpol::StationFile& file = m->files[0];
  EXPECT_TRUE(file.minuteColumn);
  EXPECT_EQ(file.count, 2);
  EXPECT_EQ(file.x[2], 3000);
  EXPECT_EQ(file.y[1], 2000);
  // Two-digit years are taken as years of the 1900s, so 99 is read as 1999.
  EXPECT_EQ(file.date.year, 1999);
  EXPECT_EQ(file.values[1], 1.5);
  EXPECT_EQ(file.values[2], -2.5);
  // Year 0 with month 1 is 1900, which does not follow 1999.
  EXPECT_EQ(ThrownCode(console, [&] { m->ReadNextDataSet(); }), 73);
  EXPECT_NE(ConsoleText(console.str())
                .find("station file mm.txt, line 8: the date 1.1.1900 0:0 does not follow the date of the row "
                      "before, 31.12.1999 23:45"),
            std::string::npos)
      << console.str();
  m->DeleteModule();

  // A row of year, month and day 0 ends the data.
  WriteFile("mm.txt",
            "header text\nYY MM DD HH mm id name 100 200 \t \nYY MM DD HH mm id name 1000 3000\n"
            "YY MM DD HH mm id name 2000 4000\nnames\n99 12 31 23 30 a b 9 9\n99 12 31 23 45 a b 1.5 -2.5  more\n"
            "99 12 31 23 50 a b 3 999\n0 0 0 0 0 a b 0 0\n99 12 31 23 55 a b 3 999\n");
  // The control file is the same as before; only the station file it names has been rewritten.
  MeteoBasin ending(0, 1, "mm.ini", {45, 23, 31, 12, 1999, 0, 0, 1, 1, 2000});
  // The assignment destroys the first module, and with it what the reference `file` points to, so
  // the checks from here on go through m.
  m = ending.Make(&diag, "v", 15);
  m->ReadNextDataSet();
  EXPECT_EQ(m->dataDate.minute, 50);
  EXPECT_EQ(m->files[0].values[2], 999);
  // The row of 23:50 lies before the model end at 0:00. The end comes from the row of zeros behind
  // it, and the row of 23:55 further down is not reached.
  EXPECT_FALSE(m->IsEndOfData());
  m->ReadNextDataSet();
  EXPECT_TRUE(m->IsEndOfData()) << "a row of year, month and day 0 ends the data";
  m->DeleteModule();
}

// The section of a variable read from the grid list "list.txt" (method 9).
constexpr const char* kGridListSection =
    "[g]\n9\nlist.txt\n8.9e-5 0.0767 127 6e-6 0.098\nout.grd\n0\n2.0\nstat.txt "
    "2001\n999\n2\n0\n5000\n0\n1\n"
    "-1000\n-1000\n1000\n1000\n0\n";

// The step reads the grid file named in the current row of the list, or keeps the grid it has when
// the name is -9999.
TEST(MeteoGridList, ReadsTheListedGridsAndReusesTheLastOnMissingName) {
  ScratchDir dir("meteointerpol_gridlist");
  std::ostringstream console;
  DiagStream diag(console, "g.xml", 4);
  auto gridFile = [](double base) {
    std::string text = "ncols 7\nnrows 6\nxllcorner 1000\nyllcorner 2000\ncellsize 500\nNODATA_value -9999\n";
    for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
      for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) text += std::to_string(base + 10 * r + c) + " ";
      text += "\n";
    }
    return text;
  };
  WriteFile("a.asc", gridFile(100));
  WriteFile("b.asc", gridFile(200));
  WriteFile(
      "list.txt",
      "grids\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n2026 6 1 1 a.asc\n2026 6 1 2 -9999\n"
      "2026 6 1 3 b.asc\n2026 6 1 4 -9999\n2026 6 1 5 a.asc\n2026 6 1 6 b.asc\n");
  WriteFile("g.ini", kGridListSection);
  MeteoBasin basin(0, 1, "g.ini", kModelTime);
  auto m = basin.Make(&diag, "g");
  // The cell size comes from the altitude line of the list file, which reads 1000 there; the grids
  // themselves have cells of 500.
  EXPECT_EQ(m->gifCellSize, 1000);
  EXPECT_FALSE(memory_handling::IsExtentGrid(m->resultGrid)) << "the grids read fill whole rows";
  // The grid expected in each step: a.asc in step 1 and kept in step 2, b.asc in step 3 and kept
  // in step 4.
  const double bases[] = {100, 100, 200, 200};
  for (int32_t step = 1; step <= 4; ++step) {
    m->InterpolateTimeStep(ModelDate{2026, 6, 1, step, 0});
    for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
      for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
        if (!MeteoBasin::Valid(r, c)) continue;
        // The scaling factor of the section is 2, so row 3, column 4 expects 2 * (100 + 34) = 268
        // in step 2.
        EXPECT_EQ(m->resultGrid[r][c], 2.0 * (bases[step - 1] + 10 * r + c)) << "step " << step;
      }
    }
    m->ReadNextDataSet();
  }
  m->DeleteModule();
  EXPECT_EQ(m->gridListFile, nullptr) << "the list file is closed on release";
}

TEST(MeteoGridList, MissingNameWithoutAnEarlierGridIsFatal) {
  ScratchDir dir("meteointerpol_gridlist_first");
  std::ostringstream console;
  DiagStream diag(console, "g.xml", 4);
  WriteFile("list.txt", "grids\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n2026 6 1 1 -9999\n");
  WriteFile("g.ini", kGridListSection);
  MeteoBasin basin(0, 1, "g.ini", kModelTime);
  auto m = basin.Make(&diag, "g");
  // The list is opened and its first row taken by Make without complaint. The grid is wanted only
  // in the step, where there is no earlier one to keep.
  EXPECT_EQ(ThrownCode(console, [&] { m->InterpolateTimeStep(ModelDate{2026, 6, 1, 1, 0}); }), 1050);
  m->DeleteModule();
}

// The list goes on row by row with the steps: after a rewind the rows are read again as they were,
// and a row missing ends the run naming the list's line (blank lines counted) and the missing hour.
TEST(MeteoGridList, AMissingRowIsFatalNamingLineAndHour) {
  ScratchDir dir("meteointerpol_gridlist_gap");
  std::ostringstream console;
  DiagStream diag(console, "g.xml", 4);
  WriteFile("list.txt", "grids\nYY MM DD HH 1000\nYY MM DD HH 0\nYY MM DD HH 0\nnames\n2026 6 1 1 a.asc\n"
                        "2026 6 1 2 -9999\n\n2026 6 1 3 -9999\n2026 6 1 5 -9999\n");
  WriteFile("g.ini", kGridListSection);
  MeteoBasin basin(0, 1, "g.ini", kModelTime);
  auto m = basin.Make(&diag, "g");
  // Both passes read from 1:00 to 3:00. After the first one the list is rewound; the second leaves
  // it at 3:00, just in front of the gap.
  for (int32_t pass = 1; pass <= 2; ++pass) {
    m->ReadNextDataSet();
    m->ReadNextDataSet();
    EXPECT_EQ(m->dataDate.hour, 3) << pass;
    if (pass == 1) {
      m->RewindStationFiles();
      m->ReadNextDataSet();
      EXPECT_EQ(m->dataDate.hour, 1);
    }
  }
  EXPECT_EQ(ThrownCode(console, [&] { m->ReadNextDataSet(); }), 73);
  EXPECT_NE(console.str().find("grid-list file list.txt of g, line 10: the row of 1.6.2026 4:00 is missing (the row "
                               "of 1.6.2026 5:00 follows the row of 1.6.2026 3:00)"),
            std::string::npos)
      << console.str();
  // The failed read closes the list itself, ahead of the release by DeleteModule.
  EXPECT_EQ(m->gridListFile, nullptr) << "the list file is closed";
  m->DeleteModule();
}

TEST(MeteoResponseUnits, NonMasterCellsCarryTheirMasterValueAndUnknownUnitsAreFatal) {
  ScratchDir dir("meteointerpol_units");
  std::ostringstream console;
  DiagStream diag(console, "u.xml", 4);
  CopyFixture();
  MeteoBasin basin(0, 1, "meteo.ini", kModelTime);
  // Unit 1: the cells of row 4, master (4, 1); every other cell is its own master.
  basin.Add("HydrologicResponseUnits", [](int32_t r, int32_t) { return r == 4 ? 1.0 : 0.0; });
  // Within unit 1 only the cell in column 1 is marked as master; the other cells of row 4 hold
  // nodata and have to take over its value.
  const int32_t masters = basin.Add("MasterHydrologicResponseUnits", [](int32_t r, int32_t c) {
    return r == 4 && c > 1 ? MeteoBasin::kNodata : 1.0;
  });
  // Has to be set before Make, as the module is built for the mode it finds in the settings.
  basin.settings.domain.responseUnitMode = 1;
  auto m = basin.Make(&diag, "t_idw");
  // The list goes by unit number and holds row and column of the master. Unit 0 has just a filler,
  // because its cells are their own masters.
  m->SetResponseUnitMasters({{0, 0}, {4, 1}});
  m->InterpolateTimeStep(ModelDate{2026, 6, 1, 1, 0});
  const MeteoExpected expected(kFixture + "/expected.txt");
  for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
    // The whole row expects the reference of row 4, column 1, which is the value computed at the
    // master and not one weighted anew for each cell.
    EXPECT_NEAR(m->resultGrid[4][c], expected.grid.at({"t_idw", 1, 4, 1}), 1e-9) << c;
  }
  EXPECT_NEAR(m->resultGrid[5][3], expected.grid.at({"t_idw", 1, 5, 3}), 1e-9);
  m->ReadNextDataSet();
  basin.gridList[masters].grid[4][1] = MeteoBasin::kNodata;  // the master of unit 1 lost
  basin.gridList[masters].grid[5][3] = MeteoBasin::kNodata;  // and a cell of unit 0 without one
  // The list now ends with unit 0, so unit 1 has no entry, to match the master taken out of the
  // grid.
  m->SetResponseUnitMasters({{0, 0}});
  // Rows on four threads, one at a time: the entry names the first such cell in row order.
  const int threads = omp_get_max_threads();
  // The schedule is a setting of the process like the thread count, so both are kept and set back
  // after the step.
  omp_sched_t kind{};
  int chunk = 0;
  omp_get_schedule(&kind, &chunk);
  omp_set_num_threads(4);
  // With rows handed out one by one, a thread may meet the cell in row 5 before another reaches
  // row 4. The message must still name row 4, which shows that it does not depend on which thread
  // is first.
  omp_set_schedule(omp_sched_dynamic, 1);
  EXPECT_EQ(ThrownCode(console,
                       [&] {
                         m->InterpolateTimeStep(ModelDate{2026, 6, 1, 2, 0});
                       }),
            meteointerpol::kResponseUnitCode);
  omp_set_num_threads(threads);
  omp_set_schedule(kind, chunk);
  EXPECT_NE(console.str().find("the response unit 1 of the cell in row 4, column 1 of t_idw has no master cell in "
                               "the unit list"),
            std::string::npos)
      << console.str();
  EXPECT_EQ(console.str().find("row 5"), std::string::npos);
  m->DeleteModule();
}

}  // namespace

namespace {

TEST(MeteoRegressionFile, TextAndBinaryFilesGiveTheSameRecords) {
  ScratchDir dir("meteointerpol_regression");
  std::ostringstream console;
  DiagStream diag(console, "r.xml", 4);
  CopyFixture();
  // Rows of 2026-06-01 01:00 and 02:00 (a year of 999 or less gets 1900 added), then the end row.
  const int64_t dates[3][4] = {{2026, 6, 1, 1}, {126, 6, 1, 2}, {0, 0, 0, 0}};
  std::string text = "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 a0 ax ay\n";
  std::string binary;
  for (int32_t row = 0; row < 3; ++row) {
    double values[11];
    // The eleven values run from 1.25 to 11.25 in row 0 and from 11.25 to 21.25 in row 1. A
    // quarter is exact both in binary and in six decimals, so text and binary can be compared
    // without a tolerance.
    for (int32_t k = 0; k < 11; ++k) values[k] = 10 * row + k + 1 + 0.25;
    for (int64_t field : dates[row]) text += std::to_string(field) + " ";
    for (double value : values) text += std::to_string(value) + " ";
    text += "rest of the line\n";
    // A binary record is four 64-bit integers and eleven doubles, 32 + 88 = 120 bytes, without a
    // header line or anything between the records.
    binary.append(reinterpret_cast<const char*>(dates[row]), sizeof(dates[row]));
    binary.append(reinterpret_cast<const char*>(values), sizeof(values));
  }
  WriteFile("regr.txt", text);
  WriteFile("regr.bin", binary);
  for (const char* name : {"regr.txt", "regr.bin"}) {
    MeteoBasin basin(0, 1, "meteo.ini", kModelTime);
    auto m = basin.Make(&diag, "t_idw");
    // The module is made for a section without regression and switched over here, which lets the
    // test feed its own file to the regression reader.
    m->method = 2;
    m->regressionFile.fileName = name;
    m->ReadFirstRegressionRow(1);
    // Nobody tells the module which form the file has; it finds out while reading the first row.
    EXPECT_EQ(m->regressionFile.text, std::string(name) == "regr.txt" ? 1 : 0);
    auto expectRow = [&](int32_t row, int64_t hour) {
      const meteointerpol::RegressionRecord& r = m->regression[1];
      const double first = 10 * row + 1.25;
      EXPECT_EQ(m->regressionFile.date.year, 2026) << name;
      EXPECT_EQ(m->regressionFile.date.hour, hour) << name;
      // Puts the fields back into the order of the columns: three pairs of intercept and gradient
      // with the two bounds between them, then the three numbers of the plane.
      const double got[11] = {r.intercept[1], r.gradient[1], r.lowerInversion,
                              r.intercept[2], r.gradient[2], r.upperInversion,
                              r.intercept[3], r.gradient[3], r.a0,
                              r.ax,           r.ay};
      for (int32_t k = 0; k < 11; ++k) EXPECT_EQ(got[k], first + k) << name << " value " << k;
    };
    expectRow(0, 1);
    m->NextRegressionRow(1);
    expectRow(1, 2);
    EXPECT_FALSE(m->IsEndOfData());
    // The third row has the date 0 and ends the data; its values are not looked at.
    m->NextRegressionRow(1);
    EXPECT_TRUE(m->IsEndOfData()) << name;
    m->RewindStationFiles();
    m->ReadNextDataSet();
    expectRow(0, 1);
    EXPECT_EQ(m->dataDate.hour, 1);
    // Back to the method the module was built with before it is released.
    m->method = 1;
    m->DeleteModule();
  }
}

// A row missing from a regression file ends the run naming the line (blank lines counted) or, in a
// binary file, the record, and the missing hour.
TEST(MeteoRegressionFile, AMissingRowIsFatalNamingLineOrRecordAndHour) {
  ScratchDir dir("meteointerpol_regression_gap");
  std::ostringstream console;
  DiagStream diag(console, "r.xml", 4);
  CopyFixture();
  std::string text = "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 a0 ax ay\n";
  std::string binary;
  for (int64_t hour : {1, 2, 4}) {
    const int64_t date[4] = {2026, 6, 1, hour};
    const double values[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    text += "2026 6 1 " + std::to_string(hour) + " 1 2 3 4 5 6 7 8 9 10 11\n" + (hour == 2 ? "\n" : "");
    binary.append(reinterpret_cast<const char*>(date), sizeof(date));
    binary.append(reinterpret_cast<const char*>(values), sizeof(values));
  }
  WriteFile("regr.txt", text);
  WriteFile("regr.bin", binary);
  const std::pair<const char*, const char*> cases[] = {
      {"regr.txt", "regression file regr.txt of t_idw, line 5: the row of 1.6.2026 3:00 is missing (the row of "
                   "1.6.2026 4:00 follows the row of 1.6.2026 2:00)"},
      {"regr.bin", "regression file regr.bin of t_idw, record 3: the row of 1.6.2026 3:00 is missing"}};
  for (const auto& [name, entry] : cases) {
    MeteoBasin basin(0, 1, "meteo.ini", kModelTime);
    auto m = basin.Make(&diag, "t_idw");
    m->method = 2;
    m->regressionFile.fileName = name;
    m->ReadFirstRegressionRow(1);
    // The current row is 1:00 and the next one, 2:00, is there. The call fails all the same,
    // because it reads the following rows as one block and checks them together.
    EXPECT_EQ(ThrownCode(console, [&] { m->NextRegressionRow(1); }), 73) << name;
    EXPECT_NE(console.str().find(entry), std::string::npos) << console.str();
    m->method = 1;
    m->DeleteModule();
  }
}

// A regression file that goes on after the model end (6:00) is read up to its first row at the end:
// the block holds those rows alone, the run takes them, and a rewind reads them again.
TEST(MeteoRegressionFile, TheBlockEndsWithTheFirstRowAtTheEnd) {
  ScratchDir dir("meteointerpol_regression_end");
  std::ostringstream console;
  DiagStream diag(console, "r.xml", 4);
  CopyFixture();
  std::string text = "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 a0 ax ay\n";
  for (int32_t hour = 1; hour <= 23; ++hour) {
    text += "2026 6 1 " + std::to_string(hour);
    // The hour can be read off each value: the row of 3:00 holds 300 to 310, with the first
    // intercept at 300 and the last field at 310.
    for (int32_t k = 0; k < 11; ++k) text += " " + std::to_string(hour * 100 + k);
    text += "\n";
  }
  WriteFile("regr.txt", text);
  MeteoBasin basin(0, 1, "meteo.ini", kModelTime);
  auto m = basin.Make(&diag, "t_idw");
  m->method = 2;
  m->regressionFile.fileName = "regr.txt";
  m->ReadFirstRegressionRow(1);
  for (int32_t pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    // Starts from the hour of the current row and is raised with each row, so a row left out or
    // given twice fails at once.
    int32_t hour = m->regressionFile.date.hour;
    EXPECT_EQ(hour, 1);
    for (m->NextRegressionRow(1); !m->IsEndOfData(); m->NextRegressionRow(1)) {
      EXPECT_EQ(m->regressionFile.date.hour, ++hour);
      EXPECT_EQ(m->regression[1].intercept[1], hour * 100);
      EXPECT_EQ(m->regression[1].ay, hour * 100 + 10);
    }
    EXPECT_EQ(hour, 6);
    // Rows 2:00 (after a rewind 1:00) to 6:00, in the memory of at most eight.
    EXPECT_EQ(m->regressionFile.fill, pass == 1 ? 5 : 6);
    // A bound on the memory reserved, so that a block prepared for the whole file would be
    // noticed.
    EXPECT_LE(m->regressionFile.rowRecords.capacity(), 9u);
    m->RewindStationFiles();
    m->ReadNextDataSet();
  }
  m->method = 1;
  m->DeleteModule();
}

}  // namespace

namespace {

// Two sections that differ only in the scenario part are run for the same step, so their
// difference is the scenario grid itself.
TEST(MeteoScenarioGrids, TheGridOfTheStartMonthIsAddedToEveryCell) {
  ScratchDir dir("meteointerpol_scenario_grids");
  std::ostringstream console;
  DiagStream diag(console, "s.xml", 4);
  CopyFixture();
  auto gridFile = [](double factor) {
    std::string text = "ncols 7\nnrows 6\nxllcorner 1000\nyllcorner 2000\ncellsize 500\nNODATA_value -9999\n";
    for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
      // With factor 1 the cell in row 2, column 3 adds 2.3; with the factor -100 of the other file
      // it would take away 230, so a wrong month cannot be overlooked.
      for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) text += std::to_string(factor * (r + 0.1 * c)) + " ";
      text += "\n";
    }
    return text;
  };
  WriteFile("other.asc", gridFile(-100));
  WriteFile("june.asc", gridFile(1));
  const std::string head =
      "4\nstations.txt\nnone\nout.grd\n0\n1.0\nstat.txt 2001\n999\n2\n0\n5000\n0\n1\n-50\n-50\n50\n50\n";
  std::string months;
  // Twelve file names, one for each month, with the June grid in sixth place to match the start of
  // the model on 1 June.
  for (int32_t m = 1; m <= 12; ++m) months += m == 6 ? "june.asc\n" : "other.asc\n";
  WriteFile("s.ini", "[plain]\n" + head + "0\n[scen]\n" + head + "1\n6\n" + months);
  MeteoBasin basin(0, 1, "s.ini", kModelTime);
  auto plain = basin.Make(&diag, "plain");
  auto scen = basin.Make(&diag, "scen");
  ASSERT_GT(scen->scenarioIndex, 0);
  // The grid is entered in the basin's list under a name made from the section, so that several
  // variables can have their own.
  EXPECT_EQ(*basin.gridList[scen->scenarioIndex].identifier, "scenariogrid_scen");
  plain->InterpolateTimeStep(ModelDate{2026, 6, 1, 1, 0});
  scen->InterpolateTimeStep(ModelDate{2026, 6, 1, 1, 0});
  for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
    for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
      if (!MeteoBasin::Valid(r, c)) continue;
      EXPECT_NEAR(scen->resultGrid[r][c] - plain->resultGrid[r][c], r + 0.1 * c, 1e-9) << r << "," << c;
    }
  }
  // Released in the reverse order of their making; after both, the place behind the last entry of
  // the list must be free.
  scen->DeleteModule();
  plain->DeleteModule();
  EXPECT_FALSE(basin.gridList[basin.lastEntry + 1].identifier.has_value()) << "entries released";
}

}  // namespace

namespace {

TEST(MeteoTwoFiles, RowsThatPartStopTheRunWithCode73) {
  ScratchDir dir("meteointerpol_two_files");
  std::ostringstream console;
  DiagStream diag(console, "t.xml", 4);
  CopyFixture();
  std::string second = ReadFile("stations.txt");
  // Only the date of the row is changed, eleven characters for eleven, so it keeps its line number
  // 8. The file now jumps from 2:00 to 4:00.
  second.replace(second.find("2026 6 1 3 "), 11, "2026 6 1 4 ");
  WriteFile("second.txt", second);
  MeteoBasin basin(0, 1, "meteo.ini", kModelTime);
  auto m = basin.Make(&diag, "t_idw");
  meteointerpol::StationFile file;
  file.fileName = "second.txt";
  // The header has to be read first, since it gives the number of stations that the rows are read
  // with.
  m->AnalyzeStationHeader(file);
  m->ReadFirstStationRow(file);
  // Blocks of two rows, with the cursor past the end so that the next read fills one. It takes
  // 2:00 and the changed 4:00 and stops short of the file's own 4:00 row, whose repeated date
  // would be another error. Both are set before the file is copied into the module.
  file.capacity = 2;
  file.cursor = 3;
  m->files.push_back(file);
  // The count is kept apart from the vector and has to follow it, or the second file would not be
  // read.
  m->fileCount = 2;
  // The second file lacks the row of 3:00: its block that holds 4:00 names the missing row.
  EXPECT_EQ(ThrownCode(console, [&] { m->ReadNextDataSet(); }), 73);
  const std::string text = ConsoleText(console.str());
  EXPECT_NE(text.find("station file second.txt of t_idw, line 8: the row of 1.6.2026 3:00 is missing (the row of "
                      "1.6.2026 4:00 follows the row of 1.6.2026 2:00)"),
            std::string::npos)
      << text;
  m->DeleteModule();
}

}  // namespace

}  // namespace meteointerpol_test

// The buffered outputs and the end of the run of the unsaturated zone on the 4 x 5 soil band: the
// control-point writer (rows of "%g" fields, the first index, the buffer-bytes entry, nothing for an
// empty buffer, 65 with the rows kept), the control cell's "Otherdata", "etr-detail" and interflow
// rows against the cell's grids, a full buffer written after the pass, the evapotranspiration of the
// whole cell in layer 0 of the real transpiration, and the soil water lines at the end of the run.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/resident_memory.h"
#include "support/scratch_dir.h"
#include "support/soil_band.h"
#include "support/thrown_code.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace unsatzon_finish_test {

namespace {

using namespace soil_band;
using unsatzon_kernels::ControlPointFile;

// The rows of a control-point file after its first line, each split at its tabs.
std::vector<std::vector<double>> Rows(const std::string& file) {
  std::istringstream in(ReadFile(file));
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::vector<double> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(std::stod(cell));
    rows.push_back(fields);
  }
  return rows;
}

class FinishTest : public testing::Test {
 public:
  FinishTest() : dir_("unsatzon_finish"), threads_(omp_get_max_threads()) {}
  ~FinishTest() override { omp_set_num_threads(threads_); }
  std::string Console() { return ConsoleText(console_.str()); }
  ScratchDir dir_;
  int threads_;
  std::ostringstream console_;
};

// A buffer of many rows holds only the rows appended: a short run does not keep the memory of the
// rows it never writes. A row appended for the first time starts zero; the rows read back as written.
TEST_F(FinishTest, ControlPointBufferHoldsOnlyTheRowsAppended) {
  unsatzonmodellklasse::ControlPointBuffer buffer;
  buffer.values = 23;
  buffer.rows = 300000;  // 64 MiB of rows
  const size_t before = ResidentBytes();
  buffer.Allocate();
  for (int64_t hour = 1; hour <= 3; ++hour) {
    double* row = buffer.AppendRow(2020, 7, 15, hour);
    for (int k = 0; k < 23; ++k) EXPECT_EQ(row[k], 0.0) << hour << "," << k;
    for (int k = 0; k < 22; ++k) row[k] = hour * 100.0 + k;
  }
  const size_t grown = ResidentBytes() - before;
  EXPECT_LT(grown, size_t{1} << 20);
  // Nor is the memory of the capacity's rows taken, touched or not.
  EXPECT_LE(buffer.buffer.capacity(), 4u * 27);
  for (int64_t hour = 1; hour <= 3; ++hour) {
    const double* fields = buffer.Row(hour);
    EXPECT_EQ(fields[3], static_cast<double>(hour));
    for (int k = 0; k < 22; ++k) EXPECT_EQ(fields[4 + k], hour * 100.0 + k) << hour << "," << k;
    EXPECT_EQ(fields[4 + 22], 0.0);
  }
}

TEST_F(FinishTest, FlushFileBufferAppendsItsRowsOnceAndKeepsThemWhenTheFileFails) {
  SoilBand band(console_, BandOptions{});
  unsatzonmodellklasse& m = *band.model_;
  unsatzonmodellklasse::ControlPointBuffer buffer;
  buffer.file = "out/rows.txt";
  buffer.values = 7;  // indices 0..6: the six soil layers and index 0
  buffer.rows = 4;
  buffer.Allocate();
  const double first[] = {0.5, 1, 2e-7, 1234567, -3, 4.25, 5};
  double* row = buffer.AppendRow(2020, 7, 15, 6);
  for (int k = 0; k < 7; ++k) row[k] = first[k];
  row = buffer.AppendRow(2020, 7, 15, 7);
  for (int k = 0; k < 7; ++k) row[k] = k;
  WriteFile("out/rows.txt", "YY\tMM\tDD\tHH\n");
  console_.str("");
  m.FlushFileBuffer(buffer, 1, 0);
  EXPECT_EQ(ReadFile("out/rows.txt"),
            "YY\tMM\tDD\tHH\n2020\t7\t15\t6\t1\t2e-07\t1.23457e+06\t-3\t4."
            "25\t5\n2020\t7\t15\t7\t1\t2\t3\t4\t5\t6\n");
  EXPECT_EQ(buffer.buffered, 0);
  EXPECT_NE(Console().find("write out/rows.txt"), std::string::npos) << Console();
  EXPECT_NE(Console().find("(160 of 2097152 buffer-bytes)"), std::string::npos) << Console();
  // Nothing buffered: no file access, no entry.
  console_.str("");
  m.FlushFileBuffer(buffer, 1, 0);
  EXPECT_EQ(Console(), "");
  const std::string unchanged = ReadFile("out/rows.txt");
  EXPECT_EQ(std::count(unchanged.begin(), unchanged.end(), '\n'), 3);
  // The evapotranspiration file starts with index 0; a last index below the first writes no value.
  row = buffer.AppendRow(2021, 1, 2, 3);
  for (int k = 0; k < 7; ++k) row[k] = 10 + k;
  m.FlushFileBuffer(buffer, 0, 0);
  row = buffer.AppendRow(2021, 1, 2, 4);
  m.FlushFileBuffer(buffer, 3, 2);
  const std::string text = ReadFile("out/rows.txt");
  EXPECT_NE(text.find("\n2021\t1\t2\t3\t10\t11\t12\t13\t14\t15\t16\n2021\t1\t2\t4\n"), std::string::npos)
      << text;
  // A file that cannot be opened: 65, and the rows wait.
  buffer.file = "no_such_directory/rows.txt";
  buffer.AppendRow(2021, 1, 2, 5);
  EXPECT_EQ(ThrownCode(console_, [&] { m.FlushFileBuffer(buffer, 1, 0); }), 65);
  EXPECT_NE(Console().find("error opening file no_such_directory/rows.txt"), std::string::npos) << Console();
  EXPECT_EQ(buffer.buffered, 1);
}

TEST_F(FinishTest, ControlCellRowsHoldTheCellsResultsOfEverySubStep) {
  BandOptions o;
  o.controlPoint = kD;  // the drained cell: interflow and drains
  SoilBand band(console_, o);
  unsatzonmodellklasse& m = *band.model_;
  // No surface storage at the cell: the roots give all its transpiration.
  band.Grid("SurfStorSiltingUp")[kD.r][kD.c] = 0;
  const auto at = [&](const char* grid) { return band.Grid(grid)[kD.r][kD.c]; };
  struct Expected {
    std::vector<double> other;
    double transpired = 0;
    double evaporated = 0;
    double interflow = 0;
  };
  std::vector<Expected> expected;
  omp_set_num_threads(3);
  for (int s = 1; s <= 3; ++s) {
    const double transpiredBefore = at("real_transpiration1") + at("real_transpiration2");
    const double evaporatedBefore = at("real_evaporation");
    const double totalBefore = at("real_transpiration0");
    m.SoilColumnPass(ModelDate{2020, 7, 15, 6 + s, 0}, (s - 1) % kSubSteps + 1, 1);
    Expected e;
    e.other = {at("directflow"),
               at("interflow"),
               at("baseflow"),
               at("total_infiltration"),
               0,
               0,
               at("groundwater_recharge"),
               at("Capillar_Uprise"),
               at("Percolation"),
               at("macropore_infiltration"),
               at("drainage_flow"),
               0,
               at("infiltration_excess"),
               at("groundwater_distance"),
               at("groundwater_level"),
               at("ROOTgrid") / 1000,
               0.2,
               1};
    // Trees above meadow: LAI, VCF, RSC, RSI, root depth and roughness of each layer.
    for (double v : {1.0, 0.6, 1.0, 1.0, 0.8, 1.0, 1.0, 0.9, 1.0, 1.0, 0.3, 1.0}) e.other.push_back(v);
    e.transpired = at("real_transpiration1") + at("real_transpiration2") - transpiredBefore;
    e.evaporated = at("real_evaporation") - evaporatedBefore;
    e.interflow = at("interflow");
    // Layer 0 holds the evapotranspiration of the whole cell.
    EXPECT_NEAR(at("real_transpiration0") - totalBefore, e.transpired + e.evaporated, 1e-12);
    expected.push_back(e);
  }
  EXPECT_GT(expected[0].interflow, 0);
  EXPECT_GT(expected[0].other[10], 0);  // drains
  EXPECT_GT(expected[0].transpired, 0);
  m.FlushBuffers();

  const auto close = [](double written, double value) {
    return std::fabs(written - value) <= 1e-5 * std::fabs(value) + 1e-300;
  };
  const auto other = Rows("out/cp3.txt");
  const auto etr = Rows("out/cp4.txt");
  const auto interflow = Rows("out/cp5.txt");
  ASSERT_EQ(other.size(), 3u);
  ASSERT_EQ(etr.size(), 3u);
  ASSERT_EQ(interflow.size(), 3u);
  for (size_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    // Date, then 6 x 2 + 18 values; date, then layers 0..6; date, then layers 1..6.
    ASSERT_EQ(other[s].size(), 4u + 30u);
    ASSERT_EQ(etr[s].size(), 4u + 7u);
    ASSERT_EQ(interflow[s].size(), 4u + 6u);
    EXPECT_EQ(other[s][0], 2020);
    EXPECT_EQ(other[s][1], 7);
    EXPECT_EQ(other[s][2], 15);
    EXPECT_EQ(other[s][3], 7 + static_cast<double>(s));
    for (size_t i = 0; i < expected[s].other.size(); ++i) {
      EXPECT_TRUE(close(other[s][4 + i], expected[s].other[i]))
          << "field " << i + 1 << ": " << other[s][4 + i] << " against " << expected[s].other[i];
    }
    double roots = 0;
    for (size_t k = 5; k < etr[s].size(); ++k) roots += etr[s][k];
    EXPECT_NEAR(roots, expected[s].transpired, 1e-5 * expected[s].transpired);
    EXPECT_GT(etr[s][4], 0);  // soil evaporation from layer 1
    EXPECT_LE(etr[s][4], expected[s].evaporated * (1 + 1e-5));
    double lateral = 0;
    for (size_t k = 4; k < interflow[s].size(); ++k) lateral += interflow[s][k];
    EXPECT_NEAR(lateral, expected[s].interflow, 1e-5 * expected[s].interflow);
  }
}

TEST_F(FinishTest, AFullBufferIsWrittenAfterThePass) {
  BandOptions o;
  o.controlPoint = kC;
  SoilBand band(console_, o);
  unsatzonmodellklasse& m = *band.model_;
  for (ControlPointFile file :
       {ControlPointFile::kOtherData, ControlPointFile::kEtr, ControlPointFile::kInterflow}) {
    unsatzonmodellklasse::ControlPointBuffer* buffer = m.ControlPointBufferOf(file);
    ASSERT_NE(buffer, nullptr);
    buffer->rows = 1;
    buffer->Allocate();
  }
  EXPECT_EQ(m.ControlPointBufferOf(ControlPointFile::kTemperature), nullptr);
  for (int s = 1; s <= 3; ++s) {
    omp_set_num_threads(4);
    m.SoilColumnPass(ModelDate{2020, 7, 15, s, 0}, (s - 1) % kSubSteps + 1, 1);
    EXPECT_EQ(Rows("out/cp3.txt").size(), static_cast<size_t>(s));
    EXPECT_EQ(Rows("out/cp4.txt").size(), static_cast<size_t>(s));
    EXPECT_EQ(Rows("out/cp5.txt").size(), static_cast<size_t>(s));
  }
  // Without a control point no row is buffered.
  SoilBand none(console_, BandOptions{});
  none.model_->SoilColumnPass(ModelDate{2020, 7, 15, 1, 0}, 1, 1);
  EXPECT_TRUE(none.model_->controlPointBuffers.empty());
}

TEST_F(FinishTest, TheEndOfTheRunWritesTheSoilWaterAndTheLastRows) {
  BandOptions o;
  o.controlPoint = kD;
  SoilBand band(console_, o);
  unsatzonmodellklasse& m = *band.model_;
  m.SoilColumnPass(ModelDate{2020, 7, 15, 6, 0}, 1, 1);
  m.SetStatus(1);
  // Soil water (m) of each cell and its saturated content; glaciers cover A and half of F.
  const double glacier[] = {1, 0, 0, 0, 0, 0.5};
  double A = 0;
  double B = 0;
  for (size_t i = 0; i < std::size(kInner); ++i) {
    const Cell& cell = kInner[i];
    const double saturated =
        band.Grid("soil_types")[cell.r][cell.c] == 1 ? 6 * 0.2 * 0.43 : 3 * 0.1 * 0.41 + 3 * 0.3 * 0.43;
    A += (1 - glacier[i]) * band.SoilWater(cell) / 1000;
    B += glacier[i] * saturated;
  }
  char expected[1024];
  std::snprintf(
      expected, sizeof expected,
      "(mpi_rank 0) soil water content (control point r=3 c=2) at model-end: %lf mm\n"
      "mean soil water content for all cells at model-end: %lf m^3/m^2\n"
      "mean soil water content for unglacierized or only partly unglacierized cells at model-end: %lf "
      "m^3/m^2\n"
      "mean soil water content for partly or completely glacierized cells at model-end: %lf m^3/m^2\n",
      band.SoilWater(kD), A / 6 + B / 6, A / 6, B / 6);
  std::filesystem::remove("modell_0.log");
  m.FinishModel(false);
  EXPECT_EQ(ReadFile("modell_0.log"), expected);
  // The row of the sub-step reached its files; the module holds no grid any more.
  EXPECT_EQ(Rows("out/cp3.txt").size(), 1u);
  EXPECT_EQ(Rows("out/cp5.txt").size(), 1u);
  EXPECT_TRUE(m.controlPointBuffers.empty());
  EXPECT_EQ(band.Grid("theta"), nullptr);
  EXPECT_TRUE(m.statistics.empty());

  // A run that did not finish its construction writes neither lines nor rows.
  SoilBand unfinished(console_, o);
  unfinished.model_->SoilColumnPass(ModelDate{2020, 7, 15, 6, 0}, 1, 1);
  std::filesystem::remove("modell_0.log");
  unfinished.model_->FinishModel(false);
  EXPECT_FALSE(std::filesystem::exists("modell_0.log"));
  EXPECT_TRUE(Rows("out/cp3.txt").empty());
}

}  // namespace

}  // namespace unsatzon_finish_test

/*
 * Runs SpecialOutputFile and SpecialOutputEntity on a small in-memory domain and compares the text
 * they write, the codes they throw and the console messages with fixed expectations. The fixture
 * owns the grids, lists them in gridList_ and hands raw pointers to them through domain_, so a
 * test changes domain_ first and only then makes an entity or a file from a block. Step then plays
 * one model step: numbered sub-step calls followed by a closing call. Rows gather in the file's
 * buffer until Flush, a full buffer or the destructor writes them, and the tests read the result
 * back by its relative name.
 */
#include "extras/specialoutputclass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

constexpr int32_t kRows = 3;
constexpr int32_t kCols = 4;

// A domain of 3 x 4 cells of 10 m, south-west corner at (100, 200), with these entries in the grid
// list: 1 "temperature" (10 row + column), 2 "baseflow" (row + column / 10), 3 "soil_moisture"
// (a stack of two levels: 100 level + 10 row + column), 4 "albedo" (no grid yet).
class PointSets : public ::testing::Test {
 protected:
  // Rows and columns count from 1, so each array has an unused row 0 and column 0, and cell (r, c)
  // lies at r * (kCols + 1) + c. The value vectors get their final size before any row pointer is
  // taken; resizing one later would leave the row pointers and domain_ dangling.
  PointSets() : dir_("special_output"), diag_(console_, "s.xml", 4), gridList_(modelobject::kGridListSize) {
    rows_.assign(kRows + 1, nullptr);
    baseRows_.assign(kRows + 1, nullptr);
    stackRows_.assign(kRows + 1, nullptr);
    regionRows_.assign(kRows + 1, nullptr);
    cells_.assign(static_cast<size_t>(kRows + 1) * (kCols + 1), 0);
    base_.assign(cells_.size(), 0);
    regions_.assign(cells_.size(), 0);
    stackCells_.assign(static_cast<size_t>(kRows + 1) * (kCols + 1), nullptr);
    // Three doubles per cell, because a stack is indexed by its level number and levels 1 and 2
    // need a slot 0 before them.
    stackValues_.assign(cells_.size() * 3, 0);
    for (int32_t r = 1; r <= kRows; ++r) {
      rows_[r] = &cells_[static_cast<size_t>(r) * (kCols + 1)];
      baseRows_[r] = &base_[static_cast<size_t>(r) * (kCols + 1)];
      regionRows_[r] = &regions_[static_cast<size_t>(r) * (kCols + 1)];
      stackRows_[r] = &stackCells_[static_cast<size_t>(r) * (kCols + 1)];
      for (int32_t c = 1; c <= kCols; ++c) {
        rows_[r][c] = 10 * r + c;
        baseRows_[r][c] = r + c / 10.0;
        const size_t cell = static_cast<size_t>(r) * (kCols + 1) + c;
        stackRows_[r][c] = &stackValues_[cell * 3];
        // Level 0 is filled too, with 10 r + c, so a reader that is off by one level shows up:
        // cell (1, 1) holds 11, 111 and 211 at levels 0, 1 and 2.
        for (int32_t level = 0; level <= 2; ++level) stackRows_[r][c][level] = 100 * level + 10 * r + c;
      }
    }
    Register(1, "temperature", rows_.data(), nullptr, 1);
    Register(2, "baseflow", baseRows_.data(), nullptr, 1);
    Register(3, "soil_moisture", nullptr, stackRows_.data(), 2);
    Register(4, "albedo", nullptr, nullptr, 1);
    domain_.gridList = gridList_.data();
    domain_.xllcorner = 100;
    domain_.yllcorner = 200;
    domain_.cellsize = 10;
    domain_.ncols = kCols;
    domain_.nrows = kRows;
    domain_.firstRow = 1;
    domain_.lastRow = kRows;
    // Looks the identifier up at call time, so entries registered later by a test are found as
    // well. The result 0 stands for no usable grid.
    findGrid_ = [this](const std::string& id) {
      for (int32_t i = 1; i < modelobject::kGridListSize - 1; ++i) {
        // The first entry without an identifier ends the search, so entries must be registered
        // without gaps from 1 on.
        if (!gridList_[i].identifier) return 0;
        // A known name with neither grid nor stack gives 0 like an unknown one; that is the case
        // of "albedo".
        if (*gridList_[i].identifier == id) return gridList_[i].grid || gridList_[i].stack ? i : 0;
      }
      return 0;
    };
  }

  // Exactly one of grid and stack is set for a usable entry; both null makes an entry that has a
  // name but no values.
  void Register(int32_t i, const char* id, double** grid, double*** stack, int32_t levels) {
    gridList_[i].identifier = id;
    gridList_[i].fileName = id;
    gridList_[i].grid = grid;
    gridList_[i].stack = stack;
    gridList_[i].levels = levels;
  }

  std::unique_ptr<SpecialOutputFile> MakeFile(const std::string& block) {
    return std::make_unique<SpecialOutputFile>(block, &diag_, domain_, "", findGrid_);
  }

  // Builds only the entity, without a file around it, and returns the code it ends with. The block
  // is therefore the inside of an entity, without braces.
  int EntityCode(const std::string& block) {
    return ThrownCode(console_, [&] { SpecialOutputEntity entity(block, &diag_, domain_, findGrid_); });
  }

  std::string Console() { return ConsoleText(console_.str()); }

  // One step: the sub-step calls, then the call after the step.
  void Step(SpecialOutputFile& file, int64_t hour, int32_t subSteps) {
    for (int32_t k = 1; k <= subSteps; ++k) {
      // The baseflow rises by 1 before every sub-step call and is never set back, so the values
      // differ between sub-steps and carry on into the next step.
      for (int32_t r = 1; r <= kRows; ++r) {
        for (int32_t c = 1; c <= kCols; ++c) baseRows_[r][c] += 1;
      }
      file.WriteStep(ModelDate{2021, 5, 2, hour, 0}, 1, k);
    }
    // Sub-steps count from 1; the zeros mark the call after the step, which completes the row.
    file.WriteStep(ModelDate{2021, 5, 2, hour, 0}, 0, 0);
  }

  ScratchDir dir_;
  // Must stay declared before diag_, which is constructed with it.
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  // The storage behind all the pointer tables below.
  std::vector<double> cells_, base_, regions_, stackValues_;
  std::vector<double*> rows_, baseRows_, regionRows_, stackCells_;
  std::vector<double**> stackRows_;
  SpecialOutputDomain domain_;
  std::function<int32_t(const std::string&)> findGrid_;
};

TEST_F(PointSets, PointsLieInTheCellOfTheirCoordinates) {
  struct Case {
    double x, y;
    int32_t column, row;  // 0: outside
  };
  // The expectations agree with rounding up: column = (x - 100) / 10 and row = (230 - y) / 10,
  // where 230 is the northern edge. So x = 110 gives 1 and x = 140 gives 4, while x = 100 and y =
  // 230 give 0, which is outside. The value 1e300 checks a column far beyond the integer range.
  const Case cases[] = {
      {105, 225, 1, 1},  {135, 205, 4, 3},
      {140, 200, 4, 3},   // the eastern edge is inside, so is the southern one
      {110, 220, 1, 1},   // a corner between cells: the western column, the northern row
      {100.001, 229.999, 1, 1},
      {100, 205, 0, 0},   // the western edge is outside
      {140.001, 205, 0, 0},
      {105, 230, 0, 0},   // the northern edge is outside
      {105, 199.999, 0, 0},
      {1e300, 205, 0, 0},
  };
  for (const Case& c : cases) {
    std::ostringstream block;
    // With 17 significant digits a double survives the way through text unchanged, which matters
    // for points a thousandth from an edge.
    block.precision(17);
    block << "ID = temperature; Symbol = T; Xcoords = " << c.x << "; Ycoords = " << c.y << ";";
    if (c.column == 0) {
      EXPECT_EQ(EntityCode(block.str()), 1008) << block.str();
      continue;
    }
    SpecialOutputEntity entity(block.str(), &diag_, domain_, findGrid_);
    // The label names the column before the row, the order of x and y.
    EXPECT_EQ(entity.CellLabel(0), "\tT/" + std::to_string(c.column) + "/" + std::to_string(c.row)) << block.str();
  }
}

TEST_F(PointSets, BadPointSetsEndWithTheirCodeAndEntry) {
  // 1006 is for unequal counts of X and Y, 1007 for a level count that differs from the point
  // count, and 1008 for a point outside the grid.
  EXPECT_EQ(EntityCode("ID = temperature; Symbol = T; Xcoords = 105 115; Ycoords = 205;"), 1006);
  EXPECT_NE(Console().find("Error in section [special_output]: count of X coordinates dos not match the "
                           "number of Y coordinates for entity temperature"),
            std::string::npos)
      << Console();
  EXPECT_EQ(EntityCode("ID = soil_moisture; Symbol = T; Xcoords = 105 115; Ycoords = 205 205; Level = 1;"), 1007);
  EXPECT_NE(Console().find("number of levels dos not match the number of X and Y coordinates for entity "
                           "soil_moisture. EIther each point has a level or none has."),
            std::string::npos)
      << Console();
  // Every X is checked before the first Y.
  EXPECT_EQ(EntityCode("ID = temperature; Symbol = T; Xcoords = 105 100; Ycoords = 100 205;"), 1008);
  // Points are numbered from 0 in the message: 100 is the second X. The first Y is outside too,
  // but is not the one reported.
  EXPECT_NE(Console().find("x-coordinate 100, defined as point 1 for entity temperature, is located outside the "
                           "actual grid."),
            std::string::npos)
      << Console();
  EXPECT_EQ(EntityCode("ID = temperature; Symbol = T; Xcoords = 105 115; Ycoords = 205 230;"), 1008);
  EXPECT_NE(Console().find("y-coordinate 230, defined as point 1"), std::string::npos) << Console();
  // A missing ID ends in a standard exception instead of a numbered code.
  EXPECT_THROW(SpecialOutputEntity("Symbol = T; Xcoords = 105; Ycoords = 205;", &diag_, domain_, findGrid_),
               std::out_of_range);
}

TEST(SubStepQuantities, AreKnownByTheTextsInTheirIdentifier) {
  EXPECT_TRUE(SpecialOutputEntity::NamesSubStepQuantity("baseflow"));
  EXPECT_TRUE(SpecialOutputEntity::NamesSubStepQuantity("gw_flow_x_1"));
  EXPECT_TRUE(SpecialOutputEntity::NamesSubStepQuantity("total_infiltration_sum"));
  // The word "total" alone does not make a sub-step quantity, although "total_infiltration_sum" is
  // one.
  EXPECT_FALSE(SpecialOutputEntity::NamesSubStepQuantity("snow_storage_total"));
  EXPECT_FALSE(SpecialOutputEntity::NamesSubStepQuantity("Baseflow"));  // case counts
}

TEST_F(PointSets, TheFileHoldsTheHeaderLinesAndOneRowPerStep) {
  domain_.subSteps = 3;
  auto file = MakeFile(
      "{ header = points; filename = points.txt;\n"
      "  entity { ID = temperature; Symbol = T; Xcoords = 105, 135; Ycoords = 225, 205; }\n"
      "  entity { ID = baseflow; Symbol = B; Xcoords = 115.5; Ycoords = 215; }\n"
      "  entity { ID = soil_moisture; Symbol = S; Xcoords = 105 105 105 105; Ycoords = 225 225 225 225;"
      " Level = 1 2 3 -1; }\n"
      "  entity { ID = temperature; Symbol = L; Xcoords = 105; Ycoords = 225; Level = 2; }\n"
      "  entity { ID = nothing; Symbol = N; Xcoords = 105; Ycoords = 225; }\n"
      "  entity { ID = albedo; Symbol = A; Xcoords = 105; Ycoords = 225; }\n"
      "}\n");
  // Two T, one B, four S and one each of L, N and A. Entities without a usable grid keep their
  // columns.
  EXPECT_EQ(file->ValueCount(), 10);
  // A row takes 8 bytes for each value, 8 more and another 32: 120 bytes for 10 values, so 17476
  // whole rows fit.
  EXPECT_EQ(file->RowCapacity(), 2097152u / (11 * 8 + 32));
  // The header is already on disk before the first step. Its first line labels points by cell, the
  // third by coordinates, and a level is appended wherever the entity gives one, even for a plain
  // grid such as L.
  EXPECT_EQ(ReadFile("points.txt"),
            "YY\tMM\tDD\tHH\tT/1/1\tT/4/3\tB/2/2\tS/1/1/1\tS/1/1/2\tS/1/1/3\tS/1/1/-1\tL/1/1/2\tN/1/1\tA/1/1\n"
            "points\n"
            "YY\tMM\tDD\tHH\tT/105/225\tT/135/205\tB/115.5/215\tS/105/225/1\tS/105/225/2\tS/105/225/3"
            "\tS/105/225/-1\tL/105/225/2\tN/105/225\tA/105/225\n");
  Step(*file, 7, 3);
  // Both T/1/1 and L/1/1/2 read this cell, so both show 0.5 in the second row: a level is ignored
  // for a grid that is no stack.
  rows_[1][1] = 0.5;
  Step(*file, 8, 3);
  EXPECT_EQ(file->RowCount(), 2u);
  file->Flush();
  EXPECT_EQ(file->RowCount(), 0u);
  // baseflow at (2, 2) starts at 2.2: 3.2 + 4.2 + 5.2 in the first step, 6.2 + 7.2 + 8.2 in the second.
  const std::string text = ReadFile("points.txt");
  // The first "/225" before a line break ends the third header line, since the first line ends in
  // cell numbers; the 5 skips those characters.
  const std::string rows = text.substr(text.find("/225\n") + 5);
  EXPECT_EQ(rows,
            "2021\t5\t2\t7\t11\t34\t12.6\t111\t211\t-9999\t-9999\t11\t-9999\t-9999\n"
            "2021\t5\t2\t8\t0.5\t34\t21.6\t111\t211\t-9999\t-9999\t0.5\t-9999\t-9999\n");
  EXPECT_NE(Console().find("write points.txt"), std::string::npos) << Console();
  // The message counts 14 numbers a row, 4 for the date and 10 values, in 2 rows of 8 bytes each:
  // 224.
  EXPECT_NE(Console().find("(" + std::to_string(14 * 2 * 8) + " of 2097152 buffer-bytes)"), std::string::npos)
      << Console();
}

TEST_F(PointSets, WithOneSubStepEveryQuantityIsSampledAfterTheStep) {
  auto file = MakeFile("{ header = h; filename = one.txt; entity { ID = baseflow; Symbol = B; Xcoords = 115;"
                       " Ycoords = 215; } }");
  // One rise takes cell (2, 2) from 2.2 to 3.2.
  Step(*file, 1, 1);
  file->Flush();
  const std::string text = ReadFile("one.txt");
  EXPECT_EQ(text.substr(text.rfind("2021")), "2021\t5\t2\t1\t3.2\n");
}

TEST_F(PointSets, CellsOfOtherProcessesAndMissingSubStepValuesGiveNodata) {
  domain_.subSteps = 2;
  domain_.mpiRegions = regionRows_.data();
  regionRows_[2][2] = 1;  // a cell of process 1
  auto file = MakeFile("{ header = h; filename = own.txt;"
                       " entity { ID = baseflow; Symbol = B; Xcoords = 115 125; Ycoords = 215 215; } }");
  // (2, 3) is missing in the first sub-step and has a value in the second: the sum stays missing.
  baseRows_[2][3] = -9999 - 1;
  Step(*file, 1, 2);
  file->Flush();
  const std::string text = ReadFile("own.txt");
  EXPECT_EQ(text.substr(text.rfind("2021")), "2021\t5\t2\t1\t-9999\t-9999\n");
}

// A grid held over the row extents alone (memory_handling::ExtentGrid) gives the domain's nodata in
// the cells outside the extents, which it does not hold (a row without any has no row at all); its
// cells inside them and every cell of a grid of whole rows give their values.
TEST_F(PointSets, CellsOutsideTheExtentsOfAnExtentGridGiveNodata) {
  // Indexed by row, with entry 0 unused. A last column below the first marks a row without cells,
  // so the loop below never touches the missing row 2.
  const std::vector<row_extent_entry> extents = {{0, -1}, {2, 3}, {0, -1}, {1, 4}};
  memory_handling memory;
  double** held = memory.ExtentGrid(1, kRows, kCols, kRows, extents.data());
  for (int32_t r = 1; r <= kRows; ++r) {
    for (int32_t c = extents[r].firstCol; c <= extents[r].lastCol; ++c) held[r][c] = 10 * r + c + 0.5;
  }
  // Entry 5 follows directly on "albedo", as the search needs.
  Register(5, "snow_evaporation", held, nullptr, 1);
  domain_.rowExtents = extents.data();
  domain_.nodata = -7777;
  // Row 1: columns 1 (outside), 2 and 3 (inside), 4 (outside); row 2: no extent; row 3: 1 and 4.
  auto file = MakeFile("{ header = h; filename = held.txt;"
                       " entity { ID = snow_evaporation; Symbol = E;"
                       " Xcoords = 105 115 125 135 125 105 135; Ycoords = 225 225 225 225 215 205 205; }"
                       " entity { ID = temperature; Symbol = T; Xcoords = 105 125; Ycoords = 225 215; } }");
  Step(*file, 1, 1);
  file->Flush();
  const std::string text = ReadFile("held.txt");
  // Column 3 of row 2 gives -7777 for the held grid but 23 for temperature, so the extents apply
  // only to the grid that was made with them.
  EXPECT_EQ(text.substr(text.rfind("2021")),
            "2021\t5\t2\t1\t-7777\t12.5\t13.5\t-7777\t-7777\t31.5\t34.5\t11\t23\n");
  // Comes after the last Step, because the steps read this grid.
  memory.free_matrix(held, 1, kRows, 1, kCols);
}

TEST_F(PointSets, AFullBufferIsWrittenAtTheEndOfTheStepThatFilledIt) {
  // 26213 points: rows of (26213 + 1) 8 + 32 bytes, 9 of them in the buffer.
  std::string xs, ys;
  for (int i = 0; i < 26213; ++i) {
    xs += "105 ";
    // Commas here and blanks above both separate values, and the trailing one adds no extra point.
    ys += "225,";
  }
  auto file = MakeFile("{ header = h; filename = full.txt; entity { ID = temperature; Symbol = T; Xcoords = " + xs +
                       "; Ycoords = " + ys + "; } }");
  // A row takes 26214 * 8 + 32 = 209744 bytes; ten would need 2097440, just over the 2097152 of
  // the buffer.
  ASSERT_EQ(file->RowCapacity(), 9u);
  for (int64_t hour = 0; hour < 20; ++hour) {
    Step(*file, hour, 1);
    // The ninth and eighteenth steps fill the buffer and empty it again, so the count falls back
    // to 0 there and 2 rows remain after step 20.
    EXPECT_EQ(file->RowCount(), static_cast<uint64_t>((hour + 1) % 9)) << hour;
  }
  EXPECT_EQ(file->RowsHeld(), 9u);  // grown to the buffer's rows, not beyond them
  file.reset();  // writes the last two rows
  std::istringstream text(ReadFile("full.txt"));
  std::string line;
  int32_t lines = 0;
  while (std::getline(text, line)) {
    const std::string start = "2021\t5\t2\t" + std::to_string(lines - 3) + "\t11\t11\t";
    if (lines >= 3) {
      EXPECT_EQ(line.compare(0, start.size(), start), 0) << line.substr(0, 40);
    }
    ++lines;
  }
  // 3 header lines and 20 rows: none lost or doubled between the two full buffers and the
  // destructor.
  EXPECT_EQ(lines, 23);
}

TEST_F(PointSets, AFileWithoutPointsHoldsOnlyTheDates) {
  auto file = MakeFile("{ header = h; filename = empty.txt; }");
  // Without values a row still takes 8 + 32 = 40 bytes, and 2097152 / 40 rounds down to 52428.
  EXPECT_EQ(file->RowCapacity(), 52428u);
  Step(*file, 3, 1);
  file->Flush();
  EXPECT_EQ(ReadFile("empty.txt"), "YY\tMM\tDD\tHH\nh\nYY\tMM\tDD\tHH\n2021\t5\t2\t3\n");
}

// A buffer of 52428 rows holds about the rows that a short run writes, and keeps them for the rows
// after a flush.
TEST_F(PointSets, TheBufferHoldsTheRowsWrittenNotItsCapacity) {
  auto file = MakeFile("{ header = h; filename = short.txt; }");
  ASSERT_EQ(file->RowCapacity(), 52428u);
  EXPECT_EQ(file->RowsHeld(), 0u);
  for (int64_t hour = 1; hour <= 3; ++hour) Step(*file, hour, 1);
  const uint64_t held = file->RowsHeld();
  EXPECT_GE(held, 3u);
  // Leaves room for storage that grows ahead of need, up to twice the 3 rows written.
  EXPECT_LE(held, 6u);
  file->Flush();
  for (int64_t hour = 4; hour <= 6; ++hour) Step(*file, hour, 1);
  // Three more rows fit into the storage kept over the flush, so nothing grows.
  EXPECT_EQ(file->RowsHeld(), held);
  file->Flush();
  EXPECT_EQ(ReadFile("short.txt"), "YY\tMM\tDD\tHH\nh\nYY\tMM\tDD\tHH\n2021\t5\t2\t1\n2021\t5\t2\t2\n"
                                   "2021\t5\t2\t3\n2021\t5\t2\t4\n2021\t5\t2\t5\n2021\t5\t2\t6\n");
}

TEST_F(PointSets, FilesThatCannotBeMadeOrOpenedEndTheRun) {
  // The file is opened on construction, so a missing directory is found before any step runs.
  EXPECT_EQ(ThrownCode(console_, [&] { MakeFile("{ header = h; filename = missing/x.txt; }"); }), 1007);
  EXPECT_NE(Console().find("error opening file for special output of file\nmissing/x.txt\n-> check file name, "
                           "disk space or user rights"),
            std::string::npos)
      << Console();
  // The directory exists while the file is made and is gone before the flush, which has to open
  // the file anew and fails with another code than the constructor.
  std::filesystem::create_directory("gone");
  auto file = MakeFile("{ header = h; filename = gone/x.txt; }");
  std::filesystem::remove_all("gone");
  // Gives Flush a row to write.
  Step(*file, 3, 1);
  EXPECT_EQ(ThrownCode(console_, [&] { file->Flush(); }), 65);
  EXPECT_NE(Console().find("\nerror opening file gone/x.txt"), std::string::npos) << Console();
}

}  // namespace

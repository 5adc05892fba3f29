// Stack files on one process: text, binary and netCDF stacks written and read back, the binary
// layout read by numpy, the measures check and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "gridio/gridfileobject.h"
#include "gridio/grid_object_fixture.h"
#include "application/signal_handlers.h"
#include "support/console_text.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace gridfileobject_stacks_test {

namespace {

// The directory comes from a macro the build defines, so the tests find their fixtures whatever
// directory they run in.
const std::string kFixtures = KALVO_FIXTURES_DIR;

// The digits name the cell: row 2, column 3, level 1 gives 231.25, so a value in the wrong place
// shows where it came from. This holds while columns and levels stay below 10. The fraction .25 is
// exact in binary, so a value read back from a float file can be compared with == as well.
double Value(int r, int c, int k) {
  return 100 * r + 10 * c + k + 0.25;
}

// Stacks are plain pointers from object_, so the fixture records each one it hands out with its
// row range and frees them when the test ends, also after a failed ASSERT. Stack and Read do this
// through Keep; a stack allocated directly in a test has to be passed to Keep there.
class StackIoTest : public GridObjectTest {
 protected:
  StackIoTest() : GridObjectTest("stacks", "s.xml", "soil_model") {}
  // This body runs before the base class is destroyed, so object_ still exists to free the stacks.
  // Each stack goes back with the first and last row it was recorded with.
  ~StackIoTest() override {
    for (auto& [stack, rows] : stacks_) object_.free_matrix_3d(stack, rows.first, rows.second);
  }

  // Rows first..last, levels 0..levels, Value in every cell.
  double*** Stack(int32_t first, int32_t last, int32_t levels) {
    // Only rows first..last are allocated, while the last argument still gives the rows of the
    // whole grid. A test can thus hold fewer rows than the grid has.
    double*** stack = object_.matrix_3d(first, last, 1, object_.ncols, levels, object_.nrows);
    for (int r = first; r <= last; ++r) {
      for (int c = 1; c <= object_.ncols; ++c) {
        for (int k = 0; k <= levels; ++k) stack[r][c][k] = Value(r, c, k);
      }
    }
    return Keep(stack, first, last);
  }
  // Returns its argument so that an allocation can be wrapped in the call. The rows must be those
  // the stack was allocated with, and a stack may be kept only once, since each entry is freed.
  double*** Keep(double*** stack, int32_t first, int32_t last) {
    stacks_.push_back({stack, {first, last}});
    return stack;
  }

  // ReadStack of the whole stack; the levels read in levels.
  double*** Read(const std::string& name, int32_t& levels) {
    double*** stack = nullptr;
    // When ReadStack throws, neither the assignment nor Keep is reached: levels keeps its old
    // value and nothing is recorded for freeing. The failure tests rely on this when they call
    // Read inside CodeOf.
    levels = object_.ReadStack(name, stack, true);
    return Keep(stack, 1, object_.nrows);
  }

  // Every value of rows 1..nrows, levels 0..levels, in file order.
  std::vector<double> Values(double*** stack, int32_t levels) {
    // The level runs fastest, then the column, then the row. Comparing two such vectors therefore
    // compares whole stacks cell by cell.
    std::vector<double> values;
    for (int r = 1; r <= object_.nrows; ++r) {
      for (int c = 1; c <= object_.ncols; ++c) {
        for (int k = 0; k <= levels; ++k) values.push_back(stack[r][c][k]);
      }
    }
    return values;
  }

  // A binary stack file made value by value.
  static void WriteBinary(const std::string& path, const std::vector<double>& values, bool asFloat) {
    // The values go out in the machine's own byte order with nothing before or between them, so
    // the caller supplies the twelve header numbers as the first values. With asFloat each value
    // is narrowed to four bytes first.
    FILE* file = std::fopen(path.c_str(), "wb");
    for (double v : values) {
      const float f = static_cast<float>(v);
      if (asFloat) {
        std::fwrite(&f, sizeof(float), 1, file);
      } else {
        std::fwrite(&v, sizeof(double), 1, file);
      }
    }
    std::fclose(file);
  }

  // Each entry holds a stack and its first and last row, the range needed to free it.
  std::vector<std::pair<double***, std::pair<int32_t, int32_t>>> stacks_;
};

TEST_F(StackIoTest, TextStackHasTwelveHeaderLinesAndOneValuePerLine) {
  // The arguments are columns, then rows: the header below shows 3 columns and 2 rows.
  SetMeasures(3, 2);
  double*** stack = Stack(1, 2, 2);
  // With the six decimals the header uses, this value would become 0.000000 and be lost. It has to
  // appear as 1e-07 and survive the reading back.
  stack[2][3][1] = 1e-7;
  object_.WriteStack("state.stk", stack, 2, true, false, false);
  const std::string text = ReadFile("state.stk");
  // 110.25 is the value of row 1, column 1, level 0, the first after the header, so the text
  // before it is the whole header.
  EXPECT_EQ(text.substr(0, text.find("110.25")),
            "stack_ncols\t3.000000\nnrows\t2.000000\nxll\t100.000000\nyll\t200.000000\ncs\t10.000000\n"
            "nodata\t-9999.000000\ncnt\t0.000000\nmin\t0.000000\nmax\t0.000000\nsum\t0.000000\n"
            "average\t0.000000\nnumlevels\t2.000000\n");
  // Twelve header lines, then 2 rows x 3 columns x 3 levels = 18 values.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12 + 18);
  // The levels of one cell stand together: 110.25 to 112.25 are levels 0 to 2 of column 1, and
  // 120.25 begins column 2.
  EXPECT_NE(text.find("\n110.25\n111.25\n112.25\n120.25\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n230.25\n1e-07\n232.25\n"), std::string::npos) << text;

  int32_t levels = -1;
  double*** read = Read("state.stk", levels);
  EXPECT_EQ(levels, 2);
  EXPECT_EQ(Values(read, 2), Values(stack, 2));
  EXPECT_EQ(object_.fileHeader[12], 2);
  EXPECT_EQ(Console(), "reading state.stk for soil_model...\n");

  struct sigaction action {};
  // With a null new action sigaction only reports the current one and changes nothing.
  sigaction(SIGINT, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL);  // ReadStack gives SIGINT its default action back
  object_.WriteStack("again.stk", stack, 2, true, false, false);
  sigaction(SIGINT, nullptr, &action);
  // Writing leaves the program's own handler installed, the opposite of what reading leaves
  // behind.
  EXPECT_EQ(action.sa_handler, OnSigInt);
}

TEST_F(StackIoTest, BinaryStacksRoundTripAndAgreeWithNumpy) {
  // Row 3 is not held and cell (2, 3) is nodata: both are written as nodata.
  double*** stack = Stack(1, 2, 2);
  for (int k = 0; k <= 2; ++k) stack[2][3][k] = -9999;
  object_.WriteStack("state.flt", stack, 2, false, false, false);
  object_.WriteStack("state.dbl", stack, 2, false, true, false);
  // fileHeader is counted from 1, so entry 0 here is a filler the loop skips. Entry 12 is the
  // highest level, 2, which means three values per cell.
  const double header[13] = {0, 4, 3, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 2};
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(object_.fileHeader[k], header[k]) << k;
  // 12 header values and 3 x 4 x 3 = 36 cell values make 48: 192 bytes as floats, 384 as doubles.
  // Row 3 counts in full although the stack does not hold it.
  EXPECT_EQ(std::filesystem::file_size("state.flt"), (12 + 3 * 4 * 3) * 4u);
  EXPECT_EQ(std::filesystem::file_size("state.dbl"), (12 + 3 * 4 * 3) * 8u);

  // The script reads both files independently of ReadStack, so an error made alike in writing and
  // reading would not go unnoticed.
  auto [status, output] =
      RunCommand(SystemPython() + " " + kFixtures + "/stacks/reference.py state.flt state.dbl");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "reference: ok\n");

  for (const char* file : {"state.flt", "state.dbl"}) {
    int32_t levels = -1;
    double*** read = Read(file, levels);
    EXPECT_EQ(levels, 2);
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) {
        for (int k = 0; k <= 2; ++k) {
          const double expected = r == 3 || (r == 2 && c == 3) ? -9999 : Value(r, c, k);
          EXPECT_EQ(read[r][c][k], expected) << file << " " << r << "," << c << "," << k;
        }
      }
    }
  }

  // Without wholeStack the process keeps its band, read from the file.
  domain_.firstRow = 2;
  domain_.lastRow = 2;
  for (const char* file : {"state.flt", "state.stk"}) {
    if (std::string(file) == "state.stk") object_.WriteStack(file, stack, 2, true, false, false);
    double*** band = nullptr;
    EXPECT_EQ(object_.ReadStack(file, band, false), 2);
    // The band was allocated for row 2 only, so it is kept with that range and not with 1..nrows
    // as Read would do.
    Keep(band, 2, 2);
    // Rows outside the band have null pointers, which code walking over all rows has to check
    // before using a row.
    EXPECT_EQ(band[1], nullptr);
    EXPECT_EQ(band[3], nullptr);
    EXPECT_EQ(band[2][4][1], Value(2, 4, 1)) << file;
  }
}

TEST_F(StackIoTest, SmallFloatStackIsRecognised) {
  // One cell with levels 0..1: 14 floats, fewer bytes than a header of twelve doubles.
  SetMeasures(1, 1);
  // The 14 floats take 56 bytes, while twelve doubles need 96. A reader that tries doubles must
  // not take the short read as a failure of the file before it has tried floats.
  WriteBinary("tiny.flt", {1, 1, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 1, 4.5, 5.5}, true);
  int32_t levels = -1;
  double*** stack = Read("tiny.flt", levels);
  EXPECT_EQ(levels, 1);
  EXPECT_EQ(stack[1][1][0], 4.5);
  EXPECT_EQ(stack[1][1][1], 5.5);
}

TEST_F(StackIoTest, MeasuresMustBeThoseOfTheModel) {
  // Four columns, three rows and levels 0..1 need 24 values, so these files have the full size for
  // 4 x 3 and differ only in their headers.
  const std::vector<double> cells(4 * 3 * 2, 1.5);
  // The header is taken by value because the cells are appended to it before writing.
  auto file = [&](const char* name, std::vector<double> header) {
    header.insert(header.end(), cells.begin(), cells.end());
    WriteBinary(name, header, false);
  };
  file("fraction.dbl", {4, 3, 100.7, 200.2, 10, -9999, 0, 0, 0, 0, 0, 1});
  // Unlike the corner coordinates, the cell size is compared with its fraction: 10.000001 is
  // refused against 10. In the message both are printed as 10, so the printed numbers alone do not
  // show the difference.
  file("cellsize.dbl", {4, 3, 100, 200, 10.000001, -9999, 0, 0, 0, 0, 0, 1});
  file("columns.dbl", {5, 3, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 1});
  int32_t levels = 0;
  EXPECT_EQ(CodeOf([&] { Read("fraction.dbl", levels); }), 0);  // only the integer parts count
  EXPECT_EQ(levels, 1);

  // The message names a registered grid beside the stack. A long path is cut to its last 35
  // characters, which is why the expected text starts with "ong/path".
  object_.RegisterGrid(1, "/data/a/rather/long/path/to/the/zone/grid/zones.asc", nullptr, nullptr, 1, "zones",
                       0, 1, 3);
  EXPECT_EQ(CodeOf([&] { Read("cellsize.dbl", levels); }), 24);
  EXPECT_EQ(Console(),
            "reading cellsize.dbl for soil_model...\ncellsize.dbl has not the specified grid measures (in "
            "soil_model)\nong/path/to/the/zone/grid/zones.asc cellsize.dbl\n4 4\n3 3\n100 100\n200 200\n10 "
            "10\n-9999 -9999\n");
  object_.ReleaseGrid(1);
  EXPECT_EQ(CodeOf([&] { Read("columns.dbl", levels); }), 24);

  // nodata differs: the file is not a binary stack at all.
  file("nodata.dbl", {4, 3, 100, 200, 10, -9998, 0, 0, 0, 0, 0, 1});
  // The nodata value takes part in recognising a binary layout, so a different one gives code 22
  // for an unknown format, not 24 for other measures.
  EXPECT_EQ(CodeOf([&] { Read("nodata.dbl", levels); }), 22);
  EXPECT_EQ(
      Console(),
      "reading nodata.dbl for soil_model...\nError: could not recognize file format (ascii, single float or "
      "double float) for stack nodata.dbl\n");
  // A text stack whose nodata differs has other measures.
  WriteFile(
      "nodata.stk",
      "stack_ncols 4\nnrows 3\nxll 100\nyll 200\ncs 10\nnodata -1\ncnt 0\nmin 0\nmax 0\nsum 0\naverage 0\n"
      "numlevels 0\n1 2 3 4\n5 6 7 8\n9 10 11 12\n");
  EXPECT_EQ(CodeOf([&] { Read("nodata.stk", levels); }), 24);
}

TEST_F(StackIoTest, BadStacksGiveAFatalEntryNamingTheFile) {
  const std::vector<double> header = {4, 3, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 1};
  std::vector<double> shortRows = header;
  // A row has 4 cells x 2 levels = 8 values. The file ends three values into row 2, the row the
  // messages name.
  shortRows.resize(12 + 8 + 3, 2.0);  // one row of eight values and three more
  WriteBinary("short.dbl", shortRows, false);
  WriteBinary("short.flt", shortRows, true);
  std::vector<double> badLevels = header;
  // Index 11 is the twelfth header value, numlevels.
  badLevels[11] = -1;
  badLevels.resize(12 + 24, 0.0);
  WriteBinary("levels.dbl", badLevels, false);
  // Seven values end before numlevels, so the header itself is incomplete.
  WriteBinary("header.dbl", {4, 3, 100, 200, 10, -9999, 0}, false);
  // numlevels 1.5 (read as 1 before), and a whole stack of levels 0..1 with a value appended.
  std::vector<double> halfLevel = header;
  halfLevel[11] = 1.5;
  halfLevel.resize(12 + 24, 0.0);
  WriteBinary("half.dbl", halfLevel, false);
  std::vector<double> appended = header;
  // 12 + 24 + 1 = 37 values give 296 bytes as doubles and 148 as floats, the sizes in the expected
  // messages. The surplus is one value, 8 or 4 bytes.
  appended.resize(12 + 24 + 1, 0.0);
  WriteBinary("appended.dbl", appended, false);
  WriteBinary("appended.flt", appended, true);
  // Level 0 alone means one value per cell, twelve in all. They may stand several to a line,
  // although WriteStack puts one on each.
  const std::string textHeader =
      "stack_ncols 4\nnrows 3\nxll 100\nyll 200\ncs 10\nnodata -9999\ncnt 0\nmin 0\nmax 0\nsum 0\naverage 0\n"
      "numlevels 0\n";
  WriteFile("word.stk", textHeader + "1 2 3 4\n5 x 7 8\n9 10 11 12\n");
  // Only eleven values are present, followed by blanks. The missing one is row 3, column 4, and
  // the message quotes no word because none was found.
  WriteFile("cut.stk", textHeader + "1 2 3 4\n5 6 7 8\n9 10 11       \n");
  WriteFile("long.stk", textHeader + "1 2 3 4\n5 6 7 8\n9 10 11 12\n13\n");
  // The second header word has 40 letters, beyond the 31 the reader accepts.
  WriteFile("longword.stk", "stack_ncols 4\n" + std::string(40, 'n') + " 3\n");
  WriteFile("numberless.stk", "stack_ncols 4\nnrows three\n");
  struct Case {
    const char* file;
    int code;
    std::string message;
  };
  // Code 21 stands for a file that cannot be opened, 22 for one whose contents cannot be used. The
  // messages are compared in full, so changing their wording in the reader means changing it here.
  const Case cases[] = {
      {"absent.stk", 21, "error opening absent.stk\n"},
      {"short.dbl", 22, "error reading double stack short.dblat row 2 (the file ends in row 2 of 3)\n"},
      {"short.flt", 22, "error reading float stack short.fltat row 2 (the file ends in row 2 of 3)\n"},
      {"levels.dbl", 22, "error reading from levels.dbl (numlevels -1 is not a level count)\n"},
      {"header.dbl", 22, "error reading from header.dbl\n"},
      {"half.dbl", 22, "error reading from half.dbl (numlevels 1.5 in its header is not a whole number of levels)\n"},
      {"appended.dbl", 22,
       "error reading double stack appended.dbl: the file holds 296 bytes, 8 more than its header gives (3 rows of 4 "
       "cells of 2 levels)\n"},
      {"appended.flt", 22,
       "error reading float stack appended.flt: the file holds 148 bytes, 4 more than its header gives (3 rows of 4 "
       "cells of 2 levels)\n"},
      {"long.stk", 22,
       "error reading ascii stack long.stk: \"13\" and whatever follows stand after the last value (row 3, column "
       "4, level 0)\n"},
      {"word.stk", 22,
       "error reading ascii stack word.stkat row 2, column 2, level 0 (\"x\" is not a number)\n"},
      {"cut.stk", 22, "error reading ascii stack cut.stkat row 3, column 4, level 0\n"},
      {"longword.stk", 22, "error reading from longword.stk (header word #2 is longer than 31 characters)\n"},
      {"numberless.stk", 22, "error reading from numberless.stk (header value #2 after nrows)\n"},
  };
  for (const Case& c : cases) {
    int32_t levels = 0;
    EXPECT_EQ(CodeOf([&] { Read(c.file, levels); }), c.code) << c.file;
    const std::string console = Console();
    const std::string reading = std::string("reading ") + c.file + " for soil_model...\n";
    // The line announcing the read is removed if the output begins with it; otherwise the output
    // is compared from its start. One table thus serves failures before and after that line is
    // printed.
    EXPECT_EQ(console.substr(console.find(reading) == 0 ? reading.size() : 0), c.message) << c.file;
  }
}

TEST_F(StackIoTest, NetcdfStackHasOneTimeStepPerLevel) {
  double*** stack = Stack(1, 3, 2);
  stack[1][2][1] = -9999;
  // The suffix .nc is added to the given name, and the variable is named after the file, here
  // state.
  object_.WriteStack("state.stk", stack, 2, true, true, true);  // netCDF wins over text
  EXPECT_FALSE(std::filesystem::exists("state.stk"));
  auto [status, dump] = RunCommand("ncdump -v t state.stk.nc");
  ASSERT_EQ(status, 0) << dump;
  EXPECT_NE(dump.find("\tdouble state(t, x, y) ;"), std::string::npos) << dump;
  // Levels 0..2 become three steps whose t is the level number.
  EXPECT_NE(dump.find(" t = 0, 1, 2 ;"), std::string::npos) << dump;

  int32_t levels = -1;
  double*** read = Read("state.stk.nc", levels);
  EXPECT_EQ(levels, 2);
  EXPECT_EQ(Values(read, 2), Values(stack, 2));

  // Another cell size than the model's.
  domain_.cellsize = 20;
  EXPECT_EQ(CodeOf([&] { Read("state.stk.nc", levels); }), 24);
  const std::string console = Console();
  EXPECT_NE(console.find("\nError: state.stk.nc has not the specified stack measures (in soil_model)\n"),
            std::string::npos)
      << console;
  EXPECT_NE(
      console.find("\n expected cs:20 <-> read from stack: 10\n expected levels:2 <-> read from stack: 3"),
      std::string::npos)
      << console;
}

// A stack written showing only some cells gives the file of a copy that holds nodata in every level
// of the other cells (what a stack of one process showed before it was written without a copy),
// text and netCDF alike, and leaves the stack itself as it was; a binary stack is written whole.
TEST_F(StackIoTest, StackOfCellsShowsNodataInTheCellsItLeavesOut) {
  SetMeasures(4, 3);
  double*** stack = Stack(1, 3, 2);
  // Leaves out cells (1,1), (1,2) and (3,4): a run at the start of a row and a single cell at the
  // end of one.
  const auto shown = [](int32_t r, int32_t c) { return !(r == 1 && c <= 2) && !(r == 3 && c == 4); };
  // The reference is built by hand and written with plain WriteStack, so the masked output is
  // checked against a path that knows nothing of the mask.
  double*** masked = Keep(object_.matrix_3d(1, 3, 1, 4, 2, 3), 1, 3);
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      for (int k = 0; k <= 2; ++k) masked[r][c][k] = shown(r, c) ? Value(r, c, k) : -9999;
    }
  }
  const std::vector<double> before = Values(stack, 2);
  struct Case {
    const char* label;
    bool asText, asDouble, asNetcdf;
    const char* file;  // the file written of "shown.stk"
  };
  const Case cases[] = {{"text", true, false, false, "shown.stk"},
                        {"netCDF of doubles", false, true, true, "shown.stk.nc"},
                        {"netCDF of floats", false, false, true, "shown.stk.nc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    object_.WriteStack("copy.stk", masked, 2, c.asText, c.asDouble, c.asNetcdf);
    object_.WriteStackOfCells("shown.stk", stack, 2, c.asText, c.asDouble, c.asNetcdf, shown);
    // "shown" has five letters, so shown.stk.nc becomes copy.stk.nc and the suffix stays.
    const std::string copyFile = std::string(c.file).replace(0, 5, "copy");
    if (c.asNetcdf) {
      // The netCDF library writes the variable's name, which follows the file's: compare the values.
      auto [status, dumped] = RunCommand(std::string("ncdump -v shown ") + c.file);
      auto [copyStatus, copyDump] = RunCommand("ncdump -v copy " + copyFile);
      ASSERT_EQ(status, 0) << dumped;
      ASSERT_EQ(copyStatus, 0) << copyDump;
      const auto values = [](const std::string& dump, const std::string& name) {
        // Cuts after " name =", so only the numbers are left. The declaration in the dump's header
        // has a parenthesis after the name and does not match.
        return dump.substr(dump.find(" " + name + " =") + name.size() + 3);
      };
      EXPECT_EQ(values(dumped, "shown"), values(copyDump, "copy"));
    } else {
      EXPECT_EQ(ReadFile(c.file), ReadFile(copyFile));
    }
    // Masking must happen on the way to the file; nodata written into the stack itself would show
    // here.
    EXPECT_EQ(Values(stack, 2), before);
    int32_t levels = -1;
    double*** read = Read(c.file, levels);
    EXPECT_EQ(read[1][2][1], -9999);
    EXPECT_EQ(read[3][4][2], -9999);
    EXPECT_EQ(read[2][3][1], c.asNetcdf && !c.asDouble ? static_cast<float>(Value(2, 3, 1)) : Value(2, 3, 1));
  }

  // The same mask is passed, yet the binary file returns the values of all cells, hidden ones
  // included.
  object_.WriteStackOfCells("whole.stk", stack, 2, false, true, false, shown);
  int32_t levels = -1;
  EXPECT_EQ(Values(Read("whole.stk", levels), 2), before);
}

// A stack held over the extents of its rows (the cells outside them share one cell of their row,
// whose values the file shows there) is written as the full stack of the same values: rows beginning
// or ending inside the grid, one whose cells from column 1 on still lie together (extent 2..ncols),
// one without cells.
TEST_F(StackIoTest, StackOverRowExtentsIsWrittenAsTheFullStack) {
  SetMeasures(5, 5);
  // Entry 0 is unused because rows count from 1. The extent {0, -1} is empty, as no column is both
  // at least 0 and at most -1.
  const row_extent_entry extents[] = {{0, -1}, {2, 4}, {1, 5}, {0, -1}, {2, 5}, {1, 3}};
  double*** held = object_.ExtentStack(1, 5, 5, 2, 5, extents);
  Keep(held, 1, 5);
  double*** full = Keep(object_.matrix_3d(1, 5, 1, 5, 2, 5), 1, 5);
  // Gives access to a cell by row and column also where it lies outside the row's extent, for
  // which the shared cell stands in.
  const StackCells cells(held);
  for (int r = 1; r <= 5; ++r) {
    for (int c = 0; c <= 5; ++c) {
      const bool inside = c >= extents[r].firstCol && c <= extents[r].lastCol;
      // The cells outside a row's extent show the one value of that row last written to them.
      for (int k = 0; k <= 2; ++k) cells(r, c)[k] = full[r][c][k] = inside ? Value(r, c, k) : -100 - r;
    }
  }
  struct Case {
    const char* file;
    bool asText, asDouble;
  };
  for (const Case& c : {Case{"s.dbl", false, true}, Case{"s.flt", false, false}, Case{"s.stk", true, false}}) {
    object_.WriteStack(std::string("held_") + c.file, held, 2, c.asText, c.asDouble, false);
    object_.WriteStack(std::string("full_") + c.file, full, 2, c.asText, c.asDouble, false);
    EXPECT_EQ(ReadFile(std::string("held_") + c.file), ReadFile(std::string("full_") + c.file)) << c.file;
  }
  int32_t levels = -1;
  EXPECT_EQ(Values(Read("held_s.dbl", levels), 2), Values(full, 2));
}

TEST_F(StackIoTest, WriteFailuresGiveTheirCodes) {
  double*** stack = Stack(1, 3, 1);
  struct Case {
    const char* file;
    bool asText;
    int code;
    std::string message;
  };
  // A missing directory fails on opening, code 26. /dev/full can be opened but refuses the data
  // for lack of space, code 18, so the second pair reaches the check of the writing itself.
  const Case cases[] = {
      {"no/dir/s.stk", true, 26, "error opening no/dir/s.stk\n"},
      {"no/dir/s.flt", false, 26, "error opening no/dir/s.flt\n"},
      {"/dev/full", true, 18, "write error /dev/full ! (18)\n"},
      {"/dev/full", false, 18, "write error /dev/full ! (18)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf([&] { object_.WriteStack(c.file, stack, 1, c.asText, false, false); }), c.code)
        << c.file;
    EXPECT_EQ(Console(), c.message) << c.file;
  }
}

TEST_F(StackIoTest, DefaultDirectoriesArePutBeforeRelativeNames) {
  std::filesystem::create_directory("in");
  std::filesystem::create_directory("out");
  // The directory values carry their own closing slash.
  domain_.defaultOutputDirectory = "out/";
  domain_.initialStateDirectory = "in/";
  object_.WriteStack("s.dbl", Stack(1, 3, 0), 0, false, true, false);
  EXPECT_TRUE(std::filesystem::exists("out/s.dbl"));
  // Moving the file leaves none in out/, so the read below succeeds only if it looks in the
  // initial state directory.
  std::filesystem::rename("out/s.dbl", "in/s.dbl");
  int32_t levels = -1;
  double*** read = Read("s.dbl", levels);
  EXPECT_EQ(levels, 0);
  // The last cell of the grid, 340.25, shows that the single-level stack was read to its end.
  EXPECT_EQ(read[3][4][0], Value(3, 4, 0));
}

}  // namespace

}  // namespace gridfileobject_stacks_test

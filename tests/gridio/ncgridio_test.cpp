// netCDF grids: the file layout seen by ncdump, files made with the netCDF4 package, input names.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "gridio/gridfileobject.h"
#include "gridio/ncgridreader.h"
#include "gridio/ncgridwriter.h"
#include "support/console_text.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace ncgridio_test {

namespace {

// The build supplies KALVO_FIXTURES_DIR as a string; MakeInputs appends the path of its script to
// it.
const std::string kFixtures = KALVO_FIXTURES_DIR;

// Value of the files made by make_inputs.py at step t, row r (1 = north), column c.
double Field(int t, int r, int c) {
  // With r and c below 10, each index has a decimal place of its own: t = 1, r = 2, c = 3 gives
  // 123.25, so a swapped axis or a wrong step shows in the value. The quarter is exact in binary,
  // also as a float, so most tests can compare with EXPECT_EQ after a round trip through a float
  // variable.
  return 100.0 * t + 10.0 * r + c + 0.25;
}

// Gives each test its own console text, grid list and model object. Matrices made by Grid or Read
// are noted in grids_ and stay valid until the fixture is destroyed, so a test frees none of them
// itself.
class NcGridIoTest : public testing::Test {
 protected:
  NcGridIoTest() : dir_("ncgridio"), diag_(console_, "nc.xml", 4), gridList_(modelobject::kGridListSize) {
    object_ = MakeObject();
  }
  // The row count was noted with each matrix, but the column count comes from the object in place
  // at the end. A test that replaces object_ therefore has to finish with as many columns as its
  // grids have. SIGINT goes back to its default action so that no handler is left for the next
  // test.
  ~NcGridIoTest() override {
    for (auto& [grid, rows] : grids_) object_->free_matrix(grid, 1, rows, 1, object_->ncols);
    std::signal(SIGINT, SIG_DFL);
  }

  // A model object of 4 columns and 3 rows of 100 m at (1000, 2000), over a domain of its own.
  std::unique_ptr<GridFileObject> MakeObject(int32_t ncols = 4, int32_t nrows = 3) {
    RunDomain& domain = domains_.emplace_back();
    // Every domain points into the storage of the one gridList_, so that vector must not be
    // resized once an object exists.
    domain.gridList = gridList_.data();
    domain.ncols = ncols;
    domain.nrows = nrows;
    domain.firstRow = 1;
    domain.lastRow = nrows;
    domain.xllcorner = 1000;
    domain.yllcorner = 2000;
    domain.cellsize = 100;
    domain.nodata = -9999;
    auto object = std::make_unique<GridFileObject>(&diag_, "run.ctl.intern", domain);
    object->name = "nc_test";
    return object;
  }

  // Fills a matrix whose indices start at 1, with row 1 in the north. The value parameter is a
  // plain function pointer, so a lambda passed here cannot capture anything.
  double** Grid(double (*value)(int, int, int), int t) {
    double** grid = object_->matrix(1, object_->nrows, 1, object_->ncols, object_->nrows);
    for (int r = 1; r <= object_->nrows; ++r) {
      for (int c = 1; c <= object_->ncols; ++c) grid[r][c] = value(t, r, c);
    }
    grids_.push_back({grid, object_->nrows});
    return grid;
  }

  // ReadGrid gets a null pointer and sets it to the matrix it has read. When it throws, the
  // push_back is skipped, so grids_ takes no pointer from a failed read.
  double** Read(const std::string& name) {
    double** grid = nullptr;
    object_->ReadGrid(name, grid, 0, true, false, 0, false, true, false, false);
    grids_.push_back({grid, object_->nrows});
    return grid;
  }

  // Callers compare the whole console text after each call, even inside loops, so they rely on
  // ThrownCode leaving just the text of this one call in console_.
  template <typename F>
  int CodeOf(F&& f) {
    return ThrownCode(console_, f);
  }
  std::string Console() { return ConsoleText(console_.str()); }

  // The script makes the files that the tests then open by bare name, so it has to run before the
  // first read. The asserts need a function that returns void.
  void MakeInputs() {
    auto [status, output] = RunCommand(SystemPython() + " " + kFixtures + "/netcdf_input/make_inputs.py");
    ASSERT_EQ(status, 0) << output;
    ASSERT_EQ(output, "made\n");
  }

  // The initial values differ from what the tests expect, so a field that the reader leaves unset
  // fails its comparison.
  struct Slice {
    std::vector<double> values;
    int32_t rows = 0, cols = 0, steps = 0;
    double xll = -1, yll = -1, cellsize = -5, missing = -1;
  };
  // The name is a copy because Read cuts it down to the bare file name. A step inside the name
  // wins over index: "<runoff>2" with index 0 gives step 2. The values come column by column from
  // north to south, so cell (r, c) is at (c - 1) * rows + r - 1.
  Slice ReadSlice(std::string name, int32_t index = 0) {
    Slice s;
    object_->ncReader->Read(name, index, s.values, s.rows, s.cols, s.xll, s.yll, s.cellsize, s.missing,
                            s.steps);
    return s;
  }

  // Members are destroyed from the bottom up: object_ goes before the domains, the grid list and
  // the stream it points to, and diag_ before the console_ it writes to. New members have to
  // respect this order.
  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  std::deque<RunDomain> domains_;  // viewed by the objects; a deque keeps them in place
  std::unique_ptr<GridFileObject> object_;
  std::vector<std::pair<double**, int32_t>> grids_;
};

TEST(NcNames, FileAndVariableNamesOfOutputAndInputNames) {
  struct Case {
    const char* name;
    const char* file;
    const char* variable;
    const char* inputVariable;
  };
  // The file name is the whole name plus ".nc". The output variable is the part after the last
  // slash or backslash up to its first dot, with letters and digits kept: "soil_moist-2.asc" gives
  // "soilmoist2". The input variable keeps "_" and "-" and the text after the dots, and loses just
  // the dots: "a.b.c" gives "abc".
  const Case cases[] = {
      {"/out/runoff.asc", "/out/runoff.asc.nc", "runoff", "runoffasc"},
      {"/out/soil_moist-2.asc", "/out/soil_moist-2.asc.nc", "soilmoist2", "soil_moist-2asc"},
      {"temp_2020.nc", "temp_2020.nc.nc", "temp2020", "temp_2020nc"},
      {"c:\\data\\a.b.c", "c:\\data\\a.b.c.nc", "a", "abc"},
      {"plain", "plain.nc", "plain", "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NcFileName(c.name), c.file);
    EXPECT_EQ(NcVariableName(c.name), c.variable) << c.name;
    EXPECT_EQ(NcInputVariableName(c.name), c.inputVariable) << c.name;
  }
}

TEST_F(NcGridIoTest, WrittenFileShowsTheLayoutInNcdump) {
  // Two columns and three rows make the sizes of x and y differ, so the header shows which
  // dimension is which. The swap comes before the first Grid call, so the matrices have the two
  // columns that the destructor will use.
  object_ = MakeObject(2, 3);
  // Writing the same name twice through one object appends: the second call adds step 1 to the
  // file instead of replacing it.
  object_->WriteGrid("runoff.asc", Grid(Field, 0), false, false, true);
  object_->WriteGrid("runoff.asc", Grid(Field, 1), false, false, true);

  // The -s option makes ncdump print the special attributes such as _DeflateLevel, _Shuffle and
  // _Format; -h leaves out the data.
  auto [status, header] = RunCommand("ncdump -s -h runoff.asc.nc");
  ASSERT_EQ(status, 0) << header;
  const char* lines[] = {"\tx = 2 ;",
                         "\ty = 3 ;",
                         "\tt = UNLIMITED ; // (2 currently)",
                         "\tdouble x(x) ;",
                         "\t\tx:units = \"m East of reference point\" ;",
                         "\t\tx:_DeflateLevel = 3 ;",
                         "\tdouble y(y) ;",
                         "\t\ty:units = \"m North of reference point\" ;",
                         "\t\ty:_DeflateLevel = 3 ;",
                         "\tdouble t(t) ;",
                         "\tfloat runoff(t, x, y) ;",
                         "\t\trunoff:missing_value = -9999. ;",
                         "\t\trunoff:default_cellsize = 100. ;",
                         "\t\trunoff:_DeflateLevel = 3 ;",
                         ":_Format = \"netCDF-4\" ;"};
  // The appended newline ties each text to the end of its line, so extra text after the semicolon
  // would fail the search.
  for (const char* line : lines)
    EXPECT_NE(header.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << header;
  EXPECT_EQ(header.find("t:_DeflateLevel"), std::string::npos) << header;
  EXPECT_EQ(header.find("_Shuffle = \"true\""), std::string::npos) << header;
  // The grid list holds no latitude or longitude grid here, so the file must have no "lat"
  // variable.
  EXPECT_EQ(header.find("double lat"), std::string::npos) << header;

  // Coordinates: west edges of the columns, south edges of the rows from north to south; the values
  // column by column, each from north to south.
  auto [dataStatus, data] = RunCommand("ncdump runoff.asc.nc");
  ASSERT_EQ(dataStatus, 0) << data;
  // The south edge of row r is 2000 + (3 - r) * 100, which gives 2200 for the northern row and
  // 2000 for the last one. The data has y as its fastest dimension, so each printed line is one
  // column: 11.25, 21.25, 31.25 are rows 1 to 3 of column 1 at step 0.
  for (const char* text :
       {" x = 1000, 1100 ;", " y = 2200, 2100, 2000 ;", " t = 0, 1 ;",
        " runoff =\n  11.25, 21.25, 31.25,\n  12.25, 22.25, 32.25,\n  111.25, 121.25, 131.25,\n"
        "  112.25, 122.25, 132.25 ;"}) {
    EXPECT_NE(data.find(text), std::string::npos) << text << "\n" << data;
  }

  // Read back: the geometry from the coordinates and "default_cellsize".
  Slice s = ReadSlice("runoff.asc.nc", 1);
  EXPECT_EQ(s.rows, 3);
  EXPECT_EQ(s.cols, 2);
  EXPECT_EQ(s.steps, 2);
  EXPECT_EQ(s.xll, 1000);
  EXPECT_EQ(s.yll, 2000);
  EXPECT_EQ(s.cellsize, 100);
  EXPECT_EQ(s.missing, -9999);
  EXPECT_EQ(s.values, (std::vector<double>{111.25, 121.25, 131.25, 112.25, 122.25, 132.25}));

  // The reader holds the file open; a further write still appends a step that the reader sees.
  object_->WriteGrid("runoff.asc", Grid(Field, 2), false, true, true);
  // The step comes from the name this time. Its first value is Field(2, 1, 1) = 200 + 10 + 1 +
  // 0.25 = 211.25.
  s = ReadSlice("runoff.asc.nc<runoff>2");
  EXPECT_EQ(s.steps, 3);
  EXPECT_EQ(s.values, (std::vector<double>{211.25, 221.25, 231.25, 212.25, 222.25, 232.25}));
}

// Grids registered under the names "latitude" and "longitude" go into the file as "lat" and "lon",
// next to the values.
TEST_F(NcGridIoTest, LatitudesAndLongitudesOfTheGridListAreWritten) {
  double** latitude = Grid([](int, int r, int c) { return 47.0 + r * 0.5 + c * 0.01; }, 0);
  double** longitude = Grid([](int, int r, int c) { return 8.0 + r * 0.25 + c * 0.1; }, 0);
  object_->RegisterGrid(1, "zones.asc", Grid(Field, 0), nullptr, 1, "zones", 0, 1, 3);
  object_->RegisterGrid(2, "lat.asc", latitude, nullptr, 1, "latitude", 0, 1, 3);
  object_->RegisterGrid(3, "lon.asc", longitude, nullptr, 1, "longitude", 0, 1, 3);
  object_->WriteGrid("et.asc", Grid(Field, 0), false, true, true);
  // The list entries go before the matrices do: the same matrices are also in grids_ and are freed
  // by the destructor.
  for (int i = 1; i <= 3; ++i) object_->ReleaseGrid(i);
  // The dimensions are (x, y), so each inner list is one column from north to south: the first
  // holds 47 + r * 0.5 + 0.01 for r = 1 to 3. Index [2, 1] of "lon" is column 3, row 2: 8 + 0.5 +
  // 0.3 = 8.8. Rounding to nine digits removes the noise of the double sums.
  auto [status, output] = RunCommand(SystemPython() +
                                     " -c \"from netCDF4 import Dataset; d = Dataset('et.asc.nc'); "
                                     "print(d['lat'].dimensions, d['lat'].units, d['lon'].units); "
                                     "print([[round(v, 9) for v in row] for row in d['lat'][:].tolist()]); "
                                     "print(round(float(d['lon'][2, 1]), 9))\"");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(output,
            "('x', 'y') degrees north degrees east\n"
            "[[47.51, 48.01, 48.51], [47.52, 48.02, 48.52], [47.53, 48.03, 48.53], [47.54, 48.04, 48.54]]\n"
            "8.8\n");
}

TEST_F(NcGridIoTest, AnotherObjectCreatesTheFileAnewWithAWarning) {
  object_->WriteGrid("recharge.asc", Grid(Field, 0), false, false, true);
  object_->WriteGrid("recharge.asc", Grid(Field, 1), false, false, true);
  std::unique_ptr<GridFileObject> other = MakeObject();
  // Emptied so that the search below sees just what the second object reports.
  console_.str("");
  other->WriteGrid("recharge.asc", Grid(Field, 2), false, false, true);
  EXPECT_NE(
      Console().find("recharge.asc.nc was created earlier in this run by another object; it is created anew"),
      std::string::npos)
      << Console();
  const Slice s = ReadSlice("recharge.asc.nc");
  // One step instead of three shows that the two earlier steps are gone, and 211.25 in the first
  // cell shows that the remaining one is the second object's.
  EXPECT_EQ(s.steps, 1);
  EXPECT_EQ(s.values[0], Field(2, 1, 1));
}

TEST_F(NcGridIoTest, FilesMadeWithNetcdf4AreReadInEveryLayout) {
  MakeInputs();
  const double m = -9999;
  // Row by row with y descending; found without a variable name: the first grid variable.
  Slice s = ReadSlice("yx_desc.nc");
  EXPECT_NE(
      Console().find("netcdf input file names should be provided as filename<varname>timestep (example: "
                     "\"temperature.nc<tair>12\")."),
      std::string::npos)
      << Console();
  EXPECT_EQ(s.rows, 3);
  EXPECT_EQ(s.cols, 4);
  EXPECT_EQ(s.steps, 3);
  EXPECT_EQ(s.xll, 1000);
  EXPECT_EQ(s.yll, 2000);
  EXPECT_EQ(s.cellsize, 100);
  EXPECT_EQ(s.missing, m);
  std::vector<double> expected;
  // The expected values are pushed in the order of the reader, columns outside and rows inside.
  // The gap at row 2, column 3 thus lands at index 2 * 3 + 1 = 7.
  for (int c = 1; c <= 4; ++c) {
    for (int r = 1; r <= 3; ++r) expected.push_back(r == 2 && c == 3 ? m : Field(0, r, c));
  }
  EXPECT_EQ(s.values, expected);

  // y ascending, floats, no "default_cellsize": the rows are turned, the cell size is the y step.
  std::string name = "yx_asc.nc<tair>1";
  s = Slice();
  object_->ncReader->Read(name, 0, s.values, s.rows, s.cols, s.xll, s.yll, s.cellsize, s.missing, s.steps);
  EXPECT_EQ(name, "yx_asc.nc");
  EXPECT_EQ(s.yll, 2000);
  EXPECT_EQ(s.cellsize, 100);
  expected.clear();
  for (int c = 1; c <= 4; ++c) {
    for (int r = 1; r <= 3; ++r) expected.push_back(Field(1, r, c));
  }
  EXPECT_EQ(s.values, expected);

  // Packed shorts over (t, x, y): unpacked, and the missing raw value stays missing.
  s = ReadSlice("packed.nc", 1);
  // The reader reports the file's own raw missing value, and a missing cell holds exactly that
  // number, without scale or offset applied. Turning it into the model's nodata is left to
  // ReadGrid.
  EXPECT_EQ(s.missing, -32767);
  EXPECT_EQ(s.values[0], -32767);
  for (int c = 1; c <= 4; ++c) {
    for (int r = 1; r <= 3; ++r) {
      if (r == 1 && c == 1) continue;
      // Unpacking computes with a scale, so the result is compared within a tolerance.
      EXPECT_NEAR(s.values[(c - 1) * 3 + r - 1], Field(1, r, c), 1e-9) << r << ", " << c;
    }
  }
}

TEST_F(NcGridIoTest, ReadGridTakesVariableAndStepFromTheName) {
  MakeInputs();
  double** grid = Read("precip.nc<pr>2");
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(grid[r][c], Field(2, r, c)) << r << ", " << c;
  }
  // The file's missing cells, and cells outside the zone grid, become the model's nodata.
  domains_.front().nodata = -1;
  // Cell (3, 4) holds nodata in the zone grid although the file has a value there, while (1, 1) is
  // missing in the file itself. Both must read as -1.
  double** zones = Grid([](int, int r, int c) { return r == 3 && c == 4 ? -1.0 : 1.0; }, 0);
  object_->RegisterGrid(1, "zones.asc", zones, nullptr, 1, "zones", 0, 1, 3);
  grid = Read("packed.nc<packed>1");
  object_->ReleaseGrid(1);
  EXPECT_EQ(grid[1][1], -1);
  EXPECT_EQ(grid[3][4], -1);
  EXPECT_NEAR(grid[2][3], Field(1, 2, 3), 1e-9);

  // Another size than the model's without an image georeference.
  object_ = MakeObject(5, 3);
  // The read throws before a matrix is noted, so no grid of five columns reaches grids_.
  EXPECT_EQ(CodeOf([&] { Read("precip.nc<tas>0"); }), 22);
  EXPECT_EQ(
      Console(),
      "error assigning cell values from a netCDF file to Kalvo grids from file precip.nc. number of columns "
      "(4) "
      "and/or rows (3) in nc-file not matching those in Kalvo (5 and 3 resp.).\n If the error occurs in "
      "interpolation method 9, please define xllcorner, yllcorner and cellsize in the x-, y- and z header "
      "rows of the input file for interpolation\n");

  // With an image georeference the slice is resampled: its cell centres at the model's corners.
  object_ = MakeObject(4, 3);
  // Origin and cell size equal those of the model, so resampling maps each checked cell onto
  // itself and the values can be compared exactly.
  object_->gifOriginX = 1000;
  object_->gifOriginY = 2000;
  object_->gifCellSize = 100;
  grid = Read("precip.nc<pr>0");
  EXPECT_EQ(grid[3][1], Field(0, 3, 1));
  EXPECT_EQ(grid[2][2], Field(0, 2, 2));
}

TEST_F(NcGridIoTest, ValuesThatAreNotFiniteAreRefusedUnlessTheyAreTheMissingValue) {
  MakeInputs();
  // Both variables have a value that is not finite in row 2, column 3. In "bad" it stops the read,
  // with the cell counted from 1 in the message; in "gaps" it is the declared missing value and
  // becomes nodata.
  EXPECT_EQ(CodeOf([&] { Read("nan.nc<bad>0"); }), 22);
  EXPECT_EQ(Console(), "error reading grid nan.nc: the value in row 2, col 3 is not a finite number\n");
  double** grid = Read("nan.nc<gaps>0");
  EXPECT_EQ(grid[2][3], object_->nodata);
  EXPECT_EQ(grid[2][2], Field(0, 2, 2));
}

TEST_F(NcGridIoTest, ReadFailuresGiveTheirEntries) {
  MakeInputs();
  struct Case {
    const char* name;
    int code;
    std::string message;
  };
  const std::string prefix = "exception occured when reading from netCDF file ";
  // Steps count from 0, so step 3 is the first one past a file of three. For the absent file just
  // the start of the message is given, because the rest is not fixed by this test.
  const Case cases[] = {
      {"precip.nc<nope>0", 26,
       "cannot find variable \"nope\" in file \"precip.nc\" for reading from netCDF.\n"},
      {"precip.nc<pr>3", 26,
       prefix +
           "precip.nc. Internal message is: time step 3 of variable pr does not exist (the file holds 3)\n"},
      {"yx_desc.nc<lat>0", 26,
       prefix +
           "yx_desc.nc. Internal message is: variable lat has 2 dimensions, expected three (time, x, y)\n"},
      {"absent.nc", 26, prefix + "absent.nc. Internal message is: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf([&] { ReadSlice(c.name); }), c.code) << c.name;
    // Comparing as many characters as the expected text has lets the message of the absent file
    // end in any way.
    EXPECT_EQ(Console().substr(0, c.message.size()), c.message) << c.name;
  }
}

// Read cell for cell, a netCDF grid lies on the cells of the model as a text grid does: its
// coordinates start at the model's corner and step by the cell size.
TEST_F(NcGridIoTest, GridsOffTheModelCellsAreRefusedNamingWhatIsExpected) {
  MakeInputs();
  const std::string expected = "; expected coordinate variables \"x\" and \"y\" with the west and south edges of "
                               "its columns and rows, spaced 100 from the zone grid's corner (1000, 2000)\n";
  struct Case {
    const char* file;
    const char* fault;
  };
  // A shift by a whole cell is refused like one by half a cell, since cells are taken by position
  // and each value would land in the wrong place. Where several faults apply they are joined by ";
  // ", as for the file without coordinates. The loop puts the file name before the fault and the
  // shared expected text after it.
  const Case cases[] = {
      {"shifted_50.nc", "its west edge is 1050"},
      {"shifted_cell.nc", "its south edge is 2100"},
      {"spaced_50.nc", "its \"x\" coordinates are spaced 50"},
      {"spaced_200.nc", "its \"y\" coordinates are spaced 200"},
      {"cellsize_0.nc", "its \"default_cellsize\" is 0"},
      {"cellsize_negative.nc", "its \"default_cellsize\" is -100"},
      {"no_coordinates.nc", "it has no coordinate variable \"x\"; it has no coordinate variable \"y\""},
      {"y_equal.nc", "its \"y\" coordinates are all equal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf([&] { Read(std::string(c.file) + "<v>0"); }), 22) << c.file;
    EXPECT_EQ(Console(), "grid " + std::string(c.file) + " does not lie on the cells of the zone grid: " + c.fault +
                             expected)
        << c.file;
  }
  // The same as a stack: code 24.
  EXPECT_EQ(CodeOf([&] {
              double*** stack = nullptr;
              object_->ReadStack("spaced_50.nc", stack, true);
            }),
            24);
  EXPECT_NE(Console().find("stack spaced_50.nc does not lie on the cells of the zone grid: its \"x\" coordinates are "
                           "spaced 50"),
            std::string::npos)
      << Console();
  // Aligned, from a netCDF-4 and from a classic file.
  for (const char* name : {"aligned.nc<v>0", "classic.nc<v>0"}) {
    double** grid = Read(name);
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) EXPECT_EQ(grid[r][c], Field(0, r, c)) << name << " " << r << ", " << c;
    }
  }
}

TEST_F(NcGridIoTest, FillValuesAreMissingAndFilesThatCannotHoldTheirValuesAreRefused) {
  MakeInputs();
  // The library's default fill value and a "_FillValue" of the variable read as nodata.
  double** grid = Read("fill.nc<default>0");
  EXPECT_EQ(grid[1][2], -9999);
  EXPECT_EQ(grid[1][1], Field(0, 1, 1));
  grid = Read("fill.nc<own>0");
  EXPECT_EQ(grid[3][4], -9999);
  EXPECT_FLOAT_EQ(grid[3][3], Field(0, 3, 3));

  const std::string prefix = "exception occured when reading from netCDF file ";
  struct Case {
    const char* name;
    int code;
    std::string message;
  };
  // The text after the variable name must be a whole number to its last character, so "1x" is
  // refused like "abc", and an empty step is not taken as 0. A slice in which each of the 3 x 4 =
  // 12 cells holds the fill value counts as unwritten, not as a grid of nodata.
  const Case cases[] = {
      {"fill.nc<empty>0", 26,
       prefix + "fill.nc. Internal message is: time step 0 of variable empty holds its fill value in each of its 12 "
                "cells: it was never written\n"},
      {"classic_cut.nc<v>0", 26,
       prefix + "classic_cut.nc. Internal message is: the file holds 376 bytes, its header describes 416 bytes: the "
                "file is cut short\n"},
      {"aligned.nc<v>abc", 26,
       prefix + "aligned.nc. Internal message is: the time step \"abc\" after the variable name <v> is not a whole "
                "number of 0 or more\n"},
      {"aligned.nc<v>", 26,
       prefix + "aligned.nc. Internal message is: the time step \"\" after the variable name <v> is not a whole "
                "number of 0 or more\n"},
      {"aligned.nc<v>1x", 26,
       prefix + "aligned.nc. Internal message is: the time step \"1x\" after the variable name <v> is not a whole "
                "number of 0 or more\n"},
      // Refused by its size before its values are allocated.
      {"huge.nc<v>0", 22,
       "error assigning cell values from a netCDF file to Kalvo grids from file huge.nc. number of columns (50000) "
       "and/or rows (50000) in nc-file not matching those in Kalvo (4 and 3 resp.).\n If the error occurs in "
       "interpolation method 9, please define xllcorner, yllcorner and cellsize in the x-, y- and z header rows "
       "of the input file for interpolation\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf([&] { Read(c.name); }), c.code) << c.name;
    EXPECT_EQ(Console(), c.message) << c.name;
  }
  // Resampled by an image georeference, any size is read that the machine can hold: not this one.
  object_->gifOriginX = 1000;
  object_->gifOriginY = 2000;
  object_->gifCellSize = 100;
  EXPECT_EQ(CodeOf([&] { Read("huge.nc<v>0"); }), 1);
  // The comparison stops after 79 characters, inside the word "memory", so the rest of the message
  // is left open.
  EXPECT_EQ(Console().substr(0, 79), "reading netCDF file huge.nc: variable v of 50000 x 50000 cells needs more memor");
}

TEST_F(NcGridIoTest, ThousandFilesStayOpenAndTheNextGives1100) {
  object_->WriteGrid("one.asc", Grid(Field, 0), false, false, true);
  // The 1001 links, link0 to link1000, lead to one small file. The reader counts open files by
  // name, so each link takes a place of its own.
  for (int i = 0; i <= 1000; ++i)
    std::filesystem::create_symlink("one.asc.nc", "link" + std::to_string(i) + ".nc");
  for (int i = 0; i < 1000; ++i) ReadSlice("link" + std::to_string(i) + ".nc<one>0");
  EXPECT_EQ(object_->ncReader->OpenFileCount(), 1000u);
  // At the limit, a name that is already open can still be read; the next new name is the one that
  // fails.
  ReadSlice("link999.nc<one>0");  // open already
  EXPECT_EQ(CodeOf([&] { ReadSlice("link1000.nc<one>0"); }), 1100);
  EXPECT_EQ(
      Console(),
      "more than 1000 different netCDF files can not be hold open at the same time. If you read time series "
      "of input grids from netCDF, please put all the single nc files into one large file or into some "
      "groups of files\n");
  // A write of the file closes every handle on it, whatever its name.
  object_->WriteGrid("one.asc", Grid(Field, 1), false, false, true);
  EXPECT_EQ(object_->ncReader->OpenFileCount(), 0u);
  // After the write the reader starts again from no open files, so the link refused before can be
  // opened, and it shows the step just appended: Field(1, 1, 1) = 111.25.
  EXPECT_EQ(ReadSlice("link1000.nc<one>1").values[0], Field(1, 1, 1));
}

}  // namespace

}  // namespace ncgridio_test

/*
 * Drives GridFileObject through files in a scratch directory: grids are written as text, float or
 * double, read back, resampled, clipped and filled, and the cells, the header statistics, the
 * messages and the fatal codes are compared with expected values. A test sets the measures in
 * domain_, which object_ views, then makes grids with Grid or Read and flattens them with Cells
 * for an exact comparison. Failing calls go through CodeOf, and Console then gives the text they
 * left. Grids noted in grids_ are freed with the current ncols, so the measures have to be set
 * before the first grid is made.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/diagstream.h"
#include "gridio/gridfileobject.h"
#include "gridio/grid_object_fixture.h"
#include "application/signal_handlers.h"
#include "support/console_text.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace gridfileobject_gridio_test {

namespace {

// Comes from the build as a macro. The tests use plain relative names for the files they create in
// the scratch directory, so input that belongs to the source tree has to be named through this
// prefix.
const std::string kFixtures = KALVO_FIXTURES_DIR;

// A binary grid file made byte by byte: header values, then the cells; keep the first count values.
void WriteBinaryFile(const std::string& path, const std::vector<double>& values, bool asFloat,
                     size_t count = static_cast<size_t>(-1)) {
  FILE* file = std::fopen(path.c_str(), "wb");
  // ASSERT_NE leaves just this helper, not the test that called it: after a failed open the test
  // goes on without the file and reports further failures.
  ASSERT_NE(file, nullptr);
  // A count below the number of values cuts the file short. With 12 + 6, for instance, the twelve
  // header values, the first row of four cells and two cells of the second row are written. The
  // default is the largest size_t and so cuts nothing.
  for (size_t i = 0; i < values.size() && i < count; ++i) {
    if (asFloat) {
      const float value = static_cast<float>(values[i]);
      std::fwrite(&value, sizeof(float), 1, file);
    } else {
      std::fwrite(&values[i], sizeof(double), 1, file);
    }
  }
  std::fclose(file);
}

// The model grid header (4 columns, 3 rows at 100/200, cells of 10) and the given cells.
std::vector<double> BinaryGrid(const std::vector<double>& cells, double nodata = -9999, double ncols = 4,
                               double nrows = 3) {
  // Twelve values come before the cells: six for the measures and nodata, then six for the
  // statistics, left at 0 here. ncols and nrows are not checked against the number of cells, which
  // lets a test make a header that contradicts its data.
  std::vector<double> values = {ncols, nrows, 100, 200, 10, nodata, 0, 0, 0, 0, 0, 0};
  values.insert(values.end(), cells.begin(), cells.end());
  return values;
}

// Adds to the fixture the making, reading and flattening of grids, and the ownership of those
// grids. The destructor body runs before the base class is destroyed, so object_ still exists when
// the grids are handed back to it.
class GridIoTest : public GridObjectTest {
 protected:
  GridIoTest() : GridObjectTest("gridio", "g.xml", "snow_model") {}
  ~GridIoTest() override {
    for (auto& [grid, rows] : grids_) object_.free_matrix(grid, rows.first, rows.second, 1, object_.ncols);
  }

  // A grid of rows first..last that the test frees.
  double** Grid(int64_t first, int64_t last, double value = 0) {
    // Rows and columns count from 1, and the row range may be a part of the model's rows, as for
    // the band of one process. Such a part must not be passed to Cells, which reads every row from
    // 1 to nrows.
    double** grid = object_.matrix(first, last, 1, object_.ncols, object_.nrows);
    for (int64_t r = first; r <= last; ++r) {
      for (int32_t c = 1; c <= object_.ncols; ++c) grid[r][c] = value;
    }
    grids_.push_back({grid, {first, last}});
    return grid;
  }
  // Takes over a grid made by ReadGrid.
  double** Keep(double** grid, int64_t first, int64_t last) {
    // The row range has to be the one the grid was allocated with, halo rows included, because the
    // destructor passes it on to free_matrix.
    grids_.push_back({grid, {first, last}});
    return grid;
  }

  // ReadGrid with allocation; the grid holds rows 1..nrows.
  double** Read(const std::string& name, int32_t fillcode = 0, double fillValue = 0, bool report = false,
                bool wholeGrid = true) {
    double** grid = nullptr;
    // The first true asks ReadGrid to allocate, and the new grid comes back through the pointer,
    // which is passed by reference. The last false leaves out the halo rows. When the read ends
    // with a fatal entry, control leaves here and Keep is not reached.
    object_.ReadGrid(name, grid, fillcode, true, false, fillValue, report, wholeGrid, false, false);
    return Keep(grid, 1, object_.nrows);
  }

  // Flattens row by row from the top, the order in which the files hold the cells, so that a whole
  // grid can be compared with one list. Cell (r, c) lands at index (r - 1) * ncols + c - 1.
  std::vector<double> Cells(double** grid) {
    std::vector<double> cells;
    for (int32_t r = 1; r <= object_.nrows; ++r) {
      for (int32_t c = 1; c <= object_.ncols; ++c) cells.push_back(grid[r][c]);
    }
    return cells;
  }

  // Registers the zone grid (entry 1) with valid cells where mask is non-zero.
  void Zone(const std::vector<int>& mask) {
    // Starts with nodata everywhere, so a mask of zeros and ones is enough to draw the zone. With
    // 5 columns, mask index 12 becomes row 1 + 12 / 5 = 3 and column 1 + 12 % 5 = 3.
    double** zone = Grid(1, object_.nrows, object_.nodata);
    for (size_t i = 0; i < mask.size(); ++i) {
      if (mask[i] != 0) zone[1 + i / object_.ncols][1 + i % object_.ncols] = 1;
    }
    object_.RegisterGrid(1, "zones.asc", zone, nullptr, 1, "zones", 0, 1, object_.nrows);
  }

  // A text grid of the object's measures with the given nodata and cells.
  void TextFile(const std::string& path, const std::vector<double>& cells, double nodata = -9999) {
    std::ostringstream text;
    // Only ncols and nrows follow the object; the corners and the cell size are fixed text and
    // match what SetMeasures sets. The stream prints six significant digits, so cells with more
    // digits would not come back equal.
    text << "ncols " << object_.ncols << "\nnrows " << object_.nrows << "\nxllcorner 100\nyllcorner 200\n"
         << "cellsize 10\nnodata_value " << nodata << "\n";
    for (size_t i = 0; i < cells.size(); ++i) text << cells[i] << ((i + 1) % object_.ncols == 0 ? "\n" : " ");
    WriteFile(path, text.str());
  }

  // Each grid with its first and last row, the bounds that free_matrix needs besides the columns.
  std::vector<std::pair<double**, std::pair<int64_t, int64_t>>> grids_;
};

// Three rows of four cells with one nodata cell in row 2, column 3. Every value is exact in a
// float as well, so the same list serves as the expected result for text, float and double files.
const std::vector<double> kRegular = {1, 2, 3, 4, 5, 6.5, -9999, 8, 9, 10, 11, 12.25};

// The directory is put in front as it stands, unless the name begins with a slash or a tilde. An
// empty name yields the directory alone, and an empty directory leaves the name unchanged.
TEST(AddDefaultPath, PutsTheDirectoryBeforeRelativeNames) {
  struct Case {
    const char* directory;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {{"/in/", "data/x.asc", "/in/data/x.asc"},
                        {"/in/", "/abs/x.asc", "/abs/x.asc"},
                        {"/in/", "~/x.asc", "~/x.asc"},
                        {"/in", "x.asc", "/inx.asc"},  // no separator is added
                        {"/in/", "", "/in/"},
                        {"", "x.asc", "x.asc"}};
  for (const Case& c : cases) {
    std::string name = c.name;
    AddDefaultPath(c.directory, name);
    EXPECT_EQ(name, c.expected) << c.directory << " + " << c.name;
  }
}

TEST_F(GridIoTest, TextGridIsReadCellForCellWithItsCornersRoundedDown) {
  double** grid = Read(kFixtures + "/grids_read/regular.asc");
  EXPECT_EQ(Cells(grid), kRegular);
  const double header[] = {4, 3, 100, 200, 10, -9999};  // xllcorner 100.5 is not irregular
  // fileHeader counts from 1 in the order of the header: ncols, nrows, xllcorner, yllcorner,
  // cellsize, nodata. The list here counts from 0, hence k - 1.
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(object_.fileHeader[k], header[k - 1]) << k;

  // Upper-case keywords, values spread over lines in any layout.
  EXPECT_EQ(Cells(Read(kFixtures + "/grids_read/layout_free.asc")), kRegular);
  EXPECT_EQ(object_.fileHeader[4], 200);

  struct sigaction action {};
  // With a null pointer for the new action, sigaction just reports the handler in place and
  // changes nothing. The fixture's destructor puts the default handler back afterwards.
  sigaction(SIGINT, nullptr, &action);
  EXPECT_EQ(action.sa_handler, OnSigInt);  // re-armed at the end of the call
}

TEST_F(GridIoTest, FormatIsRecognisedByTheFirstBytes) {
  WriteBinaryFile("double.bin", BinaryGrid(kRegular), false);
  WriteBinaryFile("float.bin", BinaryGrid(kRegular), true);
  // These two differ from the readable files above in the sixth header value alone, so a nodata of
  // -9998 instead of -9999 is enough for a binary file not to be recognised.
  WriteBinaryFile("double_other_nodata.bin", BinaryGrid(kRegular, -9998), false);
  WriteBinaryFile("float_other_nodata.bin", BinaryGrid(kRegular, -9998), true);
  // The length is given because the text holds zero bytes: a string built from the bare literal
  // would end at the first of them and the file would be too short.
  WriteFile("image.gif", std::string("GIF89a\x04\x00\x03\x00", 10));
  WriteFile("classic.nc", std::string("CDF\x01\x00\x00\x00\x00", 8));
  WriteFile("hdf.nc", std::string("\x89HDF\r\n\x1a\n", 8));
  WriteFile("empty.asc", "");
  struct Case {
    std::string file;
    int code;
    std::string message;
  };
  const std::string unknown =
      "could not recognise file format (neither ascii, nor single, double, or GIF) for ";
  const Case cases[] = {
      {"double.bin", 0, ""},
      {"float.bin", 0, ""},
      {"double_other_nodata.bin", 22, unknown + "double_other_nodata.bin\n"},
      {"float_other_nodata.bin", 22, unknown + "float_other_nodata.bin\n"},
      {kFixtures + "/grids_read/capital_first_letter.asc", 22,
       unknown + kFixtures + "/grids_read/capital_first_letter.asc\n"},
      {"image.gif", 22, "error reading GIF image.gif (the file ends within the logical screen descriptor)\n"},
      // Recognised as netCDF and handed to its reader: a classic header without variables, and a
      // signature without an HDF5 file behind it.
      {"classic.nc", 26,
       "cannot find variable \"classicnc\" in file \"classic.nc\" for reading from netCDF.\n"},
      {"hdf.nc", 26, "exception occured when reading from netCDF file hdf.nc. Internal message is: NetCDF: "},
      {"empty.asc", 22, unknown + "empty.asc\n"},
  };
  for (const Case& c : cases) {
    double** grid = nullptr;
    // Code 0 stands for a call that ended without a fatal entry. The lambda assigns grid only in
    // that case, which is why the cells are compared below under the same condition.
    EXPECT_EQ(CodeOf([&] { grid = Read(c.file); }), c.code) << c.file;
    // The library's own message follows ours.
    EXPECT_EQ(Console().substr(0, c.file == "hdf.nc" ? c.message.size() : std::string::npos), c.message)
        << c.file;
    if (c.code == 0) {
      EXPECT_EQ(Cells(grid), kRegular) << c.file;
    }
  }
}

TEST_F(GridIoTest, RoundTripsInEveryForm) {
  // Values that each form holds exactly: six significant digits for text, floats, any double.
  const std::vector<double> text = {1.5, -2.25, 123456, -9999, 0.001, 1e+20, -7, 0, 3.14159, 2, 4, 8};
  // 1234567 needs seven digits and would become 1.23457e+06 in a text grid, but fits into a
  // float's 24 bits. 1e20f and the long decimal near pi are float values written as doubles, so
  // narrowing them on writing loses nothing.
  const std::vector<double> floats = {1.5, -2.25, 1234567, -9999, 0.375, 1e20f, -7, 0, 3.1415927410125732,
                                      2,   4,     8};
  // 0.1 and 1.0 / 3 would change if they passed through a float, and 1e300 lies beyond a float's
  // range, so this list comes back equal only if the cells are stored as doubles all the way.
  const std::vector<double> doubles = {0.1,    -2.25, 1e300, -9999, std::numbers::pi, 1.0 / 3, -7, 0,
                                       1e-300, 2,     4,     8};
  struct Case {
    const char* file;
    bool asText, asDouble;
    const std::vector<double>& cells;
  };
  const Case cases[] = {{"grid.asc", true, false, text},
                        {"grid.flt", false, false, floats},
                        {"grid.dbl", false, true, doubles}};
  // Read is not told which form was written and has to recognise it from the file. The loop
  // therefore checks the writer, the recognition and the reader together.
  for (const Case& c : cases) {
    double** grid = Grid(1, 3);
    for (size_t i = 0; i < c.cells.size(); ++i) grid[1 + i / 4][1 + i % 4] = c.cells[i];
    object_.WriteGrid(c.file, grid, c.asText, c.asDouble, false);
    EXPECT_EQ(Cells(Read(c.file)), c.cells) << c.file;
  }
  // Pins the bytes of the text form: tabs between the fields, header numbers from xllcorner on
  // with six decimals, and cells in the short form with at most six significant digits.
  EXPECT_EQ(ReadFile("grid.asc"),
            "ncols\t4\nnrows\t3\nxllcorner\t100.000000\nyllcorner\t200.000000\ncellsize\t10.000000\n"
            "nodata_value\t-9999.000000\n1.5\t-2.25\t123456\t-9999\n0.001\t1e+20\t-7\t0\n3.14159\t2\t4\t8\n");
}

TEST_F(GridIoTest, BinaryFilesAgreeWithNumpy) {
  double** grid = Read(kFixtures + "/grids_write/grid.asc");
  object_.WriteGrid("grid.flt", grid, false, false, false);
  object_.WriteGrid("grid.dbl", grid, false, true, false);
  // Statistics of the nine valid cells (-9998.5 lies within 1 of nodata), by hand.
  const double expected[] = {
      4, 3, 100, 200, 10, -9999, 9, -4, 1000000, 1000014.1025, 111112.67805555555, 333332.7457541089};
  // After a write, fileHeader holds what went into the file's header, here that of grid.dbl, the
  // later of the two. The tolerance of 1e-3 is a billionth of the largest value.
  for (int k = 1; k <= 12; ++k) EXPECT_NEAR(object_.fileHeader[k], expected[k - 1], 1e-9 * 1e6) << k;

  // The script gets the text fixture and both binary files, so the binary layout is checked by a
  // reader that shares no code with the one under test. The relative names need the scratch
  // directory as working directory.
  auto [status, output] = RunCommand(SystemPython() + " " + kFixtures + "/grids_write/reference.py " +
                                     kFixtures + "/grids_write/grid.asc grid.flt grid.dbl");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "reference: ok\n");
}

TEST_F(GridIoTest, TextGridsAgreeWithGdal) {
  if (RunCommand("gdalinfo --version").first != 0) GTEST_SKIP() << "gdalinfo is not installed";
  double** grid = Read(kFixtures + "/grids_read/regular.asc");
  object_.WriteGrid("regular.asc", grid, true, false, false);
  auto [status, output] = RunCommand("gdalinfo -stats regular.asc");
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Size is 4, 3"), std::string::npos) << output;
  // GDAL gives the upper left corner as origin, while the grid header has the lower left one: 200
  // + 3 rows * 10 = 230.
  EXPECT_NE(output.find("Origin = (100.000000000000000,230.000000000000000)"), std::string::npos) << output;
  EXPECT_NE(output.find("NoData Value=-9999"), std::string::npos) << output;
  // Eleven valid cells summing to 71.75; GDAL gives the population standard deviation.
  EXPECT_NE(output.find("Minimum=1.000, Maximum=12.250, Mean=6.523, StdDev=3.635"), std::string::npos)
      << output;
}

TEST_F(GridIoTest, StatisticsHeaderCountsValidCellsOnly) {
  double count = 0, minimum = 0, maximum = 0, sum = 0, mean = 0, deviation = 0;
  // Reads the twelve header values straight from the file, counting from 0, so written[6] below
  // corresponds to fileHeader[7]. EXPECT_EQ is used because ASSERT_EQ returns without a value and
  // cannot stand in a lambda that returns a vector.
  auto header = [&](const std::string& file) {
    std::vector<double> values(12);
    FILE* f = std::fopen(file.c_str(), "rb");
    EXPECT_EQ(std::fread(values.data(), sizeof(double), 12, f), 12u);
    std::fclose(f);
    return values;
  };
  // Only nodata: count 0, mean and standard deviation -9999.
  object_.WriteGrid("empty.dbl", Grid(1, 3, -9999), false, true, false);
  EXPECT_EQ(header("empty.dbl"), (std::vector<double>{4, 3, 100, 200, 10, -9999, 0, 0, 0, 0, -9999, -9999}));

  // With "RelCellArea" known, the count is the sum of the weights of the counted cells.
  double** grid = Grid(1, 3);
  double** weights = Grid(1, 3, 0.5);
  // Indexed by row number, so entry 0 is a filler. A last column below the first means that the
  // row has no extent. The domain keeps a pointer to this local vector, which therefore has to
  // outlive the writes that use it.
  std::vector<row_extent_entry> extents = {{0, -1}, {1, 4}, {1, 2}, {0, -1}};
  domain_.rowExtents = extents.data();
  object_.cellWeightGrid = weights;
  const std::vector<double> cells = {1, 2, 3, 4, -9999, 6, 7, 100, 9, 10, 11, 12};
  for (size_t i = 0; i < cells.size(); ++i) grid[1 + i / 4][1 + i % 4] = cells[i];
  object_.WriteGrid("weighted.dbl", grid, false, true, false);
  // Row 1 cells 1..4 with weight 0.5; row 2 columns 1..2 (nodata, 6) weighted; row 3 has no
  // extent, so all its cells count with weight 1.
  const std::vector<double> written = header("weighted.dbl");
  // Five counted cells of weight 0.5 and four of weight 1 make 2.5 + 4 = 6.5. The weighted sum is
  // 0.5 * 16 + 42 = 50, so the mean checked below is 50 / 6.5, about 7.69.
  EXPECT_EQ(written[6], 0.5 * 5 + 4);
  EXPECT_EQ(written[9], 0.5 * (1 + 2 + 3 + 4 + 6) + (9 + 10 + 11 + 12));
  EXPECT_EQ(written[7], 1);  // 100 lies outside its row's extent
  EXPECT_EQ(written[8], 12);
  EXPECT_EQ(written[10], written[9] / written[6]);
  // Hands out the statistics of the grid written last, so it has to agree with the header just
  // read from weighted.dbl.
  object_.GetStatistics(count, minimum, maximum, sum, mean, deviation);
  EXPECT_EQ(count, written[6]);
  EXPECT_EQ(sum, written[9]);
  EXPECT_EQ(Cells(grid), cells);  // WriteGrid leaves the grid as it is
}

TEST_F(GridIoTest, FloatHeaderHoldsStatisticsOfTheDoubleValues) {
  double** grid = Grid(1, 3, 0.1);
  object_.WriteGrid("tenths.flt", grid, false, false, false);
  // Twelve header values and twelve cells, all floats: index 9 is the sum and index 12 the first
  // cell. The sum is built up in double and narrowed once, when it is stored.
  std::vector<float> values(24);
  FILE* f = std::fopen("tenths.flt", "rb");
  ASSERT_EQ(std::fread(values.data(), sizeof(float), 24, f), 24u);
  std::fclose(f);
  double sum = 0;
  for (int i = 0; i < 12; ++i) sum += 0.1;
  EXPECT_EQ(values[9], static_cast<float>(sum));
  EXPECT_EQ(values[12], 0.1f);
}

TEST_F(GridIoTest, MissingRowsAreWrittenAsNodata) {
  domain_.nodata = -1;  // the text form writes -9999 whatever the model's nodata
  double** band = Grid(2, 2, 5);
  object_.WriteGrid("band.asc", band, true, false, false);
  // Takes the same band, but fills the rows it lacks with the model's nodata of -1, where the
  // plain text form above puts -9999. The header is the same in both files.
  object_.WriteGridClipped("band_clipped.asc", band, true, false, false);
  object_.WriteGrid("band.dbl", band, false, true, false);
  const std::string header =
      "ncols\t4\nnrows\t3\nxllcorner\t100.000000\nyllcorner\t200.000000\n"
      "cellsize\t10.000000\nnodata_value\t-1.000000\n";
  EXPECT_EQ(ReadFile("band.asc"),
            header + "-9999\t-9999\t-9999\t-9999\n5\t5\t5\t5\n-9999\t-9999\t-9999\t-9999\n");
  EXPECT_EQ(ReadFile("band_clipped.asc"), header + "-1\t-1\t-1\t-1\n5\t5\t5\t5\n-1\t-1\t-1\t-1\n");
  std::vector<double> values(24);
  FILE* f = std::fopen("band.dbl", "rb");
  ASSERT_EQ(std::fread(values.data(), sizeof(double), 24, f), 24u);
  std::fclose(f);
  // Skips the twelve header values. In the binary form the rows that the band lacks hold the
  // model's nodata, and the count checked below leaves them out.
  EXPECT_EQ(std::vector<double>(values.begin() + 12, values.end()),
            (std::vector<double>{-1, -1, -1, -1, 5, 5, 5, 5, -1, -1, -1, -1}));
  EXPECT_EQ(values[6], 4);  // the four cells of row 2
}

TEST_F(GridIoTest, ClippedWriteSetsCellsOutsideTheExtentToNodata) {
  // Has to come before Grid, since both the allocation and the release of the grid take ncols from
  // the domain.
  SetMeasures(8, 2);
  // Row 1 keeps columns 3 to 5. Row 2 has no extent and loses all its cells, unlike in the
  // statistics of a plain write, where a row without an extent counts in full.
  std::vector<row_extent_entry> extents = {{0, -1}, {3, 5}, {0, -1}};
  domain_.rowExtents = extents.data();
  double** grid = Grid(1, 2, 7);
  object_.WriteGridClipped("clipped.dbl", grid, false, true, false);
  const std::vector<double> clipped = {-9999, -9999, 7,     7,     7,     -9999, -9999, -9999,
                                       -9999, -9999, -9999, -9999, -9999, -9999, -9999, -9999};
  // The clipping happens in the caller's grid and not just in the file: a cell that is cut off has
  // lost its value once the call returns. WriteGrid, in contrast, leaves the grid unchanged.
  EXPECT_EQ(Cells(grid), clipped);
  EXPECT_EQ(Cells(Read("clipped.dbl")), clipped);
  EXPECT_EQ(object_.fileHeader[7], 3);
}

TEST_F(GridIoTest, WriteFailuresGiveTheirCodes) {
  double** grid = Grid(1, 3, 1);
  struct Case {
    std::string file;
    bool asText;
    int code;
    std::string message;
  };
  // One character above the limit of 2400 named in the message. The entries with /dev/full cover
  // another path: that device can be opened, but writing to it fails as on a full disk, which
  // gives code 18 instead of 26.
  const std::string longName(2401, 'x');
  const Case cases[] = {
      {"no/such/dir/g.asc", true, 26, "error creating no/such/dir/g.asc for writing in text mode.\n"},
      {"no/such/dir/g.flt", false, 26, "error creating no/such/dir/g.flt for writing in binary mode.\n"},
      {"/dev/full", true, 18, "write error /dev/full ! (18)\n"},
      {"/dev/full", false, 18, "write error /dev/full ! (18)\n"},
      {longName, true, 26,
       "error creating " + longName +
           " for writing in text mode. (the name is longer than 2400 characters)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf([&] { object_.WriteGrid(c.file, grid, c.asText, false, false); }), c.code) << c.file;
    EXPECT_EQ(Console(), c.message) << c.file;
  }
}

// Text grids are formatted in blocks of rows by threads while the calling thread writes the block
// before: the rows reach the file in row order, and a failed write ends the grid with one entry.
TEST_F(GridIoTest, TextGridOfSeveralBlocksIsWrittenInRowOrderOnThreads) {
  SetMeasures(40, 300);  // blocks of 128, 128 and 44 rows, about 100 kB of text
  double** grid = Grid(1, 300);
  std::string expected =
      "ncols\t40\nnrows\t300\nxllcorner\t100.000000\nyllcorner\t200.000000\ncellsize\t10.000000\n"
      "nodata_value\t-9999.000000\n";
  for (int32_t r = 1; r <= 300; ++r) {
    for (int32_t c = 1; c <= 40; ++c) {
      // Each cell gets a value of its own, so a row or block in the wrong place shows up in the
      // comparison. The largest is 300 * 1000 + 40 = 300040, six digits, so the short form prints
      // it without an exponent and equals std::to_string.
      grid[r][c] = r * 1000 + c;
      expected += std::to_string(r * 1000 + c) + (c < 40 ? "\t" : "\n");
    }
  }
  // The number of threads belongs to the whole process, so it is remembered here and restored at
  // the end for the tests that follow.
  const int threads = omp_get_max_threads();
  for (int n : {1, 3}) {
    omp_set_num_threads(n);
    object_.WriteGrid("rows.asc", grid, true, false, false);
    EXPECT_EQ(ReadFile("rows.asc"), expected) << n << " threads";
    EXPECT_EQ(CodeOf([&] { object_.WriteGrid("/dev/full", grid, true, false, false); }), 18) << n;
    EXPECT_EQ(Console(), "write error /dev/full ! (18)\n") << n << " threads";
  }
  omp_set_num_threads(threads);
}

// Runs of equal values, values that compare equal but print differently (0 and -0) and values
// that differ below the printed digits: every cell prints as printf's "%g" prints it alone.
TEST_F(GridIoTest, TextGridPrintsEveryCellOfARunAsPrintfDoes) {
  SetMeasures(6, 3);
  double** grid = Grid(1, 3);
  // Copying the text of the previous cell when the values compare equal would print 0 for the -0.0
  // in the first row. In the second row 1.5000000000000002 is a different value with the same
  // text, 1.5.
  const double cells[3][6] = {{-9999, -9999, -9999, 0.0, -0.0, 0.0},
                              {1.5, 1.5, 1.5000000000000002, 1.5, 2.25e-7, 2.25e-7},
                              {-0.0, -0.0, 0.0, 123456789.0, 123456789.0, -9999}};
  std::string expected =
      "ncols\t6\nnrows\t3\nxllcorner\t100.000000\nyllcorner\t200.000000\ncellsize\t10.000000\n"
      "nodata_value\t-9999.000000\n";
  for (int32_t r = 1; r <= 3; ++r) {
    for (int32_t c = 1; c <= 6; ++c) {
      grid[r][c] = cells[r - 1][c - 1];
      char text[64];
      std::snprintf(text, sizeof(text), "%g", grid[r][c]);
      expected += std::string(text) + (c < 6 ? "\t" : "\n");
    }
  }
  object_.WriteGrid("runs.asc", grid, true, false, false);
  EXPECT_EQ(ReadFile("runs.asc"), expected);
}

TEST_F(GridIoTest, DefaultOutputDirectoryIsPutBeforeRelativeNames) {
  std::filesystem::create_directory("out");
  // Both directories end with a slash because names are appended without a separator. The file
  // exists only below out/, so the read succeeds only if ReadGrid puts a directory in front as
  // well.
  domain_.defaultOutputDirectory = "out/";
  domain_.initialStateDirectory = "out/";
  object_.WriteGrid("g.asc", Grid(1, 3, 2), true, false, false);
  EXPECT_TRUE(std::filesystem::exists("out/g.asc"));
  EXPECT_EQ(Cells(Read("g.asc")), std::vector<double>(12, 2));
}

TEST_F(GridIoTest, MissingFileIsTriedSixTimes) {
  const auto start = std::chrono::steady_clock::now();
  double** grid = nullptr;
  EXPECT_EQ(CodeOf([&] { grid = Read("late.asc"); }), 21);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Six tries have five waits of 200 ms between them, 1000 ms at least. Only a lower bound is
  // checked, since a busy machine may take longer.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
  std::string expected;
  for (int left = 5; left >= 1; --left) {
    expected +=
        "error opening late.asc. Will try again in 200 ms... (retriesleft = " + std::to_string(left) + ")\n";
  }
  EXPECT_EQ(Console(), expected + "still error opening late.asc - no retry.\n");

  // A file that appears during the waits is read. The writer is joined before anything can fail, so that
  // a writer held up by a loaded machine fails the test instead of ending the process.
  console_.str("");
  grid = nullptr;
  // The file is due after about 300 ms, past the first try and well before the last one at about
  // 1000 ms. It is written under another name and then renamed, so the reader finds either no file
  // or a complete one.
  std::thread writer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TextFile("late.tmp", kRegular);
    std::filesystem::rename("late.tmp", "late.asc");
  });
  const int code = CodeOf([&] { grid = Read("late.asc"); });
  writer.join();
  ASSERT_EQ(code, 0) << "the file appeared after the last try: " << Console();
  EXPECT_EQ(Cells(grid), kRegular);
  const std::string console = Console();
  // Shows that the first try did fail and the file was picked up by a later one; without this a
  // file left over from before would pass as well.
  EXPECT_NE(console.find("(retriesleft = 5)"), std::string::npos) << console;
  EXPECT_EQ(console.find("still error"), std::string::npos) << console;
}

TEST_F(GridIoTest, BadInputGivesAFatalEntryNamingTheFile) {
  const std::string bad = kFixtures + "/grids_bad/";
  // The cuts decide which row the message names: six cells end within row 2, and the nine cells of
  // the float file end within row 3.
  WriteBinaryFile("short.dbl", BinaryGrid(kRegular), false, 12 + 6);
  WriteBinaryFile("short.flt", BinaryGrid(kRegular), true, 12 + 9);
  WriteBinaryFile("short_header.dbl", BinaryGrid(kRegular), false, 7);
  std::vector<double> appended = BinaryGrid(kRegular);
  // One double too many: 12 header values, 12 cells and this one make 25 * 8 = 200 bytes, against
  // the 192 that the header accounts for.
  appended.push_back(0);
  WriteBinaryFile("appended.dbl", appended, false);
  // Stops right after nodata, so the file is still recognised as a float grid and the failure
  // comes at the seventh header value.
  WriteBinaryFile("short_header.flt", BinaryGrid(kRegular), true, 6);
  // Two columns and four rows need eight cells, but six are given, so row 4 is missing. Its
  // measures differ from the model's, which sends it through the reader of irregular grids with a
  // message of its own.
  WriteBinaryFile("short_irregular.flt", BinaryGrid({1, 2, 3, 4, 5, 6}, -9999, 2, 4), true);
  WriteBinaryFile("huge.dbl", BinaryGrid(kRegular, -9999, 1e12, 3), false);
  WriteFile("long_keyword.asc", "ncols 4\n" + std::string(2000, 'x') + " 3\n");
  const std::string header = "ncols 4\nnrows 3\nxllcorner 100\nyllcorner 200\ncellsize 10\nnodata_value -9999\n";
  WriteFile("nan.asc", header + "1 2 3 4\n5 nan 7 8\n9 10 11 12\n");
  WriteFile("inf.asc", header + "1 2 3 4\n5 6 7 8\n9 10 11 -inf\n");
  WriteFile("overflow.asc", header + "1e999 2 3 4\n5 6 7 8\n9 10 11 12\n");
  WriteBinaryFile("nan.dbl", BinaryGrid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, std::nan(""), 12}), false);
  WriteBinaryFile("inf.flt", BinaryGrid({1, 2, 3, 4, 5, 6, 7, HUGE_VAL, 9, 10, 11, 12}), true);
  // The corner is off by 50, exactly five cells, and the grid is still refused: sharing the
  // lattice is not enough, the measures themselves have to agree with those of the model.
  WriteFile("shifted.asc", "ncols 4\nnrows 3\nxllcorner 150\nyllcorner 200\ncellsize 10\nnodata_value -9999\n"
                           "1 2 3 4\n5 6 7 8\n9 10 11 12\n");
  WriteFile("larger.asc", "ncols 5\nnrows 3\nxllcorner 100\nyllcorner 200\ncellsize 10\nnodata_value -9999\n"
                          "1 2 3 4 0\n5 6 7 8 0\n9 10 11 12 0\n");
  WriteBinaryFile("coarse.dbl", {4, 3, 100, 200, 20, -9999, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                  false);
  struct Case {
    std::string file;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {bad + "truncated_row.asc", 22,
       "error reading ascii grid " + bad +
           "truncated_row.asc in ASCII-Format in row 3, col 3 (line 9 holds 2 values, ncols is 4)"},
      {bad + "missing_row.asc", 22,
       "error reading ascii grid " + bad +
           "missing_row.asc in ASCII-Format in row 3, col 1 (the file holds 2 complete rows)"},
      {bad + "short_row.asc", 22,
       "error reading ascii grid " + bad +
           "short_row.asc in ASCII-Format in row 3, col 4 (line 8 holds 3 values, ncols is 4)"},
      {bad + "long_row.asc", 22,
       "error reading ascii grid " + bad +
           "long_row.asc in ASCII-Format: more values than ncols (line 8 holds 5 values, ncols is 4)"},
      {bad + "decimal_comma.asc", 22,
       "error reading ascii grid " + bad +
           "decimal_comma.asc in ASCII-Format in row 2, col 2 (\"6,5\" is not a number)"},
      {bad + "missing_cellsize.asc", 22,
       "error reading ascii value #5 from " + bad +
           "missing_cellsize.asc (keyword \"nodata_value\" where \"cellsize\" belongs)"},
      {bad + "centre_keywords.asc", 22,
       "error reading ascii value #3 from " + bad +
           "centre_keywords.asc (keyword \"xllcenter\" where \"xllcorner\" belongs)"},
      {bad + "word_for_number.asc", 22,
       "error reading ascii value #2 from " + bad +
           "word_for_number.asc (\"three\" after nrows is not a number)"},
      {bad + "header_cut.asc", 22, "error reading ascii value #2 from " + bad + "header_cut.asc"},
      {bad + "header_too_big.asc", 22,
       "error reading ascii grid " + bad +
           "header_too_big.asc in ASCII-Format: its header gives 100000 x 100000 values, more than the file "
           "can hold"},
      {bad + "negative_ncols.asc", 22,
       "error reading grid " + bad +
           "negative_ncols.asc: invalid header (ncols -4, nrows 3, xllcorner 100, yllcorner 200, cellsize "
           "10)"},
      {bad + "zero_cellsize.asc", 22,
       "error reading grid " + bad +
           "zero_cellsize.asc: invalid header (ncols 4, nrows 3, xllcorner 100, yllcorner 200, cellsize 0)"},
      {"long_keyword.asc", 22,
       "error reading ascii value #2 from long_keyword.asc (keyword longer than 1023 characters)"},
      {"short.dbl", 22, "error reading double grid short.dbl (the file ends in row 2 of 3)"},
      {"short.flt", 22, "error reading double grid short.flt (the file ends in row 3 of 3)"},
      {"short_header.dbl", 22, "error reading double value from the header of short_header.dbl"},
      {"appended.dbl", 22,
       "error reading grid appended.dbl: the file holds 200 bytes, 8 more than its header gives (3 rows of 4 values "
       "of 8 bytes)"},
      {"short_header.flt", 22, "error reading double value #7 from the header of short_header.flt"},
      {"short_irregular.flt", 22,
       "error reading (irregular) float  grid short_irregular.flt (the file ends in row 4 of 4)"},
      {"nan.asc", 22, "error reading ascii grid nan.asc in ASCII-Format in row 2, col 2 (\"nan\" is not a finite number)"},
      {"inf.asc", 22, "error reading ascii grid inf.asc in ASCII-Format in row 3, col 4 (\"-inf\" is not a finite number)"},
      {"overflow.asc", 22,
       "error reading ascii grid overflow.asc in ASCII-Format in row 1, col 1 (\"1e999\" is not a finite number)"},
      {"nan.dbl", 22, "error reading grid nan.dbl: the value in row 3, col 3 is not a finite number"},
      {"inf.flt", 22, "error reading grid inf.flt: the value in row 2, col 4 is not a finite number"},
      {"shifted.asc", 22,
       "grid shifted.asc does not lie on the cells of the zone grid: shifted.asc has ncols 4, nrows 3, xllcorner 150, "
       "yllcorner 200, cellsize 10; the zone grid has ncols 4, nrows 3, xllcorner 100, yllcorner 200, cellsize 10"},
      {"larger.asc", 22,
       "grid larger.asc does not lie on the cells of the zone grid: larger.asc has ncols 5, nrows 3, xllcorner 100, "
       "yllcorner 200, cellsize 10; the zone grid has ncols 4"},
      {"coarse.dbl", 22, "grid coarse.dbl does not lie on the cells of the zone grid: coarse.dbl has ncols 4, "
                         "nrows 3, xllcorner 100, yllcorner 200, cellsize 20;"},
      {"huge.dbl", 22,
       "error reading grid huge.dbl: invalid header (ncols 1e+12, nrows 3, xllcorner 100, yllcorner 200, "
       "cellsize 10)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf([&] { Read(c.file); }), c.code) << c.file;
    // Only the beginning is compared, so an entry may go on after the expected text; some of the
    // expected messages stop in the middle of a sentence. Every entry has to end its line, though.
    const std::string console = Console();
    EXPECT_EQ(console.substr(0, c.message.size()), c.message) << c.file;
    EXPECT_EQ(console.back(), '\n');
  }
  // The rows of a band read straight from a binary file are checked as well; the zone grid is named
  // with its file.
  EXPECT_EQ(CodeOf([&] { Read("inf.flt", 0, 0, false, false); }), 22);
  EXPECT_EQ(Console(), "error reading grid inf.flt: the value in row 2, col 4 is not a finite number\n");
  // With a file name in entry 1 the message names that file in place of the general words used in
  // the table above. The name is reset afterwards.
  gridList_[1].fileName = "zones.asc";
  EXPECT_EQ(CodeOf([&] { Read("shifted.asc"); }), 22);
  EXPECT_NE(Console().find("grid shifted.asc does not lie on the cells of the zone grid zones.asc: shifted.asc has "
                           "ncols 4, nrows 3, xllcorner 150, yllcorner 200, cellsize 10; zones.asc has ncols 4, "),
            std::string::npos)
      << Console();
  gridList_[1].fileName.reset();
  // No grid given and none to allocate; a grid without one of the rows to read.
  double** none = nullptr;
  const std::string file = kFixtures + "/grids_read/regular.asc";
  const std::string noMemory =
      "error reading grid " + file + " no memory allocated (pointer given to function is NULL)\n";
  EXPECT_EQ(CodeOf([&] { object_.ReadGrid(file, none, 0, false, false, 0, false, true, false, false); }), 22);
  EXPECT_EQ(Console(), noMemory);
  // Row 1 is absent while the whole grid is asked for, which counts as no memory and gives the
  // same entry as a null pointer.
  double** band = Grid(2, 3);
  EXPECT_EQ(CodeOf([&] { object_.ReadGrid(file, band, 0, false, false, 0, false, true, false, false); }), 22);
  EXPECT_EQ(Console(), noMemory);

  const std::string longName(2401, 'y');
  EXPECT_EQ(CodeOf([&] { Read(longName); }), 21);
  EXPECT_EQ(Console(), "error opening " + longName + " - the name is longer than 2400 characters\n");
}

TEST_F(GridIoTest, GridWithoutAllocationIsFilledAndKept) {
  double** grid = Grid(1, 3);
  double** given = grid;
  domain_.firstRow = 2;  // process 0 keeps the grid it was given, whole
  object_.ReadGrid(kFixtures + "/grids_read/regular.asc", grid, 0, false, false, 0, false, false, false,
                   false);
  // The pointer is passed by reference, so this rules out that ReadGrid replaced the caller's grid
  // with one of its own.
  EXPECT_EQ(grid, given);
  EXPECT_EQ(Cells(grid), kRegular);
}

TEST_F(GridIoTest, ProcessKeepsItsBandWithHaloRows) {
  WriteBinaryFile("grid.dbl", BinaryGrid(kRegular), false);
  WriteBinaryFile("grid.flt", BinaryGrid(kRegular), true);
  domain_.firstRow = 2;
  domain_.lastRow = 2;
  // Binary grids read the halo rows from the file; a text grid is read whole by process 0, which
  // keeps its band, and the halo rows wait for the neighbours (none with one process).
  struct Case {
    const char* file;
    bool withHalo;
    int first, last;
    bool haloFromFile;
  };
  const Case cases[] = {{"grid.dbl", false, 2, 2, false},
                        {"grid.flt", true, 1, 3, true},
                        {"text", false, 2, 2, false},
                        {"text", true, 1, 3, false}};
  for (const Case& c : cases) {
    const std::string file = std::string(c.file) == "text" ? kFixtures + "/grids_read/regular.asc" : c.file;
    double** grid = nullptr;
    object_.ReadGrid(file, grid, 0, true, false, 0, false, false, false, c.withHalo);
    // The expected bounds come from the case: the band is row 2, and halo rows add one row on each
    // side, giving 1 to 3.
    Keep(grid, c.first, c.last);
    for (int r = 0; r <= 3; ++r) {
      // Row pointers outside the allocated range are null, and this is how a grid tells which rows
      // it holds. Row 0 is tested too, though it is never part of a grid.
      EXPECT_EQ(grid[r] != nullptr, r >= c.first && r <= c.last) << file << " row " << r;
      if (grid[r] == nullptr) continue;
      for (int col = 1; col <= 4; ++col) {
        // Row 2 comes from the file in every case. Halo rows that were not read from it have to
        // hold nodata, not leftover memory, until a neighbour delivers them.
        const bool fromFile = r == 2 || c.haloFromFile;
        EXPECT_EQ(grid[r][col], fromFile ? kRegular[(r - 1) * 4 + col - 1] : -9999) << file << " row " << r;
      }
    }
  }
}

TEST_F(GridIoTest, IrregularGridIsResampledAtTheLowerLeftCorners) {
  // Same measures, but a nodata value above the model's: irregular. Every cell off the last row
  // and the first column is the mean of the four cells that meet at its lower-left corner.
  TextFile("shifted.asc", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, -9000);
  double** grid = Read("shifted.asc");
  // The first column and the last row repeat the edge cells.
  const std::vector<double> expected = {3, 3.5, 4.5,  5.5,  // row 1: between rows 1 and 2
                                        7, 7.5, 8.5,  9.5,  // row 2: between rows 2 and 3
                                        9, 9.5, 10.5, 11.5};
  EXPECT_EQ(Cells(grid), expected);
  EXPECT_EQ(object_.fileHeader[6], -9000);

  // The file's nodata cells never enter an interpolation; missing areas get the model's nodata.
  domain_.nodata = -99999;
  TextFile("holes.asc", {1, 2, 3, 4, 5, -9999, 7, 8, 9, 10, 11, 12}, -9999);
  grid = Read("holes.asc");
  const double m = -99999;
  EXPECT_EQ(Cells(grid), (std::vector<double>{3, m, m, 5.5, 7, m, m, 9.5, 9, 9.5, 10.5, 11.5}));
}

TEST(ResampleBilinear, ReproducesALinearField) {
  // Source: 6 x 5 cells of 2 at (10, 20); value 3x - 2y + 1 at every cell centre.
  memory_handling memory;
  auto field = [](double x, double y) { return 3 * x - 2 * y + 1; };
  double** source = memory.matrix(1, 5, 1, 6, 5);
  for (int r = 1; r <= 5; ++r) {
    // Samples a plane at the cell centres, with row 1 at the top: the lower left cell, row 5 and
    // column 1, has its centre at (11, 21). Bilinear interpolation reproduces a plane up to
    // rounding, so every target value can be calculated directly.
    for (int c = 1; c <= 6; ++c) source[r][c] = field(10 + (c - 0.5) * 2, 20 + (5 - r + 0.5) * 2);
  }
  // Target: cells of 0.75 at (11.5, 21.5), all sample points inside the hull of the centres.
  double** target = memory.matrix(1, 8, 1, 12, 8);
  ResampleBilinear(source, 1, 6, 1, 5, 10, 20, 2, 11.5, 21.5, 0.75, target, 1, 12, 1, 8, nullptr);
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 12; ++c) {
      // The sample point is the lower left corner of the target cell, not its centre. The points
      // run from 11.5 to 19.75 in x and from 21.5 to 26.75 in y, within the centres' range of 11
      // to 21 and 21 to 29.
      EXPECT_NEAR(target[r][c], field(11.5 + (c - 1) * 0.75, 21.5 + (8 - r) * 0.75), 1e-12) << r << "," << c;
    }
  }
  // A mask value of -9999 or below is copied; a missing source value makes the sample missing.
  double** mask = memory.matrix(1, 8, 1, 12, 8);
  // The other mask cells stay as matrix made them, and the test relies on those values lying above
  // -9999.
  mask[1][1] = -9999;
  mask[1][2] = -12345;
  source[4][1] = -9999;  // among the four cells of target cells (8, 1) and (8, 2), not of (8, 3)
  ResampleBilinear(source, 1, 6, 1, 5, 10, 20, 2, 11.5, 21.5, 0.75, target, 1, 12, 1, 8, mask);
  EXPECT_EQ(target[1][1], -9999);
  EXPECT_EQ(target[1][2], -12345);
  EXPECT_EQ(target[8][1], -9999);
  EXPECT_EQ(target[8][2], -9999);
  // The sample at x = 13 falls exactly on the centre of source column 2, so column 1 with its
  // missing cell is not needed: 3 * 13 - 2 * 21.5 + 1 = -3.
  EXPECT_NEAR(target[8][3], field(13, 21.5), 1e-12);
  memory.free_matrix(source, 1, 5, 1, 6);
  memory.free_matrix(target, 1, 8, 1, 12);
  memory.free_matrix(mask, 1, 8, 1, 12);
}

TEST_F(GridIoTest, HolesInsideTheZoneGridAreFilled) {
  SetMeasures(5, 5);
  const double n = -9999;
  // The only valid cell lies diagonally above the hole: ring 1 misses it, ring 2 finds it.
  Zone({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The 7 is at index 6, row 2 and column 2, while the hole is at row 3 and column 3. The value
  // lies outside the zone, which shows that the search for a filling value is not confined to the
  // zone.
  TextFile("diagonal.asc", {n, n, n, n, n, n, 7, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n});
  double** grid = Read("diagonal.asc", 1, 0, true);
  std::vector<double> expected(25, n);
  expected[12] = 7;  // the cell outside the zone that gave its value becomes nodata
  EXPECT_EQ(Cells(grid), expected);
  EXPECT_EQ(Console(),
            "y: 3 x: 3in diagonal.asc: -9999 replaced by 7\nIn diagonal.asc: 1 nodata values replaced!\n");
  EXPECT_EQ(ReadFile("modell_0.log"),
            "y: 3 x: 3  in diagonal.asc -9999.000000 replaced by 7.000000!\nin diagonal.asc: 1 nodata values "
            "replaced!\n\n");
}

TEST_F(GridIoTest, HoleFillingCases) {
  SetMeasures(3, 3);
  const double n = -9999;
  // Leaves out the upper left and the lower right cell. The first cell of the zone is therefore
  // column 2 of row 1, which the message about the big hole gives as x/y = 2/1.
  Zone({0, 1, 1, 1, 1, 1, 1, 1, 0});
  struct Case {
    const char* name;
    std::vector<double> cells;
    double fileNodata;
    int fillcode;
    bool report;
    int code;
    std::vector<double> expected;
    std::string console;
  };
  const std::vector<double> none(9, n);
  // In the last case the hole takes the 1 to its left as it is, not a mean of its neighbours 1, 3
  // and 5. That cell lies outside the zone and is set to nodata afterwards, so the filling has to
  // be finished before the outside is cleared.
  const Case cases[] = {
      // No valid cell within ten rings: fatal with the report, fillValue without it.
      {"big_hole", none, n, 1, true, 25, {}, "In big_hole.asc is a too big hole at x/y = 2/1!\n"},
      {"big_hole_quiet", none, n, 1, false, 0, {n, 42, 42, 42, 42, 42, 42, 42, n}, ""},
      // fillcode 2 gives fillValue to every hole, even next to valid cells.
      {"fill_value", {1, n, 3, 4, 5, 6, 7, n, 9}, n, 2, false, 0, {n, 42, 3, 4, 5, 6, 7, 42, n}, ""},
      // Without a hole the cells outside the zone keep their values.
      {"no_hole", {1, 2, 3, 4, 5, 6, 7, 8, 9}, n, 1, true, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, ""},
      // A file nodata below the model's: its cells become the model's nodata and are filled.
      {"other_nodata",
       {1, -99999, 3, 4, 5, 6, 7, 8, -99999},
       -99999,
       1,
       false,
       0,
       {n, 1, 3, 4, 5, 6, 7, 8, n},
       ""},
  };
  for (const Case& c : cases) {
    const std::string file = std::string(c.name) + ".asc";
    TextFile(file, c.cells, c.fileNodata);
    double** grid = nullptr;
    EXPECT_EQ(CodeOf([&] { grid = Read(file, c.fillcode, 42, c.report); }), c.code) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(Cells(grid), c.expected) << c.name;
    }
    const std::string console = Console();
    // For a case with an empty expected text this compares nothing; the condition below then
    // allows either silence or the line with the count.
    EXPECT_EQ(console.substr(0, c.console.size()), c.console) << c.name;
    if (c.console.empty() && c.code == 0) {
      // Holes without a report write only the count.
      EXPECT_TRUE(console.empty() || console.find("nodata values replaced!") != std::string::npos) << console;
    }
  }
  EXPECT_NE(ReadFile("modell_0.log").find("In big_hole.asc is a too big hole at x/y = 2/1\n!\n"),
            std::string::npos);
}

TEST_F(GridIoTest, OutputGridWritesModesOneAndEight) {
  domain_.writeAsciiGrids = true;
  double** grid = Grid(1, 3, 3);
  // The seventh argument is the mode that decides about writing: 0 writes nothing, 8 writes once
  // under the name with .filled added, and 1 writes at every call.
  object_.RegisterGrid(1, "zones.asc", grid, nullptr, 1, "zones", 0, 1, 3);
  object_.RegisterGrid(2, "filled.asc", grid, nullptr, 1, "filled", 8, 1, 3);
  object_.RegisterGrid(3, "every.asc", grid, nullptr, 1, "every", 1, 1, 3);
  for (int i = 1; i <= 3; ++i) object_.OutputGrid(i, 1, false);
  EXPECT_FALSE(std::filesystem::exists("zones.asc"));
  EXPECT_EQ(gridList_[1].stepsCounter, 0);
  EXPECT_EQ(Cells(Read("filled.asc.filled")), std::vector<double>(12, 3));
  EXPECT_EQ(Cells(Read("every.asc")), std::vector<double>(12, 3));
  // Both files are removed so that finding one after the second round proves that it was written
  // again, and not left from the first.
  std::filesystem::remove("filled.asc.filled");
  std::filesystem::remove("every.asc");
  object_.OutputGrid(2, 1, false);
  object_.OutputGrid(3, 1, false);
  EXPECT_FALSE(std::filesystem::exists("filled.asc.filled"));  // written once
  EXPECT_TRUE(std::filesystem::exists("every.asc"));
  EXPECT_EQ(gridList_[3].stepsCounter, 2);
  // The one grid stands in all three entries. Its memory is freed later, by the destructor of the
  // test class.
  for (int i = 1; i <= 3; ++i) object_.ReleaseGrid(i);
}

}  // namespace

}  // namespace gridfileobject_gridio_test

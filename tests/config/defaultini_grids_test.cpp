// The zone grid, elevation model, standard and variable grids of the configuration object: their
// sections, the zone grid's header and the grid list after the initialisation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "framework/memory_handling.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/text_grid.h"
#include "support/thrown_code.h"

namespace defaultini_grids_test {

namespace {

constexpr double kNodata = -9999;

// Values of a text grid written by the model, rows 1..nrows and columns 1..ncols.
std::vector<std::vector<double>> ReadTextGrid(const std::string& name) {
  std::istringstream in(ReadFile(name));
  std::string word;
  double value = 0;
  int32_t ncols = 0;
  int32_t nrows = 0;
  for (int k = 0; k < 6; ++k) {
    in >> word >> value;
    if (k == 0) ncols = static_cast<int32_t>(value);
    if (k == 1) nrows = static_cast<int32_t>(value);
  }
  std::vector<std::vector<double>> rows(nrows + 1, std::vector<double>(ncols + 1, 0));
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) in >> rows[r][c];
  }
  return rows;
}

class DefaultiniGridsTest : public testing::Test {
 protected:
  DefaultiniGridsTest()
      : dir_("defaultini_grids"), diag_(console_, "d.xml", 4), gridList_(modelobject::kGridListSize) {}

  void Construct(const std::string& controlFile = "run.ctl") {
    object_.reset();
    gridList_.assign(modelobject::kGridListSize, grid_list_entry{});
    int32_t result = -1;
    object_ = std::make_unique<defaultini>(result, &diag_, controlFile, nullptr, 200, 2, gridList_.data());
    ASSERT_EQ(result, 0);
    console_.str("");
  }

  // Reads the three grid sections of text through the object's control-file handle.
  int ReadSections(const std::string& text) {
    WriteFile("grids.ctl", text);
    Construct("grids.ctl");
    object_->controlFile = std::fopen("grids.ctl", "r");
    const int code = ThrownCode(console_, [&] { object_->ReadStandardGrids(); });
    std::fclose(object_->controlFile);
    object_->controlFile = nullptr;
    return code;
  }

  // Copies the files of fixture directory name into the test's directory.
  static void CopyFixture(const std::string& name) {
    for (const auto& file :
         std::filesystem::directory_iterator(std::filesystem::path(KALVO_FIXTURES_DIR) / name)) {
      std::filesystem::copy_file(file.path(), file.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  int Initialise() {
    Construct();
    return ThrownCode(console_, [&] {
      bool done = false;
      while (!done) object_->DoInitStep(done);
    });
  }

  const grid_list_entry& Entry(int32_t index) const { return gridList_[index]; }
  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  std::unique_ptr<defaultini> object_;
};

const char* const kDomainSections = "[zone_grid]\nzones.asc rest of line\n\n[elevation_model]\ndem.asc\n\n";

TEST_F(DefaultiniGridsTest, OldAndNewLineFormsGiveTheirSettings) {
  const std::string text = std::string(kDomainSections) +
                           "[standard_grids]\n"
                           "7 standard grids\n"
                           "soil.grd soil_types 1\n"
                           "slope.grd slope_angle fillcode = 0; readcode = 1; writecode = 0;\n"
                           "\n"
                           "lai.grd lai fillcode = 1 periodicity = 1 M 1 persistent = 0 5\n"
                           "lu.grd landuse 2 fillcode = 1 readcode = 0 defaultValue = 3.5 writecode = 21 "
                           "outname = lu_out statfile = lu.stat; statcode = 2005\n"
                           "x.grd x_grid 0 readcode 1 writecode = 2\n"
                           "y.grd y_grid 0 readcode 1\n"
                           "p.grd p_grid 0 persistent = 0 3 periodicity = 2 Y\n";
  ASSERT_EQ(ReadSections(text), 0) << Console();
  EXPECT_EQ(object_->standardGridCount, 7);
  EXPECT_EQ(Entry(1).fileName, "zones.asc");
  EXPECT_EQ(Entry(1).identifier, "[zone_grid]");
  EXPECT_EQ(Entry(2).fileName, "dem.asc");
  EXPECT_EQ(Entry(2).identifier, "[elevation_model]");
  EXPECT_FALSE(Entry(10).fileName.has_value());

  struct Expected {
    const char* fileName;
    const char* identifier;
    int32_t fillcode, readcode;
    double defaultValue;
    int32_t writecode;
    const char* outname;
    const char* statfile;  // null: none
    int32_t statcode;
    int32_t every, step;
    const char* word;
    bool persistent;
    int32_t restoreSteps;
  };
  const Expected expected[] = {
      {"soil.grd", "soil_types", 1, 1, 0, 0, "soil.grd", nullptr, 0, -1, -1, "", true, 0},
      {"slope.grd", "slope_angle", 0, 1, 0, 0, "slope.grd", nullptr, 0, -1, -1, "", true, 0},
      {"lai.grd", "lai", 1, 1, 0, 0, "lai.grd", nullptr, 0, 1, 1, "M", false, 5},
      // Keys override the old form's fillcode; a ";" after a word belongs to it.
      {"lu.grd", "landuse", 1, 0, 3.5, 21, "lu_out", "lu.stat;", 2005, -1, -1, "", true, 0},
      // Without "=" of its own a key takes the value after the next "=", or 0 when none follows.
      {"x.grd", "x_grid", 0, 2, 0, 2, "x.grd", nullptr, 0, -1, -1, "", true, 0},
      {"y.grd", "y_grid", 0, 0, 0, 0, "y.grd", nullptr, 0, -1, -1, "", true, 0},
      // "persistent" counts only with "periodicity"; a missing period step is 0.
      {"p.grd", "p_grid", 0, 1, 0, 0, "p.grd", nullptr, 0, 2, 0, "Y", false, 3},
  };
  for (int32_t k = 1; k <= 7; ++k) {
    const Expected& e = expected[k - 1];
    const grid_list_entry& entry = Entry(k + 2);
    SCOPED_TRACE(e.identifier);
    EXPECT_EQ(entry.fileName, e.fileName);
    EXPECT_EQ(entry.identifier, e.identifier);
    EXPECT_EQ(entry.fillcode, e.fillcode);
    EXPECT_EQ(entry.readcode, e.readcode);
    EXPECT_EQ(entry.defaultValue, e.defaultValue);
    EXPECT_EQ(entry.writecode, e.writecode);
    EXPECT_EQ(entry.outname, e.outname);
    if (e.statfile == nullptr) {
      EXPECT_FALSE(entry.statfile.has_value());
    } else {
      EXPECT_EQ(entry.statfile, e.statfile);
    }
    EXPECT_EQ(entry.statcode, e.statcode);
    EXPECT_EQ(entry.periodicity[0], e.every);
    EXPECT_EQ(entry.periodicity[1], e.step);
    EXPECT_EQ(entry.periodicityWord, e.word);
    EXPECT_EQ(entry.persistent, e.persistent);
    EXPECT_EQ(entry.persistentNumber[0], e.restoreSteps);
    EXPECT_EQ(entry.periodicity[2], 0);
    EXPECT_EQ(entry.periodicity[3], 0);
    EXPECT_EQ(entry.periodicity[4], 9999);
    EXPECT_FALSE(entry.persistentSecond);
    EXPECT_EQ(entry.grid, nullptr);
  }
  // The keys of x_grid and y_grid without "=" of their own are named with their lines.
  EXPECT_NE(
      Console().find("standard grid 5 in [standard_grids]: the key readcode has no \"=\" of its own, so its "
                     "value is read from \" 2\" in the line \"x.grd x_grid 0 readcode 1 writecode = 2\""),
      std::string::npos)
      << Console();
  EXPECT_NE(
      Console().find("standard grid 6 in [standard_grids]: the key readcode has no \"=\" of its own, so its "
                     "value is read from \"readcode 1\" in the line \"y.grd y_grid 0 readcode 1\""),
      std::string::npos)
      << Console();
  EXPECT_EQ(Console().find("the key writecode"), std::string::npos) << Console();
}

TEST_F(DefaultiniGridsTest, LatitudeAndLongitudeGridsAreFoundByPosition) {
  const std::string text = std::string(kDomainSections) +
                           "[standard_grids]\n4\n"
                           "a.grd first 0\nb.grd second 0\nlat.grd latitude 0\nlon.grd longitude 0\n";
  ASSERT_EQ(ReadSections(text), 0) << Console();
  EXPECT_NE(Console().find("found latitude grid on position: 3"), std::string::npos) << Console();
  EXPECT_NE(Console().find("found longitude grid on position: 4"), std::string::npos) << Console();
  EXPECT_EQ(Entry(1).latitudeGridIndex, 5);
  EXPECT_EQ(Entry(1).longitudeGridIndex, 6);

  ASSERT_EQ(ReadSections(std::string(kDomainSections) + "[standard_grids]\n0\nsoil.grd soil 1\n"), 0);
  EXPECT_EQ(object_->standardGridCount, 0);
  EXPECT_FALSE(Entry(3).fileName.has_value());
  EXPECT_EQ(Entry(1).latitudeGridIndex, 0);
  EXPECT_EQ(Entry(1).longitudeGridIndex, 0);
}

TEST_F(DefaultiniGridsTest, BrokenSectionsEndWith17) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const std::string domain = kDomainSections;
  const Case cases[] = {
      {"new form without fillcode",
       domain + "[standard_grids]\n2\nsoil.grd soil 1\nslope.grd slope readcode = 1\n",
       "error in control file, \nerror reading the fillcode for standard grid 2 (found neither in old nor in "
       "new "
       "style standard grid definition) in\n; defaultsnot found!"},
      {"file name without identifier", domain + "[standard_grids]\n2\nsoil.grd\nslope.grd slope 1\n",
       "error in control file, \nerror reading a grid name or identifier 1 in\n; defaultsnot found!"},
      {"fewer lines than grids", domain + "[standard_grids]\n2\nsoil.grd soil 1\n",
       "error reading a grid name or identifier 2 in"},
      {"no zone grid", "[elevation_model]\ndem.asc\n\n[standard_grids]\n0\n",
       "error in control file, [zone_grid]; (EOF)not found!"},
      {"no elevation model", "[zone_grid]\nzones.asc\n\n[standard_grids]\n0\n",
       "error in control file, [elevation_model]; (EOF)not found!"},
      {"no standard grids", domain, "error in control file, [standard_grids]; (EOF)not found!"},
      {"unreadable count", domain + "[standard_grids]\nmany\n",
       "error in control file, counter/number of grids ; defaultsnot found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadSections(c.text), 17);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
  }
  EXPECT_EQ(ReadSections(domain + "[standard_grids]\n998\n"), 12);
}

TEST_F(DefaultiniGridsTest, ZoneGridHeaderInEveryFormat) {
  Construct();
  gridList_[1].fileName = "zones";
  auto header = [&](int32_t& cols, int32_t& rows, double(&values)[4]) {
    return ThrownCode(console_, [&] {
      object_->ReadZoneGridHeader(cols, rows, values[0], values[1], values[2], values[3]);
    });
  };
  auto writeBinary = [](bool asDouble, const std::vector<double>& values) {
    FILE* file = std::fopen("zones", "wb");
    for (double v : values) {
      const float f = static_cast<float>(v);
      if (asDouble) {
        std::fwrite(&v, sizeof(double), 1, file);
      } else {
        std::fwrite(&f, sizeof(float), 1, file);
      }
    }
    std::fclose(file);
  };
  int32_t cols = 0;
  int32_t rows = 0;
  double values[4] = {};

  // The words of a text header are not checked; the values count in file order.
  WriteFile("zones", "NCOLS 12.7\nrows 5\nx 3500000.5\ny 5200000\nsize 250\nmissing -9999\n1 2 3\n");
  ASSERT_EQ(header(cols, rows, values), 0) << Console();
  EXPECT_EQ(cols, 12);
  EXPECT_EQ(rows, 5);
  EXPECT_EQ(values[0], 3500000.5);
  EXPECT_EQ(values[1], 5200000);
  EXPECT_EQ(values[2], 250);
  EXPECT_EQ(values[3], -9999);

  writeBinary(true, {30, 20, 1.5, 2.5, 50, -9999, 0, 0, 0, 0, 0, 0, 7});
  ASSERT_EQ(header(cols, rows, values), 0) << Console();
  EXPECT_EQ(cols, 30);
  EXPECT_EQ(rows, 20);
  EXPECT_EQ(values[2], 50);
  EXPECT_EQ(object_->fileHeader[1], 30);

  writeBinary(false, {40, 10, 100, 200, 25, -9999, 1, 2, 3, 4, 5, 6});
  ASSERT_EQ(header(cols, rows, values), 0) << Console();
  EXPECT_EQ(cols, 40);
  EXPECT_EQ(rows, 10);
  EXPECT_EQ(values[0], 100);
  EXPECT_EQ(object_->fileHeader[12], 6);

  // A double header whose first bytes also read as a float header: the sixth double decides.
  {
    double doubles[12] = {7, 5, 0, 0, 1, -9999, 0, 0, 0, 0, 0, 0};
    float floats[6];
    std::memcpy(floats, doubles, sizeof(floats));
    floats[5] = -9999;  // the upper half of the third double
    std::memcpy(doubles, floats, sizeof(floats));
    FILE* file = std::fopen("zones", "wb");
    std::fwrite(doubles, sizeof(double), 12, file);
    std::fclose(file);
    ASSERT_EQ(header(cols, rows, values), 0) << Console();
    EXPECT_EQ(cols, 7);
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(values[0], doubles[2]);
  }

  struct Case {
    const char* what;
    std::string content;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"short text header", "ncols 3\nnrows 3\nxllcorner 0\n", 22, "error reading zones\n"},
      {"unknown format", std::string(48, 'x'), 22,
       "could not recognise file format (ascii, float or double) for zones"},
      {"no rows", "ncols 3\nnrows 0\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n", 22,
       "error reading zones: invalid header (ncols 3, nrows 0"},
      {"negative cellsize", "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize -1\nnodata_value -9999\n",
       22, "invalid header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("zones", c.content);
    console_.str("");
    EXPECT_EQ(header(cols, rows, values), c.code);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
  }
  // A float header cut short and a double header cut short.
  writeBinary(false, {3, 3, 0, 0, 1, -9999, 0});
  console_.str("");
  EXPECT_EQ(header(cols, rows, values), 22);
  EXPECT_NE(Console().find("error reading double value #8 from the header of zones"), std::string::npos)
      << Console();
  writeBinary(true, {3, 3, 0, 0, 1, -9999, 0});
  console_.str("");
  EXPECT_EQ(header(cols, rows, values), 22);
  EXPECT_NE(Console().find("error reading double value from the header of zones"), std::string::npos)
      << Console();

  gridList_[1].fileName = "missing.asc";
  console_.str("");
  EXPECT_EQ(header(cols, rows, values), 21);
  EXPECT_NE(Console().find("error opening missing.asc"), std::string::npos) << Console();

  // The zone grid is looked for where every grid is read from.
  std::filesystem::create_directory("input");
  WriteFile("input/zones", "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -1\n");
  gridList_[1].fileName = "zones";
  object_->Domain().initialStateDirectory = "input/";
  ASSERT_EQ(header(cols, rows, values), 0) << Console();
  EXPECT_EQ(cols, 4);
  EXPECT_EQ(values[3], -1);
}

TEST_F(DefaultiniGridsTest, BasinInitialisationFillsTheGridList) {
  CopyFixture("zones_basin");
  ASSERT_EQ(Initialise(), 0) << Console();
  const struct {
    int32_t index;
    const char* identifier;
    const char* fileName;
    bool released = false;  // freed once the exchange lists were made; the entry stays
  } entries[] = {
      {1, "[zone_grid]", "./zones.asc"},
      {2, "[elevation_model]", "./dem.asc"},
      {3, "soil_types", "./soil.asc"},
      {4, "regression_regions", "./regions.asc"},
      {5, "landcover", "cover.asc"},
      {6, "holes", "holes.asc"},
      {7, "MPIRegions", ""},
      {8, "MPIHelper", ""},
      {9, "MPIHalo", "", true},
      {10, "temperature_offset", "var.asc"},
      {11, "snow_cover", "none.asc"},
      // Cell sizes, coordinates, slope and aspect, made behind the variable grids.
      {12, "CellSizeX", "./zones.intern.csx"},
      {13, "CellSizeY", "./zones.intern.csy"},
      {14, "RelCellArea", "./zones.intern.rca"},
      {15, "CoordX", "./zones.intern.cx"},
      {16, "CoordY", "./zones.intern.cy"},
      {17, "slope_angle", "./dem.intern.sl"},
      {18, "slope_aspect", "./dem.intern.ex"},
      {19, "regression_weights1", "./regions.intern.w1"},
      {20, "regression_regions2", "./regions.intern.r2"},
      {21, "regression_weights2", "./regions.intern.w2"},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.identifier);
    EXPECT_EQ(Entry(e.index).identifier, e.identifier);
    EXPECT_EQ(Entry(e.index).fileName, e.fileName);
    EXPECT_EQ(Entry(e.index).releasedAfterSetUp, e.released);
    if (e.released) {
      EXPECT_EQ(Entry(e.index).grid, nullptr);
      EXPECT_EQ(object_->FindGrid(e.identifier, true), 0);
    } else {
      ASSERT_NE(Entry(e.index).grid, nullptr);
    }
    EXPECT_EQ(Entry(e.index).firstRow, 1);
    EXPECT_EQ(Entry(e.index).lastRow, 6);
  }
  EXPECT_FALSE(Entry(22).fileName.has_value());
  // The decomposition's three grids follow the standard grids and count with them.
  EXPECT_EQ(object_->standardGridCount, 19);
  EXPECT_EQ(object_->variableGridCount, 2);
  EXPECT_EQ(object_->firstVariableGridPosition, 10);
  EXPECT_EQ(object_->variableGridReadSwitches, (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(object_->zoneGrid, Entry(1).grid);
  EXPECT_EQ(object_->elevationModel, Entry(2).grid);
  EXPECT_EQ(object_->ncols, 8);
  EXPECT_EQ(object_->nrows, 6);
  EXPECT_EQ(object_->xllcorner, 3500000);
  EXPECT_EQ(object_->cellsize, 100);
  // One process: the band runs from the first to the last row with a valid cell.
  EXPECT_EQ(object_->firstRow, 1);
  EXPECT_EQ(object_->lastRow, 5);

  double** soil = Entry(3).grid;
  EXPECT_EQ(soil[2][4], 1);  // the hole takes its nearest neighbour, code 11, the first soil type
  EXPECT_EQ(soil[4][1], 3);  // code 13
  // After the set-up the soil types keep the cells of the row extents alone: (1, 1), nodata in the
  // file, lies outside the extent of row 1.
  EXPECT_TRUE(memory_handling::IsExtentGrid(soil));
  EXPECT_GT(object_->rowExtents[1].firstCol, 1);
  double** cover = Entry(5).grid;  // created, never read
  EXPECT_EQ(cover[4][1], 2.5);
  EXPECT_EQ(cover[1][1], kNodata);
  EXPECT_EQ(cover[6][4], kNodata);
  double** holes = Entry(6).grid;
  EXPECT_EQ(holes[3][3], 9);  // filled with the default value
  double** offset = Entry(10).grid;
  EXPECT_EQ(offset[3][7], 0);  // a variable grid's holes take 0, not its default value
  EXPECT_EQ(offset[3][6], 0.5);
  double** snow = Entry(11).grid;
  EXPECT_EQ(snow[5][7], 0.25);
  EXPECT_EQ(snow[5][8], kNodata);

  // The grid of write mode 8 is written once as "<outname>.filled".
  EXPECT_EQ(Entry(6).writeMode, 0);
  const auto filled = ReadTextGrid("holes_out.filled");
  ASSERT_EQ(filled.size(), 7u);
  EXPECT_EQ(filled[3][3], 9);
  EXPECT_EQ(filled[1][1], kNodata);
  EXPECT_NE(Console().find("before reading variable grids"), std::string::npos);
  // The MPI build writes the division of the cells once, even for one process.
#ifdef KALVO_MPI
  EXPECT_TRUE(std::filesystem::exists("MPIRegions_0"));
#else
  EXPECT_FALSE(std::filesystem::exists("MPIRegions_0"));
#endif
  object_->DeleteModule();
  EXPECT_EQ(Entry(3).grid, nullptr);
  EXPECT_FALSE(Entry(7).identifier.has_value());
  EXPECT_FALSE(Entry(12).identifier.has_value());
  EXPECT_FALSE(Entry(21).identifier.has_value());
  EXPECT_EQ(object_->soilTable, nullptr);
  EXPECT_EQ(object_->landuseTable, nullptr);
}

// Standard grids that the model only reads (the aquifers' conductivities, fixed heads and fluxes)
// share one grid where they would hold the same values: read from one file alike, or one default
// value in every cell of the zones. Others keep grids of their own, and so does a grid that the
// outside model of "[ExternalCoupling]" fills, from the start.
TEST_F(DefaultiniGridsTest, ReadOnlyStandardGridsOfEqualValuesShareOneGrid) {
  CopyFixture("zones_basin");
  const std::string original = ReadFile("run.ctl");
  const std::string section = "[standard_grids]\n4\n$grids//soil.asc soil_types 1\n";
  const size_t at = original.find(section);
  ASSERT_NE(at, std::string::npos);
  const std::string grids =
      "[standard_grids]\n15\n$grids//soil.asc soil_types 1\n"
      "var.asc gw_k_x_1 fillcode = 0 readcode = 1\nvar.asc gw_k_y_1 fillcode = 0 readcode = 1\n"
      "var.asc gw_k_x_2 fillcode = 2 readcode = 1\nvar.asc gw_k_y_2 fillcode = 0 readcode = 1\n"
      "var.asc river_depth fillcode = 0 readcode = 1\n"
      "fh1 gw_boundary_fix_h_1 fillcode = 0 readcode = 0 defaultValue = -9999\n"
      "fq1 gw_boundary_fix_q_1 fillcode = 0 readcode = 0 defaultValue = -9999\n"
      "fq2 gw_boundary_fix_q_2 fillcode = 0 readcode = 0 defaultValue = -9999\n"
      "fh2 gw_boundary_fix_h_2 fillcode = 0 readcode = 0 defaultValue = 5\n"
      "s1 gw_storage_coeff_1 fillcode = 0 readcode = 0 defaultValue = -9999\n"
      "fq3 gw_boundary_fix_q_3 fillcode = 0 readcode = 0 defaultValue = -9999 periodicity = 1 day 1\n";
  const std::string base = original.substr(0, at) + grids + original.substr(at + section.size());
  // The grids that share one grid carry the same group number; 0: a grid of its own.
  const char* const identifiers[] = {"gw_k_x_1",
                                     "gw_k_y_1",
                                     "gw_k_x_2",
                                     "gw_k_y_2",
                                     "river_depth",
                                     "gw_boundary_fix_h_1",
                                     "gw_boundary_fix_q_1",
                                     "gw_boundary_fix_q_2",
                                     "gw_boundary_fix_h_2",
                                     "gw_storage_coeff_1",
                                     "gw_boundary_fix_q_3"};
  struct Case {
    const char* label;
    std::string coupling;
    std::vector<int> groups;  // of the identifiers in their order
  };
  const Case cases[] = {
      {"alone", "", {1, 1, 0, 1, 0, 2, 2, 2, 0, 0, 0}},
      {"gw_k_x_1 filled by the outside model",
       "[ExternalCoupling]\n1\nsync.txt\n100\nI\n60\n1\next.asc gw_k_x_1 0 0\n0\n0\nanswer.txt\n"
       "Command=Continue;\n",
       {0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile("run.ctl", base + "\n" + c.coupling);
    ASSERT_EQ(Initialise(), 0) << Console();
    const auto grid = [&](const char* identifier) {
      return Entry(object_->FindGrid(identifier, false)).grid;
    };
    for (size_t a = 0; a < std::size(identifiers); ++a) {
      for (size_t b = a + 1; b < std::size(identifiers); ++b) {
        const bool expected = c.groups[a] != 0 && c.groups[a] == c.groups[b];
        EXPECT_EQ(grid(identifiers[a]) == grid(identifiers[b]), expected)
            << identifiers[a] << ", " << identifiers[b];
      }
    }
    // Shared or not, the grids read from var.asc alike hold the values of river_depth, read alone.
    double** alone = grid("river_depth");
    for (const char* identifier : {"gw_k_x_1", "gw_k_y_1", "gw_k_y_2"}) {
      for (int32_t r = object_->firstRow; r <= object_->lastRow; ++r) {
        for (int32_t col = 1; col <= object_->ncols; ++col) {
          ASSERT_EQ(grid(identifier)[r][col], alone[r][col]) << identifier << " " << r << "," << col;
        }
      }
    }
    EXPECT_EQ(grid("gw_boundary_fix_q_2")[4][1], kNodata);
    EXPECT_EQ(grid("gw_boundary_fix_h_2")[4][1], 5);
    object_->DeleteModule();
  }
}

// "albedo", the drainage depth and distance and the maximum ponding storage made from their default
// values hold the cells of the row extents alone, one row's cells right behind the last of the row
// before; written, counted in a statistic or filled in place by the outside model of
// "[ExternalCoupling]" they keep whole rows, nodata outside the extents. Every way the basin's cells
// hold the default value and the extents' other cells nodata. A made grid of another name keeps whole
// rows.
TEST_F(DefaultiniGridsTest,
       MadeGridsOfTheBasinsCellsHoldTheRowExtentsUnlessWrittenCountedOrFilledFromOutside) {
  CopyFixture("zones_basin");
  const std::string original = ReadFile("run.ctl");
  const std::string section = "[standard_grids]\n4\n";
  const size_t at = original.find(section);
  ASSERT_NE(at, std::string::npos);
  struct Case {
    const char* label;
    const char* settings;
    bool coupled;
    bool extentsOnly;
  };
  const Case cases[] = {{"made", "", false, true},
                        {"written", " writecode = 8 outname = made_out", false, false},
                        {"counted in a statistic", " statfile = made_stat.txt statcode = 1001", false, false},
                        {"filled by the outside model", "", true, false}};
  struct Grid {
    const char* identifier;
    double value;
    bool basinCells;
  };
  const Grid grids[] = {{"albedo", 0.2, true},
                        {"drainage_depth", 0.7, true},
                        {"drainage_distance", 0.7, true},
                        {"max_ponding_storage", 0.7, true},
                        {"clay_depth", 0.7, false}};
  for (const Grid& g : grids) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << g.identifier << ", " << c.label);
      const std::string identifier = g.identifier;
      std::ostringstream lines;
      lines << "[standard_grids]\n5\nmade.asc " << identifier
            << " fillcode = 0 readcode = 0 defaultValue = " << g.value << c.settings << "\n";
      const std::string coupling = "[ExternalCoupling]\n1\nsync.txt\n100\nI\n60\n1\next.asc " + identifier +
                                   " 0 0\n0\n0\nanswer.txt\nCommand=Continue;\n";
      WriteFile("run.ctl", original.substr(0, at) + lines.str() + original.substr(at + section.size()) +
                               "\n" + (c.coupled ? coupling : ""));
      ASSERT_EQ(Initialise(), 0) << Console();
      double** made = Entry(object_->FindGrid(identifier, false)).grid;
      ASSERT_NE(made, nullptr);
      const bool extentsOnly = c.extentsOnly && g.basinCells;
      EXPECT_EQ(memory_handling::IsExtentGrid(made), extentsOnly);
      const row_extent_entry* extents = object_->rowExtents;
      ASSERT_NE(extents, nullptr);
      double** zones = Entry(1).grid;
      int32_t narrowRows = 0;
      int32_t previous = 0;
      for (int32_t r = 1; r <= object_->nrows; ++r) {
        const bool cells = extents[r].lastCol >= extents[r].firstCol;
        narrowRows += extents[r].firstCol > 1 || extents[r].lastCol < object_->ncols;
        if (extentsOnly && cells && previous > 0) {
          EXPECT_EQ(&made[r][extents[r].firstCol], &made[previous][extents[previous].lastCol] + 1) << r;
        }
        if (cells) previous = r;
        const int32_t first = extentsOnly ? extents[r].firstCol : 1;
        const int32_t last = extentsOnly ? extents[r].lastCol : object_->ncols;
        for (int32_t col = first; col <= last; ++col) {
          EXPECT_EQ(made[r][col], zones[r][col] != kNodata ? g.value : kNodata) << r << "," << col;
        }
      }
      EXPECT_GT(narrowRows, 0);
      object_->DeleteModule();
    }
  }
}

// At the end of the set-up a grid read whole from its file that every reader takes at the basin's
// cells alone (as "soil_types" and "flow_times") keeps the cells of the row extents alone, in the
// same row array, with the values of its file (its hole filled); written, counted in a statistic,
// filled in place by the outside model of "[ExternalCoupling]" or read again periodically it keeps its
// whole rows. A grid read of another name keeps whole rows.
TEST_F(DefaultiniGridsTest, ReadGridsOfTheBasinsCellsKeepTheRowExtentsAfterTheSetUp) {
  CopyFixture("zones_basin");
  const std::string original = ReadFile("run.ctl");
  const std::string section = "[standard_grids]\n4\n";
  const size_t at = original.find(section);
  ASSERT_NE(at, std::string::npos);
  // The values of soil.asc, row by row (rows 1..6, columns 1..8).
  std::vector<std::vector<double>> file;
  {
    std::istringstream in(ReadFile("soil.asc"));
    std::string line;
    for (int skip = 0; skip < 6; ++skip) std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream values(line);
      std::vector<double> row(1, 0.0);
      for (double v = 0; values >> v;) row.push_back(v);
      if (row.size() > 1) file.push_back(row);
    }
  }
  ASSERT_EQ(file.size(), 6u);
  file[1][4] = 11;  // the hole takes its nearest neighbour (fill code 1)
  struct Case {
    const char* label;
    const char* identifier;
    const char* settings;
    bool coupled;
    bool extentsOnly;
  };
  const Case cases[] = {
      {"soil types", "soil_types", "", false, true},
      {"flow times", "flow_times", "", false, true},
      {"another grid", "soil_depth", "", false, false},
      {"written", "soil_types", " writecode = 8 outname = read_out", false, false},
      {"counted in a statistic", "soil_types", " statfile = read_stat.txt statcode = 1001", false, false},
      {"filled by the outside model", "soil_types", "", true, false},
      {"read again periodically", "soil_types", " periodicity = 1 day 1", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string identifier = c.identifier;
    const std::string lines =
        "[standard_grids]\n5\nsoil.asc " + identifier + " fillcode = 1 readcode = 1" +
        (std::string(c.settings).find("writecode") == std::string::npos ? " writecode = 0" : "") +
        c.settings + "\n";
    const std::string coupling = "[ExternalCoupling]\n1\nsync.txt\n100\nI\n60\n1\next.asc " + identifier +
                                 " 0 0\n0\n0\nanswer.txt\nCommand=Continue;\n";
    // The fixture's own soil grid goes: the grid of the case takes its place.
    std::string rest = original.substr(at + section.size());
    const std::string fixtureSoil = "$grids//soil.asc soil_types 1\n";
    const size_t soil = rest.find(fixtureSoil);
    ASSERT_NE(soil, std::string::npos);
    rest.replace(soil, fixtureSoil.size(), "$grids//soil.asc fixture_soil 1\n");
    WriteFile("run.ctl", original.substr(0, at) + lines + rest + "\n" + (c.coupled ? coupling : ""));
    ASSERT_EQ(Initialise(), 0) << Console();
    double** read = Entry(object_->FindGrid(identifier, false)).grid;
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(memory_handling::IsExtentGrid(read), c.extentsOnly);
    const row_extent_entry* extents = object_->rowExtents;
    ASSERT_NE(extents, nullptr);
    int32_t narrowRows = 0;
    for (int32_t r = 1; r <= object_->nrows; ++r) {
      narrowRows += extents[r].firstCol > 1 || extents[r].lastCol < object_->ncols;
      const int32_t first = c.extentsOnly ? extents[r].firstCol : 1;
      const int32_t last = c.extentsOnly ? extents[r].lastCol : object_->ncols;
      if (c.extentsOnly && last < first) {
        EXPECT_EQ(read[r], nullptr) << r;
      }
      for (int32_t col = first; col <= last; ++col) {
        // The code check gives the soil types the positions of their codes 11, 12 and 13 in the table.
        const double value = file[static_cast<size_t>(r - 1)][static_cast<size_t>(col)];
        const double expected = identifier == "soil_types" && value != kNodata ? value - 10 : value;
        EXPECT_EQ(read[r][col], expected) << r << "," << col;
      }
    }
    EXPECT_GT(narrowRows, 0);
    object_->DeleteModule();
  }
}

// "zonegrid_soilmodel" read with the values of the zone grid shares the zone grid's memory: the
// sub-models only read it. Read from a file of other values, or filled by the outside model of
// "[ExternalCoupling]", it keeps a grid of its own; every way it holds the values of its file.
TEST_F(DefaultiniGridsTest, SoilModelZonesOfTheZoneGridShareItsGrid) {
  CopyFixture("zones_basin");
  const std::string original = ReadFile("run.ctl");
  const std::string section = "[standard_grids]\n4\n";
  const size_t at = original.find(section);
  ASSERT_NE(at, std::string::npos);
  struct Case {
    const char* label;
    const char* file;
    std::string coupling;
    bool shared;
  };
  const std::string coupling =
      "[ExternalCoupling]\n1\nsync.txt\n100\nI\n60\n1\next.asc zonegrid_soilmodel 0 0\n0\n0\nanswer.txt\n"
      "Command=Continue;\n";
  const Case cases[] = {{"the zone grid's file", "zones.asc", "", true},
                        {"the zone grid's file by another path", "./zones.asc", "", true},
                        {"another file", "regions.asc", "", false},
                        {"filled by the outside model", "zones.asc", coupling, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string grids =
        "[standard_grids]\n5\n" + std::string(c.file) + " zonegrid_soilmodel fillcode = 0; readcode = 1;\n";
    WriteFile("run.ctl",
              original.substr(0, at) + grids + original.substr(at + section.size()) + "\n" + c.coupling);
    ASSERT_EQ(Initialise(), 0) << Console();
    double** soilZones = Entry(object_->FindGrid("zonegrid_soilmodel", false)).grid;
    ASSERT_NE(soilZones, nullptr);
    EXPECT_EQ(soilZones == Entry(1).grid, c.shared);
    const std::vector<double> cells = TextGridCells(c.file);
    for (int32_t r = 1; r <= object_->nrows; ++r) {
      for (int32_t col = 1; col <= object_->ncols; ++col) {
        ASSERT_EQ(soilZones[r][col], cells[static_cast<size_t>((r - 1) * object_->ncols + col - 1)])
            << r << "," << col;
      }
    }
    object_->DeleteModule();
  }
}

TEST_F(DefaultiniGridsTest, VariableGridsNeedAFreeGridListEntry) {
  WriteFile("run.ctl", "[variable_grids]\n1\nvar.asc offset 2 1\n0\n1\n");
  Construct();
  for (int32_t index = 1; index <= 999; ++index) gridList_[index].fileName = "taken";
  EXPECT_EQ(ThrownCode(console_, [&] { object_->ReadVariableGrids(); }), 12);
  EXPECT_NE(Console().find("no free grid found in memory (an Position 1000)\n\n"), std::string::npos)
      << Console();
  EXPECT_EQ(object_->controlFile, nullptr);
}

TEST_F(DefaultiniGridsTest, VariableGridsNeedTheirSectionAndWholeLines) {
  CopyFixture("zones_basin");
  std::string text = ReadFile("run.ctl");
  const std::string section = text.substr(text.find("[variable_grids]"));
  const std::string head = text.substr(0, text.find("[variable_grids]"));
  const std::string distance = "\n[region_transition_distance]\n400\n";
  struct Case {
    const char* what;
    std::string text;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"no variable grids", head + distance, 17, "error in control file, [variable_grids]; (EOF)not found!"},
      {"no default value", head + "[variable_grids]\n1\nvar.asc offset 2\n0\n1\n" + distance, 17,
       "error in control file, \nfile for vargrid 1 or the identifier or the fillcode or the defaultvalue "
       "(which is "
       "new in version 7.7) in ; defaultsnot found!"},
      {"no read switch", head + "[variable_grids]\n1\nvar.asc offset 2 1\n0\n" + distance, 17,
       "error in control file, Readgrid for a variable grid ; defaultsnot found!"},
      {"count 0", head + "[variable_grids]\n0\n" + distance, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("run.ctl", c.text);
    EXPECT_EQ(Initialise(), c.code);
    EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    if (c.code == 0) {
      EXPECT_EQ(object_->variableGridCount, 0);
      EXPECT_EQ(Entry(17).identifier, "regression_weights1");
    }
  }
}

}  // namespace

}  // namespace defaultini_grids_test

// The code checks on one process: codes replaced by table positions, log lines and failures.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "support/code_check_basin.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

using namespace code_check_basin;

// Each test gets a fresh process with its tables made, so it only adds the code grids it needs and
// calls a check method. The members are built in declaration order: process_ takes basin_ and the
// address of diag_, and diag_ takes console_, so these three have to stay ahead of process_.
class CodeCheckTest : public testing::Test {
 protected:
  CodeCheckTest()
      : dir_("code_checks"),
        diag_(console_, "d.xml", 4),
        basin_(kRows, kCols, 1, InBasin),
        process_(basin_, 0, &diag_) {
    process_.MakeTables();
  }

  defaultini& Object() { return *process_.object; }
  // Returns the code that f ends with, 0 when it throws nothing. The exact comparisons with
  // Console() below count on each call leaving only its own output there: a call that prints
  // nothing is followed by an empty console.
  template <typename F>
  int CodeOf(F&& f) {
    return ThrownCode(console_, f);
  }
  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  SyntheticBasin basin_;
  Process process_;
};

TEST_F(CodeCheckTest, LanduseCodesBecomeTablePositions) {
  // The 2 is the entry of the grid list, and the check is called with the same number. The
  // returned pointer serves for the comparisons because the codes are replaced in place.
  double** grid = process_.AddCodeGrid(2, "landuse", LanduseValue);
  ASSERT_EQ(CodeOf([&] { Object().check_landuse_Codes(2); }), 0) << Console();
  EXPECT_EQ(Console(),
            "1.: checking codes in land use grid\n"
            "2.:replacing codes in land use grid landuse.asc\n"
            "5 replaced by 1 ...\n1 replaced by 2 ...\n7 replaced by 3 ...\n3 replaced by 4 ...\n");
  // Codes 5 and 1 stand first: cells with 5 become 1 and cells with 1 become 2, never 1 again.
  EXPECT_TRUE(process_.Matches(
      grid, [](int32_t r, int32_t c) { return Recoded(LanduseValue(r, c), kLanduseCodes); }));
  EXPECT_EQ(grid[1][1], 1);  // code 5
  EXPECT_EQ(grid[1][2], 2);  // code 1
  EXPECT_EQ(grid[1][3], 3);  // code 7
  EXPECT_EQ(grid[2][3], 4);  // code 3
  // The check also enters the grid as the first land use layer, as the same memory and not as a
  // copy.
  EXPECT_EQ(Object().landuseLayerGrids[0], grid);
}

TEST_F(CodeCheckTest, TablesInPositionOrderChangeNothing) {
  // Each code now equals its position, so there is nothing to replace: the two heading lines still
  // come, but no line such as "5 replaced by 1".
  for (int32_t i = 1; i <= 4; ++i) Object().landuseTable[i].SetCode(i);
  double** grid = process_.AddCodeGrid(2, "landuse", [](int32_t r, int32_t c) { return 1 + (r + c) % 4; });
  ASSERT_EQ(CodeOf([&] { Object().check_landuse_Codes(2); }), 0) << Console();
  EXPECT_EQ(Console(),
            "1.: checking codes in land use grid\n2.:replacing codes in land use grid landuse.asc\n");
  EXPECT_TRUE(process_.Matches(grid, [](int32_t r, int32_t c) { return 1.0 + (r + c) % 4; }));
  // Index 0 does nothing at all; an entry without a grid ends the run.
  ASSERT_EQ(CodeOf([&] { Object().check_SOIL_Codes(0); }), 0);
  EXPECT_EQ(Console(), "");
  // Entry 7 was not filled, so the check ends with 33 before its heading lines. The negative index
  // below ends the same way, unlike 0.
  EXPECT_EQ(CodeOf([&] { Object().check_irrig_Codes(7); }), 33);
  EXPECT_EQ(Console(), "checking irrigation type codes: grid-list entry 7 holds no grid\n");
  EXPECT_EQ(CodeOf([&] { Object().check_SOIL_Codes(-2); }), 33);
}

TEST_F(CodeCheckTest, MultilayerCodesAndLayerCodesBecomePositions) {
  // The first entry has the layer codes 7 and -9999, the second 5 and 1. Grid codes become
  // positions in this table, while layer codes become positions in the land use table, where 5, 1
  // and 7 stand at 1, 2 and 3.
  process_.MakeMultilayerTable({{7, -9999}, {5, 1}});
  double** grid = process_.AddCodeGrid(2, "landuse", MultilayerValue);
  ASSERT_EQ(CodeOf([&] { Object().check_landuse_Codes(2); }), 0) << Console();
  // The layer lines come in the order of the land use positions 1, 2, 3, so the second entry is
  // reported before the first. As 5 becomes 1 before 1 becomes 2, a layer already replaced must
  // not be changed again.
  EXPECT_EQ(Console(),
            "1.: checking codes in land use grid\n"
            "2.:replacing codes in land use grid landuse.asc\n"
            "8 replaced by 1 ...\n"
            "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 5 to 1\n"
            "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #2 from 1 to 2\n"
            "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 7 to 3\n");
  EXPECT_TRUE(process_.Matches(
      grid, [](int32_t r, int32_t c) { return Recoded(MultilayerValue(r, c), kMultilayerCodes); }));
  // Element 0 is the number of layers and no code, so the 2 there stays, and -9999 stays too.
  // layer_codes_read keeps the codes as they were given.
  EXPECT_EQ(Object().multilayerLanduseTable[1].layer_codes, (std::vector<int32_t>{2, 3, -9999}));
  EXPECT_EQ(Object().multilayerLanduseTable[2].layer_codes, (std::vector<int32_t>{2, 1, 2}));
  EXPECT_EQ(Object().multilayerLanduseTable[2].layer_codes_read, (std::vector<int32_t>{2, 5, 1}));
}

TEST_F(CodeCheckTest, SoilAndIrrigationCodesBecomePositions) {
  double** soil = process_.AddCodeGrid(3, "soil_types", SoilValue);
  double** irrigation = process_.AddCodeGrid(4, "irrigation_codes", IrrigationValue);
  ASSERT_EQ(CodeOf([&] { Object().check_irrig_Codes(4); }), 0) << Console();
  EXPECT_EQ(Console(),
            "1.: checking codes in irrigation grid\n"
            "2.:replacing codes in irrigation grid irrigation_codes.asc\n"
            "10 replaced by 1 ...\n20 replaced by 2 ...\n-1 replaced by 3 ...\n");
  // Cells of 0 and -3 are not tested and stay; -1 is a code of the table and is replaced.
  EXPECT_TRUE(process_.Matches(
      irrigation, [](int32_t r, int32_t c) { return Recoded(IrrigationValue(r, c), kIrrigationCodes); }));
  EXPECT_EQ(irrigation[1][1], 0);
  // This cell held -1, the third code of the table, so a negative value alone does not exempt a
  // cell.
  EXPECT_EQ(irrigation[1][2], 3);
  EXPECT_EQ(irrigation[1][3], -3);
  // The soil check follows on the same process and works on entry 3: 2 becomes 1 and 4 becomes 2.
  ASSERT_EQ(CodeOf([&] { Object().check_SOIL_Codes(3); }), 0) << Console();
  EXPECT_EQ(Console(),
            "1.: checking soil type codes\n2.:replacing soil type codes soil_types.asc\n"
            "2 replaced by 1 ...\n4 replaced by 2 ...\n");
  EXPECT_TRUE(
      process_.Matches(soil, [](int32_t r, int32_t c) { return Recoded(SoilValue(r, c), kSoilCodes); }));
}

TEST_F(CodeCheckTest, CodesWithoutEntryEndTheRun) {
  // One failing input: prepare sets up the wrong table or grid, check runs the method, and console
  // is a part of the expected output, so an entry may give just the start of a message.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> check;
    int code;
    std::string console;
  };
  // Fills entry 2 with good land use codes and puts bad into the one cell of row 4, column 4, the
  // position the land use messages have to name.
  auto landuseWith = [&](double bad) {
    process_.AddCodeGrid(2, "landuse",
                         [=](int32_t r, int32_t c) { return r == 4 && c == 4 ? bad : LanduseValue(r, c); });
  };
  const std::string rule = "-----------------------------------------------------------------------\n";
  // The table holds 5, 1, 7 and 3. 9 lies above all of them and 0.5 below, while 3.5 lies between
  // two codes and must not be cut to 3; it gets a message of its own about whole codes.
  const Case cases[] = {
      {"land use", [&] { landuseWith(9); }, [&] { Object().check_landuse_Codes(2); }, 31,
       "\n" + rule +
           "land use 9 in grid landuse.asc (landuse) in row 4, column 4\nis not present in the land use table in "
           "the control file \n" +
           rule + "\n"},
      {"land use below a code", [&] { landuseWith(0.5); }, [&] { Object().check_landuse_Codes(2); }, 31,
       "\n" + rule + "land use 0.5 in grid landuse.asc"},
      {"land use with decimals", [&] { landuseWith(3.5); }, [&] { Object().check_landuse_Codes(2); }, 31,
       "\n" + rule +
           "land use 3.5 in grid landuse.asc (landuse) in row 4, column 4 is no whole code; a code grid holds the "
           "whole codes of the land use table\n" +
           rule + "\n"},
      {"multilayer",
       [&] {
         // With a multilayer table the grid has to hold the codes of that table. 5 is a plain land
         // use code, so the run ends at the first cell, which already holds 5, and not at row 4,
         // column 4.
         process_.MakeMultilayerTable({{7, -9999}, {5, 1}});
         landuseWith(5);
       },
       [&] { Object().check_landuse_Codes(2); }, 311,
       "\n" + rule +
           "land use 5 in grid landuse.asc (landuse) in row 1, column 1\nis not present in the "
           "multilayer-landuse-table in the control file \n"},
      {"layer code",
       [&] {
         // The grid code 8 is in the multilayer table, but its second layer 6 has no land use
         // entry.
         process_.MakeMultilayerTable({{7, 6}, {5, 1}});
         process_.AddCodeGrid(2, "landuse", MultilayerValue);
       },
       [&] { Object().check_landuse_Codes(2); }, 312,
       "\n" + rule +
           "Error: not all layer codes from landuse 8 from MultiLayer_Landuse-Table\nare present in the "
           "landuse-table in the control file: Here, code 6 is missing.\n" +
           rule + "\n"},
      {"first layer code",
       [&] {
         // -9999 is accepted as a later layer, as in the multilayer test above, but the first
         // layer must be a code.
         process_.MakeMultilayerTable({{-9999, 7}, {5, 1}});
         process_.AddCodeGrid(2, "landuse", MultilayerValue);
       },
       [&] { Object().check_landuse_Codes(2); }, 312,
       "\n\n" + rule +
           "Error: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not 9999 "
           "or larger):\nHere, line 1 contains -9999 as first layer code.\n" +
           rule + "\n"},
      {"soil",
       [&] {
         // 3 lies between the soil codes 2 and 4 and is neither of them.
         process_.AddCodeGrid(3, "soil_types",
                              [](int32_t r, int32_t c) { return r == 9 && c == 9 ? 3 : SoilValue(r, c); });
       },
       [&] { Object().check_SOIL_Codes(3); }, 32,
       "\n" + rule +
           "soil type 3 in grid soil_types.asc (soil_types) in row 9, column 9\nis not present in the control "
           "file \n" + rule +
           "\n"},
      {"duplicate soil code",
       [&] {
         // Entry 2 held 4; with 2 it repeats entry 1, and a cell of 2 would have two possible
         // positions. The grid is good here, so the table alone causes the 32.
         Object().soilTable[2].code = 2;
         process_.AddCodeGrid(3, "soil_types", SoilValue);
       },
       [&] { Object().check_SOIL_Codes(3); }, 32,
       "\n" + rule +
           "soil type code 2 appears twice in the soil table in the control file (entries 1 and 2)"},
      {"irrigation",
       [&] {
         // 30 is none of the codes 10, 20 and -1, and unlike 0 or -3 it is tested.
         process_.AddCodeGrid(4, "irrigation_codes", [](int32_t r, int32_t c) {
           return r == 5 && c == 7 ? 30 : IrrigationValue(r, c);
         });
       },
       [&] { Object().check_irrig_Codes(4); }, 31,
       "\n" + rule +
           "irrigation type 30 in grid irrigation_codes.asc (irrigation_codes) in row 5, column 7\nis not "
           "present in the "
           "irrigation table in the control file \n" +
           rule + "\n"},
  };
  for (const Case& c : cases) {
    // Some cases change the tables, for example soil entry 2, so they are made anew before each
    // one; otherwise a later case could fail for the reason of an earlier one.
    process_.MakeTables();
    c.prepare();
    const int code = CodeOf(c.check);
    EXPECT_EQ(code, c.code) << c.name;
    const std::string console = Console();
    EXPECT_NE(console.find(c.console), std::string::npos) << c.name << ":\n" << console;
  }
  // A code outside the zone is not checked.
  process_.AddCodeGrid(3, "soil_types",
                       [](int32_t r, int32_t c) { return r == 9 && c == 1 ? 3 : SoilValue(r, c); });
  // The same code 3 gave 32 at row 9, column 9. The soil table is in order again here because the
  // irrigation case, run last, began with MakeTables.
  EXPECT_EQ(CodeOf([&] { Object().check_SOIL_Codes(3); }), 0) << Console();
}

}  // namespace

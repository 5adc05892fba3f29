/*
 * Reads soil tables from control text and checks the records, the thrown codes and the messages
 * for good and faulty sections. Tests go through Read, which drops the table of the read before,
 * hands the text to the configuration object and returns the code thrown, 0 for none. Records are
 * then looked at through Soil and messages through Console. Entry 0 carries the number of soils in
 * its code and the soils follow from entry 1; the release of the table and the lookups both depend
 * on that layout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "config/defaultini.h"
#include "config/table_read_fixture.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "tables/soil_table_entry.h"

namespace {

class SoilTableTest : public TableReadTest {
 protected:
  SoilTableTest() : TableReadTest("soil_table") {}
  ~SoilTableTest() override { FreeTable(); }

  // Entry 0's code is the highest index, so a table of 3 soils has entries 0 to 3 to free before
  // the array goes. Setting the pointer to null makes a second call harmless, as when a failed
  // read is followed by the destructor.
  void FreeTable() {
    if (object_->soilTable == nullptr) return;
    for (int32_t i = object_->soilTable[0].code; i >= 0; --i) object_->soilTable[i].free();
    delete[] object_->soilTable;
    object_->soilTable = nullptr;
  }
  // Opens text as the preprocessed control file and reads the soil table; returns the code thrown.
  int Read(const std::string& text, int32_t variant = 2) {
    FreeTable();
    return ReadControlText(text, [&] { object_->ReadSoilTable(variant); });
  }
  // The reference points into the current table and dies with the next Read. There is no null
  // check, so a successful read must come first.
  const soil_table_entry& Soil(int i) { return object_->soilTable[i]; }
};

TEST_F(SoilTableTest, FixtureTableGivesItsRecords) {
  ASSERT_EQ(Read(ReadFile(std::filesystem::path(KALVO_FIXTURES_DIR) / "soil_table" / "tables.ctl")), 0)
      << Console();
  EXPECT_EQ(Console(), "");
  ASSERT_NE(object_->soilTable, nullptr);
  EXPECT_EQ(Soil(0).code, 3);

  const soil_table_entry& loam = Soil(1);
  EXPECT_EQ(loam.code, 21);
  EXPECT_EQ(loam.name, "loam_over_clay");
  // The total comes first, then the layers of each horizon: 4 = 1 + 3, which puts layer 1 in
  // horizon 1 and layers 2 to 4 in horizon 2.
  EXPECT_EQ(loam.layers, (std::vector<int32_t>{4, 1, 3}));
  ASSERT_EQ(loam.layers_total, 4);
  // Centres 0.05 m (horizon 1; 0.05 m below its top), 0.25 and 0.55 m (horizon 2; 0.15 and 0.45 m below
  // its top) lie above 0.6 m; 0.85 m does not.
  const double ksat[] = {2e-5 * std::pow(0.9, 0.05), 2e-5 * std::pow(0.9, 0.05), 4e-7 * std::pow(0.8, 0.15),
                         4e-7 * std::pow(0.8, 0.45), 4e-7};
  for (int l = 0; l <= 4; ++l) EXPECT_DOUBLE_EQ(loam.ksat()[l], ksat[l]) << l;
  EXPECT_EQ(loam.theta_res[3], 0.068);
  EXPECT_EQ(loam.thickness[4], 0.3);
  EXPECT_DOUBLE_EQ(loam.total_depth, 1.0);
  EXPECT_EQ(loam.FCap, 20);
  EXPECT_EQ(loam.mSB, 40);
  EXPECT_DOUBLE_EQ(loam.capacity_range, 0.2);
  EXPECT_EQ(loam.maxratio, 200);
  EXPECT_EQ(loam.MacroCapacity, 3.6 / 3600000);
  EXPECT_EQ(loam.DryHeatCapacity[1], 800);
  EXPECT_EQ(loam.DryHeatCapacity[4], 850);
  EXPECT_EQ(loam.DryDensity[2], -1);

  const soil_table_entry& sand = Soil(2);
  EXPECT_EQ(sand.code, 22);
  EXPECT_EQ(sand.horizon_count, 1);
  EXPECT_EQ(sand.ksat()[4], 8.25e-5);
  EXPECT_EQ(sand.theta_psi_nodes[4][30], 0.045);

  // An entry of another method may share the table with the horizon entries, but its layer count
  // must match theirs, here 4; the faulty cases below show a mix of 3 and 4 refused with code 30.
  const soil_table_entry& old = Soil(3);
  EXPECT_EQ(old.code, 23);
  EXPECT_EQ(old.method, 1);
  EXPECT_EQ(old.layers_total, 4);
  EXPECT_DOUBLE_EQ(old.thickness[2], 0.15);
  EXPECT_DOUBLE_EQ(old.ksat()[4], 2e-6);
}

TEST_F(SoilTableTest, FaultySectionsEndWithTheirCodes) {
  struct Case {
    std::string text;
    int code;
    std::string console;
  };
  // A valid entry, so that in the cases using it the fault lies in what follows: with a count of 2
  // and this entry alone, the section ends after 1 of 2.
  const std::string sand4 =
      "22 sand MultipleHorizons { layers = 4; ksat = 8e-5; theta_sat = 0.43; theta_res = 0.045; alpha = 14.5;"
      " Par_n = 2.68; thickness = 0.25; }\n";
  const Case cases[] = {
      {"[landuse_table]\n0\n", 17, "error in control file, [soil_table]; (EOF)not found!\n"},
      {"[soil_table]\ntwo\n", 17,
       "error in control file, [soil_table]: the number of entries \"two\" is not a whole number of 0 or "
       "more\n"},
      {"[soil_table]\n2\n" + sand4, 17,
       "error in control file, [soil_table]: the section ends after 1 of its 2 entries at the end of the "
       "file\n"},
      {"[soil_table]\n2\n" + sand4 + "[irrigation]\n0\n", 17,
       "error in control file, [soil_table]: the section ends after 1 of its 2 entries before "
       "[irrigation]\n"},
      {"[soil_table]\n1\n22 sand MultipleHorizons { layers = 4;\n[irrigation]\n", 29,
       "[soil_table]: entry 1 has no \"}\" before [irrigation]:\n22 sand MultipleHorizons { layers = 4;\n\n"},
      {"[soil_table]\n2\n" + sand4 + "23 oldloam 25 35 2e-5 300 1 0.43 0.078 3.6 1.56 3 0.2 50 0.01\n", 30,
       "the numbers of soil layers has to be equal for all soil types\n(here: soil type 23: 3 layers, but "
       "soil "
       "type 22: 4 layers)\n\n\n"},
      {"[soil_table]\n1\n5 odd method { layers = 1; }\n", 29,
       "soil table definition method unknown 5 odd method"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.text), c.code) << c.text;
    // Compares the beginning alone, since more text may follow the expected message; a console
    // shorter than that still fails the comparison.
    EXPECT_EQ(Console().substr(0, c.console.size()), c.console) << c.text;
    EXPECT_EQ(object_->soilTable, nullptr);
  }
}

TEST_F(SoilTableTest, AnImpossiblePorosityNamesTheFileSectionAndEntry) {
  const std::string sand =
      "22 sand MultipleHorizons { layers = 4; ksat = 8e-5; theta_sat = 0.43; theta_res = 0.045; alpha = 14.5;"
      " Par_n = 2.68; thickness = 0.25; }\n";
  std::string porous = sand;
  // The first "0.43" is theta_sat, and both replacements keep the length. The new code 23 tells
  // the bad entry from the good one before it.
  porous.replace(porous.find("0.43"), 4, "1.43").replace(0, 2, "23");
  EXPECT_EQ(Read("[soil_table]\n2\n" + sand + porous), 29);
  const std::string console = Console();
  // Takes the first line with its line end. Without any line end, npos + 1 wraps to 0 and the
  // comparison fails on an empty text.
  EXPECT_EQ(console.substr(0, console.find('\n') + 1),
            "Soil table code 23: \"theta_sat\" (the porosity) of layer 1 is 1.43; it must lie in (0, 1]\n");
  EXPECT_NE(console.find("\nerror in control file run.ctl, [soil_table]: entry 2 of 2 (soil type 23) cannot be "
                         "used\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(object_->soilTable, nullptr);
}

// Variant 1 replaces Read's default of 2. The short lines carry no layer data, so layers_total
// stays 0, while the fifth field of the second line, 2e-5, arrives as ksat_topmodel.
TEST_F(SoilTableTest, OtherModelVariantsReadOnlyTheTopmodelValuesOfOldLines) {
  ASSERT_EQ(Read("[soil_table]\n2\n1 a 20 30 1e-5 250\n2 b 25 35 2e-5 300\n", 1), 0) << Console();
  EXPECT_EQ(Soil(2).ksat_topmodel, 2e-5);
  EXPECT_EQ(Soil(2).layers_total, 0);
}

}  // namespace

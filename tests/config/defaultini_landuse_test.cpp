/*
 * Checks how the land-use and multilayer land-use sections of a control file become tables, and
 * how faulty input is reported. A test passes text to Read, which drops the tables of the read
 * before, runs the two readers and hands back the thrown code, with 0 for success. The test then
 * compares the console text and looks into the tables through Landuse and Multilayer. In both
 * tables element 0 holds the number of entries, so the entries themselves start at index 1.
 * Several tests call Read repeatedly on one fixture, so tables and console text have to be
 * examined before the next call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "config/table_read_fixture.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

using lp = landuse_parameter;

class LanduseTableTest : public TableReadTest {
 protected:
  LanduseTableTest() : TableReadTest("landuse_table") {}
  // The tables hang on object_ as raw pointers, so the fixture releases them here, while the base
  // part that provides object_ still exists.
  ~LanduseTableTest() override { FreeTables(); }

  // The table keeps no separate length: element 0's code is the entry count, so it is fetched
  // once, before anything is freed. With 7 entries the loop frees elements 7 down to 0, the header
  // included, and then the array. Both pointers are set to null, which makes a second call
  // harmless.
  void FreeTables() {
    if (object_->landuseTable != nullptr) {
      for (int32_t i = object_->landuseTable[0].code(); i >= 0; --i) object_->landuseTable[i].free();
      delete[] object_->landuseTable;
      object_->landuseTable = nullptr;
    }
    delete[] object_->multilayerLanduseTable;
    object_->multilayerLanduseTable = nullptr;
  }
  // Opens text as the preprocessed control file and reads both tables as the initialisation
  // does; returns the code thrown.
  int Read(const std::string& text) {
    // Clearing first lets one test read many texts without leaking, and it means that a null table
    // after a failed read comes from that read and not from an earlier one.
    FreeTables();
    return ReadControlText(text, [&] {
      // The multilayer section is read first, so an error thrown there ends the read before the
      // land-use table is looked at. A text without a multilayer section passes this step and
      // leaves that table null.
      object_->ReadMultilayerLanduse(2);
      object_->ReadLanduseTable(2);
    });
  }
  // Index 1 is the first entry of the section. Index 0 is the header, whose code is the entry
  // count and whose two balance days apply to the whole table. The index is a position, not a
  // land-use code.
  const landuse_table_entry& Landuse(int i) { return object_->landuseTable[i]; }
  const multilayer_landuse_entry& Multilayer(int i) { return object_->multilayerLanduseTable[i]; }
};

// A complete brace entry with two days and two values per list. The tests below alter it by
// searching for literal pieces such as "RootDist = 1;", so a change in spelling or spacing here
// makes those searches fail and replace throw. The final newline matters too, because other
// entries or sections are appended directly.
const char* const kMeadow =
    "3 meadow { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 100 250; Albedo = 0.2 0.25; rsc = 80 60; LAI = 1 4; Z0 = 0.02 0.1; VCF = 0.6 0.9;\n"
    "  RootDepth = 0.3 0.6; AltDep = 0.025 -0.025; }\n";

TEST_F(LanduseTableTest, FixtureTablesGiveTheirRecords) {
  ASSERT_EQ(Read(ReadFile(std::filesystem::path(KALVO_FIXTURES_DIR) / "landuse_table" / "tables.ctl")), 0)
      << Console();
  // The whole console text is compared, so an additional warning fails the test as well. The first
  // default named here, -3.4, is looked up again in entry 4 further down.
  EXPECT_EQ(Console(),
            "parameter \"DP2_Offset_1\" not found for land use 11; Using default of -3.4\n"
            "parameter \"DP2_Offset_2\" not found for land use 11; Using default of 12\n");

  ASSERT_NE(object_->multilayerLanduseTable, nullptr);
  EXPECT_EQ(Multilayer(0).code, 2);
  const multilayer_landuse_entry& grass = Multilayer(1);
  EXPECT_EQ(grass.code, 1);
  EXPECT_EQ(grass.code_read, 1);
  EXPECT_EQ(grass.name, "grass_over_soil");
  EXPECT_EQ(grass.layer_count, 2);
  // Element 0 of the codes is the number of layers and the layer codes follow. Grass has land use
  // 3 in its first layer and -9999 in the second, which still counts as a layer. The filler is
  // needed because entries with different layer numbers are rejected with code 111.
  EXPECT_EQ(grass.layer_codes, (std::vector<int32_t>{2, 3, -9999}));
  EXPECT_EQ(grass.layer_codes_read, grass.layer_codes);
  EXPECT_EQ(grass.k_extinct, 0.5);
  EXPECT_EQ(grass.LAI_scale, 10.0);
  const multilayer_landuse_entry& forest = Multilayer(2);
  EXPECT_EQ(forest.name, "forest_over_meadow");
  EXPECT_EQ(forest.layer_codes, (std::vector<int32_t>{2, 5, 3}));
  EXPECT_EQ(forest.k_extinct, 0.3);
  EXPECT_EQ(forest.LAI_scale, 8.0);

  ASSERT_NE(object_->landuseTable, nullptr);
  EXPECT_EQ(Landuse(0).code(), 7);
  // The first positive reset day is the old-format entry's 1; the first positive write day 330.
  EXPECT_EQ(Landuse(0).GetJDVegetationResetForBalance(), 1);
  EXPECT_EQ(Landuse(0).GetJDVegetationWriteForBalance(), 330);
  // One row per entry in table order. The column lai2 is compared with element 2 of the LAI
  // values.
  struct Expected {
    int32_t code;
    const char* name;
    int32_t method;
    int32_t fixpoints;
    int32_t dynamicFixpoint;
    int32_t mask;
    double lai2;
  };
  // The mask is the number whose binary digits are the entry's internal-parameter string: spruce
  // has "11110000", which is 128 + 64 + 32 + 16 = 240, and 255 has all eight bits set.
  const Expected expected[] = {{3, "meadow", 2, 2, 0, 255, 4},   {5, "forest", 1, 4, 0, 255, 5},
                               {10, "beech", 3, 4, 2, 255, 0.5}, {11, "oak", 4, 4, 2, 255, 0.5},
                               {12, "larch", 5, 4, 0, 255, 4},   {13, "spruce", 6, 4, 2, 240, 8},
                               {20, "field", 1, 4, 0, 255, 2}};
  for (int i = 1; i <= 7; ++i) {
    const landuse_table_entry& e = Landuse(i);
    // The table counts from 1 and this array from 0, hence the shift by one.
    const Expected& x = expected[i - 1];
    EXPECT_EQ(e.code(), x.code) << i;
    EXPECT_EQ(e.name(), x.name) << i;
    EXPECT_EQ(e.GetMethod(), x.method) << i;
    EXPECT_EQ(e.GetFixpointCount(), x.fixpoints) << i;
    EXPECT_EQ(e.GetDynFixpoint(), x.dynamicFixpoint) << i;
    EXPECT_EQ(e.GetInternalMask(), x.mask) << i;
    EXPECT_EQ(e.GetValues(lp::LAI)[2], x.lai2) << i;
    EXPECT_EQ(e.GetValues(lp::n_factor)[0], -9999.9) << i;
    EXPECT_EQ(e.ETPHamonFactor(), 1) << i;
  }
  EXPECT_EQ(Landuse(4).GetPhenology().DP2_Offset_1, -3.4);
  EXPECT_EQ(Landuse(4).GetPhenology().DP2_Par_b, -0.02);
  EXPECT_EQ(Landuse(4).GetJDVegetationResetForBalance(), 300);
  EXPECT_EQ(Landuse(5).GetForcingThreshold(2), 100);
  EXPECT_EQ(Landuse(6).GetPhenology().DP4_t_xs1, 8);
  EXPECT_EQ(Landuse(6).GetUseInternalParameters(), "11110000");
  EXPECT_EQ(Landuse(7).GetValues(lp::rsc)[3], 120);
  EXPECT_EQ(Landuse(7).GetValues(lp::rs_evaporation)[13], 150);
  EXPECT_EQ(Landuse(7).HReduDry(), 2.5);
  // The multilayer codes name land uses of the table.
  EXPECT_EQ(Landuse(2).code(), forest.layer_codes[1]);
  EXPECT_EQ(Landuse(1).code(), forest.layer_codes[2]);
}

TEST_F(LanduseTableTest, TableWideDaysAreTheFirstPositiveOnes) {
  const std::string second =
      "4 pasture { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;\n"
      "  JulDays = 100 250; Albedo = 0.2 0.25; rsc = 80 60; LAI = 1 4; Z0 = 0.02 0.1; VCF = 0.6 0.9;\n"
      "  RootDepth = 0.3 0.6; AltDep = 0 0; JDVegetationResetForBalance = 300; }\n";
  ASSERT_EQ(Read(std::string("[landuse_table]\n2\n") + kMeadow + second), 0) << Console();
  // The meadow gives no reset day, so the search passes over it and takes the 300 of the second
  // entry. Neither entry gives a write day, which leaves the fallback of 365.
  EXPECT_EQ(Landuse(0).GetJDVegetationResetForBalance(), 300);
  EXPECT_EQ(Landuse(0).GetJDVegetationWriteForBalance(), 365);
  // A section that is absent gives a null table, whereas the section with a count of 0 read below
  // gives a table that consists of its header only. Code that uses the table has to handle both.
  EXPECT_EQ(object_->multilayerLanduseTable, nullptr);

  // Words after the number on the count line are ignored. With no entries to search, the header
  // days fall back to 1 and 365.
  ASSERT_EQ(Read("[landuse_table]\n0 no land use\n[multilayer_landuse]\n0\n"), 0) << Console();
  EXPECT_EQ(Landuse(0).code(), 0);
  EXPECT_EQ(Landuse(0).GetJDVegetationResetForBalance(), 1);
  EXPECT_EQ(Landuse(0).GetJDVegetationWriteForBalance(), 365);
  ASSERT_NE(object_->multilayerLanduseTable, nullptr);
  EXPECT_EQ(Multilayer(0).code, 0);
}

TEST_F(LanduseTableTest, BraceEntryEndsWithTheLineOfItsBrace) {
  // The first entry closes on its first line; its keys after the "}" still count.
  const std::string text =
      "[landuse_table]\n2\n"
      "3 a { method = VariableDayCount; RootDist = 1; TReduWet = 1; HReduDry = 1; Albedo = 0.1 0.2; rsc = 1 2;"
      " LAI = 1 2; Z0 = 1 2; VCF = 0.1 0.2; RootDepth = 1 2; AltDep = 0 0; } JulDays = 100 200;\n" +
      std::string(kMeadow);
  ASSERT_EQ(Read(text), 0) << Console();
  // The day 200 stands behind the closing brace, so finding it shows that the rest of that line
  // belongs to the entry. The next line then starts the second entry.
  EXPECT_EQ(Landuse(1).GetJulDay(2), 200);
  EXPECT_EQ(Landuse(2).name(), "meadow");
}

TEST_F(LanduseTableTest, KeysThatNoReaderLooksForGiveOneWarningEach) {
  std::string meadow = kMeadow;
  ASSERT_EQ(Read("[landuse_table]\n1\n" + meadow), 0) << Console();
  // First the unchanged entry is shown to give no such warning, so those found below come from the
  // two inserted keys.
  EXPECT_EQ(Console().find("unknown key"), std::string::npos) << Console();

  // 16 is the length of the replaced text. The new text repeats TReduWet, so the entry stays
  // complete and the read still succeeds; an unknown key warns but does not stop the read.
  meadow.replace(meadow.find("TReduWet = 0.95;"), 16, "TReduWet = 0.95; Colour = green; RootDepht = 1 2;");
  ASSERT_EQ(Read("[landuse_table]\n1\n" + meadow), 0) << Console();
  const std::string console = Console();
  // The expected text stops before the suggested key, so the suggestion for Colour is left open,
  // while the one for RootDepht is fixed.
  EXPECT_NE(console.find("unknown key Colour in section [landuse_table] (entry 1) of run.ctl; the nearest known "
                         "key is "),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("unknown key RootDepht in section [landuse_table] (entry 1) of run.ctl; the nearest known "
                         "key is RootDepth\n"),
            std::string::npos)
      << console;
}

TEST_F(LanduseTableTest, MultilayerKeysThatTheReaderDoesNotKnowGiveOneWarningEach) {
  struct Case {
    const char* what;
    std::string entries;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"known keys", "1 grass { Landuse_Layers = 3; k_extinct = 0.4; LAI_scale = 8; }\n", {}},
      {"misspelt key over two lines",
       "1 grass { Landuse_Layers = 3;\n  k_extinkt = 0.4; }\n",
       {"unknown key k_extinkt in section [multilayer_landuse] (entry 1) of run.ctl; the nearest known key is "
        "k_extinct"}},
      {"one per key, in the entry that holds it",
       "1 grass { Landuse_Layers = 3; }\n2 wood { Landuse_Layers = 5; LAIscale = 8; Height = 20; }\n",
       {"unknown key LAIscale in section [multilayer_landuse] (entry 2) of run.ctl; the nearest known key is "
        "LAI_scale",
        "unknown key Height in section [multilayer_landuse] (entry 2) of run.ctl; the nearest known key is "
        "k_extinct"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An entry 2 is recognised by a line that starts with "2 ". The continuation line of the
    // misspelt case starts with blanks and does not match, so its count stays 1.
    const std::string count = std::to_string(c.entries.find("\n2 ") == std::string::npos ? 1 : 2);
    ASSERT_EQ(Read("[multilayer_landuse]\n" + count + "\n" + c.entries + "[landuse_table]\n1\n" + kMeadow), 0)
        << Console();
    std::vector<std::string> warnings;
    const std::string console = Console();
    // Each warning is cut out from its first word up to the line end, without the newline. The
    // search goes on one character after the last hit, so it moves forward and finds several
    // warnings in turn.
    for (size_t at = console.find("unknown key "); at != std::string::npos; at = console.find("unknown key ", at + 1)) {
      warnings.push_back(console.substr(at, console.find('\n', at) - at));
    }
    // Comparing the lists checks number, order and wording together. The meadow entry adds
    // nothing, since its keys are known.
    EXPECT_EQ(warnings, c.warnings) << console;
    EXPECT_EQ(Multilayer(0).code, std::stoi(count));
  }
}

TEST_F(LanduseTableTest, FaultySectionsEndWithAFatalEntry) {
  struct Case {
    std::string text;
    int code;
    std::string console;
  };
  // Another section placed behind the faulty one. With it the message must name [soil_table] as
  // the place where the section stopped; without it, the end of the file.
  const std::string tail = "[soil_table]\n1\n";
  // The codes separate the kinds of fault: 17 for a missing section, a bad count or too few
  // entries, 29 for an unusable land-use entry, 110 for a multilayer entry without its brace, 111
  // for unequal layer numbers and 112 for missing layers. The count of 2000000000 must end in the
  // same message as a count of 2.
  const Case cases[] = {
      {"[soil_table]\n1\n", 17, "error in control file, [landuse_table]; (EOF)not found!\n"},
      {"[landuse_table]\nseven\n" + std::string(kMeadow), 17,
       "error in control file, [landuse_table]: the number of entries \"seven\" is not a whole number of 0 "
       "or more\n"},
      {"[landuse_table]\n-1\n", 17,
       "error in control file, [landuse_table]: the number of entries \"-1\" is not a whole number of 0 or "
       "more\n"},
      {"[landuse_table]\n", 17,
       "error in control file, [landuse_table]: the number of entries is missing at the end of the file\n"},
      {"[landuse_table]\n2\n" + std::string(kMeadow), 17,
       "error in control file, [landuse_table]: the section ends after 1 of its 2 entries at the end of the "
       "file\n"},
      {"[landuse_table]\n2000000000\n" + std::string(kMeadow) + tail, 17,
       "error in control file, [landuse_table]: the section ends after 1 of its 2000000000 entries before "
       "[soil_table]\n"},
      {"[landuse_table]\n1\n3 a { method = VariableDayCount;\n RootDist = 1;\n", 29,
       "[landuse_table]: entry 1 has no \"}\" before the end of the file:\n"
       "3 a { method = VariableDayCount;\n RootDist = 1;\n\n"},
      {"[landuse_table]\n1\n3 a { method = VariableDayCount;\n" + tail, 29,
       "[landuse_table]: entry 1 has no \"}\" before [soil_table]:\n3 a { method = VariableDayCount;\n\n"},
      {"[landuse_table]\n1\n3 meadow {\n method = VariableDayCount; }\n", 29,
       "landuse table code 3: some values could not be read\n3 meadow {\n\n"
       "error in control file run.ctl, [landuse_table]: entry 1 of 1 (land use 3) cannot be used\n"},
      {"[multilayer_landuse]\nmany\n", 17,
       "error in control file, [multilayer_landuse]: the number of entries \"many\" is not a whole number of "
       "0 or "
       "more\n"},
      {"[multilayer_landuse]\n2\n1 a { Landuse_Layers = 3, 5; }\n2 b {Landuse_Layers = 3,5,7; }\n", 111,
       "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
       "(here: multilayer-landuse type 2: 3 layers, but multilayer-landuse type 1: 2 layers)\n\n\n"},
      {"[multilayer_landuse]\n1\n1 grass\n", 112,
       "multiple landuse table: parameter Landuse_Layers not found 1 grass\n\n"
       "error in control file run.ctl, [multilayer_landuse]: entry 1 of 1 (multilayer land use 1) cannot be used\n"},
      {"[multilayer_landuse]\n1\n1 grass { k_extinct = 0.4; }\n", 112,
       "multiple landuse table: parameter Landuse_Layers not found 1 grass { k_extinct = 0.4; }\n\n"
       "error in control file run.ctl, [multilayer_landuse]: entry 1 of 1 (multilayer land use 1) cannot be used\n"},
      {"[multilayer_landuse]\n1\n1 grass { Landuse_Layers = 3;\n" + tail, 110,
       "[multilayer_landuse]: entry 1 has no \"}\" before [soil_table]:\n1 grass { Landuse_Layers = 3;\n\n"},
      {"[multilayer_landuse]\n2\n1 grass { Landuse_Layers = 3; }\n", 17,
       "error in control file, [multilayer_landuse]: the section ends after 1 of its 2 entries at the end of "
       "the "
       "file\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.text), c.code) << c.text;
    EXPECT_EQ(Console(), c.console) << c.text;
    // This also holds where the first entry was read properly and the second is missing: a failed
    // read leaves no partly filled table behind.
    EXPECT_EQ(object_->landuseTable, nullptr);
  }
}

TEST_F(LanduseTableTest, ValuesThatTheirQuantityDoesNotAllowNameTheFileSectionAndEntry) {
  struct Case {
    const char* from;
    const char* to;
    std::string console;
  };
  // The valid forest entry comes first, so the message has to give position 2 and code 3, which a
  // mix-up of position and code would not produce.
  const std::string entry2 = "error in control file run.ctl, [landuse_table]: entry 2 of 2 (land use 3) cannot be used\n";
  // Values are numbered from 1 in the messages, so the 1.5 in "0.2 1.5" is value 2 of 2. RootDist
  // is refused only below -1, and IntercepCap = -0.3 is refused although exactly -1 is accepted as
  // "not given", as the next test shows.
  const Case cases[] = {
      {"Albedo = 0.2 0.25", "Albedo = 0.2 1.5",
       "parameter \"Albedo\" of land use 3: value 2 of 2 is 1.5; it must lie in [0, 1]\n" + entry2},
      {"LAI = 1 4", "LAI = -1 4", "parameter \"LAI\" of land use 3: value 1 of 2 is -1; it must be 0 or more\n" + entry2},
      {"VCF = 0.6 0.9", "VCF = 0.6 nan",
       "parameter \"VCF\" of land use 3: value 2 is nan; it must be a finite number of magnitude 1e+100 at most\n" +
           entry2},
      {"RootDist = 1;", "RootDist = -3;",
       "parameter \"RootDist\" of land use 3 is -3; it must be -1 or more (the shape of the root "
       "distribution: below -1 the lower part of the root zone would get negative root weights)\n" +
           entry2},
      {"RootDist = 1;", "RootDist = 1; IntercepCap = -0.3;",
       "parameter \"IntercepCap\" of land use 3 is -0.3; it must be an interception capacity of 0 mm or "
       "more per unit of leaf area index (without the key the interception model's maximum water layer "
       "thickness is used)\n" +
           entry2},
  };
  // The old format has no keys or braces; each number is known by its place in the line, so adding
  // or dropping one shifts the meaning of those behind it.
  const std::string forest =
      "5 forest 0.15 80 80 80 80 80 80 80 80 80 80 80 80 100 150 200 250 1 2 3 1 0.1 0.1 0.1 0.1 0.5 0.5 0.5"
      " 0.5 0.3 0.3 0.3 0.3 1 3.45\n";
  for (const Case& c : cases) {
    std::string meadow = kMeadow;
    meadow.replace(meadow.find(c.from), std::string(c.from).size(), c.to);
    EXPECT_EQ(Read("[landuse_table]\n2\n" + forest + meadow), 29) << c.to;
    EXPECT_EQ(Console(), c.console) << c.to;
    EXPECT_EQ(object_->landuseTable, nullptr);
  }
  // An old-format line is checked as well.
  std::string forest2 = forest;
  // The line gives the albedo once, yet the message speaks of value 1 of 4: the single number is
  // spread over the four fixpoints before it is checked.
  forest2.replace(forest2.find("0.15"), 4, "1.15");
  EXPECT_EQ(Read("[landuse_table]\n1\n" + forest2), 29);
  EXPECT_EQ(Console(), "parameter \"Albedo\" of land use 5: value 1 of 4 is 1.15; it must lie in [0, 1]\n"
                       "error in control file run.ctl, [landuse_table]: entry 1 of 1 (land use 5) cannot be used\n");
}

TEST_F(LanduseTableTest, ScalarsThatAreSeldomMeantGiveAWarningNamingTheFileAndEntry) {
  std::string meadow = kMeadow;
  // Both values lie in the range that is accepted with a warning: -0.5 is between -1 and 0, and -1
  // marks a capacity not given. The IntercepCap warning is expected first although the key comes
  // second in the text, so the order is not that of the input.
  meadow.replace(meadow.find("RootDist = 1;"), 13, "RootDist = -0.5; IntercepCap = -1;");
  ASSERT_EQ(Read("[landuse_table]\n1\n" + meadow), 0) << Console();
  const std::string entry = "control file run.ctl, [landuse_table]: entry 1 of 1 (land use 3): ";
  EXPECT_EQ(Console(),
            entry +
                "parameter \"IntercepCap\" of land use 3 is -1, which stands for a capacity not given; the "
                "interception model uses its maximum water layer thickness\n" +
                entry +
                "parameter \"RootDist\" of land use 3 is -0.5; a negative shape puts more of the roots near "
                "the surface than 0 (a root density falling linearly to the root depth); expected 0 or more "
                "unless that is meant\n");
  // The warnings leave the values as written; neither is replaced by a default.
  EXPECT_EQ(Landuse(1).RootDist(), -0.5);
  EXPECT_EQ(Landuse(1).IntercepCap(), -1);
}

TEST_F(LanduseTableTest, MultilayerEntryMayCarryItsLayersOnLaterLines) {
  ASSERT_EQ(Read("[multilayer_landuse]\n2\n1 grass {\n  k_extinct = 0.4;\n  Landuse_Layers = 3;\n}\n"
                 "2 wood { Landuse_Layers = 5 ; }\n[landuse_table]\n1\n" +
                 std::string(kMeadow)),
            0)
      << Console();
  // One layer gives a leading 1 followed by the code 3. The layers are found although k_extinct
  // comes before them on an earlier line, so the order of the keys is free.
  EXPECT_EQ(Multilayer(1).layer_codes, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Multilayer(1).k_extinct, 0.4);
  EXPECT_EQ(Multilayer(2).layer_codes, (std::vector<int32_t>{1, 5}));
  EXPECT_EQ(Multilayer(2).name, "wood");
}

}  // namespace

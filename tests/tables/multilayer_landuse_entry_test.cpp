/*
 * Checks how a land-use entry with several layers is read from its text. The list reader is tried
 * alone first, because its form with the count in front returns in the layer_codes of a whole
 * entry. The entry reader then gets good text, text without a leading code, an overlong name and
 * faulty text. A fault has to show both in the thrown int and in the exact console output, so a
 * reworded message needs a matching change here. One stream collects the output of a whole test
 * and is emptied before each message that is compared.
 */
#include "tables/multilayer_landuse_entry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"

namespace {

TEST(MultilayerLanduseEntry, IntListSplitsAtCommasAndSemicolonsOnly) {
  struct Case {
    const char* text;
    // Element 0 is the number of codes and the codes follow from element 1, so "3, 7, -9999"
    // becomes {3, 3, 7, -9999} and an absent list becomes {0}.
    std::vector<int32_t> list;
  };
  const Case cases[] = {
      {"1 a { Landuse_Layers = 3, 7, -9999; }", {3, 3, 7, -9999}},
      {"1 a { Landuse_Layers = 1 2 3; }", {1, 1}},      // blanks do not separate
      {"1 a { Landuse_Layers = 1,,2; }", {2, 1, 2}},    // no empty item
      {"1 a { Landuse_Layers = ,4,\n 5 }", {2, 4, 5}},  // no ";": to the end of the text
      {"1 a { Landuse_Layers = x, 4; }", {1, 4}},       // items without an integer are dropped
      {"1 a { Landuse_Layers 4; k = 5; }", {0}},        // no "=" before the ";"
      {"1 a { }", {0}},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a call that leaves count unwritten fails.
    int32_t count = -1;
    EXPECT_EQ(multilayer_landuse_entry::ReadIntList(c.text, "Landuse_Layers", count), c.list) << c.text;
    EXPECT_EQ(count, c.list[0]) << c.text;
  }
}

TEST(MultilayerLanduseEntry, ReadEntryTakesCodeNameLayersAndCoefficients) {
  ScratchDir dir("multilayer_entry");
  std::ostringstream console;
  DiagStream diag(console, "d.xml", 4);
  multilayer_landuse_entry entry(4);
  EXPECT_EQ(entry.layer_count, 1);
  EXPECT_EQ(entry.k_extinct, 0.3);
  entry.ReadEntry(&diag, " 12 mixed { k_extinct = 0.5; Landuse_Layers = 3, 7; }");
  EXPECT_EQ(entry.code, 12);
  EXPECT_EQ(entry.code_read, 12);
  EXPECT_EQ(entry.name, "mixed");
  EXPECT_EQ(entry.layer_count, 2);
  EXPECT_EQ(entry.layer_codes, (std::vector<int32_t>{2, 3, 7}));
  EXPECT_EQ(entry.layer_codes_read, entry.layer_codes);
  EXPECT_EQ(entry.k_extinct, 0.5);
  EXPECT_EQ(entry.LAI_scale, 10.0);

  multilayer_landuse_entry unnamed(5);
  unnamed.ReadEntry(&diag, "{ Landuse_Layers = 3; k_extinct = 0; }");
  EXPECT_EQ(unnamed.code, 5);  // no leading code: the position stays
  EXPECT_EQ(unnamed.name, "");
  // 0 is the lowest k_extinct that passes; -0.4 in the failures below ends the read.
  EXPECT_EQ(unnamed.k_extinct, 0);

  // The read goes on after the cut, and the message has to quote the full name as well as the 199
  // characters that are kept.
  const std::string name(300, 'x');
  multilayer_landuse_entry longName(6);
  console.str("");
  longName.ReadEntry(&diag, "6 " + name + " { Landuse_Layers = 3; }");
  EXPECT_EQ(longName.name, std::string(199, 'x'));
  EXPECT_EQ(ConsoleText(console.str()), "multilayer_landuse_table code 6: name \"" + name +
                                            "\" is longer than 199 characters; cut to \"" +
                                            std::string(199, 'x') + "\"\n");

  // An absent Landuse_Layers throws 112 and echoes the text. A key whose value is unusable throws
  // 110, after one message for the value and a closing one.
  struct Failure {
    const char* text;
    int code;
    std::string console;
  };
  const Failure failures[] = {
      {"7 a { LAI_scale = 3; }", 112,
       "multiple landuse table: parameter Landuse_Layers not found 7 a { LAI_scale = 3; }\n"},
      {"7 a { Landuse_Layers = ; }", 110,
       "multilayer_landuse_table code 7: \"Landuse_Layers\" holds no land-use code\n"
       "multilayer_landuse_table code 7: some parameters could not be read\n7 a { Landuse_Layers = ; }\n"},
      // Codes separated by blanks or with decimals, coefficients that no canopy has.
      {"7 a { Landuse_Layers = 3 7; }", 110,
       "multilayer_landuse_table code 7: \"Landuse_Layers\" holds \"3 7\"; expected whole land-use codes "
       "separated by commas\nmultilayer_landuse_table code 7: some parameters could not be read\n"
       "7 a { Landuse_Layers = 3 7; }\n"},
      {"7 a { Landuse_Layers = 3, 7.5; }", 110,
       "multilayer_landuse_table code 7: \"Landuse_Layers\" holds \"7.5\"; expected whole land-use codes "
       "separated by commas\nmultilayer_landuse_table code 7: some parameters could not be read\n"
       "7 a { Landuse_Layers = 3, 7.5; }\n"},
      {"7 a { Landuse_Layers = 3; LAI_scale = abc; }", 110,
       "multilayer_landuse_table code 7: \"LAI_scale\" is 0; expected a number above 0\n"
       "multilayer_landuse_table code 7: some parameters could not be read\n"
       "7 a { Landuse_Layers = 3; LAI_scale = abc; }\n"},
      {"7 a { Landuse_Layers = 3; k_extinct = -0.4; }", 110,
       "multilayer_landuse_table code 7: \"k_extinct\" is -0.4; expected a number of 0 or more\n"
       "multilayer_landuse_table code 7: some parameters could not be read\n"
       "7 a { Landuse_Layers = 3; k_extinct = -0.4; }\n"},
  };
  // A fresh entry for each text keeps values of an earlier, half-finished read out of the next
  // one.
  for (const Failure& f : failures) {
    multilayer_landuse_entry failing(7);
    console.str("");
    // Remains 0 if nothing is thrown, which matches no expected code.
    int code = 0;
    try {
      failing.ReadEntry(&diag, f.text);
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, f.code) << f.text;
    EXPECT_EQ(ConsoleText(console.str()), f.console);
  }
}

}  // namespace

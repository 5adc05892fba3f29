/*
 * Checks how soil table entries are read from the new format with its key lists per horizon and
 * from the old format with one line of values. Good text is followed into the finished record:
 * lists per horizon are spread over the layers, missing keys get defaults, conductivity is reduced
 * with depth, and the lookup tables are sized. Faulty or extreme text has to end with a thrown int
 * and a message that names the parameter, or else leave lookups that are finite. The fixture runs
 * each read through a helper that empties the console first, so a test sees the output of its
 * latest read only.
 */
#include "tables/soil_table_entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

class SoilEntryTest : public testing::Test {
 protected:
  SoilEntryTest() : dir_("soil_entry"), diag_(console_, "d.xml", 4) {}

  // The int thrown by f (0 when none), with the console emptied before.
  template <typename F>
  int CodeOf(F&& f) {
    return ThrownCode(console_, f);
  }
  int ReadNew(soil_table_entry& entry, const std::string& text) {
    return CodeOf([&] { soil_table_entry::ReadNewFormat(entry, &diag_, text); });
  }
  // Variant 2 expects the full old line, with van Genuchten values and layers; other variants stop
  // after the suction and pass their own number.
  int ReadOld(soil_table_entry& entry, const std::string& line, int32_t variant = 2) {
    return CodeOf([&] { soil_table_entry::ReadOldFormat(entry, &diag_, line, variant); });
  }
  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
};

// The mandatory lists of one horizon with the given further keys.
std::string OneHorizon(const std::string& keys) {
  // One horizon of three layers, each 0.1 thick. Later tests search this text for pieces such as
  // "layers = 3" and replace them, so its spelling and spacing must not change without them.
  return "4 silt MultipleHorizons { layers = 3; ksat = 1e-5; theta_sat = 0.45; theta_res = 0.05; alpha = 2;"
         " Par_n = 1.5; thickness = 0.1; " +
         keys + " }";
}

TEST_F(SoilEntryTest, MultipleHorizonEntryGivesItsRecord) {
  const std::string text =
      "7 loamy_layers MultipleHorizons {\n"
      "  layers = 10 5 3;\n"
      "  ksat = 1e-5;\n"
      "  theta_sat = 0.45 0.40 0.35; theta_res = 0.05 0.06;\n"
      "  alpha = 2.0 1.5 1.0; Par_n = 1.5 1.4 1.3;\n"
      "  thickness = 0.05 0.1 0.2; ThicknessScaling = 2;\n"
      "  GrainSizeDist = 0.5 0.3 0.2 0 0 0 0; SU_PAR03 = 4.5; PMacroThresh = 36;\n"
      "  KMinFrozenSoil = 0; DryDensity = 1500 1600;\n"
      "}\n";
  // The constructor gets 3, but the code 7 at the start of the text replaces it.
  soil_table_entry e(3);
  ASSERT_EQ(ReadNew(e, text), 0) << Console();
  // A list of one value serves every horizon silently; one of two for three horizons is named.
  EXPECT_EQ(Console(),
            "soil table code 7: \"theta_res\" holds 2 values for the 3 horizons of \"layers\"; the horizons from 3 "
            "on take the last value, 0.06\n"
            "Soil layers for soil type 7 will be scaled by a factor of 2\n"
            "soil table code 7: \"DryDensity\" holds 2 values for the 3 horizons of \"layers\"; the horizons from "
            "3 on take the last value, 1600\n");
  EXPECT_EQ(e.code, 7);
  EXPECT_EQ(e.name, "loamy_layers");
  EXPECT_EQ(e.method, 0);
  EXPECT_EQ(e.horizon_count, 3);
  // Element 0 holds the sum over the horizons, 10 + 5 + 3 = 18, and the layer counts follow from
  // element 1.
  EXPECT_EQ(e.layers, (std::vector<int32_t>{18, 10, 5, 3}));
  ASSERT_EQ(e.layers_total, 18);
  const double thetaSat[] = {0.45, 0.40, 0.35};
  const double thetaRes[] = {0.05, 0.06, 0.06};
  const double alpha[] = {2.0, 1.5, 1.0};
  const double n[] = {1.5, 1.4, 1.3};
  // These are the values from the text times the ThicknessScaling of 2; the horizon with 0.05 gets
  // layers of 0.1.
  const double thickness[] = {0.1, 0.2, 0.4};
  for (int l = 0; l <= 18; ++l) {
    const int h = l <= 10 ? 1 : l <= 15 ? 2 : 3;  // element 0 repeats layer 1
    EXPECT_EQ(e.ksat()[l], 1e-5) << l;
    EXPECT_EQ(e.theta_sat[l], thetaSat[h - 1]) << l;
    EXPECT_EQ(e.theta_res[l], thetaRes[h - 1]) << l;
    EXPECT_EQ(e.alpha[l], alpha[h - 1]) << l;
    EXPECT_EQ(e.Par_n[l], n[h - 1]) << l;
    // Par_m is not in the text, so it is derived from Par_n; for the first horizon 1 - 1 / 1.5
    // gives one third.
    EXPECT_EQ(e.Par_m[l], 1 - 1 / e.Par_n[l]) << l;
    EXPECT_EQ(e.thickness[l], thickness[h - 1]) << l;
    EXPECT_EQ(e.Par_tau[l], 0.5) << l;
    EXPECT_EQ(e.k_recession[l], 1.0) << l;
    EXPECT_EQ(e.DryDensity[l], h == 1 ? 1500 : 1600) << l;
    EXPECT_EQ(e.DryHeatCapacity[l], -1) << l;
    EXPECT_EQ(e.DryThermalConduct[l], -1) << l;
  }
  EXPECT_NEAR(e.total_depth, 10 * 0.1 + 5 * 0.2 + 3 * 0.4, 1e-12);
  EXPECT_EQ(e.EvapMaxDepth, 0.05);  // layer 1 before scaling
  EXPECT_EQ(e.ThicknessScaling, 2);
  // The value from the text is divided by 3600000 before it is stored, so 36 becomes 1e-5. The
  // default of 1000 in the next test is stored the same way.
  EXPECT_EQ(e.PMacroThresh, 36 / 3600000.0);
  EXPECT_EQ(e.MacroCapacity, 0);
  EXPECT_EQ(e.MacroDepth, 1.0);
  EXPECT_EQ(e.CapacityRedu, 1.0);
  EXPECT_EQ(e.maxratio, 1000);
  EXPECT_EQ(e.FCap, 25);
  EXPECT_EQ(e.mSB, 35);
  EXPECT_DOUBLE_EQ(e.capacity_range, 0.1);
  EXPECT_EQ(e.ksat_topmodel, 1e-5);
  EXPECT_EQ(e.suction, 300);
  EXPECT_EQ(e.MaxInterflowDepth, 2.0);
  EXPECT_EQ(e.SU_PAR[3], 4.5);
  EXPECT_EQ(e.SU_PAR[4], 0);
  EXPECT_EQ(e.sand, 0.5);
  EXPECT_EQ(e.silt, 0.3);
  EXPECT_EQ(e.clay, 0.2);
  EXPECT_EQ(e.KMinFrozenSoil, 0);
  // 0 has no logarithm, so a fixed value is stored instead. A missing key gives -20, and a
  // positive value its real logarithm, as the next test shows.
  EXPECT_EQ(e.ln_KMinFrozenSoil, -27.631);
  EXPECT_EQ(e.k_node_count, 30);
  EXPECT_EQ(e.psi_node_count, 30);
  // 18 layers and the additional element 0 make 19. Node 30 of the last layer is 0.06, which shows
  // that the repeated theta_res also reaches the tables.
  ASSERT_EQ(e.theta_psi_nodes.size(), 19u);
  EXPECT_EQ(e.theta_psi_nodes[18][30], 0.06);
  ASSERT_EQ(e.depression_table.size(), 19u);
  EXPECT_EQ(e.depression_table[18].size(), 1001u);
}

TEST_F(SoilEntryTest, DefaultsOfAnEntryWithOnlyItsRequiredLists) {
  soil_table_entry e(1);
  ASSERT_EQ(ReadNew(e, OneHorizon("")), 0) << Console();
  EXPECT_EQ(Console(), "");  // no INFO without ThicknessScaling
  // Without its own key EvapMaxDepth takes the thickness of layer 1, which is 0.1 here.
  EXPECT_EQ(e.EvapMaxDepth, 0.1);
  EXPECT_EQ(e.PMacroThresh, 1000 / 3600000.0);
  EXPECT_EQ(e.KMinFrozenSoil, -1);
  EXPECT_EQ(e.ln_KMinFrozenSoil, -20);
  EXPECT_EQ(e.sand, 0.3333);
  EXPECT_EQ(e.clay, 0.3334);
  EXPECT_NEAR(e.total_depth, 0.3, 1e-15);
  // The same entry is read a second time, so new values have to replace those of the first read. A
  // scaling of exactly 1 changes nothing and must not print the notice.
  ASSERT_EQ(ReadNew(e, OneHorizon("ThicknessScaling = 1.0; EvapMaxDepth = 0.25; KMinFrozenSoil = 1e-8;")), 0);
  EXPECT_EQ(Console(), "");
  EXPECT_EQ(e.EvapMaxDepth, 0.25);
  EXPECT_EQ(e.ln_KMinFrozenSoil, std::log(1e-8));
}

TEST_F(SoilEntryTest, KeysMatchOnlyAsWholeKeys) {
  // "ksat_topmodel" after "ksat" and "Par_n" beside "Par_nn" leave the lists their own values;
  // commas and semicolons separate list items like blanks.
  soil_table_entry e(1);
  ASSERT_EQ(ReadNew(e,
                    "5 mixed MultipleHorizons { layers = 2,1; ksat = 2e-5, 3e-5; theta_sat = 0.4;"
                    " theta_res = 0.1; alpha = 2; Par_n = 1.8; thickness = 0.2; Par_nn = 9;"
                    " ksat_topmodel = 3e-6; xsuction = 5; }"),
            0)
      << Console();
  EXPECT_EQ(e.layers, (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(e.ksat()[1], 2e-5);
  EXPECT_EQ(e.ksat()[3], 3e-5);
  // The last occurrence of a list key counts, so a match on the mere beginning of a key would take
  // the 9 of Par_nn, which stands later in the text.
  EXPECT_EQ(e.Par_n[3], 1.8);
  EXPECT_EQ(e.ksat_topmodel, 3e-6);
  // The key must also begin where the name begins: xsuction ends in "suction", yet the default of
  // 300 stays.
  EXPECT_EQ(e.suction, 300);
}

TEST_F(SoilEntryTest, KsatFallsWithDepthInsideEachHorizon) {
  // Layers of 0.1 m in horizons of 2 and 3 layers; centres at 0.05, 0.15, 0.25 m lie above 0.3 m.
  soil_table_entry e(1);
  ASSERT_EQ(
      ReadNew(e,
              "1 recess MultipleHorizons { layers = 2 3; ksat = 1e-4; theta_sat = 0.4; theta_res = 0.05;"
              " alpha = 2; Par_n = 1.5; thickness = 0.1; k_recession = 0.5 0.25;"
              " MaxInterflowDepth = 0.3; }"),
      0)
      << Console();
  // The exponent is the depth of the layer's centre below the top of its own horizon. Layer 3 lies
  // 0.25 m below the surface but 0.05 m into horizon 2, so its factor is 0.25 to the power 0.05.
  // Whether a layer is reduced at all depends on the depth from the surface: layer 4, at 0.35 m,
  // is below MaxInterflowDepth and keeps 1e-4.
  const double expected[] = {1e-4 * std::pow(0.5, 0.05),
                             1e-4 * std::pow(0.5, 0.05),
                             1e-4 * std::pow(0.5, 0.15),
                             1e-4 * std::pow(0.25, 0.05),
                             1e-4,
                             1e-4};
  for (int l = 0; l <= 5; ++l) EXPECT_DOUBLE_EQ(e.ksat()[l], expected[l]) << l;
  // A recession of 1 leaves ksat as read.
  ASSERT_EQ(ReadNew(e, OneHorizon("k_recession = 1; MaxInterflowDepth = 5;")), 0);
  EXPECT_EQ(e.ksat()[3], 1e-5);
}

TEST_F(SoilEntryTest, OldFormatLineGivesItsRecord) {
  soil_table_entry e(2);
  // After code and name the line gives FCap, mSB, ksat_topmodel, suction, method, theta_sat,
  // theta_res, alpha, Par_n, the number of layers, their thickness, maxratio and k_reduction. The
  // order alone tells the values apart.
  ASSERT_EQ(ReadOld(e, "12 oldloam 25 35 2e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 50 0.01\n"), 0) << Console();
  EXPECT_EQ(e.code, 12);
  EXPECT_EQ(e.name, "oldloam");
  EXPECT_EQ(e.method, 1);
  EXPECT_EQ(e.FCap, 25);
  EXPECT_EQ(e.mSB, 35);
  EXPECT_DOUBLE_EQ(e.capacity_range, 0.1);
  EXPECT_EQ(e.ksat_topmodel, 2e-5);
  EXPECT_EQ(e.suction, 300);
  EXPECT_EQ(e.maxratio, 50);
  EXPECT_EQ(e.k_reduction, 0.01);
  ASSERT_EQ(e.layers_total, 4);
  // The old format knows no horizons, so layers stays empty and the count is found in layers_total
  // only.
  EXPECT_TRUE(e.layers.empty());
  // The top layer is fixed at 0.05 and the second takes the rest of the first 0.2, which is 0.15.
  // The depth thus remains 4 * 0.2 - 0.2 = 0.6.
  const double thickness[] = {0.05, 0.05, 0.15, 0.2, 0.2};
  // The exponents are 0.025 for the top layer and (l - 1.5) * 0.2 for the others, hence 0.1, 0.3
  // and 0.5. Layer 4 gets 2e-5 * 0.01^0.5 = 2e-6.
  const double ksat[] = {2e-5 * std::pow(0.01, 0.025), 2e-5 * std::pow(0.01, 0.025),
                         2e-5 * std::pow(0.01, 0.1), 2e-5 * std::pow(0.01, 0.3), 2e-6};
  for (int l = 0; l <= 4; ++l) {
    EXPECT_DOUBLE_EQ(e.thickness[l], thickness[l]) << l;
    EXPECT_DOUBLE_EQ(e.ksat()[l], ksat[l]) << l;
    EXPECT_EQ(e.theta_sat[l], 0.43);
    EXPECT_EQ(e.theta_res[l], 0.078);
    EXPECT_EQ(e.alpha[l], 3.6);
    EXPECT_EQ(e.Par_n[l], 1.56);
    EXPECT_EQ(e.Par_m[l], 1 - 1 / 1.56);
    EXPECT_EQ(e.Par_tau[l], 0.5);
  }
  EXPECT_NEAR(e.total_depth, 0.6, 1e-15);
  EXPECT_EQ(e.theta_psi_nodes[4][30], 0.078);
  EXPECT_EQ(e.unfrozen_table[4].size(), 1001u);

  // Below 2 m the conductivity of the layer above is kept.
  ASSERT_EQ(ReadOld(e, "13 deep 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 5 1.0 50 0.1"), 0) << Console();
  // With layers of 1 m the exponent of layer 3 is (3 - 1.5) * 1 = 1.5. Layer 4 would have 2.5,
  // which is beyond the 2 m, so layers 4 and 5 repeat layer 3.
  EXPECT_DOUBLE_EQ(e.ksat()[3], 1e-5 * std::pow(0.1, 1.5));
  EXPECT_EQ(e.ksat()[4], e.ksat()[3]);
  EXPECT_EQ(e.ksat()[5], e.ksat()[3]);

  // Other model variants read only the first six values.
  soil_table_entry v(3);
  ASSERT_EQ(ReadOld(v, "14 short 20 30 1e-5 250", 1), 0) << Console();
  EXPECT_EQ(v.code, 14);
  EXPECT_EQ(v.suction, 250);
  EXPECT_DOUBLE_EQ(v.capacity_range, 0.1);
  // The short line has no layer count, so the record is left without layers.
  EXPECT_EQ(v.layers_total, 0);
}

TEST_F(SoilEntryTest, FaultyEntriesEndWithTheirCodes) {
  // The code tells the kind of fault: 29 for the new format, 30 for the old one, 110 for grain
  // sizes that do not add up or have a wrong sign, and 131 for an old method other than 1.
  struct Case {
    std::string text;
    bool oldFormat;
    int code;
    std::string message;  // a piece of the console
  };
  const std::string full = "25 35 2e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 50 0.01";
  const Case cases[] = {
      {"4 silt { layers = 3; }", false, 29, "soil table definition method unknown 4 silt { layers = 3; }\n"},
      {"4 silt MultipleHorizons { layers = 3; ksat = 1e-5; theta_sat = 0.45; theta_res = 0.05; Par_n = 1.5;"
       " thickness = 0.1; }",
       false, 29,
       "Soil table code 4: parameter \"alpha\" not found\nSoil table code 4: some values could not be "
       "read\n{"},
      {"4 silt MultipleHorizons layers = 3; }", false, 29, "Soil table code 4: the entry has no \"{\""},
      {OneHorizon("").replace(OneHorizon("").find("layers = 3"), 10, "layers = 0"), false, 29,
       "\"layers\" of horizon 1 is \"0\"; it must be a whole number above 0"},
      {OneHorizon("").replace(OneHorizon("").find("layers = 3"), 10, "layers = x"), false, 29,
       "\"layers\" of horizon 1 is \"x\""},
      {OneHorizon("").replace(OneHorizon("").find("ksat = 1e-5"), 11, "ksat = fast"), false, 29,
       "\"ksat\" of layer 1 is no number"},
      {OneHorizon("").replace(OneHorizon("").find("ksat = 1e-5"), 11, "ksat = 0"), false, 29,
       "\"ksat\" of layer 1 gives a saturated conductivity of 0; it must be above 0"},
      {OneHorizon("").replace(OneHorizon("").find("theta_sat = 0.45"), 16, "theta_sat = 0.05"), false, 29,
       "\"theta_sat\" of layer 1 is 0.05; it must be above theta_res (0.05)"},
      {OneHorizon("").replace(OneHorizon("").find("theta_res = 0.05"), 16, "theta_res = -0.1"), false, 29,
       "\"theta_res\" of layer 1 is -0.1; it must be 0 or more"},
      {OneHorizon("").replace(OneHorizon("").find("alpha = 2"), 9, "alpha = 0"), false, 29,
       "\"alpha\" of layer 1 is 0; it must be above 0"},
      {OneHorizon("").replace(OneHorizon("").find("Par_n = 1.5"), 11, "Par_n = 1"), false, 29,
       "\"Par_n\" of layer 1 is 1; it must be above 1"},
      {OneHorizon("").replace(OneHorizon("").find("thickness = 0.1"), 15, "thickness = 0"), false, 29,
       "\"thickness\" of layer 1 is 0; it must be above 0"},
      {OneHorizon("k_recession = 0;"), false, 29, "\"ksat\" of layer 1 is 0 after its reduction with depth"},
      {OneHorizon("ThicknessScaling = -1;"), false, 29, "\"ThicknessScaling\" is -1; it must be above 0"},
      {OneHorizon("GrainSizeDist = 0.5 0.3 0.3 0 0 0 0;"), false, 110,
       "Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil type: "
       "4\n{"},
      {OneHorizon("GrainSizeDist = 0 0.5 0.5 0 0 0 0;"), false, 110,
       "Grainsize distribution: fraction of sand must be > 0 \nsoil type: 4\n"},
      {OneHorizon("GrainSizeDist = 0.6 -0.1 0.5 0 0 0 0;"), false, 110,
       "Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: 4\n"},
      {OneHorizon("GrainSizeDist = 0.6 0.4;"), false, 29, "\"GrainSizeDist\" needs seven fractions"},
      {"12 old 25 35 2e-5 300 2 0.43 0.078 3.6 1.56 4 0.2 50 0.01", true, 131,
       "error reading soil parameters for soil type 12: only old method 1 (van-Genuchten Parameter) is "
       "supported "
       "in Kalvo newer than 6.4.\nUse the new soil type table format instead.\n"},
      {"12 old 25 35 2e-5 300 1 0.43 0.078 3.6 1.56 4 0.05 50 0.01", true, 30,
       "\nerror soil type 12:\nthickness of single layers (here 0.05 m)\nhas to be at minimum twice as thick "
       "as the\n"
       "thickness of the top layer (here 0.05 m)\n"},
      {"12 old 25 35 2e-5 300 1 0.43 0.078 3.6 1.56 1 0.2 50 0.01", true, 30,
       "the old soil table format needs at least 2 layers (here 1)"},
      {"12 old 25 35 2e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 50", true, 30,
       "soil table code 12: some values could not be read\n12 old 25 35 2e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 "
       "50\n"},
      {"12 old 25 35 2e-5 300 1 0.43 0.078 3.6 0.9 4 0.2 50 0.01", true, 30,
       "soil table code 12: \"Par_n\" of layer 1 is 0.9; it must be above 1"},
      {"12 old 25 35 2e-5 300 1 0.43 0.078 3.6 1.5 4 0.2 50 -0.1", true, 30,
       "\"ksat_topmodel and k_reduction\" of layer 1 gives a saturated conductivity of"},
      {"\n", true, 30, "soil table code 2: some values could not be read\n\n"},
  };
  for (const Case& c : cases) {
    // The 2 is seen in the last case: an empty line supplies no code, so the message names the
    // position given here.
    soil_table_entry e(2);
    const int code = c.oldFormat ? ReadOld(e, c.text) : ReadNew(e, c.text);
    EXPECT_EQ(code, c.code) << c.text;
    // The message may stand anywhere in the output, because other lines can come before or after
    // it.
    EXPECT_NE(Console().find(c.message), std::string::npos) << c.text << "\n" << Console();
  }
}

TEST_F(SoilEntryTest, ValuesOutsideWhatTheirQuantityAllowsEndTheRead) {
  struct Case {
    std::string text;
    bool oldFormat;
    int code;
    std::string message;  // a piece of the console
  };
  // If from does not occur in the text, find gives npos and replace throws std::out_of_range, so a
  // misspelled piece cannot pass unnoticed.
  auto replaced = [](const std::string& from, const std::string& to) {
    std::string text = OneHorizon("");
    return text.replace(text.find(from), from.size(), to);
  };
  // Code 0 marks text that is accepted, with or without a notice. Too few values for the horizons
  // are filled up with a notice, but too many end the read. Par_tau = -1e308 is finite and passes
  // the number check; it fails later, when the relative conductivity becomes infinite. Layers of
  // 600 + 401 make 1001, one above the limit.
  const Case cases[] = {
      {replaced("theta_sat = 0.45", "theta_sat = 1.43"), false, 29,
       "Soil table code 4: \"theta_sat\" (the porosity) of layer 1 is 1.43; it must lie in (0, 1]"},
      {replaced("theta_sat = 0.45", "theta_sat = nan"), false, 29, "\"theta_sat\" of layer 1 is no number"},
      {replaced("alpha = 2", "alpha = inf"), false, 29, "\"alpha\" of layer 1 is no number"},
      {OneHorizon("EvapMaxDepth = nan;"), false, 29,
       "Soil table code 4: \"EvapMaxDepth\" is nan; it must be a finite number"},
      {OneHorizon("MacroCapacity = inf;"), false, 29, "\"MacroCapacity\" is inf; it must be a finite number"},
      {OneHorizon("Par_tau = nan;"), false, 29, "\"Par_tau\" of layer 1 is no number"},
      {OneHorizon("DryDensity = x;"), false, 29, "\"DryDensity\" of layer 1 is no number"},
      {OneHorizon("Par_tau = -1e308;"), false, 29,
       "Soil table code 4: the relative conductivity of layer 1 is inf at a suction of"},
      {OneHorizon("Par_tau = -1;"), false, 0, ""},
      {OneHorizon("Par_m = 0;"), false, 29, "Soil table code 4: \"Par_m\" of layer 1 is 0; it must be above 0"},
      {"12 old 25 35 2e-5 300 1 1.43 0.078 3.6 1.56 4 0.2 50 0.01", true, 30,
       "soil table code 12: \"theta_sat\" (the porosity) of layer 1 is 1.43; it must lie in (0, 1]"},
      {"12 old nan 35 2e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 50 0.01", true, 30,
       "soil table code 12: \"FCap\" is nan; it must be a finite number"},
      {"12 old 25 35 2e-5 inf", true, 30, "soil table code 12: \"suction\" is inf; it must be a finite number"},
      {"12 old 25 35 2e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 nan 0.01", true, 30,
       "\"maxratio\" is nan; it must be a finite number"},
      // A conductivity in mm/h, a horizon too many, a horizon without its own value.
      {replaced("ksat = 1e-5", "ksat = 2.16"), false, 29,
       "Soil table code 4: \"ksat\" of layer 1 gives a saturated conductivity of 2.16 m/s; it must be 1 m/s at "
       "most (a value in mm/h or m/d?)"},
      {replaced("thickness = 0.1", "thickness = 0.1 0.2"), false, 29,
       "Soil table code 4: \"thickness\" holds 2 values for the 1 horizons of \"layers\""},
      {replaced("layers = 3; ksat = 1e-5", "layers = 1 1 1; ksat = 1e-5 2e-5"), false, 0,
       "soil table code 4: \"ksat\" holds 2 values for the 3 horizons of \"layers\"; the horizons from 3 on take "
       "the last value, 2e-5"},
      // Sizes that no soil column holds end the read before anything of that size is allocated.
      {replaced("layers = 3", "layers = 600 401"), false, 29,
       "\"layers\" counts more than 1000 layers, the most that a soil column can hold"},
      {"12 old 25 35 2e-5 300 1 0.43 0.078 3.6 1.56 2000000000 0.2 50 0.01", true, 30,
       "2000000000 layers are more than the 1000 that a soil column can hold"},
  };
  for (const Case& c : cases) {
    soil_table_entry e(2);
    // The old line that ends after the suction is 21 characters long and is read as variant 1. The
    // other old lines are longer than 30 and need variant 2, so a new case has to respect this
    // length.
    const int code = c.oldFormat ? ReadOld(e, c.text, c.text.size() < 30 ? 1 : 2) : ReadNew(e, c.text);
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_NE(Console().find(c.message), std::string::npos) << c.text << "\n" << Console();
  }
  // A porosity of 1 is allowed.
  soil_table_entry full(2);
  EXPECT_EQ(ReadNew(full, replaced("theta_sat = 0.45", "theta_sat = 1")), 0) << Console();
}

// Extreme but finite values of each van Genuchten-Mualem parameter either end the read or give
// lookups that are finite, with a relative conductivity in [0, 1].
TEST_F(SoilEntryTest, ExtremeHydraulicParametersEndTheReadOrGiveFiniteLookups) {
  const std::string keys[] = {"ksat", "theta_sat", "theta_res", "alpha", "Par_n", "Par_m", "Par_tau", "thickness"};
  const char* values[] = {"-1e308", "-1e10", "-1", "-1e-300", "0", "1e-300", "1e-10", "0.999999", "1",
                          "1.000001", "1e10", "1e308"};
  for (const std::string& key : keys) {
    for (const char* value : values) {
      // Par_m and Par_tau are not among the required lists, so they are added with a value of 1
      // that the replacement below can find.
      std::string text = OneHorizon(key == "Par_m" || key == "Par_tau" ? key + " = 1;" : "");
      const size_t at = text.find(key + " = ");
      const size_t end = text.find(';', at);
      // The piece from the key up to its semicolon is exchanged, and the semicolon stays to end
      // the list. For alpha and 1e10, "alpha = 2" becomes "alpha = 1e10".
      text.replace(at, end - at, key + " = " + value);
      soil_table_entry e(2);
      const int code = ReadNew(e, text);
      // A refusal is a valid outcome if it has code 29 and names the key. The lookups are then
      // skipped, since the read did not finish the entry.
      if (code != 0) {
        EXPECT_EQ(code, 29) << text;
        EXPECT_NE(Console().find(key), std::string::npos) << text << "\n" << Console();
        continue;
      }
      for (int32_t l = 1; l <= e.layers_total; ++l) {
        // The fractions include both ends of the curve and points close to them, where extreme
        // parameters are most likely to leave the range of a double.
        for (double f : {0.0, 0.001, 0.3, 0.9, 0.999, 1.0}) {
          const double theta = e.theta_res[l] + f * (e.theta_sat[l] - e.theta_res[l]);
          // The range 0, 0 is empty, so the lookups work on the soil's own water contents.
          const double psi = e.SuctionFromTheta(l, theta, 0, 0);
          const double k = e.RelConductivity(l, theta, 1, 0, 0);
          EXPECT_TRUE(std::isfinite(psi) && std::isfinite(e.ThetaFromSuction(l, psi, 0, 0))) << text;
          // Both comparisons are false for a NaN, so this line also rejects a conductivity that is
          // not a number.
          EXPECT_TRUE(k >= 0 && k <= 1) << text << ": " << k;
        }
      }
    }
  }
}

TEST_F(SoilEntryTest, ShortListsRepeatTheirLastValue) {
  soil_table_entry e(1);
  double values[7] = {};
  // The layer list is set by hand because ReadLayerList spreads the horizon values by it: three
  // horizons of two layers each, with the sum of 6 in front.
  e.layers = {6, 2, 2, 2};
  e.layers_total = 6;
  EXPECT_EQ(soil_table_entry::ReadLayerList(e, "{ Par_tau = 0.4; }", "Par_tau", values, 3), 0);
  // The comparison starts at element 1, the first layer, and leaves out element 0.
  EXPECT_EQ(std::vector<double>(values + 1, values + 7), (std::vector<double>{0.4, 0.4, 0.4, 0.4, 0.4, 0.4}));
  // An item that is no number counts 0 and is reported as the first layer of its horizon.
  EXPECT_EQ(soil_table_entry::ReadLayerList(e, "{ Par_tau = 0.4 x 0.6; }", "Par_tau", values, 3), 3);
  EXPECT_EQ(std::vector<double>(values + 1, values + 7), (std::vector<double>{0.4, 0.4, 0, 0, 0.6, 0.6}));
  // The last occurrence of the key counts.
  EXPECT_EQ(soil_table_entry::ReadLayerList(e, "{ Par_tau = 0.4; Par_tau = 0.7 0.8; }", "Par_tau", values, 3),
            0);
  EXPECT_EQ(std::vector<double>(values + 1, values + 7), (std::vector<double>{0.7, 0.7, 0.8, 0.8, 0.8, 0.8}));
  double value = -1;
  soil_table_entry::ReadValue("{ maxratio = 5; maxratio = 6; }", "maxratio", value);
  // For a single value the first occurrence counts, unlike for the lists above.
  EXPECT_EQ(value, 5);
  soil_table_entry::ReadValue("{ maxratio = many; }", "maxratio", value);
  // A key that is present but holds no number sets the value to 0 and does not keep the earlier 5.
  EXPECT_EQ(value, 0);
}

}  // namespace

/*
 * Checks landuse_table_entry from reading to lookup. A test composes the text of one table entry,
 * lets ReadNewFormat or ReadOldFormat fill an entry from it, and compares the getters, the value
 * checks or the parameters interpolated for a day with expected numbers. Faults show up as a
 * thrown int and as text written through a DiagStream into a string stream, and the tests look at
 * both. Lookups that depend on the state of a cell need SetLinks first, because the start days and
 * forcing sums lie in arrays owned by the test. The last test repeats lookups on several threads
 * and expects the serial results.
 */
#include "tables/landuse_table_entry.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

using lp = landuse_parameter;

// Holds the console that the reads and lookups write to and the helpers that build entries. gtest
// constructs a new fixture for each test, so text caught in one test cannot leak into the
// expectations of the next.
class LanduseEntryTest : public testing::Test {
 protected:
  LanduseEntryTest() : dir_("landuse_entry"), diag_(console_, "d.xml", 4) {}

  // A brace entry of land use 3 with the required scalar keys and the given further keys.
  landuse_table_entry Brace(const std::string& keys, const std::string& method = "VariableDayCount") {
    // The 1 is only the code before the read. The text starts with 3, and that is the code found
    // afterwards; a text without a code keeps the constructor's number, as the message with code 4
    // in UnknownMethodWordAndMissingCodeEndTheRead shows.
    landuse_table_entry entry(1);
    // The method is handed over twice, as a word inside the text and as an argument. Both come
    // from the same parameter here, so they cannot disagree.
    landuse_table_entry::ReadNewFormat(entry, &diag_, Text(keys, method), method);
    return entry;
  }
  // The further keys land between the three scalar keys and the closing brace, so each of them has
  // to bring its own semicolon. Code 3 and the final line break come back literally in many
  // expected messages; changing either here means changing those strings too.
  static std::string Text(const std::string& keys, const std::string& method = "VariableDayCount") {
    return "3 meadow { method = " + method + ";\n  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;\n  " +
           keys + " }\n";
  }
  // Fixpoints 100 and 200 with the values 1 and 3 in every list.
  landuse_table_entry TwoFixpoints(const std::string& altDep) {
    // With 1 on day 100 and 3 on day 200 the result tells where a day lies between the fixpoints:
    // 2 is exactly halfway. Unlike kFourFixpointLists this text also gives an n-factor list, which
    // the n-factor tests rely on.
    return Brace(
        "JulDays = 100 200; Albedo = 1 3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 3; RootDepth = 1 3;"
        " n-factor = 1 3; AltDep = " +
        altDep + ";");
  }
  // The int thrown by f (0 when none), with the console emptied before.
  template <typename F>
  int CodeOf(F&& f) {
    return ThrownCode(console_, f);
  }
  // Works on a copy of the stream's text and empties nothing, so output piles up until the next
  // CodeOf. After several reads in a row it returns what all of them wrote.
  std::string Console() { return ConsoleText(console_.str()); }

  ScratchDir dir_;
  // Has to be declared before diag_: members are constructed in the order of their declaration,
  // and the constructor of diag_ is given this stream.
  std::ostringstream console_;
  DiagStream diag_;
};

// Lists of the fixpoint parameters all with one value per fixpoint.
const char* kFourFixpointLists =
    "Albedo = 0.2 0.2 0.2 0.2; rsc = 80 70 60 50; LAI = 0.5 0.5 5 0.5; Z0 = 0.1 0.1 0.1 0.1;"
    " VCF = 0.5 0.5 0.5 0.5; RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0 0 0;";

// kFourFixpointLists with the lists that replaced names ("key = values;" each) put in their place.
std::string WithLists(const std::string& replaced) {
  // Works on a copy, so the shared constant stays as it is for the next case. With an empty
  // argument the loop does not run and the four-fixpoint lists come back unchanged.
  std::string lists = kFourFixpointLists;
  size_t from = 0;
  while (from < replaced.size()) {
    // One past the semicolon, so the piece keeps its own end. For "LAI = 0 0 0 0;" from is 0 and
    // end is 14. A last list without a semicolon breaks the loop's precondition: npos + 1 is 0,
    // and from would not move forward.
    const size_t end = replaced.find(';', from) + 1;
    const std::string list = replaced.substr(from, end - from);
    const size_t keyBegin = list.find_first_not_of(' ');
    // The key is cut out together with the blank behind it. Searching for "rsc " instead of "rsc"
    // keeps a key from matching the beginning of a longer one.
    const std::string key = list.substr(keyBegin, list.find(' ', keyBegin) + 1 - keyBegin);
    const size_t inside = lists.find(" " + key);
    // The search asks for a blank before the key as well, so that only whole keys match. Albedo
    // opens the text and has no blank before it, hence the separate comparison at position 0; for
    // the other keys one is added to step over that blank. npos is passed on untouched, because
    // npos + 1 would look like position 0.
    const size_t at = lists.compare(0, key.size(), key) == 0 ? 0 : inside == std::string::npos ? inside : inside + 1;
    if (at == std::string::npos) {
      lists += " " + list.substr(keyBegin);  // a list that kFourFixpointLists leaves out
    } else {
      // Replaces the old list from its key up to and including its semicolon. The new piece ends
      // in a semicolon too, so the lists behind it stay separated.
      lists.replace(at, lists.find(';', at) + 1 - at, list.substr(keyBegin));
    }
    // Moves on to the next piece. A blank after the semicolon stays at the front of that piece and
    // is skipped through keyBegin.
    from = end;
  }
  return lists;
}

// --- reading ---

TEST_F(LanduseEntryTest, BraceEntryTakesItsKeysAndTheDefaultsOfTheMissingOnes) {
  // Only the required keys are given, with two fixpoints, so the remaining expectations of the
  // test are the defaults. The values differ between the two fixpoints, which lets the test see
  // which of them element 0 repeats.
  landuse_table_entry e = Brace(
      "JulDays = 100 250; Albedo = 0.2 0.25; rsc = 80 60; LAI = 1 4;\n"
      "  Z0 = 0.02 0.1; VCF = 0.6 0.9; RootDepth = 0.3 0.6; AltDep = 0.025 -0.025;");
  EXPECT_EQ(e.code(), 3);
  EXPECT_EQ(e.name(), "meadow");
  // The methods are numbered from the old format on: 1 for an old-format line, 2 for
  // VariableDayCount and 3 to 6 for DynamicPhenology_1 to DynamicPhenology_4, as the other reading
  // tests confirm.
  EXPECT_EQ(e.GetMethod(), 2);
  EXPECT_EQ(e.GetFixpointCount(), 2);
  EXPECT_EQ(e.GetTStart(), -1);
  EXPECT_EQ(e.GetDynPending(), 0);
  EXPECT_EQ(e.RootDist(), 1.0);
  EXPECT_EQ(e.TReduWet(), 0.95);
  EXPECT_EQ(e.HReduDry(), 3.45);
  EXPECT_EQ(e.LimitReduWet(), 0);
  EXPECT_EQ(e.ETPHamonFactor(), 1);
  EXPECT_EQ(e.IntercepCap(), -1);
  EXPECT_EQ(e.GetInternalMask(), 255);
  EXPECT_EQ(e.GetUseInternalParameters(), "11111111");
  EXPECT_EQ(e.GetStartVegetationPeriodForBalance(), 0);
  EXPECT_EQ(e.GetStopVegetationPeriodForBalance(), 0);
  EXPECT_EQ(e.GetJDVegetationResetForBalance(), -1);
  EXPECT_EQ(e.GetJDVegetationWriteForBalance(), -1);
  // Fixpoints count from 1. Element 0 is the last fixpoint moved back by one year, here 250 - 366
  // = -116, so a day before the first fixpoint also has a left neighbour to interpolate from.
  EXPECT_EQ(e.GetJulDay(0), 250 - 366);
  EXPECT_EQ(e.GetJulDay(1), 100);
  EXPECT_EQ(e.GetJulDay(2), 250);
  // The element after the last fixpoint reads as -1, a negative day that can stand for the end of
  // the list.
  EXPECT_EQ(e.GetJulDay(3), -1);
  // Element 0 repeats the last fixpoint here as well, which is why -0.025 comes before 0.025. An
  // index beyond the fixpoints gives 0, that is no shift with altitude.
  EXPECT_EQ(e.GetAltDep(0), -0.025);
  EXPECT_EQ(e.GetAltDep(1), 0.025);
  EXPECT_EQ(e.GetAltDep(5), 0);
  EXPECT_EQ(e.GetForcingThreshold(1), -1);  // method 2
  struct List {
    lp parameter;
    std::vector<double> values;  // elements 0..n
  };
  // Each list starts with the value of its last fixpoint, then come the given ones: Albedo 0.2
  // 0.25 is kept as 0.25, 0.2, 0.25. The last five rows were not in the text and show the default
  // repeated in each element, with -9999.9 for an n-factor that is not given.
  const List lists[] = {{lp::Albedo, {0.25, 0.2, 0.25}},
                        {lp::rsc, {60, 80, 60}},
                        {lp::LAI, {4, 1, 4}},
                        {lp::Z0, {0.1, 0.02, 0.1}},
                        {lp::VCF, {0.9, 0.6, 0.9}},
                        {lp::RootDepth, {0.6, 0.3, 0.6}},
                        {lp::rs_interception, {20, 20, 20}},
                        {lp::rs_evaporation, {200, 200, 200}},
                        {lp::SR_StemDiameter, {0.01, 0.01, 0.01}},
                        {lp::SR_ResidCovrg, {0.01, 0.01, 0.01}},
                        {lp::n_factor, {-9999.9, -9999.9, -9999.9}}};
  for (const List& list : lists) {
    const double* values = e.GetValues(list.parameter);
    // An assertion that ends the test, because the loop below reads through this pointer.
    ASSERT_NE(values, nullptr) << static_cast<int>(list.parameter);
    for (size_t i = 0; i < list.values.size(); ++i) {
      EXPECT_EQ(values[i], list.values[i]) << static_cast<int>(list.parameter) << " element " << i;
    }
  }
  // The forcing thresholds get no default list under this method, so the pointer is null, while
  // GetForcingThreshold answers -1 for the same entry.
  EXPECT_EQ(e.GetValues(lp::ForcingThreshold), nullptr);
  int32_t tillageCount = -1;
  const int32_t* tillage = nullptr;
  e.SoilTillage(tillageCount, tillage);
  EXPECT_EQ(tillageCount, 0);
  // Even with a count of 0 the list can be read: its element 0 holds -9999. Callers get a pointer
  // to an existing element rather than null.
  EXPECT_EQ(tillage[0], -9999);
  EXPECT_EQ(e.SR_cultivation(), 3);
  EXPECT_EQ(e.SR_CropDistX(), 0.3);
  EXPECT_EQ(e.SR_CropDistY(), 0.3);
  EXPECT_EQ(e.SR_K_ST(), 10.0);
  EXPECT_EQ(e.SR_C_WR(), 1.5);
  double a = 0, b = 0, c = 0;
  e.SR_rough_coeff1(a, b, c);
  EXPECT_EQ(a, 0.0198);
  EXPECT_EQ(b, 0.712);
  EXPECT_EQ(c, 0.142);
  e.SR_rough_coeff2(a, b, c);
  EXPECT_EQ(a, 0.0198);
  EXPECT_EQ(e.nf_freezing(), -9999.9);
  EXPECT_EQ(e.nf_thawing(), -9999.9);
  // Defaults of these keys are taken silently. That differs from the DP2 offsets, whose defaults
  // are announced on the console.
  EXPECT_EQ(Console(), "");
}

TEST_F(LanduseEntryTest, BraceEntryReadsOptionalKeysInAnyOrderAndOnAnyLine) {
  // The n-factor list comes before JulDays, so the number of fixpoints is still unknown when the
  // text reaches it; the result must not depend on that order. A list may also run over a line
  // end, and commas and blanks mix freely.
  landuse_table_entry e = Brace(
      "SR_rough_coeff2 = 4 5 6; nf_thawing = 0.7; n-factor = 0.9\n 0.8 0.7 0.6; JulDays = 15, 105,196,288;\n"
      "SR_cultivation = nonconserving; SoilTillage = 100, 250; useInternalParameters = 0011;\n"
      "rsc = 1 2 3 4; Albedo = 1 2 3 4; LAI = 1 2 3 4; Z0 = 1 2 3 4; VCF = 1 2 3 4; RootDepth = 1 2 3 "
      "4;\n"
      "AltDep = 0 0 0 0; IntercepCap = 0.4; ETPHamonFactor = 1.2; LimitReduWet = 0.3; SR_K_ST = 25;\n"
      "JDVegetationResetForBalance = 300; StartVegetationPeriodForBalance = 2; SR_rough_coeff1 = 1 2 3;\n"
      "rs_interception = 30 31 32 33; nf_freezing = 0.6;");
  ASSERT_EQ(e.GetFixpointCount(), 4);
  EXPECT_EQ(e.GetJulDay(1), 15);
  EXPECT_EQ(e.GetJulDay(4), 288);
  EXPECT_EQ(e.GetValues(lp::rsc)[4], 4);
  EXPECT_EQ(e.GetValues(lp::rsc)[0], 4);
  EXPECT_EQ(e.GetValues(lp::rs_interception)[0], 33);
  EXPECT_EQ(e.GetValues(lp::n_factor)[1], 0.9);
  EXPECT_EQ(e.GetValues(lp::n_factor)[2], 0.8);
  EXPECT_EQ(e.SR_cultivation(), 2);
  // The first character stands for 128, the second for 64 and so on. In "0011" the third and
  // fourth are set, which gives 32 + 16 = 48.
  EXPECT_EQ(e.GetInternalMask(), 48);
  EXPECT_EQ(e.GetUseInternalParameters(), "0011");
  // The test of a mask returns the bits themselves, 16 and not 1, so a caller should compare with
  // 0 rather than with 1.
  EXPECT_EQ(e.TestInternalMask(16), 16);
  EXPECT_EQ(e.TestInternalMask(128), 0);
  EXPECT_EQ(e.IntercepCap(), 0.4);
  EXPECT_EQ(e.ETPHamonFactor(), 1.2);
  EXPECT_EQ(e.LimitReduWet(), 0.3);
  EXPECT_EQ(e.SR_K_ST(), 25);
  EXPECT_EQ(e.GetJDVegetationResetForBalance(), 300);
  EXPECT_EQ(e.GetStartVegetationPeriodForBalance(), 2);
  EXPECT_EQ(e.nf_freezing(), 0.6);
  EXPECT_EQ(e.nf_thawing(), 0.7);
  double a = 0, b = 0, c = 0;
  e.SR_rough_coeff1(a, b, c);
  // The weights 1, 10 and 100 put all three coefficients into one number: 1 + 20 + 300 = 321. Two
  // swapped coefficients would give another sum, and likewise 4 + 50 + 600 = 654 for the second
  // set.
  EXPECT_EQ(a + 10 * b + 100 * c, 321);
  e.SR_rough_coeff2(a, b, c);
  EXPECT_EQ(a + 10 * b + 100 * c, 654);
  int32_t count = 0;
  const int32_t* days = nullptr;
  e.SoilTillage(count, days);
  ASSERT_EQ(count, 2);
  // Tillage days are stored like the fixpoint days, with the last day of the year before in
  // element 0: 250 - 366 = -116. The count leaves that element out, so the given days are 1 to
  // count.
  EXPECT_EQ(days[0], 250 - 366);
  EXPECT_EQ(days[1], 100);
  EXPECT_EQ(days[2], 250);
}

TEST_F(LanduseEntryTest, DayListsAcceptBlanksCommasAndLineBreaks) {
  // The last form has a line break between the final day and the semicolon. It must not add an
  // empty fifth day, which would no longer match the four values in each list.
  for (const char* days : {"15 105 196 288", "15,105,196,288", "15, 105,\n 196\t288", "15 105 196 288\n"}) {
    landuse_table_entry e = Brace(std::string("JulDays = ") + days + ";" + kFourFixpointLists);
    ASSERT_EQ(e.GetFixpointCount(), 4) << days;
    EXPECT_EQ(e.GetJulDay(3), 196) << days;
    EXPECT_EQ(e.GetJulDay(0), 288 - 366) << days;
  }
}

// Counting starts at the first 0 or 1, so the blanks and the x in " x10000001" are passed over and
// the result is 128 + 1 = 129. After that a blank takes up a position: "1 1" sets the first and
// the third, 128 + 32 = 160. A ninth character changes nothing.
TEST_F(LanduseEntryTest, InternalMaskCountsEveryCharacterPosition) {
  struct Case {
    const char* value;
    int32_t mask;
  };
  for (const Case& c : {Case{"0011", 48}, Case{"1", 128}, Case{"1 1", 160}, Case{" x10000001", 129},
                        Case{"111111110", 255}}) {
    landuse_table_entry e = Brace(std::string("useInternalParameters = ") + c.value + "; JulDays = 100 150 200 250;" +
                                  kFourFixpointLists);
    EXPECT_EQ(e.GetInternalMask(), c.mask) << c.value;
  }
}

// The words overlap as text: "nonconserving" contains "conserving" and still has to give 2, and
// "other nonconserving" has to give 3. A change in the order of the comparisons would shift these
// results.
TEST_F(LanduseEntryTest, CultivationWordsAreTestedInOrder) {
  struct Case {
    const char* value;
    int32_t cultivation;
  };
  for (const Case& c :
       {Case{"conserving", 1}, Case{"nonconserving", 2}, Case{"other", 3}, Case{"other nonconserving", 3}}) {
    landuse_table_entry e =
        Brace(std::string("SR_cultivation = ") + c.value + "; JulDays = 1 2 3 4;" + kFourFixpointLists);
    EXPECT_EQ(e.SR_cultivation(), c.cultivation) << c.value;
  }
}

TEST_F(LanduseEntryTest, DynamicPhenologyEntriesTakeTheirMethodKeys) {
  const std::string phenology =
      "F* = 250; DP1_t1_dorm = 10; DP1_T_Bf = 5.5; JDReset_TStart = 300; maxStartJDforDP1 = 150;"
      " StressFactorDynPhen = 0.2;";
  // The negative second day marks the start of the season, which is found during the run. The 30
  // behind it is no day of the year but counts from that start.
  landuse_table_entry one =
      Brace("JulDays = 1, -1, 30, 366;" + phenology + kFourFixpointLists, "DynamicPhenology_1");
  EXPECT_EQ(one.GetMethod(), 3);
  // The position of the negative day, counted from 1. It is 0 for an entry without such a day, as
  // for the third entry below.
  EXPECT_EQ(one.GetDynFixpoint(), 2);
  // The season's start is not known after reading, and -1 says so.
  EXPECT_EQ(one.GetTStart(), -1);
  EXPECT_EQ(one.GetPhenology().FStar, 250);
  EXPECT_EQ(one.GetPhenology().DP1_t1_dorm, 10);
  EXPECT_EQ(one.GetPhenology().DP1_T_Bf, 5.5);
  EXPECT_EQ(one.GetPhenology().JDReset_TStart, 300);
  EXPECT_EQ(one.GetPhenology().maxStartJDforDP1, 150);
  EXPECT_EQ(one.GetPhenology().StressFactorDynPhen, 0.2);

  landuse_table_entry two =
      Brace("JulDays = 1, -1, 30, 366;" + phenology +
                "DP2_t0_dorm = 1; DP2_t1_dorm = 2; DP2_T_Bf = 3; DP2_T_Bc = 4; DP2_Par_a = 5;"
                " DP2_Par_b = 6;" +
                kFourFixpointLists,
            "DynamicPhenology_2");
  EXPECT_EQ(two.GetMethod(), 4);
  EXPECT_EQ(two.GetPhenology().DP2_Par_b, 6);
  EXPECT_EQ(two.GetPhenology().DP2_Offset_1, -3.4);
  EXPECT_EQ(two.GetPhenology().DP2_Offset_2, 12);
  // Nothing has emptied the console since the test began, so this comparison also shows that
  // reading the first entry wrote nothing. The two offsets are the keys of the second entry that
  // were left out.
  EXPECT_EQ(Console(),
            "parameter \"DP2_Offset_1\" not found for land use 3; Using default of -3.4\n"
            "parameter \"DP2_Offset_2\" not found for land use 3; Using default of 12\n");

  // This method does without F* and without a negative day. Its days must run from 1 to 366, and a
  // fixpoint may carry a forcing threshold instead; -1 means it has none, so here only fixpoint 2
  // has one.
  landuse_table_entry three = Brace(
      "JulDays = 1 120 200 366; DP1_t1_dorm = 10; DP1_T_Bf = 5.5; JDReset_TStart = 300; maxStartJDforDP1 = "
      "150;"
      " ForcingThreshold = -1 100 -1 -1;" +
          std::string(kFourFixpointLists),
      "DynamicPhenology_3");
  EXPECT_EQ(three.GetMethod(), 5);
  EXPECT_EQ(three.GetDynFixpoint(), 0);
  EXPECT_EQ(three.GetForcingThreshold(2), 100);
  // Element 0 repeats the threshold of the last fixpoint, which is -1 here; index 5 lies beyond
  // the four fixpoints and gives -1 too.
  EXPECT_EQ(three.GetForcingThreshold(0), -1);
  EXPECT_EQ(three.GetForcingThreshold(5), -1);

  landuse_table_entry four =
      Brace("JulDays = 1, -1, 30, 366;" + phenology +
                "DP4_t0_dorm = 1; DP4_t1_dorm = 2; DP4_T0 = 3; DP4_T1 = 4; DP4_Par_a = 5; DP4_Par_b = 6;"
                " DP4_T_xylstop = 7; DP4_t_xs1 = 8; DP4_SPSLF = 9;" +
                kFourFixpointLists,
            "DynamicPhenology_4");
  EXPECT_EQ(four.GetMethod(), 6);
  EXPECT_EQ(four.GetDynFixpoint(), 2);
  EXPECT_EQ(four.GetPhenology().DP4_T_xylstop, 7);
  EXPECT_EQ(four.GetPhenology().DP4_SPSLF, 9);
}

// A faulty entry ends with the same closing entry and the same code 29; what differs is the line
// before it that names the fault. The order of the checks is part of what is tested, because
// several texts contain more than one fault and only the first may be named.
TEST_F(LanduseEntryTest, FaultyBraceEntriesNameTheirFaultAndThrow29) {
  const std::string lists = kFourFixpointLists;
  const std::string tail = ": some values could not be read\n";
  struct Case {
    std::string keys;
    const char* method;
    std::string firstEntry;  // "" when only the entry-failure entry is written
  };
  // For DynamicPhenology_3 the days are checked before the phenology keys: "2 120 366" lacks
  // DP1_t1_dorm too, yet the complaint is about the first day. The days are also checked before
  // the list lengths, since "1 120 365" comes with four values per list and is refused for its
  // last day. A missing JulDays or rsc has no line of its own and leaves only the closing entry.
  const Case cases[] = {
      {"JulDays = 1 2 3 4;" + lists, "DynamicPhenology_1", "parameter \"F*\" not found for land use 3\n"},
      {"JulDays = 1 -1 3 4; F* = 1;" + lists, "DynamicPhenology_1",
       "parameter \"DP1_t1_dorm\" not found for land use 3\n"},
      {"JulDays = 1 120 365; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1;" +
           lists,
       "DynamicPhenology_3",
       "Error in Landuse Table (Code: 3): for Method DynamicPhenology_3 the last sample day (JulDay) must be "
       "366 and "
       "not 365\n"},
      {"JulDays = 2 120 366;" + lists, "DynamicPhenology_3",
       "Error in Landuse Table (Code: 3): for Method DynamicPhenology_3 the first sample day (JulDay) must "
       "be 1 and "
       "not 2\n"},
      {"JulDays = 1 100 200 -5; F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 "
       "= 1;" +
           lists,
       "DynamicPhenology_1",
       "parameter \"JulDays\" of land use 3 with method DynamicPhenology_1 needs a negative day (the dynamic "
       "start) "
       "before its last day\n"},
      {"SR_cultivation = none; JulDays = 1 2 3 4;" + lists, "VariableDayCount",
       "no valid value for parameter \"SR_cultivation\" for land use 3\n"},
      {"JulDays = 1 2 3 4; Albedo = 0.1 0.2; rsc = 1 2 3 4; LAI = 1 1 1 1;", "VariableDayCount",
       "parameter \"Albedo\" of land use 3 has 2 values where 4 are needed\n"},
      // A value more than days: a day or a value lost or added.
      {"JulDays = 1 2 3 4; Albedo = 0.1 0.2 0.3 0.4 0.5; rsc = 1 2 3 4;", "VariableDayCount",
       "parameter \"Albedo\" of land use 3 has 5 values where 4 are needed\n"},
      {"SR_rough_coeff2 = 1 2 3 4; JulDays = 1 2 3 4;" + lists, "VariableDayCount",
       "parameter \"SR_rough_coeff2\" of land use 3 has 4 values where 3 are needed\n"},
      {"SR_rough_coeff1 = 1 2; JulDays = 1 2 3 4;" + lists, "VariableDayCount",
       "parameter \"SR_rough_coeff1\" of land use 3 has 2 values where 3 are needed\n"},
      {"JulDays = ;" + lists, "VariableDayCount", "parameter \"JulDays\" of land use 3 has no day\n"},
      {"JulDays = 1 x 3;" + lists, "VariableDayCount",
       "parameter \"JulDays\" of land use 3: \"x\" is not a day\n"},
      {"IntercepCap 0.5; JulDays = 1 2 3 4;" + lists, "VariableDayCount",
       "parameter \"IntercepCap\" of land use 3 has no \"=\" after it\n"},
      {"useInternalParameters = yes; JulDays = 1 2 3 4;" + lists, "VariableDayCount", ""},
      {"Albedo = 1 2 3 4;", "VariableDayCount", ""},                     // no JulDays
      {"JulDays = 1 2 3 4; Albedo = 1 2 3 4;", "VariableDayCount", ""},  // no rsc
      {"JulDays = 1 2 3 366;" + lists, "DynamicPhenology_3",
       "parameter \"DP1_t1_dorm\" not found for land use 3\n"},
  };
  for (const Case& c : cases) {
    // A new entry for each case, so that nothing read by an earlier case can fill a gap in this
    // one.
    landuse_table_entry entry(1);
    const std::string text = Text(c.keys, c.method);
    EXPECT_EQ(CodeOf([&] { landuse_table_entry::ReadNewFormat(entry, &diag_, text, c.method); }), 29)
        << c.keys;
    // The closing entry repeats the text from the opening brace on. That text already ends in a
    // line break and the entry adds another, hence the extra one here.
    EXPECT_EQ(Console(), c.firstEntry + "landuse table code 3" + tail + text.substr(text.find('{')) + "\n")
        << c.keys;
  }
}

// These values are read without a throw; the complaint is only returned as text by ValueProblem.
// An empty string means that no value is out of its range. Ranges include their ends: an albedo of
// 0 or 1 and a leaf area index of 0 pass. A cover of 1.5 passes as well, while 50 is taken for a
// percentage.
TEST_F(LanduseEntryTest, ValueProblemNamesTheFirstValueItsQuantityDoesNotAllow) {
  struct Case {
    std::string lists;  // replaces the lists of kFourFixpointLists that it names
    std::string problem;
  };
  const Case cases[] = {
      {"", ""},
      {"Albedo = 0 1 0.5 0.2;", ""},
      {"LAI = 0 0 0 0;", ""},
      {"Albedo = 0.2 1.5 0.2 0.2;", "parameter \"Albedo\" of land use 3: value 2 of 4 is 1.5; it must lie in [0, 1]"},
      {"Albedo = -0.1 0.2 0.2 0.2;", "parameter \"Albedo\" of land use 3: value 1 of 4 is -0.1; it must lie in [0, 1]"},
      {"LAI = 1 1 -1 1;", "parameter \"LAI\" of land use 3: value 3 of 4 is -1; it must be 0 or more"},
      {"VCF = 0.5 0.5 0.5 1.2;", ""},  // the parameter grids cut the vegetation cover to 1
      {"VCF = 0.5 0.5 0.5 1.5; RootDepth = 0 0 0.5 0.5; Z0 = 0 0.1 0.1 0.1; rsc = 0 0 0 0;", ""},
      {"VCF = 50 60 70 50;",
       "parameter \"VCF\" of land use 3: value 1 of 4 is 50; it must be a fraction in [0, 1], not a percentage"},
      {"VCF = 0.5 -0.1 0.5 0.5;",
       "parameter \"VCF\" of land use 3: value 2 of 4 is -0.1; it must be a fraction in [0, 1], not a percentage"},
      {"RootDepth = 0.5 -0.5 0.5 0.5;",
       "parameter \"RootDepth\" of land use 3: value 2 of 4 is -0.5; it must be 0 or more (a depth in m)"},
      {"Z0 = 0.1 0.1 0.1 -0.01;",
       "parameter \"Z0\" of land use 3: value 4 of 4 is -0.01; it must be 0 or more (a roughness length in m)"},
      {"rsc = 80 -70 60 50;",
       "parameter \"rsc\" of land use 3: value 2 of 4 is -70; it must be 0 or more (a resistance in s/m)"},
      {"rs_interception = 20 20 20 -1;", "parameter \"rs_interception\" of land use 3: value 4 of 4 is -1; it "
                                         "must be 0 or more (a resistance in s/m)"},
      {"Z0 = 0.1 nan 0.1 0.1;",
       "parameter \"Z0\" of land use 3: value 2 is nan; it must be a finite number of magnitude 1e+100 at most"},
      {"rsc = 80 inf 60 50;",
       "parameter \"rsc\" of land use 3: value 2 is inf; it must be a finite number of magnitude 1e+100 at most"},
      // A value that the interpolation between fixpoints would overflow.
      {"LAI = 1e308 1 1 1;",
       "parameter \"LAI\" of land use 3: value 1 is 1e+308; it must be a finite number of magnitude 1e+100 at most"},
  };
  for (const Case& c : cases) {
    // Even nan and inf in a list get through the read and are reported afterwards. Scalar keys
    // behave differently and end the read, see ScalarsThatAreNotFiniteEndTheRead.
    landuse_table_entry e = Brace("JulDays = 100 150 200 250; " + WithLists(c.lists));
    EXPECT_EQ(e.ValueProblem(), c.problem) << c.lists;
  }
  // Old-format lines: 37 values, the albedo first.
  const std::string line =
      " 80 80 80 80 80 80 80 80 80 80 80 80 100 150 200 250 1 2 3 1 0.1 0.1 0.1 0.1 0.5 0.5 0.5 0.5"
      " 0.3 0.3 0.3 0.3 1 3.45";
  // The old format has a single albedo for the whole year. It is spread over the four fixpoints,
  // so the message speaks of value 1 of 4 although the line holds just one.
  landuse_table_entry old(1);
  landuse_table_entry::ReadOldFormat(old, &diag_, "4 field 1.5" + line, 2);
  EXPECT_EQ(old.ValueProblem(), "parameter \"Albedo\" of land use 4: value 1 of 4 is 1.5; it must lie in [0, 1]");
  // The same entry is filled again without free() in between. The empty result shows that the
  // faulty albedo of the previous read is gone.
  landuse_table_entry::ReadOldFormat(old, &diag_, "4 field 0.2" + line, 2);
  EXPECT_EQ(old.ValueProblem(), "");
  // Every month of the monthly resistances counts, not only the first four.
  const std::string rest = line.substr(line.find(" 1 2 3 1 "));
  landuse_table_entry::ReadOldFormat(old, &diag_, "4 field 0.2 80 80 80 80 80 80 80 80 80 80 -80 80 100 150 200 250" + rest, 2);
  EXPECT_EQ(old.ValueProblem(),
            "parameter \"rsc\" of land use 4: value 11 of 12 is -80; it must be 0 or more (a resistance in s/m)");
  landuse_table_entry::ReadOldFormat(old, &diag_, "4 field 0.2 80 80 80 80 80 80 80 80 80 80 80 80 100 250 200 300" + rest, 2);
  EXPECT_EQ(old.ValueProblem(), "parameter \"JulDays\" of land use 4: day 3 of 4 is 200, before day 2 (250); the "
                                "fixpoint days must rise within 0..366");
}

// Equal days are allowed, falling ones are not, and both ends 0 and 366 are included. With a
// dynamic start the negative day and the one after it are left out of the comparison: in "200 -1
// 30 100" the 100 is held against the 200, not against the 30.
TEST_F(LanduseEntryTest, FixpointDaysRiseWithinTheYearApartFromTheDynamicStart) {
  const std::string phenology = "F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1;";
  const std::string order = "; the fixpoint days must rise within 0..366";
  struct Case {
    const char* days;
    const char* method;
    std::string problem;
  };
  const Case cases[] = {
      {"0 150 150 366", "VariableDayCount", ""},  // two fixpoints on one day: a step
      {"100 250 200 300", "VariableDayCount",
       "parameter \"JulDays\" of land use 3: day 3 of 4 is 200, before day 2 (250)" + order},
      {"100 150 200 367", "VariableDayCount", "parameter \"JulDays\" of land use 3: day 4 of 4 is 367" + order},
      {"-1 150 200 250", "VariableDayCount", "parameter \"JulDays\" of land use 3: day 1 of 4 is -1" + order},
      // The dynamic start and the days counted from it.
      {"1 -1 30 366", "DynamicPhenology_1", ""},
      {"200 -1 30 100", "DynamicPhenology_1",
       "parameter \"JulDays\" of land use 3: day 4 of 4 is 100, before day 1 (200)" + order +
           " (apart from the dynamic start and the day after it)"},
  };
  for (const Case& c : cases) {
    // The phenology keys are put into the texts of both methods; VariableDayCount reads such an
    // entry without complaint, so one text serves all cases.
    landuse_table_entry e = Brace(std::string("JulDays = ") + c.days + "; " + phenology + kFourFixpointLists, c.method);
    EXPECT_EQ(e.ValueProblem(), c.problem) << c.days;
  }
}

// Covers values that are allowed but not used as they stand. Only the first one of each list is
// named: the cover of 1.4 and the root depth of 0 at value 3 do not appear. A roughness length of
// 0.01 is kept, so value 4 of Z0 gives no text either. The texts come in the order RootDepth, VCF,
// Z0, which is not the order in the entry.
TEST_F(LanduseEntryTest, ValuesThatTheParameterGridsReplaceAreNamedOncePerList) {
  EXPECT_EQ(Brace("JulDays = 100 150 200 250; " + WithLists("")).ReplacedValues(), std::vector<std::string>{});
  landuse_table_entry e = Brace("JulDays = 100 150 200 250; " +
                                WithLists("RootDepth = 0.005 0.5 0 0.5; VCF = 0.5 1.2 1.4 0.5; Z0 = 0.1 0 0 0.01;"));
  // The same entry has no value problem: a value is either refused here or replaced there, and the
  // two lists must not overlap.
  EXPECT_EQ(e.ValueProblem(), "");
  EXPECT_EQ(e.ReplacedValues(),
            (std::vector<std::string>{
                "parameter \"RootDepth\" of land use 3: value 1 of 4 is 0.005; the parameter grids use 0.01 (the "
                "least root depth)",
                "parameter \"VCF\" of land use 3: value 2 of 4 is 1.2; the parameter grids use 1 (the vegetation "
                "cover is a fraction)",
                "parameter \"Z0\" of land use 3: value 2 of 4 is 0; the parameter grids use 0.01 (a roughness "
                "length of 0 is replaced)"}));
}

// The shape of the root distribution has two limits: below -1 it is refused, from -1 up to but not
// including 0 it is only doubtful. For the interception capacity 0 is a real value, -1 stands for
// not given, and other negative numbers are refused, including -0.3, which lies between the two.
TEST_F(LanduseEntryTest, NegativeRootDistAndIntercepCapAreRefusedOrNamed) {
  struct Case {
    std::string rootDist;     // the value text of "RootDist"
    std::string intercepCap;  // "IntercepCap = ...;", or "" without the key
    double readRootDist;
    double readIntercepCap;
    std::string problem;                // ValueProblem(), the FATAL entry
    std::vector<std::string> doubtful;  // DoubtfulValues(), the WARNING entries
  };
  const std::string refusedShape =
      "; it must be -1 or more (the shape of the root distribution: below -1 the lower part of the root zone "
      "would get negative root weights)";
  const std::string nearSurface =
      "; a negative shape puts more of the roots near the surface than 0 (a root density falling linearly to "
      "the root depth); expected 0 or more unless that is meant";
  const std::string refusedCapacity =
      "; it must be an interception capacity of 0 mm or more per unit of leaf area index (without the key "
      "the interception model's maximum water layer thickness is used)";
  const std::string capacityOf3 = "parameter \"IntercepCap\" of land use 3 is ";
  // Expected only when -1 is written out. Without the key the value is -1 as well but no text is
  // returned, so the value alone does not decide; the entry has to know whether the key was there.
  const std::string notGiven = capacityOf3 +
                               "-1, which stands for a capacity not given; the interception model uses its "
                               "maximum water layer thickness";
  const Case cases[] = {
      {"1.0", "", 1, -1, "", {}},
      {"0", "", 0, -1, "", {}},
      {"-0.5", "", -0.5, -1, "", {"parameter \"RootDist\" of land use 3 is -0.5" + nearSurface}},
      {"-1", "", -1, -1, "", {"parameter \"RootDist\" of land use 3 is -1" + nearSurface}},
      {"-1.01", "", -1.01, -1, "parameter \"RootDist\" of land use 3 is -1.01" + refusedShape, {}},
      {"-3", "", -3, -1, "parameter \"RootDist\" of land use 3 is -3" + refusedShape, {}},
      {"1.0", "IntercepCap = 0.4;", 1, 0.4, "", {}},
      {"1.0", "IntercepCap = 0;", 1, 0, "", {}},  // nothing is intercepted
      {"1.0", "IntercepCap = -1;", 1, -1, "", {notGiven}},
      {"1.0", "IntercepCap = -0.3;", 1, -0.3, capacityOf3 + "-0.3" + refusedCapacity, {}},
      {"1.0", "IntercepCap = -2;", 1, -2, capacityOf3 + "-2" + refusedCapacity, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("RootDist = " + c.rootDist + "; " + c.intercepCap);
    landuse_table_entry e(1);
    // The text is written out here because Text() fixes RootDist at 1.0 and this test has to vary
    // it.
    landuse_table_entry::ReadNewFormat(e, &diag_,
                                       "3 meadow { method = VariableDayCount; RootDist = " + c.rootDist +
                                           "; TReduWet = 0.95; HReduDry = 3.45; JulDays = 100 150 200 250; " +
                                           kFourFixpointLists + " " + c.intercepCap + " }",
                                       "VariableDayCount");
    EXPECT_EQ(Console(), "");  // the table's reader writes the entries
    EXPECT_EQ(e.RootDist(), c.readRootDist);
    EXPECT_EQ(e.IntercepCap(), c.readIntercepCap);
    // A refused value is still stored and readable, as the two comparisons above show. The caller
    // has to ask for the problem; the read does not stop by itself.
    EXPECT_EQ(e.ValueProblem(), c.problem);
    EXPECT_EQ(e.DoubtfulValues(), c.doubtful);
    EXPECT_EQ(e.ReplacedValues(), std::vector<std::string>{});
  }
  // The old format carries RootDist (its 36th value) and no interception capacity.
  const std::string head =
      "4 field 0.2 80 80 80 80 80 80 80 80 80 80 80 80 100 150 200 250 1 2 3 1 0.1 0.1 0.1 0.1"
      " 0.5 0.5 0.5 0.5 0.3 0.3 0.3 0.3 ";
  const struct {
    const char* rootDist;
    std::string problem;
    std::vector<std::string> doubtful;
  } oldCases[] = {
      {"1.5", "", {}},
      {"-0.5", "", {"parameter \"RootDist\" of land use 4 is -0.5" + nearSurface}},
      {"-3", "parameter \"RootDist\" of land use 4 is -3" + refusedShape, {}},
  };
  // The root distribution goes through the same limits whichever format it was read from, so the
  // same message endings are expected, only with land use 4.
  for (const auto& c : oldCases) {
    SCOPED_TRACE(c.rootDist);
    landuse_table_entry old(1);
    landuse_table_entry::ReadOldFormat(old, &diag_, head + c.rootDist + " 3.45", 2);
    EXPECT_EQ(old.IntercepCap(), landuse_table_entry::kIntercepCapNotGiven);
    EXPECT_EQ(old.ValueProblem(), c.problem);
    EXPECT_EQ(old.DoubtfulValues(), c.doubtful);
  }
}

TEST_F(LanduseEntryTest, ScalarsThatAreNotFiniteEndTheRead) {
  for (const char* key : {"IntercepCap", "ETPHamonFactor", "LimitReduWet"}) {
    landuse_table_entry entry(1);
    const std::string text = Text(std::string(key) + " = nan; JulDays = 1 2 3 4;" + kFourFixpointLists);
    // The not-a-number is turned down during the read itself, with the code of an unreadable
    // entry, because the message is written before the throw and no entry is left to ask for
    // problems.
    EXPECT_EQ(CodeOf([&] { landuse_table_entry::ReadNewFormat(entry, &diag_, text, "VariableDayCount"); }), 29);
    EXPECT_NE(Console().find("parameter \"" + std::string(key) + "\" of land use 3 is nan; it must be a finite "
                             "number"),
              std::string::npos)
        << Console();
  }
}

TEST_F(LanduseEntryTest, UnknownMethodWordAndMissingCodeEndTheRead) {
  landuse_table_entry entry(4);
  EXPECT_EQ(CodeOf([&] { landuse_table_entry::ReadNewFormat(entry, &diag_, Text("", "Static"), "Static"); }),
            29);
  // An unknown method is reported with the whole text and without the usual closing entry. The
  // text brings its own line break, so two stand at the end.
  EXPECT_EQ(Console(), "landuse table method unknown " + Text("", "Static") + "\n");
  const std::string text = "meadow { method = VariableDayCount; }";
  // This text starts with the name where the code should be. The message then falls back on the 4
  // given to the constructor.
  EXPECT_EQ(CodeOf([&] { landuse_table_entry::ReadNewFormat(entry, &diag_, text, "VariableDayCount"); }), 29);
  EXPECT_EQ(Console(),
            "landuse table code 4: some values could not be read\n{ method = VariableDayCount; }\n");
}

TEST_F(LanduseEntryTest, LongNamesAreCutWithAWarning) {
  const std::string name(250, 'n');
  landuse_table_entry entry(1);
  landuse_table_entry::ReadNewFormat(entry, &diag_,
                                     "7 " + name +
                                         " { method = VariableDayCount; RootDist = 1; TReduWet = 1;"
                                         " HReduDry = 1; JulDays = 1 2 3 4;" +
                                         kFourFixpointLists + "}",
                                     "VariableDayCount");
  // 250 letters go in and 199 are kept. The read goes on after the warning, which quotes both the
  // full and the shortened name.
  EXPECT_EQ(entry.name(), std::string(199, 'n'));
  EXPECT_EQ(Console(), "landuse table code 7: name \"" + name +
                           "\" is longer than 199 characters; cut to \"" + std::string(199, 'n') + "\"\n");
}

// An old-format line has 37 values: code, name, albedo, twelve monthly resistances, then days,
// leaf area indices, roughness lengths, covers and root depths for four fixpoints each, RootDist
// and HReduDry. That is 3 + 12 + 20 + 2. What the line does not carry must come out filled as
// well.
TEST_F(LanduseEntryTest, OldFormatLineFillsFixpointsMonthsAndTheBraceDefaults) {
  landuse_table_entry e(2);
  landuse_table_entry::ReadOldFormat(
      e, &diag_,
      "5 forest 0.15 10 20 30 40 50 60 70 80 90 100 110 120 105 166 258 350 1 5 5 1"
      " 0.5 1 1 0.5 0.9 0.9 0.9 0.9 0.4 1 1 0.4 1.5 4.0",
      2);
  EXPECT_EQ(e.code(), 5);
  EXPECT_EQ(e.name(), "forest");
  EXPECT_EQ(e.GetMethod(), 1);
  ASSERT_EQ(e.GetFixpointCount(), 4);
  EXPECT_EQ(e.GetJulDay(0), 350 - 366);
  EXPECT_EQ(e.GetJulDay(2), 166);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(e.GetValues(lp::Albedo)[i], 0.15);
  const double* rsc = e.GetValues(lp::rsc);
  const double* evaporation = e.GetValues(lp::rs_evaporation);
  // The monthly list has 14 elements, one more at each end: element 0 repeats December and element
  // 13 January. A day near the turn of the year then finds its neighbour month without a special
  // case.
  EXPECT_EQ(rsc[0], 120);
  EXPECT_EQ(rsc[1], 10);
  EXPECT_EQ(rsc[12], 120);
  EXPECT_EQ(rsc[13], 10);
  // The format has no evaporation resistance of its own, so it takes the canopy values, while the
  // interception resistance is 20 in each month.
  for (int i = 0; i <= 13; ++i) EXPECT_EQ(evaporation[i], rsc[i]);
  for (int i = 0; i <= 13; ++i) EXPECT_EQ(e.GetValues(lp::rs_interception)[i], 20);
  EXPECT_EQ(e.GetValues(lp::LAI)[2], 5);
  EXPECT_EQ(e.GetValues(lp::LAI)[0], 1);
  EXPECT_EQ(e.GetValues(lp::Z0)[4], 0.5);
  EXPECT_EQ(e.GetValues(lp::VCF)[1], 0.9);
  EXPECT_EQ(e.GetValues(lp::RootDepth)[0], 0.4);
  EXPECT_EQ(e.RootDist(), 1.5);
  EXPECT_EQ(e.HReduDry(), 4.0);
  EXPECT_EQ(e.TReduWet(), 0.95);
  EXPECT_EQ(e.LimitReduWet(), 0);
  // The shifts with altitude are fixed for this format: the first two fixpoints move later with
  // height, the last two earlier. Element 0 is again that of the last fixpoint.
  const double altDep[] = {-0.025, 0.025, 0.025, -0.025, -0.025};
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(e.GetAltDep(i), altDep[i]);
  // These three values differ from those of a brace entry without the keys, which has 0, -1 and -1
  // in their place.
  EXPECT_EQ(e.GetStopVegetationPeriodForBalance(), 1000);
  EXPECT_EQ(e.GetJDVegetationResetForBalance(), 1);
  EXPECT_EQ(e.GetJDVegetationWriteForBalance(), 0);
  EXPECT_EQ(e.GetInternalMask(), 255);
  EXPECT_EQ(e.IntercepCap(), -1);
  // Fields that the old format does not carry get the defaults of a brace entry.
  EXPECT_EQ(e.ETPHamonFactor(), 1);
  EXPECT_EQ(e.nf_freezing(), -9999.9);
  EXPECT_EQ(e.GetValues(lp::n_factor)[3], -9999.9);
  EXPECT_EQ(e.GetValues(lp::SR_ResidCovrg)[0], 0.01);
  EXPECT_EQ(e.SR_cultivation(), 3);
  int32_t count = -1;
  const int32_t* days = nullptr;
  e.SoilTillage(count, days);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(days[0], -9999);
  EXPECT_EQ(Console(), "");
}

// The example's forest line with a thirteenth monthly resistance.
constexpr const char* kThirtyEightValues =
    "5 forest 0.15 85 85 85 85 85 85 85 85 85 85 85 85 85 105 166 258 350 1 5 5 1 0.5 1 1 0.5 0.9 0.9 0.9 0.9 "
    "0.4 1 1 0.4 1.5 4";

// The count includes code and name: "5 forest 0.15 85 85 85" holds 6 values. A line with one value
// too many is refused although 37 could be read, because the extra resistance would move
// everything after it by one place and turn an 85 into the first fixpoint day.
TEST_F(LanduseEntryTest, FaultyOldFormatLinesThrow29WithTheLine) {
  struct Case {
    const char* line;
    std::string console;
  };
  const std::string failure = ": some values could not be read\n";
  const Case cases[] = {
      {"3 meadow {", "landuse table code 3" + failure + "3 meadow {\n"},
      {"x meadow 0.1", "landuse table code 2" + failure + "x meadow 0.1\n"},
      {"", "landuse table code 2" + failure + "\n"},
      {"5 forest 0.15 85 85 85",
       "landuse table code 5: the line holds 6 of the 37 values\nlanduse table code 5" + failure +
           "5 forest 0.15 85 85 85\n"},
      {kThirtyEightValues, "landuse table code 5: the line holds more than the 37 values (the 38th is 4)\n"
                           "landuse table code 5" + failure + kThirtyEightValues + "\n"},
  };
  for (const Case& c : cases) {
    landuse_table_entry e(2);
    // A line without a readable code is reported under 2. As soon as a code has been read, the
    // message uses it, as with 3 and 5.
    EXPECT_EQ(CodeOf([&] { landuse_table_entry::ReadOldFormat(e, &diag_, c.line, 2); }), 29) << c.line;
    EXPECT_EQ(Console(), c.console);
  }
}

TEST_F(LanduseEntryTest, FreeReleasesEveryListAndAllowsAnotherRead) {
  landuse_table_entry e = TwoFixpoints("0 0");
  // After free() the getters answer with null and an empty name instead of pointing at released
  // lists, and the entry can be filled again.
  e.free();
  EXPECT_EQ(e.GetJulDays(), nullptr);
  EXPECT_EQ(e.GetValues(lp::Albedo), nullptr);
  EXPECT_EQ(e.name(), "");
  landuse_table_entry empty;
  empty.free();  // nothing allocated
  landuse_table_entry::ReadNewFormat(e, &diag_,
                                     Text("JulDays = 5 6; Albedo = 1 2; rsc = 1 2; LAI = 1 2; Z0 = 1 2;"
                                          " VCF = 1 2; RootDepth = 1 2; AltDep = 0 0;"),
                                     "VariableDayCount");
  EXPECT_EQ(e.GetJulDay(2), 6);
}

// --- dates ---

TEST_F(LanduseEntryTest, DaysOfTheYearFollowTheGregorianCalendar) {
  // Values of tests/fixtures/landuse_table/reference.py (Python's datetime).
  struct Case {
    int day, month, year, dayOfYear;
  };
  // The list holds the century years on purpose: 1900 and 2100 have no 29 February, 2000 and 2400
  // do. So 1 March is day 60 in the first two and day 61 in the others.
  const Case cases[] = {{1, 1, 2001, 1},     {28, 2, 2001, 59}, {1, 3, 2001, 60},    {31, 12, 2001, 365},
                        {29, 2, 2000, 60},   {1, 3, 2000, 61},  {31, 12, 2000, 366}, {1, 3, 1900, 60},
                        {31, 12, 1900, 365}, {1, 3, 2004, 61},  {15, 7, 2004, 197},  {1, 3, 2100, 60},
                        {31, 12, 2100, 365}, {1, 3, 2400, 61},  {31, 12, 2400, 366}};
  landuse_table_entry e = TwoFixpoints("0 0");
  for (const Case& c : cases) {
    EXPECT_EQ(e.GetJulianDay(c.day, c.month, c.year), c.dayOfYear)
        << c.day << "." << c.month << "." << c.year;
    // Every date form converts the same way.
    EXPECT_EQ(e.GetAlbedo(&diag_, c.day, c.month, c.year, 1, 1, 1, 400),
              e.GetAlbedoJD(&diag_, c.dayOfYear, 1, 1, 1, 400));
    EXPECT_EQ(e.GetNFactor(&diag_, c.day, c.month, c.year), e.GetNFactorJD(&diag_, c.dayOfYear));
  }
}

// What counts is the resulting day of the year, not the day of the month alone: 33 December 2001
// would be day 367 and is refused, while 0 January gives day 0 and passes. Day and month are
// 64-bit values, so 5000000000 reaches the check whole.
TEST_F(LanduseEntryTest, DatesOutsideTheYearThrow150WithoutEntry) {
  landuse_table_entry e = TwoFixpoints("0 0");
  struct Case {
    int64_t day, month;
  };
  for (const Case& c : {Case{33, 12}, Case{-1, 1}, Case{1, 13}, Case{1, 0}, Case{5000000000, 1}}) {
    EXPECT_EQ(CodeOf([&] { e.GetJulianDay(c.day, c.month, 2001); }), 150) << c.day << "." << c.month;
    EXPECT_EQ(CodeOf([&] { e.GetLeafAreaIndex(&diag_, c.day, c.month, 2001, 1, 1, 1, 400); }), 150);
  }
  EXPECT_EQ(e.GetJulianDay(0, 1, 2001), 0);
  EXPECT_EQ(Console(), "");
}

// --- parameters at a day ---

TEST_F(LanduseEntryTest, TwoFixpointsInterpolateAcrossTheTurnOfTheYear) {
  // Values of tests/fixtures/landuse_table/reference.py.
  struct Case {
    int32_t day;
    double value;
  };
  landuse_table_entry flat = TwoFixpoints("0 0");
  // The year is a circle. Day 50 lies between day 200 of the year before, 200 - 366 = -166 with
  // value 3, and day 100 with value 1: 216 of 266 days have passed, so 3 - 2 * 216 / 266 = 1.376.
  // Day 250 is 50 days into the same stretch and gives 2.624. With AltDep 0 the altitude has no
  // influence, hence the different ones.
  for (const Case& c : {Case{150, 2.0}, Case{50, 1.3759398496240602}, Case{250, 2.6240601503759398}}) {
    EXPECT_DOUBLE_EQ(flat.GetAlbedoJD(&diag_, c.day, 1, 1, 1, 900), c.value) << c.day;
    EXPECT_DOUBLE_EQ(flat.GetLeafAreaIndexJD(&diag_, c.day, 1, 1, 1, 123), c.value) << c.day;
    EXPECT_DOUBLE_EQ(flat.GetCanopyResistanceJD(&diag_, c.day, 1, 1, 1, 0), c.value) << c.day;
  }
  EXPECT_DOUBLE_EQ(flat.GetAlbedoJD(&diag_, 50, 1, 1, 1, 400), 3 - 2.0 * 216 / 266);
  // At 900 m the shift is (900 - 400) * 0.1 = 50 days, which puts the fixpoints on 150 and 250,
  // with 200 halfway. Across the turn of the year the expected values start from the uncorrected
  // -166: day 50 is 216 days into a stretch of 150 + 166 = 316, so 3 - 2 * 216 / 316 = 1.633.
  landuse_table_entry shifted = TwoFixpoints("0.1 0.1");
  for (const Case& c : {Case{200, 2.0}, Case{50, 1.6329113924050633}, Case{300, 2.367088607594937},
                        Case{120, 1.189873417721519}}) {
    EXPECT_DOUBLE_EQ(shifted.GetRoughnessLengthJD(&diag_, c.day, 1, 1, 1, 900), c.value) << c.day;
    EXPECT_DOUBLE_EQ(shifted.GetRootDepthJD(&diag_, c.day, 1, 1, 1, 900), c.value) << c.day;
  }
  // At 400 m the shift is 0; below, the fixpoints move earlier (truncated towards zero).
  EXPECT_DOUBLE_EQ(shifted.GetVegetationCoverageJD(&diag_, 150, 1, 1, 1, 400), 2.0);
  // The shift is (305 - 400) * 0.1 = -9.5 days and is cut to -9. The fixpoints lie on 91 and 191,
  // and 141 is their middle.
  EXPECT_DOUBLE_EQ(shifted.GetVegetationCoverageJD(&diag_, 141, 1, 1, 1, 305), 2.0);  // 100 - 9, 200 - 9
}

// At 900 m a factor of 0.002 moves day 366 to 367 and fails; -0.006 moves day 1 to -2 and fails as
// well. With -0.004 the day becomes -1 and is still accepted, although the message speaks of 1 to
// 366. At 400 m nothing moves, whatever the factor.
TEST_F(LanduseEntryTest, AltitudeCorrectionAllowsDaysFromMinusOneTo366) {
  struct Case {
    const char* altDep;
    double altitude;
    int code;
    std::string console;
  };
  const std::string fatal = "\n---ERROR--\naltitude correction resulted in a Julian day of ";
  const Case cases[] = {
      {"0 0.002", 900, 152, fatal + "367 for fix point 2 (JD should be between 1 and 366)\n"},
      {"-0.006 0", 900, 152, fatal + "-2 for fix point 1 (JD should be between 1 and 366)\n"},
      {"-0.004 0", 900, 0, ""},
      {"-0.002 0", 900, 0, ""},
      {"0 -0.002", 400, 0, ""},
  };
  for (const Case& c : cases) {
    landuse_table_entry e = Brace(
        "JulDays = 1 366; Albedo = 1 3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 3; RootDepth = 1 3; AltDep "
        "= " +
        std::string(c.altDep) + ";");
    EXPECT_EQ(CodeOf([&] { e.GetAlbedoJD(&diag_, 100, 1, 1, 1, c.altitude); }), c.code) << c.altDep;
    EXPECT_EQ(Console(), c.console);
  }
  landuse_table_entry e = Brace(
      "JulDays = 1 366; Albedo = 1 3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 3;"
      " RootDepth = 1 3; AltDep = -0.004 0;");
  landuse_table_entry::CorrectedDays days;
  // The result is the first fixpoint whose day is not before the day asked for, or the first with
  // a negative day. Fixpoint 1 was moved from 1 to -1 here, so the search stops there at once.
  EXPECT_EQ(e.FindFixpoint(&diag_, 1, -1, 900, days), 1);  // a negative day ends the search
  EXPECT_EQ(days[1], -1);
  EXPECT_EQ(days[0], 0);
  EXPECT_EQ(e.FindFixpoint(&diag_, 366, -1, 400, days), 2);
  // A day after the last fixpoint gives the count plus one, here 3. The caller has to take this as
  // the stretch across the turn of the year.
  EXPECT_EQ(e.FindFixpoint(&diag_, 367, -1, 400, days), 3);
}

TEST_F(LanduseEntryTest, RootDepthNamesTheCellOfAFailedCorrection) {
  landuse_table_entry e = TwoFixpoints("0 0.5");
  // The arguments after the day are layer, i and j, as the message shows with Layer=2, i=7 and
  // j=8. The shift is 500 * 0.5 = 250 days, so fixpoint 2 would fall on day 450.
  EXPECT_EQ(CodeOf([&] { e.GetRootDepthJD(&diag_, 10, 2, 7, 8, 900); }), 152);
  EXPECT_EQ(Console(),
            "\n---ERROR--\naltitude correction resulted in a Julian day of 450 for fix point 2 (JD should be "
            "between 1 and 366)\n"
            "Coordinates: i=7, j=8\nLayer=2\nAltitude=900m\nJulday=10\nLanduse Code=3\nTStart=-1\n");
  EXPECT_EQ(CodeOf([&] { e.GetRootDepth(&diag_, 10, 1, 2001, 2, 7, 8, 900); }), 152);
  EXPECT_EQ(CodeOf([&] { e.GetLeafAreaIndexJD(&diag_, 10, 2, 7, 8, 900); }), 152);
  // The failed leaf area lookup writes the error without the cell. CodeOf emptied the console
  // before that call, so the coordinates of the root depth lookups cannot be in it.
  EXPECT_EQ(Console().find("Coordinates"), std::string::npos);
}

// A monthly value holds on the 15th. From there on the next month gains weight: 20 March is 5 days
// on, 30 + 10 * 5 / 31. Before the 15th the month before still counts: for 10 March 2001 a is 37,
// 37 - 15 = 22 parts go to March and the other 9 of 31 to February. 31 December and 1 January get
// the same value.
TEST_F(LanduseEntryTest, OldMonthlyFormatInterpolatesBetweenTheMiddlesOfTheMonths) {
  landuse_table_entry e(1);
  // rsc of month m is 10 m.
  landuse_table_entry::ReadOldFormat(
      e, &diag_,
      "5 forest 0.15 10 20 30 40 50 60 70 80 90 100 110 120 105 166 258 350 1 5 5 1"
      " 0.5 1 1 0.5 0.9 0.9 0.9 0.9 0.4 1 1 0.4 1.5 4.0",
      2);
  struct Case {
    int64_t day, month, year;
    double value;
  };
  const Case cases[] = {
      {20, 3, 2001, 30 + 10.0 * 5 / 31},
      {10, 3, 2001, (9 * 20 + 22 * 30) / 31.0},  // a = 10 + 28 - 1
      {10, 3, 2004, (8 * 20 + 23 * 30) / 31.0},  // a = 10 + 29 - 1 in a leap year
      {14, 3, 2001, (5 * 20 + 26 * 30) / 31.0},
      {15, 3, 2001, 30},
      {15, 12, 2001, 120},
      {31, 12, 2001, (15 * 120 + 16 * 10) / 31.0},  // towards January
      {1, 1, 2001, (15 * 120 + 16 * 10) / 31.0},    // from December
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(e.GetCanopyResistance(&diag_, c.day, c.month, c.year, 1, 1, 1, 900), c.value)
        << c.day << "." << c.month << "." << c.year;
    EXPECT_DOUBLE_EQ(e.GetEvaporationResistance(&diag_, c.day, c.month, c.year, 1, 1, 1, 900), c.value);
    EXPECT_DOUBLE_EQ(e.GetInterceptionResistance(&diag_, c.day, c.month, c.year, 1, 1, 1, 900), 20);
  }
  // The day-of-year form counts a common year; 366 wraps to 1 and 0 counts as 1.
  EXPECT_DOUBLE_EQ(e.GetCanopyResistanceJD(&diag_, 69, 1, 1, 1, 900), (9 * 20 + 22 * 30) / 31.0);
  EXPECT_DOUBLE_EQ(e.GetCanopyResistanceJD(&diag_, 366, 1, 1, 1, 900), (15 * 120 + 16 * 10) / 31.0);
  EXPECT_DOUBLE_EQ(e.GetCanopyResistanceJD(&diag_, 0, 1, 1, 1, 900), (15 * 120 + 16 * 10) / 31.0);
  // The monthly lookup has codes of its own: 153 for a negative day and 154 for a month outside
  // the year, where the conversion of dates throws 150.
  EXPECT_EQ(CodeOf([&] { e.GetCanopyResistanceJD(&diag_, -1, 1, 1, 1, 900); }), 153);
  EXPECT_EQ(CodeOf([&] { e.GetCanopyResistance(&diag_, 1, 13, 2001, 1, 1, 1, 900); }), 154);
  EXPECT_EQ(Console(), "");
  // The other parameters of the old format use its four fixpoints (AltDep 0.025 .. -0.025).
  EXPECT_DOUBLE_EQ(e.GetLeafAreaIndexJD(&diag_, 166, 1, 1, 1, 400), 5);
  EXPECT_DOUBLE_EQ(e.GetLeafAreaIndexJD(&diag_, 171, 1, 1, 1, 600), 5);  // 166 + trunc(200 * 0.025)
}

TEST_F(LanduseEntryTest, DynamicStartHoldsTheValueBeforeTheSeasonAndMovesTheFixpointsAfterIt) {
  const std::string keys =
      "JulDays = 1, -1, 30, 366; F* = 250; DP1_t1_dorm = 10; DP1_T_Bf = 5; JDReset_TStart = 300;"
      " maxStartJDforDP1 = 150;" +
      std::string(kFourFixpointLists);
  landuse_table_entry e = Brace(keys, "DynamicPhenology_1");
  // Start not determined: from fixpoint 1 on the value of fixpoint 1 for the rest of the year.
  for (int32_t day : {1, 2, 100, 200, 366}) EXPECT_EQ(e.GetLeafAreaIndexJD(&diag_, day, 1, 1, 1, 400), 0.5);

  // A cell whose season started on day 100: the fixpoints are 1, 100, 130, 366.
  double startRow[2] = {0, 100};                  // column 1
  double* startGrid[2] = {nullptr, startRow};     // row 1
  double** phenoStart[2] = {nullptr, startGrid};  // layer 1
  // The entry keeps the pointer and does not copy the days: the change of startRow further down
  // takes effect without another SetLinks. The arrays therefore have to live as long as lookups
  // are made.
  e.SetLinks(nullptr, phenoStart, nullptr, nullptr, 4);
  EXPECT_EQ(e.GetLevelCount(), 4);
  EXPECT_DOUBLE_EQ(e.GetLeafAreaIndexJD(&diag_, 50, 1, 1, 1, 400), 0.5);
  // Day 115 is halfway between the start on day 100 and the fixpoint 30 days after it, so the
  // value is halfway from 0.5 to 5. Day 248 is halfway down again, 118 of the 236 days from 130 to
  // 366.
  EXPECT_DOUBLE_EQ(e.GetLeafAreaIndexJD(&diag_, 115, 1, 1, 1, 400), 0.5 + 4.5 * 15 / 30);
  EXPECT_DOUBLE_EQ(e.GetLeafAreaIndexJD(&diag_, 248, 1, 1, 1, 400), 5 - 4.5 * 118 / 236);
  landuse_table_entry::CorrectedDays days;
  EXPECT_EQ(e.FindFixpoint(&diag_, 115, 100, 400, days), 3);
  EXPECT_EQ(days[2], 100);
  EXPECT_EQ(days[3], 130);
  startRow[1] = 350;  // 350 + 30 lies beyond the year
  // The moved fixpoint would be day 380. That is treated like a failed altitude correction and
  // throws the same code 152.
  EXPECT_EQ(CodeOf([&] { e.GetLeafAreaIndexJD(&diag_, 115, 1, 1, 1, 400); }), 152);
}

TEST_F(LanduseEntryTest, InitDynamicStartSetsTStartWhenTheRunStartsLate) {
  const std::string keys =
      "JulDays = 1, -1, 30, 366; F* = 250; DP1_t1_dorm = 10; DP1_T_Bf = 5; JDReset_TStart = 300;"
      " maxStartJDforDP1 = 150;" +
      std::string(kFourFixpointLists);
  landuse_table_entry early = Brace(keys, "DynamicPhenology_1");
  // 1 February is day 32 and lies before maxStartJDforDP1 = 150, so the start stays open and is
  // marked as pending. 1 July is day 182, too late for that; the start is then set at once, to
  // 120.
  EXPECT_EQ(early.InitDynamicStart(1, 2, 2001), 150);
  EXPECT_EQ(early.GetTStart(), -1);
  EXPECT_EQ(early.GetDynPending(), 1);
  landuse_table_entry late = Brace(keys, "DynamicPhenology_1");
  EXPECT_EQ(late.InitDynamicStart(1, 7, 2001), 120);
  EXPECT_EQ(late.GetTStart(), 120);
  landuse_table_entry plain = TwoFixpoints("0 0");
  EXPECT_EQ(plain.InitDynamicStart(1, 7, 2001), 2);
  EXPECT_EQ(plain.GetDynPending(), 0);
  EXPECT_EQ(CodeOf([&] { late.InitDynamicStart(1, 13, 2001); }), 150);
}

// Per-cell fixpoint days of one cell in layer 1, row 1, column 1.
struct CellState {
  // Indexed by layer, row, column and level, with the levels from 1 on and level 2 not yet
  // determined. The pointers below refer to arrays of the same object, so a copy of a CellState
  // would still point into the original.
  double levels[5] = {0, 1, -1, 200, 366};
  double* levelRow[2] = {nullptr, levels};
  double** levelGrid[2] = {nullptr, levelRow};
  double*** startTimes[2] = {nullptr, levelGrid};
  double forcingRow[2] = {0, 25};
  double* forcingGrid[2] = {nullptr, forcingRow};
  double** forcingSum[2] = {nullptr, forcingGrid};
};

TEST_F(LanduseEntryTest, ForcingThresholdInterpolatesByTheForcingSum) {
  landuse_table_entry e = Brace(
      "JulDays = 1 120 200 366; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1;"
      " ForcingThreshold = -1 100 -1 -1; Albedo = 1 1 1 1; rsc = 1 1 1 1; LAI = 0 4 4 0; Z0 = 1 1 1 1;"
      " VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;",
      "DynamicPhenology_3");
  CellState cell;
  e.SetLinks(cell.startTimes, nullptr, nullptr, cell.forcingSum, 4);
  // Level 2 of the cell is -1, so its day is unknown and the day 60 does not decide. The forcing
  // sum does: 25 of the threshold of 100 is a quarter of the way from 0 to 4.
  EXPECT_DOUBLE_EQ(e.GetLeafAreaIndexJD(&diag_, 60, 1, 1, 1, 400), 1.0);  // a quarter of 0 .. 4
  cell.forcingRow[1] = 100;
  EXPECT_DOUBLE_EQ(e.GetLeafAreaIndexJD(&diag_, 60, 1, 1, 1, 400), 4.0);
  // From here on the cell has a day for the threshold fixpoint, and the lookup goes by days again.
  // Day 283 is 83 of the 166 days from level 3 on day 200 to level 4 on day 366, halfway from 4
  // down to 0.
  cell.levels[2] = 150;  // the threshold fixpoint reached on day 150
  cell.levels[0] = 100;
  EXPECT_DOUBLE_EQ(e.GetLeafAreaIndexJD(&diag_, 175, 1, 1, 1, 400), 4.0);
  EXPECT_DOUBLE_EQ(e.GetLeafAreaIndexJD(&diag_, 283, 1, 1, 1, 400), 2.0);
  // The altitude is not applied again to per-cell days.
  EXPECT_DOUBLE_EQ(e.GetLeafAreaIndexJD(&diag_, 283, 1, 1, 1, 2000), 2.0);
}

TEST_F(LanduseEntryTest, UndeterminedCellLevelEndsTheSearch) {
  landuse_table_entry e = Brace(
      "JulDays = 1, -1, 30, 366; F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1;"
      " maxStartJDforDP1 = 1; DP4_t0_dorm = 1; DP4_t1_dorm = 2; DP4_T0 = 3; DP4_T1 = 4; DP4_Par_a = 5;"
      " DP4_Par_b = 6; DP4_T_xylstop = 7; DP4_t_xs1 = 8; DP4_SPSLF = 9; Albedo = 1 1 1 1; rsc = 1 1 1 1;"
      " LAI = 1 2 6 1; Z0 = 1 1 1 1; VCF = 1 1 1 1; RootDepth = 1 1 1 1; AltDep = 0 0 0 0;",
      "DynamicPhenology_4");
  CellState cell;
  cell.levels[2] = 90;
  cell.levels[3] = -1;
  e.SetLinks(cell.startTimes, nullptr, nullptr, nullptr, 4);
  // Between levels 1 and 2, on days 1 and 90, the lookup is an ordinary interpolation: 59 of 89
  // days from 1 to 2. The day 30 in JulDays plays no part, the days come from the cell.
  EXPECT_DOUBLE_EQ(e.GetLeafAreaIndexJD(&diag_, 60, 1, 1, 1, 400), 1 + 59.0 / 89);
  // Level 3 (-1) ends the search: the segment runs from day 90 to day -1.
  EXPECT_DOUBLE_EQ(e.GetLeafAreaIndexJD(&diag_, 100, 1, 1, 1, 400),
                   ((-1 - 100) * 2 + (100 - 90) * 6) / -91.0);
}

TEST_F(LanduseEntryTest, NFactorWrapsAroundWithoutAltitude) {
  // The entry has altitude factors on purpose. The n-factor lookup takes no altitude, so the
  // fixpoints must stay on days 100 and 200 in spite of them.
  landuse_table_entry e = TwoFixpoints("0.1 0.1");
  EXPECT_DOUBLE_EQ(e.GetNFactorJD(&diag_, 150), 2.0);
  EXPECT_DOUBLE_EQ(e.GetNFactorJD(&diag_, 250), 3 - 2.0 * 50 / 266);
  EXPECT_DOUBLE_EQ(e.GetNFactorJD(&diag_, 50), 3 - 2.0 * 216 / 266);
  EXPECT_DOUBLE_EQ(e.GetNFactor(&diag_, 7, 9, 2001), 3 - 2.0 * 50 / 266);  // day 250
  landuse_table_entry none = Brace(
      "JulDays = 100 200; Albedo = 1 3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 3;"
      " RootDepth = 1 3; AltDep = 0 0;");
  // Without an n-factor list the missing-value number stands at each fixpoint, and interpolating
  // between equal values gives it back.
  EXPECT_DOUBLE_EQ(none.GetNFactorJD(&diag_, 150), -9999.9);
}

// With variable days the lookup answers with the day itself only on the fixpoint's own day:
// fixpoint 2 is day 150, and 140 and 151 give -1. A fixpoint number of 0, written or by default,
// gives 0, which is therefore different from the -1 for a day that does not match.
TEST_F(LanduseEntryTest, VegetationPeriodDaysFollowTheBalanceFixpoints) {
  const std::string lists =
      "JulDays = 100 150 250 300; Albedo = 1 1 1 1; rsc = 1 1 1 1; LAI = 1 1 1 1; Z0 = 1 1 1 1; VCF = 1 1 1 "
      "1;"
      " RootDepth = 1 1 1 1; AltDep = 0 0 0 0;";
  struct Case {
    const char* balance;
    int32_t day;
    double start, stop;
  };
  const Case cases[] = {
      {"StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;", 150, 150, -1},
      {"StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;", 140, -1, -1},
      {"StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;", 151, -1, -1},
      {"StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;", 100, -1, -1},
      {"StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;", 250, -1, 250},
      {"StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;", 249, -1, -1},
      {"StartVegetationPeriodForBalance = 3; StopVegetationPeriodForBalance = 2;", 300, 300, -1},
      {"StartVegetationPeriodForBalance = 3; StopVegetationPeriodForBalance = 2;", 150, -1, 150},
      {"StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2;", 350, -1, -1},
      {"StartVegetationPeriodForBalance = 0; StopVegetationPeriodForBalance = 3;", 150, 0, -1},
      {"StartVegetationPeriodForBalance = 2;", 150, 150, 0},
  };
  for (const Case& c : cases) {
    landuse_table_entry e = Brace(std::string(c.balance) + lists);
    EXPECT_EQ(e.VegetationPeriodDayJD(&diag_, c.day, 1, 1, 1, 400), c.start) << c.balance << " day " << c.day;
    EXPECT_EQ(e.VegetationStopDayJD(&diag_, c.day, 1, 1, 1, 400), c.stop) << c.balance << " day " << c.day;
  }
  landuse_table_entry e = Brace(std::string(cases[0].balance) + lists);
  // The same date falls on day 150 in 2001 and on day 151 in the leap year 2004. The fixpoint is a
  // day of the year, so only the first one matches.
  EXPECT_EQ(e.VegetationPeriodDay(&diag_, 30, 5, 2001, 1, 1, 1, 400), 150);  // day 150 of 2001
  EXPECT_EQ(e.VegetationPeriodDay(&diag_, 30, 5, 2004, 1, 1, 1, 400), -1);   // day 151 of 2004
}

TEST_F(LanduseEntryTest, VegetationPeriodOfCellLevels) {
  landuse_table_entry e = Brace(
      "StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;"
      " JulDays = 1, -1, 30, 366; F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1;"
      " maxStartJDforDP1 = 1; DP4_t0_dorm = 1; DP4_t1_dorm = 2; DP4_T0 = 3; DP4_T1 = 4; DP4_Par_a = 5;"
      " DP4_Par_b = 6; DP4_T_xylstop = 7; DP4_t_xs1 = 8; DP4_SPSLF = 9;" +
          std::string(kFourFixpointLists),
      "DynamicPhenology_4");
  CellState cell;
  cell.levels[2] = 90;  // levels 1, 90, 200, 366
  e.SetLinks(cell.startTimes, nullptr, nullptr, nullptr, 4);
  struct Case {
    int32_t day;
    double start, stop;
  };
  // With days per cell the start lookup answers on each tested day from level 2 up to, but not on,
  // level 3: day 150 gives 150 although no level lies on it. The stop lookup answers only on day
  // 200.
  for (const Case& c :
       {Case{50, -1, -1}, Case{90, 90, -1}, Case{150, 150, -1}, Case{200, -1, 200}, Case{300, -1, -1}}) {
    EXPECT_EQ(e.VegetationPeriodDayJD(&diag_, c.day, 1, 1, 1, 400), c.start) << c.day;
    EXPECT_EQ(e.VegetationStopDayJD(&diag_, c.day, 1, 1, 1, 400), c.stop) << c.day;
  }
}

// --- one correction shared by the lookups of a cell ---

// PrepareCellDay corrects the fixpoints once for a cell and day; every lookup on the prepared cell
// must give the bits of the lookup asked on its own, for each method, altitude and day. Cells with
// their own start times and failed corrections are not prepared (the lookups one by one serve them).
// ParameterAtAltitude must give the same bits without a prepared cell, for every method whose days
// do not depend on the cell's phenology state, and decline the others and failed corrections.
TEST_F(LanduseEntryTest, PreparedCellDayGivesTheLookupsOfTheCell) {
  // Start days of the season of columns 1 .. 3 (method 3): none, 100, 350.
  double starts[4] = {0, -1, 100, 350};
  double* startGrid[2] = {nullptr, starts};
  double** phenoStart[2] = {nullptr, startGrid};
  CellState levels;  // per-cell fixpoint days of column 1 (method 6)

  // The three entries differ in sign and size of the altitude factors and in their values per
  // list, so a lookup that took the wrong list or the wrong fixpoint would show. At 2900 m the
  // corrected days even change places, 110, 95, 275 and 250, and the results must still agree.
  landuse_table_entry flat = Brace(
      "JulDays = 60 120 200 300; Albedo = 0.2 0.3 0.25 0.15; rsc = 80 70 60 50; rs_interception = 10 20 30 "
      "40;"
      " rs_evaporation = 200 150 100 250; LAI = 0.5 3 5 1; Z0 = 0.1 0.2 0.3 0.05; VCF = 0.5 0.9 1.2 0.4;"
      " RootDepth = 0.2 0.5 0.8 0.3; AltDep = 0.02 -0.01 0.03 -0.02; StartVegetationPeriodForBalance = 2;"
      " StopVegetationPeriodForBalance = 4;");
  landuse_table_entry monthly(1);
  landuse_table_entry::ReadOldFormat(
      monthly, &diag_,
      "5 forest 0.15 10 20 30 40 50 60 70 80 90 100 110 120 105 166 258 350 1 5 5 1"
      " 0.5 1 1 0.5 0.9 0.9 0.9 0.9 0.4 1 1 0.4 1.5 4.0",
      2);
  landuse_table_entry dynamic = Brace(
      "JulDays = 1, -1, 30, 200, 366; F* = 250; DP1_t1_dorm = 10; DP1_T_Bf = 5; JDReset_TStart = 300;"
      " maxStartJDforDP1 = 150; Albedo = 0.2 0.3 0.25 0.2 0.2; rsc = 80 70 60 50 80; LAI = 0.5 0.5 5 4 0.5;"
      " Z0 = 0.1 0.2 0.3 0.4 0.1; VCF = 0.5 0.6 0.7 0.8 0.5; RootDepth = 0.5 0.6 0.7 0.8 0.5;"
      " AltDep = 0 0 0 0.05 0; StartVegetationPeriodForBalance = 3; StopVegetationPeriodForBalance = 4;",
      "DynamicPhenology_1");
  dynamic.SetLinks(nullptr, phenoStart, nullptr, nullptr, 5);
  landuse_table_entry ownLevels = Brace(
      "JulDays = 1, -1, 30, 366; F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1;"
      " maxStartJDforDP1 = 1; DP4_t0_dorm = 1; DP4_t1_dorm = 2; DP4_T0 = 3; DP4_T1 = 4; DP4_Par_a = 5;"
      " DP4_Par_b = 6; DP4_T_xylstop = 7; DP4_t_xs1 = 8; DP4_SPSLF = 9;" +
          std::string(kFourFixpointLists),
      "DynamicPhenology_4");
  // The fixpoint days of this entry come from the cell's own levels, which makes it the kind of
  // cell that PrepareCellDay has to turn down.
  ownLevels.SetLinks(levels.startTimes, nullptr, nullptr, nullptr, 4);

  struct Case {
    const char* name;
    // A reference, so that the cases use the entries above with the links already set instead of
    // copies.
    const landuse_table_entry& entry;
    int32_t col;
    std::vector<double> altitudes;  // each with every day of kDays
    bool prepared;
    bool byAltitude;  // ParameterAtAltitude serves the cell
  };
  const Case cases[] = {
      {"variable days", flat, 1, {-200, 0, 400, 1234.5, 2900}, true, true},
      {"variable days, corrected beyond the year", flat, 1, {9000}, false, false},
      {"old monthly format", monthly, 1, {0, 400, 1800}, true, true},
      {"dynamic start not yet determined", dynamic, 1, {400, 2000}, true, false},
      {"dynamic start on day 100", dynamic, 2, {400, 2000}, true, false},
      {"dynamic start on day 350, its next fixpoint beyond the year", dynamic, 3, {400}, false, false},
      {"own start times of the cell", ownLevels, 1, {400}, false, false},
  };
  // Covers both ends of the year, fixpoint days and the days right beside them, such as 59, 60 and
  // 61. There the search changes from one stretch to the next, and a shared correction could most
  // easily pick another one.
  const int32_t kDays[] = {0, 1, 30, 59, 60, 61, 100, 115, 120, 130, 199, 200, 250, 300, 301, 365, 366};
  // Each parameter with the getter that looks it up alone.
  using Getter = double (landuse_table_entry::*)(DiagStream*, int32_t, int32_t, int32_t, int32_t, double) const;
  // The n-factor is missing because its getter takes no altitude and so does not fit the common
  // signature.
  const std::pair<lp, Getter> kParameters[] = {
      {lp::Albedo, &landuse_table_entry::GetAlbedoJD},
      {lp::rsc, &landuse_table_entry::GetCanopyResistanceJD},
      {lp::rs_interception, &landuse_table_entry::GetInterceptionResistanceJD},
      {lp::rs_evaporation, &landuse_table_entry::GetEvaporationResistanceJD},
      {lp::LAI, &landuse_table_entry::GetLeafAreaIndexJD},
      {lp::Z0, &landuse_table_entry::GetRoughnessLengthJD},
      {lp::VCF, &landuse_table_entry::GetVegetationCoverageJD},
      {lp::RootDepth, &landuse_table_entry::GetRootDepthJD},
      {lp::SR_StemDiameter, &landuse_table_entry::GetStemDiameterJD},
      {lp::SR_ResidCovrg, &landuse_table_entry::GetResidueCoverageJD},
  };
  int32_t preparedCount = 0;
  for (const Case& c : cases) {
    const landuse_table_entry& e = c.entry;
    for (double altitude : c.altitudes) {
      for (int32_t day : kDays) {
        SCOPED_TRACE(std::string(c.name) + ", altitude " + std::to_string(altitude) + ", day " +
                     std::to_string(day));
        for (const auto& [parameter, getter] : kParameters) {
          double byAltitude = -1;
          // The answer must be the expected one for each parameter and day, not just for some.
          // When it is false the result is not looked at, and the single getter is not called,
          // since it may throw for such a cell.
          ASSERT_EQ(e.ParameterAtAltitude(parameter, day, altitude, byAltitude), c.byAltitude);
          if (!c.byAltitude) continue;
          const double alone = (e.*getter)(&diag_, day, 1, 1, c.col, altitude);
          // Compares the bytes and not the numbers. With == a negative and a positive zero would
          // pass as equal and two identical nan values would fail.
          EXPECT_EQ(std::memcmp(&byAltitude, &alone, sizeof byAltitude), 0)
              << "parameter " << static_cast<int32_t>(parameter) << " by altitude: " << byAltitude
              << " instead of " << alone;
        }
        landuse_table_entry::CellDay cell;
        // A correction that leads beyond the year makes this return false; nothing is thrown. The
        // error entry and code 152 are left to the single lookups, as the end of the test checks.
        ASSERT_EQ(e.PrepareCellDay(day, 1, 1, c.col, altitude, cell), c.prepared);
        if (!c.prepared) continue;
        ++preparedCount;
        for (const auto& [parameter, getter] : kParameters) {
          const double alone = (e.*getter)(&diag_, day, 1, 1, c.col, altitude);
          const double shared = e.ParameterAtCellDay(parameter, cell);
          EXPECT_EQ(std::memcmp(&shared, &alone, sizeof shared), 0)
              << "parameter " << static_cast<int32_t>(parameter) << ": " << shared << " instead of " << alone;
        }
        EXPECT_EQ(e.VegetationPeriodDayAt(cell), e.VegetationPeriodDayJD(&diag_, day, 1, 1, c.col, altitude));
        EXPECT_EQ(e.VegetationStopDayAt(cell), e.VegetationStopDayJD(&diag_, day, 1, 1, c.col, altitude));
      }
    }
  }
  // The cases expected to be prepared have 5, 3, 2 and 2 altitudes, 12 in all, each with the 17
  // days: 204. The count fails if a case is added or dropped without a thought for this sum.
  EXPECT_EQ(preparedCount, 12 * static_cast<int32_t>(std::size(kDays)));  // every prepared case
  // The cell whose correction fails is the one whose lookups write the FATAL entry and throw 152.
  EXPECT_EQ(CodeOf([&] { flat.GetLeafAreaIndexJD(&diag_, 100, 1, 1, 1, 9000); }), 152);
  EXPECT_EQ(CodeOf([&] { dynamic.GetLeafAreaIndexJD(&diag_, 100, 1, 1, 3, 400); }), 152);
}

// --- many threads on one entry ---

TEST_F(LanduseEntryTest, ThreadsAskingOneEntryAtDifferentAltitudesGetTheSerialResults) {
  const std::string keys =
      "JulDays = 1, -1, 30, 200, 366; F* = 250; DP1_t1_dorm = 10; DP1_T_Bf = 5; JDReset_TStart = 300;"
      " maxStartJDforDP1 = 150; Albedo = 0.2 0.3 0.25 0.2 0.2; rsc = 80 70 60 50 80; LAI = 0.5 0.5 5 4 0.5;"
      " Z0 = 0.1 0.2 0.3 0.4 0.1; VCF = 0.5 0.6 0.7 0.8 0.5; RootDepth = 0.5 0.6 0.7 0.8 0.5;"
      " AltDep = 0 0 0 0.05 0; n-factor = 0.5 0.6 0.7 0.8 0.5; StartVegetationPeriodForBalance = 3;"
      " StopVegetationPeriodForBalance = 4;";
  landuse_table_entry dynamic = Brace(keys, "DynamicPhenology_1");
  landuse_table_entry flat = TwoFixpoints("0.1 -0.1");
  landuse_table_entry monthly(1);
  landuse_table_entry::ReadOldFormat(
      monthly, &diag_,
      "5 forest 0.15 10 20 30 40 50 60 70 80 90 100 110 120 105 166 258 350 1 5 5 1"
      " 0.5 1 1 0.5 0.9 0.9 0.9 0.9 0.4 1 1 0.4 1.5 4.0",
      2);
  // Per-cell start days of the season in 8 columns of one row.
  double starts[9] = {0, -1, 40, 60, 80, 100, 120, 140, 160};
  double* startGrid[2] = {nullptr, starts};
  double** phenoStart[2] = {nullptr, startGrid};
  dynamic.SetLinks(nullptr, phenoStart, nullptr, nullptr, 5);

  // Has to match the number of elements that ask() writes. It is also the distance between the
  // results of two calls, so a smaller number would let calls overwrite each other.
  constexpr int kValuesPerCall = 12;
  auto ask = [&](int i, double* out) {
    // The inputs depend on the call number alone, so serial and parallel runs ask the same
    // questions in whatever order. The different factors mix days, columns and altitudes.
    const int32_t day = 1 + (i * 7) % 366;
    const int32_t col = 1 + i % 8;
    // From 100 to 1699 m. The corrected days stay within the year for all three entries: at most
    // 129 days of shift put the fixpoints of flat on 229 and 71. That matters because an exception
    // must not leave an OpenMP loop.
    const double altitude = 100.0 + (i * 37) % 1600;
    const int64_t year = 1999 + i % 7;
    const int64_t month = 1 + i % 12;
    // Stops at 28, so each combination of day and month is a valid date, also in February.
    const int64_t dayOfMonth = 1 + i % 28;
    out[0] = dynamic.GetLeafAreaIndexJD(&diag_, day, 1, 1, col, altitude);
    out[1] = dynamic.GetRootDepthJD(&diag_, day, 1, 1, col, altitude);
    out[2] = dynamic.GetAlbedo(&diag_, dayOfMonth, month, year, 1, 1, col, altitude);
    out[3] = dynamic.VegetationPeriodDayJD(&diag_, day, 1, 1, col, altitude);
    out[4] = dynamic.VegetationStopDayJD(&diag_, day, 1, 1, col, altitude);
    out[5] = dynamic.GetNFactor(&diag_, dayOfMonth, month, year);
    out[6] = flat.GetRoughnessLengthJD(&diag_, day, 1, 1, 1, altitude);
    out[7] = flat.GetCanopyResistance(&diag_, dayOfMonth, month, year, 1, 1, 1, altitude);
    out[8] = monthly.GetCanopyResistance(&diag_, dayOfMonth, month, year, 1, 1, 1, altitude);
    out[9] = monthly.GetInterceptionResistanceJD(&diag_, day, 1, 1, 1, altitude);
    out[10] = monthly.GetVegetationCoverageJD(&diag_, day, 1, 1, 1, altitude);
    out[11] = dynamic.GetJulianDay(dayOfMonth, month, year);
  };
  constexpr int kCalls = 20000;
  std::vector<double> serial(kCalls * kValuesPerCall);
  // The serial results are computed first and serve as the reference for the parallel run.
  for (int i = 0; i < kCalls; ++i) ask(i, &serial[i * kValuesPerCall]);

  // Filled with a number that no lookup here returns, so a call that was left out shows up in the
  // comparison.
  std::vector<double> parallel(kCalls * kValuesPerCall, -12345);
  // The number of threads set below would stay in force for later tests in the same process, so
  // the old one is kept and put back after the region.
  const int previous = omp_get_max_threads();
  omp_set_num_threads(8);
  // The handshake makes the fork and join of the region visible to ThreadSanitizer, which does
  // not see inside the OpenMP runtime; the lookups themselves share nothing but the entries.
  std::atomic<int> handshake{0};
  handshake.store(1, std::memory_order_release);
#pragma omp parallel
  {
    handshake.load(std::memory_order_acquire);
#pragma omp for schedule(dynamic, 7)
    // Each call writes only its own twelve elements, so the threads share the vector without
    // locks. The small chunks hand neighbouring calls to different threads while others are still
    // busy.
    for (int i = 0; i < kCalls; ++i) ask(i, &parallel[i * kValuesPerCall]);
    handshake.fetch_add(1, std::memory_order_acq_rel);
  }
  // The counter starts at 1 and each thread adds 1 when its share of the loop is over, which makes
  // 9 with all eight threads.
  EXPECT_GT(handshake.load(std::memory_order_acquire), 1);
  omp_set_num_threads(previous);
  for (int i = 0; i < kCalls * kValuesPerCall; ++i) {
    // Exact equality is right here, because the same inputs run through the same computation.
    // Index 29, for example, is reported as call 2, value 5.
    ASSERT_EQ(parallel[i], serial[i]) << "call " << i / kValuesPerCall << " value " << i % kValuesPerCall;
  }
  EXPECT_EQ(Console(), "");
}

}  // namespace

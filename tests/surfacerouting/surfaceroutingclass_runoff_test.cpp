// The runoff concentration of the surface routing on the plane of overland_plane.h with every cell a
// river cell (what a cell is given reaches the river in the same call): the linear storages against
// their closed form, a recession constant of 0, a cell of flow-time zone 3 arriving two steps later,
// the code 57 of an early GetQg, and the state section: its round trip, its mismatches (71) and the
// files or sections it does without (WARNING).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/overland_plane.h"

namespace {

// Drives the runoff concentration by hand, one hourly step at a time, and compares the model's
// state with values worked out in the test. Each test sets its constants and grids first, because
// Build makes the model from them, then calls Step and reads QDd, QIi or the flow-time zones. The
// state tests chain models through one storage file: ReadStorageContent fixes the file name, the
// release writes to it, and a later model reads it back.
class SurfaceRunoffTest : public OverlandPlaneTest {
 protected:
  // The plane's own river is its last column; marking all cells keeps overland flow between cells
  // out of the expected values.
  SurfaceRunoffTest() {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) river_.get()[r][c] = 1;
    }
  }

  // One hourly step: every cell gets direct runoff d and interflow j, except where only is given.
  void Step(surfaceroutingclass& model, int hour, double d, double j, int onlyRow = 0, int onlyColumn = 0) {
    model.WriteOutput(ModelDate{2021, 6, 1, hour, 0}, 0);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        const bool given = onlyRow == 0 || (r == onlyRow && c == onlyColumn);
        directflow_.get()[r][c] = given ? d : 0;
        interflow_.get()[r][c] = given ? j : 0;
      }
    }
    model.RunTimeStep(ModelDate{2021, 6, 1, hour, 0}, 1);
    model.ConcentrateRunoff(ModelDate{2021, 6, 1, hour, 0}, 0);
  }

  // A file that cannot be opened gives an empty text, which the caller's search for the section
  // then rejects.
  static std::string Read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(SurfaceRunoffTest, LinearStoragesFollowTheirClosedForm) {
  struct Case {
    const char* name;
    double kelsqd;  // minutes
    double kelsqi;
  };
  for (const Case& c : {Case{"storages", 120, 600}, Case{"kelsqd 0 passes the input", 0, 600}}) {
    SCOPED_TRACE(c.name);
    kelsqd_[1] = c.kelsqd;
    kelsqi_[1] = c.kelsqi;
    baseflow_[1] = 0.25;
    std::unique_ptr<surfaceroutingclass> model = Build("2", 60, "60", "600");
    ASSERT_NE(model, nullptr);
    const double I = 1.5, J = 0.4, Q0 = 3, P0 = 0.7;
    // Starting contents other than 0 make the check cover the decay of old water as well as the
    // response to new input.
    model->QDd[0][1] = Q0;
    model->QIi[0][1] = P0;
    // The share of the old outflow left after a 60-minute step. For kelsqd 120, a = exp(-0.5) =
    // 0.6065; for 0 the division is avoided and a = 0, so the outflow equals the input from the
    // first step and Q0 is gone.
    const double a = c.kelsqd > 0 ? std::exp(-60 / c.kelsqd) : 0;
    const double b = std::exp(-60 / c.kelsqi);
    for (int n = 1; n <= 6; ++n) {
      Step(*model, n, I, J);
      // The recursion q = a q + (1 - a) I, solved for n steps. For n = 1 with kelsqd 120: 1.5 *
      // 0.3935 + 0.6065 * 3 = 2.4098; the interflow gives 0.4 * 0.0952 + 0.9048 * 0.7 = 0.6715,
      // and with the base flow 0.25 GetQg is 3.3312.
      const double qd = I * (1 - std::pow(a, n)) + std::pow(a, n) * Q0;
      const double qi = J * (1 - std::pow(b, n)) + std::pow(b, n) * P0;
      EXPECT_NEAR(model->QDd[0][1], qd, 1e-12) << n;
      EXPECT_NEAR(model->QIi[0][1], qi, 1e-12) << n;
      EXPECT_NEAR(model->GetQg()[0][1], qd + qi + 0.25, 1e-12) << n;
    }
    model->ReleaseModel(false);
  }
}

TEST_F(SurfaceRunoffTest, ACellOfFlowTimeZoneThreeArrivesTwoStepsLater) {
  flowTimes_.get()[1][1] = 3;
  std::unique_ptr<surfaceroutingclass> model = Build("2", 60, "60", "600", true);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->maxzeit[1], 3);
  const double D = 12.6;
  // Only cell (1, 1) gets water, so whatever arrives later can come from zone 3 alone: 12.6 / 126
  // = 0.1 in the third step, and exactly 0 again in the fourth.
  Step(*model, 1, D, 0, 1, 1);
  EXPECT_EQ(model->QDd[0][1], 0);
  Step(*model, 2, 0, 0);
  EXPECT_EQ(model->QDd[0][1], 0);
  Step(*model, 3, 0, 0);
  // The mean over the subbasin's 126 cells.
  EXPECT_NEAR(model->QDd[0][1], D / 126, 1e-14);
  Step(*model, 4, 0, 0);
  EXPECT_EQ(model->QDd[0][1], 0);
}

TEST_F(SurfaceRunoffTest, GetQgBeforeTheTracersAreSetUpEndsWith57) {
  WriteSection("2", "60", "60", 60);
  // Constructed directly instead of through Build, after which GetQg does work in the closed-form
  // test.
  std::unique_ptr<surfaceroutingclass> model;
  ASSERT_EQ(ThrownCode(console_, [&] {
              int32_t result = 0;
              model = std::make_unique<surfaceroutingclass>(result, &diag_, "SurfaceRoutingModel", context_,
                                                            registry_, 100);
            }),
            0)
      << Console();
  EXPECT_EQ(ThrownCode(console_, [&] { model->GetQg(); }), 57);
  EXPECT_NE(Console().find("Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers "
                           "error!)"),
            std::string::npos)
      << Console();
}

TEST_F(SurfaceRunoffTest, StateSectionRoundTripsAndRefusesWhatDoesNotMatch) {
  flowTimes_.get()[2][4] = 3;
  flowTimes_.get()[5][9] = 2;
  kelsqd_[1] = 90;
  kelsqi_[1] = 400;
  std::unique_ptr<surfaceroutingclass> first = Build("2", 60, "60", "600", true);
  ASSERT_NE(first, nullptr);
  first->ReadStorageContent("storage.txt", 0);  // the name for the end of the run, nothing read
  // A third has no finite binary or decimal form, so the exact comparison below fails if the file
  // drops digits. After two steps water from the zone 3 cells is still under way, and the second
  // step feeds one of them alone, so the zones differ.
  Step(*first, 1, 1.0 / 3, 0.1);
  Step(*first, 2, 0, 0.2, 2, 4);
  const flow_time_zones::Zones qd = first->zoneFZT_QD;
  const flow_time_zones::Zones qi = first->zoneFZT_QI;
  const double QDd = first->QDd[0][1];
  const double QIi = first->QIi[0][1];
  first->ReleaseModel(false);
  const std::string stored = Read("storage.txt");
  ASSERT_NE(stored.find("[SurfaceRoutingModel]\n1 (number of subasins)\n0 (number of tracers)\n"), std::string::npos)
      << stored;
  // Another section with a similar first line goes in front, so the reader has to search for its
  // own section name.
  WriteFile("storage.txt", "[unsatzon_model_v2]\n1 (number of subasins)\n" + stored);

  // The same bits back.
  std::unique_ptr<surfaceroutingclass> second = Build("2", 60, "60", "600", true);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(ThrownCode(console_, [&] { second->ReadStorageContent("storage.txt", 1); }), 0) << Console();
  for (int k = 1; k <= 3; ++k) {
    for (const auto& [read, written] : {std::pair{&second->zoneFZT_QD, &qd}, std::pair{&second->zoneFZT_QI, &qi}}) {
      const flow_time_zone_entry& a = (*read)[0][1][k];
      const flow_time_zone_entry& b = (*written)[0][1][k];
      EXPECT_EQ(a.n, b.n) << k;
      EXPECT_EQ(a.sx, b.sx) << k;
      EXPECT_EQ(a.zonenwert, b.zonenwert) << k;
      EXPECT_EQ(a.rel, b.rel) << k;
      EXPECT_EQ(a.RelCellSum, b.RelCellSum) << k;
    }
  }
  EXPECT_EQ(second->QDd[0][1], QDd);
  EXPECT_EQ(second->QIi[0][1], QIi);
  // Without this, the exact comparisons could pass on a state that is all zeros.
  EXPECT_GT(QDd, 0);
  second->ReleaseModel(false);

  struct Case {
    const char* name;
    std::string content;  // null text: no file
    bool flowTimes;
    int readSwitch;
    int code;
    std::vector<std::string> entries;
  };
  // Differs from the good file in the tracer count only. Switch 1 must end with 71 on it, so the
  // same text under switches 2 and 4 shows, by code 0 and a silent console, that nothing is read.
  const std::string twoTracers =
      std::regex_replace(stored, std::regex("0 \\(number of tracers\\)"), "2 (number of tracers)");
  const Case cases[] = {
      {"stored with 2 tracers", twoTracers, true, 1, 71,
       {"error in storage file content reading number of tracers:\nvalue in actual control is:   0\nbut value in "
        "storage file is: 2"}},
      {"maxzeit differs", stored, false, 1, 71,
       {"maxzeit of actual subbasin:\nvalue in actual control is:   1\nbut value in storage file is: 3"}},
      {"no file", "", true, 1, 0,
       {"error opening storage content file storage_missing.txt. This means that the actual model run "
                   "will not initialize the flow travel time zones"}},
      {"no section", "[routing_model]\n1\n", true, 1, 0,
       {"error locking for the section [SurfaceRoutingModel] in storage.txt"}},
      {"read switch 2", twoTracers, true, 2, 0, {}},
      {"read switch 4", twoTracers, true, 4, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case without content needs a different name, because storage.txt still exists from the
    // models before.
    const std::string file = c.content.empty() ? "storage_missing.txt" : "storage.txt";
    if (!c.content.empty()) WriteFile(file, c.content);
    // Entry 12 is emptied for the model built without flow times; its maxzeit is then 1 against
    // the 3 stored.
    if (!c.flowTimes) gridList_[12] = grid_list_entry{};
    std::unique_ptr<surfaceroutingclass> model = Build("2", 60, "60", "600", c.flowTimes);
    ASSERT_NE(model, nullptr);
    // Drops what Build printed, so the searches below see only the entries of the read.
    console_.str("");
    EXPECT_EQ(ThrownCode(console_, [&] { model->ReadStorageContent(file, c.readSwitch); }), c.code) << Console();
    for (const std::string& entry : c.entries) EXPECT_NE(Console().find(entry), std::string::npos) << Console();
    if (c.entries.empty()) {
      EXPECT_EQ(Console().find("storage"), std::string::npos) << Console();
    }
    // The name is kept for each switch and after a failed read too, while the stored QDd, which is
    // above 0, must not reach the model.
    EXPECT_EQ(model->storageFileName, file);
    EXPECT_EQ(model->QDd[0][1], 0);
    model->ReleaseModel(false);
  }

  // A file that cannot be written at the end of the run: a WARNING, and the run ends normally.
  std::unique_ptr<surfaceroutingclass> last = Build("2", 60, "60", "600", true);
  ASSERT_NE(last, nullptr);
  // Switch 2 sets the name without reading, so the missing directory first matters when the
  // release tries to write.
  last->ReadStorageContent("no_such_directory/storage.txt", 2);
  EXPECT_EQ(ThrownCode(console_, [&] { last->ReleaseModel(true); }), 0);
  EXPECT_NE(Console().find("error opening storage content file no_such_directory/storage.txt for writing"),
            std::string::npos)
      << Console();
}

}  // namespace

// The sub-models' sections: a section that switches one off builds it and its operations do nothing; a
// section that switches one on is never refused as not available; a missing section is refused, or
// switches the two optional modules off.
#include "config/pending_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "extras/data_assimilation.h"
#include "framework/diagstream.h"
#include "groundwater/gwflowclass.h"
#include "landsurface/irrigationclass.h"
#include "landsurface/siltingupclass.h"
#include "meteo/precicorrclass.h"
#include "surfacerouting/surfaceroutingclass.h"
#include "snow/schneemodellklasse.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

using Made = std::unique_ptr<teilmodellklasse>;
using Maker = std::function<Made(int32_t&, DiagStream*, const RunContext&)>;
// Runs every operation that the application calls on the module and checks the getters.
using Operations = std::function<void(teilmodellklasse&)>;

// One sub-model as the tests below see it: how to build it, what to call on it, and what a missing
// section or a special run mode does to it. A new module is covered by adding a row to Shells().
struct ShellCase {
  const char* section;
  // Used to search the console for a message of the form "the ... is", which a module that is
  // built must not give.
  const char* title;
  // If true, a missing section ends the run with code 17; if false, the module is merely switched
  // off.
  bool required;
  // This flag and the next say whether the run mode forces the flow control to 0 although the
  // section asks for 1.
  bool offInRoutingOnly;
  bool offInResponseUnitMode;
  Maker make;
  Operations operations;
};

// Binds the section name and the arguments peculiar to T, so that modules with different
// constructors share one signature. The extra arguments are copied into the closure and passed
// last, after those common to all modules.
template <typename T, typename... Extra>
Maker MakerOf(const char* section, Extra... extra) {
  return [=](int32_t& result, DiagStream* diag, const RunContext& s) -> Made {
    return std::make_unique<T>(result, diag, section, s, nullptr, 200, extra...);
  };
}

// T has to be named by the caller, because it cannot be deduced from a lambda that is still to be
// converted to std::function.
template <typename T>
Operations OperationsOf(std::function<void(T&)> run) {
  return [run](teilmodellklasse& model) {
    // The table hands over the base class; a row whose maker and operations name different types
    // fails here instead of calling into the wrong object.
    auto* typed = dynamic_cast<T*>(&model);
    ASSERT_NE(typed, nullptr);
    run(*typed);
  };
}

std::vector<ShellCase> Shells() {
  // The three flags of each row are, in order, required, offInRoutingOnly and
  // offInResponseUnitMode. The data assimilation is the one row here that may lack its section.
  return {
      {"SiltingUpModel", "silting-up model", true, true, false, MakerOf<siltingupclass>("SiltingUpModel"),
       OperationsOf<siltingupclass>([](siltingupclass& m) {
         // Set to -1 beforehand, so the 0 expected afterwards shows that InitTracers reports
         // success even when the module is off.
         int32_t status = -1;
         m.InitTracers(status, 2, nullptr, nullptr, 200);
         EXPECT_EQ(status, 0);
         m.CalcSiltingUp(ModelDate{2001, 3, 2, 1, 0});
         m.FlushBuffers();
         m.FreeTracers();
       })},
      {"SurfaceRoutingModel", "surface routing model", true, true, true,
       MakerOf<surfaceroutingclass>("SurfaceRoutingModel"),
       OperationsOf<surfaceroutingclass>([](surfaceroutingclass& m) {
         m.SetDumpOptions(true, false, true, 2);
         m.SetBaseflowArray(nullptr);
         m.SetDirectRunoffStorageConstants(nullptr);
         m.SetInterflowStorageConstants(nullptr);
         // An empty file name must bring neither an error code nor a console message while the
         // module is off.
         m.ReadStorageContent("", 1);
         int32_t status = -1;
         m.InitTracers(status, 2, nullptr, nullptr, 200);
         EXPECT_EQ(status, 0);
         // Nothing is computed in an off module, so there is no array to hand out; a user of this
         // getter has to expect null.
         EXPECT_EQ(m.GetQg(), nullptr);
         m.WriteOutput(ModelDate{2001, 3, 2, 1, 0}, 0);
         m.RunTimeStep(ModelDate{2001, 3, 2, 1, 0}, 1);
         m.ConcentrateRunoff(ModelDate{2001, 3, 2, 1, 0}, 0);
         m.FlushBuffers();
       })},
      {"irrigation", "irrigation model", true, true, false,
       MakerOf<irrigationclass>("irrigation", static_cast<irrigation_table_entry*>(nullptr)),
       OperationsOf<irrigationclass>([](irrigationclass& m) {
         int32_t status = -1;
         m.InitTracers(status, 2, nullptr, nullptr, 200);
         EXPECT_EQ(status, 0);
         // Without routing arrays an active irrigation would end the run (60); off it takes them.
         m.SetRiverflowTable(nullptr);
         m.SetQgLink(nullptr);
         m.LinkTracerStorage();
         m.SetMaxIrrig(nullptr, nullptr);
         m.SetRoutingTarget(nullptr);
         m.SetAbfrel(nullptr);
         EXPECT_EQ(m.GetIrrigationDemand(), nullptr);
         m.CalcIrrigation(ModelDate{2001, 3, 2, 1, 0});
         m.FlushBuffers();
         m.FreeTracers();
       })},
      {"groundwater_flow", "groundwater model", true, true, true,
       MakerOf<gwflowclass>("groundwater_flow", static_cast<irrigation_table_entry*>(nullptr)),
       OperationsOf<gwflowclass>([](gwflowclass& m) {
         int32_t status = -1;
         m.InitTracers(status, 2, nullptr, nullptr, 200);
         EXPECT_EQ(status, 0);
         m.SetQgLink(nullptr);
         m.SetRiverflowTable(nullptr);
         m.BeginStep(ModelDate{2001, 3, 2, 1, 0}, 0);
         m.SolveGroundwater(ModelDate{2001, 3, 2, 1, 0}, 1);
         m.WriteGrids(ModelDate{2001, 3, 2, 1, 0}, 0);
         m.FlushBuffers();
         m.FreeTracers();
       })},
      {"data_assimilation", "data assimilation", false, true, false,
       MakerOf<data_assimilation>("data_assimilation", int64_t{0}, int64_t{24}, int64_t{1}, int64_t{1},
                                  int64_t{2001}, static_cast<std::vector<SP_class*>*>(nullptr),
                                  static_cast<int64_t*>(nullptr)),
       OperationsOf<data_assimilation>([](data_assimilation& m) {
         m.Assimilate(ModelDate{2001, 3, 2, 1, 0});
         m.FlushBuffers();
         m.FreeTracers();
       })},
  };
}

// The smallest domain the modules can be built on: one row of two cells, both in zone 1. The tests
// vary the control file and the run mode and leave this domain as it is.
class PendingModuleTest : public testing::Test {
 protected:
  PendingModuleTest()
      : dir_("pending_module"), diag_(console_, "m.xml", 4), gridList_(modelobject::kGridListSize) {
    // Rows count from 1, so the row pointer at index 0 stays null and must not be followed.
    zoneRows_[1] = zoneRow_;
    gridList_[1].grid = zoneRows_;
    gridList_[1].identifier = "zone_grid";
    settings_.preprocessedName = "model.ctl.intern";
    // The settings hold plain pointers into members of this fixture. Models built from them must
    // not outlive it; the tests keep them in local variables.
    settings_.domain.gridList = gridList_.data();
    settings_.domain.zones.zoneLookup = zoneLookup_;
    settings_.domain.zones.zoneTable = zoneTable_;
    settings_.domain.rowExtents = extents_;
    settings_.domain.zones.zoneCount = 1;
    settings_.domain.zones.highestZoneCode = 1;
    settings_.domain.ncols = 2;
    settings_.domain.nrows = 1;
    settings_.domain.firstRow = 1;
    settings_.domain.lastRow = 1;
    settings_.subSteps = 2;
  }

  // A control file with one section whose flow control parameter is given; "" leaves it out.
  void WriteControlFile(const std::string& section, const std::string& flowControl) {
    std::string text = "[output_interval]\n24\n";
    if (!flowControl.empty())
      text += "[" + section + "]\n" + flowControl + " flow control\n60 time interval\n";
    // Always follows the module's section. With the flow control at 1, a module that reads on
    // after its two values meets this heading instead of a number and stops with code 17.
    text += "[model_time]\n0\n";
    WriteFile("model.ctl.intern", text);
  }

  std::string Console() { return ConsoleText(console_.str()); }
  int CodeOf(const std::function<void()>& f) { return ThrownCode(console_, f); }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  // Column 0 is not part of the domain; columns 1 and 2 carry zone code 1, which zoneLookup_ maps
  // to rank 1.
  double zoneRow_[3] = {0, 1, 1};
  double* zoneRows_[2] = {nullptr, nullptr};
  int32_t zoneLookup_[2] = {0, 1};
  zone_table_entry zoneTable_[2] = {{0, 0, 1, 1, 0}, {0, 0, 1, 1, 0}};
  // Row 0 is marked empty by 0 and -1; row 1 reaches from column 1 to column 2.
  row_extent_entry extents_[2] = {{0, -1}, {1, 2}};
  RunContext settings_;
};

TEST_F(PendingModuleTest, SwitchedOffModuleIsBuiltAndItsOperationsDoNothing) {
  for (const ShellCase& c : Shells()) {
    SCOPED_TRACE(c.section);
    WriteControlFile(c.section, "0");
    int32_t result = -1;
    Made model;
    // Assigned inside the lambda: if the constructor throws, model stays null, so the test has to
    // stop here before using it.
    ASSERT_EQ(CodeOf([&] { model = c.make(result, &diag_, settings_); }), 0) << Console();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(model->GetFlowControl(), 0);
    // The time interval is read although the flow control is 0, so the first two lines of the
    // section are needed even for a module that is off.
    EXPECT_EQ(model->GetTimeStep(), 60);
    EXPECT_EQ(model->GetSubSteps(), 2);
    EXPECT_EQ(model->controlFile, nullptr);
    EXPECT_EQ(Console().find("FATAL"), std::string::npos) << Console();

    // Construction may have written messages. They are dropped so that the check below can demand
    // complete silence from the operations.
    console_.str("");
    EXPECT_EQ(CodeOf([&] { c.operations(*model); }), 0) << Console();
    EXPECT_EQ(console_.str(), "");
    EXPECT_EQ(model->currentYear, 0);  // an off module does not even take the date
  }
}

// Every module is built: switched on with a section that ends after its first two values, each stops
// at the values it misses, never as a part that is not available.
TEST_F(PendingModuleTest, SwitchedOnModuleIsNeverRefusedAsNotAvailable) {
  for (const ShellCase& c : Shells()) {
    SCOPED_TRACE(c.section);
    WriteControlFile(c.section, "1");
    int32_t result = 0;
    // The code is left unchecked on purpose: the section is too short and construction may fail.
    // What matters here is the text on the console.
    CodeOf([&] { c.make(result, &diag_, settings_); });
    EXPECT_EQ(Console().find("not available yet"), std::string::npos) << Console();
    EXPECT_EQ(Console().find(std::string("the ") + c.title + " is"), std::string::npos) << Console();
  }
}

TEST_F(PendingModuleTest, MissingSectionEndsTheRunUnlessTheModuleIsOptional) {
  for (const ShellCase& c : Shells()) {
    SCOPED_TRACE(c.section);
    // The empty flow control leaves the whole section out, so the search for it runs to the end of
    // the file.
    WriteControlFile(c.section, "");
    int32_t result = -1;
    Made model;
    const int code = CodeOf([&] { model = c.make(result, &diag_, settings_); });
    // The entry of the missing section stands either way.
    EXPECT_NE(Console().find(std::string("error in control file, [") + c.section + "]; (EOF)not found!"),
              std::string::npos)
        << Console();
    if (c.required) {
      EXPECT_EQ(code, 17);
      // A throwing constructor leaves no object to ask, so the code must also arrive through the
      // result argument.
      EXPECT_EQ(result, 17);
    } else {
      // The same console entry as for a required module, but construction goes on and the flow
      // control becomes 0.
      ASSERT_EQ(code, 0);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(model->GetFlowControl(), 0);
      EXPECT_EQ(model->controlFile, nullptr);
    }
  }
}

TEST_F(PendingModuleTest, RoutingOnlyAndResponseUnitModeSwitchOffTheModulesThatDoNotRunThere) {
  for (const ShellCase& c : Shells()) {
    SCOPED_TRACE(c.section);
    WriteControlFile(c.section, "1");
    struct Mode {
      bool routingOnly;
      int32_t responseUnitMode;
      bool off;
    };
    // Each mode is tried on its own, with the other one off, so a module's two flags are checked
    // separately.
    for (const Mode& mode : {Mode{true, 0, c.offInRoutingOnly}, Mode{false, 1, c.offInResponseUnitMode}}) {
      // A running silting-up model goes on to its grids (tests/landsurface/siltingupclass_test.cpp).
      if (!mode.off && std::string(c.section) == "SiltingUpModel") continue;
      // Works on a copy, so the mode set here does not leak into the next round.
      RunContext settings = settings_;
      settings.routingOnly = mode.routingOnly;
      settings.domain.responseUnitMode = mode.responseUnitMode;
      int32_t result = -1;
      Made model;
      const int code = CodeOf([&] { model = c.make(result, &diag_, settings); });
      // Irrigation in response-unit mode keeps its flow control, reads nothing more and does nothing.
      const bool idle = std::string(c.section) == "irrigation" && mode.responseUnitMode != 0;
      // The condition covers both terms: off or idle gives 0, all else 17. The data assimilation
      // in response-unit mode is neither, so it reads on, finds no third value and ends with 17.
      EXPECT_EQ(code, mode.off || idle ? 0 : 17) << "routing only " << mode.routingOnly;
      EXPECT_EQ(result, code);
      if (code == 0) {
        EXPECT_EQ(model->GetFlowControl(), idle ? 1 : 0);
        EXPECT_EQ(model->controlFile, nullptr);
      }
      if (idle) {
        console_.str("");
        dynamic_cast<irrigationclass&>(*model).CalcIrrigation(ModelDate{2001, 3, 2, 1, 0});
        // The year of the date passed in is not taken over, which shows that the call returned
        // before doing any work.
        EXPECT_EQ(model->currentYear, 0);
        // The flow control is still 1, so the missing routing array is refused with 60, whereas
        // the switched-off module of the first test accepts the same null pointer.
        EXPECT_EQ(CodeOf([&] { dynamic_cast<irrigationclass&>(*model).SetAbfrel(nullptr); }), 60);
      }
    }
  }
}

TEST_F(PendingModuleTest, UnreadableSectionHeadIsRefusedThroughTheResult) {
  // The word "none" stands where the number of the flow control is expected, so reading fails at
  // the first value of the section.
  WriteFile("model.ctl.intern", "[snow_model]\nnone flow control\n60 time interval\n");
  int32_t result = 0;
  EXPECT_EQ(CodeOf([&] { schneemodellklasse(result, &diag_, "snow_model", settings_, nullptr, 200); }), 17);
  EXPECT_EQ(result, 17);
  EXPECT_NE(Console().find("flow control parameter for "), std::string::npos) << Console();

  // No file of this name was written. That gives code 28, distinct from the 17 of a file that
  // lacks a section or a value.
  settings_.preprocessedName = "absent.ctl.intern";
  EXPECT_EQ(
      CodeOf([&] { gwflowclass(result, &diag_, "groundwater_flow", settings_, nullptr, 200, nullptr); }), 28);
  EXPECT_EQ(result, 28);
}

TEST_F(PendingModuleTest, PreSpinUpNeedsTheHeatTransferOfTheUnsaturatedZone) {
  WriteControlFile("unsatzon_model", "0");
  int32_t result = -1;
  unsatzonmodellklasse model(result, &diag_, "unsatzon_model", settings_, nullptr, 200, nullptr,
                             RiverLinkData{});
  // Unlike the operations listed in Shells(), this one does not pass silently when the module is
  // off: it ends the run with 1040, because the pre-spin-up cannot do without the heat transfer.
  EXPECT_EQ(CodeOf([&] { model.AccumulatePreSpinUp(ModelDate{2001, 1, 1, 24, 0}); }), 1040);
  EXPECT_NE(Console().find("heat transfer model not active in unsatzon_model. This is required for "
                           "pre-SpinUp!"),
            std::string::npos);
}

TEST_F(PendingModuleTest, ConstructionFailureOtherThanACodeBecomes103) {
  int32_t result = 0;
  int code = 0;
  try {
    throw std::runtime_error("no code");
  } catch (...) {
    // Receives no exception as an argument and works on the one being handled, so it has to be
    // called from within a catch block.
    code = ConstructionFailureCode(result);
  }
  EXPECT_EQ(code, 103);
  EXPECT_EQ(result, 103);
  try {
    // A thrown integer is already an error code and comes back unchanged, both as the return value
    // and in result; other exceptions, such as the runtime_error above, become 103.
    throw 63;
  } catch (...) {
    code = ConstructionFailureCode(result);
  }
  EXPECT_EQ(code, 63);
  EXPECT_EQ(result, 63);
}

// --- the precipitation correction reads its whole section itself ---

class PrecipitationCorrectionTest : public PendingModuleTest {
 protected:
  // Takes the complete text of the section, heading included; an empty string leaves the section
  // out. The routing-only switch is set on every call, because settings_ keeps its value between
  // calls.
  int Make(const std::string& section, bool routingOnly, int32_t& result) {
    WriteFile("model.ctl.intern", "[meteo_names]\ntemperature\n" + section + "[model_time]\n0\n");
    settings_.routingOnly = routingOnly;
    // Names count from 1, so the first is left empty. There is no precipitation among them, which
    // is why a switched-on correction is refused with 33.
    std::vector<std::string> names = {"", "temperature"};
    return CodeOf(
        [&] { model_ = std::make_unique<precicorrclass>(result, &diag_, settings_, nullptr, names, 1, 1); });
  }
  // As a member of the derived fixture it is destroyed before the base class members, among them
  // the settings, the grid list and the stream it was built with.
  std::unique_ptr<precicorrclass> model_;
};

TEST_F(PrecipitationCorrectionTest, SectionDecidesBetweenOffRefusedAndUnreadable) {
  const std::string values =
      "2.5 limit temperature\n1.02 rain constant\n0.01 rain slope\n"
      "1.1 snow constant\n0.05 snow slope\n";
  struct Case {
    const char* name;
    std::string section;
    bool routingOnly;
    int expectedCode;
    const char* expectedText;
  };
  // Two cases show the order of the checks: a missing section is an error even in routing-only
  // mode, so the section is read before the mode counts, and an off correction still needs all
  // five values, so four of them end with 17.
  const Case cases[] = {
      {"off", "[precipitation_correction]\n0 do_it\n" + values, false, 0, nullptr},
      {"on without a precipitation grid", "[precipitation_correction]\n1 do_it\n" + values, false, 33,
       "precipitation not found in memory,\nThese data are needed within precipitation_correction"},
      {"on in routing-only mode", "[precipitation_correction]\n1 do_it\n" + values, true, 0, nullptr},
      {"missing", "", false, 17, "error in control file, [precipitation_correction]; (EOF)not found!"},
      {"missing even in routing-only mode", "", true, 17, "(EOF)not found!"},
      {"off but a value short", "[precipitation_correction]\n0 do_it\n2.5\n1.02\n0.01\n1.1\n[model_time]\n",
       false, 17, "error in control file, Anstieg Schnee fuer ; precipitation_correction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A constructor that throws leaves model_ as it was; without this reset the object of the
    // previous case would remain.
    model_.reset();
    int32_t result = -1;
    EXPECT_EQ(Make(c.section, c.routingOnly, result), c.expectedCode) << Console();
    EXPECT_EQ(result, c.expectedCode);
    if (c.expectedText != nullptr) {
      EXPECT_NE(Console().find(c.expectedText), std::string::npos) << Console();
    }
    // After a refused construction model_ is null, so the checks below apply to the accepted cases
    // alone.
    if (c.expectedCode != 0) continue;
    EXPECT_EQ(model_->doIt, 0);
    EXPECT_EQ(model_->controlFile, nullptr);
    // The values are kept even though the correction is off, in the case of routing-only mode
    // despite a 1 in the section.
    EXPECT_DOUBLE_EQ(model_->limitTemperature, 2.5);
    EXPECT_DOUBLE_EQ(model_->snowSlope, 0.05);
    console_.str("");
    // The elevation is stored even when the correction is off, as the last check shows, while the
    // two correction calls return without a message.
    model_->SetMaxElevation(3798);
    model_->CorrectStationPrecipitation();
    model_->CorrectPrecipitationGrid();
    EXPECT_EQ(console_.str(), "");
    EXPECT_DOUBLE_EQ(model_->maxElevation, 3798);
  }
}

}  // namespace

/*
 * Exercises the sub-model base class through a small derived class on a 3 x 4 grid with two zones,
 * from reading a control-file section to progress messages, zone ranking and tracer grids. A test
 * first changes the run context, grid list or tracer table held by the fixture and then builds a
 * model, because the constructor reads its section at once. Checks go to the model, the shared
 * grid list, the captured console text and the diagnostics file m.xml. Refusals arrive in two
 * ways: as a thrown code, which CodeOf turns into a number with 0 for none, or as the status that
 * InitTracers sets. Grids, lists and tables are handed over as raw pointers, so they have to
 * outlive the models using them.
 */
#include "config/teilmodellklasse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>

#include "application/modellapplication.h"
#include "config/hru_entry.h"
#include "application/signal_handlers.h"
#include "framework/diagstream.h"
#include "gridio/statistics_registry_entry.h"
#include "gridio/zonalstatistic.h"
#include "support/console_text.h"
#include "support/minimal_model.h"
#include "support/row_grid.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"
#include "support/two_zone_test.h"

namespace {

// The control file of the fixture; the tests read a copy in their scratch directory, so that
// nothing the sub-model writes beside its control file lands in the source tree.
const std::string kFixture = std::string(KALVO_FIXTURES_DIR "/teilmodellklasse/model.ctl.intern");
const std::string kControlFile = "model.ctl.intern";

// A sub-model that reads one value of its own after the section head.
class TestSubModel : public teilmodellklasse {
 public:
  TestSubModel(DiagStream* diag, const std::string& module, const RunContext& settings, bool required)
      : teilmodellklasse(diag, module, settings, required) {
    // For a module that is switched off the base constructor leaves controlFile null, so there is
    // nothing to read or close here.
    if (flowControl == 0) return;
    std::string rest;
    // The base constructor stops right after the time interval, so this takes the next entry of
    // the section; the snow_model section of the fixture gives 1.5.
    ReadValue(controlFile, "%lf", &degreeDayFactor, "degree-day factor for ", rest);
    // Reading ends in the derived class, so the file is closed here, and the null leaves no stale
    // handle behind in the base class member.
    std::fclose(controlFile);
    controlFile = nullptr;
  }
  // Stays 0 if the module is off, which shows a test that nothing of the sub-model's own was read.
  double degreeDayFactor = 0;
};

// A 3 x 4 domain with two zones (codes 4 and 9) and nodata around, on one process.
class SubModelTest : public TwoZoneTest {
 protected:
  // The extents are the first and last valid column of each row: 2 to 3, 1 to 4, and column 3
  // alone. Of these seven cells three carry code 4 and four carry code 9, hence the shares 3/7 and
  // 4/7. A change of the zone values has to be followed by all of these.
  SubModelTest()
      : TwoZoneTest("teilmodellklasse", 3, 4, {{2, 3}, {1, 4}, {3, 3}}, {0.0006, 3.0 / 7, 4.0 / 7}),
        zones_(3, 4, {-9999, 4, 4, -9999, 4, 9, 9, 9, -9999, -9999, 9, -9999}) {
    // The zone grid takes entry 1, so further grids, those of the tests as well as those of the
    // tracers, begin at entry 2.
    gridList_[1].grid = zones_.get();
    gridList_[1].fileName = "zones.asc";
    gridList_[1].identifier = "zone_grid";

    // The target is a relative name, so the base fixture must have made the scratch directory
    // current before this line runs.
    std::filesystem::copy_file(kFixture, kControlFile);
    context_.settings.latitude = 47.5;
    context_.settings.longitude = 11.4;
    context_.settings.referenceMeridian = 15;
    context_.domain.outputListCount = 2;
    context_.domain.outputList = outputList_;
    // Entries 5 to 9 give the end of the run as minute, hour, day, month and year: 31.12.2001,
    // hour 24. The construction test expects the same moment as endKey.
    context_.modelTime[5] = 0;
    context_.modelTime[6] = 24;
    context_.modelTime[7] = 31;
    context_.modelTime[8] = 12;
    context_.modelTime[9] = 2001;
    context_.settings.timeShift = 1;
    context_.subSteps = 4;
  }

  // Runs f and gives the code it throws, or 0 if it returns normally. Console text written on the
  // way stays available for later checks.
  template <typename F>
  int CodeOf(F&& f) {
    return ThrownCode(console_, f);
  }
  // Lines of the diagnostics file written at the given level.
  int EntriesOfLevel(int level) {
    const std::string file = ReadFile("m.xml");
    // The closing quote is part of the mark, so that a search for level 1 does not also count
    // level 10.
    const std::string mark = "<line level=\"" + std::to_string(level) + "\"";
    int count = 0;
    for (size_t at = file.find(mark); at != std::string::npos; at = file.find(mark, at + 1)) ++count;
    return count;
  }

  // Takes context_ as it stands at the call, so settings that steer the reading must be set
  // before. A refusing constructor throws through this method, which is why such calls are wrapped
  // in CodeOf.
  std::unique_ptr<TestSubModel> Make(const std::string& module, bool required = false) {
    return std::make_unique<TestSubModel>(&diag_, module, context_, required);
  }

  TestGrid zones_;
  // Codes are held from index 1, so a count of 2 goes with three elements. Entry 0 receives the
  // count when a model is made, which the construction test checks as 2.
  int32_t outputList_[3] = {0, 4, 9};
};

// --- construction ---

TEST_F(SubModelTest, ReadsItsSectionAndLeavesTheRestToTheSubModel) {
  TestGrid weights(3, 4, std::vector<double>(12, 1.0));
  // Registered before the model is made, because the constructor picks up its cell weights from
  // the grid list.
  gridList_[2].grid = weights.get();
  gridList_[2].fileName = "weights.asc";
  gridList_[2].identifier = "RelCellArea";

  auto model = Make("snow_model");
  EXPECT_EQ(model->name, "snow_model");
  EXPECT_EQ(model->GetFlowControl(), 3);
  EXPECT_EQ(model->GetTimeStep(), 60);
  EXPECT_EQ(model->timeInterval, 60);
  // A day has 1440 minutes, so a time step of 60 gives 24 steps.
  EXPECT_DOUBLE_EQ(model->stepsPerDay, 24);
  EXPECT_DOUBLE_EQ(model->degreeDayFactor, 1.5);
  EXPECT_EQ(model->GetSubSteps(), 4);
  model->SetSubSteps(6);
  EXPECT_EQ(model->GetSubSteps(), 6);
  EXPECT_EQ(model->zoneGrid, zones_.get());
  EXPECT_EQ(model->cellWeightGrid, weights.get());
  EXPECT_EQ(outputList_[0], 2);
  EXPECT_EQ(model->endKey, modelobject::DateKey(2001, 12, 31, 24, 0));
  EXPECT_DOUBLE_EQ(model->timeShift, 1);
  EXPECT_NE(Console().find("initializing module snow_model"), std::string::npos) << Console();
  // Level 0 is the level of fatal entries, as the test for a missing section shows, so a good
  // section must leave none.
  EXPECT_EQ(EntriesOfLevel(0), 0);
}

TEST_F(SubModelTest, ModuleSwitchedOffClosesTheControlFile) {
  auto model = Make("interception_model");
  EXPECT_EQ(model->GetFlowControl(), 0);
  // The interval is read even though the flow control is 0, so a section that is switched off
  // still has to give one.
  EXPECT_EQ(model->GetTimeStep(), 60);
  EXPECT_EQ(model->controlFile, nullptr);
  EXPECT_EQ(model->degreeDayFactor, 0);
}

TEST_F(SubModelTest, MissingSectionSwitchesTheModuleOffAndKeepsItsFatalEntry) {
  std::unique_ptr<TestSubModel> model;
  // With required left false the missing section throws nothing and only switches the module off.
  // The same module with required set ends with code 17.
  EXPECT_EQ(CodeOf([&] { model = Make("irrigation"); }), 0);
  EXPECT_EQ(model->GetFlowControl(), 0);
  EXPECT_EQ(model->controlFile, nullptr);
  EXPECT_NE(Console().find("error in control file, [irrigation]; (EOF)not found!"), std::string::npos)
      << Console();

  // An off module neither takes the date nor writes progress lines.
  console_.str("");
  model->WriteTimeMessage(ModelDate{2001, 7, 3, 12, 0}, nullptr, nullptr);
  EXPECT_EQ(model->currentYear, 0);
  EXPECT_EQ(console_.str(), "");

  EXPECT_NE(ReadFile("m.xml").find("<line level=\"0\" description= \"error in control file, [irrigation]"),
            std::string::npos);
}

// Before the run has zones only the model-object part is made: an empty grid header, band and grid
// list, nothing read; the output switches and directories, the exchange lists and the response units
// are still the run's, and later changes of them reach the object.
TEST_F(SubModelTest, WithoutZonesOnlyTheModelObjectIsMadeOverTheRunsSettings) {
  std::vector<exchange_list_entry> sends(2);
  std::vector<exchange_list_entry> receives(1);
  std::vector<int64_t> cells = {5, 7};
  std::vector<hru_entry> units(3);
  RunDomain& run = context_.domain;
  // The null lookup is the sign that the run has no zones yet. It takes precedence over required,
  // which is true below: no section is looked for, so none can be missing.
  run.zones.zoneLookup = nullptr;
  run.writeNetcdfGrids = true;
  run.defaultOutputDirectory = "res/";
  run.sendList = &sends;
  run.receiveList = &receives;
  run.cellsPerProcess = cells.data();

  auto model = Make("snow_model", true);
  EXPECT_EQ(model->nrows, 0);
  EXPECT_EQ(model->ncols, 0);
  EXPECT_EQ(model->lastRow, 0);
  EXPECT_EQ(model->gridList, nullptr);
  EXPECT_EQ(model->zoneCount, 0);
  EXPECT_EQ(model->GetFlowControl(), 0);
  EXPECT_EQ(model->name, "");
  EXPECT_EQ(Console(), "");
  EXPECT_TRUE(model->writeNetcdfGrids);
  EXPECT_FALSE(model->writeAsciiGrids);
  EXPECT_EQ(model->defaultOutputDirectory, "res/");
  EXPECT_EQ(model->sendList, &sends);
  EXPECT_EQ(model->receiveList, &receives);
  EXPECT_EQ(model->cellsPerProcess, cells.data());
  EXPECT_EQ(model->GetSubSteps(), 4);

  // Set after the model was made and still seen by it below, so these fields must stay tied to the
  // run's domain rather than be copied in the constructor.
  run.responseUnitMode = 1;
  run.hruList = &units;
  run.initialStateDirectory = "state/";
  EXPECT_EQ(model->responseUnitMode, 1);
  EXPECT_EQ(model->hruList, &units);
  EXPECT_EQ(model->initialStateDirectory, "state/");
}

TEST_F(SubModelTest, MissingRequiredSectionIsRefused) {
  EXPECT_EQ(CodeOf([&] { Make("irrigation", true); }), 17);
  EXPECT_NE(Console().find("error in control file, [irrigation]; (EOF)not found!"), std::string::npos);
}

TEST_F(SubModelTest, IntervalShorterThanMinToIntEndIsRefused) {
  struct Case {
    const char* interval;
    double minToIntEnd;
    int expectedCode;
  };
  // An interval is refused if it falls short of minToIntEnd by more than the tolerance. 1e-5 hours
  // are 0.0006 minutes, so a gap of 0.0005 passes while gaps of 0.0007 and 0.01 give code 63.
  // Equal values pass, as 1440 and 1440 do, and so does an interval above the parameter, such as
  // 15 with 0.
  const Case cases[] = {
      {"60", 60, 0},       {"60", 60.0005, 0},  // within 1e-5 hours
      {"60", 60.0007, 63}, {"59.99", 60, 63},  {"30", 60, 63}, {"1440", 1440, 0}, {"15", 0, 0},
  };
  for (const Case& c : cases) {
    WriteFile("case.ctl", std::string("[snow_model]\n1\n") + c.interval + "\n2.0\n");
    context_.preprocessedName = "case.ctl";
    context_.domain.minToIntEnd = c.minToIntEnd;
    EXPECT_EQ(CodeOf([&] { Make("snow_model"); }), c.expectedCode) << c.interval << " " << c.minToIntEnd;
  }

  // The section has no degree-day factor, which does not matter: the base constructor throws
  // before TestSubModel gets to read its own value.
  WriteFile("case.ctl", "[snow_model]\n1\n30\n");
  context_.domain.minToIntEnd = 60;
  ASSERT_EQ(CodeOf([&] { Make("snow_model"); }), 63);
  // Compared as one block, spelling, blanks and line breaks included, so a change of wording in
  // the message has to be made here too.
  const std::string expected =
      "\n-------- error --------\n\nthe time step 30 minutes as given in the section for the module "
      "snow_model \nis shorter than the parameter min_to_int_end with 60 minutes\nfrom the "
      "[program_output]-section "
      "which gives the shift from \nthe hour entry of meteo-data to the time step end\nthis parameter (the "
      "4-th in "
      "the section [program_output])\nshould be set to 0 if the hour markes the end of the time step\ne.g. "
      "like in "
      "\"1984 01 01 24\" for daily time steps -> parameter set to 0\nand it should set to the variable "
      "$time, if the "
      "hour marks the time step start\ne.g. like in \"1984 01 01 00\" for daily time steps -> parameter set "
      "to 1440 "
      "or $time\n\n-------- error --------";
  EXPECT_NE(Console().find(expected), std::string::npos) << Console();
}

TEST_F(SubModelTest, UnreadableOrMissingInputIsRefused) {
  struct Case {
    const char* text;
    int expectedCode;
    const char* entry;
  };
  // The flow control is read before the interval, so the first entry that cannot be read decides
  // which message appears. A word in place of a number and the end of the file give the same text
  // and the same code.
  const Case cases[] = {
      {"[snow_model]\nthree\n60\n", 17,
       "error in control file, flow control parameter for ; snow_modelnot found!"},
      {"[snow_model]\n1\nsixty\n", 17, "error in control file, time interval for ; snow_modelnot found!"},
      {"[snow_model]\n1\n", 17, "error in control file, time interval for ; snow_modelnot found!"},
  };
  for (const Case& c : cases) {
    WriteFile("case.ctl", c.text);
    context_.preprocessedName = "case.ctl";
    EXPECT_EQ(CodeOf([&] { Make("snow_model"); }), c.expectedCode) << c.text;
    EXPECT_NE(Console().find(c.entry), std::string::npos) << Console();
  }

  // A file that cannot be opened has its own code, 28, apart from the 17 for a section or value
  // that is missing.
  context_.preprocessedName = "absent.ctl";
  EXPECT_EQ(CodeOf([&] { Make("snow_model"); }), 28);
  EXPECT_NE(Console().find("error opening absent.ctl"), std::string::npos);
}

TEST_F(SubModelTest, WithoutZoneLookupNothingIsRead) {
  // This file does not exist and would give code 28 if it were opened, so a code of 0 proves that
  // the constructor stops before that.
  context_.preprocessedName = "absent.ctl";
  context_.domain.zones.zoneLookup = nullptr;
  std::unique_ptr<TestSubModel> model;
  EXPECT_EQ(CodeOf([&] { model = Make("snow_model"); }), 0);
  EXPECT_EQ(model->GetFlowControl(), 0);
  EXPECT_EQ(model->name, "");
  EXPECT_EQ(model->gridList, nullptr);
  EXPECT_EQ(model->GetSubSteps(), 4);
}

TEST_F(SubModelTest, LongModuleNameIsCut) {
  const std::string longName(150, 'm');
  // The section head carries the first 100 characters only, so a time step of 60 shows that the
  // section is looked up under the cut name. Flow control 0 spares the section a degree-day
  // factor.
  WriteFile("case.ctl", "[" + longName.substr(0, 100) + "]\n0\n60\n");
  context_.preprocessedName = "case.ctl";
  auto model = Make(longName);
  EXPECT_EQ(model->name.size(), 100u);
  EXPECT_EQ(model->GetTimeStep(), 60);
}

// --- floating-point errors ---

TEST_F(SubModelTest, SignalledFloatingPointErrorIsReportedOnce) {
  auto model = Make("unsatzon_model");
  char program[] = "kalvo";
  WriteMinimalModel("app.ctl");
  char control[] = "app.ctl";
  char* argv[] = {program, control, nullptr};
  ModellApplication application(&diag_, 2, argv, 1);
  // Hands over the address of the model's own flag, so the model must live as long as signals can
  // reach this application.
  application.RegisterFpeFlag(ModellApplication::kUnsatzoneFpeSlot, &model->floatingPointErrorFlag);
  // A signal handler takes no user data, so the application is published through this global
  // before the first signal is raised.
  CurrentApplication.store(&application);
  InstallSigFpeHandler();

  testing::internal::CaptureStdout();
  // The handler has finished when raise returns, so the flag can be checked straight away. Going
  // on after the handler is fine for a raised signal, unlike for one caused by a faulty
  // calculation.
  std::raise(SIGFPE);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(model->floatingPointErrorFlag, 1);

  console_.str("");
  // The flag passes through three states. A signal turns 0 into 1, the next ReportFpe writes its
  // text and turns 1 into 2, and the call after that writes nothing and turns 2 back into 0. A new
  // signal is flagged only from 0, so a repeated error does not fill the log.
  model->ReportFpe(3, 2, 1, 7, 0.5, -1.25, 3, 4, 1e-20);
  EXPECT_EQ(Console(), "fpe in i1: 3, i2: 2, i3: 1, i4: 7\na1: 0.5 a2: -1.25 a3: 3 a4: 4 a5: 1e-20 \n");
  EXPECT_EQ(model->floatingPointErrorFlag, 2);
  EXPECT_NE(ReadFile("m.xml").find("<line level=\"3\" description= \"fpe in i1: 3, i2: 2"),
            std::string::npos);

  // While the unsaturated zone's flag is not clear, a new signal flags nothing.
  testing::internal::CaptureStdout();
  std::raise(SIGFPE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  console_.str("");
  model->ReportFpe(0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(console_.str(), "");
  EXPECT_EQ(model->floatingPointErrorFlag, 0);

  testing::internal::CaptureStdout();
  std::raise(SIGFPE);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(model->floatingPointErrorFlag, 1);

  // The application and the flag end with this test. Clearing the pointer and restoring the
  // default action keep a later signal from reaching them.
  CurrentApplication.store(nullptr);
  std::signal(SIGFPE, SIG_DFL);
}

// --- progress message ---

TEST_F(SubModelTest, ProgressMessageFollowsItsInterval) {
  auto model = Make("snow_model");
  struct Case {
    int32_t every;
    double interval;
    double minToIntEnd;  // minutes
    int64_t hour;
    int64_t minute;
    bool written;
  };
  // In hourly runs the hour plus minToIntEnd has to be a multiple of every: 23 shifted by 60
  // minutes gives 24 and is written, 0 shifted the same way gives 1 and is not. With 15 minutes
  // the cases fit a count of steps: 2:15 is step 9 and no multiple of 2, while 1:30 shifted by 30
  // minutes is step 8. There 0:00 gives no message, unlike in hourly runs. An every of 0 or below
  // gives none either.
  const Case cases[] = {
      {1, 60, 0, 5, 0, true},    {24, 60, 0, 0, 0, true},   {24, 60, 0, 24, 0, true},
      {24, 60, 0, 12, 0, false}, {24, 60, 60, 23, 0, true}, {24, 60, 60, 0, 0, false},
      {6, 1440, 0, 24, 0, true}, {1, 15, 0, 3, 45, true},   {2, 15, 0, 2, 0, true},
      {2, 15, 0, 2, 15, false},  {2, 15, 0, 0, 0, false},   {2, 15, 30, 1, 30, true},
      {0, 60, 0, 0, 0, false},   {-3, 60, 0, 0, 0, false},  {-3, 15, 0, 3, 0, false},
  };
  for (const Case& c : cases) {
    model->infoInterval = c.every;
    model->interval = c.interval;
    // Changed in the run's domain after the model was made; the model has to look it up at each
    // message for the cases to hold.
    context_.domain.minToIntEnd = c.minToIntEnd;
    console_.str("");
    model->WriteTimeMessage(ModelDate{2001, 7, 3, c.hour, c.minute}, nullptr, nullptr);
    EXPECT_EQ(!console_.str().empty(), c.written)
        << "every " << c.every << " interval " << c.interval << " hour " << c.hour << ":" << c.minute;
    // The date is taken over even if no message is due, so it must be set before the interval is
    // tested.
    EXPECT_EQ(model->currentHour, c.hour);
    EXPECT_EQ(model->currentMinute, c.minute);
  }
}

TEST_F(SubModelTest, ProgressMessageForm) {
  auto model = Make("snow_model");
  console_.str("");
  model->WriteTimeMessage(ModelDate{2001, 7, 3, 12, 0}, nullptr, nullptr);
  // A null text is replaced by the module name, padded on the left to 20 characters: 10 blanks and
  // the 10 letters of snow_model. An hourly interval shows the hour with a point; a shorter one
  // shows hour and minute, as in 9:45 below.
  EXPECT_EQ(Console(), "          snow_model 3.7.2001 12. h (time of meteo data)\n");
  EXPECT_EQ(model->currentDay, 3);
  EXPECT_EQ(model->currentMonth, 7);
  EXPECT_EQ(model->currentYear, 2001);

  model->interval = 15;
  console_.str("");
  model->WriteTimeMessage(ModelDate{1999, 12, 1, 9, 45}, "unsaturated zone", " - spin-up");
  EXPECT_EQ(Console(), "    unsaturated zone 1.12.1999 9:45 h (time of meteo data) - spin-up\n");

  const std::string longText(250, 't');
  const std::string longExtra(300, 'e');
  console_.str("");
  model->WriteTimeMessage(ModelDate{2000, 1, 1, 1, 0}, longText.c_str(), longExtra.c_str());
  const std::string out = Console();
  // Both texts are cut to 199 characters: that many stand directly before the date and before the
  // line end, and a run of 200 occurs nowhere.
  EXPECT_NE(out.find(std::string(199, 't') + " 1.1.2000"), std::string::npos);
  EXPECT_EQ(out.find(std::string(200, 't')), std::string::npos);
  EXPECT_NE(out.find("(time of meteo data)" + std::string(199, 'e') + "\n"), std::string::npos);
}

TEST_F(SubModelTest, ProgressMessageInsideParallelRegionOnlySetsTheDate) {
  auto model = Make("snow_model");
  console_.str("");
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    // One of the two threads makes the call, so the date is set once. Two are asked for because
    // OpenMP does not count a region with a single thread as active.
    model->WriteTimeMessage(ModelDate{2010, 5, 2, 6, 30}, nullptr, nullptr);
  }
  EXPECT_EQ(console_.str(), "");
  EXPECT_EQ(model->currentYear, 2010);
  EXPECT_EQ(model->currentHour, 6);
}

// --- zone ranking ---

class RankZonesTest : public SubModelTest {
 protected:
  // Registers "zonegrid_soilmodel" (and optionally "RelCellArea") over one row of values.
  std::unique_ptr<TestSubModel> ModelOver(const std::vector<double>& values,
                                          const std::vector<double>* weights = nullptr) {
    const int cols = static_cast<int>(values.size());
    // This ends the life of the grid from an earlier call, so the list entry is renewed at once,
    // and a model made by that call must no longer be used.
    soilZones_ = std::make_unique<TestGrid>(1, cols, values);
    gridList_[2].grid = soilZones_->get();
    gridList_[2].fileName = "subbasins.asc";
    gridList_[2].identifier = "zonegrid_soilmodel";
    if (weights != nullptr) {
      weightGrid_ = std::make_unique<TestGrid>(1, cols, *weights);
      gridList_[3].grid = weightGrid_->get();
      gridList_[3].fileName = "weights.asc";
      gridList_[3].identifier = "RelCellArea";
    }
    // Rows count from 1: entry 0 is an empty span and row 1 covers all columns, so nodata cells
    // lie inside the extent and have to be skipped by value. The domain is changed before Make
    // because the constructor works on it.
    soilExtents_ = {{0, -1}, {1, cols}};
    context_.domain.rowExtents = soilExtents_.data();
    context_.domain.ncols = cols;
    context_.domain.nrows = 1;
    context_.domain.lastRow = 1;
    return Make("unsatzon_model");
  }

  // Receives what RankZones hands out through its reference arguments. The table and the lookup
  // belong to the caller and must come from new[]; the grid is only a pointer to the registered
  // zone grid and is not freed. A copy would free both arrays twice.
  struct Ranking {
    double** grid = nullptr;
    zone_table_entry* table = nullptr;
    int32_t* lookup = nullptr;
    int32_t count = 0;
    int32_t highest = 0;
    ~Ranking() {
      delete[] table;
      delete[] lookup;
    }
  };

  // A refused grid comes back as the thrown code. The pointers in ranking start as null, so its
  // destructor works even if nothing was allocated before the throw.
  int Rank(TestSubModel& model, Ranking& ranking) {
    return CodeOf([&] {
      model.RankZones(ranking.grid, ranking.table, ranking.lookup, ranking.count, ranking.highest);
    });
  }

  std::unique_ptr<TestGrid> soilZones_;
  std::unique_ptr<TestGrid> weightGrid_;
  std::vector<row_extent_entry> soilExtents_;
};

TEST_F(RankZonesTest, ZonesAreOrderedByCodeAndCounted) {
  auto model = ModelOver({7, 3, -9999, 7, 12});
  Ranking ranking;
  ASSERT_EQ(Rank(*model, ranking), 0) << Console();
  EXPECT_EQ(ranking.grid, soilZones_->get());
  ASSERT_EQ(ranking.count, 3);
  EXPECT_EQ(ranking.highest, 12);
  // Ranks follow ascending codes, not the order of the cells: 3, 7 and 12 become 1, 2 and 3. The
  // nodata cell does not count, so the shares are 1/4, 2/4 and 1/4. Without a weight grid each
  // cell weighs 1, which makes all three sums equal.
  const double codes[] = {3, 7, 12};
  const double counts[] = {1, 2, 1};
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(ranking.table[k].zoneCode, codes[k - 1]);
    EXPECT_EQ(ranking.table[k].valueSum, counts[k - 1]);
    EXPECT_EQ(ranking.table[k].weightSum, counts[k - 1]);
    EXPECT_EQ(ranking.table[k].weightedCount, counts[k - 1]);
    EXPECT_DOUBLE_EQ(ranking.table[k].relativeArea, counts[k - 1] / 4);
  }
  EXPECT_EQ(ranking.lookup[3], 1);
  EXPECT_EQ(ranking.lookup[7], 2);
  EXPECT_EQ(ranking.lookup[12], 3);
  // Code 5 lies below the highest code but occurs in no cell. Its lookup stays 0, which cannot be
  // mistaken for a rank since those begin at 1.
  EXPECT_EQ(ranking.lookup[5], 0);
  // Entry 0 stands for all zones together: 100 * 4 * 100 / 1000000 = 0.04, where 4 is the number
  // of valid cells. With cell weights their sum takes its place, as in the next test.
  EXPECT_DOUBLE_EQ(ranking.table[0].relativeArea, 100.0 * 4 * 100.0 / 1000000);
  EXPECT_EQ(ranking.table[0].zoneCode, 1);
  EXPECT_NE(Console().find("ranking zones from subbasins.asc for unsatzon_model"), std::string::npos);
}

TEST_F(RankZonesTest, CellWeightsBelowOneInTotalAreAccepted) {
  const std::vector<double> weights = {0.1, 0.05, 0.1, 0.05};
  auto model = ModelOver({5, 5, 8, 8}, &weights);
  Ranking ranking;
  ASSERT_EQ(Rank(*model, ranking), 0) << Console();
  ASSERT_EQ(ranking.count, 2);
  // Zone 5 holds the weights 0.1 and 0.05. weightSum adds them up, valueSum still counts the 2
  // cells, and the share is 0.15 of the total 0.3, that is 0.5. The division has to use the true
  // total even though it is below 1.
  EXPECT_DOUBLE_EQ(ranking.table[1].weightSum, 0.15);
  EXPECT_EQ(ranking.table[1].valueSum, 2);
  EXPECT_DOUBLE_EQ(ranking.table[1].relativeArea, 0.5);
  EXPECT_DOUBLE_EQ(ranking.table[2].relativeArea, 0.5);
  EXPECT_DOUBLE_EQ(ranking.table[0].relativeArea, 100.0 * 0.3 * 100.0 / 1000000);
}

TEST_F(RankZonesTest, FractionalValuesCountInTheZoneTheyAreRankedIn) {
  // Values are cut to whole codes, not rounded: 7.6, 7.2 and 7.0 fall into zone 7 and 3.9 into
  // zone 3. Rounding would give 8 and 4 instead.
  auto model = ModelOver({7.6, 7.2, 3.9, 7.0});
  Ranking ranking;
  ASSERT_EQ(Rank(*model, ranking), 0) << Console();
  ASSERT_EQ(ranking.count, 2);
  EXPECT_EQ(ranking.table[1].zoneCode, 3);
  EXPECT_EQ(ranking.table[1].valueSum, 1);
  EXPECT_EQ(ranking.table[2].zoneCode, 7);
  EXPECT_EQ(ranking.table[2].valueSum, 3);
  EXPECT_EQ(ranking.highest, 7);
}

TEST_F(RankZonesTest, BadZoneGridsAreRefused) {
  struct Case {
    std::vector<double> values;
    int expectedCode;
    const char* entry;
  };
  // Codes from 0 to 32767 are valid, both ends included, as the last case shows. The nodata value
  // -9999 is exempt from the range check, while a grid made of nothing else has a code of its own,
  // 7.
  const Case cases[] = {
      {{1, 32768}, 3, "wrong zone index in subbasins.asc!\n Zones have to range from 0 to 32767!"},
      {{-1, 1}, 3, "wrong zone index in subbasins.asc!\n Zones have to range from 0 to 32767!"},
      {{-9999, -9999}, 7, "all cells in subbasins.asc are NODATA!"},
      {{32767, 0}, 0, ""},
  };
  for (const Case& c : cases) {
    auto model = ModelOver(c.values);
    Ranking ranking;
    EXPECT_EQ(Rank(*model, ranking), c.expectedCode);
    EXPECT_NE(Console().find(c.entry), std::string::npos) << Console();
  }

  // Without its identifier the grid cannot be found. The model can still be made, so the lack
  // shows only in RankZones, with code 33.
  gridList_[2].identifier = "something_else";
  auto model = Make("unsatzon_model");
  Ranking ranking;
  EXPECT_EQ(Rank(*model, ranking), 33);
}

TEST_F(RankZonesTest, ZoneCountLimits) {
  struct Case {
    int zones;
    int expectedCode;
    const char* entry;
  };
  // Two limits apply in turn. 16001 codes overrun the first, on zones in the grid; 16000 just pass
  // it and then break the lower limit of 10000 for the module. Both give code 4, so the text has
  // to tell them apart.
  const Case cases[] = {
      {10000, 0, ""},
      {16000, 4, "too much subbasins (16000) in unsatzon_model (max. 10000). Ende!"},
      {16001, 4, "too much zones in subbasins.asc, (max. 16000!)"},
  };
  for (const Case& c : cases) {
    std::vector<double> values(c.zones);
    // The reverse of the rank order, so the zones really have to be sorted: the first cell holds
    // the highest code and must get the last rank.
    for (int i = 0; i < c.zones; ++i) values[i] = c.zones - i;  // descending codes
    auto model = ModelOver(values);
    Ranking ranking;
    EXPECT_EQ(Rank(*model, ranking), c.expectedCode) << c.zones;
    EXPECT_NE(Console().find(c.entry), std::string::npos) << Console().substr(0, 300);
    if (c.expectedCode == 0) {
      EXPECT_EQ(ranking.table[1].zoneCode, 1);
      EXPECT_EQ(ranking.table[c.zones].zoneCode, c.zones);
      EXPECT_EQ(ranking.lookup[c.zones], c.zones);
    }
  }
}

// --- tracers ---

class TracerTest : public SubModelTest {
 protected:
  TracerTest() {
    // Tracers count from 1, so entry 0 stays unused and a count of 2 goes with three elements. The
    // first tracer is not marked as radioactive, the second decays with a half-life of 30 days.
    tracers_[1].name = "chl";
    tracers_[1].path = "out/";
    tracers_[1].statext = "stat";
    tracers_[1].gridext = "asc";
    tracers_[1].gridcode = 11;
    tracers_[2].name = "tri";
    tracers_[2].radioactive = 1;
    tracers_[2].half_time = 30;
    tracers_[2].path = "";
    tracers_[2].statext = "sta";
    tracers_[2].gridext = "grd";
  }
  tracer_entry tracers_[3];
};

TEST_F(TracerTest, EachTracerGetsStorageAndFluxGrids) {
  auto model = Make("snow_model");
  // Starts at -1, so a later 0 can only have been set by InitTracers.
  int32_t status = -1;
  model->InitTracers(status, 2, tracers_, nullptr, 200);
  ASSERT_EQ(status, 0) << Console();
  ASSERT_EQ(model->tracerCount, 2);
  ASSERT_EQ(model->tracerGrids.size(), 3u);

  const tracer_grid_entry& chl = model->tracerGrids[1];
  // The name is joined from path, tracer name, the start of the module name and the extension,
  // which is cut to three characters: stat becomes sta.
  EXPECT_EQ(chl.statisticsFileName, "out/chlsnow_.sta");
  EXPECT_EQ(chl.gridFileName, "out/chlsnow_.asc");
  // Each tracer takes two entries, storage first. With entry 1 used by the zones, tracer 1 gets 2
  // and 3, tracer 2 gets 4 and 5.
  EXPECT_EQ(chl.storageIndex, 2);
  EXPECT_EQ(chl.fluxIndex, 3);
  EXPECT_EQ(*gridList_[2].identifier, "concstor_tracer_1_snow_model");
  EXPECT_EQ(*gridList_[3].identifier, "concflux_tracer_1_snow_model");
  EXPECT_EQ(*gridList_[2].fileName, "out/chlsnow_.asc");
  // The gridcode 11 of the tracer reaches the storage grid only, as write mode 1 and period
  // statistic 1; the flux grid keeps write mode 0.
  EXPECT_EQ(gridList_[2].writeMode, 1);
  EXPECT_EQ(gridList_[2].periodStat, 1);
  EXPECT_EQ(gridList_[3].writeMode, 0);
  EXPECT_EQ(gridList_[2].grid, chl.storageGrid);
  EXPECT_EQ(gridList_[3].grid, chl.fluxGrid);
  EXPECT_EQ(chl.inflowGrid, nullptr);
  EXPECT_EQ(model->FindGrid("concflux_tracer_1_snow_model", false), 3);

  double** zone = zones_.get();
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 4; ++c) {
      // Storage starts at 0 inside the zones and carries nodata outside, whereas the flux grid is
      // 0 in every cell.
      EXPECT_EQ(chl.storageGrid[r][c], zone[r][c] == -9999 ? -9999 : 0) << r << "," << c;
      EXPECT_EQ(chl.fluxGrid[r][c], 0);
    }
  }
  // The copy keeps codes and shares but has a weightSum of 0. Entry 0, which stands for all zones,
  // is copied as well.
  for (int k = 0; k <= 2; ++k) {
    EXPECT_EQ(chl.zoneTableCopy[k].zoneCode, zoneTable_[k].zoneCode);
    EXPECT_EQ(chl.zoneTableCopy[k].relativeArea, zoneTable_[k].relativeArea);
    EXPECT_EQ(chl.zoneTableCopy[k].weightSum, 0);
  }
  EXPECT_EQ(model->tracerGrids[2].storageIndex, 4);
  EXPECT_EQ(*gridList_[5].identifier, "concflux_tracer_2_snow_model");
  EXPECT_EQ(model->tracerGrids[2].gridFileName, "trisnow_.grd");

  EXPECT_EQ(model->tracerGrids[1].decayPerStep, 0);  // not radioactive
  // The factor is exp(-t / T) with t the step in days, 1/24, and T the half-life divided by ln 2,
  // about 43.28 days; the result is about 0.99904. The constant matches 1 / ln 2 to nine decimals
  // only, which is why the comparison with the power of 2 below allows a small difference.
  EXPECT_DOUBLE_EQ(model->tracerGrids[2].decayPerStep, std::exp(-(60.0 / 60 / 24) / (1.442695041111 * 30)));
  // One step of a 30-day half-life: 2^(-1/720).
  EXPECT_NEAR(model->tracerGrids[2].decayPerStep, std::pow(2.0, -1.0 / 720), 1e-11);

  model->FreeTracers();
  EXPECT_TRUE(model->tracerGrids.empty());
  // The grid list belongs to the fixture and outlives the tracers, so their four entries must be
  // emptied. FindGrid then gives 0 for the names.
  for (int i = 2; i <= 5; ++i) EXPECT_FALSE(gridList_[i].identifier) << i;
  EXPECT_EQ(model->FindGrid("concstor_tracer_1_snow_model", false), 0);
}

TEST_F(TracerTest, StorageGridsOfAnEarlierRunAreReadFromTheInitialStateDirectory) {
  const std::string fixture = std::string(KALVO_FIXTURES_DIR "/teilmodellklasse/tracer_storage.asc");
  std::filesystem::create_directories("state/out");
  // The initial state directory goes in front of the whole file name, the tracer's path included,
  // so tracer 1 is looked for in state/out/ and tracer 2 directly in state/.
  std::filesystem::copy_file(fixture, "state/out/chlsnow_.asc");
  std::filesystem::copy_file(fixture, "state/trisnow_.grd");
  context_.domain.initialStateDirectory = "state/";
  auto model = Make("snow_model");
  // Has to be set before InitTracers, which then reads the storage grids instead of starting them
  // at 0.
  model->readGrids = 1;
  int32_t status = -1;
  model->InitTracers(status, 2, tracers_, nullptr, 200);
  ASSERT_EQ(status, 0) << Console();
  const double expected[3][4] = {{-9999, 0.5, 1.25, -9999}, {2, 3.5, 4, 4.75}, {-9999, -9999, 6.125, -9999}};
  for (int tracer : {1, 2}) {
    const tracer_grid_entry& entry = model->tracerGrids[tracer];
    ASSERT_NE(entry.storageGrid, nullptr);
    EXPECT_EQ(gridList_[entry.storageIndex].grid, entry.storageGrid);
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) EXPECT_EQ(entry.storageGrid[r][c], expected[r - 1][c - 1]) << r << ' ' << c;
    }
    // The flux grid is not read: zeros.
    EXPECT_EQ(entry.fluxGrid[2][2], 0);
  }
  // The state directory is used for reading only; the file name kept in the entry does not contain
  // it.
  EXPECT_EQ(model->tracerGrids[1].gridFileName, "out/chlsnow_.asc");
  model->FreeTracers();
}

TEST_F(TracerTest, UnreadableStorageGridGivesTheCodeOfTheGridReader) {
  std::filesystem::create_directories("out");
  WriteFile("out/chlsnow_.asc", ReadFile(std::string(KALVO_FIXTURES_DIR "/grids_bad/word_for_number.asc")));
  auto model = Make("snow_model");
  model->readGrids = 1;
  int32_t status = -1;
  model->InitTracers(status, 1, tracers_, nullptr, 200);
  // The reader's code comes back as the status and is not thrown, so the caller has to check it.
  EXPECT_EQ(status, 22);
  EXPECT_NE(Console().find("out/chlsnow_.asc"), std::string::npos) << Console();
  EXPECT_EQ(Console().find("reads no grid files"), std::string::npos);
  // Needed after a failure too: it leaves no tracer grid registered, as the next check shows.
  model->FreeTracers();
  EXPECT_EQ(model->FindGrid("concstor_tracer_1_snow_model", false), 0);
}

TEST_F(TracerTest, HalfLifeOfZeroOrBelowNeverGrows) {
  auto model = Make("snow_model");
  // A half-life of 0 would divide by zero, and a negative one would turn the decay into growth: -5
  // days would give a factor of about 1.0058 per hour. Both get the factor 0, the same as a tracer
  // that is not radioactive.
  for (double halfLife : {0.0, -5.0, -9999.0}) {
    tracers_[1].radioactive = 1;
    tracers_[1].half_time = halfLife;
    int32_t status = -1;
    model->InitTracers(status, 1, tracers_, nullptr, 200);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(model->tracerGrids[1].decayPerStep, 0) << halfLife;
    model->FreeTracers();
  }
}

TEST_F(TracerTest, GridsGoToFreeEntriesWithoutOverwritingLaterOnes) {
  double cell = 0;
  double* row[2] = {&cell, &cell};
  auto model = Make("snow_model");
  for (int i = 2; i <= 5; ++i) {
    model->RegisterGrid(i, "g" + std::to_string(i), row, nullptr, 1, "grid" + std::to_string(i), 0, 1, 1);
  }
  // Leaves one gap at entry 3. Storage goes there and the flux grid to 6, the first free entry
  // after 5, so the two entries of a tracer need not be neighbours and must be reached through
  // their stored indices.
  model->ReleaseGrid(3);
  int32_t status = -1;
  model->InitTracers(status, 1, tracers_, nullptr, 200);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(model->tracerGrids[1].storageIndex, 3);
  EXPECT_EQ(model->tracerGrids[1].fluxIndex, 6);
  EXPECT_EQ(*gridList_[4].identifier, "grid4");
  EXPECT_EQ(*gridList_[5].identifier, "grid5");
  model->FreeTracers();
  // These entries point to local variables of the test, so they are released before those go out
  // of scope.
  for (int i : {2, 4, 5}) model->ReleaseGrid(i);
}

TEST_F(TracerTest, FullGridListGivesStatus12) {
  double cell = 0;
  double* row[2] = {&cell, &cell};
  auto model = Make("snow_model");
  for (int used : {998, 999}) {  // one entry left, then none
    for (int i = 2; i <= used; ++i) gridList_[i].identifier = "x" + std::to_string(i);
    for (int i = 2; i <= used; ++i) gridList_[i].grid = row;
    int32_t status = -1;
    model->InitTracers(status, 1, tracers_, nullptr, 200);
    // A tracer needs two entries, so a single free one, 999, is not enough and gives the same
    // status as a full list.
    EXPECT_EQ(status, 12) << used;
    EXPECT_NE(Console().find("no free grid left. Please contact the author to set the number of available "
                             "grids to a larger value 1000"),
              std::string::npos);
    model->FreeTracers();
    // Otherwise the message of the first round would satisfy the check of the second.
    console_.str("");
  }
}

TEST_F(TracerTest, NoTracersMakeNothing) {
  auto model = Make("snow_model");
  int32_t status = -1;
  // With a count of 0 the tracer table must not be touched, so null may be passed for it.
  model->InitTracers(status, 0, nullptr, nullptr, 200);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(model->tracerCount, 0);
  EXPECT_TRUE(model->tracerGrids.empty());
  EXPECT_FALSE(gridList_[2].identifier);
}

TEST_F(TracerTest, OverlongTracerPathIsRefused) {
  // The path alone uses up the 2400 characters, so the tracer name and extension push the file
  // name over the limit. The check comes before any grid is registered, as the empty entry 2
  // shows.
  tracers_[1].path = std::string(2400, 'p');
  auto model = Make("snow_model");
  int32_t status = -1;
  model->InitTracers(status, 1, tracers_, nullptr, 200);
  EXPECT_EQ(status, 17);
  EXPECT_NE(Console().find("gives a file name of more than 2400 characters for snow_model"),
            std::string::npos);
  EXPECT_FALSE(gridList_[2].identifier);
}

TEST_F(TracerTest, ConcentrationStatisticWritesItsTableUnderTheOutputDirectory) {
  std::filesystem::create_directories("res/out");
  context_.domain.defaultOutputDirectory = "res/";
  tracers_[1].statcode = 2001;
  std::vector<statistics_registry_entry> registry(201);
  auto model = Make("snow_model");
  int32_t status = -1;
  model->InitTracers(status, 1, tracers_, registry.data(), 200);
  ASSERT_EQ(status, 0) << Console();
  const tracer_grid_entry& chl = model->tracerGrids[1];
  EXPECT_EQ(chl.statisticsFileName, "res/out/chlsnow_.sta");
  ASSERT_NE(chl.statistic, nullptr);
  EXPECT_STREQ(registry[0].title, "tracer concentration for tracer 1 (chl) _submodel:snow_model");

  // Values may be added only between the begin and the end of a step. The arguments are row,
  // column, zone rank, value and weight: cell (1, 2) has code 4 and rank 1, cell (2, 2) has code 9
  // and rank 2.
  chl.statistic->BeginZoneStep();
  chl.statistic->AddValue(1, 2, 1, 0.125, 1.0);
  chl.statistic->AddValue(2, 2, 2, 2.0 / 3, 1.0);
  chl.statistic->EndZoneStep(ModelDate{2001, 3, 4, 5, 0}, 1);
  // Also takes the statistic out of the registry. The tracer entries are gone from here on, so chl
  // must not be used any more.
  model->FreeTracers();
  EXPECT_EQ(registry[0].currentValues, nullptr);
  // Six significant digits; an hourly module has no minute column.
  EXPECT_EQ(ReadFile("res/out/chlsnow_.sta"),
            "YY\tMM\tDD\tHH\t\"4\"\t\"9\"\ttot_average\n"
            "tracer concentration for tracer 1 (chl) _submodel:snow_model\n"
            "--\t--\t--\t--\t0.4285714\t0.5714286\t1.0000\n"
            "2001\t 3\t 4\t 5\t0.125\t0.666667\t0.395833\n");
}

TEST_F(TracerTest, FailedConcentrationStatisticGivesItsStatus) {
  outputList_[2] = 5;  // no zone has code 5
  tracers_[1].statcode = 2001;
  auto model = Make("snow_model");
  int32_t status = -1;
  model->InitTracers(status, 1, tracers_, nullptr, 200);
  // The statistic's own failure is handed on as the status, and nothing is thrown.
  EXPECT_EQ(status, 1);
  EXPECT_NE(Console().find("there is a code in the output list which no zone exists for (5)"),
            std::string::npos)
      << Console();
  model->FreeTracers();
}

TEST_F(TracerTest, MixingHelpers) {
  auto model = Make("snow_model");
  EXPECT_EQ(model->TracerLoad(2, 3), 6);
  // Mixing weights each concentration with its amount: (1 * 3 + 4 * 1) / (3 + 1) = 1.75. If both
  // amounts are 0 the result is 0 instead of a division by zero.
  EXPECT_EQ(model->TracerMix(1, 2, 0, 0), 0);
  EXPECT_DOUBLE_EQ(model->TracerMix(1, 4, 3, 1), 1.75);
  // Taking 1 out of 5 leaves the same load in less water: 2 * 5 / (5 - 1) = 2.5. If everything is
  // taken out nothing remains to divide by, and the result is 0.
  EXPECT_EQ(model->TracerEnrich(2, 5, 5), 0);
  EXPECT_DOUBLE_EQ(model->TracerEnrich(2, 5, 1), 2.5);
}

// --- flow-time zones ---

TEST_F(SubModelTest, FlowTimeZonesOfOneProcessStayAsTheyAre) {
  auto model = Make("unsatzon_model");
  flow_time_zone_entry zones[3] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}};
  // Zones count from 1, so 2 is the last index of the three elements. With a single process there
  // is nothing to add up; a value summed twice would show as 12 instead of 6.
  model->ReduceFlowTimeZones(zones, 2);
  EXPECT_EQ(zones[1].n, 6);
  EXPECT_EQ(zones[1].sx, 7);
  EXPECT_EQ(zones[2].RelCellSum, 15);
}

}  // namespace

/*
 * Runs the application on a minimal model in a scratch directory and checks its static helpers for
 * dump options, day ends, step counts and the files shared with a coupled partner. The fixture
 * writes run.ctl, Make builds the application from it, and a test then sets public members such as
 * commandCode, answerInput or stepObserver before it calls run or WaitForFile. Results are read
 * from the return value, the text in console_ and the files left behind; codes thrown as
 * exceptions are collected by ThrownCode. CurrentApplication, the SIGINT handler and stopProcess
 * are process-wide, so the fixture resets them after each test.
 */
#include "application/modellapplication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "application/signal_handlers.h"
#include "support/minimal_model.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

// Arguments as the program receives them.
struct Arguments {
  // The pointers are taken only after texts has its final size, because they point into its
  // strings. The closing nullptr matches argv[argc] and is not counted by count(). A copy of this
  // object would still point at the strings of the first one.
  explicit Arguments(std::vector<std::string> list) : texts(std::move(list)) {
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  int count() const { return static_cast<int>(texts.size()); }
  char** vector() { return pointers.data(); }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

// An input stream with the given text, as process 0 reads the answers of the interrupt menu.
class Answers {
 public:
  explicit Answers(const std::string& text) : text_(text) {
    // fmemopen may refuse a size of zero, so the empty answer comes from /dev/null, which is at
    // its end at once. Otherwise the stream reads directly from text_, which therefore has to live
    // as long as the stream.
    file_ = text_.empty() ? std::fopen("/dev/null", "r") : fmemopen(text_.data(), text_.size(), "r");
  }
  ~Answers() { std::fclose(file_); }
  std::FILE* get() const { return file_; }

 private:
  std::string text_;
  std::FILE* file_;
};

// Each test gets its own directory, console text and diagnostic stream. diag_ writes to console_,
// so console_ is declared before it and destroyed after it.
class ApplicationTest : public testing::Test {
 protected:
  ApplicationTest() : dir_("application"), diag_(console_, "a.xml", 4) { WriteMinimalModel("run.ctl"); }
  ~ApplicationTest() override {
    // The application is a local of the test body and is already destroyed here, so the global
    // pointer must not keep its address. A replaced stopProcess that throws would likewise reach
    // the next test.
    CurrentApplication.store(nullptr);
    std::signal(SIGINT, SIG_DFL);
    ModellApplication::stopProcess = [](int code) { std::exit(code); };
  }

  // Extra words come after the control file: Make({"-mode:"}) gives kalvo, run.ctl, -mode: and a
  // count of 3.
  std::unique_ptr<ModellApplication> Make(std::vector<std::string> extra = {}) {
    std::vector<std::string> list = {"kalvo", "run.ctl"};
    list.insert(list.end(), extra.begin(), extra.end());
    // Held by the fixture so that the argument strings outlive this call. A second Make replaces
    // them, so the application made before should be gone by then.
    arguments_ = std::make_unique<Arguments>(list);
    return std::make_unique<ModellApplication>(&diag_, arguments_->count(), arguments_->vector(), 1);
  }

  // Dates of the steps that run makes.
  void Watch(ModellApplication& application) {
    dates_.clear();
    // Takes the place of any observer set earlier. The lambda holds this, so the application must
    // not run after the fixture has ended.
    application.stepObserver = [this](const ModelDate& date) { dates_.push_back(date); };
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::unique_ptr<Arguments> arguments_;
  std::vector<ModelDate> dates_;
};

TEST_F(ApplicationTest, RunWithoutMeteorologicalVariablesMakesOneStepWithMissingDate) {
  auto application = Make();
  Watch(*application);
  EXPECT_EQ(application->run(), 0);
  ASSERT_EQ(dates_.size(), 1u);
  const ModelDate& d = dates_[0];
  // All five fields are compared at once with the missing value -9999; there is no variable in
  // this model that could supply a date.
  EXPECT_EQ(std::vector<int64_t>({d.minute, d.hour, d.day, d.month, d.year}), std::vector<int64_t>(5, -9999));
  application->ClearMemory();
  const std::string text = console_.str();
  // find gives npos, the largest value, for a missing text. If the first or the second message is
  // absent, one of the two comparisons therefore fails.
  EXPECT_LT(text.find("end of initialization reached..."),
            text.find("reached end of simulation sucessfully"));
  EXPECT_LT(text.find("reached end of simulation sucessfully"), text.find("deleting modules..."));
}

TEST_F(ApplicationTest, RoutingOnlyRunMakesNoVariablesAndOneStep) {
  // "-mode:" with any word, even none, makes a routing-only run.
  auto application = Make({"-mode:"});
  EXPECT_TRUE(application->routingOnly);
  Watch(*application);
  EXPECT_EQ(application->run(), 0);
  EXPECT_EQ(dates_.size(), 1u);
  EXPECT_EQ(application->meteoCount, 0);
  EXPECT_EQ(application->hruStore.get(), nullptr);
  application->ClearMemory();
}

TEST_F(ApplicationTest, InterruptAnswersCarryOutTheirCommand) {
  struct Case {
    const char* answer;
    int returned;
    bool endDateSet;
  };
  // 1 ends with this interval (99) and sets the end dates; 3 flushes and goes on; 0, 4..9, any
  // other character and the end of the input continue.
  const Case cases[] = {{"1\n", 99, true}, {"  3\n", 0, false}, {"0\n", 0, false},
                        {"7\n", 0, false}, {"x\n", 0, false},   {"", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer '") + c.answer + "'");
    auto application = Make();
    Answers answers(c.answer);
    application->answerInput = answers.get();
    application->commandCode = 1;  // as the interrupt handler leaves it
    // Emptied for each case, or the question asked in the case before would satisfy the search
    // below.
    console_.str("");
    EXPECT_EQ(application->run(), c.returned);
    EXPECT_NE(console_.str().find("Ctrl-C: cancel the model? \n0 = no (continue)"), std::string::npos);
    // Answer 1 copies the current date to the end date. This run has no dates, so the copied value
    // is the missing one, and -9999 is the sign that the copy took place.
    EXPECT_EQ(application->defaults->modelTime[9] == -9999, c.endDateSet);
    application->ClearMemory();
  }
}

TEST_F(ApplicationTest, InterruptAnswerTwoStopsAtOnceWith98) {
  auto application = Make();
  Answers answers("2");
  application->answerInput = answers.get();
  application->commandCode = 1;
  // Throwing in place of leaving the process keeps the test program alive. The added 1000 shows
  // the path taken: 1098 can only come from stopProcess(98), while a plain 98 would have been
  // thrown elsewhere.
  ModellApplication::stopProcess = [](int code) { throw 1000 + code; };
  EXPECT_EQ(ThrownCode(console_, [&] { application->run(); }), 1098);
  EXPECT_NE(console_.str().find("program manually killed by pressing Ctrl-C and selecting 2!"),
            std::string::npos);
  // The question is answered before the first step is completed, so none is counted.
  EXPECT_EQ(application->stepsDone, 0);
}

TEST_F(ApplicationTest, InterruptDuringTheLastStepReturnsOne) {
  auto application = Make();
  // A signal handler receives only the signal number, so the application has to be in this global
  // before the signal is raised.
  CurrentApplication.store(application.get());
  InstallSigIntHandler();
  // raise returns only after the handler has run. The request thus arrives inside the run's only
  // step and is still open when the loop ends, which gives the return value 1.
  application->stepObserver = [](const ModelDate&) { std::raise(SIGINT); };
  // The handler's message goes to standard output and not through diag_, so console_ would not
  // show it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(application->run(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCntr-C pressed! please wait...\n\n");
  // The request is never asked about.
  EXPECT_EQ(console_.str().find("Ctrl-C: cancel the model?"), std::string::npos);
}

TEST_F(ApplicationTest, SpinUpWithoutRepetitionsSkipsTheLoop) {
  auto application = Make();
  application->spinUpSwitch = 1;
  // With spin-up on, the repetition count limits the loop, and zero means not even the single step
  // that this model makes otherwise.
  application->repetitionCount = 0;
  EXPECT_EQ(application->run(), 0);
  EXPECT_EQ(application->stepsDone, 0);
}

TEST_F(ApplicationTest, PreSpinUpWithoutTemperatureEndsWith1035) {
  auto application = Make();
  application->spinUpSwitch = 1;
  application->temperaturePreSpinUp = 1;
  application->repetitionCount = 1;
  // The code passes through the handler in run, which adds its own line and lets the exception go
  // on; that is why both messages are expected.
  EXPECT_EQ(ThrownCode(console_, [&] { application->run(); }), 1035);
  const std::string text = console_.str();
  EXPECT_NE(text.find("temperature interpolation not found. This is required for pre-SpinUp! (no regions "
                      "should be used for pre-SpinUp)"),
            std::string::npos);
  EXPECT_NE(text.find("Exception in Modellapplication::run() caught!"), std::string::npos);
}

TEST_F(ApplicationTest, ControlFileNameLongerThanItsBufferIsRefused) {
  // One character above the limit: 2400 + 1 = 2401, the number named in the message. The refusal
  // comes out of the constructor, so no application exists afterwards.
  const std::string name(ModellApplication::kMaxControlFileName + 1, 'a');
  Arguments arguments({"kalvo", name});
  EXPECT_EQ(ThrownCode(console_, [&] { ModellApplication(&diag_, 2, arguments.vector(), 1); }), 28);
  EXPECT_NE(console_.str().find("error opening control file: its name has 2401 characters"),
            std::string::npos);
  EXPECT_NE(console_.str().find("exceptions in ModellApplication::init() caught!"), std::string::npos);
}

TEST_F(ApplicationTest, DumpOptionsAreFoundAnywhereInAnArgument) {
  struct Case {
    std::vector<std::string> arguments;
    bool dump, close, repair;
    int32_t maximum;
    int code;
  };
  // The number is read from the start of the text after the colon: in " -3x" the blank is skipped,
  // -3 is taken and x is ignored. Without a colon the maximum stays 0. A colon with no number
  // behind it, or a number beyond 32 bits such as 99999999999, ends with 1061. In
  // "x-closeAfterDump-dumpmode" the dump option wins although it stands later, so the order of the
  // checks counts and not the position in the argument.
  const Case cases[] = {
      {{"-dumpmode"}, true, false, false, 0, 0},
      {{"-dumpmode:25"}, true, false, false, 25, 0},
      {{"-dumpmode: -3x"}, true, false, false, -3, 0},
      {{"run-dumpmode:7.ctl"}, true, false, false, 7, 0},  // containment, also at the start
      {{"-closeAfterDump", "-repairAfterDump"}, false, true, true, 0, 0},
      {{"x-closeAfterDump-dumpmode"}, true, false, false, 0, 0},  // the first match decides
      {{"-dumpmode:a"}, false, false, false, 0, 1061},
      {{"-dumpmode:"}, false, false, false, 0, 1061},
      {{"-dumpmode:99999999999"}, false, false, false, 0, 1061},
      {{"-diaglevel:info", "-mode:routing"}, false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> list = {"kalvo"};
    list.insert(list.end(), c.arguments.begin(), c.arguments.end());
    Arguments arguments(list);
    DumpOptions options;
    // When the call throws, options keeps its defaults, so the refused cases check only the code
    // and the message and then go on to the next case.
    const int code = ThrownCode(console_, [&] {
      options = ModellApplication::ReadDumpOptions(&diag_, arguments.count(), arguments.vector());
    });
    EXPECT_EQ(code, c.code);
    if (code != 0) {
      EXPECT_NE(
          console_.str().find("Error in argument list: invalid number of max dumpfiles given in argument "),
          std::string::npos);
      continue;
    }
    EXPECT_EQ(options.dumpMode, c.dump);
    EXPECT_EQ(options.closeAfterDump, c.close);
    EXPECT_EQ(options.repairAfterDump, c.repair);
    EXPECT_EQ(options.maxDumpFiles, c.maximum);
    // The maximum is reported just for a dump option with a colon; "-diaglevel:info" has a colon
    // too but is no dump option. The cases share console_, so this holds only when the text of the
    // case before is gone.
    EXPECT_EQ(console_.str().find("max dumpfiles given in argument ") != std::string::npos,
              c.arguments[0].find(':') != std::string::npos && c.dump);
  }
}

TEST_F(ApplicationTest, MidnightIsFoundInWholeMinutes) {
  struct Case {
    int64_t hour, minute;
    double shift;
    bool midnight;
  };
  // Hour, minute and shift are added up in minutes and rounded, and a multiple of 1440 is
  // midnight: 23 * 60 + 59.9999 = 1439.9999 becomes 1440. The missing date gives -609939, which is
  // no multiple.
  const Case cases[] = {
      {23, 0, 60, true},      {23, 30, 30, true}, {0, 0, 0, true},    {24, 0, 0, true},
      {23, 0, 59.9999, true},  // the shift in hours would give 23.99999 and miss the day end
      {22, 0, 60, false},     {12, 0, 0, false},  {23, 59, 0, false}, {-9999, -9999, 0, false},
  };
  for (const Case& c : cases) {
    ModelDate date;
    date.hour = c.hour;
    date.minute = c.minute;
    EXPECT_EQ(ModellApplication::EndsAtMidnight(date, c.shift), c.midnight) << c.hour << ":" << c.minute;
  }
}

TEST_F(ApplicationTest, StepsOfTheFirstDayBeforeTheStartCountFromMidnight) {
  struct Case {
    int64_t hour, minute;
    double shift;
    int32_t step;
    int64_t steps;
  };
  // The values follow (minutes of the day + shift) / step - 1, never below 0. For 13:00 with shift
  // 60 and step 60 that is 840 / 60 - 1 = 13; with shift 0 it is 780 / 60 - 1 = 12. At 0:00 with a
  // daily step the quotient is 0 and the result stays 0. A step of 0 gives 0 instead of a
  // division.
  const Case cases[] = {
      {0, 0, 60, 60, 0},   {13, 0, 60, 60, 13},  {23, 0, 60, 60, 23},   {13, 0, 0, 60, 12},
      {1, 30, 30, 30, 3},  {24, 0, 0, 60, 23},   {0, 0, 60, 1440, 0},   {13, 0, 60, 0, 0},
      {6, 0, 180, 180, 2},  // steps of three hours: 6:00 is the third step's label
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModellApplication::StepsOfDayBeforeStart(c.hour, c.minute, c.shift, c.step), c.steps)
        << c.hour << ":" << c.minute << " " << c.shift << " " << c.step;
  }
}

TEST_F(ApplicationTest, SynchronisationFileGivesItsCommand) {
  struct Case {
    const char* line;
    int before;
    int command;
  };
  // The words give the same codes as the digits of the interrupt menu: Continue 0, Finish 1,
  // StopWithoutSaving 2, SaveAndContinue 3. "Command=" may stand after other text, and a word that
  // merely begins with Finish counts as Finish. A blank after the equals sign leaves the word
  // empty: the file is accepted, but the command stays as it was, here 7.
  const Case cases[] = {
      {"Command=SaveAndContinue;", 0, 3}, {"x Command=Continue;", 5, 0},
      {"Command=Finishing now;", 0, 1},   {"Command=StopWithoutSaving; more", 0, 2},
      {"Command= Finish;", 7, 7},
  };
  auto application = Make();
  for (const Case& c : cases) {
    // The second line holds a valid looking command that must be ignored; if it were read, the
    // first case would give 1 instead of 3.
    WriteFile("sync.txt", std::string(c.line) + "\nCommand=Finish\n");
    application->commandCode = c.before;
    EXPECT_EQ(application->WaitForFile("sync.txt", 0), 1);
    EXPECT_EQ(application->commandCode, c.command) << c.line;
  }
  EXPECT_NE(console_.str().find("waiting for external synchronisation file sync.txt...found it! "),
            std::string::npos);
  // A command word that is none of the four is refused, naming it; the command stays.
  WriteFile("sync.txt", "Command=Other_1;Finish\n");
  // 4 belongs to none of the four words, so an unchanged value cannot be mistaken for a command
  // that was carried out.
  application->commandCode = 4;
  console_.str("");
  EXPECT_EQ(application->WaitForFile("sync.txt", 0), ModellApplication::kUnknownCommand);
  EXPECT_EQ(application->commandCode, 4);
  EXPECT_NE(console_.str().find("synchronisation file sync.txt: the command \"Other_1\" is unknown; expected "
                                "Command= followed by SaveAndContinue, Continue, Finish or StopWithoutSaving"),
            std::string::npos)
      << console_.str();
}

TEST_F(ApplicationTest, OnlyAFirstLineWithCommandAndSemicolonIsACommand) {
  struct Case {
    const char* content;
    bool complete;
    const char* word;
  };
  // A partner that has created the file but not yet written it, or is writing it.
  const Case cases[] = {
      {"", false, ""},
      {"Comm", false, ""},
      {"Command=Fin", false, "Fin"},
      {"Command=Finish", false, "Finish"},
      {"Finish;\n", false, ""},
      {"Command=Finish\n;", false, "Finish"},
      {"Command=Finish;", true, "Finish"},
      {"Command=StopWithoutSaving;\nsecond", true, "StopWithoutSaving"},
      {"Command= Continue;", true, ""},
  };
  // The semicolon marks the line as fully written, so it has to stand in the first line;
  // "Command=Finish\n;" is still incomplete. The word is returned even then, while found tells
  // only that the file exists.
  for (const Case& c : cases) {
    WriteFile("sync.txt", c.content);
    const auto read = ModellApplication::ReadSynchronisationFile("sync.txt");
    EXPECT_TRUE(read.found) << c.content;
    EXPECT_EQ(read.complete, c.complete) << c.content;
    EXPECT_EQ(read.word, c.word) << c.content;
  }
  std::filesystem::remove("sync.txt");
  EXPECT_FALSE(ModellApplication::ReadSynchronisationFile("sync.txt").found);
}

TEST_F(ApplicationTest, AnIncompleteSynchronisationFileIsWaitedForUntilItsCommandIsWritten) {
  auto application = Make();
  // Created empty, then written a moment later: the command is the one written.
  WriteFile("sync.txt", "");
  // The partner passes through two incomplete states, empty and "Comm", and completes the line
  // after about 0.3 s, well inside the 5 s allowed below.
  std::thread partner([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    WriteFile("sync.txt", "Comm");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    WriteFile("sync.txt", "Command=Finish;\n");
  });
  application->commandCode = 0;
  application->incompleteSynchronisationSeconds = 5;
  EXPECT_EQ(application->WaitForFile("sync.txt", 10), 1);
  // Joined before the file is written again, so the partner cannot overwrite the second half's
  // content. Nothing before this may leave the test early, because destroying a joinable thread
  // ends the program.
  partner.join();
  EXPECT_EQ(application->commandCode, 1);

  // Never completed: the run ends naming the file and what it holds.
  WriteFile("sync.txt", "Command=Fin");
  application->commandCode = 0;
  // A short limit for incomplete content ends this wait. "Fin" is the beginning of a valid word
  // but is not taken as one, so the command stays 0.
  application->incompleteSynchronisationSeconds = 0.2;
  console_.str("");
  EXPECT_EQ(application->WaitForFile("sync.txt", 10), ModellApplication::kUnknownCommand);
  EXPECT_EQ(application->commandCode, 0);
  EXPECT_NE(console_.str().find("synchronisation file sync.txt holds no complete command line after 0.2 s: its "
                                "first line is \"Command=Fin\"; expected Command= followed by SaveAndContinue, "
                                "Continue, Finish or StopWithoutSaving and \";\""),
            std::string::npos)
      << console_.str();
}

TEST_F(ApplicationTest, InterruptAnsweredTwoWhileWaitingEndsWith98) {
  auto application = Make();
  Answers answers("2\n");
  application->answerInput = answers.get();
  application->commandCode = 1;
  // The request is set beforehand, so the question comes although the file never appears.
  // stopProcess is not replaced here: the 98 is thrown out of WaitForFile.
  EXPECT_EQ(ThrownCode(console_, [&] { application->WaitForFile("never.txt", 0); }), 98);
  EXPECT_NE(console_.str().find("Ctrl-C pressed while waiting for never.txt\nCancel the model?"),
            std::string::npos);
  EXPECT_NE(console_.str().find("Exception in Modellapplication::WaitForFile() caught!"), std::string::npos);
}

TEST_F(ApplicationTest, AnswerFileReplacesTheOldOneWhole) {
  // The old text is longer than the new one, so writing over it in place would leave its tail
  // behind the new command.
  WriteFile("answer.txt", "an older and longer answer");
  ModellApplication::WriteSemaphoreFile("answer.txt", "Command=Finish;");
  EXPECT_EQ(ReadFile("answer.txt"), "Command=Finish;");
  EXPECT_FALSE(std::filesystem::exists("Kalvo_Rix_temporary_semaphore.file"));
}

TEST_F(ApplicationTest, AnswerIsWrittenBesideItsFileThroughANewTemporaryFile) {
  std::filesystem::create_directory("out");
  ModellApplication::WriteSemaphoreFile("out/answer.txt", "Command=Go; with blanks", &diag_);
  EXPECT_EQ(ReadFile("out/answer.txt"), "Command=Go; with blanks");
  std::vector<std::string> files;
  for (const auto& file : std::filesystem::directory_iterator("out")) files.push_back(file.path().filename());
  // The answer is the only entry left, so the temporary file made beside it has been renamed and
  // not merely copied.
  EXPECT_EQ(files, std::vector<std::string>{"answer.txt"});
}

TEST_F(ApplicationTest, AnswerThatCannotBeWrittenIsAnErrorNamingItsFile) {
  console_.str("");
  // A failure is only reported on the given stream; the call returns normally and nothing is
  // thrown.
  ModellApplication::WriteSemaphoreFile("no_such_dir/answer.txt", "Command=Go;", &diag_);
  EXPECT_NE(console_.str().find("cannot create a temporary file beside the answer file no_such_dir/answer.txt"),
            std::string::npos)
      << console_.str();
  // A directory in the answer's place: the rename fails and the temporary file goes.
  std::filesystem::create_directories("taken/inside");
  ModellApplication::WriteSemaphoreFile("taken", "Command=Go;", &diag_);
  EXPECT_NE(console_.str().find(" to the answer file taken ("), std::string::npos) << console_.str();
  // "taken" has no directory part, so its temporary file would be here. The search is for a part
  // of the name, which also finds a name with something added to it.
  for (const auto& file : std::filesystem::directory_iterator(".")) {
    EXPECT_EQ(file.path().filename().string().find("Kalvo_Rix_temporary_semaphore.file"), std::string::npos);
  }
}

TEST_F(ApplicationTest, CoupledRunSynchronisesAndAnswersFinishAtItsEnd) {
  // The unnamed stream is closed at the end of this statement, so the appended section is on disk
  // before Make reads the control file.
  std::ofstream("run.ctl", std::ios::app)
      << "\n[ExternalCoupling]\n1\nsync.txt\n0\nI\n60\n1\next.asc slope_angle 0 0\n"
         "1\nsum.asc slope_angle Sum\n0\nanswer.txt\nCommand=Go;\n";
  WriteFile("sync.txt", "Command=SaveAndContinue;\n");
  // The outside grid is a copy of the elevation grid, whose values 610 and 685 are looked for in
  // the sum below.
  WriteFile("ext.asc", ReadFile("dem.asc"));
  auto application = Make();
  EXPECT_EQ(application->run(), 0);
  application->ClearMemory();
  // The control file sets "Command=Go;" as the answer, yet after the run the file holds Finish,
  // which tells the partner that no further step follows.
  EXPECT_EQ(ReadFile("answer.txt"), "Command=Finish;");
  EXPECT_EQ(ReadFile("answer.txt_Done"), "Command=Finish;");
  // Both files from the partner are used up by the run, so an old command or grid cannot be read a
  // second time.
  EXPECT_FALSE(std::filesystem::exists("sync.txt"));
  EXPECT_FALSE(std::filesystem::exists("ext.asc"));
  // The one step's sum is the grid read from the outside model.
  const std::string sum = ReadFile("sum.asc");
  EXPECT_NE(sum.find("610"), std::string::npos) << sum;
  EXPECT_NE(sum.find("685"), std::string::npos) << sum;
}

}  // namespace

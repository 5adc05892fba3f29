// The time loop on the example basin, cut to its first four days (1 to 4 October 2019): commands of
// the interrupt menu in the middle of a run and spin-up repetitions.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "application/modellapplication.h"
#include "support/scratch_dir.h"

namespace {

const std::filesystem::path kExample =
    std::filesystem::path(KALVO_FIXTURES_DIR) / ".." / ".." / "examples" / "basic";

// Data rows of a zone table (lines that begin with a year).
int TableRows(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) rows += std::regex_search(line, std::regex("^\\s*\\d{4}\\s")) ? 1 : 0;
  return rows;
}

class ExampleRunTest : public testing::Test {
 protected:
  ExampleRunTest() : dir_("example_run"), diag_(console_, "r.xml", 4) {
    for (const auto& entry : std::filesystem::directory_iterator(kExample)) {
      std::filesystem::copy(entry.path(), entry.path().filename(), std::filesystem::copy_options::recursive);
    }
    EditControlFile(4, "");
  }
  ~ExampleRunTest() override {
    if (answers_ != nullptr) std::fclose(answers_);
  }

  // The control file with its model time cut to the first days days of October 2019 and with
  // sectionText appended.
  void EditControlFile(int days, const std::string& sectionText) {
    std::string text = ReadFile("basin.ctl");
    const std::string period = "23      # end hour\n";
    const size_t at = text.find("[model_time]");
    ASSERT_NE(at, std::string::npos);
    const size_t end = text.find(period, at);
    ASSERT_NE(end, std::string::npos);
    const size_t next = text.find("\n\n", end);
    ASSERT_NE(next, std::string::npos);
    text.replace(end, next + 1 - end,
                 period + std::to_string(days) + "      # end day\n10      # end month\n2019    # end year\n");
    WriteFile("basin.ctl", text + sectionText);
  }

  std::unique_ptr<ModellApplication> Make() {
    char program[] = "kalvo";
    char control[] = "basin.ctl";
    char* argv[] = {program, control, nullptr};
    return std::make_unique<ModellApplication>(&diag_, 2, argv, 1);
  }

  // Answers the interrupt menu with answer at the start of step number step (counted from 1).
  void InterruptAt(ModellApplication& application, int step, const std::string& answer) {
    answerText_ = answer;
    answers_ = fmemopen(answerText_.data(), answerText_.size(), "r");
    application.answerInput = answers_;
    application.stepObserver = [&application, step](const ModelDate&) {
      if (application.stepsDone == step - 1) application.commandCode = 1;
    };
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::string answerText_;
  std::FILE* answers_ = nullptr;
};

TEST_F(ExampleRunTest, AnswerOneEndsAfterTheStepWithEveryOutput) {
  auto application = Make();
  InterruptAt(*application, 51, "1");  // 1 October 00:00 + 50 hours: 3 October 02:00
  EXPECT_EQ(application->run(), 99);
  EXPECT_EQ(application->stepsDone, 51);
  EXPECT_EQ(application->defaults->modelTime[7], 3);  // the end dates are the current date
  EXPECT_EQ(application->defaults->modelTime[6], 2);
  application->ClearMemory();
  EXPECT_EQ(TableRows("output/temp_zones.txt"), 2);
}

TEST_F(ExampleRunTest, AnswerThreeFlushesTheTablesAndGoesOn) {
  auto application = Make();
  InterruptAt(*application, 51, "3");
  int rowsAfterCommand = -1;
  auto observer = application->stepObserver;
  application->stepObserver = [&](const ModelDate& date) {
    observer(date);
    if (application->stepsDone == 51) rowsAfterCommand = TableRows("output/temp_zones.txt");
  };
  EXPECT_EQ(application->run(), 0);
  EXPECT_EQ(application->stepsDone, 4 * 24);
  EXPECT_EQ(rowsAfterCommand, 2);  // the two days done when the command came
  application->ClearMemory();
  EXPECT_EQ(TableRows("output/temp_zones.txt"), 4);
}

TEST_F(ExampleRunTest, TablesKeepOnlyTheLastDaysRowsBufferedWithoutCommand) {
  auto application = Make();
  int rowsAtStep51 = -1;
  application->stepObserver = [&](const ModelDate&) {
    if (application->stepsDone == 51) rowsAtStep51 = TableRows("output/temp_zones.txt");
  };
  EXPECT_EQ(application->run(), 0);
  // The first day's row went out when the second day's row began; the second day's row waits.
  EXPECT_EQ(rowsAtStep51, 1);
  application->ClearMemory();
}

TEST_F(ExampleRunTest, CommandOneDuringSpinUpEndsTheRun) {
  EditControlFile(2, "\n[SpinUp]\n1\n0\n3\n1\nelevation_model 400 none\n");
  auto application = Make();
  InterruptAt(*application, 60, "1");  // in the second repetition
  EXPECT_EQ(application->run(), 99);
  EXPECT_EQ(application->stepsDone, 60);
  const std::string text = console_.str();
  EXPECT_NE(
      text.find(
          "SpinUp reached end of defined time range for run #1, resetting inputs and starting again now "
          "(repetition 2 of 3)"),
      std::string::npos);
  EXPECT_EQ(text.find("for run #2"), std::string::npos);
  application->ClearMemory();
}

}  // namespace

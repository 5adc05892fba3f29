/*
 * Raises real SIGINT and SIGFPE in the test process and checks what the handlers do to the
 * application that CurrentApplication points to. A test sets that pointer, installs a handler,
 * captures stdout around the raise and then compares the printed text and the state left behind.
 * The last test lets a real division fault end a child process and reads the diagnostics file the
 * child wrote.
 */
#include "application/signal_handlers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <sstream>

#include "framework/diagstream.h"
#include "application/modellapplication.h"
#include "support/minimal_model.h"
#include "support/scratch_dir.h"

namespace {

class SignalTest : public testing::Test {
 protected:
  SignalTest() : dir_("signals"), diag_(console_, "s.xml", 4) {
    WriteMinimalModel("run.ctl");
    char program[] = "kalvo";
    char control[] = "run.ctl";
    // The closing nullptr follows the convention of main, and the count of 2 passed below leaves
    // it out. These arrays live only until the constructor returns.
    char* argv[] = {program, control, nullptr};
    application_ = std::make_unique<ModellApplication>(&diag_, 2, argv, 1);
  }
  ~SignalTest() override {
    // Members are destroyed after this body, so the global pointer is cleared while application_
    // still exists and no signal can reach a dead object through it.
    CurrentApplication.store(nullptr);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGFPE, SIG_DFL);
  }

  ScratchDir dir_;
  std::ostringstream console_;
  // Built on console_ and handed to application_ by address, so it has to be declared between the
  // two.
  DiagStream diag_;
  std::unique_ptr<ModellApplication> application_;
};

TEST_F(SignalTest, CtrlCTwiceGivesOneMessageAndCodeOne) {
  CurrentApplication.store(application_.get());
  InstallSigIntHandler();
  testing::internal::CaptureStdout();
  std::raise(SIGINT);
  std::raise(SIGINT);  // ignored until the handler is installed again
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(application_->commandCode, 1);
  EXPECT_EQ(out, "\nCntr-C pressed! please wait...\n\n");

  // Installed again while a request is pending: the code stays and nothing is printed.
  InstallSigIntHandler();
  testing::internal::CaptureStdout();
  std::raise(SIGINT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(application_->commandCode, 1);
}

TEST_F(SignalTest, LateCopyOfAnAnsweredCtrlCIsCountedButNotTaken) {
  // Another process took the press and every process agreed on it: this process's copy of it
  // comes later and is no new request.
  CurrentApplication.store(application_.get());
  // Taken as a base because presses raised by other tests in the same process may already be
  // counted.
  const int before = InterruptPresses();
  // The next press becomes number before + 1, which is already answered, so it raises the count
  // but leaves commandCode at 0. The press after it is number before + 2 and is taken.
  SetAnsweredInterruptPresses(before + 1);
  InstallSigIntHandler();
  testing::internal::CaptureStdout();
  std::raise(SIGINT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(application_->commandCode, 0);
  EXPECT_EQ(InterruptPresses(), before + 1);

  // The next press is a new one.
  InstallSigIntHandler();
  testing::internal::CaptureStdout();
  std::raise(SIGINT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nCntr-C pressed! please wait...\n\n");
  EXPECT_EQ(application_->commandCode, 1);
  EXPECT_EQ(InterruptPresses(), before + 2);
  SetAnsweredInterruptPresses(InterruptPresses());
}

TEST_F(SignalTest, CtrlCWithoutApplicationIsIgnored) {
  CurrentApplication.store(nullptr);
  InstallSigIntHandler();
  testing::internal::CaptureStdout();
  std::raise(SIGINT);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(application_->commandCode, 0);
}

TEST_F(SignalTest, SigFpeFlagsEverySubModelOnce) {
  // volatile sig_atomic_t is the type that a signal handler may portably write.
  volatile std::sig_atomic_t flags[ModellApplication::kFpeSlotCount] = {};
  for (int i = 0; i < ModellApplication::kFpeSlotCount; ++i) application_->RegisterFpeFlag(i, &flags[i]);
  CurrentApplication.store(application_.get());
  InstallSigFpeHandler();
  testing::internal::CaptureStdout();
  std::raise(SIGFPE);
  std::raise(SIGFPE);  // the unsaturated zone has not reported it yet
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "floating point error\n");
  for (auto& flag : flags) EXPECT_EQ(flag, 1);
}

TEST_F(SignalTest, SigFpeWithoutSubModelsIsIgnored) {
  // After the end of the run the application holds no sub-model to flag.
  application_->ClearMemory();
  CurrentApplication.store(application_.get());
  InstallSigFpeHandler();
  testing::internal::CaptureStdout();
  std::raise(SIGFPE);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// volatile keeps the compiler from folding or dropping the division, so the fault really happens
// at run time.
volatile int gSeven = 7;
volatile int gZero = 0;
volatile int gSink = 0;
void DivideByZero() {
  gSink = gSeven / gZero;
}

TEST(SignalDeathTest, ArithmeticFaultEndsTheRunWithAFatalEntry) {
#ifdef KALVO_SANITIZE
  GTEST_SKIP() << "the undefined-behaviour sanitizer reports the division before it faults";
#endif
  // The "fast" style forks and runs the statement directly in the child, without starting the test
  // program again.
  testing::FLAGS_gtest_death_test_style = "fast";
  ScratchDir dir("fpe_fault");
  EXPECT_EXIT(
      {
        DiagStream* diag = new DiagStream(std::cout, "f.xml", 4);
        *diag << "INFO: computing"
              << "[end-entry]";
        InstallSigFpeHandler();
        DivideByZero();
      },
      testing::ExitedWithCode(kArithmeticFaultCode), "");
  std::string file = ReadFile("f.xml");
  // The closing tag right after the entry shows that the file was completed although the child
  // ended in the middle of a computation.
  EXPECT_NE(
      file.find(
          "\t<line level=\"0\" description= \"arithmetic fault (SIGFPE), program aborted\"/>\n</Diag>\n"),
      std::string::npos)
      << file;
  EXPECT_EQ(std::system("xmllint --noout f.xml 2>/dev/null"), 0);
}

}  // namespace

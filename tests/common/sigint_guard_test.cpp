#include "common/sigint_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

std::atomic<int> presses{0};

void CountPress(int) {
  presses.fetch_add(1);
}

void (*CurrentAction())(int) {
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  return current.sa_handler;
}

// Each case starts with the counting handler as the interrupt handler and SIGINT at its default
// action, and leaves the process as it found it.
class SigIntGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sigaction(SIGINT, nullptr, &saved);
    savedHandler = SigIntGuard::InterruptHandler();
    SigIntGuard::SetInterruptHandler(CountPress);
    signal(SIGINT, SIG_DFL);
    presses = 0;
  }
  void TearDown() override {
    SigIntGuard::SetInterruptHandler(savedHandler);
    sigaction(SIGINT, &saved, nullptr);
  }
  struct sigaction saved {};
  SigIntGuard::Handler savedHandler = nullptr;
};

TEST_F(SigIntGuardTest, PressDuringTheScopeIsDeliveredWhenItEnds) {
  {
    SigIntGuard guard(SigIntGuard::Afterwards::InstallHandler);
    EXPECT_TRUE(SigIntGuard::Active());
    raise(SIGINT);
    raise(SIGINT);
    EXPECT_EQ(presses.load(), 0);
  }
  EXPECT_FALSE(SigIntGuard::Active());
  EXPECT_EQ(presses.load(), 1);
  EXPECT_EQ(CurrentAction(), &CountPress);
  raise(SIGINT);
  EXPECT_EQ(presses.load(), 2);
}

TEST_F(SigIntGuardTest, NoPressNoDelivery) {
  { SigIntGuard guard(SigIntGuard::Afterwards::InstallHandler); }
  EXPECT_EQ(presses.load(), 0);
  EXPECT_EQ(CurrentAction(), &CountPress);
}

TEST_F(SigIntGuardTest, PressHeldBackIsNotLostToTheDefaultAction) {
  // A process killed here would end the test run: the press must reach the handler instead.
  {
    SigIntGuard guard(SigIntGuard::Afterwards::DefaultAction);
    raise(SIGINT);
  }
  EXPECT_EQ(presses.load(), 1);
  EXPECT_EQ(CurrentAction(), SIG_DFL);
}

TEST_F(SigIntGuardTest, OnlyTheOutermostGuardDeliversAndDecides) {
  {
    SigIntGuard outer(SigIntGuard::Afterwards::InstallHandler);
    {
      SigIntGuard inner(SigIntGuard::Afterwards::DefaultAction);
      raise(SIGINT);
    }
    EXPECT_EQ(presses.load(), 0);
    EXPECT_TRUE(SigIntGuard::Active());
    // Installing or resetting inside a guard is left to the outermost guard.
    SigIntGuard::InstallInterruptHandler();
    SigIntGuard::GiveDefaultAction();
    raise(SIGINT);
    EXPECT_EQ(presses.load(), 0);
  }
  EXPECT_EQ(presses.load(), 1);
  EXPECT_EQ(CurrentAction(), &CountPress);
}

TEST_F(SigIntGuardTest, ExceptionLeavingTheScopeStillDeliversAndRestores) {
  try {
    SigIntGuard guard(SigIntGuard::Afterwards::InstallHandler);
    raise(SIGINT);
    throw 22;
  } catch (int code) {
    EXPECT_EQ(code, 22);
  }
  EXPECT_EQ(presses.load(), 1);
  EXPECT_FALSE(SigIntGuard::Active());
  EXPECT_EQ(CurrentAction(), &CountPress);

  EXPECT_THROW(
      {
        SigIntGuard outer(SigIntGuard::Afterwards::DefaultAction);
        SigIntGuard inner(SigIntGuard::Afterwards::InstallHandler);
        raise(SIGINT);
        throw std::runtime_error("read failed");
      },
      std::runtime_error);
  EXPECT_EQ(presses.load(), 2);
  EXPECT_EQ(CurrentAction(), SIG_DFL);
}

TEST_F(SigIntGuardTest, PressTakenByAnotherThreadIsHeldBackToo) {
  {
    SigIntGuard guard(SigIntGuard::Afterwards::InstallHandler);
    // kill() delivers to a thread that does not block SIGINT, here the sending one, before it
    // returns.
    std::thread sender([] { kill(getpid(), SIGINT); });
    sender.join();
    EXPECT_EQ(presses.load(), 0);
  }
  EXPECT_EQ(presses.load(), 1);
}

TEST_F(SigIntGuardTest, WithoutInterruptHandlerTheFoundDispositionComesBack) {
  SigIntGuard::SetInterruptHandler(nullptr);
  signal(SIGINT, CountPress);
  {
    SigIntGuard guard(SigIntGuard::Afterwards::InstallHandler);
    EXPECT_NE(CurrentAction(), &CountPress);
  }
  EXPECT_EQ(CurrentAction(), &CountPress);
  // The held-back press is raised again and meets the restored disposition.
  {
    SigIntGuard guard(SigIntGuard::Afterwards::InstallHandler);
    raise(SIGINT);
    EXPECT_EQ(presses.load(), 0);
  }
  EXPECT_EQ(presses.load(), 1);
}

}  // namespace

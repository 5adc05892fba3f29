/*
 * Checks the class that carries an exception out of an OpenMP loop. An exception must not leave a
 * parallel region, so each loop body runs inside Run, and Rethrow is called after the loop, on the
 * calling thread.
 */
#include "common/parallel_error_carrier.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"

namespace {

TEST(ParallelErrorCarrier, FirstCodeRaisedInARegionIsThrownAfterIt) {
  ScratchDir dir("carrier");
  std::ostringstream console;
  DiagStream diag(console, "c.xml", 4);
  ParallelErrorCarrier errors;
  int completed = 0;
#pragma omp parallel for num_threads(4) schedule(static, 1) reduction(+ : completed)
  for (int i = 0; i < 64; ++i) {
    errors.Run([&] {
      // Throws before the increment, so completed can reach 63 at most, whatever the threads do.
      if (i == 37) throw Fatal(&diag, 42, "bad value in cell ", i);
      ++completed;
    });
  }
  EXPECT_TRUE(errors.Failed());
  EXPECT_LT(completed, 64);
  try {
    errors.Rethrow();
    FAIL() << "nothing thrown";
  } catch (int code) {
    EXPECT_EQ(code, 42);
  }
  EXPECT_EQ(ConsoleText(console.str()), "bad value in cell 37\n");
}

TEST(ParallelErrorCarrier, OnlyOneOfSeveralFailuresIsKept) {
  ParallelErrorCarrier errors;
#pragma omp parallel for num_threads(4)
  // Which failure is kept depends on thread timing, so the checks below accept any code from 100
  // to 199.
  for (int i = 0; i < 100; ++i) errors.Run([&] { throw 100 + i; });
  try {
    errors.Rethrow();
    FAIL();
  } catch (int code) {
    EXPECT_GE(code, 100);
    EXPECT_LT(code, 200);
  }
}

TEST(ParallelErrorCarrier, OtherExceptionsKeepTheirType) {
  ParallelErrorCarrier errors;
#pragma omp parallel for num_threads(2)
  for (int i = 0; i < 4; ++i)
    errors.Run([&] {
      if (i == 2) throw std::runtime_error("boom");
    });
  EXPECT_THROW(errors.Rethrow(), std::runtime_error);
}

TEST(ParallelErrorCarrier, NothingThrownWithoutFailure) {
  ParallelErrorCarrier errors;
  int sum = 0;
#pragma omp parallel for reduction(+ : sum)
  // 0 + 1 + ... + 9 = 45 shows that no body was skipped or run twice.
  for (int i = 0; i < 10; ++i) errors.Run([&] { sum += i; });
  EXPECT_FALSE(errors.Failed());
  EXPECT_NO_THROW(errors.Rethrow());
  EXPECT_EQ(sum, 45);
}

}  // namespace

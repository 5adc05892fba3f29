// Base of the MPI unit tests: a test fails on every process when it fails on one, and no message
// may be left unreceived at its end.
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include "parallel/mpi_environment.h"

class MpiTest : public testing::Test {
 protected:
  MpiTest() : rank(mpi_environment::Rank()), size(mpi_environment::Size()) {}

  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    int pending = 0;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &pending, MPI_STATUS_IGNORE);
    EXPECT_EQ(pending, 0) << "a message was sent that nobody received";
    int failed = HasFailure() ? 1 : 0;
    int anyFailed = 0;
    MPI_Allreduce(&failed, &anyFailed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (anyFailed != 0 && failed == 0) ADD_FAILURE() << "failed on another process";
  }

  // The int code that f throws, 0 when it returns.
  template <typename F>
  static int CodeOf(F&& f) {
    try {
      f();
    } catch (int code) {
      return code;
    }
    return 0;
  }

  const int rank;
  const int size;
};

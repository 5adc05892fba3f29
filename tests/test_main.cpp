// Test entry: the MPI build initialises MPI once for all unit tests.
#include <gtest/gtest.h>

#ifdef KALVO_MPI
#include <mpi.h>
#endif

int main(int argc, char** argv) {
#ifdef KALVO_MPI
  MPI_Init(&argc, &argv);
#endif
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
#ifdef KALVO_MPI
  MPI_Finalize();
#endif
  return result;
}

// Allocation-failure tests need a null result from the allocator instead of a report.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

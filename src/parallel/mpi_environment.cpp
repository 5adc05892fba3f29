/*
 * Gives a process its rank and the size of MPI's world communicator; while MPI is not running, or
 * without KALVO_MPI, it answers rank 0 of size 1.
 */
#include "parallel/mpi_environment.h"

#ifdef KALVO_MPI
#include <mpi.h>
#endif

namespace mpi_environment {

#ifdef KALVO_MPI

bool Initialized() {
  int initialized = 0;
  int finalized = 0;
  // MPI permits these two queries even before MPI_Init and after MPI_Finalize.
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  return initialized != 0 && finalized == 0;
}

int Rank() {
  int rank = 0;
  if (Initialized()) MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

int Size() {
  int size = 1;
  if (Initialized()) MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
}

#else

bool Initialized() {
  return false;
}

int Rank() {
  return 0;
}

int Size() {
  return 1;
}

#endif

}  // namespace mpi_environment

// Rank and size of the world communicator; one process without MPI.
#pragma once

#ifdef KALVO_MPI
#include <mpi.h>
#endif

namespace mpi_environment {

inline bool Initialized() {
#ifdef KALVO_MPI
  int initialized = 0;
  int finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  return initialized != 0 && finalized == 0;
#else
  return false;
#endif
}

inline int Rank() {
#ifdef KALVO_MPI
  int rank = 0;
  if (Initialized()) MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
#else
  return 0;
#endif
}

inline int Size() {
#ifdef KALVO_MPI
  int size = 1;
  if (Initialized()) MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
#else
  return 1;
#endif
}

}  // namespace mpi_environment

// Rank and size of the world communicator; one process without MPI.
#pragma once

namespace mpi_environment {

// True between the start and the end of the message passing.
bool Initialized();
int Rank();
int Size();

}  // namespace mpi_environment

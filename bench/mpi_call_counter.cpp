// Counts the MPI calls of every process of a run, the bytes they move and the time they take, through
// the profiling interface: preloaded into each process of an MPI program, it writes mpi_calls.<rank>
// into the working directory at the end of the run (one line per operation: calls, bytes, seconds
// and CPU seconds of the calling thread; the seconds include the wait for the other processes). A
// program that times its own passes can take the seconds of all calls so far, when the library is
// preloaded, from kalvo_mpi_seconds() and kalvo_mpi_cpu_seconds() (dlsym). The bytes of a
// message count on the side that sends it, those of a collective on every process as it gives or
// takes them (a broadcast: the buffer; a gather: what the process gives, and on the root what it
// takes). Build and use (bench/mpi_call_count.sh does both):
//   mpicxx.openmpi -O2 -std=c++20 -shared -fPIC bench/mpi_call_counter.cpp -o libmpi_call_counter.so
//   mpirun -np 4 -x LD_PRELOAD=$PWD/libmpi_call_counter.so kalvompi64 full.ctl
#include <mpi.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>

namespace {

struct Tally {
  long long calls = 0;
  long long bytes = 0;
  double seconds = 0;
  double cpuSeconds = 0;
};

std::map<std::string, Tally>& Tallies() {
  static std::map<std::string, Tally> tallies;
  return tallies;
}

long long BytesOf(int count, MPI_Datatype type) {
  int size = 0;
  PMPI_Type_size(type, &size);
  return static_cast<long long>(count) * size;
}

// The CPU time of the calling thread: a call that waits by polling takes its core, one that the
// system takes the core from does not.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Seconds and CPU seconds inside every counted call so far.
double totalSeconds = 0;
double totalCpuSeconds = 0;

// Counts one call of operation and, at the end of its scope, the seconds that the call took.
class Note {
 public:
  Note(const char* operation, long long bytes)
      : tally(Tallies()[operation]), start(PMPI_Wtime()), cpuStart(CpuSeconds()) {
    ++tally.calls;
    tally.bytes += bytes;
  }
  ~Note() {
    const double seconds = PMPI_Wtime() - start;
    const double cpu = CpuSeconds() - cpuStart;
    tally.seconds += seconds;
    tally.cpuSeconds += cpu;
    totalSeconds += seconds;
    totalCpuSeconds += cpu;
  }
  Note(const Note&) = delete;
  Note& operator=(const Note&) = delete;

 private:
  Tally& tally;
  double start;
  double cpuStart;
};

int RankOf(MPI_Comm comm) {
  int rank = 0;
  PMPI_Comm_rank(comm, &rank);
  return rank;
}

int SizeOf(MPI_Comm comm) {
  int size = 0;
  PMPI_Comm_size(comm, &size);
  return size;
}

}  // namespace

extern "C" {

// The seconds spent inside the counted calls so far, for a program that times its own passes and
// finds this function (dlsym) when the library is preloaded.
double kalvo_mpi_seconds() {
  return totalSeconds;
}
double kalvo_mpi_cpu_seconds() {
  return totalCpuSeconds;
}

int MPI_Bcast(void* buffer, int count, MPI_Datatype type, int root, MPI_Comm comm) {
  const Note note("Bcast", BytesOf(count, type));
  return PMPI_Bcast(buffer, count, type, root, comm);
}

int MPI_Allreduce(const void* send, void* receive, int count, MPI_Datatype type, MPI_Op op, MPI_Comm comm) {
  const Note note("Allreduce", BytesOf(count, type));
  return PMPI_Allreduce(send, receive, count, type, op, comm);
}

int MPI_Reduce(const void* send, void* receive, int count, MPI_Datatype type, MPI_Op op, int root,
               MPI_Comm comm) {
  const Note note("Reduce", BytesOf(count, type));
  return PMPI_Reduce(send, receive, count, type, op, root, comm);
}

int MPI_Gather(const void* send, int sendCount, MPI_Datatype sendType, void* receive, int receiveCount,
               MPI_Datatype receiveType, int root, MPI_Comm comm) {
  long long bytes = BytesOf(sendCount, sendType);
  if (RankOf(comm) == root) bytes += BytesOf(receiveCount, receiveType) * SizeOf(comm);
  const Note note("Gather", bytes);
  return PMPI_Gather(send, sendCount, sendType, receive, receiveCount, receiveType, root, comm);
}

int MPI_Gatherv(const void* send, int sendCount, MPI_Datatype sendType, void* receive, const int* receiveCounts,
                const int* displacements, MPI_Datatype receiveType, int root, MPI_Comm comm) {
  long long bytes = send == MPI_IN_PLACE ? 0 : BytesOf(sendCount, sendType);
  if (RankOf(comm) == root) {
    for (int p = 0; p < SizeOf(comm); ++p) bytes += BytesOf(receiveCounts[p], receiveType);
  }
  const Note note("Gatherv", bytes);
  return PMPI_Gatherv(send, sendCount, sendType, receive, receiveCounts, displacements, receiveType, root, comm);
}

int MPI_Allgather(const void* send, int sendCount, MPI_Datatype sendType, void* receive, int receiveCount,
                  MPI_Datatype receiveType, MPI_Comm comm) {
  const Note note("Allgather", BytesOf(sendCount, sendType) + BytesOf(receiveCount, receiveType) * SizeOf(comm));
  return PMPI_Allgather(send, sendCount, sendType, receive, receiveCount, receiveType, comm);
}

int MPI_Barrier(MPI_Comm comm) {
  const Note note("Barrier", 0);
  return PMPI_Barrier(comm);
}

int MPI_Send(const void* buffer, int count, MPI_Datatype type, int destination, int tag, MPI_Comm comm) {
  const Note note("Send", BytesOf(count, type));
  return PMPI_Send(buffer, count, type, destination, tag, comm);
}

int MPI_Recv(void* buffer, int count, MPI_Datatype type, int source, int tag, MPI_Comm comm, MPI_Status* status) {
  const Note note("Recv", 0);
  return PMPI_Recv(buffer, count, type, source, tag, comm, status);
}

int MPI_Isend(const void* buffer, int count, MPI_Datatype type, int destination, int tag, MPI_Comm comm,
              MPI_Request* request) {
  const Note note("Isend", BytesOf(count, type));
  return PMPI_Isend(buffer, count, type, destination, tag, comm, request);
}

int MPI_Irecv(void* buffer, int count, MPI_Datatype type, int source, int tag, MPI_Comm comm,
              MPI_Request* request) {
  const Note note("Irecv", 0);
  return PMPI_Irecv(buffer, count, type, source, tag, comm, request);
}

int MPI_Waitall(int count, MPI_Request* requests, MPI_Status* statuses) {
  const Note note("Waitall", 0);
  return PMPI_Waitall(count, requests, statuses);
}

int MPI_Finalize() {
  const int rank = RankOf(MPI_COMM_WORLD);
  const std::string name = "mpi_calls." + std::to_string(rank);
  if (FILE* file = std::fopen(name.c_str(), "w")) {
    for (const auto& [operation, tally] : Tallies()) {
      std::fprintf(file, "%s %lld %lld %.6f %.6f\n", operation.c_str(), tally.calls, tally.bytes, tally.seconds,
                   tally.cpuSeconds);
    }
    std::fclose(file);
  }
  return PMPI_Finalize();
}

}  // extern "C"

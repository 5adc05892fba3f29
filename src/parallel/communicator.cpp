#include "parallel/communicator.h"

#include <fcntl.h>
#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "parallel/mpi_environment.h"

namespace parallel {

const Communicator& Communicator::World() {
  static const Communicator world;
  return world;
}

int Communicator::Rank() const {
  return mpi_environment::Rank();
}

int Communicator::Size() const {
  return mpi_environment::Size();
}

void Communicator::Barrier() const {
#ifdef KALVO_MPI
  if (Several()) MPI_Barrier(MPI_COMM_WORLD);
#endif
}

void Communicator::Broadcast(std::string& text, int root) const {
  if (!Several()) return;
  int64_t length = static_cast<int64_t>(text.size());
  Broadcast(length, root);
  text.resize(static_cast<size_t>(length));
  Broadcast(text.data(), text.size(), root);
}

void Communicator::BroadcastRows(double** grid, int32_t ncols, RowBand band, int root) const {
  if (!Several()) return;
  for (int32_t r = band.first; r <= band.last; ++r) Broadcast(grid[r] + 1, static_cast<size_t>(ncols), root);
}

namespace {

// Rows bands[k] between process 0 and every other process k, each row with its number as tag: to
// the others when scatter, else to process 0. Every message of a process is posted at once and
// waited for together, so that process 0 serves every process at the same time; each receiving
// process holds a place of its own for every row. Process 0's receives of a gather are not posted
// here: the bands overlap at their edges (see GatherRows).
void MoveRows(double** grid, int32_t ncols, const std::vector<RowBand>& bands, int rank, int size,
              bool scatter) {
  PendingRequests messages;
  const auto move = [&](int32_t r, int peer, bool send) {
    if (send) {
      messages.Send(&grid[r][1], static_cast<size_t>(ncols), peer, r);
    } else {
      messages.Receive(&grid[r][1], static_cast<size_t>(ncols), peer, r);
    }
  };
  if (rank != 0) {
    for (int32_t r = bands[rank].first; r <= bands[rank].last; ++r) move(r, 0, !scatter);
  } else {
    for (int k = 1; k < size; ++k) {
      for (int32_t r = bands[k].first; r <= bands[k].last; ++r) move(r, k, scatter);
    }
  }
  messages.WaitAll();
}

}  // namespace

void Communicator::ScatterRows(double** grid, int32_t ncols, const std::vector<RowBand>& bands) const {
  if (Size() > 1) MoveRows(grid, ncols, bands, Rank(), Size(), true);
}

void Communicator::GatherRows(double** grid, int32_t ncols, const std::vector<RowBand>& bands) const {
  const int size = Size();
  if (size <= 1) return;
  const int rank = Rank();
  if (rank != 0) {
    MoveRows(grid, ncols, bands, rank, size, false);
    return;
  }
  // The bands of neighbouring processes share their edge rows: process 0 receives them one process
  // after the other, so that the highest process's row is the one kept, whatever the order of arrival.
  for (int k = 1; k < size; ++k) {
    for (int32_t r = bands[k].first; r <= bands[k].last; ++r) {
      Receive(&grid[r][1], static_cast<size_t>(ncols), k, r);
    }
  }
}

double Communicator::Seconds() const {
#ifdef KALVO_MPI
  if (mpi_environment::Initialized()) return MPI_Wtime();
#endif
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void PendingRequests::Reserve(size_t count) {
#ifdef KALVO_MPI
  if (requests_.size() < count) requests_.resize(count);
#else
  (void)count;
#endif
}

void PendingRequests::WaitAll() {
#ifdef KALVO_MPI
  if (count_ > 0) MPI_Waitall(static_cast<int>(count_), requests_.data(), MPI_STATUSES_IGNORE);
#endif
  count_ = 0;
}

SharedFile::~SharedFile() {
#ifndef KALVO_MPI
  Close();
#endif
}

bool SharedFile::Open(const std::string& name, Access access) {
  Close();
#ifdef KALVO_MPI
  const int mode = access == Access::Read ? MPI_MODE_RDONLY : MPI_MODE_CREATE | MPI_MODE_WRONLY;
  if (MPI_File_open(MPI_COMM_WORLD, name.c_str(), mode, MPI_INFO_NULL, &file_) == MPI_SUCCESS) return true;
  file_ = MPI_FILE_NULL;
  return false;
#else
  descriptor_ = access == Access::Read ? ::open(name.c_str(), O_RDONLY)
                                       : ::open(name.c_str(), O_WRONLY | O_CREAT, 0666);
  return descriptor_ >= 0;
#endif
}

int64_t SharedFile::ReadBytes(int64_t offset, void* into, size_t bytes) {
#ifdef KALVO_MPI
  return ReadAt(offset, static_cast<char*>(into), bytes);
#else
  size_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::pread(descriptor_, static_cast<char*>(into) + done, bytes - done, offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 0;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
#endif
}

bool SharedFile::WriteBytes(int64_t offset, const void* from, size_t bytes) {
#ifdef KALVO_MPI
  return WriteAt(offset, static_cast<const char*>(from), bytes);
#else
  size_t done = 0;
  while (done < bytes) {
    const ssize_t put =
        ::pwrite(descriptor_, static_cast<const char*>(from) + done, bytes - done, offset + done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
#endif
}

bool SharedFile::SetSize(int64_t bytes) {
#ifdef KALVO_MPI
  return MPI_File_set_size(file_, bytes) == MPI_SUCCESS;
#else
  return ::ftruncate(descriptor_, bytes) == 0;
#endif
}

bool SharedFile::Close() {
#ifdef KALVO_MPI
  if (file_ == MPI_FILE_NULL) return true;
  return MPI_File_close(&file_) == MPI_SUCCESS;
#else
  if (descriptor_ < 0) return true;
  const int result = ::close(descriptor_);
  descriptor_ = -1;
  return result == 0;
#endif
}

#ifdef KALVO_MPI
namespace {
// The communicator of the agreement at an error, apart from the exchanges of the run.
MPI_Comm failureCommunicator = MPI_COMM_NULL;
}  // namespace
#endif

int ThreadsOfCoreShare(const std::vector<std::vector<int>>& cores, size_t own) {
  double share = 0;
  for (int core : cores[own]) {
    int sharing = 0;
    for (const std::vector<int>& other : cores) {
      if (std::find(other.begin(), other.end(), core) != other.end()) ++sharing;
    }
    share += 1.0 / sharing;
  }
  // A share of n cores summed from n terms of 1/k may fall short of n by rounding.
  return std::max(1, static_cast<int>(share + 1e-9));
}

#ifdef KALVO_MPI
namespace {

// The cores this process may run on.
std::vector<int> OwnCores() {
  std::vector<int> cores;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
  }
  return cores;
}

// Collective: the processes of each machine share their cores (ThreadsOfCoreShare).
void ShareCoresAmongThreads() {
  MPI_Comm machine = MPI_COMM_NULL;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &machine);
  int processes = 1;
  int own = 0;
  MPI_Comm_size(machine, &processes);
  MPI_Comm_rank(machine, &own);
  // Every process takes part, also one whose threads OMP_NUM_THREADS sets.
  const std::vector<int> mine = OwnCores();
  const int count = static_cast<int>(mine.size());
  std::vector<int> counts(static_cast<size_t>(processes));
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, machine);
  std::vector<int> offsets(static_cast<size_t>(processes), 0);
  for (int k = 1; k < processes; ++k) offsets[k] = offsets[k - 1] + counts[k - 1];
  std::vector<int> all(static_cast<size_t>(offsets[processes - 1] + counts[processes - 1]));
  MPI_Allgatherv(mine.data(), count, MPI_INT, all.data(), counts.data(), offsets.data(), MPI_INT, machine);
  MPI_Comm_free(&machine);
  if (std::getenv("OMP_NUM_THREADS") != nullptr || processes <= 1 || count == 0) return;
  std::vector<std::vector<int>> cores(static_cast<size_t>(processes));
  for (int k = 0; k < processes; ++k) {
    cores[k].assign(all.begin() + offsets[k], all.begin() + offsets[k] + counts[k]);
  }
  const int threads = ThreadsOfCoreShare(cores, static_cast<size_t>(own));
  if (threads < omp_get_max_threads()) omp_set_num_threads(threads);
}

}  // namespace
#endif

void StartProcesses(int& argc, char**& argv) {
#ifdef KALVO_MPI
  MPI_Init(&argc, &argv);
  MPI_Comm_dup(MPI_COMM_WORLD, &failureCommunicator);
  ShareCoresAmongThreads();
  MPI_Barrier(MPI_COMM_WORLD);
#else
  (void)argc;
  (void)argv;
#endif
}

void EndProcesses() {
#ifdef KALVO_MPI
  if (failureCommunicator != MPI_COMM_NULL) MPI_Comm_free(&failureCommunicator);
  MPI_Finalize();
#endif
}

void AbortProcesses(int code) {
#ifdef KALVO_MPI
  if (mpi_environment::Initialized()) MPI_Abort(MPI_COMM_WORLD, code);
#else
  (void)code;
#endif
}

bool ProcessesStarted() {
  return mpi_environment::Initialized();
}

bool AllProcessesFailed(int& code, double seconds) {
#ifdef KALVO_MPI
  if (!mpi_environment::Initialized() || mpi_environment::Size() <= 1 ||
      failureCommunicator == MPI_COMM_NULL) {
    return true;
  }
  MPI_Request request = MPI_REQUEST_NULL;
  MPI_Ibarrier(failureCommunicator, &request);
  const double end = MPI_Wtime() + seconds;
  int arrived = 0;
  while (true) {
    MPI_Test(&request, &arrived, MPI_STATUS_IGNORE);
    if (arrived != 0) break;
    // The request is left behind: the process is aborted next.
    if (MPI_Wtime() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  MPI_Bcast(&code, 1, MPI_INT, 0, failureCommunicator);
  return true;
#else
  (void)code;
  (void)seconds;
  return true;
#endif
}

}  // namespace parallel

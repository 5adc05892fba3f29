// The message passing of a run. This file alone is compiled apart for each program (with MPI for
// kalvompi64, without it for kalvovzo64): everything else of the model is the same for both and
// reaches MPI only through the functions here.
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

#ifdef KALVO_MPI
#include <mpi.h>
#endif

namespace parallel {

// The object is built at the first call, and the language makes that safe when several threads
// call at once.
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

// Only root knows the length, so it travels first and the others make room before the characters
// arrive. On root the resize changes nothing.
void Communicator::Broadcast(std::string& text, int root) const {
  if (!Several()) return;
  int64_t length = static_cast<int64_t>(text.size());
  Broadcast(length, root);
  text.resize(static_cast<size_t>(length));
  Broadcast(text.data(), text.size(), root);
}

void Communicator::BroadcastRows(double** grid, int32_t ncols, RowBand band, int root) const {
  if (!Several()) return;
  // Columns start at index 1, so the message begins behind element 0. Each row is a broadcast of
  // its own, and every process must therefore pass the same band.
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
  // The buffers belong to the pending messages until WaitAll returns; no row may be read or
  // changed before that.
  PendingRequests messages;
  const auto move = [&](int32_t r, int peer, bool send) {
    if (send) {
      messages.Send(&grid[r][1], static_cast<size_t>(ncols), peer, r);
    } else {
      messages.Receive(&grid[r][1], static_cast<size_t>(ncols), peer, r);
    }
  };
  // A process other than 0 deals only with its own band: it receives when scattering and sends
  // when gathering.
  if (rank != 0) {
    for (int32_t r = bands[rank].first; r <= bands[rank].last; ++r) move(r, 0, !scatter);
  } else {
    // Process 0 walks the bands from 1 on; its own band never travels, as the rows are already in
    // its grid.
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

// Collective: every process has to call it with the same bands, or process 0 waits for rows that
// nobody sends.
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
    // With bands 10..20 of process 1 and 20..30 of process 2, row 20 arrives twice, and process
    // 2's copy, received later, stays.
    for (int32_t r = bands[k].first; r <= bands[k].last; ++r) {
      Receive(&grid[r][1], static_cast<size_t>(ncols), k, r);
    }
  }
}

// Each core counts as one divided by the number of processes that may use it. With cores {0,1,2,3}
// and {2,3}, the first process gets 1 + 1 + 0.5 + 0.5 = 3 threads and the second 0.5 + 0.5 = 1. A
// process's own list is among those counted, so sharing is at least 1.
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

bool ProcessesStarted() {
  return mpi_environment::Initialized();
}

#ifdef KALVO_MPI
// ----------------------------------------------------------------------------------------------
// With MPI

namespace {

// Byte leaves the switch and takes the final return, so the switch needs no default and a compiler
// can warn about an element kind added without a case.
MPI_Datatype TypeOf(Element kind) {
  switch (kind) {
    case Element::Byte:
      break;
    case Element::Char:
      return MPI_CHAR;
    case Element::SignedChar:
      return MPI_SIGNED_CHAR;
    case Element::UnsignedChar:
      return MPI_UNSIGNED_CHAR;
    case Element::Short:
      return MPI_SHORT;
    case Element::Int:
      return MPI_INT;
    case Element::Long:
      return MPI_LONG;
    case Element::LongLong:
      return MPI_LONG_LONG;
    case Element::Unsigned:
      return MPI_UNSIGNED;
    case Element::UnsignedLong:
      return MPI_UNSIGNED_LONG;
    case Element::UnsignedLongLong:
      return MPI_UNSIGNED_LONG_LONG;
    case Element::Float:
      return MPI_FLOAT;
    case Element::Double:
      return MPI_DOUBLE;
  }
  return MPI_BYTE;
}

MPI_Op OperationOf(Reduction how) {
  switch (how) {
    case Reduction::Sum:
      return MPI_SUM;
    case Reduction::Minimum:
      return MPI_MIN;
    case Reduction::Maximum:
      break;
  }
  return MPI_MAX;
}

// The communicator of the agreement at an error, apart from the exchanges of the run.
MPI_Comm failureCommunicator = MPI_COMM_NULL;

}  // namespace

bool MessagePassing() {
  return true;
}

void Communicator::Barrier() const {
  if (Several()) MPI_Barrier(MPI_COMM_WORLD);
}

// MPI counts are int, so units must fit one here and in the other calls below. Root, kind and
// units have to agree on all processes.
void Communicator::BroadcastUnits(void* data, size_t units, Element kind, int root) const {
  MPI_Bcast(data, static_cast<int>(units), TypeOf(kind), root, MPI_COMM_WORLD);
}

// data is both contribution and result: each process's own values are overwritten by the reduction
// over all, element by element.
void Communicator::AllReduceUnits(void* data, size_t units, Element kind, Reduction how) const {
  MPI_Allreduce(MPI_IN_PLACE, data, static_cast<int>(units), TypeOf(kind), OperationOf(how), MPI_COMM_WORLD);
}

void Communicator::ReduceUnitsToRoot(void* data, size_t units, Element kind, Reduction how, int root) const {
  // MPI allows the in-place form only at root, which is also the one place where the result
  // arrives; elsewhere data is only read and the receive buffer is ignored.
  if (Rank() == root) {
    MPI_Reduce(MPI_IN_PLACE, data, static_cast<int>(units), TypeOf(kind), OperationOf(how), root, MPI_COMM_WORLD);
  } else {
    MPI_Reduce(data, nullptr, static_cast<int>(units), TypeOf(kind), OperationOf(how), root, MPI_COMM_WORLD);
  }
}

// At root, all needs room for units elements from every process, stored in rank order; elsewhere
// it is ignored.
void Communicator::GatherUnitsToRoot(const void* own, size_t units, Element kind, void* all, int root) const {
  const MPI_Datatype type = TypeOf(kind);
  MPI_Gather(own, static_cast<int>(units), type, all, static_cast<int>(units), type, root, MPI_COMM_WORLD);
}

// Process 0 gathers in place: its own part must already lie in all at its displacement, and own is
// not read there. The counts and displacements matter only on process 0, so the others pass null.
void Communicator::GatherVaryingUnitsToZero(const void* own, int units, Element kind, void* all, const int* counts,
                                            const int* displacements) const {
  const MPI_Datatype type = TypeOf(kind);
  if (Rank() != 0) {
    MPI_Gatherv(own, units, type, nullptr, nullptr, nullptr, type, 0, MPI_COMM_WORLD);
  } else {
    MPI_Gatherv(MPI_IN_PLACE, units, type, all, counts, displacements, type, 0, MPI_COMM_WORLD);
  }
}

// Every process receives the parts of all in rank order, so all needs room for units times the
// number of processes everywhere.
void Communicator::AllGatherUnits(const void* own, size_t units, Element kind, void* all) const {
  const MPI_Datatype type = TypeOf(kind);
  MPI_Allgather(own, static_cast<int>(units), type, all, static_cast<int>(units), type, MPI_COMM_WORLD);
}

// May block until the receiver has posted its receive, so two processes that both send to each
// other first can wait forever. PendingRequests is the way round such an exchange.
void Communicator::SendUnits(const void* data, size_t units, Element kind, int destination, int tag) const {
  MPI_Send(data, static_cast<int>(units), TypeOf(kind), destination, tag, MPI_COMM_WORLD);
}

void Communicator::ReceiveUnits(void* data, size_t units, Element kind, int source, int tag) const {
  MPI_Recv(data, static_cast<int>(units), TypeOf(kind), source, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

// MPI_Wtime may not be called before MPI_Init. The two clocks have different origins, so a
// difference makes sense only between two readings taken on the same side of the start of MPI.
double Communicator::Seconds() const {
  if (mpi_environment::Initialized()) return MPI_Wtime();
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// The requests lie in the byte storage of PendingRequests, which the allocator aligns for any basic
// type.
static_assert(alignof(MPI_Request) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

namespace {

MPI_Request* RequestsIn(std::vector<std::byte>& storage) {
  return reinterpret_cast<MPI_Request*>(storage.data());
}

}  // namespace

// Storage only grows. A resize may move the bytes, which is harmless to pending messages because
// an MPI_Request is a handle and not the message's state itself.
void PendingRequests::Reserve(size_t count) {
  if (requests_.size() < count * sizeof(MPI_Request)) requests_.resize(count * sizeof(MPI_Request));
}

// Returns at once; data must stay unchanged and alive until WaitAll. Room is made first, because
// MPI writes the request straight into the slot at count_.
void PendingRequests::PostSend(const void* data, size_t units, Element kind, int destination, int tag) {
  Reserve(count_ + 1);
  MPI_Isend(data, static_cast<int>(units), TypeOf(kind), destination, tag, MPI_COMM_WORLD,
            RequestsIn(requests_) + count_);
  ++count_;
}

void PendingRequests::PostReceive(void* data, size_t units, Element kind, int source, int tag) {
  Reserve(count_ + 1);
  MPI_Irecv(data, static_cast<int>(units), TypeOf(kind), source, tag, MPI_COMM_WORLD, RequestsIn(requests_) + count_);
  ++count_;
}

// Completes sends and receives alike, in whatever order they finish. Resetting the count lets the
// next round reuse the storage from its start.
void PendingRequests::WaitAll() {
  if (count_ > 0) MPI_Waitall(static_cast<int>(count_), RequestsIn(requests_), MPI_STATUSES_IGNORE);
  count_ = 0;
}

// The handle of an open file is kept as a pointer (null: none open), which MPI_File is.
static_assert(std::is_pointer_v<MPI_File>);

namespace {

// MPI_FILE_NULL need not be a null pointer, so the two meanings of "none open" are translated here
// and in HandleOf; a plain cast would break the null test in Close.
MPI_File FileOf(void* handle) {
  return handle != nullptr ? static_cast<MPI_File>(handle) : MPI_FILE_NULL;
}

void* HandleOf(MPI_File file) {
  return file != MPI_FILE_NULL ? static_cast<void*>(file) : nullptr;
}

}  // namespace

// Closes nothing: MPI_File_close is collective, so the processes have to call Close together, and
// before MPI_Finalize.
SharedFile::~SharedFile() = default;

// Collective: all processes open the same name with the same access. A file still open is closed
// first. Creating does not cut an existing file; SetSize does that.
bool SharedFile::Open(const std::string& name, Access access) {
  Close();
  const int mode = access == Access::Read ? MPI_MODE_RDONLY : MPI_MODE_CREATE | MPI_MODE_WRONLY;
  MPI_File file = MPI_FILE_NULL;
  // For files the MPI default is to return errors, unlike for communicators, so a file that cannot
  // be opened ends in false and not in an abort.
  if (MPI_File_open(MPI_COMM_WORLD, name.c_str(), mode, MPI_INFO_NULL, &file) != MPI_SUCCESS) return false;
  handle_ = HandleOf(file);
  return true;
}

// Reads at an explicit byte offset without a shared position, so processes may read independently
// of each other. The result counts elements, not bytes: fewer than units at the end of the file, 0
// on an error.
int64_t SharedFile::ReadUnits(int64_t offset, void* into, size_t units, Element kind) {
  MPI_Status status;
  int received = 0;
  if (MPI_File_read_at(FileOf(handle_), offset, into, static_cast<int>(units), TypeOf(kind), &status) !=
          MPI_SUCCESS ||
      MPI_Get_count(&status, TypeOf(kind), &received) != MPI_SUCCESS) {
    return 0;
  }
  return received;
}

bool SharedFile::WriteUnits(int64_t offset, const void* from, size_t units, Element kind) {
  MPI_Status status;
  int written = 0;
  // A short write counts as failure, so the number of elements written is compared as well as the
  // return codes.
  return MPI_File_write_at(FileOf(handle_), offset, from, static_cast<int>(units), TypeOf(kind), &status) ==
             MPI_SUCCESS &&
         MPI_Get_count(&status, TypeOf(kind), &written) == MPI_SUCCESS && written == static_cast<int>(units);
}

// Collective, with the same size on every process; it can shorten the file as well as lengthen it.
bool SharedFile::SetSize(int64_t bytes) {
  return MPI_File_set_size(FileOf(handle_), bytes) == MPI_SUCCESS;
}

bool SharedFile::Close() {
  if (handle_ == nullptr) return true;
  MPI_File file = FileOf(handle_);
  // MPI sets the handle to MPI_FILE_NULL on closing, which HandleOf stores as null, so a second
  // Close returns true without a call.
  const bool closed = MPI_File_close(&file) == MPI_SUCCESS;
  handle_ = HandleOf(file);
  return closed;
}

namespace {

// The cores this process may run on.
std::vector<int> OwnCores() {
  std::vector<int> cores;
  cpu_set_t set;
  CPU_ZERO(&set);
  // An empty list means the cores are unknown; ShareCoresAmongThreads then leaves the thread
  // number alone.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
  }
  return cores;
}

// Collective: the processes of each machine share their cores (ThreadsOfCoreShare).
void ShareCoresAmongThreads() {
  MPI_Comm machine = MPI_COMM_NULL;
  // Groups the processes that can share memory, which are those of one machine; ranks in the group
  // follow the order of the world ranks.
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &machine);
  int processes = 1;
  int own = 0;
  MPI_Comm_size(machine, &processes);
  MPI_Comm_rank(machine, &own);
  // Every process takes part, also one whose threads OMP_NUM_THREADS sets.
  const std::vector<int> mine = OwnCores();
  const int count = static_cast<int>(mine.size());
  std::vector<int> counts(static_cast<size_t>(processes));
  // The lists differ in length, so the lengths are exchanged first. Counts of 4, 4 and 2 give
  // offsets 0, 4 and 8 and a joint list of 10.
  MPI_Allgather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, machine);
  std::vector<int> offsets(static_cast<size_t>(processes), 0);
  for (int k = 1; k < processes; ++k) offsets[k] = offsets[k - 1] + counts[k - 1];
  std::vector<int> all(static_cast<size_t>(offsets[processes - 1] + counts[processes - 1]));
  MPI_Allgatherv(mine.data(), count, MPI_INT, all.data(), counts.data(), offsets.data(), MPI_INT, machine);
  MPI_Comm_free(&machine);
  // This return has to stay behind the collective calls: the variable may be set for some
  // processes only, and one that left earlier would keep the others waiting.
  if (std::getenv("OMP_NUM_THREADS") != nullptr || processes <= 1 || count == 0) return;
  std::vector<std::vector<int>> cores(static_cast<size_t>(processes));
  for (int k = 0; k < processes; ++k) {
    cores[k].assign(all.begin() + offsets[k], all.begin() + offsets[k] + counts[k]);
  }
  const int threads = ThreadsOfCoreShare(cores, static_cast<size_t>(own));
  // Only ever lowers the number of threads; a smaller limit already in force is kept.
  if (threads < omp_get_max_threads()) omp_set_num_threads(threads);
}

}  // namespace

// MPI_Init comes before every other MPI call and may take its own arguments out of argc and argv.
// The steps after it are collective, so all processes must start through here.
void StartProcesses(int& argc, char**& argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_dup(MPI_COMM_WORLD, &failureCommunicator);
  ShareCoresAmongThreads();
  MPI_Barrier(MPI_COMM_WORLD);
}

void EndProcesses() {
  // Freed before MPI_Finalize, after which no further MPI communication is allowed.
  if (failureCommunicator != MPI_COMM_NULL) MPI_Comm_free(&failureCommunicator);
  MPI_Finalize();
}

void AbortProcesses(int code) {
  // MPI_Abort is not allowed before MPI_Init; without MPI running the function simply returns to
  // the caller.
  if (mpi_environment::Initialized()) MPI_Abort(MPI_COMM_WORLD, code);
}

// Finds out whether every process has arrived here within the given seconds. True means all have,
// and code is then process 0's on each of them; false means some are still elsewhere, perhaps
// waiting in an exchange. A single process gets true with its code unchanged.
bool AllProcessesFailed(int& code, double seconds) {
  if (!mpi_environment::Initialized() || mpi_environment::Size() <= 1 || failureCommunicator == MPI_COMM_NULL) {
    return true;
  }
  MPI_Request request = MPI_REQUEST_NULL;
  // The nonblocking barrier completes only once every process has entered it. A blocking one could
  // not be given up after the time limit.
  MPI_Ibarrier(failureCommunicator, &request);
  const double end = MPI_Wtime() + seconds;
  int arrived = 0;
  while (true) {
    // Testing also lets MPI make progress on the barrier; sleeping without it might never see the
    // others arrive.
    MPI_Test(&request, &arrived, MPI_STATUS_IGNORE);
    if (arrived != 0) break;
    // The request is left behind: the process is aborted next.
    if (MPI_Wtime() > end) return false;
    // Keeps the wait from occupying a core, at the price of noticing the end up to about 5 ms
    // late.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  MPI_Bcast(&code, 1, MPI_INT, 0, failureCommunicator);
  return true;
}

#else
// ----------------------------------------------------------------------------------------------
// Without MPI: one process, which holds every value already; messages never travel.

namespace {

// The bytes of one element of kind.
size_t SizeOf(Element kind) {
  // The four one-byte kinds share the final return of 1; the others take the size the compiler
  // gives the type, which for long depends on the platform.
  switch (kind) {
    case Element::Byte:
    case Element::Char:
    case Element::SignedChar:
    case Element::UnsignedChar:
      break;
    case Element::Short:
      return sizeof(short);
    case Element::Int:
      return sizeof(int);
    case Element::Long:
      return sizeof(long);
    case Element::LongLong:
      return sizeof(long long);
    case Element::Unsigned:
      return sizeof(unsigned);
    case Element::UnsignedLong:
      return sizeof(unsigned long);
    case Element::UnsignedLongLong:
      return sizeof(unsigned long long);
    case Element::Float:
      return sizeof(float);
    case Element::Double:
      return sizeof(double);
  }
  return 1;
}

}  // namespace

bool MessagePassing() {
  return false;
}

void Communicator::Barrier() const {}

void Communicator::BroadcastUnits(void*, size_t, Element, int) const {}

// A sum, minimum or maximum over one process is the value itself, so data is already the result.
void Communicator::AllReduceUnits(void*, size_t, Element, Reduction) const {}

void Communicator::ReduceUnitsToRoot(void*, size_t, Element, Reduction, int) const {}

// Copies nothing from own to all, unlike the MPI version, where root's own part arrives in all
// too.
void Communicator::GatherUnitsToRoot(const void*, size_t, Element, void*, int) const {}

void Communicator::GatherVaryingUnitsToZero(const void*, int, Element, void*, const int*, const int*) const {}

void Communicator::AllGatherUnits(const void*, size_t, Element, void*) const {}

void Communicator::SendUnits(const void*, size_t, Element, int, int) const {}

void Communicator::ReceiveUnits(void*, size_t, Element, int, int) const {}

double Communicator::Seconds() const {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void PendingRequests::Reserve(size_t) {}

void PendingRequests::PostSend(const void*, size_t, Element, int, int) {}

void PendingRequests::PostReceive(void*, size_t, Element, int, int) {}

void PendingRequests::WaitAll() {
  count_ = 0;
}

// A descriptor belongs to this process alone, so it can be closed here without any agreement with
// others.
SharedFile::~SharedFile() {
  Close();
}

bool SharedFile::Open(const std::string& name, Access access) {
  Close();
  // Without O_TRUNC an existing file keeps its content, as in the MPI version, until SetSize cuts
  // it. The mode 0666 is reduced by the process's umask.
  descriptor_ = access == Access::Read ? ::open(name.c_str(), O_RDONLY)
                                       : ::open(name.c_str(), O_WRONLY | O_CREAT, 0666);
  return descriptor_ >= 0;
}

// Repeats until all bytes are there, as pread may deliver fewer than asked. With 20 bytes left and
// 5 doubles wanted, it gets 20, then 0, and returns 20 / 8 = 2 whole elements.
int64_t SharedFile::ReadUnits(int64_t offset, void* into, size_t units, Element kind) {
  const size_t bytes = units * SizeOf(kind);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t got = ::pread(descriptor_, static_cast<char*>(into) + done, bytes - done, offset + done);
    // A signal may interrupt the call before any byte is read; it is then repeated and not taken
    // as an error.
    if (got < 0 && errno == EINTR) continue;
    // An error discards the count even when earlier rounds delivered bytes, so into may be partly
    // filled although 0 is returned.
    if (got < 0) return 0;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done / SizeOf(kind));
}

// True only when every byte is written. After false a leading part may already be in the file;
// zero units give true without a call.
bool SharedFile::WriteUnits(int64_t offset, const void* from, size_t units, Element kind) {
  const size_t bytes = units * SizeOf(kind);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t put = ::pwrite(descriptor_, static_cast<const char*>(from) + done, bytes - done, offset + done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool SharedFile::SetSize(int64_t bytes) {
  // Lengthening leaves a gap that reads as zero bytes.
  return ::ftruncate(descriptor_, bytes) == 0;
}

bool SharedFile::Close() {
  if (descriptor_ < 0) return true;
  const int result = ::close(descriptor_);
  // Forgotten even when close fails: the number may already belong to another file, and closing it
  // twice could hit that one. The failure is still reported, since a delayed write error can first
  // show here.
  descriptor_ = -1;
  return result == 0;
}

void StartProcesses(int&, char**&) {}

void EndProcesses() {}

// Does nothing and returns, so ending the program remains with the caller.
void AbortProcesses(int) {}

// The only process is the one that failed, so there is nobody to wait for and code stays its own.
bool AllProcessesFailed(int&, double) {
  return true;
}

#endif

}  // namespace parallel

// Communication between the processes of a run: broadcasts, reductions, the any-failed check,
// barriers, messages between two processes, gathers and scatters of grid rows, and wall-clock time.
// The program built without MPI has one process, and every operation then leaves the data as it is,
// so that the code above this layer needs no build switch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#ifdef KALVO_MPI
#include <mpi.h>
#endif

namespace parallel {

// True in the program built with MPI (kalvompi64), also when it runs on one process. Only what
// tells the two programs apart (banners, file names numbered by process) asks for it.
#ifdef KALVO_MPI
inline constexpr bool kMessagePassing = true;
#else
inline constexpr bool kMessagePassing = false;
#endif

// A type that travels as it lies in memory: every process of a run has the same representation.
template <typename T>
concept Transferable = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !std::is_array_v<T>;

// A type that the reductions combine.
template <typename T>
concept Reducible = std::is_arithmetic_v<T>;

// Rows first..last of a grid; empty when last < first.
struct RowBand {
  int32_t first = 1;
  int32_t last = 0;
};

enum class Reduction { Sum, Minimum, Maximum };

#ifdef KALVO_MPI
// The MPI type of T: the matching basic type, else the bytes of T.
template <typename T>
MPI_Datatype TypeOf() {
  if constexpr (std::is_same_v<T, double>) return MPI_DOUBLE;
  else if constexpr (std::is_same_v<T, float>) return MPI_FLOAT;
  else if constexpr (std::is_same_v<T, int>) return MPI_INT;
  else if constexpr (std::is_same_v<T, long>) return MPI_LONG;
  else if constexpr (std::is_same_v<T, long long>) return MPI_LONG_LONG;
  else if constexpr (std::is_same_v<T, unsigned>) return MPI_UNSIGNED;
  else if constexpr (std::is_same_v<T, unsigned long>) return MPI_UNSIGNED_LONG;
  else if constexpr (std::is_same_v<T, unsigned long long>) return MPI_UNSIGNED_LONG_LONG;
  else if constexpr (std::is_same_v<T, char>) return MPI_CHAR;
  else if constexpr (std::is_same_v<T, signed char>) return MPI_SIGNED_CHAR;
  else if constexpr (std::is_same_v<T, unsigned char>) return MPI_UNSIGNED_CHAR;
  else if constexpr (std::is_same_v<T, short>) return MPI_SHORT;
  else return MPI_BYTE;
}

// Counts of T in units of TypeOf<T>().
template <typename T>
constexpr size_t UnitsOf(size_t count) {
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
    return count;
  } else {
    return count * sizeof(T);
  }
}
#endif

class Communicator {
 public:
  // Every process of the run.
  static const Communicator& World();

  int Rank() const;
  int Size() const;
  // True when the run has more than one process, so that messages travel.
  bool Several() const {
    return Size() > 1;
  }

  void Barrier() const;

  // --- broadcasts from process root (0 unless given) ---
  template <Transferable T>
  void Broadcast(T* values, size_t count, int root = 0) const;
  template <Transferable T>
  void Broadcast(T& value, int root = 0) const {
    Broadcast(&value, 1, root);
  }
  // The length, then the characters.
  void Broadcast(std::string& text, int root = 0) const;
  // The element count (the others resize), then the elements.
  template <Transferable T>
  void Broadcast(std::vector<T>& values, int root = 0) const;
  // Columns 1..ncols of rows band.first..band.last of a grid, row by row.
  void BroadcastRows(double** grid, int32_t ncols, RowBand band, int root = 0) const;

  // --- reductions ---
  // The combination of value over all processes, on every process.
  template <Reducible T>
  T AllReduce(T value, Reduction how) const;
  template <Reducible T>
  void AllReduce(T* values, size_t count, Reduction how) const;
  template <Reducible T>
  T SumOverAll(T value) const {
    return AllReduce(value, Reduction::Sum);
  }
  template <Reducible T>
  T MinimumOverAll(T value) const {
    return AllReduce(value, Reduction::Minimum);
  }
  template <Reducible T>
  T MaximumOverAll(T value) const {
    return AllReduce(value, Reduction::Maximum);
  }
  // Element-wise combination into process root's values; the others' values stay.
  template <Reducible T>
  void ReduceToRoot(T* values, size_t count, Reduction how, int root = 0) const;
  // The records of the other processes combined into process root's records by combine(in, inout),
  // in process order; the records travel as doubles, so Record is made of doubles.
  template <typename Record, void (*Combine)(const Record& in, Record& inout)>
  void ReduceRecordsToRoot(Record* records, size_t count, int root = 0) const;

  // The largest error code of all processes (0 when none failed), on every process: a failure on
  // one process then raises one error everywhere.
  int AnyFailed(int code) const {
    return MaximumOverAll(code);
  }
  // Process root's code (0 or the code it met) on every process.
  int ShareOutcome(int code, int root = 0) const {
    Broadcast(code, root);
    return code;
  }

  // Every process's count values, in process order, into all on process root (Size() * count
  // values); all is not used on the others.
  template <Transferable T>
  void GatherToRoot(const T* own, size_t count, T* all, int root = 0) const;
  // The values of every process (their numbers differ) to process 0: its own values stay in front
  // and those of processes 1, 2, ... follow in order; the others keep theirs. counts and
  // displacements are work space that the caller keeps, so that repeated gathers do not allocate.
  template <Transferable T>
  void GatherAppendToZero(std::vector<T>& values, std::vector<int>& counts, std::vector<int>& displacements) const;
  // Every process's count values, in process order, on every process (all holds Size() * count).
  template <Transferable T>
  void AllGather(const T* own, size_t count, T* all) const;

  // --- messages between two different processes (blocking) ---
  template <Transferable T>
  void Send(const T* values, size_t count, int destination, int tag) const;
  template <Transferable T>
  void Receive(T* values, size_t count, int source, int tag) const;

  // --- rows of a grid between process 0 and the others ---
  // Process 0 sends columns 1..ncols of the rows bands[k] to every other process k, which
  // receives them into its grid; each row travels with its number as tag.
  void ScatterRows(double** grid, int32_t ncols, const std::vector<RowBand>& bands) const;
  // The reverse: every other process k sends the rows bands[k], process 0 receives them.
  void GatherRows(double** grid, int32_t ncols, const std::vector<RowBand>& bands) const;

  // Seconds of wall-clock time since an arbitrary start.
  double Seconds() const;
};

// Non-blocking messages collected until WaitAll. Only between different processes. Requests that
// nobody waits for are not completed at destruction (an error between posting and waiting then
// ends the run instead of waiting for messages that never come).
class PendingRequests {
 public:
  PendingRequests() = default;
  PendingRequests(const PendingRequests&) = delete;
  PendingRequests& operator=(const PendingRequests&) = delete;

  // Room for count requests, so that posting allocates no memory.
  void Reserve(size_t count);
  template <Transferable T>
  void Send(const T* values, size_t count, int destination, int tag);
  template <Transferable T>
  void Receive(T* values, size_t count, int source, int tag);
  // Waits for every posted request and forgets them.
  void WaitAll();
  size_t Count() const {
    return count_;
  }

 private:
#ifdef KALVO_MPI
  std::vector<MPI_Request> requests_;
#endif
  size_t count_ = 0;
};

// A file that every process of the run opens together and reads or writes at byte offsets, each
// its own parts. Open, SetSize and Close are collective, so a file that an error leaves open is not
// closed at destruction (the error ends the run). Without MPI the one process uses the file
// directly.
class SharedFile {
 public:
  enum class Access { Read, Write };  // Write creates a missing file and keeps an existing one's bytes

  SharedFile() = default;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  ~SharedFile();

  // False when the file cannot be opened.
  bool Open(const std::string& name, Access access);
  // Up to count values of T from offset; the number of values read (0 after an error).
  template <Transferable T>
  int64_t ReadAt(int64_t offset, T* values, size_t count);
  // True when all count values were written at offset.
  template <Transferable T>
  bool WriteAt(int64_t offset, const T* values, size_t count);
  // The file's length becomes bytes.
  bool SetSize(int64_t bytes);
  bool Close();

 private:
  int64_t ReadBytes(int64_t offset, void* into, size_t bytes);
  bool WriteBytes(int64_t offset, const void* from, size_t bytes);
#ifdef KALVO_MPI
  MPI_File file_ = MPI_FILE_NULL;
#else
  int descriptor_ = -1;
#endif
};

// Starts the processes of the program (MPI initialisation and a barrier); nothing without MPI.
// Unless OMP_NUM_THREADS sets the threads, each process of a machine then runs its share of the
// cores it may run on (ThreadsOfCoreShare), so that processes that share their cores do not run
// more threads together than there are cores: the OpenMP runtime would give each of them a thread
// per core.
void StartProcesses(int& argc, char**& argv);
// The threads of process own among processes of one machine that may run on the cores (CPU numbers)
// cores[k] each: a core counts 1/n for each of the n processes that may run on it; the sum is
// rounded down, and is at least 1.
int ThreadsOfCoreShare(const std::vector<std::vector<int>>& cores, size_t own);
// Ends the message passing of this process; nothing without MPI.
void EndProcesses();
// Ends every process of the run with code; without MPI (or before it starts) it returns.
void AbortProcesses(int code);
// True between StartProcesses and EndProcesses.
bool ProcessesStarted();
// At an error: waits up to seconds for every process to arrive here with an error of its own (on a
// communicator of its own, so that processes still inside an exchange of the run are not
// disturbed). True when all of them came: code then holds process 0's code on every process, and
// the processes may end together. False when one has not come within the time (it is still
// computing or waiting): the error is this process's alone. Without MPI, or with one process, true
// at once.
bool AllProcessesFailed(int& code, double seconds);

// ----------------------------------------------------------------------------------------------
// Templates

template <Transferable T>
void Communicator::Broadcast(T* values, size_t count, int root) const {
#ifdef KALVO_MPI
  if (!Several() || count == 0) return;
  MPI_Bcast(values, static_cast<int>(UnitsOf<T>(count)), TypeOf<T>(), root, MPI_COMM_WORLD);
#else
  (void)values;
  (void)count;
  (void)root;
#endif
}

template <Transferable T>
void Communicator::Broadcast(std::vector<T>& values, int root) const {
  if (!Several()) return;
  int64_t count = static_cast<int64_t>(values.size());
  Broadcast(count, root);
  values.resize(static_cast<size_t>(count));
  Broadcast(values.data(), values.size(), root);
}

#ifdef KALVO_MPI
inline MPI_Op OperationOf(Reduction how) {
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
#endif

template <Reducible T>
T Communicator::AllReduce(T value, Reduction how) const {
  AllReduce(&value, 1, how);
  return value;
}

template <Reducible T>
void Communicator::AllReduce(T* values, size_t count, Reduction how) const {
#ifdef KALVO_MPI
  if (!Several() || count == 0) return;
  MPI_Allreduce(MPI_IN_PLACE, values, static_cast<int>(count), TypeOf<T>(), OperationOf(how), MPI_COMM_WORLD);
#else
  (void)values;
  (void)count;
  (void)how;
#endif
}

template <Reducible T>
void Communicator::ReduceToRoot(T* values, size_t count, Reduction how, int root) const {
#ifdef KALVO_MPI
  if (!Several() || count == 0) return;
  if (Rank() == root) {
    MPI_Reduce(MPI_IN_PLACE, values, static_cast<int>(count), TypeOf<T>(), OperationOf(how), root,
               MPI_COMM_WORLD);
  } else {
    MPI_Reduce(values, nullptr, static_cast<int>(count), TypeOf<T>(), OperationOf(how), root, MPI_COMM_WORLD);
  }
#else
  (void)values;
  (void)count;
  (void)how;
  (void)root;
#endif
}

template <typename Record, void (*Combine)(const Record& in, Record& inout)>
void Communicator::ReduceRecordsToRoot(Record* records, size_t count, int root) const {
  static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) % sizeof(double) == 0,
                "records travel as doubles");
#ifdef KALVO_MPI
  if (!Several() || count == 0) return;
  // Gathered to the root and combined there in process order, so that the result does not depend
  // on the order in which MPI would apply a user operation.
  static thread_local std::vector<Record> all;
  const bool isRoot = Rank() == root;
  if (isRoot) all.resize(count * static_cast<size_t>(Size()));
  constexpr size_t kDoubles = sizeof(Record) / sizeof(double);
  GatherToRoot(reinterpret_cast<const double*>(records), count * kDoubles,
               isRoot ? reinterpret_cast<double*>(all.data()) : nullptr, root);
  if (!isRoot) return;
  for (int p = 0; p < Size(); ++p) {
    if (p == root) continue;
    const Record* from = all.data() + static_cast<size_t>(p) * count;
    for (size_t i = 0; i < count; ++i) Combine(from[i], records[i]);
  }
#else
  (void)records;
  (void)count;
  (void)root;
#endif
}

template <Transferable T>
void Communicator::GatherToRoot(const T* own, size_t count, T* all, int root) const {
#ifdef KALVO_MPI
  if (Several()) {
    const int units = static_cast<int>(UnitsOf<T>(count));
    MPI_Gather(own, units, TypeOf<T>(), all, units, TypeOf<T>(), root, MPI_COMM_WORLD);
    return;
  }
#else
  (void)root;
#endif
  for (size_t i = 0; i < count; ++i) all[i] = own[i];
}

template <Transferable T>
void Communicator::GatherAppendToZero(std::vector<T>& values, std::vector<int>& counts,
                                      std::vector<int>& displacements) const {
#ifdef KALVO_MPI
  if (!Several()) return;
  const int size = Size();
  const int own = static_cast<int>(UnitsOf<T>(values.size()));
  counts.assign(size, 0);
  GatherToRoot(&own, 1, counts.data());
  if (Rank() != 0) {
    MPI_Gatherv(values.data(), own, TypeOf<T>(), nullptr, nullptr, nullptr, TypeOf<T>(), 0, MPI_COMM_WORLD);
    return;
  }
  displacements.assign(size, 0);
  for (int p = 1; p < size; ++p) displacements[p] = displacements[p - 1] + counts[p - 1];
  values.resize((static_cast<size_t>(displacements[size - 1]) + counts[size - 1]) / UnitsOf<T>(1));
  MPI_Gatherv(MPI_IN_PLACE, own, TypeOf<T>(), values.data(), counts.data(), displacements.data(), TypeOf<T>(), 0,
              MPI_COMM_WORLD);
#else
  (void)values;
  (void)counts;
  (void)displacements;
#endif
}

template <Transferable T>
void Communicator::AllGather(const T* own, size_t count, T* all) const {
#ifdef KALVO_MPI
  if (Several()) {
    const int units = static_cast<int>(UnitsOf<T>(count));
    MPI_Allgather(own, units, TypeOf<T>(), all, units, TypeOf<T>(), MPI_COMM_WORLD);
    return;
  }
#endif
  for (size_t i = 0; i < count; ++i) all[i] = own[i];
}

template <Transferable T>
void Communicator::Send(const T* values, size_t count, int destination, int tag) const {
#ifdef KALVO_MPI
  MPI_Send(values, static_cast<int>(UnitsOf<T>(count)), TypeOf<T>(), destination, tag, MPI_COMM_WORLD);
#else
  (void)values;
  (void)count;
  (void)destination;
  (void)tag;
#endif
}

template <Transferable T>
void Communicator::Receive(T* values, size_t count, int source, int tag) const {
#ifdef KALVO_MPI
  MPI_Recv(values, static_cast<int>(UnitsOf<T>(count)), TypeOf<T>(), source, tag, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
#else
  (void)values;
  (void)count;
  (void)source;
  (void)tag;
#endif
}

template <Transferable T>
void PendingRequests::Send(const T* values, size_t count, int destination, int tag) {
#ifdef KALVO_MPI
  if (count_ == requests_.size()) requests_.emplace_back();
  MPI_Isend(values, static_cast<int>(UnitsOf<T>(count)), TypeOf<T>(), destination, tag, MPI_COMM_WORLD,
            &requests_[count_]);
  ++count_;
#else
  (void)values;
  (void)count;
  (void)destination;
  (void)tag;
#endif
}

template <Transferable T>
void PendingRequests::Receive(T* values, size_t count, int source, int tag) {
#ifdef KALVO_MPI
  if (count_ == requests_.size()) requests_.emplace_back();
  MPI_Irecv(values, static_cast<int>(UnitsOf<T>(count)), TypeOf<T>(), source, tag, MPI_COMM_WORLD,
            &requests_[count_]);
  ++count_;
#else
  (void)values;
  (void)count;
  (void)source;
  (void)tag;
#endif
}

template <Transferable T>
int64_t SharedFile::ReadAt(int64_t offset, T* values, size_t count) {
#ifdef KALVO_MPI
  MPI_Status status;
  int received = 0;
  if (MPI_File_read_at(file_, offset, values, static_cast<int>(UnitsOf<T>(count)), TypeOf<T>(), &status) !=
          MPI_SUCCESS ||
      MPI_Get_count(&status, TypeOf<T>(), &received) != MPI_SUCCESS) {
    return 0;
  }
  return std::is_arithmetic_v<T> ? received : received / static_cast<int64_t>(sizeof(T));
#else
  return ReadBytes(offset, values, count * sizeof(T)) / static_cast<int64_t>(sizeof(T));
#endif
}

template <Transferable T>
bool SharedFile::WriteAt(int64_t offset, const T* values, size_t count) {
#ifdef KALVO_MPI
  MPI_Status status;
  int written = 0;
  const int units = static_cast<int>(UnitsOf<T>(count));
  return MPI_File_write_at(file_, offset, values, units, TypeOf<T>(), &status) == MPI_SUCCESS &&
         MPI_Get_count(&status, TypeOf<T>(), &written) == MPI_SUCCESS && written == units;
#else
  return WriteBytes(offset, values, count * sizeof(T));
#endif
}

}  // namespace parallel

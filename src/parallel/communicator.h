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

namespace parallel {

// True in the program built with MPI (kalvompi64), also when it runs on one process. Only what
// tells the two programs apart (banners, file names numbered by process) asks for it.
bool MessagePassing();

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

// The kind of the elements that travel: the basic type of the message passing that matches the C++
// type, else the bytes of the values. Reductions combine basic types only.
enum class Element : uint8_t {
  Byte,
  Char,
  SignedChar,
  UnsignedChar,
  Short,
  Int,
  Long,
  LongLong,
  Unsigned,
  UnsignedLong,
  UnsignedLongLong,
  Float,
  Double,
};

template <typename T>
constexpr Element ElementOf() {
  if constexpr (std::is_same_v<T, double>) return Element::Double;
  else if constexpr (std::is_same_v<T, float>) return Element::Float;
  else if constexpr (std::is_same_v<T, int>) return Element::Int;
  else if constexpr (std::is_same_v<T, long>) return Element::Long;
  else if constexpr (std::is_same_v<T, long long>) return Element::LongLong;
  else if constexpr (std::is_same_v<T, unsigned>) return Element::Unsigned;
  else if constexpr (std::is_same_v<T, unsigned long>) return Element::UnsignedLong;
  else if constexpr (std::is_same_v<T, unsigned long long>) return Element::UnsignedLongLong;
  else if constexpr (std::is_same_v<T, char>) return Element::Char;
  else if constexpr (std::is_same_v<T, signed char>) return Element::SignedChar;
  else if constexpr (std::is_same_v<T, unsigned char>) return Element::UnsignedChar;
  else if constexpr (std::is_same_v<T, short>) return Element::Short;
  else return Element::Byte;
}

// count values of T in elements of ElementOf<T>(): one each, or their bytes.
template <typename T>
constexpr size_t UnitsOf(size_t count) {
  return ElementOf<T>() == Element::Byte ? count * sizeof(T) : count;
}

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
  // The same with the numbers of values known to process 0 already (counts[p] values of process p,
  // gathered before, counts unused on the others): one exchange instead of two.
  template <Transferable T>
  void GatherAppendCountedToZero(std::vector<T>& values, const std::vector<int>& counts,
                                 std::vector<int>& displacements) const;
  // The same into room that the caller keeps, so that no value is written before it arrives: own
  // holds this process's count values, which on process 0 lie at the front of all already; all has
  // room for the values of every process on process 0 (unused on the others).
  template <Transferable T>
  void GatherCountedToZero(const T* own, size_t count, T* all, const std::vector<int>& counts,
                           std::vector<int>& displacements) const;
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

 private:
  // The operations on units elements of kind at data, which the templates above pass on.
  void BroadcastUnits(void* data, size_t units, Element kind, int root) const;
  void AllReduceUnits(void* data, size_t units, Element kind, Reduction how) const;
  void ReduceUnitsToRoot(void* data, size_t units, Element kind, Reduction how, int root) const;
  void GatherUnitsToRoot(const void* own, size_t units, Element kind, void* all, int root) const;
  // Process 0 keeps its own units in front of all and places those of process p at
  // displacements[p]; the others send own (all, counts and displacements unused there).
  void GatherVaryingUnitsToZero(const void* own, int units, Element kind, void* all, const int* counts,
                                const int* displacements) const;
  void AllGatherUnits(const void* own, size_t units, Element kind, void* all) const;
  void SendUnits(const void* data, size_t units, Element kind, int destination, int tag) const;
  void ReceiveUnits(void* data, size_t units, Element kind, int source, int tag) const;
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
  void PostSend(const void* data, size_t units, Element kind, int destination, int tag);
  void PostReceive(void* data, size_t units, Element kind, int source, int tag);

  // The requests of the message passing, count_ of them in use: bytes that only the code that
  // posts and waits reads (a request's size differs between implementations).
  std::vector<std::byte> requests_;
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
  // Up to units elements of kind from offset; the number read (0 after an error).
  int64_t ReadUnits(int64_t offset, void* into, size_t units, Element kind);
  // True when all units elements of kind were written at offset.
  bool WriteUnits(int64_t offset, const void* from, size_t units, Element kind);

  // The open file: the handle of the message passing (null when none is open) or, without it, the
  // descriptor (-1 when none is open).
  void* handle_ = nullptr;
  int descriptor_ = -1;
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
  if (!Several() || count == 0) return;
  BroadcastUnits(values, UnitsOf<T>(count), ElementOf<T>(), root);
}

template <Transferable T>
void Communicator::Broadcast(std::vector<T>& values, int root) const {
  if (!Several()) return;
  int64_t count = static_cast<int64_t>(values.size());
  Broadcast(count, root);
  values.resize(static_cast<size_t>(count));
  Broadcast(values.data(), values.size(), root);
}

template <Reducible T>
T Communicator::AllReduce(T value, Reduction how) const {
  AllReduce(&value, 1, how);
  return value;
}

template <Reducible T>
void Communicator::AllReduce(T* values, size_t count, Reduction how) const {
  static_assert(ElementOf<T>() != Element::Byte, "a reduction combines a basic type");
  if (!Several() || count == 0) return;
  AllReduceUnits(values, count, ElementOf<T>(), how);
}

template <Reducible T>
void Communicator::ReduceToRoot(T* values, size_t count, Reduction how, int root) const {
  static_assert(ElementOf<T>() != Element::Byte, "a reduction combines a basic type");
  if (!Several() || count == 0) return;
  ReduceUnitsToRoot(values, count, ElementOf<T>(), how, root);
}

template <typename Record, void (*Combine)(const Record& in, Record& inout)>
void Communicator::ReduceRecordsToRoot(Record* records, size_t count, int root) const {
  static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) % sizeof(double) == 0,
                "records travel as doubles");
  if (!Several() || count == 0) return;
  // Gathered to the root and combined there in process order, so that the result does not depend
  // on the order in which the message passing would apply an operation of its own.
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
}

template <Transferable T>
void Communicator::GatherToRoot(const T* own, size_t count, T* all, int root) const {
  if (Several()) {
    GatherUnitsToRoot(own, UnitsOf<T>(count), ElementOf<T>(), all, root);
    return;
  }
  for (size_t i = 0; i < count; ++i) all[i] = own[i];
}

template <Transferable T>
void Communicator::GatherAppendToZero(std::vector<T>& values, std::vector<int>& counts,
                                      std::vector<int>& displacements) const {
  if (!Several()) return;
  const int size = Size();
  const int own = static_cast<int>(UnitsOf<T>(values.size()));
  counts.assign(size, 0);
  GatherToRoot(&own, 1, counts.data());
  if (Rank() != 0) {
    GatherVaryingUnitsToZero(values.data(), own, ElementOf<T>(), nullptr, nullptr, nullptr);
    return;
  }
  displacements.assign(size, 0);
  for (int p = 1; p < size; ++p) displacements[p] = displacements[p - 1] + counts[p - 1];
  values.resize((static_cast<size_t>(displacements[size - 1]) + counts[size - 1]) / UnitsOf<T>(1));
  GatherVaryingUnitsToZero(nullptr, own, ElementOf<T>(), values.data(), counts.data(), displacements.data());
}

template <Transferable T>
void Communicator::GatherAppendCountedToZero(std::vector<T>& values, const std::vector<int>& counts,
                                             std::vector<int>& displacements) const {
  if (!Several()) return;
  const size_t own = values.size();
  if (Rank() == 0) {
    size_t all = 0;
    for (int p = 0; p < Size(); ++p) all += static_cast<size_t>(counts[p]);
    values.resize(all);
  }
  GatherCountedToZero(values.data(), own, values.data(), counts, displacements);
}

template <Transferable T>
void Communicator::GatherCountedToZero(const T* own, size_t count, T* all, const std::vector<int>& counts,
                                       std::vector<int>& displacements) const {
  static_assert(ElementOf<T>() != Element::Byte, "the counts are numbers of values of a basic type");
  if (!Several()) return;
  if (Rank() != 0) {
    GatherVaryingUnitsToZero(own, static_cast<int>(count), ElementOf<T>(), nullptr, nullptr, nullptr);
    return;
  }
  const int size = Size();
  displacements.assign(size, 0);
  for (int p = 1; p < size; ++p) displacements[p] = displacements[p - 1] + counts[p - 1];
  GatherVaryingUnitsToZero(nullptr, static_cast<int>(count), ElementOf<T>(), all, counts.data(),
                           displacements.data());
}

template <Transferable T>
void Communicator::AllGather(const T* own, size_t count, T* all) const {
  if (Several()) {
    AllGatherUnits(own, UnitsOf<T>(count), ElementOf<T>(), all);
    return;
  }
  for (size_t i = 0; i < count; ++i) all[i] = own[i];
}

template <Transferable T>
void Communicator::Send(const T* values, size_t count, int destination, int tag) const {
  SendUnits(values, UnitsOf<T>(count), ElementOf<T>(), destination, tag);
}

template <Transferable T>
void Communicator::Receive(T* values, size_t count, int source, int tag) const {
  ReceiveUnits(values, UnitsOf<T>(count), ElementOf<T>(), source, tag);
}

template <Transferable T>
void PendingRequests::Send(const T* values, size_t count, int destination, int tag) {
  PostSend(values, UnitsOf<T>(count), ElementOf<T>(), destination, tag);
}

template <Transferable T>
void PendingRequests::Receive(T* values, size_t count, int source, int tag) {
  PostReceive(values, UnitsOf<T>(count), ElementOf<T>(), source, tag);
}

template <Transferable T>
int64_t SharedFile::ReadAt(int64_t offset, T* values, size_t count) {
  return ReadUnits(offset, values, UnitsOf<T>(count), ElementOf<T>()) / static_cast<int64_t>(UnitsOf<T>(1));
}

template <Transferable T>
bool SharedFile::WriteAt(int64_t offset, const T* values, size_t count) {
  return WriteUnits(offset, values, UnitsOf<T>(count), ElementOf<T>());
}

}  // namespace parallel

// The row loop of every per-cell pass: the rows of the process in OpenMP threads, errors carried out.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/parallel_error_carrier.h"

// Rows of a chunk of the row loops' schedule where the rows are many for the threads, and of the
// first touch of a grid's rows.
constexpr int kRowChunk = 8;

// Chunks that every thread of a row loop gets at least, where the rows allow it: a loop of few rows
// for its threads takes fewer rows a chunk (RowLoopChunk).
constexpr int kRowChunksPerThread = 4;

// The rows of a chunk of a loop over rows rows on threads threads: kRowChunk where each thread gets
// at least kRowChunksPerThread chunks of them, else as many rows as give each thread that many
// chunks, at least one. Few rows of costly cells (the glaciers and frozen soils at the top of an
// alpine basin of 60 rows) would otherwise fall into a few chunks of kRowChunk, one thread each,
// while the other threads wait at the end of the loop; where the rows are many, a chunk of
// kRowChunk costs less to hand out and each thread still gets many of them.
int RowLoopChunk(int64_t rows, int threads);

// The order in which threads that take one row at a time as they become free (schedule(dynamic, 1))
// go through the rows 0..rows-1 of a loop of costly rows: the costliest first, by the seconds each
// row took in the loop's last call (seconds[i] of row i), rows of equal cost in row order. A few rows
// of costly cells (glaciers, frozen soils and snow layers at the top of an alpine basin) taken last
// in row order would keep one thread busy while the others wait at the end of the loop; taken first
// they leave the cheap rows to fill the threads' ends. With no costs yet (all 0) the order is that of
// the rows. Writes order[0..rows-1]; allocates nothing.
void CostliestRowsFirst(const double* seconds, int32_t rows, int32_t* order);

// Cells (rows x columns) from which a row loop shares its rows among the threads; a smaller loop runs
// on the calling thread alone. Starting the threads of a loop costs more than the loop itself where
// there are few cells: measured on this machine (8 cores shared with other work, the threads sleeping
// between loops as scripts/run-example.sh has them), waking the threads of a loop took about 15 us
// for two threads and 40 us for four, a loop of distance weighting from five stations (about 20 ns a
// cell, a cheap pass of the model) gained from two threads above about 1600 cells and from four above
// about 12800, and the example basin (180 cells) took 17.2 s for its year on two threads against
// 10.9 s on one. A pass of many cheap cells gains from threads from here on; one of few costly cells
// (the soil columns of a small basin) loses little by staying on one thread.
constexpr int64_t kThreadedRowLoopCells = 8192;

// Makes the runtime schedule of the row loops dynamic, unless OMP_SCHEDULE chooses one: a thread takes
// the next chunk when it is done with its last, so that a thread that the system holds up (a machine
// shared with other programs) or that meets costlier cells delays only its own chunk, not the rows a
// static schedule would have given it. Each row loop in threads (RowLoopChoice) then sets the rows of
// its chunks (RowLoopChunk) before its region; a loop of schedule(runtime) without a choice takes the
// chunk of the last one (kRowChunk before any). OMP_DYNAMIC=false (no adjustment of the number of
// threads to the work) shares the rows of every loop among the threads, whatever its size. Applies to
// the calling thread's later parallel regions.
void UseDynamicRowSchedule();

// The columns of the rows that the row loops of this process go through: the application sets the
// domain's once it is known and 0 at its end. With 0 every row loop runs in threads.
void SetRowLoopColumns(int32_t columns);

// True when the rows first..last hold enough cells for threads whatever their cost
// (kThreadedRowLoopCells); true for every loop with OMP_DYNAMIC=false and while no columns are set.
// A smaller loop goes to threads only where its own timings show that they gain (RowLoopChoice).
bool RowLoopInThreads(int32_t first, int32_t last);

// A loop below kThreadedRowLoopCells costs from well under a microsecond (a pass of few cheap cells)
// to many milliseconds (the soil columns with heat and snow layers of a basin of a few thousand
// cells), so that no size alone says whether threads gain: each loop site times its own calls.
// A site's first call runs on the calling thread, untimed (caches, pages touched first). Its next
// calls, a round of timings, run alternately on the calling thread and in threads, kRowLoopProbes
// times each, timed from the calling thread (waking and joining the threads included). The site
// keeps threads where each call in threads took less than the call on one thread before it and
// their median time a cell is below kRowLoopThreadsGain times that on one thread; else one thread,
// at once where a call in threads took longer than the one before it on one thread, or where a call
// on one thread takes less than kRowLoopProbeSeconds (too little to gain enough from threads to pay
// for trying them). The choice holds for a number of calls, after which a round of timings starts
// again: a round that keeps the last choice doubles that number (kRowLoopFirstRound ..
// kRowLoopLastRound), a changed choice starts again at the first. A round is not timed in threads
// where the call on one thread could not gain from threads even without its own overhead: that
// measured last (by any site) in threads beyond its share of the work, fading with a half-life of
// ten seconds (a machine under heavy load wakes threads only after milliseconds: the passes stop
// trying them until the load has passed). What a call in threads takes beyond its share includes the
// wait for its costliest rows: the soil columns of an alpine basin (glaciers and frozen soils in some
// rows) gain several times from threads and still raise it by milliseconds, which keeps the passes
// of a fraction of a millisecond on one thread. Measured on the alpine example on a loaded machine
// (eight threads, waiting passively), that is faster than letting those passes try threads for
// themselves: their threads gain less than their timings show. The calls of a site in threads
// stay timed: two in a row that take longer than one thread took start a round at once, so that the
// choice follows the load of the machine. Results do not depend on the choice: rows are
// independent, and statistics sum per row in row order.
inline constexpr int kRowLoopProbes = 3;
inline constexpr double kRowLoopThreadsGain = 0.8;
inline constexpr double kRowLoopProbeSeconds = 50e-6;
inline constexpr int32_t kRowLoopFirstRound = 16;
inline constexpr int32_t kRowLoopLastRound = 1024;

// The clock of the loops' timings in seconds: omp_get_wtime, or another one that a test gives
// (nullptr: omp_get_wtime again). Forgets the overhead of threads measured on the clock before.
void SetRowLoopClock(double (*clock)());

// The timings and the choice of one loop site (a static of the site). Only one call at a time
// reads and changes them: a call inside an active parallel region, with one thread available, or
// meeting another call of the same site in progress runs on its calling thread and is not timed.
class RowLoopSite {
 public:
  RowLoopSite() = default;
  RowLoopSite(const RowLoopSite&) = delete;
  RowLoopSite& operator=(const RowLoopSite&) = delete;

 private:
  friend class RowLoopChoice;
  enum class Phase { kFirstCall, kProbing, kChosen };
  std::atomic_flag busy_;
  // The threads available when the site was timed: another number times it again.
  int threads_ = 0;
  Phase phase_ = Phase::kFirstCall;
  // The call of the round that comes next (even: one thread; odd: threads).
  int probe_ = 0;
  bool inThreads_ = false;
  int32_t callsToRound_ = 0;
  int32_t round_ = kRowLoopFirstRound;
  // Calls in threads in a row that took longer than one thread.
  int slowCalls_ = 0;
  // Seconds a cell (rows x columns) of the round's calls, and the median on one thread.
  double serialSeconds_[kRowLoopProbes] = {};
  double threadedSeconds_[kRowLoopProbes] = {};
  double serialCellSeconds_ = 0;
};

// The choice of one call of a loop site: construct it before the loop, give InThreads() to the
// parallel region's "if" clause, and call Done() after a loop that ended without error. A call in
// threads sets the chunk of the dynamic schedule for the loop's rows (UseDynamicRowSchedule), e.g.
//
//   static RowLoopSite site;
//   RowLoopChoice choice(site, first, last);
// #pragma omp parallel for schedule(runtime) if (choice.InThreads())
//   for (int32_t r = first; r <= last; ++r) ...
//   choice.Done();
class RowLoopChoice {
 public:
  // work > 0: the loop measures its work itself (e.g. the seconds of computing its rows, summed
  // over the threads), and this is the work that its last call measured; the timings then compare
  // seconds per unit of that work instead of per cell, as a loop whose cells differ from call to
  // call in cost (the soil columns, with their internal steps, frosts and snow) would otherwise
  // compare a cheap call on one thread with a costly one in threads.
  RowLoopChoice(RowLoopSite& site, int32_t first, int32_t last, double work = 0);
  ~RowLoopChoice();
  RowLoopChoice(const RowLoopChoice&) = delete;
  RowLoopChoice& operator=(const RowLoopChoice&) = delete;

  bool InThreads() const { return inThreads_; }
  // The loop has ended: a timed call gives its time to the site, per unit of work where the loop
  // measured it (work > 0, as for the constructor), else per cell.
  void Done(double work = 0);

 private:
  enum class Timing { kNone, kRound, kWatch };
  RowLoopSite* site_ = nullptr;  // while this call holds the site
  bool inThreads_ = false;
  Timing timing_ = Timing::kNone;
  double cells_ = 0;
  double start_ = 0;
};

// Runs row(r) for r = first..last, the rows shared among the threads by the runtime schedule where
// they hold enough cells (RowLoopInThreads) or where the call site's timings choose threads
// (RowLoopChoice; each lambda is a site of its own), else one after the other on the calling thread:
// the results are the same either way. row may change only the cells of its own row. An int code or
// exception thrown by row ends the loop and is thrown again after it, on the calling thread (with its
// FATAL entry, written where it was thrown).
//
// Statistics: each row adds its cells to a per-row sum, and the row sums are added in row order
// after the loop, so that tables do not depend on the number of threads or processes. A sub-model
// writes its pass as
//
//   statistic->BeginZoneStep();
//   ForEachRow(firstRow, lastRow, [&](int32_t r) {
//     zonalstatistic::RowCells cells = statistic->CellsOfRow(r);  // AddValue without its per-cell look-ups
//     for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
//       if (zones[r][c] == nodata || !OwnCell(r, c)) continue;
//       result[r][c] = CellKernel(parameters, state[r][c], forcing[r][c]);
//       cells.Add(c, zoneLookup[static_cast<int32_t>(zones[r][c])], result[r][c], 1);
//     }
//   });
//   statistic->EndZoneStep(when, 1);
//
// and its own sums over cells (a water balance per subbasin, ...) the same way with RowOrderedSums:
// Begin before the loop, Add(r, key, values) inside it (or RowOf(r) once per row), Total after it.
// Nothing inside the loop allocates or writes diagnostics other than a FATAL entry; a cell that needs
// a warning is noted and reported after the loop.
template <typename Row>
void ForEachRow(int32_t first, int32_t last, Row&& row) {
  static RowLoopSite site;
  RowLoopChoice choice(site, first, last);
  if (!choice.InThreads()) {
    for (int32_t r = first; r <= last; ++r) row(r);
    choice.Done();
    return;
  }
  ParallelErrorCarrier errors;
#pragma omp parallel for schedule(runtime)
  for (int32_t r = first; r <= last; ++r) errors.Run([&] { row(r); });
  errors.Rethrow();
  choice.Done();
}

// The default schedule of the row loops, the size from which they run in threads, and the timed
// choice of the smaller loops.
#include "framework/row_loop.h"

#include <omp.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {

// Columns of the domain's rows; 0 until a domain sets them.
int32_t rowLoopColumns = 0;
// OMP_DYNAMIC=false: every row loop in threads, whatever its size.
bool threadsForEveryLoop = false;
// The program sets the runtime schedule (no OMP_SCHEDULE): the row loops set their chunks.
bool chunksOfTheLoop = false;

// The chunk of a loop in threads over the rows first..last, under the program's schedule.
void SetRowLoopChunk(int32_t first, int32_t last) {
  if (!chunksOfTheLoop || omp_in_parallel() != 0) return;
  omp_set_schedule(omp_sched_dynamic,
                   RowLoopChunk(static_cast<int64_t>(last) - first + 1, omp_get_max_threads()));
}

}  // namespace

int RowLoopChunk(int64_t rows, int threads) {
  const int64_t chunks = static_cast<int64_t>(std::max(threads, 1)) * kRowChunksPerThread;
  return static_cast<int>(std::clamp<int64_t>(rows / chunks, 1, kRowChunk));
}

void CostliestRowsFirst(const double* seconds, int32_t rows, int32_t* order) {
  for (int32_t i = 0; i < rows; ++i) order[i] = i;
  std::sort(order, order + std::max(rows, 0), [seconds](int32_t a, int32_t b) {
    return seconds[a] > seconds[b] || (seconds[a] == seconds[b] && a < b);
  });
}

void UseDynamicRowSchedule() {
  const char* dynamic = std::getenv("OMP_DYNAMIC");
  threadsForEveryLoop = dynamic != nullptr && strcasecmp(dynamic, "false") == 0;
  chunksOfTheLoop = std::getenv("OMP_SCHEDULE") == nullptr;
  if (!chunksOfTheLoop) return;
  omp_set_schedule(omp_sched_dynamic, kRowChunk);
}

void SetRowLoopColumns(int32_t columns) {
  rowLoopColumns = columns;
}

bool RowLoopInThreads(int32_t first, int32_t last) {
  if (threadsForEveryLoop || rowLoopColumns <= 0) return true;
  const int64_t rows = static_cast<int64_t>(last) - first + 1;
  return rows * rowLoopColumns >= kThreadedRowLoopCells;
}

namespace {

double (*rowLoopClock)() = omp_get_wtime;

// What a loop in threads costs beyond its share of the work of one thread (waking the threads,
// waiting for the last one), from the latest timings in threads of any site, and when it was
// measured: it halves every kOverheadHalfLife seconds after, so that the sites time threads again
// once a load of the machine has passed.
std::atomic<double> threadOverheadSeconds{0};
std::atomic<double> threadOverheadMeasured{0};
constexpr double kOverheadHalfLife = 10;

double ThreadOverhead(double now) {
  const double age = std::max(0.0, now - threadOverheadMeasured.load(std::memory_order_relaxed));
  return threadOverheadSeconds.load(std::memory_order_relaxed) * std::exp2(-age / kOverheadHalfLife);
}

void NoteThreadOverhead(double seconds, double now) {
  const double kept = ThreadOverhead(now);
  threadOverheadSeconds.store(0.5 * kept + 0.5 * std::max(0.0, seconds), std::memory_order_relaxed);
  threadOverheadMeasured.store(now, std::memory_order_relaxed);
}

double MedianOfProbes(const double (&seconds)[kRowLoopProbes]) {
  double sorted[kRowLoopProbes];
  std::copy(std::begin(seconds), std::end(seconds), sorted);
  std::sort(std::begin(sorted), std::end(sorted));
  return sorted[kRowLoopProbes / 2];
}

}  // namespace

void SetRowLoopClock(double (*clock)()) {
  rowLoopClock = clock != nullptr ? clock : omp_get_wtime;
  threadOverheadSeconds = 0;
  threadOverheadMeasured = 0;
}

RowLoopChoice::RowLoopChoice(RowLoopSite& site, int32_t first, int32_t last, double work) {
  if (RowLoopInThreads(first, last)) {
    inThreads_ = true;
    SetRowLoopChunk(first, last);
    return;
  }
  const int threads = omp_get_max_threads();
  if (last < first || threads < 2 || omp_in_parallel() != 0) return;
  if (site.busy_.test_and_set(std::memory_order_acquire)) return;
  site_ = &site;
  cells_ = work > 0 ? work : (static_cast<double>(last) - first + 1) * rowLoopColumns;
  if (site.threads_ != threads) {
    site.threads_ = threads;
    site.phase_ = RowLoopSite::Phase::kFirstCall;
    site.round_ = kRowLoopFirstRound;
  }
  switch (site.phase_) {
    case RowLoopSite::Phase::kFirstCall:
      site.phase_ = RowLoopSite::Phase::kProbing;
      site.probe_ = 0;
      return;
    case RowLoopSite::Phase::kProbing:
      inThreads_ = site.probe_ % 2 == 1;
      timing_ = Timing::kRound;
      break;
    case RowLoopSite::Phase::kChosen:
      if (--site.callsToRound_ <= 0) {
        site.phase_ = RowLoopSite::Phase::kProbing;
        site.probe_ = 0;
      }
      // A call of few cells at a site of threads (another band of rows) stays on one thread where
      // one thread takes less than is worth trying threads for.
      inThreads_ = site.inThreads_ && cells_ * site.serialCellSeconds_ >= kRowLoopProbeSeconds;
      if (!inThreads_) return;
      timing_ = Timing::kWatch;
      break;
  }
  if (inThreads_) SetRowLoopChunk(first, last);
  start_ = rowLoopClock();
}

RowLoopChoice::~RowLoopChoice() {
  if (site_ != nullptr) site_->busy_.clear(std::memory_order_release);
}

void RowLoopChoice::Done(double work) {
  if (timing_ == Timing::kNone || site_ == nullptr) return;
  if (work > 0) cells_ = work;
  const double now = rowLoopClock();
  const double cellSeconds = (now - start_) / cells_;
  RowLoopSite& site = *site_;
  if (timing_ == Timing::kWatch) {
    timing_ = Timing::kNone;
    site.slowCalls_ = cellSeconds > site.serialCellSeconds_ ? site.slowCalls_ + 1 : 0;
    if (site.slowCalls_ >= 2 && site.phase_ == RowLoopSite::Phase::kChosen) {
      site.phase_ = RowLoopSite::Phase::kProbing;
      site.probe_ = 0;
    }
    return;
  }
  timing_ = Timing::kNone;
  const int probe = site.probe_;
  const bool chosenBefore = site.inThreads_;
  bool decided = false;
  if (probe % 2 == 0) {
    site.serialSeconds_[probe / 2] = cellSeconds;
    // In threads the call takes at least its share of this time plus the overhead of threads.
    const double bestGain = kRowLoopThreadsGain - 1.0 / site.threads_;
    const double seconds = cellSeconds * cells_;
    if (seconds < kRowLoopProbeSeconds || (probe == 0 && seconds * bestGain < ThreadOverhead(now))) {
      site.serialCellSeconds_ = cellSeconds;
      site.inThreads_ = false;
      decided = true;
    }
  } else {
    site.threadedSeconds_[probe / 2] = cellSeconds;
    NoteThreadOverhead((cellSeconds - site.serialSeconds_[probe / 2] / site.threads_) * cells_, now);
    if (cellSeconds >= site.serialSeconds_[probe / 2]) {
      site.serialCellSeconds_ = site.serialSeconds_[probe / 2];
      site.inThreads_ = false;
      decided = true;
    } else if (probe + 1 == 2 * kRowLoopProbes) {
      site.serialCellSeconds_ = MedianOfProbes(site.serialSeconds_);
      site.inThreads_ = MedianOfProbes(site.threadedSeconds_) < kRowLoopThreadsGain * site.serialCellSeconds_;
      decided = true;
    }
  }
  if (!decided) {
    site.probe_ = probe + 1;
    return;
  }
  site.round_ =
      site.inThreads_ == chosenBefore ? std::min(2 * site.round_, kRowLoopLastRound) : kRowLoopFirstRound;
  site.callsToRound_ = site.round_;
  site.slowCalls_ = 0;
  site.phase_ = RowLoopSite::Phase::kChosen;
}

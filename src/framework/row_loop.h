// The row loop of every per-cell pass: the rows of the process in OpenMP threads, errors carried out.
#pragma once

#include <cstdint>

#include "common/parallel_error_carrier.h"

// Rows of a chunk of the row loops' schedule and of the first touch of a grid's rows.
constexpr int kRowChunk = 8;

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

// Makes the runtime schedule of the row loops dynamic with kRowChunk rows a chunk, unless OMP_SCHEDULE
// chooses one: a thread takes the next chunk when it is done with its last, so that a thread that the
// system holds up (a machine shared with other programs) or that meets costlier cells delays only its
// own chunk, not the rows a static schedule would have given it. OMP_DYNAMIC=false (no adjustment of
// the number of threads to the work) shares the rows of every loop among the threads, whatever its
// size. Applies to the calling thread's later parallel regions.
void UseDynamicRowSchedule();

// The columns of the rows that the row loops of this process go through: the application sets the
// domain's once it is known and 0 at its end. With 0 every row loop runs in threads.
void SetRowLoopColumns(int32_t columns);

// True when the rows first..last hold enough cells for threads (kThreadedRowLoopCells); true for every
// loop with OMP_DYNAMIC=false and while no columns are set. The loops that open their own
// parallel region give it to its "if" clause.
bool RowLoopInThreads(int32_t first, int32_t last);

// Runs row(r) for r = first..last, the rows shared among the threads by the runtime schedule where
// they hold enough cells (RowLoopInThreads), else one after the other on the calling thread: the
// results are the same either way. row may change only the cells of its own row. An int code or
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
  if (!RowLoopInThreads(first, last)) {
    for (int32_t r = first; r <= last; ++r) row(r);
    return;
  }
  ParallelErrorCarrier errors;
#pragma omp parallel for schedule(runtime)
  for (int32_t r = first; r <= last; ++r) errors.Run([&] { row(r); });
  errors.Rethrow();
}

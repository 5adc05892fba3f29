// Model object base: exchange of grids, stacks, halos, zone records and masked cells between processes.
#include <algorithm>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/modelobject.h"
#include "framework/row_loop.h"
#include "framework/zone_record_reduction.h"
#include "parallel/communicator.h"

namespace {

// The grid given, else the grid of grid-list entry index.
double** GridOrEntry(const modelobject& object, int32_t index, double** grid, const char* operation) {
  // A grid passed by the caller wins and index is then not looked at, so a caller with its own
  // grid may pass an index that names no entry.
  if (grid != nullptr) return grid;
  if (object.gridList != nullptr && index >= 0 && index < modelobject::kGridListSize &&
      object.gridList[index].grid != nullptr) {
    return object.gridList[index].grid;
  }
  throw Fatal(object.diag, error_code::kExchangeGridMissing, operation, ": grid-list entry ", index,
              " holds no grid to exchange");
}

// Masked cells: the mask grid is above nodata.
void CopyMaskedCells(const modelobject& object, double** values, double** mask, double** target) {
  for (int32_t r = 1; r <= object.nrows; ++r) {
    const row_extent_entry& extent = object.rowExtents[r];
    // The extent bounds are inclusive, so a row whose lastCol lies below its firstCol is passed
    // over. Cells whose mask is at or below nodata keep what target held before.
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (mask[r][c] > object.nodata) target[r][c] = values[r][c];
    }
  }
}

// A field added to or removed from zone_table_entry stops the build here, because the record
// reduction relies on this layout of five doubles with no padding.
static_assert(sizeof(zone_table_entry) == 5 * sizeof(double), "zone records travel as five doubles");

// weightSum, valueSum and weightedCount of in are added to inout; zoneCode and relativeArea of
// inout stay.
void AddZoneRecord(const zone_table_entry& in, zone_table_entry& inout) {
  inout.weightSum += in.weightSum;
  inout.valueSum += in.valueSum;
  inout.weightedCount += in.weightedCount;
}

const parallel::Communicator& World() {
  return parallel::Communicator::World();
}

// The strips are read from "MPIRegions" itself, which process 0 holds whole and every other
// process over its band: a row may hold any number of strips, however narrow the grid.

// Process 0: every strip of another process, row by row from left to right:
// strip(row, first column, length, owner).
template <typename Strip>
void WalkAllStrips(const modelobject& object, Strip&& strip) {
  // With columns 1 to 6 holding the owners 0 0 2 2 1 1, the walk calls strip(r, 3, 2, 2) and then
  // strip(r, 5, 2, 1). The leading run belongs to process 0 itself and needs no message.
  for (int32_t r = 1; r <= object.nrows; ++r) {
    const int32_t last = object.rowExtents[r].lastCol;
    int32_t c = object.rowExtents[r].firstCol;
    // Columns count from 1, so a row whose firstCol is below 1 is skipped before its region values
    // are read.
    if (c < 1) continue;
    const double* regions = object.mpiRegions[r];
    while (c <= last) {
      const double owner = regions[c];
      int32_t length = 1;
      while (c + length <= last && regions[c + length] == owner) ++length;
      // The test drops the runs of process 0 and those with a negative value. The latter belong to
      // no process, and their cells are left alone by every transfer that uses this walk.
      if (owner > 0) strip(r, c, length, static_cast<int32_t>(owner));
      c += length;
    }
  }
}

// Another process: its own strips in the rows of its band: strip(row, first column, length).
template <typename Strip>
void WalkOwnStrips(const modelobject& object, Strip&& strip) {
  // The rank is held as a double because the region values are doubles. Process numbers are small
  // whole numbers, which a double holds exactly, so comparing with == is reliable here.
  const double own = object.rank;
  for (int32_t r = object.firstRow; r <= object.lastRow; ++r) {
    const double* regions = object.mpiRegions[r];
    int32_t c = 1;
    while (c <= object.ncols) {
      if (regions[c] != own) {
        ++c;
        continue;
      }
      // The strip is made as long as possible, as in the walk of process 0. Both sides must cut a
      // row into the same strips, since each message is matched with one of equal length.
      int32_t length = 1;
      while (c + length <= object.ncols && regions[c + length] == own) ++length;
      strip(r, c, length);
      c += length;
    }
  }
}

// The messages of a scatter, gather or halo exchange: each process posts every message of the
// operation and then waits for them together, so that process 0 serves every other process at once
// instead of one strip after the other, and no process waits for process 0 to reach the rows of
// another before its own. The strips of one row between two processes carry the same tag and pair
// up in the order in which both post them (the order in which both walk the row); every message
// has a place of its own in memory, so the order of arrival does not change the result. The requests
// are kept from one operation to the next, so that an exchange of every step allocates nothing.
parallel::PendingRequests& Messages() {
  // One set of requests per thread is shared by the grid, stack, masked-cell and immediate halo
  // exchanges. Each of them therefore ends with WaitAll before another starts. The split halo
  // exchange keeps its requests in haloRequests instead, so that they can stay open across calls
  // to these methods.
  static thread_local parallel::PendingRequests requests;
  return requests;
}

// Gate for the grid and stack transfers. All processes have to get the same answer, because a
// process that goes on alone posts messages that nobody answers. The strip walks read only
// mpiRegions; of mpiHelper just the presence is tested.
bool StripsKnown(const modelobject& object) {
  return object.size > 1 && object.mpiRegions != nullptr && object.mpiHelper != nullptr;
}

// One non-empty list is enough, since a process may receive from its neighbours without sending to
// them, or the reverse. The callers still test each list for null before they walk it.
bool HasHaloLists(const modelobject& object) {
  if (object.size <= 1) return false;
  const bool receives = object.receiveList != nullptr && !object.receiveList->empty();
  const bool sends = object.sendList != nullptr && !object.sendList->empty();
  return receives || sends;
}

// Gives the entry itself, for callers that need its level count or identifier. The index must be
// valid even when the caller brings its own stack.
const grid_list_entry& Entry(const modelobject& object, int32_t index, const char* operation) {
  if (object.gridList == nullptr || index < 0 || index >= modelobject::kGridListSize) {
    throw Fatal(object.diag, error_code::kExchangeGridMissing, operation, ": no grid-list entry ", index);
  }
  return object.gridList[index];
}

double*** StackOrEntry(const modelobject& object, int32_t index, double*** stack, const char* operation) {
  if (stack != nullptr) return stack;
  if (object.gridList != nullptr && index >= 0 && index < modelobject::kGridListSize &&
      object.gridList[index].stack != nullptr) {
    return object.gridList[index].stack;
  }
  throw Fatal(object.diag, error_code::kExchangeGridMissing, operation, ": grid-list entry ", index,
              " holds no stack to exchange");
}

void WriteStackEntry(const modelobject& object, const char* text, const grid_list_entry& entry) {
  if (object.diag == nullptr) return;
  *object.diag << text << entry.identifier.value_or("") << " for mpi-rank " << object.rank << "[end-entry]";
}

int32_t Owner(const modelobject& object, int32_t r, int32_t c) {
  return static_cast<int32_t>(object.mpiRegions[r][c]);
}

// counts is indexed by process number. Process 0 checks the entries from 1 upwards and another
// process only its own, so counts[0] is never read. A difference of a single cell throws, because
// every later value would otherwise land in the wrong cell.
void CheckMaskedCount(const modelobject& object, const int64_t* counts, int32_t process, int64_t found,
                      const char* operation) {
  if (counts == nullptr)
    throw Fatal(object.diag, error_code::kMaskedCount, operation, ": no masked-cell counts given");
  if (counts[process] != found) {
    throw Fatal(object.diag, error_code::kMaskedCount, operation, ": process ", process, " holds ", found,
                " masked cells, but the count given is ", counts[process]);
  }
}

// Masked cells in rows first..last within the row extents, in row and column order: cell(row, column, owner).
template <typename Cell>
void WalkMaskedCells(const modelobject& object, double** mask, int32_t first, int32_t last, Cell&& cell) {
  // Sender and receiver both rely on this fixed order: the values travel without their
  // coordinates, and the position in the message alone tells which cell a value belongs to. Mask
  // and region grid must therefore agree on both sides.
  for (int32_t r = first; r <= last; ++r) {
    const row_extent_entry& extent = object.rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (mask[r][c] > object.nodata) cell(r, c, Owner(object, r, c));
    }
  }
}

}  // namespace

// --- grids ---

void modelobject::MPIScatterGrid(int32_t index, double** grid) {
  // Without a known decomposition the call does nothing and looks up no grid, so a missing grid
  // raises no error in a single-process run.
  if (!StripsKnown(*this)) return;
  double** values = GridOrEntry(*this, index, grid, "MPIScatterGrid");
  if (rank == 0) {
    WalkAllStrips(*this, [&](int32_t r, int32_t c, int32_t length, int32_t owner) {
      // The tag is the row number. The cells are sent straight from the grid, so they must not
      // change until WaitAll below has returned.
      Messages().Send(&values[r][c], length, owner, r);
    });
  } else {
    WalkOwnStrips(*this, [&](int32_t r, int32_t c, int32_t length) {
      Messages().Receive(&values[r][c], length, 0, r);
    });
  }
  Messages().WaitAll();
}

// The reverse of MPIScatterGrid: the strips of the other processes overwrite the cells of process
// 0's own grid. MPIGatherGridCopy and MPIGatherGridInto do the same work but leave that grid as it
// is.
void modelobject::MPIGatherGrid(int32_t index, double** grid) {
  if (!StripsKnown(*this)) return;
  double** values = GridOrEntry(*this, index, grid, "MPIGatherGrid");
  if (rank == 0) {
    WalkAllStrips(*this, [&](int32_t r, int32_t c, int32_t length, int32_t owner) {
      Messages().Receive(&values[r][c], length, owner, r);
    });
  } else {
    WalkOwnStrips(
        *this, [&](int32_t r, int32_t c, int32_t length) { Messages().Send(&values[r][c], length, 0, r); });
  }
  Messages().WaitAll();
}

// Returns a new matrix on process 0, which the caller must release with free_matrix, and null on
// the other processes or when the decomposition is not known. Every process must make the call,
// also those that get null, because they send their strips here.
double** modelobject::MPIGatherGridCopy(int32_t index, double** grid) {
  if (!StripsKnown(*this)) return nullptr;
  // The result is not needed. The call makes a missing grid throw before the matrix is allocated.
  GridOrEntry(*this, index, grid, "MPIGatherGridCopy");
  double** copy = rank == 0 ? matrix(1, nrows, 1, ncols, nrows) : nullptr;
  try {
    MPIGatherGridInto(index, grid, copy);
  } catch (...) {
    free_matrix(copy, 1, nrows, 1, ncols);
    throw;
  }
  return copy;
}

// Fills a matrix supplied by the caller, so a repeated gather can reuse its memory. Only process 0
// touches copy; the others may pass null. False means that nothing was exchanged and copy is
// unchanged.
bool modelobject::MPIGatherGridInto(int32_t index, double** grid, double** copy) {
  if (!StripsKnown(*this)) return false;
  double** values = GridOrEntry(*this, index, grid, "MPIGatherGridCopy");
  if (rank != 0) {
    WalkOwnStrips(
        *this, [&](int32_t r, int32_t c, int32_t length) { Messages().Send(&values[r][c], length, 0, r); });
    Messages().WaitAll();
    return true;
  }
  // Process 0's cells are those whose "MPIRegions" value is 0 (the others hold process numbers or
  // nodata): a row without any takes nodata whole.
  ForEachRow(1, nrows, [&](int32_t r) {
    const double* regions = mpiRegions[r];
    double* to = copy[r];
    // The cells run from index 1 to ncols, hence the shift by one at both ends of the search.
    if (std::find(regions + 1, regions + ncols + 1, 0.0) == regions + ncols + 1) {
      std::fill(to + 1, to + ncols + 1, nodata);
      return;
    }
    const double* from = values[r];
    // With the regions 0 0 2 nodata, the first two cells are copied and the last two become
    // nodata. The strip from process 2 then replaces column 3, and column 4 stays nodata.
    for (int32_t c = 1; c <= ncols; ++c) to[c] = regions[c] == 0 ? from[c] : nodata;
  });
  // The receives are posted only after the whole copy is filled. In the other order the fill could
  // overwrite values that have already arrived.
  WalkAllStrips(*this, [&](int32_t r, int32_t c, int32_t length, int32_t owner) {
    Messages().Receive(&copy[r][c], length, owner, r);
  });
  Messages().WaitAll();
  return true;
}

// --- stacks ---

void modelobject::MPIScatterStack(int32_t index, double*** stack, int32_t levels) {
  if (!StripsKnown(*this)) return;
  // For an index above 0 the entry's own level count replaces the argument. Otherwise the caller
  // must give at least one level, as there is no entry to take it from.
  if (index > 0) {
    const grid_list_entry& entry = Entry(*this, index, "MPIScatterStack");
    levels = entry.levels;
    WriteStackEntry(*this, "re-distributing stack ", entry);
  } else if (levels < 1) {
    throw Fatal(
        diag, error_code::kStackLevels,
        "no level-count given as (optional) parameter to MPIScatterStack. Please report to the author.");
  }
  double*** values = StackOrEntry(*this, index, stack, "MPIScatterStack");
  // Levels run from 0 to levels, so a cell holds levels + 1 values. A strip of 4 cells with 3
  // levels is one message of 4 * 4 = 16 doubles. This requires the level arrays of neighbouring
  // cells in a row to lie one after the other in memory.
  const int32_t perCell = levels + 1;
  if (rank == 0) {
    WalkAllStrips(*this, [&](int32_t r, int32_t c, int32_t length, int32_t owner) {
      Messages().Send(values[r][c], length * perCell, owner, r);
    });
  } else {
    WalkOwnStrips(*this, [&](int32_t r, int32_t c, int32_t length) {
      Messages().Receive(values[r][c], length * perCell, 0, r);
    });
  }
  Messages().WaitAll();
}

// The level count comes from the grid-list entry even when stack is given, so index must name an
// entry whose levels match that stack. The strips are written into the stack of process 0 itself.
void modelobject::MPIGatherStack(int32_t index, double*** stack) {
  if (!StripsKnown(*this)) return;
  const grid_list_entry& entry = Entry(*this, index, "MPIGatherStack");
  WriteStackEntry(*this, "synchronising stack ", entry);
  double*** values = StackOrEntry(*this, index, stack, "MPIGatherStack");
  const int32_t perCell = entry.levels + 1;
  if (rank == 0) {
    WalkAllStrips(*this, [&](int32_t r, int32_t c, int32_t length, int32_t owner) {
      Messages().Receive(values[r][c], length * perCell, owner, r);
    });
  } else {
    WalkOwnStrips(*this, [&](int32_t r, int32_t c, int32_t length) {
      Messages().Send(values[r][c], length * perCell, 0, r);
    });
  }
  Messages().WaitAll();
}

// Process 0 gets a new stack that the caller must free; the others send their strips and get null.
// If the gather throws, the new stack is released before the error goes on.
double*** modelobject::MPIGatherStackCopy(int32_t index, double*** stack) {
  if (!StripsKnown(*this)) return nullptr;
  double*** copy = nullptr;
  if (rank == 0) {
    copy = matrix_3d(1, nrows, 1, ncols, Entry(*this, index, "MPIGatherStackCopy").levels, nrows);
  }
  try {
    MPIGatherStackInto(index, stack, copy);
  } catch (...) {
    free_matrix_3d(copy, 1, nrows);
    throw;
  }
  return copy;
}

// The stack counterpart of MPIGatherGridInto. copy must have room for levels 0 to entry.levels in
// each cell, with the cells of a row contiguous, since whole strips are received into it.
bool modelobject::MPIGatherStackInto(int32_t index, double*** stack, double*** copy) {
  if (!StripsKnown(*this)) return false;
  const grid_list_entry& entry = Entry(*this, index, "MPIGatherStackCopy");
  WriteStackEntry(*this, "synchronising stack ", entry);
  double*** values = StackOrEntry(*this, index, stack, "MPIGatherStackCopy");
  const int32_t levels = entry.levels;
  const int32_t perCell = levels + 1;
  if (rank != 0) {
    WalkOwnStrips(*this, [&](int32_t r, int32_t c, int32_t length) {
      Messages().Send(values[r][c], length * perCell, 0, r);
    });
    Messages().WaitAll();
    return true;
  }
  ForEachRow(1, nrows, [&](int32_t r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      const bool own = Owner(*this, r, c) == 0;
      // Cells of other processes and cells without an owner start as nodata on every level. The
      // strips received below then overwrite the former, so only cells that no process owns keep
      // nodata.
      for (int32_t l = 0; l <= levels; ++l) copy[r][c][l] = own ? values[r][c][l] : nodata;
    }
  });
  WalkAllStrips(*this, [&](int32_t r, int32_t c, int32_t length, int32_t owner) {
    Messages().Receive(copy[r][c], length * perCell, owner, r);
  });
  Messages().WaitAll();
  return true;
}

// --- halos ---

void modelobject::ExchangeHalo(int32_t index, double** grid) {
  // A negative index switches the exchange off, even when a grid is given.
  if (index < 0 || !HasHaloLists(*this)) return;
  double** values = GridOrEntry(*this, index, grid, "ExchangeHalo");
  parallel::PendingRequests& pending = Messages();
  if (receiveList != nullptr) {
    for (const exchange_list_entry& e : *receiveList) {
      // The row serves as tag, so an entry here must be met by an entry of the same row and count
      // in the sendList of the peer.
      pending.Receive(&values[e.row][e.firstCol], e.count, e.peerRank, e.row);
    }
  }
  if (sendList != nullptr) {
    for (const exchange_list_entry& e : *sendList)
      pending.Send(&values[e.row][e.firstCol], e.count, e.peerRank, e.row);
  }
  pending.WaitAll();
}

// Exchanges all levels of the halo cells in one message per list entry. Unlike ExchangeHalo, it
// needs a valid index even if stack is given, because the level count is read from the entry.
void modelobject::ExchangeHaloStack(int32_t index, double*** stack) {
  if (index < 0 || !HasHaloLists(*this)) return;
  const int32_t perCell = Entry(*this, index, "ExchangeHaloStack").levels + 1;
  double*** values = StackOrEntry(*this, index, stack, "ExchangeHaloStack");
  parallel::PendingRequests& pending = Messages();
  if (sendList != nullptr) {
    for (const exchange_list_entry& e : *sendList) {
      // Every message has tag 0, so those between two processes pair up purely in the order of
      // posting. The sendList of one must therefore name its strips for a peer in the same order
      // as the receiveList of that peer.
      pending.Send(values[e.row][e.firstCol], e.count * perCell, e.peerRank, 0);
    }
  }
  if (receiveList != nullptr) {
    for (const exchange_list_entry& e : *receiveList) {
      pending.Receive(values[e.row][e.firstCol], e.count * perCell, e.peerRank, 0);
    }
  }
  pending.WaitAll();
}

// First step of the split exchange: PostHaloReceives, PostHaloSends, then WaitHaloRequests. Work
// that does not touch the halo can be done in between. The halo cells must be neither read nor
// written until the wait has returned.
void modelobject::PostHaloReceives(int32_t index, double** grid) {
  if (index < 0 || !HasHaloLists(*this)) return;
  const size_t count = receiveList != nullptr ? receiveList->size() : 0;
  // The limit is tested before anything is posted, so an error here leaves no receive of this call
  // open.
  if (count > static_cast<size_t>(kRequestSlots)) {
    throw Fatal(diag, error_code::kRequestSlots, "PostHaloReceives: ", count, " pending requests exceed the ",
                kRequestSlots, " request slots");
  }
  double** values = GridOrEntry(*this, index, grid, "PostHaloReceives");
  haloRequests.Reserve(kRequestSlots);
  // The count starts afresh here and PostHaloSends adds to it, which is why the receives have to
  // be posted first.
  requestCount = 0;
  if (receiveList == nullptr) return;
  for (const exchange_list_entry& e : *receiveList) {
    haloRequests.Receive(&values[e.row][e.firstCol], e.count, e.peerRank, e.row);
    ++requestCount;
  }
}

// Second step of the split exchange. The cells being sent must keep their values until
// WaitHaloRequests returns.
void modelobject::PostHaloSends(int32_t index, double** grid) {
  if (index < 0 || !HasHaloLists(*this)) return;
  // Receives and sends share the same slots: with 3 receives open and 4 sends to come, 7 is
  // compared with kRequestSlots.
  const size_t count = static_cast<size_t>(requestCount) + (sendList != nullptr ? sendList->size() : 0);
  if (count > static_cast<size_t>(kRequestSlots)) {
    throw Fatal(diag, error_code::kRequestSlots, "PostHaloSends: ", count, " pending requests exceed the ",
                kRequestSlots, " request slots");
  }
  double** values = GridOrEntry(*this, index, grid, "PostHaloSends");
  if (sendList == nullptr) return;
  haloRequests.Reserve(kRequestSlots);
  for (const exchange_list_entry& e : *sendList) {
    haloRequests.Send(&values[e.row][e.firstCol], e.count, e.peerRank, e.row);
    ++requestCount;
  }
}

// Completes receives and sends together. After it the halo cells are valid, the sent cells may
// change again and the slot count is back at zero.
void modelobject::WaitHaloRequests() {
  haloRequests.WaitAll();
  requestCount = 0;
}

// --- zone records ---

void ReduceZoneRecordsToProcessZero(zone_table_entry* records, int32_t n, int32_t keepSums) {
  // n is the highest record index, not the number of records: records 0 to n take part, hence the
  // n + 1 below.
  if (!World().Several()) return;
  // The operation is commutative, so the library may combine the records in any order; process 0
  // therefore puts its own code and area (and, without keepSums, its weightedCount) back itself.
  std::vector<zone_table_entry> own;
  if (World().Rank() == 0) own.assign(records, records + n + 1);
  World().ReduceRecordsToRoot<zone_table_entry, AddZoneRecord>(records, static_cast<size_t>(n) + 1);
  // Only process 0 holds the totals afterwards. MPIBcastRecords can then hand its records to the
  // other processes.
  if (World().Rank() != 0) return;
  for (int32_t i = 0; i <= n; ++i) {
    records[i].zoneCode = own[i].zoneCode;
    records[i].relativeArea = own[i].relativeArea;
    // With a weightedCount of 3 on process 0 and 4 on process 1, the reduction gives 7. That total
    // stays when keepSums is non-zero, while 0 brings back the 3. weightSum and valueSum are
    // totals in both cases.
    if (keepSums == 0) records[i].weightedCount = own[i].weightedCount;
  }
}

void modelobject::MPIReduceRecords(zone_table_entry* records, int32_t n, int32_t keepSums) {
  if (size <= 1) return;
  ReduceZoneRecordsToProcessZero(records, n, keepSums);
}

void modelobject::MPIBcastRecords(zone_table_entry* records, int32_t n) {
  if (size <= 1) return;
  World().Broadcast(records, static_cast<size_t>(n) + 1);
}

// --- masked cells ---

void modelobject::MPIGatherMasked(int32_t valueIndex, int32_t maskIndex, const int64_t* counts,
                                  double** target) {
  if (size <= 1) {
    // In a single process the values are already where they belong, so there is work only if a
    // separate target is given.
    if (target == nullptr) return;
    double** values = GridOrEntry(*this, valueIndex, nullptr, "MPIGatherMasked");
    double** mask = GridOrEntry(*this, maskIndex, nullptr, "MPIGatherMasked");
    CopyMaskedCells(*this, values, mask, target);
    return;
  }
  if (mpiRegions == nullptr) return;
  double** values = GridOrEntry(*this, valueIndex, nullptr, "MPIGatherMasked");
  double** mask = GridOrEntry(*this, maskIndex, nullptr, "MPIGatherMasked");
  if (rank != 0) {
    std::vector<double> packed;
    WalkMaskedCells(*this, mask, firstRow, lastRow, [&](int32_t r, int32_t c, int32_t owner) {
      // Only owned cells are packed; masked cells that this process holds for a neighbour in its
      // band are left to their owner.
      if (owner == rank) packed.push_back(values[r][c]);
    });
    CheckMaskedCount(*this, counts, rank, static_cast<int64_t>(packed.size()), "MPIGatherMasked");
    // The tag is the sender's rank. The call is made even when nothing was packed, because process
    // 0 posts a receive for every other process.
    Messages().Send(packed.data(), packed.size(), 0, rank);
    Messages().WaitAll();
    return;
  }
  // Process 0 checks every count before it receives, so that no value is read that was not sent.
  std::vector<int64_t> found(size, 0);
  WalkMaskedCells(*this, mask, 1, nrows, [&](int32_t, int32_t, int32_t owner) {
    if (owner > 0 && owner < size) ++found[owner];
  });
  for (int32_t k = 1; k < size; ++k) CheckMaskedCount(*this, counts, k, found[k], "MPIGatherMasked");
  std::vector<std::vector<double>> received(size);
  for (int32_t k = 1; k < size; ++k) {
    // Each buffer gets its final size before its receive is posted and is not resized afterwards,
    // since the incoming data is written to that address until WaitAll returns.
    received[k].resize(static_cast<size_t>(found[k]));
    Messages().Receive(received[k].data(), received[k].size(), k, k);
  }
  Messages().WaitAll();
  // One read position per process. If the masked cells belong to processes 1, 2, 1 in walking
  // order, they take received[1][0], received[2][0] and received[1][1].
  std::vector<size_t> next(size, 0);
  double** into = target != nullptr ? target : values;
  WalkMaskedCells(*this, mask, 1, nrows, [&](int32_t r, int32_t c, int32_t owner) {
    if (owner > 0 && owner < size) {
      into[r][c] = received[owner][next[owner]++];
    } else if (owner == 0 && target != nullptr) {
      target[r][c] = values[r][c];
    }
  });
}

// The reverse of MPIGatherMasked, for the value grid itself: process 0 packs the masked cells of
// each owner, and each owner overwrites just those cells. The grid of process 0 does not change.
void modelobject::MPIScatterMasked(int32_t valueIndex, int32_t maskIndex, const int64_t* counts) {
  if (size <= 1 || mpiRegions == nullptr) return;
  double** values = GridOrEntry(*this, valueIndex, nullptr, "MPIScatterMasked");
  double** mask = GridOrEntry(*this, maskIndex, nullptr, "MPIScatterMasked");
  if (rank == 0) {
    std::vector<std::vector<double>> packed(size);
    WalkMaskedCells(*this, mask, 1, nrows, [&](int32_t r, int32_t c, int32_t owner) {
      if (owner > 0 && owner < size) packed[owner].push_back(values[r][c]);
    });
    for (int32_t k = 1; k < size; ++k) {
      CheckMaskedCount(*this, counts, k, static_cast<int64_t>(packed[k].size()), "MPIScatterMasked");
    }
    // Sending waits for a loop of its own, so that all counts have been checked before the first
    // message leaves.
    for (int32_t k = 1; k < size; ++k) {
      Messages().Send(packed[k].data(), packed[k].size(), k, k);
    }
    Messages().WaitAll();
    return;
  }
  // The count is checked before the receive, so that no cell takes a value that was not sent.
  int64_t own = 0;
  WalkMaskedCells(*this, mask, firstRow, lastRow, [&](int32_t, int32_t, int32_t owner) {
    if (owner == rank) ++own;
  });
  CheckMaskedCount(*this, counts, rank, own, "MPIScatterMasked");
  std::vector<double> received(static_cast<size_t>(own));
  Messages().Receive(received.data(), received.size(), 0, rank);
  Messages().WaitAll();
  size_t next = 0;
  // The same walk as the count above, so next ends exactly at own and every received value finds
  // its cell.
  WalkMaskedCells(*this, mask, firstRow, lastRow, [&](int32_t r, int32_t c, int32_t owner) {
    if (owner == rank) values[r][c] = received[next++];
  });
}

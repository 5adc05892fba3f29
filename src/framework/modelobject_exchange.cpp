// Model object base: exchange of grids, stacks, halos, zone records and masked cells between processes.
#include <string>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "common/mpi_environment.h"
#include "framework/modelobject.h"
#include "framework/zone_record_reduction.h"

namespace {

// The grid given, else the grid of grid-list entry index.
double** GridOrEntry(const modelobject& object, int32_t index, double** grid, const char* operation) {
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
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (mask[r][c] > object.nodata) target[r][c] = values[r][c];
    }
  }
}

}  // namespace

#ifdef KALVO_MPI

static_assert(sizeof(zone_table_entry) == 5 * sizeof(double), "zone records travel as five doubles");

extern "C" void ReduceZoneRecords(void* in, void* inout, int* count, MPI_Datatype* /*type*/) {
  const auto* from = static_cast<const zone_table_entry*>(in);
  auto* into = static_cast<zone_table_entry*>(inout);
  for (int i = 0; i < *count; ++i) {
    into[i].weightSum += from[i].weightSum;
    into[i].valueSum += from[i].valueSum;
    into[i].weightedCount += from[i].weightedCount;
  }
}

namespace {

// Which text the strip-limit error uses: the grid operations and the stack scatter, or the
// stack gathers.
enum class StripError { Grid, StackGather };

// Pair k (elements 2k+1, 2k+2) of row r of "MPIHelper"; the row must leave room for it.
void ReadPair(const modelobject& object, int32_t r, int32_t k, StripError error, int32_t& first,
              int32_t& second) {
  if (2 * k + 2 > object.ncols) {
    if (error == StripError::Grid) {
      throw Fatal(object.diag, error_code::kStripLimit,
                  "MPI-Regions: to much strips to be stored in a grid row in row ", r);
    }
    throw Fatal(object.diag, error_code::kStripLimit,
                "MPI-Regions: to much strips to be stored in a grid row (in row ", r, ")");
  }
  first = static_cast<int32_t>(object.mpiHelper[r][2 * k + 1]);
  second = static_cast<int32_t>(object.mpiHelper[r][2 * k + 2]);
}

// Process 0: every strip of another process, row by row from left to right:
// strip(row, first column, length, owner).
template <typename Strip>
void WalkAllStrips(const modelobject& object, StripError error, Strip&& strip) {
  for (int32_t r = 1; r <= object.nrows; ++r) {
    int32_t c = object.rowExtents[r].firstCol;
    if (c < 1) continue;
    int32_t owner = 0;
    int32_t length = 0;
    int32_t k = 0;
    ReadPair(object, r, k, error, owner, length);
    while (length > 0) {
      if (owner > 0) strip(r, c, length, owner);
      c += length;
      ReadPair(object, r, ++k, error, owner, length);
    }
  }
}

// Another process: its own strips in the rows of its band: strip(row, first column, length).
template <typename Strip>
void WalkOwnStrips(const modelobject& object, StripError error, Strip&& strip) {
  for (int32_t r = object.firstRow; r <= object.lastRow; ++r) {
    int32_t first = 0;
    int32_t length = 0;
    int32_t k = 0;
    ReadPair(object, r, k, error, first, length);
    while (first > 0) {
      strip(r, first, length);
      ReadPair(object, r, ++k, error, first, length);
    }
  }
}

bool StripsKnown(const modelobject& object) {
  return object.size > 1 && object.mpiRegions != nullptr && object.mpiHelper != nullptr;
}

bool HasHaloLists(const modelobject& object) {
  if (object.size <= 1) return false;
  const bool receives = object.receiveList != nullptr && !object.receiveList->empty();
  const bool sends = object.sendList != nullptr && !object.sendList->empty();
  return receives || sends;
}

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
  for (int32_t r = first; r <= last; ++r) {
    const row_extent_entry& extent = object.rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (mask[r][c] > object.nodata) cell(r, c, Owner(object, r, c));
    }
  }
}

}  // namespace

#endif  // KALVO_MPI

// --- grids ---

void modelobject::MPIScatterGrid(int32_t index, double** grid) {
#ifdef KALVO_MPI
  if (!StripsKnown(*this)) return;
  double** values = GridOrEntry(*this, index, grid, "MPIScatterGrid");
  if (rank == 0) {
    WalkAllStrips(*this, StripError::Grid, [&](int32_t r, int32_t c, int32_t length, int32_t owner) {
      MPI_Send(&values[r][c], length, MPI_DOUBLE, owner, r, MPI_COMM_WORLD);
    });
  } else {
    WalkOwnStrips(*this, StripError::Grid, [&](int32_t r, int32_t c, int32_t length) {
      MPI_Recv(&values[r][c], length, MPI_DOUBLE, 0, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    });
  }
#else
  (void)index;
  (void)grid;
#endif
}

void modelobject::MPIGatherGrid(int32_t index, double** grid) {
#ifdef KALVO_MPI
  if (!StripsKnown(*this)) return;
  double** values = GridOrEntry(*this, index, grid, "MPIGatherGrid");
  if (rank == 0) {
    WalkAllStrips(*this, StripError::Grid, [&](int32_t r, int32_t c, int32_t length, int32_t owner) {
      MPI_Recv(&values[r][c], length, MPI_DOUBLE, owner, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    });
  } else {
    WalkOwnStrips(*this, StripError::Grid, [&](int32_t r, int32_t c, int32_t length) {
      MPI_Send(&values[r][c], length, MPI_DOUBLE, 0, r, MPI_COMM_WORLD);
    });
  }
#else
  (void)index;
  (void)grid;
#endif
}

double** modelobject::MPIGatherGridCopy(int32_t index, double** grid) {
#ifdef KALVO_MPI
  if (!StripsKnown(*this)) return nullptr;
  double** values = GridOrEntry(*this, index, grid, "MPIGatherGridCopy");
  if (rank != 0) {
    WalkOwnStrips(*this, StripError::Grid, [&](int32_t r, int32_t c, int32_t length) {
      MPI_Send(&values[r][c], length, MPI_DOUBLE, 0, r, MPI_COMM_WORLD);
    });
    return nullptr;
  }
  double** copy = matrix(1, nrows, 1, ncols, nrows);
  try {
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) copy[r][c] = Owner(*this, r, c) == 0 ? values[r][c] : nodata;
    }
    WalkAllStrips(*this, StripError::Grid, [&](int32_t r, int32_t c, int32_t length, int32_t owner) {
      MPI_Recv(&copy[r][c], length, MPI_DOUBLE, owner, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    });
  } catch (...) {
    free_matrix(copy, 1, nrows, 1, ncols);
    throw;
  }
  return copy;
#else
  (void)index;
  (void)grid;
  return nullptr;
#endif
}

// --- stacks ---

void modelobject::MPIScatterStack(int32_t index, double*** stack, int32_t levels) {
#ifdef KALVO_MPI
  if (!StripsKnown(*this)) return;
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
  const int32_t perCell = levels + 1;
  if (rank == 0) {
    WalkAllStrips(*this, StripError::Grid, [&](int32_t r, int32_t c, int32_t length, int32_t owner) {
      MPI_Send(values[r][c], length * perCell, MPI_DOUBLE, owner, r, MPI_COMM_WORLD);
    });
  } else {
    WalkOwnStrips(*this, StripError::Grid, [&](int32_t r, int32_t c, int32_t length) {
      MPI_Recv(values[r][c], length * perCell, MPI_DOUBLE, 0, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    });
  }
#else
  (void)index;
  (void)stack;
  (void)levels;
#endif
}

void modelobject::MPIGatherStack(int32_t index, double*** stack) {
#ifdef KALVO_MPI
  if (!StripsKnown(*this)) return;
  const grid_list_entry& entry = Entry(*this, index, "MPIGatherStack");
  WriteStackEntry(*this, "synchronising stack ", entry);
  double*** values = StackOrEntry(*this, index, stack, "MPIGatherStack");
  const int32_t perCell = entry.levels + 1;
  if (rank == 0) {
    WalkAllStrips(*this, StripError::StackGather, [&](int32_t r, int32_t c, int32_t length, int32_t owner) {
      MPI_Recv(values[r][c], length * perCell, MPI_DOUBLE, owner, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    });
  } else {
    WalkOwnStrips(*this, StripError::StackGather, [&](int32_t r, int32_t c, int32_t length) {
      MPI_Send(values[r][c], length * perCell, MPI_DOUBLE, 0, r, MPI_COMM_WORLD);
    });
  }
#else
  (void)index;
  (void)stack;
#endif
}

double*** modelobject::MPIGatherStackCopy(int32_t index, double*** stack) {
#ifdef KALVO_MPI
  if (!StripsKnown(*this)) return nullptr;
  const grid_list_entry& entry = Entry(*this, index, "MPIGatherStackCopy");
  WriteStackEntry(*this, "synchronising stack ", entry);
  double*** values = StackOrEntry(*this, index, stack, "MPIGatherStackCopy");
  const int32_t levels = entry.levels;
  const int32_t perCell = levels + 1;
  if (rank != 0) {
    WalkOwnStrips(*this, StripError::StackGather, [&](int32_t r, int32_t c, int32_t length) {
      MPI_Send(values[r][c], length * perCell, MPI_DOUBLE, 0, r, MPI_COMM_WORLD);
    });
    return nullptr;
  }
  double*** copy = matrix_3d(1, nrows, 1, ncols, levels, nrows);
  try {
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        const bool own = Owner(*this, r, c) == 0;
        for (int32_t l = 0; l <= levels; ++l) copy[r][c][l] = own ? values[r][c][l] : nodata;
      }
    }
    WalkAllStrips(*this, StripError::StackGather, [&](int32_t r, int32_t c, int32_t length, int32_t owner) {
      MPI_Recv(copy[r][c], length * perCell, MPI_DOUBLE, owner, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    });
  } catch (...) {
    free_matrix_3d(copy, 1, nrows);
    throw;
  }
  return copy;
#else
  (void)index;
  (void)stack;
  return nullptr;
#endif
}

// --- halos ---

void modelobject::ExchangeHalo(int32_t index, double** grid) {
#ifdef KALVO_MPI
  if (index < 0 || !HasHaloLists(*this)) return;
  double** values = GridOrEntry(*this, index, grid, "ExchangeHalo");
  std::vector<MPI_Request> pending;
  if (receiveList != nullptr) {
    for (const exchange_list_entry& e : *receiveList) {
      MPI_Irecv(&values[e.row][e.firstCol], e.count, MPI_DOUBLE, e.peerRank, e.row, MPI_COMM_WORLD,
                &pending.emplace_back());
    }
  }
  if (sendList != nullptr) {
    for (const exchange_list_entry& e : *sendList) {
      MPI_Isend(&values[e.row][e.firstCol], e.count, MPI_DOUBLE, e.peerRank, e.row, MPI_COMM_WORLD,
                &pending.emplace_back());
    }
  }
  MPI_Waitall(static_cast<int>(pending.size()), pending.data(), MPI_STATUSES_IGNORE);
#else
  (void)index;
  (void)grid;
#endif
}

void modelobject::ExchangeHaloStack(int32_t index, double*** stack) {
#ifdef KALVO_MPI
  if (index < 0 || !HasHaloLists(*this)) return;
  const int32_t perCell = Entry(*this, index, "ExchangeHaloStack").levels + 1;
  double*** values = StackOrEntry(*this, index, stack, "ExchangeHaloStack");
  std::vector<MPI_Request> pending;
  if (sendList != nullptr) {
    for (const exchange_list_entry& e : *sendList) {
      MPI_Isend(values[e.row][e.firstCol], e.count * perCell, MPI_DOUBLE, e.peerRank, 0, MPI_COMM_WORLD,
                &pending.emplace_back());
    }
  }
  if (receiveList != nullptr) {
    for (const exchange_list_entry& e : *receiveList) {
      MPI_Irecv(values[e.row][e.firstCol], e.count * perCell, MPI_DOUBLE, e.peerRank, 0, MPI_COMM_WORLD,
                &pending.emplace_back());
    }
  }
  MPI_Waitall(static_cast<int>(pending.size()), pending.data(), MPI_STATUSES_IGNORE);
#else
  (void)index;
  (void)stack;
#endif
}

void modelobject::PostHaloReceives(int32_t index, double** grid) {
#ifdef KALVO_MPI
  if (index < 0 || !HasHaloLists(*this)) return;
  const size_t count = receiveList != nullptr ? receiveList->size() : 0;
  if (count > static_cast<size_t>(kRequestSlots)) {
    throw Fatal(diag, error_code::kRequestSlots, "PostHaloReceives: ", count, " pending requests exceed the ",
                kRequestSlots, " request slots");
  }
  double** values = GridOrEntry(*this, index, grid, "PostHaloReceives");
  requestCount = 0;
  if (receiveList == nullptr) return;
  for (const exchange_list_entry& e : *receiveList) {
    MPI_Irecv(&values[e.row][e.firstCol], e.count, MPI_DOUBLE, e.peerRank, e.row, MPI_COMM_WORLD,
              &requests[requestCount++]);
  }
#else
  (void)index;
  (void)grid;
#endif
}

void modelobject::PostHaloSends(int32_t index, double** grid) {
#ifdef KALVO_MPI
  if (index < 0 || !HasHaloLists(*this)) return;
  const size_t count = static_cast<size_t>(requestCount) + (sendList != nullptr ? sendList->size() : 0);
  if (count > static_cast<size_t>(kRequestSlots)) {
    throw Fatal(diag, error_code::kRequestSlots, "PostHaloSends: ", count, " pending requests exceed the ",
                kRequestSlots, " request slots");
  }
  double** values = GridOrEntry(*this, index, grid, "PostHaloSends");
  if (sendList == nullptr) return;
  for (const exchange_list_entry& e : *sendList) {
    MPI_Isend(&values[e.row][e.firstCol], e.count, MPI_DOUBLE, e.peerRank, e.row, MPI_COMM_WORLD,
              &requests[requestCount++]);
  }
#else
  (void)index;
  (void)grid;
#endif
}

void modelobject::WaitHaloRequests() {
#ifdef KALVO_MPI
  if (requestCount > 0) MPI_Waitall(requestCount, requests, MPI_STATUSES_IGNORE);
#endif
  requestCount = 0;
}

// --- zone records ---

void ReduceZoneRecordsToProcessZero(zone_table_entry* records, int32_t n, int32_t keepSums) {
#ifdef KALVO_MPI
  if (mpi_environment::Size() <= 1) return;
  MPI_Datatype recordType;
  MPI_Type_contiguous(5, MPI_DOUBLE, &recordType);
  MPI_Type_commit(&recordType);
  MPI_Op sum;
  MPI_Op_create(ReduceZoneRecords, 1, &sum);
  // The operation is commutative, so the library may combine the records in any order; process 0
  // therefore puts its own code and area (and, without keepSums, its weightedCount) back itself.
  std::vector<zone_table_entry> own;
  if (mpi_environment::Rank() == 0) {
    own.assign(records, records + n + 1);
    MPI_Reduce(MPI_IN_PLACE, records, n + 1, recordType, sum, 0, MPI_COMM_WORLD);
    for (int32_t i = 0; i <= n; ++i) {
      records[i].zoneCode = own[i].zoneCode;
      records[i].relativeArea = own[i].relativeArea;
      if (keepSums == 0) records[i].weightedCount = own[i].weightedCount;
    }
  } else {
    MPI_Reduce(records, nullptr, n + 1, recordType, sum, 0, MPI_COMM_WORLD);
  }
  MPI_Op_free(&sum);
  MPI_Type_free(&recordType);
#else
  (void)records;
  (void)n;
  (void)keepSums;
#endif
}

void modelobject::MPIReduceRecords(zone_table_entry* records, int32_t n, int32_t keepSums) {
  if (size <= 1) return;
  ReduceZoneRecordsToProcessZero(records, n, keepSums);
}

void modelobject::MPIBcastRecords(zone_table_entry* records, int32_t n) {
#ifdef KALVO_MPI
  if (size <= 1) return;
  int lengths[5] = {1, 1, 1, 1, 1};
  MPI_Aint offsets[5] = {0, 8, 16, 24, 32};
  MPI_Datatype types[5] = {MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE, MPI_DOUBLE};
  MPI_Datatype recordType;
  MPI_Type_create_struct(5, lengths, offsets, types, &recordType);
  MPI_Type_commit(&recordType);
  MPI_Bcast(records, n + 1, recordType, 0, MPI_COMM_WORLD);
  MPI_Type_free(&recordType);
#else
  (void)records;
  (void)n;
#endif
}

// --- masked cells ---

void modelobject::MPIGatherMasked(int32_t valueIndex, int32_t maskIndex, const int64_t* counts,
                                  double** target) {
  if (size <= 1) {
    if (target == nullptr) return;
    double** values = GridOrEntry(*this, valueIndex, nullptr, "MPIGatherMasked");
    double** mask = GridOrEntry(*this, maskIndex, nullptr, "MPIGatherMasked");
    CopyMaskedCells(*this, values, mask, target);
    return;
  }
#ifdef KALVO_MPI
  if (mpiRegions == nullptr) return;
  double** values = GridOrEntry(*this, valueIndex, nullptr, "MPIGatherMasked");
  double** mask = GridOrEntry(*this, maskIndex, nullptr, "MPIGatherMasked");
  if (rank != 0) {
    std::vector<double> packed;
    WalkMaskedCells(*this, mask, firstRow, lastRow, [&](int32_t r, int32_t c, int32_t owner) {
      if (owner == rank) packed.push_back(values[r][c]);
    });
    CheckMaskedCount(*this, counts, rank, static_cast<int64_t>(packed.size()), "MPIGatherMasked");
    MPI_Send(packed.data(), static_cast<int>(packed.size()), MPI_DOUBLE, 0, rank, MPI_COMM_WORLD);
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
    received[k].resize(static_cast<size_t>(found[k]));
    MPI_Recv(received[k].data(), static_cast<int>(found[k]), MPI_DOUBLE, k, k, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
  }
  std::vector<size_t> next(size, 0);
  double** into = target != nullptr ? target : values;
  WalkMaskedCells(*this, mask, 1, nrows, [&](int32_t r, int32_t c, int32_t owner) {
    if (owner > 0 && owner < size) {
      into[r][c] = received[owner][next[owner]++];
    } else if (owner == 0 && target != nullptr) {
      target[r][c] = values[r][c];
    }
  });
#else
  (void)counts;
#endif
}

void modelobject::MPIScatterMasked(int32_t valueIndex, int32_t maskIndex, const int64_t* counts) {
#ifdef KALVO_MPI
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
    for (int32_t k = 1; k < size; ++k) {
      MPI_Send(packed[k].data(), static_cast<int>(packed[k].size()), MPI_DOUBLE, k, k, MPI_COMM_WORLD);
    }
    return;
  }
  // The count is checked before the receive, so that no cell takes a value that was not sent.
  int64_t own = 0;
  WalkMaskedCells(*this, mask, firstRow, lastRow, [&](int32_t, int32_t, int32_t owner) {
    if (owner == rank) ++own;
  });
  CheckMaskedCount(*this, counts, rank, own, "MPIScatterMasked");
  std::vector<double> received(static_cast<size_t>(own));
  MPI_Recv(received.data(), static_cast<int>(own), MPI_DOUBLE, 0, rank, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  size_t next = 0;
  WalkMaskedCells(*this, mask, firstRow, lastRow, [&](int32_t r, int32_t c, int32_t owner) {
    if (owner == rank) values[r][c] = received[next++];
  });
#else
  (void)valueIndex;
  (void)maskIndex;
  (void)counts;
#endif
}

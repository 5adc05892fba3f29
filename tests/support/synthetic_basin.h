// A small basin divided over n processes the way the model divides its domain: row-major over the
// valid cells, the first cells to the highest process number and the last to process 0, each
// process a share of floor(T / n + 0.4999) cells and process n - 1 the rest. For every process it
// holds the band of rows, the row extents, the strip grid ("MPIHelper"), the halo grid ("MPIHalo")
// and the receive and send lists of the halo exchange. A strip grid row keeps the pairs that fit
// into its ncols + 1 elements; the exchange reads the strips from "MPIRegions" itself.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "framework/model_types.h"

class SyntheticBasin {
 public:
  using Rows = std::vector<std::vector<double>>;  // [row 0..nrows][column 0..ncols]

  struct Process {
    int32_t firstRow = 1;  // band; empty (1, 0) for a process without cells
    int32_t lastRow = 0;
    int32_t gridFirstRow = 1;               // rows the process holds: all on process 0, else the band with a
    int32_t gridLastRow = 0;                // neighbour row on each side where the domain continues
    std::vector<row_extent_entry> extents;  // [row 0..nrows]
    Rows helper;
    Rows halo;
    std::vector<exchange_list_entry> receives;
    std::vector<exchange_list_entry> sends;
    int64_t cells = 0;
  };

  static constexpr double kNodata = -9999;

  // Divides the cells for which valid(row, column) holds. With keptProcess 0 or more only that
  // process keeps its strip and halo grids (large domains); every band and list is made.
  SyntheticBasin(int32_t rows, int32_t cols, int32_t processes, const std::function<bool(int32_t, int32_t)>& valid,
                 int32_t keptProcess = -1)
      : nrows(rows), ncols(cols), size(processes), regions(Empty(kNodata)), keptProcess_(keptProcess) {
    int64_t total = 0;
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) total += valid(r, c) ? 1 : 0;
    }
    std::vector<int64_t> share(size, 0);
    int64_t assigned = 0;
    for (int32_t p = 0; p < size - 1; ++p) {
      share[p] = static_cast<int64_t>(std::floor(static_cast<double>(total) / size + 0.4999));
      assigned += share[p];
    }
    share[size - 1] = total - assigned;
    int32_t p = size - 1;
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!valid(r, c)) continue;
        regions[r][c] = p;
        if (--share[p] == 0 && p > 0) --p;
      }
    }
    Derive();
  }

  // Takes the owner of every cell as given: owners[r - 1][c - 1], below 0 for an invalid cell.
  SyntheticBasin(const std::vector<std::vector<int32_t>>& owners, int32_t processes)
      : nrows(static_cast<int32_t>(owners.size())),
        ncols(static_cast<int32_t>(owners[0].size())),
        size(processes),
        regions(Empty(kNodata)) {
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (owners[r - 1][c - 1] >= 0) regions[r][c] = owners[r - 1][c - 1];
      }
    }
    Derive();
  }

  bool Valid(int32_t r, int32_t c) const { return regions[r][c] > kNodata; }
  int32_t Owner(int32_t r, int32_t c) const { return static_cast<int32_t>(regions[r][c]); }

  int32_t nrows;
  int32_t ncols;
  int32_t size;
  Rows regions;  // "MPIRegions" of the whole domain
  std::vector<Process> processes;

 private:
  int32_t keptProcess_ = -1;

  Rows Empty(double value) const { return Rows(nrows + 1, std::vector<double>(ncols + 1, value)); }
  bool Inside(int32_t r, int32_t c) const { return r >= 1 && r <= nrows && c >= 1 && c <= ncols; }

  void Derive() {
    processes.assign(size, Process{});
    for (int32_t p = 0; p < size; ++p) {
      Process& process = processes[p];
      process.firstRow = 0;
      for (int32_t r = 1; r <= nrows; ++r) {
        for (int32_t c = 1; c <= ncols; ++c) {
          if (!Valid(r, c) || Owner(r, c) != p) continue;
          if (process.firstRow == 0) process.firstRow = r;
          process.lastRow = r;
          ++process.cells;
        }
      }
      if (process.firstRow == 0) {
        process.firstRow = 1;
        process.lastRow = 0;
      }
      if (p == 0) {
        process.gridFirstRow = 1;
        process.gridLastRow = nrows;
      } else if (process.lastRow >= process.firstRow) {
        process.gridFirstRow = process.firstRow > 1 ? process.firstRow - 1 : 1;
        process.gridLastRow = process.lastRow < nrows ? process.lastRow + 1 : nrows;
      } else {
        process.gridFirstRow = 1;
        process.gridLastRow = 0;
      }
      MakeExtents(p);
      if (keptProcess_ < 0 || keptProcess_ == p) MakeHelper(p);
      MakeHalo(p);
      MakeReceives(p);
      if (keptProcess_ >= 0 && keptProcess_ != p) Rows().swap(process.halo);
    }
    for (int32_t p = 0; p < size; ++p) {
      for (int32_t q = 0; q < size; ++q) {
        for (const exchange_list_entry& e : processes[q].receives) {
          if (e.peerRank == p) processes[p].sends.push_back({e.row, e.firstCol, e.count, q});
        }
      }
    }
  }

  void MakeExtents(int32_t p) {
    Process& process = processes[p];
    process.extents.assign(nrows + 1, row_extent_entry{0, -1});
    for (int32_t r = 1; r <= nrows; ++r) {
      if (p != 0 && (r < process.firstRow || r > process.lastRow)) continue;
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!Valid(r, c)) continue;
        if (process.extents[r].firstCol == 0) process.extents[r].firstCol = c;
        process.extents[r].lastCol = c;
      }
    }
  }

  void MakeHelper(int32_t p) {
    Process& process = processes[p];
    process.helper = Empty(0);
    if (p == 0) {
      for (int32_t r = 1; r <= nrows; ++r) {
        std::vector<double>& row = process.helper[r];
        double previous = kNodata;
        int32_t pair = 0;  // elements 2 * pair - 1, 2 * pair
        for (int32_t c = 1; c <= ncols; ++c) {
          if (regions[r][c] == previous) {
            if (2 * pair <= ncols) row[pair == 0 ? 0 : 2 * pair] += 1;
          } else if (2 * ++pair <= ncols) {
            row[2 * pair - 1] = regions[r][c];
            row[2 * pair] = 1;
          }
          previous = regions[r][c];
        }
      }
      return;
    }
    for (int32_t r = process.firstRow; r <= process.lastRow; ++r) {
      std::vector<double>& row = process.helper[r];
      int32_t pair = 0;
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!Valid(r, c) || Owner(r, c) != p) continue;
        if (c > 1 && regions[r][c - 1] == p) {
          if (2 * pair <= ncols) row[2 * pair] += 1;
        } else if (2 * ++pair <= ncols) {
          row[2 * pair - 1] = c;
          row[2 * pair] = 1;
        }
      }
    }
  }

  void MakeHalo(int32_t p) {
    Process& process = processes[p];
    process.halo = Empty(kNodata);
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!Valid(r, c) || Owner(r, c) != p) continue;
        for (int32_t dr = -1; dr <= 1; ++dr) {
          for (int32_t dc = -1; dc <= 1; ++dc) {
            if (!Inside(r + dr, c + dc) || !Valid(r + dr, c + dc) || Owner(r + dr, c + dc) == p) continue;
            process.halo[r + dr][c + dc] = regions[r + dr][c + dc];
          }
        }
      }
    }
  }

  void MakeReceives(int32_t p) {
    Process& process = processes[p];
    for (int32_t r = process.gridFirstRow; r <= process.gridLastRow; ++r) {
      double rememberedHalo = -1;
      double rememberedRegion = -1;
      for (int32_t c = 1; c <= ncols; ++c) {
        const double h = process.halo[r][c];
        if (h < 0) {
          rememberedHalo = rememberedRegion = -1;
          continue;
        }
        const double g = regions[r][c];
        std::vector<exchange_list_entry>& list = process.receives;
        if (h == rememberedHalo && g == rememberedRegion) {
          ++list.back().count;
        } else if (list.empty() || list.back().peerRank != static_cast<int32_t>(h) || list.back().row != r) {
          list.push_back({r, c, 1, static_cast<int32_t>(h)});
        } else {
          list.back().count = c - list.back().firstCol + 1;
        }
        rememberedHalo = h;
        rememberedRegion = g;
      }
    }
  }
};

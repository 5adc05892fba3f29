// MPI row decomposition: the speed of the processes, the river links, the division of the cells,
// "MPIRegions", the bands of the processes and the cell counts.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "common/file_guard.h"
#include "config/defaultini.h"
#include "parallel/communicator.h"

namespace {

constexpr const char* kSpeedFileName = "MpiSpeedFactor.dat";
constexpr const char* kGridNames[3] = {"MPIRegions", "MPIHelper", "MPIHalo"};
constexpr const char* kDivisionAdvice =
    "; every process needs at least one cell: use fewer processes or other speed "
    "values in MpiSpeedFactor.dat";

// One river cell as it travels from process 0 to the others.
struct LinkRecord {
  int32_t row;
  int32_t col;
  int32_t linkId;
  int32_t owner;
  int32_t rank;
  int32_t position;
  double elevation;
};
static_assert(sizeof(LinkRecord) == 32 && offsetof(LinkRecord, elevation) == 24, "link records are 32 bytes");

// Cells of equal elevation keep their order; a missing (NaN) elevation sorts last.
double ElevationKey(double elevation) {
  return std::isnan(elevation) ? -std::numeric_limits<double>::infinity() : elevation;
}

class Decomposition {
 public:
  explicit Decomposition(defaultini& object) : d(object), n(object.size) {}

  void Run(int32_t& bandFirstRow, int32_t& bandLastRow);

 private:
  void CheckNodata() const;
  void CreateGrids(int32_t first, int32_t last);
  double SpeedValue();
  void CollectSpeeds(double value);
  void ComputeWeights();
  bool LinksInUse();
  void ScanCells();
  void MakeLinks();
  void DivideCells();
  void AssignRegions();
  void ShareStatus(int32_t& status) const;
  void ShareLinks();
  void MakeCellTables();
  void ShareBands();
  void ShareRegionRows();
  void CountCells();

  bool RiverCell(int32_t r, int32_t c) const {
    return riverLinks != nullptr && riverLinks[r][c] > 0;
  }

  defaultini& d;
  const int32_t n;
  const parallel::Communicator& world = parallel::Communicator::World();
  double** regions = nullptr;
  double** riverLinks = nullptr;  // process 0, when links are in use
  std::vector<double> speeds;
  std::vector<double> weights;
  std::vector<int64_t> targets;
  std::vector<int32_t> firstRows;
  std::vector<int32_t> lastRows;
  std::vector<RiverLinkCell> riverCells;
  int64_t regularCount = 0;
  int64_t riverCount = 0;
};

void Decomposition::Run(int32_t& bandFirstRow, int32_t& bandLastRow) {
  CheckNodata();
  bandFirstRow = 1;
  bandLastRow = d.nrows;
  firstRows.assign(n + 1, 0);
  lastRows.assign(n + 1, 0);
  d.riverLinks.clear();
  d.ownCellsByLinkProcess.clear();
  d.linkCellsByOwner.clear();

  // Process 0 decides alone; its status reaches every process before the first broadcast of the
  // results, so that an error there ends every process alike.
  int32_t status = 0;
  if (d.rank == 0) {
    try {
      CreateGrids(1, d.nrows);
    } catch (int code) {
      status = code;
    }
  }
  weights.assign(n + 1, 0);
  speeds.assign(n + 1, 0);
  d.cellsPerProcessStore.assign(n + 1, 0);
  // The MPI program weighs the processes by their speed, also when it runs on one.
  if (parallel::MessagePassing()) CollectSpeeds(SpeedValue());
  if (d.rank == 0 && status == 0) {
    try {
      ComputeWeights();
      if (LinksInUse()) {
        const int32_t index = d.FindGrid("river_links", true);
        riverLinks = d.gridList[index].grid;
        if (riverLinks == nullptr || d.gridList[2].grid == nullptr) {
          throw Fatal(d.diag, error_code::kGridMissing,
                      "CreateMPIRegions: the river links need the grids \"river_links\" and ",
                      "the elevation model in memory on process 0");
        }
      }
      ScanCells();
      MakeLinks();
      DivideCells();
      AssignRegions();
    } catch (int code) {
      status = code;
    }
  }
  ShareStatus(status);
  if (status != 0) {
    if (d.rank == 0) throw status;
    throw Fatal(d.diag, status, "CreateMPIRegions: the division of the cells failed on process 0");
  }

  ShareLinks();
  MakeCellTables();
  ShareBands();
  bandFirstRow = firstRows[d.rank];
  bandLastRow = lastRows[d.rank];
  if (d.rank != 0) {
    CreateGrids(bandFirstRow > 1 ? bandFirstRow - 1 : bandFirstRow,
                bandLastRow < d.nrows ? bandLastRow + 1 : bandLastRow);
  }
  ShareRegionRows();
  d.FillHelperAndHalo(bandFirstRow, bandLastRow);
  CountCells();
  d.BuildExchangeLists(bandFirstRow > 1 ? bandFirstRow - 1 : bandFirstRow,
                       bandLastRow < d.nrows ? bandLastRow + 1 : bandLastRow);
}

// "MPIRegions" and "MPIHalo" mark cells without a process with the zone grid's nodata, which
// therefore cannot be a process number.
void Decomposition::CheckNodata() const {
  if (d.nodata < 0) return;
  throw Fatal(d.diag, error_code::kGridFileRead, "error reading ",
              d.gridList[1].fileName.value_or("the zone grid"), ": its nodata value ", d.nodata,
              " is not below 0; the division of the cells among the processes needs a negative nodata value");
}

// "MPIRegions", "MPIHelper" and "MPIHalo" over rows first..last, at the first free grid-list
// entries.
void Decomposition::CreateGrids(int32_t first, int32_t last) {
  d.decompositionFirstRow = first;
  d.decompositionLastRow = last;
  int32_t from = 1;
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t index = d.FirstFreeGridEntry(from);
    if (index == 0) {
      throw Fatal(d.diag, error_code::kGridListFull,
                  "when trying to create MPI-Regions: no free grid found in memory (at position ", 1000, ")");
    }
    // "MPIHelper" starts at zero and only the first elements of each row take the row's strips: its
    // untouched zero pages hold no memory.
    double** grid = nullptr;
    if (k == 1) {
      grid = d.UntouchedZeroMatrix(first, last, d.ncols, d.nrows);
    } else {
      grid = d.matrix(first, last, 1, d.ncols, d.nrows);
      ForEachRow(first, last, [&](int32_t r) { std::fill(grid[r], grid[r] + d.ncols + 1, d.nodata); });
    }
    d.decompositionGrids[k] = grid;
    d.decompositionGridIndex[k] = index;
    d.RegisterGrid(index, "", grid, nullptr, 1, kGridNames[k], 0, first, last);
    from = index + 1;
  }
  d.mpiRegions = d.decompositionGrids[0];
  d.mpiHelper = d.decompositionGrids[1];
  d.mpiHalo = d.decompositionGrids[2];
  regions = d.mpiRegions;
}

// The first number of "MpiSpeedFactor.dat" in the working directory, else 0 (weight 1). Without the
// file every process weighs the same: a division by measured times would change from run to run
// with the load of the machine, and with it "MPIRegions".
double Decomposition::SpeedValue() {
  FILE* file = std::fopen(kSpeedFileName, "r");
  if (file == nullptr) return 0;
  double value = 0;
  if (std::fscanf(file, "%lf", &value) != 1) value = 0;
  std::fclose(file);
  return value;
}

// Process 0 receives the speed value of every process.
void Decomposition::CollectSpeeds(double value) {
  if (d.rank != 0) {
    world.Send(&value, 1, 0, d.rank);
    return;
  }
  speeds[0] = value;
  for (int32_t k = 1; k < n; ++k) world.Receive(&speeds[k], 1, k, k);
  for (int32_t k = 0; k < n; ++k) {
    *d.diag << "received MPI wtime: " << speeds[k] << " for instance: " << k << "[end-entry]";
  }
}

// Larger speed values mean slower processes; a value of 0 or below weighs as 1.
void Decomposition::ComputeWeights() {
  if (!parallel::MessagePassing()) {
    weights[0] = 1;
    return;
  }
  double sum = 0;
  for (int32_t k = 0; k < n; ++k) {
    weights[k] = speeds[k] > 0 ? 1.0 / speeds[k] : 1.0;
    sum += weights[k];
  }
  for (int32_t k = 0; k < n; ++k) {
    weights[k] /= sum;
    *d.diag << "MPI performance weight: " << weights[k] << " for instance: " << k << "[end-entry]";
  }
}

// Links are used when the fourth value of "[unsatzon_model]" is 2 or more and "river_links" is in
// the grid list.
bool Decomposition::LinksInUse() {
  const int32_t index = d.FindGrid("river_links", true);
  FILE* previous = d.controlFile;
  d.controlFile = std::fopen(d.controlFileName.c_str(), "r");
  if (d.controlFile == nullptr) {
    d.controlFile = previous;
    throw Fatal(d.diag, error_code::kInputFileOpen, "Error opening ", d.controlFileName);
  }
  bool used = false;
  {
    FileGuard guard(d.controlFile);
    if (d.FindSection("[unsatzon_model]", false) != 0) {
      int values[4] = {0, 0, 0, 0};
      for (int& value : values) {
        if (std::fscanf(d.controlFile, "%d", &value) != 1) {
          d.ControlFileError("looking for re-infiltration parameter in [unsatzon_model]", "");
        }
        int c = 0;
        while ((c = std::fgetc(d.controlFile)) != EOF && c != '\n') {
        }
      }
      used = values[3] >= 2 && index > 0;
    }
    FILE* open = d.controlFile;
    d.controlFile = nullptr;
    if (std::fclose(open) != 0) {
      d.controlFile = previous;
      throw Fatal(d.diag, error_code::kFileClose, "error closing ", d.controlFileName);
    }
  }
  d.controlFile = previous;
  return used;
}

// Regular cells are counted; river cells are collected in row-major order.
void Decomposition::ScanCells() {
  double** zones = d.gridList[1].grid;
  if (zones == nullptr) {
    throw Fatal(d.diag, error_code::kGridMissing,
                "CreateMPIRegions: the zone grid is not in memory on process 0");
  }
  double** elevation = d.gridList[2].grid;
  for (int32_t r = 1; r <= d.nrows; ++r) {
    for (int32_t c = 1; c <= d.ncols; ++c) {
      if (!(zones[r][c] > d.nodata)) continue;
      if (!RiverCell(r, c)) {
        ++regularCount;
        continue;
      }
      const double value = riverLinks[r][c];
      if (value >= 2147483648.0) {
        throw Fatal(d.diag, error_code::kGridFileRead, "error reading river_links: the link ", value,
                    " in row ", r, ", column ", c, " is larger than the largest link number 2147483647");
      }
      riverCells.push_back(RiverLinkCell{r, c, static_cast<int32_t>(value), 0, 0, elevation[r][c], 0});
      ++riverCount;
    }
  }
}

// Cells of a link from high to low, links with more cells first and equal sizes by increasing id.
void Decomposition::MakeLinks() {
  std::stable_sort(riverCells.begin(), riverCells.end(), [](const RiverLinkCell& a, const RiverLinkCell& b) {
    if (a.linkId != b.linkId) return a.linkId < b.linkId;
    return ElevationKey(a.elevation) > ElevationKey(b.elevation);
  });
  for (size_t k = 0; k < riverCells.size(); ++k) {
    if (k == 0 || riverCells[k].linkId != riverCells[k - 1].linkId) {
      d.riverLinks.push_back(std::make_unique<RiverLink>(riverCells[k].linkId, 0));
    }
    d.riverLinks.back()->AddCell(riverCells[k]);
  }
  std::stable_sort(d.riverLinks.begin(), d.riverLinks.end(),
                   [](const std::unique_ptr<RiverLink>& a, const std::unique_ptr<RiverLink>& b) {
                     return a->count > b->count;
                   });
  *d.diag << "MPI regular cells: " << static_cast<long long>(regularCount)
          << "\nMPI river cells: " << static_cast<long long>(riverCount) << "[end-entry]";
}

// Targets of regular cells by weight; every process takes whole links, the largest first.
void Decomposition::DivideCells() {
  const int64_t total = regularCount + riverCount;
  int64_t targetSum = 0;
  int64_t linkCellSum = 0;
  size_t next = 0;
  std::vector<std::unique_ptr<RiverLink>>& links = d.riverLinks;
  targets.assign(n + 1, 0);
  for (int32_t i = 0; i < n; ++i) {
    int64_t c = 0;
    if (i < n - 1) {
      const double share = std::floor(static_cast<double>(total) * weights[i] + 0.4999);
      if (!(share >= 1 && share <= static_cast<double>(total))) {
        throw Fatal(d.diag, error_code::kRowDivision, "MPI division: process ", i, " would receive ", share,
                    " cells by its speed weight ", weights[i], " of ", static_cast<long long>(total),
                    " cells", kDivisionAdvice);
      }
      c = static_cast<int64_t>(share);
    } else {
      c = total - targetSum - linkCellSum;
      if (c < 1) {
        throw Fatal(d.diag, error_code::kRowDivision, "MPI division: process ", i, " would receive ",
                    static_cast<long long>(c),
                    " cells, since the other processes and their river links take all ",
                    static_cast<long long>(total), " cells", kDivisionAdvice);
      }
    }
    const size_t firstLink = next;
    while (next < links.size()) {
      RiverLink& link = *links[next];
      link.rank = i;
      for (RiverLinkCell& cell : link.GetCells()) cell.rank = i;
      c = std::max<int64_t>(c - link.count, 1);
      linkCellSum += link.count;
      ++next;
      if (next >= links.size() || c - links[next]->count < 1) break;
    }
    targets[i] = c;
    if (i < n - 1) targetSum += c;
    *d.diag << "MPI num cells: " << static_cast<long long>(c) << " for instance: " << i << "[end-entry]";
    int64_t withLinks = c;
    for (size_t k = firstLink; k < next; ++k) {
      *d.diag << " + link cells: " << links[k]->count << " for river link " << links[k]->linkId
              << "[end-entry]";
      withLinks += links[k]->count;
    }
    if (next > firstLink) {
      *d.diag << "        total: " << static_cast<long long>(withLinks) << " for instance " << i
              << "[end-entry]";
    }
  }
}

// Row-major over the valid cells: the first cells to the highest process number, each process
// until its regular target is met, process 0 everything that remains. A band runs from the row of
// the process's first cell to the row of its last, so that river cells behind the last regular
// cell lie inside the band of process 0.
void Decomposition::AssignRegions() {
  double** zones = d.gridList[1].grid;
  std::fill(firstRows.begin(), firstRows.end(), -1);
  std::fill(lastRows.begin(), lastRows.end(), -1);
  std::vector<int64_t> left = targets;
  int32_t p = n - 1;
  for (int32_t r = 1; r <= d.nrows; ++r) {
    for (int32_t c = 1; c <= d.ncols; ++c) {
      if (!(zones[r][c] > d.nodata)) continue;
      if (firstRows[p] < 0) firstRows[p] = r;
      lastRows[p] = r;
      regions[r][c] = p;
      if (RiverCell(r, c)) continue;
      if (--left[p] == 0 && p > 0) --p;
    }
  }
  for (int32_t k = n - 1; k >= 0; --k) {
    if (firstRows[k] >= 1) continue;
    throw Fatal(d.diag, error_code::kRowDivision, "MPI division: process ", k, " receives no cell of the ",
                static_cast<long long>(regularCount), " regular and ", static_cast<long long>(riverCount),
                " river cells", kDivisionAdvice);
  }
  for (std::unique_ptr<RiverLink>& link : d.riverLinks) {
    int32_t position = 0;
    for (RiverLinkCell& cell : link->GetCells()) {
      cell.owner = static_cast<int32_t>(regions[cell.row][cell.col]);
      cell.position = position++;
    }
  }
}

void Decomposition::ShareStatus(int32_t& status) const {
  if (n > 1) world.Broadcast(status);
}

// Every process receives the links of process 0 in list order.
void Decomposition::ShareLinks() {
  int32_t numLinks = static_cast<int32_t>(d.riverLinks.size());
  if (n > 1) world.Broadcast(numLinks);
  *d.diag << "After broadcasting numLinks: " << numLinks << " for instance: " << d.rank << "[end-entry]";
  if (n <= 1) return;
  std::vector<LinkRecord> records;
  for (int32_t l = 0; l < numLinks; ++l) {
    int32_t count = d.rank == 0 ? d.riverLinks[l]->count : 0;
    world.Broadcast(count);
    records.resize(count);
    if (d.rank == 0) {
      const std::vector<RiverLinkCell>& cells = d.riverLinks[l]->GetCells();
      for (int32_t k = 0; k < count; ++k) {
        const RiverLinkCell& cell = cells[k];
        records[k] =
            LinkRecord{cell.row, cell.col, cell.linkId, cell.owner, cell.rank, cell.position, cell.elevation};
      }
    }
    world.Broadcast(records.data(), records.size());
    if (d.rank == 0 || count < 1) continue;
    auto cells = std::make_unique<std::vector<RiverLinkCell>>();
    cells->reserve(count);
    for (const LinkRecord& record : records) {
      cells->push_back(RiverLinkCell{record.row, record.col, record.linkId, record.owner, record.rank,
                                     record.elevation, record.position});
    }
    auto link = std::make_unique<RiverLink>(records[0].linkId, records[0].rank);
    link->SetCells(std::move(cells));
    d.riverLinks.push_back(std::move(link));
  }
}

void Decomposition::MakeCellTables() {
  if (n > 1) world.Barrier();
  d.linkCellsByOwner.assign(n, {});
  for (const std::unique_ptr<RiverLink>& link : d.riverLinks) {
    for (const RiverLinkCell& cell : link->GetCells()) {
      if (cell.owner == d.rank) {
        if (d.ownCellsByLinkProcess.size() <= static_cast<size_t>(link->rank)) {
          d.ownCellsByLinkProcess.resize(link->rank + 1);
        }
        d.ownCellsByLinkProcess[link->rank].push_back(cell);
      }
      if (cell.rank == d.rank) d.linkCellsByOwner[cell.owner].push_back(cell);
    }
  }
}

void Decomposition::ShareBands() {
  if (n <= 1) return;
  world.Barrier();
  world.Broadcast(firstRows.data(), static_cast<size_t>(n));
  world.Broadcast(lastRows.data(), static_cast<size_t>(n));
}

// The rows of "MPIRegions" that each other process holds, from process 0.
void Decomposition::ShareRegionRows() {
  if (n <= 1) return;
  // Each band with its halo rows.
  std::vector<parallel::RowBand> bands(n);
  for (int32_t k = 1; k < n; ++k) {
    bands[k] = {firstRows[k] > 1 ? firstRows[k] - 1 : firstRows[k],
                lastRows[k] < d.nrows ? lastRows[k] + 1 : lastRows[k]};
  }
  if (d.rank != 0) bands[d.rank] = {d.decompositionFirstRow, d.decompositionLastRow};
  world.ScatterRows(regions, d.ncols, bands);
}

// The cells of every process, river cells included, counted on process 0.
void Decomposition::CountCells() {
  std::vector<int64_t>& counts = d.cellsPerProcessStore;
  std::fill(counts.begin(), counts.end(), 0);
  if (d.rank == 0) {
    for (int32_t r = 1; r <= d.nrows; ++r) {
      for (int32_t c = 1; c <= d.ncols; ++c) {
        if (regions[r][c] > d.nodata) ++counts[static_cast<int32_t>(regions[r][c])];
      }
    }
  }
  if (n > 1) world.Broadcast(counts.data(), static_cast<size_t>(n));
}

}  // namespace

void defaultini::CreateMPIRegions(int64_t*& cellCounts, std::vector<exchange_list_entry>*& sends,
                                  std::vector<exchange_list_entry>*& receives, int32_t& bandFirstRow,
                                  int32_t& bandLastRow) {
  Decomposition(*this).Run(bandFirstRow, bandLastRow);
  cellCounts = cellsPerProcessStore.data();
  sends = &sendListStore;
  receives = &receiveListStore;
}

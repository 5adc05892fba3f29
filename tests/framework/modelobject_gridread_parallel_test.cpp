// Run by the end-to-end tests on 2 and 3 MPI processes as well as on one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/mpi_environment.h"
#include "framework/diagstream.h"
#include "framework/modelobject.h"

namespace {

void Barrier() {
#ifdef KALVO_MPI
  MPI_Barrier(MPI_COMM_WORLD);
#endif
}

// A directory that all processes of the run share: made by process 0, named after its process id.
class SharedDir {
 public:
  SharedDir() : previous_(std::filesystem::current_path()) {
    long id = ::getpid();
#ifdef KALVO_MPI
    MPI_Bcast(&id, 1, MPI_LONG, 0, MPI_COMM_WORLD);
#endif
    path_ = std::filesystem::temp_directory_path() / ("kalvo_gridread_parallel_" + std::to_string(id));
    if (mpi_environment::Rank() == 0) {
      std::filesystem::remove_all(path_);
      std::filesystem::create_directories(path_);
    }
    Barrier();
    std::filesystem::current_path(path_);
  }
  ~SharedDir() {
    std::filesystem::current_path(previous_);
    Barrier();
    std::error_code ignored;
    if (mpi_environment::Rank() == 0) std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

constexpr int kCols = 5;
constexpr int kRows = 7;
double Value(int r, int c) {
  return r * 10 + c + 0.5;
}

// The grid in the three forms, written byte by byte.
void WriteGridFiles() {
  const double header[12] = {kCols, kRows, 0, 0, 1, -9999, 0, 0, 0, 0, 0, 0};
  FILE* doubles = std::fopen("grid.dbl", "wb");
  FILE* floats = std::fopen("grid.flt", "wb");
  FILE* text = std::fopen("grid.asc", "w");
  std::fprintf(text, "ncols %d\nnrows %d\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n", kCols,
               kRows);
  for (double h : header) {
    const float f = static_cast<float>(h);
    std::fwrite(&h, sizeof(double), 1, doubles);
    std::fwrite(&f, sizeof(float), 1, floats);
  }
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const double v = Value(r, c);
      const float f = static_cast<float>(v);
      std::fwrite(&v, sizeof(double), 1, doubles);
      std::fwrite(&f, sizeof(float), 1, floats);
      std::fprintf(text, "%g%c", v, c == kCols ? '\n' : ' ');
    }
  }
  std::fclose(doubles);
  std::fclose(floats);
  std::fclose(text);
}

TEST(ReadGridParallel, EveryProcessGetsTheRowsOfTheSerialRead) {
  SharedDir dir;
  const int rank = mpi_environment::Rank();
  const int size = mpi_environment::Size();
  if (rank == 0) WriteGridFiles();
  Barrier();

  // Bands in the order of the decomposition: the highest process holds the first rows.
  std::vector<int> first(size), last(size), owner(kRows + 1);
  int next = 1;
  for (int p = size - 1; p >= 0; --p) {
    const int position = size - 1 - p;
    first[p] = next;
    last[p] = next + kRows / size + (position < kRows % size ? 1 : 0) - 1;
    for (int r = first[p]; r <= last[p]; ++r) owner[r] = p;
    next = last[p] + 1;
  }

  std::ostringstream console;
  DiagStream diag(console, "parallel.xml", 4);
  std::vector<grid_list_entry> gridList(modelobject::kGridListSize);
  modelobject object(&diag, "run.ctl.intern", false, false, false, "", "", nullptr, nullptr, nullptr, 0,
                     nullptr);
  object.name = "parallel";
  object.gridList = gridList.data();
  object.ncols = kCols;
  object.nrows = kRows;
  object.firstRow = first[rank];
  object.lastRow = last[rank];
  object.cellsize = 1;

  // Hand-made decomposition by whole rows: owners, and the strips of every row.
  double** regions = object.matrix(1, kRows, 1, kCols, kRows);
  double** helper = object.matrix(1, kRows, 1, kCols, kRows);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) regions[r][c] = owner[r];
    if (rank == 0) {
      helper[r][1] = owner[r];  // process 0: (owner, length) pairs
      helper[r][2] = kCols;
    } else if (owner[r] == rank) {
      helper[r][1] = 1;  // others: (first column, length) of their own strips
      helper[r][2] = kCols;
    }
  }
  object.RegisterGrid(1, "zones.asc", regions, nullptr, 1, "zones", 0, 1, kRows);
  object.RegisterGrid(2, "regions.asc", regions, nullptr, 1, "MPIRegions", 0, 1, kRows);
  object.RegisterGrid(3, "helper.asc", helper, nullptr, 1, "MPIHelper", 0, 1, kRows);

  struct Case {
    const char* file;
    bool withHalo;
    bool wholeGrid;
  };
  // Binary grids without wholeGrid take the parallel read; text grids and wholeGrid the read on
  // process 0 and the distribution.
  const Case cases[] = {{"grid.dbl", false, false},
                        {"grid.flt", true, false},
                        {"grid.asc", false, false},
                        {"grid.asc", true, false},
                        {"grid.dbl", true, true}};
  for (const Case& c : cases) {
    double** grid = nullptr;
    try {
      object.ReadGrid(c.file, grid, 0, true, false, 0, false, c.wholeGrid, false, c.withHalo);
    } catch (int code) {
      ADD_FAILURE() << c.file << ": code " << code << " on process " << rank << "\n" << console.str();
      // The other processes would wait for this one in the next collective call.
#ifdef KALVO_MPI
      if (size > 1) MPI_Abort(MPI_COMM_WORLD, code);
#endif
      return;
    }
    int from = first[rank];
    int to = last[rank];
    if (c.withHalo && from > 1) --from;
    if (c.withHalo && to < kRows) ++to;
    if (c.wholeGrid && rank == 0) {
      from = 1;
      to = kRows;
    }
    const double header[] = {kCols, kRows, 0, 0, 1, -9999};
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(object.fileHeader[k], header[k - 1]) << c.file << " on " << rank;
    for (int r = 0; r <= kRows; ++r) {
      ASSERT_EQ(grid[r] != nullptr, r >= from && r <= to) << c.file << " row " << r << " on process " << rank;
      if (grid[r] == nullptr) continue;
      for (int col = 1; col <= kCols; ++col) {
        EXPECT_EQ(grid[r][col], Value(r, col)) << c.file << " row " << r << " on process " << rank;
      }
    }
    object.free_matrix(grid, from, to, 1, kCols);
  }
  for (int i = 1; i <= 3; ++i) object.ReleaseGrid(i);
  object.free_matrix(regions, 1, kRows, 1, kCols);
  object.free_matrix(helper, 1, kRows, 1, kCols);
}

}  // namespace

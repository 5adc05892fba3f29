// Reader of two-dimensional slices of netCDF variables, with their geometry, missing value and
// number of time steps. Files stay open for later reads until the reader is destroyed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DiagStream;
namespace netCDF {
class NcFile;
}

// Second choice of variable: the part after the last "/" or "\" without ".".
std::string NcInputVariableName(const std::string& name);

// One slice of a netCDF variable with the measures that came with it.
struct NcSlice {
  std::string file;            // the name cut to the file name
  std::vector<double> values;  // rows x cols, column by column from west to east, each from north to south
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t steps = 0;
  double xllcorner = 0;
  double yllcorner = 0;
  double cellsize = 0;
  double missingValue = 0;
  // What the file tells of its geometry: whether it has the coordinate variables "x" and "y", the
  // step between their values (NaN when they are not evenly spaced or hold one value; "y" negative
  // when descending) and the "default_cellsize" attribute (NaN without it).
  bool hasX = false;
  bool hasY = false;
  double xStep = 0;
  double yStep = 0;
  double defaultCellsize = 0;
  // Cells that hold the variable's fill value (read as missingValue).
  int64_t fillCells = 0;

  double Value(int32_t r, int32_t c) const { return values[static_cast<size_t>(c - 1) * rows + (r - 1)]; }
};

class NcGridReader {
 public:
  static constexpr size_t kMaxOpenFiles = 1000;

  explicit NcGridReader(DiagStream* diag);
  ~NcGridReader();

  NcGridReader(const NcGridReader&) = delete;
  NcGridReader& operator=(const NcGridReader&) = delete;

  // Reads slice sliceIndex of a variable. A name "file<variable>index" names the variable and the
  // slice (and is cut to the file name in place); otherwise the variable is found by the name.
  // values receives rows x cols values, column by column from west to east, each column from north
  // to south. xllcorner, yllcorner, cellsize and missingValue keep the caller's values where the
  // file gives none, except that cellsize is -1 when nothing gives it. Failures are FATAL entries
  // and codes 26 or 1100.
  void Read(std::string& name, int32_t sliceIndex, std::vector<double>& values, int32_t& rows, int32_t& cols,
            double& xllcorner, double& yllcorner, double& cellsize, double& missingValue, int32_t& steps);

  // As Read, into a slice whose measures and missing value start as the given ones. With
  // expectedRows and expectedCols above 0, a variable of another size is not read: the slice comes
  // back with its sizes and geometry and without values.
  NcSlice ReadSlice(const std::string& name, int32_t sliceIndex, double xllcorner, double yllcorner,
                    double cellsize, double missingValue, int32_t expectedRows = 0, int32_t expectedCols = 0);

  // Closes the file at path (any name of it) in every reader of the process, so that it can be
  // created or written; a later read opens it again.
  static void CloseEverywhere(const std::string& path);

  size_t OpenFileCount() const { return openFiles_.size(); }

 private:
  struct OpenFile {
    std::unique_ptr<netCDF::NcFile> file;
    std::string path;  // canonical
  };

  netCDF::NcFile& FileOf(const std::string& fileName);
  void ReadInto(NcSlice& slice, int32_t sliceIndex, int32_t expectedRows, int32_t expectedCols);
  void CloseFilesAt(const std::string& path);

  DiagStream* diag_;
  netCDF::NcFile* currentFile_ = nullptr;
  std::map<std::string, OpenFile> openFiles_;
};

// The path by which readers and writers of the process recognise one file.
std::string NcCanonicalPath(const std::string& name);

// Writer of grids and stacks into netCDF-4 files: one variable over ("t", "x", "y") per output name,
// a further time step at every later write of the same name in the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DiagStream;

// The netCDF file of an output name: the name with ".nc" appended.
std::string NcFileName(const std::string& name);
// The variable of an output or input name: the part after the last "/" or "\", cut before its
// first ".", without "_" and "-".
std::string NcVariableName(const std::string& name);

class NcGridWriter {
 public:
  explicit NcGridWriter(DiagStream* diag);
  ~NcGridWriter();

  NcGridWriter(const NcGridWriter&) = delete;
  NcGridWriter& operator=(const NcGridWriter&) = delete;

  void SetGeoreference(double xll, double yll, double cellSize);
  // Room for the ncols x nrows latitudes (longitudes), column by column from west to east, each
  // column from north to south, which the caller fills; kept from one write to the next.
  std::vector<double>& LatitudeValues(size_t cells);
  std::vector<double>& LongitudeValues(size_t cells);
  void RecordVariable(const std::string& fileName, const std::string& variableName);

  // Writes doubleValues (asDouble) or floatValues, nrows x ncols values in the order of
  // SetLatitude, as the next time step of variableName in fileName. The first write of a file by
  // this writer creates it anew. cellSize becomes the attribute "default_cellsize". Failures are
  // FATAL entries and code 26.
  void Write(bool asDouble, const double* doubleValues, const float* floatValues, const std::string& fileName,
             const std::string& variableName, double nodata, double cellSize, int32_t nrows, int32_t ncols);

  // Room for cells values of a write, kept for the next one, so that a write neither allocates
  // nor clears a whole grid; the contents are whatever the caller left there.
  double* DoubleValues(size_t cells);
  float* FloatValues(size_t cells);

  double xllcorner = 0;
  double yllcorner = 0;
  double cellsize = 1;

 private:
  bool Created(const std::string& fileName) const;
  bool Recorded(const std::string& fileName, const std::string& variableName) const;
  // Writes WARNING when another writer of this run has created the file, and claims it.
  void ClaimFile(const std::string& path);

  DiagStream* diag_;
  bool latitudeSet_ = false;
  bool longitudeSet_ = false;
  std::vector<double> latitudes_;
  std::vector<double> longitudes_;
  std::vector<std::string> createdFiles_;
  std::vector<std::string> writtenFiles_;
  std::vector<std::string> writtenVariables_;
  int64_t id_;
  std::unique_ptr<double[]> doubleValues_;
  size_t doubleCount_ = 0;
  std::unique_ptr<float[]> floatValues_;
  size_t floatCount_ = 0;
};

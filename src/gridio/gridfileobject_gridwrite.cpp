// Writing of grid files: text grids and binary float or double grids with their statistics header.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal.h"
#include "gridio/gridfileobject.h"
#include "common/sigint_guard.h"

namespace {

// A FILE opened for writing, closed when the owner leaves.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() {
    if (file != nullptr) std::fclose(file);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  bool Close() {
    FILE* open = file;
    file = nullptr;
    return open == nullptr || std::fclose(open) == 0;
  }
  FILE* file = nullptr;
};

// Appends value as printf's "%g" does.
void AppendValue(std::string& text, double value) {
  char digits[64];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value, std::chars_format::general, 6);
  text.append(digits, result.ptr);
}

// One call of WriteGrid or WriteGridClipped.
class GridWrite {
 public:
  GridWrite(GridFileObject& object, bool clipped) : object_(object), diag_(object.diag), clipped_(clipped) {}

  void Write(const std::string& fileName, double** grid, bool asText, bool asDouble, bool asNetcdf) {
    name_ = fileName;
    AddDefaultPath(object_.defaultOutputDirectory, name_);
    const char* mode = asNetcdf ? "netCDF" : asText ? "text" : "binary";
    if (name_.size() > kMaxFileNameLength) {
      throw Fatal(diag_, 26, "error creating ", name_, " for writing in ", mode,
                  " mode. (the name is longer than ", static_cast<int>(kMaxFileNameLength), " characters)");
    }
    if (asNetcdf) {
      WriteNetcdf(grid, asDouble);
      return;
    }
    output_.file = std::fopen(name_.c_str(), asText ? "w" : "wb");
    if (output_.file == nullptr)
      throw Fatal(diag_, 26, "error creating ", name_, " for writing in ", mode, " mode.");
    if (asText) {
      WriteText(grid);
    } else {
      WriteBinary(grid, asDouble);
    }
    if (std::fflush(output_.file) != 0) object_.WriteError(name_, 18);
    if (!output_.Close()) throw Fatal(diag_, 27, "error closing ", name_);
  }

  // One time step of the variable of the name in the name's netCDF file; no statistics.
  void WriteNetcdf(double** grid, bool asDouble) {
    if (!object_.ncWriter) {
      throw Fatal(diag_, 26, "error creating ", name_, ".nc: the netCDF writer of ", object_.name,
                  " is gone");
    }
    object_.PrepareNcWriter();
    const int32_t nrows = object_.nrows;
    const int32_t ncols = object_.ncols;
    const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
    std::vector<double> doubles(asDouble ? cells : 0);
    std::vector<float> floats(asDouble ? 0 : cells);
    for (int32_t r = 1; r <= nrows; ++r) {
      const double* row = grid != nullptr ? grid[r] : nullptr;
      for (int32_t c = 1; c <= ncols; ++c) {
        const double value = row != nullptr ? row[c] : object_.nodata;
        const size_t at = static_cast<size_t>(c - 1) * nrows + (r - 1);
        if (asDouble) {
          doubles[at] = value;
        } else {
          floats[at] = static_cast<float>(value);
        }
      }
    }
    object_.ncWriter->Write(asDouble, doubles.data(), floats.data(), NcFileName(name_), NcVariableName(name_),
                            object_.nodata, object_.cellsize, nrows, ncols);
  }

 private:
  // First and last column of the valid cells of row r; (1, ncols) when the object has no extents.
  row_extent_entry Extent(int32_t r) const {
    if (object_.rowExtents == nullptr) return row_extent_entry{1, object_.ncols};
    return object_.rowExtents[r];
  }

  // Sets the cells of row r outside its extent to nodata in the grid itself.
  void Clip(double* row, int32_t r) {
    const row_extent_entry extent = Extent(r);
    const double nodata = object_.nodata;
    if (extent.lastCol < 1) {
      for (int32_t c = 1; c <= object_.ncols; ++c) row[c] = nodata;
      return;
    }
    for (int32_t c = 1; c < extent.firstCol && c <= object_.ncols; ++c) row[c] = nodata;
    for (int32_t c = extent.lastCol + 1; c <= object_.ncols; ++c) row[c] = nodata;
  }

  void WriteText(double** grid) {
    FILE* file = output_.file;
    if (std::fprintf(
            file, "ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\ncellsize\t%lf\nnodata_value\t%lf\n",
            object_.ncols, object_.nrows, object_.xllcorner, object_.yllcorner, object_.cellsize,
            object_.nodata) < 0) {
      object_.WriteError(name_, 18);
    }
    // A missing row shows -9999 (WriteGridClipped: the model's nodata) in every column.
    std::string missing;
    AppendValue(missing, clipped_ ? object_.nodata : -9999.0);
    std::string line;
    for (int32_t r = 1; r <= object_.nrows; ++r) {
      double* row = grid != nullptr ? grid[r] : nullptr;
      if (row != nullptr && clipped_) Clip(row, r);
      line.clear();
      for (int32_t c = 1; c <= object_.ncols; ++c) {
        if (c > 1) line += '\t';
        if (row == nullptr) {
          line += missing;
        } else {
          AppendValue(line, row[c]);
        }
      }
      line += '\n';
      if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) object_.WriteError(name_, 18);
    }
  }

  void WriteBinary(double** grid, bool asDouble) {
    FILE* file = output_.file;
    double* header = object_.fileHeader;
    const int32_t ncols = object_.ncols;
    const double nodata = object_.nodata;
    header[1] = ncols;
    header[2] = object_.nrows;
    header[3] = object_.xllcorner;
    header[4] = object_.yllcorner;
    header[5] = object_.cellsize;
    header[6] = nodata;
    for (int k = 7; k <= 12; ++k) header[k] = 0;
    WriteHeaderValues(1, 12, asDouble);

    object_.ResetStatistics(nodata);
    std::vector<float> floats(asDouble ? 0 : ncols);
    const std::vector<double> missing(ncols, nodata);
    double** weights = object_.cellWeightGrid;
    for (int32_t r = 1; r <= object_.nrows; ++r) {
      double* row = grid != nullptr ? grid[r] : nullptr;
      const double* values = missing.data();
      if (row != nullptr) {
        if (clipped_) Clip(row, r);
        const row_extent_entry extent = Extent(r);
        if (extent.lastCol < 1) {
          for (int32_t c = 1; c <= ncols; ++c) object_.AddToStatistics(row[c], 1.0, r);
        } else {
          const double* weightRow = weights != nullptr ? weights[r] : nullptr;
          for (int32_t c = std::max(extent.firstCol, 1); c <= std::min(extent.lastCol, ncols); ++c) {
            object_.AddToStatistics(row[c], weightRow != nullptr ? weightRow[c] : 1.0, r);
          }
        }
        values = row + 1;
      }
      size_t written = 0;
      if (asDouble) {
        written = std::fwrite(values, sizeof(double), ncols, file);
      } else {
        for (int32_t c = 0; c < ncols; ++c) floats[c] = static_cast<float>(values[c]);
        written = std::fwrite(floats.data(), sizeof(float), ncols, file);
      }
      if (written != static_cast<size_t>(ncols)) object_.WriteError(name_, 18);
    }

    object_.GetStatistics(header[7], header[8], header[9], header[10], header[11], header[12]);
    if (std::fseek(file, 6 * (asDouble ? sizeof(double) : sizeof(float)), SEEK_SET) != 0) {
      object_.WriteError(name_, 18);
    }
    WriteHeaderValues(7, 12, asDouble);
  }

  // Header values first..last at the current position of the file.
  void WriteHeaderValues(int first, int last, bool asDouble) {
    const double* header = object_.fileHeader;
    const size_t count = static_cast<size_t>(last - first + 1);
    if (asDouble) {
      if (std::fwrite(header + first, sizeof(double), count, output_.file) != count)
        object_.WriteError(name_, 18);
      return;
    }
    for (int k = first; k <= last; ++k) {
      const float value = static_cast<float>(header[k]);
      if (std::fwrite(&value, sizeof(float), 1, output_.file) != 1) object_.WriteError(name_, 18);
    }
  }

  GridFileObject& object_;
  DiagStream* diag_;
  bool clipped_;
  std::string name_;
  OutputFile output_;
};

}  // namespace

void GridFileObject::PrepareNcWriter() {
  ncWriter->SetGeoreference(xllcorner, yllcorner, cellsize);
  const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
  for (const char* identifier : {"latitude", "longitude"}) {
    const int32_t index = FindGrid(identifier, true);
    if (index <= 0 || gridList[index].grid == nullptr) continue;
    double** grid = gridList[index].grid;
    // Column by column, each column from north to south; rows not held as nodata.
    std::vector<double> values(cells);
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        values[static_cast<size_t>(c - 1) * nrows + (r - 1)] = grid[r] != nullptr ? grid[r][c] : nodata;
      }
    }
    if (std::string_view(identifier) == "latitude") {
      ncWriter->SetLatitude(values);
    } else {
      ncWriter->SetLongitude(values);
    }
  }
}

void GridFileObject::WriteGrid(const std::string& fileName, double** grid, bool asText, bool asDouble,
                            bool asNetcdf) {
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::InstallHandler);
  GridWrite(*this, false).Write(fileName, grid, asText, asDouble, asNetcdf);
}

void GridFileObject::WriteGridClipped(const std::string& fileName, double** grid, bool asText, bool asDouble,
                                   bool asNetcdf) {
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::InstallHandler);
  GridWrite(*this, true).Write(fileName, grid, asText, asDouble, asNetcdf);
}

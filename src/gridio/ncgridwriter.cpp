/*
 * Stores grids as time steps in netCDF-4 files, opening and closing the file within a single
 * Write. Write takes one of three paths: the first write of a file by this writer creates it with
 * its coordinates, a variable written before gains a step at the end of "t", and a new variable
 * joins at step 0. The writer's own name lists choose the path, while a mutex-guarded registry
 * shared by the process shows when one writer takes over another's file. Georeference, latitudes
 * and longitudes reach a file only at its creation, so they must be set before.
 */
#include "gridio/ncgridwriter.h"

#include <ncException.h>
#include <ncFile.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <netcdf>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "gridio/ncgridreader.h"

namespace {

constexpr int kDeflateLevel = 3;

// The file each writer of the process has created in this run, by canonical path.
struct CreatedFileRegistry {
  std::mutex mutex;
  std::map<std::string, int64_t> creators;
  // Ids are counted up and not reused, so a new writer is not mistaken for a destroyed one, as
  // could happen with addresses.
  int64_t nextId = 1;
};

CreatedFileRegistry& Registry() {
  static CreatedFileRegistry registry;
  return registry;
}

// Deflate without shuffle.
void Compress(const netCDF::NcVar& variable) {
  // netCDF fixes the filters of a variable once data is written, so this has to come between
  // addVar and putVar.
  variable.setCompression(false, true, kDeflateLevel);
}

}  // namespace

std::string NcFileName(const std::string& name) {
  return name + ".nc";
}

std::string NcVariableName(const std::string& name) {
  // The directory goes first, so a dot in it does no harm: "out.d/run_1-a.sum.asc" becomes
  // "run_1-a.sum.asc", then "run_1-a", then "run1a".
  const size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  std::erase_if(base, [](char c) { return c == '_' || c == '-'; });
  return base;
}

NcGridWriter::NcGridWriter(DiagStream* diag) : diag_(diag) {
  CreatedFileRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  id_ = registry.nextId++;
}

NcGridWriter::~NcGridWriter() {
  CreatedFileRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  // Drops just the files this writer still holds; one that another writer has claimed since stays
  // with that writer.
  std::erase_if(registry.creators, [this](const auto& entry) { return entry.second == id_; });
}

// Grows only: a smaller request gets the same block, a larger one a new uninitialised block, which
// invalidates earlier pointers and loses their contents.
double* NcGridWriter::DoubleValues(size_t cells) {
  if (doubleCount_ < cells) {
    doubleValues_.reset(new double[cells]);
    doubleCount_ = cells;
  }
  return doubleValues_.get();
}

float* NcGridWriter::FloatValues(size_t cells) {
  if (floatCount_ < cells) {
    floatValues_.reset(new float[cells]);
    floatCount_ = cells;
  }
  return floatValues_.get();
}

void NcGridWriter::SetGeoreference(double xll, double yll, double cellSize) {
  xllcorner = xll;
  yllcorner = yll;
  cellsize = cellSize;
}

// From this call on, Write rejects a grid whose cell count differs from the size last asked for
// here, on later time steps too.
std::vector<double>& NcGridWriter::LatitudeValues(size_t cells) {
  latitudes_.resize(cells);
  latitudeSet_ = true;
  return latitudes_;
}

std::vector<double>& NcGridWriter::LongitudeValues(size_t cells) {
  longitudes_.resize(cells);
  longitudeSet_ = true;
  return longitudes_;
}

void NcGridWriter::RecordVariable(const std::string& fileName, const std::string& variableName) {
  writtenFiles_.push_back(fileName);
  writtenVariables_.push_back(variableName);
}

bool NcGridWriter::Created(const std::string& fileName) const {
  return std::find(createdFiles_.begin(), createdFiles_.end(), fileName) != createdFiles_.end();
}

bool NcGridWriter::Recorded(const std::string& fileName, const std::string& variableName) const {
  for (size_t i = 0; i < writtenFiles_.size(); ++i) {
    if (writtenFiles_[i] == fileName && writtenVariables_[i] == variableName) return true;
  }
  return false;
}

void NcGridWriter::ClaimFile(const std::string& path) {
  CreatedFileRegistry& registry = Registry();
  bool clobbers = false;
  {
    std::lock_guard lock(registry.mutex);
    // If writer 1 holds the path and writer 2 claims it, try_emplace leaves the 1 in place,
    // clobbers becomes true and the entry then turns to 2.
    auto [entry, added] = registry.creators.try_emplace(path, id_);
    clobbers = !added && entry->second != id_;
    entry->second = id_;
  }
  if (clobbers) {
    Report(diag_, "WARNING: ", path,
           " was created earlier in this run by another object; it is created anew and the time steps "
           "written before are lost");
  }
}

void NcGridWriter::Write(bool asDouble, const double* doubleValues, const float* floatValues,
                         const std::string& fileName, const std::string& variableName, double nodata,
                         double cellSize, int32_t nrows, int32_t ncols) {
  using namespace netCDF;
  auto fail = [&](const std::string& message) {
    return Fatal(diag_, error_code::kGridFileWrite, "error creating ", fileName,
                 " for writing in netCDF: ", message);
  };
  if (nrows < 1 || ncols < 1)
    throw fail("a grid of " + std::to_string(nrows) + " x " + std::to_string(ncols) + " cells");
  if ((asDouble && doubleValues == nullptr) || (!asDouble && floatValues == nullptr))
    throw fail("no values given");
  // Widened before the product: 50000 x 50000 cells are 2500000000, beyond the int32_t limit of
  // 2147483647.
  const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
  if (latitudeSet_ && latitudes_.size() != cells) {
    throw fail(std::to_string(latitudes_.size()) + " latitudes for " + std::to_string(cells) + " cells");
  }
  if (longitudeSet_ && longitudes_.size() != cells) {
    throw fail(std::to_string(longitudes_.size()) + " longitudes for " + std::to_string(cells) + " cells");
  }
  const size_t columns = static_cast<size_t>(ncols);
  const size_t rows = static_cast<size_t>(nrows);
  // Values of one time step at step.
  auto putValues = [&](const NcVar& variable, size_t step) {
    const std::vector<size_t> start = {step, 0, 0};
    // The last dimension varies fastest, so 3 rows and 4 columns give the count {1, 4, 3}, and the
    // value of column c and row r, both from 0, lies at c * 3 + r.
    const std::vector<size_t> count = {1, columns, rows};
    if (asDouble) {
      variable.putVar(start, count, doubleValues);
    } else {
      variable.putVar(start, count, floatValues);
    }
  };
  auto addGridVariable = [&](NcFile& file, const NcDim& t, const NcDim& x, const NcDim& y) {
    const NcType type = asDouble ? NcType(ncDouble) : NcType(ncFloat);
    NcVar variable = file.addVar(variableName, type, std::vector<NcDim>{t, x, y});
    Compress(variable);
    variable.putAtt("missing_value", ncDouble, nodata);
    return variable;
  };

  try {
    const std::string path = NcCanonicalPath(fileName);
    // A reader that holds the file open would keep its old content or block the write.
    NcGridReader::CloseEverywhere(path);
    if (!Created(fileName)) {
      ClaimFile(path);
      createdFiles_.push_back(fileName);
      RecordVariable(fileName, variableName);
      // Replaces a file that already exists; the netCDF-4 format is needed for the deflate filter.
      NcFile file(fileName, NcFile::replace, NcFile::nc4);
      const NcDim x = file.addDim("x", columns);
      const NcDim y = file.addDim("y", rows);
      // Without a size the dimension is unlimited, which lets later writes add steps.
      const NcDim t = file.addDim("t");
      std::vector<double> coordinates(columns);
      for (size_t i = 0; i < columns; ++i) coordinates[i] = xllcorner + static_cast<double>(i) * cellsize;
      NcVar xVariable = file.addVar("x", ncDouble, x);
      Compress(xVariable);
      xVariable.putAtt("units", "m East of reference point");
      xVariable.putVar(coordinates.data());
      coordinates.resize(rows);
      // Row 0 is the northernmost: with 3 rows, yllcorner 100 and cellsize 10 the values are 120,
      // 110, 100.
      for (size_t i = 0; i < rows; ++i)
        coordinates[i] = yllcorner + static_cast<double>(rows - 1 - i) * cellsize;
      NcVar yVariable = file.addVar("y", ncDouble, y);
      Compress(yVariable);
      yVariable.putAtt("units", "m North of reference point");
      yVariable.putVar(coordinates.data());
      NcVar tVariable = file.addVar("t", ncDouble, t);
      tVariable.putVar(std::vector<size_t>{0}, 0.0);
      auto putField = [&](const char* name, const char* units, const std::vector<double>& values) {
        NcVar field = file.addVar(name, ncDouble, std::vector<NcDim>{x, y});
        Compress(field);
        field.putAtt("units", units);
        field.putVar(std::vector<size_t>{0, 0}, std::vector<size_t>{columns, rows}, values.data());
      };
      if (latitudeSet_) putField("lat", "degrees north", latitudes_);
      if (longitudeSet_) putField("lon", "degrees east", longitudes_);
      NcVar variable = addGridVariable(file, t, x, y);
      // Takes the cellSize argument, while the coordinates above use the member cellsize;
      // variables added later do not get this attribute.
      variable.putAtt("default_cellsize", ncDouble, cellSize);
      putValues(variable, 0);
      // Closed explicitly, so that an error at closing throws and is reported; a destructor could
      // not pass it on.
      file.close();
    } else if (Recorded(fileName, variableName)) {
      NcFile file(fileName, NcFile::write);
      // The length of "t" is the first free index: after steps 0 and 1 it is 2. It must be read
      // before the next line, whose write lengthens "t".
      const size_t step = file.getDim("t").getSize();
      file.getVar("t").putVar(std::vector<size_t>{step}, static_cast<double>(step));
      const NcVar variable = file.getVar(variableName);
      if (variable.isNull()) throw fail("the file holds no variable " + variableName);
      putValues(variable, step);
      file.close();
    } else {
      RecordVariable(fileName, variableName);
      NcFile file(fileName, NcFile::write);
      const NcDim t = file.getDim("t");
      const NcDim x = file.getDim("x");
      const NcDim y = file.getDim("y");
      if (t.isNull() || x.isNull() || y.isNull())
        throw fail("the file lacks a dimension \"t\", \"x\" or \"y\"");
      // Step 0 has had its "t" value since the file was created, so none is written here.
      putValues(addGridVariable(file, t, x, y), 0);
      file.close();
    }
  } catch (const exceptions::NcException& e) {
    throw fail(e.what());
  }
}

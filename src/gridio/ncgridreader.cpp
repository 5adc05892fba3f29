#include "gridio/ncgridreader.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <netcdf>
#include <set>
#include <stdexcept>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "gridio/ncgridwriter.h"

namespace {

// Every reader of the process, so that a writer can close a file in all of them.
struct ReaderRegistry {
  std::mutex mutex;
  std::set<NcGridReader*> readers;
};

ReaderRegistry& Readers() {
  static ReaderRegistry registry;
  return registry;
}

// A file whose dimension names cannot be matched to the grid; reported like a library error.
class LayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool IsCoordinateName(const std::string& name) {
  return name == "x" || name == "y" || name == "t";
}

// Values of a one-dimensional coordinate variable, whole numbers (fractions dropped).
std::vector<double> WholeCoordinates(const netCDF::NcVar& variable, size_t count) {
  std::vector<double> values(count);
  if (count > 0) variable.getVar(std::vector<size_t>{0}, std::vector<size_t>{count}, values.data());
  for (double& value : values) value = std::trunc(value);
  return values;
}

}  // namespace

std::string NcInputVariableName(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::erase(base, '.');
  return base;
}

std::string NcCanonicalPath(const std::string& name) {
  std::error_code error;
  const std::filesystem::path path =
      std::filesystem::weakly_canonical(std::filesystem::absolute(name, error), error);
  return error ? name : path.string();
}

NcGridReader::NcGridReader(DiagStream* diag) : diag_(diag) {
  ReaderRegistry& registry = Readers();
  std::lock_guard lock(registry.mutex);
  registry.readers.insert(this);
}

NcGridReader::~NcGridReader() {
  {
    ReaderRegistry& registry = Readers();
    std::lock_guard lock(registry.mutex);
    registry.readers.erase(this);
  }
  currentFile_ = nullptr;
  openFiles_.clear();  // each file is closed by its handle
}

void NcGridReader::CloseEverywhere(const std::string& path) {
  ReaderRegistry& registry = Readers();
  std::lock_guard lock(registry.mutex);
  for (NcGridReader* reader : registry.readers) reader->CloseFilesAt(path);
}

void NcGridReader::CloseFilesAt(const std::string& path) {
  for (auto entry = openFiles_.begin(); entry != openFiles_.end();) {
    if (entry->second.path != path) {
      ++entry;
      continue;
    }
    if (currentFile_ == entry->second.file.get()) currentFile_ = nullptr;
    entry = openFiles_.erase(entry);
  }
}

netCDF::NcFile& NcGridReader::FileOf(const std::string& fileName) {
  auto found = openFiles_.find(fileName);
  if (found != openFiles_.end()) return *found->second.file;
  if (openFiles_.size() >= kMaxOpenFiles) {
    throw Fatal(diag_, error_code::kTooManyNetCdfFiles, "more than ", static_cast<int>(kMaxOpenFiles),
                " different netCDF files can not be hold open at the same time. If you read time series of "
                "input grids from netCDF, please put all the single nc files into one large file or into "
                "some groups of files");
  }
  OpenFile entry{std::make_unique<netCDF::NcFile>(fileName, netCDF::NcFile::read), NcCanonicalPath(fileName)};
  return *openFiles_.emplace(fileName, std::move(entry)).first->second.file;
}

NcSlice NcGridReader::ReadSlice(const std::string& name, int32_t sliceIndex, double xllcorner,
                                double yllcorner, double cellsize, double missingValue) {
  NcSlice slice;
  slice.file = name;
  slice.xllcorner = xllcorner;
  slice.yllcorner = yllcorner;
  slice.cellsize = cellsize;
  slice.missingValue = missingValue;
  Read(slice.file, sliceIndex, slice.values, slice.rows, slice.cols, slice.xllcorner, slice.yllcorner,
       slice.cellsize, slice.missingValue, slice.steps);
  return slice;
}

void NcGridReader::Read(std::string& name, int32_t sliceIndex, std::vector<double>& values, int32_t& rows,
                        int32_t& cols, double& xllcorner, double& yllcorner, double& cellsize,
                        double& missingValue, int32_t& steps) {
  using namespace netCDF;
  // 1. "file<variable>index"
  std::string variableName;
  const size_t open = name.find('<');
  const size_t close = name.find('>');
  if (open != std::string::npos && close != std::string::npos && open > 0 && close > open) {
    variableName = name.substr(open + 1, close - open - 1);
    sliceIndex = static_cast<int32_t>(std::strtol(name.substr(close + 1, 10).c_str(), nullptr, 10));
    name.resize(open);
  }
  const std::string& fileName = name;
  auto fail = [&](const std::string& message) {
    return Fatal(diag_, error_code::kNetCdfRead, "exception occured when reading from netCDF file ", fileName,
                 ". Internal message is: ", message);
  };

  try {
    // 2. the file, opened once
    currentFile_ = &FileOf(fileName);
    const NcFile& file = *currentFile_;

    // 4. the variable
    NcVar variable;
    std::string tried;
    if (!variableName.empty()) {
      tried = variableName;
      variable = file.getVar(tried);
    } else {
      tried = NcVariableName(fileName);
      variable = file.getVar(tried);
      if (variable.isNull()) {
        tried = NcInputVariableName(fileName);
        variable = file.getVar(tried);
      }
      if (variable.isNull()) {
        // The first grid variable by name; coordinate fields such as "lat" have fewer dimensions.
        for (const auto& [candidateName, candidate] : file.getVars()) {
          if (IsCoordinateName(candidateName) || candidate.getDimCount() != 3) continue;
          Report(diag_, "INFO: ",
                 "netcdf input file names should be provided as filename<varname>timestep (example: "
                 "\"temperature.nc<tair>12\").");
          variable = candidate;
          break;
        }
      }
    }
    if (variable.isNull()) {
      throw Fatal(diag_, error_code::kNetCdfRead, "cannot find variable \"", tried, "\" in file \"", fileName,
                  "\" for reading from netCDF.");
    }

    // 3. sizes: the variable's own dimensions, time first, then "x" and "y" in either order
    if (variable.getDimCount() != 3) {
      throw LayoutError("variable " + variable.getName() + " has " + std::to_string(variable.getDimCount()) +
                        " dimensions, expected three (time, x, y)");
    }
    const std::string second = variable.getDim(1).getName();
    const std::string third = variable.getDim(2).getName();
    const bool columnsFirst = second == "x";
    if (!((second == "x" && third == "y") || (second == "y" && third == "x"))) {
      throw LayoutError("the dimensions of variable " + variable.getName() + " are (" +
                        variable.getDim(0).getName() + ", " + second + ", " + third +
                        "), expected (t, x, y) or (t, y, x)");
    }
    const size_t columnCount = variable.getDim(columnsFirst ? 1 : 2).getSize();
    const size_t rowCount = variable.getDim(columnsFirst ? 2 : 1).getSize();
    const size_t stepCount = variable.getDim(0).getSize();
    constexpr size_t kLimit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (columnCount > kLimit || rowCount > kLimit || stepCount > kLimit) {
      throw LayoutError("dimensions too large for a grid");
    }
    cols = static_cast<int32_t>(columnCount);
    rows = static_cast<int32_t>(rowCount);
    steps = static_cast<int32_t>(stepCount);
    if (sliceIndex < 0 || static_cast<size_t>(sliceIndex) >= stepCount) {
      throw LayoutError("time step " + std::to_string(sliceIndex) + " of variable " + variable.getName() +
                        " does not exist (the file holds " + std::to_string(stepCount) + ")");
    }

    // 5. attributes
    double scale = 1;
    double offset = 0;
    cellsize = -1;
    for (const auto& [attributeName, attribute] : variable.getAtts()) {
      double* target = nullptr;
      if (attributeName.find("scale_factor") != std::string::npos) {
        target = &scale;
      } else if (attributeName.find("add_offset") != std::string::npos) {
        target = &offset;
      } else if (attributeName.find("missing_value") != std::string::npos) {
        target = &missingValue;
      } else if (attributeName.find("default_cellsize") != std::string::npos) {
        target = &cellsize;
      }
      if (target == nullptr) continue;
      const size_t length = attribute.getAttLength();
      if (length == 0) continue;
      std::vector<double> attributeValues(length);
      attribute.getValues(attributeValues.data());
      *target = attributeValues[0];
    }

    // 6. rows: "y" descending (north first) keeps the file order, ascending reverses it
    bool reversed = true;
    const NcVar yVariable = file.getVar("y");
    if (!yVariable.isNull()) {
      const std::vector<double> y = WholeCoordinates(yVariable, rowCount);
      if (rowCount == 1) {
        yllcorner = y[0];
        if (cellsize < 0) cellsize = 10;
      } else if (y[1] < y[0]) {
        yllcorner = y[rowCount - 1];
        if (cellsize < 0) cellsize = y[0] - y[1];
        reversed = false;
      } else {
        yllcorner = y[0];
        if (cellsize < 0) cellsize = y[1] - y[0];
      }
    }
    // 7. columns
    const NcVar xVariable = file.getVar("x");
    if (!xVariable.isNull() && columnCount > 0) xllcorner = WholeCoordinates(xVariable, 1)[0];

    // 8. the slice, unpacked; a missing value is recognised before unpacking and stays as it is
    const size_t cells = rowCount * columnCount;
    const std::vector<size_t> start = {static_cast<size_t>(sliceIndex), 0, 0};
    const std::vector<size_t> count = {1, columnsFirst ? columnCount : rowCount,
                                       columnsFirst ? rowCount : columnCount};
    std::vector<double> raw(cells);
    if (variable.getType() == ncDouble) {
      variable.getVar(start, count, raw.data());
      for (double& value : raw) {
        if (value != missingValue) value = value * scale + offset;
      }
    } else {
      std::vector<float> narrow(cells);
      variable.getVar(start, count, narrow.data());
      const float narrowMissing = static_cast<float>(missingValue);
      for (size_t i = 0; i < cells; ++i) {
        const double value = narrow[i];
        raw[i] =
            (value == missingValue || narrow[i] == narrowMissing) ? missingValue : value * scale + offset;
      }
    }

    // 9. column by column from west to east, each column from north to south
    values.assign(cells, 0);
    for (size_t c = 0; c < columnCount; ++c) {
      for (size_t r = 0; r < rowCount; ++r) {
        const size_t fileRow = reversed ? rowCount - 1 - r : r;
        values[c * rowCount + r] =
            columnsFirst ? raw[c * rowCount + fileRow] : raw[fileRow * columnCount + c];
      }
    }
  } catch (const exceptions::NcException& e) {
    throw fail(e.what());
  } catch (const LayoutError& e) {
    throw fail(e.what());
  }
}

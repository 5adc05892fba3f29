/*
 * Reads one time step of a three-dimensional netCDF variable and turns it into a grid with corner,
 * cell size and missing value. Read calls ReadSlice, which puts the caller's defaults into an
 * NcSlice and passes it to ReadInto. There the name is split, FileOf supplies the open file, and
 * variable, sizes, attributes, coordinates and cells follow in that order, because later steps use
 * earlier results. Files stay open in openFiles_ between calls, and currentFile_ points into that
 * map. All readers are listed in one registry, guarded by a mutex, through which CloseEverywhere
 * reaches their open files.
 */
#include "gridio/ncgridreader.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <netcdf>
#include <netcdf.h>
#include <new>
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

// The registry is built on first use, inside the constructor of the first reader. A reader with
// static lifetime is therefore destroyed before the registry, and its destructor can still
// unregister.
ReaderRegistry& Readers() {
  static ReaderRegistry registry;
  return registry;
}

// A file whose dimension names cannot be matched to the grid; reported like a library error.
class LayoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// These names hold axis values, so the search for a grid variable in ReadInto passes over them
// even if they had three dimensions.
bool IsCoordinateName(const std::string& name) {
  return name == "x" || name == "y" || name == "t";
}

// Values of a one-dimensional coordinate variable as they stand in the file.
std::vector<double> Coordinates(const netCDF::NcVar& variable, size_t count) {
  std::vector<double> values(count);
  if (count > 0) variable.getVar(std::vector<size_t>{0}, std::vector<size_t>{count}, values.data());
  return values;
}

// The step between evenly spaced values; NaN for fewer than two values or uneven steps.
double EvenStep(const std::vector<double>& values) {
  // The sign of the step is kept, so values that descend give a negative step. The tolerance is
  // relative: 0, 50, 100.00001 differs by 0.00001, within 0.00005, and gives 50, while 0, 50, 101
  // gives NaN.
  if (values.size() < 2) return std::numeric_limits<double>::quiet_NaN();
  const double step = values[1] - values[0];
  const double tolerance = 1e-6 * std::fabs(step);
  for (size_t i = 2; i < values.size(); ++i) {
    // The negated comparison also catches NaN among the values: any comparison with NaN is false,
    // so such a list counts as uneven.
    if (!(std::fabs(values[i] - values[i - 1] - step) <= tolerance)) return std::numeric_limits<double>::quiet_NaN();
  }
  return step;
}

// The bytes that a classic-format file (CDF-1, CDF-2 or CDF-5) must hold by its header: the end of
// the data of its last variable. 0 when the header cannot be followed (the library reports it) or
// the record count is not given (streaming).
class ClassicHeader {
 public:
  explicit ClassicHeader(const std::string& fileName) : fileName_(fileName) {}

  // The header is read in growing pieces from the start: it is small beside the data.
  uint64_t DataEnd() {
    // Limits grow as 65536, 262144, 1048576 and so on. Running off the end of a piece throws
    // std::out_of_range, which means "try again with more"; Walk then starts over from the first
    // byte.
    for (size_t limit = size_t(1) << 16;; limit *= 4) {
      std::ifstream input(fileName_, std::ios::binary);
      bytes_.resize(limit);
      input.read(bytes_.data(), static_cast<std::streamsize>(limit));
      bytes_.resize(static_cast<size_t>(input.gcount()));
      try {
        return Walk();
      } catch (const std::out_of_range&) {
        // A short read shows that no more bytes exist, so a larger piece cannot help. An unknown
        // type code also throws std::out_of_range and ends here with 0 once the file is exhausted.
        if (bytes_.size() < limit) return 0;  // the whole file was read
      }
    }
  }

 private:
  // Numbers in the header are big-endian, so the first byte is the most significant: 00 00 01 02
  // gives 258. The bounds check comes before any byte is touched, and position_ moves only on
  // success.
  uint64_t Unsigned(size_t width) {
    if (position_ + width > bytes_.size()) throw std::out_of_range("header");
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[position_ + i]);
    position_ += width;
    return value;
  }
  void Skip(uint64_t count) {
    // position_ never exceeds the buffer size, so the subtraction cannot wrap, whereas adding a
    // huge count from the header to position_ could.
    if (count > bytes_.size() - position_) throw std::out_of_range("header");
    position_ += static_cast<size_t>(count);
  }
  // Names, attribute values and record parts are filled up to a multiple of four bytes: 5 becomes
  // 8, and 8 stays 8.
  static uint64_t Padded(uint64_t count) { return (count + 3) / 4 * 4; }
  static uint64_t TypeSize(uint64_t type) {
    switch (type) {
      case NC_BYTE: case NC_CHAR: case NC_UBYTE: return 1;
      case NC_SHORT: case NC_USHORT: return 2;
      case NC_INT: case NC_FLOAT: case NC_UINT: return 4;
      case NC_DOUBLE: case NC_INT64: case NC_UINT64: return 8;
      default: throw std::out_of_range("type");
    }
  }
  void SkipName() { Skip(Padded(Unsigned(count_))); }
  void SkipAttributes() {
    // The tag is read merely to move past it; an absent list has a count of 0, so the loop below
    // handles both cases.
    Unsigned(4);  // NC_ATTRIBUTE or ABSENT
    const uint64_t attributes = Unsigned(count_);
    for (uint64_t a = 0; a < attributes; ++a) {
      SkipName();
      const uint64_t type = Unsigned(4);
      const uint64_t values = Unsigned(count_);
      Skip(Padded(values * TypeSize(type)));
    }
  }

  // Follows the header field by field in the order the format lays down. No field can be left out,
  // since the place of each one depends on the lengths of those before it.
  uint64_t Walk() {
    if (bytes_.size() < 4) return 0;
    const int version = bytes_[3];
    // CDF-5 stores counts and lengths in 8 bytes, the older formats in 4. File offsets are 4 bytes
    // in CDF-1 and 8 in the other two, hence the separate width for begin.
    count_ = version == 5 ? 8 : 4;
    const size_t beginWidth = version == 1 ? 4 : 8;
    position_ = 4;
    const uint64_t records = Unsigned(count_);
    // All bits set marks a record count that was not filled in. Returning 0 makes the size test in
    // FileOf pass, as no size is below 0.
    if (records == (count_ == 8 ? UINT64_MAX : 0xFFFFFFFFu)) return 0;
    Unsigned(4);  // NC_DIMENSION or ABSENT
    // Variables refer to dimensions by their position in this list, so the order of the header
    // must be kept.
    std::vector<uint64_t> dimensions(Unsigned(count_));
    for (uint64_t& length : dimensions) {
      SkipName();
      length = Unsigned(count_);
    }
    SkipAttributes();
    Unsigned(4);  // NC_VARIABLE or ABSENT
    const uint64_t variables = Unsigned(count_);
    struct Variable {
      bool record;
      uint64_t bytes;  // of one record, or of the whole variable
      uint64_t begin;
    };
    std::vector<Variable> list;
    uint64_t recordBytes = 0;
    for (uint64_t v = 0; v < variables; ++v) {
      SkipName();
      const uint64_t rank = Unsigned(count_);
      uint64_t cells = 1;
      bool record = false;
      for (uint64_t d = 0; d < rank; ++d) {
        const uint64_t id = Unsigned(count_);
        if (id >= dimensions.size()) return 0;
        // The record dimension is stored with length 0. It is left out of the product, so cells
        // counts one record; a variable of rank 0 keeps cells at 1.
        if (dimensions[id] == 0) {
          record = d == 0;
        } else {
          cells *= dimensions[id];
        }
      }
      SkipAttributes();
      const uint64_t bytes = cells * TypeSize(Unsigned(4));
      Unsigned(count_);  // vsize, which may be cut for large variables
      const uint64_t begin = Unsigned(beginWidth);
      list.push_back({record, bytes, begin});
      // One record of the file holds a padded part of each record variable in turn; their sum is
      // the distance between two records of the same variable.
      if (record) recordBytes += Padded(bytes);
    }
    size_t recordVariables = 0;
    for (const Variable& variable : list) recordVariables += variable.record ? 1 : 0;
    // Starting from the end of the header means that a file without any data must still hold its
    // complete header.
    uint64_t end = position_;
    for (const Variable& variable : list) {
      if (!variable.record) {
        end = std::max(end, variable.begin + variable.bytes);
      } else if (records > 0) {
        // A single record variable's records follow each other unpadded.
        const uint64_t stride = recordVariables == 1 ? variable.bytes : recordBytes;
        // The last record needs its own bytes but no padding after them. With begin 100, 10
        // records and a single variable of 6 bytes per record, the end is 100 + 9 * 6 + 6 = 160;
        // beside a second variable of 8 bytes the stride would be 8 + 8 = 16.
        end = std::max(end, variable.begin + (records - 1) * stride + variable.bytes);
      }
    }
    return end;
  }

  std::string fileName_;
  std::vector<char> bytes_;
  size_t position_ = 0;
  size_t count_ = 4;
};

// Bytes of memory of the machine; 0 when unknown.
uint64_t MachineMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

// The slice index after ">": the digits of a whole number from 0, nothing else.
bool ParseSliceIndex(const std::string& text, int32_t& index) {
  // Nine digits reach at most 999999999, which fits in int32_t, so the loop cannot overflow.
  // Leading zeros are accepted ("007" gives 7), and index is left untouched on failure.
  if (text.empty() || text.size() > 9) return false;
  int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  index = value;
  return true;
}

}  // namespace

// Drops the directory, with either kind of slash, and removes the dots: "data/tair.v1.nc" gives
// "tairv1nc". ReadInto tries this as a variable name when the caller named none.
std::string NcInputVariableName(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::erase(base, '.');
  return base;
}

// Gives different spellings of one file the same path, so that they can be compared as strings.
// The file need not exist; if the path cannot be resolved, the name comes back as given.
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

// The reader leaves the registry first, under the lock, so that CloseEverywhere cannot reach it
// while its files are being closed.
NcGridReader::~NcGridReader() {
  {
    ReaderRegistry& registry = Readers();
    std::lock_guard lock(registry.mutex);
    registry.readers.erase(this);
  }
  currentFile_ = nullptr;
  openFiles_.clear();  // each file is closed by its handle
}

// The path is compared with stored results of NcCanonicalPath, so it must be in that form. The
// lock is held over the whole loop, which keeps readers from being added or removed meanwhile.
void NcGridReader::CloseEverywhere(const std::string& path) {
  ReaderRegistry& registry = Readers();
  std::lock_guard lock(registry.mutex);
  for (NcGridReader* reader : registry.readers) reader->CloseFilesAt(path);
}

// Matches on the canonical path and not on the map key, because one file may be open under several
// spellings such as "a.nc" and "./a.nc". A later read of the file opens it again through FileOf.
void NcGridReader::CloseFilesAt(const std::string& path) {
  for (auto entry = openFiles_.begin(); entry != openFiles_.end();) {
    if (entry->second.path != path) {
      ++entry;
      continue;
    }
    // currentFile_ does not own the file, so it must be cleared before the erase destroys what it
    // points to.
    if (currentFile_ == entry->second.file.get()) currentFile_ = nullptr;
    entry = openFiles_.erase(entry);
  }
}

// Returns the file open under exactly this spelling or opens it. Another spelling of the same file
// gets its own handle and counts towards kMaxOpenFiles as well. The limit is tested after the
// lookup, so files already open stay usable when it is reached.
netCDF::NcFile& NcGridReader::FileOf(const std::string& fileName) {
  auto found = openFiles_.find(fileName);
  if (found != openFiles_.end()) return *found->second.file;
  if (openFiles_.size() >= kMaxOpenFiles) {
    throw Fatal(diag_, error_code::kTooManyNetCdfFiles, "more than ", static_cast<int>(kMaxOpenFiles),
                " different netCDF files can not be hold open at the same time. If you read time series of "
                "input grids from netCDF, please put all the single nc files into one large file or into "
                "some groups of files");
  }
  // The entry stays local until the checks below have passed; if one throws, its handle closes the
  // file and openFiles_ is unchanged.
  OpenFile entry{std::make_unique<netCDF::NcFile>(fileName, netCDF::NcFile::read), NcCanonicalPath(fileName)};
  // A classic-format file cut short reads its missing bytes as zeros: it is refused here.
  int format = 0;
  // The header walk understands the classic layouts alone, so files in either netCDF-4 format are
  // left out of the size test.
  if (nc_inq_format(entry.file->getId(), &format) == NC_NOERR && format != NC_FORMAT_NETCDF4 &&
      format != NC_FORMAT_NETCDF4_CLASSIC) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(fileName, error);
    const uint64_t needed = ClassicHeader(fileName).DataEnd();
    // A file longer than its header describes is accepted. If the size cannot be determined, or
    // DataEnd returns 0, the file is not refused here.
    if (!error && size < needed) {
      throw LayoutError("the file holds " + std::to_string(size) + " bytes, its header describes " +
                        std::to_string(needed) + " bytes: the file is cut short");
    }
  }
  return *openFiles_.emplace(fileName, std::move(entry)).first->second.file;
}

NcSlice NcGridReader::ReadSlice(const std::string& name, int32_t sliceIndex, double xllcorner,
                                double yllcorner, double cellsize, double missingValue, int32_t expectedRows,
                                int32_t expectedCols) {
  // The arguments are defaults: the corners survive if the file has no matching coordinate
  // variable, and the missing value survives if no attribute replaces it. ReadInto resets the cell
  // size, so the caller's value is not kept.
  NcSlice slice;
  slice.file = name;
  slice.xllcorner = xllcorner;
  slice.yllcorner = yllcorner;
  slice.cellsize = cellsize;
  slice.missingValue = missingValue;
  ReadInto(slice, sliceIndex, expectedRows, expectedCols);
  return slice;
}

void NcGridReader::Read(std::string& name, int32_t sliceIndex, std::vector<double>& values, int32_t& rows,
                        int32_t& cols, double& xllcorner, double& yllcorner, double& cellsize,
                        double& missingValue, int32_t& steps) {
  // The results are copied after ReadSlice has returned, so an exception leaves all of the
  // caller's variables as they were. No expected size is passed on here.
  NcSlice slice = ReadSlice(name, sliceIndex, xllcorner, yllcorner, cellsize, missingValue);
  // The name comes back without its "<variable>index" part, so a caller that reuses it for another
  // read must add that part again.
  name = slice.file;
  values = std::move(slice.values);
  rows = slice.rows;
  cols = slice.cols;
  xllcorner = slice.xllcorner;
  yllcorner = slice.yllcorner;
  cellsize = slice.cellsize;
  missingValue = slice.missingValue;
  steps = slice.steps;
}

// Fills slice in place. Errors of the library and of the layout are rethrown as Fatal with the
// file name; a slice of an unexpected size is no error and returns with its description but
// without values.
void NcGridReader::ReadInto(NcSlice& slice, int32_t sliceIndex, int32_t expectedRows, int32_t expectedCols) {
  using namespace netCDF;
  std::string& name = slice.file;
  // 1. "file<variable>index"
  std::string variableName;
  const size_t open = name.find('<');
  const size_t close = name.find('>');
  std::string indexText;
  bool indexGiven = false;
  // Both brackets are needed in this order, with at least one character before them.
  // "temperature.nc<tair>12" gives file "temperature.nc", variable "tair" and index text "12"; any
  // other form is taken as a plain file name.
  if (open != std::string::npos && close != std::string::npos && open > 0 && close > open) {
    variableName = name.substr(open + 1, close - open - 1);
    indexText = name.substr(close + 1);
    indexGiven = true;
    // The name is cut after both parts have been copied out of it. fileName refers to this same
    // string, so the lookup and the messages see the bare file name.
    name.resize(open);
  }
  const std::string& fileName = name;
  auto fail = [&](const std::string& message) {
    return Fatal(diag_, error_code::kNetCdfRead, "exception occured when reading from netCDF file ", fileName,
                 ". Internal message is: ", message);
  };
  // An index in the name replaces the sliceIndex argument. Once brackets are given the index is
  // required: "a.nc<tair>" has an empty index text and ends here.
  if (indexGiven && !ParseSliceIndex(indexText, sliceIndex)) {
    throw fail("the time step \"" + indexText + "\" after the variable name <" + variableName +
               "> is not a whole number of 0 or more");
  }

  try {
    // 2. the file, opened once
    currentFile_ = &FileOf(fileName);
    const NcFile& file = *currentFile_;

    // 4. the variable
    NcVar variable;
    std::string tried;
    // A variable named by the caller has no fallback: if it is absent, the read fails. Without a
    // name, two names derived from the file name are tried before any grid variable is accepted.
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
          // Three dimensions are demanded here because the size check below would refuse anything
          // else.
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
    // The order of the two space dimensions decides how sizes, read counts and cell positions are
    // computed from here on.
    const bool columnsFirst = second == "x";
    if (!((second == "x" && third == "y") || (second == "y" && third == "x"))) {
      throw LayoutError("the dimensions of variable " + variable.getName() + " are (" +
                        variable.getDim(0).getName() + ", " + second + ", " + third +
                        "), expected (t, x, y) or (t, y, x)");
    }
    const size_t columnCount = variable.getDim(columnsFirst ? 1 : 2).getSize();
    const size_t rowCount = variable.getDim(columnsFirst ? 2 : 1).getSize();
    const size_t stepCount = variable.getDim(0).getSize();
    // Sizes are stored as int32_t in the slice, so larger ones must be refused before the casts
    // below.
    constexpr size_t kLimit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (columnCount > kLimit || rowCount > kLimit || stepCount > kLimit) {
      throw LayoutError("dimensions too large for a grid");
    }
    // The sizes are stored before the comparison with the expected size, so that the caller can
    // see what the file holds even if the values are not read.
    slice.cols = static_cast<int32_t>(columnCount);
    slice.rows = static_cast<int32_t>(rowCount);
    slice.steps = static_cast<int32_t>(stepCount);
    // The test for a negative index comes first, since the cast to size_t would turn it into a
    // huge number.
    if (sliceIndex < 0 || static_cast<size_t>(sliceIndex) >= stepCount) {
      throw LayoutError("time step " + std::to_string(sliceIndex) + " of variable " + variable.getName() +
                        " does not exist (the file holds " + std::to_string(stepCount) + ")");
    }

    // 5. attributes
    double scale = 1;
    double offset = 0;
    // -1 means "not yet known" to the steps below. It remains in the result if there is neither a
    // default_cellsize attribute nor a usable "y" variable.
    slice.cellsize = -1;
    slice.defaultCellsize = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [attributeName, attribute] : variable.getAtts()) {
      double* target = nullptr;
      // Names are matched by substring, so a prefix or suffix around the key word is accepted. If
      // several attributes match the same key word, the last one visited wins.
      if (attributeName.find("scale_factor") != std::string::npos) {
        target = &scale;
      } else if (attributeName.find("add_offset") != std::string::npos) {
        target = &offset;
      } else if (attributeName.find("missing_value") != std::string::npos) {
        target = &slice.missingValue;
      } else if (attributeName.find("default_cellsize") != std::string::npos) {
        target = &slice.defaultCellsize;
      }
      if (target == nullptr) continue;
      const size_t length = attribute.getAttLength();
      // An empty attribute leaves the default in place; of several values the first one counts.
      if (length == 0) continue;
      std::vector<double> attributeValues(length);
      attribute.getValues(attributeValues.data());
      *target = attributeValues[0];
    }
    // The attribute takes precedence over the spacing of "y", because the branches below set the
    // cell size only while it is negative.
    if (!std::isnan(slice.defaultCellsize)) slice.cellsize = slice.defaultCellsize;
    const double missingValue = slice.missingValue;

    // 6. rows: "y" descending (north first) keeps the file order, ascending reverses it; the
    // corners are whole numbers (fractions dropped)
    bool reversed = true;
    const NcVar yVariable = file.getVar("y");
    slice.hasY = !yVariable.isNull();
    slice.yStep = std::numeric_limits<double>::quiet_NaN();
    if (slice.hasY && rowCount > 0) {
      // Example: y = 150.5, 100.5, 50.5 descends, so yllcorner is 50, the cell size 150 - 100 =
      // 50, and the file order is kept. y = 50, 100, 150 gives the same corner and cell size with
      // the rows reversed. Without a "y" variable the rows are also reversed.
      const std::vector<double> y = Coordinates(yVariable, rowCount);
      // The step is taken from the untruncated coordinates, so it keeps fractions that the cell
      // size loses.
      slice.yStep = EvenStep(y);
      if (rowCount == 1) {
        slice.yllcorner = std::trunc(y[0]);
        // One row has no spacing to measure, so a fixed cell size is used unless the attribute
        // gave one.
        if (slice.cellsize < 0) slice.cellsize = 10;
      } else if (std::trunc(y[1]) < std::trunc(y[0])) {
        slice.yllcorner = std::trunc(y[rowCount - 1]);
        if (slice.cellsize < 0) slice.cellsize = std::trunc(y[0]) - std::trunc(y[1]);
        reversed = false;
      } else {
        slice.yllcorner = std::trunc(y[0]);
        if (slice.cellsize < 0) slice.cellsize = std::trunc(y[1]) - std::trunc(y[0]);
      }
    }
    // 7. columns
    const NcVar xVariable = file.getVar("x");
    slice.hasX = !xVariable.isNull();
    slice.xStep = std::numeric_limits<double>::quiet_NaN();
    if (slice.hasX && columnCount > 0) {
      const std::vector<double> x = Coordinates(xVariable, columnCount);
      slice.xStep = EvenStep(x);
      slice.xllcorner = std::trunc(x[0]);
    }

    // A slice of another size than the caller needs is not read.
    if (expectedRows > 0 && expectedCols > 0 &&
        (slice.rows != expectedRows || slice.cols != expectedCols)) {
      // Everything but the values and the fill count has been set by now, so the caller can still
      // use the description of the grid.
      slice.values.clear();
      return;
    }
    // Three copies of the slice are held while it is read and placed: they must fit the machine.
    const size_t cells = rowCount * columnCount;
    const uint64_t memory = MachineMemory();
    // The product is formed in long double so that it cannot wrap for large grids. A slice of
    // 20000 x 20000 cells needs 4e8 * 3 * 8 = 9.6e9 bytes. An unknown memory size skips the test.
    if (memory > 0 && static_cast<long double>(cells) * 3 * sizeof(double) > static_cast<long double>(memory)) {
      throw Fatal(diag_, error_code::kOutOfMemory, "reading netCDF file ", fileName, ": variable ",
                  variable.getName(), " of ", columnCount, " x ", rowCount,
                  " cells needs more memory than the machine has (", memory, " bytes)");
    }

    // Cells that hold the fill value were never written (or are marked missing by it): they are
    // read as the missing value.
    int noFill = 1;
    double fillValue = 0;
    {
      // The library writes the fill value in the variable's own type, so the bytes must be read
      // back as that type; eight bytes hold the largest one handled. For other types, or if the
      // query fails, fill detection is switched off.
      unsigned char raw[8] = {};
      if (nc_inq_var_fill(file.getId(), variable.getId(), &noFill, raw) != NC_NOERR) noFill = 1;
      switch (variable.getType().getId()) {
        case NC_DOUBLE: fillValue = *reinterpret_cast<double*>(raw); break;
        case NC_FLOAT: fillValue = *reinterpret_cast<float*>(raw); break;
        case NC_SHORT: fillValue = *reinterpret_cast<short*>(raw); break;
        case NC_INT: fillValue = *reinterpret_cast<int*>(raw); break;
        case NC_BYTE: fillValue = *reinterpret_cast<signed char*>(raw); break;
        default: noFill = 1; break;
      }
    }
    const bool hasFill = noFill == 0;

    // 8. the slice, unpacked; a missing value is recognised before unpacking and stays as it is
    const std::vector<size_t> start = {static_cast<size_t>(sliceIndex), 0, 0};
    // The counts follow the dimension order of the file: one time step, then the two space
    // dimensions as stored.
    const std::vector<size_t> count = {1, columnsFirst ? columnCount : rowCount,
                                       columnsFirst ? rowCount : columnCount};
    std::vector<double> raw(cells);
    int64_t fillCells = 0;
    if (variable.getType() == ncDouble) {
      variable.getVar(start, count, raw.data());
      for (double& value : raw) {
        // The fill test precedes the missing-value test, so cells with the fill value are counted
        // even if both values are equal. Other cells are unpacked: a stored 250 with scale 0.1 and
        // offset 0 becomes 25.
        if (hasFill && value == fillValue) {
          value = missingValue;
          ++fillCells;
        } else if (value != missingValue) {
          value = value * scale + offset;
        }
      }
    } else {
      std::vector<float> narrow(cells);
      variable.getVar(start, count, narrow.data());
      // The data arrive as float, so missing and fill values are rounded to float too. A missing
      // value of -9999.9 differs as a double from its float form and would not be recognised
      // otherwise; an integer fill of -2147483647 is rounded alike on both sides.
      const float narrowMissing = static_cast<float>(missingValue);
      const float narrowFill = static_cast<float>(fillValue);
      for (size_t i = 0; i < cells; ++i) {
        const double value = narrow[i];
        if (hasFill && narrow[i] == narrowFill) {
          raw[i] = missingValue;
          ++fillCells;
          continue;
        }
        raw[i] =
            (value == missingValue || narrow[i] == narrowMissing) ? missingValue : value * scale + offset;
      }
    }
    slice.fillCells = fillCells;
    // A slice without cells is not an error. A single cell that differs from the fill value is
    // enough for the slice to count as written.
    if (cells > 0 && fillCells == static_cast<int64_t>(cells)) {
      throw LayoutError("time step " + std::to_string(sliceIndex) + " of variable " + variable.getName() +
                        " holds its fill value in each of its " + std::to_string(cells) +
                        " cells: it was never written");
    }

    // 9. column by column from west to east, each column from north to south
    std::vector<double>& values = slice.values;
    values.assign(cells, 0);
    for (size_t c = 0; c < columnCount; ++c) {
      for (size_t r = 0; r < rowCount; ++r) {
        // Row 0 of the result is the northernmost. With 3 rows ascending in the file, r = 0 takes
        // file row 2. In a grid of 4 columns, column 2 of that row goes to index 2 * 3 + 0 = 6 and
        // comes from raw[2 * 3 + 2] = raw[8] if x is stored first, or from raw[2 * 4 + 2] =
        // raw[10] if y is.
        const size_t fileRow = reversed ? rowCount - 1 - r : r;
        values[c * rowCount + r] =
            columnsFirst ? raw[c * rowCount + fileRow] : raw[fileRow * columnCount + c];
      }
    }
  } catch (const exceptions::NcException& e) {
    throw fail(e.what());
  } catch (const LayoutError& e) {
    throw fail(e.what());
  } catch (const std::bad_alloc&) {
    // An allocation can fail even after the memory test above, which compares with the total
    // memory of the machine and not with what is free.
    throw Fatal(diag_, error_code::kOutOfMemory, "reading netCDF file ", fileName,
                ": no memory for the values of the slice");
  }
}

// Writing of grid files: text grids and binary float or double grids with their statistics header.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal.h"
#include "common/parallel_error_carrier.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "gridio/gridfileobject.h"
#include "gridio/grid_value_text.h"
#include "common/sigint_guard.h"
#include "parallel/communicator.h"

namespace {

// The powers of ten that a double holds exactly.
constexpr double kExactPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// "00" to "99".
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* WriteWithLibrary(char* out, double value) {
  return std::to_chars(out, out + kGridValueTextMax, value, std::chars_format::general, 6).ptr;
}

// magnitude times 10^scale, rounded once: scale within -22..22, where 10^|scale| is exact.
double Scaled(double magnitude, int32_t scale) {
  return scale >= 0 ? magnitude * kExactPowers[scale] : magnitude / kExactPowers[-scale];
}

}  // namespace

char* WriteGridValue(char* out, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  if (value == 0) {
    if (negative) *out++ = '-';
    *out++ = '0';
    return out;
  }
  const double magnitude = std::fabs(value);
  // Within these bounds the scalings below use exact powers only (false for NaN).
  if (!(magnitude >= 1e-15 && magnitude < 1e21)) return WriteWithLibrary(out, value);

  // floor(log10(magnitude)) is exponent or exponent + 1: floor(binary exponent * log10(2)), exact
  // over this range with 78913 / 2^18 for log10(2).
  const int32_t binaryExponent = static_cast<int32_t>((bits >> 52) & 0x7ff) - 1023;
  int32_t exponent = (binaryExponent * 78913) >> 18;
  double scaled = Scaled(magnitude, 5 - exponent);
  if (scaled >= 1e6) {
    exponent += 1;
    scaled = Scaled(magnitude, 5 - exponent);
  }
  if (!(scaled >= 1e5 && scaled < 1e6)) return WriteWithLibrary(out, value);
  // scaled is the exact product rounded once: it lies within 2^-33 of it (below 2^20). Unless its
  // fraction is that near one half, it rounds to the same six digits as the exact product does.
  const int32_t whole = static_cast<int32_t>(scaled);
  const double fraction = scaled - whole;  // exact
  if (std::fabs(fraction - 0.5) < 0x1p-30) return WriteWithLibrary(out, value);
  int32_t digits = whole + (fraction > 0.5 ? 1 : 0);
  if (digits == 1000000) {
    digits = 100000;
    exponent += 1;
  }

  // The six digits, and zeros for the fixed-size copies below (out has room for them).
  char text[12] = {};
  const uint32_t six = static_cast<uint32_t>(digits);
  std::memcpy(text, kDigitPairs + 2 * (six / 10000), 2);
  std::memcpy(text + 2, kDigitPairs + 2 * (six / 100 % 100), 2);
  std::memcpy(text + 4, kDigitPairs + 2 * (six % 100), 2);
  int32_t significant = 6;
  while (text[significant - 1] == '0') --significant;  // text[0] is never '0'

  if (negative) *out++ = '-';
  if (exponent >= 0 && exponent < 6) {
    // The integer digits, then the point and the digits after it, if any.
    std::memcpy(out, text, 6);
    if (significant <= exponent + 1) return out + exponent + 1;
    out[exponent + 1] = '.';
    std::memcpy(out + exponent + 2, text + exponent + 1, 6);
    return out + significant + 1;
  }
  if (exponent >= -4 && exponent < 0) {
    // "0.", the zeros after the point, the digits.
    std::memcpy(out, "0.000000", 8);
    std::memcpy(out + 1 - exponent, text, 6);
    return out + 1 - exponent + significant;
  }
  out[0] = text[0];
  if (significant > 1) {
    out[1] = '.';
    std::memcpy(out + 2, text + 1, 6);
    out += significant + 1;
  } else {
    out += 1;
  }
  out[0] = 'e';
  out[1] = exponent < 0 ? '-' : '+';
  std::memcpy(out + 2, kDigitPairs + 2 * (exponent < 0 ? -exponent : exponent), 2);  // below 100 here
  return out + 4;
}

namespace {

// One formatted row of a text grid, in a buffer kept from one row to the next: the buffer grows
// when a row needs more room and is never cleared, every character of the text being written anew.
class TextLine {
 public:
  // Room for size characters, the text empty.
  char* Begin(size_t size) {
    if (capacity_ < size) {
      chars_ = std::make_unique_for_overwrite<char[]>(size);
      capacity_ = size;
    }
    size_ = 0;
    return chars_.get();
  }
  // The text ends at end, within the room Begin gave.
  void End(const char* end) { size_ = static_cast<size_t>(end - chars_.get()); }
  const char* data() const { return chars_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> chars_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// The lines of the text grid being written, formatted in threads before they are written in order:
// the objects of a process write one after the other and share them, kept from one write to the
// next and released with the last object (SharedOutputScratch).
std::vector<TextLine>& SharedTextLines() {
  static auto* const lines = new std::vector<TextLine>;  // outlives every object
  return *lines;
}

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

// Room that a row of ncols values needs: each value with its tab, and the line end.
size_t RowTextRoom(int32_t ncols) {
  return static_cast<size_t>(std::max(ncols, 0)) * (kGridValueTextMax + 1) + 1;
}

// Writes columns first..last of row at out, tab-separated, and returns the end; first <= last. A
// value with the same bits as the one before it (the runs of nodata outside the basin, of zeros)
// takes the text written for that one.
char* WriteRowValues(char* out, const double* row, int32_t first, int32_t last) {
  // The text of the last value written, copied whole (its room holds it with its margin).
  char text[kGridValueTextMax];
  uint64_t lastBits = std::bit_cast<uint64_t>(row[first]);
  size_t length = static_cast<size_t>(WriteGridValue(text, row[first]) - text);
  std::memcpy(out, text, sizeof(text));
  out += length;
  for (int32_t c = first + 1; c <= last; ++c) {
    const uint64_t bits = std::bit_cast<uint64_t>(row[c]);
    if (bits != lastBits) {
      length = static_cast<size_t>(WriteGridValue(text, row[c]) - text);
      lastBits = bits;
    }
    *out = '\t';
    std::memcpy(out + 1, text, sizeof(text));
    out += length + 1;
  }
  return out;
}

// Sets line to columns 1..ncols of row, tab-separated, and a line end: one row of a text grid, each
// value as printf's "%g" writes it.
void FormatRow(TextLine& line, const double* row, int32_t ncols) {
  char* out = line.Begin(RowTextRoom(ncols));
  if (ncols >= 1) out = WriteRowValues(out, row, 1, ncols);
  *out++ = '\n';
  line.End(out);
}

// Sets line to ncols copies of the text of value, tab-separated, and a line end: a missing row.
void FormatMissingRow(TextLine& line, double value, int32_t ncols) {
  char text[kGridValueTextMax];
  const size_t length = static_cast<size_t>(WriteGridValue(text, value) - text);
  char* out = line.Begin(static_cast<size_t>(std::max(ncols, 0)) * (length + 1) + 1);
  for (int32_t c = 1; c <= ncols; ++c) {
    if (c > 1) *out++ = '\t';
    std::memcpy(out, text, length);
    out += length;
  }
  *out++ = '\n';
  line.End(out);
}

}  // namespace

std::string UniformRowText(double value, int32_t ncols) {
  char text[kGridValueTextMax];
  const std::string_view one(text, static_cast<size_t>(WriteGridValue(text, value) - text));
  std::string row;
  row.reserve(static_cast<size_t>(std::max(ncols, 0)) * (one.size() + 1) + 1);
  for (int32_t c = 1; c <= ncols; ++c) {
    if (c > 1) row += '\t';
    row += one;
  }
  row += '\n';
  return row;
}

char* WriteGridRowText(char* out, const double* row, int32_t ncols, int32_t first, int32_t last,
                       std::string_view uniformRow) {
  first = std::max(first, 1);
  last = std::min(last, ncols);
  if (first > last) {
    std::memcpy(out, uniformRow.data(), uniformRow.size());
    return out + uniformRow.size();
  }
  // Each value of the uniform row takes the same room with the tab or line end after it.
  const size_t slot = uniformRow.size() / static_cast<size_t>(ncols);
  const size_t before = static_cast<size_t>(first - 1) * slot;
  std::memcpy(out, uniformRow.data(), before);
  out = WriteRowValues(out + before, row, first, last);
  const size_t after = static_cast<size_t>(last) * slot - 1;  // the separator after column last
  std::memcpy(out, uniformRow.data() + after, uniformRow.size() - after);
  return out + (uniformRow.size() - after);
}

namespace {

// Puts the grid's measures into places 1-6 of the binary header and clears its statistics (7-12).
void SetBinaryHeaderMeasures(modelobject& object) {
  double* header = object.fileHeader;
  header[1] = object.ncols;
  header[2] = object.nrows;
  header[3] = object.xllcorner;
  header[4] = object.yllcorner;
  header[5] = object.cellsize;
  header[6] = object.nodata;
  for (int k = 7; k <= 12; ++k) header[k] = 0;
}

// Adds row r to the statistics of the binary header: the cells within its extent, weighted by the
// cell weights where they exist; a row without extent adds every cell.
void AddRowToStatistics(GridFileObject& object, const double* row, int32_t r, const row_extent_entry& extent) {
  const int32_t ncols = object.ncols;
  if (extent.lastCol < 1) {
    for (int32_t c = 1; c <= ncols; ++c) object.AddToStatistics(row[c], 1.0, r);
    return;
  }
  const double* weightRow = object.cellWeightGrid != nullptr ? object.cellWeightGrid[r] : nullptr;
  for (int32_t c = std::max(extent.firstCol, 1); c <= std::min(extent.lastCol, ncols); ++c) {
    object.AddToStatistics(row[c], weightRow != nullptr ? weightRow[c] : 1.0, r);
  }
}

// The header of a text grid.
std::string TextHeader(const modelobject& object) {
  const char* format = "ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\ncellsize\t%lf\nnodata_value\t%lf\n";
  const int length = std::snprintf(nullptr, 0, format, object.ncols, object.nrows, object.xllcorner,
                                   object.yllcorner, object.cellsize, object.nodata);
  std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, object.ncols, object.nrows, object.xllcorner, object.yllcorner,
                object.cellsize, object.nodata);
  text.resize(text.size() - 1);
  return text;
}

// The name of a grid file to write, with the default directory; a name too long is fatal.
std::string OutputName(GridFileObject& object, const std::string& fileName, const char* mode) {
  std::string name = fileName;
  AddDefaultPath(object.defaultOutputDirectory, name);
  if (name.size() > kMaxFileNameLength) {
    throw Fatal(object.diag, error_code::kGridFileWrite, "error creating ", name, " for writing in ", mode,
                " mode. (the name is longer than ", static_cast<int>(kMaxFileNameLength), " characters)");
  }
  return name;
}

// One call of WriteGrid or WriteGridClipped.
class GridWrite {
 public:
  GridWrite(GridFileObject& object, bool clipped) : object_(object), diag_(object.diag), clipped_(clipped) {}

  void Write(const std::string& fileName, double** grid, bool asText, bool asDouble, bool asNetcdf) {
    const char* mode = asNetcdf ? "netCDF" : asText ? "text" : "binary";
    name_ = OutputName(object_, fileName, mode);
    if (asNetcdf) {
      WriteNetcdf(grid, asDouble);
      return;
    }
    output_.file = std::fopen(name_.c_str(), asText ? "w" : "wb");
    if (output_.file == nullptr)
      throw Fatal(diag_, error_code::kGridFileWrite, "error creating ", name_, " for writing in ", mode,
                  " mode.");
    if (asText) {
      WriteText(grid);
    } else {
      WriteBinary(grid, asDouble);
    }
    if (std::fflush(output_.file) != 0) object_.WriteError(name_, 18);
    if (!output_.Close()) throw Fatal(diag_, error_code::kGridFileCloseAfterWrite, "error closing ", name_);
  }

  // One time step of the variable of the name in the name's netCDF file; no statistics.
  void WriteNetcdf(double** grid, bool asDouble) {
    if (!object_.ncWriter) {
      throw Fatal(diag_, error_code::kGridFileWrite, "error creating ", name_, ".nc: the netCDF writer of ",
                  object_.name, " is gone");
    }
    object_.PrepareNcWriter();
    const int32_t nrows = object_.nrows;
    const int32_t ncols = object_.ncols;
    const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
    // Column by column, each column from north to south, into the writer's kept buffer.
    double* doubles = asDouble ? object_.ncWriter->DoubleValues(cells) : nullptr;
    float* floats = asDouble ? nullptr : object_.ncWriter->FloatValues(cells);
    const double nodata = object_.nodata;
    static RowLoopSite site;
    RowLoopChoice rowChoice(site, 1, nrows);
#pragma omp parallel for schedule(static) if (rowChoice.InThreads())
    for (int32_t c = 1; c <= ncols; ++c) {
      const size_t column = static_cast<size_t>(c - 1) * nrows;
      for (int32_t r = 1; r <= nrows; ++r) {
        const double* row = grid != nullptr ? grid[r] : nullptr;
        const double value = row != nullptr ? row[c] : nodata;
        if (asDouble) {
          doubles[column + (r - 1)] = value;
        } else {
          floats[column + (r - 1)] = static_cast<float>(value);
        }
      }
    }
    rowChoice.Done();
    object_.ncWriter->Write(asDouble, doubles, floats, NcFileName(name_), NcVariableName(name_),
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
    const std::string header = TextHeader(object_);
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) object_.WriteError(name_, 18);
    // A missing row shows -9999 (WriteGridClipped: the model's nodata) in every column.
    const double missing = clipped_ ? object_.nodata : -9999.0;
    // Blocks of rows are formatted in threads and written in row order: while the calling thread
    // writes a block, the other threads format the next one into the other half of the kept lines,
    // and the calling thread joins them when its write is done.
    constexpr int32_t kBlockRows = 128;
    std::vector<TextLine>& lines = SharedTextLines();
    if (lines.size() < static_cast<size_t>(2 * kBlockRows)) lines.resize(2 * kBlockRows);
    const int32_t nrows = object_.nrows;
    const int32_t ncols = object_.ncols;
    const int32_t blocks = (nrows + kBlockRows - 1) / kBlockRows;
    auto lineOf = [&](int32_t r) -> TextLine& {
      return lines[static_cast<size_t>((r - 1) % (2 * kBlockRows))];
    };
    auto formatRow = [&](int32_t r) {
      double* row = grid != nullptr ? grid[r] : nullptr;
      TextLine& line = lineOf(r);
      if (row == nullptr) {
        FormatMissingRow(line, missing, ncols);
        return;
      }
      if (clipped_) Clip(row, r);
      FormatRow(line, row, ncols);
    };
    auto writeBlock = [&](int32_t block) {
      const int32_t start = block * kBlockRows + 1;
      const int32_t end = std::min(nrows, start + kBlockRows - 1);
      for (int32_t r = start; r <= end; ++r) {
        const TextLine& line = lineOf(r);
        if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) object_.WriteError(name_, 18);
      }
    };
    ParallelErrorCarrier errors;
    static RowLoopSite site;
    RowLoopChoice rowChoice(site, 1, nrows);
#pragma omp parallel if (rowChoice.InThreads())
    {
      for (int32_t block = 0; block <= blocks; ++block) {
        if (block > 0) {
#pragma omp master
          errors.Run([&] { writeBlock(block - 1); });
        }
        if (block < blocks) {
          const int32_t start = block * kBlockRows + 1;
          const int32_t end = std::min(nrows, start + kBlockRows - 1);
          // The barrier at its end also ends the write of the block before.
#pragma omp for schedule(dynamic, 4)
          for (int32_t r = start; r <= end; ++r) errors.Run([&] { formatRow(r); });
        }
      }
    }
    errors.Rethrow();
    rowChoice.Done();
  }

  void WriteBinary(double** grid, bool asDouble) {
    FILE* file = output_.file;
    double* header = object_.fileHeader;
    const int32_t ncols = object_.ncols;
    const double nodata = object_.nodata;
    SetBinaryHeaderMeasures(object_);
    WriteHeaderValues(1, 12, asDouble);

    object_.ResetStatistics(nodata);
    std::vector<float> floats(asDouble ? 0 : ncols);
    const std::vector<double> missing(ncols, nodata);
    for (int32_t r = 1; r <= object_.nrows; ++r) {
      double* row = grid != nullptr ? grid[r] : nullptr;
      const double* values = missing.data();
      if (row != nullptr) {
        if (clipped_) Clip(row, r);
        AddRowToStatistics(object_, row, r, Extent(r));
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

// The values and texts of the rows that WriteOwnCells writes: the objects of a process write one
// after the other, so they share these buffers, kept from one write to the next and released with
// the last object (SharedOutputScratch).
struct OwnCellBuffers {
  std::vector<double> values;      // ncols values per written row
  std::vector<TextLine> texts;  // per written row
  std::string bytes;
  std::vector<size_t> ends;  // end of each written row in bytes

  static OwnCellBuffers& Instance() {
    static OwnCellBuffers* const buffers = new OwnCellBuffers;  // outlives every object
    return *buffers;
  }
  void Release() {
    std::vector<double>().swap(values);
    std::vector<TextLine>().swap(texts);
    std::string().swap(bytes);
    std::vector<size_t>().swap(ends);
  }
};

}  // namespace

// The rows each process writes, the cells of shared rows that travel to their writer, and the
// buffers of WriteOwnCells, kept from one write to the next. Every process writes the rows of its
// band that no process of a lower number holds in its band; rows in no band (without cells) are
// written by process 0.
class OwnCellOutput {
 public:
  explicit OwnCellOutput(GridFileObject& object) : object_(object) {
    const parallel::Communicator& world = parallel::Communicator::World();
    const int32_t size = world.Size();
    const int32_t me = world.Rank();
    const int32_t nrows = object.nrows;
    std::vector<parallel::RowBand> bands(static_cast<size_t>(size));
    const parallel::RowBand own{object.firstRow, object.lastRow};
    world.AllGather(&own, 1, bands.data());
    writer_.assign(static_cast<size_t>(nrows) + 1, -1);
    for (int32_t k = size - 1; k >= 0; --k) {
      for (int32_t r = std::max(bands[k].first, 1); r <= std::min(bands[k].last, nrows); ++r) writer_[r] = k;
    }
    for (int32_t r = 1; r <= nrows; ++r) {
      if (writer_[r] < 0) writer_[r] = 0;
      if (writer_[r] == me) rows_.push_back(r);
    }
    // Cells of the rows this process writes that others own, and of the rows others write that
    // this process owns: one piece per row and peer, the cells in column order.
    std::vector<int32_t> counts(static_cast<size_t>(size));
    for (int32_t r = 1; r <= nrows; ++r) {
      const bool writes = writer_[r] == me;
      const bool holds = r >= object.firstRow && r <= object.lastRow;
      if (!(writes || holds) || !HasCells(r)) continue;
      std::fill(counts.begin(), counts.end(), 0);
      for (int32_t c = FirstCol(r); c <= LastCol(r); ++c) {
        const int32_t owner = Owner(r, c);
        if (owner >= 0 && owner < size) ++counts[owner];
      }
      if (writes) {
        for (int32_t q = 0; q < size; ++q) {
          if (q == me || counts[q] == 0) continue;
          receives_.push_back(Piece{r, q, counts[q], receiveCount_});
          receiveCount_ += counts[q];
        }
      } else if (counts[me] > 0) {
        sends_.push_back(Piece{r, writer_[r], counts[me], sendCount_});
        sendCount_ += counts[me];
      }
    }
    receiveValues_.resize(static_cast<size_t>(receiveCount_));
    sendValues_.resize(static_cast<size_t>(sendCount_));
    rowBytes_.resize(static_cast<size_t>(nrows) + 1);
    requests_.Reserve(receives_.size() + sends_.size());
  }

  // The values of the rows this process writes: own cells from grid, shared cells from their
  // owners, every other cell nodata. Collective.
  void Collect(double** grid) {
    const int32_t me = object_.rank;
    const int32_t ncols = object_.ncols;
    for (const Piece& piece : receives_) {
      requests_.Receive(receiveValues_.data() + piece.at, static_cast<size_t>(piece.count), piece.peer, piece.row);
    }
    for (const Piece& piece : sends_) {
      double* to = sendValues_.data() + piece.at;
      for (int32_t c = FirstCol(piece.row); c <= LastCol(piece.row); ++c) {
        if (Owner(piece.row, c) == me) *to++ = grid[piece.row][c];
      }
      requests_.Send(sendValues_.data() + piece.at, static_cast<size_t>(piece.count), piece.peer, piece.row);
    }
    const double nodata = object_.nodata;
    // The shared buffers take the size of this object's rows (every value is set below).
    values_.resize(rows_.size() * static_cast<size_t>(ncols));
    if (Texts().size() < rows_.size()) Texts().resize(rows_.size());
    static RowLoopSite site;
    RowLoopChoice rowChoice(site, 1, static_cast<int32_t>(rows_.size()));
#pragma omp parallel for schedule(dynamic, 8) if (rowChoice.InThreads())
    for (size_t k = 0; k < rows_.size(); ++k) {
      const int32_t r = rows_[k];
      double* row = Row(k);
      std::fill(row + 1, row + ncols + 1, nodata);
      if (!HasCells(r)) continue;
      for (int32_t c = FirstCol(r); c <= LastCol(r); ++c) {
        if (Owner(r, c) == me) row[c] = grid[r][c];
      }
    }
    rowChoice.Done();
    requests_.WaitAll();
    for (const Piece& piece : receives_) {
      double* row = Row(static_cast<size_t>(std::lower_bound(rows_.begin(), rows_.end(), piece.row) - rows_.begin()));
      const double* from = receiveValues_.data() + piece.at;
      for (int32_t c = FirstCol(piece.row); c <= LastCol(piece.row); ++c) {
        if (Owner(piece.row, c) == piece.peer) row[c] = *from++;
      }
    }
  }

  // Writes the collected rows into the file fileName. Collective.
  void Write(const std::string& fileName, bool asText, bool asDouble) {
    const parallel::Communicator& world = parallel::Communicator::World();
    const char* mode = asText ? "text" : "binary";
    // The name as process 0 knows it: the others may not hold every file name of the grid list.
    name_ = fileName;
    world.Broadcast(name_);
    name_ = OutputName(object_, name_, mode);
    parallel::SharedFile file;
    if (world.AnyFailed(file.Open(name_, parallel::SharedFile::Access::Write) ? 0 : 1) != 0) {
      throw Fatal(object_.diag, error_code::kGridFileWrite, "error creating ", name_, " for writing in ", mode,
                  " mode.");
    }
    const int64_t length = asText ? WriteText(file) : WriteBinary(file, asDouble);
    // Every process takes part in setting the length, also after a failed write.
    const bool sized = file.SetSize(length);
    failed_ = failed_ || !sized;
    const bool failed = world.AnyFailed(failed_ ? 1 : 0) != 0;
    failed_ = false;
    const bool closed = world.AnyFailed(file.Close() ? 0 : 1) == 0;
    if (failed) object_.WriteError(name_, 18);
    if (!closed) throw Fatal(object_.diag, error_code::kGridFileCloseAfterWrite, "error closing ", name_);
  }

 private:
  struct Piece {
    int32_t row;
    int32_t peer;
    int32_t count;
    int64_t at;  // first value in the receive or send buffer
  };

  bool HasCells(int32_t r) const {
    return object_.mpiRegions[r] != nullptr && LastCol(r) >= FirstCol(r);
  }
  int32_t FirstCol(int32_t r) const {
    return object_.rowExtents != nullptr ? std::max(object_.rowExtents[r].firstCol, 1) : 1;
  }
  int32_t LastCol(int32_t r) const {
    return object_.rowExtents != nullptr ? std::min(object_.rowExtents[r].lastCol, object_.ncols) : object_.ncols;
  }
  int32_t Owner(int32_t r, int32_t c) const {
    return static_cast<int32_t>(object_.mpiRegions[r][c]);
  }
  // The texts of the rows of rows_ (shared buffers).
  static std::vector<TextLine>& Texts() { return OwnCellBuffers::Instance().texts; }
  // Row k of the rows this process writes, indexed by column 1..ncols.
  double* Row(size_t k) {
    return values_.data() + k * static_cast<size_t>(object_.ncols) - 1;
  }

  // Writes the runs of consecutive rows of this process from bytes_, row k at rowOffset(k).
  template <typename Offset>
  void WriteRuns(parallel::SharedFile& file, Offset&& rowOffset, const std::vector<size_t>& ends) {
    size_t k = 0;
    while (k < rows_.size()) {
      size_t last = k;
      while (last + 1 < rows_.size() && rows_[last + 1] == rows_[last] + 1) ++last;
      const size_t from = k == 0 ? 0 : ends[k - 1];
      if (!file.WriteAt(rowOffset(k), bytes_.data() + from, ends[last] - from)) failed_ = true;
      k = last + 1;
    }
  }

  int64_t WriteText(parallel::SharedFile& file) {
    const int32_t ncols = object_.ncols;
    std::vector<TextLine>& texts = Texts();
    static RowLoopSite site;
    RowLoopChoice rowChoice(site, 1, static_cast<int32_t>(rows_.size()));
    // The cells outside a row's extent hold nodata (Collect): their text is copied from a row of
    // nodata, as is the whole text of a row without cells.
    const uint64_t nodataBits = std::bit_cast<uint64_t>(object_.nodata);
    if (nodataRow_.empty() || nodataBits != nodataBits_ || ncols != nodataColumns_) {
      nodataRow_ = UniformRowText(object_.nodata, ncols);
      nodataBits_ = nodataBits;
      nodataColumns_ = ncols;
    }
#pragma omp parallel for schedule(dynamic, 4) if (rowChoice.InThreads())
    for (size_t k = 0; k < rows_.size(); ++k) {
      const int32_t r = rows_[k];
      const bool cells = HasCells(r);
      TextLine& line = texts[k];
      line.End(WriteGridRowText(line.Begin(RowTextRoom(ncols)), Row(k), ncols, cells ? FirstCol(r) : 1,
                                cells ? LastCol(r) : 0, nodataRow_));
    }
    rowChoice.Done();
    // The offset of every row: the header, then the rows before it, whoever writes them.
    std::fill(rowBytes_.begin(), rowBytes_.end(), 0);
    for (size_t k = 0; k < rows_.size(); ++k) rowBytes_[rows_[k]] = static_cast<int64_t>(texts[k].size());
    parallel::Communicator::World().AllReduce(rowBytes_.data(), rowBytes_.size(), parallel::Reduction::Sum);
    const std::string header = TextHeader(object_);
    int64_t offset = static_cast<int64_t>(header.size());
    for (int32_t r = 1; r <= object_.nrows; ++r) {
      const int64_t bytes = rowBytes_[r];
      rowBytes_[r] = offset;  // now the offset of row r
      offset += bytes;
    }
    bytes_.clear();
    ends_.resize(rows_.size());
    for (size_t k = 0; k < rows_.size(); ++k) {
      bytes_.append(texts[k].data(), texts[k].size());
      ends_[k] = bytes_.size();
    }
    WriteRuns(file, [&](size_t k) { return rowBytes_[rows_[k]]; }, ends_);
    if (object_.rank == 0 && !file.WriteAt(0, header.data(), header.size())) failed_ = true;
    return offset;
  }

  int64_t WriteBinary(parallel::SharedFile& file, bool asDouble) {
    const parallel::Communicator& world = parallel::Communicator::World();
    const int32_t ncols = object_.ncols;
    const double nodata = object_.nodata;
    const size_t valueSize = asDouble ? sizeof(double) : sizeof(float);
    double* header = object_.fileHeader;
    SetBinaryHeaderMeasures(object_);

    // Statistics of the cells within the row extents (a row without extent: every cell), summed
    // per row and added in row order over all processes.
    object_.ResetStatistics(nodata);
    bytes_.resize(rows_.size() * static_cast<size_t>(ncols) * valueSize);
    ends_.resize(rows_.size());
    for (size_t k = 0; k < rows_.size(); ++k) {
      const int32_t r = rows_[k];
      const double* row = Row(k);
      AddRowToStatistics(object_, row, r,
                         object_.rowExtents != nullptr ? object_.rowExtents[r] : row_extent_entry{1, ncols});
      char* to = bytes_.data() + k * static_cast<size_t>(ncols) * valueSize;
      if (asDouble) {
        std::memcpy(to, row + 1, static_cast<size_t>(ncols) * sizeof(double));
      } else {
        for (int32_t c = 1; c <= ncols; ++c) {
          const float value = static_cast<float>(row[c]);
          std::memcpy(to + static_cast<size_t>(c - 1) * sizeof(float), &value, sizeof(float));
        }
      }
      ends_[k] = (k + 1) * static_cast<size_t>(ncols) * valueSize;
    }
    double sums[3] = {0, 0, 0};
    object_.statRowSums.Total(sums, true);
    const double count = static_cast<double>(world.SumOverAll(object_.statValueCount));
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const double minimum = world.MinimumOverAll(object_.statValueCount > 0 ? object_.statMinimum : kInfinity);
    const double maximum = world.MaximumOverAll(object_.statValueCount > 0 ? object_.statMaximum : -kInfinity);
    object_.statWeightSum = sums[0];
    object_.statSum = sums[1];
    object_.statSumOfSquares = sums[2];
    // As GetStatistics: count is the weight sum; minimum and maximum 0 without any value.
    const double weightSum = sums[0];
    header[7] = weightSum;
    header[8] = count > 0 ? minimum : 0;
    header[9] = count > 0 ? maximum : 0;
    header[10] = sums[1];
    header[11] = weightSum > 0 ? sums[1] / weightSum : -9999;
    if (weightSum > 2) {
      const double variance = (sums[2] - sums[1] * sums[1] / weightSum) / (weightSum - 1);
      header[12] = variance > 0 ? std::sqrt(variance) : 0;
    } else {
      header[12] = -9999;
    }

    const int64_t headerBytes = 12 * static_cast<int64_t>(valueSize);
    const int64_t rowLength = static_cast<int64_t>(ncols) * static_cast<int64_t>(valueSize);
    WriteRuns(file, [&](size_t k) { return headerBytes + (rows_[k] - 1) * rowLength; }, ends_);
    if (object_.rank == 0) {
      bool written = false;
      if (asDouble) {
        written = file.WriteAt(0, header + 1, 12);
      } else {
        float values[12];
        for (int k = 0; k < 12; ++k) values[k] = static_cast<float>(header[k + 1]);
        written = file.WriteAt(0, values, 12);
      }
      if (!written) failed_ = true;
    }
    return headerBytes + static_cast<int64_t>(object_.nrows) * rowLength;
  }

  GridFileObject& object_;
  std::vector<int32_t> writer_;  // by row
  std::vector<int32_t> rows_;    // the rows this process writes, ascending
  std::vector<Piece> receives_;
  std::vector<Piece> sends_;
  int64_t receiveCount_ = 0;
  int64_t sendCount_ = 0;
  std::vector<double> receiveValues_;
  std::vector<double> sendValues_;
  std::vector<double>& values_ = OwnCellBuffers::Instance().values;      // ncols values per row of rows_
  std::vector<int64_t> rowBytes_;  // by row: bytes, then offsets
  std::string& bytes_ = OwnCellBuffers::Instance().bytes;
  std::vector<size_t>& ends_ = OwnCellBuffers::Instance().ends;  // end of each row of rows_ in bytes_
  parallel::PendingRequests requests_;
  std::string nodataRow_;  // the text of a row of nodata, of nodataColumns_ columns and nodataBits_
  uint64_t nodataBits_ = 0;
  int32_t nodataColumns_ = 0;
  std::string name_;
  bool failed_ = false;
};

void OwnCellOutputDeleter::operator()(OwnCellOutput* output) const {
  delete output;
}

namespace {

// The output scratch grids that the objects of a process share, made by the first object that asks
// for them and released, with the buffers of WriteOwnCells, with the last object. The objects write
// their outputs one after the other, so that one grid serves them all: the values of a grid of every
// row count and width lie in one grid over all the rows asked for so far, and each shape (first to
// last row) has rows of its own that point into it, its other rows absent as in a grid of its rows.
class SharedOutputScratch {
 public:
  struct Shape {
    int32_t first;
    int32_t last;
    int32_t columns;
    int32_t totalRows;
    bool operator==(const Shape&) const = default;
  };

  static SharedOutputScratch& Instance() {
    static SharedOutputScratch* const scratch = new SharedOutputScratch;  // outlives every object
    return *scratch;
  }
  void AddUser() { ++users_; }
  void RemoveUser() {
    if (--users_ > 0) return;
    Release();
    OwnCellBuffers::Instance().Release();
    std::vector<TextLine>().swap(SharedTextLines());
  }
  // The grids and the views of their shapes go (made again by the next call of Grid); the users stay.
  void Release() {
    memory_handling releaser;
    for (const Store& store : stores_) releaser.free_matrix(store.grid, store.first, store.last, 1, store.columns);
    stores_.clear();
    views_.clear();
  }
  // The rows of the shape, made with maker's allocation (and its report of a failure) when missing.
  double** Grid(memory_handling& maker, const Shape& shape) {
    for (const View& view : views_) {
      if (view.shape == shape) return view.rows.get();
    }
    auto store = std::find_if(stores_.begin(), stores_.end(), [&](const Store& s) {
      return s.columns == shape.columns && s.totalRows == shape.totalRows;
    });
    if (store == stores_.end() || shape.first < store->first || shape.last > store->last) {
      // A grid over the rows of every shape of this width; the values need not move along, as each
      // call fills its rows.
      Store made{shape.first, shape.last, shape.columns, shape.totalRows, nullptr};
      if (store != stores_.end()) {
        made.first = std::min(made.first, store->first);
        made.last = std::max(made.last, store->last);
      }
      if (store != stores_.end()) {
        // The smaller grid goes first, so that the two are never held together.
        memory_handling releaser;
        releaser.free_matrix(store->grid, store->first, store->last, 1, store->columns);
        store->grid = nullptr;
      }
      made.grid = maker.matrix(made.first, made.last, 1, made.columns, made.totalRows);
      if (store != stores_.end()) {
        *store = made;
        for (View& view : views_) {
          if (view.shape.columns == made.columns && view.shape.totalRows == made.totalRows) PointRows(view, made);
        }
      } else {
        stores_.push_back(made);
        store = stores_.end() - 1;
      }
    }
    View view{shape, std::make_unique<double*[]>(RowCount(shape))};
    PointRows(view, *store);
    views_.push_back(std::move(view));
    return views_.back().rows.get();
  }

 private:
  struct Store {
    int32_t first;
    int32_t last;
    int32_t columns;
    int32_t totalRows;
    double** grid;
  };
  struct View {
    Shape shape;
    std::unique_ptr<double*[]> rows;  // 0..RowCount - 1, null outside first..last
  };
  // The length of a grid's row array, as matrix makes it.
  static size_t RowCount(const Shape& shape) {
    return static_cast<size_t>(std::max(shape.totalRows >= 1 ? shape.totalRows : shape.last, shape.last)) + 1;
  }
  static void PointRows(View& view, const Store& store) {
    const size_t count = RowCount(view.shape);
    for (size_t r = 0; r < count; ++r) view.rows[r] = nullptr;
    for (int32_t r = std::max(view.shape.first, 0); r <= view.shape.last; ++r) view.rows[r] = store.grid[r];
  }
  std::vector<Store> stores_;
  std::vector<View> views_;
  int64_t users_ = 0;
};

}  // namespace

GridFileObject::ScratchUser::ScratchUser() {
  SharedOutputScratch::Instance().AddUser();
}

GridFileObject::ScratchUser::~ScratchUser() {
  SharedOutputScratch::Instance().RemoveUser();
}

void GridFileObject::ReleaseOutputScratch() {
  SharedOutputScratch::Instance().Release();
}

GridFileObject::~GridFileObject() {
  FreeGatherBuffer();
  FreeOutputStackScratch();
}

void GridFileObject::ReleaseFileAccess() {
  ncWriter.reset();
  ncReader.reset();
  ownCellOutput_.reset();
  FreeGatherBuffer();
  FreeOutputStackScratch();
}

void GridFileObject::FreeOutputStackScratch() {
  free_matrix_3d(stackScratch_, 1, stackScratchRows_);
  stackScratch_ = nullptr;
}

double*** GridFileObject::OutputStackScratch(int32_t levels) {
  if (stackScratch_ == nullptr || stackScratchRows_ != nrows || stackScratchCols_ != ncols ||
      stackScratchLevels_ != levels) {
    FreeOutputStackScratch();
    stackScratch_ = matrix_3d(1, nrows, 1, ncols, levels, nrows);
    stackScratchRows_ = nrows;
    stackScratchCols_ = ncols;
    stackScratchLevels_ = levels;
  }
  return stackScratch_;
}

double** GridFileObject::OutputScratch(int32_t first, int32_t last) {
  double** grid = SharedOutputScratch::Instance().Grid(*this, {first, last, ncols, nrows});
  const double fill = nodata;
  const int32_t columns = ncols;
  ForEachRow(first, last, [&](int32_t r) { std::fill(grid[r], grid[r] + columns + 1, fill); });
  return grid;
}

void GridFileObject::FreeGatherBuffer() {
  free_matrix(gatherBuffer_, 1, gatherRows_, 1, gatherCols_);
  gatherBuffer_ = nullptr;
}

double** GridFileObject::GatherForOutput(int32_t index, double** grid) {
  if (rank == 0 && (gatherBuffer_ == nullptr || gatherRows_ != nrows || gatherCols_ != ncols)) {
    FreeGatherBuffer();
    gatherBuffer_ = matrix(1, nrows, 1, ncols, nrows);
    gatherRows_ = nrows;
    gatherCols_ = ncols;
  }
  if (!MPIGatherGridInto(index, grid, gatherBuffer_)) return nullptr;
  return gatherBuffer_;
}

void GridFileObject::WriteOwnCells(double** grid, const std::vector<std::string>& fileNames) {
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::InstallHandler);
  if (!ownCellOutput_) ownCellOutput_.reset(new OwnCellOutput(*this));
  // A target that is not a regular file (a named pipe) takes the bytes in order from process 0.
  std::vector<int32_t> inOrder(fileNames.size(), 0);
  if (rank == 0) {
    for (size_t k = 0; k < fileNames.size(); ++k) {
      std::string name = fileNames[k];
      AddDefaultPath(defaultOutputDirectory, name);
      std::error_code ignored;
      const std::filesystem::file_status status = std::filesystem::status(name, ignored);
      inOrder[k] = std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) ? 1 : 0;
    }
  }
  parallel::Communicator::World().Broadcast(inOrder.data(), inOrder.size());
  bool collected = false;
  for (size_t k = 0; k < fileNames.size(); ++k) {
    if (inOrder[k] != 0) {
      double** gathered = GatherForOutput(0, grid);
      if (rank == 0) {
        WriteGrid(fileNames[k], gathered != nullptr ? gathered : grid, writeAsciiGrids, writeDoubleGrids, false);
      }
      continue;
    }
    if (!collected) ownCellOutput_->Collect(grid);
    collected = true;
    ownCellOutput_->Write(fileNames[k], writeAsciiGrids, writeDoubleGrids);
  }
}

void GridFileObject::PrepareNcWriter() {
  ncWriter->SetGeoreference(xllcorner, yllcorner, cellsize);
  const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
  for (const char* identifier : {"latitude", "longitude"}) {
    const int32_t index = FindGrid(identifier, true);
    if (index <= 0 || gridList[index].grid == nullptr) continue;
    double** grid = gridList[index].grid;
    const bool latitude = std::string_view(identifier) == "latitude";
    double* values = (latitude ? ncWriter->LatitudeValues(cells) : ncWriter->LongitudeValues(cells)).data();
    // Column by column, each column from north to south; rows not held as nodata.
    const int32_t rows = nrows;
    const double missing = nodata;
    static RowLoopSite site;
    RowLoopChoice rowChoice(site, 1, nrows);
#pragma omp parallel for schedule(static) if (rowChoice.InThreads())
    for (int32_t c = 1; c <= ncols; ++c) {
      double* column = values + static_cast<size_t>(c - 1) * rows;
      for (int32_t r = 1; r <= rows; ++r) column[r - 1] = grid[r] != nullptr ? grid[r][c] : missing;
    }
    rowChoice.Done();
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

// Reading of grid files: opening with retries, format recognition, serial and parallel reads, resampling.
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "common/file_guard.h"
#include "gridio/gifgridreader.h"
#include "gridio/gridfileobject.h"
#include "common/sigint_guard.h"
#include "gridio/textscanner.h"
#include "parallel/communicator.h"

namespace {

// The underlying type is int64_t because GridRead keeps the format in an int64_t, which Broadcast
// sends to the other processes. They compare the number with these constants, so it must mean the
// same in each process of a run.
enum GridFormat : int64_t {
  kUnknownFormat = 0,
  kTextGrid = 1,
  kFloatGrid = 2,
  kDoubleGrid = 3,
  kGifImage = 4,
  kNetcdf = 5
};

// Six attempts have five waits between them: a file that cannot be opened costs 5 x 200 ms, about
// one second, before Open gives up.
constexpr int kOpenAttempts = 6;
constexpr int kRetryWaitMilliseconds = 200;
// Longest header keyword of a text grid, in characters; ReadTextHeaderValue refuses a longer word
// before comparing it.
constexpr size_t kMaxKeywordLength = 1023;
constexpr double kBinaryNodata = -9999.0;
constexpr double kMissing = -9999.0;  // missing value of the resampling, whatever the model's nodata
// Image georeference: unset, and the defaults of the members given as 0.
constexpr double kUnsetGeoreference = 9999;
constexpr double kDefaultImageOriginX = 255000;
constexpr double kDefaultImageOriginY = -160000;
constexpr double kDefaultImagePixelSize = 1000;
// Indexed like fileHeader, from 1, so that keyword k names header value k; the empty entry 0 fills
// the unused place. A text grid must give its six pairs in this order.
constexpr const char* kHeaderKeywords[7] = {"",          "ncols",    "nrows",       "xllcorner",
                                            "yllcorner", "cellsize", "nodata_value"};

using OpenFile = OwnedFile;

// A grid made by the reader, freed when the owner leaves unless released.
class OwnedGrid {
 public:
  // The bounds are kept because free_matrix needs them again; columns are taken to begin at 1. The
  // memory object is held by reference, so it must outlive this owner.
  OwnedGrid(memory_handling& memory, double** grid, int64_t firstRow, int64_t lastRow, int64_t lastCol)
      : memory_(memory), grid_(grid), firstRow_(firstRow), lastRow_(lastRow), lastCol_(lastCol) {}
  ~OwnedGrid() { memory_.free_matrix(grid_, firstRow_, lastRow_, 1, lastCol_); }
  OwnedGrid(const OwnedGrid&) = delete;
  OwnedGrid& operator=(const OwnedGrid&) = delete;
  double** get() const { return grid_; }
  // Hands the grid over: the caller must free it from then on, since the destructor no longer
  // holds its address. ReadGrid uses this as its last step, so that an exception before it still
  // frees the grid.
  double** Release() {
    double** grid = grid_;
    grid_ = nullptr;
    return grid;
  }

 private:
  memory_handling& memory_;
  double** grid_;
  int64_t firstRow_;
  int64_t lastRow_;
  int64_t lastCol_;
};

// Folds only the letters A to Z, by hand, so the result does not depend on the locale. "NCOLS",
// "Ncols" and "ncols" are equal; texts of different length are not.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] - 'A' + 'a' : b[i];
    if (x != y) return false;
  }
  return true;
}

// Where a text grid's value lines depart from ncols values per line; empty when every line holds
// ncols values. Read from the start of the file; the twelve header tokens are passed over.
std::string LayoutHint(FILE* file, int64_t ncols) {
  // This moves the position of the file that the text scanner reads from. ReadTextValues therefore
  // calls LayoutHint only when it needs no further token from the scanner.
  if (std::fseek(file, 0, SEEK_SET) != 0) return "";
  int64_t line = 1;
  int64_t tokens = 0;      // tokens of the file so far
  int64_t lineValues = 0;  // values on the current line
  int64_t completeRows = 0;
  // Kept across blocks, so that a token cut in two by the end of a 64 KiB block is counted once.
  bool inToken = false;
  std::vector<char> block(1 << 16);
  auto endLine = [&]() -> std::string {
    if (lineValues != 0 && lineValues != ncols) {
      return " (line " + std::to_string(line) + " holds " + std::to_string(lineValues) +
             " values, ncols is " + std::to_string(ncols) + ")";
    }
    if (lineValues == ncols) ++completeRows;
    lineValues = 0;
    return "";
  };
  while (true) {
    const size_t read = std::fread(block.data(), 1, block.size(), file);
    if (read == 0) break;
    for (size_t i = 0; i < read; ++i) {
      const char c = block[i];
      if (IsBlank(c)) {
        inToken = false;
        if (c == '\n') {
          std::string hint = endLine();
          if (!hint.empty()) return hint;
          ++line;
        }
      } else if (!inToken) {
        inToken = true;
        ++tokens;
        // The first twelve tokens are the six keywords and their numbers. Counting tokens instead
        // of lines lets the header be laid out over any number of lines.
        if (tokens > 12) ++lineValues;
      }
    }
  }
  // The last line may end without a line feed, so it is judged here as well; after a final line
  // feed there is nothing left to count.
  std::string hint = endLine();
  if (!hint.empty()) return hint;
  return " (the file holds " + std::to_string(completeRows) + " complete rows)";
}

// Format by the first bytes; the binary headers probed are kept in header (positions 1..12).
GridFormat RecogniseFormat(FILE* file, double* header) {
  // Zeros stand for bytes that a file shorter than four bytes does not have, and the text used
  // below ends at the first zero byte.
  unsigned char first[4] = {0, 0, 0, 0};
  const size_t count = std::fread(first, 1, 4, file);
  size_t length = 0;
  while (length < count && first[length] != 0) ++length;
  const std::string_view text(reinterpret_cast<const char*>(first), length);
  // HDF5 files, which netCDF-4 uses, carry "HDF" from their second byte on; classic netCDF files
  // begin with "CDF". Testing the length first keeps substr within the bytes that are there.
  if (length >= 3 && ((length >= 4 && text.substr(1, 3) == "HDF") || text.substr(0, 3) == "CDF"))
    return kNetcdf;
  if (count == 4 && (std::memcmp(first, "ncol", 4) == 0 || std::memcmp(first, "NCOL", 4) == 0))
    return kTextGrid;

  double doubles[12] = {};
  std::rewind(file);
  // Binary grids have no signature: they are known by the sixth header value, the nodata value,
  // being exactly -9999. Six of the twelve doubles are enough for the test; places the file does
  // not fill stay 0. ReadHeader reads the header again and then insists on all twelve.
  if (std::fread(doubles, sizeof(double), 12, file) >= 6 && doubles[5] == kBinaryNodata) {
    for (int k = 1; k <= 12; ++k) header[k] = doubles[k - 1];
    return kDoubleGrid;
  }
  float floats[6] = {};
  std::rewind(file);
  // The same test with four-byte values, where the sixth value ends at byte 24 instead of 48.
  // -9999 is a whole number that a float holds exactly, so comparing for equality is exact.
  if (std::fread(floats, sizeof(float), 6, file) == 6 && floats[5] == static_cast<float>(kBinaryNodata)) {
    return kFloatGrid;
  }
  // Uses the four bytes kept from the first read, since the probes above have moved the file
  // position. "GIF8" begins both signatures, GIF87a and GIF89a.
  if (count == 4 && std::memcmp(first, "GIF8", 4) == 0) return kGifImage;
  return kUnknownFormat;
}

// Bytes of the file from its beginning; -1 when unknown.
int64_t FileSize(FILE* file) {
  // Leaves the position at the end of the file, so the caller must rewind before reading. A result
  // of -1, which ftello also gives on failure, makes CheckBinarySize and CheckTextSize pass
  // without a test.
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const int64_t size = ftello(file);
  return size;
}

// Reads rows first..last (columns 1..ncols) of a binary grid whose row first begins at byte offset
// of file, many rows per system call: doubles straight into the rows, floats through a buffer.
// False on a short row, whose number is stored in failedRow.
bool ReadBinaryRows(FILE* file, int64_t offset, double** grid, int64_t first, int64_t last, int64_t ncols,
                    bool asFloat, int64_t& failedRow) {
  constexpr int64_t kBlockBytes = 4 << 20;
  const int descriptor = fileno(file);
  const int64_t rowBytes = ncols * (asFloat ? sizeof(float) : sizeof(double));
  // Rows per system call: as many as fit into 4 MiB, but at least one, and no more than the number
  // of pieces preadv accepts. For 1000 doubles a row this is 4194304 / 8000 = 524 rows. ncols must
  // be at least 1, or the division fails.
  const int64_t batch = std::clamp<int64_t>(kBlockBytes / rowBytes, 1, IOV_MAX);
  // Floats need a place to land before they are widened to double; for doubles the buffer stays
  // empty. The size assumes first <= last, which ReadBand tests before its call.
  std::vector<float> buffer(asFloat ? static_cast<size_t>(std::min(batch, last - first + 1) * ncols) : 0);
  std::vector<iovec> pieces;
  for (int64_t r = first; r <= last;) {
    const int64_t rows = std::min(batch, last - r + 1);
    const int64_t wanted = rows * rowBytes;
    int64_t done = 0;
    while (done < wanted) {
      // The pieces of what is still missing of this batch.
      pieces.clear();
      if (asFloat) {
        // All rows of a float batch lie in the buffer without gaps, so one piece is enough,
        // wherever the last read stopped.
        pieces.push_back({reinterpret_cast<char*>(buffer.data()) + done, static_cast<size_t>(wanted - done)});
      } else {
        for (int64_t i = done / rowBytes; i < rows; ++i) {
          // A read may stop in the middle of a row, and only that row begins at an offset. With
          // rows of 8000 bytes and 20000 bytes done, the pieces begin at row 2 of the batch, 4000
          // bytes into it; the rows after it are taken whole.
          const int64_t skip = i == done / rowBytes ? done % rowBytes : 0;
          pieces.push_back(
              {reinterpret_cast<char*>(grid[r + i] + 1) + skip, static_cast<size_t>(rowBytes - skip)});
        }
      }
      // preadv takes its offset as an argument and leaves the file position alone, so it does not
      // matter where the buffered reads of the header left the stream.
      const ssize_t read = preadv(descriptor, pieces.data(), static_cast<int>(pieces.size()), offset + done);
      // A signal interrupted the call before it read anything; the same pieces are built and asked
      // for again.
      if (read < 0 && errno == EINTR) continue;
      // Zero means the end of the file. Whole rows already read in this batch count, so the row
      // reported is the one in which the data end.
      if (read <= 0) {
        failedRow = r + done / rowBytes;
        return false;
      }
      // Fewer bytes than asked for is no error: the loop goes on from here until the batch is
      // complete.
      done += read;
    }
    if (asFloat) {
      for (int64_t i = 0; i < rows; ++i) {
        const float* from = buffer.data() + i * ncols;
        std::copy(from, from + ncols, grid[r + i] + 1);
      }
    }
    r += rows;
    offset += wanted;
  }
  return true;
}

}  // namespace

// Nothing is put between the two parts: "in/" and "a.asc" give "in/a.asc", but "in" gives
// "ina.asc". An empty name becomes the directory itself.
void AddDefaultPath(const std::string& directory, std::string& name) {
  if (directory.empty()) return;
  if (!name.empty() && (name[0] == '/' || name[0] == '~')) return;
  name.insert(0, directory);
}

// Row numbers grow southward while y grows northward, so rows are counted back from the last one.
// Each sample blends the four source cells whose centres surround the target's lower-left corner.
// With both cell sizes 10 and both corners at x = 0, target column 3 has x = 20: i = 1 + floor(15
// / 10) = 2, the centre xc is 15, fx is 0.5, and columns 2 and 3 count half each.
void ResampleBilinear(double** source, int32_t sourceFirstCol, int32_t sourceLastCol, int32_t sourceFirstRow,
                      int32_t sourceLastRow, double sourceX, double sourceY, double sourceCellSize,
                      double targetX, double targetY, double targetCellSize, double** target,
                      int32_t targetFirstCol, int32_t targetLastCol, int32_t targetFirstRow,
                      int32_t targetLastRow, double** mask) {
  const double s = sourceCellSize;
  // Source column or row of a position, clamped into the source ranges before it becomes an int.
  auto clamped = [](double index, int32_t first, int32_t last) {
    // Written as a negation so that NaN also gives the first index. Clamping comes before the
    // conversion because turning a double outside the range of int32_t into one is undefined.
    if (!(index >= first)) return first;
    if (index > last) return last;
    return static_cast<int32_t>(index);
  };
  auto clampColumn = [&](double column) { return clamped(column, sourceFirstCol, sourceLastCol); };
  auto clampRow = [&](double row) { return clamped(row, sourceFirstRow, sourceLastRow); };
  for (int32_t R = targetLastRow; R >= targetFirstRow; --R) {
    double* out = target[R];
    const double* maskRow = mask != nullptr ? mask[R] : nullptr;
    const double y = targetY + double(targetLastRow - R) * targetCellSize;
    // Last source row at or south of y by its centre. With 4 source rows of size 10 from y = 0, y
    // = 20 gives 4 - floor(15 / 10) = 3, whose centre lies at 15; the upper row is then 2 and fy
    // is 0.5.
    const double j = double(sourceLastRow) - std::floor((y - (sourceY + s / 2)) / s);
    const int32_t jl = clampRow(j);
    // Beyond the outermost centres both rows clamp to the same one. fy may then lie outside 0 to
    // 1, but the weights 1 - fy and fy still add up to 1, so the sample is the value of the edge
    // row. Columns behave the same way.
    const int32_t ju = clampRow(j - 1);
    const double yc = sourceY + (double(sourceLastRow - jl) + 0.5) * s;
    const double fy = (y - yc) / s;
    for (int32_t C = targetFirstCol; C <= targetLastCol; ++C) {
      // A masked cell takes the mask's own value, which may lie below -9999. The callers turn
      // exactly -9999 into the model's nodata afterwards, so a lower mask value stays as it is.
      if (maskRow != nullptr && maskRow[C] <= kMissing) {
        out[C] = maskRow[C];
        continue;
      }
      const double x = targetX + double(C - targetFirstCol) * targetCellSize;
      const double i = double(sourceFirstCol) + std::floor((x - (sourceX + s / 2)) / s);
      const int32_t il = clampColumn(i);
      const int32_t ir = clampColumn(i + 1);
      const double lowerLeft = source[jl][il];
      const double lowerRight = source[jl][ir];
      const double upperLeft = source[ju][il];
      const double upperRight = source[ju][ir];
      // One missing neighbour makes the sample missing, even when its weight is 0, because -9999
      // must not be blended with real values.
      if (lowerLeft <= kMissing || lowerRight <= kMissing || upperLeft <= kMissing ||
          upperRight <= kMissing) {
        out[C] = kMissing;
        continue;
      }
      const double xc = sourceX + (double(il - sourceFirstCol) + 0.5) * s;
      const double fx = (x - xc) / s;
      out[C] = (1 - fx) * (1 - fy) * lowerLeft + fx * (1 - fy) * lowerRight + (1 - fx) * fy * upperLeft +
               fx * fy * upperRight;
    }
  }
}

namespace {

// GIF and netCDF are never irregular here; they have their own checks. Counts and corners are
// compared by their whole part, so 3500000.2 and 3500000.7 agree, but the cell size must be equal
// exactly. A nodata value greater than the model's also makes a grid irregular, a smaller one does
// not. ReadGrid repeats the test in every process after the broadcast.
bool IsIrregular(const GridFileObject& object, int64_t format, const double* header) {
  if (format != kTextGrid && format != kFloatGrid && format != kDoubleGrid) return false;
  return std::floor(header[1]) != std::floor(double(object.ncols)) ||
         std::floor(header[2]) != std::floor(double(object.nrows)) ||
         std::floor(header[3]) != std::floor(object.xllcorner) ||
         std::floor(header[4]) != std::floor(object.yllcorner) || header[5] != object.cellsize ||
         header[6] > object.nodata;
}

// The state of one ReadGrid call.
class GridRead {
 public:
  // collective tells whether the other processes of the run take part in this read; it decides
  // whether ReadBand may use the shared file and whether a value that is not finite is reported by
  // all.
  GridRead(GridFileObject& object, bool collective)
      : object_(object), diag_(object.diag), collective_(collective) {}

  int64_t format = kUnknownFormat;
  bool irregular = false;
  std::string name;  // the name as opened by every process (netCDF: with its variable part)

  // Process 0: the name with the default input directory, and the file opened within six attempts.
  void Open(const std::string& fileName) {
    std::string buffer = fileName;
    std::string full;
    // A "<" after the first character begins the part that names a netCDF variable. The file is
    // opened by the text before it, while the full text is kept for the netCDF reader; both get
    // the directory.
    const size_t angle = buffer.find('<');
    if (angle != std::string::npos && angle > 0) {
      full = buffer;
      buffer.resize(angle);
      AddDefaultPath(object_.initialStateDirectory, full);
    }
    AddDefaultPath(object_.initialStateDirectory, buffer);
    openName_ = buffer;
    fullName_ = full.empty() ? buffer : full;
    if (fullName_.size() > kMaxFileNameLength) {
      throw Fatal(diag_, error_code::kGridFileOpen, "error opening ", fullName_,
                  " - the name is longer than ", static_cast<int>(kMaxFileNameLength), " characters");
    }
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
      input_.file = std::fopen(openName_.c_str(), "rb");
      if (input_.file != nullptr) return;
      if (attempt == kOpenAttempts) break;
      // The run goes on when a later attempt opens the file: a note, not a FATAL entry.
      Report(diag_, "WARNING: ", "error opening ", openName_, ". Will try again in ", kRetryWaitMilliseconds,
             " ms... (retriesleft = ", (kOpenAttempts - attempt), ")");
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMilliseconds));
    }
    throw Fatal(diag_, error_code::kGridFileOpen, "still error opening ", openName_, " - no retry.");
  }

  // Process 0: format, header into fileHeader, the irregular test and the checks of the header
  // against the size of the file.
  void ReadHeader(bool verbose) {
    // fileHeader is used from index 1. It belongs to the object, so its earlier content is lost
    // with each grid read.
    double* header = object_.fileHeader;
    FILE* file = input_.file;
    format = RecogniseFormat(file, header);
    if (format == kUnknownFormat) {
      throw Fatal(diag_, error_code::kGridFileRead,
                  "could not recognise file format (neither ascii, nor single, double, or GIF) for ",
                  openName_);
    }
    fileBytes_ = FileSize(file);
    // Recognising the format and measuring the file have both moved the position; each branch
    // below reads from the first byte.
    std::rewind(file);
    if (verbose)
      *diag_ << "reading " << openName_ << " for " << object_.name << "..."
             << "[end-entry]";
    switch (format) {
      case kTextGrid:
        scanner_ = std::make_unique<TextScanner>(file);
        // The scanner stays open after the sixth pair, positioned at the first cell value, from
        // where ReadTextValues goes on.
        for (int k = 1; k <= 6; ++k) ReadTextHeaderValue(k);
        break;
      case kDoubleGrid:
        // Binary headers have twelve places of the cell type, of which the first six are used. A
        // file recognised by six values can still be too short for twelve and is refused here.
        if (std::fread(header + 1, sizeof(double), 12, file) != 12) {
          throw Fatal(diag_, error_code::kGridFileRead, "error reading double value from the header of ",
                      openName_);
        }
        break;
      case kFloatGrid:
        for (int k = 1; k <= 12; ++k) {
          float value = 0;
          if (std::fread(&value, sizeof(float), 1, file) != 1) {
            throw Fatal(diag_, error_code::kGridFileRead, "error reading double value #", k,
                        " from the header of ", openName_);
          }
          header[k] = value;
        }
        break;
      default:  // GIF images and netCDF files take the model's header
        // With the model's own measures the checks below find nothing to refuse, and the broadcast
        // gives each process a complete header. The real size of the image or slice is tested when
        // it is read.
        header[1] = object_.ncols;
        header[2] = object_.nrows;
        header[3] = object_.xllcorner;
        header[4] = object_.yllcorner;
        header[5] = object_.cellsize;
        header[6] = object_.nodata;
        break;
    }
    // A count of cells with decimals (a header written in some unit) would be cut silently.
    for (int k = 1; k <= 2; ++k) {
      // NaN is unequal to itself and is refused here too. An infinite count passes, but then
      // differs from the model's count and is refused by CheckIrregularHeader.
      if (header[k] == std::floor(header[k])) continue;
      throw Fatal(diag_, error_code::kGridFileRead, "error reading grid ", openName_, ": ", kHeaderKeywords[k], " ",
                  header[k], " in its header is not a whole number of cells");
    }
    // From here on the header holds whole corner coordinates. The comparison with the zone grid
    // and the resampling both work with these, not with the decimals of the file.
    header[3] = std::floor(header[3]);
    header[4] = std::floor(header[4]);
    name = format == kNetcdf ? fullName_ : openName_;
    irregular = IsIrregular(object_, format, header);
    // The model's size holds until CheckIrregularHeader has approved that of the file. The size
    // checks use these two members, so they must come after it, and all of them come before
    // ReadWhole makes a grid of that size.
    fileRows_ = object_.nrows;
    fileCols_ = object_.ncols;
    if (irregular) CheckIrregularHeader();
    if (format == kFloatGrid || format == kDoubleGrid) CheckBinarySize();
    if (format == kTextGrid) CheckTextSize();
    if (irregular) CheckAgainstZoneGrid();
  }

  // Name, format and the six header values from process 0 to all.
  void Broadcast() {
    // The other processes need the name to open the file themselves, and the header and format to
    // choose the same path as process 0. The file's row and column counts are not sent: only the
    // process that read the header has them.
    const parallel::Communicator& world = parallel::Communicator::World();
    world.Broadcast(name);
    world.Broadcast(format);
    world.Broadcast(object_.fileHeader + 1, 6);
    world.Barrier();
  }

  // Parallel path: every process reads rows first..last of the binary grid into grid.
  void ReadBand(double** grid, int32_t first, int32_t last, bool root) {
    const bool asFloat = format == kFloatGrid;
    const int64_t valueSize = asFloat ? sizeof(float) : sizeof(double);
    const int64_t ncols = object_.ncols;
    // When the regions are known, the processes read through one shared file and process 0 gives
    // up the stream it used for the header. Otherwise each process opens the file by name for
    // itself and process 0 goes on with its open stream.
    if (collective_ && object_.RegionsKnown()) {
      if (root && !input_.Close())
        throw Fatal(diag_, error_code::kGridFileClose, "error closing grid ", name);
      ReadBandTogether(grid, first, last, asFloat);
      ThrowOnNonFinite(FirstNonFinite(grid, first, last, ncols), true);
      return;
    }
    OpenFile own;
    FILE* file = input_.file;
    if (!root) {
      own.file = std::fopen(name.c_str(), "rb");
      if (own.file == nullptr)
        throw Fatal(diag_, error_code::kGridFileOpen, "still error opening ", name, " - no retry.");
      file = own.file;
    }
    // A process with an empty band reads nothing but still goes on to the test below, where all
    // processes of a collective read must meet.
    if (first <= last) {
      int64_t failedRow = first;
      // Twelve header values and the rows before the band are skipped. For doubles with 100
      // columns, row 3 begins at (12 + 2 x 100) x 8 = 1696 bytes.
      if (!ReadBinaryRows(file, (12 + (first - 1) * ncols) * valueSize, grid, first, last, ncols, asFloat,
                          failedRow)) {
        throw Fatal(diag_, error_code::kGridFileRead, "error reading double grid ", name, " (row ", failedRow,
                    ")");
      }
    }
    if (root && !input_.Close()) throw Fatal(diag_, error_code::kGridFileClose, "error closing grid ", name);
    ThrowOnNonFinite(FirstNonFinite(grid, first, last, ncols), collective_);
  }

  // Position (row - 1) * ncols + column of the first value of rows first..last that is not finite;
  // INT64_MAX when every value is.
  static int64_t FirstNonFinite(double** grid, int64_t first, int64_t last, int64_t ncols) {
    // The position grows in the order of the file, so the smallest one over all bands is the first
    // bad value of the file, however the rows are divided.
    for (int64_t r = first; r <= last; ++r) {
      const double* row = grid[r];
      for (int64_t c = 1; c <= ncols; ++c) {
        if (!std::isfinite(row[c])) return (r - 1) * ncols + c;
      }
    }
    return std::numeric_limits<int64_t>::max();
  }

  // With shared, every process that read rows learns the first value that is not finite and ends
  // with the same entry.
  void ThrowOnNonFinite(int64_t position, bool shared) {
    // A process that found nothing contributes the greatest int64_t, which cannot win the minimum.
    // With shared set, each process of the run must make this call, or the others wait.
    if (shared) position = parallel::Communicator::World().MinimumOverAll(position);
    if (position == std::numeric_limits<int64_t>::max()) return;
    // The way back from position to cell. With 100 columns, position 205 is row 204 / 100 + 1 = 3
    // and column 204 % 100 + 1 = 5. An irregular grid is tested before it is resampled, so its own
    // column count applies.
    const int64_t columns = irregular ? fileCols_ : object_.ncols;
    throw Fatal(diag_, error_code::kGridFileRead, "error reading grid ", name, ": the value in row ",
                (position - 1) / columns + 1, ", col ", (position - 1) % columns + 1,
                " is not a finite number");
  }

  // Serial path, process 0: rows 1..nrows of grid from the file, resampled when irregular.
  void ReadWhole(double** grid) {
    if (format == kGifImage) {
      // The GIF reader opens the file by name itself; the stream opened earlier served only to
      // recognise the format and is closed afterwards.
      ReadGif(grid);
      if (!input_.Close()) throw Fatal(diag_, error_code::kGridFileClose, "error closing grid ", name);
      return;
    }
    if (format == kNetcdf) {
      ReadNetcdf(grid);
      if (!input_.Close()) throw Fatal(diag_, error_code::kGridFileClose, "error closing grid ", name);
      return;
    }
    std::unique_ptr<OwnedGrid> temporary;
    double** values = grid;
    if (irregular) {
      // An irregular grid cannot be read straight into the model's grid: its values go into a grid
      // of the file's measures, which is freed on leaving, also by an exception.
      temporary = std::make_unique<OwnedGrid>(object_, object_.matrix(1, fileRows_, 1, fileCols_, fileRows_),
                                              1, fileRows_, fileCols_);
      values = temporary->get();
    }
    if (format == kTextGrid) {
      ReadTextValues(values);
    } else {
      const bool asFloat = format == kFloatGrid;
      int64_t failedRow = 1;
      if (!ReadBinaryRows(input_.file, 12 * (asFloat ? 4 : 8), values, 1, fileRows_, fileCols_, asFloat,
                          failedRow)) {
        if (irregular)
          throw Fatal(diag_, error_code::kGridFileRead, "error reading (irregular) float  grid ", name,
                      " (row ", failedRow, ")");
        throw Fatal(diag_, error_code::kGridFileRead, "error reading double grid ", name, " (row ", failedRow,
                    ")");
      }
      // Not shared: only the process that reads the whole file is here, while the others of a
      // collective read wait in ReadGrid for its outcome. A minimum over all would find no
      // partners.
      ThrowOnNonFinite(FirstNonFinite(values, 1, fileRows_, fileCols_), false);
    }
    if (irregular) Resample(values, grid);
    if (!input_.Close()) throw Fatal(diag_, error_code::kGridFileClose, "error closing grid ", name);
  }

 private:
  // An image georeference member of 0 stands for its default, which the object keeps from then on.
  void UseDefaultGeoreference() {
    if (object_.gifOriginX == 0) object_.gifOriginX = kDefaultImageOriginX;
    if (object_.gifOriginY == 0) object_.gifOriginY = kDefaultImageOriginY;
    if (object_.gifCellSize == 0) object_.gifCellSize = kDefaultImagePixelSize;
  }

  // The image placed by the georeference must cover every cell that takes a value from it (the
  // cells that the mask does not leave out): edge pixels would otherwise be spread over the rest.
  void CheckImageCoversCells(int32_t width, int32_t height) {
    const int32_t nrows = object_.nrows;
    const int32_t ncols = object_.ncols;
    double** mask = object_.gifMask;
    // Starts as an empty box, first beyond last, and grows around the cells that count. lastRow
    // still 0 afterwards means that no cell takes a value from the image, and any image will do.
    int32_t firstRow = nrows + 1, lastRow = 0, firstCol = ncols + 1, lastCol = 0;
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (mask != nullptr && (mask[r] == nullptr || mask[r][c] <= kMissing)) continue;
        firstRow = std::min(firstRow, r);
        lastRow = std::max(lastRow, r);
        firstCol = std::min(firstCol, c);
        lastCol = std::max(lastCol, c);
      }
    }
    if (lastRow == 0) return;
    const double size = object_.cellsize;
    const double west = object_.xllcorner + (firstCol - 1) * size;
    const double east = object_.xllcorner + lastCol * size;
    // Row 1 is the northernmost. With 10 rows of size 100 from y = 0, cells in rows 3 to 8 reach
    // from (10 - 8) x 100 = 200 to (10 - 3 + 1) x 100 = 800.
    const double south = object_.yllcorner + (nrows - lastRow) * size;
    const double north = object_.yllcorner + (nrows - firstRow + 1) * size;
    const double pixel = object_.gifCellSize;
    const double imageWest = object_.gifOriginX;
    const double imageEast = imageWest + width * pixel;
    const double imageSouth = object_.gifOriginY;
    const double imageNorth = imageSouth + height * pixel;
    // Sums of coordinates carry rounding errors, and an image that ends exactly at the outer cells
    // must not fail by them. With a size of 1000 the allowance is 0.000001.
    const double slack = 1e-9 * std::max(std::fabs(size), std::fabs(pixel));
    if (imageWest <= west + slack && imageEast >= east - slack && imageSouth <= south + slack &&
        imageNorth >= north - slack) {
      return;
    }
    auto text = [](double value) {
      char buffer[64];
      std::snprintf(buffer, sizeof(buffer), "%.15g", value);
      return std::string(buffer);
    };
    throw Fatal(diag_, error_code::kGridFileRead, "error reading GIF ", name, " (its ", width, " x ", height,
                " pixels of ", text(pixel), " from the lower-left corner (", text(imageWest), ", ",
                text(imageSouth), ") cover x ", text(imageWest), " to ", text(imageEast), ", y ", text(imageSouth),
                " to ", text(imageNorth), "; the cells of ", object_.name, " lie in x ", text(west), " to ",
                text(east), ", y ", text(south), " to ", text(north),
                ": expected an image that covers them by the georeference)");
  }

  // The colour indices of the image, placed on the model grid by the image georeference and
  // turned into values by the object's mapping.
  void ReadGif(double** grid) {
    GifGridReader reader(name);
    int32_t width = 0;
    int32_t height = 0;
    std::unique_ptr<OwnedGrid> image;
    try {
      // The order matters: the header gives the size of the grid, the grid is filled with the
      // missing value, and Decode then writes only the cells that a pixel reaches.
      reader.ReadHeader(width, height);
      // Cells that no pixel of the data reaches stay missing.
      image =
          std::make_unique<OwnedGrid>(object_, object_.matrix(1, height, 1, width, height), 1, height, width);
      for (int32_t r = 1; r <= height; ++r) {
        std::fill(image->get()[r] + 1, image->get()[r] + width + 1, kMissing);
      }
      reader.Decode(image->get());
    } catch (const std::string& text) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading GIF ", name, " (", text, ")");
    } catch (int code) {
      throw Fatal(diag_, code, "error reading GIF ", name, ": no memory for its ", width, " x ", height, " pixels");
    }
    const GifDecodeSummary& summary = reader.Summary();
    if (summary.images == 0) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading GIF ", name,
                  " (the file holds no image block: no pixel is given)");
    }
    // An image whose data end early is refused as a whole, although its first pixels were decoded;
    // the rest would otherwise look like missing cells.
    if (summary.shortImage > 0) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading GIF ", name, " (the data of image ",
                  summary.shortImage, " end after ", summary.shortImagePixels, " of its ", summary.shortImageWidth,
                  " x ", summary.shortImageHeight, " pixels: the image is cut short)");
    }
    if (reader.IgnoredPixels() > 0) {
      Report(diag_, "WARNING: ", "GIF ", name, ": ", reader.IgnoredPixels(), " pixels beyond the ", width,
             " x ", height, " pixels of the image are ignored");
    }
    if (object_.gifOriginX == kUnsetGeoreference && object_.gifOriginY == kUnsetGeoreference &&
        object_.gifCellSize == kUnsetGeoreference) {
      Report(diag_, "WARNING: ", "GIF ", name, " is read for ", object_.name,
             " without an image georeference: it is placed at (9999, 9999) with pixels of 9999");
    }
    // Replaces members that are 0 before the two steps that use them: the coverage test and the
    // resampling must see the same georeference.
    UseDefaultGeoreference();
    CheckImageCoversCells(width, height);
    const int32_t nrows = object_.nrows;
    const int32_t ncols = object_.ncols;
    // The colour indices are blended first and mapped to values afterwards, so the exponential
    // works on interpolated indices. The origin is used here as the outer lower-left corner of the
    // image.
    ResampleBilinear(image->get(), 1, width, 1, height, object_.gifOriginX, object_.gifOriginY,
                     object_.gifCellSize, object_.xllcorner, object_.yllcorner, object_.cellsize, grid, 1,
                     ncols, 1, nrows, object_.gifMask);
    GifGridReader::ConvertExponential(grid, 1, ncols, 1, nrows, object_.gifF1, object_.gifX1, object_.gifF2,
                                      object_.gifX2, object_.gifThreshold);
    // Missing cells become the model's nodata only after the mapping. ConvertExponential leaves
    // -9999 and below alone, but would treat a nodata value above that, say -1, as a colour index.
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (grid[r][c] == kMissing) grid[r][c] = object_.nodata;
      }
    }
  }

  // The first slice of the netCDF variable onto the model grid: cell for cell, or resampled from
  // the image georeference when the object has one.
  void ReadNetcdf(double** grid) {
    const int32_t nrows = object_.nrows;
    const int32_t ncols = object_.ncols;
    const double nodata = object_.nodata;
    // An image georeference counts as absent only when all three members hold 9999; a single one
    // set is enough to resample. Without it the slice must match the model grid cell for cell.
    const bool georeferenced =
        !(object_.gifOriginX == 9999 && object_.gifOriginY == 9999 && object_.gifCellSize == 9999);
    // Cell for cell the slice must have the model's size: another is not read.
    const NcSlice slice = object_.ReadNetcdfSlice(name, 0, error_code::kGridFileRead, "error reading ",
                                                  georeferenced ? 0 : nrows, georeferenced ? 0 : ncols);
    const std::string& file = slice.file;
    const int32_t rows = slice.rows;
    const int32_t cols = slice.cols;
    const double missing = slice.missingValue;
    if (!georeferenced) {
      if (rows != nrows || cols != ncols) {
        throw Fatal(diag_, error_code::kGridFileRead,
                    "error assigning cell values from a netCDF file to Kalvo grids from file ", file,
                    ". number of columns (", cols, ") and/or rows (", rows,
                    ") in nc-file not matching those in Kalvo (", ncols, " and ", nrows, " resp.).\n",
                    " If the error occurs in interpolation method 9, please define xllcorner, yllcorner and "
                    "cellsize in the x-, y- and z header rows of the input file for interpolation");
      }
      const std::string fault = NcGeometryFault(object_, slice);
      if (!fault.empty()) throw Fatal(diag_, error_code::kGridFileRead, "grid ", file, fault);
    }
    auto value = [&](int32_t r, int32_t c) { return slice.Value(r, c); };
    // A missing value of NaN marks the NaN cells as missing; any other value that is not finite is
    // refused.
    auto isMissing = [&](double v) { return v == missing || (std::isnan(missing) && std::isnan(v)); };
    // The whole slice is tested before any cell of grid is written, including cells that the mask
    // leaves out later.
    for (int32_t r = 1; r <= rows; ++r) {
      for (int32_t c = 1; c <= cols; ++c) {
        const double v = value(r, c);
        if (!std::isfinite(v) && !isMissing(v)) {
          throw Fatal(diag_, error_code::kGridFileRead, "error reading grid ", file, ": the value in row ", r,
                      ", col ", c, " is not a finite number");
        }
      }
    }
    if (!georeferenced) {
      double** mask = object_.gifMask;
      // Without a mask of its own, the object uses the first entry of the grid list, the zone
      // grid. On this path a cell is masked when it equals the model's nodata exactly, whereas the
      // resampling tests for -9999 and below.
      if (mask == nullptr && object_.gridList != nullptr) mask = object_.gridList[1].grid;
      for (int32_t r = 1; r <= nrows; ++r) {
        const double* maskRow = mask != nullptr ? mask[r] : nullptr;
        for (int32_t c = 1; c <= ncols; ++c) {
          const double v = value(r, c);
          grid[r][c] = (isMissing(v) || (maskRow != nullptr && maskRow[c] == nodata)) ? nodata : v;
        }
      }
      return;
    }
    // The clamping in ResampleBilinear needs at least one source row and one source column to
    // point at.
    if (rows < 1 || cols < 1) {
      throw Fatal(diag_, error_code::kGridFileRead,
                  "error assigning cell values from a netCDF file to Kalvo grids from file ", file,
                  ". the slice holds ", cols, " columns and ", rows, " rows");
    }
    // ResampleBilinear needs row pointers and -9999 for missing, so the slice is copied and its
    // own missing value, which may be NaN, is translated on the way.
    OwnedGrid source(object_, object_.matrix(1, rows, 1, cols, rows), 1, rows, cols);
    for (int32_t r = 1; r <= rows; ++r) {
      for (int32_t c = 1; c <= cols; ++c) {
        const double v = value(r, c);
        source.get()[r][c] = isMissing(v) ? kMissing : v;
      }
    }
    UseDefaultGeoreference();
    // Here the origin is the centre of the lower-left cell, so half a cell is taken off to reach
    // the corner that ResampleBilinear expects: origin 500 with cells of 1000 gives corner 0.
    // ReadGif passes its origin unshifted. The defaults must be set first, since half depends on
    // gifCellSize.
    const double half = object_.gifCellSize / 2;
    ResampleBilinear(source.get(), 1, cols, 1, rows, object_.gifOriginX - half, object_.gifOriginY - half,
                     object_.gifCellSize, object_.xllcorner, object_.yllcorner, object_.cellsize, grid, 1,
                     ncols, 1, nrows, object_.gifMask);
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (grid[r][c] == kMissing) grid[r][c] = nodata;
      }
    }
  }

  // Reads one keyword and its number and stores the number as header value k. The pairs must be
  // asked for in the order of kHeaderKeywords, because the scanner only moves forward. The number
  // may still be infinite or NaN as far as this step is concerned; the header checks deal with
  // that.
  void ReadTextHeaderValue(int k) {
    std::string_view word;
    if (!scanner_->Next(word))
      throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii value #", k, " from ", openName_);
    if (word.size() > kMaxKeywordLength) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii value #", k, " from ", openName_,
                  " (keyword longer than ", static_cast<int>(kMaxKeywordLength), " characters)");
    }
    if (!EqualsIgnoringCase(word, kHeaderKeywords[k])) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii value #", k, " from ", openName_,
                  " (keyword \"", Printable(word), "\" where \"", kHeaderKeywords[k], "\" belongs)");
    }
    std::string_view number;
    double value = 0;
    if (!scanner_->Next(number))
      throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii value #", k, " from ", openName_);
    if (!ParseNumber(number, value)) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii value #", k, " from ", openName_,
                  " (\"", Printable(number), "\" after ", kHeaderKeywords[k], " is not a number)");
    }
    object_.fileHeader[k] = value;
  }

  // An irregular grid is read whole into a grid of its own measures: they must make sense.
  void CheckIrregularHeader() {
    const double* header = object_.fileHeader;
    const double columns = std::floor(header[1]);
    const double rows = std::floor(header[2]);
    // One below the greatest int32_t, so that the conversions below are defined and a loop that
    // counts up to the last row or column can step past it without overflow.
    const double limit = std::numeric_limits<int32_t>::max() - 1;
    // The condition is negated as a whole, so that a NaN in any of these values makes it fail as
    // well.
    if (!(columns >= 1 && columns <= limit && rows >= 1 && rows <= limit && std::isfinite(header[3]) &&
          std::isfinite(header[4]) && std::isfinite(header[5]) && header[5] > 0)) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading grid ", openName_,
                  ": invalid header (ncols ", header[1], ", nrows ", header[2], ", xllcorner ", header[3],
                  ", yllcorner ", header[4], ", cellsize ", header[5], ")");
    }
    fileRows_ = static_cast<int32_t>(rows);
    fileCols_ = static_cast<int32_t>(columns);
  }

  // Every grid lies on the cells of the zone grid: the same size, corners and cell size. A grid
  // that differs only by a greater nodata value is still resampled.
  void CheckAgainstZoneGrid() {
    const double* header = object_.fileHeader;
    // IsIrregular does not tell which measure differed. If size, corners and cell size all agree,
    // the nodata value was the reason, and the grid goes on to be resampled. The header's corners
    // have been floored already, so only the model's are floored here.
    if (std::floor(header[1]) == std::floor(double(object_.ncols)) &&
        std::floor(header[2]) == std::floor(double(object_.nrows)) &&
        header[3] == std::floor(object_.xllcorner) && header[4] == std::floor(object_.yllcorner) &&
        header[5] == object_.cellsize) {
      return;
    }
    std::string zoneName;
    if (object_.gridList != nullptr && object_.gridList[1].fileName) {
      zoneName = *object_.gridList[1].fileName;
      AddDefaultPath(object_.initialStateDirectory, zoneName);
    }
    auto measures = [](double ncols, double nrows, double x, double y, double size) {
      char text[256];
      std::snprintf(text, sizeof(text), "ncols %.15g, nrows %.15g, xllcorner %.15g, yllcorner %.15g, cellsize %.15g",
                    ncols, nrows, x, y, size);
      return std::string(text);
    };
    throw Fatal(
        diag_, error_code::kGridFileRead, "grid ", openName_, " does not lie on the cells of the zone grid",
        zoneName.empty() ? "" : " ", zoneName, ": ", openName_, " has ",
        measures(header[1], header[2], header[3], header[4], header[5]), "; ",
        zoneName.empty() ? "the zone grid" : zoneName, " has ",
        measures(object_.ncols, object_.nrows, object_.xllcorner, object_.yllcorner, object_.cellsize));
  }

  void CheckBinarySize() {
    if (fileBytes_ < 0) return;
    const int64_t valueSize = format == kFloatGrid ? 4 : 8;
    // Whole cell values after the twelve of the header; bytes of a value cut in two do not count,
    // and a file shorter than its header has none.
    const int64_t available = std::max<int64_t>(fileBytes_ / valueSize - 12, 0);
    const int64_t expectedBytes = (12 + int64_t(fileRows_) * fileCols_) * valueSize;
    // The size must match exactly. 3 rows of 4 doubles need (12 + 12) x 8 = 192 bytes, and one
    // byte more is refused, since the header then does not describe the file.
    if (fileBytes_ > expectedBytes) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading grid ", openName_, ": the file holds ",
                  fileBytes_, " bytes, ", fileBytes_ - expectedBytes, " more than its header gives (", fileRows_,
                  " rows of ", fileCols_, " values of ", valueSize, " bytes)");
    }
    if (available >= int64_t(fileRows_) * fileCols_) return;
    // The first row that is not complete. For 3 rows of 4 doubles, a file of 160 bytes holds 160 /
    // 8 - 12 = 8 values, so it ends in row 8 / 4 + 1 = 3.
    const int64_t row = available / fileCols_ + 1;
    if (irregular) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading (irregular) float  grid ", openName_,
                  " (the file ends in row ", row, " of ", fileRows_, ")");
    }
    throw Fatal(diag_, error_code::kGridFileRead, "error reading double grid ", openName_,
                " (the file ends in row ", row, " of ", fileRows_, ")");
  }

  // Every value takes at least one character and one separator.
  void CheckTextSize() {
    // A lower bound that ignores the header: 3 x 4 values need at least 12 digits and 11
    // separators, 23 bytes. It stops a header with huge counts before a grid is made for them.
    if (fileBytes_ < 0 || 2 * (int64_t(fileRows_) * fileCols_) - 1 <= fileBytes_) return;
    throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii grid ", openName_,
                " in ASCII-Format: its header gives ", fileCols_, " x ", fileRows_,
                " values, more than the file can hold");
  }

  void ReadTextValues(double** grid) {
    std::string_view token;
    for (int32_t r = 1; r <= fileRows_; ++r) {
      double* row = grid[r];
      for (int32_t c = 1; c <= fileCols_; ++c) {
        // Values are taken in sequence without regard to line ends, so the place where they run
        // out is seldom the place of the mistake. The hint names the first line whose count
        // differs from ncols, or the number of complete rows.
        if (!scanner_->Next(token)) {
          const std::string hint = LayoutHint(input_.file, fileCols_);
          throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii grid ", name,
                      " in ASCII-Format in row ", r, ", col ", c, hint);
        }
        if (!ParseNumber(token, row[c])) {
          throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii grid ", name,
                      " in ASCII-Format in row ", r, ", col ", c, " (\"", Printable(token),
                      "\" is not a number)");
        }
        if (!std::isfinite(row[c])) {
          throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii grid ", name,
                      " in ASCII-Format in row ", r, ", col ", c, " (\"", Printable(token),
                      "\" is not a finite number)");
        }
      }
    }
    // Values left over mean a row with more values than ncols, unless whole rows follow.
    if (scanner_->Next(token)) {
      const std::string hint = LayoutHint(input_.file, fileCols_);
      // Further complete rows are tolerated: a header of 3 rows over 5 full lines gives the hint
      // about complete rows and is accepted. Only a line with the wrong number of values, known by
      // the beginning of the hint, is refused.
      if (hint.compare(0, 7, " (line ") == 0) {
        throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii grid ", name,
                    " in ASCII-Format: more values than ncols", hint);
      }
    }
  }

  // The file's nodata cells count as missing; missing areas come out as the model's nodata.
  void Resample(double** source, double** grid) {
    const double* header = object_.fileHeader;
    const double fileNodata = header[6];
    for (int32_t r = 1; r <= fileRows_; ++r) {
      for (int32_t c = 1; c <= fileCols_; ++c) {
        // ResampleBilinear knows only -9999 and below as missing. A file with nodata -999 would
        // otherwise have that number blended into its neighbours. Overwriting source is harmless
        // because it is the temporary grid of ReadWhole.
        if (source[r][c] == fileNodata) source[r][c] = kMissing;
      }
    }
    ResampleBilinear(source, 1, fileCols_, 1, fileRows_, header[3], header[4], header[5], object_.xllcorner,
                     object_.yllcorner, object_.cellsize, grid, 1, object_.ncols, 1, object_.nrows,
                     object_.gifMask);
    for (int32_t r = 1; r <= object_.nrows; ++r) {
      for (int32_t c = 1; c <= object_.ncols; ++c) {
        if (grid[r][c] == kMissing) grid[r][c] = object_.nodata;
      }
    }
  }

  // Every process reads its band of the shared file.
  void ReadBandTogether(double** grid, int32_t first, int32_t last, bool asFloat) {
    parallel::SharedFile file;
    if (!file.Open(name, parallel::SharedFile::Access::Read)) {
      throw Fatal(diag_, error_code::kGridFileOpen, "still error opening ", name, " - no retry.");
    }
    const int ncols = object_.ncols;
    const int64_t valueSize = asFloat ? sizeof(float) : sizeof(double);
    std::vector<float> buffer(asFloat ? ncols : 0);
    int64_t failedRow = 0;
    // A short row ends the loop but does not throw at once: the shared file is closed first, so a
    // process that failed reaches Close like the others.
    for (int32_t r = first; r <= last && failedRow == 0; ++r) {
      const int64_t offset = (12 + int64_t(r - 1) * ncols) * valueSize;
      const int64_t count = asFloat ? file.ReadAt(offset, buffer.data(), buffer.size())
                                    : file.ReadAt(offset, grid[r] + 1, static_cast<size_t>(ncols));
      // The count is compared in values, not bytes; a row that the file gives only in part counts
      // as failed.
      if (count != ncols) {
        failedRow = r;
        break;
      }
      if (asFloat) std::copy(buffer.begin(), buffer.end(), grid[r] + 1);
    }
    file.Close();
    if (failedRow != 0)
      throw Fatal(diag_, error_code::kGridFileRead, "error reading double grid ", name, " (row ", failedRow,
                  ")");
  }

  GridFileObject& object_;
  DiagStream* diag_;
  bool collective_;
  // Open only in the process that reads the header. The text scanner, LayoutHint and
  // ReadBinaryRows all work on this one stream, so it must stay open until the values are read.
  OpenFile input_;
  std::unique_ptr<TextScanner> scanner_;
  std::string openName_;
  std::string fullName_;
  // Size of the opened file, or -1 when it could not be found out; the size checks are then
  // skipped.
  int64_t fileBytes_ = -1;
  // Measures of the values in the file, set by ReadHeader: the model's, or those of the header
  // when the grid is irregular. They stay 0 in a process that has not read the header.
  int32_t fileRows_ = 0;
  int32_t fileCols_ = 0;
};

// Process 0: fills the nodata holes of the whole grid inside the zone grid (fillcode 1 from the
// nearest rings, 2 with fillValue) and logs the replacements.
void FillHoles(GridFileObject& object, double** grid, const std::string& name, int32_t fillcode, bool verbose,
               double fillValue, bool reportReplacements) {
  DiagStream* diag = object.diag;
  double** zone = object.gridList != nullptr ? object.gridList[1].grid : nullptr;
  if (zone == nullptr)
    throw Fatal(diag, error_code::kGridFileRead, "error reading grid ", name,
                ": filling nodata cells needs the zone grid");
  if (verbose)
    *diag << "... " << name << " checking nodata values and replace"
          << "[end-entry]";
  const std::string logName = "modell_" + std::to_string(object.rank) + ".log";
  OpenFile log;  // closed when leaving
  log.file = std::fopen(logName.c_str(), "a");
  if (log.file == nullptr) throw Fatal(diag, error_code::kLogFileOpen, "error opening log file ", logName);

  const int32_t nrows = object.nrows;
  const int32_t ncols = object.ncols;
  const double nodata = object.nodata;
  const double fileNodata = object.fileHeader[6];
  // Replacements are gathered in a copy while the search reads grid, so a cell filled earlier
  // never serves as the source for the next hole, and the result does not depend on the order of
  // the cells.
  OwnedGrid copy(object, object.matrix(1, nrows, 1, ncols, nrows), 1, nrows, ncols);
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      // The file may mark missing cells by another number than the model. Both must be the same
      // before the search, or the file's nodata would count as a value.
      if (grid[r][c] == fileNodata) grid[r][c] = nodata;
      copy.get()[r][c] = grid[r][c];
    }
  }
  int64_t holes = 0;
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      const double value = grid[r][c];
      // A zone row that is not there, or a zone value not clearly above nodata, puts the cell
      // outside. Cells outside are not counted as holes and are set to nodata in the copy.
      const bool inside = zone[r] != nullptr && zone[r][c] > nodata + 1;
      if (value != nodata) {
        if (!inside) copy.get()[r][c] = nodata;
        continue;
      }
      if (!inside) continue;
      ++holes;
      if (fillcode == 2) {
        copy.get()[r][c] = fillValue;
        continue;
      }
      // Ring d: rows r - d .. r + d, the k-th of them columns c - k .. c + k.
      bool found = false;
      // Used when the search finds nothing and replacements are not reported; with reporting on,
      // such a hole ends the run instead.
      double replacement = fillValue;
      // For d = 1 the search looks at column c of row r - 1, then c - 1 to c + 1 of row r, then c
      // - 2 to c + 2 of row r + 1. Rows and columns beyond the grid are left out. The first value
      // in this order is taken, without averaging, and d ends at 10.
      for (int32_t d = 1; d <= 10 && !found; ++d) {
        for (int32_t k = 0; k <= 2 * d && !found; ++k) {
          const int32_t rr = r - d + k;
          if (rr < 1 || rr > nrows) continue;
          for (int32_t cc = std::max(c - k, 1); cc <= std::min(c + k, ncols); ++cc) {
            if (grid[rr][cc] != nodata) {
              replacement = grid[rr][cc];
              found = true;
              break;
            }
          }
        }
      }
      if (found && reportReplacements) {
        *diag << "DEBUG: "
              << "y: " << r << " x: " << c << "in " << name << ": " << value << " replaced by " << replacement
              << "[end-entry]";
        std::fprintf(log.file, "y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, name.c_str(), value,
                     replacement);
      } else if (!found && reportReplacements) {
        std::fprintf(log.file, "In %s is a too big hole at x/y = %d/%d\n!\n", name.c_str(), c, r);
        throw Fatal(diag, error_code::kNodataHoleTooLarge, "In ", name, " is a too big hole at x/y = ", c,
                    "/", r, "!");
      }
      copy.get()[r][c] = replacement;
    }
  }
  if (holes > 0) {
    *diag << "DEBUG: In " << name << ": " << holes << " nodata values replaced!"
          << "[end-entry]";
    std::fprintf(log.file, "in %s: %ld nodata values replaced!\n\n", name.c_str(), static_cast<long>(holes));
    for (int32_t r = 1; r <= nrows; ++r) std::copy(copy.get()[r] + 1, copy.get()[r] + ncols + 1, grid[r] + 1);
  }
}

}  // namespace

std::string NcGeometryFault(const GridFileObject& object, const NcSlice& slice) {
  const double size = object.cellsize;
  // Coordinates in files are often rounded, so a millionth of the cell size is allowed: 0.001 for
  // cells of 1000.
  auto spacedBy = [&](double step) { return std::fabs(step - size) <= 1e-6 * size; };
  auto text = [](double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.15g", value);
    return std::string(buffer);
  };
  // Faults are collected instead of returned one by one, so that a single message names everything
  // that has to be changed in the file.
  std::vector<std::string> faults;
  for (const char axis : {'x', 'y'}) {
    const bool has = axis == 'x' ? slice.hasX : slice.hasY;
    const int32_t count = axis == 'x' ? slice.cols : slice.rows;
    const double step = axis == 'x' ? slice.xStep : -slice.yStep;  // y runs from north to south
    const std::string quoted = std::string("\"") + axis + "\"";
    if (!has) {
      faults.push_back("it has no coordinate variable " + quoted);
    } else if (count >= 2 && std::isnan(step)) {
      faults.push_back("its " + quoted + " coordinates are not evenly spaced");
    } else if (count >= 2 && step == 0) {
      faults.push_back("its " + quoted + " coordinates are all equal");
    } else if (count >= 2 && !spacedBy(std::fabs(step))) {
      faults.push_back("its " + quoted + " coordinates are spaced " + text(std::fabs(step)));
    }
  }
  // NaN means that the file does not give this attribute. When it does, the size must be equal
  // exactly, without the allowance for coordinates.
  if (!std::isnan(slice.defaultCellsize) && slice.defaultCellsize != size) {
    faults.push_back("its \"default_cellsize\" is " + text(slice.defaultCellsize));
  }
  // The model's corner is cut to its integer part and the slice's is compared as it stands.
  // Truncation goes toward zero, so a model corner of -0.5 asks for an edge of 0.
  if (slice.hasX && slice.xllcorner != std::trunc(object.xllcorner)) {
    faults.push_back("its west edge is " + text(slice.xllcorner));
  }
  if (slice.hasY && slice.yllcorner != std::trunc(object.yllcorner)) {
    faults.push_back("its south edge is " + text(slice.yllcorner));
  }
  if (faults.empty()) return "";
  std::string zoneName;
  if (object.gridList != nullptr && object.gridList[1].fileName) zoneName = " " + *object.gridList[1].fileName;
  std::string fault = " does not lie on the cells of the zone grid" + zoneName + ": ";
  for (size_t i = 0; i < faults.size(); ++i) fault += (i > 0 ? "; " : "") + faults[i];
  return fault + "; expected coordinate variables \"x\" and \"y\" with the west and south edges of its " +
         "columns and rows, spaced " + text(size) + " from the zone grid's corner (" + text(object.xllcorner) +
         ", " + text(object.yllcorner) + ")";
}

NcSlice GridFileObject::ReadNetcdfSlice(const std::string& name, int32_t sliceIndex, int code,
                                        const char* action, int32_t expectedRows, int32_t expectedCols) {
  // The parameter hides the object's own name, hence this->name in the message.
  if (!ncReader) throw Fatal(diag, code, action, name, ": the netCDF reader of ", this->name, " is gone");
  return ncReader->ReadSlice(name, sliceIndex, xllcorner, yllcorner, cellsize, nodata, expectedRows,
                             expectedCols);
}

// Process 0 opens the file and reads the header, the outcome and header go to all, and every
// process then picks the same of two paths. Regular binary grids are read in parallel, each
// process its band. Anything else is read whole by process 0, filled if asked, and scattered. With
// localOnly the calling process does the work of process 0 alone. Finally the halo rows are
// exchanged and a newly made grid is handed to the caller.
void GridFileObject::ReadGrid(const std::string& fileName, double**& grid, int32_t fillcode, bool allocate,
                           bool verbose, double fillValue, bool reportReplacements, bool wholeGrid,
                           bool localOnly, bool withHalo) {
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::InstallHandler);
  const bool root = rank == 0 || localOnly;
  const bool collective = !localOnly && size > 1;
  GridRead read(*this, collective);
  // A file that process 0 refuses ends every process with its code, at once.
  const auto shareOutcome = [&](int status) {
    // Each process must come here once per phase, with 0 or its error code, and those that
    // succeeded leave with the same code as the one that failed.
    if (collective) status = parallel::Communicator::World().ShareOutcome(status);
    if (status != 0) throw status;
  };
  int status = 0;
  if (root) {
    try {
      read.Open(fileName);
      read.ReadHeader(verbose);
    } catch (int code) {
      // In a collective read the exception must not leave yet: the other processes are on their
      // way to shareOutcome and would wait there for this one.
      if (!collective) throw;
      status = code;
    }
  }
  shareOutcome(status);
  if (collective) read.Broadcast();
  // Every process makes the test from the same header, so that all take the same path.
  read.irregular = IsIrregular(*this, read.format, fileHeader);
  const bool binary = read.format == kFloatGrid || read.format == kDoubleGrid;
  // Resampling and hole filling need rows beyond a process's band, and wholeGrid wants every row
  // in process 0, so these cases go through the serial path.
  const bool parallel = binary && !read.irregular && fillcode == 0 && !wholeGrid;
  // The halo adds one row on each side where the grid has one. A band of rows 11 to 20 out of 50
  // becomes 10 to 21; a band that begins at row 1 gets none above.
  const int32_t bandFirst = std::max(1, withHalo && firstRow > 1 ? firstRow - 1 : firstRow);
  const int32_t bandLast = std::min(nrows, withHalo && lastRow < nrows ? lastRow + 1 : lastRow);
  const bool wholeRows = root && !parallel;
  const int32_t rowFirst = wholeRows ? 1 : bandFirst;
  const int32_t rowLast = wholeRows ? nrows : bandLast;
  if (collective) parallel::Communicator::World().Barrier();

  std::unique_ptr<OwnedGrid> made;
  double** target = grid;
  if (allocate) {
    made = std::make_unique<OwnedGrid>(*this, matrix(rowFirst, rowLast, 1, ncols, nrows), rowFirst, rowLast,
                                       ncols);
    target = made->get();
    // The file gives every cell of the rows that process 0 or the parallel path reads; the other
    // processes receive only their own cells.
    if (!parallel && !root) {
      // Cells that the scatter does not deliver must hold nodata instead of whatever the new
      // memory contains.
      for (int32_t r = rowFirst; r <= rowLast; ++r) std::fill(target[r] + 1, target[r] + ncols + 1, nodata);
    }
  } else {
    // A grid supplied by the caller must already have each row that this process will write: on
    // the serial path that is the whole grid in process 0, otherwise the band with its halo.
    bool complete = target != nullptr;
    for (int32_t r = rowFirst; complete && r <= rowLast; ++r) complete = target[r] != nullptr;
    if (!complete) {
      throw Fatal(diag, error_code::kGridFileRead, "error reading grid ", read.name,
                  " no memory allocated (pointer given to function is NULL)");
    }
  }

  if (parallel) {
    read.ReadBand(target, rowFirst, rowLast, root);
  } else {
    if (root) {
      try {
        read.ReadWhole(target);
        if (fillcode == 1 || fillcode == 2) {
          FillHoles(*this, target, read.name, fillcode, verbose, fillValue, reportReplacements);
        }
      } catch (int code) {
        if (!collective) throw;
        status = code;
      }
    }
    // Must come before the scatter: if process 0 failed to read, the others would otherwise wait
    // for rows that are never sent.
    shareOutcome(status);
    if (collective) RegionsKnown();
    if (!localOnly) MPIScatterGrid(0, target);
    // Process 0 keeps only its band of a grid that this call made; the halo rows come from the
    // neighbours.
    if (root && allocate && !wholeGrid) {
      // The whole grid was needed only for reading and scattering. Process 0 copies its band into
      // a smaller grid, and the assignment to made below frees the large one.
      auto band = std::make_unique<OwnedGrid>(*this, matrix(bandFirst, bandLast, 1, ncols, nrows), bandFirst,
                                              bandLast, ncols);
      for (int32_t r = bandFirst; r <= bandLast; ++r) {
        if (r < firstRow || r > lastRow) {
          std::fill(band->get()[r] + 1, band->get()[r] + ncols + 1, nodata);
        } else {
          std::copy(target[r], target[r] + ncols + 1, band->get()[r]);
        }
      }
      made = std::move(band);
      target = made->get();
    }
  }
  if (withHalo && !localOnly) ExchangeHalo(0, target);
  // The caller's reference changes only here, after everything has succeeded; on an exception it
  // keeps its old value and the new grid is freed. A grid that the reference held before is not
  // freed here, so that remains with the caller.
  if (made) grid = made->Release();
}

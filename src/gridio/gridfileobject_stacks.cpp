// Stack files: text, binary float and double, and netCDF stacks, read and written.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "common/file_guard.h"
#include "gridio/gridfileobject.h"
#include "common/sigint_guard.h"
#include "gridio/textscanner.h"
#include "parallel/communicator.h"

namespace {

// The values are int32_t so that Broadcast can send the form recognised by process 0 to the other
// processes as a plain number.
enum StackFormat : int32_t {
  kUnknownStack = 0,
  kTextStack = 1,
  kFloatStack = 2,
  kDoubleStack = 3,
  kNetcdfStack = 4
};

// Doubles as the mark of a binary stack: ReadBinaryHeader looks for this value in sixth place to
// tell doubles from floats. A binary stack with another nodata value is therefore not recognised.
constexpr double kStackBinaryNodata = -9999.0;
constexpr size_t kMaxHeaderWordLength = 31;
// Largest block of values that one MPI read or write moves, in bytes.
constexpr int64_t kMaxPieceBytes = int64_t(64) << 20;
// Messages about differing measures show the end of a long path, because the file name itself
// stands there.
constexpr size_t kMessageNameLength = 35;
constexpr size_t kNetcdfMessageNameLength = 125;

using StackFile = OwnedFile;

// A stack made by the reader, freed when the owner leaves unless released.
class OwnedStack {
 public:
  // The row bounds must be the ones the stack was allocated with, since the destructor hands them
  // to free_matrix_3d. The memory_handling object is held by reference and has to outlive this
  // owner.
  OwnedStack(memory_handling& memory, double*** stack, int64_t firstRow, int64_t lastRow)
      : memory_(memory), stack_(stack), firstRow_(firstRow), lastRow_(lastRow) {}
  // Runs after Release too, with a null stack_, so free_matrix_3d has to accept a null pointer.
  ~OwnedStack() { memory_.free_matrix_3d(stack_, firstRow_, lastRow_); }
  OwnedStack(const OwnedStack&) = delete;
  OwnedStack& operator=(const OwnedStack&) = delete;
  double*** get() const { return stack_; }
  // Passes ownership to the caller, who then has to free the stack with the same row bounds. A
  // second call returns null.
  double*** Release() {
    double*** stack = stack_;
    stack_ = nullptr;
    return stack;
  }

 private:
  memory_handling& memory_;
  double*** stack_;
  int64_t firstRow_;
  int64_t lastRow_;
};

// With a count of 35, a text of 50 characters loses its first 15; a text of 35 or fewer comes back
// whole.
std::string LastCharacters(const std::string& text, size_t count) {
  return text.size() > count ? text.substr(text.size() - count) : text;
}

// The zone grid's file name (grid-list entry 1), for messages.
std::string ZoneFileName(const GridFileObject& object) {
  if (object.gridList == nullptr || !object.gridList[1].fileName) return "";
  return *object.gridList[1].fileName;
}

// Moves the file position to the end and back to the start, so it has to run before anything is
// read. A result of -1 means the size is unknown, and CheckLevels then skips its comparisons with
// the size.
int64_t StackFileSize(FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const int64_t size = ftello(file);
  std::rewind(file);
  return size;
}

// Appends value as printf's "%lg" does.
void AppendStackValue(std::string& text, double value) {
  // Six significant digits: 1234567 becomes 1.23457e+06. The longest such text, with sign and
  // three-digit exponent, is far below 64 characters, so the result needs no check for a full
  // buffer. Unlike printf, to_chars does not depend on the locale.
  char digits[64];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value, std::chars_format::general, 6);
  text.append(digits, result.ptr);
}

// The process of cell (r, c) by "MPIRegions", -1 outside the domain or where the process does not
// know the row.
int32_t CellOwner(const GridFileObject& object, int32_t r, int32_t c) {
  // The regions grid stores process numbers as doubles. A negative value, which marks a cell
  // outside the domain, and NaN both fail the comparison below and give -1.
  if (object.mpiRegions == nullptr || object.mpiRegions[r] == nullptr) return -1;
  const double value = object.mpiRegions[r][c];
  return value >= 0 ? static_cast<int32_t>(value) : -1;
}

const parallel::Communicator& StackWorld() {
  return parallel::Communicator::World();
}

// The state of one ReadStack call.
class StackRead {
 public:
  // Order of calls: Open on process 0, then Broadcast when there are several processes, then one
  // of ReadBand, ReadWhole or ReadNetcdf. ReadWhole must be followed by CloseAfterSerialRead;
  // ReadBand closes the file itself, and for netCDF Open has already done so.
  explicit StackRead(GridFileObject& object) : object_(object), diag_(object.diag) {}

  int32_t format = kUnknownStack;
  // This is the highest level index, not a count: a cell holds levels + 1 values, and a stack with
  // levels 0 still holds one value per cell.
  int32_t levels = 0;  // n: levels 0..n
  std::string name;

  // Process 0: opens the file, recognises its form, reads and checks the header.
  void Open(const std::string& fileName) {
    name = fileName;
    AddDefaultPath(object_.initialStateDirectory, name);
    // The length is tested after the default path has been added, because the complete name is
    // what gets opened.
    if (name.size() > kMaxFileNameLength) {
      throw Fatal(diag_, error_code::kGridFileOpen, "error opening ", name, " - the name is longer than ",
                  static_cast<int>(kMaxFileNameLength), " characters");
    }
    input_.file = std::fopen(name.c_str(), "rb");
    if (input_.file == nullptr) throw Fatal(diag_, error_code::kGridFileOpen, "error opening ", name);
    *diag_ << "reading " << name << " for " << object_.name << "..."
           << "[end-entry]";
    // Taken before the first read, as the call ends by rewinding the file.
    fileBytes_ = StackFileSize(input_.file);
    unsigned char first[5] = {0, 0, 0, 0, 0};
    const size_t count = std::fread(first, 1, 5, input_.file);
    // The text ends at the first zero byte. A binary header usually starts with one: the double
    // 100.0 has zeros in its first five bytes on a little-endian machine, so length is 0 and
    // neither test for a text mark below can match.
    size_t length = 0;
    while (length < count && first[length] != 0) ++length;
    const std::string_view text(reinterpret_cast<const char*>(first), length);
    double* header = object_.fileHeader;
    // Classic netCDF files begin with "CDF"; files in the HDF5-based form have "HDF" from their
    // second byte on.
    if (length >= 3 && ((length >= 4 && text.substr(1, 3) == "HDF") || text.substr(0, 3) == "CDF")) {
      format = kNetcdfStack;
      input_.Close();
      // The model's own measures stand in for a header here, so that Broadcast has six values to
      // send. Neither CheckMeasures nor CheckLevels runs for netCDF: ReadNetcdf compares the
      // measures and finds the number of levels later.
      header[1] = object_.ncols;
      header[2] = object_.nrows;
      header[3] = object_.xllcorner;
      header[4] = object_.yllcorner;
      header[5] = object_.cellsize;
      header[6] = object_.nodata;
      return;
    }
    // The five characters are the start of the first header word, which WriteText writes as
    // stack_ncols.
    if (count == 5 && text == "stack") {
      format = kTextStack;
      // Reopened as text: the header pairs are read from the start.
      input_.Close();
      input_.file = std::fopen(name.c_str(), "r");
      if (input_.file == nullptr) throw Fatal(diag_, error_code::kGridFileOpen, "error opening ", name);
      scanner_ = std::make_unique<TextScanner>(input_.file);
      for (int k = 1; k <= 12; ++k) ReadTextHeaderPair(k);
    } else {
      ReadBinaryHeader();
    }
    // The measures come first, because CheckLevels computes the expected size from the model's
    // ncols and nrows. That size describes the file only once the header is known to agree with
    // the model.
    CheckMeasures();
    CheckLevels();
  }

  // Name, form, the six header values and n from process 0 to all, then a barrier.
  void Broadcast() {
    StackWorld().Broadcast(name);
    StackWorld().Broadcast(format);
    // Header values 7 to 12 stay on process 0; the level count from value 12 travels separately as
    // levels.
    StackWorld().Broadcast(object_.fileHeader + 1, 6);
    StackWorld().Broadcast(levels);  // netCDF: known after the read
    StackWorld().Barrier();
  }

  // Parallel path: rows first..last of a binary stack into stack, by every process.
  void ReadBand(double*** stack, int32_t first, int32_t last, bool collective) {
    const bool asFloat = format == kFloatStack;
    // In the collective case each process opens the file through SharedFile, so process 0 first
    // gives up the stream it used for the header. A single process goes on with that stream and
    // reads row by row.
    if (collective) {
      if (object_.rank == 0 && !input_.Close())
        throw Fatal(diag_, error_code::kGridFileClose, "error closing grid ", name);
      ReadBandTogether(stack, first, last, asFloat);
      return;
    }
    for (int32_t r = first; r <= last; ++r) ReadBinaryRow(stack, r, asFloat, RowOffset(r));
    CloseAfterSerialRead();
  }

  // Serial path, process 0: rows 1..nrows of a text or binary stack.
  void ReadWhole(double*** stack) {
    // Text values can be found only by scanning from where the header ended, whereas binary rows
    // are addressed by their offsets.
    if (format == kTextStack) {
      ReadTextValues(stack);
    } else {
      const bool asFloat = format == kFloatStack;
      for (int32_t r = 1; r <= object_.nrows; ++r) ReadBinaryRow(stack, r, asFloat, RowOffset(r));
    }
  }

  // Serial path, process 0: the netCDF stack, one time step per level; sets levels.
  double*** ReadNetcdf() {
    // The first slice is read with the expected rows and columns and also tells the number of time
    // steps, from which the level count follows.
    NcSlice slice = object_.ReadNetcdfSlice(name, 0, error_code::kNetCdfRead, "error opening ", object_.nrows,
                                            object_.ncols);
    const int32_t rows = slice.rows;
    const int32_t cols = slice.cols;
    const int32_t steps = slice.steps;
    const double xll = slice.xllcorner;
    const double yll = slice.yllcorner;
    const double cellSize = slice.cellsize;
    const int32_t nrows = object_.nrows;
    const int32_t ncols = object_.ncols;
    // Corners are compared by their whole part: 1000.2 and 1000.9 agree, while 999.9 and 1000.1 do
    // not. The cell size must be exactly equal.
    if (cols != ncols || rows != nrows || std::floor(xll) != std::floor(object_.xllcorner) ||
        std::floor(yll) != std::floor(object_.yllcorner) || cellSize != object_.cellsize) {
      throw Fatal(diag_, error_code::kGridMeasuresDiffer, "\nError: ", name,
                  " has not the specified stack measures (in ", object_.name, ")\n",
                  LastCharacters(ZoneFileName(object_), kNetcdfMessageNameLength), " <--vs.--> ",
                  LastCharacters(name, kNetcdfMessageNameLength), "\n", "\n expected ncols: ", ncols,
                  " <-> read from stack: ", cols, "\n expected nrows: ", nrows,
                  " <-> read from stack: ", rows, "\n expected xll:   ", object_.xllcorner,
                  " <-> read from stack: ", xll, "\n expected yll:   ", object_.yllcorner,
                  " <-> read from stack: ", yll, "\n expected cs:", object_.cellsize,
                  " <-> read from stack: ", cellSize, "\n expected levels:", steps - 1,
                  " <-> read from stack: ", steps,
                  "\n\n netCDF stacks that are not meteorologic input data must still match the model domain "
                  "structure as given by the first grid and the soil table");
    }
    // An empty text means that the geometry fits; otherwise the text completes the message.
    const std::string fault = NcGeometryFault(object_, slice);
    if (!fault.empty()) throw Fatal(diag_, error_code::kGridMeasuresDiffer, "stack ", name, fault);
    // Five time steps give levels 4, that is the level indices 0 to 4.
    levels = steps - 1;
    // Held by an owner from here on, so that a failure while reading a later time step frees the
    // memory.
    OwnedStack stack(object_, object_.matrix_3d(1, nrows, 1, ncols, levels, nrows), 1, nrows);
    const double nodata = object_.nodata;
    for (int32_t k = 0; k <= levels; ++k) {
      // Step 0 is already in slice from the checks above. Each further step replaces the one
      // before, so one slice at a time is held besides the stack.
      if (k > 0) slice = object_.ReadNetcdfSlice(name, k, error_code::kNetCdfRead, "error opening ");
      for (int32_t c = 1; c <= ncols; ++c) {
        for (int32_t r = 1; r <= nrows; ++r) {
          const double value = slice.Value(r, c);
          // The file may mark missing cells with its own value; the model expects its own nodata
          // instead.
          stack.get()[r][c][k] = value == slice.missingValue ? nodata : value;
        }
      }
    }
    return stack.Release();
  }

  void CloseAfterSerialRead() {
    if (input_.Close()) return;
    // The two programs number this message apart.
    throw Fatal(diag_, error_code::kGridFileClose,
                parallel::MessagePassing() ? "error closing stack (2) " : "error closing stack (3) ", name);
  }

 private:
  // Valid for the two binary forms. CheckLevels therefore finishes with a text stack before it
  // comes to use this size.
  int64_t ValueSize() const {
    return format == kFloatStack ? 4 : 8;
  }
  // Widened to 64 bits before multiplying, as a large stack can exceed 32 bits. With 100 columns
  // and levels 4 a row has 500 values.
  int64_t RowValues() const {
    return int64_t(object_.ncols) * (levels + 1);
  }
  // The header takes the place of 12 values of the same type as the data. For a float stack with
  // 500 values per row, row 3 starts at byte (12 + 2 * 500) * 4 = 4048.
  int64_t RowOffset(int32_t r) const {
    return (12 + int64_t(r - 1) * RowValues()) * ValueSize();
  }

  // Reads one pair of word and number into fileHeader[k]. The number's place in the order decides
  // its meaning: the word is checked for its length and used in the message, but not compared with
  // a name.
  void ReadTextHeaderPair(int k) {
    std::string_view word;
    std::string_view number;
    double value = 0;
    if (!scanner_->Next(word))
      throw Fatal(diag_, error_code::kGridFileRead, "error reading from ", name, " (header value #", k, ")");
    if (word.size() > kMaxHeaderWordLength) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading from ", name, " (header word #", k,
                  " is longer than ", static_cast<int>(kMaxHeaderWordLength), " characters)");
    }
    if (!scanner_->Next(number) || !ParseNumber(number, value)) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading from ", name, " (header value #", k,
                  " after ", Printable(word), ")");
    }
    object_.fileHeader[k] = value;
  }

  // Twelve doubles with -9999 as the sixth make a double stack, else twelve floats a float stack.
  void ReadBinaryHeader() {
    FILE* file = input_.file;
    double* header = object_.fileHeader;
    double doubles[12] = {};
    // Open has already consumed the first bytes, so the header is read again from the start.
    std::rewind(file);
    const size_t doublesRead = std::fread(doubles, sizeof(double), 12, file);
    // Doubles are tried first. In a float stack the bytes of the sixth double are the eleventh and
    // twelfth floats, so the mark is not expected there and the test goes on to floats. Six values
    // are enough to recognise the form, but a file that ends before the twelfth is refused.
    if (doublesRead >= 6 && doubles[5] == kStackBinaryNodata) {
      if (doublesRead < 12) throw Fatal(diag_, error_code::kGridFileRead, "error reading from ", name);
      for (int k = 1; k <= 12; ++k) header[k] = doubles[k - 1];
      format = kDoubleStack;
      return;
    }
    // A small float stack may hold fewer bytes than twelve doubles.
    float floats[12] = {};
    // A float stack of 2 by 2 cells with one level has 48 + 16 = 64 bytes, which is 8 doubles. The
    // short read of doubles above is therefore not yet an error, and the same bytes are read again
    // as floats.
    std::rewind(file);
    const size_t floatsRead = std::fread(floats, sizeof(float), 12, file);
    if (floatsRead >= 6 && floats[5] == static_cast<float>(kStackBinaryNodata)) {
      if (floatsRead < 12) throw Fatal(diag_, error_code::kGridFileRead, "error reading from ", name);
      for (int k = 1; k <= 12; ++k) header[k] = floats[k - 1];
      format = kFloatStack;
      return;
    }
    // Neither form matched. A file too short for twelve doubles is reported as a read error, a
    // longer one as an unknown format.
    if (doublesRead < 12) throw Fatal(diag_, error_code::kGridFileRead, "error reading from ", name);
    throw Fatal(diag_, error_code::kGridFileRead,
                "Error: could not recognize file format (ascii, single float or double float) for stack ",
                name);
  }

  void CheckMeasures() {
    const double* header = object_.fileHeader;
    const GridFileObject& o = object_;
    // Entry 0 is a filler, so that the indices agree with those of fileHeader, which starts at 1.
    const double model[7] = {0,           double(o.ncols), double(o.nrows), o.xllcorner,
                             o.yllcorner, o.cellsize,      o.nodata};
    bool equal = true;
    // The counts and corners are compared by their whole part, as for netCDF; cell size and nodata
    // must be exactly equal.
    for (int k = 1; k <= 4; ++k) equal = equal && std::floor(header[k]) == std::floor(model[k]);
    equal = equal && header[5] == model[5] && header[6] == model[6];
    if (equal) return;
    // The message goes out now, but the code is kept until the file has been closed. It is thrown
    // as an int, the type that ReadStack catches in order to share a failure with the other
    // processes. If closing fails, that error takes its place.
    const int code =
        Fatal(diag_, error_code::kGridMeasuresDiffer, name, " has not the specified grid measures (in ",
              o.name, ")\n", LastCharacters(ZoneFileName(o), kMessageNameLength), " ",
              LastCharacters(name, kMessageNameLength), "\n", o.ncols, " ", header[1], "\n", o.nrows, " ",
              header[2], "\n", o.xllcorner, " ", header[3], "\n", o.yllcorner, " ", header[4], "\n",
              o.cellsize, " ", header[5], "\n", o.nodata, " ", header[6]);
    if (!input_.Close()) throw Fatal(diag_, error_code::kGridFileClose, "error closing stack (1) ", name);
    throw code;
  }

  // numlevels gives the values of every cell; the file must be able to hold them.
  void CheckLevels() {
    const double numlevels = object_.fileHeader[12];
    // Written as a negated condition so that NaN is refused as well. The upper bound keeps levels
    // + 1 within int32_t: the largest accepted value is 2147483646.
    if (!(numlevels >= 0 && numlevels < std::numeric_limits<int32_t>::max())) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading from ", name, " (numlevels ", numlevels,
                  " is not a level count)");
    }
    // A value such as 4.5 would otherwise be cut to 4 and shift every value after the first cell.
    if (numlevels != std::floor(numlevels)) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading from ", name, " (numlevels ", numlevels,
                  " in its header is not a whole number of levels)");
    }
    levels = static_cast<int32_t>(numlevels);
    // Without a known size the reading itself has to detect a file that is too short.
    if (fileBytes_ < 0) return;
    const int64_t rowValues = RowValues();
    const int64_t nrows = object_.nrows;
    // For 2 rows of 2 cells with levels 1 there are 8 values, which need at least 8 characters and
    // 7 separators, 15 bytes in all. The header's own length is left out, so this is a lower bound
    // that stops an absurd level count before memory is allocated for it.
    if (format == kTextStack) {
      // Every value takes at least one character and one separator.
      if (2 * rowValues * nrows - 1 <= fileBytes_) return;
      throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii stack ", name, " (its header gives ",
                  nrows * rowValues, " values, more than the file can hold)");
    }
    // Whole values that follow the header; a file shorter than its header counts as 0 rather than
    // as a negative number.
    const int64_t available = std::max<int64_t>(fileBytes_ / ValueSize() - 12, 0);
    // For doubles, 10 rows of 20 cells with levels 4 give (12 + 1000) * 8 = 8096 bytes. A longer
    // file is refused just like a shorter one, since its header cannot describe its contents.
    const int64_t expectedBytes = (12 + rowValues * nrows) * ValueSize();
    if (fileBytes_ > expectedBytes) {
      throw Fatal(diag_, error_code::kGridFileRead,
                  format == kFloatStack ? "error reading float stack " : "error reading double stack ", name,
                  ": the file holds ", fileBytes_, " bytes, ", fileBytes_ - expectedBytes,
                  " more than its header gives (", nrows, " rows of ", object_.ncols, " cells of ", levels + 1,
                  " levels)");
    }
    if (available >= rowValues * nrows) return;
    // The row in which the data stop: with 250 values present and 100 per row this is 250 / 100 +
    // 1 = 3.
    const int64_t row = available / rowValues + 1;
    throw Fatal(diag_, error_code::kGridFileRead,
                format == kFloatStack ? "error reading float stack " : "error reading double stack ", name,
                "at row ", row, " (the file ends in row ", row, " of ", nrows, ")");
  }

  // Fills the cells 1..ncols of row r in one go, which relies on all their levels lying together
  // in memory from stack[r][1] on. pread takes an explicit offset, so the stream's own position
  // plays no part.
  void ReadBinaryRow(double*** stack, int32_t r, bool asFloat, int64_t offset) {
    const int64_t count = RowValues();
    double* into = stack[r][1];
    const int descriptor = fileno(input_.file);
    int64_t done = 0;
    const int64_t bytes = count * ValueSize();
    // Floats cannot be read straight into a row of doubles; they go through floats_ and are
    // widened at the end.
    if (asFloat) floats_.resize(static_cast<size_t>(count));
    char* target = asFloat ? reinterpret_cast<char*>(floats_.data()) : reinterpret_cast<char*>(into);
    // pread may deliver fewer bytes than asked for, so the rest is requested until the row is
    // complete. An interrupted call is repeated; a return of 0 means the file has ended and counts
    // as an error.
    while (done < bytes) {
      const ssize_t read = pread(descriptor, target + done, static_cast<size_t>(bytes - done), offset + done);
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) {
        throw Fatal(diag_, error_code::kGridFileRead,
                    asFloat ? "error reading float stack " : "error reading double stack ", name, "at row ",
                    r);
      }
      done += read;
    }
    if (asFloat) std::copy(floats_.begin(), floats_.end(), into);
  }

  // Values stand in the order in which WriteText puts them out: row by row, within a row cell by
  // cell, and within a cell level by level from 0.
  void ReadTextValues(double*** stack) {
    std::string_view token;
    const int32_t nrows = object_.nrows;
    const int32_t ncols = object_.ncols;
    for (int32_t r = 1; r <= nrows; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        double* cell = stack[r][c];
        for (int32_t k = 0; k <= levels; ++k) {
          if (!scanner_->Next(token)) {
            throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii stack ", name, "at row ", r,
                        ", column ", c, ", level ", k);
          }
          if (!ParseNumber(token, cell[k])) {
            throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii stack ", name, "at row ", r,
                        ", column ", c, ", level ", k, " (\"", Printable(token), "\" is not a number)");
          }
        }
      }
    }
    // Anything left over means that the header and the data disagree, for example in the level
    // count. For binary stacks the size test in CheckLevels does the same.
    if (scanner_->Next(token)) {
      throw Fatal(diag_, error_code::kGridFileRead, "error reading ascii stack ", name, ": \"",
                  Printable(token), "\" and whatever follows stand after the last value (row ", nrows,
                  ", column ", ncols, ", level ", levels, ")");
    }
  }

  // Every process reads its band of the shared file in pieces of at most kMaxPieceBytes (and one
  // MPI count).
  void ReadBandTogether(double*** stack, int32_t first, int32_t last, bool asFloat) {
    parallel::SharedFile file;
    if (!file.Open(name, parallel::SharedFile::Access::Read))
      throw Fatal(diag_, error_code::kGridFileOpen, "error opening ", name);
    const int64_t valueSize = ValueSize();
    const int64_t rowValues = RowValues();
    // A process without rows gets 0 here: it still opens and closes the shared file but reads
    // nothing.
    const int64_t total = last >= first ? int64_t(last - first + 1) * rowValues : 0;
    // 64 MiB hold 8388608 doubles or 16777216 floats, both well below the largest MPI count.
    const int64_t pieceValues = std::min<int64_t>(std::max<int64_t>(kMaxPieceBytes / valueSize, 1), INT_MAX);
    std::vector<char> buffer(static_cast<size_t>(std::min(total, pieceValues) * valueSize));
    int64_t failedRow = 0;
    for (int64_t done = 0; done < total;) {
      const int64_t count = std::min(pieceValues, total - done);
      const int64_t offset = RowOffset(first) + done * valueSize;
      const int64_t received = asFloat ? file.ReadAt(offset, reinterpret_cast<float*>(buffer.data()), count)
                                       : file.ReadAt(offset, reinterpret_cast<double*>(buffer.data()), count);
      // A short read ends the loop without throwing, so that the file is closed first. With first
      // 11, 500 values per row, 1000 values done and 250 more received, the failing row is 11 +
      // 1250 / 500 = 13.
      if (received != count) {
        failedRow = first + (done + received) / rowValues;
        break;
      }
      // Value j of the band: row first + j / rowValues, position j % rowValues after column 0.
      for (int64_t i = 0; i < count; ++i) {
        // With 500 values per row and 5 per cell, j = 1250 falls into row first + 2 at position
        // 250, which is level 0 of column 51. Like ReadBinaryRow, this needs the cells of a row to
        // lie together.
        const int64_t j = done + i;
        const double value = asFloat ? reinterpret_cast<const float*>(buffer.data())[i]
                                     : reinterpret_cast<const double*>(buffer.data())[i];
        stack[first + j / rowValues][1][j % rowValues] = value;
      }
      done += count;
    }
    file.Close();
    if (failedRow != 0) {
      throw Fatal(diag_, error_code::kGridFileRead,
                  asFloat ? "error reading float stack " : "error reading double stack ", name, "at row ",
                  failedRow);
    }
  }

  // Open and its helpers write into this object's fileHeader, so a read changes the grid object
  // even when a later check refuses the file.
  GridFileObject& object_;
  DiagStream* diag_;
  StackFile input_;
  std::unique_ptr<TextScanner> scanner_;
  // Holds one row of a float stack and is reused from row to row.
  std::vector<float> floats_;
  // Stays -1 while the size is unknown.
  int64_t fileBytes_ = -1;
};

// One call of WriteStack.
class StackWrite {
 public:
  // valid, when given, tells the cells whose values a text or netCDF stack shows (nodata elsewhere).
  StackWrite(GridFileObject& object, const std::string& name, double*** stack, int32_t levels,
             const std::function<bool(int32_t, int32_t)>* valid = nullptr)
      : object_(object), diag_(object.diag), name_(name), cells_(stack), levels_(levels), valid_(valid) {}

  // Puts out one slice per level, with nodata for rows this process does not hold and for cells
  // that valid_ rejects.
  void WriteNetcdf(bool asDouble) {
    if (!object_.ncWriter)
      throw Fatal(diag_, error_code::kGridFileWrite, "error creating ", name_, ".nc: the netCDF writer of ",
                  object_.name, " is gone");
    object_.PrepareNcWriter();
    const std::string fileName = NcFileName(name_);
    const std::string variableName = NcVariableName(name_);
    const int32_t nrows = object_.nrows;
    const int32_t ncols = object_.ncols;
    const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
    // Space is allocated for the chosen type alone; the other vector stays empty, and asDouble
    // tells the writer which one to use.
    std::vector<double> doubles(asDouble ? cells : 0);
    std::vector<float> floats(asDouble ? 0 : cells);
    for (int32_t k = 0; k <= levels_; ++k) {
      for (int32_t r = 1; r <= nrows; ++r) {
        const bool held = Held(r);
        for (int32_t c = 1; c <= ncols; ++c) {
          const double value = held && Shown(r, c) ? cells_(r, c)[k] : object_.nodata;
          // The slice is stored column by column, with the row index running fastest. With 10
          // rows, row 3 of column 2 lands at 1 * 10 + 2 = 12.
          const size_t at = static_cast<size_t>(c - 1) * nrows + (r - 1);
          if (asDouble) {
            doubles[at] = value;
          } else {
            floats[at] = static_cast<float>(value);
          }
        }
      }
      // Nothing in this call names the level, so the rising order of the calls is what tells the
      // levels apart.
      object_.ncWriter->Write(asDouble, doubles.data(), floats.data(), fileName, variableName, object_.nodata,
                              object_.cellsize, nrows, ncols);
    }
  }

  void WriteText() {
    StackFile output;
    output.file = std::fopen(name_.c_str(), "w");
    if (output.file == nullptr) throw Fatal(diag_, error_code::kGridFileWrite, "error opening ", name_);
    const GridFileObject& o = object_;
    // These are the twelve pairs that ReadTextHeaderPair expects, in its order. The first word has
    // to begin with "stack", or Open would not take the file for a text stack. The last number is
    // the highest level index, not the count of levels.
    if (std::fprintf(
            output.file,
            "stack_ncols\t%lf\nnrows\t%lf\nxll\t%lf\nyll\t%lf\ncs\t%lf\nnodata\t%lf\ncnt\t%lf\nmin\t%lf\n"
            "max\t%lf\nsum\t%lf\naverage\t%lf\nnumlevels\t%lf\n",
            double(o.ncols), double(o.nrows), o.xllcorner, o.yllcorner, o.cellsize, o.nodata, 0.0, 0.0, 0.0,
            0.0, 0.0, double(levels_)) < 0) {
      object_.WriteError(name_, 18);
    }
    std::string missing;
    // The nodata line is the same for every hidden value, so it is formatted once.
    AppendStackValue(missing, o.nodata);
    missing += '\n';
    std::string text;
    for (int32_t r = 1; r <= o.nrows; ++r) {
      // The text of a whole row is collected and written with a single call; the string keeps its
      // memory for the next row.
      text.clear();
      const bool held = Held(r);
      for (int32_t c = 1; c <= o.ncols; ++c) {
        const bool shown = held && Shown(r, c);
        // The values are looked up only for cells that are shown, because a row that is not held
        // has none to point to.
        const double* cell = shown ? cells_(r, c) : nullptr;
        for (int32_t k = 0; k <= levels_; ++k) {
          if (!shown) {
            text += missing;
          } else {
            AppendStackValue(text, cell[k]);
            text += '\n';
          }
        }
      }
      if (std::fwrite(text.data(), 1, text.size(), output.file) != text.size()) object_.WriteError(name_, 18);
    }
    // Buffered output may fail only when it reaches the disk. Flushing first reports that as a
    // write error, apart from a failure to close.
    if (std::fflush(output.file) != 0) object_.WriteError(name_, 18);
    if (!output.Close()) throw Fatal(diag_, error_code::kGridFileCloseAfterWrite, "error closing ", name_);
  }

  void WriteBinary(bool asDouble) {
    // The header is built in the grid object itself, so fileHeader describes the written stack
    // afterwards.
    double* header = object_.fileHeader;
    header[1] = object_.ncols;
    header[2] = object_.nrows;
    header[3] = object_.xllcorner;
    header[4] = object_.yllcorner;
    header[5] = object_.cellsize;
    header[6] = object_.nodata;
    for (int k = 7; k <= 11; ++k) header[k] = 0;
    // Again the highest index: 4 stands for 5 values in each cell.
    header[12] = levels_;
    // With several processes all of them have to enter this call, since each writes its own part
    // of one file.
    if (object_.size > 1) {
      WriteBinaryTogether(asDouble);
      return;
    }
    WriteBinaryFile(asDouble);
  }

 private:
  // Whether the caller holds row r of the stack.
  bool Held(int32_t r) const { return cells_.HoldsRow(r); }
  // Whether a text or netCDF stack shows the cell's values.
  bool Shown(int32_t r, int32_t c) const { return valid_ == nullptr || (*valid_)(r, c); }

  // Widened before the addition, so that the products built from it for offsets and sizes are
  // computed in 64 bits.
  int64_t PerCell() const {
    return int64_t(levels_) + 1;
  }

  // Whether the values of the cells 1..ncols of a held row lie together (not so in a stack held over
  // the extents of its rows, whose cells outside the basin share one cell).
  bool CellsTogether(int32_t r) const { return cells_.Together(r, 1, object_.ncols, PerCell()); }

  // Cells first..last of row r (nodata when held is false) appended to buffer.
  template <typename Value>
  void AppendCells(std::vector<Value>& buffer, int32_t r, bool held, int32_t first, int32_t last) const {
    const int64_t perCell = PerCell();
    // The file needs a value for every cell, so a row that this process does not hold is filled
    // with nodata.
    if (!held) {
      buffer.insert(buffer.end(), static_cast<size_t>((last - first + 1) * perCell),
                    static_cast<Value>(object_.nodata));
      return;
    }
    // The address is looked up for each cell, as neighbouring cells need not be neighbours in
    // memory.
    for (int32_t c = first; c <= last; ++c) {
      const double* cell = cells_(r, c);
      for (int64_t k = 0; k < perCell; ++k) buffer.push_back(static_cast<Value>(cell[k]));
    }
  }

  // One process: the header and every cell through ordinary file output.
  void WriteBinaryFile(bool asDouble) {
    StackFile output;
    output.file = std::fopen(name_.c_str(), "wb");
    if (output.file == nullptr) throw Fatal(diag_, error_code::kGridFileWrite, "error opening ", name_);
    if (asDouble) {
      // Entries 1 to 12 of fileHeader, without the unused entry 0, in the same type as the data.
      // The reader relies on this when it recognises the form.
      Put(output.file, std::vector<double>(object_.fileHeader + 1, object_.fileHeader + 13));
    } else {
      Put(output.file, std::vector<float>(object_.fileHeader + 1, object_.fileHeader + 13));
    }
    std::vector<double> doubles;
    std::vector<float> floats;
    for (int32_t r = 1; r <= object_.nrows; ++r) {
      const bool held = Held(r);
      // Doubles that lie together can be written straight from the stack. Floats have to be
      // narrowed and scattered cells collected, so these go through a buffer.
      if (asDouble && held && CellsTogether(r)) {
        const size_t count = static_cast<size_t>(object_.ncols * PerCell());
        if (std::fwrite(cells_(r, 1), sizeof(double), count, output.file) != count) object_.WriteError(name_, 18);
        continue;
      }
      if (asDouble) {
        doubles.clear();
        AppendCells(doubles, r, held, 1, object_.ncols);
        Put(output.file, doubles);
      } else {
        floats.clear();
        AppendCells(floats, r, held, 1, object_.ncols);
        Put(output.file, floats);
      }
    }
    if (std::fflush(output.file) != 0) object_.WriteError(name_, 18);
    if (!output.Close()) throw Fatal(diag_, error_code::kGridFileCloseAfterWrite, "error closing ", name_);
  }

  template <typename Value>
  void Put(FILE* file, const std::vector<Value>& values) {
    if (std::fwrite(values.data(), sizeof(Value), values.size(), file) != values.size()) {
      object_.WriteError(name_, 18);
    }
  }

  // Every process writes a contiguous part of the shared file: its own cells and the cells outside
  // the domain from the end of the part before it, so that every byte of the file is written once.
  void WriteBinaryTogether(bool asDouble) {
    const int32_t ncols = object_.ncols;
    const int32_t nrows = object_.nrows;
    const int32_t rank = object_.rank;
    const int32_t size = object_.size;
    // The minimum is 1 only if every process knows the regions. All of them come to the same
    // answer and throw together, so that none is left waiting in a later common call.
    const int known = StackWorld().MinimumOverAll(object_.RegionsKnown() ? 1 : 0);
    if (known == 0) {
      throw Fatal(diag_, error_code::kGridFileWrite, "error opening ", name_,
                  ": binary stacks of several processes need the grid \"MPIRegions\" of ", object_.name);
    }
    // First and last own cell (row-major index from 0) of every process, -1 for none.
    int64_t own[2] = {-1, -1};
    for (int32_t r = object_.firstRow; r <= object_.lastRow; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (CellOwner(object_, r, c) != rank) continue;
        // With 20 columns, row 3 and column 5 give cell 2 * 20 + 4 = 44. The loops run in rising
        // order, so the first hit is the lowest own cell and the last hit the highest.
        const int64_t cell = int64_t(r - 1) * ncols + (c - 1);
        if (own[0] < 0) own[0] = cell;
        own[1] = cell;
      }
    }
    // Process p has its first cell at 2 * p and its last at 2 * p + 1. Every process takes part in
    // the gathering, also one without cells.
    std::vector<int64_t> ranges(2 * static_cast<size_t>(size));
    StackWorld().AllGather(own, 2, ranges.data());
    const int64_t cells = int64_t(nrows) * ncols;
    // An end below the start is an empty range: WriteRuns then writes nothing for this process.
    int64_t start = -1;
    int64_t end = -2;
    {
      // Processes with cells in file order; the first also writes from cell 0, the last to the end.
      std::vector<int32_t> order;
      // Processes without cells are left out; they write no cells unless nobody has any, in which
      // case process 0 takes the whole file.
      for (int32_t p = 0; p < size; ++p) {
        if (ranges[2 * p] >= 0) order.push_back(p);
      }
      std::sort(order.begin(), order.end(),
                [&](int32_t a, int32_t b) { return ranges[2 * a] < ranges[2 * b]; });
      if (order.empty()) {
        if (rank == 0) {
          start = 0;
          end = cells - 1;
        }
      } else {
        for (size_t i = 0; i < order.size(); ++i) {
          if (order[i] != rank) continue;
          // The gap after the previous process belongs to this one. If that process ends at cell
          // 59 and this one begins at 65, the start is min(65, 60) = 60. If the ranges interleave
          // and the previous one ends at 70, the start is min(65, 71) = 65, the own first cell.
          start = i == 0 ? 0 : std::min(ranges[2 * rank], ranges[2 * order[i - 1] + 1] + 1);
          end = i + 1 == order.size() ? cells - 1 : ranges[2 * rank + 1];
        }
      }
    }

    parallel::SharedFile file;
    if (!file.Open(name_, parallel::SharedFile::Access::Write))
      throw Fatal(diag_, error_code::kGridFileWrite, "error opening ", name_);
    const int64_t valueSize = asDouble ? sizeof(double) : sizeof(float);
    bool failed = false;
    // A failed write is noted instead of thrown, so that this process still reaches the calls that
    // all processes make together further down.
    auto put = [&](int64_t offset, const auto* data, int64_t count) {
      if (!file.WriteAt(offset, data, static_cast<size_t>(count))) failed = true;
    };
    // One process writes the header, converted to the type of the data.
    if (rank == 0) {
      if (asDouble) {
        put(0, object_.fileHeader + 1, 12);
      } else {
        const std::vector<float> header(object_.fileHeader + 1, object_.fileHeader + 13);
        put(0, header.data(), 12);
      }
    }
    if (asDouble) {
      WriteRuns<double>(start, end, valueSize, put);
    } else {
      WriteRuns<float>(start, end, valueSize, put);
    }
    // After this exchange all processes know whether any write failed, and they reach the same
    // verdict on it.
    const int anyFailed = StackWorld().AnyFailed(failed ? 1 : 0);
    // Sets the length to exactly the size that CheckLevels expects, which refuses a file with even
    // one byte more.
    const bool sized = file.SetSize((12 + cells * PerCell()) * valueSize);
    const bool closed = file.Close();
    if (anyFailed != 0 || !sized || !closed) object_.WriteError(name_, 18);
  }

  // Cells start..end that no other process owns, in runs of consecutive cells, each run written
  // at its offset in pieces of at most kMaxPieceBytes.
  template <typename Value, typename Put>
  void WriteRuns(int64_t start, int64_t end, int64_t valueSize, Put& put) {
    const int32_t ncols = object_.ncols;
    const int64_t perCell = PerCell();
    // With levels 4 a cell of doubles takes 40 bytes, so a piece holds 67108864 / 40 = 1677721
    // cells. The lower limit of 1 keeps the loop moving when a single cell is larger than a piece.
    const int64_t pieceCells = std::max<int64_t>(kMaxPieceBytes / (valueSize * perCell), 1);
    std::vector<Value> buffer;
    int64_t bufferStart = -1;  // cell of the first value in buffer
    // Writes what has been collected at the offset of its first cell and empties the buffer. The
    // buffer must therefore hold consecutive cells. For first cell 60, 5 values per cell and
    // doubles, the offset is (12 + 300) * 8 = 2496.
    auto flush = [&]() {
      if (bufferStart >= 0 && !buffer.empty()) {
        // One MPI count at most per write.
        for (size_t done = 0; done < buffer.size();) {
          const size_t count = std::min<size_t>(buffer.size() - done, INT_MAX);
          put((12 + bufferStart * perCell) * valueSize + static_cast<int64_t>(done) * valueSize,
              buffer.data() + done, static_cast<int64_t>(count));
          done += count;
        }
      }
      buffer.clear();
      bufferStart = -1;
    };
    for (int64_t cell = start; cell <= end;) {
      // The reverse of the row-major index: with 20 columns, cell 44 is row 3, column 5.
      const int32_t r = static_cast<int32_t>(cell / ncols) + 1;
      const int32_t c = static_cast<int32_t>(cell % ncols) + 1;
      const int32_t owner = CellOwner(object_, r, c);
      // A cell of another process breaks the run: what follows is no longer consecutive, so the
      // buffer has to go out first. Cells without an owner are written here along with the own
      // ones.
      if (owner >= 0 && owner != object_.rank) {
        flush();
        ++cell;
        continue;
      }
      // The cells of this row from c on that this process writes.
      const int64_t rowStart = int64_t(r - 1) * ncols;
      // With 20 columns, a row starting at cell 40 and end 50, the last column is 50 - 40 + 1 =
      // 11; if end lies beyond the row, it is 20.
      const int32_t lastColumn =
          static_cast<int32_t>(std::min<int64_t>(end, rowStart + ncols - 1) - rowStart) + 1;
      int32_t to = c;
      while (to < lastColumn) {
        const int32_t next = CellOwner(object_, r, to + 1);
        if (next >= 0 && next != object_.rank) break;
        ++to;
      }
      // The range can reach into rows outside this process's band, through the gaps it fills
      // between the parts. AppendCells writes nodata for those.
      const bool held = r >= object_.firstRow && r <= object_.lastRow && Held(r);
      for (int32_t from = c; from <= to;) {
        // Set only when a new run begins. A run may go on over the end of a row, because the first
        // cell of the next row follows directly in the file.
        if (bufferStart < 0) bufferStart = int64_t(r - 1) * ncols + (from - 1);
        // The cells that still fit into the piece. It is at least 1, since a full buffer is
        // flushed at the end of each pass.
        const int64_t room = pieceCells - static_cast<int64_t>(buffer.size()) / perCell;
        const int32_t until = static_cast<int32_t>(std::min<int64_t>(to, from + room - 1));
        AppendCells(buffer, r, held, from, until);
        from = until + 1;
        if (static_cast<int64_t>(buffer.size()) / perCell >= pieceCells) flush();
      }
      // The column number to counts from 1 and the cell index from 0, so this is already the cell
      // after the last one appended.
      cell = rowStart + to;
    }
    // The last run ends with the range and not at another process's cell, so it is still in the
    // buffer.
    flush();
  }

  GridFileObject& object_;
  DiagStream* diag_;
  std::string name_;
  StackCells cells_;
  int32_t levels_;
  // Points to the caller's function, which has to exist as long as this object does; null means
  // that all cells are shown.
  const std::function<bool(int32_t, int32_t)>* valid_;
};

}  // namespace

int32_t GridFileObject::ReadStack(const std::string& fileName, double***& stack, bool wholeStack) {
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::DefaultAction);
  const bool collective = size > 1;
  StackRead read(*this);
  // A file that process 0 refuses ends every process with its code, at once.
  int status = 0;
  // Process 0 alone opens and checks the file. With several processes its failure is caught and
  // shared, because the others would otherwise wait for the broadcast that follows.
  if (rank == 0) {
    try {
      read.Open(fileName);
    } catch (int code) {
      if (!collective) throw;
      status = code;
    }
  }
  if (collective) status = StackWorld().ShareOutcome(status);
  if (status != 0) throw status;
  if (collective) read.Broadcast();
  const bool netcdf = read.format == kNetcdfStack;
  const bool binary = read.format == kFloatStack || read.format == kDoubleStack;
  // Binary rows can be located by offset, so every process can read its own band. When wholeStack
  // asks for all rows on process 0, or the file is text or netCDF, process 0 reads everything and
  // the values are scattered.
  const bool parallel = binary && !wholeStack;
  // Process 0 needs room for all rows when it reads for the others, even if it keeps just its band
  // in the end.
  const bool wholeRows = rank == 0 && !parallel;
  const int32_t rowFirst = wholeRows ? 1 : firstRow;
  const int32_t rowLast = wholeRows ? nrows : lastRow;

  std::unique_ptr<OwnedStack> made;
  // The level count of a netCDF stack is not known before it has been read, so its memory is
  // allocated further down.
  if (!netcdf) {
    made = std::make_unique<OwnedStack>(*this, matrix_3d(rowFirst, rowLast, 1, ncols, read.levels, nrows),
                                        rowFirst, rowLast);
  }
  if (parallel) {
    read.ReadBand(made->get(), rowFirst, rowLast, collective);
  } else {
    if (rank == 0) {
      try {
        if (netcdf) {
          made = std::make_unique<OwnedStack>(*this, read.ReadNetcdf(), 1, nrows);
          // Open filled only the first six header values for netCDF; the rest is completed here as
          // WriteBinary would write it.
          for (int k = 7; k <= 11; ++k) fileHeader[k] = 0;
          fileHeader[12] = read.levels;
        } else {
          read.ReadWhole(made->get());
          read.CloseAfterSerialRead();
        }
      } catch (int code) {
        if (!collective) throw;
        status = code;
      }
    }
    // The second exchange of this kind: all processes have to learn of a failed read before they
    // enter the scatter.
    if (collective) status = StackWorld().ShareOutcome(status);
    if (status != 0) throw status;
    if (collective && netcdf) {
      // The other processes need the level count before they can allocate their bands; process 0
      // already has its stack from ReadNetcdf.
      StackWorld().Broadcast(read.levels);
      if (rank != 0) {
        made = std::make_unique<OwnedStack>(*this, matrix_3d(rowFirst, rowLast, 1, ncols, read.levels, nrows),
                                            rowFirst, rowLast);
      }
    }
    if (collective) {
      double*** values = made->get();
      const bool regions = RegionsKnown();
      if (read.levels > 0) {
        MPIScatterStack(0, values, read.levels);
      } else if (regions) {
        // One level: the cells of a row lie together like those of a grid row.
        std::vector<double*> rows(static_cast<size_t>(nrows) + 1, nullptr);
        // Each pointer leads to column 0 of its row. With one value per cell, column c then lies c
        // places further on, as in a grid row. Entries for rows not held stay null.
        for (int32_t r = rowFirst; r <= rowLast; ++r) rows[r] = values[r][0];
        MPIScatterGrid(0, rows.data());
      }
      if (rank != 0) {
        for (int32_t r = rowFirst; r <= rowLast; ++r) {
          for (int32_t c = 1; c <= ncols; ++c) {
            // On the other processes, cells they do not own are set to nodata at all levels, so
            // that no unset memory remains in their rows.
            if (CellOwner(*this, r, c) == rank) continue;
            std::fill(values[r][c], values[r][c] + read.levels + 1, nodata);
          }
        }
      }
    }
    if (rank == 0 && !wholeStack) {
      auto band = std::make_unique<OwnedStack>(
          *this, matrix_3d(firstRow, lastRow, 1, ncols, read.levels, nrows), firstRow, lastRow);
      // Column 0 is copied as well, hence ncols + 1 cells of levels + 1 values.
      const size_t rowValues = static_cast<size_t>(ncols + 1) * (read.levels + 1);
      for (int32_t r = firstRow; r <= lastRow; ++r) {
        std::copy(made->get()[r][0], made->get()[r][0] + rowValues, band->get()[r][0]);
      }
      // The assignment frees the stack with all rows; only the band remains.
      made = std::move(band);
    }
  }
  // A state that is not a number would run on silently into every later step: refused here, with
  // the first such value of all processes named alike by each.
  int64_t position = std::numeric_limits<int64_t>::max();
  // Levels 1..n; a stack of level count 0 holds its one level at index 0.
  const int32_t firstLevel = read.levels > 0 ? 1 : 0;
  // For level count 4 the indices 1 to 4 are checked and index 0 is not; for level count 0 the
  // single value at index 0 is.
  const int32_t levels = std::max<int32_t>(read.levels, 1);
  double*** values = made->get();
  // Only process 0 holds rows outside its band at this point, and only if the caller asked for the
  // whole stack.
  const bool allRows = rank == 0 && wholeStack && !parallel;
  const int32_t checkFirst = allRows ? 1 : firstRow;
  const int32_t checkLast = allRows ? nrows : lastRow;
  for (int32_t r = checkFirst; r <= checkLast && position == std::numeric_limits<int64_t>::max(); ++r) {
    for (int32_t c = 1; c <= ncols && position == std::numeric_limits<int64_t>::max(); ++c) {
      for (int32_t l = 0; l < levels; ++l) {
        if (!std::isfinite(values[r][c][firstLevel + l])) {
          // Numbers the values by row, column and level, so that positions of different processes
          // can be compared. With 20 columns and 4 levels, row 3, column 5 and l = 2 give (40 + 4)
          // * 4 + 2 = 178. The largest int64_t stands for no such value.
          position = ((int64_t(r) - 1) * ncols + (c - 1)) * levels + l;
          break;
        }
      }
    }
  }
  // The smallest position is the first such value in file order, and every process then throws
  // with the same message.
  if (collective) position = StackWorld().MinimumOverAll(position);
  if (position != std::numeric_limits<int64_t>::max()) {
    // Takes the position apart again: 178 / 4 = 44 leads to row 3 and column 5, and 178 % 4 + 1 to
    // level 3.
    const int64_t cell = position / levels;
    throw Fatal(diag, error_code::kGridFileRead, "error reading stack ", fileName, ": the value in row ",
                cell / ncols + 1, ", col ", cell % ncols + 1, ", level ", position % levels + 1,
                " is not a finite number");
  }
  // From here on the caller owns the stack. Until this line made would have freed it on any error.
  // The result returned is the highest level index, not the number of levels.
  stack = made->Release();
  return read.levels;
}

void GridFileObject::WriteStack(const std::string& fileName, double*** stack, int32_t levels, bool asText,
                             bool asDouble, bool asNetcdf) {
  WriteStackShowing(fileName, stack, levels, asText, asDouble, asNetcdf, nullptr);
}

void GridFileObject::WriteStackOfCells(const std::string& fileName, double*** stack, int32_t levels, bool asText,
                                       bool asDouble, bool asNetcdf,
                                       const std::function<bool(int32_t, int32_t)>& valid) {
  // The address of valid is used only while this call runs, so a temporary function object is
  // fine.
  WriteStackShowing(fileName, stack, levels, asText, asDouble, asNetcdf, &valid);
}

void GridFileObject::WriteStackShowing(const std::string& fileName, double*** stack, int32_t levels, bool asText,
                                       bool asDouble, bool asNetcdf,
                                       const std::function<bool(int32_t, int32_t)>* valid) {
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::InstallHandler);
  std::string name = fileName;
  AddDefaultPath(defaultOutputDirectory, name);
  if (name.size() > kMaxFileNameLength) {
    throw Fatal(diag, error_code::kGridFileWrite, "error opening ", name, " - the name is longer than ",
                static_cast<int>(kMaxFileNameLength), " characters");
  }
  // With levels -1 a cell would have no values at all, and the piece size in WriteRuns would
  // divide by zero.
  if (levels < 0)
    throw Fatal(diag, error_code::kGridFileWrite, "error opening ", name,
                " - a stack needs levels 0..n, n is ", levels);
  StackWrite write(*this, name, stack, levels, valid);
  // netCDF goes before text, and text before binary, if several flags are set.
  if (asNetcdf) {
    // Process 0 writes netCDF and text alone, out of the rows it holds; the remaining rows appear
    // as nodata unless it has the whole stack.
    if (rank == 0) write.WriteNetcdf(asDouble);
  } else if (asText) {
    if (rank == 0) write.WriteText();
  } else {
    // Called on every process, because a binary stack of several processes is written by all of
    // them together.
    write.WriteBinary(asDouble);
  }
}

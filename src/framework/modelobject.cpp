// Model object base: construction, control-file reading, the grid list, statistics, the log.
#include "framework/modelobject.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "parallel/mpi_environment.h"

namespace {

// Reads the rest of the current line whole, with its line end, so that no value is ever taken
// from the tail of a long line.
std::string ReadRestOfLine(FILE* file) {
  std::string rest;
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    rest.push_back(static_cast<char>(c));
    // The line end is kept in the result and the stream then stands at the next line. A last line
    // without one runs into the end of the file, which FindSection detects with feof.
    if (c == '\n') break;
  }
  return rest;
}

// Reads the next whitespace-delimited token; false at the end of the file.
bool ReadControlToken(FILE* file, std::string& token, size_t limit = std::string::npos) {
  // Clearing first means that a failed read leaves an empty token, not the previous one.
  token.clear();
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(file);
  if (c == EOF) return false;
  while (c != EOF && !std::isspace(c)) {
    // Characters beyond the limit are dropped but still consumed, so the stream stands behind the
    // whole token in either case.
    if (token.size() < limit) token.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  // The delimiter goes back because it may be the line end. Without this, ReadRestOfLine after a
  // token that ends its line would swallow the following line as well.
  if (c != EOF) std::ungetc(c, file);
  return true;
}

// A text conversion without a width could overrun the caller's buffer.
bool HasUnboundedTextConversion(const char* format) {
  // Looks at each conversion in turn: "%2400s" sets width on its digits and passes, while "%s" or
  // "%[a-z]" reaches the test with width false and returns true.
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    if (*p == '*') continue;  // assignment suppressed
    bool width = false;
    while (*p >= '0' && *p <= '9') {
      width = true;
      ++p;
    }
    while (*p == 'l' || *p == 'h' || *p == 'L') ++p;
    if ((*p == 's' || *p == '[') && !width) return true;
    // A format that ends inside a conversion leaves p on the terminating zero; the loop's
    // increment would step past it.
    if (*p == '\0') break;
  }
  return false;
}

// True for a format of one integer conversion ("%d", "%i", "%ld", "%" SCNd64, ...).
bool IsIntegerFormat(const char* format) {
  // Exactly one percent sign is accepted and the conversion letter must be the last character, so
  // "%d %d" and "%d " both give false.
  const char* p = std::strchr(format, '%');
  if (p == nullptr || std::strchr(p + 1, '%') != nullptr) return false;
  ++p;
  while ((*p >= '0' && *p <= '9') || *p == 'l' || *p == 'h' || *p == 'j') ++p;
  return (*p == 'd' || *p == 'i') && p[1] == '\0';
}

// A format of one number, whole or not.
bool IsNumberFormat(const char* format) {
  const char* p = std::strchr(format, '%');
  if (p == nullptr || std::strchr(p + 1, '%') != nullptr) return false;
  ++p;
  while ((*p >= '0' && *p <= '9') || *p == 'l' || *p == 'h' || *p == 'j') ++p;
  // strchr also finds the terminating zero of its search string, so the separate test for zero is
  // needed to reject a format that ends too early.
  return std::strchr("difgeE", *p) != nullptr && *p != '\0' && p[1] == '\0';
}

// The number that an integer conversion stopped in: the rest of the line after it starts with a
// decimal part or an exponent ("21.5", "1e3"). A decimal part of zeros ("21.0") says the whole
// number that was read.
bool EndsInsideANumber(const std::string& rest) {
  if (rest.size() < 2) return false;
  const unsigned char second = static_cast<unsigned char>(rest[1]);
  if (rest[0] == '.') {
    const size_t digits = rest.find_first_not_of("0123456789", 1);
    // For ".50" and a line end, digits is 3 and decimals is "50", so the value counts as cut off.
    // For ".0" only zeros are found and the next character decides: ".0e3" still counts as cut
    // off.
    const std::string decimals = rest.substr(1, digits == std::string::npos ? std::string::npos : digits - 1);
    if (decimals.find_first_not_of('0') != std::string::npos) return true;
    return digits != std::string::npos && (rest[digits] == 'e' || rest[digits] == 'E');
  }
  // The digit or sign after the letter separates an exponent from a word that merely begins with
  // e.
  return (rest[0] == 'e' || rest[0] == 'E') && (std::isdigit(second) || second == '-' || second == '+');
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // A blank text has to leave here, since substr from npos would throw.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The control file as the user wrote it, without the suffix of its preprocessed copy.
std::string UserControlFile(const std::string& name) {
  const std::string suffix = ".intern";
  // The name must be longer than the suffix: "a.ctl.intern" becomes "a.ctl", but ".intern" alone
  // is returned unchanged.
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

// What an output code asks for that no digit of it can give, or "" for a code whose every digit has
// a meaning: the grid is registered all the same, with the digits as they are.
std::string UnusedOutputDigits(int32_t code, bool stack) {
  // Negative codes leave first because the remainder of a negative number is negative or zero, and
  // the digit tests below would not apply.
  if (code < 0) return "a negative code writes nothing";
  std::string notes;
  auto note = [&notes](const char* text) { notes += (notes.empty() ? "" : "; ") + std::string(text); };
  // Several notes can be joined for one code. For example, 1296 on a stack yields two: ones digit
  // 6 and tens digit 9; its hundreds digit 2 and thousands digit 1 pass.
  if (code > 9999) note("the digits above the thousands are ignored");
  const int32_t ones = code % 10;
  if (ones == 9) note("the ones digit 9 writes nothing");
  if (stack && ones >= 6 && ones <= 8) note("a stack is written by the ones digits 1 to 5 only, never by 6 to 8");
  if ((code % 100) / 10 == 9) note("the tens digit 9 sums without ever writing the sum");
  if ((code % 1000) / 100 >= 4) note("the hundreds digit above 3 keeps neither a minimum nor a maximum grid");
  if ((code % 10000) / 1000 >= 3) note("the thousands digit above 2 keeps the vegetation period's sum");
  return notes;
}

}  // namespace

// The members set here are mostly references, which cannot be bound again later, so they follow
// any change in the domain. minToIntEndHours refers to the same minutes and divides at each
// reading: 90 minutes read as 1.5 hours.
modelobject::modelobject(const RunDomain& grids, const ZoneSet& zones, const RunDomain& run)
    : outputListCount(grids.outputListCount),
      outputList(grids.outputList),
      minToIntEnd(grids.minToIntEnd),
      minToIntEndHours(grids.minToIntEnd),
      ncols(grids.ncols),
      nrows(grids.nrows),
      firstRow(grids.firstRow),
      lastRow(grids.lastRow),
      xllcorner(grids.xllcorner),
      yllcorner(grids.yllcorner),
      cellsize(grids.cellsize),
      nodata(grids.nodata),
      zoneTable(zones.zoneTable),
      zoneLookup(zones.zoneLookup),
      rowExtents(grids.rowExtents),
      zoneCount(zones.zoneCount),
      highestZoneCode(zones.highestZoneCode),
      gridList(grids.gridList),
      writeAsciiGrids(run.writeAsciiGrids),
      writeDoubleGrids(run.writeDoubleGrids),
      writeNetcdfGrids(run.writeNetcdfGrids),
      defaultOutputDirectory(run.defaultOutputDirectory),
      initialStateDirectory(run.initialStateDirectory),
      cellsPerProcess(run.cellsPerProcess),
      sendList(run.sendList),
      receiveList(run.receiveList),
      responseUnitMode(run.responseUnitMode),
      hruList(run.hruList) {}

modelobject::modelobject(DiagStream* diagStream, const std::string& controlFile, const RunDomain& domain,
                         const ZoneSet* zones)
    : modelobject(diagStream, controlFile, domain, zones, domain) {}

// Null zones fall back to those inside grids. The remaining members are assigned in the body
// because a delegating constructor can have no other initialisers.
modelobject::modelobject(DiagStream* diagStream, const std::string& controlFile, const RunDomain& grids,
                         const ZoneSet* zones, const RunDomain& run)
    : modelobject(grids, zones != nullptr ? *zones : grids.zones, run) {
  controlFileName = controlFile;
  diag = diagStream;
  rank = mpi_environment::Rank();
  size = mpi_environment::Size();
}

modelobject::modelobject() : modelobject(EmptyDomain(), EmptyDomain().zones, EmptyDomain()) {}

const RunDomain& modelobject::EmptyDomain() {
  // One static object serves all reduced constructions, so the references bound to it never refer
  // to a temporary.
  static const RunDomain empty;
  return empty;
}

modelobject::~modelobject() {
  // The object owns an open controlFile. Code that closes it earlier must set the pointer to null,
  // or it would be closed twice.
  if (controlFile != nullptr) std::fclose(controlFile);
}

void modelobject::WriteModelLog(const std::string& text) {
  if (rank != 0) return;
  std::string logName = "modell_" + std::to_string(rank) + ".log";
  FILE* log = std::fopen(logName.c_str(), "a");
  // A log that cannot be opened is skipped silently, so logging never stops the run.
  if (log == nullptr) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::strftime(stamp, sizeof(stamp), "%a %b %e %H:%M:%S %Y", &local);
  std::fprintf(log, "%s\n: %s\n", stamp, text.c_str());
  std::fclose(log);
}

void modelobject::SetEndDate(const ModelDate& when) {
  modelTime[5] = when.minute;
  modelTime[6] = when.hour;
  modelTime[7] = when.day;
  modelTime[8] = when.month;
  modelTime[9] = when.year;
  // The key must change together with the end entries of modelTime. DateKey counts every month as
  // 31 days, so keys order dates but do not measure time: 30 April to 1 May differs by 2880, not
  // 1440.
  endKey = DateKey(when.year, when.month, when.day, when.hour, when.minute);
}

void modelobject::SetInfoInterval(int32_t hours) {
  infoInterval = hours;
}
int32_t modelobject::GetInfoInterval() {
  return infoInterval;
}
double modelobject::GetMinToIntEndHours() {
  return minToIntEndHours;
}
void modelobject::SetStatus(int32_t newStatus) {
  status = newStatus;
}
void modelobject::SetGifGeometry(double** mask, double originX, double originY, double pixelSize) {
  gifMask = mask;
  gifOriginX = originX;
  gifOriginY = originY;
  gifCellSize = pixelSize;
}

// --- control file ---

void modelobject::ControlFileError(const std::string& what, const std::string& where) {
  throw Fatal(diag, error_code::kControlFileValue, "error in control file, ", what, "; ", where,
              "not found!");
}

void modelobject::WriteError(const std::string& fileName, int code) {
  throw Fatal(diag, error_code::kFileWrite, "write error ", fileName, " ! (", code, ")");
}

void modelobject::ReadError(const std::string& fileName, int code) {
  throw Fatal(diag, error_code::kFileRead, "read error ", fileName, " ! (", code, ")");
}

int32_t modelobject::FindSection(const std::string& tag, bool required) {
  bool found = false;
  if (controlFile != nullptr) {
    // Each search starts at the top, so sections can be requested in any order and the first line
    // whose first token matches wins. commentBuffer is overwritten for each line scanned and ends
    // up holding the rest of the tag's line.
    std::rewind(controlFile);
    std::string token;
    while (ReadControlToken(controlFile, token)) {
      commentBuffer = ReadRestOfLine(controlFile);
      if (token == tag) {
        // A tag on a last line without a line end counts as not found, as nothing can follow it.
        found = !std::feof(controlFile);
        break;
      }
    }
  }
  if (!found) {
    if (required) ControlFileError(tag, "(EOF)");
    return 0;
  }
  return 1;
}

int32_t modelobject::ReadValue(FILE* file, const char* format, void* target, const std::string& description,
                               std::string& rest) {
  // Checked before anything is read, since the size of target is not known here.
  if (HasUnboundedTextConversion(format)) {
    throw Fatal(diag, error_code::kControlFileValue, "text read without a length limit (", format, ") for ",
                description);
  }
  // Remembers where the value starts so that the error branches can go back and quote it whole. A
  // failed ftell gives -1 and those branches then skip the seek.
  const long start = file != nullptr ? std::ftell(file) : -1;
  // A null file counts as no conversion and shares the error path with a mismatch or the end of
  // the file.
  int read = file != nullptr ? std::fscanf(file, format, target) : 0;
  if (read != 1) {
    *diag << "--> In ."
          << "\n"
          << "  Next line in Kalvo control file: "
          << "[end-entry]";
    // Picks up the text at which the conversion stopped, at most 999 characters of it, to show it
    // in the message.
    std::string token;
    if (file != nullptr) ReadControlToken(file, token, 999);
    *diag << token << "[end-entry]";
    // This call throws, so the code below can rely on an open file and a stored value.
    ControlFileError(description, name);
  }
  rest = ReadRestOfLine(file);
  // With "%d" the text "21.5" stores 21 and leaves ".5" in rest; it is refused here so that the
  // run does not continue with 21. "21.0" passes as 21.
  if (IsIntegerFormat(format) && EndsInsideANumber(rest)) {
    // The piece left in rest is only the fallback for the message; when the seek succeeds, the
    // token is read again from its start as "21.5".
    std::string token = rest.substr(0, rest.find_first_of(" \t\r\n#"));
    if (start >= 0 && std::fseek(file, start, SEEK_SET) == 0) ReadControlToken(file, token, 999);
    throw Fatal(diag, error_code::kControlFileValue, "error in control file ", UserControlFile(controlFileName),
                ", ", Trimmed(description + name), ": ", token, " is not a whole number");
  }
  // A word right after the number ("1km", "20mm") is a unit or a mistake, not a comment: the
  // number would be taken in a unit that the value does not have.
  if (IsNumberFormat(format) && !rest.empty() && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    // For "1km" the conversion leaves "km" in rest, so the token is read again to quote it
    // complete. If the seek is impossible, the message shows an empty one.
    std::string token;
    if (start >= 0 && std::fseek(file, start, SEEK_SET) == 0) ReadControlToken(file, token, 999);
    throw Fatal(diag, error_code::kControlFileValue, "error in control file ", UserControlFile(controlFileName),
                ", ", Trimmed(description + name), ": \"", token,
                "\" is not a number; a comment is set apart from the value by a blank");
  }
  return 1;
}

int32_t modelobject::ReadValuePair(FILE* file, const char* format, void* first, void* second,
                                   const std::string& description, std::string& rest) {
  if (HasUnboundedTextConversion(format)) {
    throw Fatal(diag, error_code::kControlFileValue, "text read without a length limit (", format, ") for ",
                description);
  }
  int read = file != nullptr ? std::fscanf(file, format, first, second) : 0;
  // Both conversions must succeed. When only the first does, its target has already been written
  // before the exception.
  if (read != 2) ControlFileError(description, name);
  rest = ReadRestOfLine(file);
  return 1;
}

int32_t modelobject::ReadText(FILE* file, std::string& target, const std::string& description,
                              std::string& rest) {
  // Takes a single blank-delimited word of any length; further words on the line go to rest. On
  // failure target has been cleared or was never touched, and the exception follows.
  if (file == nullptr || !ReadControlToken(file, target)) {
    *diag << "--> In ."
          << "\n"
          << "  Next line in Kalvo control file: "
          << "[end-entry]";
    *diag << ""
          << "[end-entry]";
    ControlFileError(description, name);
  }
  rest = ReadRestOfLine(file);
  return 1;
}

// --- grid list ---

void modelobject::RegisterGrid(int32_t index, const std::string& fileName, double** grid, double*** stack,
                               int32_t levels, const std::string& identifier, int32_t code,
                               int64_t bandFirstRow, int64_t bandLastRow) {
  // Accepts 1 to 999 only; the first and last array entries are never registered.
  if (index < 1 || index >= kGridListSize - 1)
    throw Fatal(diag, error_code::kGridListFull, "no free grid in memory,(max. ", 1000, ")!");
  grid_list_entry& entry = gridList[index];
  entry.fileName = fileName;
  // An output name set beforehand is kept and not marked as owned, so ReleaseGrid leaves it in
  // place.
  if (!entry.outname) {
    entry.outname = fileName;
    entry.outnameOwned = 1;
  }
  entry.identifier = identifier;
  entry.grid = grid;
  entry.stack = stack;
  entry.levels = levels;
  entry.minMaxStarted = 0;
  entry.stepsCounter = 0;
  const std::string unused = UnusedOutputDigits(code, stack != nullptr);
  // Only a warning: the registration goes on with the digits as given.
  if (!unused.empty()) {
    Report(diag, "WARNING: ", "grid ", fileName, " (", identifier, "): the output code ", code,
           " is not one that the output codes know: ", unused,
           "; the known digits are ones 0 to 8, tens 0 to 8, hundreds 0 to 3 and thousands 0 to 2");
  }
  // Splits the code into its decimal digits. For 1325, writeMode is 5, periodStat is 2, hundreds
  // is 3 and so asks for both minimum and maximum, and vegStat is 1.
  entry.writeMode = code % 10;
  entry.periodStat = (code % 100) / 10;
  entry.vegStat = (code % 10000) / 1000;
  const int32_t hundreds = (code % 1000) / 100;
  entry.minFlag = (hundreds == 1 || hundreds == 3) ? 1 : 0;
  entry.maxFlag = (hundreds == 2 || hundreds == 3) ? 1 : 0;
  // ReleaseGrid frees the statistic grids with these row bounds, so they must stay unchanged while
  // the entry is registered.
  entry.firstRow = bandFirstRow;
  entry.lastRow = bandLastRow;
  // Each statistic grid is made when its own digit asks for it, over the row extents of the basin:
  // the output reads and writes only the cells of the extents (GridFileObject::OutputGrid).
  const auto statisticGrid = [&] { return ExtentGrid(bandFirstRow, bandLastRow, ncols, nrows, rowExtents); };
  if (entry.periodStat != 0) {
    entry.periodStatGrid = statisticGrid();
    // The extra place per row fits columns numbered from 1 to ncols.
    entry.periodCountStride = static_cast<int64_t>(ncols) + 1;
    // The counts of the cells are made when they first differ (see grid_list_entry).
    std::vector<uint32_t>().swap(entry.periodCounts);
    entry.uniformPeriodCount = 0;
    entry.periodCountsOwnCells = false;
    entry.periodStatName = fileName;
  }
  if (entry.minFlag != 0) {
    entry.minGrid = statisticGrid();
    entry.minName = fileName;
  }
  if (entry.maxFlag != 0) {
    entry.maxGrid = statisticGrid();
    entry.maxName = fileName;
  }
  if (entry.vegStat != 0) {
    entry.vegGrid = statisticGrid();
    entry.vegCountGrid = statisticGrid();
    entry.vegName = fileName;
  }
}

void modelobject::ReleaseGrid(int32_t index) {
  if (index < 0 || index > kGridListSize - 1) return;
  grid_list_entry& entry = gridList[index];
  entry.fileName.reset();
  entry.identifier.reset();
  entry.releasedAfterSetUp = false;
  entry.writeMode = 0;
  entry.levels = 0;
  // The grid and the stack are only forgotten here, since they belong to whoever registered them.
  // The statistic grids were made by RegisterGrid and are freed below.
  entry.grid = nullptr;
  entry.stack = nullptr;
  entry.stepsCounter = 0;
  auto release = [&](double**& statGrid, std::string& statName) {
    free_matrix(statGrid, entry.firstRow, entry.lastRow, 1, ncols);
    statGrid = nullptr;
    statName.clear();
  };
  // The digits set at registration tell which grids exist; they must not be changed in between, or
  // a grid would be missed.
  if (entry.periodStat != 0) release(entry.periodStatGrid, entry.periodStatName);
  if (entry.minFlag != 0) release(entry.minGrid, entry.minName);
  if (entry.maxFlag != 0) release(entry.maxGrid, entry.maxName);
  if (entry.vegStat != 0) release(entry.vegGrid, entry.vegName);
  std::vector<uint32_t>().swap(entry.periodCounts);
  entry.periodCountStride = 0;
  entry.uniformPeriodCount = 0;
  entry.periodCountsOwnCells = false;
  // The counts of the vegetation period have no name of their own, so they are freed outside the
  // helper.
  free_matrix(entry.vegCountGrid, entry.firstRow, entry.lastRow, 1, ncols);
  entry.vegCountGrid = nullptr;
  if (entry.outnameOwned == 1) {
    entry.outname.reset();
    entry.outnameOwned = 0;
  }
}

bool modelobject::ReleaseAfterSetUp(int32_t index) {
  if (gridList == nullptr || index < 1 || index >= kGridListSize - 1) return false;
  grid_list_entry& entry = gridList[index];
  // Refuses an entry that is not fully registered, holds no grid or belongs to a stack.
  if (!entry.fileName || !entry.identifier || entry.grid == nullptr || entry.stack != nullptr) return false;
  // Any output, statistic, statistics file, periodicity or kept copy means that the grid is still
  // read during the run. A new kind of later reader has to be added to this condition.
  const bool readLater = entry.writeMode != 0 || entry.periodStat != 0 || entry.minFlag != 0 ||
                         entry.maxFlag != 0 || entry.vegStat != 0 || entry.statfile.has_value() ||
                         entry.periodicity[0] > 0 || entry.keptCopy != nullptr;
  if (readLater) return false;
  entry.grid = nullptr;
  // The mark lets searches step over the entry. Without it, the null grid would end FindGrid's
  // search and hide the entries behind it.
  entry.releasedAfterSetUp = true;
  return true;
}

int32_t modelobject::FindGrid(const std::string& identifier, bool flag) {
  if (gridList == nullptr) return 0;
  if (gridList[1].identifier == identifier) return 1;
  for (int32_t i = 2; i < kGridListSize - 1; ++i) {
    const grid_list_entry& entry = gridList[i];
    // Must come before the test for a null grid, because a released entry has one.
    if (entry.releasedAfterSetUp) continue;
    if (entry.grid == nullptr && !flag) return 0;
    // The list is searched as a run without gaps: the first entry with no file name ends it,
    // whatever flag says.
    if (!entry.fileName) return 0;
    if (entry.identifier == identifier) return i;
  }
  return 0;
}

int32_t modelobject::FirstFreeGridEntry(int32_t from) const {
  if (gridList == nullptr) return 0;
  // A start below 1 is raised to 1. The entry found is not reserved, so two calls without a
  // registration in between return the same index.
  for (int32_t i = from < 1 ? 1 : from; i < kGridListSize - 1; ++i) {
    if (!gridList[i].fileName && !gridList[i].identifier) return i;
  }
  return 0;
}

namespace {

// Position of identifier among the entries that carry one, 0 when absent.
int32_t SearchIdentifier(const grid_list_entry* gridList, const std::string& identifier) {
  if (gridList == nullptr) return 0;
  for (int32_t i = 1; i < modelobject::kGridListSize - 1; ++i) {
    // Stops at the first entry without an identifier. Unlike FindGrid, it does not look at the
    // grid pointer, so an entry that holds no grid yet can be found.
    if (!gridList[i].identifier) return 0;
    if (!gridList[i].releasedAfterSetUp && *gridList[i].identifier == identifier) return i;
  }
  return 0;
}

}  // namespace

int32_t modelobject::RequireGrid(const std::string& identifier) {
  int32_t index = SearchIdentifier(gridList, identifier);
  // A returned index is at least 1; an absent grid ends in the exception, so callers need not test
  // for 0.
  if (index > 0) return index;
  throw Fatal(diag, error_code::kGridMissing,
              "\n---------------- !!! ERROR !!!  --------------------------\n", identifier,
              " not found in memory,\nThese data are needed within ", name,
              " \nif they are interpolated data, please specify an interpolator for\n", identifier,
              " in the control file or read it in as a standardfile,\n"
              "-----------------------------------------------------------\n");
}

int32_t modelobject::RequireOneOfThreeGrids(const std::string& a, const std::string& b,
                                            const std::string& c) {
  // The order of the arguments is the order of preference: a is taken when present, even if b
  // stands earlier in the list.
  for (const std::string* identifier : {&a, &b, &c}) {
    int32_t index = SearchIdentifier(gridList, *identifier);
    if (index > 0) return index;
  }
  const std::string names = a + ", " + b + " or " + c;
  throw Fatal(diag, error_code::kGridMissing,
              "\n---------------- !!! ERROR !!!  ------------------------------------\n", "Wether ", names,
              " \nwhere found in memory,\n", "One of these data sets has to be present within ", name, " \n",
              "If the data are to be interpolated, please specify an interpolatior for\n", names,
              " in the control file,\n", "or read it as a standard grid \n",
              "-----------------------------------------------------------------------\n");
}

int32_t modelobject::RequireOneOfFourGrids(const std::string& a, const std::string& b, const std::string& c,
                                           const std::string& d) {
  // As with three names, the first argument present wins, and d is used only when the others are
  // absent.
  for (const std::string* identifier : {&a, &b, &c, &d}) {
    int32_t index = SearchIdentifier(gridList, *identifier);
    if (index > 0) return index;
  }
  const std::string names = a + ", " + b + ", " + c + " or " + d;
  throw Fatal(diag, error_code::kGridMissing,
              "\n---------------- !!! ERROR !!!  ------------------------------------\n", "Wether ", names,
              " \nwhere found in memory,\n", "One of these data sets has to be present within ", name, " \n",
              "If the data are to be interpolated, please specify an interpolatior for\n", names,
              " in the control file,\n", "or read it as a standard grid \n",
              "-----------------------------------------------------------------------\n");
}

// --- running statistics ---

void modelobject::ResetStatistics(double nodataValue) {
  statWeightSum = statMinimum = statMaximum = statSum = statSumOfSquares = 0;
  statValueCount = 0;
  statNodata = nodataValue;
  // Prepares one key with three sums, matching key 0 and the three values that AddToStatistics
  // passes.
  statRowSums.Begin(1, 3);
}

void modelobject::AddToStatistics(double value, double weight, int32_t row) {
  // Values up to one above nodata are skipped: with -9999, -9998 is refused and -9997.5 accepted.
  // The negated comparison also refuses NaN, for which any comparison is false.
  if (!(value > statNodata + 1)) return;
  // The first accepted value starts minimum and maximum, whatever its weight.
  if (statValueCount == 0) {
    statMinimum = statMaximum = value;
  } else if (value < statMinimum) {
    statMinimum = value;
  } else if (value > statMaximum) {
    statMaximum = value;
  }
  ++statValueCount;
  // The sums go only into the row sums; statSum and its companions stay 0 until GetStatistics
  // fills them.
  statRowSums.Add(row, 0, weight, value * weight, value * value * weight);
}

void modelobject::GetStatistics(double& count, double& minimum, double& maximum, double& sum, double& mean,
                                double& standardDeviation) {
  double sums[3] = {0, 0, 0};
  if (statRowSums.KeyCount() == 1) statRowSums.Total(sums, false);
  statWeightSum = sums[0];
  statSum = sums[1];
  statSumOfSquares = sums[2];
  // The count handed out is the sum of the weights, not statValueCount, and so can be fractional.
  count = statWeightSum;
  minimum = statMinimum;
  maximum = statMaximum;
  sum = statSum;
  // Without any weight the mean is -9999, which also avoids a division by zero.
  mean = count > 0 ? sum / count : -9999;
  // Four values of weight 0.5 give a count of 2 and therefore no deviation. For 1, 2, 3 and 4 with
  // weight 1, the variance is (30 - 100 / 4) / 3, about 1.67.
  if (count > 2) {
    double variance = (statSumOfSquares - sum * sum / count) / (count - 1);
    // Rounding can make the variance of equal values slightly negative.
    standardDeviation = variance > 0 ? std::sqrt(variance) : 0;
  } else {
    standardDeviation = -9999;
  }
}

double modelobject::InterpolateLinear(double x1, double y1, double x2, double y2, double x) {
  // Two points at the same x would divide by zero, so the first value is returned.
  if (x2 - x1 == 0) return y1;
  // Between (0, 10) and (10, 20), x = 2.5 gives 0.25 * 20 + 0.75 * 10 = 12.5. An x outside the
  // points extrapolates: x = 20 gives 30.
  return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
}

void modelobject::DeleteModule() {
  *diag << "DEBUG: deleting module " << name << "[end-entry]";
  // The name is cleared only after the message above has used it. The object itself stays alive,
  // and derived classes release their files through the hook at the end.
  name.clear();
  controlFileName.clear();
  textBuffer.clear();
  commentBuffer.clear();
  ReleaseFileAccess();
}

bool modelobject::RegionsKnown() {
  // Once both grids are known, the search is skipped. The stored pointers are then not refreshed,
  // even if the entries later receive other grids.
  if (mpiRegions != nullptr && mpiHelper != nullptr) return true;
  if (gridList == nullptr) return false;
  const int32_t regions = FindGrid("MPIRegions", false);
  const int32_t helper = FindGrid("MPIHelper", false);
  // Both must be registered; with only one present nothing is stored, and a later call searches
  // again.
  if (regions <= 0 || helper <= 0) return false;
  mpiRegions = gridList[regions].grid;
  mpiHelper = gridList[helper].grid;
  return mpiRegions != nullptr && mpiHelper != nullptr;
}

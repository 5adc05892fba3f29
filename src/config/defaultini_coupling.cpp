// defaultini: the coupling with an outside model by files ("[ExternalCoupling]"): its settings, the
// external grids read at a synchronisation, and the grids and zone values written for the outside
// model at the end of each coupling period.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/sigint_guard.h"
#include "config/defaultini.h"
#include "framework/diagstream.h"
#include "parallel/communicator.h"

namespace {

// Exchanges grids and zone statistics with an outside model through files that both sides can see.
// GetCouplingParameters fills three lists from the control file, and LinkCouplingGrids then ties
// their names to grid-list entries and registered statistics; reading, accumulating and writing
// rely on those links. ReadExternalGrids takes in the outside model's grids and removes its
// semaphore file. Steps inside a coupling period go through AccumulateCouplingStatistics, the step
// that ends the period through WriteCouplingOutput, and both advance couplingStepCount, the
// divisor of the means. FreeCoupling releases the accumulators and empties the lists.
constexpr size_t kMaxCouplingName = 2400;  // file names, internal names, entities
constexpr size_t kMaxCouplingWriteCode = 49;
constexpr size_t kMaxCouplingTitle = 150;  // of a statistic's title in its coupling file
constexpr const char* kCouplingReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// A text shorter than the prefix does not match: "Sum" does not begin with "SumTotal", so the two
// kinds of code stay apart.
bool CouplingCodeBegins(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Accepts the bare "SumTotal" as well as forms with a suffix such as "SumTotal_DM"; the suffix
// matters only for the stamped files in WriteCouplingOutput.
bool IsSumTotalCode(const std::string& code) {
  return CouplingCodeBegins(code, "SumTotal");
}

// Write codes whose grid has an accumulator.
bool CodeAccumulates(const std::string& code) {
  // "Sum" and "Mean" must match exactly, so a code like "Sums" gets no accumulator and its grid is
  // written with its current values.
  return code == "Sum" || code == "Mean" || IsSumTotalCode(code);
}

// Reads the next whitespace-separated token; false at the end of the file or for a token longer
// than kMaxCouplingName characters (limit: the longest allowed).
bool ReadCouplingToken(FILE* file, std::string& token, size_t limit) {
  token.clear();
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(file);
  if (c == EOF) return false;
  bool tooLong = false;
  while (c != EOF && !std::isspace(c)) {
    if (token.size() < limit) {
      token.push_back(static_cast<char>(c));
    } else {
      // The rest of an overlong token is still consumed, so the file position ends behind the
      // whole token even though the call returns false.
      tooLong = true;
    }
    c = std::fgetc(file);
  }
  // The white space that ended the token goes back to the file. After the last token of a block
  // this may be the linefeed, which SkipRestOfCouplingLine must still find; if it were swallowed
  // here, that function would skip the following line as well.
  if (c != EOF) std::ungetc(c, file);
  return !tooLong;
}

// Reads one token and accepts it only if all of it is a decimal integer in the 32-bit range: "12"
// passes, "12a" and "1.5" fail. The value is left untouched on failure.
bool ReadCouplingInteger(FILE* file, int32_t& value) {
  std::string token;
  if (!ReadCouplingToken(file, token, 40)) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(token.c_str(), &end, 10);
  // ERANGE catches numbers too large for long, and the comparisons catch those that fit a 64-bit
  // long but not int32_t.
  if (end == token.c_str() || *end != '\0' || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
    return false;
  }
  value = static_cast<int32_t>(parsed);
  return true;
}

// Also ends at the end of the file, so a last line without a linefeed does no harm.
void SkipRestOfCouplingLine(FILE* file) {
  int c = std::fgetc(file);
  while (c != EOF && c != '\n') c = std::fgetc(file);
}

// Directory part (up to and including the last "/") and file part of a name.
void SplitCouplingPath(const std::string& name, std::string& directory, std::string& file) {
  // "out/gw.grd" gives "out/" and "gw.grd"; a name without a slash gives an empty directory, so
  // directory + file rebuilds the name in both cases.
  const size_t slash = name.rfind('/');
  directory = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  file = slash == std::string::npos ? name : name.substr(slash + 1);
}

// Waits until the processor clock has advanced by ticks.
void WaitForClockTicks(std::clock_t ticks) {
  // std::clock counts the processor time used by this process, so the empty loop itself makes it
  // advance. A sleeping wait would hardly move this clock.
  const std::clock_t start = std::clock();
  while (std::clock() - start < ticks) {
  }
}

}  // namespace

// --- settings ---

void defaultini::GetCouplingParameters() {
  // Coupling stays off until the last parameter has been read: the mode goes into a local variable
  // first and reaches couplingMode in the final statement. A missing section, a mode of 0 or an
  // error on the way therefore leaves couplingMode at 0.
  couplingMode = 0;
  CloseControlFile();
  controlFile = std::fopen(controlFileName.c_str(), "rt");
  if (controlFile == nullptr)
    throw Fatal(diag, error_code::kCouplingControlFile, "error opening ", controlFileName);
  if (FindSection("[ExternalCoupling]", false) == 0) return;
  std::string rest;
  int32_t mode = 0;
  ReadValue(controlFile, "%d", &mode, "Coupling mode ", rest);
  if (mode == 0) return;

  // Reads one name and enforces the length limit; the message quotes just the first 60 characters
  // of a name that breaks it.
  const auto readName = [&](std::string& target, const char* description) {
    ReadText(controlFile, target, description, rest);
    if (target.size() > kMaxCouplingName) {
      throw Fatal(diag, error_code::kControlFileValue, "error in control file, ", description, "in ",
                  "[ExternalCoupling]: longer than ", kMaxCouplingName, " characters (", target.substr(0, 60),
                  "...)");
    }
  };
  readName(semaphoreFile, "name of the semaphore file ");
  // The format "%ld" needs a long to write to, hence the local variable before the assignment to
  // the member.
  long interval = 0;
  ReadValue(controlFile, "%ld", &interval, "wait interval for scanning for external grids ", rest);
  waitInterval = interval;
  char letter = 0;
  ReadValue(controlFile, "%c", &letter, "Coupling mode for external grids (I, H, D, M or Y) ", rest);
  // The letters are case sensitive: "d" is rejected where "D" is accepted.
  if (letter != 'I' && letter != 'H' && letter != 'D' && letter != 'M' && letter != 'Y') {
    throw Fatal(
        diag, error_code::kCouplingSection,
        "-----------------error------------\nerror reading Coupling Mode (I, H, D, M or Y) for external "
        "gw table grid ",
        name, kCouplingReason);
  }
  intervalLetter = letter;
  ReadValue(controlFile, "%d", &externalTimeStep, "the external model's timestep in minutes ", rest);

  int32_t count = 0;
  ReadValue(controlFile, "%d", &count, "number external grids (to read)", rest);
  // Each row holds four tokens: file name, internal name, fill code and rename code. Tokens are
  // separated by any white space, so line breaks between them do not matter, but a name cannot
  // contain a blank.
  for (int32_t k = 0; k < count; ++k) {
    ExternalReadGrid entry;
    if (!ReadCouplingToken(controlFile, entry.fileName, kMaxCouplingName) ||
        !ReadCouplingToken(controlFile, entry.internalName, kMaxCouplingName) ||
        !ReadCouplingInteger(controlFile, entry.fillcode) ||
        !ReadCouplingInteger(controlFile, entry.renameCode)) {
      throw Fatal(diag, error_code::kCouplingSection,
                  "-----------------error------------\nerror reading external (read) grid name/entity/fill "
                  "code/rename code ",
                  name, kCouplingReason);
    }
    // The file fills the grid in place, every cell of a row: it shares no values with another and
    // holds whole rows.
    UnshareStandardGrid(entry.internalName);
    GiveStandardGridWholeRows(entry.internalName);
    externalReadGrids.push_back(std::move(entry));
  }
  // The token reader stops right behind the last token, so the remainder of that line must go
  // before ReadValue takes the next parameter. With a count of 0 no token was read, and skipping
  // would lose a line that is still needed.
  if (count >= 1) SkipRestOfCouplingLine(controlFile);

  ReadValue(controlFile, "%d", &count, "number external grids (to write)", rest);
  for (int32_t k = 0; k < count; ++k) {
    ExternalWriteGrid entry;
    if (!ReadCouplingToken(controlFile, entry.fileName, kMaxCouplingName) ||
        !ReadCouplingToken(controlFile, entry.internalName, kMaxCouplingName) ||
        !ReadCouplingToken(controlFile, entry.writeCode, kMaxCouplingWriteCode)) {
      throw Fatal(
          diag, error_code::kCouplingSection,
          "-----------------error------------\nerror reading external (write) grid name/entity/Writecode",
          name, kCouplingReason);
    }
    // Other codes keep a null accumulator, which later code takes as the sign that there is
    // nothing to sum or free.
    if (CodeAccumulates(entry.writeCode)) {
      // Nodata on the cells of this process's band outside the zones, 0 elsewhere.
      entry.accumulator = matrix(1, nrows, 1, ncols, nrows);
      // The band is clipped to the rows 1 to nrows, and rows of the zone grid that this process
      // does not hold are passed over.
      for (int32_t r = firstRow; r <= lastRow && zoneGrid != nullptr; ++r) {
        if (r < 1 || r > nrows || zoneGrid[r] == nullptr) continue;
        for (int32_t c = 1; c <= ncols; ++c) {
          if (zoneGrid[r][c] == nodata) entry.accumulator[r][c] = nodata;
        }
      }
    }
    externalWriteGrids.push_back(std::move(entry));
  }
  if (count >= 1) SkipRestOfCouplingLine(controlFile);

  ReadValue(controlFile, "%d", &count, "number external Stats (to write)", rest);
  for (int32_t k = 0; k < count; ++k) {
    ExternalStatistic entry;
    if (!ReadCouplingToken(controlFile, entry.fileName, kMaxCouplingName) ||
        !ReadCouplingToken(controlFile, entry.entity, kMaxCouplingName) ||
        !ReadCouplingToken(controlFile, entry.writeCode, kMaxCouplingWriteCode)) {
      throw Fatal(
          diag, error_code::kCouplingSection,
          "-----------------error------------\nerror reading external (write) Statfile name/entity/writecode",
          name, kCouplingReason);
    }
    externalStatistics.push_back(std::move(entry));
  }
  if (count >= 1) SkipRestOfCouplingLine(controlFile);

  readName(informSemaphoreFile, "semaphore file name for informing the external model ");
  readName(informSemaphoreContent, "semaphore Content for informing the external model ");
  // From here on the coupling counts as configured; all lists and names are complete at this
  // point.
  couplingMode = mode;
}

// Looks at the configured internal names alone, so it can answer before LinkCouplingGrids has run,
// but not before GetCouplingParameters.
bool defaultini::HasExternalGWTable() const {
  for (const ExternalReadGrid& entry : externalReadGrids) {
    if (entry.internalName == "GWTableExtern") return true;
  }
  return false;
}

// --- linking ---

void defaultini::LinkCouplingGrids(statistics_registry_entry* registry, int32_t usableEntries) {
  // Grid links are made on every process, since all of them take part in reading and writing
  // grids. An index of 0 or below counts as not found, because the usable grid-list entries start
  // at 1.
  for (ExternalReadGrid& entry : externalReadGrids) {
    entry.gridIndex = FindGrid(entry.internalName, false);
    if (entry.gridIndex <= 0) {
      throw Fatal(diag, error_code::kCouplingReadGrid,
                  "-----------------error------------\nerror looking for internal grid to read from ",
                  entry.fileName, ", with internal name \"", entry.internalName,
                  "\"\npossible reason: internal name of the grid is wrong (case sensitive!)");
    }
  }
  for (ExternalWriteGrid& entry : externalWriteGrids) {
    entry.gridIndex = FindGrid(entry.internalName, false);
    if (entry.gridIndex <= 0) {
      throw Fatal(diag, error_code::kCouplingWriteGrid,
                  "-----------------error------------\nerror looking for internal grid to write to ",
                  entry.fileName, " with internal name \"", entry.internalName,
                  "\"\npossible reason: internal name of the grid is wrong (case sensitive!)");
    }
  }
  // Statistics files are written by process 0 alone, so the other processes leave their statistics
  // unlinked and skip them later.
  if (rank != 0) return;
  for (ExternalStatistic& statistic : externalStatistics) {
    statistic.isLinked = false;
    // The search ends at the first registry entry without current values, even if usableEntries is
    // larger.
    for (int32_t i = 0; registry != nullptr && i < usableEntries && registry[i].currentValues != nullptr;
         ++i) {
      std::string title = registry[i].title != nullptr ? registry[i].title : "";
      // An entity is read as one token without blanks, so the title's blanks become underscores
      // before the comparison. The title "ground water level" is thus found by the entity
      // "water_level".
      for (char& ch : title) {
        if (ch == ' ') ch = '_';
      }
      // Part of a title is enough for a match, and the first matching entry wins; an entity that
      // occurs in several titles needs more of the title to select a later one.
      if (title.find(statistic.entity) == std::string::npos) continue;
      statistic.linked = registry[i];
      statistic.isLinked = true;
      break;
    }
    if (!statistic.isLinked) {
      throw Fatal(
          diag, error_code::kCouplingStatistic,
          "-----------------error------------\nerror looking for zonal statistic with internal name \"",
          statistic.entity, "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)");
    }
  }
}

// --- a synchronisation ---

void defaultini::ReadExternalGrids(int64_t year, int64_t month, int64_t day, int64_t hour) {
  // For each external grid: read it on every process, then let process 0 rename or delete the
  // file. The order matters, as the file must not go before it has been read.
  for (const ExternalReadGrid& entry : externalReadGrids) {
    grid_list_entry& target = gridList[entry.gridIndex];
    // The file fills the linked grid in place, so that its owner keeps its pointer. A process whose
    // grid lacks some of the rows that the reader fills (process 0 holding only its band) reads
    // into a grid of its own and takes the rows it holds.
    const int32_t first = rank == 0 ? 1 : std::max(1, firstRow > 1 ? firstRow - 1 : firstRow);
    const int32_t last = rank == 0 ? nrows : std::min(nrows, lastRow < nrows ? lastRow + 1 : lastRow);
    bool complete = target.grid != nullptr;
    // One missing row is enough to send the read through a temporary grid.
    for (int32_t r = first; complete && r <= last; ++r) complete = target.grid[r] != nullptr;
    double** grid = target.grid;
    // A grid over the row extents (memory_handling::ExtentGrid) holds the basin's cells alone: it
    // takes those from a grid of its own.
    const bool extentsOnly = IsExtentGrid(target.grid);
    const bool ownCopy = target.grid != nullptr && (!complete || extentsOnly);
    try {
      ReadGrid(entry.fileName, grid, entry.fillcode, ownCopy, true, 0, true, true, false, true);
    } catch (int) {
      // An int is an error code that has already been reported, so it passes unchanged; other
      // exceptions are turned into a fatal error that names the grid.
      throw;
    } catch (...) {
      throw Fatal(diag, error_code::kExternalGridRead, "error reading external grid ", entry.fileName);
    }
    if (ownCopy) {
      // Copies only rows present in both grids, so the target keeps its row pointers and its owner
      // sees the new values.
      for (int32_t r = first; r <= last; ++r) {
        if (target.grid[r] == nullptr || grid[r] == nullptr) continue;
        // With an extent grid, only the columns from firstCol to lastCol exist in a row, and
        // copying the full width would write outside it. A row without basin cells has lastCol
        // below firstCol and is skipped.
        const int32_t firstCol = extentsOnly ? std::max(rowExtents[r].firstCol, 1) : 1;
        const int32_t lastCol = extentsOnly ? std::min(rowExtents[r].lastCol, ncols) : ncols;
        if (lastCol < firstCol) continue;
        // lastCol is inclusive, hence the + 1 for the end of the copied range.
        std::copy(grid[r] + firstCol, grid[r] + lastCol + 1, target.grid[r] + firstCol);
      }
      free_matrix(grid, first, last, 1, ncols);
    }
    SigIntGuard::InstallInterruptHandler();
    // The files exist once for all processes, so only process 0 moves or deletes them. The others
    // go on to the next grid, which they must read too.
    if (rank != 0) continue;
    // The file that was read: with the input directory in front, without a netCDF variable.
    std::string path = entry.fileName;
    const size_t angle = path.find('<');
    // A name such as "gw.nc<head" is cut to "gw.nc", the file on disk.
    if (angle != std::string::npos && angle > 0) path.resize(angle);
    AddDefaultPath(initialStateDirectory, path);
    // Rename code 1 keeps the file under a stamped name and 0 deletes it; with another value the
    // file stays where it is.
    if (entry.renameCode == 1) {
      char stamp[128];
      // For 7 March 2024, hour 5, the stamp is "_2024_03_07_05_" followed by the processor clock,
      // which helps to keep apart files read within the same simulated hour.
      std::snprintf(stamp, sizeof(stamp), "_%.4ld_%.2ld_%.2ld_%.2ld_%ld", static_cast<long>(year),
                    static_cast<long>(month), static_cast<long>(day), static_cast<long>(hour),
                    static_cast<long>(std::clock()));
      const std::string newName = path + stamp;
      if (newName.size() > kMaxCouplingName || std::rename(path.c_str(), newName.c_str()) != 0) {
        throw Fatal(diag, error_code::kExternalGridMove, "error renaming external grid ", path, " nach ",
                    newName);
      }
    } else if (entry.renameCode == 0) {
      if (std::remove(path.c_str()) != 0) {
        throw Fatal(diag, error_code::kExternalGridMove, "error deleting external grid ", path);
      }
    }
  }
  // The semaphore file goes last, after all grids have been read and their files renamed or
  // deleted, so its disappearance marks the end of the whole synchronisation.
  if (rank != 0) return;
  if (std::remove(semaphoreFile.c_str()) == 0) return;
  // A failed removal gets one more try after a short wait; a second failure ends the run.
  WaitForClockTicks(100);
  if (std::remove(semaphoreFile.c_str()) != 0) {
    throw Fatal(diag, error_code::kExternalGridRead, "error deleting semaphore file ", semaphoreFile);
  }
}

// --- accumulation and output ---

void defaultini::AddStepToAccumulator(const ExternalWriteGrid& entry) {
  // Adds the grid's current values to the sum, limited to the rows the source grid covers and to
  // the basin columns of each row. Calling it twice in one step would count that step twice.
  const grid_list_entry& source = gridList[RequireGrid(entry.internalName)];
  double** values = source.grid;
  double** sum = entry.accumulator;
  const int32_t first = std::max<int32_t>(1, static_cast<int32_t>(source.firstRow));
  const int32_t last = std::min<int32_t>(nrows, static_cast<int32_t>(source.lastRow));
  for (int32_t r = first; r <= last; ++r) {
    if (values == nullptr || values[r] == nullptr || zoneGrid == nullptr || zoneGrid[r] == nullptr) continue;
    for (int32_t c = std::max(1, rowExtents[r].firstCol); c <= std::min(ncols, rowExtents[r].lastCol); ++c) {
      // Cells that belong to another process are held at nodata here, so a halo cell does not
      // build up a second sum.
      if (zoneGrid[r][c] == nodata || !OwnsCell(r, c)) {
        sum[r][c] = nodata;
        continue;
      }
      // A missing value or an earlier one leaves the period's sum missing.
      const double value = values[r][c];
      // The margin of 1 treats values close to nodata as missing too: with a nodata of -9999,
      // everything up to -9998 counts. A sum set to nodata stays so until ResetAccumulator; for
      // the "SumTotal" codes, which are not reset, that means for good.
      if (sum[r][c] <= nodata + 1 || value <= nodata + 1) {
        sum[r][c] = nodata;
      } else {
        sum[r][c] += value;
      }
    }
  }
}

// Starts a new period with the mask that AddStepToAccumulator uses: 0 on this process's own zone
// cells and nodata on the rest. Sums that went missing in the last period become usable again.
void defaultini::ResetAccumulator(const ExternalWriteGrid& entry) {
  const grid_list_entry& source = gridList[RequireGrid(entry.internalName)];
  const int32_t first = std::max<int32_t>(1, static_cast<int32_t>(source.firstRow));
  const int32_t last = std::min<int32_t>(nrows, static_cast<int32_t>(source.lastRow));
  for (int32_t r = first; r <= last; ++r) {
    if (zoneGrid == nullptr || zoneGrid[r] == nullptr) continue;
    for (int32_t c = std::max(1, rowExtents[r].firstCol); c <= std::min(ncols, rowExtents[r].lastCol); ++c) {
      entry.accumulator[r][c] = zoneGrid[r][c] != nodata && OwnsCell(r, c) ? 0.0 : nodata;
    }
  }
}

// For steps that do not end a coupling period. The closing step must go to WriteCouplingOutput
// instead, which adds its own values: in a period of four steps, three calls here and one there
// give a step count of 4.
void defaultini::AccumulateCouplingStatistics() {
  for (const ExternalWriteGrid& entry : externalWriteGrids) {
    if (entry.accumulator != nullptr) AddStepToAccumulator(entry);
  }
  for (ExternalStatistic& statistic : externalStatistics) {
    const statistics_registry_entry& s = statistic.linked;
    // Index 0 of the statistic's arrays is not a zone, so a valueCount of 1 or less means there is
    // nothing to add.
    if (!statistic.isLinked || !CodeAccumulates(statistic.writeCode) || s.valueCount <= 1) continue;
    for (int64_t i = 1; i < s.valueCount; ++i) s.runningTotals[i] += s.currentValues[i];
  }
  ++couplingStepCount;
}

// Writes a grid that may be the accumulator instead of the entry's own values; index tells the
// gathering which grid-list entry it belongs to. With several processes each of them must call
// this, and process 0 alone writes the file.
void defaultini::WriteCouplingGrid(int32_t index, double** grid, const std::string& fileName) {
  if (size > 1) {
    double** copy = MPIGatherGridCopy(index, grid);
    if (rank == 0 && copy != nullptr) {
      try {
        WriteGrid(fileName, copy, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
      } catch (...) {
        // The gathered copy belongs to this function and is freed on the error path too, before
        // the exception moves on.
        free_matrix(copy, 1, nrows, 1, ncols);
        throw;
      }
      free_matrix(copy, 1, nrows, 1, ncols);
    }
    return;
  }
  // One process: the cells outside the zones are written as nodata, as a gathered grid has them.
  double** copy = matrix(1, nrows, 1, ncols, nrows);
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      const bool valid = zoneGrid != nullptr && zoneGrid[r] != nullptr && zoneGrid[r][c] != nodata &&
                         grid != nullptr && grid[r] != nullptr;
      copy[r][c] = valid ? grid[r][c] : nodata;
    }
  }
  try {
    WriteGrid(fileName, copy, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
  } catch (...) {
    free_matrix(copy, 1, nrows, 1, ncols);
    throw;
  }
  free_matrix(copy, 1, nrows, 1, ncols);
}

// Closes a coupling period: adds the current step, writes each grid and statistic according to its
// write code, and clears what the next period must start without. The change flags only decide
// about the additional stamped files of the "SumTotal" codes.
void defaultini::WriteCouplingOutput(int32_t hour, int32_t day, int32_t month, int32_t year,
                                     bool /*hourChanged*/, bool dayChanged, bool monthChanged,
                                     bool yearChanged) {
  // The closing step counts as well, and it must be counted before the means are divided.
  ++couplingStepCount;
  for (const ExternalWriteGrid& entry : externalWriteGrids) {
    const int32_t index = RequireGrid(entry.internalName);
    double** grid = gridList[index].grid;
    if (entry.writeCode == "Sum" || IsSumTotalCode(entry.writeCode)) {
      AddStepToAccumulator(entry);
      grid = entry.accumulator;
    } else if (entry.writeCode == "Mean") {
      AddStepToAccumulator(entry);
      const grid_list_entry& source = gridList[index];
      const int32_t first = std::max<int32_t>(1, static_cast<int32_t>(source.firstRow));
      const int32_t last = std::min<int32_t>(nrows, static_cast<int32_t>(source.lastRow));
      for (int32_t r = first; r <= last; ++r) {
        if (zoneGrid == nullptr || zoneGrid[r] == nullptr) continue;
        for (int32_t c = std::max(1, rowExtents[r].firstCol); c <= std::min(ncols, rowExtents[r].lastCol);
             ++c) {
          double& cell = entry.accumulator[r][c];
          // The mean replaces the sum in place, which is possible because the accumulator is reset
          // after writing. A sum of 6 over 3 steps becomes 2; nodata cells are not divided.
          if (cell > nodata + 1 && couplingStepCount > 0) cell /= couplingStepCount;
        }
      }
      grid = entry.accumulator;
    }
    WriteCouplingGrid(index, grid, entry.fileName);
    if (IsSumTotalCode(entry.writeCode)) {
      std::string directory;
      std::string file;
      // The stamp belongs in front of the file part, not the directory: "out/gw.grd" becomes
      // "out/SumTotal_EndOf_Day_2024_03_07_gw.grd".
      SplitCouplingPath(entry.fileName, directory, file);
      const std::string& code = entry.writeCode;
      char stamp[64];
      // The letters after the underscore select the stamped files. "SumTotal_D", "SumTotal_DM" and
      // "SumTotal_DMY" all begin with this prefix, so each of them writes a daily file.
      if (dayChanged && CouplingCodeBegins(code, "SumTotal_D")) {
        std::snprintf(stamp, sizeof(stamp), "SumTotal_EndOf_Day_%.04d_%.02d_%.02d_", year, month, day);
        WriteCouplingGrid(index, grid, directory + stamp + file);
      }
      if (monthChanged &&
          (CouplingCodeBegins(code, "SumTotal_M") || CouplingCodeBegins(code, "SumTotal_DM"))) {
        std::snprintf(stamp, sizeof(stamp), "SumTotal_EndOf_Month_%.04d_%.02d_", year, month);
        WriteCouplingGrid(index, grid, directory + stamp + file);
      }
      if (yearChanged &&
          (code == "SumTotal_Y" || code == "SumTotal_MY" || CouplingCodeBegins(code, "SumTotal_DMY"))) {
        std::snprintf(stamp, sizeof(stamp), "SumTotal_EndOf_Year_%.04d_", year);
        WriteCouplingGrid(index, grid, directory + stamp + file);
      }
    }
    // The totals of the "SumTotal" codes run on across periods, so they are left alone here.
    if (entry.writeCode == "Sum" || entry.writeCode == "Mean") ResetAccumulator(entry);
  }

  if (rank == 0) {
    for (ExternalStatistic& statistic : externalStatistics) {
      if (!statistic.isLinked) continue;
      WriteCouplingStatistic(statistic, hour, day, month, year);
    }
  }
  // Cleared only after the statistics, whose means divide by the same count as the grids.
  couplingStepCount = 0;
}

// Turns each zone's current value into the value its write code asks for, then writes one line per
// zone and the area-weighted average.
void defaultini::WriteCouplingStatistic(ExternalStatistic& statistic, int32_t hour, int32_t day,
                                        int32_t month, int32_t year) {
  const statistics_registry_entry& s = statistic.linked;
  const std::string& code = statistic.writeCode;
  // The values first, so that the running totals move on also when the file cannot be written.
  std::vector<double> written;
  for (int64_t i = 1; i < s.valueCount; ++i) {
    double value = s.currentValues[i];
    if (code == "Sum") {
      // Takes the closing step into the total, reads it and empties it for the next period, so the
      // order of these three statements matters.
      s.runningTotals[i] += value;
      value = s.runningTotals[i];
      s.runningTotals[i] = 0;
    } else if (IsSumTotalCode(code)) {
      s.runningTotals[i] += value;
      value = s.runningTotals[i];
    } else if (code == "Mean") {
      s.runningTotals[i] += value;
      // With 5 collected in earlier steps, a current value of 4 and a step count of 3, the mean is
      // 9 / 3 = 3.
      value = couplingStepCount > 0 ? s.runningTotals[i] / couplingStepCount : s.runningTotals[i];
      s.runningTotals[i] = 0;
    }
    written.push_back(value);
  }
  FILE* file = std::fopen(statistic.fileName.c_str(), "w");
  if (file == nullptr) {
    // An unwritable file costs only this output; the run goes on and the totals have already been
    // brought up to date.
    Report(diag, "WARNING: ", "cannot open the coupling statistics file ", statistic.fileName, " (",
           std::strerror(errno), "); it is not written this time");
    return;
  }
  std::string title = s.title != nullptr ? s.title : "";
  if (title.size() > kMaxCouplingTitle) title = title.substr(0, kMaxCouplingTitle) + "...";
  std::fprintf(file, "date: %04d-%02d-%02d\n", year, month, day);
  std::fprintf(file, "hour: %02dh\n", hour);
  std::fprintf(file, "%s; %d zones\n", title.c_str(), zoneCount);
  double average = 0;
  for (int64_t i = 1; i < s.valueCount; ++i) {
    // The zone arrays start at 1 but the vector at 0, hence the shift by one.
    const double value = written[static_cast<size_t>(i - 1)];
    std::fprintf(file, "%lld\t%g\n", static_cast<long long>(s.zoneCodes[i]), value);
    // Each value is weighted by its zone's relative area: areas 0.25 and 0.75 with values 4 and 8
    // give 7.
    average += s.relativeAreas[i] * value;
  }
  std::fprintf(file, "average\t%g\n", average);
  // The error state must be read before fclose, after which the stream may not be used. fclose can
  // fail by itself when it flushes the remaining data, so both results count.
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed) {
    Report(diag, "WARNING: ", "cannot write the coupling statistics file ", statistic.fileName);
  }
}

// --- release ---

void defaultini::FreeCoupling() {
  // The list entries hold plain pointers, so the accumulators must be freed before the lists are
  // cleared. The bounds have to be those used when they were allocated.
  for (ExternalWriteGrid& entry : externalWriteGrids) {
    if (entry.accumulator != nullptr) free_matrix(entry.accumulator, 1, nrows, 1, ncols);
    entry.accumulator = nullptr;
  }
  externalReadGrids.clear();
  externalWriteGrids.clear();
  externalStatistics.clear();
  // clear keeps the memory of a vector; this asks for it to be given back.
  externalReadGrids.shrink_to_fit();
  externalWriteGrids.shrink_to_fit();
  externalStatistics.shrink_to_fit();
  couplingStepCount = 0;
}

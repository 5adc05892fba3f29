// Spin-up settings of "[SpinUp]" and the hydrologic response units with their grids.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "common/file_guard.h"
#include "config/defaultini.h"
#include "config/hru_entry.h"
#include "parallel/communicator.h"
#include "tables/entry_text.h"

namespace {

constexpr int32_t kLastHruGridPosition = 999;  // grid-list entries 1..999 hold grids
constexpr size_t kMaxNameLength = 199;      // class-grid name and option
constexpr double kMaxClass = 9999;
// The "Name" constants become file names and the "Identifier" constants are what FindGrid looks
// for. With a given unit grid the master grid is registered and written under kMasterIdentifier
// instead of kMasterGridName.
constexpr char kUnitGridName[] = "All_HydrologicResponseUnits";
constexpr char kMasterGridName[] = "Master_HydrologicResponseUnits";
constexpr char kUnitIdentifier[] = "HydrologicResponseUnits";
constexpr char kMasterIdentifier[] = "MasterHydrologicResponseUnits";

// An int as "%d" reads it from file (white space, a sign, digits); the character behind it stays
// in the file. False when there is none or it does not fit into 32 bits.
bool ReadInteger(FILE* file, int32_t& value) {
  // A failed read leaves value as it was, but white space, a sign and digits already taken are not
  // returned to the file. At most one character is pushed back, which is all that ungetc
  // guarantees.
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(file);
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = std::fgetc(file);
  }
  int64_t magnitude = 0;
  bool digits = false;
  bool fits = true;
  while (c != EOF && std::isdigit(c)) {
    digits = true;
    magnitude = magnitude * 10 + (c - '0');
    // Once the magnitude passes 2^32 it is pinned there, so the next multiplication by ten cannot
    // overflow 64 bits however many digits follow. For "5000000000" the tenth digit gives
    // 5000000000, fits turns false and the remaining digits are only consumed.
    if (magnitude > int64_t{1} << 32) {
      fits = false;
      magnitude = int64_t{1} << 32;
    }
    c = std::fgetc(file);
  }
  if (c != EOF) std::ungetc(c, file);
  // The sign is applied in 64 bits because the magnitude of the smallest int32, 2147483648, is
  // itself outside the int32 range.
  const int64_t result = negative ? -magnitude : magnitude;
  if (!digits || !fits || result < std::numeric_limits<int32_t>::min() ||
      result > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<int32_t>(result);
  return true;
}

// Reads up to and including the next line end.
void PassOverLine(FILE* file) {
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
}

// The next white-space delimited token of file, at most limit + 1 characters of it kept (so that
// a longer one shows); false at the end of the file.
bool ReadToken(FILE* file, std::string& token, size_t limit) {
  token.clear();
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(file);
  if (c == EOF) return false;
  while (c != EOF && !std::isspace(c)) {
    // Characters beyond limit + 1 are consumed but dropped. With a limit of 199, a name of 300
    // characters comes back with 200, which the callers recognise by size() > limit.
    if (token.size() <= limit) token.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  // The delimiter goes back so that a line end behind the token is still there for PassOverLine.
  // If it were consumed, PassOverLine would swallow the whole next line.
  if (c != EOF) std::ungetc(c, file);
  return true;
}

// Formats twice: the first call only measures, the second writes into a string with one extra
// place for the terminating zero, which is then cut off. The format must hold exactly one
// conversion for a double. A formatting error, reported as a negative length, yields an empty
// text.
std::string Format(const char* format, double value) {
  const int length = std::snprintf(nullptr, 0, format, value);
  std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, value);
  text.resize(static_cast<size_t>(std::max(length, 0)));
  return text;
}

// Pads the rank to three digits, so rank 7 gives "_007"; a larger rank simply gets longer, and 16
// characters hold any 32-bit value.
std::string RankedName(const std::string& name, int32_t rank) {
  char suffix[16];
  std::snprintf(suffix, sizeof(suffix), "_%03d", rank);
  return name + suffix;
}

// One line of the class-grid list together with the grid it names. The grid pointer is borrowed
// from the grid list, so copying a ClassGrid copies no cells. The default rows 0 to -1 form an
// empty range, so an entry not yet filled covers no row.
struct ClassGrid {
  std::string name;
  double width = 1;
  bool squareRoot = false;
  double** grid = nullptr;
  int64_t firstRow = 0;
  int64_t lastRow = -1;
};

}  // namespace

// Works in phases: read "[SpinUp]", group the cells of this process into units by a text key,
// agree on success, renumber the units over all processes, then write and gather the grids. Codes
// thrown as int while reading, building or writing are held in status until agree() has shared
// them, so that no process leaves while others wait in an exchange. With the switch at 0, units
// comes back with just its unused first entry.
void defaultini::CreateHRUs(int32_t& spinUpSwitch, int32_t& doTemperaturePreSpinUp, int32_t& repeatCnt,
                            std::unique_ptr<std::vector<hru_entry>>& units) {
  Report(diag, "DEBUG: ", "Creating HRUs");
  // Entry 0 is a placeholder: ids start at 1 and equal the index in the list. The loops over units
  // therefore start at 1.
  units = std::make_unique<std::vector<hru_entry>>(1);
  std::vector<hru_entry>& list = *units;
  spinUpSwitch = 0;
  doTemperaturePreSpinUp = 0;
  repeatCnt = 0;

  int32_t first = 0;
  int32_t last = 0;
  WorkingRows(first, last);
  int32_t unitIndex = 0;
  int32_t masterIndex = 0;
  // File name of the unit grid's files: the given unit grid is an input and is not overwritten.
  const std::string unitFileName = kUnitGridName;
  std::string masterFileName;

  int32_t status = 0;
  try {
    controlFile = std::fopen(controlFileName.c_str(), "r");
    if (controlFile == nullptr)
      throw Fatal(diag, error_code::kInputFileOpen, "Error opening ", controlFileName);
    FileGuard guard(controlFile);
    int32_t numGrids = 0;
    // A whole number of the section; one with decimals ("2.5") would be cut to its digits.
    const auto whole = [&](int32_t& value, const char* key) {
      if (!ReadInteger(controlFile, value)) ControlFileError(std::string(key) + " not found", "");
      int c = std::fgetc(controlFile);
      // A fraction or exponent behind the digits is an error: "1e3" would otherwise be taken as 1.
      // For the message the number is put together again from the value read and the characters up
      // to the next white space.
      if (c != '.' && c != 'e' && c != 'E') {
        // The character may be the line end that the following PassOverLine needs to stop at.
        if (c != EOF) std::ungetc(c, controlFile);
        return;
      }
      std::string written = std::to_string(value);
      for (; c != EOF && !std::isspace(c); c = std::fgetc(controlFile)) written.push_back(static_cast<char>(c));
      throw Fatal(diag, error_code::kControlFileValue, "error in control file ",
                  entry_text::UserFileName(controlFileName), ", section [SpinUp]: ", key, " ", written,
                  " is not a whole number");
    };
    // Without the section the switch stays 0 and spin-up is off.
    if (FindSection("[SpinUp]", false) != 0) {
      whole(spinUpSwitch, "SpinUp-switch");
      if (spinUpSwitch != 0) {
        PassOverLine(controlFile);
        // The repetition count follows the pre-spin-up switch on its line or on the next.
        whole(doTemperaturePreSpinUp, "doTemperaturePreSpinUp");
        // ReadInteger skips line ends as white space, so both layouts work, but no other text may
        // stand between the two numbers.
        whole(repeatCnt, "repeatCnt");
        PassOverLine(controlFile);
        whole(numGrids, "numGrids");
        PassOverLine(controlFile);
        // Zero passes for both counts; numGrids 0 selects the branch below that takes the units
        // from a given grid.
        for (const auto& [value, key] : {std::pair{repeatCnt, "repeatCnt"}, std::pair{numGrids, "numGrids"}}) {
          if (value >= 0) continue;
          throw Fatal(diag, error_code::kControlFileValue, "error in control file ",
                      entry_text::UserFileName(controlFileName), ", section [SpinUp]: ", key, " ", value,
                      " cannot be used; expected a count of 0 or more");
        }
      }
    }
    if (spinUpSwitch == 0) {
      doTemperaturePreSpinUp = 0;
      repeatCnt = 0;
      CloseControlFile();
    } else {
      double** zones = gridList[1].grid;
      const int32_t regionsIndex = FindGrid("MPIRegions", true);
      double** owners = regionsIndex > 0 ? gridList[regionsIndex].grid : nullptr;
      // A single process can do without this grid: owners then stays null and each cell with a
      // zone counts as its own.
      if (owners == nullptr && size > 1) RequireGrid("MPIRegions");
      // A cell of the domain that this process computes.
      auto owned = [&](int32_t r, int32_t c) {
        return zones[r][c] != nodata && (owners == nullptr || owners[r][c] == rank);
      };
      std::map<std::string, int64_t> ids;
      // The id of the unit of key; a new key makes a unit with (r, c) as its master cell.
      auto unitOf = [&](const std::string& key, int32_t r, int32_t c, bool& isNew) {
        // The list size is taken before the new entry is appended, so the id is the index that
        // entry will get: the first key gets 1, the second 2. Because both callers scan by row and
        // then by column, the master cell is the unit's first cell in that order, which
        // NumberUnitsAcrossProcesses relies on.
        const auto [at, inserted] = ids.emplace(key, static_cast<int64_t>(list.size()));
        isNew = inserted;
        if (inserted) list.push_back(hru_entry{at->second, key, r, c, 0});
        return at->second;
      };
      auto tooLong = [&](const std::string& key, int32_t r, int32_t c) {
        return Fatal(diag, error_code::kResponseUnitClassKey, "Creating HRUs resulted in a class key of ",
                     static_cast<int64_t>(key.size()), " characters at row=", r, " and col=", c, ". At most ",
                     static_cast<int64_t>(hru_entry::kMaxKeyLength),
                     " characters are allowed. Use fewer class grids or larger class widths.");
      };

      if (numGrids != 0) {
        // Units from the classes of the class grids.
        std::vector<ClassGrid> classGrids;
        for (int32_t k = 1; k <= numGrids; ++k) {
          ClassGrid classGrid;
          std::string option;
          if (!ReadToken(controlFile, classGrid.name, kMaxNameLength))
            ControlFileError(" error reading HRU defintions ", "");
          if (classGrid.name.size() > kMaxNameLength) {
            throw Fatal(diag, error_code::kControlFileValue,
                        "error in control file, [SpinUp]: the name of class grid ", k, " is longer than ",
                        static_cast<int64_t>(kMaxNameLength), " characters");
          }
          // Each class-grid line needs a name, a width and an option word. The option cannot be
          // left out for plain classes, since ReadToken skips line ends and would take the first
          // word of the next line.
          if (std::fscanf(controlFile, "%lf", &classGrid.width) != 1 ||
              !ReadToken(controlFile, option, kMaxNameLength)) {
            ControlFileError(" error reading HRU defintions ", "");
          }
          if (option.size() > kMaxNameLength) {
            throw Fatal(diag, error_code::kControlFileValue,
                        "error in control file, [SpinUp]: the option of class grid ", classGrid.name,
                        " is longer than ", static_cast<int64_t>(kMaxNameLength), " characters");
          }
          PassOverLine(controlFile);
          // A width of 0 would make every class infinite or not a number.
          if (classGrid.width == 0 || !std::isfinite(classGrid.width)) {
            throw Fatal(diag, error_code::kControlFileValue,
                        "error in control file, [SpinUp]: the class width of grid ", classGrid.name,
                        " must be a finite number other than 0");
          }
          // Any option that contains "sqrt" switches the square root on; every other word means
          // linear classes.
          classGrid.squareRoot = option.find("sqrt") != std::string::npos;
          const int32_t index =
              RequireOneOfThreeGrids(classGrid.name, "[" + classGrid.name + "]", classGrid.name);
          classGrid.grid = gridList[index].grid;
          classGrid.firstRow = gridList[index].firstRow;
          classGrid.lastRow = gridList[index].lastRow;
          classGrids.push_back(classGrid);
        }

        unitIndex = FirstFreeGridEntry(1);
        if (unitIndex == 0) {
          throw Fatal(diag, error_code::kGridListFull,
                      "when trying to create HRU grid: no free grid found in memory (max position ",
                      kLastHruGridPosition + 1, ")");
        }
        double** unitGrid = NewGrid(first, last, nodata);
        RegisterGrid(unitIndex, kUnitGridName, unitGrid, nullptr, 1, kUnitIdentifier, 0, first, last);
        // This count bounds the loops over the grid list in CreateGridStatistics and
        // FreeGridStatistics, so it must grow with each registered grid.
        ++standardGridCount;
        masterIndex = FirstFreeGridEntry(unitIndex + 1);
        if (masterIndex == 0) {
          throw Fatal(diag, error_code::kGridListFull,
                      "when trying to create HRU grid: no free grid found in memory (max position ",
                      kLastHruGridPosition + 1, ")");
        }
        double** masterGrid = NewGrid(first, last, nodata);
        RegisterGrid(masterIndex, kMasterGridName, masterGrid, nullptr, 1, kMasterIdentifier, 0, first, last);
        ++standardGridCount;
        masterFileName = kMasterGridName;

        std::string key;
        for (int32_t r = first; r <= last; ++r) {
          for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
            unitGrid[r][c] = nodata;
            masterGrid[r][c] = nodata;
            if (!owned(r, c)) continue;
            key.clear();
            // The key joins one class per grid in the order of the control file. A value of 437
            // with width 50 gives floor(8.74) = 8, and 900 with "sqrt" and width 10 gives 30 / 10
            // = 3, so the key is "0008'0003'".
            for (const ClassGrid& classGrid : classGrids) {
              // A missing row or a nodata value ends the key here and later grids are not looked
              // at. The cell keeps the classes found so far, so "0008'" and "0008'0003'" are
              // different units, and the order of the class grids matters.
              if (r < classGrid.firstRow || r > classGrid.lastRow) break;
              double v = classGrid.grid[r][c];
              if (v == nodata) break;
              // The absolute value keeps the root defined for negative values; -900 and 900 fall
              // into the same class.
              if (classGrid.squareRoot) v = std::sqrt(std::fabs(v));
              const double q = std::floor(v / classGrid.width);
              // Class 9999 is the last that fits the four digits of the key; a value of 500000
              // with width 10 gives 50000 and stops here.
              if (q > kMaxClass) {
                throw Fatal(diag, error_code::kResponseUnitClassKey,
                            "Creating HRUs resulted in a re-classify result of ", Format("%.0lf", q),
                            " for grid ", classGrid.name, " at row=", r, " and col=", c,
                            ". Only 10'000 Classes are allowed for each grid. Choose a larger class width or "
                            "use lg2 spacing to reduce the amount of HRUs.");
              }
              key += Format("%04.0lf", q);
              key += '\'';
              if (key.size() > hru_entry::kMaxKeyLength) throw tooLong(key, r, c);
            }
            // The first class grid has no value at this cell, so it belongs to no unit and keeps
            // nodata in both grids.
            if (key.empty()) continue;
            bool isNew = false;
            const int64_t id = unitOf(key, r, c, isNew);
            unitGrid[r][c] = static_cast<double>(id);
            // Only the cell that created the unit is marked, so the master grid holds one cell per
            // unit.
            if (isNew) masterGrid[r][c] = static_cast<double>(id);
          }
        }
        CloseControlFile();
      } else {
        // Units from a given grid of unit numbers, renumbered by this process.
        CloseControlFile();
        unitIndex = FindGrid(kUnitIdentifier, false);
        if (unitIndex <= 0) {
          throw Fatal(diag, error_code::kResponseUnitGrid, "standard grid with identifier ", kUnitIdentifier,
                      " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)");
        }
        masterIndex = FirstFreeGridEntry(1);
        if (masterIndex == 0) {
          throw Fatal(diag, error_code::kGridListFull,
                      "when trying to create HRUMaster grid: no free grid found in memory (max position ",
                      kLastHruGridPosition + 1, ")");
        }
        double** masterGrid = NewGrid(first, last, nodata);
        RegisterGrid(masterIndex, kMasterIdentifier, masterGrid, nullptr, 1, kMasterIdentifier, 0, first,
                     last);
        ++standardGridCount;
        masterFileName = kMasterIdentifier;

        const grid_list_entry& entry = gridList[unitIndex];
        double** unitGrid = entry.grid;
        // The given grid may hold fewer rows than this process works on, so only the rows common
        // to both are visited: working rows 1 to 100 and grid rows 20 to 60 give 20 to 60.
        const int32_t from = static_cast<int32_t>(std::max<int64_t>(first, entry.firstRow));
        const int32_t to = static_cast<int32_t>(std::min<int64_t>(last, entry.lastRow));
        // Only the valid cells of this process form units; every other cell becomes nodata, so
        // that no given unit number is taken for an id.
        for (int32_t r = from; r <= to; ++r) {
          // Runs over the full width and not just the row extents, so that cells outside the
          // extents are cleared too.
          for (int32_t c = 1; c <= ncols; ++c) {
            const double value = unitGrid[r][c];
            // The number is saved in value first, because the grid is renumbered in place.
            unitGrid[r][c] = nodata;
            if (c < rowExtents[r].firstCol || c > rowExtents[r].lastCol || value == nodata || !owned(r, c))
              continue;
            // The format has no decimals, so numbers are rounded to whole ones: 2.6 and 3 both
            // give the key "3" and form one unit.
            const std::string key = Format("%0.lf", value);
            if (key.size() > hru_entry::kMaxKeyLength) throw tooLong(key, r, c);
            bool isNew = false;
            const int64_t id = unitOf(key, r, c, isNew);
            unitGrid[r][c] = static_cast<double>(id);
            if (isNew) masterGrid[r][c] = static_cast<double>(id);
          }
        }
      }

    }
  } catch (int code) {
    status = code;
  }

  // A failure of one process reaches every process before the exchanges.
  const auto agree = [&]() {
    // The own code is kept before status is replaced by the shared result. It tells a process that
    // failed itself from one that only learns of a failure and has to write a message of its own.
    const int32_t own = status;
    // All processes must take part in this call, so each of them has to reach agree() the same
    // number of times and in the same order.
    if (size > 1) status = parallel::Communicator::World().AnyFailed(own);
    if (status != 0) {
      if (own == 0)
        throw Fatal(diag, status, "creating the HRUs failed on another process (code ", status, ")");
      throw status;
    }
  };
  agree();
  // The return stands behind agree() so that a process with spin-up off still takes part in the
  // exchange.
  if (spinUpSwitch == 0) return;

  // Until here ids are local and the same number can mean different units on two processes; the
  // files and the gathered grids need the common numbering.
  if (size > 1) NumberUnitsAcrossProcesses(list, unitIndex, masterIndex, first, last);
  try {
    // The MPI program writes each process's grids under numbered names.
    if (parallel::MessagePassing()) {
      WriteGrid(RankedName(unitFileName, rank), gridList[unitIndex].grid, writeAsciiGrids, writeDoubleGrids,
                writeNetcdfGrids);
      WriteGrid(RankedName(masterFileName, rank), gridList[masterIndex].grid, writeAsciiGrids,
                writeDoubleGrids, writeNetcdfGrids);
    }
  } catch (int code) {
    status = code;
  }
  // A file that could not be written on one process must stop all of them before the gathering
  // below.
  agree();

  if (parallel::MessagePassing()) {
    mpiRegions = gridList[RequireGrid("MPIRegions")].grid;
    mpiHelper = gridList[RequireGrid("MPIHelper")].grid;
    MPIGatherGrid(unitIndex);
    MPIGatherGrid(masterIndex);
  }
  // After the gathering, rank 0 alone writes the grids under their plain names.
  if (rank == 0) {
    WriteGrid(unitFileName, gridList[unitIndex].grid, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
    WriteGrid(masterFileName, gridList[masterIndex].grid, writeAsciiGrids, writeDoubleGrids,
              writeNetcdfGrids);
  }
}

// Needs a list whose ids equal their indices and grids that still hold these local ids. All
// processes must call it together. Afterwards list is the same on each process and holds the units
// of the whole grid, including those without a cell here.
void defaultini::NumberUnitsAcrossProcesses(std::vector<hru_entry>& list, int32_t unitIndex,
                                            int32_t masterIndex, int32_t first, int32_t last) {
  // Every process learns the units of every other (key, first cell); a unit is then numbered by
  // its first cell in the whole grid, which is its master cell on every process, as one process
  // numbers and places it.
  const parallel::Communicator& world = parallel::Communicator::World();
  std::map<std::string, std::pair<int32_t, int32_t>> firstCells;
  // Each process sends once, in order of rank, while the others receive; all of them must run the
  // same number of rounds.
  for (int p = 0; p < size; ++p) {
    std::string text;
    if (p == rank) {
      for (size_t i = 1; i < list.size(); ++i) {
        // One line per unit: key, tab, row, tab, column. Tab and line end can separate the fields
        // because keys consist of formatted numbers and apostrophes. "0008'", 12 and 5 are read
        // back below as the key "0008'" and the cell (12, 5).
        text += list[i].key + "\t" + std::to_string(list[i].masterRow) + "\t" +
                std::to_string(list[i].masterCol) + "\n";
      }
    }
    world.Broadcast(text, p);
    size_t at = 0;
    while (at < text.size()) {
      const size_t tab1 = text.find('\t', at);
      const size_t tab2 = text.find('\t', tab1 + 1);
      const size_t end = text.find('\n', tab2 + 1);
      const std::string key = text.substr(at, tab1 - at);
      const std::pair<int32_t, int32_t> cell{std::stoi(text.substr(tab1 + 1, tab2 - tab1 - 1)),
                                             std::stoi(text.substr(tab2 + 1, end - tab2 - 1))};
      const auto [found, inserted] = firstCells.emplace(key, cell);
      // Pairs compare by row first and then by column, so (3, 9) comes before (4, 1), just as in
      // the scan that created the units.
      if (!inserted && cell < found->second) found->second = cell;
      at = end + 1;
    }
  }
  std::vector<std::pair<std::pair<int32_t, int32_t>, std::string>> byCell;
  byCell.reserve(firstCells.size());
  for (const auto& [key, cell] : firstCells) byCell.emplace_back(cell, key);
  // Sorting by cell gives the same order on every process, so each of them assigns the same ids
  // without another exchange.
  std::sort(byCell.begin(), byCell.end());

  std::map<std::string, int64_t> globalIds;
  std::vector<hru_entry> global(1);
  for (const auto& [cell, key] : byCell) {
    const int64_t id = static_cast<int64_t>(global.size());
    globalIds.emplace(key, id);
    global.push_back(hru_entry{id, key, cell.first, cell.second, 0});
  }
  // Translates a local id into the common one. If the local units 1 and 2 are units 3 and 1 of the
  // whole grid, the vector is {0, 3, 1}.
  std::vector<int64_t> toGlobal(list.size(), 0);
  // The lookup cannot miss, because this process's own keys went through the broadcast as well.
  for (size_t i = 1; i < list.size(); ++i) toGlobal[i] = globalIds.at(list[i].key);

  // The cells of this process's units take the ids of the whole grid; a master cell is marked where
  // this process computes it.
  const grid_list_entry& units = gridList[unitIndex];
  double** unitGrid = units.grid;
  double** masterGrid = gridList[masterIndex].grid;
  const int32_t from = static_cast<int32_t>(std::max<int64_t>(first, units.firstRow));
  const int32_t to = static_cast<int32_t>(std::min<int64_t>(last, units.lastRow));
  for (int32_t r = from; r <= to; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      const double value = unitGrid[r][c];
      // Other values are not local ids and stay as they are. Each cell is visited once, so an id
      // already translated is not translated again.
      if (value >= 1 && value < static_cast<double>(list.size())) {
        unitGrid[r][c] = static_cast<double>(toGlobal[static_cast<size_t>(value)]);
      }
    }
  }
  // All marks are removed first, since a local master cell need not be the unit's first cell in
  // the whole grid.
  for (int32_t r = first; r <= last; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) masterGrid[r][c] = nodata;
  }
  for (size_t i = 1; i < list.size(); ++i) {
    const hru_entry& unit = global[static_cast<size_t>(toGlobal[i])];
    // A unit that starts here at (8, 2) but on another process at (3, 9) has its master cell there
    // and gets no mark here. The comparison also ensures that only a cell this process found
    // itself is written.
    if (unit.masterRow == list[i].masterRow && unit.masterCol == list[i].masterCol) {
      masterGrid[unit.masterRow][unit.masterCol] = static_cast<double>(unit.id);
    }
  }
  // The replacement comes last because the loops above still need the local list for its size,
  // keys and cells.
  list = std::move(global);
}

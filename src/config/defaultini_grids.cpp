// Zone grid, elevation model, standard and variable grids: their sections, the zone grid's header
// and the reading or creation of the grids during the initialisation.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "common/file_guard.h"
#include "config/defaultini.h"
#include "common/sigint_guard.h"

namespace {

constexpr int32_t kLastListedGridPosition = 999;  // grid-list entries 1..999 hold grids

bool IsSpace(char c) {
  // The cast matters because std::isspace is undefined for negative values other than EOF, and a
  // plain char above 127, such as an accented letter in a file name, can be negative.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The next line of file that holds more than white space, without its leading white space and
// its line end; false at the end of the file.
bool ReadNextLine(FILE* file, std::string& line) {
  line.clear();
  // c stays an int so that EOF differs from the byte 0xFF. As the line end is white space too,
  // this loop also passes over whole blank lines.
  int c = std::fgetc(file);
  while (c != EOF && IsSpace(static_cast<char>(c))) c = std::fgetc(file);
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  while (!line.empty() && IsSpace(line.back())) line.pop_back();
  // A last line without a line end also arrives here and counts as a line; the end of the file is
  // reported by the next call.
  return true;
}

// The blank-delimited word of text from position on; position moves behind it. Empty when only
// white space is left.
std::string NextWord(const std::string& text, size_t& position) {
  while (position < text.size() && IsSpace(text[position])) ++position;
  const size_t start = position;
  while (position < text.size() && !IsSpace(text[position])) ++position;
  // At the end of the text start equals text.size(), for which substr gives an empty string
  // instead of throwing. A position beyond the end would throw, so callers pass on only positions
  // that these helpers have set.
  return text.substr(start, position - start);
}

// An integer as "%d" reads it from position on (white space, a sign, digits); position moves
// behind it. False when there is none or it does not fit into 32 bits.
bool NextInteger(const std::string& text, size_t& position, int32_t& value) {
  // The scan works on a copy, so position and value keep their old contents on failure and the
  // caller can try another reading from the same place.
  size_t p = position;
  while (p < text.size() && IsSpace(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  const size_t digits = p;
  int64_t magnitude = 0;
  while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])) != 0) {
    // Digits beyond about 2^40 are skipped without being added, so a number of any length cannot
    // overflow the 64 bits. The magnitude is then already far outside 32 bits and the range check
    // below rejects it.
    if (magnitude <= (int64_t{1} << 40)) magnitude = magnitude * 10 + (text[p] - '0');
    ++p;
  }
  if (p == digits) return false;
  const int64_t result = negative ? -magnitude : magnitude;
  // The test runs in 64 bits after the sign is applied, so -2147483648 is accepted while
  // 2147483648 is not.
  if (result < std::numeric_limits<int32_t>::min() || result > std::numeric_limits<int32_t>::max())
    return false;
  value = static_cast<int32_t>(result);
  position = p;
  return true;
}

// A number as "%lf" reads it from position on; position moves behind it.
bool NextDouble(const std::string& text, size_t& position, double& value) {
  const char* start = text.c_str() + position;
  char* end = nullptr;
  const double read = std::strtod(start, &end);
  // strtod leaves end at start when it finds no number; value and position then stay unchanged,
  // which lets a caller set its default beforehand.
  if (end == start) return false;
  value = read;
  position += static_cast<size_t>(end - start);
  return true;
}

// One key of a standard grid line: its value text is what follows the first "=" behind the key,
// or the text from the key on when no "=" follows.
struct KeyValue {
  bool present = false;
  bool ownEquals = false;  // only white space between the key and its "="
  std::string text;
};

// The search is for plain text and takes the first match. The value text runs to the end of the
// line: in "readcode = 1; writecode = 0" the key readcode gets " 1; writecode = 0", of which
// callers read just the leading number or word.
KeyValue FindKey(const std::string& rest, const std::string& key) {
  KeyValue value;
  const size_t at = rest.find(key);
  if (at == std::string::npos) return value;
  value.present = true;
  const size_t behind = at + key.size();
  const size_t equals = rest.find('=', behind);
  if (equals == std::string::npos) {
    // The text then starts with the key's own name, so for "fillcode 1" a number reader meets a
    // letter and finds nothing. Together with ownEquals false this makes the callers fall back to
    // 0.
    value.text = rest.substr(at);
    return value;
  }
  // In "readcode writecode = 1" the first "=" behind readcode belongs to writecode. The first
  // character that is no blank is then "w" and not that "=", so ownEquals is false although a
  // value text exists.
  value.ownEquals = rest.find_first_not_of(" \t", behind) == equals;
  value.text = rest.substr(equals + 1);
  return value;
}

}  // namespace

// Fills the grid list from the open control file without loading any grid; ReadDomain and
// ReadGrids do that later. Entries 1 and 2 are the zone grid and the elevation model, and standard
// grid k goes to entry k + 2.
void defaultini::ReadStandardGrids() {
  std::string rest;
  const char* const domainSections[3] = {"", "[zone_grid]", "[elevation_model]"};
  for (int32_t i = 1; i <= 2; ++i) {
    FindSection(domainSections[i], true);
    std::string fileName;
    ReadText(controlFile, fileName, " Name for ", rest);
    gridList[i].fileName = fileName;
    gridList[i].identifier = domainSections[i];
  }

  FindSection("[standard_grids]", true);
  int32_t count = 0;
  ReadValue(controlFile, "%d", &count, "counter/number of grids ", rest);
  // Two of the 999 entries belong to the domain grids, which leaves 997. The check comes before
  // the loop, as that writes to gridList[k + 2] without a further test.
  if (count > kLastListedGridPosition - 2) {
    throw Fatal(diag, error_code::kGridListFull, "too many standard grids (", count,
                ") in [standard_grids]: the grid list holds at most ", kLastListedGridPosition - 2);
  }
  standardGridCount = std::max(count, 0);
  // 0 stands for "no such grid". The loop below replaces it when a line has the identifier
  // latitude or longitude; with several such lines the last one counts.
  gridList[1].latitudeGridIndex = 0;
  gridList[1].longitudeGridIndex = 0;

  for (int32_t k = 1; k <= standardGridCount; ++k) {
    std::string line;
    // When the file ends too early the line is empty, so the missing identifier below reports it
    // in the same way as an incomplete line.
    if (!ReadNextLine(controlFile, line)) line.clear();
    size_t position = 0;
    const std::string fileName = NextWord(line, position);
    const std::string identifier = NextWord(line, position);
    if (identifier.empty()) {
      ControlFileError("\nerror reading a grid name or identifier " + std::to_string(k) + " in\n", name);
    }
    // The old form has the fillcode as third field; the keys follow in both forms.
    int32_t lineFillcode = 0;
    size_t behindFillcode = position;
    // "dem.grd dem 1 readcode = 0" has the old form: the 1 is taken as fillcode and the keys start
    // behind it. If the third field is no integer, the keys start directly behind the identifier.
    const bool oldForm = NextInteger(line, behindFillcode, lineFillcode);
    const std::string keys = line.substr(oldForm ? behindFillcode : position);
    static const std::vector<std::string> kGridKeys = {"fillcode", "readcode", "defaultValue",
                                                       "writecode", "outname",  "statfile",
                                                       "statcode", "periodicity", "persistent"};
    WarnUnknownKeys(keys, "[standard_grids] (grid " + std::to_string(k) + ")", kGridKeys);

    auto key = [&](const char* text) {
      KeyValue value = FindKey(keys, text);
      // The warning does not reject the key: the value found behind the other key's "=" is still
      // returned and used.
      if (value.present && !value.ownEquals) {
        Report(diag, "WARNING: ", "standard grid ", k, " in [standard_grids]: the key ", text,
               " has no \"=\" of its own, so its value is read from \"", value.text, "\" in the line \"",
               line, "\"");
      }
      return value;
    };

    // A key written "key = value" whose value is no number ("defaultValue = abc;") would give 0.
    const auto notANumber = [&](const KeyValue& value, const char* text) {
      size_t start = 0;
      // The word can carry the separator of the next key, so the message cuts it at the first ";":
      // "abc;" is reported as "abc".
      const std::string written = NextWord(value.text, start);
      return Fatal(diag, error_code::kControlFileValue, "error in control file ", UserControlFileName(),
                   ", [standard_grids] (grid ", k, "): ", text, " \"", written.substr(0, written.find(';')),
                   "\" is not a number");
    };
    // The whole number of a key; one with decimals ("1.5") would be cut to its digits.
    const auto whole = [&](const KeyValue& value, const char* text) {
      size_t position = 0;
      int32_t number = 0;
      if (!NextInteger(value.text, position, number)) {
        // Text behind the key's own "=" must be a number. Without such an "=" the key counts as 0,
        // and the lambda key has already warned about it.
        if (value.ownEquals) throw notANumber(value, text);
        return 0;
      }
      // NextInteger stops at the first character that is no digit, so "1.5" and "1e2" both yield 1
      // at first. Reading the word again as a double gives 1.5 and 100, which differ from 1 and
      // are refused, while "1.0" passes.
      if (position < value.text.size() && std::strchr(".eE", value.text[position]) != nullptr) {
        size_t start = 0;
        const std::string written = NextWord(value.text, start);
        if (std::strtod(written.c_str(), nullptr) == number) return number;  // "1.0"
        throw Fatal(diag, error_code::kControlFileValue, "error in control file ", UserControlFileName(),
                    ", [standard_grids] (grid ", k, "): ", text, " ", written.substr(0, written.find(';')),
                    " is not a whole number");
      }
      return number;
    };

    grid_list_entry& entry = gridList[k + 2];
    entry.fileName = fileName;
    entry.identifier = identifier;

    const KeyValue fillcode = key("fillcode");
    if (fillcode.present) {
      // The key wins over the third field when a line has both, so an old line can be overridden
      // without removing its number.
      entry.fillcode = whole(fillcode, "fillcode");
    } else if (oldForm) {
      entry.fillcode = lineFillcode;
    } else {
      ControlFileError("\nerror reading the fillcode for standard grid " + std::to_string(k) +
                           " (found neither in old nor in new style standard grid definition) in\n",
                       name);
    }
    const KeyValue readcode = key("readcode");
    // Without the key the grid is read from its file. ReadGrids takes values of 1 and above as
    // "read" and fills the grid with defaultValue otherwise.
    entry.readcode = readcode.present ? whole(readcode, "readcode") : 1;
    const KeyValue defaultValue = key("defaultValue");
    entry.defaultValue = 0;
    if (defaultValue.present) {
      size_t position = 0;
      if (!NextDouble(defaultValue.text, position, entry.defaultValue)) {
        if (defaultValue.ownEquals) throw notANumber(defaultValue, "defaultValue");
        entry.defaultValue = 0;
      }
    }
    const KeyValue writecode = key("writecode");
    entry.writecode = writecode.present ? whole(writecode, "writecode") : 0;
    const KeyValue outname = key("outname");
    size_t start = 0;
    const std::string outnameWord = outname.present ? NextWord(outname.text, start) : "";
    entry.outname = outnameWord.empty() ? fileName : outnameWord;
    const KeyValue statfile = key("statfile");
    start = 0;
    const std::string statfileWord = statfile.present ? NextWord(statfile.text, start) : "";
    if (statfileWord.empty()) {
      // An absent name is stored as no value rather than as an empty string, because
      // BasinCellsOnly tests has_value() to see whether statistics are wanted.
      entry.statfile.reset();
    } else {
      entry.statfile = statfileWord;
    }
    const KeyValue statcode = key("statcode");
    entry.statcode = statcode.present ? whole(statcode, "statcode") : 0;

    const KeyValue periodicity = key("periodicity");
    // Values of 0 or less mean "no period" in the tests of ReadOnlyStandardGrid, BasinCellsOnly
    // and HoldsTheZoneGrid, so a line without the key stays eligible for sharing and narrow
    // storage.
    entry.periodicity[0] = -1;
    entry.periodicity[1] = -1;
    entry.periodicityWord.clear();
    entry.persistent = true;
    entry.persistentNumber[0] = 0;
    if (periodicity.present) {
      // N, the period word and M, read in turn until one is missing.
      size_t at = 0;
      int32_t every = 0;
      int32_t step = 0;
      std::string word;
      // "periodicity = 2 D 6" gives every 2, word "D" and step 6; "periodicity = 2" leaves the
      // word empty and the step 0. If the first number is missing, nothing further is read and
      // every stays 0, which counts as no period.
      if (NextInteger(periodicity.text, at, every)) {
        word = NextWord(periodicity.text, at);
        if (!word.empty() && !NextInteger(periodicity.text, at, step)) step = 0;
      }
      entry.periodicity[0] = every;
      entry.periodicity[1] = step;
      entry.periodicityWord = word;
      // This key is looked up only beside a periodicity; on a line without one the grid stays
      // persistent whatever the key says.
      const KeyValue persistent = key("persistent");
      if (persistent.present) {
        size_t p = 0;
        int32_t flag = 0;
        int32_t steps = 0;
        // "persistent = 0 3" makes the grid non-persistent with the number 3. A missing or
        // unreadable flag leaves 0, hence also non-persistent.
        if (NextInteger(persistent.text, p, flag)) NextInteger(persistent.text, p, steps);
        entry.persistent = flag != 0;
        entry.persistentNumber[0] = steps;
      }
    }
    entry.periodicity[2] = 0;
    entry.periodicity[3] = 0;
    entry.periodicity[4] = 9999;
    entry.persistentSecond = false;
    entry.persistentNumber[1] = 0;

    if (identifier == "latitude") {
      Report(diag, "DEBUG: ", "found latitude grid on position: ", k);
      // The index of the grid list is stored, not the position in the section that the message
      // shows: the third standard grid gives 5.
      gridList[1].latitudeGridIndex = k + 2;
    }
    if (identifier == "longitude") {
      Report(diag, "DEBUG: ", "found longitude grid on position: ", k);
      gridList[1].longitudeGridIndex = k + 2;
    }
  }
}

// Recognises text, double or float by trial reads, each followed by a rewind so that the real read
// starts at the first byte. The values go to fileHeader from element 1 on: six from a text file,
// twelve from a binary one. Nothing is handed to the caller before the header has passed its
// check.
void defaultini::ReadZoneGridHeader(int32_t& columns, int32_t& rows, double& xll, double& yll, double& size,
                                    double& nodataValue) {
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::DefaultAction);
  std::string fileName = gridList[1].fileName.value_or("");
  AddDefaultPath(initialStateDirectory, fileName);
  FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) throw Fatal(diag, error_code::kGridFileOpen, "error opening ", fileName);
  FileGuard guard(file);

  double* values = fileHeader;
  char first[4] = {0, 0, 0, 0};
  const size_t firstCount = std::fread(first, 1, 4, file);
  // Only wholly lower-case or upper-case beginnings count as text; a header starting with "Ncols"
  // goes on to the binary tests and is most likely refused there.
  const bool text = firstCount == 4 && (std::string(first, 4) == "ncol" || std::string(first, 4) == "NCOL");
  std::rewind(file);
  if (text) {
    // The six keywords are not checked: the values are taken in file order.
    for (int k = 1; k <= 6; ++k) {
      // The keyword is skipped by "%*s", which fscanf does not count, so a complete pair returns
      // 1.
      if (std::fscanf(file, "%*s%lf", &values[k]) != 1)
        throw Fatal(diag, error_code::kGridFileRead, "error reading ", fileName);
    }
  } else {
    double doubles[12] = {};
    const size_t doubleCount = std::fread(doubles, sizeof(double), 12, file);
    std::rewind(file);
    // The sixth value, nodata, serves as the mark of the format: binary files must have -9999
    // there. Read with the wrong width, these bytes would not normally give this number. The exact
    // comparison works because -9999 is representable in both float and double.
    if (doubleCount >= 6 && doubles[5] == -9999.0) {
      if (std::fread(values + 1, sizeof(double), 12, file) != 12) {
        throw Fatal(diag, error_code::kGridFileRead, "error reading double value from the header of ",
                    fileName);
      }
    } else {
      float floats[6] = {};
      const size_t floatCount = std::fread(floats, sizeof(float), 6, file);
      std::rewind(file);
      if (floatCount < 6 || floats[5] != -9999.0f) {
        throw Fatal(diag, error_code::kGridFileRead,
                    "could not recognise file format (ascii, float or double) for ", fileName);
      }
      for (int k = 1; k <= 12; ++k) {
        float value = 0;
        if (std::fread(&value, sizeof(float), 1, file) != 1) {
          throw Fatal(diag, error_code::kGridFileRead, "error reading double value #", k,
                      " from the header of ", fileName);
        }
        values[k] = value;
      }
    }
  }

  // The header sizes every grid of the run: it must describe a grid.
  const double limit = std::numeric_limits<int32_t>::max() - 1;
  const double cols = std::floor(values[1]);
  const double lines = std::floor(values[2]);
  // The condition lists what a good header fulfils and is negated as a whole. A NaN fails every
  // comparison and is thus refused, which a list of bad cases such as cols < 1 would let through.
  // It must precede the casts below, since converting an out-of-range double to int32_t is
  // undefined.
  if (!(cols >= 1 && cols <= limit && lines >= 1 && lines <= limit && std::isfinite(values[3]) &&
        std::isfinite(values[4]) && std::isfinite(values[5]) && values[5] > 0 && std::isfinite(values[6]))) {
    throw Fatal(diag, error_code::kGridFileRead, "error reading ", fileName, ": invalid header (ncols ",
                values[1], ", nrows ", values[2], ", xllcorner ", values[3], ", yllcorner ", values[4],
                ", cellsize ", values[5], ", nodata ", values[6], ")");
  }
  columns = static_cast<int32_t>(cols);
  rows = static_cast<int32_t>(lines);
  xll = values[3];
  yll = values[4];
  size = values[5];
  nodataValue = values[6];

  // The file is closed here by hand so that a failing close is reported. Clearing the variable
  // first means that no later step can reach the closed stream through it.
  FILE* open = file;
  file = nullptr;
  if (std::fclose(open) != 0) throw Fatal(diag, error_code::kGridFileClose, "error closing grid ", fileName);
}

// Opens the control file again and appends the variable grids behind the standard ones. Each grid
// has one line with file, identifier, fillcode and default value, followed by its write and read
// switches.
void defaultini::ReadVariableGrids() {
  controlFile = std::fopen(controlFileName.c_str(), "r");
  if (controlFile == nullptr)
    throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
  FileGuard guard(controlFile);

  FindSection("[variable_grids]", true);
  std::string rest;
  int32_t count = 0;
  ReadValue(controlFile, "%d", &count, " number of variable grids ", rest);
  count = std::max(count, 0);
  variableGridCount = 0;
  variableGridReadSwitches.clear();
  if (count > 0) {
    firstVariableGridPosition = FirstFreeGridEntry();
    // The last variable grid goes to entry standardGridCount + 2 + count, which must not exceed
    // 999. With 990 standard grids, 7 variable ones fit and 8 do not.
    if (firstVariableGridPosition == 0 || standardGridCount + 2 + count > kLastListedGridPosition) {
      throw Fatal(diag, error_code::kGridListFull, "no free grid found in memory (an Position ",
                  kLastListedGridPosition + 1, ")\n");
    }
    // One element more than grids, as the switches are indexed from 1 like k.
    variableGridReadSwitches.assign(count + 1, 0);
  }

  int32_t first = 0;
  int32_t last = 0;
  WorkingRows(first, last);
  for (int32_t k = 1; k <= count; ++k) {
    std::string line;
    if (!ReadNextLine(controlFile, line)) line.clear();
    size_t position = 0;
    const std::string fileName = NextWord(line, position);
    const std::string identifier = NextWord(line, position);
    int32_t fillcode = 0;
    double defaultValue = 0;
    // The order of the tests is the order of the fields: each reader moves position on for the
    // next one, and || stops at the first field that is missing.
    if (identifier.empty() || !NextInteger(line, position, fillcode) ||
        !NextDouble(line, position, defaultValue)) {
      ControlFileError(
          "\nfile for vargrid " + std::to_string(k) +
              " or the identifier or the fillcode or the defaultvalue (which is new in version 7.7) in ",
          name);
    }
    int32_t writecode = 0;
    int32_t readSwitch = 0;
    ReadValue(controlFile, "%d", &writecode, "Writegrid for a variable grid ", rest);
    ReadValue(controlFile, "%d", &readSwitch, "Readgrid for a variable grid ", rest);
    variableGridReadSwitches[k] = readSwitch;

    const int32_t index = standardGridCount + 2 + k;
    double** grid = nullptr;
    if (readSwitch == 1) {
      ReadGrid(fileName, grid, fillcode, true, true, 0.0, true, true, false, true);
      ownGrids.push_back({grid, first, last});
      if (!Distributed()) BroadcastWholeGrid(grid);
    } else {
      // The grid starts as nodata and gets the default value just in cells that belong to a zone,
      // so cells outside the basin remain nodata.
      grid = NewGrid(first, last, nodata);
      double** zones = gridList[1].grid;
      ForEachRow(first, last, [&](int32_t r) {
        for (int32_t c = 1; c <= ncols; ++c) {
          if (zones[r][c] > nodata) grid[r][c] = defaultValue;
        }
      });
    }
    RegisterGrid(index, fileName, grid, nullptr, 1, identifier, writecode, first, last);
    gridList[index].fillcode = fillcode;
    gridList[index].defaultValue = defaultValue;
    gridList[index].writecode = writecode;
    variableGridCount = k;
  }

  CloseControlFile();
  // The count is raised after the loop because the index of each grid is computed from the old
  // value. With 40 standard and 3 variable grids, entries 43 to 45 are filled; the count then
  // becomes 43 and loops up to standardGridCount + 2 include them.
  standardGridCount += count;
}

// Sets up the domain in a fixed order: the header first, since it gives the grid sizes, then the
// whole domain grids on process 0, then the division among the processes.
void defaultini::ReadDomain() {
  zoneGrid = nullptr;
  elevationModel = nullptr;
  ClearRegions();

  int32_t status = 0;
  if (rank == 0) {
    try {
      RunDomain& d = context.domain;
      ReadZoneGridHeader(d.ncols, d.nrows, d.xllcorner, d.yllcorner, d.cellsize, d.nodata);
    } catch (int code) {
      // Process 0 keeps the code instead of leaving at once, because the other processes go on to
      // ShareHeader and it has to take part there too. The code is thrown only afterwards; the
      // reading of the grids below follows the same pattern with ShareStatus.
      status = code;
    }
  }
  ShareHeader(status);
  if (status != 0) throw status;

  // Process 0 reads the domain grids whole; the others receive them in the next step.
  const int32_t riverLinks = FindGrid("river_links", true);
  if (rank == 0) {
    try {
      for (int32_t index : {1, 2, riverLinks}) {
        // river_links is optional: an index of 0 or less means that the control file lists no such
        // grid.
        if (index <= 0) continue;
        grid_list_entry& entry = gridList[index];
        const std::string fileName = entry.fileName.value_or("");
        double** grid = nullptr;
        ReadGrid(fileName, grid, 0, true, true, entry.defaultValue, index != 1, true, true, true);
        ownGrids.push_back({grid, 1, nrows});
        RegisterGrid(index, fileName, grid, nullptr, 1, entry.identifier.value_or(""), entry.writecode, 1,
                     nrows);
      }
    } catch (int code) {
      status = code;
    }
  }
  ShareStatus(status);
  if (status != 0) throw status;
  DecomposeDomain();
}

namespace {

// Standard grids that the model only reads: the aquifers' conductivities and their fixed heads and
// fluxes.
bool ReadOnlyStandardGrid(const grid_list_entry& entry) {
  const std::string identifier = entry.identifier.value_or("");
  const bool readOnly = identifier.rfind("gw_k_x_", 0) == 0 || identifier.rfind("gw_k_y_", 0) == 0 ||
                        identifier.rfind("gw_boundary_fix_", 0) == 0;
  // Two entries may share one grid only while their values stay equal. A grid that is re-read
  // periodically or restored could change under the other entry, so such grids are left out.
  return readOnly && entry.persistent && entry.periodicity[0] <= 0;
}

// A made standard grid that needs only the cells of the row extents, when it is neither written nor
// counted in statistics nor re-read or restored: "albedo", which the land-use table's start and daily
// update, the snow, evaporation, interception and soil models, the re-infiltration records and the
// snow's albedo state read and write at cells of the basin alone, "drainage_depth" and
// "drainage_distance", which the soil model's drains and the re-infiltration records read at cells of
// the basin alone (and which go after the set-up when no drains use them), and "max_ponding_storage",
// which the soil model scales, and the soil model, the lakes of the routing, the re-infiltration
// records and the division of the cells read, at the zones' cells alone.
bool BasinCellsOnly(const grid_list_entry& entry) {
  return defaultini::MadeOverExtents(entry.identifier.value_or("")) && entry.writecode == 0 &&
         entry.statcode == 0 && !entry.statfile.has_value() && entry.persistent && entry.periodicity[0] <= 0;
}

}  // namespace

// Returns the first earlier entry whose grid would have the same contents, or 0. Equality carries
// over: if entries 5, 7 and 9 are equal, both 7 and 9 find 5, so the sharing refers to one owner
// instead of forming a chain.
int32_t defaultini::EqualStandardGrid(int32_t index) const {
  const grid_list_entry& entry = gridList[index];
  if (!ReadOnlyStandardGrid(entry)) return 0;
  const bool read = entry.readcode >= 1;
  for (int32_t j = 3; j < index; ++j) {
    const grid_list_entry& other = gridList[j];
    if (other.grid == nullptr || !ReadOnlyStandardGrid(other) || (other.readcode >= 1) != read) continue;
    if (other.defaultValue != entry.defaultValue) continue;
    // File name and fillcode matter just for grids that are read. Made grids with the same default
    // value are equal whatever their file names, since their contents come from that value and the
    // zones.
    if (read && (other.fileName != entry.fileName || other.fillcode != entry.fillcode)) continue;
    return j;
  }
  return 0;
}

bool defaultini::HoldsTheZoneGrid(int32_t index, double** grid, int32_t first, int32_t last) const {
  const grid_list_entry& entry = gridList[index];
  double** zones = gridList[1].grid;
  if (size > 1 || zones == nullptr || grid == nullptr || entry.identifier != "zonegrid_soilmodel")
    return false;
  // The zone grid must hold at least the rows first to last, because its rows will stand in for
  // this grid's.
  if (!entry.persistent || entry.periodicity[0] > 0 || gridList[1].firstRow > first ||
      gridList[1].lastRow < last)
    return false;
  const size_t rowBytes = (static_cast<size_t>(ncols) + 1) * sizeof(double);
  for (int32_t r = first; r <= last; ++r) {
    // The bytes are compared, including element 0 in front of the first column. This is stricter
    // than comparing numbers, as 0.0 and -0.0 differ; a mismatch merely means that the grid keeps
    // its own memory.
    if (zones[r] == nullptr || grid[r] == nullptr || std::memcmp(zones[r], grid[r], rowBytes) != 0)
      return false;
  }
  return true;
}

// Gives a sharing entry its own copy before one of the two grids is changed. The name may be that
// of either partner: for the owner, each entry that shares its grid gets a copy and the owner
// keeps the original.
void defaultini::UnshareStandardGrid(const std::string& identifier) {
  for (size_t k = 0; k < sharedStandardGrids.size();) {
    const auto [sharing, owner] = sharedStandardGrids[k];
    if (gridList[sharing].identifier != identifier && gridList[owner].identifier != identifier) {
      ++k;
      continue;
    }
    grid_list_entry& entry = gridList[sharing];
    const int32_t first = static_cast<int32_t>(entry.firstRow);
    const int32_t last = static_cast<int32_t>(entry.lastRow);
    double** copy = NewGrid(first, last, 0);
    double** values = entry.grid;
    ForEachRow(first, last, [&](int32_t r) { std::copy(values[r], values[r] + ncols + 1, copy[r]); });
    entry.grid = copy;
    // k is not advanced here, since the erase moves the next pair to position k; stepping on would
    // skip it.
    sharedStandardGrids.erase(sharedStandardGrids.begin() + static_cast<std::ptrdiff_t>(k));
  }
}

// Replaces a grid that stores only the columns of the row extents by one with full rows, for use
// beyond the basin's cells.
void defaultini::GiveStandardGridWholeRows(const std::string& identifier) {
  for (int32_t index = 3; index < kGridListSize - 1; ++index) {
    grid_list_entry& entry = gridList[index];
    if (entry.identifier != identifier || !IsExtentGrid(entry.grid)) continue;
    // Only the grids that this object makes over the extents and whose holders it knows: the made
    // standard grids of the basin's cells and the land-use layer codes.
    const bool layerCodes =
        std::find(landuseLayerGrids.begin(), landuseLayerGrids.end(), entry.grid) != landuseLayerGrids.end();
    if (!MadeOverExtents(identifier) && !layerCodes) continue;
    const int32_t first = static_cast<int32_t>(entry.firstRow);
    const int32_t last = static_cast<int32_t>(entry.lastRow);
    double** whole = NewGrid(first, last, nodata);
    double** values = entry.grid;
    ForEachRow(first, last, [&](int32_t r) {
      // In rows of the extents only the stored columns may be touched. With an extent of 5 to 9
      // and 20 columns, columns 5 to 9 are copied and the others keep nodata; an empty extent
      // copies nothing.
      const bool narrow = r >= firstRow && r <= lastRow;
      const int32_t firstCol = narrow ? std::max(rowExtents[r].firstCol, 1) : 1;
      const int32_t lastCol = narrow ? std::min(rowExtents[r].lastCol, ncols) : ncols;
      if (lastCol >= firstCol) std::copy(values[r] + firstCol, values[r] + lastCol + 1, whole[r] + firstCol);
    });
    entry.grid = whole;
    // The other holders of the old pointer are redirected before FreeOwnGrid releases it,
    // otherwise they would point to freed memory. The loop below takes each layer by reference so
    // that the list itself changes.
    if (albedoGrid == values) albedoGrid = whole;
    for (double**& layer : landuseLayerGrids) layer = layer == values ? whole : layer;
    FreeOwnGrid(values);
  }
}

void defaultini::ReadGrids() {
  Barrier();
  int32_t first = 0;
  int32_t last = 0;
  WorkingRows(first, last);
  const int32_t riverLinks = FindGrid("river_links", true);
  for (int32_t index = 3; index <= standardGridCount + 2; ++index) {
    grid_list_entry& entry = gridList[index];
    // Skips what is already loaded or no longer needed; river_links was handled with the domain
    // grids in ReadDomain.
    if (entry.grid != nullptr || entry.releasedAfterSetUp || index == riverLinks) continue;
    const std::string fileName = entry.fileName.value_or("");
    double** grid = nullptr;
    const int32_t twin = EqualStandardGrid(index);
    if (twin > 0) {
      grid = gridList[twin].grid;
      // The pair names the sharing entry first and the owner second. UnshareStandardGrid relies on
      // this order when it decides which of the two gets the copy.
      sharedStandardGrids.push_back({index, twin});
    } else if (entry.readcode >= 1) {
      ReadGrid(fileName, grid, entry.fillcode, true, true, entry.defaultValue, true, true, false, true);
      ownGrids.push_back({grid, first, last});
      if (!Distributed()) BroadcastWholeGrid(grid);
      if (HoldsTheZoneGrid(index, grid, first, last)) {
        // The grid just read equals the zone grid, so its memory is given back and the entry
        // points to the zone grid, noted as a share of entry 1.
        FreeOwnGrid(grid);
        grid = gridList[1].grid;
        sharedStandardGrids.push_back({index, 1});
      }
    } else {
      // Process 0 of several keeps whole rows, of which it holds its band alone once the set-up is
      // done (KeepOwnBandsOnly).
      const bool layerGrid = BasinCellsOnly(entry) && !(rank == 0 && Distributed());
      grid = layerGrid ? NewLayerGrid(first, last, nodata) : NewGrid(first, last, nodata);
      // The grid itself is asked rather than layerGrid, so the columns written below follow the
      // storage that was really made.
      const bool extentOnly = IsExtentGrid(grid);
      double** zones = gridList[1].grid;
      ForEachRow(first, last, [&](int32_t r) {
        const int32_t firstCol = extentOnly ? std::max(layerGridExtents[r].firstCol, 1) : 1;
        const int32_t lastCol = extentOnly ? std::min(layerGridExtents[r].lastCol, ncols) : ncols;
        for (int32_t c = firstCol; c <= lastCol; ++c) {
          if (zones[r][c] != nodata) grid[r][c] = entry.defaultValue;
        }
      });
      ExchangeHalo(index, grid);
    }
    RegisterGrid(index, fileName, grid, nullptr, 1, entry.identifier.value_or(""), entry.writecode, first,
                 last);
    if (!entry.persistent) {
      // The copy keeps the initial values of a grid that is not persistent. Copying full rows is
      // possible here because narrow storage requires a persistent entry, as BasinCellsOnly
      // checks.
      double** copy = NewGrid(first, last, 0);
      ForEachRow(first, last, [&](int32_t r) { std::copy(grid[r], grid[r] + ncols + 1, copy[r]); });
      entry.keptCopy = copy;
    }
  }

  *diag << "DEBUG: before reading variable grids" << rank << "[end-entry]";
  Barrier();
  // Must follow the loop above: it raises standardGridCount, and the new entries are made from the
  // zones rather than by that loop. The output loop below therefore covers the variable grids as
  // well.
  ReadVariableGrids();

  for (int32_t index = 1; index <= standardGridCount + 2; ++index) {
    if (gridList[index].writeMode == 8) OutputGrid(index, 1, false);
  }
}

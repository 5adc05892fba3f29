// Meteorological interpolator: construction, the variable's section, set-up and release.
#include "meteo/meteointerpol.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/fatal.h"
#include "config/control_file.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "tables/entry_text.h"

namespace {

// The rest of the current line, its line end included.
std::string ReadLine(FILE* file) {
  std::string line;
  entry_text::ReadLine(file, line);
  return line;
}

// The first token of the next non-empty line and the rest of that line; false at the end.
bool ReadTokenLine(FILE* file, std::string& token, std::string& rest) {
  // Reads character by character, so blank lines and leading blanks vanish with the first loop.
  // With the input "name.dat  AdditionalColumns=2" the token is "name.dat" and the rest keeps its
  // leading blanks.
  token.clear();
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(file);
  if (c == EOF) return false;
  while (c != EOF && !std::isspace(c)) {
    token.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  rest.clear();
  if (c != EOF) {
    // The character that ended the token goes back first. If it is the line end, ReadLine then
    // takes just that; without this step it would swallow the whole following line.
    std::ungetc(c, file);
    rest = ReadLine(file);
  }
  return true;
}

// printf-style text of any length, made in two passes: the first vsnprintf measures, the second
// writes. A va_list is used up by one pass, hence the copy. A format error (negative length) gives
// an empty string.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? length : 0, '\0');
  // The size passed counts the terminating null, which lands on the string's own terminator, so
  // text.size() stays the printed length.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

bool MethodAvailable(int32_t method) {
  return method >= 1 && method <= 12;
}

// The mesh methods (5 to 8), whose splines fill whole rows, and the grids read (9) need the result
// grid's whole rows; the others write and read the cells of the row extents alone.
bool ResultHoldsWholeRows(int32_t method) {
  return method >= 5 && method <= 9;
}

// The table is indexed by the method number itself, so slot 0 is an empty filler; numbers outside
// 1..12 give an empty name instead of reading past the table.
const char* MethodName(int32_t method) {
  static const char* const names[] = {"",
                                      "idw",
                                      "regress",
                                      "idw+regr",
                                      "thiessen",
                                      "bilinear",
                                      "BIGRES",
                                      "bicubic spline",
                                      "SPLINERES",
                                      "ReadGrid",
                                      "EDR from station data",
                                      "IDW + EDR from station data",
                                      "Thiessen combines with elevation gradient"};
  return method >= 1 && method <= 12 ? names[method] : "";
}

}  // namespace

// Builds the interpolator in a fixed order: settings, input grids, the control file section,
// result grid, data files, statistic. Each stage uses values of the earlier ones. A failure is
// reported twice, through error and as a thrown int code, after everything allocated so far has
// been released.
meteointerpol::meteointerpol(int32_t& error, DiagStream* diagStream, const RunContext& context,
                             const std::string& meteoName, int32_t index, int32_t timeStep,
                             const int64_t* modelTimeValues, statistics_registry_entry* registry,
                             int32_t registrySize)
    : GridFileObject(diagStream, context.preprocessedName, context.domain) {
  error = 0;
  try {
    try {
      *diag << "file "
            << "meteoint"
            << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
      // Only the part before the first blank names the variable; without a blank, find returns
      // npos and substr keeps the whole name.
      variableName = meteoName.substr(0, meteoName.find(' '));
      name = variableName;
      Report(diag, "DEBUG: ", "initializing interpolator for ", variableName);

      // Settings.
      gridIndex = index;
      modelTimeStep = timeStep;
      progressInterval = context.settings.outputControl;
      infoInterval = context.settings.outputControl;
      for (int32_t k = 0; k < 10; ++k) modelTime[k] = modelTimeValues[k];
      // The ten values hold two dates of five parts each: 0 to 4 the start, 5 to 9 the end. Both
      // run against the order of the date struct, so StartDate and endDate fill it from the
      // highest index down.
      for (int32_t k = 0; k < 5; ++k) modelStart[k] = modelTime[k];
      endDate = {modelTime[9], modelTime[8], modelTime[7], modelTime[6], modelTime[5]};
      endKey = DateKey(endDate.year, endDate.month, endDate.day, endDate.hour, endDate.minute);
      if (variableName.size() > static_cast<size_t>(kIdentifierLimit)) {
        throw Fatal(diag, error_code::kControlFileValue,
                    "error in control file, the meteorological variable name ", variableName,
                    " is longer than ", kIdentifierLimit, " characters");
      }
      if (gridList != nullptr) {
        // The zone grid and the elevation are taken by their fixed places 1 and 2 in the grid
        // list, whereas the other input grids are looked up by identifier.
        zoneGrid = gridList[1].grid;
        elevation = gridList[2].grid;
        zoneFileName = gridList[1].fileName.value_or("");
      }
      // The mode is copied so that the interpolator keeps the one it was built with; the two
      // response unit grids are fetched for a non-zero mode alone.
      unitModeAtConstruction = responseUnitMode;
      if (unitModeAtConstruction != 0) {
        responseUnits = gridList[RequireGrid("HydrologicResponseUnits")].grid;
        masterResponseUnits = gridList[RequireGrid("MasterHydrologicResponseUnits")].grid;
      }

      const int32_t weightIndex = FindGrid("RelCellArea", false);
      if (weightIndex == 0) {
        throw Fatal(diag, error_code::kCellAreaGridMissing,
                    "\n-----------------------------------------------------------\n"
                    "Kalvo-Rix no longer works without a RelCellArea-Grid.\n"
                    "If this message appears, then something is wrong with the code,\n"
                    "so please contact the author.\n"
                    "-----------------------------------------------------------\n\n");
      }
      relCellArea = gridList[weightIndex].grid;
      // This and the two distance grids below are further pointers to listed grids, not copies,
      // and FreeResults must not free them. The distances start out on the plain coordinates.
      cellWeightGrid = relCellArea;
      coordX = gridList[RequireGrid("CoordX")].grid;
      coordY = gridList[RequireGrid("CoordY")].grid;
      distanceX = coordX;
      distanceY = coordY;

      // Has to precede the result grid: the method read here decides its rows and how it is
      // allocated, and the file name, write code and nodata threshold come from the section too.
      ReadInterpolationSection();

      // Result grid.
      if (gridIndex < 1 || gridIndex > 999) {
        throw Fatal(diag, error_code::kGridListFull, "no more free grids in memeory, (max. ", 1000, ")!");
      }
      // For method 9, rank 0 holds the whole grid, rows 1 to nrows; in the other cases a process
      // holds its own rows. FreeResults passes the same two members on release, so they must not
      // change in between.
      resultFirstRow = method == 9 && rank == 0 ? 1 : firstRow;
      resultLastRow = method == 9 && rank == 0 ? nrows : lastRow;
      // The step, the models that take the grid and the output read and write only the cells of the
      // row extents, save for the mesh methods' splines (5 to 8) and the grids read (9): whole rows.
      if (ResultHoldsWholeRows(method) || rowExtents == nullptr) {
        resultGrid = matrix(resultFirstRow, resultLastRow, 1, ncols, nrows);
        ForEachRow(resultFirstRow, resultLastRow,
                   [&](int32_t r) { std::fill(resultGrid[r] + 1, resultGrid[r] + ncols + 1, nodata); });
      } else {
        resultGrid = ExtentGrid(resultFirstRow, resultLastRow, ncols, nrows, rowExtents);
        // The row is held within 1..nrows because it indexes rowExtents. Columns run from firstCol
        // to lastCol inclusive, so a row whose first column exceeds its last is left untouched.
        ForEachRow(std::max(resultFirstRow, 1), std::min(resultLastRow, nrows), [&](int32_t r) {
          const row_extent_entry extent = rowExtents[r];
          for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) resultGrid[r][c] = nodata;
        });
      }
      RegisterGrid(gridIndex, resultFileName, resultGrid, nullptr, 1, variableName, writeCode, resultFirstRow,
                   resultLastRow);

      if (scenarioUse == 1 && (scenarioMethod == 5 || scenarioMethod == 6)) {
        scenarioIdentifier = DerivedIdentifier("scenariogrid_");
        LoadScenarioGrid(static_cast<int32_t>(modelStart[3]));
      }

      // One below the negative threshold, so an unset date part counts as missing like a station
      // value does: a threshold of 9999 gives -10000. It relies on the section having been read.
      const int64_t unset = -nodataThresholdInt - 1;
      dataDate = {unset, unset, unset, unset, unset};
      for (StationFile& file : files) file.date = dataDate;

      // Method 2 takes its values from the regression file and method 9 from a list of grids, so
      // neither goes through the station set-up. Method 3 needs both the stations and the
      // regression rows.
      if (method != 2 && method != 9) SetUpStationFiles();
      if (method == 2 || method == 3) {
        if (modelTimeStep < 60) {
          throw Fatal(
              diag, error_code::kRegressionTimeStep,
              "interpolation method 2 or 3 with externally prepared regression files does not work for "
              "time steps less than one hour - please use interpolation methods 10 or 11 instead");
        }
      }
      if (method == 2 || method == 3) ReadFirstRegressionRow(1);
      if (!MethodAvailable(method)) {
        throw Fatal(diag, error_code::kInterpolationMethod, "interpolation method ", method, " (",
                    MethodName(method), ") of ", variableName,
                    " is not available in this version of the model\n");
      }
      if (method == 9) SetUpGridListFile();

      CreateStatistic(registry, registrySize);

      const std::string scalingName = DerivedIdentifier("ScalingGrid_");
      // This grid is optional: index 0 means that none is listed, and scalingGrid then stays as it
      // was.
      const int32_t scalingIndex = FindGrid(scalingName, false);
      if (scalingIndex > 0) scalingGrid = gridList[scalingIndex].grid;
    } catch (int) {
      // Int codes pass unchanged to the outer handler. Any other exception, such as
      // std::bad_alloc, is turned into one general code first, so that callers deal with codes
      // alone.
      throw;
    } catch (...) {
      throw error_code::kConstructionFailed;
    }
  } catch (int code) {
    error = code;
    // A constructor that throws does not get its destructor run, so the release has to happen
    // here. FreeResults tests each pointer and therefore copes with a half-built object.
    FreeResults();
    throw;
  }
}

meteointerpol::~meteointerpol() {
  FreeResults();
}

// Gives the lowest entry of 1..999 without an identifier. It does not reserve the entry: until a
// grid is registered there, a second call returns the same index.
int32_t meteointerpol::FreeGridEntry() {
  for (int32_t i = 1; i <= 999; ++i) {
    if (!gridList[i].identifier) return i;
  }
  throw Fatal(diag, error_code::kGridListFull, "no more free grids in memeory, (max. ", 1000, ")!");
}

// The length is checked again because the prefix adds to a name that was checked alone.
// "ScalingGrid_" has 12 characters and is put before every variable's name during construction, so
// a name may in effect have at most kIdentifierLimit - 12 characters, even when no scaling grid is
// in use.
std::string meteointerpol::DerivedIdentifier(const std::string& prefix) {
  std::string identifier = prefix + variableName;
  if (identifier.size() > static_cast<size_t>(kIdentifierLimit)) {
    throw Fatal(diag, error_code::kControlFileValue, "error in control file, the grid identifier ",
                identifier, " made from the variable ", variableName, " is longer than ", kIdentifierLimit,
                " characters");
  }
  return identifier;
}

meteointerpol::RowDate meteointerpol::StartDate() const {
  return {modelStart[4], modelStart[3], modelStart[2], modelStart[1], modelStart[0]};
}

// Reads the section strictly by position, so the order of the calls is the layout of the control
// file; moving one shifts the meaning of everything after it. The method comes first because it
// decides how many station files follow and whether a regression file name or a line of method
// parameters comes next.
void meteointerpol::ReadInterpolationSection() {
  controlFile = std::fopen(controlFileName.c_str(), "r");
  if (controlFile == nullptr)
    throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
  FindSection("[" + variableName + "]", true);
  std::string rest;
  ReadValue(
      controlFile, "%d", &method,
      "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic spline] 8 "
      "[SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station data] 12 [Thiessen "
      "combines with elevation gradient] for ",
      rest);
  // A method outside the table would read a layout that does not exist.
  if (method < 1 || method > 12) {
    throw Fatal(diag, error_code::kInterpolationMethod,
                "error! interpolation method has to range from 1..12 (here: ", method, ")\n");
  }
  // Methods 6 and 8 combine two station files, one of gradients and one of residuals; the others
  // have a single file line.
  fileCount = method == 6 || method == 8 ? 2 : 1;
  files.assign(fileCount, StationFile{});
  for (int32_t f = 0; f < fileCount; ++f) {
    std::string token;
    // A name longer than kNameLimit is refused like a failed read, not cut short.
    if (!ReadTokenLine(controlFile, token, rest) || token.size() > kNameLimit) {
      throw Fatal(diag, error_code::kStationFileOpen, "error reading station data file name nr. ", f,
                  " for interpolation of ", variableName);
    }
    StationFile& file = files[f];
    file.fileName = token;
    file.sectionLine = token + rest;
    const size_t key = file.sectionLine.find("AdditionalColumns=");
    if (key != std::string::npos) {
      // 18 is the length of "AdditionalColumns=", so atoi starts at the digits:
      // "AdditionalColumns=2" gives 2. Text without digits gives 0, the same as leaving the entry
      // out.
      file.additionalColumns = std::atoi(file.sectionLine.c_str() + key + 18);
      if (file.additionalColumns < 0) {
        throw Fatal(diag, error_code::kControlFileValue, "error in control file ",
                    entry_text::UserFileName(controlFileName), ", section [", variableName, "]: the station file ",
                    token, " has AdditionalColumns=", file.additionalColumns,
                    "; expected a number of columns of 0 or more");
      }
    }
  }
  // The regression file name has its line in the layout of all methods below 9, so it is read even
  // where the method makes no use of it. Methods 9 and above have their parameter line in this
  // place.
  if (method < 9 || method > 12) {
    ReadText(controlFile, regressionFileName, "name of the regression file in ", rest);
    regressionFile.fileName = regressionFileName;
  }
  if (method >= 9) ReadMethodLine();
  ReadText(controlFile, resultFileName, "name of the result grid in ", rest);
  ReadValue(controlFile, "%d", &writeCode, "grid write code for result grid in ", rest);
  ReadValue(controlFile, "%lf", &scalingFactor, "scaling factor for ", rest);
  std::vector<char> statName(kNameLimit + 1, '\0');
  // The format stores up to 2400 characters and a terminating null, so the buffer of kNameLimit +
  // 1 is large enough only while kNameLimit is at least 2400. Change the two together.
  ReadValuePair(controlFile, "%2400s%d", statName.data(), &statisticsCode,
                "name of the statistic result file in ", rest);
  statisticsFileName = statName.data();
  ReadValue(controlFile, "%lf", &nodataThreshold, "nodata value in ", rest);
  // The fraction is cut off here, not rounded; the integer form serves the date parts.
  nodataThresholdInt = static_cast<int32_t>(nodataThreshold);
  // Lies just beyond the limit for missing values: with a threshold of 9999 the marker is -10000,
  // which is below -9999, while -9999 itself is not.
  missingMarker = -nodataThreshold - 1;
  ReadValue(controlFile, "%lf", &idwWeight, "idw-weight in ", rest);
  ReadValue(controlFile, "%lf", &idwFraction, "fraction of idw on weighted interpolation (method 3)", rest);
  ReadValue(controlFile, "%lf", &maxDistance, "maximum distance in ", rest);
  ReadValue(controlFile, "%lf", &anisotropySlope, "slope of the main axis of the anisotropy ellipse in ",
            rest);
  ReadValue(controlFile, "%lf", &anisotropyRatio, "anisotropy b/a in ", rest);
  ReadValue(controlFile, "%lf", &lowerLimit, "lower limit of results in ", rest);
  ReadValue(controlFile, "%lf", &lowerReplacement, "upper limit of results in ", rest);
  ReadValue(controlFile, "%lf", &upperLimit, "lower replacement for limit-exceeding results in ", rest);
  ReadValue(controlFile, "%lf", &upperReplacement, "upper replacement for limit-exceeding results in ", rest);
  ReadValue(controlFile, "%d", &scenarioUse, "SzenUse in ", rest);
  if (scenarioUse == 1) ReadScenarios();
  // Must run before the maximum distance is squared below, so that the messages show the distance
  // as the user wrote it.
  CheckSectionValues();
  // Mode 2000 compares squared distances; its maximum distance is squared for every weight of
  // that mode, not only for exactly 2.
  if (static_cast<int32_t>(std::floor(1000 * idwWeight)) == 2000) maxDistance *= maxDistance;
  CloseFileOrFail(controlFile, diag, controlFileName);
}

void meteointerpol::CheckSectionValues() {
  const std::string where = "error in control file " + entry_text::UserFileName(controlFileName) + ", section [" +
                            variableName + "]: ";
  // The maximum distance and the idw-weight are checked only for these methods, among them the
  // splines 7 and 8. For the rest, a filler such as 0 in those lines is accepted.
  const bool weighting = method == 1 || method == 3 || method == 7 || method == 8 || method == 11;
  // The comparison is written negated because any comparison with NaN is false: NaN thus fails
  // here along with 0 and negative numbers, and isfinite stops infinity.
  if (!(nodataThreshold > 0) || !std::isfinite(nodataThreshold)) {
    throw Fatal(diag, error_code::kControlFileValue, where, "the nodata value ", nodataThreshold,
                " cannot be used; expected a number above 0 such as 9999 (values below its negative are missing)");
  }
  if (weighting && (!(maxDistance > 0) || !std::isfinite(maxDistance))) {
    throw Fatal(diag, error_code::kControlFileValue, where, "the maximum distance ", maxDistance,
                " cannot be used; expected a distance above 0 in the unit of the grid's coordinates");
  }
  if (weighting && (!(idwWeight >= 0) || !std::isfinite(idwWeight))) {
    throw Fatal(diag, error_code::kControlFileValue, where, "the idw-weight ", idwWeight,
                " cannot be used; expected an exponent of 0 or more");
  }
  // Both ends are allowed, 0 and 1, and NaN is refused by the negated form.
  if ((method == 3 || method == 11) && !(idwFraction >= 0 && idwFraction <= 1)) {
    throw Fatal(diag, error_code::kControlFileValue, where, "the fraction of idw ", idwFraction,
                " cannot be used; expected a fraction from 0 to 1");
  }
  if (lowerLimit > upperLimit) {
    throw Fatal(diag, error_code::kControlFileValue, where, "the lower limit ", lowerLimit,
                " lies above the upper limit ", upperLimit);
  }
  // A replacement puts a value in place of one beyond a limit; one beyond the limits itself (a
  // marker such as -9999, or a slip of the sign) puts there a value that the limits keep out.
  const double replacements[2] = {lowerReplacement, upperReplacement};
  // The texts follow the order of the replacements array, lower first, since one index serves
  // both.
  static const char* const kReplaced[2] = {"below the lower limit", "above the upper limit"};
  for (int k = 0; k < 2; ++k) {
    // Only a warning: the value stays in use. With limits 0 to 100, a lower replacement of -9999
    // is reported and still set for results below 0, whereas 0 or 100 passes silently.
    if (!(replacements[k] >= lowerLimit && replacements[k] <= upperLimit)) {
      Report(diag, "WARNING: ", "control file ", entry_text::UserFileName(controlFileName), ", section [",
             variableName, "]: the replacement of results ", kReplaced[k], " ", replacements[k],
             " lies outside the limits ", lowerLimit, " to ", upperLimit, "; results ", kReplaced[k],
             " take it as it is");
    }
  }
}

// Takes the one parameter line that methods 9 to 12 have in place of the regression file name. It
// is read as a whole and then parsed, so a missing optional value cannot pull in numbers from the
// next line.
void meteointerpol::ReadMethodLine() {
  // The line after the file names, whole.
  int c = std::fgetc(controlFile);
  while (c == '\n' || c == '\r') c = std::fgetc(controlFile);
  // The first character belongs to the line and goes back before ReadLine; only the line ends
  // before it are dropped.
  if (c != EOF) std::ungetc(c, controlFile);
  const std::string line = ReadLine(controlFile);
  if (method == 9) {
    double f1 = 0, x1 = 0, f2 = 0, x2 = 0;
    int threshold = 0;
    // sscanf returns the number of values converted, or a negative number for an empty line, so
    // one comparison catches both short and empty lines.
    if (std::sscanf(line.c_str(), "%lf%lf%d%lf%lf", &f1, &x1, &threshold, &f2, &x2) < 5) {
      throw Fatal(diag, error_code::kStationFileOpen,
                  "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), x1 "
                  "(0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for interpolation of ",
                  variableName);
    }
    // The parameters are kept twice, in the array in the order of the line and as named members; a
    // change to one has to reach the other.
    gifParameters[0] = gifF1 = f1;
    gifParameters[1] = gifX1 = x1;
    gifParameters[2] = gifThreshold = threshold;
    gifParameters[3] = gifF2 = f2;
    gifParameters[4] = gifX2 = x2;
  } else if (method == 10 || method == 11) {
    const int read = std::sscanf(line.c_str(), "%lf%lf%lf%d%lf%lf", &lowerInversion, &upperInversion,
                                 &tolerance, &overlap, &clusterRange, &upperInversionLapseRate);
    if (read < 5) {
      throw Fatal(
          diag, error_code::kStationFileOpen,
          "error reading the required 5 or 6 regression parameters <lower inversion> <upper inversion> "
          "<tolerance> <overlap> <clusterrange> [<lapse rate above upper inversion>] for interpolation of ",
          variableName);
    }
    // The sixth value is optional; -9999 marks it as not given.
    if (read == 5) upperInversionLapseRate = -9999;
  } else if (method == 12) {
    char word[2401] = {};
    const int read = std::sscanf(line.c_str(), "%lf%lf%lf%2400s", &lapseRate, &inversionHeight,
                                 &fixedUpperLapseRate, word);
    // One value is the lapse rate alone, three add the inversion height and the upper lapse rate,
    // and four add a word. Exactly two are refused, as an inversion height needs the lapse rate
    // above it. An empty line gives a count below 1.
    if (read < 1 || read == 2) {
      throw Fatal(
          diag, error_code::kStationFileOpen, "error reading the required parameter, \"lapse rate\"",
          " and/or optional parameters inversion_hight and fix upper lapse rate for interpolation of ",
          variableName);
    }
    if (read == 1) inversionHeight = fixedUpperLapseRate = -9999;
    // The word counts only after all three numbers. In "0.5 P-type" the second conversion fails,
    // read is 1 and the type stays 0.
    precipitationType = read == 4 && std::strstr(word, "P-type") != nullptr ? 1 : 0;
  }
}

// Two layouts follow the scenario method: methods 5 and 6 name twelve monthly grids and return
// without touching the table, the others give a row count and a table of numbers.
void meteointerpol::ReadScenarios() {
  std::string rest;
  ReadValue(controlFile, "%d", &scenarioMethod, "SzenMeth in ", rest);
  if (scenarioMethod == 5 || scenarioMethod == 6) {
    // Thirteen entries, so that month m lies at index m; entry 0 stays empty.
    scenarioGridNames.assign(13, "");
    for (int32_t m = 1; m <= 12; ++m) {
      std::string token;
      if (!ReadTokenLine(controlFile, token, rest) || token.size() > kNameLimit) {
        throw Fatal(
            diag, error_code::kControlFileValue, "error in control file: scenario grid for month ", m, " in ",
            variableName,
            " not found!\nThere have to be exactly 12 filenames after the sceario application mode\n"
            "referring to each of the 12 months if using scenario method 5.\nHowever, if methods 0..4 "
            "are used, NO FILENAMES are allowed there\n (for backwards compatibility reasons)");
      }
      scenarioGridNames[m] = token;
    }
    return;
  }
  ReadValue(controlFile, "%d", &scenarioCount, "SzenNum in ", rest);
  // A negative count is treated as 0, and then no rows are read.
  scenarioCount = std::max(0, scenarioCount);
  // Row 0 is a filler so that rows count from 1, as columns do. Each row has 16 places, of which 1
  // to 14 are read and the others stay 0.
  scenarioTable.assign(1, std::vector<double>(16, 0));
  for (int32_t row = 1; row <= scenarioCount; ++row) {
    // The reference holds only until the next emplace_back, which may move the rows; it is taken
    // anew for each row.
    std::vector<double>& values = scenarioTable.emplace_back(16, 0.0);
    for (int32_t col = 1; col <= 14; ++col) {
      if (std::fscanf(controlFile, "%lf", &values[col]) != 1) {
        throw Fatal(diag, error_code::kScenarioData, "error! scenario-data row ", row, ", column ", col,
                    " in ", variableName, ": read error!");
      }
      // Method 3 gives changes in percent from column 3 on, kept as factors: 10 becomes 1.1 and
      // -25 becomes 0.75. Columns 1 and 2 stay as read.
      if (scenarioMethod == 3 && col >= 3) values[col] = values[col] / 100 + 1;
    }
    // fscanf stops right after the fourteenth number. The remainder of the line is dropped here,
    // or a remark behind the numbers would be taken for the next row and fail to read.
    ReadLine(controlFile);
  }
}

// Takes each file through header, place check and first row, then prepares the geometry that the
// method needs. The geometry comes last because it rests on the station positions.
void meteointerpol::SetUpStationFiles() {
  for (int32_t f = 0; f < fileCount; ++f) {
    StationFile& file = files[f];
    AnalyzeStationHeader(file);
    CheckStationPlaces(file);
    // Applies to the second file of methods 6 and 8. Station k of both files is combined by its
    // index alone, so count, order and places must agree.
    if (f == 1) {
      const StationFile& first = files[0];
      const char* head = "\n------- Error 73 in Interpolation input data ---------\n";
      const char* tail = "------- Program terminated due to input data error ---------\n\n";
      if (file.count != first.count) {
        throw Fatal(diag, error_code::kStationFilesDiffer, head, "meteorological station files ",
                    file.fileName, " \nand ", first.fileName, " contain a different number of stations \n(",
                    file.count, " and ", first.count, ", resp.)\n",
                    "these data has to be identical in both files for interpolation method 6\n", tail);
      }
      for (int32_t k = 1; k <= file.count; ++k) {
        // The comparison is exact, without a tolerance: 100 and 100.0 agree, 100.01 and 100 do
        // not.
        if (file.altitude[k] != first.altitude[k] || file.x[k] != first.x[k] || file.y[k] != first.y[k]) {
          throw Fatal(diag, error_code::kStationFilesDiffer, head, "Altitude and/or coordinates of station ",
                      k, " are different in\nmeteorological station files ", file.fileName,
                      "\nH: ", file.altitude[k], ",\tX: ", file.x[k], "\tY: ", file.y[k], "\nand\n",
                      first.fileName, "\nH: ", first.altitude[k], ",\tX: ", first.x[k], "\tY: ", first.y[k],
                      "\n", "These data has to be identical in both files for interpolation method 6\n",
                      tail);
        }
      }
    }
    ReadFirstStationRow(file);
    // Rows per block of about 2 MB; one row when a row alone is larger.
    const int64_t rowBytes = (static_cast<int64_t>(file.count) + 1) * 8 + 40;
    // With 100 stations a row takes 101 * 8 + 40 = 848 bytes, so a block of 2,000,000 bytes would
    // hold 2358 rows. The lower bound of 1 keeps a very wide file from getting a capacity of 0.
    file.capacity = std::max<int64_t>(1, kBlockBytes / rowBytes);
    // A cursor past the capacity and a fill of 0 describe a block that holds no rows yet.
    file.cursor = file.capacity + 1;
    file.fill = 0;
  }
  const bool meshMethod = method >= 5 && method <= 8;
  if (meshMethod) DetectMeshOrientation();
  // From degrees to radians: 45 becomes about 0.785. It belongs after the detection of the mesh,
  // whose angle is in degrees, and must run only once per set-up.
  anisotropySlope *= 0.017453292519944444;
  if (MethodAvailable(method)) {
    // A ratio of 1 means no turned frame, so the turned coordinate grids are made only below it;
    // the mesh detection uses 0.995 to switch them on.
    if (anisotropyRatio < 1 && method != 2 && method != 9) MakeRotatedCoordGrids();
    PrepareAnisotropy();
    // Spacings are measured in the turned frame, hence after the anisotropy is prepared. The
    // corner stations and the ordering into mesh columns both take the spacings as input, so they
    // have to follow.
    CalcMeshSpacing();
    if (method == 5 || method == 6) ChooseLookupStations(fileCount);
    if (method == 7 || method == 8) BuildSplineMesh(0);
  }
  // With two files, the date of the first one stands for the variable.
  dataDate = files[0].date;
}

// Tells a stray station from a wrong coordinate system: if some stations are far away it warns and
// goes on, if all of them are it stops the run.
void meteointerpol::CheckStationPlaces(const StationFile& file) {
  // Farther from the grid than ten times its longer side: no network of stations around a basin
  // reaches so far, but a coordinate in the wrong unit or axis does.
  const double width = ncols * cellsize;
  const double height = nrows * cellsize;
  // For 100 columns and 50 rows of 1000 units the longer side is 100000 and the reach 1000000,
  // counted from the edge of the grid and not from its middle.
  const double reach = 10 * std::max(width, height);
  int32_t far = 0;
  int32_t first = 0;
  for (int32_t k = 1; k <= file.count; ++k) {
    // The distance outside the grid along one axis: at most one of the two differences is
    // positive, and 0 stands for a station within the grid's span. A NaN coordinate makes the
    // first entry NaN, which std::max keeps, so the test below sees it.
    const double dx = std::max({xllcorner - file.x[k], file.x[k] - (xllcorner + width), 0.0});
    const double dy = std::max({yllcorner - file.y[k], file.y[k] - (yllcorner + height), 0.0});
    // The larger of the two axis distances decides, not the straight line. A coordinate that is
    // not finite counts as far.
    if (std::isfinite(dx) && std::isfinite(dy) && std::max(dx, dy) <= reach) continue;
    if (far++ == 0) first = k;
  }
  if (far == 0) return;
  const auto number = [](double value) {
    char text[40];
    // Ten significant digits show a coordinate such as 3512345.67 in full.
    std::snprintf(text, sizeof(text), "%.10g", value);
    return std::string(text);
  };
  const std::string grid = "(x " + number(xllcorner) + " to " + number(xllcorner + width) + ", y " +
                           number(yllcorner) + " to " + number(yllcorner + height) + ")";
  // A file without stations has already returned, since far is then 0; station 1 therefore exists
  // for the message.
  if (far == file.count) {
    throw Fatal(diag, error_code::kStationFileContent, "station file ", file.fileName, " of ", variableName,
                ": none of its ", file.count, " stations lies within ", number(reach), " of the grid ", grid,
                "; station 1 lies at x ", number(file.x[1]), ", y ", number(file.y[1]),
                "; expected coordinates in the unit and axes of the grid");
  }
  Report(diag, "WARNING: ", "station file ", file.fileName, " of ", variableName, ": ", far, " of its ",
         file.count, " stations lie farther than ", number(reach), " from the grid ", grid, ", the first station ",
         first, " at x ", number(file.x[first]), ", y ", number(file.y[first]), "; they are used as given");
}

// Method 9 uses the station header reader for its list of grids. The x, y and altitude of the
// first column describe the geometry of the images here, not a station, so CheckStationPlaces is
// not called.
void meteointerpol::SetUpGridListFile() {
  StationFile& file = files[0];
  AnalyzeStationHeader(file);
  ReadFirstGridListRow(file);
  // A value of 0 stands for the default that the grid reader puts in its place.
  SetGifGeometry(zoneGrid, file.count > 0 ? file.x[1] : 0, file.count > 0 ? file.y[1] : 0,
                 file.count > 0 ? file.altitude[1] : 0);
  file.equalValues = 0;
  dataDate = file.date;
}

// Text for the head of the statistic file. It needs the section read, and it guards against an
// empty files list and a missing second file, which give empty names and 0 columns.
std::string meteointerpol::MethodTitle() const {
  const char* v = variableName.c_str();
  const char* file1 = files.empty() ? "" : files[0].fileName.c_str();
  const char* file2 = files.size() > 1 ? files[1].fileName.c_str() : "";
  const int a1 = files.empty() ? 0 : files[0].additionalColumns;
  const int a2 = files.size() > 1 ? files[1].additionalColumns : 0;
  const char* zones = zoneFileName.c_str();
  const char* control = controlFileName.c_str();
  // Undoes the squaring done when the section was read, so that the title shows the distance of
  // the control file: 2.5e9 is printed as 50000.
  const double distance =
      static_cast<int32_t>(std::floor(1000 * idwWeight)) == 2000 ? std::sqrt(maxDistance) : maxDistance;
  switch (method) {
    case 1:
      return Format(
          "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, control "
          "file %s, "
          "additional columns: %d",
          v, file1, zones, idwWeight, distance, control, a1);
    case 2: {
      std::string title = Format("%s interpolated with regression from ", v);
      title += Format("%s %s,", title.c_str(), regressionFileName.c_str());
      return Format("%s zones from %s, control file: %s", title.c_str(), zones, control);
    }
    case 3:
      return Format(
          "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, fraction distance: "
          "= "
          "%4.1f max distance = %8.0f, control file %s, additional columns: %d",
          v, file1, zones, idwWeight, idwFraction, distance, control, a1);
    case 4:
      return Format(
          "%s interpolated with Thiessen from %s, zones from %s, control file %s, additional columns: %d", v,
          file1, zones, control, a1);
    case 5:
      return Format(
          "%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, additional "
          "columns: %d",
          v, file1, zones, control, a1);
    case 6:
      return Format(
          "%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and residuals (%s, "
          "add. "
          "col.: %d), linearly combined, zones from %s, control file %s",
          v, file1, a1, file2, a2, zones, control);
    case 7:
      return Format(
          "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, control "
          "file %s",
          v, file1, a1, zones, control);
    case 8:
      return Format(
          "%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: %d) and residuals "
          "(%s, "
          "add. col.: %d), linearly combined, zones from %s, control file %s",
          v, file1, a1, file2, a2, zones, control);
    case 9:
      return Format(
          "%s read in from grids containing already interpolated data (%s, add. col.: %d) zones from %s, "
          "control "
          "file %s",
          v, file1, a1, zones, control);
    case 10:
      return Format(
          "%s interpolated with elevation dependent regression for values taken from %s, control file %s", v,
          file1, control);
    case 11:
      return Format(
          "%s interpolated with elevation dependent regression + idw, all values taken from %s, control file "
          "%s",
          v, file1, control);
    case 12:
      return Format(
          "%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, control file %s",
          v, file1, control);
    default:
      return v;
  }
}

void meteointerpol::CreateStatistic(statistics_registry_entry* registry, int32_t registrySize) {
  // The statistic gets its own copy of the zone table, with the sums set to 0, so that variables
  // do not add into each other's zones. The table counts from 1, hence zoneCount + 1 entries.
  statisticZones.assign(zoneTable, zoneTable + zoneCount + 1);
  for (zone_table_entry& zone : statisticZones) zone.weightSum = zone.valueSum = zone.weightedCount = 0;
  int32_t statisticError = 0;
  std::string fileName = statisticsFileName;
  // Receives a raw pointer into statisticZones, so the copy has to be complete and its sums
  // cleared before this call.
  statistic = new zonalstatistic(statisticError, diag, relCellArea, nrows, ncols, statisticZones.data(),
                                 zoneCount, statisticsCode, 99, fileName, defaultOutputDirectory,
                                 outputListCount, outputList, !files.empty() && files[0].minuteColumn);
  // The object is already held by the member at this point, so the constructor's handler frees it
  // through FreeResults.
  if (statisticError != 0) throw statisticError;
  statistic->WriteHeader(MethodTitle(), variableName, registry, registrySize);
}

void meteointerpol::SetRadiusWarning(int32_t on) {
  radiusWarning = on;
}

void meteointerpol::GetDataDate(int64_t& minute, int64_t& hour, int64_t& day, int64_t& month, int64_t& year) {
  minute = dataDate.minute;
  hour = dataDate.hour;
  day = dataDate.day;
  month = dataDate.month;
  year = dataDate.year;
}

bool meteointerpol::IsEndOfData() {
  return endOfData != 0;
}

void meteointerpol::SetEndDateToCurrent() {
  endDate = dataDate;
  SetEndDate(dataDate);
}

void meteointerpol::FlushBuffers(const ModelDate& /*when*/) {
  if (statistic != nullptr) statistic->Flush();
}

void meteointerpol::OutputResultGrid(const ModelDate& /*when*/) {
  OutputGrid(gridIndex, 1, false);
}

// Runs from a failed construction, from DeleteModule and from the destructor, possibly several
// times for one object. That works because each pointer is tested first and set to null after its
// release; keep to this for any new resource.
void meteointerpol::FreeResults() {
  FreeMesh();
  if (gridListFile != nullptr) {
    std::fclose(gridListFile);
    gridListFile = nullptr;
  }
  if (statistic != nullptr) {
    statistic->Free();
    delete statistic;
    statistic = nullptr;
  }
  if (scenarioGrid != nullptr) {
    // free_matrix needs the bounds the grid was allocated with. They differ between the grids:
    // here the rows are held within 1..nrows, while the rotated grids use firstRow to lastRow as
    // they are.
    free_matrix(scenarioGrid, std::max(1, firstRow), std::min(nrows, lastRow), 1, ncols);
    scenarioGrid = nullptr;
    // An index of 0 means that the grid has no entry in the grid list, so there is none to
    // release.
    if (scenarioIndex > 0) ReleaseGrid(scenarioIndex);
    scenarioIndex = 0;
  }
  for (int32_t k = 0; k < 2; ++k) {
    if (rotatedGrids[k] == nullptr) continue;
    free_matrix(rotatedGrids[k], firstRow, lastRow, 1, ncols);
    rotatedGrids[k] = nullptr;
    if (rotatedIndex[k] > 0) ReleaseGrid(rotatedIndex[k]);
    rotatedIndex[k] = 0;
  }
  if (resultGrid != nullptr) {
    // Uses the row bounds stored at construction, since for method 9 on rank 0 they cover the
    // whole grid and not just the process's own rows.
    free_matrix(resultGrid, resultFirstRow, resultLastRow, 1, ncols);
    resultGrid = nullptr;
    if (gridIndex >= 1 && gridIndex <= 999 && gridList != nullptr) ReleaseGrid(gridIndex);
  }
}

void meteointerpol::DeleteModule() {
  *diag << "DEBUG: deleting interpolator for " << variableName << "[end-entry]";
  // Releases the grids and the statistic before the tables are cleared and the base class is shut
  // down. The destructor's later call then finds null pointers.
  FreeResults();
  scenarioGridNames.clear();
  scenarioTable.clear();
  files.clear();
  regressionFile.rowDates.clear();
  regressionFile.rowRecords.clear();
  modelobject::DeleteModule();
}

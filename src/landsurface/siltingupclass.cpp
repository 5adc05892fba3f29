// Soil surface sealing: construction from the section (method, outputs, the per-subbasin rain pauses,
// parameters, the expression block), the module's grids and statistics, tracers, release.
#include "landsurface/siltingupclass.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fatal.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "framework/diagstream.h"
#include "gridio/zonalstatistic.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"
#include "tables/soil_table_entry.h"

namespace {

constexpr int kGlacierConflict = 2;       // the glacier model's grids in the grid list
constexpr int kNoOpeningBrace = 400;      // the expression block
constexpr int kNoClosingBrace = 401;
constexpr int kNoExpressionBlock = 402;
constexpr const char* kExpressionKeyword = "SiltingUpExpressions";
// The longest line the section's readers keep; the rest of a longer line is skipped.
constexpr size_t kSectionLineLimit = 2400;

// Every message of SubbasinError ends with this text; its last line describes the gap filling in
// ReadSubbasinTable, so the two have to change together.
const char* const kSubbasinHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\n"
    "give at least the first and the last subbasin code with their parameters;\n"
    "a subbasin code left out takes the parameters of the code listed before it.";

// One line without its line end; false at the end of the file with nothing read.
bool ReadSectionLine(FILE* file, std::string& line) {
  line.clear();
  // A missing file counts as the end of the file, so the callers' loops stop and go on to their
  // own error messages.
  if (file == nullptr) return false;
  int ch = 0;
  bool any = false;
  while ((ch = std::fgetc(file)) != EOF) {
    any = true;
    if (ch == '\n') break;
    // Characters beyond the limit are still consumed, so the next call starts at the next line and
    // not in the middle of this one.
    if (line.size() < kSectionLineLimit) line.push_back(char(ch));
  }
  // A line ended by CR LF still holds its carriage return here, which would otherwise stay at the
  // end of names and expressions.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A blank line returns true with an empty string; callers tell it from the end of the file by
  // the return value alone.
  return any;
}

bool IsSectionBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string AfterLeadingBlanks(const std::string& text) {
  size_t k = 0;
  while (k < text.size() && IsSectionBlank(text[k])) ++k;
  // For text of blanks only, k equals the size and substr gives an empty string, which the callers
  // use as their test for a blank line.
  return text.substr(k);
}

// Skips the rest of the current line.
void SkipSectionLine(FILE* file) {
  int ch = 0;
  while ((ch = std::fgetc(file)) != EOF && ch != '\n') {
  }
}

}  // namespace

// Builds the module in a fixed order: input grids, section, own grids, then the built flag. In the
// routing-only or switched-off case only the control file is closed, built stays false and the
// step does nothing. The inner handler releases what was already taken; the outer one turns the
// failure into the code the caller receives.
siltingupclass::siltingupclass(int32_t& result, DiagStream* diag, const std::string& sectionName,
                               const RunContext& context, statistics_registry_entry* registry,
                               int32_t registryCapacity) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  if (routingOnly) flowControl = 0;
  if (flowControl == 0) {
    CloseFileOrFail(controlFile, diag, controlFileName);
    return;
  }
  try {
    *diag << "file "
          << "siltingup"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    RegionsKnown();
    // Tested before any grid is taken or the section is read, so a conflict ends the construction
    // with nothing but the control file to release.
    if (FindGrid("GlacierizedCells", true) > 0 || FindGrid("GlacierCodes", true) > 0) {
      throw Fatal(diag, kGlacierConflict,
                  "error: Silting-Up module cannot be used when glacier model is active. Remove grids for "
                  "glacier codes and glaciated cell fractions from the grid list");
    }
    layerCount = 1;
    // The number of layers comes from the first entry of the multilayer table and holds for the
    // whole grid; without such entries it stays 1. It has to be known before TakeInputGrids, which
    // links one set of land use grids per layer.
    if (multilayerLanduseTable != nullptr && multilayerLanduseTable[0].code >= 1) {
      layerCount = multilayerLanduseTable[1].layer_count;
    }
    TakeInputGrids();
    // The section must be read before RegisterOwnGrids, which needs the output names and readGrids
    // from it.
    ReadSection();
    CloseFileOrFail(controlFile, diag, controlFileName);
    RegisterOwnGrids(registry, registryCapacity);
    landuseCount = landuseTable != nullptr ? landuseTable[0].code() : 0;
    soilCount = soilTable != nullptr ? soilTable[0].code : 0;
    // Set last: CalcSiltingUp and FlushBuffers use the statistic tables without a null test and
    // rely on this flag instead.
    built = true;
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the grids and
    // statistics made so far are released here.
    FreeOwn();
    throw;
  }
} catch (...) {
  // When this handler runs, the members and the base class are already destroyed; it may use the
  // parameters, such as result, but no member.
  throw ConstructionFailureCode(result);
}

// May follow DeleteModule, which has then already released everything; FreeOwn resets what it
// frees, so the second call finds nothing to do.
siltingupclass::~siltingupclass() {
  FreeOwn();
}

// Takes pointers to grids that others hold in the grid list. They are only borrowed: FreeOwn frees
// none of them.
void siltingupclass::TakeInputGrids() {
  const auto grid = [&](const std::string& identifier) { return gridList[RequireGrid(identifier)].grid; };
  elevationGrid = grid("[elevation_model]");
  LinkLanduseLayerGrids(layerCount, kVegetationGrids);
  soilTypes = grid("soil_types");
  surfaceStorage = grid("SurfStorSiltingUp");
  // Required only with response units; otherwise both pointers stay null, and the step tests the
  // same mode before it uses them.
  if (responseUnitMode != 0) {
    responseUnits = grid("HydrologicResponseUnits");
    masterResponseUnits = grid("MasterHydrologicResponseUnits");
  }
}

// Reads the values strictly in the order in which they stand in the section. There are no keys
// before the expression block, so a new value or a changed order here changes the format of the
// control file.
void siltingupclass::ReadSection() {
  ReadMethodLine();
  ReadStatisticsName(runoffStatisticName, "name of the statistics for direct runoff from silting up model (QDSU) ");
  const char* labels[kOwnGrids][2] = {
      {"name of the silting-up-disposition-grid, ", "Writegrid for silting-up-disposition-grid, "},
      {"name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, "},
      {"name of the EKIN-grid, ", "Writegrid for EKIN-grid, "},
      {"name of the TSBB-grid, ", "Writegrid for TSBB-grid, "},
      {"name of the QDSU-grid, ", "Writegrid for QDSU-grid, "},
  };
  // The labels stand in the order of the OwnGrid enumeration, since k selects both the label and
  // the name; a new grid needs its row at the same place.
  for (int32_t k = 0; k < kOwnGrids; ++k) ReadOutputName(gridNames[k], labels[k][0], labels[k][1]);
  ReadSubbasinTable();
  if (controlFile == nullptr || std::fscanf(controlFile, "%d", &readGrids) != 1) {
    throw Fatal(diag, error_code::kParameterOutOfRange,
                "\n-----------------error------------\nerror reading readgrid-Parameter for ", name,
                "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block");
  }
  // The scan stops right after the number; dropping the rest of its line, remarks included, lets
  // the next reader start at a fresh line.
  SkipSectionLine(controlFile);
  // Methods 1 and 3 read no parameters: method 1 computes with the defaults of
  // SiltingUpParameters, method 3 with its expressions.
  if (method == 2) {
    std::string rest;
    double* values[] = {&parameters.A, &parameters.B, &parameters.C, &parameters.D,
                        &parameters.E, &parameters.F, &parameters.G, &parameters.H};
    const char* names[] = {"parameter A for method 2 (I_0) ",   "parameter B for method 2 (I_inf) ",
                           "parameter C for method 2 (I_inf) ", "parameter D for method 2 (I_inf) ",
                           "parameter E for method 2 (C_v) ",   "parameter F for method 2 (C_v) ",
                           "parameter G for method 2 (C_v) ",   "parameter H for method 2 (C_v) "};
    for (int32_t k = 0; k < 8; ++k) ReadValue(controlFile, "%lf", values[k], names[k], rest);
  }
  if (method == 3) ReadExpressions();
}

// Accepts two layouts, told apart by the first word. A whole number is the method, and the
// statistics name follows as a separate entry: "2" gives method 2. Anything else is taken as the
// file name and code of the disposition statistic, with method 1: "sdisp.dat 5" gives the file
// sdisp.dat and the code 5.
void siltingupclass::ReadMethodLine() {
  const char* statisticsLabel = "name of the statistics for silting disposition SDISP ";
  std::string line;
  // Blank lines before the values are skipped, as the scanf readers of the other values do.
  bool read = false;
  while ((read = ReadSectionLine(controlFile, line)) && AfterLeadingBlanks(line).empty()) {
  }
  const std::string text = AfterLeadingBlanks(line);
  char* end = nullptr;
  const long value = read ? std::strtol(text.c_str(), &end, 10) : 0;
  // The number must end at a blank or at the end of the line. A file name that begins with digits,
  // such as "2abc.dat 5", stops the conversion at "a" and is therefore read as a name.
  const bool integerFirst = read && end != text.c_str() && (*end == '\0' || IsSectionBlank(*end));
  if (integerFirst) {
    if (value < 1 || value > 3) {
      ControlFileError("method of the silting-up model (1, 2 or 3) ", name);
    }
    method = int32_t(value);
    ReadStatisticsName(dispositionStatisticName, statisticsLabel);
    return;
  }
  method = 1;
  // The buffer has room for kFileNameLimit characters and the terminating zero; the width in the
  // scan format below must not exceed that limit.
  std::vector<char> file(kFileNameLimit + 1, '\0');
  int32_t code = 0;
  if (!read || std::sscanf(text.c_str(), "%2400s%d", file.data(), &code) != 2) {
    ControlFileError(statisticsLabel, name);
  }
  dispositionStatisticName.file = file.data();
  dispositionStatisticName.code = code;
}

void siltingupclass::SubbasinError(const std::string& what) const {
  throw Fatal(diag, error_code::kParameterOutOfRange, "\n-----------------error------------\n", what,
              kSubbasinHelp);
}

// Reads a line of subbasin codes and then one minimum rain pause per listed code, and stores the
// pauses by zone position. With the zone codes 1, 3, 7, 9, the listed codes 1, 7, 9 and the pauses
// 0.5, 1, 2, code 3 takes 0.5 from code 1, so positions 1 to 4 hold 0.5, 0.5, 1, 2.
void siltingupclass::ReadSubbasinTable() {
  // Index 0 is unused; -1 marks a position that has not been listed and lets the filling loop
  // below find the gaps.
  subbasinCodes.assign(size_t(zoneCount) + 1, -1);
  minimumRainPause.assign(size_t(zoneCount) + 1, 0);
  if (zoneCount < 1) return;
  // The first and the last entry serve as the smallest and the largest code, which requires the
  // zone table to be in ascending order of codes.
  const int32_t smallest = int32_t(zoneTable[1].zoneCode);
  const int32_t largest = int32_t(zoneTable[zoneCount].zoneCode);
  std::vector<int32_t> listed;  // positions in the order read
  int32_t previous = 0;
  for (;;) {
    int32_t code = 0;
    // The codes stand on one line: a line that ends before the largest code of the zone grid
    // leaves that code without parameters.
    if (!listed.empty() && LineEndsHere(controlFile)) {
      SubbasinError(ZoneCodeInGrid(largest) + ", but the code line of the subbasin parameters of " + name +
                    " (in " + controlFileName + ") ends with the code " +
                    std::to_string(int32_t(zoneTable[listed.back()].zoneCode)) +
                    "; expected the codes up to the largest code " + std::to_string(largest) + " of the zone grid");
    }
    if (std::fscanf(controlFile, "%d", &code) != 1) {
      SubbasinError("error reading code[" + std::to_string(listed.size() + 1) + "] for " + name);
    }
    // The order of the tests matters: the code is checked against the range of zoneLookup before
    // it is used as an index, and the position found is checked before zoneTable is read with it.
    const bool known = code >= 1 && code <= highestZoneCode && zoneLookup[code] >= 1 &&
                       zoneLookup[code] <= zoneCount && int32_t(zoneTable[zoneLookup[code]].zoneCode) == code;
    if (!known) {
      SubbasinError("error! there is no code " + std::to_string(code) + " (from " + controlFileName +
                    ") for a subbasin in " + name + ": the zone grid " + ZoneGridFileName() + " holds no such code");
    }
    const int32_t position = zoneLookup[code];
    // The first code must be the smallest, so that every position has values of its own or of the
    // code listed before it; the codes ascend.
    if ((previous == 0 && code != smallest) || (previous != 0 && position <= previous)) {
      SubbasinError("error reading code[" + std::to_string(code) + "] for " + name +
                    ": the codes must ascend from the smallest subbasin code " + std::to_string(smallest));
    }
    subbasinCodes[position] = code;
    previous = position;
    listed.push_back(position);
    // The largest code ends the list, so the next number read is already the first rain pause.
    if (code == largest) break;
  }
  // The pauses are assigned in the order in which the codes were read. The scan passes over line
  // ends, so they may spread over several lines.
  for (int32_t position : listed) {
    double pause = 0;
    if (std::fscanf(controlFile, "%lf", &pause) != 1) {
      SubbasinError("error reading RainPause[" + std::to_string(subbasinCodes[position]) + "] for " + name +
                    " (minimum rainpause)");
    }
    minimumRainPause[position] = pause;
  }
  // Starts at 2 because position 1 is listed in any accepted table. Going upward carries a value
  // across several gaps in a row; subbasinCodes keeps its -1 there.
  for (int32_t p = 2; p <= zoneCount; ++p) {
    if (subbasinCodes[p] == -1) minimumRainPause[p] = minimumRainPause[p - 1];
  }
  SkipSectionLine(controlFile);
}

// Finds the keyword line, collects the text between the braces and splits it at the semicolons
// into expressions without blanks. It also finds where the step has to split their evaluation.
// Lines before the keyword are passed over.
void siltingupclass::ReadExpressions() {
  const std::string quotedFile = "\"" + controlFileName + "\"";
  std::string line;
  bool found = false;
  while (ReadSectionLine(controlFile, line)) {
    // A search that may only match at position 0: the keyword must begin the line, apart from
    // blanks, while text may follow it.
    if (AfterLeadingBlanks(line).rfind(kExpressionKeyword, 0) == 0) {
      found = true;
      break;
    }
  }
  if (!found) {
    throw Fatal(diag, kNoExpressionBlock, "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file ",
                quotedFile);
  }
  const auto noOpening = [&]() {
    return Fatal(diag, kNoOpeningBrace, "error looking for opening bracket \"{\" after \"", kExpressionKeyword,
                 "\" in control file ", quotedFile);
  };
  // The opening brace may stand on the keyword's line or after blank lines; any other text in
  // between is an error.
  std::string rest = AfterLeadingBlanks(AfterLeadingBlanks(line).substr(std::strlen(kExpressionKeyword)));
  while (rest.empty()) {
    if (!ReadSectionLine(controlFile, line)) throw noOpening();
    rest = AfterLeadingBlanks(line);
  }
  if (rest[0] != '{') throw noOpening();
  std::string text = rest.substr(1);
  // Bounded: a block without its closing brace ends at the end of the file.
  while (text.find('}') == std::string::npos) {
    if (!ReadSectionLine(controlFile, line)) {
      throw Fatal(diag, kNoClosingBrace, "error looking for closing bracket \"}\" after \"", kExpressionKeyword,
                  "\" in control file ", quotedFile);
    }
    // The line break is kept as a separator and removed later with the other blanks, so an
    // expression may run over several lines.
    text += "\n" + line;
  }
  // Text behind the closing brace does not belong to the block and is dropped.
  text.erase(text.find('}'));
  expressions.clear();
  size_t start = 0;
  // Each expression is closed by a semicolon; what stands after the last one is not taken as an
  // expression. Empty ones, as from ";;", are left out.
  for (size_t end = text.find(';'); end != std::string::npos; start = end + 1, end = text.find(';', start)) {
    std::string expression;
    for (size_t k = start; k < end; ++k) {
      if (!IsSectionBlank(text[k])) expression.push_back(text[k]);
    }
    if (!expression.empty()) expressions.push_back(expression);
  }
  // Without an expression holding "V=" the index equals the count: the step then evaluates all
  // expressions in its first part and none in its second. In "X=65;Y=12;Z=0.1;W=20;V=X;" the index
  // is 4, so four expressions run before the energy is updated and one after it. The search relies
  // on the blanks having been removed.
  capacityExpression = expressions.size();
  for (size_t k = 0; k < expressions.size(); ++k) {
    if (expressions[k].find("V=") != std::string::npos) {
      capacityExpression = k;
      break;
    }
  }
}

// Finds a grid list entry for each own grid, fills the grid from its file or with zeros, registers
// it and then creates the two statistics.
void siltingupclass::RegisterOwnGrids(statistics_registry_entry* registry, int32_t capacity) {
  const char* identifiers[kOwnGrids] = {"SiltingUpDisposition", "RainPause", "KineticEnergy",
                                        "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp"};
  int32_t next = FirstFreeGridEntry(1);
  for (int32_t k = 0; k < kOwnGrids; ++k) {
    // An index of 0 means that the list is full; a 0 from the search before the loop ends in the
    // same error.
    const int32_t index = next > 0 ? FirstFreeGridEntry(next) : 0;
    if (index == 0) {
      throw Fatal(diag, error_code::kGridListFull, "no free grid left, allowed number of grids is (contact the author)",
                  1000, "!");
    }
    next = index + 1;
    // With readGrids 1 the states of an earlier run are loaded. The runoff is no state, each step
    // computes it anew, so it begins at 0 in either case.
    if (readGrids == 1 && k != kRunoff) {
      ReadGrid(gridNames[k].file, grids[k], 0, true, false, 0, false);
    } else {
      // Only the rows of this process are allocated; FreeOwn has to free with the same row and
      // column bounds.
      grids[k] = matrix(firstRow, lastRow, 1, ncols, nrows);
      for (int32_t r = firstRow; r <= lastRow; ++r) {
        for (int32_t c = 1; c <= ncols; ++c) grids[k][r][c] = zoneGrid[r][c] == nodata ? nodata : 0;
      }
    }
    // Noted before the registration, so FreeOwn also finds this entry when a later grid of the
    // loop fails.
    gridIndex[k] = index;
    RegisterGrid(index, gridNames[k].file, grids[k], nullptr, 1, identifiers[k], gridNames[k].code, firstRow,
                 lastRow);
  }
  dispositionStatistic = MakeStatistic(dispositionStatisticName.file, dispositionStatisticName.code, 5,
                                       "Silting_up_disposition_", name, registry, capacity);
  runoffStatistic = MakeStatistic(runoffStatisticName.file, runoffStatisticName.code, 5,
                                  "Direct_Discharge_Silting_Up", name, registry, capacity);
}

// Lets the base class set up the tracers, then adds for each tracer the source of the arriving
// concentration and a registered grid for the water going on to the soil. Failures of this second
// part are returned in status and not thrown.
void siltingupclass::InitTracers(int32_t& status, int32_t count, tracer_entry* table,
                                 statistics_registry_entry* registry, int32_t capacity) {
  status = 0;
  if (flowControl == 0) return;
  InitTracersFromOptionalState(status, count, table, registry, capacity,
                               "the concentration of the sealed surface");
  if (status != 0 || tracerCount <= 0) return;
  try {
    const size_t rows = static_cast<size_t>(tracerCount) + 1;
    // Indexed by tracer number from 1; element 0 stays null.
    soilConcentration.assign(rows, nullptr);
    soilConcentrationIndex.assign(rows, 0);
    surfaceWaterConcentration.assign(rows, nullptr);
    // Makes the next step look up the surface routing's concentration grids again, since the
    // vector has just been refilled with null pointers.
    surfaceWaterLinked = false;
    for (int32_t i = 1; i <= tracerCount; ++i) {
      const std::string head = "concflux_tracer_" + std::to_string(i) + "_";
      // The water on the surface: that of the later of the interception and the snow.
      const std::string first = head + (interceptionBeforeSnow ? "snow_model" : "interception_model");
      const std::string second = head + (interceptionBeforeSnow ? "interception_model" : "snow_model");
      tracerGrids[i].inflowGrid =
          gridList[RequireOneOfFourGrids(first, second, head + "irrigation", head + "input")].grid;
      // Unlike the module's own grids this one spans all rows 1 to nrows, and FreeSoilTracerGrids
      // frees it with these bounds. Rows outside this process get nodata.
      double** grid = matrix(1, nrows, 1, ncols, nrows);
      for (int32_t r = 1; r <= nrows; ++r) {
        if (grid[r] == nullptr) continue;
        for (int32_t c = 1; c <= ncols; ++c) {
          grid[r][c] = r >= firstRow && r <= lastRow && zoneGrid[r] != nullptr && zoneGrid[r][c] != nodata
                           ? 0
                           : nodata;
        }
      }
      const std::string identifier = "concsoil_tracer_" + std::to_string(i) + "_" + name;
      const int32_t index = NextFreeGridEntry(1);
      soilConcentration[size_t(i)] = grid;
      soilConcentrationIndex[size_t(i)] = index;
      RegisterGrid(index, identifier, grid, nullptr, 1, identifier, 0, 1, nrows);
    }
  } catch (int code) {
    // Grids made for earlier tracers stay in the vectors after a failure; FreeTracers releases
    // them.
    status = code;
  } catch (...) {
    status = error_code::kConstructionFailed;
  }
}

// Runs over the size of its own vectors and not over tracerCount, so it also works after a partial
// setup and does nothing when called again.
void siltingupclass::FreeSoilTracerGrids() {
  for (size_t i = 1; i < soilConcentration.size(); ++i) {
    if (soilConcentrationIndex[i] > 0 && gridList != nullptr) ReleaseGrid(soilConcentrationIndex[i]);
    free_matrix(soilConcentration[i], 1, nrows, 1, ncols);
  }
  soilConcentration.clear();
  soilConcentrationIndex.clear();
  // These pointers belong to the surface routing; they are forgotten here, not freed.
  surfaceWaterConcentration.clear();
}

void siltingupclass::FreeTracers() {
  if (flowControl == 0) return;
  FreeSoilTracerGrids();
  teilmodellklasse::FreeTracers();
}

void siltingupclass::FlushBuffers() {
  if (flowControl == 0 || !built) return;
  dispositionStatistic.table->Flush();
  runoffStatistic.table->Flush();
  // The second bound covers a tracer count that is set while the grid entries are not there yet or
  // are already gone.
  for (int32_t i = 1; i <= tracerCount && i < int32_t(tracerGrids.size()); ++i) {
    if (tracerGrids[i].statistic != nullptr) tracerGrids[i].statistic->Flush();
  }
}

// Releases everything the module itself made. It is called from the failed constructor, from
// DeleteModule and from the destructor, so each resource is tested first and reset afterwards.
void siltingupclass::FreeOwn() {
  // Still open when the construction failed before the section was read to its end.
  if (controlFile != nullptr) {
    std::fclose(controlFile);
    controlFile = nullptr;
  }
  for (Statistic* statistic : {&dispositionStatistic, &runoffStatistic}) {
    if (statistic->table) {
      statistic->table->Free();
      statistic->table.reset();
    }
    statistic->zones.clear();
  }
  for (int32_t k = 0; k < kOwnGrids; ++k) {
    if (grids[k] != nullptr) free_matrix(grids[k], firstRow, lastRow, 1, ncols);
    if (gridIndex[k] > 0 && gridList != nullptr) ReleaseGrid(gridIndex[k]);
    grids[k] = nullptr;
    gridIndex[k] = 0;
  }
  minimumRainPause.clear();
  subbasinCodes.clear();
  expressions.clear();
  // Only the lists of pointers are emptied; the land use and cover grids behind them are not freed
  // here.
  landuseGrids.clear();
  coverageGrids.clear();
  built = false;
}

// The own grids go first, while the bounds and the grid list of the base class are still there for
// FreeOwn.
void siltingupclass::DeleteModule() {
  if (flowControl > 0) FreeOwn();
  modelobject::DeleteModule();
}

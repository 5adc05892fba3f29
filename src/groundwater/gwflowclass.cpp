// Groundwater flow: construction from "[groundwater_flow]", "[groundwater_tuning]" and "[lake_model]",
// the input grids, the own grids with their start values, the setters and the release.
#include "groundwater/gwflowclass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fatal.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "framework/diagstream.h"
#include "framework/grid_value_check.h"
#include "parallel/communicator.h"
#include "tables/soil_table_entry.h"

namespace {

constexpr const char* kPondForLakes =
    "\n=======================================\n!!!! ERROR !!!! \n\nError in initialization method for "
    "[lake_model].\npond_use must be set in groundwater_flow\nfor using the [lake_model]\n\n"
    "=======================================\n";
constexpr const char* kLakeWithoutPond =
    "\n=======================================\n!!!! ERROR !!!! \n\n\nLAKE-grid was found, but no POND-Grid. "
    "For using lakes,\nboth grids must be present.\n\n=======================================\n";

std::string Numbered(const char* word, int32_t l) {
  return word + std::to_string(l);
}

// The rest of the current line, its line end included.
void SkipLine(FILE* file) {
  // Held as int, not char, so that EOF stays distinct from every byte the file can contain; a last
  // line without a line end stops the loop as well.
  int ch = 0;
  while ((ch = std::fgetc(file)) != EOF && ch != '\n') {
  }
}

}  // namespace

gwflowclass::gwflowclass(int32_t& result, DiagStream* diagStream, const std::string& sectionName,
                         const RunContext& context, statistics_registry_entry*, int32_t,
                         irrigation_table_entry* table, const ZoneSet* zones) try
    : teilmodellklasse(diagStream, sectionName, context, true, zones) {
  // The inner handler frees the grids because the destructor does not run for an object whose
  // constructor throws. It cannot be left to the outer handler: by then the members, layers among
  // them, are already destroyed.
  result = 0;
  irrigationTable = table;
  try {
    Build();
  } catch (...) {
    FreeOwnGrids();
    throw;
  }
} catch (...) {
  // Exceptions of the base class constructor arrive here as well. No member may be touched any
  // more; result is a reference to the caller's variable and still valid.
  throw ConstructionFailureCode(result);
}

// Sets up the module as the public constructor does, but leaves irrigationTable as the base class
// set it.
gwflowclass::gwflowclass(KeepActive, int32_t& result, DiagStream* diagStream, const std::string& sectionName,
                         const RunContext& context, const ZoneSet* zones) try
    : teilmodellklasse(diagStream, sectionName, context, true, zones) {
  result = 0;
  try {
    Build();
  } catch (...) {
    FreeOwnGrids();
    throw;
  }
} catch (...) {
  throw ConstructionFailureCode(result);
}

gwflowclass::~gwflowclass() {
  // May follow a DeleteModule that has already freed the grids: layers is then empty and
  // controlFile null, so neither is released twice.
  FreeOwnGrids();
}

void gwflowclass::Build() {
  // These defaults come before the early returns, so a module that is switched off has them too.
  frozenDepthScaling = 1.0;
  permafrostEntry = -1;
  frozenSoilEntry = -1;
  pondEntry = -1;
  // Returns without touching controlFile; if it is open, FreeOwnGrids closes it.
  if (zoneGrid == nullptr && flowControl == 0) return;  // built without zones, or switched off
  if (routingOnly || responseUnitMode != 0) flowControl = 0;
  if (flowControl == 0) {
    CloseFileOrFail(controlFile, diag, controlFileName);
    return;
  }
  RegionsKnown();
  *diag << "DEBUG: file gwflow, compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";

  // The order of these steps matters. ReadSection needs the control file that is already open and
  // sizes layers, which TakeInputGrids fills with pointers. ReadTuning and ReadLakeModelSection
  // open the file again by name, so it is closed in between.
  ReadSection();
  CloseFileOrFail(controlFile, diag, controlFileName);
  ReadTuning();
  TakeInputGrids();
  // Has to run before CheckAquiferData, which then judges the soil depths put into layer 1 instead
  // of the values that came with the grid, and before MakeOwnGrids, which derives transmissivities
  // and upper limits from the thickness.
  SetSoilDepthAsLayerOneThickness();
  CheckAquiferData();
  MakeOwnGrids();
  CreateControlPointFile();
  ReadLakeModelSection("[lake_model]");
}

// --- the sections ---

void gwflowclass::ReadSection() {
  // Scratch text for the read helpers. The reads below follow the order of the entries in the
  // section, so none can be moved alone.
  std::string rest;
  ReadValue(controlFile, "%d", &method, "method in ", rest);
  ReadValue(controlFile, "%d", &maxiter, "maxiter in ", rest);
  ReadValue(controlFile, "%lf", &maxerror_allowed, "maxerror_allowed in ", rest);
  ReadValue(controlFile, "%lf", &alpha, "alpha in ", rest);
  ReadValue(controlFile, "%lf", &sorParameter, "sor-parameter in ", rest);
  // A factor of 1.2 is used as given, with adaptiveRelaxation 0; a factor of 0 or -1 turns
  // adaptive relaxation on, and MakeLayerGrids then creates iterateHead as well.
  adaptiveRelaxation = sorParameter <= 0 ? 1 : 0;
  ReadValue(controlFile, "%d", &readGrids, "grid read parameter in ", rest);
  ReadValue(controlFile, "%d", &layerCount, "number of layers in ", rest);
  // Every layer has its grids and solvers: a model without one has nothing to compute.
  if (layerCount < 1) ControlFileError("number of layers in ", name);
  ReadValuePair(controlFile, "%d%d", &controlRow, &controlColumn,
                "control_row/column for control point fluxes in ", rest);
  ReadText(controlFile, controlPointFile, "name of the control point file  ", rest);
  AddDefaultPath(defaultOutputDirectory, controlPointFile);

  // Row 0 passes and means that there is no control point. With 50 rows, 50 is the last row
  // accepted, while 51 and -1 end the construction.
  if (controlRow < 0 || controlRow > nrows) {
    throw Fatal(diag, error_code::kControlPointRow, "in modul ", name, ":\nrow index (", controlRow,
                ") for output-cell must be between 1 and ", nrows, " (Input as row col) or 0 0 ");
  }
  // A control row needs a column of the grid: column 0 would be read as the cell before column 1.
  if (controlColumn < 0 || controlColumn > ncols || (controlRow >= 1 && controlColumn == 0)) {
    throw Fatal(diag, error_code::kControlPointColumn, "in modul ", name, ":\ncolumn index (", controlColumn,
                ") for output-cell must be between 1 and ", ncols, " (Input as row col) ");
  }
  ReadPondFlag();
  ReadLayerFiles();
}

void gwflowclass::ReadPondFlag() {
  // The flag is optional, so its place is remembered before one character is taken as a trial. If
  // that is neither 0 nor 1, the file goes back here and ReadLayerFiles reads the same character
  // as part of its first entry.
  const long position = std::ftell(controlFile);
  const int flag = std::fgetc(controlFile);
  const std::string prefix = "in modul " + name + ": ";
  pondEntry = -1;
  pondGridFound = 0;
  if (flag == '1') {
    // Stays 1 even when the grid turns out to be missing; pondGridFound and pondEntry tell that
    // case apart. ReadLakeModelSection tests this flag first and then looks for the grid itself.
    usePondFlag = 1;
    SkipLine(controlFile);
    const int32_t index = FindGrid("ponding_storage", true);
    if (index > 0) {
      pondEntry = index;
      pondGrid = gridList[index].grid;
      pondGridFound = 1;
      Report(diag, "INFO: ", prefix,
             "Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model");
    } else {
      Report(diag, "INFO: ", prefix,
             "Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be used in GW-Model");
    }
  } else if (flag == '0') {
    usePondFlag = 0;
    SkipLine(controlFile);
    Report(diag, "INFO: ", prefix, "Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model");
  } else {
    usePondFlag = 0;
    std::fseek(controlFile, position, SEEK_SET);
    Report(diag, "INFO: ", prefix, "no POND-Grid will be used because Use-Pond-Flag is not present");
  }
}

void gwflowclass::ReadLayerFiles() {
  // Layers count from 1, so element 0 is an unused blank. The vector must not be resized while the
  // module works: MakeStartHeads and PumpingRate identify a layer by its address in it.
  layers.assign(static_cast<size_t>(layerCount) + 1, AquiferLayer{});
  std::string rest;
  // Each layer contributes four pairs of a file name and a write code, in this order: heads, x
  // flows, y flows, balances. The name for the start heads is not an entry of its own but derived
  // from the head file.
  for (int32_t l = 1; l <= layerCount; ++l) {
    AquiferLayer& layer = layers[l];
    ReadText(controlFile, layer.headFile, "name of grid with hydraulic heads in ", rest);
    ReadValue(controlFile, "%d", &layer.headCode, "Writegrid (hydraulic heads) in ", rest);
    ReadText(controlFile, layer.flowXFile, "name of grid with x-transmissivities in ", rest);
    ReadValue(controlFile, "%d", &layer.flowXCode, "Writegrid x-transmissivities in ", rest);
    ReadText(controlFile, layer.flowYFile, "name of grid with y-transmissivities in ", rest);
    ReadValue(controlFile, "%d", &layer.flowYCode, "Writegrid y-transmissivities in ", rest);
    ReadText(controlFile, layer.balanceFile, "name of grid with balances in ", rest);
    ReadValue(controlFile, "%d", &layer.balanceCode, "Writegrid balances in ", rest);
    layer.startHeadFile = StartHeadFileName(layer.headFile);
  }
}

// "head1.grd" becomes "head1_old.grd", and "head1" without a dot becomes "head1_old".
std::string gwflowclass::StartHeadFileName(const std::string& headFile) {
  const size_t dot = headFile.rfind('.');
  if (dot == std::string::npos) return headFile + "_old";
  return headFile.substr(0, dot) + "_old" + headFile.substr(dot);
}

// Takes what follows the first equals sign, or the whole line without one. "frozenDepthScaling =
// 0.5" gives 0.5, and text after the number is ignored. With nothing after the sign the value
// before is kept.
double gwflowclass::TuningValue(const std::string& line, double before) {
  const size_t equals = line.find('=');
  const std::string text = equals == std::string::npos ? line : line.substr(equals + 1);
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return before;
  const char* begin = text.c_str() + start;
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  // Text that does not start with a number gives 0, not the value before: "frozenDepthScaling =
  // abc" sets 0. A line with the bare name and no equals sign does the same.
  return end == begin ? 0.0 : value;
}

void gwflowclass::ReadTuning() {
  controlFile = std::fopen(controlFileName.c_str(), "rt");
  if (controlFile == nullptr) throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
  // The section is optional: without it frozenDepthScaling keeps the 1.0 that Build set.
  if (FindSection("[groundwater_tuning]", false) != 0) {
    char line[2401];
    while (std::fgets(line, sizeof line, controlFile) != nullptr) {
      const size_t length = std::strlen(line);
      // A last line without its line end is not used.
      if ((length == 0 || line[length - 1] != '\n') && std::feof(controlFile)) break;
      // Skips the indentation, so that a line of blanks and tabs also counts as empty and ends the
      // section below.
      const char* text = line + std::strspn(line, " \t");
      if (std::strcmp(text, "\n") == 0 || std::strcmp(text, "\r\n") == 0) break;
      // The name may stand anywhere in the line. When several lines carry it, the last one with a
      // value wins, as each call passes on the result so far.
      if (std::strstr(text, "frozenDepthScaling") != nullptr) frozenDepthScaling = TuningValue(text, frozenDepthScaling);
    }
  }
  // The pointer is cleared before the result is judged. Otherwise the throw would lead to
  // FreeOwnGrids closing the same file a second time.
  const int closed = std::fclose(controlFile);
  controlFile = nullptr;
  if (closed != 0) {
    throw Fatal(diag, error_code::kFileClose, "control file \"", controlFileName, "\" cannot be closed");
  }
}

// Virtual, but called from Build during construction, so that call runs this version even for an
// object of a derived class. An override takes effect only in calls made after construction.
void gwflowclass::ReadLakeModelSection(const std::string& section) {
  // Without lake codes the section is not even looked for, and lakeFlowControl keeps its initial
  // 0.
  if (FindGrid("lake_codes", true) <= 0) {
    Report(diag, "INFO: ", "no LAKE-grid was found in ", name, "\nLake modelling is switched off for ", name,
           ".\n");
    return;
  }
  controlFile = std::fopen(controlFileName.c_str(), "r");
  if (controlFile == nullptr) throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
  FindSection(section, true);
  std::string rest;
  ReadValue(controlFile, "%d", &lakeFlowControl, "flow control parameter for ", rest);
  if (responseUnitMode != 0) lakeFlowControl = 0;
  if (lakeFlowControl == 0) {
    CloseFileOrFail(controlFile, diag, controlFileName);
    return;
  }
  // Lakes need the pond flag that ReadPondFlag stored. The file is closed and its pointer cleared
  // first, so the clean-up after the throw finds nothing left to close.
  if (usePondFlag == 0) {
    std::fclose(controlFile);
    controlFile = nullptr;
    throw Fatal(diag, error_code::kGroundwaterLakeSetUp, kPondForLakes);
  }
  ReadValue(controlFile, "%d", &lakeInitialisation, "initialization method for ", rest);
  const int closed = std::fclose(controlFile);
  controlFile = nullptr;
  if (closed != 0) {
    throw Fatal(diag, error_code::kFileClose, "error closing ", controlFileName,
                "after reading initialization method for [lake_model]");
  }
  lakeCodes = gridList[RequireGrid("lake_codes")].grid;
  // The flag being 1 does not prove that the grid exists, because ReadPondFlag merely reports a
  // missing one. For lakes the absence is an error.
  const int32_t pond = FindGrid("ponding_storage", true);
  if (pond <= 0) throw Fatal(diag, error_code::kInputFileOpen, kLakeWithoutPond);
  pondEntry = pond;
  pondGrid = gridList[pond].grid;
  if (lakeInitialisation != 1 && lakeInitialisation != 2) {
    throw Fatal(diag, error_code::kGroundwaterLakeSetUp,
                "\n=======================================\n!!!! ERROR !!!! \n\n Error in initialization method "
                "for [lake_model].\nLake initialization method (",
                lakeInitialisation,
                ") not valid.\nAllowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\nIn "
                "either case, theta_soil will be set to saturation,\nif the cell is marked as lake and POND is > "
                "0. Also, the groudwater level\nwill be set to 0.\n\n=======================================\n");
  }
}

// --- input grids ---

void gwflowclass::TakeInputGrids() {
  // Two kinds of look-up: required uses the index from RequireGrid without testing it, while
  // present only asks whether a grid exists and leaves the choice to the code below.
  const auto required = [&](const std::string& identifier) { return gridList[RequireGrid(identifier)].grid; };
  const auto present = [&](const std::string& identifier) { return FindGrid(identifier, true) > 0; };

  elevation = required("[elevation_model]");
  groundwaterRecharge = required("groundwater_recharge");
  // The list index is kept next to the pointer for this grid and for baseflow; for most other
  // inputs the pointer alone is stored.
  distanceEntry = RequireGrid("groundwater_distance");
  groundwaterDistance = gridList[distanceEntry].grid;
  soilTypes = required("soil_types");
  baseflowEntry = RequireGrid("baseflow");
  baseflow = gridList[baseflowEntry].grid;
  // When either condition fails, irrigationAmounts stays null, and PumpingRate then returns 0 for
  // every cell.
  if (irrigationTable != nullptr && present("irrigation_amounts")) {
    irrigationAmounts = required("irrigation_amounts");
    irrigationCodes = required("irrigation_codes");
  }
  // RelCellArea serves only as the sign that cell sizes vary; its values are not taken. Without it
  // both pointers stay null and CellDx and CellDy fall back on the uniform cellsize.
  if (present("RelCellArea")) {
    cellSizeX = required("CellSizeX");
    cellSizeY = required("CellSizeY");
  }
  // GlacierizedCells takes precedence over ice_firn. With neither, the fraction counts as 0 and
  // ActiveCell agrees with ValidCell.
  if (present("GlacierizedCells")) {
    glacierFraction = required("GlacierizedCells");
  } else if (present("ice_firn")) {
    glacierFraction = required("ice_firn");
  }
  for (int32_t l = 1; l <= layerCount; ++l) {
    AquiferLayer& layer = layers[l];
    layer.thicknessEntry = RequireGrid(Numbered("aquifer_thickness_", l));
    layer.thickness = gridList[layer.thicknessEntry].grid;
    layer.conductivityX = required(Numbered("gw_k_x_", l));
    layer.conductivityY = required(Numbered("gw_k_y_", l));
    layer.storage = required(Numbered("gw_storage_coeff_", l));
    layer.fixedHead = required(Numbered("gw_boundary_fix_h_", l));
    layer.fixedFlux = required(Numbered("gw_boundary_fix_q_", l));
    // The coefficient belongs to the boundary with the layer below, so of three layers the first
    // two have one and the pointer of the third stays null.
    if (l < layerCount) layer.leakageCoefficient = required(Numbered("gw_kolmation_", l));
  }
  // All three grids must exist for the first variant, which leaves frozenSoilEntry at -1. Only the
  // ThawDepthTMod variant brings a frozen soil grid, and there it is required.
  if (present("PermafrostThawDepth") && present("SnowFreeDaysGrid") && present("ThawCoeffPermaFrost")) {
    permafrostEntry = RequireGrid("PermafrostThawDepth");
    permafrostGrid = gridList[permafrostEntry].grid;
  } else if (present("ThawDepthTMod")) {
    permafrostEntry = RequireGrid("ThawDepthTMod");
    permafrostGrid = gridList[permafrostEntry].grid;
    frozenSoilEntry = RequireGrid("frozenSoilInGroundwater");
    frozenSoilGrid = gridList[frozenSoilEntry].grid;
  }
  if (present("SurfStorSiltingUp") && !present("DirectRunoffSiltingUp")) {
    siltingUpStorage = required("SurfStorSiltingUp");
  }
}

namespace {

// Heads beyond any ground: above the highest or below the deepest ground of the Earth (m a.s.l.).
constexpr double kHighestHead = 9000;
constexpr double kLowestHead = -11000;

// Both limits are allowed heads. The test knows nothing of nodata, so the callers compare with it
// themselves, each in its own sense: a free cell for fixed heads, an error for start heads.
bool HeadWithinGround(double head) {
  return std::isfinite(head) && head >= kLowestHead && head <= kHighestHead;
}

// %g keeps small values readable: 0.0000001 appears as 1e-07, where std::to_string would give
// 0.000000.
std::string ValueText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

void gwflowclass::SetSoilDepthAsLayerOneThickness() {
  // The soil column ends at the depth of its n layers, a soil of fewer repeating its last one.
  const int32_t soilCount = soilTable != nullptr ? soilTable[0].code : 0;
  // The largest layer count among all soils; every soil is summed up to this count, not just to
  // its own.
  int32_t n = 0;
  for (int32_t s = 1; s <= soilCount; ++s) n = std::max(n, soilTable[s].layers_total);
  std::vector<double> depth(static_cast<size_t>(soilCount) + 1, 0.0);
  for (int32_t s = 1; s <= soilCount; ++s) {
    const soil_table_entry& soil = soilTable[s];
    // With n = 5, a soil of three layers of 0.3 m each counts its third layer again for k = 4 and
    // 5 and reaches 1.5 m. A soil without layers keeps depth 0, and its cells are sorted out
    // below.
    for (int32_t k = 1; k <= n && soil.layers_total > 0; ++k) depth[s] += soil.thickness[std::min(k, soil.layers_total)];
  }
  AquiferLayer& top = layers[1];
  const std::string& soilFile = gridList[RequireGrid("soil_types")].fileName.value_or("");
  GridValueCheck unknown(ncols);
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!ValidCell(r, c)) continue;
      const double code = soilTypes[r][c];
      // Written as negated comparisons so that NaN is treated like nodata. The thickness read from
      // the input acts only as a mask here: a value above nodata is replaced by the soil depth,
      // whatever its size.
      if (!(top.thickness[r][c] > nodata) || !(code > nodata)) {
        top.thickness[r][c] = nodata;
        continue;
      }
      const int32_t s = static_cast<int32_t>(code);
      // The comparison of s with code rejects fractions: 3.5 is cut to 3 and differs.
      if (s < 1 || s > soilCount || s != code || soilTable[s].layers_total < 1) {
        // An unknown code under full glacier cover is no error; the cell just gets nodata.
        // Elsewhere the cell is noted and the loop goes on, so the failure is raised after the
        // loop, from the gathered result.
        if (ActiveCell(r, c)) unknown.Note(r, c);
        top.thickness[r][c] = nodata;
        continue;
      }
      top.thickness[r][c] = depth[s];
    }
  }
  if (unknown.Gather(soilTypes)) {
    throw Fatal(diag, error_code::kUnusableGridContent, "in modul ", name, ": grid soil_types (file ", soilFile,
                ") holds the code ", ValueText(unknown.Value()), " at ", unknown.Where(), unknown.Others(),
                ", which the soil table does not have: the depth of layer 1 is not known");
  }
  // The loop wrote own rows only, so the neighbouring processes' rows held here still have the old
  // thickness until this exchange.
  ExchangeHalo(top.thicknessEntry);
}

void gwflowclass::CheckAquiferData() {
  struct Check {
    double** grid;
    std::string identifier;
    bool positive;  // else 0 or more
    bool fraction;  // at most 1 as well
  };
  // The grids in a fixed order, the same on every process: the first one with an unusable cell ends
  // the construction, naming its first such cell in row order.
  for (int32_t l = 1; l <= layerCount; ++l) {
    const AquiferLayer& layer = layers[l];
    // Zero is accepted for thickness and conductivity, but not for storage, which must be above 0
    // and at most 1. The fixed flux is not among the checks.
    std::vector<Check> checks = {{layer.thickness, Numbered("aquifer_thickness_", l), false, false},
                                 {layer.conductivityX, Numbered("gw_k_x_", l), false, false},
                                 {layer.conductivityY, Numbered("gw_k_y_", l), false, false},
                                 {layer.storage, Numbered("gw_storage_coeff_", l), true, true}};
    // The last layer has no leakage coefficient, and its null pointer must not enter the list.
    if (l < layerCount) checks.push_back({layer.leakageCoefficient, Numbered("gw_kolmation_", l), false, false});
    for (const Check& check : checks) {
      GridValueCheck unusable(ncols);
      for (int32_t r = firstRow; r <= lastRow; ++r) {
        for (int32_t c = 1; c <= ncols; ++c) {
          // Cells wholly covered by glacier are skipped, so they may hold unusable values.
          if (!ActiveCell(r, c)) continue;
          const double v = check.grid[r][c];
          const bool usable = v != nodata && std::isfinite(v) && (check.positive ? v > 0 : v >= 0) &&
                              (!check.fraction || v <= 1);
          if (!usable) unusable.Note(r, c);
        }
      }
      // Gather is called for each grid by every process, even one that noted nothing itself; the
      // fixed order of the grids keeps these calls matched.
      if (!unusable.Gather(check.grid)) continue;
      const int32_t entry = FindGrid(check.identifier, true);
      throw Fatal(diag, error_code::kUnusableGridContent, "in modul ", name, ": grid ", check.identifier, " (file ",
                  gridList[entry].fileName.value_or(""), ") of layer ", l, " holds ", ValueText(unusable.Value()),
                  " at ", unusable.Where(), unusable.Others(), "; expected a finite value ",
                  check.positive ? "above 0" : "of 0 or more",
                  check.fraction ? ", at most 1 (the storage coefficient is a fraction of the volume)" : "");
    }
    // A fixed head holds its cell at a level; nodata leaves the cell free.
    GridValueCheck beyond(ncols);
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!ActiveCell(r, c)) continue;
        const double v = layer.fixedHead[r][c];
        if (v != nodata && !HeadWithinGround(v)) beyond.Note(r, c);
      }
    }
    if (beyond.Gather(layer.fixedHead)) {
      const std::string identifier = Numbered("gw_boundary_fix_h_", l);
      const int32_t entry = FindGrid(identifier, true);
      throw Fatal(diag, error_code::kUnusableGridContent, "in modul ", name, ": grid ", identifier, " (file ",
                  gridList[entry].fileName.value_or(""), ") of layer ", l, " holds the fixed head ",
                  ValueText(beyond.Value()), " at ", beyond.Where(), beyond.Others(),
                  "; expected nodata (a free cell) or a head in m a.s.l. from ", kLowestHead, " to ", kHighestHead,
                  " (a head beyond any ground is no level the aquifer can have)");
    }
  }
}

// Serves the heads read from file. Unlike a fixed head, nodata is refused here, since an active
// cell must have a level to start from.
void gwflowclass::CheckStartHeads(int32_t l, double** head, const std::string& file) {
  GridValueCheck unusable(ncols);
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (ActiveCell(r, c) && (head[r][c] == nodata || !HeadWithinGround(head[r][c]))) unusable.Note(r, c);
    }
  }
  if (!unusable.Gather(head)) return;
  throw Fatal(diag, error_code::kUnusableGridContent, "in modul ", name, ": the start heads ", file, " of layer ", l,
              " hold ", ValueText(unusable.Value()), " at ", unusable.Where(), unusable.Others(),
              ", a cell of the aquifer; expected a head in m a.s.l. from ", kLowestHead, " to ", kHighestHead,
              unusable.Value() == nodata ? " (nodata gives the cell no head to start from)"
                                         : " (a head beyond any ground is no level the aquifer can have)");
}

// --- own grids ---

int32_t gwflowclass::NextEntry() {
  // The search goes on after the entry handed out last, so the module's grids get rising indices.
  // An index of 0 means the list is full.
  const int32_t index = FirstFreeGridEntry(lastEntry_ + 1);
  if (index == 0) {
    throw Fatal(diag, error_code::kGridListFull, "no free grid (gridmaxanzahl must be larger than 1000)!\n");
  }
  lastEntry_ = index;
  return index;
}

gwflowclass::OwnGrid& gwflowclass::Register(OwnGrid& own, const std::string& fileName,
                                            const std::string& identifier, int32_t code) {
  const int32_t index = NextEntry();
  RegisterGrid(index, fileName, own.grid, nullptr, 1, identifier, code, own.first, own.last);
  // Set only once RegisterGrid has returned. If that call throws, entry is still 0 and
  // FreeOwnGrids frees the matrix without releasing a list entry that was never filled.
  own.entry = index;
  return own;
}

void gwflowclass::MakeOwnGrids() {
  lastEntry_ = 0;
  for (int32_t l = 1; l <= layerCount; ++l) MakeStartHeads(layers[l]);
  // Runs upwards from layer 1 because the upper limit of a layer is computed from that of the
  // layer above.
  for (int32_t l = 1; l <= layerCount; ++l) MakeLayerGrids(l);
}

void gwflowclass::MakeStartHeads(AquiferLayer& layer) {
  // The index is the distance from the start of the vector, so the argument must be an element of
  // layers and not a copy.
  const int32_t l = static_cast<int32_t>(&layer - layers.data());
  const int32_t first = BandFirst();
  const int32_t last = BandLast();
  const auto readHead = [&](OwnGrid& own, const std::string& file, const std::string& identifier) {
    double** grid = nullptr;
    ReadGrid(file, grid, 0, true, true, 0, false, false, false, true);
    // Handed to own before registering and checking, so that a failure in either still leaves the
    // grid where FreeOwnGrids finds it.
    own.grid = grid;
    own.first = first;
    own.last = last;
    Register(own, file, identifier, layer.headCode);
    CheckStartHeads(l, grid, file);
  };
  if (readGrids == 1) {
    readHead(layer.head, layer.headFile, Numbered("gw_head_", l));
    readHead(layer.startHead, layer.startHeadFile, Numbered("gw_head_old_", l));
    return;
  }
  // Cells that are not valid keep 0 in this grid, whereas the start heads below are filled with
  // nodata there.
  layer.head.grid = FilledMatrix(first, last, ncols, nrows, 0.0);
  layer.head.first = first;
  layer.head.last = last;
  double** head = layer.head.grid;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!ValidCell(r, c)) continue;
      const double distance = groundwaterDistance[r][c];
      // The distance is negative below the surface: an elevation of 120 m and a distance of -2.5 m
      // give a head of 117.5 m. Nothing here depends on the layer, so all layers start from the
      // same level.
      head[r][c] = elevation[r][c] + distance;
      // Groundwater within 1 mm of the surface is joined to the water standing on it, given in mm:
      // a pond of 50 mm raises the head by 0.05 m. With a pond grid in use, the silting-up storage
      // is not consulted, even where the pond is empty.
      if (std::fabs(distance) < 0.001) {
        if (pondEntry > 0) {
          head[r][c] += pondGrid[r][c] / 1000;
        } else if (siltingUpStorage != nullptr && siltingUpStorage[r][c] > 0) {
          head[r][c] += siltingUpStorage[r][c] / 1000;
        }
      }
    }
  }
  Register(layer.head, layer.headFile, Numbered("gw_head_", l), layer.headCode);
  ExchangeHalo(layer.head.entry);

  layer.startHead.grid = FilledMatrix(first, last, ncols, nrows, nodata);
  layer.startHead.first = first;
  layer.startHead.last = last;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (ValidCell(r, c)) layer.startHead.grid[r][c] = head[r][c];
    }
  }
  Register(layer.startHead, layer.startHeadFile, Numbered("gw_head_old_", l), layer.headCode);
  ExchangeHalo(layer.startHead.entry);
}

void gwflowclass::MakeLayerGrids(int32_t l) {
  AquiferLayer& layer = layers[l];
  double** head = layer.head.grid;
  // A grid over band or own rows, value(r, c) at valid cells and nodata elsewhere, registered and,
  // over band rows, its ghost cells exchanged.
  const auto make = [&](OwnGrid& own, bool band, const std::string& file, const std::string& identifier,
                        int32_t code, auto&& value) {
    // The band adds one row of each neighbour where there is one: own rows 11 to 20 of 50 give 10
    // to 21, own rows 1 to 10 give 1 to 11.
    own.first = band ? BandFirst() : firstRow;
    own.last = band ? BandLast() : lastRow;
    own.grid = FilledMatrix(own.first, own.last, ncols, nrows, nodata);
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (ValidCell(r, c)) own.grid[r][c] = value(r, c);
      }
    }
    Register(own, file, identifier, code);
    // A grid of own rows has no neighbour rows to fill.
    if (band) ExchangeHalo(own.entry);
  };
  const auto zero = [](int32_t, int32_t) { return 0.0; };
  const auto copyHead = [&](int32_t r, int32_t c) { return head[r][c]; };
  const std::string previous = Numbered("gw_head_old_old_", l);
  make(layer.previousHead, true, previous, previous, 0, copyHead);
  // Only the adaptive relaxation compares a head with its value one iteration before.
  if (adaptiveRelaxation == 1) make(layer.iterateHead, false, previous, previous, 0, copyHead);
  const std::string tx = Numbered("gw_transmissivity_x_", l);
  // Start value from the cell alone: a thickness of 20 m, a distance of -2 m and a conductivity of
  // 0.0001 m/s give 18 x 0.0001 = 0.0018 m2/s.
  make(layer.transmissivityX, true, tx, tx, 0, [&](int32_t r, int32_t c) {
    return (layer.thickness[r][c] + groundwaterDistance[r][c]) * layer.conductivityX[r][c];
  });
  const std::string ty = Numbered("gw_transmissivity_y_", l);
  make(layer.transmissivityY, true, ty, ty, 0, [&](int32_t r, int32_t c) {
    return (layer.thickness[r][c] + groundwaterDistance[r][c]) * layer.conductivityY[r][c];
  });
  make(layer.flowX, true, layer.flowXFile, Numbered("gw_flow_x_", l), layer.flowXCode, zero);
  make(layer.flowY, true, layer.flowYFile, Numbered("gw_flow_y_", l), layer.flowYCode, zero);
  make(layer.balance, false, layer.balanceFile, Numbered("gw_balance", l), layer.balanceCode, zero);
  const std::string leakage = Numbered("gw_leakage_", l);
  make(layer.leakage, false, leakage, leakage, 0, zero);
  const std::string upper = Numbered("aquifer_upper_limit", l);
  // Layer 1 begins at the surface, each further one at the bottom of the one above: with an
  // elevation of 120 m and thicknesses of 2 m and 10 m, layers 2 and 3 begin at 118 m and 108 m.
  make(layer.upperLimit, true, upper, upper, 0, [&](int32_t r, int32_t c) {
    if (l == 1) return elevation[r][c];
    const AquiferLayer& above = layers[l - 1];
    return above.upperLimit.grid[r][c] - above.thickness[r][c];
  });
}

// Also clears up after a construction that stopped halfway, so it relies on no grid being there. A
// second call finds layers empty. The input grids are borrowed and are not freed.
void gwflowclass::FreeOwnGrids() {
  FreeAquiferTracers();
  for (AquiferLayer& layer : layers) {
    for (OwnGrid* own : {&layer.head, &layer.startHead, &layer.previousHead, &layer.iterateHead,
                         &layer.transmissivityX, &layer.transmissivityY, &layer.flowX, &layer.flowY,
                         &layer.balance, &layer.leakage, &layer.upperLimit}) {
      // Matrix and list entry are tested separately, because a grid whose registration failed has
      // the first without the second. The stored row bounds must be those of the allocation.
      if (own->grid != nullptr) free_matrix(own->grid, own->first, own->last, 1, ncols);
      if (own->entry > 0 && gridList != nullptr) ReleaseGrid(own->entry);
      *own = OwnGrid{};
    }
  }
  layers.clear();
  // Still open when reading a section failed before the file was closed.
  if (controlFile != nullptr) {
    std::fclose(controlFile);
    controlFile = nullptr;
  }
}

// --- the operations the application calls ---

void gwflowclass::DeleteModule() {
  if (flowControl != 0) {
    // Has to come before the buffers are dropped, or the rows not yet written would be lost.
    if (controlRow > 0 && status != 0) FlushControlPointFile();
    // Assigning an empty vector gives the memory back, which clear() need not do.
    controlPointDates = std::vector<int64_t>();
    controlPointValues = std::vector<double>();
    controlPointCapacity = 0;
    controlPointFill = 0;
    FreeOwnGrids();
  }
  modelobject::DeleteModule();
}

void gwflowclass::SetSubSteps(int32_t number) {
  // SubStepSeconds divides by this number, so it must not be 0 when a sub-step is computed.
  subSteps = number;
}

void gwflowclass::SetQgLink(double** array) {
  // A module that is switched off ignores the link and keeps its null pointer.
  if (flowControl != 0) Qg = array;
}

void gwflowclass::SetRiverflowTable(riverflow_table_entry* table) {
  if (flowControl != 0) riverflowTable = table;
}


// Snow model: construction from the section, the module's grids and statistics, tracers, release.
#include "snow/schneemodellklasse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/fatal.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "framework/diagstream.h"
#include "framework/first_noted_cell.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "snow/snow_setup_kernels.h"
#include "tables/entry_text.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

// Fill value of the temperature grids of the snow (on the glaciers too) where their files leave a
// cell of the domain empty (K).
constexpr double kSnowTemperatureFill = 273.16;

// The next line of the file as a line buffer of the section reads it (at most limit - 1 characters,
// line end included); false at the end of the file.
bool SnowSectionLine(FILE* file, std::vector<char>& buffer) {
  // The buffer is cleared and sized anew on each call. Of a line longer than the buffer, the
  // remainder stays in the file and is what the next read sees.
  buffer.assign(schneemodellklasse::kFileNameLimit, '\0');
  return std::fgets(buffer.data(), static_cast<int>(buffer.size()), file) != nullptr;
}

void SnowSkipLine(FILE* file) {
  // An int, not a char, so that EOF stays distinct from every character the file can hold.
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
}

}  // namespace

// The function try block also catches what the base class or a member initializer throws; whatever
// the cause, the caller receives the code that ConstructionFailureCode makes of it.
schneemodellklasse::schneemodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                       const RunContext& context, statistics_registry_entry* registry,
                                       int32_t registryCapacity) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  // The band starts as the rows of this process. ReadSection widens it to the whole grid on rank 0
  // when the method redistributes snow, so it must be set before Build.
  bandFirstRow = firstRow;
  bandLastRow = lastRow;
  // A run that only routes treats the module as switched off: the control file is closed, nothing
  // is built and built is not set.
  if (routingOnly) flowControl = 0;
  if (flowControl == 0) {
    CloseFileOrFail(controlFile, diag, controlFileName, "cannot close ");
    return;
  }
  try {
    Build(registry, registryCapacity);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so whatever Build had
    // made up to the failure is released here.
    FreeOwn();
    throw;
  }
} catch (...) {
  throw ConstructionFailureCode(result);
}

schneemodellklasse::~schneemodellklasse() {
  FreeOwn();
}

// The order of the steps matters. The section supplies the method and the output names that the
// statistics and grids depend on, TakeInputGrids sets the start of the search for free grid
// entries that MakeGrids goes on from, and KeepAlbedoState writes into the albedo grid that
// TakeInputGrids has looked up.
void schneemodellklasse::Build(statistics_registry_entry* registry, int32_t registryCapacity) {
  *diag << "file "
        << "snowmod"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  elevationGrid = gridList[2].grid;
  RankZones(subbasinGrid, subbasinTable, subbasinLookup, subbasinCount, highestSubbasinCode);
  RegionsKnown();
  landuseLayerCount = 1;
  // Entry 1 of the table is consulted only when the code of entry 0 is at least 1; in every other
  // case the land use counts as a single layer.
  if (multilayerLanduseTable != nullptr && multilayerLanduseTable[0].code >= 1) {
    landuseLayerCount = multilayerLanduseTable[1].layer_count;
  }
  landuseGrids.assign(static_cast<size_t>(landuseLayerCount) + 1, nullptr);

  ReadSection();
  CloseFileOrFail(controlFile, diag, controlFileName, "cannot close ");

  CreateStatistics(registry, registryCapacity);
  // The melt factor is kept as a mean and an amplitude: RMFMIN = 1 and RMFMAX = 3 give an
  // amplitude of 1 and a mean of 2, so mean minus and plus amplitude return the two bounds.
  RMFamplitude = (RMFMAX - RMFMIN) * 0.5;
  RMFmean = RMFMIN + RMFamplitude;
  seasonFrequency = 0.017214206;
  seasonPhase = -80.0;
  // Either grid is enough to switch the glaciers on. This comes before MakeGrids, which makes the
  // glacier grids only if glacierGrid is set by then.
  if (FindGrid("ice_firn", true) > 0 || FindGrid("GlacierizedCells", true) > 0) {
    SetUpGlaciers(registry, registryCapacity);
  }

  TakeInputGrids();
  MakeGrids();
  KeepAlbedoState();
  // Both grids are needed; with just one of them the permafrost part stays off without a message.
  if (FindGrid("ThawCoeffPermaFrost", true) > 0 && FindGrid("PermafrostThawDepth", true) > 0) {
    SetUpPermafrost(registry, registryCapacity);
  }
  // This is a correction, not a refusal: with T0R = -1 and T0 = 0 the run goes on with T0R = 0.
  // Equal thresholds are left as they are.
  if (T0R < T0) {
    Report(diag, "ERROR: ", "\n-----------------------------------------------------------------------\n",
           "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n",
           "   because these thresholds are contradicting each other, T0R was set to T0!                    \n",
           "-----------------------------------------------------------------------");
    T0R = T0;
  }
  // DeleteModule writes the storages only when status is not 0, so a module that is deleted
  // straight after its construction writes no state.
  status = 0;
  if (responseUnitMode != 0) {
    // Grids that are already set are kept; the grid list is asked only for the missing ones, and
    // there they are required.
    if (responseUnits == nullptr) responseUnits = gridList[RequireGrid("HydrologicResponseUnits")].grid;
    if (masterResponseUnits == nullptr)
      masterResponseUnits = gridList[RequireGrid("MasterHydrologicResponseUnits")].grid;
  }
  // Set as the last step, so that it holds only for a module whose construction went through
  // completely.
  built = true;
}

// --- the section ---

void schneemodellklasse::ReadSection() {
  // The values are read by position: each call takes the next entry of the section, so the order
  // of the calls is the file format. Moving, adding or dropping one shifts every value after it.
  std::string rest;
  ReadValue(controlFile, "%d", &snowMethod, "method for ", rest);
  ReadValue(controlFile, "%lf", &transzone, "transzone for ", rest);
  ReadValue(controlFile, "%lf", &T0R, "T0R for ", rest);
  ReadValue(controlFile, "%lf", &T0, "T0 for ", rest);
  ReadValue(controlFile, "%lf", &CWH, "CWH for ", rest);
  ReadValue(controlFile, "%lf", &CRFR, "CRFR for ", rest);
  ReadMonthlyLine(DDFmonth, "DDF (twelve monthly values) for ", false);
  ReadMonthlyLine(WMFconst, "WMFconst (twelve monthly values) for ", true);
  ReadMonthlyLine(WMFwind, "WMFwind (twelve monthly values) for ", true);
  ReadValue(controlFile, "%lf", &z0, "z0 for ", rest);
  ReadValue(controlFile, "%lf", &RMFMIN, "RMFMIN for ", rest);
  ReadValue(controlFile, "%lf", &RMFMAX, "RMFMAX for ", rest);
  ReadValue(controlFile, "%lf", &ALBsnow_min, "ALBsnow_min for ", rest);
  ReadValue(controlFile, "%lf", &ALBsnow_max, "ALBsnow_max for ", rest);
  // The test is written as the accepted range, so a NaN is refused as well. The order of the two
  // albedos relative to each other is left to CheckSectionValues.
  for (const auto& [key, albedo] : {std::pair{"ALBsnow_min", ALBsnow_min}, std::pair{"ALBsnow_max", ALBsnow_max}}) {
    if (albedo >= 0 && albedo <= 1) continue;
    throw Fatal(diag, error_code::kControlFileValue, "error in control file ",
                entry_text::UserFileName(controlFileName), ", ", key, " for ", name, ": ", albedo,
                " is no albedo; expected a number in [0, 1]");
  }
  // The numbers are checked before the output names are read, so a bad parameter is reported ahead
  // of any error in the names.
  CheckSectionValues();
  ReadOutputName(rainName, "Name of the rain-grid for ", "Writegrid of rain-grid for ");
  ReadStatisticsName(statisticNames[kRainStatistic], "Name of the rain statistics for ");
  ReadOutputName(snowName, "Name of the snow grid for ", "Writegrid of the snow grid for ");
  ReadStatisticsName(statisticNames[kSnowStatistic], "Name of the snow statistics for ");
  ReadOutputName(snowDaysName, "Name of the snowdays grid for ", "Writegrid of the snowdays grid for ");
  ReadStatisticsName(statisticNames[kSnowDaysStatistic], "Name of the snowdays statistics for ");
  ReadOutputName(snowAgeName, "Name of the snow age grid for ", "Writegrid of the snow age grid for ");
  ReadStatisticsName(statisticNames[kSnowAgeStatistic], "Name of the snow age statistics for ");
  ReadStatisticsName(statisticNames[kAlbedoStatistic], "name of the albedo statistics for ");
  ReadOutputName(outflowName, "Name of the snow outflow grid for ",
                 "Writegrid of the snow outflow grid for ");
  ReadStatisticsName(statisticNames[kOutflowStatistic], "Name of the snow outflow statistics for ");
  ReadOutputName(meltName, "Name of the snow melt only outflow grid for ",
                 "Writegrid of the snow melt only outflow grid for ");
  ReadStatisticsName(statisticNames[kMeltStatistic], "Name of the snow melt only outflow statistics for ");
  ReadOutputName(solidName, "Name of the snow storage grids for ",
                 "Writegrid of the snow storage grids for ");
  ReadOutputName(liquidName, "Name of the liquid storage grids for ",
                 "Writegrid of the liquid storage grids for ");
  ReadStatisticsName(statisticNames[kStorageStatistic], "Name of the total snow storage statistics for ");
  ReadOutputName(totalName, "name of the total snow storage grid for ",
                 "Writegrid of the total snow storage grid for ");
  ReadValue(controlFile, "%d", &readStorageGrids, "readgrid forr storage grids for ", rest);
  // The tracers' loads of the snow and of the glaciers' parts are read with the snow cover.
  readGrids = readStorageGrids;
  // Moving snow between cells needs the neighbours across the bands of the processes, so rank 0
  // holds these grids over all rows. The other ranks keep their own rows, and code that uses
  // bandFirstRow and bandLastRow must allow for both cases.
  if (snow_setup::Redistributes(snowMethod) && rank == 0) {
    wholeGridOnRoot = true;
    bandFirstRow = 1;
    bandLastRow = nrows;
  }
  // The additional lines follow the common part of the section, so they can be read only after
  // everything above has been consumed.
  if (snow_setup::ReadsExtendedSection(snowMethod)) ReadExtendedSection();
}

// The values of the section that no snow pack can have: threshold temperatures that are no degrees
// Celsius, a liquid water holding capacity outside [0, 1] (a fraction of the solid storage), a
// negative transition half-width, refreezing coefficient or roughness length, and bounds of the melt
// factor or of the snow albedo in the wrong order.
void schneemodellklasse::CheckSectionValues() {
  const std::string file = entry_text::UserFileName(controlFileName);
  // The conditions passed to this check are negated ranges, as in !(CRFR >= 0), so that a NaN, for
  // which every comparison is false, is refused too. A plain CRFR < 0 would let it through.
  auto refuse = [&](const char* key, double value, const char* expected) {
    throw Fatal(diag, error_code::kControlFileValue, "error in control file ", file, ", ", key, " for ", name, ": ",
                value, "; expected ", expected);
  };
  // Thresholds of a few degrees Celsius: a value in kelvin (273.15) makes all precipitation rain.
  if (!(T0R >= -50 && T0R <= 50)) refuse("T0R", T0R, "a threshold temperature in degrees Celsius (-50 to 50)");
  if (!(T0 >= -50 && T0 <= 50)) refuse("T0", T0, "a threshold temperature in degrees Celsius (-50 to 50)");
  // Both ends are allowed: with 0 the snow holds no liquid water, and 0.1 lets 100 mm of solid
  // storage hold 10 mm.
  if (!(CWH >= 0 && CWH <= 1)) refuse("CWH", CWH, "a fraction of the solid storage in [0, 1]");
  if (!(transzone >= 0)) refuse("transzone", transzone, "a half-width of 0 K or more");
  if (!(CRFR >= 0)) refuse("CRFR", CRFR, "a refreezing coefficient of 0 or more");
  if (!(RMFMIN >= 0)) refuse("RMFMIN", RMFMIN, "a melt factor of 0 or more");
  // Equal bounds are accepted; they give an amplitude of 0 in Build and so a melt factor without a
  // season.
  if (!(RMFMAX >= RMFMIN)) refuse("RMFMAX", RMFMAX, "a melt factor not below RMFMIN");
  if (!(z0 >= 0)) refuse("z0", z0, "a roughness length of 0 m or more");
  if (!(ALBsnow_max >= ALBsnow_min)) refuse("ALBsnow_max", ALBsnow_max, "an albedo not below ALBsnow_min");
}

// Months stand at indexes 1 to 12 of the array. A line that cannot be read and a line without a
// number both end in the same control file error, while a wrong count of numbers only gives a
// warning.
void schneemodellklasse::ReadMonthlyLine(double (&values)[14], const char* label, bool negativeAllowed) {
  std::vector<char> line;
  int32_t count = 0;
  if (!SnowSectionLine(controlFile, line) || (count = snow_setup::ScanMonthlyLine(line.data(), values)) == 0) {
    ControlFileError(label, name);
  }
  // One number stands for every month; a line of two to eleven has lost some of its months and
  // runs with its first number for every month, as one number would.
  const std::string file = entry_text::UserFileName(controlFileName);
  if (count != 1 && count != 12) {
    Report(diag, "WARNING: ", "control file ", file, ", ", label, name, ": the line holds ", count,
           " numbers where 12 (January to December) or 1 (every month) are expected; its first number, ",
           values[1], ", is taken for every month");
  }
  // All twelve months are checked whatever the count was. Infinite values and NaN are refused even
  // where negative values are allowed.
  for (int32_t m = 1; m <= 12; ++m) {
    if (std::isfinite(values[m]) && (negativeAllowed || values[m] >= 0)) continue;
    throw Fatal(diag, error_code::kControlFileValue, "error in control file ", file, ", ", label, name,
                ": the value of month ", count == 1 ? 1 : m, " is ", values[m],
                negativeAllowed ? "; expected a finite number" : "; expected a finite number of 0 or more");
  }
}

// Reads the value without checking it; each caller tests its own range right after the call,
// because open and closed bounds differ from one parameter to the next.
void schneemodellklasse::ReadBoundedValue(double& target, const char* label) {
  std::string rest;
  ReadValue(controlFile, "%lf", &target, label, rest);
}

void schneemodellklasse::ReadExtendedSection() {
  std::vector<char> line;
  // The length includes the line end, so a line such as "5" counts as missing (2 characters),
  // while a name needs at least two characters before the line end.
  if (!SnowSectionLine(controlFile, line) || std::strlen(line.data()) < 3) {
    throw Fatal(diag, error_code::kSnowExtendedSection, "cannot read additional parameters for snow model methods 5 to 11 from ",
                controlFileName);
  }
  // The token comes from a line of at most kFileNameLimit - 1 characters, so it fits this buffer
  // with its terminating zero.
  std::vector<char> token(kFileNameLimit + 1, '\0');
  if (std::sscanf(line.data(), "%2400s", token.data()) != 1) {
    throw Fatal(diag, error_code::kSnowExtendedSection, "cannot read additional parameters for snow model methods 5 to 11 from ",
                controlFileName);
  }
  snowTempName.file = token.data();
  std::string rest;
  ReadValue(controlFile, "%d", &snowTempName.code, "Writegrid of the snow pack temperature grid for ", rest);
  ReadStatisticsName(statisticNames[kSnowTempStatistic], "Name of the snow pack temperature statistics for ");
  ReadOutputName(surfTempName, "Name of the snow surface temperature grid for ",
                 "Writegrid of the snow surface temperature grid for ");
  ReadStatisticsName(statisticNames[kSurfTempStatistic],
                     "Name of the snow surface temperature statistics for ");
  ReadOutputName(inputMassName, "Name of the input mass grid for ", "Writegrid of the input mass grid for ");
  ReadStatisticsName(statisticNames[kInputMassStatistic], "Name of the input mass statistics for ");
  ReadOutputName(mobileMassName, "Name of the mobile mass grid for ",
                 "Writegrid of the mobile mass grid for ");
  ReadStatisticsName(statisticNames[kMobileMassStatistic], "Name of the mobile mass statistics for ");
  ReadOutputName(depositionName, "Name of the deposition grid for ", "Writegrid of the deposition grid for ");
  ReadStatisticsName(statisticNames[kDepositionStatistic], "Name of the deposition statistics for ");

  ReadBoundedValue(maxDepositionSlope, "maximum slope for deposition for ");
  // Both ends are valid here: 0 to 90 degrees inclusive.
  if (maxDepositionSlope < 0 || maxDepositionSlope > 90) {
    throw Fatal(diag, error_code::kSnowDepositionSlope, "maxDepositionSlope not within parameter bounds of [0...90] Here: ",
                maxDepositionSlope);
  }
  ReadBoundedValue(maxDepositionFactor, "maximum deposition factor for ");
  // A factor of 0 is refused, and there is no upper limit.
  if (maxDepositionFactor <= 0) {
    throw Fatal(diag, error_code::kSnowDepositionFactor, "maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
                maxDepositionFactor);
  }
  ReadBoundedValue(minSlideSlope, "minimum slope for slides for ");
  if (minSlideSlope <= 0 || minSlideSlope > 90) {
    throw Fatal(diag, error_code::kSnowSlideSlope, "minSlideSlope not within parameter bounds of [0...90]. Here: ", minSlideSlope);
  }
  ReadBoundedValue(slideMassFrac, "slide mass fraction for ");
  // The fraction must be above 0 and may be 1, which stands for the whole mass.
  if (slideMassFrac <= 0 || slideMassFrac > 1.0) {
    throw Fatal(diag, error_code::kSnowSlideParameter, "slideMassFrac not within parameter bounds of (0...1.0]. Here: ", slideMassFrac);
  }
  ReadBoundedValue(LWINcorr, "incoming long wave radiation correction factor for ");
  if (LWINcorr <= 0 || LWINcorr > 3.0) {
    throw Fatal(diag, error_code::kSnowSlideParameter,
                "incoming long wave radiation correction factor LWINcorr not within parameter bounds of "
                "(0...3.0]. Here: ",
                LWINcorr);
  }
  ReadBoundedValue(LWOUTcorr, "outgoing long wave radiation correction factor for ");
  if (LWOUTcorr <= 0 || LWOUTcorr > 3.0) {
    throw Fatal(diag, error_code::kSnowSlideParameter,
                "outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds of "
                "(0...3.0]. Here: ",
                LWOUTcorr);
  }
  double scaling = 1.0;
  // Read directly with fscanf because the value is optional: text in its place or the end of the
  // file leaves a return value other than 1, and the run goes on with 1.0 and a warning instead of
  // stopping.
  if (std::fscanf(controlFile, "%lf", &scaling) == 1) {
    EnBalScaling = scaling;
  } else {
    EnBalScaling = 1.0;
    Report(diag, "WARNING: ", "\n------------- warning: -------------\n",
           "Could not read the optional parameter EnBalScaling (double),\n",
           "for snow melt methods with energy ba\366ance that will be used for scaling the energy balance (i.e. "
           "affect melt rates)\n",
           "Setting default values of 1.0");
  }
  // Drops what is left of the line, be it a remark behind the number or the text that was not a
  // number.
  SnowSkipLine(controlFile);
}

// --- statistics ---

void schneemodellklasse::CreateStatistics(statistics_registry_entry* registry, int32_t capacity) {
  // One row for each statistic of the snow: the precision and title it is made with, and whether
  // the chosen method has it at all.
  struct Table {
    StatisticKind kind;
    const char* title;
    int32_t precision;
    bool exists;
  };
  // The two groups are independent of each other: a method may use the energy balance, the slides,
  // both or neither, and each flag switches its own rows of the table.
  const bool energy = snow_setup::UsesEnergyBalance(snowMethod);
  const bool slides = snow_setup::Redistributes(snowMethod);
  const Table tables[] = {
      {kOutflowStatistic, "snow_melt_(effective_outflow_from_snow_cover)___", 4, true},
      {kMeltStatistic, "snow_melt_only(effective_outflow_from_snow_cover)___", 4, true},
      {kStorageStatistic, "snow_storage_in_mm___", 3, true},
      {kSnowDaysStatistic, "snow_days____", 3, true},
      {kSnowAgeStatistic, "snow_age____", 3, true},
      {kSnowStatistic, "p_snow____", 3, true},
      {kRainStatistic, "p_rain____", 3, true},
      {kAlbedoStatistic, "albedo____", 3, true},
      {kSnowTempStatistic, "snowtemp____", 3, energy},
      {kSurfTempStatistic, "surftemp____", 3, energy},
      {kInputMassStatistic, "input_mass____", 3, slides},
      {kMobileMassStatistic, "mobile_mass____", 3, slides},
      {kDepositionStatistic, "deposition____", 3, slides},
  };
  statistics.clear();
  // The vector has a place for every kind, so it can be indexed by kind. Kinds that the method
  // does not have keep an empty table, which users must test for, as FreeOwn does.
  statistics.resize(kStatisticCount);
  for (const Table& t : tables) {
    if (!t.exists) continue;
    statistics[t.kind] = MakeStatistic(statisticNames[t.kind].file, statisticNames[t.kind].code, t.precision,
                                       t.title, name, registry, capacity);
  }
}

// --- grids ---

void schneemodellklasse::TakeInputGrids() {
  // For grids the model cannot do without. Optional ones go through FindGrid instead and leave a
  // null pointer when absent, which later code has to test.
  const auto grid = [&](const std::string& identifier) { return gridList[RequireGrid(identifier)].grid; };
  albedoGrid = grid("albedo");
  const int32_t evaporation = FindGrid("snow_evaporation", true);
  // An index of 0 or less means that no grid bears the name.
  snowEvaporationGrid = evaporation > 0 ? gridList[evaporation].grid : nullptr;
  LinkLanduseLayerGrids(landuseLayerCount, kLanduseOnly);
  if (snowMethod == 4) vaporPressureGrid = grid("vapor_pressure");
  // The night temperature is required only for steps longer than 720, so shorter steps run without
  // that grid.
  if (interval > 720) nightTemperatureGrid = grid("temperature_night");
  // The first free entry is looked up once here, and RegisterNew moves on from it. An entry of 0
  // means that the list is full, which stops the run before any grid of MakeGrids is allocated.
  nextEntry = FirstFreeGridEntry(1);
  if (nextEntry == 0) {
    throw Fatal(diag, error_code::kGridListFull,
                "no free grid left. Please contact the author to set the number of available grids to a larger "
                "number ",
                1000);
  }
  if (snow_setup::Redistributes(snowMethod)) {
    // The four grids are found by number, slidefraction1 to slidefraction4, and are kept at the
    // same indexes; index 0 is not filled.
    for (int32_t k = 1; k <= 4; ++k) slideFractionGrids[k] = grid("slidefraction" + std::to_string(k));
    slopeGrid = grid("slope_angle");
  }
  if (snow_setup::UsesDepositionIndex(snowMethod)) depositionIndexGrid = grid("deposition_index");
  if (snow_setup::UsesEnergyBalance(snowMethod)) {
    cloudinessGrid = grid("cloudiness");
    // The surface temperature is optional even with the energy balance, unlike the cloudiness.
    const int32_t surface = FindGrid("surfacetemperature", true);
    surfaceTemperatureGrid = surface > 0 ? gridList[surface].grid : nullptr;
  }
}

// Makes a grid of whole rows: cells inside the basin get the value valid, the others nodata.
// Column 0 belongs to no cell and is set to 0 so that it does not stay undefined.
double** schneemodellklasse::NewGrid(int32_t first, int32_t last, double valid) {
  double** grid = matrix(first, last, 1, ncols, nrows);
  for (int32_t r = first; r <= last; ++r) {
    grid[r][0] = 0;
    for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = zoneGrid[r][c] == nodata ? nodata : valid;
  }
  return grid;
}

// Like NewGrid, but only the cells from the first to the last column of each row's extent get a
// value here. Code that walks over all columns must use a grid of NewGrid instead.
double** schneemodellklasse::NewExtentGrid(int32_t first, int32_t last, double valid) {
  double** grid = ExtentGrid(first, last, ncols, nrows, rowExtents);
  // The extents are looked up for rows 1 to nrows only, so a band that reaches beyond them is cut.
  // A row whose first column lies after its last is skipped by the inner loop.
  for (int32_t r = std::max(first, 1); r <= std::min(last, nrows); ++r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) grid[r][c] = zoneGrid[r][c] == nodata ? nodata : valid;
  }
  return grid;
}

// Hands the grid to the module and enters it in the grid list under its identifier, which is how
// other modules find it. The target takes the grid before a free entry is sought, so that it is
// already recorded there for FreeOwn if the list is full and the call throws.
void schneemodellklasse::RegisterNew(ModuleGrid& target, double** grid, int32_t first, int32_t last,
                                     const std::string& fileName, const std::string& identifier, int32_t code) {
  target.grid = grid;
  target.firstRow = first;
  target.lastRow = last;
  target.owned = true;
  const int32_t index = nextEntry > 0 ? FirstFreeGridEntry(nextEntry) : 0;
  if (index == 0) {
    throw Fatal(diag, error_code::kGridListFull,
                "no free grid left. Please contact the author to set the number of available grids to a larger "
                "number ",
                1000);
  }
  RegisterGrid(index, fileName, grid, nullptr, 1, identifier, code, first, last);
  target.index = index;
  // The next search starts behind this entry, so the entries before it are not searched again.
  nextEntry = index + 1;
}

// Uses a grid that is already in the list under this identifier instead of making a second one. It
// is marked as not owned, since its memory belongs to whoever registered it. Returns false and
// leaves the target unchanged when there is none.
bool schneemodellklasse::TakeOver(ModuleGrid& target, const std::string& identifier) {
  const int32_t index = FindGrid(identifier, true);
  if (index <= 0) return false;
  target.grid = gridList[index].grid;
  target.index = index;
  target.owned = false;
  return true;
}

void schneemodellklasse::ReadStateGrid(ModuleGrid& target, const GridName& gridName, const std::string& identifier,
                                       bool ownBand, bool temperature) {
  // ownBand restricts the grid to the rows of this process even on rank 0 of a redistributing
  // method; otherwise that rank reads all rows.
  const bool whole = ownBand ? false : wholeGridOnRoot;
  double** grid = nullptr;
  if (temperature) {
    // A cell the file leaves empty takes the melting point, without an entry of its own.
    ReadGrid(gridName.file, grid, 2, true, true, kSnowTemperatureFill, false, whole);
  } else {
    ReadGrid(gridName.file, grid, 1, true, true, 0.0, true, whole);
  }
  const bool wholeRows = whole && rank == 0;
  // The registered rows must match those that were read, so the same condition decides both.
  RegisterNew(target, grid, wholeRows ? 1 : firstRow, wholeRows ? nrows : lastRow, gridName.file, identifier,
              gridName.code);
}

// A state has three possible sources, tried in this order: a grid already in the list, the file of
// a stored state when readStorageGrids is 1, and a fresh grid filled with valid. The value valid
// therefore plays no part in the first two cases.
void schneemodellklasse::MakeStateGrid(ModuleGrid& target, const GridName& gridName, const std::string& identifier,
                                       bool ownBandWhenRead, bool temperature, double valid) {
  if (TakeOver(target, identifier)) return;
  if (readStorageGrids == 1) {
    ReadStateGrid(target, gridName, identifier, ownBandWhenRead, temperature);
    return;
  }
  // The storages, the days and the age of the snow are read and written by the cell passes, the slides,
  // the models that take them and the output over the row extents of the basin alone; the temperatures
  // of the energy balance keep whole rows.
  double** grid = temperature ? NewGrid(bandFirstRow, bandLastRow, valid)
                              : NewExtentGrid(bandFirstRow, bandLastRow, valid);
  RegisterNew(target, grid, bandFirstRow, bandLastRow, gridName.file, identifier, gridName.code);
}

// Which grids exist depends on the method, so code for other methods must not count on the energy
// balance or slide grids being set.
void schneemodellklasse::MakeGrids() {
  MakeStateGrid(solidStorage, solidName, "snowstorage_solid", false, false, 0);
  MakeStateGrid(liquidStorage, liquidName, "snowstorage_liquid", false, false, 0);
  MakeStateGrid(totalStorage, totalName, "snow_storage_total", false, false, 0);
  MakeStateGrid(snowDays, snowDaysName, "days_snow", true, false, 0);
  MakeStateGrid(snowAge, snowAgeName, "snow_age", true, false, 0);
  if (snow_setup::UsesEnergyBalance(snowMethod)) {
    // Started afresh, the temperatures are nodata even inside the basin, in contrast to the
    // storages, which start empty at 0.
    MakeStateGrid(snowTemperature, snowTempName, "snowtemp", true, true, nodata);
    MakeStateGrid(surfaceTemperature, surfTempName, "surftemp", true, true, nodata);
    if (!TakeOver(energyBalance, "EnergyBalance")) {
      double** grid = matrix(bandFirstRow, bandLastRow, 1, ncols, nrows);
      // The fill covers the ncols + 1 values from column 0 to column ncols, and sets cells outside
      // the basin to 0 as well instead of nodata.
      for (int32_t r = bandFirstRow; r <= bandLastRow; ++r) std::fill(grid[r], grid[r] + ncols + 1, 0.0);
      RegisterNew(energyBalance, grid, bandFirstRow, bandLastRow, "EnergyBalance", "EnergyBalance", 0);
    }
  }
  if (snow_setup::Redistributes(snowMethod)) {
    // Only rank 0 works on the whole grid, so only it has the deposition capacity and the
    // elevation order; on other ranks these three stay unset.
    if (rank == 0) {
      // A capacity that is already in the list is used as it stands, without regard to the slope
      // and factor of this section.
      if (!TakeOver(maxDeposition, "max_deposition")) {
        double** grid = NewGrid(1, nrows, 0);
        for (int32_t r = 1; r <= nrows; ++r) {
          for (int32_t c = 1; c <= ncols; ++c) {
            // Cells outside the basin keep their nodata; no capacity is calculated from their
            // slope.
            if (grid[r][c] == nodata) continue;
            grid[r][c] = snow_setup::DepositionCapacity(slopeGrid[r][c], maxDepositionSlope, maxDepositionFactor);
          }
        }
        RegisterNew(maxDeposition, grid, 1, nrows, "", "max_deposition", 0);
      }
      double** orderRow = NewGrid(1, nrows, 0);
      RegisterNew(elevationOrderRow, orderRow, 1, nrows, "", "elev_order_row", 0);
      double** orderCol = NewGrid(1, nrows, 0);
      RegisterNew(elevationOrderCol, orderCol, 1, nrows, "", "elev_order_col", 0);
      // Fills both grids together, one with the rows and one with the columns of the ordered
      // cells, so the two have to be read as a pair.
      snow_setup::ElevationOrder(zoneGrid, elevationGrid, nrows, ncols, nodata, orderRow, orderCol);
    }
    // These three cover the band: all rows on rank 0, the own rows on the other ranks.
    RegisterNew(inputMass, NewGrid(bandFirstRow, bandLastRow, 0), bandFirstRow, bandLastRow, inputMassName.file,
                "input_mass", inputMassName.code);
    RegisterNew(mobileMass, NewGrid(bandFirstRow, bandLastRow, 0), bandFirstRow, bandLastRow,
                mobileMassName.file, "mobile_mass", mobileMassName.code);
    RegisterNew(deposition, NewGrid(bandFirstRow, bandLastRow, 0), bandFirstRow, bandLastRow,
                depositionName.file, "deposition", depositionName.code);
  }
  // The partition of the input water and the cover's outflow and melt are written by the step's cell
  // pass (SnowCellStep takes a cell of the row extents), and the statistics, the tracers, the soil's
  // snow layers, the models that take them and the output use the cells of the row extents alone.
  RegisterNew(snowFraction, NewExtentGrid(firstRow, lastRow, 0), firstRow, lastRow, snowName.file,
              "snow_fraction", snowName.code);
  RegisterNew(rainFraction, NewExtentGrid(firstRow, lastRow, 0), firstRow, lastRow, rainName.file,
              "rain_fraction", rainName.code);
  RegisterNew(coverOutflow, NewExtentGrid(firstRow, lastRow, 0), firstRow, lastRow, outflowName.file,
              "snowcover_outflow", outflowName.code);
  RegisterNew(coverMelt, NewExtentGrid(firstRow, lastRow, 0), firstRow, lastRow, meltName.file,
              "melt_from_snowcover", meltName.code);
  if (glacierGrid != nullptr) MakeGlacierGrids();
}

void schneemodellklasse::KeepAlbedoState() {
  // Written at the last step for the own valid cells and read by the output alone: the row extents.
  RegisterNew(albedoState, NewExtentGrid(bandFirstRow, bandLastRow, 0), bandFirstRow, bandLastRow,
              "snow_albedo", "snow_albedo", 3);
  // Without a stored state the albedo grid is left as it is; from here on the method only deals
  // with a start from files.
  if (readStorageGrids != 1) return;
  std::string path = "snow_albedo";
  AddDefaultPath(initialStateDirectory, path);
  // A state written before the albedo was kept has none: the first step takes the land use's.
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
  } else {
    Report(diag, "WARNING: ", "snow model: no grid of the albedo ", path,
           " to start from; the first step takes the land use's albedo of the day before the start");
    return;
  }
  double** stored = nullptr;
  ReadGrid(path, stored, 0, true, false, 0, false);
  // Bad cells are noted in the loop and reported after it, so the temporary grid can be released
  // before the error is thrown and the message names one cell only.
  FirstNotedCell outOfRange(ncols);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!OwnValidCell(r, c)) continue;
      const double value = stored[r][c];
      // A nodata value or a NaN in a cell of the basin fails this test and ends the run; cells
      // that are not own valid ones are skipped before it and may hold anything.
      if (value >= 0 && value <= 1) {
        albedoGrid[r][c] = value;
      } else {
        outOfRange.Note(r, c);
      }
    }
  });
  if (outOfRange.Found()) {
    // The value is copied for the message before the grid it comes from is released.
    const double value = stored[outOfRange.Row()][outOfRange.Column()];
    free_matrix(stored, firstRow, lastRow, 1, ncols);
    throw Fatal(diag, error_code::kStorageFileContent, "snow model: the albedo grid ", path, " holds ", value,
                " in row ", outOfRange.Row(), ", column ", outOfRange.Column(),
                ", a cell of the basin; expected an albedo from 0 to 1");
  }
  free_matrix(stored, firstRow, lastRow, 1, ncols);
}

// --- tracers ---

void schneemodellklasse::InitTracers(int32_t& result, int32_t count, tracer_entry* table,
                                     statistics_registry_entry* registry, int32_t capacity) {
  // A module that is switched off reports success and sets up no tracers. Otherwise a failure of
  // the base class is passed on as an exception carrying its code.
  result = 0;
  if (flowControl == 0) return;
  teilmodellklasse::InitTracers(result, count, table, registry, capacity);
  if (result != 0) throw result;
  // Tracers are counted from 1. The candidates are listed from the nearest preceding process to
  // the plain input: for tracer 2 after the interception they are
  // concflux_tracer_2_interception_model, then _irrigation, then _input.
  for (int32_t i = 1; i <= tracerCount; ++i) {
    const std::string number = std::to_string(i);
    // After the interception the snow takes its throughfall.
    const int32_t index = RequireOneOfThreeGrids(
        "concflux_tracer_" + number + (interceptionBeforeSnow ? "_interception_model" : "_irrigation"),
        "concflux_tracer_" + number + (interceptionBeforeSnow ? "_irrigation" : "_input"),
        interceptionBeforeSnow ? "concflux_tracer_" + number + "_input" : "!!_no_entry_!!");
    tracerGrids[i].inflowGrid = gridList[index].grid;
  }
  MakeGlacierTracers();
}

// The base class set up tracers only if the module was switched on, so its release follows the
// same condition; the glacier tracers are released in either case.
void schneemodellklasse::FreeTracers() {
  FreeGlacierTracers();
  if (flowControl != 0) teilmodellklasse::FreeTracers();
}

// --- release ---

void schneemodellklasse::FreeOwn() {
  // Runs from the failed constructor, from DeleteModule and again from the destructor, so it must
  // bear being repeated: each resource is reset once it is released, and a second pass finds
  // nothing to do. New members need the same treatment.
  if (controlFile != nullptr) {
    std::fclose(controlFile);
    controlFile = nullptr;
  }
  if (storageFile != nullptr) {
    std::fclose(storageFile);
    storageFile = nullptr;
  }
  for (Statistic& statistic : statistics) {
    // Kinds that the chosen method does not use never received a table.
    if (!statistic.table) continue;
    statistic.table->Free();
    statistic.table.reset();
    statistic.zones.clear();
  }
  statistics.clear();
  // Every ModuleGrid of the class has to be listed here; grids that the method did not make or
  // that were taken over from the list are passed as well, so FreeGrid has to tell them apart.
  for (ModuleGrid* grid : {&solidStorage, &liquidStorage, &totalStorage, &snowDays, &snowAge, &snowFraction,
                           &rainFraction, &coverOutflow, &coverMelt, &snowTemperature, &surfaceTemperature,
                           &energyBalance, &inputMass, &mobileMass, &deposition, &maxDeposition,
                           &elevationOrderRow, &elevationOrderCol, &meltFromFirn, &meltFromIce, &snowFreeDays,
                           &snowCoverDays, &albedoState, &firnWE, &massBalance, &oldMassBalance, &solidOnGlacier,
                           &liquidOnGlacier, &totalOnGlacier, &surftempOnGlacier, &snowtempOnGlacier,
                           &energyOnGlacier, &oldGlacier, &oldGlacierCodes, &snowMeltOnGlacier,
                           &evaporationOnGlacier, &fractionState, &codeState, &inputFractions}) {
    FreeGrid(*grid);
  }
  // These plain pointers are only cleared, not released, because they refer to grids that are held
  // elsewhere. Clearing them keeps them from pointing at freed memory.
  glacierGrid = glacierCodeGrid = debrisGrid = glacierRadiationGrid = nullptr;
  meltFromFirnGrid = meltFromIceGrid = nullptr;
  oldGlacierGrid = snowMeltOnGlacierGrid = nullptr;
  firnStack = nullptr;
  snowFreeDaysGrid = snowCoverDaysGrid = thawDepthGrid = thawCoefficientGrid = rootDepthGrid = nullptr;
  glacierSubbasins.clear();
  glacierList.glaciers.clear();
  glacierList.positions.clear();
  delete[] Qice_slr;
  delete[] Qfirn_slr;
  delete[] Qsnow_slr;
  // Set to null because delete[] on a null pointer does nothing, which makes the second pass
  // harmless.
  Qice_slr = Qfirn_slr = Qsnow_slr = nullptr;
  glacierStorageLoads.clear();
  glacierStorageHeld.clear();
  delete[] subbasinTable;
  delete[] subbasinLookup;
  subbasinTable = nullptr;
  subbasinLookup = nullptr;
  landuseGrids.clear();
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
  std::vector<UseAlbedo>().swap(useAlbedo_);
  memoTable_ = nullptr;
  // The remembered days are reset together with the albedo values they belong to, so that nothing
  // is taken as still valid for a day.
  landuseAlbedoDay_ = -1;
  landuseJulianDay_ = -1;
  built = false;
}

void schneemodellklasse::DeleteModule() {
  if (flowControl > 0) {
    // The storages are written before FreeOwn, which releases the grids they come from.
    if (status != 0) WriteStorageContent(true);
    FreeOwn();
  }
  // The name and the base class are dealt with for a switched-off module too; it has built nothing
  // of its own, so the block above is skipped for it.
  storageFileName.clear();
  modelobject::DeleteModule();
}

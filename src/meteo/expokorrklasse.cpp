// Radiation correction: construction from the section, the module's grids, release.
#include "meteo/expokorrklasse.h"

#include <algorithm>

#include "common/fatal.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"

// Sets up and tears down the radiation correction: it reads the section, looks up the input grids,
// then allocates and registers its own grids. That order matters, because the method and shadow
// rows that were read, and whether an air temperature grid was found, decide which grids are made
// and how large they are. With flow control 0 the section is not read and only the temperature
// grids are handled. A failure first releases what was built, inside the body, and then leaves the
// constructor as a failure code. FreeOwn serves this case, DeleteModule and the destructor.
expokorrklasse::expokorrklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                               const RunContext& context, statistics_registry_entry*, int32_t) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  try {
    if (routingOnly) flowControl = 0;
    if (flowControl != 0) {
      *diag << "file "
            << "expokorr"
            << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
      ReadSection();
    }
    CloseFileOrFail(controlFile, diag, controlFileName, "error closing control file ");
    TakeInputGrids();
    MakeGrids();
  } catch (...) {
    // This has to happen in the inner handler: when the outer one runs, the members and the base
    // class are already destroyed.
    FreeOwn();
    throw;
  }
} catch (...) {
  throw ConstructionFailureCode(result);
}

expokorrklasse::~expokorrklasse() {
  FreeOwn();
}

// Values are read by position, so the order of these calls is the order of the section's values,
// and swapping two of them would assign values to the wrong members.
void expokorrklasse::ReadSection() {
  std::string rest;
  ReadValue(controlFile, "%d", &method, "methode of correction for ", rest);
  ReadText(controlFile, temperatureFileName, "name of the TKORR-Grid for", rest);
  if (temperatureFileName.size() > kFileNameLimit) ControlFileError("name of the TKORR-Grid for", name);
  ReadValue(controlFile, "%d", &temperatureCode, "Writegrid EXKORR for ", rest);
  ReadValue(controlFile, "%lf", &temperatureScale, "scaling factor for Tkorr for ", rest);
  ReadText(controlFile, factorFileName, "name of the EXKORR-Grids for", rest);
  if (factorFileName.size() > kFileNameLimit) ControlFileError("name of the EXKORR-Grids for", name);
  ReadValue(controlFile, "%d", &factorCode, "Writegrid EXKORR for ", rest);
  ReadText(controlFile, shadowFileName, "name of the SHAPE-Grid for", rest);
  if (shadowFileName.size() > kFileNameLimit) ControlFileError("name of the SHAPE-Grid for", name);
  ReadValue(controlFile, "%d", &shadowCode, "Writegrid SHAPE for ", rest);
  ReadValue(controlFile, "%d", &computeInterval, "number if timesteps for ", rest);
  ReadValue(controlFile, "%d", &subIntervals, "number of splittings for ", rest);
  // h = T / M needs at least one sub-interval.
  if (subIntervals < 1) {
    throw Fatal(diag, error_code::kControlFileValue, "error reading number of splittings for ", name, " in ",
                controlFileName, ": ", subIntervals, " read, at least 1 expected");
  }
  // The fallback has to come before the shadow rows are chosen, since they depend on the method. A
  // 7 becomes 2 and is then treated as a method that traces shadows.
  if (method < 1 || method > 4) {
    Report(diag, "WARNING: ", "section [", name, "]: the method of correction ", method,
           " is not one of 1 to 4; method 2 is used");
    method = 2;
  }
  stepCounter = computeInterval;
  shadowFirstRow = firstRow;
  shadowLastRow = lastRow;
  // For the methods that trace shadows, rank 0 holds the shadow grid for the full range of rows;
  // other ranks keep to their own rows.
  if (rank == 0 && (method == 1 || method == 2)) {
    shadowFirstRow = 1;
    shadowLastRow = nrows;
  }
}

void expokorrklasse::TakeInputGrids() {
  airTemperatureIndex = FindGrid("temperature", false);
  // The second grid name is tried only when the first isn't found. Without either, the pointer is
  // null and the index 0, and MakeGrids leaves out the grids that depend on temperature.
  if (airTemperatureIndex <= 0) airTemperatureIndex = FindGrid("temperature_14", false);
  airTemperature = airTemperatureIndex > 0 ? gridList[airTemperatureIndex].grid : nullptr;
  if (airTemperature == nullptr) airTemperatureIndex = 0;
  // The temperature lookup stands above this exit because MakeGrids sets up the night temperature
  // even with flow control 0.
  if (flowControl == 0) return;
  const int32_t sunshineIndex = FindGrid("sunshine_duration", false);
  // Sunshine duration is optional: a missing grid leaves a null pointer, unlike the required grids
  // below.
  sunshine = sunshineIndex > 0 ? gridList[sunshineIndex].grid : nullptr;
  elevation = gridList[RequireGrid("[elevation_model]")].grid;
  slopeAspect = gridList[RequireGrid("slope_aspect")].grid;
  slopeAngle = gridList[RequireGrid("slope_angle")].grid;
  RegionsKnown();
  if (responseUnitMode != 0) {
    responseUnits = gridList[RequireGrid("HydrologicResponseUnits")].grid;
    masterResponseUnits = gridList[RequireGrid("MasterHydrologicResponseUnits")].grid;
  }
}

double** expokorrklasse::NewGrid(int32_t first, int32_t last, bool wholeRows) {
  if (!wholeRows) {
    double** grid = ExtentGrid(first, last, ncols, nrows, rowExtents);
    // Rows are limited to 1..nrows because the row extents and the zone grid are read for each of
    // them. Only the cells within a row's extent are set.
    ForEachRow(std::max(first, 1), std::min(last, nrows), [&](int32_t r) {
      const row_extent_entry extent = rowExtents[r];
      for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) grid[r][c] = zoneGrid[r][c] == nodata ? nodata : 0;
    });
    return grid;
  }
  // This form gives each row its full width, for a grid that is also written outside the row
  // extents.
  double** grid = matrix(first, last, 1, ncols, nrows);
  ForEachRow(first, last, [&](int32_t r) {
    grid[r][0] = 0;
    for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = zoneGrid[r][c] == nodata ? nodata : 0;
  });
  return grid;
}

int32_t expokorrklasse::RegisterOwnGrid(int32_t from, const std::string& fileName, double** grid,
                                        const std::string& identifier, int32_t code, int32_t first,
                                        int32_t last) {
  // The search starts at the given entry, so a caller can place a grid behind an earlier one: with
  // the factor at 12, the shadow grid is sought from 13 on.
  const int32_t index = FirstFreeGridEntry(from);
  // The grid itself is released with the module's other grids.
  if (index == 0)
    throw Fatal(diag, error_code::kGridListFull, "no free grid left ", 1000, " for ", identifier, " of ", name);
  RegisterGrid(index, fileName, grid, nullptr, 1, identifier, code, first, last);
  return index;
}

void expokorrklasse::MakeGrids() {
  if (flowControl != 0) {
    factor = NewGrid(firstRow, lastRow);
    factorIndex = RegisterOwnGrid(1, factorFileName, factor, "radiation_correction", factorCode, firstRow, lastRow);
    // The shadow tracing writes cells outside the basin too.
    shadow = NewGrid(shadowFirstRow, shadowLastRow, true);
    shadowIndex = RegisterOwnGrid(factorIndex + 1, shadowFileName, shadow, "Shadow", shadowCode, shadowFirstRow,
                                  shadowLastRow);
    surfaceRadiation = NewGrid(firstRow, lastRow);
    surfaceRadiationIndex =
        RegisterOwnGrid(shadowIndex + 1, "Ieff_max", surfaceRadiation, "Ieff_max", 0, firstRow, lastRow);
    // The corrected temperature exists only for methods 2 and 4, and only when there is an air
    // temperature to correct; otherwise its pointer stays unset.
    if ((method == 2 || method == 4) && airTemperature != nullptr) {
      correctedTemperature = NewGrid(firstRow, lastRow);
      correctedTemperatureIndex = RegisterOwnGrid(1, temperatureFileName, correctedTemperature,
                                                  "corr_temperature", temperatureCode, firstRow, lastRow);
    }
  }
  // By default the night temperature is just another reference to the air temperature grid. It
  // isn't owned then, and FreeOwn only drops the pointer.
  nightTemperature = airTemperature;
  nightTemperatureIndex = airTemperatureIndex;
  // An interval of 1440 gets a separate night grid, while 60 and also exactly 720 share the air
  // temperature.
  if (interval > 720 && airTemperature != nullptr) {
    // Cleared first so that, if registration fails, FreeOwn doesn't release the list entry of the
    // air temperature.
    nightTemperatureIndex = 0;
    nightTemperature = NewGrid(firstRow, lastRow);
    // Set before registration, so that a failure there still frees the new grid.
    ownNightTemperature = true;
    nightTemperatureIndex = RegisterOwnGrid(1, "$$temperature_night$$", nightTemperature, "temperature_night", 0,
                                            firstRow, lastRow);
  }
}

bool expokorrklasse::TracesShadows() const {
  return method == 1 || method == 2;
}

double** expokorrklasse::GetCorrectionGrid() {
  // Only flow control 1 hands out the grid, although MakeGrids creates it for other nonzero values
  // too.
  return flowControl == 1 ? factor : nullptr;
}

void expokorrklasse::FreeOwn() {
  // The file is still open here when construction failed before it was closed.
  if (controlFile != nullptr) {
    std::fclose(controlFile);
    controlFile = nullptr;
  }
  // Pointer and index come in by reference and are reset, which makes a second call harmless. The
  // rows must be those the grid was allocated with, hence the separate range for the shadow grid.
  const auto release = [&](double**& grid, int32_t& index, int32_t first, int32_t last) {
    if (grid != nullptr) free_matrix(grid, first, last, 1, ncols);
    grid = nullptr;
    if (index > 0 && gridList != nullptr) ReleaseGrid(index);
    index = 0;
  };
  if (ownNightTemperature) {
    release(nightTemperature, nightTemperatureIndex, firstRow, lastRow);
    ownNightTemperature = false;
  }
  nightTemperature = nullptr;
  nightTemperatureIndex = 0;
  // The state entries share the grids released below.
  for (int32_t& index : stateIndex) {
    // Only the list entries are given back here. Freeing the memory as well would release the
    // shared grids twice.
    if (index > 0 && gridList != nullptr) ReleaseGrid(index);
    index = 0;
  }
  correctionStateKept = false;
  release(correctedTemperature, correctedTemperatureIndex, firstRow, lastRow);
  release(shadow, shadowIndex, shadowFirstRow, shadowLastRow);
  release(factor, factorIndex, firstRow, lastRow);
  release(surfaceRadiation, surfaceRadiationIndex, firstRow, lastRow);
}

void expokorrklasse::DeleteModule() {
  // Own grids go first, while the base class part is still intact; the destructor's later call
  // then finds nothing left to release.
  FreeOwn();
  modelobject::DeleteModule();
}

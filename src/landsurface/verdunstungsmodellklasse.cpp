// Evapotranspiration: construction from the section, the module's grids and statistics, release.
#include "landsurface/verdunstungsmodellklasse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fatal.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "gridio/gridfileobject.h"
#include "gridio/zonalstatistic.h"
#include "tables/entry_text.h"
#include "tables/multilayer_landuse_entry.h"

namespace {

// Skips the rest of the current line, its line end included.
void SkipLine(FILE* file) {
  // c is an int so that EOF stays distinct from the byte values; a file that ends inside the line
  // stops the loop just as a line end does.
  int c;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
}

// The next whole line without its line end; false at the end of the file.
bool ReadWholeLine(FILE* file, std::string& line) {
  // The caller's string is emptied first, so after a false return it holds nothing left over from
  // the line before.
  line.clear();
  int c = std::fgetc(file);
  // End of file counts as failure only before the first character. A last line without a line end
  // is still returned, and an empty line returns true with an empty string.
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    // Characters past kFileNameLimit - 1 are read but dropped. The whole line is consumed all the
    // same, so the next read starts at the beginning of the following line.
    if (line.size() < verdunstungsmodellklasse::kFileNameLimit - 1) line.push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  // Lines ended by carriage return and line feed leave the carriage return behind; without this
  // step it would end up in the text that is parsed or searched.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

const char* kModelError = "\n---------------------- error in evapotranspiration model ------------------- \n";

}  // namespace

// The function-try-block also covers the base class and the member initialisers. Whatever is
// thrown leaves as a ConstructionFailureCode built from result, which is set to 0 first so that it
// has a defined value in the handler.
verdunstungsmodellklasse::verdunstungsmodellklasse(int32_t& result, DiagStream* diag,
                                                   const std::string& sectionName, const RunContext& context,
                                                   statistics_registry_entry* registry,
                                                   int32_t registryCapacity) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  *diag << "file "
        << "etpetr"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // A run that only routes switches the module off. With flowControl 0 the section is left unread,
  // the control file is closed and no grid or statistic is created, which is why the public
  // methods test flowControl before they touch any.
  if (routingOnly) flowControl = 0;
  if (flowControl == 0) {
    CloseFileOrFail(controlFile, diag, controlFileName);
    return;
  }
  // The order of the calls matters: the section gives the method and the file names, the method
  // decides which inputs are probed, the mask built from them decides which input grids are taken,
  // and the layer count and names must stand before the module's own grids and statistics are
  // made.
  try {
    RegionsKnown();
    layerCount = 1;
    // One layer is the default. The count of table entry 1 is used only when the table exists and
    // entry 0 carries a code of at least 1.
    if (multilayerLanduseTable != nullptr && multilayerLanduseTable[0].code >= 1) {
      layerCount = multilayerLanduseTable[1].layer_count;
    }
    ReadSection();
    CheckSettings();
    CloseFileOrFail(controlFile, diag, controlFileName);
    BuildInputMask();
    TakeInputGrids();
    RegisterOwnGrids();
    CreateStatistics(registry, registryCapacity);
    // "GlacierizedCells" takes precedence and "ice_firn" is the fallback. Both lookups are
    // optional: an index of 0 or below means not found, and with neither grid glacierGrid is left
    // as it was.
    const int32_t glacier = FindGrid("GlacierizedCells", true);
    const int32_t firn = glacier > 0 ? glacier : FindGrid("ice_firn", true);
    if (firn > 0) glacierGrid = gridList[firn].grid;
    if (responseUnitMode != 0) {
      responseUnits = gridList[RequireGrid("HydrologicResponseUnits")].grid;
      masterResponseUnits = gridList[RequireGrid("MasterHydrologicResponseUnits")].grid;
    }
    // The longest step has at most one sub-interval per started hour.
    sinElevation.assign(static_cast<size_t>(std::ceil(std::max(interval, 0.0) / 60)) + 2, 0.0);
    built = true;
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so what has been opened,
    // allocated or registered so far is given back here.
    FreeOwn();
    throw;
  }
} catch (...) {
  // At this point the members are already destroyed, so the handler may use the parameter result
  // but no field of the object.
  throw ConstructionFailureCode(result);
}

// FreeOwn resets the pointers and indices it has handled, so after an earlier DeleteModule it
// finds none of the module's grids or statistics left to free.
verdunstungsmodellklasse::~verdunstungsmodellklasse() {
  FreeOwn();
}

// Reads the section strictly by position: the order of the calls is the order of the lines in the
// control file. Values that the chosen method does not use are read too, since leaving one out
// would shift all that follow. Ranges that need several values together are left to CheckSettings.
void verdunstungsmodellklasse::ReadSection() {
  std::string rest;
  ReadValue(controlFile, "%d", &method, "Methode fuer ", rest);
  // Another number would compute no evapotranspiration at all.
  if (method < 1 || method > 4) {
    throw Fatal(diag, error_code::kControlFileValue, "error in control file ", entry_text::UserFileName(controlFileName),
                ", method of ", name, ": ", method,
                "; expected 1 (Penman-Monteith), 2 (Hamon), 3 (Wendling) or 4 (Haude)");
  }
  // Methods 2 to 4 stop the run when the vegetation has more than one layer, whereas a time step
  // below 1440 minutes, one day, only brings the warning below and the run goes on.
  if (method > 1 && layerCount > 1) {
    throw Fatal(diag, error_code::kLayeredVegetation,
                "Modelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor unlayered "
                "Vegetation. Actual parameters: method: ",
                method, ", number of layers: ", layerCount);
  }
  if (method > 1 && interval < 1440) {
    Report(
        diag, "WARNING: ", kModelError,
        "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used\nfor daily time "
        "steps or larger.\nmethod: ",
        method, ", timestep: ", interval, " minutes");
  }
  ReadMonthlyFactors(hamonFactors, "PEC");
  ReadMonthlyFactors(haudeFactors, "fh");
  ReadValue(controlFile, "%lf", &coastFactor, "fk - Coastfactor (WENDLING) for", rest);
  ReadOutputNames(potentialTranspirationNames, "Name of the ETP-Grids for ", "Writegrid ETP for ",
                  "Name of ETP-stat.file for ");
  ReadOutputNames(realTranspirationNames, "Name of the ETR-Grids for ", "Writegrid ETR for    ",
                  "Name of the ETR-stat.file for ");
  ReadOutputNames(potentialEvaporationNames, "Name of the evaporation_potential-grid for ",
                  "Writegrid EVAP for    ", "Name of the evaporation_potential-stat.files for ");
  ReadOutputNames(realEvaporationNames, "Name of the evaporation_real grid for ",
                  "Writegrid evaporation real for    ", "Name of the evaporation_real-stat.files for ");
  ReadOutputNames(snowEvaporationNames, "Name of the snow evaporation grid for ",
                  "Writegrid snow evaporation for    ", "Name of the snow evaporation-stat.files for ");
  ReadOutputNames(interceptionNames, "Name of the EIP-Grids for ", "Writegrid EIP for    ",
                  "Name of EIP-stat.file for ");
  // The format writes up to 2400 characters and a terminating zero, so its width must not exceed
  // kFileNameLimit. Change the two together.
  std::vector<char> buffer(kFileNameLimit + 1, '\0');
  ReadValuePair(controlFile, "%2400s%d", buffer.data(), &correctedRadiationNames.statisticsCode,
                "Name of the RGEX-stat.file for ", rest);
  correctedRadiationNames.statistics = buffer.data();
  // The section names just a statistics file for the corrected radiation; the grid's file name is
  // fixed here and serves when the grid is registered.
  correctedRadiationNames.grid = "correctedradiation";
  ReadDoubles(radiation.c, 4, "coefficients c0..c3 of the global radiation for ");
  ReadDoubles(radiation.cs, 4, "coefficients CS[0]..CS[3] of the sunshine duration for ");
  double tau[2] = {};
  ReadDoubles(tau, 2, "transmissivity coefficients tau0, tau1 for ");
  tau0 = tau[0];
  tau1 = tau[1];
  ReadDoubles(&amplitudeElevationScale, 1, "elevation scale of the temperature amplitude for ");
  if (ReadMonthlyRow(temperatureAmplitudes) != 12) {
    throw Fatal(diag, error_code::kControlFileValue, "error in control file ",
                entry_text::UserFileName(controlFileName), ", monthly temperature amplitudes for ", name,
                ": expected 12 finite numbers on one line");
  }
  // The row is stored in 1..12. Copying December to 0 and January to 13 lets month - 1 and month +
  // 1 serve as indices all year round without a wrap.
  temperatureAmplitudes[0] = temperatureAmplitudes[12];
  temperatureAmplitudes[13] = temperatureAmplitudes[1];
  // The two numbers are separated by any white space, line ends included, so they may stand on one
  // line or on two.
  if (std::fscanf(controlFile, "%lf%lf", &dayFraction, &annualVariability) != 2) {
    throw Fatal(diag, error_code::kParameterOutOfRange,
                "error reading fraction for temperature amplitude for day/night\n",
                "or the annual variability\n");
  }
  // Reading numbers stops right behind the last digit. Without this the first optional line would
  // be the rest of the current one, and the two optional lines would each be taken one line too
  // early.
  SkipLine(controlFile);
  // Day and night share the amplitude completely: a day fraction of 0.6 leaves 0.4 for the night.
  // CheckSettings rejects a day fraction outside 0..1 afterwards.
  amplitudeNightFraction = 1 - dayFraction;
  ReadOptionalLines();
}

// Reads one row through ReadMonthlyRow and insists on exactly 12 numbers of 0 or more. A count of
// 13 stands for "more than 12", because the row reader stops there.
void verdunstungsmodellklasse::ReadMonthlyFactors(double* factors, const char* parameter) {
  const int32_t count = ReadMonthlyRow(factors);
  if (count != 12) {
    throw Fatal(diag, error_code::kMonthlyValues, kModelError, "there have to be 12 (monthly) values for the ",
                parameter, "-parameter for ", name, " on one line of ", entry_text::UserFileName(controlFileName),
                "; the line holds ", count > 12 ? std::string("more than 12") : std::to_string(count),
                " finite numbers");
  }
  for (int32_t m = 1; m <= 12; ++m) {
    if (factors[m] >= 0) continue;
    throw Fatal(diag, error_code::kMonthlyValues, kModelError, "the ", parameter, "-parameter for ", name, " in ",
                entry_text::UserFileName(controlFileName), " is ", factors[m], " in month ", m,
                "; the monthly factors must be 0 or more");
  }
  // The same neighbours as for the temperature amplitudes: index 0 repeats December and index 13
  // repeats January.
  factors[0] = factors[12];
  factors[13] = factors[1];
}

// Returns how many numbers the next line holds, 0 at the end of the file and at most 13. Callers
// compare the result with 12 and fill the entries 0 and 13 themselves.
int32_t verdunstungsmodellklasse::ReadMonthlyRow(double* values) {
  std::string line;
  if (!ReadWholeLine(controlFile, line)) return 0;
  entry_text::LineCursor cursor(line);
  // One slot more than a year has months, so that a row that is too long can be told from a
  // complete one.
  double read[13] = {};
  int32_t count = 0;
  double number = 0;
  // A row counts its numbers up to one too many; text after them (a comment) is not read.
  while (count < 13 && cursor.Double(number)) {
    // An infinite or undefined number ends the row before anything is copied. The count returned
    // is then at most 12 and the target keeps its old values, so a 12 can come back here only if
    // the bad number is the thirteenth.
    if (!std::isfinite(number)) return count;
    read[count++] = number;
  }
  // The numbers move from positions 0..11 of the line to months 1..12. A thirteenth number is
  // counted but not copied, so it cannot overwrite the December copy at index 13.
  for (int32_t m = 1; m <= 12 && m <= count; ++m) values[m] = read[m - 1];
  return count;
}

// The numbers may be spread over several lines, as the scan skips line ends between them. Whatever
// follows the last number on its line is dropped as a comment.
void verdunstungsmodellklasse::ReadDoubles(double* target, int32_t count, const char* description) {
  for (int32_t k = 0; k < count; ++k) {
    if (std::fscanf(controlFile, "%lf", &target[k]) != 1) ControlFileError(description, name);
  }
  SkipLine(controlFile);
}

// Handles two lines by position: the cloudiness statistics first, the open water factor of Hamon
// second. Defaults are set before each read, so a section that ends early keeps them. A line is
// consumed even if its content does not fit, so the factor is not found when it stands on the
// first of the two.
void verdunstungsmodellklasse::ReadOptionalLines() {
  std::string line;
  cloudinessNames.grid = "cloudiness";
  cloudinessNames.statistics = "cloudiness";
  cloudinessNames.statisticsCode = 0;
  // A line of fewer than three characters counts as blank and leaves the default name and the code
  // 0.
  if (ReadWholeLine(controlFile, line) && line.size() >= 3) {
    std::vector<char> buffer(kFileNameLimit + 1, '\0');
    int32_t code = 0;
    // A name alone is enough; the code then stays 0. With both present, the name and the code
    // replace the defaults.
    if (std::sscanf(line.c_str(), "%2400s%d", buffer.data(), &code) >= 1) {
      cloudinessNames.statistics = buffer.data();
      cloudinessNames.statisticsCode = code;
    }
  }
  hamonOpenWaterFactor = 1.0;
  // The keyword may stand anywhere in the line, and the value is taken from behind the first
  // equals sign. Without an equals sign the factor stays 1.0.
  if (ReadWholeLine(controlFile, line) && line.find("HamonCorrectionOpenWater") != std::string::npos) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) hamonOpenWaterFactor = std::atof(line.c_str() + equals + 1);
    // The negated comparison also catches an undefined number, which would slip through a plain
    // test for less than 0; infinity needs the second test.
    if (!(hamonOpenWaterFactor >= 0) || !std::isfinite(hamonOpenWaterFactor)) {
      throw Fatal(diag, error_code::kControlFileValue, "error in control file ",
                  entry_text::UserFileName(controlFileName), ", HamonCorrectionOpenWater of ", name, ": ",
                  hamonOpenWaterFactor, "; expected a factor of 0 or more");
    }
  }
}

// Checks what can be judged only once the whole section has been read. It runs before any grid is
// taken or allocated, so a bad setting ends the construction early.
void verdunstungsmodellklasse::CheckSettings() {
  const double* c = radiation.c;
  if (dayFraction < 0 || dayFraction > 1) {
    throw Fatal(
        diag, error_code::kParameterOutOfRange,
        "The splitting of the temperature amplitude between day and night\nhas to be done in a way that "
        "the fraction for the bright day is between 0..1\nread: amplitude_fraction_day: ",
        dayFraction);
  }
  if (c[0] < 0.05) {
    throw Fatal(diag, error_code::kParameterOutOfRange, "fraction of diffuse radiation is too small: ", c[0],
                " (should be 0.05 ... 0.5)\n");
  }
  if (c[0] > 0.5) {
    throw Fatal(diag, error_code::kParameterOutOfRange, "fraction of diffuse radiation is too large: ", c[0],
                " (should be 0.05 ... 0.5)\n");
  }
  // The four coefficients must add up to 1 within 0.01. For example 0.23 + 1.77 - 2.28 + 1.28 = 1
  // passes, while a sum of 1.02 stops the run.
  const double sum = c[0] + c[1] + c[2] + c[3];
  if (std::fabs(sum - 1) > 0.01) {
    throw Fatal(
        diag, error_code::kParameterOutOfRange,
        "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 ergeben\n",
        " derzeitige Summe: ", c[0], " + ", c[1], " + ", c[2], " + ", c[3], " = ", sum);
  }
  const double* cs = radiation.cs;
  switch (et_kernels::SunshineThreshold(cs, radiation.x0)) {
    case et_kernels::ThresholdResult::found:
      break;
    case et_kernels::ThresholdResult::noRelationship:
      throw Fatal(
          diag, error_code::kParameterOutOfRange,
          "The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum a linear "
          "relationship\nCS[0]=",
          cs[0], ", CS[1]=", cs[1], ", CS[2]=", cs[2], ", CS[3]=", cs[3]);
    case et_kernels::ThresholdResult::outOfRange:
      throw Fatal(diag, error_code::kParameterOutOfRange,
                  "The coefficients for sunshine duration modelling are wrong!\nCS[0]=", cs[0],
                  ", CS[1]=", cs[1], ", CS[2]=", cs[2], ", CS[3]=", cs[3],
                  "\nno threshold of the relative radiation lies in 0..1; an example of valid coefficients: "
                  "CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239");
  }
}

// Records in inputMask which optional inputs exist for the chosen method, then stops if a required
// combination is absent. TakeInputGrids relies on these bits, so it must run afterwards.
void verdunstungsmodellklasse::BuildInputMask() {
  inputMask = 0;
  netRadiation = false;
  // The lookup is optional: a grid that is not found just leaves its bit clear, and the checks at
  // the end decide whether the method can do without it.
  const auto probe = [&](const char* identifier, int32_t bit) {
    if (FindGrid(identifier, true) > 0) inputMask |= bit;
  };
  if (method == 1) {
    probe("air_pressure", kAirPressureBit);
    probe("landuse0", kLanduseZeroBit);
    probe("wind_speed", kWindSpeedBit);
    probe("air_humidity", kHumidityBit);
    probe("vapor_pressure", kVaporPressureBit);
  } else if (method == 2) {
    probe("landuse0", kLanduseZeroBit);
  } else if (method == 4) {
    // Method 4 works with the "_14" grids but uses the same bits as method 1, so the mask alone
    // does not tell which grid is meant; TakeInputGrids asks for the method again.
    probe("landuse0", kLanduseZeroBit);
    probe("air_humidity_14", kHumidityBit);
    probe("vapor_pressure_14", kVaporPressureBit);
  }
  // Net radiation takes precedence, and global radiation is looked for only without it. Both set
  // the same bit; netRadiation tells them apart.
  if (method == 1 || method == 3) {
    if (FindGrid("net_radiation", true) > 0) {
      inputMask |= kRadiationBit;
      netRadiation = true;
    } else {
      probe("global_radiation", kRadiationBit);
    }
    probe("sunshine_duration", kSunshineBit);
  }
  // For the methods that ReadSection admits this means 1 and 3. Either sunshine duration or one
  // kind of radiation is enough.
  if (method != 2 && method != 4 && (inputMask & (kSunshineBit | kRadiationBit)) == 0) {
    throw Fatal(diag, error_code::kEvapotranspirationInput,
                "Evapotranspiration requires at least one of the following entities\n",
                "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n",
                "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n");
  }
  // One of the two humidity measures is enough for methods 1 and 4; methods 2 and 3 are not
  // checked for either.
  if ((method == 1 || method == 4) && (inputMask & (kVaporPressureBit | kHumidityBit)) == 0) {
    throw Fatal(diag, error_code::kEvapotranspirationInput,
                "Evapotranspiration requires at least one of the following entities\n",
                "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n");
  }
}

// Collects pointers to grids that belong to other entries of the grid list. The module does not
// own them, and FreeOwn leaves them alone.
void verdunstungsmodellklasse::TakeInputGrids() {
  const auto grid = [&](const std::string& identifier) { return gridList[RequireGrid(identifier)].grid; };
  if (method == 4) {
    temperatureGrid = grid("temperature_14");
  } else {
    // A corrected temperature is preferred where it exists; the plain one is required only when it
    // does not.
    const int32_t corrected = FindGrid("corr_temperature", true);
    temperatureGrid = corrected > 0 ? gridList[corrected].grid : grid("temperature");
  }
  inputMask |= kTemperatureBit;
  elevationGrid = grid("[elevation_model]");
  if (layerCount > 1) multilayerLanduseGrid = grid("landuse");
  LinkLanduseLayerGrids(layerCount, kVegetationGrids | kRootDepthGrid);
  if (method == 1) {
    windSpeedGrid = grid("wind_speed");
    evaporationResistanceGrid = grid("SurfaceEvaporationResistance");
  }
  if (method == 1 || method == 3) albedoGrid = grid("albedo");
  // A separate night temperature is used by method 1 alone and for steps longer than 720 minutes:
  // a daily step of 1440 takes "temperature_night", an hourly one does not. In the other cases the
  // pointer is the same as temperatureGrid, so writing through one would change both.
  nightTemperatureGrid = method == 1 && interval > 720 ? grid("temperature_night") : temperatureGrid;
  if ((inputMask & kRadiationBit) != 0)
    radiationGrid = grid(netRadiation ? "net_radiation" : "global_radiation");
  if ((inputMask & kSunshineBit) != 0) sunshineGrid = grid("sunshine_duration");
  const bool at14 = method == 4;
  if ((inputMask & kVaporPressureBit) != 0)
    vaporPressureGrid = grid(at14 ? "vapor_pressure_14" : "vapor_pressure");
  if ((inputMask & kHumidityBit) != 0) humidityGrid = grid(at14 ? "air_humidity_14" : "air_humidity");
  if ((inputMask & kAirPressureBit) != 0) airPressureGrid = grid("air_pressure");
}

// Puts the layer before the extension: "etr.grd" with layer 2 becomes "etr_Layer_2.grd". The last
// dot counts, and a name without a dot gets the layer appended.
std::string verdunstungsmodellklasse::LayerFileName(const std::string& layerZeroName, int32_t layer) {
  const size_t dot = layerZeroName.rfind('.');
  const std::string number = "_Layer_" + std::to_string(layer);
  if (dot == std::string::npos) return layerZeroName + number;
  return layerZeroName.substr(0, dot) + number + layerZeroName.substr(dot);
}

// Allocates a grid for the rows first..last, sets it to nodata and then gives this process's valid
// cells their start value. With wholeRows each row has all columns 1..ncols; otherwise a row is
// laid out by its extent.
double** verdunstungsmodellklasse::NewGrid(int32_t first, int32_t last, double validValue, bool wholeRows) {
  if (wholeRows) {
    double** grid = matrix(first, last, 1, ncols, nrows);
    for (int32_t r = first; r <= last; ++r) std::fill(grid[r] + 1, grid[r] + ncols + 1, nodata);
    FillOwnValidCells(grid, first, last, validValue);
    return grid;
  }
  double** grid = ExtentGrid(first, last, ncols, nrows, rowExtents);
  // Only the columns from firstCol to lastCol of a row are written, and code using such a grid
  // must keep to them as well. The row range is clipped to 1..nrows before rowExtents is read.
  for (int32_t r = std::max(first, 1); r <= std::min(last, nrows); ++r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) grid[r][c] = nodata;
  }
  FillOwnValidCells(grid, first, last, validValue);
  return grid;
}

// The rows are cut to the band of this process. In a grid that holds more rows than the band, the
// cells of the others therefore stay at nodata.
void verdunstungsmodellklasse::FillOwnValidCells(double** grid, int32_t first, int32_t last, double validValue) {
  for (int32_t r = std::max(first, firstRow); r <= std::min(last, lastRow); ++r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (OwnValidCell(r, c)) grid[r][c] = validValue;
    }
  }
}

// from is a moving start for the search: when entry 17 is taken it becomes 18, so the next call
// does not scan the occupied entries again. Index 0 means that no entry is free.
int32_t verdunstungsmodellklasse::RegisterOwnGrid(int32_t& from, const std::string& fileName, double** grid,
                                                  const std::string& identifier, int32_t code, int32_t first,
                                                  int32_t last, const char* fullText) {
  const int32_t index = FirstFreeGridEntry(from);
  if (index == 0) throw Fatal(diag, error_code::kGridListFull, fullText, 1000, "!\n");
  RegisterGrid(index, fileName, grid, nullptr, 1, identifier, code, first, last);
  from = index + 1;
  return index;
}

// Creates the output grids of layer 0 and of layers 1..layerCount, then the unlayered ones. The
// vectors are filled with null pointers and zero indices first, and each grid is stored in its
// member before it is registered, so FreeOwn can clean up if a registration fails halfway.
void verdunstungsmodellklasse::RegisterOwnGrids() {
  const size_t layers = static_cast<size_t>(layerCount) + 1;
  potentialTranspiration.assign(layers, nullptr);
  realTranspiration.assign(layers, nullptr);
  potentialInterception.assign(layers, nullptr);
  potentialTranspirationIndex.assign(layers, 0);
  realTranspirationIndex.assign(layers, 0);
  potentialInterceptionIndex.assign(layers, 0);
  // Process 0 holds every row of "real_transpiration0", into which the routing gathers the values of
  // the lake cells of every process; the layers' grids hold the band alone, as elsewhere.
  realFirstRow = rank == 0 ? 1 : firstRow;
  realLastRow = rank == 0 ? nrows : lastRow;
  const char* full = "no free grid left of ";
  int32_t from = 1;
  for (int32_t l = 0; l <= layerCount; ++l) {
    const std::string layer = std::to_string(l);
    const auto fileName = [&](const OutputNames& names) {
      return l == 0 ? names.grid : LayerFileName(names.grid, l);
    };
    potentialTranspiration[l] = NewGrid(firstRow, lastRow, 0);
    potentialTranspirationIndex[l] = RegisterOwnGrid(
        from, fileName(potentialTranspirationNames), potentialTranspiration[l], "pot_transpiration" + layer,
        potentialTranspirationNames.gridCode, firstRow, lastRow, full);
    const int32_t realFirst = RealTranspirationFirstRow(l);
    const int32_t realLast = RealTranspirationLastRow(l);
    // Layer 0 keeps whole rows where process 0 gathers the lake cells of every process into it; a
    // process alone reads and writes it, as the layers' grids, at the basin's cells alone.
    realTranspiration[l] = NewGrid(realFirst, realLast, 0, l == 0 && size > 1);
    realTranspirationIndex[l] = RegisterOwnGrid(from, fileName(realTranspirationNames), realTranspiration[l],
                                                "real_transpiration" + layer, realTranspirationNames.gridCode,
                                                realFirst, realLast, full);
    potentialInterception[l] = NewGrid(firstRow, lastRow, 0);
    potentialInterceptionIndex[l] = RegisterOwnGrid(
        from, fileName(interceptionNames), potentialInterception[l], "potential_InterceptionEvap" + layer,
        interceptionNames.gridCode, firstRow, lastRow, "no free ghrid left of ");
  }
  // Same order as in the layer loop: the grid goes into its member first, so that it is freed even
  // if no list entry is left for it.
  const auto own = [&](double**& grid, int32_t& index, const std::string& fileName, const char* identifier,
                       int32_t code, double validValue) {
    grid = NewGrid(firstRow, lastRow, validValue);
    index = RegisterOwnGrid(from, fileName, grid, identifier, code, firstRow, lastRow, full);
  };
  own(potentialEvaporation, potentialEvaporationIndex, potentialEvaporationNames.grid,
      "potential_evaporation", potentialEvaporationNames.gridCode, 0);
  own(realEvaporation, realEvaporationIndex, realEvaporationNames.grid, "real_evaporation",
      realEvaporationNames.gridCode, 0);
  own(snowEvaporation, snowEvaporationIndex, snowEvaporationNames.grid, "snow_evaporation",
      snowEvaporationNames.gridCode, 0);
  own(correctedRadiation, correctedRadiationIndex, correctedRadiationNames.grid,
      "AspectCorrectedGlobalRadiation", 0, 0);
  own(cloudiness, cloudinessIndex, cloudinessNames.grid, "cloudiness", 0, 0);
  // The relative sunshine starts at 0.5 instead of 0; KeepSunshineState replaces it when a stored
  // state is read.
  own(ssdTemp, ssdTempIndex, "SSDTemp", "SSDTemp", 0, 0.5);
}

const char* verdunstungsmodellklasse::MethodTitle() const {
  switch (method) {
    case et_kernels::kPenmanMonteith:
      return "(Penman/Monteith)_";
    case et_kernels::kHamon:
      return "(HAMON)_";
    case et_kernels::kWendling:
      return "(WENDLING)_";
    case et_kernels::kHaude:
      return "(HAUDE)_";
    default:
      return "(unknown_method)_";
  }
}

// Builds one statistic per grid for the layered outputs, in the same order, so index l means the
// same layer in the grids and in the statistics. Layer 0 uses the file name from the section, the
// others the name from LayerFileName.
void verdunstungsmodellklasse::CreateStatistics(statistics_registry_entry* registry, int32_t capacity) {
  potentialTranspirationStats.clear();
  realTranspirationStats.clear();
  interceptionStats.clear();
  for (int32_t l = 0; l <= layerCount; ++l) {
    const std::string layer = std::to_string(l);
    const auto fileName = [&](const OutputNames& names) {
      return l == 0 ? names.statistics : LayerFileName(names.statistics, l);
    };
    potentialTranspirationStats.push_back(
        MakeStatistic(fileName(potentialTranspirationNames), potentialTranspirationNames.statisticsCode, 5,
                      "pot_transpiration" + layer + MethodTitle(), name, registry, capacity));
    // Layer 0 carries the title of the total evapotranspiration, the layers above it that of their
    // own transpiration.
    realTranspirationStats.push_back(
        MakeStatistic(fileName(realTranspirationNames), realTranspirationNames.statisticsCode, 5,
                      l == 0 ? std::string("total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_")
                             : "real_transpiration" + layer,
                      name, registry, capacity));
    interceptionStats.push_back(MakeStatistic(fileName(interceptionNames), interceptionNames.statisticsCode,
                                              5, "potential_InterceptionEvap" + layer, name, registry,
                                              capacity));
  }
  potentialEvaporationStat =
      MakeStatistic(potentialEvaporationNames.statistics, potentialEvaporationNames.statisticsCode, 5,
                    "potential_evaporation", "", registry, capacity);
  realEvaporationStat = MakeStatistic(realEvaporationNames.statistics, realEvaporationNames.statisticsCode, 5,
                                      "real_evaporation", "", registry, capacity);
  snowEvaporationStat = MakeStatistic(snowEvaporationNames.statistics, snowEvaporationNames.statisticsCode, 5,
                                      "snow_evaporation", "", registry, capacity);
  correctedRadiationStat =
      MakeStatistic(correctedRadiationNames.statistics, correctedRadiationNames.statisticsCode, 2,
                    "Global_Radiation_corrected_by_Exposition_", name, registry, capacity);
  cloudinessStat = MakeStatistic(cloudinessNames.statistics, cloudinessNames.statisticsCode, 2, "cloudiness",
                                 name, registry, capacity);
}

void verdunstungsmodellklasse::SetSubSteps(int32_t number) {
  subSteps = number;
}

int32_t verdunstungsmodellklasse::SolveQuadratic(double a, double b, double& x1, double& x2) {
  return et_kernels::SolveQuadratic(a, b, x1, x2);
}

double verdunstungsmodellklasse::SaturationVaporPressure(double t) {
  return et_kernels::SaturationVaporPressure(t);
}

// Keeps the caller's pointer without taking ownership; an inactive module ignores it. The returned
// flowControl tells the caller which of the two happened.
int32_t verdunstungsmodellklasse::SetRadiationCorrectionGrid(double** grid) {
  if (flowControl != 0) correctionGrid = grid;
  return flowControl;
}

// Call it after construction, as it needs the registered ssdTemp grid. It marks the grid as a
// state to be kept and, with readSwitch 1, loads the values and the day's counters of an earlier
// run.
void verdunstungsmodellklasse::KeepSunshineState(int32_t readSwitch) {
  if (flowControl == 0 || ssdTemp == nullptr || ssdTempIndex <= 0) return;
  gridList[ssdTempIndex].writeMode = 3;
  // Set before readSwitch is looked at, so a run that starts without a stored state still writes
  // the day file at its end.
  sunshineStateKept = true;
  if (readSwitch != 1) return;
  std::string path = gridList[ssdTempIndex].fileName.value_or("SSDTemp");
  AddDefaultPath(initialStateDirectory, path);
  // A state written before the sunshine was kept has none: the night steps start from 0.5.
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    // The file was opened just to see whether it exists; ReadGrid below is given the path and not
    // this handle.
    std::fclose(file);
  } else {
    Report(diag, "WARNING: ", "evapotranspiration: no grid of the last day's relative sunshine ", path,
           " to start from; the nights before the first day take 0.5");
    // Leaving here also passes over the day file, so grid and counters are either both looked for
    // or both left at their start values.
    return;
  }
  double** stored = nullptr;
  ReadGrid(path, stored, 0, true, false, 0, false);
  // ssdTemp rows cover only their extents, so the test for own valid cells must come before the
  // access; the other cells keep nodata. The stored grid is a temporary and is freed right after
  // the copy.
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (OwnValidCell(r, c)) ssdTemp[r][c] = stored[r][c];
    }
  });
  free_matrix(stored, firstRow, lastRow, 1, ncols);
  ReadSunshineDay(path);
}

std::string verdunstungsmodellklasse::SunshineDayFileName(const std::string& gridPath) {
  return gridPath + "_day";
}

void verdunstungsmodellklasse::ReadSunshineDay(const std::string& gridPath) {
  const std::string path = SunshineDayFileName(gridPath);
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    Report(diag, "WARNING: ", "evapotranspiration: no file of the day's sunshine sum ", path,
           " to start from; the run starts as after a night");
    return;
  }
  // Both start at -1, which the check below refuses. They are read as floating-point numbers so
  // that 2.5 or an oversized count is rejected instead of being cut to an integer.
  double running = -1;
  double steps = -1;
  // The skipped part of the format passes over the description behind the flag, so that the second
  // scan finds the step count on the next line. A first line without a description works too, as
  // the skipped part does not count as a conversion.
  const bool read = std::fscanf(file, "%lf%*[^\n]", &running) == 1 && std::fscanf(file, "%lf", &steps) == 1;
  std::fclose(file);
  // A flag of 0 or 1 and a whole count of steps from 0 on; the sum of a running day has a step.
  const bool sound = read && (running == 0 || running == 1) && steps >= 0 && steps <= 1e6 &&
                     steps == std::floor(steps) && (running == 0 || steps >= 1);
  if (!sound) {
    throw Fatal(diag, error_code::kStorageFileContent,
                "evapotranspiration: the file of the day's sunshine sum ", path,
                " does not hold a flag 0 or 1 on its first line and a whole number of daytime steps ",
                "(0 or more, 1 or more when the flag is 1) on its second");
  }
  // A flag of 1 with 7 steps resumes a day with seven steps in its sum; 1 with 0 steps has been
  // refused above. The cast is exact, since the count is whole and at most 1000000.
  daytimeRunning = running == 1;
  daytimeSteps = static_cast<int32_t>(steps);
}

// Writes the counters that belong to the ssdTemp grid, in the two-line form that ReadSunshineDay
// expects. Process 0 alone writes, and only if KeepSunshineState has been called.
void verdunstungsmodellklasse::WriteSunshineDay() {
  if (!sunshineStateKept || rank != 0 || ssdTempIndex <= 0) return;
  std::string path = gridList[ssdTempIndex].fileName.value_or("SSDTemp");
  // The name is completed with the output directory, while reading uses the directory of the
  // initial states. A later run finds the file only if it lies where that run looks for its
  // states.
  AddDefaultPath(defaultOutputDirectory, path);
  path = SunshineDayFileName(path);
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    throw Fatal(diag, error_code::kOutputFileOpen, "evapotranspiration: cannot open the file of the day's ",
                "sunshine sum ", path, " for writing");
  }
  const int printed = std::fprintf(file, "%d (the day's sum of relative sunshine SSDTemp runs: 1)\n"
                                         "%d (daytime steps in it)\n",
                                   daytimeRunning ? 1 : 0, daytimeSteps);
  // The file is closed first, whatever fprintf returned, so the handle is released on failure too.
  // Buffered text may reach the disk only now, which makes the result of closing part of the
  // check.
  if (std::fclose(file) != 0 || printed < 0) {
    throw Fatal(diag, error_code::kFileClose, "evapotranspiration: error writing the file of the day's ",
                "sunshine sum ", path);
  }
}

int32_t verdunstungsmodellklasse::SetSnowStorageGrid(double** grid) {
  if (flowControl != 0) snowStorageGrid = grid;
  return flowControl;
}

void verdunstungsmodellklasse::SetSnowMethod(int32_t number) {
  snowMethod = number;
}

// The tables exist once CreateStatistics has run, and built is set after that; without this test a
// module that was never completed would be asked for tables it does not have.
void verdunstungsmodellklasse::FlushBuffers() {
  if (flowControl == 0 || !built) return;
  for (int32_t l = 0; l <= layerCount; ++l) {
    potentialTranspirationStats[l].table->Flush();
    interceptionStats[l].table->Flush();
    realTranspirationStats[l].table->Flush();
  }
  correctedRadiationStat.table->Flush();
  cloudinessStat.table->Flush();
  realEvaporationStat.table->Flush();
  potentialEvaporationStat.table->Flush();
  if (snowEvaporationStat.table) snowEvaporationStat.table->Flush();
}

// Serves the destructor, DeleteModule and a constructor that failed halfway, so it tests what
// exists and resets what it has released. Calling it twice frees nothing twice.
void verdunstungsmodellklasse::FreeOwn() {
  if (controlFile != nullptr) {
    std::fclose(controlFile);
    controlFile = nullptr;
  }
  const auto freeStatistic = [](Statistic& statistic) {
    if (!statistic.table) return;
    statistic.table->Free();
    statistic.table.reset();
    statistic.zones.clear();
  };
  for (Statistic& s : potentialTranspirationStats) freeStatistic(s);
  for (Statistic& s : realTranspirationStats) freeStatistic(s);
  for (Statistic& s : interceptionStats) freeStatistic(s);
  potentialTranspirationStats.clear();
  realTranspirationStats.clear();
  interceptionStats.clear();
  freeStatistic(potentialEvaporationStat);
  freeStatistic(realEvaporationStat);
  freeStatistic(snowEvaporationStat);
  freeStatistic(correctedRadiationStat);
  freeStatistic(cloudinessStat);

  // first and last must be the rows the grid was allocated with. The memory is freed before the
  // list entry is released, and pointer and index are cleared for a later call.
  const auto freeGrid = [&](double**& grid, int32_t& index, int32_t first, int32_t last) {
    if (grid != nullptr) free_matrix(grid, first, last, 1, ncols);
    grid = nullptr;
    if (index > 0 && gridList != nullptr) ReleaseGrid(index);
    index = 0;
  };
  // Runs over the size of the vectors and not over layerCount, because after an early failure the
  // vectors are still empty while layerCount is already set.
  for (size_t l = 0; l < potentialTranspiration.size(); ++l) {
    freeGrid(potentialTranspiration[l], potentialTranspirationIndex[l], firstRow, lastRow);
    const int32_t layer = static_cast<int32_t>(l);
    // On process 0 layer 0 may hold more rows than the band, so the range comes from the same two
    // functions that gave it at allocation.
    freeGrid(realTranspiration[l], realTranspirationIndex[l], RealTranspirationFirstRow(layer),
             RealTranspirationLastRow(layer));
    freeGrid(potentialInterception[l], potentialInterceptionIndex[l], firstRow, lastRow);
  }
  potentialTranspiration.clear();
  realTranspiration.clear();
  potentialInterception.clear();
  potentialTranspirationIndex.clear();
  realTranspirationIndex.clear();
  potentialInterceptionIndex.clear();
  freeGrid(potentialEvaporation, potentialEvaporationIndex, firstRow, lastRow);
  freeGrid(realEvaporation, realEvaporationIndex, firstRow, lastRow);
  freeGrid(snowEvaporation, snowEvaporationIndex, firstRow, lastRow);
  freeGrid(correctedRadiation, correctedRadiationIndex, firstRow, lastRow);
  freeGrid(cloudiness, cloudinessIndex, firstRow, lastRow);
  // Must come before ssdTemp is released: the file name is taken from its list entry, and with the
  // index set to 0 nothing would be written.
  WriteSunshineDay();
  freeGrid(ssdTemp, ssdTempIndex, firstRow, lastRow);
  sinElevation.clear();
  built = false;
}

// Frees the module's own grids and statistics before the base class does its part, while gridList
// can still be used to release the entries.
void verdunstungsmodellklasse::DeleteModule() {
  if (flowControl > 0) FreeOwn();
  modelobject::DeleteModule();
}

// Kept for the soil model: the module computes no real transpiration itself; the soil model leaves
// it in "real_transpiration" and "real_evaporation".
void verdunstungsmodellklasse::LinkSoilStorage() {}
void verdunstungsmodellklasse::CalcRealEvapotranspiration() {}

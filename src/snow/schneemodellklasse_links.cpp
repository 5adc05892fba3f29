// Snow model: the links to the neighbouring sub-models and the snow section of the storage content
// file.
#include <cmath>
#include <cstring>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "gridio/zonalstatistic.h"
#include "snow/glacier_melt_kernels.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_setup_kernels.h"

namespace {

// Connects the snow model with its neighbours and carries its glacier state between runs. Setters
// take over grids and records owned elsewhere, BindSnowInputGrids looks up the inputs the chosen
// snow method needs, and ReadLakeModelSection links the lake and ponding grids. ReadStorageContent
// remembers the storage file name and, if asked, restores the ice, firn and snow runoff of the
// subbasins; WriteStorageContent later writes to that remembered name. The reading helpers share
// the member storageFile, which is open only during a read.
const char* const kSnowLakeBanner = "\n\n=======================================\n!!!! ERROR !!!! \n\n";

}  // namespace

void schneemodellklasse::FlushBuffers() {
  if (!Active()) return;
  for (Statistic& statistic : statistics) {
    if (statistic.table) statistic.table->Flush();
  }
  // Tracers count from 1. The second bound covers a tracerCount that is set while tracerGrids is
  // still shorter.
  for (int32_t i = 1; i <= tracerCount && i < static_cast<int32_t>(tracerGrids.size()); ++i) {
    if (tracerGrids[i].statistic != nullptr) tracerGrids[i].statistic->Flush();
  }
}

void schneemodellklasse::SetRadiationCorrectionGrid(double** grid) {
  if (flowControl != 0) radiationCorrectionGrid = grid;
}

double** schneemodellklasse::GetSnowStorageSolid() {
  return flowControl != 0 ? solidStorage.grid : nullptr;
}

// GlacierStorages writes into this array as Qg[0][subbasin], the glacier runoff divided by the
// subbasin's weighted cell count; while the link is null it skips that.
void schneemodellklasse::SetQgLink(double** runoff) {
  if (flowControl == 0) return;
  Qg = runoff;
  status = 1;
}

void schneemodellklasse::SetSoilGlacierSubbasins(std::vector<glacier_subbasin_entry>* records) {
  if (flowControl != 0) soilGlacierSubbasins = records;
}

bool schneemodellklasse::GlacierMeltUsesRadiation() const {
  return glacierGrid != nullptr && glacier_melt::UsesRadiation(glacierMethod);
}

// A negative flowControl also yields 0 here, whereas the other accessors only test for 0.
int32_t schneemodellklasse::GetSnowMethod() {
  return flowControl > 0 ? snowMethod : 0;
}

void schneemodellklasse::SetDumpOptions(bool mode, bool close, bool repair, int32_t maxFiles) {
  dumpMode = mode;
  closeAfterDump = close;
  repairAfterDump = repair;
  maxDumpFiles = maxFiles;
}

// Runs its lookups once: a bound temperatureGrid marks the work as done. That grid is set after
// the other inputs, so if one of their lookups throws, the next call starts again.
void schneemodellklasse::BindSnowInputGrids() {
  if (flowControl == 0 || temperatureGrid != nullptr) return;
  const auto grid = [&](int32_t index) { return gridList[index].grid; };
  const auto optional = [&](const char* identifier) {
    const int32_t index = FindGrid(identifier, true);
    // Index 0 counts as not found; the null that results tells users of the grid that this input
    // is absent.
    return index > 0 ? gridList[index].grid : nullptr;
  };
  // The application's wiring hands the water from above; a snow model built alone takes the
  // precipitation.
  if (inputWaterGrid == nullptr) inputWaterGrid = grid(RequireGrid("precipitation"));
  // A radiation grid that was already handed over is kept, and none is demanded unless the glacier
  // method uses radiation.
  if (glacierRadiationGrid == nullptr && GlacierMeltUsesRadiation())
    glacierRadiationGrid = grid(RequireGrid("global_radiation"));
  canopyUnloadGrid = optional("Snow_canopy_unload_solid");
  canopyLongwaveGrid = optional("Snow_canopy_IR_radiation");
  if (snow_setup::NeedsWind(snowMethod)) windGrid = grid(RequireGrid("wind_speed"));
  if (snow_setup::UsesEnergyBalance(snowMethod)) {
    humidityGrid = grid(RequireGrid("air_humidity"));
    radiationGrid = grid(RequireGrid("AspectCorrectedGlobalRadiation"));
  }
  temperatureGrid =
      grid(RequireOneOfFourGrids("Snow_canopy_temperature", "corr_temperature", "temperature", "temperature_14"));
  if (tracerCount > 0) BindTracerInflows();
}

// Without a lake grid the section is not even opened. Otherwise lakeSwitch ends up nonzero only if
// both the lake and a ponding grid were found.
void schneemodellklasse::ReadLakeModelSection(const std::string& sectionName) {
  if (flowControl == 0) return;
  if (FindGrid("lake_codes", true) <= 0) {
    Report(diag, "INFO: ", "no LAKE-grid was found in ", name, "\n", "Lake modelling is switched off for ", name,
           ".");
    return;
  }
  controlFile = std::fopen(controlFileName.c_str(), "rt");
  if (controlFile == nullptr) throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
  try {
    FindSection(sectionName, true);
    std::string rest;
    ReadValue(controlFile, "%d", &lakeSwitch, "flow control parameter for ", rest);
    // Response units override the value from the control file, so no lake grids are bound in that
    // mode.
    if (responseUnitMode != 0) lakeSwitch = 0;
    if (lakeSwitch != 0) {
      lakeCodeGrid = gridList[RequireGrid("lake_codes")].grid;
      const int32_t pond = FindGrid("ponding_storage", true);
      // The grid ponding_storage takes precedence; ponding_storage_top is looked up only when the
      // first is absent.
      const int32_t top = pond > 0 ? pond : FindGrid("ponding_storage_top", true);
      if (top <= 0) {
        throw Fatal(diag, error_code::kInputFileOpen, kSnowLakeBanner,
                    "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
                    "\nboth grids as well as the MAXPOND grid must be present.",
                    "\n\n=======================================\n");
      }
      pondingGrid = gridList[top].grid;
    }
  } catch (...) {
    std::fclose(controlFile);
    controlFile = nullptr;
    // Puts the links back to the state without lakes, so a failure halfway leaves no lake grid
    // without its ponding grid.
    lakeCodeGrid = pondingGrid = nullptr;
    lakeSwitch = 0;
    throw;
  }
  const int closed = std::fclose(controlFile);
  // Cleared before the result is tested: after fclose the pointer is invalid even if closing
  // failed.
  controlFile = nullptr;
  if (closed != 0) {
    throw Fatal(diag, error_code::kFileClose, "error closing ", controlFileName,
                "after reading initialization method for ", sectionName);
  }
}

// --- state between runs ---

void schneemodellklasse::StorageMismatchError(const std::string& label, double controlValue, double storedValue) {
  throw Fatal(diag, error_code::kStorageFileContent, "(snow model) error in storage file content reading ", label,
              ":\nvalue in actual control is:   ", controlValue, "\nbut value in storage file is: ", storedValue,
              "\nKalvo throws...");
}

// Compares a stored number with the one in use, relative to the stored one. For 100 in the file,
// 100.0005 passes (5e-6) and 100.01 fails (1e-4). Two zeros match; a stored zero against anything
// else is a mismatch and is caught before the division.
void schneemodellklasse::ReadStorageValue(double& expected, const std::string& label) {
  double stored = 0;
  if (storageFile == nullptr || std::fscanf(storageFile, "%lf", &stored) != 1) {
    throw Fatal(diag, error_code::kStorageFileContent, "(snow model) cannot read ", label,
                " from the storage file ", storageFileName);
  }
  if (stored == 0 && expected == 0) return;
  if (stored == 0 || std::fabs((stored - expected) / stored) > 1e-5) StorageMismatchError(label, expected, stored);
}

// Switches 2 and 4 leave even the file name untouched. Switch 0 records the name for the later
// write but reads nothing, which gives a cold start. A file that cannot be opened only causes a
// warning, while one with wrong content throws.
void schneemodellklasse::ReadStorageContent(const std::string& fileName, int32_t readSwitch) {
  if (flowControl == 0 || readSwitch == 2 || readSwitch == 4 || fileName.empty()) return;
  storageFileName = fileName.substr(0, kFileNameLimit - 1);
  if (readSwitch == 0 || Qice_slr == nullptr || Qfirn_slr == nullptr || Qsnow_slr == nullptr) return;
  std::string path = storageFileName;
  AddDefaultPath(initialStateDirectory, path);
  storageFile = std::fopen(path.c_str(), "rt");
  if (storageFile == nullptr) {
    Report(diag, "WARNING: ", "in snow/glacier model: error opening storage content file ", path);
    Report(diag, "WARNING: ", "glacier model will be run with cold start initialization values");
    return;
  }
  // Holds a reference to the member, so every return or exception below closes the file and resets
  // storageFile to null.
  struct CloseOnExit {
    FILE*& file;
    ~CloseOnExit() {
      if (file != nullptr) std::fclose(file);
      file = nullptr;
    }
  } closeOnExit{storageFile};

  const auto findLine = [&](const char* tag) { return FindStorageLine(tag); };
  bool layoutWithStep = findLine("[snow_model_v2]");
  if (!layoutWithStep) {
    Report(diag, "", "INFORMATION: couldn't find section [snow_model_v2], looking now for [snow_model] in ",
           path);
    // The failed search has read to the end of the file, so the older tag must be looked for from
    // the start again.
    std::rewind(storageFile);
    if (!findLine("[snow_model]")) {
      throw Fatal(diag, error_code::kStorageFileContent,
                  "(snow model) neither section [snow_model_v2] nor section [snow_model] found in the storage file ",
                  path);
    }
  }
  const auto read = [&](const char* format, void* target, const std::string& label) {
    ReadStorageField(format, target, label, path);
  };
  const auto skipLine = [&] { SkipStorageLine(); };
  int32_t stored = 0;
  read("%d", &stored, "number of subbasins");
  skipLine();
  if (stored != subbasinCount) StorageMismatchError("number of subbasins", subbasinCount, stored);
  double factor = 1;
  if (layoutWithStep) {
    double storedInterval = 0;
    read("%lf", &storedInterval, "timestep in minutes");
    skipLine();
    // The interval becomes the divisor of all stored values, so zero, negative numbers and NaN are
    // refused.
    if (!(storedInterval > 0)) {
      throw Fatal(diag, error_code::kStorageFileContent, "(snow model) timestep in minutes of the storage file ",
                  path, " is ", storedInterval, ", it must be above 0");
    }
    // Converts values per stored step to values per current step. A file written at 60 minutes and
    // read at 30 gives factor 2, so a stored 4 becomes 2. The older layout has no step and keeps
    // factor 1.
    factor = storedInterval / interval;
  }
  double* arrays[3] = {Qice_slr, Qfirn_slr, Qsnow_slr};
  const char* labels[3] = {"Qice_slr value", "Qfirn_slr value", "Qsnow_slr value"};
  // Each subbasin has three lines, in the order ice, firn, snow, and each begins with the subbasin
  // code. Checking the code on every line catches a shifted or reordered file before its values
  // land in the wrong subbasin.
  for (int32_t i = 1; i <= subbasinCount; ++i) {
    for (int32_t k = 0; k < 3; ++k) {
      int32_t code = 0;
      read("%d", &code, "subbasin code");
      if (code != i) StorageMismatchError("subbasin code", i, code);
      double value = 0;
      read("%lf", &value, std::string(labels[k]) + " of subbasin " + std::to_string(i));
      arrays[k][i] = value / factor;
      skipLine();
    }
  }
  // These sections are read in the order in which WriteStorageContent writes them: tracers, then
  // the glacier list.
  ReadGlacierTracerSection(path, factor);
  ReadGlacierListSection(path);
}

// Searches forward from the current position and stops after the matching line, ready for the
// first field. The closing bracket in the tag keeps [snow_model] from matching [snow_model_v2].
bool schneemodellklasse::FindStorageLine(const char* tag) {
  std::vector<char> line(kFileNameLimit, '\0');
  while (std::fgets(line.data(), static_cast<int>(line.size()), storageFile) != nullptr) {
    if (std::strstr(line.data(), tag) != nullptr) return true;
  }
  return false;
}

// The target is untyped, so the compiler cannot check it: %d needs a 32-bit integer and %lf a
// double.
void schneemodellklasse::ReadStorageField(const char* format, void* target, const std::string& label,
                                          const std::string& path) {
  if (std::fscanf(storageFile, format, target) != 1) {
    throw Fatal(diag, error_code::kStorageFileContent, "(snow model) cannot read ", label, " from the storage file ",
                path);
  }
}

void schneemodellklasse::SkipStorageLine() {
  int c;
  // The test for EOF ends the loop on a last line that has no line break.
  while ((c = std::fgetc(storageFile)) != EOF && c != '\n') {
  }
}

// Without append an existing file is replaced. Failures to open or close are only reported, so the
// run goes on without a saved state.
void schneemodellklasse::WriteStorageContent(bool append) {
  if (storageFileName.empty()) return;
  std::string path = storageFileName;
  AddDefaultPath(defaultOutputDirectory, path);
  FILE* file = std::fopen(path.c_str(), append ? "a" : "w");
  if (file == nullptr) {
    Report(diag, "WARNING: ", "(snow model) cannot open the storage file ", path,
           " to write the section [snow_model_v2]: the snow state is not saved");
    return;
  }
  // The interval is passed along with the runoff values, since ReadStorageContent needs the step
  // length to rescale them.
  snow_setup::WriteStateSection(file, subbasinCount, interval, Qice_slr, Qfirn_slr, Qsnow_slr);
  WriteGlacierTracerSection(file);
  WriteGlacierListSection(file);
  if (std::fclose(file) != 0) {
    Report(diag, "WARNING: ", "(snow model) error writing the section [snow_model_v2] to the storage file ", path);
  }
}

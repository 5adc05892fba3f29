// Precipitation correction: the section, the links to the variables and grids, the correction of
// the station values with the refit of their regression, and the correction of the grid.
#include "meteo/precicorrclass.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/fatal.h"
#include "tables/entry_text.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "config/run_context.h"
#include "config/teilmodellklasse.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "meteo/meteointerpol.h"
#include "parallel/communicator.h"

// Multiplies precipitation by a factor linear in wind speed, with one coefficient pair for rain
// and one for snow. The constructor reads the coefficients and picks the mode: stations are
// corrected when precipitation is an interpolated variable and temperature and wind are each
// interpolated or absent, none of them with method 9; otherwise gridMode is set.
// CorrectStationPrecipitation returns at once in grid mode, but CorrectPrecipitationGrid does not
// test the flag, so the caller must run one or the other, or the factor is applied twice. With
// several processes the station path is collective, because ShareFromOwners exchanges point
// values.
precicorrclass::precicorrclass(int32_t& result, DiagStream* diagStream, const RunContext& context,
                               meteointerpol** meteoVariables, const std::vector<std::string>& names,
                               int32_t count, int32_t recordTotal) try
    : GridFileObject(diagStream, context.preprocessedName, context.domain) {
  result = 0;
  name = "precipitation_correction";
  landuseTable = context.landuseTable;
  multilayerLanduseTable = context.multilayerLanduseTable;

  controlFile = std::fopen(controlFileName.c_str(), "r");
  if (controlFile == nullptr)
    throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
  FindSection("[" + name + "]", true);
  std::string rest;
  // The values are read one after another, so these calls must keep the order of the entries in
  // the section.
  ReadValue(controlFile, "%d", &doIt, "do_it fuer ", rest);
  ReadValue(controlFile, "%lf", &limitTemperature, "Grenztemperatur fuer ", rest);
  ReadValue(controlFile, "%lf", &rainConstant, "Konstante Regen fuer ", rest);
  ReadValue(controlFile, "%lf", &rainSlope, "Anstieg Regen fuer ", rest);
  ReadValue(controlFile, "%lf", &snowConstant, "Konstante Schnee fuer ", rest);
  ReadValue(controlFile, "%lf", &snowSlope, "Anstieg Schnee fuer ", rest);
  CloseFileOrFail(controlFile, diag, controlFileName);

  if (context.routingOnly) doIt = 0;
  // With do_it 0 the constants are not range-checked and the grid pointers stay null; both
  // correction methods test doIt before they use them.
  if (doIt == 0) return;
  // The constants are factors at no wind (1 leaves the precipitation as it is): one below 0 makes
  // precipitation negative, one above 10 is a percentage.
  for (auto [constant, label] : {std::pair{rainConstant, "rain"}, std::pair{snowConstant, "snow"}}) {
    // Both ends of the range are accepted; NaN fails the comparisons and is rejected.
    if (constant >= 0 && constant <= 10) continue;
    throw Fatal(diag, error_code::kControlFileValue, "error in control file ", entry_text::UserFileName(controlFileName),
                ", section [precipitation_correction]: the constant for ", label, " is ", constant,
                "; expected a factor from 0 to 10 (1 leaves the precipitation as it is; not a percentage)");
  }

  variables = meteoVariables;
  variableCount = variables != nullptr ? count : 0;
  recordCount = std::max(1, recordTotal);
  // Records count from 1, so a recordTotal of 0 gives recordCount 1 and two elements, of which
  // element 0 is unused.
  records.assign(static_cast<size_t>(recordCount) + 1, meteo_kernels::RegressionSegments{});
  auto position = [&](const char* wanted) {
    for (int32_t i = 1; i <= variableCount; ++i) {
      const std::string& own = variables[i] != nullptr ? variables[i]->variableName
                               : static_cast<size_t>(i) < names.size() ? names[i]
                                                                       : std::string();
      if (own == wanted) return i;
    }
    return -1;
  };
  precipitationPosition = position("precipitation");
  if (precipitationPosition < 0) gridMode = true;
  precipitation = gridList[RequireGrid("precipitation")].grid;
  // Temperature and wind speed: a variable, else a grid of the grid list (then only the grid can be
  // corrected), else none.
  auto link = [&](const char* wanted, int32_t& at, double**& grid, bool& none) {
    at = position(wanted);
    if (at > 0) {
      grid = gridList[RequireGrid(wanted)].grid;
      return;
    }
    const int32_t index = FindGrid(wanted, false);
    if (index > 0) {
      gridMode = true;
      grid = gridList[index].grid;
    } else {
      // A quantity found in neither place does not force grid mode: stations can still be
      // corrected, with the rain pair or with wind 0.
      none = true;
    }
  };
  link("temperature", temperaturePosition, temperature, noTemperature);
  link("wind_speed", windPosition, windSpeed, noWind);
  if ((windPosition > 0 && variables[windPosition]->method == 9) ||
      (temperaturePosition > 0 && variables[temperaturePosition]->method == 9)) {
    gridMode = true;
    return;
  }
  if (gridMode) return;
  meteointerpol& p = *variables[precipitationPosition];
  precipitationMethod = p.method;
  if (precipitationMethod == 9) {
    gridMode = true;
    return;
  }
  // The whole || chain is the condition: methods 2 and 10, or a variable without files, get one
  // slot, otherwise the first file sets the count.
  stationCount = precipitationMethod == 2 || precipitationMethod == 10 || p.files.empty() ? 1 : p.files[0].count;
  stationTemperature.assign(static_cast<size_t>(stationCount) + 1, 0.0);
  stationWind.assign(static_cast<size_t>(stationCount) + 1, 0.0);
  // Scratch of the point values: the largest station count of the variables asked, + 1.
  int32_t largest = stationCount;
  for (int32_t at : {temperaturePosition, windPosition}) {
    if (at > 0 && !variables[at]->files.empty()) largest = std::max(largest, variables[at]->files[0].count);
  }
  pointScratch.assign(static_cast<size_t>(largest) + 1, 0.0);
} catch (...) {
  throw ConstructionFailureCode(result);
}

void precicorrclass::DeleteModule() {
  stationTemperature = {};
  stationWind = {};
  pointScratch = {};
  records = {};
  modelobject::DeleteModule();
}

// Must be set before CorrectStationPrecipitation: the refit samples segment 3 only when this
// elevation lies above the upper bound. At the initial 0 and an upper bound of 1500, segment 3
// keeps its uncorrected coefficients.
void precicorrclass::SetMaxElevation(double elevation) {
  maxElevation = elevation;
}

meteo_kernels::CorrectionFactors precicorrclass::Factors() const {
  // The order must match the member order of CorrectionFactors, since the values are assigned by
  // position.
  return {limitTemperature, rainConstant, rainSlope, snowConstant, snowSlope};
}

double precicorrclass::TemperatureAt(double x, double y, double z) {
  // One above the limit selects the rain pair, because CorrectionFactor tests t >
  // limitTemperature: a limit of 0.5 gives 1.5, hence rain.
  if (noTemperature || temperaturePosition < 0) return limitTemperature + 1;
  meteointerpol& t = *variables[temperaturePosition];
  double value = t.ValueAtPoint(pointScratch.data(), x, y, z);
  ShareFromOwners(t, &x, &y, &value, 1);
  return value < -t.nodataThreshold ? limitTemperature + 1 : value;
}

double precicorrclass::WindAt(double x, double y, double z) {
  if (noWind || windPosition < 0) return 0;
  meteointerpol& w = *variables[windPosition];
  double value = w.ValueAtPoint(pointScratch.data(), x, y, z);
  ShareFromOwners(w, &x, &y, &value, 1);
  return value < -w.nodataThreshold ? 0 : value;
}

void precicorrclass::ShareFromOwners(const meteointerpol& v, const double* x, const double* y, double* values,
                                     int32_t n) {
  const parallel::Communicator& world = parallel::Communicator::World();
  // Every process must get here with the same n and in the same sequence of calls, since the
  // gather below exchanges a block of equal length from each.
  if (!world.Several() || n <= 0) return;
  RegionsKnown();
  // Per point: 2 from the process that computes the cell, 1 from one whose band holds the row.
  const size_t count = 2 * static_cast<size_t>(n);
  // Each point takes two doubles, claim then value. With n = 3 a block has 6 entries, so for
  // process 1 the claim of point k = 2 is at 6 + 4 = 10 and its value at 11.
  ownClaims.resize(count);
  allClaims.resize(count * static_cast<size_t>(size));
  for (int32_t k = 0; k < n; ++k) {
    int32_t row = 1;
    int32_t col = 1;
    v.PointCell(x[k], y[k], row, col);
    double claim = 0;
    if (row >= firstRow && row <= lastRow) {
      claim = mpiRegions != nullptr && mpiRegions[row][col] == rank ? 2 : 1;
    }
    ownClaims[2 * static_cast<size_t>(k)] = claim;
    ownClaims[2 * static_cast<size_t>(k) + 1] = values[k];
  }
  world.AllGather(ownClaims.data(), count, allClaims.data());
  for (int32_t k = 0; k < n; ++k) {
    int32_t from = -1;
    for (int32_t p = 0; p < size; ++p) {
      const double claim = allClaims[count * static_cast<size_t>(p) + 2 * static_cast<size_t>(k)];
      if (claim == 2) {
        // A claim of 2 ends the search, so it beats a claim of 1 from a lower rank; among equal
        // claims the lowest rank wins. All processes scan the same gathered array and so pick the
        // same source.
        from = p;
        break;
      }
      if (claim == 1 && from < 0) from = p;
    }
    // When no process claims the point, each keeps the value it computed itself.
    if (from >= 0) values[k] = allClaims[count * static_cast<size_t>(from) + 2 * static_cast<size_t>(k) + 1];
  }
}

// Station values and regression are changed in place, so this must run once per set of freshly
// loaded values; a second run would multiply by the factor again.
void precicorrclass::CorrectStationPrecipitation() {
  if (doIt == 0 || gridMode || precipitationPosition < 0) return;
  meteointerpol& p = *variables[precipitationPosition];
  const meteo_kernels::CorrectionFactors factors = Factors();
  const bool stationValues = precipitationMethod != 2 && precipitationMethod != 10;
  if (stationValues && !p.files.empty()) {
    meteointerpol::StationFile& file = p.files[0];
    // The work vectors were sized from stationCount at construction; the minimum keeps the loops
    // inside them if the file's count has changed since.
    const int32_t n = std::min(stationCount, file.count);
    // The raw values of every station first, shared in one exchange per variable, then the rules
    // of the factor for missing ones.
    auto atStations = [&](int32_t position, bool none, std::vector<double>& values, double missing) {
      if (none || position < 0) {
        std::fill(values.begin(), values.end(), missing);
        return;
      }
      meteointerpol& v = *variables[position];
      for (int32_t k = 1; k <= n; ++k) {
        values[k] = v.ValueAtPoint(pointScratch.data(), file.x[k], file.y[k], file.altitude[k]);
      }
      // The station arrays count from 1 while ShareFromOwners counts from 0, hence the addresses
      // of element 1.
      ShareFromOwners(v, &file.x[1], &file.y[1], &values[1], n);
      for (int32_t k = 1; k <= n; ++k) {
        if (values[k] < -v.nodataThreshold) values[k] = missing;
      }
    };
    atStations(temperaturePosition, noTemperature, stationTemperature, limitTemperature + 1);
    atStations(windPosition, noWind, stationWind, 0);
    for (int32_t k = 1; k <= n; ++k) {
      // A missing value must keep its marker: a factor of 0, possible with a constant of 0 and no
      // wind, would turn it into a valid 0.
      if (file.values[k] < -p.nodataThreshold) continue;
      file.values[k] *= meteo_kernels::CorrectionFactor(factors, stationTemperature[k], stationWind[k]);
    }
    // The corrected values differ where the factors differ.
    p.RefreshEqualValues(0);
  }
  // Methods 3 and 11 have both their station values and their regression corrected, methods 2 and
  // 10 the regression alone.
  if (precipitationMethod == 2 || precipitationMethod == 3 || precipitationMethod == 10 ||
      precipitationMethod == 11) {
    recordCount = 1;
    meteo_kernels::RegressionSegments& record = records[1];
    p.GetRegressionParameters(1, record.lowerBound, record.upperBound, record.intercept, record.gradient);
    // A lower bound of 1000 with gradient 1 not 0 gives 11 samples at 0, 100, ... 1000. Each
    // sample calls the collective point functions, so the regression must be identical on all
    // processes, or their numbers of exchanges would differ.
    meteo_kernels::RefitRegression(record, maxElevation, p.nodataThreshold, [&](double z) {
      return meteo_kernels::CorrectionFactor(factors, TemperatureAt(nodata, nodata, z), WindAt(nodata, nodata, z));
    });
    // The lower bound is not handed back because the refit never changes it, while the upper bound
    // can move: with a lower bound of 0, intercepts 10 and 4 and gradients 0.002 and 0.005 for
    // segments 2 and 3, it becomes 6 / 0.003 = 2000.
    p.SetRegressionParameters(1, record.intercept, record.gradient, record.upperBound);
  }
}

void precicorrclass::CorrectPrecipitationGrid() {
  if (doIt == 0 || precipitation == nullptr) return;
  RegionsKnown();
  const meteo_kernels::CorrectionFactors factors = Factors();
  // Validity by the variables' thresholds; by the domain nodata for a grid of another producer.
  const double precipitationFloor =
      precipitationPosition > 0 ? -variables[precipitationPosition]->nodataThreshold : nodata + 1;
  const double temperatureFloor =
      temperaturePosition > 0 ? -variables[temperaturePosition]->nodataThreshold : nodata + 1;
  const double windFloor = windPosition > 0 ? -variables[windPosition]->nodataThreshold : nodata + 1;
  double** const zones = gridList[1].grid;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      // Cells of other processes stay uncorrected here, so each cell gets the factor from its
      // owner alone.
      if (zones[r][c] == nodata || (mpiRegions != nullptr && mpiRegions[r][c] != rank)) continue;
      double& value = precipitation[r][c];
      // A variable's value equal to the floor is still corrected; in a grid of another producer it
      // is skipped, and so is NaN.
      if (precipitationPosition > 0 ? value < precipitationFloor : !(value > precipitationFloor)) continue;
      double t = temperature != nullptr ? temperature[r][c] : limitTemperature + 1;
      // The negated comparison also catches NaN, which then counts as rain; the wind test below
      // turns NaN into 0 in the same way.
      if (temperature != nullptr && !(t >= temperatureFloor)) t = limitTemperature + 1;
      double w = windSpeed != nullptr ? windSpeed[r][c] : 0;
      if (windSpeed != nullptr && !(w >= windFloor)) w = 0;
      // With limit 0.5, rain constant 1.02 and rain slope 0.01, t = 3 and w = 5 give 1.07, so 10
      // becomes 10.7. A temperature equal to the limit takes the snow pair.
      value *= meteo_kernels::CorrectionFactor(factors, t, w);
    }
  });
}

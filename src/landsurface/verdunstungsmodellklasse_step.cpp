// Evapotranspiration: the potential evapotranspiration of a step, its cell loop and the statistics.
#include <algorithm>
#include <cmath>

#include "common/calendar.h"
#include "common/fatal.h"
#include "config/hru_entry.h"
#include "framework/diagstream.h"
#include "framework/first_noted_cell.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "landsurface/verdunstungsmodellklasse.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"

// Runs one step in a fixed order: open the statistics, prepare the sun and the values common to
// the cells, compute the cells, copy the response units if there are any, and then end the
// statistics and write the grids. The results are the potentials that the snow evaporation draws
// on afterwards.
void verdunstungsmodellklasse::CalcPotentialEvapotranspiration(const ModelDate& when) {
  if (flowControl == 0) return;
  // The sun sees the local hour of the step, cut to a whole hour.
  const int64_t shiftedHour = static_cast<int64_t>(static_cast<double>(when.hour) + timeShift);
  WriteTimeMessage(ModelDate{when.year, when.month, when.day, shiftedHour, when.minute}, "pot. evaptranspir.",
                   nullptr);
  currentMinute = when.minute;
  // Holds the shifted hour while the sun and the cells are computed; the step's own hour is put
  // back after the cell loop.
  currentHour = shiftedHour;
  currentDay = when.day;
  currentMonth = when.month;
  currentYear = when.year;
  // The month is cut to 1 to 12 here and below, where it picks a day count or a table entry, so
  // that an odd date cannot reach outside the tables.
  dayOfYear = calendar::DayOfYear(when.day, std::clamp<int64_t>(when.month, 1, 12), when.year);

  for (int32_t l = 0; l <= layerCount; ++l) {
    potentialTranspirationStats[l].table->BeginZoneStep();
    interceptionStats[l].table->BeginZoneStep();
  }
  potentialEvaporationStat.table->BeginZoneStep();
  correctedRadiationStat.table->BeginZoneStep();
  cloudinessStat.table->BeginZoneStep();
  // Has to come before PrepareStepSun and UpdateDaySunshine, which both read daylightFraction.
  DaylightFraction();

  const double hours = interval / 60;
  PrepareStepSun(hours);
  // Must run before the cell loop: it sets the sunshine sum to 0 at the start of a day, and the
  // loop then adds the sunshine of this step to it. Steps of 720 minutes or more skip it.
  if (interval < 720) UpdateDaySunshine();
  penmanMonteithStep = et_kernels::PenmanMonteithStep{};
  penmanMonteithStep.intervalMinutes = interval;
  // The Stefan-Boltzmann constant in W/(m2 K4) times the hours of the step, which gives Wh instead
  // of W. A step of 1440 minutes has 24 hours and gets 1.3608e-6.
  penmanMonteithStep.stefanBoltzmann = interval / 60 * 5.67e-8;
  penmanMonteithStep.c0 = radiation.c[0];
  penmanMonteithStep.openWaterZ0 = lakeZ0;

  const int32_t monthLength = calendar::DaysInMonth(std::clamp<int64_t>(when.month, 1, 12), when.year);
  const double monthlyHamon = et_kernels::MonthlyValue(hamonFactors, when.day, when.month, monthLength);
  const double monthlyHaude = haudeFactors[std::clamp<int64_t>(when.month, 1, 12)];
  // Both stay 0 unless the step is longer than 720 minutes and the method is Penman-Monteith.
  // PenmanMonteithCell uses the same limit before it splits the temperature.
  temperatureAmplitude = 0;
  annualAmplitudeTerm = 0;
  if (method == et_kernels::kPenmanMonteith && interval > 720) {
    temperatureAmplitude = et_kernels::MonthlyValue(temperatureAmplitudes, when.day, when.month, monthLength);
    // The cosine is 1 on day 365 and close to -1 around day 182, so the term swings between plus
    // and minus annualVariability over the year.
    annualAmplitudeTerm = annualVariability * std::cos(2 * pi * static_cast<double>(dayOfYear) / 365);
  }
  // Without response units the cell loop also counts the cells in the statistics; with them the
  // copies from the master cells come after it, since a master may lie in any row.
  ComputeCells(monthlyHamon, monthlyHaude, responseUnitMode == 0);
  if (responseUnitMode != 0) CopyUnitsAndCount();

  currentHour = when.hour;
  // The cells of all the step's statistics cross to process 0 in one exchange; then each ends its
  // step with its records.
  endingStatistics.clear();
  // The list is rebuilt at each step and names the statistics that were opened above, so that none
  // is left out of the exchange.
  for (int32_t l = 0; l <= layerCount; ++l) {
    endingStatistics.push_back(potentialTranspirationStats[l].table.get());
    endingStatistics.push_back(interceptionStats[l].table.get());
  }
  endingStatistics.push_back(potentialEvaporationStat.table.get());
  endingStatistics.push_back(correctedRadiationStat.table.get());
  endingStatistics.push_back(cloudinessStat.table.get());
  zonalstatistic::StoreCellSumsAcrossProcesses(endingStatistics);
  for (int32_t l = 0; l <= layerCount; ++l) {
    potentialTranspirationStats[l].table->EndZoneStepWithRecords(when);
    interceptionStats[l].table->EndZoneStepWithRecords(when);
  }
  potentialEvaporationStat.table->EndZoneStepWithRecords(when);
  for (int32_t l = 0; l <= layerCount; ++l) {
    OutputGrid(potentialTranspirationIndex[l], 1, false);
    OutputGrid(potentialInterceptionIndex[l], 1, false);
  }
  OutputGrid(potentialEvaporationIndex, 1, false);
  OutputGrid(ssdTempIndex, 1, false);
  correctedRadiationStat.table->EndZoneStepWithRecords(when);
  cloudinessStat.table->EndZoneStepWithRecords(when);
}

// Fills stepSun for the cell loop. At night, or when both radiation and sunshine come from grids,
// no sun positions are needed, and the method returns before it computes them.
void verdunstungsmodellklasse::PrepareStepSun(double hours) {
  et_kernels::StepSun& sun = stepSun;
  sun = et_kernels::StepSun{};
  sun.daylight = daylightFraction;
  sun.stepHours = hours;
  // Hamon and Haude take no radiation: every cell is treated as at night.
  if (method == et_kernels::kHamon || method == et_kernels::kHaude) nightFlag = 1;
  sun.night = nightFlag != 0;
  sun.skipGeometry = radiationGrid != nullptr && sunshineGrid != nullptr;
  if (sun.night || sun.skipGeometry) return;
  const double daylightHours = hours * daylightFraction;
  // One sub-interval for each started hour of daylight. Taking off 0.001 keeps rounding noise from
  // starting another: 12.0000001 hours give 12 sub-intervals, not 13, and 0.5 hours give 1.
  const int32_t steps = static_cast<int32_t>(std::ceil(daylightHours - 0.001));
  // The entries are used from index 1, so the upper limit of the size minus 2 stays within the
  // array with one element to spare. The lower limit turns a negative count into 0.
  sun.subIntervals = std::clamp<int32_t>(steps, 0, static_cast<int32_t>(sinElevation.size()) - 2);
  // A step too short for one sub-interval has no clear-sky radiation.
  sun.subIntervalHours = sun.subIntervals > 0 ? daylightHours / sun.subIntervals : 0;
  for (int32_t i = 1; i <= sun.subIntervals; ++i) {
    // The middle of sub-interval i, counted from the start of the step plus the night hours before
    // sunrise. For the hour 12, a step of 1 hour, no offsets and one sub-interval of 1 hour this
    // is 12 - 1 + 0.5 = 11.5.
    const double at = static_cast<double>(currentHour) + minToIntEndHours - hours + nightHoursBeforeSunrise +
                      (i - 0.5) * sun.subIntervalHours;
    double azimuth = 0;
    double elevation = 0;
    SunPosition(currentDay, currentMonth, azimuth, elevation, latitude, longitude, at);
    sinElevation[i] = std::sin(elevation);
  }
  sun.sinElevation = sinElevation.data();
  // Day and month give an approximate day of the year, with months of 30.5 days, and the 10 moves
  // the peak of the cosine to late December. For 21 December the sum is 366.5 and the result close
  // to tau0 + tau1; for 21 June it is 183.5 and the result close to tau0 - tau1.
  sun.transmissivity =
      tau0 +
      tau1 * std::cos(2 * pi * (static_cast<double>(currentDay) + 30.5 * (currentMonth - 1) + 10) / 365);
}

// Keeps a running day in daytimeRunning and daytimeSteps, while the cell loop adds the sunshine of
// each step to ssdTemp. For three daytime steps with 0.3, 0.6 and 0.9, the first sets the cells to
// 0, the others only raise the count to 3, and the first night step divides 1.8 by 3, which leaves
// 0.6. Further night steps change nothing.
void verdunstungsmodellklasse::UpdateDaySunshine() {
  // The first daytime step after a night starts the day's sum; the first night step after a day
  // turns it into the mean of the day's steps.
  double value = 0;
  bool divide = false;
  // A step with at most 5 percent daylight counts as night.
  if (daylightFraction > 0.05) {
    if (daytimeRunning) {
      ++daytimeSteps;
      return;
    }
    daytimeRunning = true;
    daytimeSteps = 1;
  } else {
    if (!daytimeRunning) return;
    daytimeRunning = false;
    // The division needs at least one counted step; otherwise the cells get 0.5 instead of a
    // quotient by 0.
    divide = daytimeSteps >= 1;
    value = 0.5;
  }
  const double divisor = daytimeSteps;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      ssdTemp[r][c] = divide ? ssdTemp[r][c] / divisor : value;
    }
  });
}

// Computes each own valid cell by the chosen method. It relies on stepSun, daylightFraction and
// penmanMonteithStep of the same step, which the caller prepares first. With count set, the cells
// are also added to the statistics in chunks as the row proceeds; without it the caller has to
// count them after the copy to the response units.
void verdunstungsmodellklasse::ComputeCells(double monthlyHamon, double monthlyHaude, bool count) {
  const et_kernels::StepSun& sun = stepSun;
  // Entry 0 of the table gives the highest valid position, and the land uses themselves start at
  // 1. Without a table the count is 0, so no position passes the range test below.
  const int32_t landuseCount = landuseTable != nullptr ? landuseTable[0].code() : 0;
  if (count) BeginCountCells();
  const bool penmanMonteith = method == et_kernels::kPenmanMonteith;
  if (penmanMonteith) {
    const size_t rows = static_cast<size_t>(std::max(0, lastRow - firstRow + 1));
    const size_t layers = static_cast<size_t>(std::max(0, layerCount));
    // Enlarged before the loop, because the rows take pointers into the buffer that a later resize
    // could leave dangling.
    if (penmanLayerRows_.size() < rows * layers) penmanLayerRows_.resize(rows * layers);
  }
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    // What every cell of the row reads the same, held here rather than read again after each call.
    const double missing = nodata;
    const bool hasRadiation = radiationGrid != nullptr;
    const bool hasSunshine = sunshineGrid != nullptr;
    const bool hasCorrection = correctionGrid != nullptr;
    const bool hasPressure = airPressureGrid != nullptr;
    const bool units = responseUnitMode != 0;
    const int32_t layers = layerCount;
    const row_extent_entry extent = rowExtents[r];
    CountRow* countRows = count ? CountRowsOf(r) : nullptr;
    PenmanLayerRow* layerRows = penmanMonteith ? PenmanLayerRowsOf(r) : nullptr;
    const CellRow row = CellRowOf(r);
    const double ownRank = rank;
    NotedCells noted;
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      // OwnValidCell(r, c)
      const bool own = row.zone[c] != missing && (row.region == nullptr || row.region[c] == ownRank);
      // Cells that are not computed get nodata in each layer and are not counted. Response units
      // without a master code of their own pass through here too and receive their values in
      // CopyUnitsAndCount.
      if (!own || (units && masterResponseUnits[r][c] == missing)) {
        for (int32_t l = 0; l <= layers; ++l) {
          potentialTranspiration[l][r][c] = missing;
          potentialInterception[l][r][c] = missing;
        }
        row.potentialEvaporation[c] = missing;
        continue;
      }
      const double t = row.temperature[c];
      et_kernels::RadiationInput in;
      in.hasRadiation = hasRadiation;
      in.hasSunshine = hasSunshine;
      in.hasCorrection = hasCorrection;
      in.hasPressure = hasPressure;
      if (hasRadiation) in.radiation = row.radiation[c];
      if (hasSunshine) in.sunshine = row.sunshine[c];
      if (hasCorrection) in.correction = row.correction[c];
      if (hasPressure) in.pressure = row.pressure[c];
      in.elevation = row.elevation[c];
      in.temperature = t;
      in.ssdTemp = row.ssdTemp[c];
      et_kernels::RadiationResult out;
      et_kernels::CellRadiation(radiation, sun, in, out);
      // Changes the radiation grid itself, so PenmanMonteithCell, which may take the net radiation
      // from the same row, sees the new value.
      if (out.writeRadiation) row.radiation[c] = out.corrected;
      // Adds to the day's sum that UpdateDaySunshine starts and later turns into a mean.
      if (out.addSunshine) row.ssdTemp[c] += out.sunshine;
      row.correctedRadiation[c] = out.corrected;
      row.cloudiness[c] = out.cloudiness;

      // A lake cell: a lake code and ponded water.
      const bool lake =
          row.lakeCode != nullptr && row.pond != nullptr && row.lakeCode[c] > 0 && row.pond[c] > 0;
      // Without an albedo grid a cell outside the lakes reflects nothing, so its whole corrected
      // radiation is taken as absorbed.
      const double albedo = lake ? lakeAlbedo : (row.albedo != nullptr ? row.albedo[c] : 0);

      row.potentialEvaporation[c] = 0;
      // CalcSnowEvaporation depends on this 0 in cells where the snow method lets nothing
      // evaporate, since it returns there without writing.
      row.snowEvaporation[c] = 0;
      row.realEvaporation[c] = 0;
      double etp = 0;
      bool computed = true;
      switch (method) {
        case et_kernels::kPenmanMonteith:
          PenmanMonteithCell(row, c, layerRows, lake, out.relativeRadiation, (1 - albedo) * out.corrected,
                             out.sunshine);
          // The Penman-Monteith cell has written its own layers and totals, which the block for
          // the one-layer methods below would overwrite.
          computed = false;
          break;
        case et_kernels::kHamon: {
          etp = et_kernels::Hamon(monthlyHamon, daylightFraction, t, interval);
          const double position = landuseGrids[1][r][c];
          double factor = 1;
          // A position outside the table, or nodata, keeps the factor 1.
          if (position != missing && position >= 1 && position <= landuseCount) {
            factor = landuseTable[static_cast<int32_t>(position)].ETPHamonFactor();
          }
          // The open water factor applies only where the land use leaves the value unchanged, so
          // the two factors are never multiplied with each other. The pond must be deeper than 5
          // here, while the lake test above asks only for more than 0.
          if (factor != 1) {
            etp *= factor;
          } else if (lakeFlowControl != 0 && lakeCodeGrid != nullptr && pondGrid != nullptr &&
                     lakeCodeGrid[r][c] != missing && pondGrid[r][c] > 5) {
            etp *= hamonOpenWaterFactor;
          }
          break;
        }
        case et_kernels::kWendling:
          etp = et_kernels::Wendling(out.corrected, albedo, coastFactor, t, interval);
          break;
        case et_kernels::kHaude: {
          // The humidity is a fraction, so 0.7 gives a deficit of 0.3. Without that grid the
          // deficit comes from the vapour pressure, whose grid must then be present.
          const double deficit = humidityGrid != nullptr
                                     ? 1 - humidityGrid[r][c]
                                     : et_kernels::HaudeDeficit(vaporPressureGrid[r][c], t);
          etp = et_kernels::Haude(t, deficit, monthlyHaude, interval);
          break;
        }
        default:
          computed = false;
          break;
      }
      if (computed) {
        // Only the part of the cell without plant cover evaporates from the soil: with a coverage
        // of 0.6 and a value of 3 this gives 1.2.
        potentialEvaporation[r][c] = (1 - coverageGrids[1][r][c]) * etp;
        if (etp < 0) etp = 0;
        // The one-layer methods have a single layer, so layer 1 and the total in layer 0 receive
        // the same value.
        for (int32_t l = 0; l <= 1; ++l) {
          potentialTranspiration[l][r][c] = etp;
          potentialInterception[l][r][c] = etp;
          realTranspiration[l][r][c] = 0;
        }
      }
      if (count) {
        // Noted only after the grids of the cell are written, because CountNoted reads the values
        // from the rows later by column.
        noted.cols[noted.count] = c;
        noted.zones[noted.count] = zoneLookup[static_cast<int32_t>(row.zone[c])];
        if (++noted.count == kNotedChunk) CountNoted(countRows, noted);
      }
    }
    // Counts the rest of the row; CountNoted returns at once when nothing is left.
    if (count) CountNoted(countRows, noted);
  });
}

// Collects the pointers of a row. Grids that may be absent give null, and their users test for it
// or need the grid for their method; the others are indexed directly and must exist. The last
// three point to layer 0, the totals.
verdunstungsmodellklasse::CellRow verdunstungsmodellklasse::CellRowOf(int32_t r) const {
  const auto rowOf = [r](double** grid) { return grid != nullptr ? grid[r] : nullptr; };
  CellRow row;
  row.zone = zoneGrid[r];
  row.region = rowOf(mpiRegions);
  row.elevation = rowOf(elevationGrid);
  row.temperature = rowOf(temperatureGrid);
  row.nightTemperature = rowOf(nightTemperatureGrid);
  row.pressure = rowOf(airPressureGrid);
  row.vaporPressure = rowOf(vaporPressureGrid);
  row.humidity = rowOf(humidityGrid);
  row.wind = rowOf(windSpeedGrid);
  row.radiation = rowOf(radiationGrid);
  row.sunshine = rowOf(sunshineGrid);
  row.correction = rowOf(correctionGrid);
  row.ssdTemp = ssdTemp[r];
  row.correctedRadiation = correctedRadiation[r];
  row.cloudiness = cloudiness[r];
  row.albedo = rowOf(albedoGrid);
  row.lakeCode = rowOf(lakeCodeGrid);
  row.pond = rowOf(pondGrid);
  row.evaporationResistance = rowOf(evaporationResistanceGrid);
  row.multilayerLanduse = rowOf(multilayerLanduseGrid);
  row.potentialEvaporation = potentialEvaporation[r];
  row.snowEvaporation = snowEvaporation[r];
  row.realEvaporation = realEvaporation[r];
  row.potentialTranspiration = potentialTranspiration[0][r];
  row.potentialInterception = potentialInterception[0][r];
  row.realTranspiration = realTranspiration[0][r];
  return row;
}

// Fills the slots of this row, layer k at index k - 1, in the shared buffer that ComputeCells has
// sized. The kept values start fresh with each row and are then handed on from cell to cell, so
// nothing passes from one row to another.
verdunstungsmodellklasse::PenmanLayerRow* verdunstungsmodellklasse::PenmanLayerRowsOf(int32_t r) {
  PenmanLayerRow* rows =
      penmanLayerRows_.data() + static_cast<size_t>(r - firstRow) * static_cast<size_t>(layerCount);
  for (int32_t k = 1; k <= layerCount; ++k) {
    rows[k - 1] = PenmanLayerRow{landuseGrids[k][r],
                                 leafAreaGrids[k][r],
                                 coverageGrids[k][r],
                                 canopyResistanceGrids[k][r],
                                 interceptionResistanceGrids[k][r],
                                 roughnessGrids[k][r],
                                 potentialTranspiration[k][r],
                                 potentialInterception[k][r],
                                 realTranspiration[k][r],
                                 et_kernels::PenmanMonteithKept{}};
  }
  return rows;
}

// Goes through the layers of a cell from the top down, each with a night and a day part. What a
// layer leaves in the carry is read by the layers under it, so the order of the loop matters. Sums
// over the layers go to layer 0 at the end.
void verdunstungsmodellklasse::PenmanMonteithCell(const CellRow& row, int32_t c, PenmanLayerRow* layerRows,
                                                  bool lake, double relativeRadiation,
                                                  double absorbedShortwave, double sunshine) {
  const double missing = nodata;
  const double z = row.elevation[c];
  if (interval > 720) {
    // The step's mean temperature becomes a day and a night temperature.
    const double f = temperatureAmplitude * relativeRadiation * std::exp(-z / amplitudeElevationScale);
    row.temperature[c] += f * (dayFraction + annualAmplitudeTerm);
    row.nightTemperature[c] -= f * (amplitudeNightFraction - annualAmplitudeTerm);
  }
  const double dayTemperature = row.temperature[c];
  const double nightTemperature = row.nightTemperature[c];

  et_kernels::PenmanMonteithCell cell;
  cell.hasPressure = row.pressure != nullptr;
  if (cell.hasPressure) cell.pressure = row.pressure[c];
  cell.elevation = z;
  // The vapour pressure is preferred; without it the humidity grid has to be there, as its row is
  // read untested.
  cell.hasVaporPressure = row.vaporPressure != nullptr;
  if (cell.hasVaporPressure) {
    cell.vaporPressure = row.vaporPressure[c];
  } else {
    cell.humidity = row.humidity[c];
  }
  cell.wind = row.wind[c];
  cell.hasNetRadiation = netRadiation;
  if (netRadiation) cell.netRadiation = row.radiation[c];
  cell.absorbedShortwave = absorbedShortwave;
  cell.sunshine = sunshine;
  cell.evaporationResistance = row.evaporationResistance[c];
  const int32_t layers = layerCount;
  // A single layer needs no entry of the multilayer table. With several, a code outside 1 to the
  // count in entry 0 leaves the extinction and the leaf area scale at their defaults.
  if (layers > 1) {
    const double code = row.multilayerLanduse[c];
    if (code != missing && code >= 1 && code <= multilayerLanduseTable[0].code) {
      const multilayer_landuse_entry& entry = multilayerLanduseTable[static_cast<int32_t>(code)];
      cell.extinction = entry.k_extinct;
      cell.laiScale = entry.LAI_scale;
    }
  }

  // The night part, then the day part, of every layer with data, from the top down. The air of a
  // part is the same for every layer of the cell.
  const double nightPart = nightFraction;
  const double dayPart = daylightFraction;
  // A part that makes up less than 1 percent of the step is left out, and its default result
  // enters the sums below.
  const bool night = nightPart >= 0.01;
  const bool day = dayPart >= 0.01;
  const et_kernels::PenmanMonteithStep& step = penmanMonteithStep;
  et_kernels::PenmanMonteithAir nightAir;
  et_kernels::PenmanMonteithAir dayAir;
  row.realTranspiration[c] = 0;
  double transpirationTotal = 0;
  double interceptionTotal = 0;
  double evaporation = 0;
  et_kernels::PenmanMonteithCarry carry;
  bool top = true;
  double laiOfLayerAbove = 0;
  for (int32_t k = 1; k <= layers; ++k) {
    PenmanLayerRow& rows = layerRows[k - 1];
    // Set to 0 rather than nodata. The layer does not change "top", so the first layer with data
    // counts as the topmost one, whatever its number.
    if (rows.landuse[c] == missing) {
      rows.potentialTranspiration[c] = 0;
      rows.potentialInterception[c] = 0;
      continue;
    }
    et_kernels::PenmanMonteithLayer layer;
    layer.lai = rows.leafArea[c];
    layer.vcf = rows.coverage[c];
    layer.rsc = rows.canopyResistance[c];
    layer.ri = rows.interceptionResistance[c];
    layer.z0 = rows.roughness[c];
    layer.top = top;
    // The next layer is read only when there is one.
    layer.lowest = k == layers || layerRows[k].leafArea[c] == missing;
    // Only the lowest layer of a lake cell is treated as water; layers above it stay vegetation.
    layer.openWater = lake && layer.lowest;
    // The air is computed at the first layer with data and kept for the others.
    if (top) {
      if (night) nightAir = et_kernels::AirOfPart(cell, nightTemperature);
      if (day) dayAir = et_kernels::AirOfPart(cell, dayTemperature);
    } else {
      // The leaf area is added one layer late, so that a layer is never shaded by itself. For leaf
      // areas of 2, 1 and 0.5 the sum grows by 2 before the second layer and by 1 before the
      // third.
      carry.laiAbove += laiOfLayerAbove;
    }
    et_kernels::PenmanMonteithPart nightResult;
    et_kernels::PenmanMonteithPart dayResult;
    if (night) {
      nightResult =
          et_kernels::PenmanMonteith(step, cell, nightAir, layer, false, nightPart, carry, rows.kept);
    }
    if (day)
      dayResult = et_kernels::PenmanMonteith(step, cell, dayAir, layer, true, dayPart, carry, rows.kept);
    // Day and night are added before the cut at 0, so a negative night may lower the day: 0.3 and
    // -0.1 give 0.2, while 0.3 and -0.4 give 0.
    const double transpiration = std::max(0.0, dayResult.transpiration + nightResult.transpiration);
    const double interception = std::max(0.0, dayResult.interception + nightResult.interception);
    rows.potentialTranspiration[c] = transpiration;
    rows.potentialInterception[c] = interception;
    evaporation += dayResult.soil + nightResult.soil;
    rows.realTranspiration[c] = 0;
    transpirationTotal += transpiration;
    interceptionTotal += interception;
    top = false;
    laiOfLayerAbove = layer.openWater ? 0 : layer.lai;
  }
  // With layers of 1.5 and 0.5 and a soil evaporation of 0.8, this grid gets 0.8 and the layer-0
  // total below becomes 2.8.
  row.potentialEvaporation[c] = evaporation;
  // The soil's potential evaporation counts once in the layer-0 total.
  row.potentialTranspiration[c] = transpirationTotal + evaporation;
  row.potentialInterception[c] = interceptionTotal;
}

// Lists the statistics to be counted and sizes the buffer of their rows. It must run before the
// row loop, since CountRowsOf hands out parts of that buffer.
void verdunstungsmodellklasse::BeginCountCells() {
  // Every layer's tables, also for the one-layer methods, whose layer 1 equals the total.
  countSources_.clear();
  const auto source = [&](const Statistic& statistic, double** values, double** landuse) {
    zonalstatistic* table = statistic.table.get();
    // Tables that are switched off are left out here, so the first entry, which leads the others
    // in CountNoted, is the first one in use.
    if (table != nullptr && table->IsOn()) countSources_.push_back(CountSource{table, values, landuse});
  };
  for (int32_t l = 0; l <= layerCount; ++l) {
    // Layer 0 holds totals and has no land use of its own, so its values are counted without a
    // nodata test.
    double** landuse = l > 0 ? landuseGrids[l] : nullptr;
    source(potentialTranspirationStats[l], potentialTranspiration[l], landuse);
    source(interceptionStats[l], potentialInterception[l], landuse);
  }
  source(potentialEvaporationStat, potentialEvaporation, nullptr);
  source(correctedRadiationStat, correctedRadiation, nullptr);
  source(cloudinessStat, cloudiness, nullptr);
  countActive_ = countSources_.size();
  const size_t rows = static_cast<size_t>(std::max(0, lastRow - firstRow + 1));
  if (countRows_.size() < rows * countActive_) countRows_.resize(rows * countActive_);
}

// Gives the row its own block of countActive_ slots: with 5 statistics the row firstRow + 2 starts
// at slot 10.
verdunstungsmodellklasse::CountRow* verdunstungsmodellklasse::CountRowsOf(int32_t r) {
  CountRow* rows = countRows_.data() + static_cast<size_t>(r - firstRow) * countActive_;
  for (size_t i = 0; i < countActive_; ++i) {
    const CountSource& source = countSources_[i];
    rows[i] = CountRow{source.table->CellsOfRow(r), source.values[r],
                       source.landuse != nullptr ? source.landuse[r] : nullptr, false, false};
    // Compares with slot 0, which the first pass of the loop has already filled.
    rows[i].sharedWeights = rows[i].cells.SameWeights(rows[0].cells);
    // Rows that hold sums already (taken again by the thread) add their own.
    rows[i].follower = i > 0 && rows[i].cells.CanFollow(rows[0].cells);
  }
  return rows;
}

// Adds the noted cells to one statistic after the other and leaves the chunk empty. The first
// statistic leads: it records which cells it added, and the followers use that record, so it has
// to stay first. A row that cannot follow adds its cells itself.
void verdunstungsmodellklasse::CountNoted(CountRow* rows, NotedCells& cells) const {
  const double missing = nodata;
  const int32_t count = cells.count;
  cells.count = 0;
  if (countActive_ == 0 || count == 0) return;
  // Without a weight row the factor of every cell is 1.
  const bool firstWeighed = rows[0].cells.HasWeights();
  double factors[kNotedChunk];
  // The factors are looked up once per chunk and shared by the statistics that have the same
  // weights as the first.
  if (firstWeighed) {
    for (int32_t i = 0; i < count; ++i) factors[i] = rows[0].cells.CellFactor(cells.cols[i]);
  }
  bool leaderAdded[kNotedChunk];  // the first statistic added the cell
  for (size_t s = 0; s < countActive_; ++s) {
    CountRow& row = rows[s];
    if (row.follower) {
      const auto follow = [&](auto value) {
        // The result replaces the flag, so a row that stops following adds its own sums from the
        // next chunk on.
        row.follower = row.cells.FollowChunk(rows[0].cells, leaderAdded, count, [&](auto& run, int32_t i) {
          return run.AddWeighed(cells.zones[i], value(cells.cols[i]), 1, firstWeighed ? factors[i] : 1.0);
        });
      };
      // Cells in which the layer has no land use count as 0, so they still carry weight in the
      // zone's mean.
      if (row.landuse != nullptr) {
        follow([&](int32_t c) { return row.landuse[c] == missing ? 0 : row.values[c]; });
      } else {
        follow([&](int32_t c) { return row.values[c]; });
      }
      continue;
    }
    zonalstatistic::RowCells::WeighedRun run(row.cells);
    const auto addAll = [&](auto value) {
      if (s == 0) {
        // The leader: the first statistic, its own weights.
        for (int32_t i = 0; i < count; ++i) {
          const double f = firstWeighed ? factors[i] : 1.0;
          leaderAdded[i] = run.AddWeighed(cells.zones[i], value(cells.cols[i]), 1, f);
        }
        return;
      }
      // Three cases, from cheap to costly: the same weights and none set, the same weights from
      // the shared factors, and weights of its own that are looked up cell by cell.
      if (row.sharedWeights && !firstWeighed) {
        for (int32_t i = 0; i < count; ++i) run.AddWeighed(cells.zones[i], value(cells.cols[i]), 1, 1.0);
      } else if (row.sharedWeights) {
        for (int32_t i = 0; i < count; ++i)
          run.AddWeighed(cells.zones[i], value(cells.cols[i]), 1, factors[i]);
      } else {
        for (int32_t i = 0; i < count; ++i) {
          const int32_t c = cells.cols[i];
          run.AddWeighed(cells.zones[i], value(c), 1, row.cells.CellFactor(c));
        }
      }
    };
    if (row.landuse != nullptr) {
      addAll([&](int32_t c) { return row.landuse[c] == missing ? 0 : row.values[c]; });
    } else {
      addAll([&](int32_t c) { return row.values[c]; });
    }
  }
}

// The copy has to be finished before the counting starts, because a unit's values are not known
// until its master's have been copied. The counting then covers each own valid cell, not just the
// masters.
void verdunstungsmodellklasse::CopyUnitsAndCount() {
  std::vector<double**> grids = PotentialGrids();
  // Added here because PotentialGrids also serves the copy after the snow evaporation, which does
  // not touch these two.
  grids.push_back(correctedRadiation);
  grids.push_back(cloudiness);
  CopyFromMasterCells(masterResponseUnits, responseUnits, grids);
  BeginCountCells();
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    CountRow* countRows = CountRowsOf(r);
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (OwnValidCell(r, c)) CountCell(c, zoneLookup[static_cast<int32_t>(zoneGrid[r][c])], countRows);
    }
  });
}

// The grids that response units take from their masters in both copies: after the potential
// evapotranspiration, and again after the snow evaporation has drawn on them.
std::vector<double**> verdunstungsmodellklasse::PotentialGrids() const {
  std::vector<double**> grids;
  for (int32_t l = 0; l <= layerCount; ++l) {
    grids.push_back(potentialTranspiration[l]);
    grids.push_back(potentialInterception[l]);
  }
  grids.push_back(potentialEvaporation);
  return grids;
}

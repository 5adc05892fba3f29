// Radiation correction: the per-step operation, with the sub-intervals, the shadow tracing on
// process 0 and the two cell loops.
#include <cmath>

#include "framework/row_loop.h"
#include "meteo/expokorrklasse.h"
#include "meteo/expokorrklasse_kernels.h"

namespace ek = expokorr_kernels;

// A computing step runs through three stages: reset the sums, add up the radiation per
// sub-interval, then turn the sums into factor and temperature. During the second stage the factor
// grid holds a radiation sum, not a ratio.
void expokorrklasse::CalcRadiationCorrection(const ModelDate& when) {
  // This copy stands before both early returns, because the night temperature has to follow the
  // air temperature in every step, also with the module off or between computations.
  if (ownNightTemperature) {
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      const row_extent_entry extent = rowExtents[r];
      for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
        if (Counts(r, c)) nightTemperature[r][c] = airTemperature[r][c];
      }
    });
  }
  if (flowControl == 0) return;
  // With an interval of 3, a computing step sets the counter to 1, the next two raise it to 2 and
  // 3, and the third computes again. The steps between leave factor and corrected temperature as
  // they are.
  if (stepCounter < computeInterval) {
    ++stepCounter;
    if (correctionStateKept) WriteCorrectionState(when);
    return;
  }
  stepCounter = 1;
  WriteTimeMessage(when, nullptr, nullptr);

  horizontalSum = 0;
  double sunrise = 0;
  double sunset = 0;
  SunriseSunset(when.day, when.month, sunrise, sunset, latitude, longitude);
  sunriseHour = sunrise;
  sunsetHour = sunset;

  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      const bool counts = Counts(r, c);
      // The corrected grid starts as a plain copy of the air temperature, which is what stays when
      // the method does not correct it.
      if (correctedTemperature != nullptr) correctedTemperature[r][c] = counts ? airTemperature[r][c] : nodata;
      if (!counts) continue;
      factor[r][c] = 0;
      surfaceRadiation[r][c] = 0;
    }
  });

  intervalEnd = static_cast<double>(when.hour) + minToIntEnd / 60 + static_cast<double>(when.minute) / 60;
  const double stepHours = interval / 60;
  subIntervalHours = stepHours / subIntervals;
  weight = 1.0 / subIntervals;
  // The margin of 0.01 h keeps rounding from deciding the last pass. The final middle lies half a
  // sub-interval before the end and the next one half a sub-interval after it, so sub-intervals
  // must be longer than 0.02 h.
  const double stop = intervalEnd + 0.01 + timeShift;
  // Middle of the first sub-interval. For a 24 h step ending at hour 24 with 4 sub-intervals and
  // no time shift: 24 - 0.875 * 24 = 3, then 9, 15 and 21; 27 exceeds the stop of 24.01.
  subIntervalMiddle = intervalEnd - (1 - 0.5 / subIntervals) * stepHours + timeShift;
  // With response units no shadows are traced, and the cleared shadow grid leaves every cell lit.
  const bool shading = TracesShadows() && responseUnitMode == 0;
  const ek::ShadowDomain domain{nrows, ncols, cellsize, nodata, zoneGrid, elevation};

  while (stop > subIntervalMiddle) {
    const ek::SubIntervalSun sun = ek::SubIntervalNight(subIntervalMiddle, subIntervalHours, sunrise, sunset);
    nightHoursBeforeSunrise = sun.startNight;
    nightHoursAfterSunset = sun.endNight;
    nightFraction = sun.nightFraction;
    daylightFraction = sun.dayFraction;
    nightFlag = sun.night ? 1 : 0;
    ek::SunDirection direction;
    direction.night = sun.night;
    beamRadiation = 0;
    sunAzimuth = 0;
    if (!sun.night) {
      // The sun is taken in the middle of the daylight part. For a sub-interval from 3 to 9 with
      // sunrise at 5, the night part is 2 h of 6, which gives 6 - 3 * 1/3 + 2 = 7.
      SunPosition(when.day, when.month, sunAzimuth, sunElevation, latitude, longitude,
                  ek::DaylightMiddle(subIntervalMiddle, subIntervalHours, sun));
      sunZenith = pi / 2 - sunElevation;
      direction.azimuth = sunAzimuth;
      direction.cosZenith = std::cos(sunZenith);
      direction.sinZenith = std::sin(sunZenith);
      beamRadiation = ek::BeamRadiation(subIntervalHours, sun.dayFraction, sunElevation, direction.cosZenith);
      direction.beam = beamRadiation;
      // The same beam weights this sum and the cell sums, so an unshaded horizontal cell under a
      // clear sky, whose relative radiation is also cos z, ends with a factor of 1.
      horizontalSum += beamRadiation * direction.cosZenith;
    }

    // Every process clears the shadow of its own cells; process 0, which traces the shadows of the
    // whole domain, clears every cell.
    const bool clearsAll = rank == 0 && TracesShadows();
    // Clearing is needed before each trace, because cells that no trace reaches keep their values
    // and would otherwise show the shadow of the previous sub-interval.
    ForEachRow(shadowFirstRow, shadowLastRow, [&](int32_t r) {
      if (r < 1 || r > nrows) return;
      const row_extent_entry extent = rowExtents[r];
      const double* zoneRow = zoneGrid[r];
      const double* unitRow = responseUnitMode != 0 ? masterResponseUnits[r] : nullptr;
      const double* regionRow = mpiRegions != nullptr && !clearsAll ? mpiRegions[r] : nullptr;
      double* shadowRow = shadow[r];
      const double missing = nodata;
      for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
        if (zoneRow[c] == missing) continue;
        if (unitRow != nullptr && unitRow[c] == missing) continue;
        if (regionRow == nullptr || regionRow[c] == rank) shadowRow[c] = 0;
      }
    });

    if (!sun.night && shading) {
      if (rank == 0) ek::TraceShadows(domain, sunAzimuth, sunElevation, shadow);
      // Outside the rank test, since the other processes get their shadows from process 0 through
      // this call.
      MPIScatterGrid(shadowIndex);
    }

    // A night sub-interval adds a factor of 0 to every cell: a sum that starts at +0 and adds
    // products of factors and beams, never -0, keeps its bits, so the night skips the loop.
    if (!sun.night) {
      ForEachRow(firstRow, lastRow, [&](int32_t r) {
        const row_extent_entry extent = rowExtents[r];
        const double* sunshineRow = sunshine != nullptr ? sunshine[r] : nullptr;
        const double* slopeRow = slopeAngle[r];
        const double* aspectRow = slopeAspect[r];
        const double* shadowRow = shadow[r];
        double* factorRow = factor[r];
        for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
          if (!Counts(r, c)) continue;
          const bool overcast = sunshineRow != nullptr && sunshineRow[c] < 0.1;
          const double f = ek::SurfaceFactor(direction, slopeRow[c], aspectRow[c], shadowRow[c], overcast);
          factorRow[c] += f * direction.beam;
        }
      });
    }

    // True for all but the last sub-interval: in the example of 4 in 24 h, the middle 21 gives 27,
    // which is not below 24.01.
    const bool intermediate = subIntervalMiddle + stepHours / subIntervals < stop;
    OutputGrid(shadowIndex, 1, intermediate);
    subIntervalMiddle += stepHours * weight;
  }

  const bool correct = (method == 2 || method == 4) && correctedTemperature != nullptr && airTemperature != nullptr;
  const double horizontal = horizontalSum;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    const row_extent_entry extent = rowExtents[r];
    double* factorRow = factor[r];
    double* surfaceRow = surfaceRadiation[r];
    const double* sunshineRow = correct && sunshine != nullptr ? sunshine[r] : nullptr;
    const double* airRow = correct ? airTemperature[r] : nullptr;
    double* correctedRow = correct ? correctedTemperature[r] : nullptr;
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (!Counts(r, c)) continue;
      // The sum must be saved before the ratio overwrites it in the same cell; surfaceRadiation
      // keeps the sum.
      const double sum = factorRow[c];
      surfaceRow[c] = sum;
      const double f = ek::CorrectionFactor(sum, horizontal);
      factorRow[c] = f;
      if (correct) {
        // The relative sunshine weights the correction, with 0.5 standing in when there is no
        // sunshine grid. For 10 degrees, a scale of 2 and a factor of 0.5 this gives 10 + 2 * 0.5
        // * ln 0.5, about 9.31.
        const double w = sunshineRow != nullptr ? sunshineRow[c] : 0.5;
        correctedRow[c] = ek::CorrectedTemperature(airRow[c], f, temperatureScale, w, horizontal > 0);
      }
    }
  });

  OutputGrid(factorIndex, 1, false);
  if (correctedTemperature != nullptr) OutputGrid(correctedTemperatureIndex, 1, false);
  // Comes last, when the grids are final and the counter is already 1.
  if (correctionStateKept) WriteCorrectionState(when);
}

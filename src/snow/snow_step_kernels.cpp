// The rules of the snow step per cell, the snow slides and the glacier storages.
#include "snow/snow_step_kernels.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace snow_step {

namespace {

// Albedo decay per day of snow age at or below 0 °C and above.
constexpr double kColdAgeDecay = 0.12;
constexpr double kWarmAgeDecay = 0.05;

// Adds A (mm) to a storage group; an empty group takes it as solid snow.
void Merge(double& total, double& liquid, double& solid, double A) {
  // Without a total there is no liquid ratio to keep, and the division below would fail.
  if (total <= 0) {
    liquid = 0;
    total = A;
    solid = A;
    return;
  }
  const double merged = total + A;
  // The added mass takes on the group's liquid ratio: 5 mm added to 10 mm with 2 mm liquid give 15
  // mm with 3 mm liquid.
  liquid = merged * liquid / total;
  solid = merged - liquid;
  total = merged;
}

// Takes the share fraction of a storage group's total, keeping the liquid ratio; returns the mass.
double Release(double& total, double& liquid, double& solid, double fraction) {
  // The total must be above 0, as it is the divisor below. SlideShares gives a share above 0 only
  // to a storage that holds water.
  const double S = total;
  const double released = S * fraction;
  const double kept = S - released;
  liquid = kept * liquid / S;
  solid = kept - liquid;
  total = kept;
  return released;
}

}  // namespace

double MonthlyValueOfDay(const double (&table)[14], int64_t day, int64_t month, int32_t monthLength) {
  // A month outside 1..12 gets the January value instead of reading beyond the table.
  if (month < 1 || month > 12) return table[1];
  const double d = static_cast<double>(day);
  const auto interpolate = [d](double x1, double y1, double x2, double y2) {
    // The two points meet only for a month length of 0, where the slope would divide by zero.
    if (x1 == x2) return y1;
    return (x2 - d) / (x2 - x1) * y1 + (d - x1) / (x2 - x1) * y2;
  };
  // Days 15 and 16 both give the month's own value. Day 26 of a 30-day month lies 10 of 30 days
  // on, so it takes 2/3 of this month and 1/3 of the next.
  if (day > 15) return interpolate(16, table[month], monthLength + 16.0, table[month + 1]);
  return interpolate(-15, table[month - 1], 15, table[month]);
}

double GlacierFraction(double value) {
  if (value > 1) return 1;
  // With 0.0 as the first argument, std::max also returns 0 for NaN.
  return std::max(0.0, value);
}

double SnowAlbedo(double minimum, double maximum, double age, double airTemperature) {
  const double k = airTemperature <= 0 ? kColdAgeDecay : kWarmAgeDecay;
  // Age 0 gives the maximum, and growing age approaches the minimum. Between 0.4 and 0.9, ten days
  // at -1 °C give 0.4 + 0.5 * exp(-1.2), about 0.55.
  return minimum + (maximum - minimum) * std::exp(-k * age);
}

double MeltBookkeeping(double& solid, double& liquid, double potential, double CWH, double& outflow,
                       double& meltOutflow) {
  const double melt = std::min(solid, potential);
  liquid += melt;
  solid -= melt;
  // The capacity uses the solid storage after melt, so melting adds water and lowers the capacity
  // at once. Solid 10, liquid 0.5, potential 4 and CWH 0.1 leave solid 6 and liquid 0.6, with 3.9
  // mm flowing out.
  const double capacity = solid * CWH;
  if (liquid > capacity) {
    outflow = liquid - capacity;
    // Once anything has melted, the whole outflow counts as melt outflow, including water that was
    // liquid before.
    if (melt > 0) meltOutflow = outflow;
    liquid = capacity;
  }
  return melt;
}

void UpdateSnowDaysAndAge(const SnowAgeRule& rule, double equivalent, double airTemperature, double inputWater,
                          double& snowDays, double& snowAge) {
  const double step = 1 / rule.stepsPerDay;
  // snowDays is overwritten with this step's part of a day, whereas snowAge accumulates over the
  // steps.
  snowDays = equivalent > kSnowFreeEquivalent ? step : 0;
  // The age returns to 0 only when it is cold enough, the input exceeds the threshold and a snow
  // cover exists. In all other cases it grows, on snow-free ground too.
  if (airTemperature > rule.T0R + rule.transzone || inputWater <= kFreshSnowInput ||
      equivalent <= kSnowFreeEquivalent) {
    snowAge += step;
  } else {
    snowAge = 0;
  }
}

void PermafrostStep(const PermafrostRule& rule, double equivalent, double thawCoefficient, double& snowFreeDays,
                    double& snowCoverDays, double& thawDepth, double& rootDepth) {
  if (thawCoefficient == rule.nodata || thawDepth == rule.nodata) return;
  const double step = 1 / rule.stepsPerDay;
  if (equivalent <= rule.maxSnowFreeEquivalent) {
    snowCoverDays = 0;
    snowFreeDays += step;
    // The thaw depth follows the root of the snow-free time: a coefficient of 0.05 gives 0.5 m
    // after 100 days. The test keeps a negative counter out of the root.
    if (snowFreeDays > 0) thawDepth = thawCoefficient * std::sqrt(snowFreeDays);
  } else {
    snowCoverDays += step;
    // Snow has to lie long enough before the ground refreezes. Until then the thaw depth and the
    // snow-free days stay as they are, so a short snow cover only interrupts the thaw.
    if (snowCoverDays >= rule.minSnowAgeRefreeze) {
      snowFreeDays = 0;
      thawDepth = 0;
    }
  }
  // The root depth is only ever lowered here; a deeper thaw does not raise it again.
  rootDepth = std::min(rootDepth, thawDepth);
}

double TracerBeforeSnow(double stored, bool evaporating, double decay, double storage, double P, double inflow) {
  stored *= decay;
  if (!(P > 0)) return stored;
  if (!evaporating) return stored + P * inflow;
  // Without any water there is nothing to mix, and the quotient below would be 0/0.
  if (storage + P == 0) return 0;
  // Mean weighted by water: 10 mm at 2 and 5 mm at 8 give a concentration of 4.
  return (storage * stored + P * inflow) / (storage + P);
}

double TracerAfterSnow(double& stored, bool evaporating, double maxConcentration, double O, double W) {
  if (evaporating) return stored;
  // All the water leaving takes the whole load (stored x O / W may round above it).
  double load = W > 0 ? (O >= W ? stored : stored * O / W) : 0;
  // What the limit holds back stays in the store. A load of 100 with O = 2 of W = 10 would release
  // 20, but a limit of 5 allows 10 and leaves 90.
  if (maxConcentration > 0) load = std::min(O * maxConcentration, load);
  stored -= load;
  return O != 0 ? load / O : 0;
}

double GlacierPartTracer(double& held, bool evaporating, double decay, double maxConcentration, double inflow,
                         const GlacierPartStep& w) {
  // With no snow or firn left, the ice's melt takes what stayed.
  const double water = w.after + w.melt > 0 ? w.melt : w.iceMelt;
  if (evaporating) {
    held = TracerBeforeSnow(held, true, decay, w.before, w.P, inflow);
    // The held concentration times the water, scaled by g from the glacier part to the whole cell.
    // The concentration itself does not change by leaving.
    return held * w.g * water;
  }
  held = held * decay + (w.P > 0 ? w.g * w.P * inflow : 0);
  const double all = w.after + water;
  // Comparing with >= gives off the whole load when no snow or firn is left, without a rounding
  // remainder. With held 10, after 30 and melt 10 a quarter leaves, 2.5.
  double load = all > 0 ? (water >= all ? held : held * water / all) : 0;
  if (maxConcentration > 0) load = std::min(load, w.g * water * maxConcentration);
  held -= load;
  return load;
}

LayerDefects FindLayerDefects(const double* solid, const double* liquid, int32_t n) {
  LayerDefects defects;
  // The extra condition ends the loop at the first hit: solid water of 5, 0, 3 reports layer 1.
  for (int32_t k = 1; k < n && defects.inconsistentSolid == 0; ++k) {
    if (solid[k] > 0 && solid[k + 1] <= 0) defects.inconsistentSolid = k;
  }
  for (int32_t k = 1; k < n && defects.emptyLiquid == 0; ++k) {
    if (liquid[k] > 0 && solid[k] <= 0) defects.emptyLiquid = k;
  }
  return defects;
}

bool DumpFileName(char* buffer, int32_t size, int32_t rank, const LayerDefects& defects, int32_t row, int32_t col,
                  int64_t year, int64_t month, int64_t day, int64_t hour) {
  char solidPart[32] = "";
  char liquidPart[32] = "";
  // The part stays empty without this defect. Rank 0, layer 2, row 3, column 4 and hour 4 of 3
  // February 2001 give MPI_0_swes(2)_dump_row_3_col_4_2001020304.dmp.
  if (defects.inconsistentSolid > 0) std::snprintf(solidPart, sizeof solidPart, "swes(%d)_", defects.inconsistentSolid);
  if (defects.emptyLiquid > 0) std::snprintf(liquidPart, sizeof liquidPart, "swel(%d)_", defects.emptyLiquid);
  const int written = std::snprintf(buffer, static_cast<size_t>(size),
                                    "MPI_%d_%s%sdump_row_%d_col_%d_%" PRId64 "%02" PRId64 "%02" PRId64 "%02" PRId64
                                    ".dmp",
                                    rank, solidPart, liquidPart, row, col, year, month, day, hour);
  // snprintf returns the length needed without the terminator, so a length equal to size already
  // means a cut name.
  return written >= 0 && written < size;
}

double GlacierStorageStep(double Q, double M, double a, double h, double k) {
  if (!(a > 0)) return 0;
  const double e = std::exp(-h / k);
  // M / a turns the subbasin mean into a depth on the glacier part. With h = k, Q = 10, M = 2 and
  // a = 0.5 the outflow is about 3.68 + 2.53 = 6.21.
  return Q * e + (1 - e) * M / a;
}

double GlacierStorageContent(double Q, double h, double k) {
  // A step length of 0 would make e equal to 1 and the divisor 0.
  if (!(k > 0) || !(h > 0)) return 0;
  const double e = std::exp(-h / k);
  return Q * e / (1 - e);
}

double GlacierStorageForNewShare(double Q, double oldShare, double newShare) {
  if (!(oldShare > 0) || !(newShare > 0)) return Q;
  // For example, Q = 6 on a share of 0.2 becomes 4 on a share of 0.3; both are 1.2 over the
  // subbasin.
  return Q * oldShare / newShare;
}

bool AnnualUpdateDue(int64_t minute, int64_t hour, int64_t day, int64_t month, int32_t evaluationDay,
                     int32_t evaluationMonth, double minToIntEnd) {
  if (day != evaluationDay || month != evaluationMonth) return false;
  // For example hour 23, minute 0 and a shift of 60 give 60 + 1380 = 1440.
  return static_cast<int64_t>(static_cast<double>(minute) + minToIntEnd) + 60 * hour == 1440;
}

// Only reads the grids. Redistribute takes from a cell's storages only at that cell's own turn and
// merges after all slides, so a call before it gives the same shares that it will use.
SlideShare SlideShares(const SlideGrids& g, int32_t r, int32_t c) {
  SlideShare share;
  const bool onGlacier = g.glacier != nullptr && g.glacierTotal != nullptr;
  const double gf = onGlacier ? GlacierFraction(g.glacier[r][c]) : 0;
  const double S = g.total[r][c];
  const double G = onGlacier ? g.glacierTotal[r][c] : 0;
  if (!(S > 0 || G > 0) || g.slope[r][c] < g.minSlideSlope) return share;
  if (gf < 1 && S > 0) share.cover = g.slideMassFrac;
  if (onGlacier && G > 0 && gf > 0) share.glacier = g.slideMassFrac;
  return share;
}

void Redistribute(const SlideGrids& g) {
  const double nodata = g.nodata;
  // The range tests come first, so that neighbours beyond the edge are rejected before zone is
  // read.
  const auto valid = [&](int32_t r, int32_t c) {
    return r >= 1 && r <= g.nrows && c >= 1 && c <= g.ncols && g.zone[r][c] != nodata;
  };
  const bool onGlacier = g.glacier != nullptr && g.glacierTotal != nullptr;
  // Pass 1: reset.
  for (int32_t r = 1; r <= g.nrows; ++r) {
    for (int32_t c = 1; c <= g.ncols; ++c) {
      // Only the masses are reset. The loads arrive already filled and must not be cleared here.
      const double value = valid(r, c) ? 0 : nodata;
      g.inputMass[r][c] = value;
      g.mobileMass[r][c] = value;
      g.deposition[r][c] = value;
    }
  }
  // Pass 2: slides, from the lowest cell to the highest.
  static constexpr int32_t kRowStep[5] = {0, -1, 0, 0, 1};
  static constexpr int32_t kColStep[5] = {0, 0, -1, 1, 0};
  for (int32_t sr = 1; sr <= g.nrows; ++sr) {
    for (int32_t sc = 1; sc <= g.ncols; ++sc) {
      if (!valid(sr, sc)) continue;
      const int32_t R = static_cast<int32_t>(g.orderRow[sr][sc]);
      const int32_t C = static_cast<int32_t>(g.orderCol[sr][sc]);
      if (!valid(R, C)) continue;
      const double zone = g.zone[R][C];
      const double gf = onGlacier ? GlacierFraction(g.glacier[R][C]) : 0;
      bool counts[5] = {};
      double shares[5] = {};
      double sum = 0;
      for (int32_t k = 1; k <= 4; ++k) {
        const int32_t nr = R + kRowStep[k];
        const int32_t nc = C + kColStep[k];
        // Snow moves only to neighbours of the same zone.
        counts[k] = valid(nr, nc) && g.zone[nr][nc] == zone;
        shares[k] = counts[k] ? g.share[k][R][C] : 0;
        sum += shares[k];
      }
      if (sum > 0) {
        // The remaining shares are scaled to a sum of 1, so nothing is lost towards excluded
        // neighbours: 0.4 and 0.2 become 2/3 and 1/3.
        for (int32_t k = 1; k <= 4; ++k) shares[k] /= sum;
      }
      double& input = g.inputMass[R][C];
      // G has to be read before Release lowers the glacier storage, because the mass sliding off
      // it is calculated from G below.
      const double G = onGlacier ? g.glacierTotal[R][C] : 0;
      const SlideShare release = SlideShares(g, R, C);
      input = 0;
      // The storage is a depth on the part outside the glacier; the factor turns it into a mean
      // over the cell, the unit of the moving masses.
      if (release.cover > 0) input = Release(g.total[R][C], g.liquid[R][C], g.solid[R][C], release.cover) * (1 - gf);
      if (release.glacier > 0) {
        Release(g.glacierTotal[R][C], g.glacierLiquid[R][C], g.glacierSolid[R][C], release.glacier);
        input += G * release.glacier * gf;
      }
      // Mass that cells visited earlier could not deposit here slides on together with the cell's
      // own release.
      const double M = g.mobileMass[R][C] + input;
      // Without a receiving neighbour everything stays mobile, loads included, and joins the
      // cell's storages in pass 3.
      if (sum <= 0) {
        g.mobileMass[R][C] = M;
        continue;
      }
      g.mobileMass[R][C] = 0;
      for (int32_t k = 1; k <= 4; ++k) {
        if (!counts[k] || !(shares[k] > 0)) continue;
        const double moving = shares[k] * M;
        const int32_t nr = R + kRowStep[k];
        const int32_t nc = C + kColStep[k];
        // The loads split as the water: what the cell cannot take stays mobile in it.
        double kept = 1;
        if (moving > 0) {
          double D = moving + g.deposition[nr][nc];
          const double capacity = g.maxDeposition[nr][nc];
          if (D > capacity) {
            // With 6 mm arriving on 6 mm and a capacity of 8, kept is 2/3 and 4 mm stay mobile. A
            // neighbour whose turn is over does not pass them on in this step.
            kept = capacity / D;
            g.mobileMass[nr][nc] += D - capacity;
            D = capacity;
          }
          g.deposition[nr][nc] = D;
        }
        for (int32_t t = 0; t < g.loadCount; ++t) {
          // The load deposited earlier is mixed in before the split, since kept refers to old and
          // new deposition together.
          const double arriving = shares[k] * g.mobileLoad[t][R][C] + g.arrivedLoad[t][nr][nc];
          g.arrivedLoad[t][nr][nc] = arriving * kept;
          g.mobileLoad[t][nr][nc] += arriving - arriving * kept;
        }
      }
      // Cleared only after all four directions, because each of them takes its share of the full
      // load.
      for (int32_t t = 0; t < g.loadCount; ++t) g.mobileLoad[t][R][C] = 0;
    }
  }
  // Pass 3: what stays in a cell joins its storages.
  for (int32_t r = 1; r <= g.nrows; ++r) {
    for (int32_t c = 1; c <= g.ncols; ++c) {
      if (!valid(r, c)) continue;
      const double A = g.deposition[r][c] + g.mobileMass[r][c];
      for (int32_t t = 0; t < g.loadCount; ++t) g.arrivedLoad[t][r][c] += g.mobileLoad[t][r][c];
      const double gf = onGlacier ? GlacierFraction(g.glacier[r][c]) : 0;
      if (!onGlacier || gf <= 0) {
        Merge(g.total[r][c], g.liquid[r][c], g.solid[r][c], A);
      } else if (gf >= 1) {
        Merge(g.glacierTotal[r][c], g.glacierLiquid[r][c], g.glacierSolid[r][c], A);
      } else {
        // Both parts receive the full A, because it is a depth over the cell: A * (1 - gf) + A *
        // gf is A again.
        Merge(g.total[r][c], g.liquid[r][c], g.solid[r][c], A);
        Merge(g.glacierTotal[r][c], g.glacierLiquid[r][c], g.glacierSolid[r][c], A);
      }
    }
  }
}

}  // namespace snow_step

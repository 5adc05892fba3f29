// Dumps of soil columns that leave their valid range.
#include "unsatzone/soil_dump.h"

#include <algorithm>
#include <cstdio>

namespace soil_dump {

namespace {

// The comparison values of a temperature; at most five.
struct Neighbours {
  double value[5] = {0, 0, 0, 0, 0};
  int32_t count = 0;
  // No bound is checked here: the callers add the layer's own earlier value and at most two values
  // for each side, 1 + 2 + 2 = 5, which just fills the array.
  void Add(double v) { value[count++] = v; }
  // 1: above every value by more than the tolerance, -1 below every one, 0 otherwise.
  int32_t Beyond(double T) const {
    // Both flags start false for an empty set, which therefore gives 0. With the values 2, 3 and
    // 5, T has to exceed 5 plus the tolerance to give 1 or lie under 2 minus the tolerance to give
    // -1; a rise or fall that even one value explains passes. A T that is no number fails each
    // comparison and gives 0.
    bool above = count > 0;
    bool below = count > 0;
    for (int32_t i = 0; i < count; ++i) {
      above = above && T > value[i] + kTemperatureTolerance;
      below = below && T < value[i] - kTemperatureTolerance;
    }
    return above ? 1 : (below ? -1 : 0);
  }
};

bool OutsideTemperatureBounds(double T) {
  return T < kLowestTemperature || T > kHighestTemperature;
}

template <typename Value>
void Put(std::string& out, Value v) {
  // The value's own bytes go out in the machine's byte order, without a tag or padding between
  // values, so a reader has to know the types and their order.
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void PutDoubles(std::string& out, const double* v, size_t count) {
  out.append(reinterpret_cast<const char*>(v), count * sizeof(double));
}

void Line(std::string& out, const char* label, const double* v, int32_t first, int32_t last) {
  out += label;
  char number[32];
  for (int32_t j = first; j <= last; ++j) {
    std::snprintf(number, sizeof number, "%g\t", v[j]);
    out += number;
  }
  out += '\n';
}

}  // namespace

void ColumnSnapshot::Size(int32_t n, int32_t snowLayers, int32_t L) {
  N = snowLayers;
  // A row holds the layers -N..n, with layer j at offset j + N: for n = 30 and N = 3 it has 34
  // elements and layer 0 is the fourth.
  width = n + snowLayers + 1;
  const size_t w = static_cast<size_t>(width);
  transpiration.assign(static_cast<size_t>(L) + 1, 0);
  water.assign(static_cast<size_t>(kWaterArrays) * w, 0);
  heat.assign(static_cast<size_t>(kHeatArrays) * w, 0);
  snowLevels.assign(4 * (static_cast<size_t>(snowLayers) + 1), 0);
}

// The snapshot must have been sized for the same n, N and L as the column, since the copies take
// their lengths from both. Values of a heat or snow part that is switched off stay as they were.
void TakeSnapshot(const DumpColumn& c, ColumnSnapshot& s) {
  const size_t w = static_cast<size_t>(s.width);
  s.rootedLayers = c.rootedLayers;
  s.meanSuction = c.meanSuction;
  s.topFlux = c.topFlux;
  s.baseflow = c.baseflow != nullptr ? *c.baseflow : 0.0;
  for (int32_t l = 0; l <= c.L; ++l) s.transpiration[static_cast<size_t>(l)] = c.transpiration[l];
  // The column's pointers stand at layer 0, so the copy starts N elements before them to take in
  // the snow layers.
  for (int32_t a = 0; a < kWaterArrays; ++a) std::copy_n(c.water[a] - c.N, w, s.water.begin() + a * s.width);
  if (c.heat) {
    for (int32_t a = 0; a < kHeatArrays; ++a)
      std::copy_n(c.heatArrays[a] - c.N, w, s.heat.begin() + a * s.width);
    s.heatStepSeconds = c.heatStepSeconds;
    s.heatSteps = c.heatSteps;
    s.heatStepsPerInternal = c.heatStepsPerInternal;
    s.Ta = c.Ta;
    s.Tu = c.Tu;
  }
  if (c.snow) {
    const size_t levels = static_cast<size_t>(c.N) + 1;
    // Unlike the layer arrays, the snow levels are counted from element 0, so the pointer is not
    // shifted; their four rows of N + 1 elements lie one after the other.
    for (size_t a = 0; a < 4; ++a) std::copy_n(c.snowLevels[a], levels, s.snowLevels.begin() + a * levels);
    s.snowValues = c.snowValues;
  }
  s.soilIndex = c.soilIndex;
  s.hour = c.hour;
  s.day = c.day;
  s.month = c.month;
  s.year = c.year;
  s.internalSteps = c.internalSteps;
  s.dt = c.dt;
  s.upperIndex = c.upperIndex;
}

// Compares the column as it is now with the snapshot of its earlier state and changes neither.
// Each layer loop stops at its first failure, so an index names the first failing layer from the
// top, and later ones may fail too.
DumpTests TestColumn(const DumpColumn& c, const ColumnSnapshot& s) {
  DumpTests t;
  const double baseflow = c.baseflow != nullptr ? *c.baseflow : 0.0;
  t.dgw = baseflow < -kBaseflowLimit || baseflow > kBaseflowLimit;
  const double* theta = c.water[kTheta];
  const double* sat = c.water[kThetaSat];
  for (int32_t j = 1 - c.N; j <= c.n; ++j) {
    // A content at or below kAbsentLimit marks a layer that is not there, so only negative values
    // above that limit count as failures.
    if ((theta[j] < 0 && theta[j] > kAbsentLimit) || theta[j] > sat[j] + kThetaTolerance) {
      t.theta = true;
      t.thetaIndex = j;
      break;
    }
  }
  for (int32_t j = 2 - c.N; c.N >= 2 && j <= 0; ++j) {
    // A layer with water directly above an absent one is a gap in the snow. For N = 3 the pairs
    // tested are (-2, -1) and (-1, 0); fewer than two snow layers have no pair.
    if (theta[j - 1] > 0 && theta[j] <= kAbsentLimit) {
      t.thetasnow = true;
      t.snowIndex = j;
      break;
    }
  }
  if (!c.heat) return t;
  const double* T = c.heatArrays[kTemperature];
  for (int32_t j = 1 - c.N; j <= c.n; ++j) {
    if (T[j] <= kAbsentLimit) continue;
    bool fails = OutsideTemperatureBounds(T[j]);
    // A temperature within the fixed bounds still fails when it lies beyond its own earlier value
    // and the earlier and present values of both neighbours, as exchange between them would not
    // bring it there.
    if (!fails) {
      Neighbours around;
      around.Add(s.Heat(kTemperature, j));
      // The top layer has no layer above it, so the scaled surface value takes the place of that
      // neighbour's two values.
      if (j == c.top) {
        around.Add(c.nFactor * c.Tu);
      } else {
        around.Add(s.Heat(kTemperature, j - 1));
        around.Add(T[j - 1]);
      }
      if (j < c.n) {
        around.Add(s.Heat(kTemperature, j + 1));
        around.Add(T[j + 1]);
      }
      fails = around.Beyond(T[j]) != 0;
    }
    if (fails) {
      t.heat = true;
      t.heatIndex = j;
      break;
    }
  }
  return t;
}

std::string DumpFileName(int32_t rank, const DumpTests& t, int32_t row, int32_t column, int32_t substep,
                         int32_t year, int32_t month, int32_t day, int32_t hour) {
  std::string name = "MPI_" + std::to_string(rank) + "_";
  if (t.heat) name += "heat(" + std::to_string(t.heatIndex) + ")_";
  if (t.theta) name += "theta(" + std::to_string(t.thetaIndex) + ")_";
  if (t.dgw) name += "dgw_";
  if (t.thetasnow) name += "thetasnow(" + std::to_string(t.snowIndex) + ")_";
  char stamp[96];
  // Month, day and hour are padded to two digits, so month 3, day 5 and hour 7 become 030507 after
  // the year and names of one cell and substep sort by time.
  std::snprintf(stamp, sizeof stamp, "dump_row_%d_col_%d_substep_%d_%d%02d%02d%02d.dmp", row, column, substep,
                year, month, day, hour);
  return name + stamp;
}

// The layout depends on the heat and snow switches and on n, N and L, none of which is written as
// such; a reader must know them to find the fields. Changing the order or type of a Put changes
// the file format.
void DumpBytes(const DumpColumn& c, const ColumnSnapshot& s, std::string& out) {
  out.clear();
  Put(out, s.rootedLayers);
  Put(out, s.meanSuction);
  Put(out, s.topFlux);
  Put(out, s.baseflow);
  PutDoubles(out, s.transpiration.data(), s.transpiration.size());
  PutDoubles(out, s.water.data(), s.water.size());
  if (c.heat) {
    PutDoubles(out, s.heat.data(), s.heat.size());
    Put(out, s.heatStepSeconds);
  }
  if (c.snow) {
    PutDoubles(out, s.snowLevels.data(), s.snowLevels.size());
    PutDoubles(out, s.snowValues.data(), s.snowValues.size());
  }
  Put(out, s.soilIndex);
  // Without land use data zeros are written in its place, so the fields after it keep their
  // offsets.
  for (int32_t l = 1; l <= c.L; ++l) Put(out, c.landuse != nullptr ? c.landuse[l] : 0.0);
  for (int32_t v : {s.hour, s.day, s.month, s.year}) Put(out, v);
  Put(out, s.internalSteps);
  Put(out, s.dt);
  Put(out, s.upperIndex);
  if (c.heat) {
    Put(out, s.heatSteps);
    Put(out, s.heatStepsPerInternal);
    Put(out, s.Ta);
    Put(out, c.Tu);
  }
}

void DumpText(const DumpColumn& c, const ColumnSnapshot& s, std::string& out) {
  out.clear();
  if (!c.heat && !c.snow) return;
  out +=
      "this file contains some values in human readabel format for layered snow model and heat transfer "
      "model\n";
  if (c.snow) {
    const size_t levels = static_cast<size_t>(c.N) + 1;
    // Each quantity gives two lines, the present values above those of the snapshot, so that the
    // columns of a layer can be compared directly.
    const auto pair = [&](const char* now, const char* then, size_t a) {
      Line(out, now, c.snowLevels[a], 1, c.N);
      Line(out, then, s.snowLevels.data() + a * levels, 1, c.N);
    };
    pair("     swes ", "dump.swes ", 0);
    pair("     swel ", "dump.swel ", 1);
    // The row numbers follow the storage order, in which density (2) comes before thickness (3),
    // although thickness is printed first.
    pair("     thickSnow ", "dump.thickSnow ", 3);
    pair("     densSnow ", "dump.densSnow ", 2);
  }
  if (c.heat) {
    const auto pair = [&](const char* now, const char* then, const double* current, const double* snapshot) {
      Line(out, now, current, 1 - c.N, c.n);
      Line(out, then, snapshot, 1 - c.N, c.n);
    };
    // The snapshot pointer is moved to layer 0 of its row, so Line can index it from 1 - N just
    // like the column's own array.
    pair("     theta_sl ", "dump.theta_sl ", c.water[kTheta], s.water.data() + s.Slot(kTheta, 0));
    const struct {
      const char* now;
      const char* then;
      HeatArray array;
    } rows[] = {{"     SE_sl ", "dump.SE_sl ", kUnfrozen},
                {"     temper_sl ", "dump.temper_sl ", kTemperature},
                {"     lambda_sl ", "dump.lambda_sl ", kConductivity},
                {"     dEOverdT_sl ", "dump.dEOverdT_sl ", kLatent},
                {"     heatcap_sl ", "dump.heatcap_sl ", kCapacity}};
    for (const auto& row : rows) {
      pair(row.now, row.then, c.heatArrays[row.array], s.heat.data() + s.Slot(row.array, 0));
    }
    Line(out, "    Tsurf ", &c.Tu, 0, 0);
    Line(out, "dump.Tsurf ", &s.Tu, 0, 0);
  }
}

// Works on the soil layers 1..n only; snow layers, and a failure of thetasnow alone, are left as
// they are. The tests stop at the first failing layer, so the loops here check every soil layer
// again.
void RepairColumn(DumpColumn& c, const ColumnSnapshot& s, const DumpTests& t) {
  if (t.dgw && c.baseflow != nullptr) *c.baseflow = std::clamp(*c.baseflow, -kBaseflowLimit, kBaseflowLimit);
  if (t.theta) {
    double* theta = c.water[kTheta];
    const double* sat = c.water[kThetaSat];
    for (int32_t j = 1; j <= c.n; ++j) {
      if (theta[j] < 0) {
        theta[j] = 0;
      } else if (theta[j] > sat[j] + kThetaTolerance) {
        theta[j] = sat[j];
      }
    }
  }
  if (!t.heat || !c.heat) return;
  double* T = c.heatArrays[kTemperature];
  for (int32_t j = 1; j <= c.n; ++j) {
    if (OutsideTemperatureBounds(T[j])) {
      T[j] = std::clamp(T[j], kLowestTemperature, kHighestTemperature);
      continue;
    }
    Neighbours around;
    around.Add(s.Heat(kTemperature, j));
    if (j == 1) {
      around.Add(c.nFactor * c.Ta);
    } else {
      around.Add(s.Heat(kTemperature, j - 1));
      // Layers are repaired from the top down, so this value is already the repaired one, while
      // T[j + 1] below is still untouched.
      around.Add(T[j - 1]);
    }
    if (j < c.n) {
      around.Add(s.Heat(kTemperature, j + 1));
      around.Add(T[j + 1]);
    }
    const int32_t beyond = around.Beyond(T[j]);
    // The temperature moves to the nearest end of the compared values: with 2, 3 and 5 around it,
    // one that is too high becomes 5 and one that is too low becomes 2.
    if (beyond > 0) T[j] = *std::max_element(around.value, around.value + around.count);
    if (beyond < 0) T[j] = *std::min_element(around.value, around.value + around.count);
  }
}

const char* RepairMessage(int64_t count, int64_t maxDumpFiles) {
  // With a limit of 3, counts 1 and 2 give the plain message, count 3 the one that announces the
  // silence, and from 4 on there is none. A limit of zero or less gives no message at all.
  if (maxDumpFiles <= 0 || count > maxDumpFiles) return nullptr;
  if (count < maxDumpFiles) {
    return "\n ---- command line option -repairAfterDump active! --------\n"
           "setting the misbehaving parameter back to what is expected of it :-)";
  }
  return "\n ---- command line option -repairAfterDump active! --------\n"
         "setting the misbehaving parameter back to what is expected of it :-)"
         "\n continuing from now on without that message...";
}

}  // namespace soil_dump

namespace soil_dump {

void CellDump::Size(int32_t n, int32_t N, int32_t L) {
  column.n = n;
  column.N = N;
  column.L = L;
  snapshot.Size(n, N, L);
  transpirationStart.assign(static_cast<size_t>(L) + 1, 0);
  transpiration.assign(static_cast<size_t>(L) + 1, 0);
  landuse.assign(static_cast<size_t>(L) + 1, 0);
  // The pointers are set after the assigns, which may move the vectors' storage. They point into
  // this object, so they hold only while it stays in place and its vectors are not resized.
  column.landuse = landuse.data();
  column.transpiration = transpiration.data();
  column.baseflow = &baseflow;
}

// Needs a snapshot taken before the step under test. The result describes the column as it was
// found, even when it has been repaired since.
DumpTests TestAndRecord(CellDump& d, int32_t step) {
  const DumpTests t = TestColumn(d.column, d.snapshot);
  if (!t.Any()) return t;
  if (d.failures != nullptr) {
    DumpFailure& f = d.failures->emplace_back();
    f.column = d.col;
    f.step = step;
    const DumpColumn& c = d.column;
    f.name = DumpFileName(d.rank, t, d.row, d.col, step, c.year, c.month, c.day, c.hour);
    DumpBytes(c, d.snapshot, f.bytes);
    DumpText(c, d.snapshot, f.text);
  }
  // The repair comes last because the name, bytes and text above must show the failing values; it
  // also runs when no failures are collected.
  if (d.repair) RepairColumn(d.column, d.snapshot, t);
  return t;
}

}  // namespace soil_dump

// The flow-time zone builder shared by the unsaturated zone and the surface routing.
#include "unsatzone/flow_time_zone_builder.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>

#include "common/fatal.h"
#include "config/teilmodellklasse.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "framework/row_ordered_sums.h"
#include "parallel/communicator.h"
#include "unsatzone/runoff_kernels.h"

namespace flow_time_zones {

namespace {

constexpr const char* kLogFile = "modell_0.log";

// Appends text to the log on process 0; the warning when it cannot be opened.
void WriteLog(teilmodellklasse& m, const std::string& text, const NamedText& failed) {
  if (m.rank != 0) return;
  FILE* log = std::fopen(kLogFile, "a");
  if (log == nullptr) {
    Report(m.diag, failed.level, failed.before, kLogFile, failed.after);
    return;
  }
  std::fputs(text.c_str(), log);
  std::fclose(log);
}

// Every cell of the basin needs a flow time from 0 to the time of the most zones: the first cell in
// row order over all processes that has none, a negative one or a longer one ends the run, with the
// same entry on every process.
void CheckFlowTimes(teilmodellklasse& m, const BuildSettings& settings) {
  const bool seconds = settings.convertSeconds;
  const double stepLength = seconds ? m.interval * 60 : 1;
  const double longest = static_cast<double>(runoff_kernels::kMostFlowTimeZones) * stepLength;
  const int64_t stride = static_cast<int64_t>(m.ncols) + 1;
  constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
  int64_t first = kNone;
  double value = 0;
  for (int32_t r = m.firstRow; r <= m.lastRow && first == kNone; ++r) {
    for (int32_t c = 1; c <= m.ncols; ++c) {
      if (!settings.validCell(r, c)) continue;
      const double t = settings.flowTimes[r][c];
      if (t >= 0 && t <= longest) continue;
      first = r * stride + c;
      value = t;
      break;
    }
  }
  const parallel::Communicator& world = parallel::Communicator::World();
  const int64_t at = world.MinimumOverAll(first);
  if (at == kNone) return;
  // Only the process of the cell holds its value; the others add 0.
  value = world.SumOverAll(first == at ? value : 0.0);
  const int32_t r = static_cast<int32_t>(at / stride);
  const int32_t c = static_cast<int32_t>(at % stride);
  const char* unit = seconds ? " s" : " time steps";
  std::ostringstream expected;
  expected << "; expected a flow time from 0 to " << longest << unit;
  if (seconds) expected << " (" << runoff_kernels::kMostFlowTimeZones << " time steps of " << m.interval << " min)";
  std::string what;
  if (!(value > m.nodata + 1)) {
    what = ", nodata in a cell of the basin";
  } else if (value < 0) {
    what = ", a negative flow time";
  } else {
    what = ", longer than the most flow-time zones a subbasin may have (each zone is kept for every subbasin "
           "and tracer)";
  }
  throw Fatal(m.diag, error_code::kFlowTimeFirstZone, "flow travel time grid ", settings.flowTimesFile, ": row ", r,
              ", column ", c, " holds ", value, unit, what, expected.str());
}

}  // namespace

void BuildFlowTimeZones(teilmodellklasse& m, const BuildSettings& settings, std::vector<double>& maxzeit, Zones& qd,
                        Zones& qi) {
  Report(m.diag, "DEBUG: ", "looking for longest flow travel time");
  const parallel::Communicator& world = parallel::Communicator::World();
  const int32_t n = m.zoneCount;
  const int32_t tracers = m.tracerCount;
  double** flowTimes = settings.flowTimes;
  maxzeit.assign(static_cast<size_t>(n) + 1, 0.0);
  const auto position = [&](int32_t r, int32_t c) {
    const int32_t code = static_cast<int32_t>(m.zoneGrid[r][c]);
    return code >= 0 && code <= m.highestZoneCode ? m.zoneLookup[code] : 0;
  };
  if (flowTimes == nullptr) {
    for (int32_t s = 1; s <= n; ++s) maxzeit[s] = 1;
  } else {
    CheckFlowTimes(m, settings);
    for (int32_t r = m.firstRow; r <= m.lastRow; ++r) {
      for (int32_t c = 1; c <= m.ncols; ++c) {
        if (!settings.validCell(r, c)) continue;
        int32_t zone = 0;
        if (settings.convertSeconds) {
          // Seconds become whole steps; a cell at the outlet (0 s) is zone 1.
          bool below = false;
          zone = runoff_kernels::FlowTimeZone(flowTimes[r][c], m.interval, below);
          flowTimes[r][c] = zone;
        } else {
          zone = std::max(1, static_cast<int32_t>(flowTimes[r][c]));
          flowTimes[r][c] = zone;
        }
        double& longest = maxzeit[static_cast<size_t>(position(r, c))];
        longest = std::max(longest, static_cast<double>(zone));
      }
    }
    world.Barrier();
    world.AllReduce(maxzeit.data() + 1, static_cast<size_t>(n), parallel::Reduction::Maximum);
    world.Barrier();
  }
  Report(m.diag, "DEBUG: ", parallel::MessagePassing() ? "done and reduced to rank 0" : "done");

  for (Zones* table : {&qd, &qi}) {
    table->assign(static_cast<size_t>(tracers) + 1, {});
    for (auto& perTracer : *table) {
      perTracer.assign(static_cast<size_t>(n) + 1, {});
      for (int32_t s = 1; s <= n; ++s) {
        perTracer[s].assign(static_cast<size_t>(maxzeit[s]) + 1, flow_time_zone_entry{0, 0, 0, 0, 0});
      }
    }
  }
  if (flowTimes == nullptr) {
    for (Zones* table : {&qd, &qi}) {
      for (auto& perTracer : *table) {
        for (int32_t s = 1; s <= n; ++s) {
          perTracer[s][1].rel = 1;
          perTracer[s][1].zonenwert = 1;
        }
      }
    }
    WriteLog(m, settings.withoutGrid, settings.logNotOpenedWithoutGrid);
    return;
  }

  // The weighted cells of every zone, summed per row in row order over all processes.
  std::vector<int32_t> offset(static_cast<size_t>(n) + 2, 0);
  for (int32_t s = 1; s <= n; ++s) offset[s + 1] = offset[s] + static_cast<int32_t>(maxzeit[s]) + 1;
  RowOrderedSums sums;
  sums.Begin(offset[n + 1], 1);
  ForEachRow(m.firstRow, m.lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= m.ncols; ++c) {
      if (!settings.validCell(r, c)) continue;
      const int32_t s = position(r, c);
      const double w = m.cellWeightGrid != nullptr ? m.cellWeightGrid[r][c] : 1.0;
      sums.Add(r, offset[s] + static_cast<int32_t>(flowTimes[r][c]), &w);
    }
  });
  // One dot per row of the grid, whatever rows this process holds.
  Report(m.diag, "DEBUG: ", std::string(static_cast<size_t>(std::max(m.nrows, 0)), '.'));
  std::vector<double> totals(static_cast<size_t>(offset[n + 1]), 0.0);
  world.Barrier();
  sums.Total(totals.data(), true);
  world.Broadcast(totals.data(), totals.size());
  world.Barrier();
  for (int32_t s = 1; s <= n; ++s) {
    for (int32_t k = 0; k <= static_cast<int32_t>(maxzeit[s]); ++k) {
      for (Zones* table : {&qd, &qi}) {
        flow_time_zone_entry& zone = (*table)[0][s][k];
        zone.n = totals[static_cast<size_t>(offset[s] + k)];
        zone.RelCellSum = zone.n;
      }
    }
  }

  std::string log = settings.distributionHeader;
  for (int32_t s = 1; s <= n; ++s) {
    const int32_t zones = static_cast<int32_t>(maxzeit[s]);
    const int32_t code = static_cast<int32_t>(m.zoneTable[s].zoneCode);
    double weight = 0;
    for (int32_t k = 1; k <= zones; ++k) weight += qd[0][s][k].n;
    if (zones < 1 || !(weight > 0)) {
      WriteLog(m, log, settings.logNotOpened);
      throw Fatal(m.diag, error_code::kFlowTimeSubbasinEmpty, "all cells in ", settings.flowTimesFile,
                  ", subbasin ", code, " are NODATA!");
    }
    std::vector<double> shares(static_cast<size_t>(zones) + 1, 0.0);
    for (int32_t k = 1; k <= zones; ++k) {
      shares[k] = qd[0][s][k].n / weight;
      for (Zones* table : {&qd, &qi}) {
        (*table)[0][s][k].rel = shares[k];
        (*table)[0][s][k].zonenwert = k;
      }
      qd[0][s][k].n = 0;
      for (int32_t t = 1; t <= tracers; ++t) {
        for (Zones* table : {&qd, &qi}) {
          (*table)[t][s][k].zonenwert = k;
          (*table)[t][s][k].rel = 0;
        }
      }
    }
    log += runoff_kernels::FlowTimeDistributionLine(code, zones, shares.data());
    if (!(shares[1] > 0)) {
      WriteLog(m, log + "\n", settings.logNotOpened);
      throw Fatal(m.diag, error_code::kFlowTimeFirstZone, "in flow-travel-time grid: the first time zone of subbasin ",
                  code, " has no cells!");
    }
    log += "\n";
  }
  WriteLog(m, log, settings.logNotOpened);

  // Zone k holds the weighted cells of zones k..m: until their runoff arrives, the zone step brings
  // their weight into zone 1, so that the first steps follow the time-area convolution. Process 0
  // alone keeps it (the concentration sums zone 1 over the processes), S times as the sub-steps add it.
  for (int32_t s = 1; s <= n; ++s) {
    const int32_t zones = static_cast<int32_t>(maxzeit[s]);
    for (Zones* table : {&qd, &qi}) {
      std::vector<flow_time_zone_entry>& z = (*table)[0][s];
      for (int32_t k = zones; k >= 2; --k) {
        z[k - 1].n += z[k].n;
        z[k - 1].RelCellSum += z[k].RelCellSum;
      }
      for (int32_t k = 0; k <= zones; ++k) {
        z[k].n = m.rank == 0 ? z[k].n * m.subSteps : 0;
        z[k].RelCellSum = m.rank == 0 ? z[k].RelCellSum * m.subSteps : 0;
      }
    }
  }
}

}  // namespace flow_time_zones

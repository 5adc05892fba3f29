// Unsaturated zone: the flow-time zones, the runoff concentration of every step (zones, linear
// storages, baseflow, total runoff, tracer mixing, the end of the statistics and the scheduled
// output), the riverflow table between the processes and the getters of the runoff arrays.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "parallel/communicator.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/flow_time_zone_builder.h"
#include "unsatzone/runoff_kernels.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

void AddValue(const double& in, double& inout) {
  inout += in;
}

// Only the exchange with the river is summed; the routing's fields of process 0 stay.
void SumRiverflowTable(const riverflow_table_entry& in, riverflow_table_entry& inout) {
  inout.exchange += in.exchange;
}

const char* const kNotLinked = " not initialized (may be, tracer module not linked? -> programmers error!)";

}  // namespace

void unsatzonmodellklasse::InitFlowTimeZones() {
  flowTimesIndex_ = flowTimes != nullptr ? FindGrid("flow_times", true) : 0;
  flow_time_zones::BuildSettings settings;
  settings.flowTimes = flowTimes;
  settings.convertSeconds = true;
  if (flowTimesIndex_ > 0) settings.flowTimesFile = gridList[flowTimesIndex_].fileName.value_or("flow_times");
  settings.validCell = [this](int32_t r, int32_t c) { return ValidCell(r, c); };
  settings.distributionHeader = "flow time distribution:\n";
  settings.withoutGrid = "flow time distribution will not be calculated since no flow time grid was provided\n";
  settings.logNotOpenedWithoutGrid = {"WARNING: ", "log file ", " could not be opened"};
  settings.logNotOpened = {"WARNING: ", "error opening log-file ", ""};
  flow_time_zones::BuildFlowTimeZones(*this, settings, maxzeit, zoneFZT_QD, zoneFZT_QI);
}

void unsatzonmodellklasse::ShiftFlowTimeZones() {
  if (flowControl == 0) return;
  for (FlowTimeZones* table : {&zoneFZT_QD, &zoneFZT_QI}) {
    for (auto& perTracer : *table) {
      for (size_t s = 1; s < perTracer.size(); ++s) {
        runoff_kernels::ShiftZones(perTracer[s].data(), static_cast<int32_t>(maxzeit[s]));
      }
    }
  }
}

void unsatzonmodellklasse::BeginRunoffSums() {
  if (flowControl == 0) return;
  baseflowSums.Begin((tracerCount + 1) * (zoneCount + 1), 3);
}

int32_t unsatzonmodellklasse::FlowTimeZoneOf(int32_t r, int32_t c) const {
  if (flowTimes == nullptr || surfaceRoutingActive != 0) return 1;
  return static_cast<int32_t>(flowTimes[r][c]);
}

void unsatzonmodellklasse::RunoffConcentration(const ModelDate& when, int32_t) {
  if (flowControl == 0) return;
  if (Qg.rows.empty()) throw Fatal(diag, error_code::kRunoffArrayMissing, "Qg[", 1, "]", kNotLinked);
  ReduceRiverflowTable();

  // Zone 1 of every array of both tables in one reduction to process 0 (the only zone that
  // delivers; zone 0 receives nothing); the baseflow per row in row order.
  const int32_t n = zoneCount;
  const int32_t tracers = tracerCount;
  packedZones_.resize(static_cast<size_t>(2 * (tracers + 1) * n) * 3);
  size_t at = 0;
  for (FlowTimeZones* table : {&zoneFZT_QD, &zoneFZT_QI}) {
    for (int32_t t = 0; t <= tracers; ++t) {
      for (int32_t s = 1; s <= n; ++s) {
        const flow_time_zone_entry& zone = (*table)[t][s][1];
        packedZones_[at++] = zone.n;
        packedZones_[at++] = zone.sx;
        packedZones_[at++] = zone.RelCellSum;
      }
    }
  }
  parallel::Communicator::World().ReduceRecordsToRoot<double, AddValue>(packedZones_.data(),
                                                                        packedZones_.size());
  at = 0;
  for (FlowTimeZones* table : {&zoneFZT_QD, &zoneFZT_QI}) {
    for (int32_t t = 0; t <= tracers; ++t) {
      for (int32_t s = 1; s <= n; ++s) {
        flow_time_zone_entry& zone = (*table)[t][s][1];
        zone.n = packedZones_[at++];
        zone.sx = packedZones_[at++];
        zone.RelCellSum = packedZones_[at++];
      }
    }
  }
  baseflowTotals_.assign(static_cast<size_t>((tracers + 1) * (n + 1)) * 3, 0.0);
  if (baseflowSums.KeyCount() == (tracers + 1) * (n + 1)) baseflowSums.Total(baseflowTotals_.data(), true);

  ConcentrateSubbasins(when);
  EndRunoffStatistics(when);
  OutputRunoffGrids();
  ConcentrateTracers(when);
}

void unsatzonmodellklasse::ConcentrateSubbasins(const ModelDate& /*when*/) {
  const int32_t n = zoneCount;
  const int32_t tracers = tracerCount;
  const auto records = [&](const char* title) -> zone_table_entry* {
    for (ZoneStatistic& statistic : statistics) {
      if (statistic.title == title) return statistic.zones.data();
    }
    return nullptr;
  };
  zone_table_entry* qdRecords = records("direct discharge [mm per Zone] (QD)");
  zone_table_entry* qiRecords = records("Interflow [mm per zone]");
  zone_table_entry* qbRecords = records("base flow [mm per Zone]");
  zone_table_entry* qgRecords = records("total runoff [mm per zone] (sum of QB, QI und QD)");
  zone_table_entry* storeRecords =
      records("water in the runoff concentration [mm per zone] (flow-time zones and linear storages)");
  const auto setRecord = [&](zone_table_entry* table, int32_t s, double value) {
    if (table == nullptr) return;
    const double area = rank == 0 ? zoneTable[s].relativeArea : 0;
    table[s].weightSum = area;
    table[s].weightedCount = area;
    table[s].valueSum = area * value;
  };
  const bool bypass = surfaceRoutingActive != 0;
  const size_t width = static_cast<size_t>(n) + 1;
  for (int32_t s = 1; s <= n; ++s) {
    if (rank != 0) {
      for (zone_table_entry* table : {qdRecords, qiRecords, qbRecords, qgRecords, storeRecords}) {
        setRecord(table, s, 0);
      }
      continue;
    }
    // Direct runoff and interflow: zone 1, then the linear storage with the tracers mixed by flow.
    struct Storage {
      FlowTimeZones& zones;
      RunoffArray& leaving;
      RunoffArray& outflow;
      double k;
      zone_table_entry* records;
    };
    // The water that stays in the zones 2.. and the linear storages, mm of the subbasin.
    double stored = 0;
    for (Storage storage : {Storage{zoneFZT_QD, QD, QDd, kelsqd[s], qdRecords},
                            Storage{zoneFZT_QI, QI, QIi, kelsqi[s], qiRecords}}) {
      for (int32_t t = 0; t <= tracers; ++t) {
        storage.leaving[t][s] = runoff_kernels::ZoneRunoff(storage.zones[t][s][1]);
      }
      const runoff_kernels::LinearStorage linear = runoff_kernels::StorageOf(interval, storage.k, bypass);
      const double inflow = storage.leaving[0][s];
      const double old = storage.outflow[0][s];
      const double outflow = runoff_kernels::StorageOutflow(linear, inflow, old);
      for (int32_t t = 1; t <= tracers; ++t) {
        storage.outflow[t][s] = runoff_kernels::StorageConcentration(linear, inflow, storage.leaving[t][s],
                                                                     old, storage.outflow[t][s], outflow);
      }
      storage.outflow[0][s] = outflow;
      setRecord(storage.records, s, outflow);
      stored += runoff_kernels::ZonesContent(storage.zones[0][s].data(), static_cast<int32_t>(maxzeit[s])) +
                runoff_kernels::StorageContent(linear, outflow);
    }
    setRecord(storeRecords, s, stored);
    const double* base = baseflowTotals_.data() + static_cast<size_t>(s) * 3;
    QBb[0][s] = base[2] > 0 ? std::max(0.0, base[1] / base[2]) : 0;
    setRecord(qbRecords, s, QBb[0][s]);
    double total = QDd[0][s] + QIi[0][s] + QBb[0][s];
    // The glacier runoff that the snow model left in Qg for this step.
    const double glacier = !glacierSubbasins.empty() && glacierSubbasins[s].glacierized != 0 ? Qg[0][s] : 0;
    if (!glacierSubbasins.empty() && glacierSubbasins[s].glacierized != 0) total += Qg[0][s];
    Qg[0][s] = total;
    setRecord(qgRecords, s, total);
    QGl[0][s] = glacier;
    for (int32_t t = 1; t <= tracers; ++t) {
      QGl[t][s] = glacier > 0 ? Qg[t][s] : 0;
      const double* tracerBase = baseflowTotals_.data() + (static_cast<size_t>(t) * width + s) * 3;
      QBb[t][s] = tracerBase[2] > 0 ? tracerBase[1] / tracerBase[2] : 0;
      // The snow model left the glacier runoff's concentration in Qg[t] with its water.
      Qg[t][s] = runoff_kernels::TotalRunoffConcentration(QDd[0][s], QDd[t][s], QIi[0][s], QIi[t][s], QBb[0][s],
                                                          QBb[t][s], glacier, glacier > 0 ? Qg[t][s] : 0);
    }
  }
}

void unsatzonmodellklasse::EndRunoffStatistics(const ModelDate& when) {
  struct Ending {
    const char* title;
    bool computed;  // records set by the concentration on process 0
  };
  static const Ending kOrder[] = {
      {"groundwater level [m below surface] (GWSTAND)", false},
      {"groundwater recharge per zone [mm] (GWN)", false},
      {"total_infiltration_per_zone_[mm] ", false},
      {"macropore_infiltration_per_zone_[mm] ", false},
      {"Number_of_Substeps_per_Time_Step[-] ", false},
      {"rel. soil moisture 0..root depth per zone ", false},
      {"abs. soil moisture 0..profile depth per zone ", false},
      {"immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ", false},
      {"root depth [mm per zone] ", false},
      {"Infiltration excess [mm per zone]  ", false},
      {"direct discharge [mm per Zone] (QD)", true},
      {"Interflow [mm per zone]", true},
      {"base flow [mm per Zone]", true},
      {"re-infiltration from rivers [mm per Zone]", false},
      {"base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", false},
      {"total runoff [mm per zone] (sum of QB, QI und QD)", true},
      {"water in the runoff concentration [mm per zone] (flow-time zones and linear storages)", true},
      {"drainage discharge [mm per zone] (QDRAIN)", false},
      {"ponding water storage content [mm per zone]  ", false},
      {"soil thaw depth [m] ", false},
  };
  // The cells of those that are not computed cross to process 0 in one exchange; then each ends its
  // step with its records.
  std::array<zonalstatistic*, std::size(kOrder)> ending;
  std::array<zonalstatistic*, std::size(kOrder)> ofCells;
  for (size_t i = 0; i < ending.size(); ++i) {
    ending[i] = StatisticOf(kOrder[i].title);
    ofCells[i] = kOrder[i].computed ? nullptr : ending[i];
  }
  zonalstatistic::StoreCellSumsAcrossProcesses(ofCells);
  for (zonalstatistic* statistic : ending) {
    if (statistic != nullptr) statistic->EndZoneStepWithRecords(when);
  }
}

void unsatzonmodellklasse::OutputRunoffGrids() {
  const auto grid = [&](const char* identifier) {
    const int32_t index = Own(identifier).index;
    if (index > 0) GridFileObject::OutputGrid(index, 1, false);
  };
  const auto stack = [&](const char* identifier) {
    const int32_t index = Own(identifier).index;
    if (index > 0) OutputStack(index);
  };
  for (const char* id : {"SB_1_grid", "SB_2_grid", "ROOTgrid", "GlacierizedCells_counted_state",
                          "GlacierizedCells_counted_soil_water_state"}) grid(id);
  for (const char* id : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) stack(id);
  for (const char* id :
       {"groundwater_distance", "Theta_in_GWLEVEL", "groundwater_recharge", "macropore_infiltration",
        "number_of_substeps", "Capillar_Uprise", "Percolation", "groundwater_level", "infiltration_excess",
        "infiltration_saturation", "directflow", "interflow", "baseflow", "river_infiltration",
        "river_exfiltration", "ponding_storage", "drainage_flow"}) {
    grid(id);
  }
  if (heat_transfer > 0 && heat_transfer_method > 0) {
    stack("Soil_Temperature_Stack");
    stack("Soil_SE_Stack");
    grid("ThawDepthTMod");
  }
  if (layeredSnow > 0) {
    grid("upperIndexSnow");
    for (const char* id : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "theta_Snow",
                           "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow", "SnowLayerThickness",
                           "SnowDensity"}) {
      stack(id);
    }
    if (heat_transfer_method > 0) stack("Temperature_Stack_Snow");
  }
  if (ArcVegIntegration != 0) stack("ExcessIceFactor");
}

void unsatzonmodellklasse::ConcentrateTracers(const ModelDate& when) {
  double*** theta = OwnStackOf("theta");
  double*** boundaries = SoluteBoundaries();
  for (int32_t t = 1; t <= tracerCount; ++t) {
    const tracer_entry& tracer = tracerTable[t];
    TracerState& state = tracerStates[static_cast<size_t>(t)];
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!ValidCell(r, c)) continue;
        double value = state.stack[r][c][1];
        if (tracer.evaporating == 0) {
          const double thickness = SoluteLayerThickness(boundaries, r, c, 1);
          value = theta[r][c][1] > 1e-4 ? value / (theta[r][c][1] * 1000 * thickness) : 99999;
        }
        state.concentration[r][c] = value;
      }
    });
    OutputStack(state.storageIndex);
    // Process 0 holds the subbasins' concentrations; the others give empty records.
    for (int32_t s = 1; s <= zoneCount; ++s) {
      zone_table_entry& record = state.zones[static_cast<size_t>(s)];
      const bool root = rank == 0;
      record.weightSum = root ? 1 : 0;
      record.valueSum = root ? Qg[t][s] : 0;
      record.weightedCount = root ? 1 : 0;
    }
    state.statistic->EndZoneStepWithRecords(when);
  }
}

void unsatzonmodellklasse::ReduceRiverflowTable() {
  if (riverflowTable.empty()) return;
  for (riverflow_table_entry& record : riverflowTable) {
    record.exchange = record.exchangeMean;
    record.exchangeMean = 0;
  }
  // A subbasin's exchange comes from the cells of its one river link, which the process that
  // handles the link computes in its link row, one cell after the other: every other row and
  // process adds exact zeros, so the sum is the same for any division into processes.
  const parallel::Communicator& world = parallel::Communicator::World();
  world.Barrier();
  world.ReduceRecordsToRoot<riverflow_table_entry, SumRiverflowTable>(riverflowTable.data(),
                                                                      riverflowTable.size());
  world.Barrier();
}

void unsatzonmodellklasse::BroadcastRiverflowTable() {
  if (riverflowTable.empty()) return;
  parallel::Communicator::World().Broadcast(riverflowTable.data(), riverflowTable.size());
}

void unsatzonmodellklasse::AverageRiverflowTable() {
  if (riverflowTable.empty()) return;
  const double steps = std::max(subSteps, 1);
  for (riverflow_table_entry& record : riverflowTable) {
    record.exchangeMean += record.exchange / steps;
    record.exchange = 0;
  }
}

namespace {

double** CheckedRunoff(DiagStream* diag, unsatzonmodellklasse::RunoffArray& array, const char* label) {
  if (array.rows.empty()) throw Fatal(diag, error_code::kRunoffArrayMissing, label, kNotLinked);
  if (array.rows[0] == nullptr) {
    throw Fatal(diag, error_code::kRunoffArrayMissing, label, "[0]", kNotLinked);
  }
  return array.Pointer();
}

}  // namespace

double** unsatzonmodellklasse::GetQg() {
  return flowControl != 0 ? CheckedRunoff(diag, Qg, "Qg") : nullptr;
}
double** unsatzonmodellklasse::GetQD() {
  return flowControl != 0 ? CheckedRunoff(diag, QD, "QD") : nullptr;
}
double** unsatzonmodellklasse::GetQI() {
  return flowControl != 0 ? CheckedRunoff(diag, QI, "QI") : nullptr;
}
double** unsatzonmodellklasse::GetQBb() {
  return flowControl != 0 ? CheckedRunoff(diag, QBb, "QBb") : nullptr;
}
double** unsatzonmodellklasse::GetGlacierRunoff() {
  return flowControl != 0 ? CheckedRunoff(diag, QGl, "QGl") : nullptr;
}
riverflow_table_entry* unsatzonmodellklasse::GetRiverflowTable() {
  return flowControl != 0 && !riverflowTable.empty() ? riverflowTable.data() : nullptr;
}
void unsatzonmodellklasse::SetSurfaceRoutingActive(int32_t active) {
  surfaceRoutingActive = active != 0 ? 1 : 0;
  // With the surface routing every cell gives its runoff to zone 1 from the first step on. The
  // weights that the build left in zones 2.. for the cells whose runoff has not yet arrived would
  // reach zone 1 in the first steps beside those cells' own and thin its runoff: without a state
  // those zones hold nothing.
  if (surfaceRoutingActive != 0 && readgrid != 1 && !zoneFZT_QD.empty()) {
    for (FlowTimeZones* table : {&zoneFZT_QD, &zoneFZT_QI}) {
      for (size_t s = 1; s < (*table)[0].size(); ++s) {
        std::vector<flow_time_zone_entry>& zones = (*table)[0][s];
        for (size_t k = 2; k < zones.size(); ++k) {
          zones[k].n = 0;
          zones[k].RelCellSum = 0;
        }
      }
    }
  }
  // The water the surface routing leaves on the surface ("SurfStorSiltingUp") enters the soil at the
  // next sub-step with the concentration the routing keeps for it.
  for (size_t i = 1; i < tracerStates.size(); ++i) {
    const int32_t index =
        surfaceRoutingActive != 0 && siltingUpIsSurfaceStorage
            ? FindGrid("concsurf_tracer_" + std::to_string(i) + "_SurfaceRoutingModel", true)
            : 0;
    tracerStates[i].surfaceWater = index > 0 ? gridList[index].grid : nullptr;
  }
}

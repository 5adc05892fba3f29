// Routing description: its reservoirs - rules, maps, initial outflows, flushes and stored states.
#include "routing/routingclass.h"

#include "common/fatal.h"
#include "config/tracer_entry.h"
#include "framework/diagstream.h"
#include "routing/lake_table.h"

// Passes rules, maps, flushes and states on to the reservoirs of a routing description, which are
// numbered from 1. KeepReservoirStates copies what a later start needs, and
// ApplyStoredReservoirStates puts it back and then derives the levels from it. The latter also
// notes a storage file without held groundwater exchange, which SetLakesGroundwater reports, so it
// has to run first for that warning to appear. FindLakeGrids gathers the grids that the lakes work
// on.
void routingclass::ReadReservoirRules(FILE* rulesFile, const std::string& fileName) {
  for (int32_t r = 1; r <= numReservoirs; ++r) reservoirs[r]->ReadOperatingRules(rulesFile, fileName);
}

void routingclass::RegisterReservoirLevels(ReservoirLevelMap* map) {
  levelMap = map;
  for (int32_t r = 1; r <= numReservoirs; ++r) reservoirs[r]->RegisterLevel(map);
}

void routingclass::RegisterLakeBypass(std::map<int32_t, int32_t>* map) {
  lakeBypass = map;
  // Only the last reservoir is entered in the bypass map, whereas the level map takes all of them.
  if (numReservoirs > 0) reservoirs[numReservoirs]->RegisterLakeBypass(map);
}

// Gives each reservoir an outflow for the start date, before the first step is computed.
void routingclass::InitReservoirOutflows() {
  ModelDate date;
  date.minute = start[0];
  date.hour = start[1];
  date.day = start[2];
  date.month = start[3];
  date.year = start[4];
  for (int32_t r = 1; r <= numReservoirs; ++r) {
    SP_class& reservoir = *reservoirs[r];
    reservoir.outflow =
        reservoir.ComputeOutflow(0, timeStep, minToIntEndHours, translationBuffer, nullptr, 0, date);
    // The outflow may not take more than the content within one step: 3600 m3 and a step of 60
    // minutes limit 2 m3/s to 1 m3/s.
    if (60 * timeStep * reservoir.outflow > reservoir.state[0]) reservoir.outflow = reservoir.state[0] / 60 / timeStep;
  }
}

void routingclass::FlushElementBuffers() {
  for (int32_t i = 1; i <= numAbstractions; ++i) abstractions[i]->FlushBuffer(1);
  for (int32_t r = 1; r <= numReservoirs; ++r) reservoirs[r]->FlushBuffer(1);
}

void routingclass::CollectReservoirs(std::vector<SP_class*>& list) {
  // The list gets plain pointers; the reservoirs stay owned here and must outlive it.
  for (int32_t r = 1; r <= numReservoirs; ++r) list.push_back(reservoirs[r].get());
}

void routingclass::KeepReservoirStates() {
  for (int32_t r = 1; r <= numReservoirs && r < static_cast<int32_t>(reservoirs.size()); ++r) {
    const SP_class& reservoir = *reservoirs[r];
    StoredReservoirState& stored = reservoirStates[r];
    stored.state = reservoir.state;
    stored.useRunningAvg = reservoir.useRunningAvg;
    stored.recentVolumes = reservoir.recentVolumes;
    // Tells a lake whose held exchange is 0 from a reservoir that has none to hold.
    stored.holdsExchange = reservoir.IsLake();
    stored.heldExchange = reservoir.HeldExchange();
  }
}

void routingclass::ApplyStoredReservoirStates() {
  for (int32_t r = 1; r <= numReservoirs && r < static_cast<int32_t>(reservoirs.size()); ++r) {
    SP_class& reservoir = *reservoirs[r];
    const StoredReservoirState& stored = reservoirStates[r];
    // Copies only as many values as both sides have, so with fewer stored tracers the remaining
    // ones keep their present values.
    for (size_t t = 0; t < reservoir.state.size() && t < stored.state.size(); ++t) reservoir.state[t] = stored.state[t];
    // The stored running average replaces that of the control file and of the start.
    reservoir.useRunningAvg = stored.useRunningAvg;
    reservoir.recentVolumes = stored.recentVolumes;
    if (reservoir.IsLake() && stored.holdsExchange) reservoir.StoredHeldExchange(stored.heldExchange);
    // Remembered for the warning in SetLakesGroundwater, since it matters only if groundwater is
    // computed.
    if (reservoir.IsLake() && !stored.holdsExchange) fileWithoutHeldExchange = storageFile;
    if (reservoir.IsLake()) {
      // A lake's level and cells follow the stored volume.
      reservoir.UpdateLevelFromVolume(reservoir.state[0]);
    } else {
      // Needs the restored volume, so the level comes after the state has been copied.
      reservoir.level = reservoir.PointLevel();
    }
  }
}

// Collects the grids by their identifiers. Those that may be absent come back as null pointers,
// which the user of the result has to test for.
LakeGrids routingclass::FindLakeGrids() {
  LakeGrids grids;
  const auto required = [&](const std::string& identifier) { return gridList[RequireGrid(identifier)].grid; };
  const auto optional = [&](const std::string& identifier) -> double** {
    const int32_t index = FindGrid(identifier, true);
    return index > 0 ? gridList[index].grid : nullptr;
  };
  grids.lakeCodes = required("lake_codes");
  grids.ponding = optional("ponding_storage");
  // The upper ponding storage stands in when the plain grid is absent, and it is required only
  // then.
  if (grids.ponding == nullptr) grids.ponding = required("ponding_storage_top");
  grids.maxPonding = required("max_ponding_storage");
  grids.soilZones = required("zonegrid_soilmodel");
  grids.elevation = required("[elevation_model]");
  grids.transpiration = required("real_transpiration0");
  grids.externalExchange = optional("q_downext");
  grids.baseflow = optional("baseflow");
  grids.lakePrecipitation = required("PrecOnLakes");
  grids.largestZoneCode = largestZoneCode;
  if (tracers > 0) {
    // Slot 0 stays null, so that tracers keep their numbers from 1.
    grids.tracerValues.assign(static_cast<size_t>(tracers) + 1, nullptr);
    grids.tracerAsMass.assign(static_cast<size_t>(tracers) + 1, 0);
    for (int32_t t = 1; t <= tracers; ++t) {
      grids.tracerValues[static_cast<size_t>(t)] = required(LakeTracerGridName(t));
      // Marks with 1 the tracers that do not evaporate.
      grids.tracerAsMass[static_cast<size_t>(t)] = tracerTable[t].evaporating == 0 ? 1 : 0;
    }
  }
  // The index is used without a test, because the same identifier was already required above. A
  // grid without a file name is called by its identifier.
  const int32_t dem = FindGrid("[elevation_model]", true);
  grids.elevationName = gridList[dem].fileName.value_or("[elevation_model]");
  const int32_t pond = FindGrid("max_ponding_storage", true);
  grids.maxPondingName = gridList[pond].fileName.value_or("max_ponding_storage");
  grids.lakeCodesName = gridList[FindGrid("lake_codes", true)].fileName.value_or("lake_codes");
  return grids;
}

void routingclass::SetLakesGroundwater(bool groundwaterRuns) {
  for (int32_t r = 1; r <= numReservoirs && r < static_cast<int32_t>(reservoirs.size()); ++r) {
    SP_class& reservoir = *reservoirs[static_cast<size_t>(r)];
    // The reservoir learns whether groundwater runs before it is asked to hold the exchange.
    reservoir.SetGroundwaterRuns(groundwaterRuns);
    reservoir.HoldGroundwaterExchange();
  }
  if (groundwaterRuns && !fileWithoutHeldExchange.empty()) {
    Report(diag, "WARNING: ", "the storage content file ", fileWithoutHeldExchange,
           " holds no exchange with the groundwater that the lakes of subbasin ", subbasinCode,
           " hold for the next step (a file written before it was kept): their first step books the "
           "drainage of the cells that the stored volume floods");
  }
}

void routingclass::ReadLakeTracersFromGrids() {
  // Does nothing unless the lake model is active and the storage grids are read.
  if (lakeModelActive == 0 || readStorageGrids == 0) return;
  for (int32_t r = 1; r <= numReservoirs && r < static_cast<int32_t>(reservoirs.size()); ++r) {
    SP_class& reservoir = *reservoirs[static_cast<size_t>(r)];
    reservoir.InitStorageFromGrids();
    // The level follows from the volume, so it is updated after the grids have set the storage.
    reservoir.UpdateLevelFromVolume(reservoir.state[0]);
  }
}

// Who gives which grid to whom, written once: every grid that a sub-model reads from another one,
// with its producer and its consumer. The links of a run follow from the modules that are switched
// on; they are checked at start-up, before any module steps, and the application hands each
// consumer its grid from them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "application/module_list.h"
#include "common/diagnostics_sink.h"

// What a consumer does with the grid it is given.
enum class GridUse : uint8_t {
  reads,
  changes,  // it also writes the producer's values (a flux it takes away, a sum it fills)
};

// What a link hands over: a grid of the grid list, a setting of the producer, or an array or table
// that the producer keeps outside the grid list. Only a grid may be stood in for by an input grid.
enum class LinkKind : uint8_t {
  grid,
  value,
  array,
};

// The place in the consumer that receives the grid; bound means the consumer binds the grid by its
// identifier itself while it is built, and the link is checked only.
enum class GridPort : uint8_t {
  bound,
  snowInputWater,
  interceptionInputWater,
  soilInputWater,
  lakeSurfaceWater,
  siltingUpInputWater,
  evapotranspirationRadiationCorrection,
  snowRadiationCorrection,
  evapotranspirationSnowStorage,
  siltingUpSurfaceRouting,  // the silting-up keeps its surface storage while the surface routing runs
  snowGlacierRadiation,
  interceptionAirTemperature,
  // Values and arrays, handed over where the application sets the consumer up.
  interceptionRainSnowThreshold,
  surfaceRoutingKeepsSurfaceWater,  // the value is whether the silting-up runs
  surfaceRoutingBaseflow,
  surfaceRoutingDirectRunoffConstants,
  surfaceRoutingInterflowConstants,
  routingDischarge,
  routingIrrigationDemand,
  routingRiverflowTable,
  irrigationRiverflowTable,
  irrigationRunoff,
  irrigationMaxIrrigation,
  irrigationRoutingTarget,
  irrigationReleases,
  groundwaterRunoff,
  groundwaterRiverflowTable,
  snowRunoff,
  unsatzoneSiltingUpTracerInflow,  // per tracer: the concentration of the sealed surface's runoff
};

// One linked grid of a run.
struct GridLink {
  std::string grid;  // identifier in the grid list
  ModuleKind producer;
  ModuleKind consumer;
  GridUse use;
  GridPort port;
  bool required;  // false: the consumer works without it and gets none while the producer is off
  LinkKind kind = LinkKind::grid;
  int32_t tracer = 0;  // the tracer a per-tracer link belongs to, 1..n
};

// What decides the links of a run.
struct WiringState {
  std::array<bool, std::size(kModuleRoles)> active{};  // by kind; meteo: a "precipitation" grid exists
  // The interception (switched on, a method above 10) catches the precipitation before the snow.
  bool interceptionBeforeSnow = false;
  int32_t landuseLayers = 1;  // of the evapotranspiration's grids, layers 0..landuseLayers
  // The snow model's glaciers melt with the radiation (glacier methods 2, 12 and 13).
  bool glacierRadiation = false;
  // The interception keeps snow in the canopy (methods above 20) and reads the air temperature.
  bool canopyAirTemperature = false;
  int32_t tracers = 0;  // of the substance transport, 0 without it
  // True for a grid that the grid list holds: a module that is off may be stood in for by an input
  // grid of the same identifier (a soil run alone on the evapotranspiration of an earlier run).
  std::function<bool(const std::string&)> holds = [](const std::string&) { return false; };

  bool Active(ModuleKind kind) const { return active[static_cast<size_t>(kind)]; }
  void SetActive(ModuleKind kind, bool on) { active[static_cast<size_t>(kind)] = on; }
};

// The section name of a module kind, as the entries name it.
const char* SectionOf(ModuleKind kind);

// The water that reaches consumer (snow, interception, silting-up, soil or lakes) from above: the
// precipitation passes the interception and the snow in their order, and each one that is switched
// on hands its outflow ("throughfall0", "snowcover_outflow") to the next.
GridLink WaterReaching(ModuleKind consumer, const WiringState& state);

// Every link of the run whose consumer is switched on, in the order of the table.
std::vector<GridLink> LinksOfRun(const WiringState& state);

// Throws error_code::kGridMissing after one FATAL entry naming the consumer, the grid (value,
// array) and the producer at the first required link whose producer is switched off and, for a
// grid, not stood in for by an input grid.
void CheckLinks(const std::vector<GridLink>& links, const WiringState& state, DiagnosticsSink* diag);

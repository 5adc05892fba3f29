// The table of the grids that the sub-models give each other, and its check at start-up.
#include "application/grid_wiring.h"

#include <utility>

#include "common/fatal.h"

namespace {

// A grid of the evapotranspiration per land-use layer: "<stem><l>" for the layers 0..n.
struct LayerLink {
  const char* stem;
  ModuleKind consumer;
  GridUse use;
};

// The evapotranspiration's grids that the interception and the soil take; they bind them by name
// while they are built.
// clang-format off
constexpr LayerLink kEvapotranspirationLayers[] = {
    {"pot_transpiration",          ModuleKind::interception, GridUse::changes},
    {"potential_InterceptionEvap", ModuleKind::interception, GridUse::reads},
    {"real_transpiration",         ModuleKind::interception, GridUse::reads},
    {"pot_transpiration",          ModuleKind::unsatzone,    GridUse::reads},
    {"real_transpiration",         ModuleKind::unsatzone,    GridUse::changes},
};
// clang-format on

const char* OutflowOf(ModuleKind stage) {
  return stage == ModuleKind::interception ? "throughfall0" : "snowcover_outflow";
}

GridLink FromAbove(ModuleKind producer, const char* grid, ModuleKind consumer, GridUse use, GridPort port,
                   bool required) {
  return {grid, producer, consumer, use, port, required};
}

}  // namespace

const char* SectionOf(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::defaults:
      return "the model-wide sections";
    case ModuleKind::meteo:
      return "meteorological input";
    case ModuleKind::tracers:
      return "substance_transport";
    case ModuleKind::superposition:
      return "RegionalSuperposition";
    case ModuleKind::precipitationCorrection:
      return "precipitation_correction";
    case ModuleKind::radiationCorrection:
      return "radiation_correction";
    case ModuleKind::evapotranspiration:
      return "evapotranspiration";
    case ModuleKind::snow:
      return "snow_model";
    case ModuleKind::interception:
      return "interception_model";
    case ModuleKind::siltingUp:
      return "SiltingUpModel";
    case ModuleKind::unsatzone:
      return "unsatzon_model";
    case ModuleKind::surfaceRouting:
      return "SurfaceRoutingModel";
    case ModuleKind::irrigation:
      return "irrigation";
    case ModuleKind::groundwater:
      return "groundwater_flow";
    case ModuleKind::routing:
      return "routing_model";
    case ModuleKind::specialOutput:
      return "special_output";
    case ModuleKind::dataAssimilation:
      return "data_assimilation";
  }
  return "";
}

GridLink WaterReaching(ModuleKind consumer, const WiringState& state) {
  // The stages above the consumer, top first.
  ModuleKind stages[2] = {ModuleKind::snow, ModuleKind::interception};
  if (state.interceptionBeforeSnow) std::swap(stages[0], stages[1]);
  size_t above = 2;  // the silting-up, the soil and the lakes lie below both
  if (consumer == stages[0]) above = 0;
  if (consumer == stages[1]) above = 1;
  const GridPort ports[] = {GridPort::snowInputWater, GridPort::interceptionInputWater,
                            GridPort::soilInputWater, GridPort::lakeSurfaceWater,
                            GridPort::siltingUpInputWater};
  const GridPort port = consumer == ModuleKind::snow           ? ports[0]
                        : consumer == ModuleKind::interception ? ports[1]
                        : consumer == ModuleKind::unsatzone    ? ports[2]
                        : consumer == ModuleKind::siltingUp    ? ports[4]
                                                               : ports[3];
  // The snow cover changes the water it is given (the rain and snow it lets through), the
  // silting-up the water it leaves to the soil (less the sealed surface's runoff).
  const GridUse use =
      consumer == ModuleKind::snow || consumer == ModuleKind::siltingUp ? GridUse::changes : GridUse::reads;
  // Without a grid of that water the lakes are off; the lake model says so when it needs it.
  const bool required = consumer != ModuleKind::routing;
  for (size_t k = above; k-- > 0;) {
    // A stage that is off may be stood in for by an input grid of its outflow.
    if (state.Active(stages[k]) || state.holds(OutflowOf(stages[k])))
      return FromAbove(stages[k], OutflowOf(stages[k]), consumer, use, port, required);
  }
  return FromAbove(ModuleKind::meteo, "precipitation", consumer, use, port, required);
}

std::vector<GridLink> LinksOfRun(const WiringState& state) {
  std::vector<GridLink> links;
  const auto add = [&](const GridLink& link) {
    if (state.Active(link.consumer)) links.push_back(link);
  };
  // The water from above.
  for (ModuleKind consumer :
       {ModuleKind::snow, ModuleKind::interception, ModuleKind::unsatzone, ModuleKind::routing,
        ModuleKind::siltingUp}) {
    add(WaterReaching(consumer, state));
  }
  // The evapotranspiration's potentials and the real values that the soil fills in.
  for (const LayerLink& layer : kEvapotranspirationLayers) {
    for (int32_t l = 0; l <= state.landuseLayers; ++l) {
      add({layer.stem + std::to_string(l), ModuleKind::evapotranspiration, layer.consumer, layer.use,
           GridPort::bound, true});
    }
  }
  add({"potential_evaporation", ModuleKind::evapotranspiration, ModuleKind::unsatzone, GridUse::reads,
       GridPort::bound, true});
  add({"real_evaporation", ModuleKind::evapotranspiration, ModuleKind::unsatzone, GridUse::changes,
       GridPort::bound, true});
  add({"snow_evaporation", ModuleKind::evapotranspiration, ModuleKind::snow, GridUse::reads, GridPort::bound,
       false});
  // The radiation correction factor and the snow storage that the evaporation of snow lowers.
  add({"radiation_correction", ModuleKind::radiationCorrection, ModuleKind::evapotranspiration,
       GridUse::reads, GridPort::evapotranspirationRadiationCorrection, false});
  add({"radiation_correction", ModuleKind::radiationCorrection, ModuleKind::snow, GridUse::reads,
       GridPort::snowRadiationCorrection, false});
  add({"snowstorage_solid", ModuleKind::snow, ModuleKind::evapotranspiration, GridUse::changes,
       GridPort::evapotranspirationSnowStorage, false});
  // The surface routing's weights: while they exist the silting-up leaves the surface water to it.
  add({"SurfaceRoutingWeights", ModuleKind::surfaceRouting, ModuleKind::siltingUp, GridUse::reads,
       GridPort::siltingUpSurfaceRouting, false});
  // The glaciers' radiation: the interpolated global radiation, else the radiation correction's
  // radiation on the sloped surface.
  if (state.glacierRadiation) {
    if (state.holds("global_radiation")) {
      add({"global_radiation", ModuleKind::meteo, ModuleKind::snow, GridUse::reads,
           GridPort::snowGlacierRadiation, true});
    } else {
      add({"Ieff_max", ModuleKind::radiationCorrection, ModuleKind::snow, GridUse::reads,
           GridPort::snowGlacierRadiation, true});
    }
  }
  // The canopy's air temperature: the radiation correction's corrected temperature, else the
  // interpolated one, else that of 14 h.
  if (state.canopyAirTemperature) {
    if (state.holds("corr_temperature")) {
      add({"corr_temperature", ModuleKind::radiationCorrection, ModuleKind::interception, GridUse::reads,
           GridPort::interceptionAirTemperature, true});
    } else {
      add({state.holds("temperature") ? "temperature" : "temperature_14", ModuleKind::meteo,
           ModuleKind::interception, GridUse::reads, GridPort::interceptionAirTemperature, true});
    }
  }
  // The values and arrays that the modules keep outside the grid list.
  const auto addOwn = [&](const char* name, ModuleKind producer, ModuleKind consumer, GridUse use,
                          GridPort port, bool required, LinkKind kind) {
    add({name, producer, consumer, use, port, required, kind});
  };
  // The canopy in front of the snow splits rain from snow at the snow model's threshold.
  if (state.interceptionBeforeSnow) {
    addOwn("T0R", ModuleKind::snow, ModuleKind::interception, GridUse::reads,
           GridPort::interceptionRainSnowThreshold, false, LinkKind::value);
  }
  // While the silting-up runs, the surface routing keeps the surface water between its sub-steps.
  addOwn("surface storage", ModuleKind::siltingUp, ModuleKind::surfaceRouting, GridUse::reads,
         GridPort::surfaceRoutingKeepsSurfaceWater, false, LinkKind::value);
  // The surface routing concentrates the soil's runoff with the soil's storage constants.
  addOwn("QBb", ModuleKind::unsatzone, ModuleKind::surfaceRouting, GridUse::reads,
         GridPort::surfaceRoutingBaseflow, true, LinkKind::array);
  addOwn("kelsqd", ModuleKind::unsatzone, ModuleKind::surfaceRouting, GridUse::reads,
         GridPort::surfaceRoutingDirectRunoffConstants, true, LinkKind::array);
  addOwn("kelsqi", ModuleKind::unsatzone, ModuleKind::surfaceRouting, GridUse::reads,
         GridPort::surfaceRoutingInterflowConstants, true, LinkKind::array);
  // The routing's runoff: the surface routing's while it runs, else the soil's; without either the
  // routing runs on the runoff of a former run or says itself that it has none.
  addOwn("Qg", state.Active(ModuleKind::surfaceRouting) ? ModuleKind::surfaceRouting : ModuleKind::unsatzone,
         ModuleKind::routing, GridUse::reads, GridPort::routingDischarge, false, LinkKind::array);
  addOwn("irrigation demand", ModuleKind::irrigation, ModuleKind::routing, GridUse::changes,
         GridPort::routingIrrigationDemand, false, LinkKind::array);
  addOwn("riverflow table", ModuleKind::unsatzone, ModuleKind::routing, GridUse::changes,
         GridPort::routingRiverflowTable, false, LinkKind::array);
  // The irrigation takes from the rivers what the routing allows; it says itself when the routing
  // is off.
  addOwn("riverflow table", ModuleKind::unsatzone, ModuleKind::irrigation, GridUse::reads,
         GridPort::irrigationRiverflowTable, false, LinkKind::array);
  addOwn("Qg", ModuleKind::unsatzone, ModuleKind::irrigation, GridUse::changes, GridPort::irrigationRunoff,
         false, LinkKind::array);
  addOwn("maxirrig", ModuleKind::routing, ModuleKind::irrigation, GridUse::reads,
         GridPort::irrigationMaxIrrigation, false, LinkKind::array);
  addOwn("routing target", ModuleKind::routing, ModuleKind::irrigation, GridUse::reads,
         GridPort::irrigationRoutingTarget, false, LinkKind::array);
  addOwn("abfrel", ModuleKind::routing, ModuleKind::irrigation, GridUse::reads, GridPort::irrigationReleases,
         false, LinkKind::array);
  // The groundwater exchanges water with the soil's runoff and the rivers.
  addOwn("Qg", ModuleKind::unsatzone, ModuleKind::groundwater, GridUse::changes, GridPort::groundwaterRunoff,
         false, LinkKind::array);
  addOwn("riverflow table", ModuleKind::unsatzone, ModuleKind::groundwater, GridUse::changes,
         GridPort::groundwaterRiverflowTable, false, LinkKind::array);
  // The glaciers' slides hand their runoff to the soil's.
  addOwn("Qg", ModuleKind::unsatzone, ModuleKind::snow, GridUse::changes, GridPort::snowRunoff, false,
         LinkKind::array);
  // The concentration of the sealed surface's runoff that enters the soil, per tracer.
  for (int32_t i = 1; i <= state.tracers; ++i) {
    GridLink link{"concflux_tracer_" + std::to_string(i) + "_SiltingUpModel",
                  ModuleKind::siltingUp,
                  ModuleKind::unsatzone,
                  GridUse::reads,
                  GridPort::unsatzoneSiltingUpTracerInflow,
                  false};
    link.tracer = i;
    add(link);
  }
  return links;
}

void CheckLinks(const std::vector<GridLink>& links, const WiringState& state, DiagnosticsSink* diag) {
  for (const GridLink& link : links) {
    // The meteorological input counts as on when it gives the precipitation; its other grids exist
    // only where the grid list holds them.
    const bool produced =
        state.Active(link.producer) && (link.producer != ModuleKind::meteo || link.grid == "precipitation");
    if (!link.required || !state.Active(link.consumer) || produced) continue;
    if (link.kind == LinkKind::grid && state.holds(link.grid)) continue;
    const char* const noun = link.kind == LinkKind::grid    ? "grid"
                             : link.kind == LinkKind::value ? "value"
                                                            : "array";
    if (link.producer == ModuleKind::meteo) {
      throw Fatal(diag, error_code::kGridMissing, "the module ", SectionOf(link.consumer), " reads the grid ",
                  link.grid, ", which no meteorological variable and no standard grid gives");
    }
    throw Fatal(diag, error_code::kGridMissing, "the module ", SectionOf(link.consumer), " reads the ", noun,
                " ", link.grid, " of the module ", SectionOf(link.producer),
                ", which is switched off (section [", SectionOf(link.producer), "])");
  }
}

// Application object: the modules of the model, their construction and links, and what the time
// loop calls on them.
#include "application/modellapplication.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <utility>

#include "application/grid_wiring.h"
#include "common/fatal.h"
#include "framework/diagstream.h"
#include "common/string_helpers.h"
#include "config/defaultini.h"
#include "config/hru_entry.h"
#include "config/pending_module.h"
#include "config/tracer_ini_class.h"
#include "extras/data_assimilation.h"
#include "extras/specialoutputclass.h"
#include "framework/grid_list_entry.h"
#include "framework/row_loop.h"
#include "config/run_context.h"
#include "gridio/statistics_registry_entry.h"
#include "gridio/zonalstatistic.h"
#include "groundwater/gwflowclass.h"
#include "landsurface/interzeptionsmodellklasse.h"
#include "landsurface/irrigationclass.h"
#include "landsurface/siltingupclass.h"
#include "landsurface/verdunstungsmodellklasse.h"
#include "meteo/expokorrklasse.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "meteo/regionalsuperposition.h"
#include "parallel/communicator.h"
#include "routing/abflussmodellklasse.h"
#include "surfacerouting/surfaceroutingclass.h"
#include "snow/schneemodellklasse.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

// Throws a constructor's failure code at once.
void Tested(int32_t result) {
  // The code leaves as a plain int, the type that the catch (int code) handlers of the application
  // object take. Constructors thus fail in two ways, by this result or by a throw of their own,
  // and both end up as one.
  if (result != 0) throw result;
}

}  // namespace

// Must run before CreateModules, which dereferences context. The pointer refers to the run context
// held by defaults and is no copy, so what defaults writes into it later, such as the groundwater
// sub-steps, is seen through it too.
void ModellApplication::TakeOverDefaults() {
  defaults->CreateGridStatistics();
  defaults->BuildRunContext();
  defaults->RecordRoutingOnly(routingOnly);
  context = &defaults->Context();
  // An own copy, because CreateModules sets it to 0 in a routing-only run while the setting in the
  // context keeps its value.
  meteoCount = context->settings.meteoCount;
  // The passes of the time loop share their rows among the threads where the domain holds enough cells.
  SetRowLoopColumns(context->domain.ncols);
}

// Builds the modules so that each one exists before another asks it for data. Own keeps the object
// and hands back the plain pointer used here. After the routing, ConnectGrids and LinkRunoff tie
// the modules together; only the special output and the data assimilation are made later, since
// they look at the finished set.
void ModellApplication::CreateModules() {
  const RunContext& run = *context;
  const RunDomain& d = run.domain;
  if (routingOnly) {
    // With a count of 0 every loop over the variables runs empty, VariableCount returns 0, and
    // meteo is not filled here at all.
    meteoCount = 0;
  } else {
    defaults->CreateHRUs(spinUpSwitch, temperaturePreSpinUp, repetitionCount, hruStore);
    CreateMeteoVariables();
  }
  defaults->RecordResponseUnits(spinUpSwitch, hruStore.get());

  int32_t result = 0;
  tracers = modules.Own(
      ModuleKind::tracers,
      std::make_unique<tracer_ini_class>(result, diag, context->preprocessedName, 0, tracerCount, tracerTable,
                                         d));  // the response units recorded above
  Tested(result);
  tracers->SetStatus(1);

  superposition =
      modules.Own(ModuleKind::superposition,
                  std::make_unique<RegionalSuperposition>(
                      result, diag, "RegionalSuperposition", run, statisticsRegistry, kRegistryCapacity,
                      context->regionLookup, context->regionCount, context->largestRegionCode));
  // The region and weight grids serve the superposition alone: those it does not read go before
  // the sub-models make their grids.
  defaults->ReleaseRegionGrids(!superposition->entities.empty());
  precipitationCorrection = modules.Own(
      ModuleKind::precipitationCorrection,
      std::make_unique<precicorrclass>(result, diag, run, meteo.data(), context->settings.meteoNames,
                                       meteoCount, context->regionCount));
  Tested(result);
  precipitationCorrection->SetMaxElevation(defaults->GetMaxElevation());
  precipitationCorrection->SetStatus(1);

  radiationCorrection =
      modules.Own(ModuleKind::radiationCorrection,
                  std::make_unique<expokorrklasse>(result, diag, "radiation_correction", run,
                                                   statisticsRegistry, kRegistryCapacity));
  Tested(result);
  radiationCorrection->SetStatus(1);
  // The address of a member is registered, so the entry is good only as long as the module lives.
  // DestroyModules sets the flag pointers to null.
  RegisterFpeFlag(0, &radiationCorrection->floatingPointErrorFlag);

  evapotranspiration =
      modules.Own(ModuleKind::evapotranspiration,
                  std::make_unique<verdunstungsmodellklasse>(result, diag, "evapotranspiration", run,
                                                             statisticsRegistry, kRegistryCapacity));
  Tested(result);
  RegisterFpeFlag(1, &evapotranspiration->floatingPointErrorFlag);

  snow = modules.Own(ModuleKind::snow,
                     std::make_unique<schneemodellklasse>(result, diag, "snow_model", run, statisticsRegistry,
                                                          kRegistryCapacity));
  Tested(result);
  // The snow method is known only once the snow model exists. That is why the evapotranspiration
  // gets its status here and not straight after its own construction.
  evapotranspiration->SetSnowMethod(snow->GetSnowMethod());
  evapotranspiration->SetStatus(1);
  RegisterFpeFlag(2, &snow->floatingPointErrorFlag);

  interception = modules.Own(ModuleKind::interception, std::make_unique<interzeptionsmodellklasse>(
                                                           result, diag, "interception_model", run,
                                                           statisticsRegistry, kRegistryCapacity));
  Tested(result);
  RegisterFpeFlag(3, &interception->floatingPointErrorFlag);
  // The time loop runs an interception with a method above 10 before the snow.
  interceptionMethod = interception->GetFlowControl() > 0 ? interception->GetMethod() : 0;
  // Example: an active interception with method 11 runs before the snow, one with method 10 after
  // it. A switched-off interception counts as method 0, so its configured method cannot change the
  // order.
  interceptionBeforeSnow = interceptionMethod > 10;

  siltingUp = modules.Own(ModuleKind::siltingUp,
                          std::make_unique<siltingupclass>(result, diag, "SiltingUpModel", run,
                                                           statisticsRegistry, kRegistryCapacity));
  Tested(result);

  defaults->ReadGroundwaterSubsteps();  // into the run context

  RiverLinkData links;
  // The three pointers refer to containers inside defaults, not to copies, so defaults has to keep
  // them in place for as long as they are read.
  links.links = &defaults->riverLinks;
  links.ownCellsByLinkProcess = &defaults->ownCellsByLinkProcess;
  links.linkCellsByOwner = &defaults->linkCellsByOwner;
  unsatzone = modules.Own(ModuleKind::unsatzone, std::make_unique<unsatzonmodellklasse>(
                                                     result, diag, "unsatzon_model", run, statisticsRegistry,
                                                     kRegistryCapacity, context->irrigationTable, links));
  Tested(result);
  RegisterFpeFlag(kUnsatzoneFpeSlot, &unsatzone->floatingPointErrorFlag);
  // Gives the storage a value before the first step; AfterSubSteps computes it anew at the end of
  // each step.
  unsatzone->CalcDrainableStorage();

  // The command line is read once and the options are kept in a member, so that the unsaturated
  // zone, the snow and the surface routing work with the same dump settings.
  dumpOptions = ReadDumpOptions(diag, commandLineCount, commandLine);
  const DumpOptions& dump = dumpOptions;
  unsatzone->SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);

  evapotranspiration->ReadLakeModelSection("[lake_model]");
  snow->ReadLakeModelSection("[lake_model]");
  // The snow was built before the unsaturated zone, so everything it needs from there is handed
  // over afterwards: the heat transfer switch, the layer properties and the temperature offset of
  // fresh snow.
  snow->SetLayerTemperatureMode(unsatzone->IsHeatTransferActive());
  snow->BindSoilSnowLayers(unsatzone->IsLayeredSnowActive(), unsatzone->GetSnowLayerProperties(),
                           unsatzone->GetFreshSnowTemperatureOffset());
  snow->SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);

  surfaceRouting = modules.Own(ModuleKind::surfaceRouting,
                               std::make_unique<surfaceroutingclass>(result, diag, "SurfaceRoutingModel", run,
                                                                     statisticsRegistry, kRegistryCapacity));
  Tested(result);
  surfaceRouting->SetDumpOptions(dump.dumpMode, dump.closeAfterDump, dump.repairAfterDump, dump.maxDumpFiles);

  // Irrigation and groundwater work on the zones of the unsaturated zone.
  soilZones = unsatzone->zoneLookup != nullptr ? ZoneSet{unsatzone->zoneLookup, unsatzone->zoneTable,
                                                         unsatzone->zoneCount, unsatzone->highestZoneCode}
                                               : d.zones;
  // The address of the member soilZones goes to irrigation, groundwater and, outside routing-only
  // runs, the routing. It has to be filled before the first of them is built, and a local variable
  // would not live long enough for a module that keeps the address.
  irrigation =
      modules.Own(ModuleKind::irrigation,
                  std::make_unique<irrigationclass>(result, diag, "irrigation", run, statisticsRegistry,
                                                    kRegistryCapacity, context->irrigationTable, &soilZones));
  Tested(result);
  RegisterFpeFlag(5, &irrigation->floatingPointErrorFlag);
  groundwater =
      modules.Own(ModuleKind::groundwater,
                  std::make_unique<gwflowclass>(result, diag, "groundwater_flow", run, statisticsRegistry,
                                                kRegistryCapacity, context->irrigationTable, &soilZones));
  Tested(result);
  RegisterFpeFlag(6, &groundwater->floatingPointErrorFlag);

  // The evapotranspiration and the unsaturated zone must hold the same count: SubStepCount asks
  // the unsaturated zone alone, and SubStep then drives both with the same k.
  evapotranspiration->SetSubSteps(context->subSteps);
  // Before the link phase, whose flow-time zones and tracer decay count the sub-steps.
  unsatzone->SetSubSteps(context->subSteps);
  // These switches tell one module whether another is active, so they can be set only when both
  // exist.
  unsatzone->groundwaterActive = groundwater->GetFlowControl() != 0;
  groundwater->soilColumnsHoldTopLayer = unsatzone->GetFlowControl() > 0;
  unsatzone->clearsEvapotranspiration = evapotranspiration->GetFlowControl() == 0;
  // True only for an active groundwater model whose readGrids is exactly 1. With the groundwater
  // switched off, a readGrids of 1 has no effect here.
  unsatzone->groundwaterStoresRead = unsatzone->groundwaterActive && groundwater->readGrids == 1;

  // The routing does not exist yet and is not among the sub-models served here; it gets the tracer
  // table through its constructor below.
  InitSubModelTracers();

  // A routing-only run has no unsaturated zone: its own switch says whether it starts from its state.
  const int32_t readSwitch = routingOnly ? run.settings.routingOnlyReadState : unsatzone->GetReadGridFlag();
  if (!routingOnly && run.settings.routingOnlyReadState != 0) {
    Report(diag, "WARNING: ", "RoutingOnlyReadState of [output_interval] in ", defaults->UserControlFileName(),
           " acts in routing-only runs (-mode:routing) alone: this run reads its states by the read switch of "
           "[unsatzon_model]");
  }
  // The routing is built on process 0 alone: its failure is shared, so that every process ends
  // with its code together instead of waiting for process 0 at the next exchange.
  int routingFailure = 0;
  // The code is kept instead of passed on, because every process has to reach the AnyFailed
  // exchange below. A throw from here would leave the others waiting in it.
  try {
    routing = modules.Own(
        ModuleKind::routing,
        std::make_unique<abflussmodellklasse>(
            result, diag, "routing_model", run, statisticsRegistry, kRegistryCapacity, context->modelTime[0],
            context->modelTime[1], context->modelTime[2], context->modelTime[3], context->modelTime[4],
            tracerCount, tracerTable, readSwitch, routingOnly ? nullptr : &soilZones));
  } catch (int code) {
    routingFailure = code;
  }
  const int anyFailure = parallel::Communicator::World().AnyFailed(routingFailure);
  // The process that failed ends with its own code, the others with the shared one. Example: if
  // process 0 caught 7, it throws 7 from here, while the others hold 0 and go on to the next test.
  if (routingFailure != 0) throw routingFailure;
  if (anyFailure != 0) throw anyFailure;
  Tested(result);
  RegisterFpeFlag(7, &routing->floatingPointErrorFlag);

  // Has to come before LinkRunoff: it fills runLinks, which the later hand-overs search, and
  // lakeWaterIndex, which the lake model starts with.
  ConnectGrids();
  LinkRunoff(readSwitch);

  specialOutput = modules.Own(ModuleKind::specialOutput,
                              std::make_unique<SpecialOutputClass>(result, diag, "special_output", run,
                                                                   statisticsRegistry, kRegistryCapacity));
  Tested(result);

  // The data assimilation below receives the address of this list, so the reservoirs are gathered
  // before it is built.
  if (routing->GetFlowControl() != 0) routing->CollectReservoirs(reservoirs);
  dataAssimilation =
      modules.Own(ModuleKind::dataAssimilation,
                  std::make_unique<data_assimilation>(
                      result, diag, "data_assimilation", run, statisticsRegistry, kRegistryCapacity,
                      context->modelTime[0], context->modelTime[1], context->modelTime[2],
                      context->modelTime[3], context->modelTime[4], &reservoirs, routing->lakeCellCounts));
  Tested(result);

  if (unsatzone->GetFlowControl() > 0) {
    *diag << "initializing re-infiltration in-order-processing..."
          << "[end-entry]";
    // FreeReinfiltration is the counterpart; ReleaseModules and DestroyModules call it before
    // grids are given back.
    unsatzone->prepareMPIReinfiltration();
  }
}

// Finds the length of a step in minutes and from it the number of steps of the first day that lie
// before the start. The result goes to a static method of zonalstatistic and so holds for the
// class, not for one table. Needs the modules, so it belongs after CreateModules.
void ModellApplication::AlignTablesWithTheDay() {
  int32_t stepMinutes = context->timestep;
  teilmodellklasse* const stepped[] = {evapotranspiration, snow, interception, unsatzone, routing};
  for (teilmodellklasse* module : stepped) {
    // The step of the context wins if it is positive; otherwise the first active module with a
    // positive step decides, in the order of the array. Example: context 0, evapotranspiration off
    // and snow at 60 minutes give 60, and the modules after the snow are skipped. A step of 0 from
    // an active module lets the search go on.
    if (stepMinutes > 0 || module == nullptr || module->GetFlowControl() == 0) continue;
    stepMinutes = module->GetTimeStep();
  }
  zonalstatistic::SetStepsBeforeStart(StepsOfDayBeforeStart(context->modelTime[1], context->modelTime[0],
                                                            context->domain.minToIntEnd, stepMinutes));
}

// Variables count from 1, as in meteoNames. Entry 0 stays null, so the vector has one entry more
// than there are variables, and loops must start at 1.
void ModellApplication::CreateMeteoVariables() {
  meteo.assign(static_cast<size_t>(meteoCount) + 1, nullptr);
  for (int32_t i = 1; i <= meteoCount; ++i) {
    // The search starts afresh for each variable, after the variable before it was built on its
    // own position. The result 0 means that no entry is free, so entry 0 is never given to a
    // variable.
    const int32_t position = defaults->FirstFreeGridEntry(1);
    if (position == 0)
      throw Fatal(diag, error_code::kGridListFull, "no more free grids in memeory, (max. ", 1000, ")!");
    int32_t result = 0;
    meteo[i] = modules.Own(ModuleKind::meteo,
                           std::make_unique<meteointerpol>(
                               result, diag, *context, context->settings.meteoNames[i], position,
                               context->timestep, context->modelTime, statisticsRegistry, kRegistryCapacity));
    Tested(result);
    meteo[i]->SetRadiusWarning(context->settings.radiusWarning);
    // Comes after the general setting so that it overrides it: a variable whose name contains this
    // text never warns about the radius.
    if (ContainsText(context->settings.meteoNames[i], "irrigation_amounts")) meteo[i]->SetRadiusWarning(0);
    meteo[i]->SetStatus(1);
  }
}

void ModellApplication::InitSubModelTracers() {
  struct Step {
    teilmodellklasse* model;
    // Tells whether SetStatus(1) follows directly after the tracers. It is false for irrigation,
    // snow and groundwater, which still wait for links from other modules; LinkRunoff sets their
    // status once those are in place.
    bool status;
  };
  // Each takes the concentration of the water it receives from a sub-model made before it: an
  // interception that runs before the snow hands its throughfall to the snow.
  const Step snowStep{snow, false};
  const Step interceptionStep{interception, true};
  // The order is the path of the water. With an interception method above 10 it runs irrigation,
  // interception, snow, silting up; otherwise irrigation, snow, interception, silting up. It must
  // agree with the order of calls in BeforeSubSteps, which tests the same switch.
  const Step steps[] = {{irrigation, false},
                        interceptionBeforeSnow ? interceptionStep : snowStep,
                        interceptionBeforeSnow ? snowStep : interceptionStep,
                        {siltingUp, true},
                        {groundwater, false},
                        {unsatzone, true},
                        {surfaceRouting, true}};
  for (const Step& step : steps) {
    step.model->SetInterceptionBeforeSnow(interceptionBeforeSnow);
    // Starts at 0 for each model, so a code tested below belongs to the model just initialised.
    // The first failure ends the loop, and the models after it stay without tracers.
    int32_t result = 0;
    step.model->InitTracers(result, tracerCount, tracerTable, statisticsRegistry, kRegistryCapacity);
    Tested(result);
    if (step.status) step.model->SetStatus(1);
  }
}

// Collects who still reads the grids that were needed for the set-up and leaves the release to
// defaults. A module that does not exist counts as no reader. It must run after CreateModules,
// since before that nobody would seem to need anything.
void ModellApplication::ReleaseSetUpGrids() {
  defaultini::SetUpGridReaders readers;
  // Generic, so that it reads the cell size members of two different module classes. One of the
  // two pointers is enough to keep the cell sizes.
  const auto readsCellSizes = [](const auto* module) {
    return module != nullptr && (module->cellSizeX != nullptr || module->cellSizeY != nullptr);
  };
  readers.cellSizes = readsCellSizes(groundwater) || readsCellSizes(surfaceRouting);
  readers.regionGrids = superposition != nullptr && !superposition->entities.empty();
  readers.drainageGrids = unsatzone != nullptr && unsatzone->ReadsDrainageGrids();
  // The rules of the data assimilation may replace any grid: with rules every grid stays.
  const bool assimilating = dataAssimilation != nullptr && !dataAssimilation->rules.empty();
  // A grid rule writes into its grid: a standard grid that shares its memory with another gets a copy.
  for (size_t k = 0; assimilating && k < dataAssimilation->rules.size(); ++k) {
    // Only rules of the grid type have a gridID; for other kinds the cast gives null and the rule
    // is passed over. The loop condition tests assimilating first, which also keeps a missing data
    // assimilation from being dereferenced.
    if (const auto* rule =
            dynamic_cast<const data_assimilation_grid_entity*>(dataAssimilation->rules[k].get()))
      defaults->UnshareStandardGrid(rule->gridID);
  }
  // Answers for a single grid list position. With assimilation rules every position counts as
  // read; without them only those that the special output names.
  readers.readsPosition = [this, assimilating](int32_t index) {
    return assimilating || (specialOutput != nullptr && specialOutput->ReadsGrid(index));
  };
  defaults->ReleaseSetUpGrids(readers);
}

// Describes the run in a WiringState, lets LinksOfRun derive from it which module feeds which, and
// checks the result before anything is handed over. All ten modules in the list are dereferenced
// without a test, so each must be built, even if it is switched off.
void ModellApplication::ConnectGrids() {
  WiringState state;
  state.SetActive(ModuleKind::meteo, defaults->FindGrid("precipitation", true) > 0);
  for (const auto& [kind, model] : std::initializer_list<std::pair<ModuleKind, teilmodellklasse*>>{
           {ModuleKind::radiationCorrection, radiationCorrection},
           {ModuleKind::evapotranspiration, evapotranspiration},
           {ModuleKind::snow, snow},
           {ModuleKind::interception, interception},
           {ModuleKind::siltingUp, siltingUp},
           {ModuleKind::unsatzone, unsatzone},
           {ModuleKind::surfaceRouting, surfaceRouting},
           {ModuleKind::irrigation, irrigation},
           {ModuleKind::groundwater, groundwater},
           {ModuleKind::routing, routing}}) {
    state.SetActive(kind, model->GetFlowControl() != 0);
  }
  state.interceptionBeforeSnow = interceptionBeforeSnow;
  // Lets the wiring rules ask whether a grid exists without knowing the grid list. As elsewhere
  // here, a position of 0 or below means that there is none.
  state.holds = [&](const std::string& identifier) { return defaults->FindGrid(identifier, true) > 0; };
  state.landuseLayers = evapotranspiration->layerCount;
  state.glacierRadiation = snow->GlacierMeltUsesRadiation();
  state.canopyAirTemperature = interception->snowCanopy;
  state.tracers = tracerCount;
  // Kept in a member because LinkRunoff hands over the remaining links from the same list later.
  runLinks = LinksOfRun(state);
  CheckLinks(runLinks, state, diag);
  // The grids now; the values and arrays where LinkRunoff sets their consumers up.
  for (const GridLink& link : runLinks) {
    if (link.kind == LinkKind::grid) HandOver(link);
  }
  // The snow in the canopy splits rain from snow as the snow model does.
  HandOver({GridPort::interceptionRainSnowThreshold});
  // The lakes get the position in the grid list and not the grid pointer, so the port
  // lakeSurfaceWater does nothing in HandOver. LinkRunoff passes the position to InitLakeModel.
  lakeWaterIndex = defaults->FindGrid(WaterReaching(ModuleKind::routing, state).grid, true);
  // Comes after the loop above, which sets the input grids of the snow.
  snow->BindSnowInputGrids();
}

// Goes through the links of the run and not through the ports. A port without a link in this run
// is therefore skipped silently, one with several links is served for each of them, and the order
// is that of runLinks, not that of the braces.
void ModellApplication::HandOver(std::initializer_list<GridPort> ports) {
  for (const GridLink& link : runLinks) {
    if (std::find(ports.begin(), ports.end(), link.port) != ports.end()) HandOver(link);
  }
}

// The one place where a link turns into a pointer or value in its consumer. The getters are asked
// at the moment of the call, so for arrays that a producer makes during its set-up the time of the
// call matters; LinkRunoff chooses it.
void ModellApplication::HandOver(const GridLink& link) {
  // The grids of the water path by their identifiers; the correction factor and the snow storage
  // as their producers give them.
  const auto grid = [&] { return gridList[defaults->RequireGrid(link.grid)].grid; };
  // An optional grid: none while its producer is off and no input grid stands in for it.
  const auto present = [&]() -> double** {
    const int32_t index = defaults->FindGrid(link.grid, true);
    return index > 0 ? gridList[index].grid : nullptr;
  };
  switch (link.port) {
    case GridPort::bound:
      break;
    case GridPort::snowInputWater:
      snow->inputWaterGrid = grid();
      break;
    case GridPort::interceptionInputWater:
      interception->inputGrid = grid();
      break;
    case GridPort::soilInputWater:
      unsatzone->input_water = grid();
      break;
    case GridPort::lakeSurfaceWater:
      break;  // by its grid-list entry, in ConnectGrids
    case GridPort::siltingUpInputWater:
      siltingUp->inputWater = grid();
      break;
    case GridPort::evapotranspirationRadiationCorrection:
      evapotranspiration->SetRadiationCorrectionGrid(radiationCorrection->GetCorrectionGrid());
      break;
    case GridPort::snowRadiationCorrection:
      snow->SetRadiationCorrectionGrid(radiationCorrection->GetCorrectionGrid());
      break;
    case GridPort::evapotranspirationSnowStorage:
      evapotranspiration->SetSnowStorageGrid(snow->GetSnowStorageSolid());
      break;
    case GridPort::siltingUpSurfaceRouting:
      // The consumer gets null if the grid does not exist, whereas a link through grid() requires
      // its grid.
      siltingUp->surfaceRoutingWeights = present();
      break;
    case GridPort::snowGlacierRadiation:
      snow->glacierRadiationGrid = grid();
      break;
    case GridPort::interceptionAirTemperature:
      interception->airTemperatureGrid = grid();
      break;
    case GridPort::interceptionRainSnowThreshold:
      interception->SetRainSnowThreshold(snow->T0R, snow->transzone);
      break;
    case GridPort::surfaceRoutingKeepsSurfaceWater:
      surfaceRouting->KeepSurfaceWaterBetweenSubSteps(siltingUp->GetFlowControl() > 0);
      break;
    case GridPort::surfaceRoutingBaseflow:
      surfaceRouting->SetBaseflowArray(unsatzone->GetQBb());
      surfaceRouting->SetGlacierRunoffArray(unsatzone->GetGlacierRunoff());
      break;
    case GridPort::surfaceRoutingDirectRunoffConstants:
      surfaceRouting->SetDirectRunoffStorageConstants(unsatzone->GetKelsqd());
      break;
    case GridPort::surfaceRoutingInterflowConstants:
      surfaceRouting->SetInterflowStorageConstants(unsatzone->GetKelsqi());
      break;
    case GridPort::routingDischarge: {
      // A producer that is switched off has no runoff to give: the routing gets its input only
      // from an active surface routing or an active unsaturated zone; without either it reads the
      // runoff of a former run in routing-only mode and refuses to run otherwise.
      double** runoff = nullptr;
      // With both sources active the surface routing is taken. LinkRunoff picks the source for its
      // time step check by the same order, so the two places have to change together.
      if (surfaceRouting->GetFlowControl() > 0) {
        runoff = surfaceRouting->GetQg();
      } else if (unsatzone->GetFlowControl() > 0) {
        runoff = unsatzone->GetQg();
      }
      routing->SetDischargeInput(runoff);
      break;
    }
    case GridPort::routingIrrigationDemand:
      routing->SetIrrigationDemand(irrigation->GetIrrigationDemand());
      break;
    case GridPort::routingRiverflowTable:
      routing->SetRiverflowTable(unsatzone->GetRiverflowTable());
      break;
    case GridPort::irrigationRiverflowTable:
      irrigation->SetRiverflowTable(unsatzone->GetRiverflowTable());
      break;
    case GridPort::irrigationRunoff:
      irrigation->SetQgLink(unsatzone->GetQg());
      break;
    case GridPort::irrigationMaxIrrigation:
      irrigation->SetMaxIrrig(routing->GetMaxIrrig(), routing->GetMaxIrrigFromReservoirs());
      break;
    case GridPort::irrigationRoutingTarget:
      irrigation->SetRoutingTarget(routing->GetRoutingTarget());
      break;
    case GridPort::irrigationReleases:
      irrigation->SetAbfrel(routing->GetAbfrel());
      break;
    case GridPort::groundwaterRunoff:
      groundwater->SetQgLink(unsatzone->GetQg());
      break;
    case GridPort::groundwaterRiverflowTable:
      groundwater->SetRiverflowTable(unsatzone->GetRiverflowTable());
      break;
    case GridPort::snowRunoff:
      snow->SetQgLink(unsatzone->GetQg());
      snow->SetSoilGlacierSubbasins(unsatzone->GetGlacierSubbasins());
      break;
    case GridPort::unsatzoneSiltingUpTracerInflow:
      // There can be one such link for each tracer; link.tracer says which one this grid belongs
      // to.
      unsatzone->SetSiltingUpTracerInflow(link.tracer, present());
      break;
  }
}

// Hands over the values and arrays and reads the stored states. The pattern for each module is the
// same: first its links, then its state, then SetStatus(1). The routing comes before the
// irrigation, because the irrigation takes its limits, target and releases from a routing that is
// already connected.
void ModellApplication::LinkRunoff(int32_t readSwitch) {
  const bool routingActive = routing->GetFlowControl() > 0;
  // Surface routing, routing and snow read their states from this one file of the unsaturated
  // zone, and with the same read switch, so they start from the same moment.
  const std::string storageFile = unsatzone->GetStorageFileName();
  // The routing takes the runoff of each step as mm per its own step: its step is its source's.
  if (routingActive && (surfaceRouting->GetFlowControl() > 0 || unsatzone->GetFlowControl() > 0)) {
    // Only the source that is really used is compared. Example: with routing and surface routing
    // at 60 minutes and the unsaturated zone at 30 the run goes on; without the surface routing
    // the same steps end it.
    const bool surface = surfaceRouting->GetFlowControl() > 0;
    const int32_t sourceStep = surface ? surfaceRouting->GetTimeStep() : unsatzone->GetTimeStep();
    if (routing->GetTimeStep() != sourceStep) {
      throw Fatal(diag, error_code::kControlFileValue, "error in control file ", defaults->UserControlFileName(),
                  ": the time step of [routing_model] (", routing->GetTimeStep(),
                  " minutes) differs from that of its runoff source ",
                  surface ? "[SurfaceRoutingModel]" : "[unsatzon_model]", " (", sourceStep,
                  " minutes); the routing takes the source's runoff of every step, so both steps must be equal");
    }
  }
  if (surfaceRouting->GetFlowControl() > 0) {
    HandOver({GridPort::surfaceRoutingBaseflow, GridPort::surfaceRoutingDirectRunoffConstants,
              GridPort::surfaceRoutingInterflowConstants, GridPort::surfaceRoutingKeepsSurfaceWater});
    surfaceRouting->ReadStorageContent(storageFile, readSwitch);
    unsatzone->SetSurfaceRoutingActive(1);
  }
  if (routingActive) HandOver({GridPort::routingDischarge});

  // Called even when the routing is switched off, as are FinishLakeSetUp and LakesOnGrid below.
  routing->InitLakeModel(lakeWaterIndex);
  if (routingActive) {
    routing->ConnectAndInitRouting();
    HandOver({GridPort::routingIrrigationDemand, GridPort::groundwaterRiverflowTable,
              GridPort::routingRiverflowTable});
    routing->ReadStorageContent(storageFile, readSwitch);
    routing->SetStatus(1);
  }
  routing->FinishLakeSetUp(groundwater->GetFlowControl() > 0);
  surfaceRouting->SetLakeCells(routing->LakesOnGrid());

  HandOver({GridPort::irrigationRiverflowTable, GridPort::irrigationRunoff});
  // The fields' water from groundwater brings the tracer of the layer its wells pump from.
  std::vector<std::string> wellWaterGrids(1);
  // Entry 0 stays empty so that the index equals the number of the layer. The loop ends at the
  // first layer without a grid name: if layers 1 and 2 have one and layer 3 does not, the list has
  // three entries. With the groundwater off it holds only the empty one.
  for (int32_t k = 1; groundwater->GetFlowControl() > 0 && !groundwater->WellWaterConcentrationGrid(k).empty(); ++k) {
    wellWaterGrids.push_back(groundwater->WellWaterConcentrationGrid(k));
  }
  irrigation->LinkTracerStorage(wellWaterGrids);
  // These three come from the routing, so they wait until ConnectAndInitRouting has run for an
  // active routing.
  HandOver({GridPort::irrigationMaxIrrigation, GridPort::irrigationRoutingTarget, GridPort::irrigationReleases});
  irrigation->SetStatus(1);

  HandOver({GridPort::groundwaterRunoff});
  groundwater->SetStatus(1);

  if (snow->GetFlowControl() > 0) {
    // The snow waits for the runoff array and the glacier subbasins of the soil before it reads
    // its state.
    HandOver({GridPort::snowRunoff});
    snow->ReadStorageContent(storageFile, readSwitch);
    snow->SetStatus(1);
  }
  // The evapotranspiration's sunshine of the last day goes with the unsaturated zone's state.
  if (unsatzone->GetFlowControl() > 0) evapotranspiration->KeepSunshineState(readSwitch);
  // So do the values that the land-use update carries from step to step.
  if (unsatzone->GetFlowControl() > 0) defaults->KeepPhenologyState(readSwitch);
  if (unsatzone->GetFlowControl() > 0 && radiationCorrection != nullptr)
    radiationCorrection->KeepCorrectionState(readSwitch);
  // And the amounts that the irrigation carries.
  if (unsatzone->GetFlowControl() > 0) irrigation->KeepAmountState(readSwitch);

}

// --- what the time loop calls ---

int32_t ModellApplication::VariableCount() const {
  // A result of 0 also tells callers such as AnswerCoupling that there is no variable 1 whose date
  // they could read.
  return meteoCount;
}

// The variable must lie between 1 and meteoCount, since entry 0 is null. The target takes the date
// of the data set that the variable holds, which after ReadNextData is that of the coming step.
void ModellApplication::ReadVariableDate(int32_t variable, ModelDate& target) {
  meteo[variable]->GetDataDate(target.minute, target.hour, target.day, target.month, target.year);
}

void ModellApplication::ReadRoutingInputDate(ModelDate& target) {
  routing->GetRoutingModeInputDate(target.minute, target.hour, target.day, target.month, target.year);
}

void ModellApplication::MeteoInput() {
  const ModelDate& d = date;
  for (int32_t i = 1; i <= meteoCount; ++i) {
    // The regression has to be ready before the interpolation below uses it, so these two methods
    // get it in a loop of their own first.
    if (meteo[i]->method == 10 || meteo[i]->method == 11) meteo[i]->CalcElevationRegression(0);
  }
  // Without superposition the station values are corrected before they are interpolated. With it
  // they stay as they are, and the finished grid is corrected at the end of this method.
  if (superposition->GetFlowControl() == 0) precipitationCorrection->CorrectStationPrecipitation();
  // meteo[0] is not used; a run without variables (routing alone) has no entries at all.
  if (meteoCount > 0) {
    // Leaves out the null entry 0. Example: three variables make a vector of four entries, and the
    // span covers entries 1 to 3.
    meteointerpol::InterpolateTimeSteps(std::span<meteointerpol* const>(meteo).subspan(1, meteoCount), d);
  }
  superposition->SuperposeTimeStep(d);
  if (superposition->GetFlowControl() != 0 || precipitationCorrection->gridMode) {
    precipitationCorrection->CorrectPrecipitationGrid();
  }
}

void ModellApplication::UpdateParameters() {
  const ModelDate& d = date;
  // In minutes; if the evapotranspiration is switched off and gives no step, a whole day is used.
  const int32_t interval =
      evapotranspiration->GetFlowControl() != 0 ? evapotranspiration->GetTimeStep() : 1440;
  defaults->UpdatePeriodicGrids(d, interval);
  defaults->UpdateLanduseParameters(d, interval);
}

void ModellApplication::BeforeSubSteps() {
  const ModelDate& d = date;
  // Stands first so that the modules below already compute with the replaced values.
  dataAssimilation->Assimilate(d);
  // The snow of the soil columns' layers is what the soil model melts and hands back to the snow
  // storages at the end of every column: replaced storages reach the snow cover only through them.
  if (dataAssimilation->SnowStoragesReplaced()) snow->LayersFollowStorages();
  for (int32_t i = 1; i <= meteoCount; ++i) meteo[i]->OutputResultGrid(d);
  superposition->OutputSuperpositions();
  radiationCorrection->CalcRadiationCorrection(d);
  evapotranspiration->CalcPotentialEvapotranspiration(d);
  irrigation->CalcIrrigation(d);
  evapotranspiration->CalcSnowEvaporation(d);
  // The module that runs first hands its water to the second, so this order has to match the links
  // that ConnectGrids made with the same switch.
  if (interceptionBeforeSnow) {
    interception->CalcInterception(d);
    snow->SnowTimeStep(d);
  } else {
    snow->SnowTimeStep(d);
    interception->CalcInterception(d);
  }
  siltingUp->CalcSiltingUp(d);
  unsatzone->BeginStep(d, 0);
  surfaceRouting->WriteOutput(d, 0);
  evapotranspiration->StartRealEvapotranspiration(d, 0);
  groundwater->BeginStep(d, 0);
}

// The unsaturated zone decides the number of sub-steps; the time loop has to ask here and not take
// it from another module.
int32_t ModellApplication::SubStepCount() {
  return unsatzone->GetSubSteps();
}

// The order follows the links: the surface routing reads the baseflow array of the soil model and
// the groundwater its runoff, so the soil goes first. The special output comes last and sees the
// results of the whole sub-step.
void ModellApplication::SubStep(int32_t k) {
  const ModelDate& d = date;
  unsatzone->CalcSubStep(d, k);
  surfaceRouting->RunTimeStep(d, k);
  evapotranspiration->RunSubStep(d, k);
  groundwater->SolveGroundwater(d, k);
  specialOutput->WriteStep(d, 1, k);
}

void ModellApplication::AfterSubSteps() {
  const ModelDate& d = date;
  snow->GlacierAndSlideStep(d);
  unsatzone->CalcDrainableStorage();
  unsatzone->RunoffConcentration(d, 0);
  surfaceRouting->ConcentrateRunoff(d, 0);
  evapotranspiration->SumRealEvapotranspiration(d, 0);
  groundwater->WriteGrids(d, 0);
  // Last, because the routing takes the runoff that the unsaturated zone or the surface routing
  // has just concentrated for this step.
  routing->RunTimeStep(d);
}

void ModellApplication::WriteGrids() {
  const ModelDate& d = date;
  defaults->WriteAllGrids(d);
  defaults->WriteVariableGrids(d);
  // The statistics of a step need this frame: begin, add the grids, then end with the date of the
  // step. Grids added outside it would not belong to the step.
  defaults->BeginStepAllStatistics();
  defaults->AddAllGridsToStatistics();
  defaults->EndStepAllStatistics(d);
}

void ModellApplication::WriteSpecialOutputRow() {
  const ModelDate& d = date;
  // The zeros mark the row of the whole step; SubStep passes 1 and its number instead.
  specialOutput->WriteStep(d, 0, 0);
}

bool ModellApplication::ReadNextData() {
  if (routingOnly) {
    // Asked before the read, so the result tells whether the input had already ended before this
    // call. The variables below are handled the other way round: read first, then asked.
    const bool end = routing->IsRoutingModeInputEnd();
    routing->ReadRoutingModeInput();
    return end;
  }
  if (meteoCount == 0) return true;
  // The end is reached only when every variable has run out. Example: if two of three are at their
  // end, the result is false and the run goes on. Without variables it is true at once.
  bool end = true;
  for (int32_t i = 1; i <= meteoCount; ++i) meteo[i]->ReadNextDataSet();
  for (int32_t i = 1; i <= meteoCount; ++i) {
    if (!meteo[i]->IsEndOfData()) end = false;
  }
  return end;
}

// Reading the first data set directly after the rewind leaves each variable ready for a step,
// since a step uses data that were read before it.
void ModellApplication::RewindData() {
  for (int32_t i = 1; i <= meteoCount; ++i) {
    meteo[i]->RewindStationFiles();
    meteo[i]->ReadNextDataSet();
  }
}

void ModellApplication::SetVariableEndDatesToCurrent() {
  for (int32_t i = 1; i <= meteoCount; ++i) meteo[i]->SetEndDateToCurrent();
}

void ModellApplication::SetEndDates(bool withDataAssimilation) {
  // The flag is turned round: the callers say whether the data assimilation takes part, the module
  // container whether it is left out. FlushAll does the same.
  modules.SetEndDates(date, !withDataAssimilation);
}

void ModellApplication::FlushAll(bool withDataAssimilation) {
  modules.FlushAll(date, !withDataAssimilation);
}

void ModellApplication::FlushAtEnd() {
  modules.FlushAtEnd(date);
}

bool ModellApplication::FirstVariableIsTemperature() {
  // The count is tested first, which keeps this call from touching the context after
  // DestroyModules has set it to null. The name has to match exactly.
  return meteoCount > 0 && context->settings.meteoNames[1] == "temperature";
}

// Runs one step with the temperature alone and passes it to the unsaturated zone. It uses meteo[1]
// without a test, so FirstVariableIsTemperature must hold.
void ModellApplication::PreSpinUpStep() {
  meteointerpol& temperature = *meteo[1];
  const ModelDate& d = date;
  if (temperature.method == 10 || temperature.method == 11) temperature.CalcElevationRegression(0);
  // Writes one entry per day rather than one per step.
  if (EndsAtMidnight(d, context->domain.minToIntEnd)) {
    *diag << "temperature pre-SpinUp " << d.day << "." << d.month << "." << d.year << " " << d.hour << ":"
          << d.minute << " h "
          << "[end-entry]";
  }
  temperature.InterpolateTimeStep(d);
  temperature.OutputResultGrid(d);
  unsatzone->AccumulatePreSpinUp(d);
  temperature.ReadNextDataSet();
  if (temperature.IsEndOfData()) endFlag = 1;
}

// Puts back what the pre-spin-up changed: the end flag, which the last data set had raised, and
// the files of the temperature, the only variable that was read forward.
void ModellApplication::FinishPreSpinUp() {
  unsatzone->FinishPreSpinUp();
  endFlag = 0;
  meteo[1]->RewindStationFiles();
  meteo[1]->ReadNextDataSet();
}

// The module objects live on after this and are destroyed by DestroyModules. ClearMemory calls
// both, so at a normal end FreeReinfiltration runs twice and has to bear the second call.
void ModellApplication::ReleaseModules() {
  // The soil's link row stands in row 0 of other modules' grids: they get their own rows back before
  // the first module releases its grids.
  if (unsatzone != nullptr) unsatzone->FreeReinfiltration();
  modules.ReleaseAll();
}

void ModellApplication::DestroyModules() {
  // After an error inside a step the soil's link row may still stand in row 0 of other modules'
  // grids: they get their own rows back before any module frees its grids.
  if (unsatzone != nullptr) unsatzone->FreeReinfiltration();
  // Destroys the modules while the grid list still exists; the list and the registry, which the
  // modules were built with, go only afterwards.
  modules.Clear();
  // The plain pointers returned by Own point to destroyed objects now. Assigning a fresh base part
  // resets all handles in it together, including any that are added to it later.
  static_cast<ModuleHandles&>(*this) = ModuleHandles{};
  context = nullptr;
  meteoCount = 0;
  for (volatile std::sig_atomic_t*& flag : fpeFlags) flag = nullptr;
  delete[] gridList;
  // Setting the pointer to null makes a repeated call harmless, since delete[] on null does
  // nothing. The same holds for the registry below.
  gridList = nullptr;
  delete[] statisticsRegistry;
  statisticsRegistry = nullptr;
  hruStore.reset();
}

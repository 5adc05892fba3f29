// Unsaturated zone: the soil column of every cell in a sub-step. Per cell the sub-step is split into
// internal steps; each brings the water of the surface into the column (input water, runoff over
// snow, the pond and the silting-up storage), lets the macropores, the roots and the soil surface
// take and give water, runs the column's iteration with baseflow and table movement, and adds the
// results to the output grids; with heat transfer the temperatures of the layers run before the
// water of every internal step, with layered snow the cell's snow layers stand on its soil, and the
// tracers move with the water. In dump mode every internal step of a column is tested
// (unsatzon_dumps.cpp).
#include <omp.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include "common/fatal.h"
#include "common/parallel_error_carrier.h"
#include "config/tracer_entry.h"
#include "framework/diagstream.h"
#include "framework/model_types.h"
#include "framework/row_loop.h"
#include "parallel/communicator.h"
#include "tables/irrigation_table_entry.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/soil_column.h"
#include "unsatzone/snow_layer_type.h"
#include "unsatzone/soil_column_cell.h"
#include "unsatzone/soil_table_thermal.h"
#include "unsatzone/soil_table_hydraulics.h"
#include "unsatzone/unsatzonmodellklasse.h"

// The kernel's structs of one thread, made when the thread enters the loop and used for every cell
// it takes.
struct SoilColumnWorkspace {
  SoilColumnWorkspace(int32_t layers, int32_t landuseLayers, int32_t snowLayers)
      : cell(layers, landuseLayers, snowLayers) {
    cell.Size(parameters, inputs, state, outputs);
  }
  soil_column::SoilCellWorkspace cell;
  soil_column::SoilCellParameters parameters;
  soil_column::SoilCellInputs inputs;
  soil_column::SoilCellState state;
  soil_column::SoilCellOutputs outputs;
  soil_column::RiverCell river;
  soil_column::RiverShare record;  // the cell's share of its river's record
  soil_dump::CellDump dump;        // sized in dump mode only
};

namespace {

constexpr double kLakePondLimit = 1.0;  // mm of pond from which a lake cell has no macropores

// What the adapter does after every internal step of a cell: the log line of a slow iteration and
// the river exchange of the row.
class CellStepRecorder final : public soil_column::InternalStepSink {
 public:
  CellStepRecorder(bool log, int32_t r, int32_t c, int64_t day, int64_t month, int64_t hour,
                   std::vector<std::string>& lines, double* exchange, double cellSize)
      : log_(log), r_(r), c_(c), day_(day), month_(month), hour_(hour), lines_(lines), exchange_(exchange),
        cellSize_(cellSize) {}
  void InternalStepDone(const soil_column::SoilColumn& col, int32_t steps) override {
    if (log_ && col.iterations > 100) {
      char line[160];
      std::snprintf(line, sizeof line, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n",
                    static_cast<int>(day_), static_cast<int>(month_), static_cast<int>(hour_), r_, c_,
                    col.iterations, col.lastError);
      lines_.emplace_back(line);
    }
    // The exchange of the sub-step is its mean rate: each internal step adds its share.
    if (exchange_ != nullptr) *exchange_ += col.riverInfiltrationRate * cellSize_ * cellSize_ / steps;
  }

 private:
  bool log_;
  int32_t r_, c_;
  int64_t day_, month_, hour_;
  std::vector<std::string>& lines_;
  double* exchange_;
  double cellSize_;
};

// The CPU time of the calling thread: what a thread of the pass computed, without the time the
// system gave its core to other work (a system call: taken once a thread and pass, not a row).
double SoilPassCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

}  // namespace

void unsatzonmodellklasse::BuildSoilHydraulics() {
  const int32_t count = soilTable != nullptr ? soilTable[0].code : 0;
  soilHydraulics_.assign(static_cast<size_t>(std::max(0, count)) + 1, {});
  for (int32_t i = 1; i <= count; ++i) soilHydraulics_[static_cast<size_t>(i)] = soil_column::HydraulicsOf(soilTable[i]);
  thermalSoils_.clear();
  if (heat_transfer <= 0) return;
  // The freezing tables of the soil records are built at construction.
  thermalSoils_.assign(static_cast<size_t>(std::max(0, count)) + 1, {});
  for (int32_t i = 1; i <= count; ++i) {
    thermalSoils_[static_cast<size_t>(i)] = heat_column::ThermalOf(soilTable[i], dTModSEForStat);
  }
  // Snow type 1 serves every cell; its freezing tables are built when it is read.
  if (layeredSnow > 0 && snowTypes.size() > 1) {
    snowHydraulics_ = soil_column::HydraulicsOf(snowTypes[1]);
    snowThermal_ = heat_column::ThermalOf(snowTypes[1], dTModSEForStat);
    snowLayerType_ = snow_layer_column::SnowLayerTypeOf(snowTypes[1]);
  }
  // The heat steps of all cells read one copy of each distinct freezing curve.
  std::vector<heat_column::ThermalSoil*> thermal;
  for (heat_column::ThermalSoil& soil : thermalSoils_) thermal.push_back(&soil);
  thermal.push_back(&snowThermal_);
  heat_column::ShareEqualCurves(thermal);
}

void unsatzonmodellklasse::PrepareSoilColumns() {
  if (soilColumnsPrepared_) return;
  BuildSoilHydraulics();
  if (input_water == nullptr) input_water = gridList[RequireGrid("precipitation")].grid;
  const auto optional = [&](const char* identifier) -> double** {
    const int32_t index = FindGrid(identifier, true);
    return index > 0 ? gridList[index].grid : nullptr;
  };
  // The tracers enter at the concentration of the water the soil is given: the snow model's on
  // its snow layers or below its cover, a canopy's below its throughfall.
  const auto producer = [&]() -> const char* {
    double** snowOutflow = optional("snowcover_outflow");
    if (layeredSnow > 0 || (snowOutflow != nullptr && snowOutflow == input_water)) return "snow_model";
    double** throughfall = optional("throughfall0");
    if (throughfall != nullptr && throughfall == input_water) return "interception_model";
    return nullptr;
  }();
  for (int32_t t = 1; producer != nullptr && t < static_cast<int32_t>(tracerStates.size()); ++t) {
    double** flux = optional(("concflux_tracer_" + std::to_string(t) + "_" + producer).c_str());
    if (flux != nullptr) tracerStates[static_cast<size_t>(t)].inputFlux = flux;
  }
  // The sealing of the soil surface hands on that water mixed with the surface water, less what its
  // runoff takes, at the concentration it gives.
  for (int32_t t = 1; t < static_cast<int32_t>(tracerStates.size()); ++t) {
    double** sealed = optional(("concsoil_tracer_" + std::to_string(t) + "_SiltingUpModel").c_str());
    if (sealed != nullptr) tracerStates[static_cast<size_t>(t)].inputFlux = sealed;
  }
  riverDepth_ = optional("river_depth");
  riverWidth_ = optional("river_width");
  riverKolmation_ = optional("kolmation");
  riverLinkGrid_ = optional("river_links");
  SoilColumnGrids& g = soilGrids_;
  g.theta = OwnStackOf("theta");
  g.geodetic = OwnStackOf("geodetic_heads");
  g.hydraulic = OwnStackOf("hydraulic_heads");
  g.qDown = OwnStackOf("q_down");
  g.level = OwnGridOf("groundwater_level");
  g.distance = OwnGridOf("groundwater_distance");
  g.inLevel = OwnGridOf("Theta_in_GWLEVEL");
  g.baseflow = OwnGridOf("baseflow");
  g.ponding = maxPondingStorage != nullptr ? OwnGridOf("ponding_storage") : nullptr;
  g.drainageFlow = drainageDepth != nullptr ? OwnGridOf("drainage_flow") : nullptr;
  g.drainageLevel =
      drainageDepth != nullptr && drainageDistance != nullptr ? OwnGridOf("drainage_level") : nullptr;
  g.irrigation = OwnGridOf("irrigation_amounts");
  g.directflow = OwnGridOf("directflow");
  g.interflow = OwnGridOf("interflow");
  g.macropore = OwnGridOf("macropore_infiltration");
  g.recharge = OwnGridOf("groundwater_recharge");
  g.percolation = OwnGridOf("Percolation");
  g.uprise = OwnGridOf("Capillar_Uprise");
  g.excess = OwnGridOf("infiltration_excess");
  g.infiltration = OwnGridOf("total_infiltration");
  g.riverIn = groundwaterActive ? optional("river_infiltration") : nullptr;
  g.riverOut = groundwaterActive ? optional("river_exfiltration") : nullptr;
  g.tangent = OwnGridOf("tangens_beta");
  g.sb1 = OwnGridOf("SB_1_grid");
  g.sb2 = OwnGridOf("SB_2_grid");
  g.root = OwnGridOf("ROOTgrid");
  g.meanSuction = OwnGridOf("MeanThetaInRootZone");
  g.substeps = methode == 3 ? OwnGridOf("number_of_substeps") : nullptr;
  g.etr2etp = irrigationTable != nullptr ? OwnGridOf("ETR2ETP") : nullptr;
  g.sbHigh = irrigationTable != nullptr ? OwnGridOf("SBHIGH_grid") : nullptr;
  if (heat_transfer > 0) {
    g.soilTemperature = OwnStackOf("Soil_Temperature_Stack");
    g.unfrozen = OwnStackOf("Soil_SE_Stack");
    g.thawDepth = OwnGridOf("ThawDepthTMod");
    g.frozenInGroundwater = groundwaterActive ? optional("frozenSoilInGroundwater") : nullptr;
    g.lowerTemperature = optional("T_Lower_Boundary_Condition");
    g.excessIce = ArcVegIntegration != 0 ? OwnStackOf("ExcessIceFactor") : nullptr;
    g.elevation = gridList[2].grid;
  }
  if (layeredSnow > 0 && heat_transfer > 0 && snowLayerCount > 0) {
    g.snowSolid = OwnStackOf("SnowWaterEquivalentSolid");
    g.snowLiquid = OwnStackOf("SnowWaterEquivalentLiquid");
    g.snowTemperature = OwnStackOf("Temperature_Stack_Snow");
    g.snowTheta = OwnStackOf("theta_Snow");
    g.snowHeads = OwnStackOf("hydraulic_heads_Snow");
    g.snowHeights = OwnStackOf("geodetic_height_Snow");
    g.snowFlux = OwnStackOf("q_down_Snow");
    g.snowThickness = OwnStackOf("SnowLayerThickness");
    g.snowDensity = OwnStackOf("SnowDensity");
    g.snowUpper = OwnGridOf("upperIndexSnow");
    // The snow model's grids, when it was made after the stacks.
    const auto link = [&](double**& grid, const char* identifier) {
      if (grid == nullptr) grid = optional(identifier);
    };
    link(rainFraction, "rain_fraction");
    link(snowStorageSolidLink, "snowstorage_solid");
    link(snowStorageLiquid, "snowstorage_liquid");
    link(snowStorageTotal, "snow_storage_total");
    link(meltFromSnowcover, "melt_from_snowcover");
    link(energyBalance, "EnergyBalance");
    link(surfaceTemperature, "surftemp");
  }
  // The river cells of each subbasin over every process: they share what their river carries.
  riverCellsPerPosition_.assign(static_cast<size_t>(zoneCount) + 1, 0);
  if (riverDepth_ != nullptr && riverWidth_ != nullptr && riverLinkGrid_ != nullptr) {
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
        if (!ValidCell(r, c) || !(riverDepth_[r][c] > 0 && riverWidth_[r][c] > 0)) continue;
        const double link = riverLinkGrid_[r][c];
        if (!(link > 0) || link > highestZoneCode) continue;
        const int32_t position = zoneLookup[static_cast<int32_t>(link)];
        if (position >= 1 && position <= zoneCount) riverCellsPerPosition_[position] += 1;
      }
    }
    parallel::Communicator::World().AllReduce(riverCellsPerPosition_.data(), riverCellsPerPosition_.size(),
                                              parallel::Reduction::Sum);
  }
  soilColumnsPrepared_ = true;
}

void unsatzonmodellklasse::SoilColumnPass(const ModelDate& when, int32_t subStep, int32_t firstLoopRow) {
  if (flowControl == 0) return;
  PrepareSoilColumns();
  soilColumnFirstRow_ = firstLoopRow;
  const size_t rows = static_cast<size_t>(std::max(0, lastRow - firstLoopRow + 1));
  soilColumnRows_.resize(rows);
  if (soilColumnRowSeconds_.size() != rows) soilColumnRowSeconds_.assign(rows, 0.0);
  soilColumnRowOrder_.resize(rows);
  for (SoilColumnRowResult& row : soilColumnRows_) {
    row.soluteColumn = row.soluteLayer = row.soluteTracer = 0;
    row.log.clear();
    row.exchange.assign(static_cast<size_t>(zoneCount) + 1, 0);
    row.dumps.clear();
  }
  soilColumnErrors_ = std::make_unique<ParallelErrorCarrier>();
  // The n-factors of the land uses at the date of the pass.
  if (heat_transfer > 0 && landuseTable != nullptr) {
    const int32_t uses = landuseTable[0].code();
    nFactors_.assign(static_cast<size_t>(std::max(0, uses)) + 1, {});
    for (int32_t i = 1; i <= uses; ++i) {
      LanduseNFactors& f = nFactors_[static_cast<size_t>(i)];
      f.dated = landuseTable[i].GetNFactor(diag, when.day, when.month, when.year);
      f.freezing = landuseTable[i].nf_freezing();
      f.thawing = landuseTable[i].nf_thawing();
    }
  }
  static RowLoopSite site;
  RowLoopChoice rowChoice(site, firstLoopRow, lastRow, soilColumnWork_);
  soilColumnThreadsCpu_.store(0, std::memory_order_relaxed);
  const auto rowCount = static_cast<int32_t>(rows);
  if (rowChoice.InThreads()) {
    CostliestRowsFirst(soilColumnRowSeconds_.data(), rowCount, soilColumnRowOrder_.data());
  } else {
    for (int32_t i = 0; i < rowCount; ++i) soilColumnRowOrder_[static_cast<size_t>(i)] = i;
  }
#pragma omp parallel if (rowChoice.InThreads())
  CalcSoilColumns(when, subStep, firstLoopRow);
  soilColumnErrors_->Rethrow();
  // The work of the pass: the threads' CPU time in threads, else (one thread) the rows' seconds.
  soilColumnWork_ = soilColumnThreadsCpu_.load(std::memory_order_relaxed);
  if (!(soilColumnWork_ > 0)) {
    for (double seconds : soilColumnRowSeconds_) soilColumnWork_ += seconds;
  }
  rowChoice.Done(soilColumnWork_);
  if (dumpmode) WriteSoilDumps();
  // Settling excess ice lowers the elevation model, whose neighbours on other processes the
  // surface routing reads (with a link row attached, once it is back: CalcSubStep).
  if (soilGrids_.excessIce != nullptr && soilGrids_.elevation != nullptr && valuesPerCell == 0) {
    ExchangeHalo(2, soilGrids_.elevation);
  }
  ReportHeatFailures();
  // A tracer value that is not finite: the first cell in row order goes to the model's
  // floating-point report.
  for (size_t i = 0; i < soilColumnRows_.size(); ++i) {
    SoilColumnRowResult& row = soilColumnRows_[i];
    if (row.soluteColumn == 0) continue;
    ReportFpe(soilColumnFirstRow_ + static_cast<int32_t>(i), row.soluteColumn, row.soluteLayer,
              row.soluteTracer, 0, 0, 0, 0, 0);
    break;
  }
  // The control cell's detail rows: a full buffer is written here, on the calling thread, so that
  // the next pass finds room.
  if (OwnsControlCell()) {
    using unsatzon_kernels::ControlPointFile;
    for (ControlPointFile file :
         {ControlPointFile::kOtherData, ControlPointFile::kEtr, ControlPointFile::kInterflow}) {
      ControlPointBuffer* buffer = ControlPointBufferOf(file);
      if (buffer == nullptr || !buffer->Full()) continue;
      const bool other = file == ControlPointFile::kOtherData;
      FlushFileBuffer(*buffer, other ? 1 : (file == ControlPointFile::kEtr ? 0 : 1),
                      other ? 6 * n_landuse_layers + 18 : 0);
    }
  }

  // The exchange of the river cells, row by row, so that the sums do not depend on the threads.
  if (soilColumnRiverTable != nullptr) {
    for (const SoilColumnRowResult& row : soilColumnRows_) {
      for (int32_t z = 1; z <= zoneCount; ++z) soilColumnRiverTable[z].exchange += row.exchange[z];
    }
  }
  if (rank != 0) return;
  bool any = false;
  for (const SoilColumnRowResult& row : soilColumnRows_) any = any || !row.log.empty();
  if (!any) return;
  char logName[32];
  std::snprintf(logName, sizeof logName, "modell_%d.log", 0);
  FILE* log = std::fopen(logName, "a");
  if (log == nullptr) throw Fatal(diag, error_code::kLogFileOpen, "error opening log-file ", logName);
  for (const SoilColumnRowResult& row : soilColumnRows_) {
    for (const std::string& line : row.log) std::fputs(line.c_str(), log);
  }
  std::fclose(log);
}

void unsatzonmodellklasse::CalcSoilColumns(const ModelDate& when, int32_t subStep, int32_t firstLoopRow) {
  const SoilColumnDate date{when.minute, when.hour, when.day, when.month, when.year, subStep};
  SoilColumnWorkspace work(n_soil_layers, n_landuse_layers, soilGrids_.snowSolid != nullptr ? snowLayerCount : 0);
  if (dumpmode) work.dump.Size(work.cell.n, work.cell.N, work.cell.L);
  SetSoilColumnConstants(work);
  ParallelErrorCarrier& errors = *soilColumnErrors_;
  const auto rows = static_cast<int32_t>(soilColumnRowOrder_.size());
  const int32_t* order = soilColumnRowOrder_.data();
  double* seconds = soilColumnRowSeconds_.data();
  // Rows one at a time to whichever thread is free, the costliest of the last pass first: a column's
  // internal steps vary with its wetness, its frost and its snow, so rows of equal cells differ
  // several times in work, and fixed chunks, or a costly row taken last, leave threads waiting at
  // the end of the pass. Each row writes only its own cells and result, so the order is free.
  const bool inThreads = omp_in_parallel() != 0;
  const double cpuStart = inThreads ? SoilPassCpuSeconds() : 0;
#pragma omp for schedule(dynamic, 1) nowait
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t row = order[i];
    const double start = omp_get_wtime();
    errors.Run([&] {
      SoilColumnRow(work, firstLoopRow + row, date, soilColumnRows_[static_cast<size_t>(row)]);
    });
    seconds[row] = omp_get_wtime() - start;
  }
  // Before the region's end, whose wait for the other threads is no work of this one.
  if (inThreads) soilColumnThreadsCpu_.fetch_add(SoilPassCpuSeconds() - cpuStart, std::memory_order_relaxed);
}

void unsatzonmodellklasse::SetSoilColumnConstants(SoilColumnWorkspace& work) const {
  soil_column::SoilCellParameters& p = work.parameters;
  soil_column::ColumnSettings& s = p.column;
  s.maxError = max_error;
  s.maxIterations = max_iterations;
  s.cellSize = cellsize;
  s.ksatClay = ksat_clay;
  s.ksatPermafrost = ksat_permafrost;
  s.groundwaterActive = groundwaterActive;
  s.externalTable = externalGroundwaterTable;
  s.surfaceWaterInteraction = surface_water_interaction;
  p.interval = interval;
  p.subSteps = std::max(1, subSteps);
  p.adaptiveSteps = methode == 3;
  p.minStep = dParameterMinStep;
  p.siltingUpIsSurfaceStorage = siltingUpIsSurfaceStorage;
  p.nodata = nodata;
  // Read by the heat steps only, and over snow layers only the snow's.
  soil_column::SoilCellHeat& heat = p.heat;
  heat_column::HeatConstants& k = heat.constants;
  k.lamWater = dTModLamWat;
  k.lamIce = dTModLamIce;
  k.cWater = dTModCWater;
  k.cIce20 = dTModCIce20;
  k.cIce0 = dTModCIce0;
  k.latentHeat = dTModLatHeat;
  k.rhoWater = dTModRhoWater;
  heat.method = heat_transfer_method;
  heat.stepSeconds = interval * 60;
  heat.shortest = dTModShortestStep;
  heat.longest = dTModLongestStep;
  heat.frozenInGroundwater = soilGrids_.frozenInGroundwater != nullptr;
  heat.nfFreezing = dTModNFactorFreezing;
  heat.nfThawing = dTModNFactorThawing;
  p.snow.thermal = &snowThermal_;
  snow_layer_column::SnowLayerConstants& snow = p.snow.constants;
  snow.holdingCapacity = dWaterHoldingCapacity;
  snow.tModFactor = dTModFactor;
  snow.cIce0 = dTModCIce0;
  snow.cWater = dTModCWater;
  s.iceFactorSnow = dSEeffectiveness;
  s.snowDrainageDensity = dDrainageDensitiySnow;
}

void unsatzonmodellklasse::SoilColumnRow(SoilColumnWorkspace& work, int32_t r, const SoilColumnDate& date,
                                         SoilColumnRowResult& out) {
  const bool ghost = r < firstRow;
  // In link order the cells of the river links are computed in the link row only.
  const bool linkCellsElsewhere = !ghost && LinkOrderActive() && riverLinkGrid_ != nullptr;
  const row_extent_entry& extent = SoilPassExtent(r);
  for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
    if (zoneGrid[r][c] == nodata) continue;
    if (!ghost && mpiRegions != nullptr && mpiRegions[r][c] != rank) continue;
    if (linkCellsElsewhere && riverLinkGrid_[r][c] > 0) continue;
    SoilColumnCell(work, r, c, date, out);
  }
}

void unsatzonmodellklasse::GlacierizedCellOutputs(int32_t r, int32_t c) {
  const SoilColumnGrids& g = soilGrids_;
  for (double** grid :
       {g.directflow,   g.interflow,    g.baseflow, g.recharge, g.percolation, g.uprise,       g.excess,
        g.infiltration, g.macropore,    g.sb1,      g.sb2,      g.root,        g.meanSuction,  g.irrigation,
        g.ponding,      g.drainageFlow, g.substeps, g.riverIn,  g.riverOut,    realEvaporation}) {
    if (grid != nullptr) grid[r][c] = 0;
  }
  for (int32_t l = 0; l <= n_landuse_layers; ++l) realTranspiration[l][r][c] = 0;
  // No soil takes the surface water that the overland flow left on a whole glacier cell: it runs on
  // as the cell's direct runoff.
  if (g.directflow != nullptr && surfaceRoutingActive != 0 && siltingUpIsSurfaceStorage &&
      siltingUpRunoff != nullptr && siltingUpRunoff[r][c] != nodata) {
    g.directflow[r][c] = std::max(0.0, siltingUpRunoff[r][c]);
  }
}

void unsatzonmodellklasse::SoilColumnCell(SoilColumnWorkspace& work, int32_t r, int32_t c,
                                          const SoilColumnDate& date, SoilColumnRowResult& out) {
  const auto value = [&](const double* const* grid) {
    return grid != nullptr && grid[r][c] != nodata ? grid[r][c] : 0.0;
  };
  double glacier = glacierGrid != nullptr && glacierGrid[r][c] != nodata ? glacierGrid[r][c] : 0.0;
  glacier = std::clamp(glacier, 0.0, 1.0);
  if (glacier >= 1) {
    GlacierizedCellOutputs(r, c);
    return;
  }
  if (responseUnitMode != 0 && masterResponseUnits != nullptr && masterResponseUnits[r][c] == nodata) return;
  // A cell of the link row keeps its own row and column for what names or tests it.
  const bool linkCell = linkRowAttached && r == firstRow - 1;
  const int32_t homeRow = linkCell ? linkRowCells_[static_cast<size_t>(c)].row : r;
  const int32_t homeColumn = linkCell ? linkRowCells_[static_cast<size_t>(c)].col : c;

  const int32_t n = n_soil_layers;
  const int32_t L = n_landuse_layers;
  const int32_t z = zoneLookup[static_cast<int32_t>(zoneGrid[r][c])];
  const int32_t soilCode = static_cast<int32_t>(soilTypes[r][c]);
  const SoilColumnGrids& g = soilGrids_;
  double** ponding = g.ponding;
  double** irrigationGrid = g.irrigation;
  soil_column::SoilCellParameters& p = work.parameters;
  soil_column::SoilCellInputs& in = work.inputs;
  soil_column::SoilCellState& state = work.state;
  soil_column::SoilCellOutputs& result = work.outputs;
  // Irrigation water from groundwater is booked where the cell's irrigation takes it from there;
  // with the groundwater model its wells take it out of the aquifer, and the cell keeps the amount.
  p.irrigationFromGroundwater = false;
  if (!groundwaterActive && irrigationGrid != nullptr && irrigationCodes != nullptr &&
      irrigationCodes[r][c] != nodata) {
    p.irrigationFromGroundwater = irrigationTable[static_cast<int32_t>(irrigationCodes[r][c])].origin == 1;
    if (p.irrigationFromGroundwater) irrigationGrid[r][c] = 0;
  }

  // The column's state.
  // The layers' values are copied whole (a library copy of ten values takes fewer instructions than
  // an element loop).
  const size_t layers = static_cast<size_t>(n);
  std::copy_n(g.theta[r][c] + 1, layers, state.theta.data() + 1);
  state.level = soil_column::GroundwaterLayerOf(g.level[r][c], n);
  state.tableDistance = g.distance[r][c];
  state.thetaInLevel = g.inLevel[r][c];
  const double pondNow = ponding != nullptr ? value(ponding) : 0.0;
  state.pond = pondNow;

  soil_column::ColumnSettings& s = p.column;
  s.soil = &soilHydraulics_[static_cast<size_t>(soilCode)];
  s.channelDensity = channel_density[static_cast<size_t>(z)];
  s.tanBeta = value(g.tangent);
  s.drainageLayer = 0;
  s.drainDistance = 0;
  if (g.drainageLevel != nullptr) {
    s.drainageLayer = static_cast<int32_t>(g.drainageLevel[r][c]);
    s.drainDistance = value(drainageDistance);
  }
  s.permafrostDepth = permafrostThawDepth != nullptr && permafrostThawDepth[r][c] > nodata
                          ? permafrostThawDepth[r][c]
                          : -9999;
  s.river = nullptr;
  const bool lakeCell = lakeCodes != nullptr && lakeCodes[r][c] != nodata;
  const bool lakeBlocks = lake_use != 0 && (lake_ini_method != 1 || (lakeCell && pondNow >= kLakePondLimit));

  // The river of the cell: its record, shared evenly among the river cells of the subbasin.
  soil_column::RiverCell& river = work.river;
  river = soil_column::RiverCell{};
  if (groundwaterActive && surface_water_interaction >= 1 && !lakeBlocks && riverDepth_ != nullptr &&
      riverWidth_ != nullptr && value(riverDepth_) > 0 && value(riverWidth_) > 0) {
    river.depth = riverDepth_[r][c];
    river.width = riverWidth_[r][c];
    river.kolmation = value(riverKolmation_);
    river.subSteps = subSteps;
    const double link = value(riverLinkGrid_);
    if (surface_water_interaction > 1 && link > 0) {
      const int32_t code = link <= highestZoneCode ? static_cast<int32_t>(link) : -1;
      const int32_t position = code > 0 ? zoneLookup[code] : -1;
      if (code < 1 || position < 1 || position > zoneCount) {
        throw Fatal(
            diag, error_code::kInvalidRiverLink,
            "\n\n -------- error! ---------------------------------------------\n\nThere is a river link \"",
            link,
            "\" from the river link grid\nwhich is not valid for the current routing structure -> "
            "there is no routing \ndescription for a river with code ",
            link, "\n", "Please check your River link grid if there are cells defined as routing link ", link,
            " and replace those values by nodata (-9999).\n",
            "-------------------------------------------------------------\n\n");
      }
      if (soilColumnRiverTable != nullptr && linkCell) {
        // In link order: the whole river, less what the cells above took in this sub-step.
        const riverflow_table_entry& record = soilColumnRiverTable[position];
        work.record.flowm3s = record.flowm3s;
        work.record.speed = record.speed;
        work.record.exchange = out.exchange[static_cast<size_t>(position)];
        river.record = &work.record;
      } else if (soilColumnRiverTable != nullptr) {
        const double share = std::max(1.0, riverCellsPerPosition_[static_cast<size_t>(position)]);
        const riverflow_table_entry& record = soilColumnRiverTable[position];
        // Flow and speed by the same share keep the water depth; what is left of the flow is the
        // cell's share of the sub-step, whatever the order in which the cells are computed.
        work.record.flowm3s = record.flowm3s / share;
        work.record.speed = record.speed / share;
        work.record.exchange = 0;
        river.record = &work.record;
      }
    }
    s.river = &river;
  }

  p.clayDepth = clayDepth != nullptr && clayDepth[r][c] > 0 ? clayDepth[r][c] : 0.0;
  p.macropores = !lakeBlocks;
  p.pond = maxPondingStorage != nullptr && ponding != nullptr && maxPondingStorage[r][c] > 0;
  p.pondMax = p.pond ? maxPondingStorage[r][c] : 0;
  p.snowRunoffFraction = SnowRunoff_fraction[static_cast<size_t>(z)];
  p.reductionFactor = qb_reduction_factor[static_cast<size_t>(z)];
  p.kelsqlat = kelsqlat[static_cast<size_t>(z)];
  // The control cell's detail rows: only the thread that computes it touches its buffers.
  const bool controlCell = homeRow == control_row && homeColumn == control_column &&
                           (linkCell || r >= firstRow) &&
                           (!controlPointBuffers.empty() || (linkCell && !forwardedControlRows_.empty()));
  p.recordLayers = controlCell;
  for (int32_t l = 1; l <= L; ++l) {
    soil_column::LanduseRoots& roots = p.landuse[static_cast<size_t>(l)];
    roots.present = landuseGrids[l][r][c] != nodata;
    in.potentialTranspiration[static_cast<size_t>(l)] = value(potentialTranspiration[l]);
    if (!roots.present) continue;
    const landuse_table_entry& use = landuseTable[static_cast<int32_t>(landuseGrids[l][r][c])];
    roots.rootDepth = value(rootDepthGrids[l]);
    roots.rootDist = use.RootDist();
    roots.hReduDry = use.HReduDry();
    roots.limitReduWet = use.LimitReduWet();
    roots.tReduWet = use.TReduWet();
    roots.coverage = value(coverageGrids[l]);
  }

  in.water = value(input_water);
  in.carriedWater = 0;
  in.potentialEvaporation = value(potentialEvaporation);
  // The silting-up runoff is the model step's amount, shared by the sub-steps like the water input;
  // the surface storage in its place is what the overland flow left after the sub-step before.
  in.siltingUp = siltingUpRunoff == nullptr     ? 0.0
                 : siltingUpIsSurfaceStorage ? value(siltingUpRunoff)
                                             : value(siltingUpRunoff) / std::max(1, p.subSteps);
  in.solidSnow = snowStorageSolid != nullptr ? snowStorageSolid[r][c] : 0.0;
  in.baseflowRate = groundwaterActive || externalGroundwaterTable ? value(g.baseflow) : 0.0;
  // The groundwater model drains or feeds the whole cell; the column stands on the part outside the
  // glaciers only (a whole glacier cell has none) and takes that exchange over its own area.
  if (groundwaterActive) in.baseflowRate /= 1 - glacier;
  in.surfaceHeight = g.geodetic[r][c][0];

  // Heat transfer: the temperatures and unfrozen fractions of the layers, the boundaries, the
  // n-factor of the land use of layer 1.
  soil_column::SoilCellHeat& heat = p.heat;
  heat.soil = nullptr;
  const bool heatOn = heat_transfer > 0 && g.soilTemperature != nullptr && g.unfrozen != nullptr &&
                      static_cast<size_t>(soilCode) < thermalSoils_.size();
  if (heatOn) {
    heat.soil = &thermalSoils_[static_cast<size_t>(soilCode)];
    heat.airTemperature = value(temperature);
    double dated = -9999.9;
    double freezing = -9999.9;
    double thawing = -9999.9;
    if (L >= 1 && landuseGrids[1][r][c] != nodata) {
      const size_t use = static_cast<size_t>(landuseGrids[1][r][c]);
      if (use < nFactors_.size()) {
        dated = nFactors_[use].dated;
        freezing = nFactors_[use].freezing;
        thawing = nFactors_[use].thawing;
      }
    }
    heat.nFactor = heat_column::NFactor(dated, freezing, thawing, dTModNFactorFreezing, dTModNFactorThawing,
                                        heat.airTemperature);
    heat.lowerTemperature = value(g.lowerTemperature);
    heat.fluxBottom = heatFluxLowerBoundary != nullptr && heatFluxLowerBoundary[r][c] != nodata;
    heat.bottomFlux = heat.fluxBottom ? heatFluxLowerBoundary[r][c] : 0.0;
    heat.macroporeTemperature = in.solidSnow > 0 ? 0.0 : heat.airTemperature;
    std::copy_n(g.soilTemperature[r][c] + 1, layers, state.temperature.data() + 1);
    std::copy_n(g.unfrozen[r][c] + 1, layers, state.unfrozen.data() + 1);
    std::copy_n(g.qDown[r][c], layers + 1, state.flux.data());
  }

  // Layered snow: the cell's snow layers stand on its soil. The step's input enters in equal shares
  // of the sub-steps; what the snow layers released in the last internal step of the sub-step
  // before waits in level 0 of "SnowWaterEquivalentLiquid" and enters whole in this one.
  const int32_t N = work.cell.N;
  const bool snowOn = heatOn && N > 0;
  p.snow.type = nullptr;
  s.snow = nullptr;
  s.iceFactorSoil = 1.0;
  if (snowOn) {
    p.snow.type = &snowLayerType_;
    s.snow = &snowHydraulics_;
    s.iceFactorSoil = dSEeffectivenessSoil;
    // The snow model's surface sets the upper boundary of the heat steps over the snow layers.
    heat.energyBalanceOn = energyBalance != nullptr;
    heat.energyBalance = heat.energyBalanceOn && energyBalance[r][c] != nodata ? energyBalance[r][c] : -9999;
    heat.surfaceKelvin = surfaceTemperature != nullptr && surfaceTemperature[r][c] != nodata
                             ? surfaceTemperature[r][c]
                             : -9999;
    for (int32_t level = 0; level <= N; ++level) {
      const size_t l = static_cast<size_t>(level);
      state.snowFrozen[l] = std::max(0.0, g.snowSolid[r][c][level]);
      state.snowLiquid[l] = std::max(0.0, g.snowLiquid[r][c][level]);
      state.snowThickness[l] = g.snowThickness[r][c][level];
      state.snowDensity[l] = g.snowDensity[r][c][level];
      state.snowTheta[l] = g.snowTheta[r][c][level];
      state.snowTemperature[l] = g.snowTemperature[r][c][level];
    }
    const size_t width = static_cast<size_t>(ncols) + 1;
    const size_t at = static_cast<size_t>(r - firstRow) * width + static_cast<size_t>(c);
    const double stepInput = linkCell                     ? linkRowSnowInput_[static_cast<size_t>(c)]
                             : at < snowStepInput_.size() ? snowStepInput_[at]
                                                          : 0.0;
    // Water in a level that is not part of the run of layers with frozen water on the ground (only
    // from a damaged stack) cannot stay there: it enters the column with the input.
    double stray = 0;
    bool onGround = true;
    for (int32_t level = N; level >= 1; --level) {
      const size_t l = static_cast<size_t>(level);
      onGround = onGround && state.snowFrozen[l] > 0;
      if (onGround) continue;
      stray += state.snowFrozen[l] + state.snowLiquid[l];
      state.snowFrozen[l] = 0;
      state.snowLiquid[l] = 0;
    }
    in.water = stepInput + (state.snowLiquid[0] + stray) * p.subSteps;
    in.carriedWater = (state.snowLiquid[0] + stray) * p.subSteps;
  }

  double* exchange = river.record != nullptr
                         ? &out.exchange[static_cast<size_t>(zoneLookup[static_cast<int32_t>(value(riverLinkGrid_))])]
                         : nullptr;
  // Excess ice: the kernel takes down the cell's ice and settles its boundaries in their stack; the
  // elevation model follows the surface.
  state.ice = excess_ice::ExcessIceColumn{};
  if (heatOn && g.excessIce != nullptr) {
    state.ice.ice = g.excessIce[r][c];
    state.ice.heights = g.geodetic[r][c];
    state.ice.thetaStart = g.theta[r][c];
    state.ice.elevation = g.elevation != nullptr ? &g.elevation[r][c] : nullptr;
  }
  // The tracers: their column values are the cell's levels of the tracer stacks.
  state.solutes.clear();
  for (int32_t t = 1; t <= tracerCount && t < static_cast<int32_t>(tracerStates.size()); ++t) {
    const TracerState& ts = tracerStates[static_cast<size_t>(t)];
    if (ts.stack == nullptr) continue;
    const tracer_entry& entry = tracerTable[t];
    soil_column::SoilCellSolute& st = state.solutes.emplace_back();
    st.tracer.evaporating = entry.evaporating != 0;
    st.tracer.maxConc = entry.max_conc;
    st.halfLifeDays = entry.radioactive == 1 ? entry.half_time : 0.0;
    st.input = value(ts.inputFlux);
    // The silting-up water's own concentration: the silting-up model's runoff, or the water left on
    // the surface.
    double** const siltingUpWater = siltingUpIsSurfaceStorage ? ts.surfaceWater : ts.siltingUpFlux;
    st.siltingUpRuns = siltingUpWater != nullptr;
    st.siltingUp = value(siltingUpWater);
    st.river = river.record != nullptr && t < 10
                   ? soilColumnRiverTable[zoneLookup[static_cast<int32_t>(value(riverLinkGrid_))]].flow_mm[t]
                   : 0.0;
    st.chi = ts.stack[r][c];
    st.snowLoad = snowOn && !linkCell && ts.snowLoad != nullptr ? &ts.snowLoad[r][c] : nullptr;
    st.groundwater = value(ts.groundwaterConcentration);
    // The groundwater model's load of the whole cell enters the column on the part outside the
    // glaciers, as its water does.
    st.groundwaterLoad = ts.groundwaterLoad != nullptr ? value(ts.groundwaterLoad) / (1 - glacier) : 0.0;
  }
  p.dump = nullptr;
  if (dumpmode) {
    PrepareCellDump(work.dump, r, c, date, out);
    // A cell of the link row is named by its own row and column.
    work.dump.row = homeRow;
    work.dump.col = homeColumn;
    p.dump = &work.dump;
  }
  CellStepRecorder recorder(rank == 0, homeRow, homeColumn, date.day, date.month, date.hour, out.log,
                            exchange, cellsize);
  soil_column::SoilCellStep(p, in, state, result, work.cell, &recorder);

  // Results of the sub-step.
  if (g.drainageFlow != nullptr) g.drainageFlow[r][c] = result.drainage;
  if (g.riverIn != nullptr) g.riverIn[r][c] = result.riverIn;
  if (g.riverOut != nullptr) g.riverOut[r][c] = result.riverOut;
  g.directflow[r][c] = result.direct;
  g.interflow[r][c] = result.interflow;
  g.macropore[r][c] = result.macropore;
  g.recharge[r][c] = result.recharge;
  g.percolation[r][c] = result.percolation;
  g.uprise[r][c] = result.uprise;
  g.excess[r][c] = result.excess;
  g.infiltration[r][c] = result.infiltration;
  if (p.irrigationFromGroundwater) irrigationGrid[r][c] = result.irrigation;
  // Layer 0 holds the evapotranspiration of the whole cell: every land-use layer and the soil.
  double transpired = 0;
  for (int32_t l = 1; l <= L; ++l) {
    double& real = realTranspiration[l][r][c];
    real = (real != nodata ? real : 0.0) + result.transpiration[static_cast<size_t>(l)];
    transpired += result.transpiration[static_cast<size_t>(l)];
  }
  double& total = realTranspiration[0][r][c];
  total = (total != nodata ? total : 0.0) + transpired + result.evaporation;
  realEvaporation[r][c] = (realEvaporation[r][c] != nodata ? realEvaporation[r][c] : 0.0) + result.evaporation;
  g.baseflow[r][c] = result.baseflow;
  if (p.pond) ponding[r][c] = state.pond;
  if (g.substeps != nullptr) g.substeps[r][c] = result.internalSteps;
  // The tracers' runoff values and the aquifer's concentration.
  for (size_t i = 0, t = 1; i < state.solutes.size(); ++t) {
    TracerState& ts = tracerStates[t];
    if (ts.stack == nullptr) continue;
    const soil_column::SoilCellSolute& st = state.solutes[i++];
    if (ts.qdConcentration != nullptr) ts.qdConcentration[r][c] = st.direct;
    if (ts.qiConcentration != nullptr) ts.qiConcentration[r][c] = st.interflow;
    if (r >= firstRow && r <= lastRow && !ts.baseflowLoad.empty()) {
      ts.baseflowLoad[static_cast<size_t>(r - firstRow) * (static_cast<size_t>(ncols) + 2) + static_cast<size_t>(c)] =
          st.baseflowLoad;
    }
    if (groundwaterActive && ts.groundwaterConcentration != nullptr) {
      ts.groundwaterConcentration[r][c] = st.groundwater;
    }
    if (st.badLayer > 0 && out.soluteColumn == 0) {
      out.soluteColumn = c;
      out.soluteLayer = st.badLayer;
      out.soluteTracer = static_cast<int32_t>(t);
    }
  }

  // Profile integrals.
  g.sb1[r][c] = result.meanTheta;
  g.meanSuction[r][c] = result.meanSuction;
  g.sb2[r][c] = result.profileWater;
  g.root[r][c] = result.rootDepth * 1000;
  // The ratio of real to potential transpiration that drives irrigation by demand.
  if (g.etr2etp != nullptr && g.sbHigh != nullptr) {
    double real = 0;
    double potential = 0;
    for (int32_t l = 1; l <= L; ++l) {
      real += result.transpiration[static_cast<size_t>(l)];
      potential += std::max(0.0, in.potentialTranspiration[static_cast<size_t>(l)]) / p.subSteps;
    }
    g.etr2etp[r][c] = g.sbHigh[r][c] != nodata && g.sb1[r][c] < g.sbHigh[r][c] && potential > 0 ? real / potential
                                                                                                : 1.0;
  }

  // The column back into its stacks.
  const soil_column::SoilColumn& col = work.cell.column;
  std::copy_n(state.theta.data() + 1, layers, g.theta[r][c] + 1);
  std::copy_n(result.heads.data() + 1, layers, g.hydraulic[r][c] + 1);
  std::copy_n(col.q.data() + 1, layers, g.qDown[r][c] + 1);
  g.level[r][c] = state.level;
  g.distance[r][c] = state.tableDistance;
  g.inLevel[r][c] = state.thetaInLevel;
  if (heatOn) {
    // With heat transfer level 0 of "q_down" keeps the flux through the surface for the next start.
    g.qDown[r][c][0] = col.q[0];
    std::copy_n(state.temperature.data() + 1, layers, g.soilTemperature[r][c] + 1);
    std::copy_n(state.unfrozen.data() + 1, layers, g.unfrozen[r][c] + 1);
    if (g.thawDepth != nullptr) g.thawDepth[r][c] = result.thawDepth;
    if (g.frozenInGroundwater != nullptr) g.frozenInGroundwater[r][c] = result.frozenBelowTable;
    if (result.heatFailures > 0) {
      NoteHeatFailure(out.heat, c, result.heatFailures, work.cell.heat, state.theta.data(), heat.airTemperature);
    }
    // The colmation of the first groundwater layer follows the lowest soil layer.
    if (colmationFrozen != nullptr && colmationUnfrozen != nullptr && gwColmation != nullptr) {
      gwColmation[r][c] = result.lowestFrozen ? colmationFrozen[r][c] : colmationUnfrozen[r][c];
    }
  }
  if (snowOn) SnowLayersBack(work, r, c);
  // The balance limited over a single snow layer goes back to the snow model's grid.
  if (snowOn && heat.energyBalanceOn && heat.energyBalance != -9999)
    energyBalance[r][c] = result.energyBalance;

  if (!controlCell) return;
  // The rows of the control cell's detail files; a full buffer waits for the end of the pass.
  using unsatzon_kernels::ControlPointFile;
  if (ControlPointBuffer* other = SoilPassControlBuffer(ControlPointFile::kOtherData);
      other != nullptr && !other->Full()) {
    double* v = other->AppendRow(date.year, date.month, date.day, date.hour);
    const double fields[] = {result.direct,       result.interflow,  result.baseflow,
                             result.infiltration, result.riverIn,    result.riverOut,
                             result.recharge,     result.uprise,     result.percolation,
                             result.macropore,    result.drainage,   p.pond ? state.pond : 0.0,
                             result.excess,       col.tableDistance, static_cast<double>(col.g),
                             result.rootDepth,    value(albedo),     value(evaporationResistance)};
    v[0] = 0;
    for (size_t i = 0; i < std::size(fields); ++i) v[i + 1] = fields[i];
    for (int32_t l = 1; l <= L; ++l) {
      double* layer = v + 18 + 6 * (l - 1);
      layer[1] = value(leafAreaGrids[l]);
      layer[2] = value(coverageGrids[l]);
      layer[3] = value(canopyResistanceGrids[l]);
      layer[4] = value(interceptionResistanceGrids[l]);
      layer[5] = value(rootDepthGrids[l]);
      layer[6] = value(roughnessGrids[l]);
    }
  }
  if (ControlPointBuffer* etr = SoilPassControlBuffer(ControlPointFile::kEtr);
      etr != nullptr && !etr->Full()) {
    double* v = etr->AppendRow(date.year, date.month, date.day, date.hour);
    for (int32_t k = 0; k <= n; ++k) v[k] = result.layerTranspiration[k];
  }
  if (ControlPointBuffer* lateral = SoilPassControlBuffer(ControlPointFile::kInterflow);
      lateral != nullptr && !lateral->Full()) {
    double* v = lateral->AppendRow(date.year, date.month, date.day, date.hour);
    v[0] = 0;
    for (int32_t k = 1; k <= n; ++k) v[k] = result.layerInterflow[k];
  }
}

void unsatzonmodellklasse::SnowLayersBack(SoilColumnWorkspace& work, int32_t r, int32_t c) {
  const SoilColumnGrids& g = soilGrids_;
  const soil_column::SoilCellState& state = work.state;
  const soil_column::SoilColumn& col = work.cell.column;
  const heat_column::HeatColumn& hc = work.cell.heat;
  const int32_t N = work.cell.N;
  double frozen = 0;
  double liquid = 0;
  for (int32_t level = 1; level <= N; ++level) {
    const size_t l = static_cast<size_t>(level);
    const int32_t j = level - N;
    const bool present = j >= col.top;
    g.snowSolid[r][c][level] = state.snowFrozen[l];
    g.snowLiquid[r][c][level] = state.snowLiquid[l];
    g.snowThickness[r][c][level] = state.snowThickness[l];
    g.snowDensity[r][c][level] = state.snowDensity[l];
    g.snowTheta[r][c][level] = state.snowTheta[l];
    g.snowTemperature[r][c][level] = present ? hc.T[j] : snow_layer_column::kAbsent;
    // The present layers stand on the soil surface by their thicknesses; an absent one keeps its
    // height.
    if (present) {
      g.snowHeights[r][c][level] = col.h[j];
      const double ice = 1 - (1 - hc.u[j]) * dSEeffectiveness;
      const double suction = snowHydraulics_.SuctionFromTheta(level, ice * state.snowTheta[l]);
      g.snowHeads[r][c][level] = (col.h[j - 1] + col.h[j]) / 2 - suction;
      g.snowFlux[r][c][level] = col.q[j];
    } else {
      g.snowHeads[r][c][level] = snow_layer_column::kAbsent;
      g.snowFlux[r][c][level] = 0;
    }
    frozen += state.snowFrozen[l];
    liquid += state.snowLiquid[l];
  }
  const bool any = col.top < 1;
  g.snowSolid[r][c][0] = frozen;
  // Level 0 of the liquid water keeps what the layers released in the last internal step: it enters
  // the column in the next sub-step.
  g.snowLiquid[r][c][0] = work.outputs.snowReleased;
  g.snowHeights[r][c][0] = any ? col.h[col.top - 1] : g.snowHeights[r][c][0];
  g.snowFlux[r][c][0] = any ? col.q[col.top - 1] : 0.0;
  g.snowUpper[r][c] = col.top + N;
  // The snow model's storages follow the layers.
  const double before = snowStorageTotal != nullptr ? snowStorageTotal[r][c] : 0.0;
  if (meltFromSnowcover != nullptr) meltFromSnowcover[r][c] = std::max(0.0, before - frozen - liquid);
  if (snowStorageSolidLink != nullptr) snowStorageSolidLink[r][c] = frozen;
  if (snowStorageLiquid != nullptr) snowStorageLiquid[r][c] = liquid;
  if (snowStorageTotal != nullptr) snowStorageTotal[r][c] = frozen + liquid;
}

// Unsaturated zone: the soil column of every cell in a sub-step. Per cell the sub-step is split into
// internal steps; each brings the water of the surface into the column (input water, runoff over
// snow, the pond and the silting-up storage), lets the macropores, the roots and the soil surface
// take and give water, runs the column's iteration with baseflow and table movement, and adds the
// results to the output grids. Heat transfer, layered snow, solutes and the dumps of columns are not
// computed here yet.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include "common/fatal.h"
#include "common/parallel_error_carrier.h"
#include "framework/diagstream.h"
#include "framework/model_types.h"
#include "framework/row_loop.h"
#include "parallel/communicator.h"
#include "tables/irrigation_table_entry.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/root_water.h"
#include "unsatzone/soil_column.h"
#include "unsatzone/unsatzonmodellklasse.h"

// The arrays of one thread, made when the thread enters the loop and used for every cell it takes.
struct SoilColumnWorkspace {
  SoilColumnWorkspace(int32_t layers, int32_t landuseLayers) {
    column.Resize(layers);
    const size_t size = static_cast<size_t>(layers) + 2;
    for (std::vector<double>* v : {&theta, &thetaLim, &weight, &transpirationRate, &evaporationRate,
                                   &macroInflow, &heads, &layerTranspiration, &layerInterflow}) {
      v->assign(size, 0);
    }
    const size_t uses = static_cast<size_t>(landuseLayers) + 1;
    remaining.assign(uses, 0);
    actual.assign(uses, 0);
    actualSum.assign(uses, 0);
  }
  soil_column::SoilColumn column;
  std::vector<double> theta, thetaLim, weight, transpirationRate, evaporationRate, macroInflow, heads;
  // At the control cell, summed over the internal steps (mm): the transpiration taken from each
  // layer (index 0: the soil evaporation from layer 1) and each layer's interflow.
  std::vector<double> layerTranspiration, layerInterflow;
  std::vector<double> remaining, actual, actualSum;  // per land-use layer 1..L, mm
  riverflow_table_entry record{};                    // the cell's share of its river's record
};

namespace {

constexpr double kSnowRunoffThreshold = 10.0;  // mm of solid snow above which part of the input runs off
constexpr double kLakePondLimit = 1.0;         // mm of pond from which a lake cell has no macropores

}  // namespace

void unsatzonmodellklasse::PrepareSoilColumns() {
  if (soilColumnsPrepared_) return;
  if (input_water == nullptr) input_water = gridList[RequireGrid("precipitation")].grid;
  const auto optional = [&](const char* identifier) -> double** {
    const int32_t index = FindGrid(identifier, true);
    return index > 0 ? gridList[index].grid : nullptr;
  };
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

void unsatzonmodellklasse::SoilColumnPass(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                          int64_t year, int32_t subStep, int32_t firstLoopRow) {
  if (flowControl == 0) return;
  PrepareSoilColumns();
  soilColumnFirstRow_ = firstLoopRow;
  const size_t rows = static_cast<size_t>(std::max(0, lastRow - firstLoopRow + 1));
  soilColumnRows_.resize(rows);
  for (SoilColumnRowResult& row : soilColumnRows_) {
    row.log.clear();
    row.exchange.assign(static_cast<size_t>(zoneCount) + 1, 0);
  }
  soilColumnErrors_ = std::make_unique<ParallelErrorCarrier>();
#pragma omp parallel if (RowLoopInThreads(firstLoopRow, lastRow))
  CalcSoilColumns(minute, hour, day, month, year, subStep, firstLoopRow);
  soilColumnErrors_->Rethrow();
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

void unsatzonmodellklasse::CalcSoilColumns(int64_t minute, int64_t hour, int64_t day, int64_t month,
                                           int64_t year, int32_t subStep, int32_t firstLoopRow) {
  const SoilColumnDate date{minute, hour, day, month, year, subStep};
  SoilColumnWorkspace work(n_soil_layers, n_landuse_layers);
  ParallelErrorCarrier& errors = *soilColumnErrors_;
  const int32_t last = lastRow;
  // Rows one at a time to whichever thread is free: a column's internal steps vary with its wetness,
  // so rows of equal cells differ several times in work, and fixed chunks leave threads waiting at
  // the end of the pass. Each row writes only its own cells and result, so the order is free.
#pragma omp for schedule(dynamic, 1)
  for (int32_t r = firstLoopRow; r <= last; ++r) {
    errors.Run([&] { SoilColumnRow(work, r, date, soilColumnRows_[static_cast<size_t>(r - firstLoopRow)]); });
  }
}

void unsatzonmodellklasse::SoilColumnRow(SoilColumnWorkspace& work, int32_t r, const SoilColumnDate& date,
                                         SoilColumnRowResult& out) {
  const bool ghost = r < firstRow;
  for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
    if (zoneGrid[r][c] == nodata) continue;
    if (!ghost && mpiRegions != nullptr && mpiRegions[r][c] != rank) continue;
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

  const int32_t n = n_soil_layers;
  const int32_t z = zoneLookup[static_cast<int32_t>(zoneGrid[r][c])];
  const soil_table_entry& soil = soilTable[static_cast<int32_t>(soilTypes[r][c])];
  const SoilColumnGrids& g = soilGrids_;
  double*** thetaStack = g.theta;
  double** level = g.level;
  double** distance = g.distance;
  double** inLevel = g.inLevel;
  double** baseflowGrid = g.baseflow;
  double** ponding = g.ponding;
  double** drainageFlowGrid = g.drainageFlow;
  double** irrigationGrid = g.irrigation;
  double** directflow = g.directflow;
  double** interflow = g.interflow;
  double** macropore = g.macropore;
  double** recharge = g.recharge;
  double** percolation = g.percolation;
  double** uprise = g.uprise;
  double** excess = g.excess;
  double** infiltration = g.infiltration;
  double** riverIn = g.riverIn;
  double** riverOut = g.riverOut;
  for (double** grid : {drainageFlowGrid, riverIn, riverOut, directflow, interflow, macropore, recharge,
                        percolation, uprise, excess, infiltration}) {
    if (grid != nullptr) grid[r][c] = 0;
  }
  // Irrigation water from groundwater is booked where the cell's irrigation takes it from there.
  bool irrigationFromGroundwater = false;
  if (irrigationGrid != nullptr && irrigationCodes != nullptr && irrigationCodes[r][c] != nodata) {
    irrigationFromGroundwater = irrigationTable[static_cast<int32_t>(irrigationCodes[r][c])].origin == 1;
    if (irrigationFromGroundwater) irrigationGrid[r][c] = 0;
  }

  // The column.
  soil_column::SoilColumn& col = work.column;
  col.Load(soil, g.geodetic[r][c][0]);
  double* theta = work.theta.data();
  for (int32_t k = 1; k <= n; ++k) theta[k] = thetaStack[r][c][k];
  col.g = soil_column::GroundwaterLayerOf(level[r][c], n);
  col.tableDistance = distance[r][c];
  double thetaInLevel = inLevel[r][c];

  soil_column::ColumnSettings s;
  s.soil = &soil;
  s.maxError = max_error;
  s.maxIterations = max_iterations;
  s.channelDensity = channel_density[static_cast<size_t>(z)];
  s.tanBeta = value(g.tangent);
  s.cellSize = cellsize;
  if (g.drainageLevel != nullptr) {
    s.drainageLayer = static_cast<int32_t>(g.drainageLevel[r][c]);
    s.drainDistance = value(drainageDistance);
  }
  s.ksatClay = ksat_clay;
  s.permafrostDepth = permafrostThawDepth != nullptr && permafrostThawDepth[r][c] > nodata
                          ? permafrostThawDepth[r][c]
                          : -9999;
  s.ksatPermafrost = ksat_permafrost;
  s.groundwaterActive = groundwaterActive;
  s.externalTable = externalGroundwaterTable;
  s.surfaceWaterInteraction = surface_water_interaction;
  const bool lakeCell = lakeCodes != nullptr && lakeCodes[r][c] != nodata;
  const double pondNow = ponding != nullptr ? value(ponding) : 0.0;
  const bool lakeBlocks = lake_use != 0 && (lake_ini_method != 1 || (lakeCell && pondNow >= kLakePondLimit));

  // The river of the cell: its record, shared evenly among the river cells of the subbasin.
  soil_column::RiverCell river;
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
      if (soilColumnRiverTable != nullptr) {
        const double share = std::max(1.0, riverCellsPerPosition_[static_cast<size_t>(position)]);
        work.record = soilColumnRiverTable[position];
        // Flow and speed by the same share keep the water depth; what is left of the flow is the
        // cell's share of the sub-step, whatever the order in which the cells are computed.
        work.record.flowm3s /= share;
        work.record.speed /= share;
        work.record.exchange = 0;
        river.record = &work.record;
      }
    }
    s.river = &river;
  }

  // Internal steps.
  const int32_t nsub = std::max(1, subSteps);
  const double T = interval / nsub * 60;
  const double water = std::max(0.0, value(input_water));
  int32_t N = 1;
  if (methode == 3) {
    double t = T;
    const int32_t deepest = std::max(1, col.g - 1);
    for (int32_t k = 1; k <= deepest; ++k) {
      const int32_t l = std::min(k, soil.layers_total);
      const double kr = water != 0 ? 1.0 : soil.RelConductivity(l, theta[k], 1.0, -1, -1);
      const double passage = col.dz[k] / (kr * col.ksat[k]);
      // A layer that conducts nothing or without limit sets no step.
      if (kr > 0 && passage > 0 && std::isfinite(passage)) t = std::min(t, passage);
    }
    const double steps = std::ceil(T / std::max(t, dParameterMinStep));
    N = steps >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                     : std::max(1, static_cast<int32_t>(steps));
  }
  const double dt = T / N;
  const double dtMm = dt * 1000;

  const int32_t L = n_landuse_layers;
  int32_t lastValidUse = 0;
  for (int32_t l = 1; l <= L; ++l) {
    if (landuseGrids[l][r][c] != nodata) lastValidUse = l;
  }
  double rootDepth = 0;
  for (int32_t l = 1; l <= L; ++l) {
    if (landuseGrids[l][r][c] != nodata) rootDepth = std::max(rootDepth, value(rootDepthGrids[l]));
  }
  const bool pond = maxPondingStorage != nullptr && ponding != nullptr && maxPondingStorage[r][c] > 0;
  const double pondMax = pond ? maxPondingStorage[r][c] : 0;
  const double siltingUp = siltingUpRunoff != nullptr ? std::max(0.0, value(siltingUpRunoff)) : 0.0;
  int32_t clay = 0;
  if (clayDepth != nullptr && clayDepth[r][c] > 0) {
    double depth = 0;
    clay = n;
    for (int32_t k = 1; k <= n; ++k) {
      depth += col.dz[k];
      if (depth >= clayDepth[r][c]) {
        clay = k;
        break;
      }
    }
  }
  s.clayLayer = clay;
  const root_water::MacroporeParameters macro = root_water::MacroporesOf(soil);
  const bool macropores = !lakeBlocks;
  const double snowFraction = SnowRunoff_fraction[static_cast<size_t>(z)];
  const bool snowRunoff = snowStorageSolid != nullptr && snowStorageSolid[r][c] > kSnowRunoffThreshold;
  const double gridBaseflow = (groundwaterActive || externalGroundwaterTable ? value(baseflowGrid) : 0.0);
  for (int32_t l = 1; l <= L; ++l) work.actualSum[l] = 0;
  // The control cell's detail rows: only the thread that computes it touches its buffers.
  const bool controlCell =
      r == control_row && c == control_column && r >= firstRow && !controlPointBuffers.empty();
  if (controlCell) {
    std::fill(work.layerTranspiration.begin(), work.layerTranspiration.end(), 0.0);
    std::fill(work.layerInterflow.begin(), work.layerInterflow.end(), 0.0);
  }

  double sumBaseflow = 0;
  double sumDirect = 0;
  double sumInterflow = 0;
  double sumDrainage = 0;
  double sumMacro = 0;
  double sumRecharge = 0;
  double sumPercolation = 0;
  double sumUprise = 0;
  double sumEvaporation = 0;
  double sumIrrigation = 0;
  double sumExcess = 0;
  double sumInfiltration = 0;
  double sumRiverIn = 0;
  double sumRiverOut = 0;
  double pondStorage = pondNow;
  for (int32_t step = 1; step <= N; ++step) {
    for (int32_t l = 1; l <= L; ++l) {
      work.remaining[l] = std::max(0.0, value(potentialTranspiration[l])) / nsub / N;
      work.actual[l] = 0;
    }
    const double potentialEvap = std::max(0.0, value(potentialEvaporation)) / nsub / N;
    double W = water / nsub / N;
    const double S = siltingUp / N;
    std::fill(col.rootExtraction.begin(), col.rootExtraction.end(), 0.0);
    std::fill(col.evaporationExtraction.begin(), col.evaporationExtraction.end(), 0.0);
    std::fill(work.macroInflow.begin(), work.macroInflow.end(), 0.0);

    // Runoff over a snow cover.
    double snowRunoffMm = 0;
    if (snowRunoff && W > 0) {
      snowRunoffMm = W * snowFraction;
      W -= snowRunoffMm;
    }
    // Surface water: the pond or the silting-up storage covers the transpiration first.
    double directSilting = 0;
    if (!pond) {
      if (siltingUpIsSurfaceStorage) {
        W += root_water::CoverTranspirationFromSurface(S, work.remaining.data(), work.actual.data(), L);
      } else {
        directSilting = S;
      }
    } else {
      const double P = snowRunoffMm + pondStorage + S;
      snowRunoffMm = 0;
      W += root_water::CoverTranspirationFromSurface(P, work.remaining.data(), work.actual.data(), L);
      pondStorage = W;
    }
    const double pondOffered = W;
    double surfaceRate = W / dtMm;
    double macroMm = 0;
    if (macropores) {
      macroMm = root_water::MacroporeInfiltration(macro, surfaceRate, col.dz.data(), col.thetaSat.data(),
                                                  theta, n, dtMm, work.macroInflow.data());
    }
    W = surfaceRate * dtMm;

    // Roots and soil evaporation of each land-use layer.
    double evaporationMm = 0;
    int32_t evaporationLayer = 0;
    for (int32_t l = 1; l <= L; ++l) {
      if (landuseGrids[l][r][c] == nodata) continue;
      const landuse_table_entry& use = landuseTable[static_cast<int32_t>(landuseGrids[l][r][c])];
      for (int32_t k = 1; k <= n; ++k) {
        const int32_t sl = std::min(k, soil.layers_total);
        work.thetaLim[k] = root_water::DryStressTheta(soil.ThetaFromSuction(sl, use.HReduDry(), -1, -1),
                                                      col.thetaRes[k], col.thetaSat[k]);
      }
      root_water::RootInputs in;
      in.rootDepth = value(rootDepthGrids[l]);
      in.rootDist = use.RootDist();
      in.limitReduWet = use.LimitReduWet();
      in.tReduWet = use.TReduWet();
      in.coverage = std::clamp(value(coverageGrids[l]), 0.0, 1.0);
      in.transpiration = work.remaining[l] / dtMm;
      in.evaporation = l == lastValidUse ? potentialEvap / dtMm : 0.0;
      in.evapMaxDepth = soil.EvapMaxDepth;
      root_water::RootColumn rc;
      rc.n = n;
      rc.g = col.g;
      rc.dz = col.dz.data();
      rc.thetaSat = col.thetaSat.data();
      rc.thetaRes = col.thetaRes.data();
      rc.thetaLim = work.thetaLim.data();
      rc.thetaFc = col.thetaFc.data();
      rc.theta = theta;
      rc.weight = work.weight.data();
      rc.transpirationRate = work.transpirationRate.data();
      rc.evaporationRate = work.evaporationRate.data();
      const root_water::RootResult taken = root_water::RootWaterUptake(in, rc, dt, col.rootExtraction.data(),
                                                                       col.evaporationExtraction.data());
      work.actual[l] += taken.transpiration * dtMm;
      evaporationMm += taken.evaporation * dtMm;
      evaporationLayer = std::max(evaporationLayer, taken.evaporationLayer);
    }
    col.evaporationLayer = evaporationLayer;

    // Baseflow, the iteration, the table and the recharge.
    soil_column::StepInputs in;
    in.water = W;
    in.reductionFactor = qb_reduction_factor[static_cast<size_t>(z)];
    in.kelsqlat = kelsqlat[static_cast<size_t>(z)];
    in.subSteps = nsub;
    in.internalSteps = N;
    in.baseflowRate = gridBaseflow;
    const soil_column::StepResult result = soil_column::InternalStep(s, col, theta, thetaInLevel, in, dt);
    if (col.iterations > 100 && rank == 0) {
      char line[160];
      std::snprintf(line, sizeof line, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n",
                    static_cast<int>(date.day), static_cast<int>(date.month), static_cast<int>(date.hour), r,
                    c, col.iterations, col.lastError);
      out.log.emplace_back(line);
    }
    // The exchange of the sub-step is its mean rate: each internal step adds its share.
    if (river.record != nullptr) {
      out.exchange[static_cast<size_t>(zoneLookup[static_cast<int32_t>(value(riverLinkGrid_))])] +=
          col.riverInfiltrationRate * cellsize * cellsize / N;
    }

    // The surface: infiltration excess, the pond and the direct runoff.
    const double returnMm = result.directRunoff - result.infiltrationExcess;
    double infiltrationExcess = result.infiltrationExcess + snowRunoffMm;
    double direct = infiltrationExcess + returnMm + directSilting;
    if (pond) {
      infiltrationExcess = std::max(0.0, infiltrationExcess - (pondOffered - macroMm));
      // What stays at the surface forms the pond; above its maximum it runs off.
      pondStorage = result.infiltrationExcess + returnMm;
      direct = 0;
      if (pondStorage > pondMax) {
        direct = pondStorage - pondMax;
        pondStorage = pondMax;
      }
    }
    // The drains' water leaves through the drains only; the other lateral outflow is interflow.
    const double drainMm = s.drainageLayer >= 1 && s.drainageLayer <= n
                               ? std::min(result.drainage, col.lateral[s.drainageLayer] * dtMm)
                               : 0.0;
    sumDirect += direct;
    sumInterflow += result.lateral - drainMm;
    sumDrainage += drainMm;
    sumMacro += macroMm;
    const double baseflowMm = result.baseflow - returnMm;
    sumBaseflow += baseflowMm;
    sumRecharge += result.recharge;
    sumPercolation += std::max(result.recharge, 0.0);
    sumUprise += std::min(result.recharge, 0.0);
    sumEvaporation += evaporationMm;
    if (irrigationFromGroundwater && baseflowMm <= 0) sumIrrigation -= baseflowMm;
    sumExcess += infiltrationExcess;
    sumInfiltration += result.infiltration;
    sumRiverIn += col.riverInfiltrationRate * dtMm;
    sumRiverOut += col.riverExfiltrationRate * dtMm;
    for (int32_t l = 1; l <= L; ++l) work.actualSum[l] += work.actual[l];
    if (controlCell) {
      work.layerTranspiration[0] += col.evaporationExtraction[1] * dtMm;
      for (int32_t k = 1; k <= n; ++k) {
        work.layerTranspiration[k] += col.rootExtraction[k] * dtMm;
        work.layerInterflow[k] += col.lateral[k] * dtMm;
      }
      if (s.drainageLayer >= 1 && s.drainageLayer <= n) work.layerInterflow[s.drainageLayer] -= drainMm;
    }
  }

  // Results of the sub-step.
  if (drainageFlowGrid != nullptr) drainageFlowGrid[r][c] = sumDrainage;
  if (riverIn != nullptr) riverIn[r][c] = sumRiverIn;
  if (riverOut != nullptr) riverOut[r][c] = sumRiverOut;
  directflow[r][c] = sumDirect;
  interflow[r][c] = sumInterflow;
  macropore[r][c] = sumMacro;
  recharge[r][c] = sumRecharge;
  percolation[r][c] = sumPercolation;
  uprise[r][c] = sumUprise;
  excess[r][c] = sumExcess;
  infiltration[r][c] = sumInfiltration;
  if (irrigationFromGroundwater) irrigationGrid[r][c] = sumIrrigation;
  // Layer 0 holds the evapotranspiration of the whole cell: every land-use layer and the soil.
  double transpired = 0;
  for (int32_t l = 1; l <= L; ++l) {
    double& real = realTranspiration[l][r][c];
    real = (real != nodata ? real : 0.0) + work.actualSum[l];
    transpired += work.actualSum[l];
  }
  double& total = realTranspiration[0][r][c];
  total = (total != nodata ? total : 0.0) + transpired + sumEvaporation;
  realEvaporation[r][c] = (realEvaporation[r][c] != nodata ? realEvaporation[r][c] : 0.0) + sumEvaporation;
  baseflowGrid[r][c] = sumBaseflow;
  if (pond) ponding[r][c] = pondStorage;
  if (g.substeps != nullptr) g.substeps[r][c] = N;

  // Profile integrals.
  double** sb1 = g.sb1;
  double** sb2 = g.sb2;
  double** root = g.root;
  double** meanSuction = g.meanSuction;
  const double* dz = col.dz.data();
  const double* sat = col.thetaSat.data();
  if (rootDepth > 0) {
    sb1[r][c] = soil_column::IntegrateProfile(dz, theta, sat, n, 1, 0, rootDepth, nodata) / rootDepth;
    const double relative = soil_column::IntegrateProfile(dz, theta, sat, n, 2, 0, rootDepth, nodata);
    meanSuction[r][c] = soil.SuctionFromTheta(1, relative, -1, -1);
  } else {
    sb1[r][c] = theta[1];
    meanSuction[r][c] = nodata;
  }
  sb2[r][c] =
      soil_column::IntegrateProfile(dz, theta, sat, n, 1, 0, soil_column::kWholeProfile, nodata) * 1000;
  root[r][c] = rootDepth * 1000;
  // The ratio of real to potential transpiration that drives irrigation by demand.
  if (g.etr2etp != nullptr && g.sbHigh != nullptr) {
    double real = 0;
    double potential = 0;
    for (int32_t l = 1; l <= L; ++l) {
      real += work.actualSum[l];
      potential += std::max(0.0, value(potentialTranspiration[l])) / nsub;
    }
    g.etr2etp[r][c] =
        g.sbHigh[r][c] != nodata && sb1[r][c] < g.sbHigh[r][c] && potential > 0 ? real / potential : 1.0;
  }

  // The column back into its stacks.
  for (int32_t k = 1; k <= n; ++k) thetaStack[r][c][k] = theta[k];
  soil_column::HydraulicHeads(soil, col.h.data(), theta, n, work.heads.data());
  for (int32_t k = 1; k <= n; ++k) {
    g.hydraulic[r][c][k] = work.heads[k];
    g.qDown[r][c][k] = col.q[k];
  }
  level[r][c] = col.g;
  distance[r][c] = col.tableDistance;
  inLevel[r][c] = thetaInLevel;

  if (!controlCell) return;
  // The rows of the control cell's detail files; a full buffer waits for the end of the pass.
  using unsatzon_kernels::ControlPointFile;
  if (ControlPointBuffer* other = ControlPointBufferOf(ControlPointFile::kOtherData);
      other != nullptr && !other->Full()) {
    double* v = other->AppendRow(date.year, date.month, date.day, date.hour);
    const double fields[] = {sumDirect,       sumInterflow,      sumBaseflow,
                             sumInfiltration, sumRiverIn,        sumRiverOut,
                             sumRecharge,     sumUprise,         sumPercolation,
                             sumMacro,        sumDrainage,       pond ? pondStorage : 0.0,
                             sumExcess,       col.tableDistance, static_cast<double>(col.g),
                             rootDepth,       value(albedo),     value(evaporationResistance)};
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
  if (ControlPointBuffer* etr = ControlPointBufferOf(ControlPointFile::kEtr);
      etr != nullptr && !etr->Full()) {
    double* v = etr->AppendRow(date.year, date.month, date.day, date.hour);
    for (int32_t k = 0; k <= n; ++k) v[k] = work.layerTranspiration[k];
  }
  if (ControlPointBuffer* lateral = ControlPointBufferOf(ControlPointFile::kInterflow);
      lateral != nullptr && !lateral->Full()) {
    double* v = lateral->AppendRow(date.year, date.month, date.day, date.hour);
    v[0] = 0;
    for (int32_t k = 1; k <= n; ++k) v[k] = work.layerInterflow[k];
  }
}

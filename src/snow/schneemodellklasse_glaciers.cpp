// Snow model: the glaciers of fixed extent (section "ice_firn": melt factors, glacier storages,
// statistics, subbasin records and melt grids), the permafrost counters with the section
// "permafrost", and the melt of a glacier cell in the step.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/fatal.h"
#include "common/string_helpers.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "framework/diagstream.h"
#include "gridio/zonalstatistic.h"
#include "parallel/communicator.h"
#include "snow/dynamic_glacier_kernels.h"
#include "snow/glacier_melt_kernels.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_step_kernels.h"

namespace {

// Reads the glacier and permafrost settings from the control file, builds the statistics, grids
// and subbasin records that depend on them, and melts one glacier cell at a time in the step. The
// glacier section has to be read first, because the method number, the glacier grid, the output
// names and the initial outflows found there feed all later glacier setup. The method number then
// decides between a fixed extent and the dynamic model, which takes other grids, further rows and
// further statistics. In the step, a cell's inputs go through a kernel, and its results are spread
// over the snow grids and the two melt grids made during setup.
bool KnownGlacierMethod(int32_t method) {
  return method == 1 || method == 2 || method == 11 || method == 12 || method == 13;
}

}  // namespace

// Leaves the handle in the member controlFile, where FindSection and the reading methods expect
// it. The caller has to close it again, as SetUpGlaciers and SetUpPermafrost do once their section
// is read.
void schneemodellklasse::OpenControlFileAgain() {
  controlFile = std::fopen(controlFileName.c_str(), "rt");
  if (controlFile == nullptr) throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
}

// Reading the section comes first because everything below uses its results: the statistic names,
// the albedo limits, the method number and the glacier grid that CountGlacierSubbasins walks
// through.
void schneemodellklasse::SetUpGlaciers(statistics_registry_entry* registry, int32_t registryCapacity) {
  OpenControlFileAgain();
  FindSection("[ice_firn]", true);
  ReadGlacierSection();
  CloseFileOrFail(controlFile, diag, controlFileName, "cannot close ");

  statistics[kFirnAreaStatistic] = MakeSubbasinStatistic(statisticNames[kFirnAreaStatistic], 5,
                                                         "glacier_melt_from_firn_areas__", registry, registryCapacity);
  statistics[kIceAreaStatistic] = MakeSubbasinStatistic(statisticNames[kIceAreaStatistic], 5,
                                                        "glacier_melt_from_ice_areas__", registry, registryCapacity);
  statistics[kSnowOnIceStatistic] = MakeSubbasinStatistic(statisticNames[kSnowOnIceStatistic], 5,
                                                          "snow_melt_from_ice_areas__", registry, registryCapacity);
  statistics[kGlacierTotalStatistic] = MakeSubbasinStatistic(
      statisticNames[kGlacierTotalStatistic], 5, "glacier_melt_total(firn+ice)__", registry, registryCapacity);
  // The water in the three glacier storages of every subbasin, every step while the glacier runoff
  // is written.
  const GridName& runoff = statisticNames[kGlacierTotalStatistic];
  // The store statistic has no row of its own in the control file. Its name and code are derived
  // from the runoff statistic, so this must stay behind ReadGlacierSection and ahead of the call
  // that uses the derived name.
  statisticNames[kGlacierStoreStatistic] =
      GridName{TaggedFileName(runoff.file, "_store"), zonalstatistic::StoreCode(runoff.code)};
  statistics[kGlacierStoreStatistic] =
      MakeSubbasinStatistic(statisticNames[kGlacierStoreStatistic], 5,
                            "water in the glacier storages (ice, firn, snow on ice)__", registry, registryCapacity);
  // The snow outside the glaciers is a statistic of the dynamic glaciers only.
  const GridName& without = statisticNames[kWithoutGlaciersStatistic];
  const bool dynamic = dynamic_glacier::IsDynamic(glacierMethod);
  statistics[kWithoutGlaciersStatistic] =
      MakeStatistic(dynamic ? without.file : "", dynamic ? without.code : 0, 3,
                    "snow_storage_in_mm_WITHOUT_GLACIERS_", name, registry, registryCapacity);
  // Turns the limits into a mean and a half range, so that mean minus amplitude gives the minimum
  // and mean plus amplitude the maximum. Limits of 0.4 and 0.8 give an amplitude of 0.2 and a mean
  // of 0.6.
  AsnowAmplitude = (Asnow_max - Asnow_min) * 0.5;
  AsnowMean = Asnow_min + AsnowAmplitude;
  AiceAmplitude = (Aice_max - Aice_min) * 0.5;
  AiceMean = Aice_min + AiceAmplitude;
  CountGlacierSubbasins();
  if (dynamic) {
    statistics[kFirnStatistic] = MakeSubbasinStatistic(statisticNames[kFirnStatistic], 4,
                                                       "WE_in_firn_[mm_per_subbasin]", registry, registryCapacity);
    statistics[kMassBalanceStatistic] =
        MakeSubbasinStatistic(statisticNames[kMassBalanceStatistic], 5, "glacier_mass_balance_[mm_per_subbasin]",
                              registry, registryCapacity);
    statistics[kMassBalanceGlacierStatistic] =
        MakeSubbasinStatistic(statisticNames[kMassBalanceGlacierStatistic], 5,
                              "glacier_mass_balance_[mm_GlacierPartOfSubbasin]", registry, registryCapacity);
  }
}

// The rows are taken from the open file one after another, so the order of the calls below is the
// order of the rows in the section. Adding, dropping or swapping a call shifts every value behind
// it.
void schneemodellklasse::ReadGlacierSection() {
  std::string rest;
  ReadValue(controlFile, "%d", &glacierMethod, "Glacier-Method for ", rest);
  if (!KnownGlacierMethod(glacierMethod)) {
    throw Fatal(diag, error_code::kGlacierConfiguration, "\n-----------Fatal Error:----------\n",
                "Method for glacier melt must be 1(resp 11 for dynamic model; t-index)\n",
                " or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or 13 (dynamic glaciers "
                "with T-Index for ice and firn and the melt method used for snow as in the snow model)");
  }
  // Debris is optional: an index of 0 or less counts as not found and leaves the pointer null,
  // which GlacierMeltOfCell turns into nodata for the cell.
  const int32_t debris = FindGrid("debris_on_glaciers", true);
  debrisGrid = debris > 0 ? gridList[debris].grid : nullptr;
  if (dynamic_glacier::IsDynamic(glacierMethod)) {
    // Process 0 holds the glacier grids, the snow storages and the firn for the whole domain.
    wholeGridOnRoot = true;
    // Rows count from 1, so this band spans the complete grid. The other processes keep the band
    // they already have.
    if (rank == 0) {
      bandFirstRow = 1;
      bandLastRow = nrows;
    }
    glacierGrid = gridList[RequireGrid("GlacierizedCells")].grid;
    glacierCodeGrid = gridList[RequireGrid("GlacierCodes")].grid;
    // Process 0 checks the grids it holds whole; every process ends with what it found.
    CheckGlacierCodes();
  } else {
    glacierGrid = gridList[RequireGrid("ice_firn")].grid;
  }

  // One place for each subbasin plus position 0, so that a subbasin position can be used directly
  // as an index. All six arrays start at zero.
  const size_t positions = static_cast<size_t>(subbasinCount) + 1;
  Qice_slr = new double[positions]();
  Qfirn_slr = new double[positions]();
  Qsnow_slr = new double[positions]();
  meanIceMelt.assign(positions, 0.0);
  meanFirnMelt.assign(positions, 0.0);
  meanSnowMeltOnIce.assign(positions, 0.0);

  ReadValue(controlFile, "%lf", &DDFice, "DDFice  for ", rest);
  ReadValue(controlFile, "%lf", &DDFfirn, "DDFfirn for ", rest);
  ReadValue(controlFile, "%lf", &DDFsnow, "DDFsnow for ", rest);
  ReadValue(controlFile, "%lf", &MF, "MF  for ", rest);
  ReadValue(controlFile, "%lf", &Aice_min, "Aice_min for ", rest);
  ReadValue(controlFile, "%lf", &Aice_max, "Aice_max for ", rest);
  ReadValue(controlFile, "%lf", &Asnow_min, "Asnow_min for ", rest);
  ReadValue(controlFile, "%lf", &Asnow_max, "Asnow_max for ", rest);
  ReadValue(controlFile, "%lf", &kice_els, "kice_els for ", rest);
  ReadValue(controlFile, "%lf", &kfirn_els, "kfirn_els ", rest);
  ReadValue(controlFile, "%lf", &ksnow_els, "ksnow_els for ", rest);
  // One initial outflow for every subbasin; position 0 carries none.
  const size_t first = positions > 1 ? 1 : 0;
  ReadValue(controlFile, "%lf", &Qice_slr[first], "initial Qice_els for ", rest);
  ReadValue(controlFile, "%lf", &Qfirn_slr[first], "initial Qfirn_els ", rest);
  ReadValue(controlFile, "%lf", &Qsnow_slr[first], "initial Qsnow_els for ", rest);
  Qice_slr[0] = Qfirn_slr[0] = Qsnow_slr[0] = 0;
  // Starts at 2 because position 1 already holds the value read. With three subbasins, positions 2
  // and 3 receive copies.
  for (size_t i = 2; i < positions; ++i) {
    Qice_slr[i] = Qice_slr[1];
    Qfirn_slr[i] = Qfirn_slr[1];
    Qsnow_slr[i] = Qsnow_slr[1];
  }
  ReadOutputName(firnGridName, "name of the firn grid for ", "write code for firn grid for ");
  ReadStatisticsName(statisticNames[kFirnAreaStatistic], "name of the qfirn-statistic-file for ");
  ReadOutputName(iceGridName, "name of the ice grid for ", "write code for ice grid for ");
  ReadStatisticsName(statisticNames[kIceAreaStatistic], "name of the qice-statistic-file for ");
  GridName& total = statisticNames[kGlacierTotalStatistic];
  ReadStatisticsName(total, "name of the qglac-statistic-file for ");
  // The dynamic model has further rows of its own and leaves here, so the name derived below, and
  // its demand for a dot in the file name, concern the fixed extent only.
  if (dynamic_glacier::IsDynamic(glacierMethod)) {
    ReadDynamicGlacierRows();
    RestoreGlacierExtent();
    return;
  }
  // The snow melt on ice areas goes beside the total: qglac.txt gives qglac_qsgl_.txt.
  const size_t dot = total.file.find_last_of('.');
  if (dot == std::string::npos) {
    throw Fatal(diag, error_code::kConstructionFailed, "the name of the qglac-statistic-file for ", name, " (",
                total.file,
                ") has no \".\": the statistics file of the snow melt on ice areas is named from the part "
                "before the last \".\" and the rest (qglac.txt gives qglac_qsgl_.txt)");
  }
  GridName& snowOnIce = statisticNames[kSnowOnIceStatistic];
  // Only the last dot splits the name: qglac.v2.txt becomes qglac.v2_qsgl_.txt. The dot itself
  // belongs to the second part and is kept.
  snowOnIce.file = total.file.substr(0, dot) + "_qsgl_" + total.file.substr(dot);
  snowOnIce.code = total.code;
}

// Builds a statistic with its own copy of the subbasin table, so that several statistics can sum
// over the same subbasins without mixing their totals. The table object is given a bare pointer
// into zones; moving the record keeps that buffer in place, but resizing zones later could leave
// the pointer dangling.
schneemodellklasse::Statistic schneemodellklasse::MakeSubbasinStatistic(const GridName& statisticName,
                                                                        int32_t precision,
                                                                        const std::string& title,
                                                                        statistics_registry_entry* registry,
                                                                        int32_t capacity) {
  Statistic statistic;
  statistic.zones.assign(subbasinTable, subbasinTable + subbasinCount + 1);
  // Only the sums are cleared; the other fields of each entry stay as copied from subbasinTable.
  for (zone_table_entry& zone : statistic.zones) zone.weightSum = zone.valueSum = zone.weightedCount = 0;
  int32_t error = 0;
  // The constructor gets a local copy, so the name kept in statisticNames stays as read even if
  // the call changes its argument.
  std::string file = statisticName.file;
  statistic.table = std::make_unique<zonalstatistic>(error, diag, cellWeightGrid, nrows, ncols,
                                                     statistic.zones.data(), subbasinCount, statisticName.code,
                                                     precision, file, defaultOutputDirectory, outputListCount,
                                                     outputList, interval < 60);
  // The constructor reports failure through this variable, so it has to be tested before the table
  // is used for the header.
  if (error != 0) throw error;
  statistic.table->WriteHeader(title, name, registry, capacity);
  return statistic;
}

void schneemodellklasse::CountGlacierSubbasins() {
  // Each process counts its own cells; the row sums meet on process 0 in row order, and process 0
  // hands the records to every process.
  enum { kFlagged, kGlacier, kFree, kQuantities };
  // The order of the enum must match the order of the arguments to Add and the offsets used when
  // the totals are unpacked.
  RowOrderedSums sums;
  sums.Begin(subbasinCount + 1, kQuantities);
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    const row_extent_entry extent = rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      // Where a region map exists, a cell counts only on the process that owns it; otherwise cells
      // in overlapping extents would enter the sums more than once.
      if (mpiRegions != nullptr && mpiRegions[r][c] != rank) continue;
      const double code = subbasinGrid[r][c];
      // The code becomes an index into subbasinLookup, so it must lie between 0 and
      // highestSubbasinCode. The negated comparison also drops NaN, which a plain "code <= nodata"
      // would let through.
      if (!(code > nodata) || code < 0 || code > highestSubbasinCode) continue;
      const double value = glacierGrid[r][c];
      double g = value;
      // A cell also counts as glacierized when only the input fractions are positive, so a
      // subbasin can be flagged while its glacier fraction sum is 0.
      double flagged = value > 0 || (inputFractions.grid != nullptr && inputFractions.grid[r][c] > 0) ? 1 : 0;
      // Limits the share to 0 to 1: a value of 0.3 adds 0.3 glacier and 0.7 free, 1.5 adds 1 and
      // 0, and nodata or NaN adds 0 and 1.
      if (value > 1) g = 1;
      if (!(value > 0)) g = 0;
      sums.Add(r, subbasinLookup[static_cast<int32_t>(code)], flagged, g, 1 - g);
    }
  }
  std::vector<double> totals(static_cast<size_t>(subbasinCount + 1) * kQuantities, 0.0);
  sums.Total(totals.data(), true);
  // Every process sizes its records here, because the broadcast below fills them in place and
  // needs the same length everywhere.
  glacierSubbasins.assign(static_cast<size_t>(subbasinCount) + 1, glacier_subbasin_entry{});
  if (rank == 0) {
    for (size_t p = 0; p < glacierSubbasins.size(); ++p) {
      // The totals lie subbasin by subbasin with three quantities each, so the glacier sum of
      // position 2 is at 3 * 2 + 1 = 7.
      glacierSubbasins[p].glacierized = totals[kQuantities * p + kFlagged] > 0 ? 1 : 0;
      glacierSubbasins[p].glacier_fraction_sum = totals[kQuantities * p + kGlacier];
      glacierSubbasins[p].free_fraction_sum = totals[kQuantities * p + kFree];
    }
  }
  const parallel::Communicator& world = parallel::Communicator::World();
  world.Barrier();
  world.Broadcast(glacierSubbasins.data(), glacierSubbasins.size());
}

// Needs the grid names, the write codes and the method number, so ReadGlacierSection must have run
// before.
void schneemodellklasse::MakeGlacierGrids() {
  RegisterNew(meltFromFirn, NewGrid(firstRow, lastRow, 0), firstRow, lastRow, firnGridName.file, "melt_from_firn",
              firnGridName.code);
  RegisterNew(meltFromIce, NewGrid(firstRow, lastRow, 0), firstRow, lastRow, iceGridName.file, "melt_from_ice",
              iceGridName.code);
  // The step writes through these plain pointers, which are valid only once RegisterNew has filled
  // the two grid records.
  meltFromFirnGrid = meltFromFirn.grid;
  meltFromIceGrid = meltFromIce.grid;
  if (!dynamic_glacier::IsDynamic(glacierMethod)) return;
  MakeDynamicGlacierGrids();
  // Only process 0 builds the list, since it is the one whose band was widened to all rows.
  if (rank == 0) SetUpGlacierList();
}

// Each day counter is taken over if TakeOver finds it, and only otherwise created anew, so
// existing counts are not replaced by an empty grid. The section is read afterwards, again in the
// fixed order of its rows.
void schneemodellklasse::SetUpPermafrost(statistics_registry_entry* registry, int32_t registryCapacity) {
  if (!TakeOver(snowFreeDays, "SnowFreeDaysGrid")) {
    RegisterNew(snowFreeDays, NewGrid(firstRow, lastRow, 0), firstRow, lastRow, "", "SnowFreeDaysGrid", 0);
  }
  if (!TakeOver(snowCoverDays, "SnowCoverDaysGrid")) {
    RegisterNew(snowCoverDays, NewGrid(firstRow, lastRow, 0), firstRow, lastRow, "", "SnowCoverDaysGrid", 0);
  }
  snowFreeDaysGrid = snowFreeDays.grid;
  snowCoverDaysGrid = snowCoverDays.grid;
  thawCoefficientGrid = gridList[RequireGrid("ThawCoeffPermaFrost")].grid;
  thawDepthGrid = gridList[RequireGrid("PermafrostThawDepth")].grid;
  rootDepthGrid = gridList[RequireGrid("root_depth1")].grid;

  OpenControlFileAgain();
  FindSection("[permafrost]", true);
  std::string rest;
  ReadValue(controlFile, "%d", &permafrostMethod, "Permafrost-Method for ", rest);
  if (permafrostMethod != 1) {
    throw Fatal(diag, error_code::kGlacierConfiguration, "method for permafrost melt must be 1 (alpha*sqrt(time))");
  }
  ReadValue(controlFile, "%lf", &minSnowAgeRefreeze, "Min_Snow_Age_Refreeze for ", rest);
  ReadValue(controlFile, "%lf", &maxSnowFreeEquivalent, "Max_SWE_SnowFree for ", rest);
  ReadStatisticsName(statisticNames[kThawStatistic], "name of thaw depth statistics file ");
  ReadValue(controlFile, "%lf", &reducedKsat, "reduced k_sat (in m/s)", rest);
  // The name and code come from the row read just above, so the statistic cannot be made before
  // that row.
  statistics[kThawStatistic] = MakeStatistic(statisticNames[kThawStatistic].file, statisticNames[kThawStatistic].code,
                                             4, "thaw_depth_in_m_", name, registry, registryCapacity);
  CloseFileOrFail(controlFile, diag, controlFileName, "cannot close ");
}

// --- the step ---

void schneemodellklasse::GlacierMeltOfCell(int32_t r, int32_t c, double T) {
  glacier_melt::GlacierCellInput in;
  in.inputWater = inputWaterGrid[r][c];
  in.temperature = T;
  // A missing radiation grid counts as zero radiation, whereas a missing debris grid is passed on
  // as nodata, which keeps "no information" apart from a debris value of 0.
  in.radiation = glacierRadiationGrid != nullptr ? glacierRadiationGrid[r][c] : 0;
  in.code = glacierGrid[r][c];
  in.debris = debrisGrid != nullptr ? debrisGrid[r][c] : nodata;
  in.previousTotal = totalStorage.grid[r][c];
  // Bound as references so that whatever the kernel writes to the two storages lands directly in
  // the grids.
  double& solid = solidStorage.grid[r][c];
  double& liquid = liquidStorage.grid[r][c];
  const glacier_melt::GlacierCellMelt melt = glacier_melt::GlacierCellStep(glacierParameters_, in, solid, liquid);
  snowFraction.grid[r][c] = melt.snowfall;
  rainFraction.grid[r][c] = melt.rainfall;
  coverOutflow.grid[r][c] = melt.outflow;
  coverMelt.grid[r][c] = melt.meltOutflow;
  if (soilSnowLayersActive) {
    // Snowfall is added before melt is taken out, so that fresh snow is there to melt in the same
    // step. With 4 mm of snowfall and 1.5 mm of melt, the layers gain 4, lose 1.5, and the 1.5
    // goes to the liquid water of layer 0 instead of vanishing.
    if (melt.snowfall > 0) AddToSnowLayers(r, c, false, 1, melt.snowfall, T);
    if (melt.snowMelt > 0) {
      AddToSnowLayers(r, c, false, 1, -melt.snowMelt, T);
      snowLayerLiquid[r][c][0] += melt.snowMelt;
    }
  }
  meltFromIceGrid[r][c] = melt.iceMelt;
  meltFromFirnGrid[r][c] += melt.firnMelt;
}

// Unsaturated zone: the order of construction, the links to the neighbouring modules and the
// release at the end of the run.
#include "unsatzone/unsatzonmodellklasse.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/fatal.h"
#include "common/sigint_guard.h"
#include "common/string_helpers.h"
#include "config/pending_module.h"
#include "framework/diagstream.h"
#include "framework/row_buffer.h"
#include "gridio/zonalstatistic.h"
#include "tables/multilayer_landuse_entry.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/soil_column.h"

// Builds the unsaturated zone module in a fixed order and releases what it holds at the end. The
// constructor ranks the zones, reads the sections, derives the layer counts and then makes the
// grids, statistics and control-point files that depend on them. With flowControl 0 it stops
// early, and the getters then answer with null, 0, false or an empty name. Control-point rows
// collect in a ControlPointBuffer until FlushFileBuffer appends them to their file. FreeOwn serves
// both the destructor and a failed construction, while the two zone ranking arrays are deleted
// separately beside it.
unsatzonmodellklasse::unsatzonmodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                                           const RunContext& context, statistics_registry_entry* registry,
                                           int32_t registryCapacity, irrigation_table_entry* table,
                                           const RiverLinkData& links) try
    : unsatzone_zone_holder{context.domain.zones},
      teilmodellklasse(diag, sectionName, context, true, &soilZones),
      riverLinks(links) {
  result = 0;
  irrigationTable = table;
  if (routingOnly) flowControl = 0;
  if (flowControl == 0) {
    if (controlFile != nullptr) {
      // The handle is cleared before the result is tested, so a failed close cannot lead to a
      // second fclose on the same pointer.
      const int closed = std::fclose(controlFile);
      controlFile = nullptr;
      if (closed != 0) throw Fatal(diag, error_code::kFileClose, "error closing ", controlFileName);
    }
    return;
  }
  try {
    *diag << "file "
          << "unsatzon"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    RegionsKnown();
    n_landuse_layers = 1;
    // Entry 0 holds the number of entries in its code, and entry 1 supplies the layer count for
    // the whole module. Without a table or entries the single layer set above stays.
    if (multilayerLanduseTable != nullptr && multilayerLanduseTable[0].code >= 1) {
      n_landuse_layers = multilayerLanduseTable[1].layer_count;
    }
    int32_t count = 0;
    int32_t highest = 0;
    RankZones(zoneGrid, soilZoneTable_, soilZoneLookup_, count, highest);
    // The base class already received the address of soilZones, so filling it here is enough for
    // that part to see the ranked zones.
    soilZones = ZoneSet{soilZoneLookup_, soilZoneTable_, count, highest};

    ReadModelSection();
    ReadHeatTransfer();
    ReadArcVegIntegration();
    ReadTuning();
    ReadPermafrost();

    n_soil_layers = 0;
    if (soilTable != nullptr) {
      // The deepest soil sets the layer count: soils of 20 and 33 layers give 33. It must be known
      // before MakeGrids, because stacks take it as their default number of levels. An empty table
      // leaves 0.
      for (int32_t i = 1; i <= soilTable[0].code; ++i) n_soil_layers = std::max(n_soil_layers, soilTable[i].layers_total);
      soilTable[0].layers_total = n_soil_layers;
    }
    LinkInputGrids();
    MakeStatistics(registry, registryCapacity);
    MakeGrids();
    if (drainage_use == 1) {
      MakeStatistic("drainage discharge [mm per zone] (QDRAIN)", statisticFiles[kQDRAIN], 5, registry,
                    registryCapacity);
    }
    if (pond_use == 1) {
      MakeStatistic("ponding water storage content [mm per zone]  ", statisticFiles[kPOND], 5, registry,
                    registryCapacity);
    }
    ReadLakeModelSection("[lake_model]");
    ReadSettledElevation();
    PlaceExcessIce();
    MakeControlPointFiles();
    feature_tags = unsatzon_kernels::FeatureTags(flowTimes != nullptr, FindGrid("irrigation_amounts", true) > 0,
                                                 surface_water_interaction, drainage_use == 1, clay_use == 1,
                                                 pond_use == 1);
    PrepareHeatTransferSoils();
    if (FindGrid("GlacierizedCells", true) > 0 && FindGrid("GlacierMassBalance", true) > 0) {
      RequireGrid("GlacierizedCells");
      RequireGrid("GlacierizedCellsOld");
      NamedOutput immo{unsatzon_kernels::ImmoFileName(statisticFiles[kSB_2].file), statisticFiles[kSB_2].code};
      MakeStatistic("immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ", immo, 5,
                    registry, registryCapacity);
    }
    NamedOutput store{TaggedFileName(statisticFiles[kQg].file, "_store"),
                      zonalstatistic::StoreCode(statisticFiles[kQg].code)};
    MakeStatistic("water in the runoff concentration [mm per zone] (flow-time zones and linear storages)", store,
                  6, registry, registryCapacity);
    MakeGlacierSummary();
    KeepCountedGlacierState();
    WriteStartSoilWater();
    if (responseUnitMode != 0) {
      responseUnits = gridList[RequireGrid("HydrologicResponseUnits")].grid;
      masterResponseUnits = gridList[RequireGrid("MasterHydrologicResponseUnits")].grid;
    }
    if (ReadLayeredSnowModel() != 0) {
      ReadLayeredSnowProperties();
      CreateSnowLayerStacks();
    }
    built_ = true;
  } catch (...) {
    // A constructor that throws runs no destructor.
    FreeOwn();
    // FreeOwn leaves the zone ranking arrays alone, so they are deleted here as well as in the
    // destructor.
    delete[] soilZoneTable_;
    delete[] soilZoneLookup_;
    soilZoneTable_ = nullptr;
    soilZoneLookup_ = nullptr;
    throw;
  }
} catch (...) {
  // By now the bases and members are destroyed, so the handler may use only parameters such as
  // result. The exception met is replaced by the failure code.
  throw ConstructionFailureCode(result);
}

unsatzonmodellklasse::~unsatzonmodellklasse() {
  FreeOwn();
  delete[] soilZoneTable_;
  delete[] soilZoneLookup_;
}

double unsatzonmodellklasse::IntegrateProfile(const soil_table_entry& soil, const double* values, int32_t mode,
                                              double b, double c) {
  // A soil shallower than the deepest one is integrated over its own layers only: 20 of 33 gives n
  // = 20.
  const int32_t n = std::min(n_soil_layers, soil.layers_total);
  return soil_column::IntegrateProfile(soil.thickness.data(), values, soil.theta_sat.data(), n, mode, b, c, nodata);
}

void unsatzonmodellklasse::FreeOwn() {
  if (controlFile != nullptr) {
    std::fclose(controlFile);
    controlFile = nullptr;
  }
  for (ZoneStatistic& statistic : statistics) {
    if (statistic.table) statistic.table->Free();
  }
  statistics.clear();
  // An empty row range, kept when no entry shows the shared grid.
  std::pair<int32_t, int32_t> sharedStackGridRows{1, 0};
  for (auto& [identifier, own] : ownGrids_) {
    // Grids that are only linked belong to another module and must not be freed here.
    if (!own.owned) continue;
    if (own.stack != nullptr) free_matrix_3d(own.stack, own.first, own.last);
    if (own.grid == sharedStackGrid_) {
      // Released once, after the last entry that shows it.
      sharedStackGridRows = {own.first, own.last};
    } else if (own.grid != nullptr) {
      free_matrix(own.grid, own.first, own.last, 1, ncols);
    }
    if (own.index > 0 && gridList != nullptr) ReleaseGrid(own.index);
  }
  // Emptying the list and clearing the pointers lets a later call, such as the destructor's, find
  // nothing already released.
  ownGrids_.clear();
  free_matrix(sharedStackGrid_, sharedStackGridRows.first, sharedStackGridRows.second, 1, ncols);
  sharedStackGrid_ = nullptr;
  controlPointBuffers.clear();
  built_ = false;
}

std::string unsatzonmodellklasse::GetStorageFileName() {
  return flowControl != 0 ? storage_file_name : std::string();
}

void unsatzonmodellklasse::ControlPointBuffer::Allocate() {
  buffered = 0;
  // Assigning a new vector gives the memory back, whereas clear() would keep the capacity.
  buffer = std::vector<double>();
}

double* unsatzonmodellklasse::ControlPointBuffer::AppendRow(int64_t year, int64_t month, int64_t day,
                                                            int64_t hour) {
  // Four date fields precede the values. With 21 values the width is 25, so the third row
  // (buffered 2) needs 75 elements and starts at 50.
  const size_t width = static_cast<size_t>(values) + 4;
  const size_t end = (static_cast<size_t>(buffered) + 1) * width;
  // A row appended for the first time starts zero; a row of an earlier fill keeps what it held.
  GrowRowBuffer(buffer, end, static_cast<size_t>(rows) * width);
  // The address is taken after the growth, which may move the storage. For the same reason a
  // pointer returned for an earlier row may not outlive the next append.
  double* row = buffer.data() + static_cast<size_t>(buffered) * width;
  ++buffered;
  row[0] = static_cast<double>(year);
  row[1] = static_cast<double>(month);
  row[2] = static_cast<double>(day);
  row[3] = static_cast<double>(hour);
  return row + 4;
}

const double* unsatzonmodellklasse::ControlPointBuffer::Row(int64_t row) const {
  // Rows count from 1, so row 1 starts at offset 0.
  return buffer.data() + static_cast<size_t>(row - 1) * (static_cast<size_t>(values) + 4);
}

void unsatzonmodellklasse::FlushFileBuffer(ControlPointBuffer& buffer, int32_t first, int32_t last) {
  // Without waiting rows the file is not even opened, and so not created.
  if (buffer.buffered == 0) return;
  // A Ctrl-C during the write waits until the block is complete.
  SigIntGuard sigIntGuard(SigIntGuard::Afterwards::InstallHandler);
  Report(diag, "DEBUG: ", "write ", buffer.file);
  FILE* out = std::fopen(buffer.file.c_str(), "a+");
  if (out == nullptr) throw Fatal(diag, error_code::kOutputFileOpen, "\nerror opening file ", buffer.file);
  // The cap keeps the loop within one row: last 0 with 33 soil layers but 21 values ends at index
  // 20.
  const int32_t to = std::min(last == 0 ? n_soil_layers : last, buffer.values - 1);
  bool written = true;
  for (int64_t row = 1; row <= buffer.buffered; ++row) {
    const double* fields = buffer.Row(row);
    // The print stands before "&& written" so that it still runs after an earlier failure, while
    // written stays false once any print fails.
    written = std::fprintf(out, "%ld\t%ld\t%ld\t%ld", static_cast<long>(fields[0]), static_cast<long>(fields[1]),
                           static_cast<long>(fields[2]), static_cast<long>(fields[3])) >= 0 && written;
    for (int32_t k = first; k <= to; ++k) written = std::fprintf(out, "\t%g", fields[4 + k]) >= 0 && written;
    written = std::fputc('\n', out) != EOF && written;
  }
  // fclose comes first in the condition, so the file is closed even when a print failed. Its own
  // result matters too, since buffered output may reach the disk only then.
  if (std::fclose(out) != 0 || !written) {
    throw Fatal(diag, error_code::kOutputFileOpen, "\nerror writing file ", buffer.file);
  }
  Report(diag, "DEBUG: ", "(", (static_cast<int64_t>(n_soil_layers) + 4) * 8 * buffer.buffered, " of ", 2097152,
         " buffer-bytes)");
  // Reached only after a successful close; after an error the rows still count as waiting. The
  // memory is kept for the next fill.
  buffer.buffered = 0;
}

double* unsatzonmodellklasse::GetKelsqi() {
  return flowControl != 0 && !kelsqi.empty() ? kelsqi.data() : nullptr;
}
double* unsatzonmodellklasse::GetKelsqd() {
  return flowControl != 0 && !kelsqd.empty() ? kelsqd.data() : nullptr;
}

int32_t unsatzonmodellklasse::GetReadGridFlag() {
  return flowControl != 0 ? readgrid : 0;
}

void unsatzonmodellklasse::SetDumpOptions(bool dumpMode, bool close, bool repair, int32_t maxDumpFiles) {
  dumpmode = dumpMode;
  closeAfterDump = close;
  repairAfterDump = repair;
  // Zero and negative limits both become 0; a plain cast would turn -1 into a huge unsigned
  // number.
  max_dump_files = maxDumpFiles > 0 ? static_cast<uint64_t>(maxDumpFiles) : 0;
}

bool unsatzonmodellklasse::IsHeatTransferActive() {
  return flowControl != 0 && heat_transfer > 0;
}

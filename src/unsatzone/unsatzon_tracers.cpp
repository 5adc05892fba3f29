// Unsaturated zone: the link phase (its own tracer set-up, the river-soil exchange, the runoff arrays
// and the riverflow table, the start baseflow and the start total runoff) and its release.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/grid_value_check.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/runoff_kernels.h"
#include "unsatzone/unsatzon_kernels.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

// path + the first 3 characters of the tracer name + middle + "." + extension.
std::string TracerFile(const tracer_entry& tracer, const std::string& middle, const std::string& extension) {
  // A name shorter than three characters is taken whole. The name "chloride" with middle "point"
  // and extension "txt" gives "chlpoint.txt" behind the path, so tracers that share path and
  // extension need names that differ in their first three characters.
  return tracer.path + tracer.name.substr(0, 3) + middle + "." + extension;
}

}  // namespace

// Lays the table out as one block with a pointer to the start of each row, so that array[t][p]
// works with p counted from 1. Two tracers and five positions give 3 rows of 6 values, and row 1
// starts at value 6. The pointers lead into the block, so they are set after it has its final
// size.
void unsatzonmodellklasse::RunoffArray::Make(int32_t tracers, int32_t positions) {
  const size_t width = static_cast<size_t>(positions) + 1;
  values.assign((static_cast<size_t>(tracers) + 1) * width, 0.0);
  rows.assign(static_cast<size_t>(tracers) + 1, nullptr);
  for (size_t t = 0; t < rows.size(); ++t) rows[t] = values.data() + t * width;
}

// Swapping with empty temporaries gives the memory back; clear() would keep the capacity.
void unsatzonmodellklasse::RunoffArray::Free() {
  std::vector<double>().swap(values);
  std::vector<double*>().swap(rows);
}

// The order of the steps matters: the states exist before MakeTracer fills them, the river
// exchange adds its grids to them, the runoff arrays are sized before SetStartRunoff writes Qg,
// and the stored content comes last. Errors reach the caller through status and not as exceptions.
// The table is kept by pointer, so it must outlive the model's use of it, and it is read from
// entry 1 to count.
void unsatzonmodellklasse::InitTracers(int32_t& status, int32_t count, tracer_entry* table,
                                       statistics_registry_entry* registry, int32_t capacity) {
  status = 0;
  if (flowControl == 0) return;
  try {
    tracerCount = std::max(count, 0);
    tracerTable = table;
    if (tracerCount > 0 && table == nullptr) {
      throw Fatal(diag, error_code::kConstructionFailed, "no tracer table for ", tracerCount, " tracers in ",
                  name);
    }
    InitFlowTimeZones();
    tracerStates.clear();
    // Element 0 stands for the water and stays unused here, so that the tracer number is the
    // index. Clearing first drops the states of an earlier call.
    tracerStates.resize(static_cast<size_t>(tracerCount) + 1);
    for (int32_t i = 1; i <= tracerCount; ++i) MakeTracer(i, registry, capacity);
    if (groundwaterActive) MakeRiverExchange(registry, capacity);
    for (RunoffArray* array : {&Qg, &QD, &QDd, &QI, &QIi, &QBb, &QGl}) array->Make(tracerCount, zoneCount);
    for (int32_t p = 1; p <= zoneCount; ++p) {
      zoneTable[p].weightSum = 0;
      zoneTable[p].valueSum = 0;
    }
    SetStartRunoff();
    // Until this is set WriteStorageContent returns without writing.
    tracersLinked = true;
    if (readgrid == 1) ReadStorageContent();
  } catch (int code) {
    status = code;
  } catch (...) {
    status = error_code::kConstructionFailed;
  }
}

// The returned stack holds the heights of the layer boundaries. Without it SoluteLayerThickness
// uses the thickness of the soil table alone.
double*** unsatzonmodellklasse::SoluteBoundaries() const {
  return ArcVegIntegration != 0 && heat_transfer > 0 ? OwnStackOf("geodetic_heads") : nullptr;
}

// Returns the thickness in m, or 0 for a cell without soil, which makes its water 0 as well. A
// layer deeper than the soil record takes the thickness of the record's last layer. With
// boundaries, k must be at least 1, since the boundary k - 1 is read.
double unsatzonmodellklasse::SoluteLayerThickness(double*** boundaries, int32_t r, int32_t c,
                                                  int32_t k) const {
  if (soilTypes == nullptr || soilTable == nullptr || soilTypes[r][c] == nodata) return 0;
  const soil_table_entry& soil = soilTable[static_cast<int32_t>(soilTypes[r][c])];
  const double record = soil.thickness[static_cast<size_t>(std::min(k, soil.layers_total))];
  if (boundaries == nullptr) return record;
  const double between = boundaries[r][c][k - 1] - boundaries[r][c][k];
  // The larger of the two counts: with 0.10 m in the record, boundaries at 10.00 and 9.85 give
  // 0.15 m, while boundaries at 10.00 and 9.95 leave 0.10 m.
  return between > record ? between : record;
}

// Sets up one tracer from its table entry and throws when a part fails. Later steps rely on what
// is stored here: SetStartRunoff reads the stack and fills the concentration grid, and FreeTracers
// closes the statistics and flushes the control point buffer.
void unsatzonmodellklasse::MakeTracer(int32_t i, statistics_registry_entry* registry, int32_t capacity) {
  const tracer_entry& tracer = tracerTable[i];
  TracerState& state = tracerStates[static_cast<size_t>(i)];
  const int32_t layers = n_soil_layers;
  // The decay over one sub-step of this model.
  if (tracer.radioactive == 1) {
    state.decayPerSubStep = runoff_kernels::DecayFactorPerSubStep(interval, subSteps, tracer.half_time);
  }

  // A copy of the zone table, entry 0 included, gives the tracer its own sums beside those of the
  // water. The statistic receives a pointer to this vector, so it must not be resized while the
  // statistic lives.
  state.zones.assign(zoneTable, zoneTable + zoneCount + 1);
  for (zone_table_entry& zone : state.zones) zone.weightSum = zone.valueSum = zone.weightedCount = 0;
  state.statisticsFile = TracerFile(tracer, name.substr(0, 5), tracer.statext);
  int32_t error = 0;
  std::string fileName = state.statisticsFile;
  state.statistic = std::make_unique<zonalstatistic>(
      error, diag, cellWeightGrid, nrows, ncols, state.zones.data(), zoneCount, tracer.statcode, 99, fileName,
      defaultOutputDirectory, outputListCount, outputList, interval < 60);
  // The constructor reports through error; thrown as an integer, the code reaches the status of
  // InitTracers unchanged.
  if (error != 0) throw error;
  const std::string title =
      "tracer concentration for tracer " + std::to_string(i) + " (" + tracer.name + ") ";
  state.statistic->WriteHeader(title, name, registry, capacity);
  // The resizing table is made when both glacier grids are in the grid list; otherwise
  // state.resizing stays empty, which FreeTracers allows for.
  if (FindGrid("GlacierizedCells", true) > 0 && FindGrid("GlacierMassBalance", true) > 0) {
    // A row every step while the tracer's statistics are written.
    state.resizingZones = state.zones;
    const int32_t code = tracer.statcode >= zonalstatistic::kFirstActiveCode ? 3001 : tracer.statcode;
    std::string resizingFile = TracerFile(tracer, name.substr(0, 5) + "_resizing", tracer.statext);
    state.resizing = std::make_unique<zonalstatistic>(
        error, diag, cellWeightGrid, nrows, ncols, state.resizingZones.data(), zoneCount, code, 99, resizingFile,
        defaultOutputDirectory, outputListCount, outputList, interval < 60);
    if (error != 0) throw error;
    state.resizing->WriteHeader("tracer load for tracer " + std::to_string(i) + " (" + tracer.name +
                                    ") of the soil columns mobilised or immobilised (negative) by glacier "
                                    "resizing, mean over the cells",
                                name, registry, capacity);
  }

  const auto flux = [&](const char* module) { return "concflux_tracer_" + std::to_string(i) + "_" + module; };
  // The water that reaches the soil: that of the later of the interception and the snow.
  const char* first = interceptionBeforeSnow ? "snow_model" : "interception_model";
  const char* second = interceptionBeforeSnow ? "interception_model" : "snow_model";
  // For tracer 1 with interception before snow the candidates are concflux_tracer_1_snow_model,
  // then the one of interception_model, then irrigation and input.
  state.inputFlux =
      gridList[RequireOneOfFourGrids(flux(first), flux(second), flux("irrigation"), flux("input"))].grid;
  if (layeredSnow > 0 && tracer.evaporating == 0) {
    // An optional grid: when it is missing, snowLoad is left as it was and no error is raised.
    const int32_t snow = FindGrid("concstor_tracer_" + std::to_string(i) + "_snow_model", true);
    if (snow > 0) state.snowLoad = gridList[snow].grid;
  }

  // The control point's concentration file, on the process that holds the control cell.
  const bool here =
      control_row > 0 && control_row >= firstRow && control_row <= lastRow && control_column >= 0 &&
      control_column <= ncols &&
      (mpiRegions == nullptr ? rank == 0
                             : static_cast<int32_t>(mpiRegions[control_row][control_column]) == rank);
  if (here) {
    ControlPointBuffer& buffer = state.controlPoint;
    buffer.file = TracerFile(tracer, "point", tracer.statext);
    // One value more than there are layers, because layer numbers serve as the index and element 0
    // exists too.
    buffer.values = layers + 1;
    buffer.rows = unsatzon_kernels::ControlPointBufferRows(buffer.values);
    buffer.Allocate();
    state.hasControlPoint = true;
    std::string line = "YY\tMM\tDD\tHH\t" + title + "[" + std::to_string(control_row) + "][" +
                       std::to_string(control_column) + "]";
    for (int32_t k = 1; k <= layers; ++k) {
      line += '[';
      line += std::to_string(k);
      line += "]\t";
    }
    line += "\n";
    FILE* out = std::fopen(buffer.file.c_str(), "wt");
    // The header is written to a new file, replacing an old one. The condition below closes the
    // file even if the header failed, and a failed close counts as an error because buffered text
    // may reach the disk only then.
    const bool written = out != nullptr && std::fputs(line.c_str(), out) >= 0;
    if (out == nullptr || std::fclose(out) != 0 || !written) {
      throw Fatal(diag, error_code::kOutputFileOpen, "error opening tracer concentration file ", buffer.file);
    }
  }

  // The storage stack with its companion grid, then the two runoff concentration grids after it.
  const int32_t index = FirstFreeGridEntry(1);
  // Three neighbouring entries are needed: the storage stack at index and the QD and QI grids
  // behind it. With a list size of 100 the highest usable index would be 96.
  if (index <= 0 || index + 2 >= kGridListSize - 1 || gridList[index + 1].identifier.has_value() ||
      gridList[index + 2].identifier.has_value()) {
    throw Fatal(diag, error_code::kGridListFull,
                "no free grid left. please contact the author to set the number of grids to a larger value ",
                kGridListSize - 1);
  }
  const std::string identifier = "concstor_tracer_" + std::to_string(i) + "_" + name;
  state.storageFile = TracerFile(tracer, name.substr(0, 5), tracer.gridext);
  double** groundwaterLevel = OwnGridOf("groundwater_level");
  double*** theta = OwnStackOf("theta");
  double*** boundaries = SoluteBoundaries();
  // The water of layer k of a cell in mm: the factor between a concentration and a load.
  const auto layerWater = [&](int32_t r, int32_t c, int32_t k) {
    return theta[r][c][k] * 1000 * SoluteLayerThickness(boundaries, r, c, k);
  };
  if (readgrid == 1) {
    const int32_t levels = ReadStack(state.storageFile, state.stack, false);
    if (levels != layers) {
      // The stack has not been entered in ownGrids_ yet, so it is freed here before the throw.
      if (state.stack != nullptr) free_matrix_3d(state.stack, firstRow, lastRow);
      state.stack = nullptr;
      throw Fatal(diag, error_code::kStackFileLevels, "wrong number of levels in stack ", state.storageFile,
                  " (there are ", levels, " levels, it must be ", layers);
    }
  } else {
    state.stack = matrix_3d(firstRow, lastRow, 1, ncols, layers, nrows);
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      for (int32_t c = 0; c <= ncols; ++c) {
        if (!ValidCell(r, c)) {
          for (int32_t k = 1; k <= layers; ++k) state.stack[r][c][k] = nodata;
          continue;
        }
        const int32_t g = static_cast<int32_t>(groundwaterLevel[r][c]);
        // The surface water starts at the soil's concentration and without mass.
        state.stack[r][c][0] = tracer.evaporating != 0 ? tracer.soilini : 0.0;
        for (int32_t k = 1; k <= layers; ++k) {
          // Layers above the one with the groundwater table start with the soil's concentration,
          // that layer and those below it with the groundwater's: with g = 4 and six layers, 1 to
          // 3 take soilini and 4 to 6 take gwini.
          double value = k < g ? tracer.soilini : tracer.gwini;
          // The stack holds loads for tracers that do not evaporate and concentrations for those
          // that do. SetStartRunoff makes the same distinction when it reads the stack, so both
          // places must agree.
          if (tracer.evaporating == 0) value *= layerWater(r, c, k);
          state.stack[r][c][k] = value;
        }
      }
    });
  }
  // Zero is a placeholder in the valid cells until SetStartRunoff puts in the concentration at the
  // groundwater table.
  state.concentration = matrix(firstRow, lastRow, 1, ncols, nrows);
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = 0; c <= ncols; ++c) state.concentration[r][c] = ValidCell(r, c) ? 0 : nodata;
  }
  OwnGrid storage;
  storage.grid = state.concentration;
  storage.stack = state.stack;
  storage.first = firstRow;
  storage.last = lastRow;
  storage.index = index;
  ownGrids_.emplace_back(identifier, storage);
  RegisterGrid(index, state.storageFile, state.concentration, state.stack, layers, identifier,
               tracer.gridcode, firstRow, lastRow);
  // The scheduled output writes the companion grid as it stands.
  gridList[index].noStackCopy = 1;
  state.storageIndex = index;

  // Makes a single-layer grid with 0 in valid cells and enters it at the given place of the grid
  // list. The same text serves as file name and identifier, for example _CONC_QD_2_ for tracer 2.
  const auto runoffGrid = [&](const char* kind, int32_t at) {
    char text[32];
    std::snprintf(text, sizeof text, "_CONC_%s_%d_", kind, i);
    OwnGrid own;
    own.first = firstRow;
    own.last = lastRow;
    own.grid = matrix(firstRow, lastRow, 1, ncols, nrows);
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      for (int32_t c = 0; c <= ncols; ++c) own.grid[r][c] = ValidCell(r, c) ? 0 : nodata;
    }
    own.index = at;
    ownGrids_.emplace_back(text, own);
    RegisterGrid(at, text, own.grid, nullptr, 1, text, 0, firstRow, lastRow);
    return own.grid;
  };
  // These are the two entries found free above. They are taken before the next tracer looks for
  // its own place in the list.
  state.qdConcentration = runoffGrid("QD", index + 1);
  state.qdIndex = index + 1;
  state.qiConcentration = runoffGrid("QI", index + 2);
  state.qiIndex = index + 2;
  // One value per cell of the own rows, with two spare columns: rows 10 to 14 and 8 columns give 5
  // * 10 = 50. The max keeps the size at 0 for a process without rows.
  state.baseflowLoad.assign(static_cast<size_t>(std::max(0, lastRow - firstRow + 1)) * (static_cast<size_t>(ncols) + 2),
                            0.0);
}

// Stores the pointer without copying the grid, so the grid must stay alive while it is used.
// Tracer 0, a number beyond the table and a call before InitTracers are ignored.
void unsatzonmodellklasse::SetSiltingUpTracerInflow(int32_t tracer, double** concentration) {
  if (tracer > 0 && static_cast<size_t>(tracer) < tracerStates.size())
    tracerStates[static_cast<size_t>(tracer)].siltingUpFlux = concentration;
}

// InitTracers calls this when the groundwater model is active, after the tracer states are made,
// because the groundwater grids are attached to them. The grids asked for by name must already be
// registered, as a missing one is an error.
void unsatzonmodellklasse::MakeRiverExchange(statistics_registry_entry* registry, int32_t capacity) {
  const auto required = [&](const std::string& identifier) { return gridList[RequireGrid(identifier)].grid; };
  if (surface_water_interaction != 0) {
    riverDepth = required("river_depth");
    riverWidth = required("river_width");
    riverLinkGrid = required("river_links");
    kolmation = required("kolmation");
    // Reads riverDepth, riverWidth and riverLinkGrid, so it has to follow the four assignments
    // above.
    CheckRiverGrids();
  }
  MakeStatistic("re-infiltration from rivers [mm per Zone]", statisticFiles[kGWIN], 7, registry, capacity);
  // MakeStatistic has just appended this table, so back() must be read before the next one is
  // made. The pointer is to the table itself and not to the vector's element, so it survives
  // growth of the vector.
  reinfiltrationStatistic = statistics.back().table.get();
  MakeStatistic("base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]",
                statisticFiles[kGWEX], 7, registry, capacity);
  exfiltrationStatistic = statistics.back().table.get();
  AddGrid("river_infiltration", outputFiles[kGWINGrid].file, outputFiles[kGWINGrid].code, firstRow, lastRow,
          0, true);
  AddGrid("river_exfiltration", outputFiles[kGWEXGrid].file, outputFiles[kGWEXGrid].code, firstRow, lastRow,
          0, true);
  for (int32_t i = 1; i <= tracerCount; ++i) {
    TracerState& state = tracerStates[static_cast<size_t>(i)];
    state.groundwaterConcentration = required("concstor_tracer_" + std::to_string(i) + "_layer_1_groundwater_flow");
    state.groundwaterLoad = required("concload_tracer_" + std::to_string(i) + "_layer_1_groundwater_flow");
  }
  // Position 0 is unused. soilColumnRiverTable points into this vector and has to be set again
  // whenever the vector is given a new size.
  riverflowTable.assign(static_cast<size_t>(zoneCount) + 1, riverflow_table_entry{});
  soilColumnRiverTable = riverflowTable.data();
  gwStorageCoeff = required("gw_storage_coeff_1");
}

// Works in three passes that build on one another: the concentrations at the groundwater table,
// the baseflow of the cells, and then the means per subbasin that form Qg from both. InitTracers
// must have made the tracer stacks and sized Qg before.
void unsatzonmodellklasse::SetStartRunoff() {
  double** groundwaterLevel = OwnGridOf("groundwater_level");
  double** groundwaterDistance = OwnGridOf("groundwater_distance");
  double** baseflow = OwnGridOf("baseflow");
  double*** theta = OwnStackOf("theta");
  double*** boundaries = SoluteBoundaries();
  const int32_t layers = n_soil_layers;
  // Turns the zone code of a cell into its position in the subbasin tables. A code outside the
  // lookup gives 0, a position that the final loop over the subbasins leaves out.
  const auto position = [&](int32_t r, int32_t c) {
    const int32_t code = static_cast<int32_t>(zoneGrid[r][c]);
    return code >= 0 && code <= highestZoneCode ? zoneLookup[code] : 0;
  };
  // The companion grids hold the concentration of the layer with the groundwater table.
  for (int32_t i = 1; i <= tracerCount; ++i) {
    const tracer_entry& tracer = tracerTable[i];
    TracerState& state = tracerStates[static_cast<size_t>(i)];
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!ValidCell(r, c)) continue;
        // A table below the profile (or above it) reads the nearest layer.
        const int32_t g = std::clamp(static_cast<int32_t>(groundwaterLevel[r][c]), 1, std::max(layers, 1));
        double value = state.stack[r][c][g];
        if (tracer.evaporating == 0) {
          const double water = theta[r][c][g] * 1000 * SoluteLayerThickness(boundaries, r, c, g);
          // Undoes the product of MakeTracer: a load of 150 in 30 mm of water is a concentration
          // of 5. A layer without water or thickness gives 0 instead of a division by zero.
          value = water > 0 ? value / water : 0;
          // A limit of 0 or less means that no limit applies.
          if (tracer.max_conc > 0 && value > tracer.max_conc) value = tracer.max_conc;
        }
        state.concentration[r][c] = value;
        // When the groundwater stores were read from files, their concentrations are kept and not
        // overwritten by the start value.
        if (state.groundwaterConcentration != nullptr && !groundwaterStoresRead) {
          state.groundwaterConcentration[r][c] = value;
        }
      }
    });
  }
  // Start baseflow from the groundwater distance unless the groundwater model gives it.
  if (!groundwaterActive && baseflow != nullptr && groundwaterDistance != nullptr) {
    ForEachRow(firstRow, lastRow, [&](int32_t r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        if (!ValidCell(r, c)) continue;
        const size_t p = static_cast<size_t>(position(r, c));
        // At distance 0 the baseflow equals qb_reduction_factor. With a factor of 2, a distance of
        // -1 and kelsqlat 0.5 it is 2 * exp(-0.5), about 1.21.
        baseflow[r][c] = qb_reduction_factor[p] * std::exp(groundwaterDistance[r][c] * kelsqlat[p]);
      }
    });
  }
  // Start total runoff: the weighted mean baseflow per subbasin (with the tracers' flow-weighted
  // concentrations), summed per row in row order; process 0 holds the whole basin's value.
  const int32_t width = zoneCount + 1;
  RowOrderedSums sums;
  // Slot t * width + p holds quantity t, with 0 for the water, at position p: with five subbasins
  // the width is 6, and tracer 2 at position 3 uses slot 15. The three numbers per slot are a
  // count or flow, the weighted value and the weight; the second divided by the third gives the
  // mean.
  sums.Begin((tracerCount + 1) * width, 3);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (!ValidCell(r, c)) continue;
      const int32_t p = position(r, c);
      const double w = cellWeightGrid != nullptr ? cellWeightGrid[r][c] : 1.0;
      const double q = baseflow != nullptr ? baseflow[r][c] : 0.0;
      sums.Add(r, p, 1.0, w * q, w);
      for (int32_t i = 1; i <= tracerCount; ++i) {
        const double concentration = tracerStates[static_cast<size_t>(i)].concentration[r][c];
        // The weight is the flow and not the area alone: two cells of weight 1 with baseflow 1 and
        // 3 and concentrations 10 and 2 give (10 + 6) / 4 = 4, where the plain mean would be 6.
        sums.Add(r, i * width + p, q, w * q * concentration, w * q);
      }
    }
  });
  std::vector<double> totals(static_cast<size_t>((tracerCount + 1) * width) * 3, 0.0);
  sums.Total(totals.data(), true);
  for (int32_t t = 0; t <= tracerCount; ++t) {
    for (int32_t p = 1; p <= zoneCount; ++p) {
      const double* s = totals.data() + static_cast<size_t>(t * width + p) * 3;
      // A subbasin without cells has no weight and one without baseflow has no tracer weight; both
      // get 0 instead of a division by zero.
      Qg[static_cast<size_t>(t)][p] = s[2] > 0 ? s[1] / s[2] : 0;
    }
  }
}

// Finishes the output of the tracers before ReleaseRunoffArrays destroys their states. It copes
// with a link phase that stopped halfway, since the statistics are tested for existence before
// use.
void unsatzonmodellklasse::FreeTracers() {
  if (flowControl == 0) return;
  for (size_t i = 1; i < tracerStates.size(); ++i) {
    TracerState& state = tracerStates[i];
    if (state.statistic) state.statistic->Free();
    state.statistic.reset();
    if (state.resizing) state.resizing->Free();
    state.resizing.reset();
    // The rows the sub-steps buffered: layers 1..L.
    if (state.hasControlPoint && status != 0) FlushFileBuffer(state.controlPoint, 1, 0);
    state.controlPoint = ControlPointBuffer{};
  }
  ReleaseRunoffArrays();
}

// Clears tracersLinked as well, after which WriteStorageContent writes nothing, so the storage
// content has to be written before this call.
void unsatzonmodellklasse::ReleaseRunoffArrays() {
  tracerStates.clear();
  for (RunoffArray* array : {&Qg, &QD, &QDd, &QBb, &QI, &QIi, &QGl}) array->Free();
  std::vector<riverflow_table_entry>().swap(riverflowTable);
  // It points into the vector released just above and would otherwise be left dangling.
  soilColumnRiverTable = nullptr;
  // As with the runoff arrays, the swap returns the memory of the zones.
  FlowTimeZones().swap(zoneFZT_QD);
  FlowTimeZones().swap(zoneFZT_QI);
  tracersLinked = false;
}

// Separates two cases: depths and widths that fail the value test go through RequireUsableValues,
// while linked cells without a usable river are counted and named in one warning, and the run goes
// on.
void unsatzonmodellklasse::CheckRiverGrids() {
  const auto file = [&](const char* identifier) {
    // Messages name the file of the grid, or its identifier when no file name is set.
    return gridList[RequireGrid(identifier)].fileName.value_or(identifier);
  };
  // A depth or width below 0 is no river at all: the grid is wrong.
  const auto usable = [&](double value) { return value == nodata || (value >= 0 && std::isfinite(value)); };
  RequireUsableValues("river_depth", usable, "nodata or 0 (no river) or a river depth in m above 0");
  RequireUsableValues("river_width", usable, "nodata or 0 (no river) or a river width in m above 0");
  // A cell that river_links gives to a subbasin and that has no river depth and width above 0
  // exchanges no water with that river.
  GridValueCheck dry(ncols);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      // Written as a negated comparison so that NaN in river_links counts as no link.
      if (!OwnValidCell(r, c) || !(riverLinkGrid[r][c] > 0)) continue;
      // One missing measure is enough: a depth of 0.5 with a width of 0 is noted as dry.
      if (!(riverDepth[r][c] > 0 && riverWidth[r][c] > 0)) dry.Note(r, c);
    }
  });
  // The count, the place and the value for the message are asked after Gather, and no message
  // appears when it returns false.
  if (dry.Gather(riverLinkGrid)) {
    Report(diag, "WARNING: ", "grid river_links (file ", file("river_links"), "): ", dry.Count(),
           " cell(s) linked to a subbasin have no river depth and width above 0 (grids ", file("river_depth"),
           " and ", file("river_width"), "), the first in ", dry.Where(), " (linked to subbasin ", dry.Value(),
           "); they exchange no water with their river");
  }
}

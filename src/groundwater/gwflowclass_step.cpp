// Groundwater flow: the sub-step with the soil - leakage, start heads from the soil's groundwater
// table, transmissivities, the head iteration, oscillations, flows, the drainage of the top layer
// into "baseflow" and the balances.
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "groundwater/aquifer_solute_kernels.h"
#include "groundwater/groundwater_step_kernels.h"
#include "groundwater/head_solver_kernels.h"
#include "groundwater/gwflowclass.h"
#include "parallel/communicator.h"
#include "tables/irrigation_table_entry.h"

using groundwater_step::AquiferCell;

void gwflowclass::SolveGroundwater(const ModelDate& when, int32_t) {
  if (flowControl == 0) return;
  const double dt = SubStepSeconds();
  const parallel::Communicator& world = parallel::Communicator::World();

  for (size_t k = 1; k < aquiferTracers.size(); ++k) {
    for (size_t l = 1; l < aquiferTracers[k].layers.size(); ++l) aquiferTracers[k].layers[l].statistic->BeginZoneStep();
  }
  for (int32_t l = 1; l <= layerCount; ++l) {
    InitSubStepHeads(l);
    ExchangeHalo(layers[l].head.entry);
    ExchangeHalo(layers[l].startHead.entry);
    ExchangeHalo(layers[l].previousHead.entry);
    // The soil columns mixed their water with the top layer's stores since the last exchange (and a
    // radioactive tracer decays): the mixing reads the neighbours' stores across the band's edge.
    for (size_t k = 1; k < aquiferTracers.size(); ++k) {
      ExchangeHalo(aquiferTracers[k].layers[static_cast<size_t>(l)].store.entry);
    }
  }
  // The leakage, fixed while the heads are solved, starts from the heads of the sub-step's start: the
  // top layer's is the table the soil columns left, which holds the water they can give. The head
  // the top layer's solve ended with in the sub-step before has already been drained or filled by
  // them, and a leakage from it would drain water that no soil column holds (a table at the bottom
  // of its profile, whose layers hold nothing above field capacity).
  for (int32_t l = 1; l < layerCount; ++l) CalcLeakage(l);
  if (permafrostEntry > 0) ExchangeHalo(permafrostEntry);
  if (frozenSoilEntry > 0) ExchangeHalo(frozenSoilEntry);
  if (pondEntry > 0) ExchangeHalo(pondEntry);
  ExchangeHalo(distanceEntry);
  CalcTransmissivities();

  const bool report = method == 1 && ReportDue(when.minute, when.hour);
  for (int32_t l = 1; l <= layerCount; ++l) {
    AquiferLayer& layer = layers[l];
    for (OwnGrid* own : {&layer.flowX, &layer.flowY, &layer.transmissivityX, &layer.transmissivityY}) {
      ExchangeHalo(own->entry);
    }
    iterationCount = 0;
    adaptiveFactorSum = 0;
    adaptiveFactorCount = 0;
    ExchangeHalo(layer.head.entry);
    ExchangeHalo(layer.startHead.entry);
    ExchangeHalo(layer.previousHead.entry);
    if (method == 1) {
      SolvePointIteration(l);
    } else {
      iterationCount = 1;
      const double own = method == 2 ? SolveLineIteration(l) : largestChange;
      largestChange = world.Several() ? world.MaximumOverAll(own) : own;
    }

    if (report) {
      // Only the report line reads the oscillations: counted on the sub-steps it is written for.
      CountOscillations(layer.head.grid, layer.startHead.grid, layer.previousHead.grid);
      // The mean relaxation factor of the last sweep over the whole grid (collective).
      double factor = sorParameter;
      if (adaptiveRelaxation == 1) {
        double totals[2] = {0, 0};
        adaptiveFactors.Total(totals, true);
        factor = totals[1] > 0 ? totals[0] / totals[1] : 0;
      }
      const double mean = oscillationCount > 0 ? amplitudeSum / static_cast<double>(oscillationCount) : 0;
      *diag << "GWlevel " << l << ", MPI-rank " << rank << ", Steps " << iterationCount << " err " << largestChange
            << ", SOR " << factor << ", osc. at " << oscillationCount << " points (av: " << mean << ", max "
            << amplitudeMaximum << ")"
            << "[end-entry]";
    }
  }

  for (int32_t l = 1; l <= layerCount; ++l) ExchangeHalo(layers[l].head.entry);
  CalcFlows();
  for (int32_t l = 1; l <= layerCount; ++l) {
    ExchangeHalo(layers[l].head.entry);
    // The balances test the flows of the cells beyond the band's edge as well.
    ExchangeHalo(layers[l].flowX.entry);
    ExchangeHalo(layers[l].flowY.entry);
  }

  // The drainage of the top layer is what the soil columns take from their saturated layers.
  const AquiferLayer& top = layers[1];
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      baseflow[r][c] = groundwater_step::TopLayerDrainage(top.startHead.grid[r][c], top.head.grid[r][c],
                                                          top.storage[r][c], dt, GlacierFraction(r, c));
    }
  });

  for (int32_t l = 1; l <= layerCount; ++l) {
    CalcBalances(l, dt);
    SetNodataHeads(l);
    StoreMixedConcentrations(l);
  }
  if (controlRow > 0) {
    // The neighbours of the control cell in another process's rows as they are now.
    for (int32_t l = 1; l <= layerCount; ++l) ExchangeHalo(layers[l].head.entry);
    RecordControlPoint();
  }
}

bool gwflowclass::ReportDue(int64_t minute, int64_t hour) const {
  if (infoInterval == 1) return true;
  if (infoInterval <= 0 || hour == 0) return false;
  const int64_t time = hour * 60 + minute + static_cast<int64_t>(std::llround(minToIntEnd));
  return time % (60 * static_cast<int64_t>(infoInterval)) == 0;
}

void gwflowclass::CalcLeakage(int32_t l) {
  AquiferLayer& layer = layers[l];
  const AquiferLayer& below = layers[l + 1];
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    // Locals of the row, which the stores into the grids cannot change: the cells need not read them
    // again.
    const double missing = nodata;
    const int32_t ownRank = rank;
    const double* const zoneRow = zoneGrid[r];
    const double* const process = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
    const double* const glacier = glacierFraction != nullptr ? glacierFraction[r] : nullptr;
    const double* const headRow = layer.head.grid[r];
    const double* const belowRow = below.head.grid[r];
    const double* const belowTop = below.upperLimit.grid[r];
    const double* const coefficient = layer.leakageCoefficient[r];
    double* const leakageRow = layer.leakage.grid[r];
    // What the solver stores of the water the leakage moves: with the point iteration a layer's own
    // coefficient at or above its top and the top layer's below it, with the line solver its own.
    const bool limited = method == 1 || method == 2;
    const double dt = SubStepSeconds();
    const double* const topRow = layer.upperLimit.grid[r];
    const double* const storageRow = layer.storage[r];
    const double* const belowStorage = below.storage[r];
    const double* const topLayerStorage = method == 1 ? layers[1].storage[r] : nullptr;
    const double* const fixedRow = layer.fixedHead[r];
    const double* const belowFixed = below.fixedHead[r];
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      // OwnValidCell from the rows.
      if (!(zoneRow[c] != missing && (process == nullptr || process[c] == ownRank))) continue;
      // Under the glacier part of a cell the layers exchange nothing: the leakage passes the part
      // outside it, where the soil column takes it.
      const double g = glacier != nullptr ? std::clamp(glacier[c], 0.0, 1.0) : 0;
      if (g >= 1) {
        leakageRow[c] = 0;
        continue;
      }
      const double leakage =
          groundwater_step::Leakage(headRow[c], belowRow[c], belowTop[c], coefficient[c]) * (1 - g);
      if (!limited) {
        leakageRow[c] = leakage;
        continue;
      }
      const groundwater_step::LeakageSide upper{headRow[c], topRow[c], storageRow[c],
                                                topLayerStorage != nullptr ? topLayerStorage[c] : storageRow[c],
                                                fixedRow[c] != missing};
      const groundwater_step::LeakageSide lower{belowRow[c], belowTop[c], belowStorage[c],
                                                topLayerStorage != nullptr ? topLayerStorage[c] : belowStorage[c],
                                                belowFixed[c] != missing};
      leakageRow[c] = groundwater_step::LimitedLeakage(leakage, dt, upper, lower);
    }
  });
}

void gwflowclass::InitSubStepHeads(int32_t l) {
  AquiferLayer& layer = layers[l];
  const bool decay = aquiferTracers.size() > 1;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    // Locals of the row, which the stores into the grids cannot change: the cells need not read them
    // again.
    const double missing = nodata;
    const int32_t ownRank = rank;
    const bool pond = pondEntry > 0;
    const double* const zoneRow = zoneGrid[r];
    const double* const process = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
    const double* const glacier = glacierFraction != nullptr ? glacierFraction[r] : nullptr;
    const double* const distanceRow = l == 1 ? groundwaterDistance[r] : nullptr;
    const double* const elevationRow = l == 1 ? elevation[r] : nullptr;
    const double* const pondRow = l == 1 && pond ? pondGrid[r] : nullptr;
    const double* const siltingUpRow = l == 1 && siltingUpStorage != nullptr ? siltingUpStorage[r] : nullptr;
    double* const headRow = layer.head.grid[r];
    double* const startRow = layer.startHead.grid[r];
    double* const previousRow = layer.previousHead.grid[r];
    double* const iterateRow = layer.iterateHead.grid != nullptr ? layer.iterateHead.grid[r] : nullptr;
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      // OwnActiveCell from the rows.
      if (!(zoneRow[c] != missing && (process == nullptr || process[c] == ownRank) &&
            (glacier != nullptr ? std::clamp(glacier[c], 0.0, 1.0) : 0) < 1)) {
        continue;
      }
      previousRow[c] = startRow[c];
      if (l == 1) {
        const double distance = distanceRow[c];
        double head = elevationRow[c] + distance;
        if (std::fabs(distance) < 0.001) {
          if (pond) {
            head += pondRow[c] / 1000;
          } else if (siltingUpRow != nullptr && siltingUpRow[c] > 0) {
            head += siltingUpRow[c] / 1000;
          }
        }
        headRow[c] = head;
      }
      if (iterateRow != nullptr) iterateRow[c] = headRow[c];
      startRow[c] = headRow[c];
      if (decay) DecayTracers(l, r, c);
    }
  });
}

void gwflowclass::CalcTransmissivities() {
  if (flowControl == 0) return;
  for (int32_t l = 1; l <= layerCount; ++l) CalcLayerTransmissivities(l);
}

void gwflowclass::CalcLayerTransmissivities(int32_t l) {
  AquiferLayer& layer = layers[l];
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    // Locals of the row, which the stores into the grids cannot change: the cells need not read them
    // again.
    const double missing = nodata;
    const double scaling = frozenDepthScaling;
    const int32_t columnCount = ncols;
    const int32_t ownRank = rank;
    const bool zonesSplit = flowControl == 3;
    const bool southInGrid = r < nrows;
    double** const frozenDepth = l == 1 ? frozenSoilGrid : nullptr;
    double* const txRow = layer.transmissivityX.grid[r];
    double* const tyRow = layer.transmissivityY.grid[r];
    const double* const zoneRow = zoneGrid[r];
    const double* const zoneSouth = southInGrid ? zoneGrid[r + 1] : nullptr;
    const double* const process = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
    // What a cell of a row gives an interface: the row's grids of the values of an AquiferCell.
    struct CellRows {
      const double* head;
      const double* top;
      const double* thickness;
      const double* frozenDepth;
      const double* glacier;
    };
    const auto rowsOf = [&](int32_t row) {
      return CellRows{layer.head.grid[row], layer.upperLimit.grid[row], layer.thickness[row],
                      frozenDepth != nullptr ? frozenDepth[row] : nullptr,
                      glacierFraction != nullptr ? glacierFraction[row] : nullptr};
    };
    const CellRows own = rowsOf(r);
    const CellRows south = southInGrid ? rowsOf(r + 1) : CellRows{};
    const double* const kxRow = layer.conductivityX[r];
    const double* const kyRow = layer.conductivityY[r];
    const double* const kySouth = southInGrid ? layer.conductivityY[r + 1] : nullptr;
    // GlacierFraction from the row.
    const auto glacierAt = [](const CellRows& rows, int32_t c) {
      return rows.glacier != nullptr ? std::clamp(rows.glacier[c], 0.0, 1.0) : 0;
    };
    const auto cellAt = [&](const CellRows& rows, int32_t c, const double* conductivity) {
      AquiferCell cell;
      cell.conductivity = conductivity[c];
      cell.head = rows.head[c];
      cell.top = rows.top[c];
      cell.thickness = rows.thickness[c];
      const bool known = rows.frozenDepth != nullptr && rows.frozenDepth[c] > missing;
      cell.effectiveThickness = groundwater_step::EffectiveThickness(
          cell.thickness, known, known ? rows.frozenDepth[c] : 0, scaling);
      cell.glacier = glacierAt(rows, c);
      return cell;
    };
    // Whether a neighbour of zone code zone takes part in the flow of cell (r, c).
    const auto open = [&](int32_t c, double zone) {
      return zone != missing && (!zonesSplit || zone == zoneRow[c]);
    };
    // The eastern neighbour of a cell is the next cell of the row along x: taken over when that cell
    // is the next to be computed.
    AquiferCell ahead;
    int32_t aheadColumn = 0;
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      // OwnActiveCell from the rows.
      if (!(zoneRow[c] != missing && (process == nullptr || process[c] == ownRank) && glacierAt(own, c) < 1)) {
        txRow[c] = 0;
        tyRow[c] = 0;
        continue;
      }
      AquiferCell cell = aheadColumn == c ? ahead : cellAt(own, c, kxRow);
      const bool eastOpen = c < columnCount && open(c, zoneRow[c + 1]);
      if (eastOpen) {
        ahead = cellAt(own, c + 1, kxRow);
        aheadColumn = c + 1;
      }
      txRow[c] = groundwater_step::InterfaceTransmissivity(cell, eastOpen ? ahead : AquiferCell{}, eastOpen);
      cell.conductivity = kyRow[c];
      const bool southOpen = southInGrid && open(c, zoneSouth[c]);
      const AquiferCell below = southOpen ? cellAt(south, c, kySouth) : AquiferCell{};
      tyRow[c] = groundwater_step::InterfaceTransmissivity(cell, below, southOpen);
    }
  });
}

void gwflowclass::CalcFlows() {
  if (flowControl == 0) return;
  for (int32_t l = 1; l <= layerCount; ++l) CalcLayerFlows(l);
}

void gwflowclass::CalcLayerFlows(int32_t l) {
  AquiferLayer& layer = layers[l];
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    // Locals of the row, which the stores into the grids cannot change: the cells need not read them
    // again.
    const double missing = nodata;
    const double width = cellsize;
    const int32_t rowCount = nrows;
    const int32_t columnCount = ncols;
    const int32_t ownRank = rank;
    double** const h = layer.head.grid;
    double** const zones = zoneGrid;
    double** const process = mpiRegions;
    double** const glacier = glacierFraction;
    double** const kx = layer.conductivityX;
    double** const ky = layer.conductivityY;
    double** const dxGrid = cellSizeX;
    double** const dyGrid = cellSizeY;
    double* const xRow = layer.flowX.grid[r];
    double* const yRow = layer.flowY.grid[r];
    const double* const zoneRow = zones[r];
    // GlacierFraction from the local grid.
    const auto glacierAt = [&](int32_t row, int32_t c) {
      return glacier != nullptr ? std::clamp(glacier[row][c], 0.0, 1.0) : 0;
    };
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (process != nullptr && process[r][c] != ownRank) continue;
      double& x = xRow[c];
      double& y = yRow[c];
      if (zoneRow[c] == missing || glacierAt(r, c) >= 1) {
        x = y = 0;
        continue;
      }
      if (c == columnCount) {
        x = 0;
      } else if (!(zoneRow[c] > missing) || !(zoneRow[c + 1] > missing)) {
        x = missing;
      } else if (glacierAt(r, c + 1) >= 1) {
        x = 0;
      } else {
        x = groundwater_step::DarcyFlow(h[r][c], h[r][c + 1], kx[r][c],
                                        dxGrid != nullptr ? dxGrid[r][c] : width);
      }
      if (r == rowCount) {
        y = 0;
      } else if (!(zoneRow[c] > missing) || !(zones[r + 1][c] > missing)) {
        y = missing;
      } else if (glacierAt(r + 1, c) >= 1) {
        y = 0;
      } else {
        y = groundwater_step::DarcyFlow(h[r][c], h[r + 1][c], ky[r][c],
                                        dyGrid != nullptr ? dyGrid[r][c] : width);
      }
    }
  });
}

double gwflowclass::CountOscillations(double** head, double** start, double** previous) {
  amplitudeSum = 0;
  amplitudeMaximum = 0;
  oscillationCount = 0;
  if (flowControl == 0) return 0;
  oscillations_.Begin(1, 2);
  rowAmplitudeMaximum_.assign(static_cast<size_t>(nrows) + 2, 0.0);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    // Locals of the row, which the additions of the oscillating cells cannot change: the cells need
    // not read them again.
    const double missing = nodata;
    const int32_t ownRank = rank;
    const double threshold = maxerror_allowed;
    const double* const zoneRow = zoneGrid[r];
    const double* const process = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
    const double* const headRow = head[r];
    const double* const startRow = start[r];
    const double* const previousRow = previous[r];
    const int32_t lastCol = rowExtents[r].lastCol;
    // The row is opened for the sums at its first oscillating cell and held for the others.
    RowOrderedSums::Row sums = RowOrderedSums::Row::Inactive();
    bool opened = false;
    double largest = 0;
    for (int32_t c = rowExtents[r].firstCol; c <= lastCol; ++c) {
      // OwnValidCell from the rows.
      if (!(zoneRow[c] != missing && (process == nullptr || process[c] == ownRank))) continue;
      if (!groundwater_step::Oscillates(headRow[c], startRow[c], previousRow[c], threshold)) continue;
      const double amplitude = std::fabs(headRow[c] - startRow[c]);
      const double added[2] = {1, amplitude};
      if (!opened) {
        sums = oscillations_.RowOf(r);
        opened = true;
      }
      sums.Add(0, added);
      largest = std::max(largest, amplitude);
    }
    rowAmplitudeMaximum_[r] = largest;
  });
  double totals[2] = {0, 0};
  oscillations_.Total(totals, true);
  double largest = 0;
  for (int32_t r = firstRow; r <= lastRow; ++r) largest = std::max(largest, rowAmplitudeMaximum_[r]);
  const parallel::Communicator& world = parallel::Communicator::World();
  if (world.Several()) {
    world.Broadcast(totals, 2);
    largest = world.MaximumOverAll(largest);
  }
  oscillationCount = static_cast<int64_t>(totals[0]);
  amplitudeSum = totals[1];
  amplitudeMaximum = largest;
  return totals[0];
}

void gwflowclass::CalcBalances(int32_t l, double dt) {
  using aquifer_solute::Side;
  AquiferLayer& layer = layers[l];
  double** h = layer.head.grid;
  double** tx = layer.transmissivityX.grid;
  double** ty = layer.transmissivityY.grid;
  double** fx = layer.flowX.grid;
  double** fy = layer.flowY.grid;
  double** leakageAbove = l > 1 ? layers[l - 1].leakage.grid : nullptr;
  double** leakageBelow = l < layerCount ? layer.leakage.grid : nullptr;
  double** top = layer.upperLimit.grid;
  double** topLayerStorage = layers[1].storage;
  const size_t tracers = aquiferTracers.size() > 1 ? aquiferTracers.size() - 1 : 0;
  const size_t li = static_cast<size_t>(l);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    // Locals of the row, which the stores into the grids cannot change: the cells need not read them
    // again.
    const double missing = nodata;
    const double width = cellsize;
    const int32_t ownRank = rank;
    const bool pointIteration = method == 1;
    const bool wells = irrigationAmounts != nullptr && l == layerCount;
    const int32_t rows = nrows;
    const int32_t columns = ncols;
    // The rows that the cells of row r read.
    const double* zoneNorth = r > 1 ? zoneGrid[r - 1] : nullptr;
    const double* zoneRow = zoneGrid[r];
    const double* zoneSouth = r < rows ? zoneGrid[r + 1] : nullptr;
    const double* process = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
    const double* glacier = glacierFraction != nullptr ? glacierFraction[r] : nullptr;
    const double* dxRow = cellSizeX != nullptr ? cellSizeX[r] : nullptr;
    const double* dyRow = cellSizeY != nullptr ? cellSizeY[r] : nullptr;
    const double* hNorth = r > 1 ? h[r - 1] : nullptr;
    const double* hRow = h[r];
    const double* hSouth = r < rows ? h[r + 1] : nullptr;
    const double* fxRow = fx[r];
    const double* fyNorth = r > 1 ? fy[r - 1] : nullptr;
    const double* fyRow = fy[r];
    const double* txRow = tx[r];
    const double* tyNorth = r > 1 ? ty[r - 1] : nullptr;
    const double* tyRow = ty[r];
    const double* aboveRow = leakageAbove != nullptr ? leakageAbove[r] : nullptr;
    const double* belowRow = leakageBelow != nullptr ? leakageBelow[r] : nullptr;
    const double* startRow = layer.startHead.grid[r];
    const double* topRow = top[r];
    const double* storageRow = layer.storage[r];
    const double* topStorageRow = topLayerStorage[r];
    double* balanceRow = layer.balance.grid[r];
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      // OwnValidCell and GlacierFraction from the rows.
      if (!(zoneRow[c] != missing && (process == nullptr || process[c] == ownRank))) continue;
      double& balance = balanceRow[c];
      if ((glacier != nullptr ? std::clamp(glacier[c], 0.0, 1.0) : 0) >= 1) {
        balance = 0;
        // Under a whole glacier the layer exchanges nothing: its water keeps its tracer, which decays
        // as everywhere.
        for (size_t k = 1; k <= tracers; ++k) {
          AquiferTracer& tracer = aquiferTracers[k];
          if (l == 1 && soilColumnsHoldTopLayer) {
            tracer.topLoad.grid[r][c] = 0;
          } else {
            tracer.flux.grid[r][c] =
                tracer.layers[li].store.grid[r][c] * (tracer.radioactive ? tracer.decayPerSubStep : 1.0);
          }
        }
        continue;
      }
      const double dx = dxRow != nullptr ? dxRow[c] : width;
      const double dy = dyRow != nullptr ? dyRow[c] : width;
      const double area = dx * dy;
      const double head = hRow[c];
      // The water that crossed each side in the sub-step (m3, into the cell), with the flow that
      // tells where it came from and the neighbour it came from or went to.
      struct Crossing {
        Side side;
        double volume;
        double flow;
        int32_t row;
        int32_t col;
        int32_t layer;
      };
      Crossing crossings[6];
      int32_t count = 0;
      // What the wells pumped out of the cell for the fields leaves with its flows.
      const double pumped = (wells ? WellPumpingRate(r, c) : 0) * area * dt;
      double inflows = -pumped;
      // Each crossing adds its volume to the inflows as it comes; only the tracers read the crossings.
      const auto cross = [&](const Crossing& x) {
        inflows += x.volume;
        if (tracers > 0) crossings[count++] = x;
      };
      if (r > 1 && zoneNorth[c] != missing && fyNorth[c] != missing) {
        cross({Side::kNorth, groundwater_step::SideInflow(hNorth[c], head, dy, tyNorth[c], dx, dt),
               fyNorth[c], r - 1, c, l});
      }
      if (c < columns && zoneRow[c + 1] != missing && fxRow[c] != missing) {
        cross({Side::kEast, groundwater_step::SideInflow(hRow[c + 1], head, dx, txRow[c], dy, dt), fxRow[c],
               r, c + 1, l});
      }
      if (r < rows && zoneSouth[c] != missing && fyRow[c] != missing) {
        cross({Side::kSouth, groundwater_step::SideInflow(hSouth[c], head, dy, tyRow[c], dx, dt), fyRow[c],
               r + 1, c, l});
      }
      if (c > 1 && zoneRow[c - 1] != missing && fxRow[c - 1] != missing) {
        cross({Side::kWest, groundwater_step::SideInflow(hRow[c - 1], head, dx, txRow[c - 1], dy, dt),
               fxRow[c - 1], r, c - 1, l});
      }
      if (aboveRow != nullptr) cross({Side::kAbove, -aboveRow[c] * area * dt, aboveRow[c], r, c, l - 1});
      if (belowRow != nullptr) cross({Side::kBelow, belowRow[c] * area * dt, belowRow[c], r, c, l + 1});
      // The water the solver stored in the cell: the point iteration the top layer's coefficient
      // below the layer's top and the layer's own above it, the line solver always the layer's own.
      const double start = startRow[c];
      const double stored =
          pointIteration ? head_solver::StoredWater(start, head, topRow[c], storageRow[c], topStorageRow[c])
                         : (head - start) * storageRow[c];
      balance = groundwater_step::StorageBalanceMm(stored, inflows, area);
      if (tracers == 0) continue;

      // Each tracer mixes the stored water with what came in, at the concentration of its origin; the
      // top layer's water is the soil columns' where they run: they take the load its sides and wells
      // moved.
      const double volume =
          aquifer_solute::StoredVolume(topLayerStorage[r][c], area, layer.thickness[r][c], start, top[r][c]);
      const double endVolume =
          aquifer_solute::StoredVolume(topLayerStorage[r][c], area, layer.thickness[r][c], head, top[r][c]);
      const int32_t code = static_cast<int32_t>(zoneGrid[r][c]);
      const int32_t position = code >= 0 && code <= highestZoneCode ? zoneLookup[code] : -1;
      for (size_t k = 1; k <= tracers; ++k) {
        AquiferTracer& tracer = aquiferTracers[k];
        double** own = tracer.layers[li].store.grid;
        aquifer_solute::SideWater sides[7];
        for (int32_t s = 0; s < count; ++s) {
          const Crossing& x = crossings[s];
          sides[s].volume = x.volume;
          sides[s].concentration = aquifer_solute::SideConcentration(
              x.side, x.flow, own[r][c], tracer.layers[static_cast<size_t>(x.layer)].store.grid[x.row][x.col]);
        }
        if (l == 1 && soilColumnsHoldTopLayer) {
          // The water its flows do not explain (fixed heads, the solver's residual) moves at the
          // layer's concentration, as the soil columns give or take it with the rest.
          const double unexplained = balance * own[r][c];
          const double load = aquifer_solute::SidesLoad(sides, count) - pumped * own[r][c];
          tracer.topLoad.grid[r][c] = load / area * 1000 + unexplained;
          tracer.layers[li].boundaryLoad.grid[r][c] += unexplained;
          if (position >= 0) tracer.layers[li].statistic->AddValue(r, c, position, own[r][c], 1.0);
          continue;
        }
        // The wells' water leaves at the cell's concentration, as any outflow: the irrigation gives its
        // load to the fields, so it is no water that crosses the boundary.
        int32_t withWells = count;
        if (pumped > 0) sides[withWells++] = {-pumped, own[r][c]};
        double boundary = 0;
        const double mixed =
            aquifer_solute::MixedConcentrationAtEnd(volume, own[r][c], sides, withWells, endVolume, boundary);
        tracer.layers[li].boundaryLoad.grid[r][c] += boundary / area * 1000;
        tracer.flux.grid[r][c] = mixed;
        if (position >= 0) tracer.layers[li].statistic->AddValue(r, c, position, mixed, 1.0);
      }
    }
  });
}

double gwflowclass::WellPumpingRate(int32_t r, int32_t c) const {
  const double code = irrigationCodes[r][c];
  if (!(code >= 1 && code <= irrigationTable[0].code)) return 0;
  if (irrigationTable[static_cast<int32_t>(code)].origin != 1) return 0;
  const double amount = irrigationAmounts[r][c];
  return amount > 0 ? amount / 1000 / (60 * interval) : 0;
}

void gwflowclass::SetNodataHeads(int32_t l) {
  double** h = layers[l].head.grid;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (mpiRegions != nullptr && mpiRegions[r][c] != rank) continue;
      if (!(zoneGrid[r][c] > nodata)) h[r][c] = nodata;
    }
  });
}

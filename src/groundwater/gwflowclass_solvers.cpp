// Groundwater flow: the head solvers of one layer and sub-step - the point iteration in red-black
// order and the line solver, whose runs that a process boundary cuts are solved as one system.
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "common/parallel_error_carrier.h"
#include "framework/row_loop.h"
#include "groundwater/gwflowclass.h"
#include "parallel/communicator.h"

using head_solver::LineCell;
using head_solver::Neighbour;
using head_solver::Run;

namespace {

// The most sweeps of a block of the point iteration on one thread (gwflowclass::SweepsInBlocks).
constexpr size_t kPointBlockSweeps = 16;

}  // namespace

int32_t gwflowclass::Owner(int32_t r, int32_t c) const {
  return mpiRegions == nullptr ? rank : static_cast<int32_t>(mpiRegions[r][c]);
}

// Every fixed-head cell first takes its head, so that no neighbour reads another value of it; the
// point iteration sets its start-of-step and previous-step heads as well.
void gwflowclass::SetFixedHeads(AquiferLayer& layer, bool pointIteration) {
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      const double fixed = layer.fixedHead[r][c];
      if (fixed == nodata || !(pointIteration ? ActiveCell(r, c) : ValidCell(r, c))) continue;
      layer.head.grid[r][c] = fixed;
      if (pointIteration) {
        layer.startHead.grid[r][c] = fixed;
        layer.previousHead.grid[r][c] = fixed;
      }
    }
  });
  ExchangeHalo(layer.head.entry);
  if (pointIteration) {
    ExchangeHalo(layer.startHead.entry);
    ExchangeHalo(layer.previousHead.entry);
  }
}

// --- point iteration ---

double gwflowclass::SolveSOR(int32_t l) {
  adaptiveFactorSum = 0;
  adaptiveFactorCount = 0;
  if (flowControl == 0 || l < 1 || l > layerCount) return 0;
  SetFixedHeads(layers[l], true);
  PreparePointCells(l);
  return PointIterationSweep(l);
}

// What the sweeps of a sub-step read of a cell and never change, gathered once for the cells that
// take part (active cells of this process without a fixed head): the conductances of their sides,
// whether they are confined, the layer's top and the constant terms of their balance on either side
// of it, row by row and in each row the cells of one colour before those of the other.
void gwflowclass::PreparePointCells(int32_t l) {
  AquiferLayer& layer = layers[l];
  const int32_t rows = std::max(0, lastRow - firstRow + 1);
  pointRowBegin_.assign(2 * static_cast<size_t>(rows) + 1, 0);
  pointRowImplicit_.assign(static_cast<size_t>(rows), 0);
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    // Locals of the row, which the counts cannot change: the cells need not read them again.
    const double missing = nodata;
    const int32_t ownRank = rank;
    const double* fixedHead = layer.fixedHead[r];
    const double* zoneRow = zoneGrid[r];
    const double* process = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
    const double* glacier = glacierFraction != nullptr ? glacierFraction[r] : nullptr;
    const int32_t lastCol = rowExtents[r].lastCol;
    size_t counts[2] = {0, 0};
    for (int32_t c = rowExtents[r].firstCol; c <= lastCol; ++c) {
      // The cells that take part, as in the pass below.
      if (fixedHead[c] == missing && zoneRow[c] != missing && (process == nullptr || process[c] == ownRank) &&
          (glacier == nullptr || glacier[c] < 1)) {
        ++counts[(r + c) & 1];
      }
    }
    const size_t at = 2 * static_cast<size_t>(r - firstRow);
    pointRowBegin_[at + 1] = counts[0];
    pointRowBegin_[at + 2] = counts[1];
  });
  for (size_t i = 1; i < pointRowBegin_.size(); ++i) pointRowBegin_[i] += pointRowBegin_[i - 1];
  if (pointCells_.size() < pointRowBegin_.back()) {
    pointCells_.resize(pointRowBegin_.back());
    pointCrossings_.resize(pointRowBegin_.back());
  }
  // The pairs of segment k from pointRowBegin_[k] / 2 on: at most half its cells, which ends them
  // at or before pointRowBegin_[k + 1] / 2, where those of the next begin.
  if (pointPairs_.size() < pointRowBegin_.back() / 2) {
    pointPairs_.resize(pointRowBegin_.back() / 2);
    pointPairCrossings_.resize(2 * pointPairs_.size());
  }
  pointCellEnd_.resize(2 * static_cast<size_t>(rows));
  pointPairEnd_.resize(2 * static_cast<size_t>(rows));
  // The neighbour rows beyond the grid's edge: never read (their sides are closed), but pointed at.
  if (pointEdgeRow_.size() < static_cast<size_t>(ncols) + 2) pointEdgeRow_.assign(static_cast<size_t>(ncols) + 2, 0);

  const double dt = SubStepSeconds();
  double** h0 = layer.startHead.grid;
  double** tx = layer.transmissivityX.grid;
  double** ty = layer.transmissivityY.grid;
  double** leakage = l < layerCount ? layer.leakage.grid : nullptr;
  double** leakageAbove = l > 1 ? layers[l - 1].leakage.grid : nullptr;
  double** sigmaTop = layers[1].storage;
  ForEachRow(firstRow, lastRow, [&](int32_t r) {
    // Locals of the row, which the stores into the cells cannot change: the cells need not read them
    // again.
    const double missing = nodata;
    const int32_t ownRank = rank;
    const int32_t rowCount = nrows;
    const int32_t columnCount = ncols;
    const bool uniformCells = cellSizeX == nullptr;
    const double width = cellsize;
    const bool wells = irrigationAmounts != nullptr && l == layerCount;
    const double a = alpha;
    head_solver::PointCellCoefficients* const cells = pointCells_.data();
    head_solver::PointCellCrossing* const crossings = pointCrossings_.data();
    const size_t at = 2 * static_cast<size_t>(r - firstRow);
    size_t next[2] = {pointRowBegin_[at], pointRowBegin_[at + 1]};
    const double* h0r = h0[r];
    const double* north0 = r > 1 ? h0[r - 1] : nullptr;
    const double* south0 = r < rowCount ? h0[r + 1] : nullptr;
    const double* tyNorth = r > 1 ? ty[r - 1] : nullptr;
    const double* tyr = ty[r];
    const double* txr = tx[r];
    const double* top = layer.upperLimit.grid[r];
    const double* storage = layer.storage[r];
    const double* topStorage = sigmaTop[r];
    const double* leakageRow = leakage != nullptr ? leakage[r] : nullptr;
    const double* leakageAboveRow = leakageAbove != nullptr ? leakageAbove[r] : nullptr;
    const double* fixedFlux = layer.fixedFlux[r];
    const double* fixedHead = layer.fixedHead[r];
    const double* zoneRow = zoneGrid[r];
    const double* process = mpiRegions != nullptr ? mpiRegions[r] : nullptr;
    const double* glacier = glacierFraction != nullptr ? glacierFraction[r] : nullptr;
    bool finiteStartHeads = true;
    head_solver::PointCell cell;
    cell.dt = dt;
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      // takesPart from the rows.
      if (!(fixedHead[c] == missing && zoneRow[c] != missing &&
            (process == nullptr || process[c] == ownRank) && (glacier == nullptr || glacier[c] < 1))) {
        continue;
      }
      const double dx = uniformCells ? width : cellSizeX[r][c];
      const double dy = uniformCells ? width : cellSizeY[r][c];
      const double alongY = uniformCells ? 1.0 : dx / dy;
      const double alongX = uniformCells ? 1.0 : dy / dx;
      // A side is open where its transmissivity is above 0.
      const double conductance[4] = {
          north0 != nullptr && tyNorth[c] > 0 ? alongY * tyNorth[c] : 0,
          c < columnCount && txr[c] > 0 ? alongX * txr[c] : 0,
          south0 != nullptr && tyr[c] > 0 ? alongY * tyr[c] : 0,
          c > 1 && txr[c - 1] > 0 ? alongX * txr[c - 1] : 0,
      };
      const double neighbourStart[4] = {conductance[0] != 0 ? north0[c] : 0, conductance[1] != 0 ? h0r[c + 1] : 0,
                                        conductance[2] != 0 ? south0[c] : 0, conductance[3] != 0 ? h0r[c - 1] : 0};
      for (const double start : neighbourStart) finiteStartHeads = finiteStartHeads && std::isfinite(start);
      cell.startHead = h0r[c];
      cell.area = dx * dy;
      cell.top = top[c];
      cell.storage = storage[c];
      cell.topLayerStorage = topStorage[c];
      cell.leakage =
          (leakageRow != nullptr ? leakageRow[c] : 0) - (leakageAboveRow != nullptr ? leakageAboveRow[c] : 0);
      // CellSource from the rows.
      const double q = fixedFlux[c];
      cell.source = (q != missing ? q : 0) - (wells ? WellPumpingRate(r, c) : 0);
      const size_t i = next[(r + c) & 1]++;
      cells[i] = head_solver::CellCoefficients(conductance, a, cell.startHead, head_solver::FixedTerms(cell),
                                               crossings[i]);
      cells[i].column = c;
    }
    const bool implicit = a == 1 && finiteStartHeads;
    pointRowImplicit_[static_cast<size_t>(r - firstRow)] = implicit ? 1 : 0;
    for (size_t k = at; k < at + 2; ++k) {
      // The sweep that reads the start heads (SweepRowWithStartHeads) takes the cells one by one.
      if (implicit && adaptiveRelaxation != 1) {
        PairCellsOpenOnEverySide(k);
      } else {
        pointCellEnd_[k] = pointRowBegin_[k + 1];
        pointPairEnd_[k] = pointRowBegin_[k] / 2;
      }
    }
  });
}

void gwflowclass::PairCellsOpenOnEverySide(size_t segment) {
  head_solver::PointCellCoefficients* const cells = pointCells_.data();
  head_solver::PointCellCrossing* const crossings = pointCrossings_.data();
  const size_t begin = pointRowBegin_[segment];
  const size_t end = pointRowBegin_[segment + 1];
  size_t pair = begin / 2;
  size_t kept = begin;
  // The first cell of a pair is held until its second comes: the cells kept may take its place.
  bool holding = false;
  head_solver::PointCellCoefficients first;
  head_solver::PointCellCrossing firstCrossing;
  for (size_t i = begin; i < end; ++i) {
    if (cells[i].open == head_solver::kAllSidesOpen) {
      if (!holding) {
        first = cells[i];
        firstCrossing = crossings[i];
      } else {
        pointPairs_[pair] = head_solver::PairOf(first, cells[i]);
        pointPairCrossings_[2 * pair] = firstCrossing;
        pointPairCrossings_[2 * pair + 1] = crossings[i];
        ++pair;
      }
      holding = !holding;
    } else {
      if (kept != i) {
        cells[kept] = cells[i];
        crossings[kept] = crossings[i];
      }
      ++kept;
    }
  }
  // The last of an odd number stays alone, after the others (the order of a colour's cells does not
  // matter).
  if (holding) {
    cells[kept] = first;
    crossings[kept] = firstCrossing;
    ++kept;
  }
  pointCellEnd_[segment] = kept;
  pointPairEnd_[segment] = pair;
}

// The own rows whose colour 1 waits for the heads of the other processes' colour 0: those next to
// a row with halo cells (or holding one), and those that send cells to another process (so that the
// heads sent after colour 0 are those of colour 0 alone).
void gwflowclass::MarkHaloRows() {
  const int32_t rows = std::max(0, lastRow - firstRow + 1);
  haloRows_.assign(static_cast<size_t>(rows), 0);
  const auto mark = [&](int32_t r) {
    if (r >= firstRow && r <= lastRow) haloRows_[static_cast<size_t>(r - firstRow)] = 1;
  };
  if (receiveList != nullptr) {
    for (const exchange_list_entry& e : *receiveList) {
      for (int32_t r = e.row - 1; r <= e.row + 1; ++r) mark(r);
    }
  }
  if (sendList != nullptr) {
    for (const exchange_list_entry& e : *sendList) mark(e.row);
  }
}

double gwflowclass::PointIterationSweep(int32_t l) {
  adaptiveFactorSum = 0;
  adaptiveFactorCount = 0;
  AquiferLayer& layer = layers[l];
  rowChange_.assign(static_cast<size_t>(nrows) + 2, 0.0);
  if (adaptiveRelaxation == 1) adaptiveFactors.Begin(1, 2);
  // A cell of one colour (r + c even, then odd) reads only cells of the other: the sweep gives the
  // same heads whatever threads or processes share the rows.
  if (adaptiveRelaxation != 1 && (!RowLoopInThreads(firstRow, lastRow) || omp_get_max_threads() == 1)) {
    // One thread: colour 1 of a row follows colour 0 of the row below it in one pass over the rows,
    // which reads the cells and their heads once instead of twice. A row next to another process's
    // cells takes its colour 1 after their colour 0 has come.
    if (haloRows_.size() != static_cast<size_t>(std::max(0, lastRow - firstRow + 1))) MarkHaloRows();
    const auto waits = [&](int32_t r) { return haloRows_[static_cast<size_t>(r - firstRow)] != 0; };
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      rowChange_[r] = std::max(rowChange_[r], SweepRow(layer, r, 0));
      if (r > firstRow && !waits(r - 1)) {
        rowChange_[r - 1] = std::max(rowChange_[r - 1], SweepRow(layer, r - 1, 1));
      }
    }
    ExchangeHalo(layer.head.entry);
    for (int32_t r = firstRow; r <= lastRow; ++r) {
      if (waits(r) || r == lastRow) rowChange_[r] = std::max(rowChange_[r], SweepRow(layer, r, 1));
    }
    ExchangeHalo(layer.head.entry);
  } else {
    for (int32_t colour = 0; colour <= 1; ++colour) {
      ForEachRow(firstRow, lastRow, [&](int32_t r) {
        const double largest = SweepRow(layer, r, colour);
        rowChange_[r] = std::max(rowChange_[r], largest);
      });
      ExchangeHalo(layer.head.entry);
    }
  }
  double largest = 0;
  for (int32_t r = firstRow; r <= lastRow; ++r) largest = std::max(largest, rowChange_[r]);
  if (adaptiveRelaxation == 1) {
    double totals[2] = {0, 0};
    adaptiveFactors.Total(totals, false);
    adaptiveFactorSum = totals[0];
    adaptiveFactorCount = totals[1];
  }
  return largest;
}

void gwflowclass::SolvePointIteration(int32_t l) {
  const parallel::Communicator& world = parallel::Communicator::World();
  iterationCount = 0;
  adaptiveFactorSum = 0;
  adaptiveFactorCount = 0;
  if (flowControl == 0 || l < 1 || l > layerCount) return;
  // The sweeps leave the fixed heads and what they read of the cells as they are: set once, not
  // before every sweep.
  SetFixedHeads(layers[l], true);
  PreparePointCells(l);
  if (world.Several() || adaptiveRelaxation == 1) {
    // The heads of the band's edge come from the other processes after each colour, and the
    // adaptive factors are summed after each sweep: a row loop per colour.
    do {
      ++iterationCount;
      const double own = PointIterationSweep(l);
      largestChange = world.Several() ? world.MaximumOverAll(own) : own;
    } while (iterationCount < maxiter && largestChange > maxerror_allowed);
    return;
  }
  if (!RowLoopInThreads(firstRow, lastRow) || omp_get_max_threads() == 1) {
    SweepsInBlocks(layers[l]);
    return;
  }
  // The process holds every row: the sweeps run in one parallel region, the colours parted by the
  // barriers at the end of their row loops. Each thread takes the largest change of a sweep from the
  // rows' changes, which the sweep after it leaves alone (they alternate between two halves of
  // sweepChange_), so that every thread ends after the same sweep. A row that fails leaves the
  // sweeps after it without work (the carrier skips them): they end, and the error is thrown after
  // the region.
  AquiferLayer& layer = layers[l];
  const int32_t first = firstRow;
  const int32_t last = lastRow;
  const size_t rows = static_cast<size_t>(std::max(0, last - first + 1));
  sweepChange_.assign(2 * rows, 0.0);
  ParallelErrorCarrier errors;
  int32_t sweeps = 0;
  double largest = 0;
  static RowLoopSite site;
  RowLoopChoice rowChoice(site, first, last);
#pragma omp parallel if (rowChoice.InThreads())
  {
    int32_t sweep = 0;
    double change = 0;
    do {
      ++sweep;
      double* changes = sweepChange_.data() + static_cast<size_t>(sweep & 1) * rows;
#pragma omp for schedule(runtime)
      for (int32_t r = first; r <= last; ++r) errors.Run([&] { changes[r - first] = SweepRow(layer, r, 0); });
#pragma omp for schedule(runtime)
      for (int32_t r = first; r <= last; ++r) {
        errors.Run([&] { changes[r - first] = std::max(changes[r - first], SweepRow(layer, r, 1)); });
      }
      change = 0;
      for (size_t i = 0; i < rows; ++i) change = std::max(change, changes[i]);
    } while (sweep < maxiter && change > maxerror_allowed);
#pragma omp single nowait
    {
      sweeps = sweep;
      largest = change;
    }
  }
  errors.Rethrow();
  rowChoice.Done();
  iterationCount = sweeps;
  largestChange = largest;
}

// One thread holds every row. A sweep streams the cells of the whole layer through the cache twice
// (a colour at a time), and on a large grid they do not stay there between sweeps: a block of sweeps
// goes over the rows once instead, each sweep two rows behind the one before, colour 0 of a row
// before colour 1 of the row above it. A cell is then updated from exactly the values that the sweeps
// one after the other give it: colour 0 of row r in sweep j reads colour 1 of rows r - 1..r + 1 of
// sweep j - 1 (the row r + 1 done just before it in the same pass, and sweep j has not yet reached
// them), colour 1 of row r - 1 reads colour 0 of rows r - 2..r of sweep j (row r done just before it,
// sweep j + 1 two rows behind). The heads, the number of sweeps and the last change are those of
// sweeps one at a time. Only the convergence test cannot wait: the sweeps of a block after the first
// that meets it are undone (the heads of the block's start back, and that many sweeps again).
void gwflowclass::SweepsInBlocks(AquiferLayer& layer) {
  const int32_t first = firstRow;
  const int32_t last = lastRow;
  const size_t rows = static_cast<size_t>(std::max(0, last - first + 1));
  const size_t cellCount = pointRowBegin_.empty() ? 0 : pointRowBegin_.back();
  // Sweeps 0..count-1 of a block in one pass; the largest change of sweep j in row r at
  // blockChanges_[j rows + r - first].
  const auto pass = [&](int32_t count) {
    for (int32_t i = first; i <= last + 2 * count - 1; ++i) {
      for (int32_t j = 0; j < count; ++j) {
        double* changes = blockChanges_.data() + static_cast<size_t>(j) * rows;
        const int32_t r0 = i - 2 * j;
        if (r0 >= first && r0 <= last) changes[r0 - first] = SweepRow(layer, r0, 0);
        const int32_t r1 = r0 - 1;
        if (r1 >= first && r1 <= last) changes[r1 - first] = std::max(changes[r1 - first], SweepRow(layer, r1, 1));
      }
    }
  };
  const auto sweepChange = [&](int32_t j) {
    const double* changes = blockChanges_.data() + static_cast<size_t>(j) * rows;
    double change = 0;
    for (size_t i = 0; i < rows; ++i) change = std::max(change, changes[i]);
    return change;
  };
  // A layer whose cells and heads fit the cache stays there from one sweep to the next: the sweeps
  // one at a time, with nothing to save and no sweep to undo.
  if (PointLayerBytes() <= pointBlockBytes) {
    blockChanges_.resize(rows);
    int32_t done = 0;
    double change = 0;
    do {
      pass(1);
      change = sweepChange(0);
      ++done;
    } while (done < maxiter && change > maxerror_allowed);
    iterationCount = done;
    largestChange = change;
    return;
  }
  // The rows of a block's window (two per sweep) should stay in the cache: the cells' coefficients
  // and a row of heads per row.
  const size_t rowBytes =
      (rows > 0 ? cellCount * sizeof(head_solver::PointCellCoefficients) / rows : 0) +
      (static_cast<size_t>(ncols) + 2) * sizeof(double);
  const int32_t longest = static_cast<int32_t>(
      std::clamp<size_t>(pointBlockBytes / (2 * std::max<size_t>(rowBytes, 1)), 1, kPointBlockSweeps));
  blockChanges_.resize(static_cast<size_t>(longest) * rows);
  // The heads of the rows' extents at a block's start: the sweeps change only the cells that take
  // part, so that copying whole extents back gives every cell its value of then.
  size_t extentCells = 0;
  for (int32_t r = first; r <= last; ++r) {
    extentCells += static_cast<size_t>(std::max(0, rowExtents[r].lastCol - rowExtents[r].firstCol + 1));
  }
  blockStart_.resize(extentCells);
  double** h = layer.head.grid;
  const auto save = [&](bool back) {
    double* saved = blockStart_.data();
    for (int32_t r = first; r <= last; ++r) {
      const int32_t from = rowExtents[r].firstCol;
      const size_t n = static_cast<size_t>(std::max(0, rowExtents[r].lastCol - from + 1));
      if (back) {
        std::copy(saved, saved + n, h[r] + from);
      } else {
        std::copy(h[r] + from, h[r] + from + n, saved);
      }
      saved += n;
    }
  };
  int32_t done = 0;
  double change = 0;
  double before = 0;  // the change of the sweep before the last
  while (true) {
    // A block one sweep shorter than the decline of the last two changes says the iteration needs,
    // at most the longest and what maxiter leaves; two sweeps to begin with (one where the cache
    // takes blocks of one: blockChanges_ holds the changes of the longest). The decline mostly
    // steepens as the sweeps go on, so that the last two changes often ask for one sweep more than
    // the test then needs: a block that goes past the end does all its sweeps again, while a block
    // one short of it leaves a block of one sweep after it.
    int32_t count = done == 0 ? std::min(2, longest) : longest;
    if (done >= 2 && change > 0 && change < before && maxerror_allowed > 0 && maxerror_allowed < change) {
      const double needed = std::ceil(std::log(maxerror_allowed / change) / std::log(change / before));
      if (needed - 1 < count) count = std::max(1, static_cast<int32_t>(needed) - 1);
    }
    count = std::max(1, std::min(count, maxiter - done));
    save(false);
    pass(count);
    int32_t met = count;  // the sweeps of the block up to the first that ends the iteration
    double metChange = 0;
    double metBefore = change;
    for (int32_t j = 0; j < count; ++j) {
      metBefore = j > 0 ? metChange : change;
      metChange = sweepChange(j);
      if (!(done + j + 1 < maxiter && metChange > maxerror_allowed)) {
        met = j + 1;
        break;
      }
    }
    if (met < count) {
      save(true);
      pass(met);
      done += met;
      change = metChange;
      break;
    }
    done += count;
    before = metBefore;
    change = metChange;
    if (!(done < maxiter && change > maxerror_allowed)) break;
  }
  iterationCount = done;
  largestChange = change;
}

size_t gwflowclass::PointLayerBytes() const {
  const size_t rows = static_cast<size_t>(std::max(0, lastRow - firstRow + 1));
  const size_t cellCount = pointRowBegin_.empty() ? 0 : pointRowBegin_.back();
  return cellCount * sizeof(head_solver::PointCellCoefficients) +
         rows * (static_cast<size_t>(ncols) + 2) * sizeof(double);
}

gwflowclass::PointSweepRow gwflowclass::PointSweepRowOf(double** h, int32_t r, int32_t colour) const {
  const double* edge = pointEdgeRow_.data();
  const size_t at = 2 * static_cast<size_t>(r - firstRow) + static_cast<size_t>(colour);
  return {pointRowBegin_[at], pointCellEnd_[at], pointRowBegin_[at] / 2, pointPairEnd_[at], h[r],
          r > 1 ? h[r - 1] : edge, r < nrows ? h[r + 1] : edge};
}

double gwflowclass::SweepRow(AquiferLayer& layer, int32_t r, int32_t colour) {
  if (pointRowImplicit_[static_cast<size_t>(r - firstRow)] == 0 || adaptiveRelaxation == 1) {
    return SweepRowWithStartHeads(layer, r, colour);
  }
  const double omega = sorParameter;
  const head_solver::PointCellCoefficients* cells = pointCells_.data();
  const head_solver::PointCellCrossing* crossings = pointCrossings_.data();
  const PointSweepRow row = PointSweepRowOf(layer.head.grid, r, colour);
  const size_t begin = row.begin;
  const size_t end = row.end;
  double* hr = row.heads;
  const double* north = row.north;
  const double* south = row.south;
  const head_solver::PointCellPair* pairs = pointPairs_.data();
  const head_solver::PointCellCrossing* pairCrossings = pointPairCrossings_.data();
  const size_t pairBegin = row.pairBegin;
  const size_t pairEnd = row.pairEnd;
  head_solver::LargestCountedChange largest;
  // The relaxation chosen once for the row, not per cell; of a cell or of a pair's lanes.
  const auto sweep = [&](auto relax) {
    for (size_t i = begin; i < end; ++i) {
      const head_solver::PointCellCoefficients& k = cells[i];
      const int32_t c = k.column;
      const double head = hr[c];
      const head_solver::NeighbourHeads heads{north, hr, south, c};
      const double balanced = head_solver::BalancedHeadImplicit(k, crossings[i], heads);
      const double change = balanced - head;
      largest.Add(change, k.confined != 0);
      hr[c] = relax(head, balanced, change);
    }
    for (size_t p = pairBegin; p < pairEnd; ++p) {
      const head_solver::PointCellPair& k = pairs[p];
      const int32_t a = k.column[0];
      const int32_t b = k.column[1];
      const head_solver::DoublePair head = {hr[a], hr[b]};
      const head_solver::DoublePair balanced = head_solver::BalancedHeadsImplicit(
          k, pairCrossings + 2 * p, head_solver::DoublePair{north[a], north[b]},
          head_solver::DoublePair{hr[a + 1], hr[b + 1]}, head_solver::DoublePair{south[a], south[b]},
          head_solver::DoublePair{hr[a - 1], hr[b - 1]});
      const head_solver::DoublePair change = balanced - head;
      largest.Add(change, k.unconfined);
      const head_solver::DoublePair updated = relax(head, balanced, change);
      hr[a] = updated[0];
      hr[b] = updated[1];
    }
  };
  if (omega == 1) {
    sweep([](auto, auto balanced, auto) { return balanced; });
  } else {
    sweep([omega](auto head, auto, auto change) { return head + omega * change; });
  }
  return largest.Value();
}

// Out of line: the rows that read the start heads are few or none, and the sweep of the others (every
// row of most runs) keeps fewer registers when it does not hold this one's values as well.
[[gnu::noinline]] double gwflowclass::SweepRowWithStartHeads(AquiferLayer& layer, int32_t r, int32_t colour) {
  const bool adaptive = adaptiveRelaxation == 1;
  const double omega = sorParameter;
  const double a = alpha;
  const head_solver::PointCellCoefficients* cells = pointCells_.data();
  const head_solver::PointCellCrossing* crossings = pointCrossings_.data();
  const PointSweepRow row = PointSweepRowOf(layer.head.grid, r, colour);
  const size_t begin = row.begin;
  const size_t end = row.end;
  double* hr = row.heads;
  const double* north = row.north;
  const double* south = row.south;
  head_solver::LargestCountedChange largest;
  const PointSweepRow start = PointSweepRowOf(layer.startHead.grid, r, colour);
  const double* h0r = start.heads;
  const double* north0 = start.north;
  const double* south0 = start.south;
  double* iterater = adaptive ? layer.iterateHead.grid[r] : nullptr;
  for (size_t i = begin; i < end; ++i) {
    const head_solver::PointCellCoefficients& k = cells[i];
    const int32_t c = k.column;
    const double head = hr[c];
    const double* const heads[4] = {north + c, hr + c + 1, south + c, hr + c - 1};
    const double* const startHeads[4] = {north0 + c, h0r + c + 1, south0 + c, h0r + c - 1};
    const double balanced = head_solver::BalancedHead(k, crossings[i], a, heads, startHeads);
    const double change = balanced - head;
    largest.Add(change, k.confined != 0);
    if (adaptive) {
      const double factor = head_solver::AdaptiveFactor(change, head, iterater[c]);
      hr[c] = head + factor * change;
      iterater[c] = head;
      const double added[2] = {factor, 1};
      adaptiveFactors.Add(r, 0, added);
    } else {
      hr[c] = omega == 1 ? balanced : head + omega * change;
    }
  }
  return largest.Value();
}

// --- line solver ---

void gwflowclass::PrepareWorkArrays() {
  const size_t threads = static_cast<size_t>(std::max(1, omp_get_max_threads()));
  const size_t columns = static_cast<size_t>(ncols) + 2;
  if (work_.size() < threads) {
    work_.resize(threads);
    kinds_.resize(threads);
    joins_.resize(threads);
  }
  for (size_t t = 0; t < threads; ++t) {
    if (work_[t].size() < 5 * columns) work_[t].assign(5 * columns, 0.0);
    if (kinds_[t].size() < columns) kinds_[t].assign(columns, LineCell::kBlocked);
    if (joins_[t].size() < columns) joins_[t].assign(columns, 0);
  }
  rowChange_.assign(static_cast<size_t>(nrows) + 2, 0.0);
  rowSplit_.assign(static_cast<size_t>(nrows) + 2, 0);
}

// Whether cell (r, c) exchanges water with its neighbour (nr, nc) in the line solver: the neighbour
// lies in the grid, in the zones and not under a glacier, and with flow control 3 in the same zone.
bool gwflowclass::LineNeighbour(int32_t r, int32_t c, int32_t nr, int32_t nc) const {
  if (nr < 1 || nr > nrows || nc < 1 || nc > ncols) return false;
  const double zone = zoneGrid[nr][nc];
  if (zone == nodata || GlacierFraction(nr, nc) >= 1) return false;
  return flowControl != 3 || zone == zoneGrid[r][c];
}

void gwflowclass::ClassifyRow(const AquiferLayer& layer, int32_t r, LineCell* kinds, uint8_t* joinsEast) const {
  double** tx = layer.transmissivityX.grid;
  double** ty = layer.transmissivityY.grid;
  const int32_t first = rowExtents[r].firstCol;
  const int32_t last = rowExtents[r].lastCol;
  for (int32_t c = first; c <= last; ++c) {
    joinsEast[c] = c < ncols && tx[r][c] > 0 ? 1 : 0;
    if (zoneGrid[r][c] == nodata || GlacierFraction(r, c) >= 1 || layer.fixedHead[r][c] != nodata) {
      kinds[c] = LineCell::kBlocked;
      continue;
    }
    const bool open = joinsEast[c] != 0 || (r < nrows && ty[r][c] > 0) || (c > 1 && tx[r][c - 1] > 0) ||
                      (r > 1 && ty[r - 1][c] > 0);
    kinds[c] = open ? LineCell::kFree : LineCell::kIsolated;
  }
}

head_solver::LineEquation gwflowclass::LineEquationAt(const AquiferLayer& layer, int32_t r, int32_t c, double dt,
                                                      const Run& run) const {
  double** tx = layer.transmissivityX.grid;
  double** ty = layer.transmissivityY.grid;
  double** h0 = layer.startHead.grid;
  double** fixed = layer.fixedHead;
  // A fixed neighbour's start head is its fixed head.
  const auto startHead = [&](int32_t nr, int32_t nc) {
    return fixed[nr][nc] != nodata ? fixed[nr][nc] : h0[nr][nc];
  };
  head_solver::LineCellInput in;
  in.dx = CellDx(r, c);
  in.storage = layer.storage[r][c];
  in.dt = dt;
  in.head = layer.head.grid[r][c];
  if (c > 1 && tx[r][c - 1] > 0 && LineNeighbour(r, c, r, c - 1)) in.west = tx[r][c - 1] / CellDx(r, c - 1);
  if (c < ncols && tx[r][c] > 0 && LineNeighbour(r, c, r, c + 1)) in.east = tx[r][c] / CellDx(r, c + 1);
  const double dy = CellDy(r, c);
  if (r > 1 && ty[r - 1][c] > 0 && LineNeighbour(r, c, r - 1, c)) {
    in.fromNorth = ty[r - 1][c] / dy * (h0[r][c] - startHead(r - 1, c)) / CellDy(r - 1, c);
  }
  if (r < nrows && ty[r][c] > 0 && LineNeighbour(r, c, r + 1, c)) {
    in.fromSouth = ty[r][c] / dy * (startHead(r + 1, c) - h0[r][c]) / CellDy(r + 1, c);
  }
  in.source = CellSource(layer, r, c);
  head_solver::LineEquation e = head_solver::LineCellEquation(in);
  // A neighbour outside the run with a fixed head enters the right-hand side with that head; its
  // coupling stays on the diagonal.
  if (c == run.first && c > 1 && fixed[r][c - 1] != nodata) {
    e.rhs -= e.sub * fixed[r][c - 1];
    e.sub = 0;
  }
  if (c == run.last && c < ncols && fixed[r][c + 1] != nodata) {
    e.rhs -= e.super * fixed[r][c + 1];
    e.super = 0;
  }
  return e;
}

bool gwflowclass::RunIsOwn(int32_t r, const Run& run) const {
  if (mpiRegions == nullptr) return true;
  for (int32_t c = run.first; c <= run.last; ++c) {
    if (Owner(r, c) != rank) return false;
  }
  return true;
}

double gwflowclass::LineRow(AquiferLayer& layer, int32_t r, double dt, int32_t thread) {
  LineCell* kinds = kinds_[static_cast<size_t>(thread)].data();
  uint8_t* joins = joins_[static_cast<size_t>(thread)].data();
  double* work = work_[static_cast<size_t>(thread)].data();
  const size_t columns = static_cast<size_t>(ncols) + 2;
  double* sub = work;
  double* diag = work + columns;
  double* super = work + 2 * columns;
  double* rhs = work + 3 * columns;
  double* x = work + 4 * columns;
  double** h = layer.head.grid;
  const int32_t first = rowExtents[r].firstCol;
  const int32_t last = rowExtents[r].lastCol;
  ClassifyRow(layer, r, kinds, joins);
  double largest = 0;
  for (int32_t c = first; c <= last; ++c) {
    if (kinds[c] != LineCell::kIsolated || Owner(r, c) != rank) continue;
    if (layer.fixedFlux[r][c] == nodata && PumpingRate(layer, r, c) == 0) continue;
    const double q = CellSource(layer, r, c);
    const double updated = h[r][c] + dt * q / layer.storage[r][c];
    largest = std::max(largest, std::fabs(updated - h[r][c]));
    h[r][c] = updated;
  }
  Run run;
  for (int32_t from = first; head_solver::NextRun(kinds, zoneGrid[r], joins, from, last, flowControl == 3, run);
       from = run.last + 1) {
    if (!RunIsOwn(r, run)) {
      for (int32_t c = run.first; c <= run.last; ++c) {
        if (Owner(r, c) == rank) rowSplit_[r] = 1;
      }
      continue;
    }
    const int32_t n = run.last - run.first + 1;
    for (int32_t k = 0; k < n; ++k) {
      const head_solver::LineEquation e = LineEquationAt(layer, r, run.first + k, dt, run);
      sub[k] = e.sub;
      diag[k] = e.diag;
      super[k] = e.super;
      rhs[k] = e.rhs;
    }
    head_solver::SolveTridiagonal(sub, diag, super, rhs, x, n);
    for (int32_t k = 0; k < n; ++k) {
      double& cell = h[r][run.first + k];
      largest = std::max(largest, std::fabs(x[k] - cell));
      cell = x[k];
    }
  }
  return largest;
}

double gwflowclass::SolveLineIteration(int32_t l) {
  if (flowControl == 0 || l < 1 || l > layerCount) return 0;
  AquiferLayer& layer = layers[l];
  const double dt = SubStepSeconds();
  SetFixedHeads(layer, false);
  PrepareWorkArrays();
  ForEachRow(firstRow, lastRow, [&](int32_t r) { rowChange_[r] = LineRow(layer, r, dt, omp_get_thread_num()); });
  double largest = 0;
  for (int32_t r = firstRow; r <= lastRow; ++r) largest = std::max(largest, rowChange_[r]);
  if (size > 1) largest = std::max(largest, SolveSplitRuns(layer, dt));
  ExchangeHalo(layer.head.entry);
  return largest;
}

// The runs that go on in another process's part of a row: each part eliminates forward after the
// part before it and hands its last equation on, then substitutes back after the part behind it and
// hands its first head back - the arithmetic of one system on one process. The parts go in row and
// column order forward and in the reverse order back, so that every process waits only for parts
// that come before (after) its own.
double gwflowclass::SolveSplitRuns(AquiferLayer& layer, double dt) {
  pieces_.clear();
  pieceStore_.clear();
  LineCell* kinds = kinds_[0].data();
  uint8_t* joins = joins_[0].data();
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    if (rowSplit_[r] == 0) continue;
    ClassifyRow(layer, r, kinds, joins);
    const int32_t last = rowExtents[r].lastCol;
    Run run;
    for (int32_t from = rowExtents[r].firstCol;
         head_solver::NextRun(kinds, zoneGrid[r], joins, from, last, flowControl == 3, run); from = run.last + 1) {
      if (RunIsOwn(r, run)) continue;
      for (int32_t a = run.first; a <= run.last; ++a) {
        if (Owner(r, a) != rank) continue;
        int32_t b = a;
        while (b < run.last && Owner(r, b + 1) == rank) ++b;
        Piece piece;
        piece.row = r;
        piece.first = a;
        piece.last = b;
        piece.westOwner = a > run.first ? Owner(r, a - 1) : -1;
        piece.eastOwner = b < run.last ? Owner(r, b + 1) : -1;
        piece.offset = pieceStore_.size();
        const size_t n = static_cast<size_t>(b - a + 1);
        pieceStore_.resize(piece.offset + 5 * n);
        for (size_t k = 0; k < n; ++k) {
          const head_solver::LineEquation e = LineEquationAt(layer, r, a + static_cast<int32_t>(k), dt, run);
          double* store = pieceStore_.data() + piece.offset;
          store[k] = e.sub;
          store[n + k] = e.diag;
          store[2 * n + k] = e.super;
          store[3 * n + k] = e.rhs;
        }
        pieces_.push_back(piece);
        a = b;
      }
    }
  }
  if (pieces_.empty()) return 0;

  const parallel::Communicator& world = parallel::Communicator::World();
  forwardMessages_.assign(pieces_.size(), head_solver::EliminatedEquation{});
  backwardMessages_.assign(pieces_.size(), 0.0);
  parallel::PendingRequests sends;
  sends.Reserve(pieces_.size());
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& p = pieces_[i];
    const int32_t n = p.last - p.first + 1;
    double* store = pieceStore_.data() + p.offset;
    head_solver::EliminatedEquation previous;
    if (p.westOwner >= 0) world.Receive(&previous, 1, p.westOwner, p.row);
    head_solver::ForwardElimination(store, store + n, store + 2 * n, store + 3 * n, n,
                                    p.westOwner >= 0 ? &previous : nullptr);
    if (p.eastOwner >= 0) {
      forwardMessages_[i] = {store[2 * n - 1], store[4 * n - 1], store[3 * n - 1]};
      sends.Send(&forwardMessages_[i], 1, p.eastOwner, p.row);
    }
  }
  sends.WaitAll();

  double largest = 0;
  double** h = layer.head.grid;
  for (size_t i = pieces_.size(); i-- > 0;) {
    const Piece& p = pieces_[i];
    const int32_t n = p.last - p.first + 1;
    double* store = pieceStore_.data() + p.offset;
    double next = 0;
    if (p.eastOwner >= 0) world.Receive(&next, 1, p.eastOwner, p.row);
    double* x = store + 4 * n;
    head_solver::BackSubstitution(store + n, store + 2 * n, store + 3 * n, x, n, p.eastOwner >= 0 ? &next : nullptr);
    if (p.westOwner >= 0) {
      backwardMessages_[i] = x[0];
      sends.Send(&backwardMessages_[i], 1, p.westOwner, p.row);
    }
    for (int32_t k = 0; k < n; ++k) {
      double& cell = h[p.row][p.first + k];
      largest = std::max(largest, std::fabs(x[k] - cell));
      cell = x[k];
    }
  }
  sends.WaitAll();
  return largest;
}

// Unsaturated zone: the heat steps that kept their old temperatures, reported once per pass.
#include <cmath>

#include "parallel/communicator.h"
#include "unsatzone/unsatzonmodellklasse.h"

void unsatzonmodellklasse::NoteHeatFailure(HeatFailures& row, int32_t c, int32_t steps,
                                           const heat_column::HeatColumn& column, const double* theta,
                                           double air) const {
  if (row.cells++ > 0) return;
  row.column = c;
  row.steps = steps;
  row.air = air;
  row.layer = 0;
  row.capacity = row.temperature = row.theta = 0;
  for (int32_t k = 1; k <= n_soil_layers; ++k) {
    const double C = column.C[k];
    if (C > 0 && std::isfinite(C)) continue;
    row.layer = k;
    row.capacity = C;
    row.temperature = column.T[k];
    row.theta = theta[k];
    return;
  }
}

void unsatzonmodellklasse::ReportHeatFailures() {
  // Only the heat transfer notes failures: without it the processes have nothing to agree on.
  if (heat_transfer <= 0) return;
  // This process's count and first cell in row order: cells, row, column, layer, heat steps,
  // capacity, temperature, water content, air temperature.
  constexpr size_t kValues = 9;
  double own[kValues] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < soilColumnRows_.size(); ++i) {
    const HeatFailures& row = soilColumnRows_[i].heat;
    if (row.cells == 0) continue;
    int32_t failedRow = soilColumnFirstRow_ + static_cast<int32_t>(i);
    int32_t failedColumn = row.column;
    // A cell of the link row is named by its own row and column.
    if (linkRowAttached && failedRow == firstRow - 1) {
      const RiverLinkCell& cell = linkRowCells_[static_cast<size_t>(failedColumn)];
      failedRow = cell.row;
      failedColumn = cell.col;
    }
    if (own[0] == 0 || failedRow < own[1] || (failedRow == own[1] && failedColumn < own[2])) {
      own[1] = failedRow;
      own[2] = failedColumn;
      own[3] = row.layer;
      own[4] = row.steps;
      own[5] = row.capacity;
      own[6] = row.temperature;
      own[7] = row.theta;
      own[8] = row.air;
    }
    own[0] += row.cells;
  }
  for (SoilColumnRowResult& row : soilColumnRows_) row.heat = HeatFailures{};
  // Over every process: the count summed and the first cell of the lowest row and column, which
  // process 0 reports once (the report does not depend on how the cells are shared).
  const double* first = own;
  double cells = own[0];
  const parallel::Communicator& world = parallel::Communicator::World();
  if (world.Several()) {
    cells = world.SumOverAll(own[0]);
    if (cells == 0) return;
    heatReportBuffer_.resize(kValues * static_cast<size_t>(world.Size()));
    world.AllGather(own, kValues, heatReportBuffer_.data());
    first = nullptr;
    for (size_t p = 0; p < static_cast<size_t>(world.Size()); ++p) {
      const double* other = &heatReportBuffer_[p * kValues];
      if (other[0] == 0) continue;
      if (first == nullptr || other[1] < first[1] || (other[1] == first[1] && other[2] < first[2]))
        first = other;
    }
    if (rank != 0) return;
  }
  if (cells == 0 || first == nullptr) return;
  // The heat steps stand for the floating-point error they would have raised: reported in the
  // model's entry (row, column, layer, cells of the pass; capacity, temperature and water content
  // of the layer, air temperature, heat steps of the cell), and the flag is cleared again.
  floatingPointErrorFlag = 1;
  ReportFpe(static_cast<int32_t>(first[1]), static_cast<int32_t>(first[2]), static_cast<int32_t>(first[3]),
            static_cast<int32_t>(cells), first[5], first[6], first[7], first[8], first[4]);
  floatingPointErrorFlag = 0;
}

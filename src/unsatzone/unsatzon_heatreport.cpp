// Unsaturated zone: the heat steps that kept their old temperatures, reported once per pass.
#include <cmath>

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
  int32_t cells = 0;
  int32_t failedRow = 0;
  const HeatFailures* first = nullptr;
  for (size_t i = 0; i < soilColumnRows_.size(); ++i) {
    const HeatFailures& row = soilColumnRows_[i].heat;
    cells += row.cells;
    if (first == nullptr && row.cells > 0) {
      first = &row;
      failedRow = soilColumnFirstRow_ + static_cast<int32_t>(i);
    }
  }
  if (first == nullptr) return;
  int32_t failedColumn = first->column;
  // A cell of the link row is named by its own row and column.
  if (linkRowAttached && failedRow == firstRow - 1) {
    const RiverLinkCell& cell = linkRowCells_[static_cast<size_t>(failedColumn)];
    failedRow = cell.row;
    failedColumn = cell.col;
  }
  // The heat steps stand for the floating-point error they would have raised: reported in the
  // model's entry (row, column, layer, cells of the pass; capacity, temperature and water content
  // of the layer, air temperature, heat steps of the cell), and the flag is cleared again.
  floatingPointErrorFlag = 1;
  ReportFpe(failedRow, failedColumn, first->layer, cells, first->capacity, first->temperature, first->theta,
            first->air, first->steps);
  floatingPointErrorFlag = 0;
  for (SoilColumnRowResult& row : soilColumnRows_) row.heat = HeatFailures{};
}

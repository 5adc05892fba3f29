// Plain rules of the groundwater table of one soil column (see the header).
#include "unsatzone/groundwater_table.h"

#include <algorithm>

namespace groundwater_table {

double DrainableStorage(const double* thetaSat, const double* thetaField, const double* thickness, int32_t g,
                        int32_t c) {
  double sum = 0;
  for (int32_t k = std::max(g, 1); k <= c - 1; ++k) sum += (thetaSat[k] - thetaField[k]) * thickness[k] * 1000;
  return sum;
}

namespace {

// Changes the water content of layer k by delta within its bounds and adds the change made, m, to moved.
void ChangeLayer(const TableColumn& col, int32_t k, double delta, double& moved) {
  const double before = col.theta[k];
  col.theta[k] = std::clamp(before + delta, col.thetaRes[k], col.thetaSat[k]);
  moved += (col.theta[k] - before) * col.thickness[k];
}

// Drainable water content of layer k between saturation and field capacity.
double Drainable(const TableColumn& col, int32_t k) {
  return col.thetaSat[k] - col.thetaField[k];
}

}  // namespace

TableMove MoveTable(const TableColumn& col, double oldTable, int32_t oldLevel, double newTable) {
  const double* z = col.heights;
  const double* dz = col.thickness;
  const int32_t k0 = std::clamp(oldLevel, 1, col.n);
  const double Z = oldTable;
  double H = newTable;
  double moved = 0;
  TableMove move;
  if (H < Z) {
    // Falling: the first layer from k0 down whose lower boundary is at or below the new table.
    int32_t k = k0;
    while (k < col.n && z[k] > H) ++k;
    if (z[k] > H) H = z[k];  // below the column: the table stops at its bottom
    if (k == k0) {
      ChangeLayer(col, k, -(Z - H) * Drainable(col, k) / dz[k], moved);
    } else {
      ChangeLayer(col, k0, -(Z - z[k0]) * Drainable(col, k0) / dz[k0], moved);
      for (int32_t j = k0 + 1; j < k; ++j) ChangeLayer(col, j, -Drainable(col, j), moved);
      ChangeLayer(col, k, -(z[k - 1] - H) * Drainable(col, k) / dz[k], moved);
    }
    move.level = k;
  } else if (k0 <= 1 || H <= z[k0 - 1]) {
    // Rising or unchanged within the layer that holds the table.
    ChangeLayer(col, k0, (col.thetaSat[k0] - col.theta[k0]) * (H - Z) / dz[k0], moved);
    move.level = k0;
  } else {
    // Rising into a layer above: the first j from k0 - 1 up whose top is at or above the new table.
    int32_t j = k0 - 1;
    while (j > 1 && H > z[j - 1]) --j;
    for (int32_t i = k0; i > j; --i) ChangeLayer(col, i, col.thetaSat[i] - col.theta[i], moved);
    ChangeLayer(col, j, (H - z[j]) * (col.thetaSat[j] - col.theta[j]) / dz[j], moved);
    move.level = j;
  }
  move.balance = moved * 1000;
  move.table = H;
  const int32_t g = move.level;
  move.thetaInLevel = std::clamp(col.thetaField[g] + (H - z[g]) * Drainable(col, g) / dz[g], col.thetaField[g],
                                 col.thetaSat[g]);
  return move;
}

}  // namespace groundwater_table

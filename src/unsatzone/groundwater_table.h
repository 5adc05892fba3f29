// Plain rules of the groundwater table of one soil column outside the column solver: the water the
// saturated layers could give down to field capacity (the drainable storage that irrigation may pump),
// and the move of the table to a height set from outside with the water that this takes or brings.
#pragma once

#include <cstdint>

namespace groundwater_table {

// The drainable storage of a column, mm: for layers k = g .. c - 1, (thetaSat[k] - thetaField[k]) x
// thickness[k] x 1000, thetaField the water content at 3.45 m suction. The lowest layer c is not counted,
// so a table in layer c or deeper gives 0. Layers are indexed 1..c; g below 1 counts from layer 1.
double DrainableStorage(const double* thetaSat, const double* thetaField, const double* thickness, int32_t g,
                        int32_t c);

// The layers of one column (indices 1..n, heights 0..n).
struct TableColumn {
  int32_t n = 0;
  const double* heights = nullptr;     // heights[0] the soil surface, heights[k] the lower boundary of layer k, m
  const double* thickness = nullptr;   // m
  const double* thetaSat = nullptr;
  const double* thetaRes = nullptr;
  const double* thetaField = nullptr;  // water content at 3.45 m suction
  double* theta = nullptr;             // water contents, changed in place
};

struct TableMove {
  double balance = 0;  // mm moved into the column (negative: taken out): 1000 x sum of dtheta x thickness
  int32_t level = 0;   // layer that holds the new table
  double table = 0;    // height of the new table: the one asked for, or the bottom of the column below it
  // Water content of the table's layer that puts the table at that height, as the column solver reads
  // it: field capacity at the layer's lower boundary, saturation at its top.
  double thetaInLevel = 0;
};

// Moves the table of a column from height oldTable in layer oldLevel (1..n) to newTable. A falling table
// drains each layer it leaves from saturation to field capacity over the part it falls through; a table
// below the column stops at its bottom. A rising table fills the layer that held it over the part it
// rises through, or up to its top and every layer above up to the new table, whose layer fills over the
// part below the table. Water contents stay within thetaRes..thetaSat, and the balance is the change
// they actually make.
TableMove MoveTable(const TableColumn& column, double oldTable, int32_t oldLevel, double newTable);

}  // namespace groundwater_table

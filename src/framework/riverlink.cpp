// One river link: its cell vector.
#include "framework/riverlink.h"

#include <utility>

void RiverLink::SetCells(std::unique_ptr<std::vector<RiverLinkCell>> newCells) {
  // Null becomes an empty vector because the other methods dereference cells without a check.
  cells = newCells != nullptr ? std::move(newCells) : std::make_unique<std::vector<RiverLinkCell>>();
  count = static_cast<int32_t>(cells->size());
}

// Changing the vector's length through this reference leaves count as it was; only SetCells and
// AddCell update it.
std::vector<RiverLinkCell>& RiverLink::GetCells() {
  return *cells;
}

RiverLinkCell& RiverLink::LastCell() {
  return cells->back();
}

void RiverLink::AddCell(const RiverLinkCell& cell) {
  cells->push_back(cell);
  ++count;
}

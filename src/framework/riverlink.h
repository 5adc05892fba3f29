// One river link of the grid "river_links": its cells ordered by elevation from high to low, kept
// whole on the one process that handles the link.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// One cell of a river link.
struct RiverLinkCell {
  int32_t row = 0;
  int32_t col = 0;
  int32_t linkId = 0;    // value of "river_links" at the cell, truncated towards zero
  int32_t owner = 0;     // process of the cell in "MPIRegions"
  int32_t rank = 0;      // process that handles the cell's link
  double elevation = 0;  // elevation model at the cell
  int32_t position = 0;  // 0-based place of the cell in its link
};

class RiverLink {
 public:
  RiverLink() : cells(std::make_unique<std::vector<RiverLinkCell>>()) {}
  RiverLink(int32_t id, int32_t process) : RiverLink() {
    linkId = id;
    rank = process;
  }
  virtual ~RiverLink() = default;

  RiverLink(const RiverLink&) = delete;
  RiverLink& operator=(const RiverLink&) = delete;

  // Releases the present cells and takes newCells (an empty vector when null); count follows.
  virtual void SetCells(std::unique_ptr<std::vector<RiverLinkCell>> newCells);
  virtual std::vector<RiverLinkCell>& GetCells();
  // The last cell; the link must hold at least one.
  virtual RiverLinkCell& LastCell();
  // Appends a copy of cell and counts it.
  virtual void AddCell(const RiverLinkCell& cell);

  int32_t linkId = 0;
  int32_t rank = 0;   // process that handles the link; 0 until the division assigns it
  int32_t count = 0;  // number of cells
  std::unique_ptr<std::vector<RiverLinkCell>> cells;
};

// The domain of the sub-model tests that build a module without a basin run: rows x cols cells of
// 100 m on one process in the zones 4 and 9 (entries 1 and 2 of the zone table), in a scratch
// directory of its own with the diagnostics "m.xml" and the control file "model.ctl.intern". The
// test gives the row extents and the relative areas, and puts its grids into the grid list.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "config/run_context.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/memory_handling.h"
#include "framework/model_types.h"
#include "framework/modelobject.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"

class TwoZoneTest : public testing::Test {
 protected:
  // extents: the valid columns of rows 1..rows; areas: the relative areas of the zone table's
  // entries 0 (the whole domain), 1 (zone 4) and 2 (zone 9).
  TwoZoneTest(const std::string& directory, int32_t rows, int32_t cols, std::initializer_list<row_extent_entry> extents,
              const double (&areas)[3])
      : dir_(directory), diag_(console_, "m.xml", 4), gridList_(modelobject::kGridListSize), extents_(1, {0, 0}) {
    extents_.insert(extents_.end(), extents);
    zoneTable_[0] = {0, 0, 1, areas[0], 0};
    zoneTable_[1] = {0, 0, 4, areas[1], 0};
    zoneTable_[2] = {0, 0, 9, areas[2], 0};
    zoneLookup_.assign(10, 0);
    zoneLookup_[4] = 1;
    zoneLookup_[9] = 2;
    context_.preprocessedName = "model.ctl.intern";
    context_.settings.outputControl = 1;
    context_.domain.cellsize = 100;
    context_.domain.gridList = gridList_.data();
    context_.domain.zones.zoneLookup = zoneLookup_.data();
    context_.domain.zones.zoneTable = zoneTable_;
    context_.domain.rowExtents = extents_.data();
    context_.domain.zones.zoneCount = 2;
    context_.domain.zones.highestZoneCode = 9;
    context_.domain.ncols = cols;
    context_.domain.nrows = rows;
    context_.domain.firstRow = 1;
    context_.domain.lastRow = rows;
  }

  // Entry index of the grid list: the grid under identifier, read from "<identifier>.asc".
  void Put(int index, const std::string& identifier, double** grid) {
    gridList_[index].grid = grid;
    gridList_[index].fileName = identifier + ".asc";
    gridList_[index].identifier = identifier;
  }

  // A site at 47.5 N, 11.4 E (reference meridian 15 E), data stamped at the step end, and a run that
  // ends on 31 December 2021 at hour 0.
  void SetSiteAndRunEnd() {
    context_.settings.latitude = 47.5;
    context_.settings.longitude = 11.4;
    context_.settings.referenceMeridian = 15;
    context_.domain.minToIntEnd = 0;
    context_.modelTime[6] = 0;
    context_.modelTime[7] = 31;
    context_.modelTime[8] = 12;
    context_.modelTime[9] = 2021;
  }

  std::string Console() { return ConsoleText(console_.str()); }

  // Cell (r, c) of a grid as a test that compares every cell sees it: a grid held over the row
  // extents alone (memory_handling::ExtentGrid) holds no cell outside them and stands for nodata
  // there; every other cell is the grid's own.
  double Held(double** grid, int32_t r, int32_t c) const {
    const row_extent_entry& extent = extents_[static_cast<size_t>(r)];
    const bool outside = c < extent.firstCol || c > extent.lastCol;
    return outside && memory_handling::IsExtentGrid(grid) ? -9999 : grid[r][c];
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  zone_table_entry zoneTable_[3] = {};
  std::vector<int32_t> zoneLookup_;
  std::vector<row_extent_entry> extents_;
  RunContext context_;
};

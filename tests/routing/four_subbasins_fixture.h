// The domain of the discharge routing's tests: four subbasins on 2 x 4 cells of 1 km2 (zones 1 1 2 2
// over 3 3 4 4, every subbasin a quarter of the basin) in a scratch directory of its own, with the
// diagnostics in "m.xml" and the control file "model.ctl.intern". The routing descriptions, which
// join the subbasins, are the tests' own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "config/run_context.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/model_types.h"
#include "framework/modelobject.h"
#include "gridio/statistics_registry_entry.h"
#include "support/console_text.h"
#include "support/row_grid.h"
#include "support/scratch_dir.h"

class FourSubbasinsTest : public testing::Test {
 protected:
  static constexpr int kRows = 2;
  static constexpr int kCols = 4;

  explicit FourSubbasinsTest(const std::string& directory)
      : dir_(directory),
        diag_(console_, "m.xml", 4),
        gridList_(modelobject::kGridListSize),
        zones_(kRows, kCols,
               {1, 1, 2, 2,  //
                3, 3, 4, 4}) {
    gridList_[1].grid = zones_.get();
    gridList_[1].fileName = "zones.asc";
    gridList_[1].identifier = "zone_grid";
    // Eight cells of 1 km2: every subbasin a quarter of the basin.
    zoneTable_[0] = {0, 0, 0, 8.0, 0};
    for (int i = 1; i <= 4; ++i) zoneTable_[i] = {0, 0, static_cast<double>(i), 0.25, 0};
    for (int i = 0; i <= 4; ++i) zoneLookup_[i] = i;
    for (int r = 1; r <= kRows; ++r) extents_[r] = {1, kCols};
    RunDomain& d = context_.domain;
    d.cellsize = 1000;
    d.gridList = gridList_.data();
    d.zones.zoneLookup = zoneLookup_;
    d.zones.zoneTable = zoneTable_;
    d.zones.zoneCount = 4;
    d.zones.highestZoneCode = 4;
    d.rowExtents = extents_;
    d.ncols = kCols;
    d.nrows = kRows;
    d.firstRow = 1;
    d.lastRow = kRows;
    context_.preprocessedName = "model.ctl.intern";
  }

  std::string Console() { return ConsoleText(console_.str()); }
  bool Says(const std::string& text) { return Console().find(text) != std::string::npos; }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  TestGrid zones_;
  zone_table_entry zoneTable_[5] = {};
  int32_t zoneLookup_[5] = {};
  row_extent_entry extents_[kRows + 1] = {};
  statistics_registry_entry registry_[100] = {};
  RunContext context_;
};

// The routing's reader of the routing descriptions and their channel lines fed with any bytes, for
// the fuzz target (channel_table_fuzz.cpp) and the unit test that replays its corpus
// (tests/routing/channel_table_fuzzing_test.cpp). The bytes are the description lines of a
// "[routing_model]" section over four subbasins of 2 x 4 cells (zones 1 1 2 2 over 3 3 4 4); the
// routing module is built from them in a scratch directory, where it writes its channel tables.
// Each build ends with 0 or the code of its FATAL entry.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/run_context.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/model_types.h"
#include "framework/modelobject.h"
#include "gridio/statistics_registry_entry.h"
#include "routing/abflussmodellklasse.h"
#include "support/row_grid.h"

class ChannelTableTarget {
 public:
  static constexpr int kRows = 2;
  static constexpr int kCols = 4;

  ChannelTableTarget()
      : diag_(console_, "/dev/null", 0),
        gridList_(modelobject::kGridListSize),
        zones_(kRows, kCols, {1, 1, 2, 2, 3, 3, 4, 4}),
        previous_(std::filesystem::current_path()) {
    directory_ = std::filesystem::temp_directory_path() / ("kalvo_channel_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
    std::filesystem::current_path(directory_);
    gridList_[1].grid = zones_.get();
    gridList_[1].fileName = "zones.asc";
    gridList_[1].identifier = "zone_grid";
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
  ~ChannelTableTarget() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(directory_, ignored);
  }

  // The code of building the routing module from bytes as its description lines.
  int Build(const uint8_t* data, size_t size) {
    std::filesystem::current_path(directory_);
    {
      std::ofstream out("model.ctl.intern", std::ios::binary);
      out << "[output_interval]\n24\n0\n0  # unit\n60\n[routing_model]\n1  # flow control\n60  # interval\n"
             "0.1 1000 10 4   # tables\nqstat.txt 1001\nnone\n0\n0   # offset\n";
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
      out << "\n\n[other_section]\n";
    }
    int code = 0;
    try {
      int32_t result = -1;
      std::unique_ptr<abflussmodellklasse> model = std::make_unique<abflussmodellklasse>(
          result, &diag_, "routing_model", context_, registry_, 100, 0, 0, 1, 1, 2001, 0, nullptr, 0);
    } catch (int thrown) {
      code = thrown;
    }
    console_.str("");
    return code;
  }

 private:
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  TestGrid zones_;
  zone_table_entry zoneTable_[5] = {};
  int32_t zoneLookup_[5] = {};
  row_extent_entry extents_[kRows + 1] = {};
  statistics_registry_entry registry_[100] = {};
  RunContext context_;
  std::filesystem::path previous_;
  std::filesystem::path directory_;
};

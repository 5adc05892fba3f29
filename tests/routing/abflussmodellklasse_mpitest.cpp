// The discharge routing is read on process 0 alone: every other process stops after the interval
// of "[routing_model]", reads nothing of the rest (not even what process 0 refuses), switches the
// module off there and writes no table.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "routing/abflussmodellklasse.h"
#include "support/mpi_test.h"
#include "support/scratch_dir.h"

namespace {

class RoutingModelProcesses : public MpiTest {
 protected:
  RoutingModelProcesses() : dir_("abflussmodellklasse_processes"), diag_(console_, "r.xml", 4), gridList_(1001) {
    for (int c = 1; c <= 2; ++c) zoneRow_[c] = c;
    zoneRows_[1] = zoneRow_;
    gridList_[1].grid = zoneRows_;
    gridList_[1].fileName = "zones.asc";
    gridList_[1].identifier = "zone_grid";
    table_[0] = {0, 0, 0, 2.0, 0};
    table_[1] = {0, 0, 1, 0.5, 0};
    table_[2] = {0, 0, 2, 0.5, 0};
    extents_[1] = {1, 2};
    RunDomain& d = context_.domain;
    d.gridList = gridList_.data();
    d.zones.zoneLookup = lookup_;
    d.zones.zoneTable = table_;
    d.zones.zoneCount = 2;
    d.zones.highestZoneCode = 2;
    d.rowExtents = extents_;
    d.ncols = 2;
    d.nrows = 1;
    d.firstRow = 1;
    d.lastRow = 1;
    d.cellsize = 1000;
    context_.preprocessedName = "run.ctl";
  }

  int Construct(const std::string& rest, std::unique_ptr<abflussmodellklasse>& model) {
    WriteFile("run.ctl", "[output_interval]\n24\n0\n0\n60\n[routing_model]\n1\n60\n" + rest);
    return CodeOf([&] {
      int32_t result = 0;
      model = std::make_unique<abflussmodellklasse>(result, &diag_, "routing_model", context_, nullptr, 0, 0, 0,
                                                    1, 1, 2001, 0, nullptr, 0);
    });
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<grid_list_entry> gridList_;
  double zoneRow_[3] = {};
  double* zoneRows_[2] = {};
  int32_t lookup_[3] = {0, 1, 2};
  zone_table_entry table_[3] = {};
  row_extent_entry extents_[2] = {};
  RunContext context_;
};

TEST_F(RoutingModelProcesses, OnlyProcessZeroReadsTheNetworkAndWritesTheTables) {
  std::unique_ptr<abflussmodellklasse> model;
  const std::string network =
      "0.1 1000 10 2\nqstat.txt 0\nobserved.txt\n0\n0\nTG 2 (a = 1, f = 1)\n"
      "OL 1 (kh = 1, kv = 2, bh = 3, bv = 10, th = 0.5, mh = 25, mv = 10, i = 0.001, l = 1000, a = 1)\n\n";
  ASSERT_EQ(Construct(network, model), 0) << console_.str();
  EXPECT_EQ(model->routingOnProcess0, 1);
  EXPECT_EQ(model->controlFile, nullptr);
  EXPECT_EQ(model->GetFlowControl(), rank == 0 ? 1 : 0);
  EXPECT_EQ(std::filesystem::exists("wq_table.001"), rank == 0);
  // The lake model is off: no process keeps a grid of the water falling on lakes.
  EXPECT_EQ(model->FindGrid("PrecOnLakes", true), 0);
  EXPECT_EQ(model->GetAbfrel() != nullptr, rank == 0);
  model->DeleteModule();

  // A first line that process 0 refuses is not even read elsewhere.
  model.reset();
  const int code = Construct("not numbers at all\n", model);
  EXPECT_EQ(code, rank == 0 ? 17 : 0);
  if (rank != 0) {
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetFlowControl(), 0);
    EXPECT_EQ(model->routingOnProcess0, 1);
  }
}

}  // namespace

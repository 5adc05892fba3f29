// A plane of 6 rows x 21 cells of 5 m in one subbasin (zone 4) for the overland flow step and the runoff
// concentration of the surface routing: elevations falling by 0.01 to the east, the last column river
// cells, one land use with Strickler coefficient 10 (cultivation 3), a model step of `interval` minutes
// in one sub-step, and the links the application makes (recession constants, baseflow).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gridio/statistics_registry_entry.h"
#include "support/row_grid.h"
#include "support/surface_routing_setup.h"
#include "support/thrown_code.h"
#include "support/two_zone_test.h"
#include "surfacerouting/surfaceroutingclass.h"
#include "tables/landuse_table_entry.h"

class OverlandPlaneTest : public TwoZoneTest {
 public:
  static constexpr int kRows = 6;
  static constexpr int kCols = 21;
  static constexpr double kCell = 5;

 protected:
  OverlandPlaneTest()
      : TwoZoneTest("overland_plane", kRows, kCols, {{1, kCols}, {1, kCols}, {1, kCols}, {1, kCols}, {1, kCols}, {1, kCols}},
                    {1, 1, 0}),
        zones_(kRows, kCols, std::vector<double>(kRows * kCols, 4)),
        elevation_(kRows, kCols, Plane()),
        landuse_(kRows, kCols, std::vector<double>(kRows * kCols, 1)),
        plain_(kRows, kCols, std::vector<double>(kRows * kCols, 0)),
        storage_(kRows, kCols, std::vector<double>(kRows * kCols, 0)),
        directflow_(kRows, kCols, std::vector<double>(kRows * kCols, 0)),
        interflow_(kRows, kCols, std::vector<double>(kRows * kCols, 0)),
        river_(kRows, kCols, RiverColumn()),
        flowTimes_(kRows, kCols, std::vector<double>(kRows * kCols, 1)) {
    landuses_.emplace_back(1);
    landuses_.emplace_back(1);
    landuse_table_entry::ReadNewFormat(landuses_.back(), &diag_, surface_routing_setup::Landuse(1, "plane", 10),
                                       "VariableDayCount");
    context_.landuseTable = landuses_.data();
    context_.subSteps = 1;
    context_.domain.cellsize = kCell;
    context_.domain.zones.zoneCount = 1;  // zone 4 alone
    Put(1, "zone_grid", zones_.get());
    Put(2, "[elevation_model]", elevation_.get());
    Put(3, "landuse1", landuse_.get());
    Put(4, "vegetation_coverage_degree1", plain_.get());
    Put(5, "soil_types", plain_.get());
    Put(6, "SurfStorSiltingUp", storage_.get());
    Put(7, "directflow", directflow_.get());
    Put(8, "interflow", interflow_.get());
    Put(9, "river_depth", river_.get());
    Put(10, "river_width", river_.get());
    Put(11, "river_links", plain_.get());
  }

  static std::vector<double> Plane() {
    std::vector<double> z;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) z.push_back(10 - 0.01 * kCell * (c - 1));
    }
    return z;
  }
  static std::vector<double> RiverColumn() {
    std::vector<double> v;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) v.push_back(c == kCols ? 1.0 : 0.0);
    }
    return v;
  }

  // The section with the flow path method, both sub-step limits and concentration factor 1.
  void WriteSection(const std::string& method, const std::string& minimum, const std::string& maximum,
                    int interval) {
    std::vector<std::string> lines = surface_routing_setup::SectionLines(method, {minimum, maximum});
    lines[16] = "1 concentration factor";
    for (const auto& [line, value] : sectionEdits_) lines[static_cast<size_t>(line)] = value;
    std::string text = "[SurfaceRoutingModel]\n" + flowControl_ + "\n" + std::to_string(interval) + "\n";
    for (const std::string& line : lines) text += line + "\n";
    text += "\n[other_section]\n1\n";
    WriteFile("model.ctl.intern", text);
  }

  // Builds the module with flow_times when asked, sets up its zones and makes the application's links.
  std::unique_ptr<surfaceroutingclass> Build(const std::string& method, int interval = 1,
                                             const std::string& minimum = "60", const std::string& maximum = "60",
                                             bool withFlowTimes = false) {
    if (withFlowTimes) Put(12, "flow_times", flowTimes_.get());
    WriteSection(method, minimum, maximum, interval);
    std::unique_ptr<surfaceroutingclass> model;
    const int code = ThrownCode(console_, [&] {
      int32_t result = 0;
      model = std::make_unique<surfaceroutingclass>(result, &diag_, "SurfaceRoutingModel", context_, registry_, 100);
      int32_t status = 0;
      model->InitTracers(status, 0, nullptr, registry_, 100);
    });
    EXPECT_EQ(code, 0) << Console();
    if (code != 0) return nullptr;
    model->SetBaseflowArray(baseflowRows_);
    model->SetDirectRunoffStorageConstants(kelsqd_);
    model->SetInterflowStorageConstants(kelsqi_);
    return model;
  }

  // Water on the grid (m3): the surface storage of every cell and what the river cells took up.
  double StoredVolume() {
    double sum = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) sum += storage_.get()[r][c];
    }
    return sum / 1000 * kCell * kCell;
  }
  double RiverVolume() {
    double sum = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) sum += directflow_.get()[r][c];
    }
    return sum / 1000 * kCell * kCell;
  }

  // Lines of the section replaced (index in SectionLines, text) and the flow control parameter.
  std::vector<std::pair<int, std::string>> sectionEdits_;
  std::string flowControl_ = "1";
  TestGrid zones_, elevation_, landuse_, plain_, storage_, directflow_, interflow_, river_, flowTimes_;
  std::vector<landuse_table_entry> landuses_;
  statistics_registry_entry registry_[100] = {};
  double kelsqd_[3] = {0, 0, 0};
  double kelsqi_[3] = {0, 0, 0};
  double baseflow_[3] = {0, 0, 0};
  double* baseflowRows_[1] = {baseflow_};
};

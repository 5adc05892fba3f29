// What the unsaturated zone's test basins share: a loam of six 0.2 m layers (soil 1), a meadow (land
// use 1), three subbasins of codes 1, 2 and 5 with their area shares, the grid list and run context of
// a small domain over them, the surface grids the module reads, the lines of its section and the
// runoff that the sub-step driver adds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/run_context.h"
#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "framework/model_types.h"
#include "framework/modelobject.h"
#include "gridio/zonalstatistic.h"
#include "support/row_grid.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/runoff_kernels.h"
#include "unsatzone/unsatzonmodellklasse.h"

// Soil 1: six 0.2 m layers of loam; soil 2: three 0.1 m layers of sand over three 0.3 m layers of loam.
inline constexpr const char* kLoam =
    "1 loam MultipleHorizons { layers = 6; ksat = 2.889e-6; theta_sat = 0.43; theta_res = 0.078; "
    "alpha = 3.6; Par_n = 1.56; thickness = 0.2; }";
inline constexpr const char* kSandOverLoam =
    "2 sand_over_loam MultipleHorizons { layers = 3 3; ksat = 8.25e-5 2.889e-6; theta_sat = 0.41 0.43; "
    "theta_res = 0.045 0.078; alpha = 14.5 3.6; Par_n = 2.68 1.56; thickness = 0.1 0.3; }";
// Land use 1.
inline constexpr const char* kMeadow =
    "1 meadow { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 0.3; "
    "JulDays = 100 200; Albedo = 1 3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 3; RootDepth = 1 3; "
    "AltDep = 0 0; }\n";

// The meadow as the only land use. Entry 0 of the table holds its count.
inline void AddMeadow(std::vector<landuse_table_entry>& landuses, DiagStream* diag) {
  landuses.emplace_back(1);
  landuses.emplace_back(1);
  landuse_table_entry::ReadNewFormat(landuses.back(), diag, kMeadow, "VariableDayCount");
}

// The loam and the meadow as the only soil and land use.
inline void AddLoamAndMeadow(std::vector<soil_table_entry>& soils, std::vector<landuse_table_entry>& landuses,
                             DiagStream* diag) {
  soils.emplace_back(1);
  soils[0].code = 1;
  soils.emplace_back(1);
  soil_table_entry::ReadNewFormat(soils.back(), diag, kLoam);
  AddMeadow(landuses, diag);
}

// Zones 1..3 of codes 1, 2 and 5 with the given area shares; lookup maps a code to its zone.
inline void FillThreeZones(zone_table_entry (&table)[4], std::vector<int32_t>& lookup, double share1, double share2,
                           double share5) {
  table[0] = {0, 0, 1, 0, 0};
  table[1] = {0, 0, 1, share1, 0};
  table[2] = {0, 0, 2, share2, 0};
  table[3] = {0, 0, 5, share5, 0};
  lookup.assign(6, 0);
  lookup[1] = 1;
  lookup[2] = 2;
  lookup[5] = 3;
}

// The grids of land-use layer 1 and of the evapotranspiration that the module reads.
inline constexpr const char* kLayerOneGrids[] = {"landuse1",
                                                 "vegetation_coverage_degree1",
                                                 "leaf_area_index1",
                                                 "SurfaceCanopyResistance1",
                                                 "SurfaceIntercepResistance1",
                                                 "RoughnessLength1"};
inline constexpr const char* kEvapotranspirationGrids[] = {
    "pot_transpiration0",    "pot_transpiration1", "real_transpiration0",          "real_transpiration1",
    "potential_evaporation", "real_evaporation",   "SurfaceEvaporationResistance", "albedo"};

// A domain of rows x cols cells of 100 m, every row whole, with its grid list (grids put in entry after
// entry), the three zones and the run context over them.
class UnsatDomain {
 public:
  UnsatDomain(int rows, int cols)
      : gridList_(modelobject::kGridListSize),
        extents_(static_cast<size_t>(rows) + 1),
        rows_(rows),
        cols_(cols) {}

  // A grid in the next entry of the grid list.
  void Put(const std::string& identifier, const std::vector<double>& values) {
    grids_.push_back(std::make_unique<TestGrid>(rows_, cols_, values));
    const int index = ++lastEntry_;
    gridList_[index].grid = grids_.back()->get();
    gridList_[index].fileName = identifier + ".asc";
    gridList_[index].identifier = identifier;
  }
  void Put(const std::string& identifier, double value) {
    Put(identifier, std::vector<double>(static_cast<size_t>(rows_ * cols_), value));
  }
  // The grid list entry of identifier, 0 when absent.
  int Entry(const std::string& identifier) const {
    for (int i = 1; i < modelobject::kGridListSize; ++i) {
      if (gridList_[i].identifier.value_or("") == identifier) return i;
    }
    return 0;
  }
  // nullptr when absent.
  double** Grid(const std::string& identifier) {
    const int i = Entry(identifier);
    return i == 0 ? nullptr : gridList_[i].grid;
  }

  // The zones, the zone grid of the module, a 500 m terrain, land-use layer 1 rooted 0.5 m deep, the
  // evapotranspiration grids at 0.2, 30 degree slopes, the soils and 1 mm of precipitation.
  void PutSurface(const std::vector<double>& zones, const std::vector<double>& soilTypes) {
    Put("zone_grid", zones);
    Put("[elevation_model]", 500);
    Put("zonegrid_soilmodel", zones);
    for (const char* layered : kLayerOneGrids) Put(layered, 1);
    Put("root_depth1", 0.5);
    for (const char* et : kEvapotranspirationGrids) Put(et, 0.2);
    Put("slope_angle", 30);
    Put("soil_types", soilTypes);
    Put("precipitation", 1);
  }

  // Points the context at the grid list, the three zones, the rows and the tables.
  void Connect(std::vector<soil_table_entry>& soils, std::vector<landuse_table_entry>& landuses) {
    for (int r = 1; r <= rows_; ++r) extents_[r] = {1, cols_};
    context_.preprocessedName = "model.ctl.intern";
    context_.settings.outputControl = 1;
    context_.domain.cellsize = 100;
    context_.domain.gridList = gridList_.data();
    context_.domain.zones = ZoneSet{zoneLookup_.data(), zoneTable_, 3, 5};
    context_.domain.rowExtents = extents_.data();
    context_.domain.ncols = cols_;
    context_.domain.nrows = rows_;
    context_.domain.firstRow = 1;
    context_.domain.lastRow = rows_;
    context_.soilTable = soils.data();
    context_.landuseTable = landuses.data();
  }

  std::vector<grid_list_entry> gridList_;
  std::vector<std::unique_ptr<TestGrid>> grids_;
  int lastEntry_ = 0;
  zone_table_entry zoneTable_[4];
  std::vector<int32_t> zoneLookup_;
  std::vector<row_extent_entry> extents_;
  RunContext context_;

 private:
  int rows_;
  int cols_;
};

// The begin of a step as the time loop runs it: the flow-time zones move on, the zone statistics and
// the runoff sums start afresh.
inline void BeginRunoffStep(unsatzonmodellklasse& m) {
  m.ShiftFlowTimeZones();
  for (auto& statistic : m.statistics) statistic.table->BeginZoneStep();
  m.BeginRunoffSums();
}

// A cell of subbasin position p in one of the step's sub-steps: its share of runoff[p] (mm in the step)
// as direct runoff, the half of it as interflow, and its baseflow.
inline void AddSubStepRunoff(unsatzonmodellklasse& m, int r, int c, int p, const std::vector<double>& runoff,
                             int32_t steps, double baseflow) {
  const int zone = m.FlowTimeZoneOf(r, c);
  runoff_kernels::AddCellRunoff(m.zoneFZT_QD[0][p][zone], runoff[p] / steps, 1, 0, steps);
  runoff_kernels::AddCellRunoff(m.zoneFZT_QI[0][p][zone], runoff[p] / 2 / steps, 1, 0, steps);
  m.baseflowSums.Add(r, p, 1.0, baseflow, 1.0);
}

// The lines of "[unsatzon_model]" after the time interval.
namespace unsat_section {

enum Line {
  kMethode = 0,
  kSurfaceWater = 1,
  kPond = 2,
  kDrain = 3,
  kClay = 4,
  kKsatClay = 5,
  kFirstStatistic = 7,
  kFirstGrid = 23,
  kControlPoint = 71,
  kFirstControlFile = 72,
  kCodeLine = 78,
  kKelsqd = 79,
  kKelsqi = 80,
  kKelsqlat = 82,
  kReadGrid = 85,
  kStorage = 86,
};

// Every option off, the statistics files in outDir, the control-point files in cpDir.
inline std::vector<std::string> Lines(const std::string& outDir = "out/", const std::string& cpDir = "cp/") {
  std::vector<std::string> lines = {"2", "0", "0", "0", "0", "1e-8", "3"};
  const char* statistics[] = {"qdrain", "gwstand", "gwn", "sb1", "sb2",  "root", "infex", "pond",
                              "qd",     "qi",      "qb",  "qg",  "gwin", "gwex", "macro", "infilt"};
  for (const char* s : statistics) lines.push_back(outDir + s + "_stat.txt 0");
  for (int k = 0; k < 24; ++k) {
    lines.push_back(outDir + "grid" + std::to_string(k) + ".asc");
    lines.push_back("0");
  }
  lines.push_back("0 0");
  for (const char* f : {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"}) {
    lines.push_back(cpDir + f);
  }
  lines.insert(lines.end(),
               {"1 2 5", "2 3 4", "1 1 1", "0.5 0.5 0.5", "-1 -1 -1", "1 1 1", "0.2 0.2 0.2", "0", "state"});
  return lines;
}

// For the runoff: recession constants of direct runoff 2, 3 and 4 h, of interflow 1 h; baseflow
// 0.5 exp(distance / 2 m) without the groundwater model; the total runoff table written.
inline std::vector<std::string> RunoffLines(const std::string& outDir = "out/",
                                            const std::string& cpDir = "cp/") {
  std::vector<std::string> lines = Lines(outDir, cpDir);
  lines[kFirstStatistic + 11] = outDir + "qg_stat.txt 2001";
  lines[kKelsqlat] = "2 2 2";
  lines[kKelsqlat + 1] = "0.5 0.5 0.5";
  return lines;
}

}  // namespace unsat_section

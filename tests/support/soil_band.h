// A 4 x 5 band with a nodata border for the soil columns of the unsaturated zone, with two land-use
// layers and six inner cells: A fully glacierized, B ponding, C clay, D drained, E under 15 mm of
// solid snow, F half glacierized under exactly 10 mm; E and F are river cells of subbasin 5 when
// the groundwater model is on. The unsaturated zone is constructed over it in the current directory.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagstream.h"
#include "framework/grid_list_entry.h"
#include "gridio/statistics_registry_entry.h"
#include "support/unsat_tables.h"
#include "tables/irrigation_table_entry.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace soil_band {

constexpr double N = -9999;
constexpr int kRows = 4;
constexpr int kCols = 5;
constexpr int kSubSteps = 2;

// The six inner cells, row-major: A glacier, B pond, C clay, D drains, E snow, F half glacier.
struct Cell {
  int r;
  int c;
};
constexpr Cell kA{2, 2}, kB{2, 3}, kC{2, 4}, kD{3, 2}, kE{3, 3}, kF{3, 4};
constexpr Cell kInner[] = {kA, kB, kC, kD, kE, kF};

// A band grid: the border nodata, the inner cells A..F in turn.
inline std::vector<double> Band(double a, double b, double c, double d, double e, double f,
                                double border = N) {
  return {border, border, border, border, border, border, a,      b,      c,      border,
          border, d,      e,      f,      border, border, border, border, border, border};
}

inline std::vector<double> operator*(std::vector<double> v, double f) {
  for (double& x : v) {
    if (x != N) x *= f;
  }
  return v;
}

struct BandOptions {
  int methode = 2;
  double minimumStep = 600;  // s, methode 3
  int surfaceWater = 0;
  bool groundwater = false;
  double riverLinkF = 0;  // "river_links" at E and F
  // An irrigation table (entries 1..count, entry 0 the count): every inner cell has code 1.
  irrigation_table_entry* irrigation = nullptr;
  Cell controlPoint{0, 0};  // row 0: none; its files are out/cp0.txt .. out/cp5.txt
  // The decomposition's river links handed to the module (none by default).
  RiverLinkData links{};
  // Further grids of one value in every cell, put before the module is built.
  std::vector<std::pair<std::string, double>> extraGrids{};
  // The code of every statistic of the section (2001: the mean per zone, a row every step; 0: off).
  int statisticCode = 0;
  // The glacier shares ("ice_firn") of A..F; empty: A all glacier, F half, the others none.
  std::vector<double> glacierShares{};
};

// The basin, its tables and one unsaturated zone over them.
class SoilBand : public UnsatDomain {
 public:
  SoilBand(std::ostringstream& console, const BandOptions& o)
      : UnsatDomain(kRows, kCols), diag_(console, "m.xml", 4) {
    std::filesystem::create_directories("out");
    const std::vector<double> zones = Band(1, 1, 2, 2, 5, 5);
    Put("zone_grid", zones);
    Put("[elevation_model]", Band(500, 500, 500, 500, 500, 500, 0));
    Put("zonegrid_soilmodel", zones);
    for (int l = 1; l <= 2; ++l) {
      const std::string layer = std::to_string(l);
      // Trees (land use 2) above meadow (1); F has only the trees.
      Put("landuse" + layer, l == 1 ? Band(2, 2, 2, 2, 2, 2) : Band(1, 1, 1, 1, 1, N));
      Put("vegetation_coverage_degree" + layer, Band(0.6, 0.6, 0.6, 0.6, 0.6, 0.6) * (l == 1 ? 1.0 : 1.5));
      Put("root_depth" + layer, Band(0.8, 0.8, 0.8, 0.8, 0.8, 0.8) * (l == 1 ? 1.0 : 0.375));
      for (const char* other :
           {"leaf_area_index", "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"}) {
        Put(other + layer, Band(1, 1, 1, 1, 1, 1));
      }
    }
    Put("pot_transpiration0", Band(0.25, 0.25, 0.25, 0.25, 0.25, 0.25));
    Put("pot_transpiration1", Band(0.15, 0.15, 0.15, 0.15, 0.15, 0.15));
    Put("pot_transpiration2", Band(0.1, 0.1, 0.1, 0.1, 0.1, 0.1));
    for (const char* real :
         {"real_transpiration0", "real_transpiration1", "real_transpiration2", "real_evaporation"}) {
      Put(real, Band(0, 0, 0, 0, 0, 0));
    }
    Put("potential_evaporation", Band(0.08, 0.08, 0.08, 0.08, 0.08, 0.08));
    Put("SurfaceEvaporationResistance", Band(1, 1, 1, 1, 1, 1));
    Put("albedo", Band(0.2, 0.2, 0.2, 0.2, 0.2, 0.2));
    Put("slope_angle", Band(30, 30, 30, 30, 30, 30));
    Put("soil_types", Band(1, 1, 1, 1, 2, 2));
    // mm per hour: a downpour on the pond, none on the clay cell.
    Put("precipitation", Band(5, 100, 0, 5, 20, 20));
    Put("max_ponding_storage", Band(0, 0.005, 0, 0, 0, 0, 0));
    Put("drainage_depth", Band(0, 0, 0, 0.5, 0, 0));
    Put("drainage_distance", Band(0, 0, 0, 10, 0, 0));
    Put("clay_depth", Band(0, 0, 0.5, 0, 0, 0));
    Put("snowstorage_solid", Band(10, 10, 10, 10, 15, 10.0));
    const std::vector<double>& ice = o.glacierShares;
    Put("ice_firn",
        ice.size() == 6 ? Band(ice[0], ice[1], ice[2], ice[3], ice[4], ice[5]) : Band(1, 0, 0, 0, 0, 0.5));
    Put("SurfStorSiltingUp", Band(1, 1, 1, 1, 1, 1));
    if (o.irrigation != nullptr) Put("irrigation_codes", Band(1, 1, 1, 1, 1, 1));
    if (o.groundwater) {
      Put("river_depth", Band(0, 0, 0, 0, 0.3, 0.3));
      Put("river_width", Band(0, 0, 0, 0, 5, 5));
      Put("kolmation", Band(0, 0, 0, 0, 1e-6, 1e-6));
      Put("river_links", Band(N, N, N, N, 5, o.riverLinkF));
      Put("river_infiltration", Band(0, 0, 0, 0, 0, 0));
      Put("river_exfiltration", Band(0, 0, 0, 0, 0, 0));
    }

    for (const auto& [identifier, value] : o.extraGrids) Put(identifier, value);

    soils_.emplace_back(2);
    soils_[0].code = 2;
    const char* texts[] = {
        "1 loam MultipleHorizons { layers = 6; ksat = 2.889e-6; theta_sat = 0.43; theta_res = 0.078; alpha = "
        "3.6; "
        "Par_n = 1.56; thickness = 0.2; PMacroThresh = 2; MacroCapacity = 4; MacroDepth = 0.5; CapacityRedu "
        "= 0.5; "
        "EvapMaxDepth = 0.3; }",
        kSandOverLoam};
    for (int k = 1; k <= 2; ++k) {
      soils_.emplace_back(k);
      soil_table_entry::ReadNewFormat(soils_.back(), &diag_, texts[k - 1]);
    }
    landuses_.emplace_back(2);
    const char* uses[] = {
        "1 meadow { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; LimitReduWet = 0.9; HReduDry "
        "= 0.3; "
        "JulDays = 100 200; Albedo = 1 3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 3; RootDepth = 1 3; AltDep "
        "= 0 0; }\n",
        "2 forest { method = VariableDayCount; RootDist = 0.0; TReduWet = 0.5; LimitReduWet = 0.95; HReduDry "
        "= 5; "
        "JulDays = 100 200; Albedo = 1 3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 3; RootDepth = 1 3; AltDep "
        "= 0 0; }\n"};
    for (int k = 1; k <= 2; ++k) {
      landuses_.emplace_back(k);
      landuse_table_entry::ReadNewFormat(landuses_.back(), &diag_, uses[k - 1], "VariableDayCount");
    }
    multilayer_[0].code = 1;
    multilayer_[1].code = 1;
    multilayer_[1].layer_count = 2;
    multilayer_[1].layer_codes = {2, 2, 1};

    FillThreeZones(zoneTable_, zoneLookup_, 0.3, 0.2, 0.5);
    Connect(soils_, landuses_);
    context_.subSteps = kSubSteps;
    context_.multilayerLanduseTable = multilayer_;

    std::string text = "[unsatzon_model]\n1   # on\n60\n";
    const std::vector<std::string> head = {
        std::to_string(o.methode), std::to_string(o.surfaceWater), "1", "1", "1", "1e-8", "1.2"};
    for (const std::string& line : head) text += line + "\n";
    for (int k = 0; k < 16; ++k) {
      text += "out/stat" + std::to_string(k) + ".txt " + std::to_string(o.statisticCode) + "\n";
    }
    for (int k = 0; k < 24; ++k) text += "out/grid" + std::to_string(k) + ".asc\n0\n";
    text += std::to_string(o.controlPoint.r) + " " + std::to_string(o.controlPoint.c) + "\n";
    for (int k = 0; k < 6; ++k) text += "out/cp" + std::to_string(k) + ".txt\n";
    text += "1 2 5\n2 3 4\n1 1 1\n0.5 0.5 0.5\n-1 -1 -1\n1 1 1\n0.2 0.2 0.2\n0\nstate\n";
    if (o.methode == 3) {
      text += std::to_string(o.minimumStep) + " minimum step\nout/substeps_stat.txt 0\nout/substeps.asc\n0\n";
    }
    text += "\n[lake_model]\n0\n[other]\n";
    std::ofstream("model.ctl.intern") << text;
    int32_t result = 0;
    model_ = std::make_unique<unsatzonmodellklasse>(result, &diag_, "unsatzon_model", context_, registry_,
                                                    100, o.irrigation, o.links);
    model_->groundwaterActive = o.groundwater;
  }

  double*** Stack(const std::string& identifier) { return model_->OwnStackOf(identifier); }

  // Soil water of a cell, mm.
  double SoilWater(const Cell& cell) {
    double sum = 0;
    const soil_table_entry& soil = soils_[static_cast<size_t>(Grid("soil_types")[cell.r][cell.c])];
    for (int k = 1; k <= 6; ++k) {
      sum += Stack("theta")[cell.r][cell.c][k] * soil.thickness[std::min(k, soil.layers_total)] * 1000;
    }
    return sum;
  }

  // Every grid and stack value the pass writes, in a fixed order.
  std::vector<double> Snapshot() {
    std::vector<double> all;
    for (const char* grid : {"directflow",
                             "interflow",
                             "baseflow",
                             "groundwater_recharge",
                             "Percolation",
                             "Capillar_Uprise",
                             "infiltration_excess",
                             "total_infiltration",
                             "macropore_infiltration",
                             "ponding_storage",
                             "drainage_flow",
                             "groundwater_level",
                             "groundwater_distance",
                             "Theta_in_GWLEVEL",
                             "SB_1_grid",
                             "SB_2_grid",
                             "ROOTgrid",
                             "MeanThetaInRootZone",
                             "real_transpiration1",
                             "real_transpiration2",
                             "real_evaporation",
                             "river_infiltration",
                             "river_exfiltration"}) {
      double** g = Grid(grid);
      if (g == nullptr) continue;
      for (const Cell& cell : kInner) all.push_back(g[cell.r][cell.c]);
    }
    for (const char* stack : {"theta", "hydraulic_heads", "q_down"}) {
      for (const Cell& cell : kInner) {
        for (int k = 1; k <= 6; ++k) all.push_back(Stack(stack)[cell.r][cell.c][k]);
      }
    }
    return all;
  }

  DiagStream diag_;
  std::vector<soil_table_entry> soils_;
  std::vector<landuse_table_entry> landuses_;
  multilayer_landuse_entry multilayer_[2];
  statistics_registry_entry registry_[100] = {};
  std::unique_ptr<unsatzonmodellklasse> model_;
};

}  // namespace soil_band

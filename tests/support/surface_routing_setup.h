// Set-up shared by the surface routing tests on one and on several processes: the identifiers of the
// module's twelve grids in the order it registers them, a quadratic elevation surface with its exact
// plan curvature, the lines of a "[SurfaceRoutingModel]" section and the two land uses (meadow with
// Strickler coefficient 15, maize with 25) in a land-use table of two entries.
#pragma once

#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "tables/landuse_table_entry.h"
#include "tables/multilayer_landuse_entry.h"

namespace surface_routing_setup {

inline const char* const kOwnGrids[] = {
    "SurfaceRoutingVelocity",   "SurfaceRoutingFluxes",       "SurfaceRoutingWeights",
    "SurfaceRoutingHead",       "SurfaceRoutingHeadOld",      "SurfaceRoutingRoughnessX",
    "SurfaceRoutingRoughnessY", "SurfaceRoutingManningCoeff", "Plancurvature",
    "SurfaceRoutingQIn",        "SurfaceRoutingQOut",         "CriticalShearStress"};

constexpr double kMeadowStrickler = 15;
constexpr double kMaizeStrickler = 25;

// Elevation z = a x^2 + b y^2 + c x y + g x + h y + 500, x east and y north of cell (1, 1), 100 m cells.
inline double Quadratic(int r, int c) {
  const double x = (c - 1) * 100.0;
  const double y = (1 - r) * 100.0;
  return 1e-4 * x * x - 2e-4 * y * y + 5e-5 * x * y + 0.03 * x - 0.02 * y + 500;
}
inline double QuadraticCurvature(int r, int c) {
  const double x = (c - 1) * 100.0;
  const double y = (1 - r) * 100.0;
  const double a = 1e-4, b = -2e-4, cc = 5e-5;
  const double G = 2 * a * x + cc * y + 0.03;
  const double H = 2 * b * y + cc * x - 0.02;
  return 2 * (a * H * H + b * G * G - cc * G * H) / (G * G + H * H);
}

struct Limits {
  std::string minimum = "60";
  std::string maximum = "600";
};

inline std::vector<std::string> SectionLines(const std::string& method = "1", const Limits& limits = {}) {
  return {method + " method for flowpath-calculation",
          "qd_stat.txt 2001",
          "qi_stat.txt 2001",
          "qb_stat.txt 2001",
          "qg_stat.txt 2001",
          "velocity.stack",
          "0",
          "fluxes.stack",
          "0",
          "1e-6 maximum iteration error for A_NL",
          "50",
          "1e-8 maximum iteration error for velocity",
          "100",
          limits.minimum + " minimum sub time step",
          limits.maximum + " maximum sub time step",
          "0.001 minimum crop depth",
          "1.5 concentration factor",
          "0 read storage grids",
          "storage_stat.txt 2001"};
}

inline std::string Landuse(int code, const char* name, double kst) {
  return std::to_string(code) + " " + name +
         " { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 0.3; JulDays = 100 200; "
         "Albedo = 1 3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 1 3; RootDepth = 1 3; AltDep = 0 0; SR_K_ST "
         "= " +
         std::to_string(kst) + "; }\n";
}

// Meadow (code 1) and maize (code 2) after the count entry, and one multilayer entry of two layers.
inline void AddMeadowAndMaize(std::vector<landuse_table_entry>& landuses,
                              std::vector<multilayer_landuse_entry>& layers, DiagStream* diag) {
  landuses.emplace_back(2);
  landuses.emplace_back(1);
  landuse_table_entry::ReadNewFormat(landuses.back(), diag, Landuse(1, "meadow", kMeadowStrickler),
                                     "VariableDayCount");
  landuses.emplace_back(2);
  landuse_table_entry::ReadNewFormat(landuses.back(), diag, Landuse(2, "maize", kMaizeStrickler),
                                     "VariableDayCount");
  layers.emplace_back(1);
  layers.emplace_back(1);
  layers.back().layer_count = 2;
}

}  // namespace surface_routing_setup

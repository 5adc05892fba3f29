// The tables the unsaturated zone's test basins share: a loam of six 0.2 m layers (soil 1), a
// meadow (land use 1) and three subbasins of codes 1, 2 and 5 with their area shares.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/diagstream.h"
#include "framework/model_types.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"

// Entry 0 of each table holds its count.
inline void AddLoamAndMeadow(std::vector<soil_table_entry>& soils, std::vector<landuse_table_entry>& landuses,
                             DiagStream* diag) {
  soils.emplace_back(1);
  soils[0].code = 1;
  soils.emplace_back(1);
  soil_table_entry::ReadNewFormat(soils.back(), diag,
                                  "1 loam MultipleHorizons { layers = 6; ksat = 2.889e-6; theta_sat = 0.43; "
                                  "theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.2; }");
  landuses.emplace_back(1);
  landuses.emplace_back(1);
  landuse_table_entry::ReadNewFormat(landuses.back(), diag,
                                     "1 meadow { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; "
                                     "HReduDry = 0.3; JulDays = 100 200; Albedo = 1 3; rsc = 1 3; LAI = 1 3; "
                                     "Z0 = 1 3; VCF = 1 3; RootDepth = 1 3; AltDep = 0 0; }\n",
                                     "VariableDayCount");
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

// The basin of the meteo_basin fixture for one process of n: zone grid (codes 3 and 7 with holes),
// elevation, "RelCellArea", "CoordX", "CoordY", "MPIRegions" and "MPIHelper" in a grid list, the
// zone table and the model-wide settings that an interpolator is constructed with. The same basin
// is defined in tests/fixtures/meteo_basin/reference.py.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "config/teilmodellklasse.h"
#include "framework/memory_handling.h"
#include "gridio/statistics_registry_entry.h"
#include "meteo/meteointerpol.h"
#include "support/basin_builder.h"

class MeteoBasin {
 public:
  static constexpr int32_t kRows = 6;
  static constexpr int32_t kCols = 7;
  static constexpr double kXll = 1000;
  static constexpr double kYll = 2000;
  static constexpr double kCellSize = 500;
  static constexpr double kNodata = -9999;

  static bool Valid(int32_t r, int32_t c) {
    return !((r == 1 && c <= 2) || (r == 6 && c >= 6) || (r == 3 && c == 1));
  }
  static double Zone(int32_t, int32_t c) { return c <= 3 ? 3 : 7; }
  static double Elevation(int32_t r, int32_t c) { return 400.0 + 55.0 * r + 23.0 * c; }
  static double RelArea(int32_t r, int32_t c) { return 0.5 + 0.05 * c + 0.01 * r; }
  static double X(int32_t c) { return kXll + (c - 0.5) * kCellSize; }
  static double Y(int32_t r) { return kYll + (kRows - r + 0.5) * kCellSize; }

  // modelTime: start and end minute, hour, day, month, year.
  MeteoBasin(int32_t rank, int32_t size, const std::string& controlFile, const std::vector<int64_t>& time)
      : rank(rank),
        basin(kRows, kCols, size, Valid),
        builder(basin, rank),
        part(builder.part),
        gridList(builder.gridList),
        lastEntry(builder.lastEntry),
        modelTime(time),
        registry(201) {
    Add("zone_grid", [](int32_t r, int32_t c) { return Valid(r, c) ? Zone(r, c) : kNodata; });
    Add("elevation", [](int32_t r, int32_t c) { return Valid(r, c) ? Elevation(r, c) : kNodata; });
    Add("RelCellArea", [](int32_t r, int32_t c) { return Valid(r, c) ? RelArea(r, c) : kNodata; });
    // The coordinates hold the cells of the row extents alone, as the model makes them on one
    // process and on the processes other than 0.
    builder.Add("CoordX",
                builder.NewExtentGrid([](int32_t r, int32_t c) { return Valid(r, c) ? X(c) : kNodata; }));
    builder.Add("CoordY",
                builder.NewExtentGrid([](int32_t r, int32_t c) { return Valid(r, c) ? Y(r) : kNodata; }));
    Add("MPIRegions", [this](int32_t r, int32_t c) { return basin.regions[r][c]; });
    Add("MPIHelper", [this](int32_t r, int32_t c) { return part.helper.empty() ? 0 : part.helper[r][c]; });
    zoneTable = {{0, 0, 0, 0, 0}, {0, 0, 3, 0.5, 0}, {0, 0, 7, 0.5, 0}};
    zoneLookup.assign(8, 0);
    zoneLookup[3] = 1;
    zoneLookup[7] = 2;

    settings.preprocessedName = controlFile;
    settings.settings.outputControl = 1;
    builder.Wire(settings.domain);
    settings.domain.xllcorner = kXll;
    settings.domain.yllcorner = kYll;
    settings.domain.cellsize = kCellSize;
    settings.domain.zones.zoneLookup = zoneLookup.data();
    settings.domain.zones.zoneTable = zoneTable.data();
    settings.domain.zones.zoneCount = 2;
    settings.domain.zones.highestZoneCode = 7;
    settings.modelTime[5] = time[5];
    settings.modelTime[6] = time[6];
    settings.modelTime[7] = time[7];
    settings.modelTime[8] = time[8];
    settings.modelTime[9] = time[9];
  }

  // An interpolator for the section of name at the first free grid-list entry.
  std::unique_ptr<meteointerpol> Make(DiagStream* diag, const std::string& name, int32_t timeStep = 60) {
    int32_t index = 1;
    while (gridList[index].identifier) ++index;
    int32_t error = -1;
    auto interpolator = std::make_unique<meteointerpol>(error, diag, settings, name, index, timeStep,
                                                        modelTime.data(), registry.data(), 200);
    return interpolator;
  }

  // Puts a grid over the rows this process holds into the next grid-list entry (nodata in column 0).
  template <typename Value>
  int32_t Add(const std::string& identifier, Value value) {
    return builder.Add(identifier, builder.NewGrid(value, kNodata));
  }

  bool Own(int32_t r, int32_t c) const { return builder.Owns(r, c); }

  // Cell (r, c) of an interpolator's result grid as the output sees it: a grid held over the row
  // extents alone (memory_handling::ExtentGrid) holds no cell outside them and stands for nodata
  // there; every other cell is the grid's own.
  double Held(const meteointerpol& m, int32_t r, int32_t c) const {
    const row_extent_entry& extent = part.extents[static_cast<size_t>(r)];
    const bool outside = c < extent.firstCol || c > extent.lastCol;
    return outside && memory_handling::IsExtentGrid(m.resultGrid) ? kNodata : m.resultGrid[r][c];
  }

  int32_t rank;
  SyntheticBasin basin;
  BasinBuilder builder;
  const SyntheticBasin::Process& part;
  std::vector<grid_list_entry>& gridList;
  int32_t& lastEntry;
  std::vector<int64_t> modelTime;
  std::vector<statistics_registry_entry> registry;
  std::vector<zone_table_entry> zoneTable;
  std::vector<int32_t> zoneLookup;
  RunContext settings;
};

// The expected grids and zone means of reference.py: grid[(variable, step, row, column)] and
// zone[(variable, step, zone code)].
struct MeteoExpected {
  explicit MeteoExpected(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string kind, variable;
      int32_t step = 0, a = 0, b = 0;
      double value = 0;
      fields >> kind >> variable >> step >> a;
      if (kind == "grid") {
        fields >> b >> value;
        grid[{variable, step, a, b}] = value;
      } else {
        fields >> value;
        zone[{variable, step, a}] = value;
      }
    }
  }
  std::map<std::tuple<std::string, int32_t, int32_t, int32_t>, double> grid;
  std::map<std::tuple<std::string, int32_t, int32_t>, double> zone;
};

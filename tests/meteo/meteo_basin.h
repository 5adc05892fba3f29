// The basin of the meteo_basin fixture for one process of n: zone grid (codes 3 and 7 with holes),
// elevation, "RelCellArea", "CoordX", "CoordY", "MPIRegions" and "MPIHelper" in a grid list, the
// zone table and the model-wide settings that an interpolator is constructed with. The same basin
// is defined in tests/fixtures/meteo_basin/reference.py.
#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "config/teilmodellklasse.h"
#include "gridio/statistics_registry_entry.h"
#include "meteo/meteointerpol.h"
#include "support/synthetic_basin.h"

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
        part(basin.processes[rank]),
        gridList(modelobject::kGridListSize),
        modelTime(time),
        registry(201) {
    Add("zone_grid", [](int32_t r, int32_t c) { return Valid(r, c) ? Zone(r, c) : kNodata; });
    Add("elevation", [](int32_t r, int32_t c) { return Valid(r, c) ? Elevation(r, c) : kNodata; });
    Add("RelCellArea", [](int32_t r, int32_t c) { return Valid(r, c) ? RelArea(r, c) : kNodata; });
    Add("CoordX", [](int32_t r, int32_t c) { return Valid(r, c) ? X(c) : kNodata; });
    Add("CoordY", [](int32_t r, int32_t c) { return Valid(r, c) ? Y(r) : kNodata; });
    Add("MPIRegions", [this](int32_t r, int32_t c) { return basin.regions[r][c]; });
    Add("MPIHelper", [this](int32_t r, int32_t c) { return part.helper.empty() ? 0 : part.helper[r][c]; });
    zoneTable = {{0, 0, 0, 0, 0}, {0, 0, 3, 0.5, 0}, {0, 0, 7, 0.5, 0}};
    zoneLookup.assign(8, 0);
    zoneLookup[3] = 1;
    zoneLookup[7] = 2;
    extents = part.extents;
    for (const SyntheticBasin::Process& p : basin.processes) cells.push_back(p.cells);
    receives = part.receives;
    sends = part.sends;

    settings.preprocessedName = controlFile;
    settings.settings.outputControl = 1;
    settings.domain.xllcorner = kXll;
    settings.domain.yllcorner = kYll;
    settings.domain.cellsize = kCellSize;
    settings.domain.nodata = kNodata;
    settings.domain.gridList = gridList.data();
    settings.domain.zones.zoneLookup = zoneLookup.data();
    settings.domain.zones.zoneTable = zoneTable.data();
    settings.domain.rowExtents = extents.data();
    settings.domain.zones.zoneCount = 2;
    settings.domain.zones.highestZoneCode = 7;
    settings.domain.ncols = kCols;
    settings.domain.nrows = kRows;
    settings.domain.firstRow = part.firstRow;
    settings.domain.lastRow = part.lastRow;
    settings.modelTime[5] = time[5];
    settings.modelTime[6] = time[6];
    settings.modelTime[7] = time[7];
    settings.modelTime[8] = time[8];
    settings.modelTime[9] = time[9];
    settings.domain.cellsPerProcess = cells.data();
    settings.domain.sendList = &sends;
    settings.domain.receiveList = &receives;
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

  // Puts a grid over the rows this process holds into the next grid-list entry.
  template <typename Value>
  int32_t Add(const std::string& identifier, Value value) {
    std::vector<std::vector<double>>& rows = storage.emplace_back(kRows + 1);
    std::vector<double*>& pointers = rowPointers.emplace_back(kRows + 1, nullptr);
    for (int32_t r = part.gridFirstRow; r <= part.gridLastRow; ++r) {
      rows[r].assign(kCols + 1, kNodata);
      for (int32_t c = 1; c <= kCols; ++c) rows[r][c] = value(r, c);
      pointers[r] = rows[r].data();
    }
    grid_list_entry& entry = gridList[++lastEntry];
    entry.identifier = identifier;
    entry.fileName = identifier;
    entry.grid = pointers.data();
    return lastEntry;
  }

  bool Own(int32_t r, int32_t c) const { return Valid(r, c) && basin.Owner(r, c) == rank; }

  int32_t rank;
  SyntheticBasin basin;
  const SyntheticBasin::Process& part;
  std::vector<grid_list_entry> gridList;
  std::vector<int64_t> modelTime;
  std::vector<statistics_registry_entry> registry;
  std::vector<zone_table_entry> zoneTable;
  std::vector<int32_t> zoneLookup;
  std::vector<row_extent_entry> extents;
  std::vector<int64_t> cells;
  std::vector<exchange_list_entry> receives;
  std::vector<exchange_list_entry> sends;
  RunContext settings;
  std::deque<std::vector<std::vector<double>>> storage;
  std::deque<std::vector<double*>> rowPointers;
  int32_t lastEntry = 0;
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

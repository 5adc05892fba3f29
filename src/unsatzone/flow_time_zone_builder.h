// The flow-time zones of direct runoff and interflow per tracer and subbasin, built from the grid
// "flow_times" (or one zone per subbasin without it) for every model that concentrates its runoff in
// such zones: the unsaturated zone, which converts the grid's seconds into whole steps, and the
// surface routing, which takes the converted grid as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/model_types.h"

class teilmodellklasse;

namespace flow_time_zones {

using Zones = std::vector<std::vector<std::vector<flow_time_zone_entry>>>;

// A text of the log's warnings: before and after the log file's name.
struct NamedText {
  const char* level;
  const char* before;
  const char* after;
};

struct BuildSettings {
  double** flowTimes = nullptr;  // null: one zone per subbasin
  bool convertSeconds = false;   // seconds into whole steps of the model (written back into the grid)
  std::string flowTimesFile;     // named by the error of an empty subbasin
  std::function<bool(int32_t, int32_t)> validCell;  // the cells of this process that count
  const char* distributionHeader = "";  // first line of the distribution in the log
  const char* withoutGrid = "";         // log line without a flow-time grid
  NamedText logNotOpenedWithoutGrid;    // warning when the log for withoutGrid cannot be opened
  NamedText logNotOpened;               // warning when the log for the distribution cannot be opened
};

// Builds maxzeit (1..n, the longest zone of each subbasin over all processes), qd and qi (per tracer
// 0..T, subbasin 1..n, zones 0..maxzeit) of model m: the weighted cells of every zone ("RelCellArea"
// or 1) counted in row order over all processes, the distribution logged in "modell_0.log" by process
// 0, an empty subbasin code 6, an empty first zone code 61, and zone k holding the weighted cells of
// zones k..m on process 0 (times the sub-steps). Collective.
void BuildFlowTimeZones(teilmodellklasse& m, const BuildSettings& settings, std::vector<double>& maxzeit, Zones& qd,
                        Zones& qi);

}  // namespace flow_time_zones

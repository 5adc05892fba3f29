// One tracer (transported substance) of the run, as read from "[substance_transport]"; the
// table holds count + 1 entries, entry 0 unused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct tracer_entry {
  // Longest path, statext and gridext (one token each of the tracer line).
  static constexpr size_t kMaxTextLength = 299;
  static constexpr int32_t kNameLength = 3;

  std::string name;         // three characters, letters A to Z in lower case; unique among the tracers
  int32_t radioactive = 0;  // 1 radioactive, 0 not
  int32_t evaporating = 0;  // 1 evaporating, 0 not
  double min_conc = 0;
  double max_conc = 0;
  double half_time = -9999;  // days; -9999 when not radioactive
  double gwini = 0;          // initial concentration in groundwater
  double soilini = 0;        // initial concentration in the soil
  std::string path;      // directory or name prefix of the tracer's files
  std::string statext;   // extension of its statistics files
  std::string gridext;   // extension of its grid files
  int32_t statcode = 0;  // output code of its zonal statistics
  int32_t gridcode = 0;  // output code of its concentration grids
};

// One tracer (transported substance) of the run, as read from "[substance_transport]"; the
// table holds count + 1 entries, entry 0 unused.
#pragma once

#include <cstdint>
#include <string>

struct tracer_entry {
  std::string name;  // three characters, lower case
  int32_t radioactive = 0;
  int32_t evaporating = 0;
  double min_conc = 0;
  double max_conc = 0;
  double half_time = -9999;  // days; -9999 when not radioactive
  double gwini = 0;
  double soilini = 0;
  double decayFactorPerStep = 0;
  double decayFactorPerRoutingInterval = 0;
  std::string path;     // directory or name prefix of the tracer's files
  std::string statext;  // extension of its statistics files
  std::string gridext;  // extension of its grid files
  int32_t statcode = 0;
  int32_t gridcode = 0;
};

// The readers of one entry of the soil table and of the land-use table fed with any bytes, for the
// fuzz targets (soil_table_fuzz.cpp, landuse_table_fuzz.cpp, built by scripts/fuzz-tables.sh) and
// the unit test that replays their corpora (tests/tables/table_entry_fuzzing_test.cpp). The bytes are
// one entry as the table reader hands it over: a brace entry when it holds its format's word, else an
// old-format line. Each read ends with 0 or the code of its FATAL entry; an entry that was read
// answers its lookups with finite numbers and passes the table's range check without a crash.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "framework/diagstream.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"

class TableEntryTarget {
 public:
  TableEntryTarget() : diag_(console_, "/dev/null", 0) {}

  // The code of reading bytes as one soil entry; -2 when a read entry gives a lookup that is not
  // finite.
  int Soil(const uint8_t* data, size_t size, int32_t variant) {
    const std::string text = Text(data, size);
    soil_table_entry entry(1);
    int code = 0;
    try {
      const bool brace = text.find("MultipleHorizons") != std::string::npos ||
                         text.find("method") != std::string::npos || text.find('{') != std::string::npos;
      if (brace) {
        soil_table_entry::ReadNewFormat(entry, &diag_, text);
      } else {
        soil_table_entry::ReadOldFormat(entry, &diag_, text, variant);
      }
      for (int32_t l = 1; l <= entry.layers_total && code == 0; ++l) {
        if (entry.theta_psi_nodes.size() <= static_cast<size_t>(l)) break;
        for (double f : {0.0, 0.3, 0.9, 1.0}) {
          const double theta = entry.theta_res[l] + f * (entry.theta_sat[l] - entry.theta_res[l]);
          const double psi = entry.SuctionFromTheta(l, theta, 0, 0);
          const double back = entry.ThetaFromSuction(l, psi, 0, 0);
          const double k = entry.RelConductivity(l, theta, 1, 0, 0);
          if (!std::isfinite(psi) || !std::isfinite(back) || !std::isfinite(k)) code = -2;
        }
      }
    } catch (int thrown) {
      code = thrown;
    }
    entry.free();
    console_.str("");
    return code;
  }

  // The code of reading bytes as one land-use entry; -2 when a read entry that passes the range
  // check gives a value that is not finite.
  int Landuse(const uint8_t* data, size_t size) {
    const std::string text = Text(data, size);
    landuse_table_entry entry(1);
    int code = 0;
    try {
      std::string method;
      if (text.find("method") != std::string::npos && text.find('{') != std::string::npos) {
        for (const char* word : {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                                 "DynamicPhenology_3", "DynamicPhenology_4"}) {
          if (text.find(word) != std::string::npos) method = word;
        }
      }
      if (method.empty()) {
        landuse_table_entry::ReadOldFormat(entry, &diag_, text, 2);
      } else {
        landuse_table_entry::ReadNewFormat(entry, &diag_, text, method);
      }
      if (entry.ValueProblem().empty()) {
        for (int32_t day : {1, 100, 200, 366}) {
          const double lai = entry.GetLeafAreaIndexJD(&diag_, day, 1, 1, 1, 500);
          const double albedo = entry.GetAlbedoJD(&diag_, day, 1, 1, 1, 500);
          if (!std::isfinite(lai) || !std::isfinite(albedo)) code = -2;
        }
      }
    } catch (int thrown) {
      if (code == 0) code = thrown;
    }
    entry.free();
    console_.str("");
    return code;
  }

 private:
  static std::string Text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
  }

  std::ostringstream console_;
  DiagStream diag_;
};

// A small zone grid stepped through hours for the zonal statistics tests: zones 3 and 7 on a
// 2 x 4 grid, one zone-7 cell whose value is always missing, and values whose zone means and sums
// are easy to compute by hand (tests/fixtures/zonalstatistic/).
//
//   zones          values at step s
//   3  3  7  -     s    s+2  2s   -
//   7  7  7  -     2s   2s+3 -9999 -
//
// Zone 3 has the mean s + 1, zone 7 the mean 2s + 1, and all five values the mean (8s + 5) / 5.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "gridio/zonalstatistic.h"
#include "support/scratch_dir.h"

struct ZonalScenario {
  static constexpr int32_t kRows = 2;
  static constexpr int32_t kCols = 4;
  static constexpr double kNodata = -9999;

  static double Zone(int32_t r, int32_t c) {
    static const double zones[kRows][kCols] = {{3, 3, 7, kNodata}, {7, 7, 7, kNodata}};
    return zones[r - 1][c - 1];
  }
  static bool InDomain(int32_t r, int32_t c) { return Zone(r, c) != kNodata; }
  // Position of the cell's zone in the zone table.
  static int32_t Position(int32_t r, int32_t c) { return Zone(r, c) == 3 ? 1 : 2; }

  static double Value(int32_t step, int32_t r, int32_t c) {
    const double s = step;
    const double values[kRows][kCols] = {{s, s + 2, 2 * s, kNodata}, {2 * s, 2 * s + 3, kNodata, kNodata}};
    return values[r - 1][c - 1];
  }

  // Zones 3 and 7 with 2 and 4 of the 6 cells; the accumulators start at 0.
  static std::vector<zone_table_entry> ZoneTable() {
    return {{0, 0, 0, 6.0, 0}, {0, 0, 3, 1.0 / 3, 0}, {0, 0, 7, 2.0 / 3, 0}};
  }

  // Hourly steps from 2001-01-01 hour 1; hour 24 ends a day.
  static void Date(int32_t step, int64_t (&date)[5]) {
    date[0] = 2001;
    date[1] = 1;
    date[2] = 1 + (step - 1) / 24;
    date[3] = (step - 1) % 24 + 1;
    date[4] = 0;
  }

  // Steps first..last: every cell in the domain for which take(r, c) holds is added with
  // weight 1, then the step ends with the reduce flag.
  template <typename Take, typename ValueOf>
  static void RunSteps(zonalstatistic& statistic, int32_t first, int32_t last, int32_t reduce, Take&& take,
                       ValueOf&& valueOf) {
    for (int32_t step = first; step <= last; ++step) {
      statistic.BeginZoneStep();
      for (int32_t r = 1; r <= kRows; ++r) {
        for (int32_t c = 1; c <= kCols; ++c) {
          if (InDomain(r, c) && take(r, c))
            statistic.AddValue(r, c, Position(r, c), valueOf(step, r, c), 1.0);
        }
      }
      int64_t date[5];
      Date(step, date);
      statistic.EndZoneStep(ModelDate{date[0], date[1], date[2], date[3], date[4]}, reduce);
    }
  }

  // The tables of the codes: a statistic of each, run for steps steps, writes the expected file.
  struct TableCase {
    int32_t code;
    int32_t steps;
    const char* expected;
    int32_t precision;
    std::vector<int32_t> selected;
    bool minutes;
  };
  static std::vector<TableCase> TableCases() {
    return {
        {1001, 3, "code1001.txt", 5, {}, false},           // total mean, one row per step
        {2024, 48, "code2024.txt", 5, {}, false},          // weighted mean of 24 hours per zone
        {4024, 48, "code4024.txt", 5, {}, false},          // sum of 24 hourly means per zone
        {2000, 48, "code2000.txt", 5, {}, false},          // a header but never a row
        {5001, 3, "code5001_minutes.txt", 99, {7}, true},  // selected zone, "%.6g", minute column
    };
  }

  static std::string Expected(const std::string& name) {
    std::string path = KALVO_FIXTURES_DIR "/zonalstatistic/";
    path += name;
    return ReadFile(path);
  }
};

// Output codes over a run of dated steps: a 4 x 8 basin with a cell that is never valid and a cell
// that is missing at odd steps, six steps across the end of a leap-year February, a month, a year
// and the end date, and for every output code the files it must write with their contents.
//
//   valid cells        value at step s: c + (r - 2) * w[s], w = 3, -1, 4, 1, -5, 9
//   . x x x x x x x    (2, 2) always missing, (3, 4) missing at odd steps,
//   x x x x x x x x    cells outside the basin hold 77 in the grid and nodata in every file
//   x x x x x x x x
//   x x x x x . . .
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/text_grid.h"

struct OutputScenario {
  static constexpr int32_t kRows = 4;
  static constexpr int32_t kCols = 8;
  static constexpr int32_t kSteps = 6;
  static constexpr double kNodata = -9999;

  static bool InBasin(int32_t r, int32_t c) { return !(r == 1 && c == 1) && !(r == 4 && c >= 6); }

  static double Value(int32_t s, int32_t r, int32_t c) {
    static const double w[kSteps + 1] = {0, 3, -1, 4, 1, -5, 9};
    if (!InBasin(r, c)) return 77;
    if (r == 2 && c == 2) return kNodata;
    if (r == 3 && c == 4 && s % 2 == 1) return kNodata;
    return c + (r - 2) * w[s];
  }

  // Minute, hour, day, month, year of step s; the last step is the end date.
  static void Date(int32_t s, int64_t (&date)[5]) {
    static const int64_t dates[kSteps + 1][5] = {
        {0, 0, 0, 0, 0},     {0, 24, 28, 2, 2024},  {0, 24, 29, 2, 2024}, {0, 12, 1, 3, 2024},
        {0, 24, 1, 3, 2024}, {0, 24, 31, 12, 2024}, {0, 24, 1, 1, 2025}};
    for (int k = 0; k < 5; ++k) date[k] = dates[s][k];
  }

  enum class Kind { Snapshot, Sum, Mean, Minimum, Maximum };
  struct File {
    std::string name;
    Kind kind;
    std::vector<int32_t> steps;  // one step for a snapshot
  };
  struct Case {
    int32_t code;
    std::string name;  // file name and output name of the entry
    std::vector<File> files;
  };

  // The grid of code 2 is output twice at step 3.
  static constexpr int32_t kTwiceCode = 2;
  static constexpr int32_t kTwiceStep = 3;

  static std::vector<Case> Cases() {
    using K = Kind;
    const std::vector<int32_t> all = {1, 2, 3, 4, 5, 6};
    const std::vector<int32_t> year = {1, 2, 3, 4, 5};
    const std::vector<int32_t> feb = {1, 2};
    const std::vector<int32_t> dec = {3, 4, 5};
    return {
        {0, "never.asc", {}},
        {99, "nine.asc", {}},
        {1, "every.asc", {{"every.asc", K::Snapshot, {6}}}},
        {2,
         "stamp.asc",
         {{"stamp_20240228.2400", K::Snapshot, {1}},
          {"stamp_20240229.2400", K::Snapshot, {2}},
          {"stamp_20240301.1200", K::Snapshot, {3}},
          {"stamp_20240301.1200_001", K::Snapshot, {3}},
          {"stamp_20240301.2400", K::Snapshot, {4}},
          {"stamp_20241231.2400", K::Snapshot, {5}},
          {"stamp_20250101.2400", K::Snapshot, {6}},
          {"stamp.asc", K::Snapshot, {6}}}},
        {3, "final.asc", {{"final.asc", K::Snapshot, {6}}}},
        {4, "daily.asc", {{"daily.asc", K::Snapshot, {6}}}},
        {5,
         "dstamp.asc",
         {{"dstamp_20240228.2400", K::Snapshot, {1}},
          {"dstamp_20240229.2400", K::Snapshot, {2}},
          {"dstamp_20240301.2400", K::Snapshot, {4}},
          {"dstamp_20241231.2400", K::Snapshot, {5}},
          {"dstamp_20250101.2400", K::Snapshot, {6}},
          {"dstamp.asc", K::Snapshot, {6}}}},
        // 28 February 2024 is not the end of the month; 29 February is.
        {6,
         "month.asc",
         {{"month_20240229.2400", K::Snapshot, {2}}, {"month_20241231.2400", K::Snapshot, {5}}}},
        {7, "year.asc", {{"year_20241231.2400", K::Snapshot, {5}}}},
        {8, "init.asc", {{"init.asc.filled", K::Snapshot, {1}}}},
        {10, "runsum.asc", {{"runsum.sum", K::Sum, all}}},
        {50, "runmean.asc", {{"runmean.mit", K::Mean, all}}},
        {20, "ysum.asc", {{"ysum_002400.sum", K::Sum, year}}},
        {60, "ymean.asc", {{"ymean_002400.mit", K::Mean, year}}},
        {30, "msum.asc", {{"msum_202402.sum", K::Sum, feb}, {"msum_202412.sum", K::Sum, dec}}},
        {70, "mmean.asc", {{"mmean_202402.mit", K::Mean, feb}, {"mmean_202412.mit", K::Mean, dec}}},
        {40,
         "dsum.asc",
         {{"dsum_002402.28s", K::Sum, {1}},
          {"dsum_002402.29s", K::Sum, {2}},
          {"dsum_002403.01s", K::Sum, {3, 4}},
          {"dsum_002412.31s", K::Sum, {5}},
          {"dsum_002501.01s", K::Sum, {6}}}},
        {80,
         "dmean.asc",
         {{"dmean_002402.28m", K::Mean, {1}},
          {"dmean_002402.29m", K::Mean, {2}},
          {"dmean_002403.01m", K::Mean, {3, 4}},
          {"dmean_002412.31m", K::Mean, {5}},
          {"dmean_002501.01m", K::Mean, {6}}}},
        {300, "extremes.asc", {{"extremes.min", K::Minimum, all}, {"extremes.max", K::Maximum, all}}},
        {35,
         "out/both.asc",
         {{"out/both_20240228.2400", K::Snapshot, {1}},
          {"out/both_20240229.2400", K::Snapshot, {2}},
          {"out/both_20240301.2400", K::Snapshot, {4}},
          {"out/both_20241231.2400", K::Snapshot, {5}},
          {"out/both_20250101.2400", K::Snapshot, {6}},
          {"out/both.asc", K::Snapshot, {6}},
          {"out/both_202402.sum", K::Sum, feb},
          {"out/both_202412.sum", K::Sum, dec}}},
    };
  }

  // The value a file must hold at a cell: nodata outside the basin and where no step had a value.
  static double Expected(const File& file, int32_t r, int32_t c) {
    if (!InBasin(r, c)) return kNodata;
    double sum = 0, low = 0, high = 0;
    int32_t count = 0;
    for (int32_t s : file.steps) {
      const double v = Value(s, r, c);
      if (!(v > kNodata + 1)) continue;
      low = count == 0 ? v : std::min(low, v);
      high = count == 0 ? v : std::max(high, v);
      sum += v;
      ++count;
    }
    if (count == 0) return kNodata;
    switch (file.kind) {
      case Kind::Snapshot:
      case Kind::Sum:
        return sum;
      case Kind::Mean:
        return sum / count;
      case Kind::Minimum:
        return low;
      case Kind::Maximum:
        return high;
    }
    return kNodata;
  }

  // The names of every file below directory, relative to it, without the diagnostics files.
  static std::set<std::string> FilesBelow(const std::filesystem::path& directory) {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(directory)) {
      if (!item.is_regular_file()) continue;
      const std::string name = std::filesystem::relative(item.path(), directory).string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".xml") continue;
      names.insert(name);
    }
    return names;
  }

  static std::set<std::string> ExpectedFiles() {
    std::set<std::string> names;
    for (const Case& c : Cases()) {
      for (const File& f : c.files) names.insert(f.name);
    }
    return names;
  }

  // Expects the working directory to hold exactly the expected files, each with its expected cells.
  static void ExpectWrittenFiles() {
    EXPECT_EQ(FilesBelow("."), ExpectedFiles());
    for (const Case& c : Cases()) {
      for (const File& f : c.files) {
        const std::vector<double> cells = TextGridCells(f.name);
        ASSERT_EQ(cells.size(), static_cast<size_t>(kRows * kCols)) << f.name;
        for (int32_t r = 1; r <= kRows; ++r) {
          for (int32_t col = 1; col <= kCols; ++col) {
            const double want = Expected(f, r, col);
            EXPECT_NEAR(cells[(r - 1) * kCols + col - 1], want, 1e-4 * std::max(1.0, std::fabs(want)))
                << f.name << " cell " << r << ", " << col;
          }
        }
      }
    }
  }
};

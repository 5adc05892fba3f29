// The per-step grid services of defaultini over eight daily steps across the end of a leap-year
// February, on the code-check basin: a periodic grid "lai" (re-read at the first step of a month,
// restored three steps after each re-read), a periodic code grid "landuse" (restored two steps
// after each re-read, so that the codes as read must be recoded again), a variable grid, the
// output of all of them and the zonal statistics of "lai". The same scenario runs on one process
// and on several; every process count must give the same grids, files and tables.
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gridio/zonalstatistic.h"
#include "support/code_check_basin.h"
#include "support/scratch_dir.h"
#include "support/text_grid.h"

struct PeriodicScenario {
  static constexpr int32_t kSteps = 8;
  static constexpr int32_t kLai = 3;
  static constexpr int32_t kLanduse = 4;
  static constexpr int32_t kRecharge = 5;
  static constexpr double kNodata = code_check_basin::kNodata;

  // Daily steps at hour 0 from 27 February 2024 to 5 March 2024.
  static void Date(int32_t s, int64_t (&date)[5]) {
    static const int64_t days[kSteps + 1][2] = {{0, 0}, {27, 2}, {28, 2}, {29, 2}, {1, 3},
                                                {2, 3}, {3, 3},  {4, 3},  {5, 3}};
    date[0] = 0;
    date[1] = 0;
    date[2] = days[s][0];
    date[3] = days[s][1];
    date[4] = 2024;
  }

  // Values as read at the initialisation and in the files of 27 February (month 2) and 1 March.
  static double LaiInitial(int32_t r, int32_t c) { return r + 0.25 * c; }
  static double LaiFile(int32_t month, int32_t r, int32_t c) {
    if (r == 4 && c == 4) return kNodata;  // a missing value inside the basin
    return 100 * month + r * c;
  }
  static double LanduseInitial(int32_t r, int32_t c) { return code_check_basin::LanduseValue(r, c); }
  static double LanduseFile(int32_t month, int32_t r, int32_t c) {
    return code_check_basin::kLanduseCodes[(r * 3 + c + month) % 4];
  }
  static double Recharge(int32_t s, int32_t r, int32_t c) { return s * 10 + r - c; }

  // Month of the file the grid holds after step s, 0 for the values of the initialisation.
  static int32_t LaiSource(int32_t s) {
    static const int32_t months[kSteps + 1] = {0, 2, 2, 2, 3, 3, 3, 0, 0};
    return months[s];
  }
  static int32_t LanduseSource(int32_t s) {
    static const int32_t months[kSteps + 1] = {0, 2, 2, 0, 3, 3, 0, 0, 0};
    return months[s];
  }
  static double ExpectedLai(int32_t s, int32_t r, int32_t c) {
    return LaiSource(s) == 0 ? LaiInitial(r, c) : LaiFile(LaiSource(s), r, c);
  }
  static double ExpectedLanduse(int32_t s, int32_t r, int32_t c) {
    const double raw = LanduseSource(s) == 0 ? LanduseInitial(r, c) : LanduseFile(LanduseSource(s), r, c);
    return code_check_basin::Recoded(raw, code_check_basin::kLanduseCodes);
  }

  static void WriteGrid(const std::string& name,
                        const std::function<double(int32_t, int32_t, int32_t)>& value, int32_t month) {
    std::string text = "ncols 11\nnrows 9\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
    for (int32_t r = 1; r <= code_check_basin::kRows; ++r) {
      for (int32_t c = 1; c <= code_check_basin::kCols; ++c) {
        char cell[32];
        std::snprintf(cell, sizeof(cell), "%g ", value(month, r, c));
        text += cell;
      }
      text += "\n";
    }
    ::WriteFile(name, text);
  }

  // The date-stamped files; process 0 writes them.
  static void WriteFiles() {
    for (int32_t month : {2, 3}) {
      const std::string stamp = month == 2 ? "_2024022700" : "_2024030100";
      WriteGrid("lai.asc" + stamp, LaiFile, month);
      WriteGrid("landuse.asc" + stamp, LanduseFile, month);
    }
  }

  // Grid-list entries as the initialisation leaves them, with their output codes: "lai" written
  // date-stamped every step with its mean over the run, "landuse" not written, the variable grid
  // "recharge" date-stamped every step. "lai" gets the zonal statistic of code 1001.
  struct Run {
    Run(code_check_basin::Process& process, const SyntheticBasin& basin, DiagStream* diag)
        : process(process), object(*process.object) {
      using code_check_basin::kPoison;
      const SyntheticBasin::Process& part = basin.processes[object.rank];
      object.Domain().cellsize = 1;
      object.Domain().writeAsciiGrids = true;
      object.SetEndDate(ModelDate{2024, 3, 5, 0, 0});
      process.MakeTables();
      zoneLookup = {0, 1};
      object.Domain().zones.zoneLookup = zoneLookup.data();
      object.Domain().zones.highestZoneCode = 1;
      object.Domain().zones.zoneCount = 1;
      auto held = [&](auto value) {
        return process.NewGrid(
            [&, value](int32_t r, int32_t c) { return process.Holds(r, c) ? value(r, c) : kPoison; });
      };
      double** lai = held(LaiInitial);
      double** landuse = held(LanduseInitial);
      recharge = held([](int32_t, int32_t) { return 0.0; });
      object.RegisterGrid(kLai, "lai.asc", lai, nullptr, 1, "lai", 52, part.gridFirstRow, part.gridLastRow);
      object.RegisterGrid(kLanduse, "landuse.asc", landuse, nullptr, 1, "landuse", 0, part.gridFirstRow,
                          part.gridLastRow);
      object.RegisterGrid(kRecharge, "recharge.asc", recharge, nullptr, 1, "recharge", 2, part.gridFirstRow,
                          part.gridLastRow);
      object.standardGridCount = 3;
      object.variableGridCount = 1;
      object.firstVariableGridPosition = kRecharge;
      for (int32_t index : {kLai, kLanduse}) {
        grid_list_entry& entry = object.gridList[index];
        entry.periodicity[0] = 1;
        entry.periodicity[1] = 1;
        entry.periodicityWord = "M";
        entry.periodicity[4] = 9999;  // no date value watched yet
        entry.persistent = false;
        entry.persistentNumber[0] = index == kLai ? 3 : 2;
        entry.keptCopy = process.NewGrid([&](int32_t r, int32_t c) { return entry.grid[r][c]; });
      }
      object.check_landuse_Codes(kLanduse);

      zones = {{0, 0, 1, 0, 0}, {0, 0, 1, 1.0, 0}};
      std::string table = "lai_statistics.txt";
      int32_t error = -1;
      statistic = std::make_unique<zonalstatistic>(error, diag, nullptr, object.nrows, object.ncols,
                                                   zones.data(), 1, 1001, 5, table, "", 0, nullptr, false);
      grid_list_entry& entry = object.gridList[kLai];
      entry.statistic = statistic.get();
      entry.statisticZoneData[0] = object.gridList[1].grid;
      entry.statisticZoneData[1] = object.zoneLookup;
      if (object.rank == 0) statistic->WriteHeader("lai", "(default)", nullptr, 0);
    }
    ~Run() {
      object.gridList[kLai].statistic = nullptr;
      for (int32_t index : {kLai, kLanduse, kRecharge}) object.ReleaseGrid(index);
      object.Domain().zones.zoneLookup = nullptr;
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // One time step as the time loop makes it.
    void Step(int32_t s) {
      int64_t d[5];
      Date(s, d);
      for (int32_t r = 1; r <= object.nrows; ++r) {
        if (recharge[r] == nullptr) continue;
        for (int32_t c = 1; c <= object.ncols; ++c) recharge[r][c] = Recharge(s, r, c);
      }
      object.UpdatePeriodicGrids(ModelDate{d[4], d[3], d[2], d[1], d[0]}, 1440);
      object.WriteAllGrids(ModelDate{d[4], d[3], d[2], d[1], d[0]});
      object.WriteVariableGrids(ModelDate{d[4], d[3], d[2], d[1], d[0]});
      object.BeginStepAllStatistics();
      object.AddAllGridsToStatistics();
      object.EndStepAllStatistics(ModelDate{d[4], d[3], d[2], d[1], d[0]});
    }

    code_check_basin::Process& process;
    defaultini& object;
    double** recharge = nullptr;
    std::vector<int32_t> zoneLookup;
    std::vector<zone_table_entry> zones;
    std::unique_ptr<zonalstatistic> statistic;
  };

  static std::string Stamp(int32_t s) {
    int64_t d[5];
    Date(s, d);
    char text[32];
    std::snprintf(text, sizeof(text), "_%04ld%02ld%02ld.0000", static_cast<long>(d[4]),
                  static_cast<long>(d[3]), static_cast<long>(d[2]));
    return text;
  }

  // The files the run writes, with the value of every cell (nodata outside the basin).
  struct File {
    std::string name;
    std::vector<double> cells;  // row by row
  };
  static std::vector<File> ExpectedFiles() {
    using code_check_basin::InBasin;
    std::vector<File> files;
    auto grid = [&](const std::string& name, auto value) {
      File file{name, {}};
      for (int32_t r = 1; r <= code_check_basin::kRows; ++r) {
        for (int32_t c = 1; c <= code_check_basin::kCols; ++c)
          file.cells.push_back(InBasin(r, c) ? value(r, c) : kNodata);
      }
      files.push_back(file);
    };
    for (int32_t s = 1; s <= kSteps; ++s) {
      grid("lai" + Stamp(s), [s](int32_t r, int32_t c) { return ExpectedLai(s, r, c); });
      grid("recharge" + Stamp(s), [s](int32_t r, int32_t c) { return Recharge(s, r, c); });
    }
    grid("lai.asc", [](int32_t r, int32_t c) { return ExpectedLai(kSteps, r, c); });
    grid("recharge.asc", [](int32_t r, int32_t c) { return Recharge(kSteps, r, c); });
    // The mean over the run of the valid values.
    grid("lai.mit", [](int32_t r, int32_t c) {
      double sum = 0;
      int32_t count = 0;
      for (int32_t s = 1; s <= kSteps; ++s) {
        const double v = ExpectedLai(s, r, c);
        if (v > kNodata + 1) {
          sum += v;
          ++count;
        }
      }
      return count > 0 ? sum / count : kNodata;
    });
    return files;
  }

  // Empty when the working directory holds exactly the expected output files with their values
  // (besides the input files, the statistics table and the diagnostics), else the first difference.
  static std::string CheckFiles() {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(".")) {
      const std::string name = item.path().filename().string();
      const bool input = name.rfind("lai.asc_", 0) == 0 || name.rfind("landuse.asc_", 0) == 0;
      const bool other =
          name == "lai_statistics.txt" || name.rfind("modell_", 0) == 0 || item.path().extension() == ".xml";
      if (!input && !other) names.insert(name);
    }
    std::set<std::string> expected;
    for (const File& file : ExpectedFiles()) {
      expected.insert(file.name);
      const std::vector<double> read = TextGridCells(file.name);
      for (size_t i = 0; i < file.cells.size(); ++i) {
        if (i >= read.size()) return file.name + ": too few cells";
        const double value = read[i];
        if (std::fabs(value - file.cells[i]) > 1e-4 * std::max(1.0, std::fabs(file.cells[i]))) {
          return file.name + ": cell " + std::to_string(i) + " holds " + std::to_string(value) +
                 ", expected " + std::to_string(file.cells[i]);
        }
      }
    }
    if (names != expected) {
      std::string list;
      for (const std::string& name : names) list += name + " ";
      return "files written: " + list;
    }
    return "";
  }

  // Empty when the statistics table holds one row per step with the basin mean of "lai".
  static std::string CheckTable() {
    std::istringstream in(ReadFile("lai_statistics.txt"));
    std::string line;
    for (int k = 0; k < 3; ++k) std::getline(in, line);
    for (int32_t s = 1; s <= kSteps; ++s) {
      if (!std::getline(in, line)) return "no row for step " + std::to_string(s);
      const double value = std::stod(line.substr(line.find_last_of('\t') + 1));
      if (std::fabs(value - BasinMean(s)) > 1e-4) {
        return "step " + std::to_string(s) + ": " + line + ", expected " + std::to_string(BasinMean(s));
      }
    }
    if (std::getline(in, line) && !line.empty()) return "extra row " + line;
    return "";
  }

  // Mean of "lai" over the valid values of the basin after step s (the statistics table's value).
  static double BasinMean(int32_t s) {
    double sum = 0;
    int32_t count = 0;
    for (int32_t r = 1; r <= code_check_basin::kRows; ++r) {
      for (int32_t c = 1; c <= code_check_basin::kCols; ++c) {
        const double v = ExpectedLai(s, r, c);
        if (!code_check_basin::InBasin(r, c) || !(v > kNodata + 1)) continue;
        sum += v;
        ++count;
      }
    }
    return sum / count;
  }
};

// One entry of the grid list that all objects of a run share (1001 entries, 1..999 usable).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class zonalstatistic;
struct zone_table_entry;

struct grid_list_entry {
  double** grid = nullptr;
  double** periodStatGrid = nullptr;
  double** minGrid = nullptr;
  double** maxGrid = nullptr;
  double*** stack = nullptr;
  int32_t levels = 1;
  // Absent (not merely empty) until the entry is registered; an absent file name or identifier
  // ends every search of the list.
  std::optional<std::string> fileName;
  std::string periodStatName;
  std::string minName;
  std::string maxName;
  std::optional<std::string> identifier;
  // The grid was freed after the initialisation, the only time it was read: the entry keeps its
  // file name and identifier, so that searches of the list go on behind it, but no search finds it.
  bool releasedAfterSetUp = false;
  int32_t writeMode = 0;
  int32_t periodStat = 0;
  int32_t minFlag = 0;
  int32_t maxFlag = 0;
  int32_t minMaxStarted = 0;
  int32_t fillcode = 0;
  int32_t noStackCopy = 0;
  double stepsCounter = 1.0;
  int32_t vegStat = 0;
  double** vegGrid = nullptr;
  std::string vegName;
  int32_t vegWriteFlag = 0;
  int32_t vegResetFlag = 0;
  double** vegStartGrid = nullptr;
  double** vegStopGrid = nullptr;
  double** vegDurationGrid = nullptr;
  // Periodic re-reading: period count N and period step M (-1 without periodicity), periods
  // counted, steps in the period, last watched date value, spare.
  int32_t periodicity[6] = {-1, -1, 0, 0, 0, 0};
  std::string periodicityWord;
  std::string periodicFileName;
  bool persistent = true;
  bool persistentSecond = false;  // a restore of the kept copy is pending
  double** keptCopy = nullptr;
  int32_t persistentNumber[2] = {0, 0};  // restore steps, steps counted since the re-read
  double defaultValue = 0;
  std::optional<std::string> outname;
  int32_t statcode = 0;
  std::optional<std::string> statfile;
  zone_table_entry* zoneTableCopy = nullptr;
  zonalstatistic* statistic = nullptr;
  void* statisticZoneData[2] = {nullptr, nullptr};
  int32_t readcode = 1;
  int32_t writecode = 0;  // output code as written in the control file, split when registered
  int32_t outnameOwned = 0;
  int64_t sameDateCount = 0;
  int64_t lastOutputDate[5] = {0, 0, 0, 0, 0};
  int64_t firstRow = 0;
  int64_t lastRow = 0;
  void* working[2] = {nullptr, nullptr};
  // Entry 1 only: grid-list positions of the standard grids "latitude" and "longitude", 0 when
  // there is none.
  int32_t latitudeGridIndex = 0;
  int32_t longitudeGridIndex = 0;
  // Output by output code (modelobject_output.cpp): per cell, the valid values counted into the
  // period statistic and into the vegetation-period statistic since their last reset. The period
  // counts are whole numbers and held as such (half the memory of a grid of doubles): cell (r, c) at
  // PeriodCount(r, c), over the entry's rows firstRow..lastRow. Until a counted cell first meets an
  // invalid value, every counted cell has counted alike: the counts are then one number,
  // uniformPeriodCount, of the cells counted with or without the restriction to the process's own
  // cells (periodCountsOwnCells), and periodCounts stays empty.
  std::vector<uint32_t> periodCounts;
  int64_t periodCountStride = 0;  // columns 0..ncols of a row; 0 without a period statistic
  uint32_t uniformPeriodCount = 0;
  bool periodCountsOwnCells = false;
  double** vegCountGrid = nullptr;

  uint32_t& PeriodCount(int64_t r, int64_t c) {
    return periodCounts[static_cast<size_t>((r - firstRow) * periodCountStride + c)];
  }
};

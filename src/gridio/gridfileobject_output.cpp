// Output of grid-list grids and stacks by their output codes: the write schedule, the file names,
// and the period, minimum, maximum and vegetation-period statistic grids.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/calendar.h"
#include "framework/row_loop.h"
#include "gridio/gridfileobject.h"

namespace {

// printf into a string of any length.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  const int length = std::snprintf(nullptr, 0, format, args...);
  std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  text.resize(text.size() - 1);
  return text;
}

// A name split into its directory (up to and including the last "/") and its base: the part after
// the last "/" cut before its first "." (at most limit characters).
struct SplitName {
  SplitName(const std::string& name, size_t limit = std::string::npos) {
    const size_t slash = name.rfind('/');
    directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    base = file.substr(0, std::min(file.find('.'), limit));
  }
  std::string directory;
  std::string base;
};

// The calendar tests of one call, all on the object's current date.
struct DateTests {
  explicit DateTests(const GridFileObject& object) {
    year = object.currentYear;
    month = object.currentMonth;
    day = object.currentDay;
    hour = object.currentHour;
    minute = object.currentMinute;
    endReached = modelobject::DateKey(year, month, day, hour, minute) >= object.endKey;
    const double shifted = static_cast<double>(minute) + 60.0 * object.minToIntEndHours;
    endOfDay = hour * 60 + static_cast<int64_t>(std::trunc(shifted)) == 1440;
    endOfMonth = endOfDay && day == calendar::DaysInMonth(month, year);
    endOfYear = endOfDay && day == 31 && month == 12;
  }
  long Year() const { return static_cast<long>(year); }
  long ShortYear() const { return static_cast<long>(year % 100); }

  int64_t year, month, day, hour, minute;
  bool endReached, endOfDay, endOfMonth, endOfYear;
};

// Date-stamped name of a grid (minute in the stamp) or a stack (three-digit hour, no minute). A stamp
// that prints like the last one gets the counter of outputs at that date as a suffix.
std::string DateStampedName(grid_list_entry& entry, const DateTests& date, const std::string& name,
                            bool stack) {
  const int64_t now[5] = {date.year, date.month, date.day, date.hour, date.minute};
  const int compared = stack ? 4 : 5;  // the fields the stamp prints
  const bool same = std::equal(now, now + compared, entry.lastOutputDate);
  entry.sameDateCount = same ? entry.sameDateCount + 1 : 0;
  std::copy(now, now + 5, entry.lastOutputDate);
  const SplitName split(name, stack ? 4 : std::string::npos);
  const long y = date.Year(), mo = static_cast<long>(date.month), d = static_cast<long>(date.day);
  const long h = static_cast<long>(date.hour), mi = static_cast<long>(date.minute);
  std::string stamped = stack ? Format("%s_%04ld%02ld%02ld.%03ld", split.base.c_str(), y, mo, d, h)
                              : Format("%s_%04ld%02ld%02ld.%02ld%02ld", split.base.c_str(), y, mo, d, h, mi);
  if (same) stamped += Format("_%.03ld", static_cast<long>(entry.sameDateCount));
  return split.directory + stamped;
}

// The file name of the period statistic of digit periodStat at this date.
std::string PeriodStatName(const grid_list_entry& entry, const DateTests& date) {
  const SplitName split(entry.periodStatName);
  const char* base = split.base.c_str();
  const long month = static_cast<long>(date.month), day = static_cast<long>(date.day);
  std::string name;
  switch (entry.periodStat) {
    case 1:
      name = Format("%s.sum", base);
      break;
    case 5:
      name = Format("%s.mit", base);
      break;
    case 2:
      name = Format("%s_%04ld00.sum", base, date.ShortYear());
      break;
    case 6:
      name = Format("%s_%04ld00.mit", base, date.ShortYear());
      break;
    case 3:
      name = Format("%s_%04ld%02ld.sum", base, date.Year(), month);
      break;
    case 7:
      name = Format("%s_%04ld%02ld.mit", base, date.Year(), month);
      break;
    case 4:
      name = Format("%s_%04ld%02ld.%02lds", base, date.ShortYear(), month, day);
      break;
    case 8:
      name = Format("%s_%04ld%02ld.%02ldm", base, date.ShortYear(), month, day);
      break;
    default:
      break;
  }
  return split.directory + name;
}

bool PeriodEnds(int32_t periodStat, const DateTests& date) {
  switch (periodStat) {
    case 1:
    case 5:
      return date.endReached;
    case 2:
    case 6:
      return date.endOfYear;
    case 3:
    case 7:
      return date.endOfMonth;
    case 4:
    case 8:
      return date.endOfDay;
    default:
      return false;
  }
}

// Rows of an entry's grid: those it was registered with, else the band of the object.
void EntryRows(const GridFileObject& object, const grid_list_entry& entry, int32_t& first, int32_t& last) {
  const bool registered = entry.lastRow >= 1 && entry.lastRow >= entry.firstRow;
  first = static_cast<int32_t>(std::max<int64_t>(registered ? entry.firstRow : object.firstRow, 1));
  last = static_cast<int32_t>(std::min<int64_t>(registered ? entry.lastRow : object.lastRow, object.nrows));
}

// The cells of one call: the rows of the entry, the columns of each row's extent, and whether a
// cell counts (it is valid and, when the call restricts to own cells, belongs to this process).
class CallCells {
 public:
  CallCells(const GridFileObject& object, const grid_list_entry& entry, bool restrictToOwnCells)
      : object_(object),
        zones_(object.gridList[1].grid),
        regions_(restrictToOwnCells && object.size > 1 ? object.mpiRegions : nullptr) {
    EntryRows(object, entry, firstRow_, lastRow_);
  }

  // cell(row, column, counts) for every cell of the loop, the rows in threads: cell may change only
  // the cells of its own row.
  template <typename Cell>
  void ForEach(Cell&& cell) const {
    ForEachRow(firstRow_, lastRow_, [&](int32_t r) {
      const auto [first, last, zoneRow, regionRow] = Row(r);
      for (int32_t c = first; c <= last; ++c) {
        bool counts = zones_ == nullptr || (zoneRow != nullptr && zoneRow[c] > object_.nodata);
        if (counts && regions_ != nullptr) {
          counts = regionRow != nullptr && static_cast<int32_t>(regionRow[c]) == object_.rank;
        }
        cell(r, c, counts);
      }
    });
  }
  // span(r, first, last, counts) for every row of the loop that has cells that may count, the rows in
  // threads, with counts(c) telling whether cell c of the row counts: for a loop that goes through the
  // columns of a row itself.
  template <typename Span>
  void ForEachSpan(Span&& span) const {
    ForEachRow(firstRow_, lastRow_, [&](int32_t r) {
      const RowOfCells row = Row(r);
      const int32_t first = row.first;
      const int32_t last = row.last;
      // Plain copies: the lambdas below capture them by value.
      const double* const zoneRow = row.zoneRow;
      const double* const regionRow = row.regionRow;
      const double nodata = object_.nodata;
      const int32_t rank = object_.rank;
      if ((zones_ != nullptr && zoneRow == nullptr) || (regions_ != nullptr && regionRow == nullptr)) return;
      // A test for each case, without the pointer tests of every cell.
      if (zoneRow != nullptr && regionRow != nullptr) {
        span(r, first, last, [=](int32_t c) {
          return zoneRow[c] > nodata && static_cast<int32_t>(regionRow[c]) == rank;
        });
      } else if (zoneRow != nullptr) {
        span(r, first, last, [=](int32_t c) { return zoneRow[c] > nodata; });
      } else if (regionRow != nullptr) {
        span(r, first, last, [=](int32_t c) { return static_cast<int32_t>(regionRow[c]) == rank; });
      } else {
        span(r, first, last, [](int32_t) { return true; });
      }
    });
  }
  template <typename Cell>
  void ForCounting(Cell&& cell) const {
    ForEachSpan([&](int32_t r, int32_t first, int32_t last, auto counts) {
      for (int32_t c = first; c <= last; ++c) {
        if (counts(c)) cell(r, c);
      }
    });
  }
  // Whether only the process's own cells count.
  bool OwnCellsOnly() const { return regions_ != nullptr; }

 private:
  // Row r: the columns of its extent within the grid (or the whole row) and its rows of the zone and
  // region grids (null where the grid or its row is absent).
  struct RowOfCells {
    int32_t first;
    int32_t last;
    const double* zoneRow;
    const double* regionRow;
  };
  RowOfCells Row(int32_t r) const {
    RowOfCells row{1, object_.ncols, zones_ != nullptr ? zones_[r] : nullptr,
                   regions_ != nullptr ? regions_[r] : nullptr};
    if (object_.rowExtents != nullptr) {
      row.first = std::max(object_.rowExtents[r].firstCol, 1);
      row.last = std::min(object_.rowExtents[r].lastCol, object_.ncols);
    }
    return row;
  }
  const GridFileObject& object_;
  double** zones_;
  double** regions_;
  int32_t firstRow_ = 1;
  int32_t lastRow_ = 0;
};

// The object's output scratch grid over the entry's rows (every other row absent), all nodata. A
// call that counts the own cells of divided cells needs only the rows of the process's band: its
// other rows would stay nodata, and the writers read the own cells alone.
double** EntryGrid(GridFileObject& object, const grid_list_entry& entry, bool ownBandOnly) {
  int32_t first = 1;
  int32_t last = 0;
  EntryRows(object, entry, first, last);
  if (ownBandOnly && std::max(first, object.firstRow) <= std::min(last, object.lastRow)) {
    first = std::max(first, object.firstRow);
    last = std::min(last, object.lastRow);
  }
  return object.OutputScratch(first, last);
}

// A full grid gathered to process 0 into the object's gather buffer.
class GatheredGrid {
 public:
  GatheredGrid(GridFileObject& object, int32_t index, double** grid, bool gather)
      : grid_(gather ? object.GatherForOutput(index, grid) : nullptr) {}
  double** get() const { return grid_; }

 private:
  double** grid_;
};

bool IsValid(double value, double nodata) {
  return value > nodata + 1;
}

// Gives every cell of the entry its own period count: the one count of the cells counted so far,
// 0 for the others.
void SpreadPeriodCounts(const GridFileObject& object, grid_list_entry& entry) {
  if (!entry.periodCounts.empty()) return;
  const int64_t rows = std::max<int64_t>(entry.lastRow - entry.firstRow + 1, 0);
  entry.periodCounts.assign(static_cast<size_t>(rows * entry.periodCountStride), 0);
  const uint32_t count = entry.uniformPeriodCount;
  if (count == 0) return;
  const CallCells counted(object, entry, entry.periodCountsOwnCells);
  counted.ForCounting([&](int32_t r, int32_t c) { entry.PeriodCount(r, c) = count; });
}

// The period count of a counting cell of a call over cells.
uint32_t PeriodCountOf(grid_list_entry& entry, int32_t r, int32_t c) {
  return entry.periodCounts.empty() ? entry.uniformPeriodCount : entry.PeriodCount(r, c);
}

// Keeps the period counts as one number while the cells of the calls are the same: counts held as
// one number over other cells are spread over the cells first.
void MatchPeriodCountCells(const GridFileObject& object, grid_list_entry& entry, const CallCells& cells) {
  if (!entry.periodCounts.empty() || entry.periodCountsOwnCells == cells.OwnCellsOnly()) return;
  if (entry.uniformPeriodCount == 0) {
    entry.periodCountsOwnCells = cells.OwnCellsOnly();
    return;
  }
  SpreadPeriodCounts(object, entry);
}

}  // namespace

void GridFileObject::OutputGrid(int32_t index, int32_t restrictToOwnCells, bool suppressStatisticsOutput) {
  if (index < 1 || index >= kGridListSize || gridList == nullptr) return;
  grid_list_entry& entry = gridList[index];
  if (entry.writeMode == 0 && entry.periodStat == 0 && entry.minFlag == 0 && entry.maxFlag == 0 &&
      entry.vegStat == 0) {
    return;
  }
  if (entry.grid == nullptr) return;
  RegionsKnown();
  entry.stepsCounter += 1;

  const bool ownCellsOnly = restrictToOwnCells > 0;
  const bool gather = ownCellsOnly && size > 1;
  // Text and binary grids of divided cells are written by every process, each its own rows.
  const bool distributed = gather && !writeNetcdfGrids && mpiRegions != nullptr && mpiHelper != nullptr;
  const CallCells cells(*this, entry, ownCellsOnly);
  const DateTests date(*this);
  double** grid = entry.grid;

  // Writes a statistic grid: the counting cells as value(r, c) gives them, every other cell nodata,
  // gathered to process 0 when the call restricts to own cells.
  auto writeStatistic = [&](const std::string& fileName, auto&& value) {
    double** prepared = EntryGrid(*this, entry, gather && RegionsKnown());
    cells.ForCounting([&](int32_t r, int32_t c) { prepared[r][c] = value(r, c); });
    if (distributed) {
      WriteOwnCells(prepared, {fileName});
      return;
    }
    GatheredGrid gathered(*this, index, prepared, gather);
    if (rank != 0) return;
    WriteGridClipped(fileName, gathered.get() != nullptr ? gathered.get() : prepared, writeAsciiGrids,
                     writeDoubleGrids, writeNetcdfGrids);
  };

  if (entry.stack != nullptr && entry.noStackCopy == 0 &&
      (entry.periodStat >= 1 || entry.minFlag >= 1 || entry.maxFlag >= 1)) {
    cells.ForCounting([&](int32_t r, int32_t c) { grid[r][c] = entry.stack[r][c][1]; });
  }

  // Missing values never enter a statistic; a cell without any valid value stays nodata.
  const bool periodCounted = entry.periodStat != 0 && entry.periodStatGrid != nullptr && entry.periodCountStride > 0;
  if (periodCounted) MatchPeriodCountCells(*this, entry, cells);
  if (periodCounted && entry.periodCounts.empty()) {
    // Every counted cell counts one more unless one of them meets an invalid value: those then keep
    // the count they had.
    std::atomic<bool> invalidMet{false};
    cells.ForEachSpan([&](int32_t r, int32_t first, int32_t last, auto counts) {
      const double* values = grid[r];
      double* sums = entry.periodStatGrid[r];
      const double validAbove = nodata + 1;  // IsValid
      bool invalid = false;
      for (int32_t c = first; c <= last; ++c) {
        if (!counts(c)) continue;
        const double value = values[c];
        if (value > validAbove) {
          sums[c] += value;
        } else {
          invalid = true;
        }
      }
      if (invalid) invalidMet.store(true, std::memory_order_relaxed);
    });
    if (invalidMet.load()) {
      SpreadPeriodCounts(*this, entry);
      cells.ForCounting([&](int32_t r, int32_t c) {
        if (IsValid(grid[r][c], nodata)) entry.PeriodCount(r, c) += 1;
      });
    } else {
      entry.uniformPeriodCount += 1;
    }
  } else if (periodCounted) {
    cells.ForCounting([&](int32_t r, int32_t c) {
      if (!IsValid(grid[r][c], nodata)) return;
      entry.periodStatGrid[r][c] += grid[r][c];
      entry.PeriodCount(r, c) += 1;
    });
  }

  const bool minimum = entry.minFlag == 1 && entry.minGrid != nullptr;
  const bool maximum = entry.maxFlag == 1 && entry.maxGrid != nullptr;
  if (!minimum && !maximum) {
    entry.minMaxStarted = 1;
  } else if (entry.minMaxStarted == 0) {
    cells.ForEach([&](int32_t r, int32_t c, bool counts) {
      const double value = counts && IsValid(grid[r][c], nodata) ? grid[r][c] : nodata;
      if (entry.minFlag == 1 && entry.minGrid != nullptr) entry.minGrid[r][c] = value;
      if (entry.maxFlag == 1 && entry.maxGrid != nullptr) entry.maxGrid[r][c] = value;
    });
    entry.minMaxStarted = 1;
  } else {
    cells.ForCounting([&](int32_t r, int32_t c) {
      const double value = grid[r][c];
      if (!IsValid(value, nodata)) return;
      if (entry.minFlag == 1 && entry.minGrid != nullptr) {
        double& minimum = entry.minGrid[r][c];
        minimum = IsValid(minimum, nodata) ? std::min(minimum, value) : value;
      }
      if (entry.maxFlag == 1 && entry.maxGrid != nullptr) {
        double& maximum = entry.maxGrid[r][c];
        maximum = IsValid(maximum, nodata) ? std::max(maximum, value) : value;
      }
    });
  }

  if (entry.vegStat != 0 && entry.vegGrid != nullptr && entry.vegCountGrid != nullptr) {
    if (entry.vegStartGrid == nullptr || entry.vegStopGrid == nullptr || entry.vegDurationGrid == nullptr) {
      const std::string outname = entry.outname.value_or(entry.fileName.value_or(""));
      std::string layer = "1";
      const size_t marker = outname.find("_Layer_");
      if (marker != std::string::npos) {
        const size_t start = marker + 7;
        layer = outname.substr(start, outname.find('.', start) - start);
      }
      entry.vegStartGrid = gridList[RequireGrid("VegetationStart" + layer)].grid;
      entry.vegStopGrid = gridList[RequireGrid("VegetationStop" + layer)].grid;
      entry.vegDurationGrid = gridList[RequireGrid("VegetationDuration" + layer)].grid;
    }
    // Vegetation grids registered before they hold data count no cell yet.
    const bool vegetationKnown =
        entry.vegStartGrid != nullptr && entry.vegStopGrid != nullptr && entry.vegDurationGrid != nullptr;
    cells.ForCounting([&](int32_t r, int32_t c) {
      if (!vegetationKnown || entry.vegStartGrid[r] == nullptr || entry.vegStopGrid[r] == nullptr) return;
      if (!(entry.vegStartGrid[r][c] >= 0 && entry.vegStopGrid[r][c] <= 0 && IsValid(grid[r][c], nodata)))
        return;
      entry.vegGrid[r][c] += grid[r][c];
      entry.vegCountGrid[r][c] += 1;
    });
    if (entry.vegWriteFlag == 1) {
      entry.vegWriteFlag = 0;
      const bool mean = entry.vegStat == 2;
      const SplitName split(entry.vegName);
      const std::string name = split.directory + Format(mean ? "%s_%04ld_vegper.mit" : "%s_%04ld_vegper.sum",
                                                        split.base.c_str(), date.ShortYear());
      // The mean divides by the duration of the cell's vegetation period; the sums themselves stay.
      writeStatistic(name, [&](int32_t r, int32_t c) {
        if (entry.vegCountGrid[r][c] <= 0) return nodata;
        if (!mean) return entry.vegGrid[r][c];
        const double duration = entry.vegDurationGrid[r] != nullptr ? entry.vegDurationGrid[r][c] : nodata;
        return duration > 0 ? entry.vegGrid[r][c] / duration : nodata;
      });
    }
    if (entry.vegResetFlag == 1) {
      cells.ForEach([&](int32_t r, int32_t c, bool counts) {
        entry.vegGrid[r][c] = counts ? 0 : nodata;
        entry.vegCountGrid[r][c] = 0;
      });
      entry.vegResetFlag = 0;
    }
  }

  const std::string outname = entry.outname.value_or(entry.fileName.value_or(""));
  bool write = false;
  std::string name;
  switch (entry.writeMode) {
    case 1:
      write = true;
      name = outname;
      break;
    case 2:
      write = true;
      break;
    case 3:
      write = date.endReached;
      name = outname;
      break;
    case 4:
      write = date.endOfDay;
      name = outname;
      break;
    case 5:
      write = date.endOfDay;
      break;
    case 6:
      write = date.endOfMonth;
      break;
    case 7:
      write = date.endOfYear;
      break;
    case 8:
      write = true;
      name = outname + ".filled";
      break;
    default:
      break;
  }
  if (write) {
    const int32_t mode = entry.writeMode;
    if (mode == 2 || mode == 5 || mode == 6 || mode == 7) name = DateStampedName(entry, date, outname, false);
    if (mode == 8) entry.writeMode = 0;
    // Restricted to own cells, every process-count writes the valid cells alike: written by their
    // owners, gathered from them, or masked on one process.
    const bool alsoPlain = mode != 1 && mode != 3 && mode != 4 && date.endReached;
    if (distributed) {
      std::vector<std::string> names = {name};
      if (alsoPlain) names.push_back(outname);
      WriteOwnCells(grid, names);
    } else {
      GatheredGrid gathered(*this, index, grid, gather);
      double** masked = nullptr;
      if (ownCellsOnly && rank == 0 && gathered.get() == nullptr) {
        masked = EntryGrid(*this, entry, false);
        cells.ForCounting([&](int32_t r, int32_t c) { masked[r][c] = grid[r][c]; });
      }
      double** data = gathered.get() != nullptr ? gathered.get() : masked != nullptr ? masked : grid;
      if (rank == 0) {
        WriteGrid(name, data, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
        if (alsoPlain) WriteGrid(outname, data, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
      }
    }
  }

  if (!suppressStatisticsOutput && date.endReached) {
    if (entry.minFlag == 1 && entry.minGrid != nullptr) {
      const SplitName split(entry.minName);
      writeStatistic(split.directory + split.base + ".min",
                     [&](int32_t r, int32_t c) { return entry.minGrid[r][c]; });
    }
    if (entry.maxFlag == 1 && entry.maxGrid != nullptr) {
      const SplitName split(entry.maxName);
      writeStatistic(split.directory + split.base + ".max",
                     [&](int32_t r, int32_t c) { return entry.maxGrid[r][c]; });
    }
  }

  if (!suppressStatisticsOutput && entry.periodStatGrid != nullptr && entry.periodCountStride > 0 &&
      PeriodEnds(entry.periodStat, date)) {
    const bool mean = entry.periodStat >= 5;
    MatchPeriodCountCells(*this, entry, cells);
    writeStatistic(PeriodStatName(entry, date), [&](int32_t r, int32_t c) {
      const uint32_t count = PeriodCountOf(entry, r, c);
      if (count == 0) return nodata;
      return mean ? entry.periodStatGrid[r][c] / static_cast<double>(count) : entry.periodStatGrid[r][c];
    });
    entry.stepsCounter = 0;
    const bool perCell = !entry.periodCounts.empty();
    cells.ForCounting([&](int32_t r, int32_t c) {
      entry.periodStatGrid[r][c] = 0;
      if (perCell) entry.PeriodCount(r, c) = 0;
    });
    entry.uniformPeriodCount = 0;
  }
}

void GridFileObject::OutputStack(int32_t index) {
  if (index < 1 || index >= kGridListSize || gridList == nullptr) return;
  grid_list_entry& entry = gridList[index];
  if (entry.writeMode == 0 && entry.periodStat == 0) return;
  if (entry.stack == nullptr) return;
  const DateTests date(*this);
  bool write = false;
  switch (entry.writeMode) {
    case 1:
    case 2:
      write = true;
      break;
    case 3:
      write = date.endReached;
      break;
    case 4:
    case 5:
      write = date.endOfDay;
      break;
    default:
      break;
  }
  if (!write) return;
  const std::string plain = entry.fileName.value_or("");
  const bool stamped = entry.writeMode == 2 || entry.writeMode == 5;
  const std::string name = stamped ? DateStampedName(entry, date, plain, true) : plain;

  // Binary stacks are written by all processes together, each with its own band; text and netCDF
  // stacks by process 0 from the whole stack, gathered into a kept stack.
  double*** whole = nullptr;
  if (size > 1 && (writeAsciiGrids || writeNetcdfGrids)) {
    RegionsKnown();
    double*** copy = rank == 0 ? OutputStackScratch(entry.levels) : nullptr;
    if (MPIGatherStackInto(index, entry.stack, copy)) whole = copy;
  }
  // Text and netCDF stacks of one process show nodata outside the basin, as gathered ones do: the
  // writer leaves those cells out of the stack itself (a copy of the stack would hold as much memory
  // again while it is written).
  double** zones = gridList[1].grid;
  if (size == 1 && (writeAsciiGrids || writeNetcdfGrids) && zones != nullptr) {
    const double missing = nodata;
    const std::function<bool(int32_t, int32_t)> inBasin = [zones, missing](int32_t r, int32_t c) {
      return zones[r] != nullptr && zones[r][c] > missing;
    };
    WriteStackOfCells(name, entry.stack, entry.levels, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids,
                      inBasin);
    if (stamped && date.endReached) {
      WriteStackOfCells(plain, entry.stack, entry.levels, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids,
                        inBasin);
    }
    return;
  }
  double*** data = whole != nullptr ? whole : entry.stack;
  WriteStack(name, data, entry.levels, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
  if (stamped && date.endReached) {
    WriteStack(plain, data, entry.levels, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
  }
}

// The values that the master cells of the hydrologic response units hand to the other cells of
// their units, for every process: a unit's master cell may lie in another process's band. Each
// process puts in the values of the master cells it computes; after Share() every process reads
// those of every unit. One process owns each master cell, so the shared values are the owner's,
// bit for bit, and a cell takes the same values on any number of processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ResponseUnitValues {
 public:
  // Room for units 0..unitCount - 1 with width values each, none put in yet.
  void Begin(size_t unitCount, size_t width);
  // The values of a unit (width of them); unit below the count given to Begin.
  double* Of(size_t unit) { return values_.data() + unit * width_; }
  const double* Of(size_t unit) const { return values_.data() + unit * width_; }
  // Collective over every process: the values put in anywhere, everywhere.
  void Share();
  // True when no process put in the unit's values (a unit without a master cell).
  bool Missing(size_t unit) const;
  // The unit of a cell's unit-grid value, or -1 when it is no unit of the count given to Begin.
  int64_t UnitOf(double value) const;

 private:
  std::vector<double> values_;
  size_t width_ = 0;
  size_t unitCount_ = 0;
};

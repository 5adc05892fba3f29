// Plain rules of the unsaturated zone's set-up that know nothing of grids, sections or processes:
// the grouping of the per-subbasin parameter block, the stored recession constants, the tuning
// lines, the file name of the glacier statistic, the progress-line tags, the drain layer of a
// column, the size of the control-point row buffers and the first lines of the control-point files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace unsatzon_kernels {

// Which positions 1..n of the per-subbasin block read a value and which copy the position before
// them, from the positions of the codes in the order they stand on the code line.
class SubbasinGroups {
 public:
  explicit SubbasinGroups(int32_t n) : listed_(n + 1, false), marked_(n + 1, false) {}
  // The position p of the next code of the line. The first code above the smallest makes position 1
  // the listed one (its values belong to the smallest code) and marks 2..p; a later code marks the
  // positions between the code before it and itself.
  void Add(int32_t p);
  bool Listed(int32_t p) const { return listed_[p]; }
  // Listed positions in ascending order: one value each on every parameter line.
  std::vector<int32_t> ListedPositions() const;
  // values[p] for p = 1..n from the values of one parameter line (one per listed position, in
  // ascending position order): a listed position takes its value, a marked one that of the
  // position before it, any other 0.
  void Spread(const std::vector<double>& lineValues, std::vector<double>& values) const;

 private:
  std::vector<bool> listed_;
  std::vector<bool> marked_;
  int32_t last_ = 0;  // position of the code before; 0 before the first
};

// A recession constant in hours stored in minutes; below 0.001 hours it becomes 0.06 minutes.
double RecessionMinutes(double hours);
// The stored kelsqlat: 1 / value, 0 for a negative value (constant baseflow). 0 itself has no
// reciprocal: the caller refuses it.
double KelsqlatReciprocal(double value);

// One line of "[unsatzon_tuning]": line feed and carriage return alike end it.
enum class TuningLine {
  kEnd,        // an empty line or a section tag: the section ends
  kSkipped,    // neither key
  kSet,        // "max_error" or "max_iterations" set from the text after the first "="
  kNotNumber,  // the key's text after "=" is no number; key names the key
};
TuningLine ApplyTuningLine(const std::string& line, double& maxError, double& maxIterations, std::string& key);

// The file name of the glacier statistic from the SB_2 statistics file name: "_immo" before the
// last "." of the file's own name (after the last "/"), else appended.
std::string ImmoFileName(const std::string& sb2Name);

// The progress-line text made of option tags.
std::string FeatureTags(bool flowTimes, bool irrigation, int32_t surfaceWaterInteraction, bool drains, bool clay,
                        bool ponding);

// The drain layer of a column: the first level k (0..n) at which heads[0] - heads[k] reaches
// depth - 0.01 m. A drain below the profile gives n and sets belowProfile.
int32_t DrainageLevel(const double* heads, int32_t n, double depth, bool& belowProfile);

// Rows that the row buffer of a control-point file holds: 2097152 bytes for rows of the date
// fields and values doubles, at least one.
int64_t ControlPointBufferRows(int32_t values);

// The control-point detail files: their first lines and the values of one buffered row.
enum class ControlPointFile { kQbottom, kTheta, kHydraulicHead, kOtherData, kEtr, kInterflow, kTemperature };
std::string ControlPointFirstLine(ControlPointFile file, int32_t row, int32_t col, int32_t layers,
                                  int32_t landuseLayers);
int32_t ControlPointValues(ControlPointFile file, int32_t layers, int32_t landuseLayers);

}  // namespace unsatzon_kernels

namespace unsatzon_kernels {

// The thickness-weighted mean of values[1..n] from the surface down to depth (m), layers of
// thickness[1..n]; the part of depth below the profile counts with no value. values[1] for a
// depth of 0 or less.
double MeanOverDepth(const double* thickness, const double* values, int32_t n, double depth);

}  // namespace unsatzon_kernels

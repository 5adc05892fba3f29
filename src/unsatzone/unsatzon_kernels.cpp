// Plain rules of the unsaturated zone's set-up (see the header).
#include "unsatzone/unsatzon_kernels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/string_helpers.h"

namespace unsatzon_kernels {

// Codes at positions 3 and then 5 of n = 5 list 1 and 5 and mark 2, 3 and 4. A position outside
// 1..n is dropped without moving last_, so the next gap still starts at the last accepted code.
// Positions after the final code are neither listed nor marked.
void SubbasinGroups::Add(int32_t p) {
  const int32_t n = static_cast<int32_t>(listed_.size()) - 1;
  if (p < 1 || p > n) return;
  if (last_ == 0) {
    last_ = p;
    if (p > 1) {
      listed_[1] = true;
      for (int32_t k = 2; k <= p; ++k) marked_[k] = true;
    } else {
      listed_[1] = true;
    }
    return;
  }
  // A code at or before the previous one marks nothing here, yet it is listed and the next gap
  // counts from it.
  for (int32_t k = last_ + 1; k < p; ++k) marked_[k] = true;
  listed_[p] = true;
  last_ = p;
}

std::vector<int32_t> SubbasinGroups::ListedPositions() const {
  std::vector<int32_t> positions;
  for (size_t p = 1; p < listed_.size(); ++p) {
    if (listed_[p]) positions.push_back(static_cast<int32_t>(p));
  }
  return positions;
}

// With positions 1 and 5 listed and 2 to 4 marked, the line values 7 and 9 become 7, 7, 7, 7, 9.
// The line values must follow the order of ListedPositions, since they are taken one after the
// other.
void SubbasinGroups::Spread(const std::vector<double>& lineValues, std::vector<double>& values) const {
  values.assign(listed_.size(), 0);
  size_t next = 0;
  for (size_t p = 1; p < listed_.size(); ++p) {
    if (listed_[p]) {
      // A line with too few values gives 0 to the listed positions left over, and the marked ones
      // after them copy that 0.
      values[p] = next < lineValues.size() ? lineValues[next] : 0;
      ++next;
    } else if (marked_[p]) {
      // The ascending pass lets a value travel through a run of marked positions. Add marks
      // nothing below 2, so p - 1 is a real position.
      values[p] = values[p - 1];
    }
  }
}

double RecessionMinutes(double hours) {
  // The floor equals 0.001 * 60, so there is no jump at the limit; zero and negative hours end
  // there too.
  return hours < 0.001 ? 0.06 : hours * 60;
}

double KelsqlatReciprocal(double value) {
  return value < 0 ? 0 : 1 / value;
}

// The two numbers change only with kSet. The key is already set when kNotNumber comes back, so the
// caller can name it, and it keeps its old text with kEnd and kSkipped.
TuningLine ApplyTuningLine(const std::string& line, double& maxError, double& maxIterations, std::string& key) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return TuningLine::kEnd;
  std::string text = line.substr(start);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty() || text[0] == '[') return TuningLine::kEnd;
  double* target = nullptr;
  // The key may stand anywhere in the line, and max_error wins if both names occur.
  if (text.find("max_error") != std::string::npos) {
    key = "max_error";
    target = &maxError;
  } else if (text.find("max_iterations") != std::string::npos) {
    key = "max_iterations";
    target = &maxIterations;
  } else {
    return TuningLine::kSkipped;
  }
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return TuningLine::kNotNumber;
  const char* begin = text.c_str() + equals + 1;
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  if (end == begin) return TuningLine::kNotNumber;
  // The number must end at a blank, a tab, a semicolon or the line's end: "0.01 ; note" is taken,
  // "10abc" is not.
  if (*end != '\0' && *end != ' ' && *end != '\t' && *end != ';') return TuningLine::kNotNumber;
  *target = value;
  return TuningLine::kSet;
}

std::string ImmoFileName(const std::string& sb2Name) {
  return TaggedFileName(sb2Name, "_immo");
}

std::string FeatureTags(bool flowTimes, bool irrigation, int32_t surfaceWaterInteraction, bool drains, bool clay,
                        bool ponding) {
  std::string tags;
  if (flowTimes) tags += "+ft,";
  if (irrigation) tags += "+ir,";
  if (surfaceWaterInteraction == 1) tags += "+srf1";
  if (surfaceWaterInteraction >= 2) tags += "+srf2,";
  if (drains) tags += "+dr,";
  if (clay) tags += "+cl,";
  if (ponding) tags += "+po,";
  // All tags together reach 26 characters at most, so the cut only matters once more tags are
  // added.
  return tags.substr(0, 30);
}

int32_t DrainageLevel(const double* heads, int32_t n, double depth, bool& belowProfile) {
  belowProfile = false;
  for (int32_t k = 0; k <= n; ++k) {
    // The 0.01 m tolerance keeps a rounded head from pushing the drain one level down: for a depth
    // of 1, a level 0.996 below the surface already counts.
    if (heads[0] - heads[k] >= depth - 0.01) return k;
  }
  belowProfile = true;
  return n;
}

int64_t ControlPointBufferRows(int32_t values) {
  // Four date fields and the values take 8 bytes each: 28 values make 256 bytes, hence 8192 rows.
  // Widening before the sum keeps large counts from overflowing.
  const int64_t rowBytes = (static_cast<int64_t>(values) + 4) * 8;
  return std::max<int64_t>(1, 2097152 / rowBytes);
}

namespace {

std::string LayerColumns(int32_t from, int32_t layers) {
  std::string text;
  char buffer[32];
  for (int32_t k = from; k <= layers; ++k) {
    std::snprintf(buffer, sizeof buffer, "[%d]\t", k);
    text += buffer;
  }
  return text;
}

// There is no tab at the end, so the first column label joins the name, as in "theta[3][4][1]".
std::string Head(const char* what, int32_t row, int32_t col) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "YY\tMM\tDD\tHH\t%s[%d][%d]", what, row, col);
  return buffer;
}

}  // namespace

std::string ControlPointFirstLine(ControlPointFile file, int32_t row, int32_t col, int32_t layers,
                                  int32_t landuseLayers) {
  switch (file) {
    case ControlPointFile::kHydraulicHead:
      return Head("hhyd", row, col) + LayerColumns(1, layers) + "\n";
    case ControlPointFile::kTheta:
      return Head("theta", row, col) + LayerColumns(1, layers) + "\n";
    case ControlPointFile::kQbottom:
      return Head("q_bottom", row, col) + LayerColumns(1, layers) + "\n";
    case ControlPointFile::kEtr:
      return Head("etr", row, col) + "(etr[0] is evaporation from first layer)" + LayerColumns(0, layers) + "\n";
    case ControlPointFile::kInterflow:
      return Head("interflow_per_layer", row, col) + LayerColumns(1, layers) + "\n";
    case ControlPointFile::kTemperature:
      return Head("temper", row, col) + LayerColumns(1, layers) + "\n";
    case ControlPointFile::kOtherData: {
      std::string text = Head("otherdata", row, col) +
                         "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\t"
                         "GWST\tGWLEVEL\tROOT\tAlbedo\tRSE";
      char buffer[160];
      for (int32_t l = 1; l <= landuseLayers; ++l) {
        // These six columns per landuse layer are the 6 * landuseLayers in ControlPointValues;
        // both must change together.
        std::snprintf(buffer, sizeof buffer, "\tLAI_%d\tVCF_%d\tRSC_%d\tRSI_%d\tROOT_%d\tZ0_%d", l, l, l, l, l, l);
        text += buffer;
      }
      return text + "\n";
    }
  }
  return {};
}

int32_t ControlPointValues(ControlPointFile file, int32_t layers, int32_t landuseLayers) {
  // Two landuse layers give 31 values for the other data; 10 soil layers give 11 for the remaining
  // files, which fits etr with its columns 0 to 10.
  return file == ControlPointFile::kOtherData ? 6 * landuseLayers + 19 : layers + 1;
}

}  // namespace unsatzon_kernels

namespace unsatzon_kernels {

double MeanOverDepth(const double* thickness, const double* values, int32_t n, double depth) {
  if (depth <= 0) return values[1];
  double top = 0;
  double sum = 0;
  for (int32_t k = 1; k <= n && top < depth; ++k) {
    const double bottom = top + thickness[k];
    // The layer that crosses depth counts only down to it: thicknesses 0.1 and 0.2 with values 10
    // and 20 give 15 for a depth of 0.2.
    sum += values[k] * (std::min(bottom, depth) - top);
    top = bottom;
  }
  // Dividing by the full depth lowers the mean when the profile is shallower: 1 m of value 4 gives
  // 2 for a depth of 2.
  return sum / depth;
}

}  // namespace unsatzon_kernels

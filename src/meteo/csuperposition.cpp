// One entity of the regional superposition: its block, its output grid and statistics, and the
// weighted sum of its inputs over the region layers of every cell.
#include "meteo/csuperposition.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "framework/row_loop.h"
#include "gridio/zonalstatistic.h"
#include "meteo/regionalsuperposition.h"

namespace meteo_kernels {

// Turns one entity block of the control file into a registered grid and refills it step by step
// with a blend of input grids. The constructor parses the block, claims a grid list entry, builds
// the zonal statistics and fetches the region layers, in that order. ComputeStep then gathers the
// terms of a cell and hands them to the kernel here, and OutputStep writes the resulting grid and
// feeds it to the statistics. ComputeStep has to run before OutputStep, because it fills both the
// output and the date that closes the statistic step. FreeOwn is the single release path for the
// constructor's failure, Release and the destructor.
double SuperposedValue(int32_t layers, const int32_t* positions, const double* layerWeights,
                       const SuperpositionTerm* terms, int32_t termCount, double nodata) {
  double out = 0;
  for (int32_t k = 0; k < layers; ++k) {
    const int32_t p = positions[k];
    // Position 0 marks a code without region; index 0 of the weights is only a placeholder and
    // must not be used as a weight.
    if (p <= 0) continue;
    double sum = 0;
    for (int32_t e = 0; e < termCount; ++e) {
      const double weight = terms[e].weights[p];
      // This test comes before the missing-value test, so an input that weighs 0 in this region
      // may be missing without spoiling the cell.
      if (weight == 0 || layerWeights[k] == 0) continue;
      // With nodata -9999 a value has to lie above -9998 to count. The negated comparison also
      // catches NaN. One missing term that weighs makes the whole cell nodata, whatever earlier
      // layers have added.
      if (!(terms[e].value > nodata + 1)) return nodata;
      sum += terms[e].value * weight;
    }
    // Example: layer weights 0.7 and 0.3 at positions 1 and 2, values 10 and 20 with weights (0.5,
    // 1) and (0.5, 0). The layers sum to 15 and 10, so the result is 10.5 + 3 = 13.5.
    out += layerWeights[k] * sum;
  }
  return out;
}

}  // namespace meteo_kernels

namespace {

const char* const kEntityKeys[] = {"entityinputgrid", "regions", "weights", "outputgrid",
                                   "writecode",       "outputtable", "statcode"};

// The comparison is exact and case-sensitive. Parse uses it to tell where one key's values end and
// the next key begins, so an entity value can't be spelled like a key.
bool IsEntityKey(const std::string& word) {
  for (const char* key : kEntityKeys) {
    if (word == key) return true;
  }
  return false;
}

// The words of a block's inside: separated by blanks, tabs, line ends, commas, ";" and "=".
std::vector<std::string> BlockWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == ',' || ch == ';' || ch == '=') {
      // Runs of separators yield no empty words. The clear that follows gives the moved-from
      // string a defined empty state before it is filled again.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(ch);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// strtol reports overflow only through errno, so that is zeroed first. The end pointer rejects
// text without digits as well as trailing characters: "12a" fails although 12 was read.
bool EntityInteger(const std::string& text, long& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end != text.c_str() && *end == '\0';
}

// Works like EntityInteger, but strtod also accepts "inf" and "nan", which the finite test turns
// away so that they can't enter the weighted sums.
bool EntityNumber(const std::string& text, double& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && end != text.c_str() && *end == '\0' && std::isfinite(value);
}

}  // namespace

cSuperposition::cSuperposition(RegionalSuperposition& owner, const std::string& block,
                               statistics_registry_entry* registry, int32_t registryCapacity)
    : owner_(owner) {
  try {
    owner_.RegionsKnown();
    // The region count has to be set before Parse, which compares the length of each input's
    // region list with it. Without a region lookup it is 0, and the lists must then be empty.
    regionCount = owner_.regionLookup != nullptr ? owner_.regionCount : 0;
    Parse(block);

    // Output grid.
    outputIndex = owner_.FirstFreeGridEntry(1);
    // Index 0 means that no entry is free; usable entries start at 1.
    if (outputIndex == 0) {
      WriteEntry(owner_.diag, "", "no free grid anymore, allowed number of grids is ", 1000, "!");
      throw static_cast<int>(error_code::kGridListFull);
    }
    output = owner_.matrix(owner_.firstRow, owner_.lastRow, 1, owner_.ncols, owner_.nrows);
    double** const zoneGrid = owner_.gridList[1].grid;
    ForEachRow(owner_.firstRow, owner_.lastRow, [&](int32_t r) {
      output[r][0] = 0;
      // Cells outside the zones get nodata here once. ComputeStep skips them, so this initial
      // value is what marks them in the output.
      for (int32_t c = 1; c <= owner_.ncols; ++c) output[r][c] = zoneGrid[r][c] == owner_.nodata ? owner_.nodata : 0;
    });
    owner_.RegisterGrid(outputIndex, outputGrid, output, nullptr, 1, name, writeCode, owner_.firstRow,
                        owner_.lastRow);

    // Statistics over a copy of the zone table.
    zones.assign(owner_.zoneTable, owner_.zoneTable + owner_.zoneCount + 1);
    // The copy has one entry more than the zone count because zones are numbered from 1. Clearing
    // the sums keeps totals already gathered in the owner's table out of this entity's statistics.
    for (zone_table_entry& zone : zones) zone.weightSum = zone.valueSum = zone.weightedCount = 0;
    int32_t error = 0;
    std::string fileName = outputTable;
    statistic = new zonalstatistic(error, owner_.diag, owner_.cellWeightGrid, owner_.nrows, owner_.ncols,
                                   zones.data(), owner_.zoneCount, statCode, 4, fileName,
                                   owner_.defaultOutputDirectory, owner_.outputListCount, owner_.outputList,
                                   owner_.GetTimeStep() < 60);
    // The pointer is already stored in the member at this point, so the handler below also frees a
    // statistic that reported an error.
    if (error != 0) throw error;
    statistic->WriteHeader(name, owner_.name, registry, registryCapacity);

    // Region layers.
    if (regionCount >= 1) {
      static const char* const regions[] = {"", "regression_regions", "regression_regions2", "regression_regions3"};
      static const char* const weights[] = {"", "regression_weights1", "regression_weights2",
                                            "regression_weights3"};
      // At most three layers are used, and no more than there are regions: with 2 regions only
      // layers 1 and 2 are required, with 5 regions layers 1 to 3.
      for (int32_t k = 1; k <= std::min(regionCount, 3); ++k) {
        regionLayers[k] = owner_.gridList[owner_.RequireGrid(regions[k])].grid;
        weightLayers[k] = owner_.gridList[owner_.RequireGrid(weights[k])].grid;
      }
    }
  } catch (...) {
    // The destructor doesn't run for an object whose constructor throws, so the grid, its list
    // entry and the statistic have to be released here.
    FreeOwn();
    throw;
  }
}

cSuperposition::~cSuperposition() {
  FreeOwn();
}

void cSuperposition::Parse(const std::string& block) {
  DiagStream* const diag = owner_.diag;
  const std::string& module = owner_.name;
  const size_t open = block.find('{');
  const size_t close = block.find('}');
  {
    // The name is the first word before the brace; further words there are ignored. When the
    // opening brace is missing, the text up to the closing one, or the whole block, still supplies
    // a name for the checks below.
    std::vector<std::string> head = BlockWords(block.substr(0, open == std::string::npos ? close : open));
    name = head.empty() ? std::string() : head[0];
  }
  if (open == std::string::npos || close == std::string::npos || close < open || name.empty()) {
    throw Fatal(diag, error_code::kSuperpositionEntities, "could not read the entity block \"", block,
                "\" in section [", module, "] of ", owner_.controlFileName,
                ": it has to begin with the entity name and \"{\" and end with \"}\"\n\n");
  }
  if (name.size() > 100) {
    throw Fatal(diag, error_code::kControlFileValue, "the entity name ", name, " in section [", module, "] of ",
                owner_.controlFileName, " is longer than 100 characters");
  }
  const std::vector<std::string> words = BlockWords(block.substr(open + 1, close - open - 1));
  // (key, values) in block order.
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  // A key opens a new entry and other words join the latest one. "regions = 3, 7; weights = 0.4,
  // 0.6" becomes (regions: 3, 7) and (weights: 0.4, 0.6). A word before the first key has no entry
  // to join and is an error.
  for (const std::string& word : words) {
    if (IsEntityKey(word)) {
      entries.push_back({word, {}});
    } else if (entries.empty()) {
      throw Fatal(diag, error_code::kControlFileValue, "unknown key ", word, " in ", module, " entity: ", name,
                  " of ", owner_.controlFileName);
    } else {
      entries.back().second.push_back(word);
    }
  }
  // The returned reference points into the entries, which live until Parse ends.
  auto single = [&](const std::string& key, const std::vector<std::string>& values) -> const std::string& {
    if (values.size() != 1) {
      throw Fatal(diag, error_code::kControlFileValue, "error reading ", key, " in ", module, " entity: ", name,
                  " of ", owner_.controlFileName, ": one value expected, ", values.size(), " read");
    }
    return values[0];
  };
  auto integer = [&](const std::string& key, const std::vector<std::string>& values) {
    long value = 0;
    const std::string& text = single(key, values);
    // The explicit range test matters where long is wider than 32 bits; otherwise the cast below
    // could change the value.
    if (!EntityInteger(text, value) || value < INT32_MIN || value > INT32_MAX) {
      throw Fatal(diag, error_code::kControlFileValue, "error reading ", key, " in ", module, " entity: ", name,
                  " of ", owner_.controlFileName, ": ", text, " is no integer");
    }
    return static_cast<int32_t>(value);
  };
  bool haveGrid = false, haveWrite = false, haveTable = false, haveStat = false;
  std::vector<std::string> regionWords, weightWords;
  Input* input = nullptr;
  // An input is checked when its block of keys is complete: at the next input or the output keys.
  auto finishInput = [&] {
    // With no input open this does nothing, so it can be called before each output key and once
    // more at the end.
    if (input == nullptr) return;
    const std::string& id = input->identifier;
    input->grid = owner_.gridList[owner_.RequireGrid(id)].grid;
    const int32_t listed = static_cast<int32_t>(regionWords.size());
    if (listed != regionCount) {
      WriteEntry(diag, "", "\nerror reading regions in ", module, " entity: ", name, ", inputgrid ", id,
                 "\nThe number of regions here (", listed, ") does not equal the number of",
                 "\nregions in the regiongrid (", regionCount, ")\n");
      throw static_cast<int>(error_code::kSuperpositionRegions);
    }
    // The element at index 0 is a filler, so that codes and weights are indexed by region position
    // 1..R.
    input->regionCodes.assign(1, 0);
    for (int32_t i = 1; i <= listed; ++i) {
      long code = 0;
      if (!EntityInteger(regionWords[i - 1], code) || code < INT32_MIN || code > INT32_MAX) {
        throw Fatal(diag, error_code::kControlFileValue, "error reading regions in ", module, " entity: ", name,
                    ", inputgrid ", id, " of ", owner_.controlFileName, ": ", regionWords[i - 1],
                    " is no region code");
      }
      input->regionCodes.push_back(static_cast<int32_t>(code));
      // The i-th listed code must hold position i, since weights are later looked up by position
      // alone. If codes 3, 7 and 12 hold positions 1 to 3, the list 3, 12, 7 fails at i = 2, and
      // the search below finds 7 as the expected code.
      if (RegionPosition(static_cast<double>(code)) == i) continue;
      // The code that holds position i in the region grid, when there is one.
      int32_t expected = 0;
      for (int32_t c = 1; c <= owner_.largestRegionCode; ++c) {
        if (owner_.regionLookup[c] == i) {
          expected = c;
          break;
        }
      }
      if (RegionPosition(static_cast<double>(code)) > 0) {
        WriteEntry(diag, "", "\nerror reading regions in ", module, " entity: ", name, ", inputgrid ", id,
                   "\nregion on position ", i, " in the region list should have value ", expected,
                   "\nbut was read as ", code, "\nAll regions must be listet in ascending order here\n",
                   "regardless of their actual weight for this superposition instance\n");
      } else {
        WriteEntry(diag, "", "\nerror reading regions in ", module, " entity: ", name, ", inputgrid ", id,
                   "\nregion on position ", i, " was read as ", code,
                   "\nThere is now region with this code in the region grid\n",
                   "\nOnly the region codes from the region grid must be listet in ascending order here\n",
                   "regardless of their actual weight for this superposition instance\n");
      }
      throw static_cast<int>(error_code::kSuperpositionRegions);
    }
    if (weightWords.size() != regionWords.size()) {
      WriteEntry(diag, "", "\nerror reading weights for regions in ", module, " entity: ", name, ", inputgrid ",
                 id, "\nThe number of regions (", listed, ") does not equal the number of weights (",
                 weightWords.size(), ")\n");
      throw static_cast<int>(error_code::kSuperpositionWeights);
    }
    input->weights.assign(1, 0.0);
    for (const std::string& word : weightWords) {
      double weight = 0;
      if (!EntityNumber(word, weight)) {
        throw Fatal(diag, error_code::kControlFileValue, "error reading weights in ", module, " entity: ", name,
                    ", inputgrid ", id, " of ", owner_.controlFileName, ": ", word, " is no number");
      }
      input->weights.push_back(weight);
    }
    // Closing the input also empties the word lists, so an input that lacks its own lists can't
    // inherit those of the one before.
    input = nullptr;
    regionWords.clear();
    weightWords.clear();
  };
  for (auto& [key, values] : entries) {
    if (key == "entityinputgrid") {
      // The previous input is closed before the vector grows, because growth may move the elements
      // and leave the pointer dangling.
      finishInput();
      inputs.emplace_back();
      input = &inputs.back();
      input->identifier = single(key, values);
    } else if (key == "regions" || key == "weights") {
      // An output key closes the current input, so regions or weights that follow one are rejected
      // here until another entityinputgrid appears.
      if (input == nullptr) {
        throw Fatal(diag, error_code::kControlFileValue, "error reading ", key, " in ", module, " entity: ", name,
                    " of ", owner_.controlFileName, ": no entityinputgrid before it");
      }
      (key == "regions" ? regionWords : weightWords) = values;
    } else {
      finishInput();
      if (key == "outputgrid") {
        outputGrid = single(key, values);
        haveGrid = true;
      } else if (key == "writecode") {
        writeCode = integer(key, values);
        haveWrite = true;
      } else if (key == "outputtable") {
        outputTable = single(key, values);
        haveTable = true;
      } else {
        statCode = integer(key, values);
        haveStat = true;
      }
    }
  }
  // Covers a block that ends with an input. For a block ending in an output key it has no effect.
  finishInput();
  const char* missing = !haveGrid    ? "outputgrid"
                        : !haveWrite ? "writecode"
                        : !haveTable ? "outputtable"
                        : !haveStat  ? "statcode"
                                     : nullptr;
  if (missing != nullptr) {
    throw Fatal(diag, error_code::kControlFileValue, "error reading ", missing, " in ", module, " entity: ", name,
                " of ", owner_.controlFileName, ": the key is missing");
  }
}

int32_t cSuperposition::RegionPosition(double code) const {
  // The negated test sends NaN to 0 along with codes below 1, and the upper bound keeps the index
  // inside the lookup. Fractions are cut off: 3.7 is looked up as 3.
  if (owner_.regionLookup == nullptr || !(code >= 1) || code > owner_.largestRegionCode) return 0;
  return owner_.regionLookup[static_cast<int32_t>(code)];
}

void cSuperposition::BeginStatisticStep() {
  if (statistic != nullptr) statistic->BeginZoneStep();
}

void cSuperposition::ComputeStep(const ModelDate& when) {
  // The date is kept for OutputStep, which passes it on when it ends the statistic step.
  lastDate = when;
  if (output == nullptr) return;
  const int32_t termCount = static_cast<int32_t>(inputs.size());
  const size_t threads = static_cast<size_t>(std::max(omp_get_max_threads(), 1));
  const size_t scratchSize = threads * static_cast<size_t>(std::max(termCount, 1));
  // The scratch only grows, and does so before the row loop, so the pointer taken below stays
  // valid while the threads work in it.
  if (termScratch.size() < scratchSize) termScratch.resize(scratchSize);
  meteo_kernels::SuperpositionTerm* const scratch = termScratch.data();
  const int32_t layers = std::min(regionCount, 3);
  double** const zoneGrid = owner_.gridList[1].grid;
  double** const mpiRegions = owner_.mpiRegions;
  const double nodata = owner_.nodata;
  const int32_t rank = owner_.rank;
  std::atomic<bool> unknownRegion{false};
  ForEachRow(owner_.firstRow, owner_.lastRow, [&](int32_t r) {
    // Each thread number has its own slice of the scratch: with 4 terms, thread 2 starts at
    // element 8. Sharing a slice would mix the inputs of different cells.
    meteo_kernels::SuperpositionTerm* terms =
        scratch + static_cast<size_t>(omp_get_thread_num()) * static_cast<size_t>(std::max(termCount, 1));
    const row_extent_entry extent = owner_.rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      if (zoneGrid[r][c] == nodata || (mpiRegions != nullptr && mpiRegions[r][c] != rank)) continue;
      int32_t positions[3] = {0, 0, 0};
      double layerWeights[3] = {0, 0, 0};
      int32_t used = 0;
      for (int32_t k = 1; k <= layers; ++k) {
        const double code = regionLayers[k][r][c];
        // Layers 2 and 3 are optional and drop out when their code is not above 0. Layer 1 is
        // taken regardless, so a bad code there raises the warning flag.
        if (k > 1 && !(code > 0)) continue;
        const int32_t p = RegionPosition(code);
        // Threads only ever set this flag to true, and it is read after the loop, so relaxed
        // ordering is enough.
        if (p == 0) unknownRegion.store(true, std::memory_order_relaxed);
        positions[used] = p;
        layerWeights[used] = weightLayers[k][r][c];
        // Used layers are packed without gaps: when layer 2 is absent, layer 3 lands in slot 1.
        ++used;
      }
      for (int32_t e = 0; e < termCount; ++e) {
        terms[e].value = inputs[e].grid[r][c];
        terms[e].weights = inputs[e].weights.data();
      }
      output[r][c] = meteo_kernels::SuperposedValue(used, positions, layerWeights, terms, termCount, nodata);
    }
  });
  // The warning is given once per entity, not at each step.
  if (unknownRegion.load() && !warnedUnknownRegion) {
    warnedUnknownRegion = true;
    Report(owner_.diag, "WARNING: ", owner_.name, " entity ", name,
           ": cells with a region code that is not in the region grid; their region weighs 0");
  }
}

void cSuperposition::OutputStep() {
  if (output == nullptr) return;
  owner_.OutputGrid(outputIndex, 1, false);
  if (statistic == nullptr) return;
  double** const zoneGrid = owner_.gridList[1].grid;
  double** const mpiRegions = owner_.mpiRegions;
  ForEachRow(owner_.firstRow, owner_.lastRow, [&](int32_t r) {
    zonalstatistic::RowCells cells = statistic->CellsOfRow(r);
    const row_extent_entry extent = owner_.rowExtents[r];
    for (int32_t c = extent.firstCol; c <= extent.lastCol; ++c) {
      // The same cell filter as in ComputeStep, so cells that were not computed in this process
      // stay out of the statistics.
      if (zoneGrid[r][c] == owner_.nodata || (mpiRegions != nullptr && mpiRegions[r][c] != owner_.rank)) continue;
      // The zone code is translated to its lookup index first. Output values that are nodata are
      // passed on as well; nothing is filtered here.
      cells.Add(c, owner_.zoneLookup[static_cast<int32_t>(zoneGrid[r][c])], output[r][c], 1);
    }
  });
  statistic->EndZoneStep(lastDate, 1);
}

void cSuperposition::FlushStatistics() {
  if (statistic != nullptr) statistic->Flush();
}

void cSuperposition::Release() {
  FreeOwn();
}

// May run repeatedly, for instance through Release and then the destructor, because pointers and
// index are reset. Afterwards ComputeStep and OutputStep return early on the null output.
void cSuperposition::FreeOwn() {
  if (statistic != nullptr) {
    statistic->Free();
    delete statistic;
    statistic = nullptr;
  }
  // The statistic was built on a pointer into this vector, so it has to be gone before the entries
  // are.
  zones.clear();
  if (output != nullptr) {
    owner_.free_matrix(output, owner_.firstRow, owner_.lastRow, 1, owner_.ncols);
    output = nullptr;
    if (outputIndex > 0) owner_.ReleaseGrid(outputIndex);
    outputIndex = 0;
  }
}

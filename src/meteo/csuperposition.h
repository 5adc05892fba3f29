// One entity of the regional superposition: a grid made every step as the weighted sum of input
// grids, with weights per region blended over the cell's region layers; the grid is registered
// under the entity's name and has its zonal statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "framework/model_types.h"

class RegionalSuperposition;
class zonalstatistic;
struct statistics_registry_entry;

namespace meteo_kernels {

// One input of an entity at a cell: its value and its weights per region position (1..R).
struct SuperpositionTerm {
  double value = 0;
  const double* weights = nullptr;
};

// The superposed value of a cell: sum over the layers k < layers of layerWeights[k] x sum over the
// terms of value x weights[positions[k]]. A layer whose position is 0 (a code without region) adds
// nothing. nodata when a term that weighs in a layer is missing (not above nodata + 1).
double SuperposedValue(int32_t layers, const int32_t* positions, const double* layerWeights,
                       const SuperpositionTerm* terms, int32_t termCount, double nodata);

}  // namespace meteo_kernels

class cSuperposition {
 public:
  // One input grid with its weight per region position 1..R.
  struct Input {
    std::string identifier;
    double** grid = nullptr;  // not owned
    std::vector<int32_t> regionCodes;
    std::vector<double> weights;  // 1..R
  };

  // Parses one block (its lines, the "}" line included), registers the output grid and creates the
  // statistics. Throws 17, 133, 134, 135, 12, 33 or the statistics' code after its FATAL entry.
  cSuperposition(RegionalSuperposition& owner, const std::string& block, statistics_registry_entry* registry,
                 int32_t registryCapacity);
  virtual ~cSuperposition();

  cSuperposition(const cSuperposition&) = delete;
  cSuperposition& operator=(const cSuperposition&) = delete;

  virtual void OutputStep();
  virtual void FlushStatistics();
  virtual void ComputeStep(const ModelDate& when);
  virtual void Release();

  void BeginStatisticStep();

  std::string name;
  std::vector<Input> inputs;
  std::string outputGrid;
  int32_t writeCode = 0;
  std::string outputTable;
  int32_t statCode = 0;
  double** output = nullptr;
  int32_t outputIndex = 0;
  std::vector<zone_table_entry> zones;
  zonalstatistic* statistic = nullptr;
  // Region layers 1..3 (regions and weights), from the grid list.
  double** regionLayers[4] = {nullptr, nullptr, nullptr, nullptr};
  double** weightLayers[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t regionCount = 0;  // R
  ModelDate lastDate;
  bool warnedUnknownRegion = false;
  // The inputs of a cell, one set per thread, kept from step to step.
  std::vector<meteo_kernels::SuperpositionTerm> termScratch;

 private:
  void Parse(const std::string& block);
  void FreeOwn();
  // Region position of a code; 0 for a code without region.
  int32_t RegionPosition(double code) const;

  RegionalSuperposition& owner_;
};

// Interception of rain by the vegetation layers (section "interception_model"): the adapter that reads
// the section, owns the storage, evaporation and throughfall grids of every layer with their
// statistics, and runs the cell kernels of landsurface/interception_kernels.h over the rows of the
// process. Methods 1, 2, 11 and 12 run; the snow-canopy methods 21, 22, 31 and 32 are refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/teilmodellklasse.h"
#include "landsurface/interception_kernels.h"

class zonalstatistic;

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  // Longest grid or statistics file name.
  static constexpr size_t kFileNameLimit = 2400;
  // A glacier fraction from which on the cell keeps no interception storage.
  static constexpr double kWholeGlacier = 0.99999;

  // result receives 0 or the code of the failure, which is also thrown. Off in routing-only mode.
  interzeptionsmodellklasse(int32_t& result, DiagStream* diag, const std::string& sectionName,
                            const RunContext& context, statistics_registry_entry* registry,
                            int32_t registryCapacity);
  ~interzeptionsmodellklasse() override;

  void DeleteModule() override;
  // The input concentration of every tracer is the first of "concflux_tracer_<i>_" with "snow_model",
  // "irrigation" or "input".
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  void FreeTracers() override;
  virtual void FlushBuffers();
  virtual void CalcInterception(int64_t minute, int64_t hour, int64_t day, int64_t month, int64_t year);
  // The interception method while the module is on, else 0.
  virtual int32_t GetMethod();

  // --- settings of the section ---
  int32_t method = 0;
  double thickness = 0;  // maximum water layer thickness, mm per unit of leaf area index
  int32_t layerCount = 1;  // n; layers 1..n from top to bottom, layer 0 the whole cell

  // File names and codes of one kind of output. The names of layer 0 as read; those of layer l from
  // them ("base_Layer_<l>.ext").
  OutputNames throughfallNames;
  OutputNames evaporationNames;
  OutputNames storageNames;

  // --- borrowed grids ---
  const double* const* inputGrid = nullptr;  // water arriving at the top of the vegetation
  double** elevationGrid = nullptr;
  double** glacierGrid = nullptr;  // glacier fraction, null without glaciers
  double** responseUnits = nullptr;
  double** masterResponseUnits = nullptr;
  // Per layer 0..n, of the evapotranspiration model; the potential transpiration is lowered here.
  std::vector<double**> potentialTranspiration;
  std::vector<double**> potentialInterception;
  std::vector<double**> realTranspiration;

  // --- own grids, per layer 0..n, and their grid-list indices ---
  std::vector<double**> storage;
  std::vector<double**> evaporation;
  std::vector<double**> throughfall;
  std::vector<int32_t> storageIndex;
  std::vector<int32_t> evaporationIndex;
  std::vector<int32_t> throughfallIndex;

 private:
  void ReadSection();
  // The file name of layer l from that of layer 0; refuses one longer than kFileNameLimit.
  std::string LayerName(const std::string& layerZero, int32_t layer) const;
  void TakeInputGrids();
  void RegisterOwnGrids(statistics_registry_entry* registry, int32_t capacity);
  // Storage capacity of layer l in a cell: IntercepCap of its land use (the section's thickness
  // when not given or when the position is not one of the table) times the leaf area index.
  double Capacity(int32_t l, int32_t r, int32_t c) const;
  void ComputeRow(int32_t r);
  // The tracer statistics of a cell with the storage s.
  void CountTracers(int32_t r, int32_t c, int32_t zone, double s);
  void FreeOwn();

  interception_kernels::EvaporationRule rule = interception_kernels::EvaporationRule::potentialTranspiration;
  std::vector<Statistic> evaporationStats;  // 0..n
  std::vector<Statistic> storageStats;
  std::vector<Statistic> throughfallStats;
  // Working layers and tracers of the cells of each row of the band, made before the row loop.
  std::vector<interception_kernels::LayerCell> layerCells;
  std::vector<interception_kernels::TracerCell> tracerCells;
  int32_t landuseCount = 0;
  bool built = false;  // the grids and statistics of an active module exist
};
